// Serves the world load: the heightfield tessellation file beside the world (the world's name plus
// ".hft"), which keeps the split streams of a world's heightfields between loads, keyed by a checksum
// of the heightfields and their heightmaps.
#include <tables/qelcoreheightfields.hpp>

#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vstring.hpp>

#include <cstring>
#include <string>

namespace
{
// Saves the split streams of the heightfields without a fixed step and takes them back when the
// stored checksum and count match the current tables. Saving and loading walk Heightfields in the
// same order and skip the same records, since an entry carries no index of its own. The 12-byte
// header holds magic, checksum and count; an entry holds a level count, then triangle count,
// stream size and stream for each level. Loading is all or nothing: one bad entry drops the
// streams of all records, and levels are finished only after the last entry has passed.
constexpr uint8_t kMagic[4] = {0x48, 0x46, 0x54, 0x00};

// The world's name without its extension (a name given as "sample.k3d" is the world "sample") and
// ".hft".
VString FileName(const char* worldName)
{
    const char* name = worldName ? worldName : "";
    // The dot is searched in the file name part alone, so "maps.v2/sample" keeps its directory
    // whole and becomes "maps.v2/sample.hft". The last dot counts: "a.b.k3d" becomes "a.b.hft".
    const char* dot = std::strrchr(VFileHelper::GetFilename(name), '.');
    const size_t length = dot ? size_t(dot - name) : std::strlen(name);
    VString file(std::string(name, length).c_str());
    file += ".hft";
    return file;
}

uint32_t FloatBits(float f)
{
    uint32_t bits;
    // Copies the bit pattern instead of converting the value, so that scales differing only in
    // their fraction still give different checksums.
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// The sum of the texel data as consecutive little-endian 32-bit words: for a compressed heightmap
// the words of its blocks, which is all its data holds.
uint32_t SumHeightmapTexels(VTextureObject* texture)
{
    const uint8_t* data = texture ? texture->GetTextureDataPtr() : nullptr;
    if (!data)
        return 0;
    const int width = texture->GetTextureWidth(), height = texture->GetTextureHeight();
    const int depth = texture->GetColorDepth();
    // The product is taken in 64 bits so that a large heightmap does not overflow int. A 5 x 5
    // heightmap of depth 8 gives 25 bytes.
    const uint64_t bytes = texture->GetHeightmapCompression()
                               ? CompressedHeightmapBytes(width, height, depth)
                               : uint64_t(width) * uint64_t(height) * uint64_t(depth) / 8;
    uint32_t sum = 0;
    // Only whole words are added, so 25 bytes give six words and the last byte is left out. The
    // sum wraps modulo 2^32.
    for (uint64_t i = 0; i + 4 <= bytes; i += 4)
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
               uint32_t(data[i + 3]) << 24;
    return sum;
}

class HftReader
{
public:
    // The stream is borrowed: the reader never closes it, and the byte count starts from the full
    // size, so it has to be created before anything is read.
    explicit HftReader(IVFileInStream* stream) : m_pStream(stream), m_iLeft(stream->GetSize()) {}

    bool Bytes(void* out, uint64_t size)
    {
        // A request beyond the remaining bytes is refused before the stream is touched. After a
        // failure m_iLeft no longer has to match the stream position, so callers stop reading.
        if (uint64_t(m_iLeft) < size || m_pStream->Read(out, size_t(size)) != size)
            return false;
        m_iLeft -= int64_t(size);
        return true;
    }
    bool U32(uint32_t& value)
    {
        uint8_t b[4];
        if (!Bytes(b, 4))
            return false;
        // Assembled byte by byte to match WriteU32 on a machine of either byte order; value stays
        // as it was when the read fails.
        value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    int64_t Left() const { return m_iLeft; }

private:
    IVFileInStream* m_pStream;
    int64_t m_iLeft;
};

void WriteU32(IVFileOutStream* stream, uint32_t value, bool& ok)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    // The write stands before "&& ok" so that it is still carried out after an earlier failure,
    // while ok, once false, stays false.
    ok = stream->Write(b, 4) == 4 && ok;
}

// Frees every stream of the adaptive heightfields (a file that could not be taken).
void DropStreams()
{
    for (uint32_t h = 1; h <= HeightfieldCount; ++h)
        for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
        {
            KestoDealloc_dbg(Heightfields[h].splitStream[level]);
            Heightfields[h].splitStream[level] = nullptr;
            Heightfields[h].triangleCount[level] = 0;
        }
}

// Reads one heightfield's entry; false when the file does not hold a valid one (it then is of
// another world or damaged), after a fatal error of its own for an allocation that failed.
bool ReadEntry(HftReader& in, int heightfield, bool& outOfMemory)
{
    HeightfieldRecord& record = Heightfields[heightfield];
    uint8_t levels = 0;
    if (!in.Bytes(&levels, 1) || levels != HEIGHTFIELD_LEVELS)
        return false;
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        uint32_t triangles = 0, size = 0;
        // The size is checked against the bytes left before it is used for the allocation, so a
        // damaged size cannot ask for more memory than the file could fill.
        if (!in.U32(triangles) || !in.U32(size) || size == 0 || int64_t(size) > in.Left())
            return false;
        // One byte more than the stream is allocated and set to zero. A zero bit decodes as a
        // leaf, so reading just past the end finds no further split.
        auto* stream = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(size) + 1, __FILE__, __LINE__));
        if (!stream)
        {
            Quelta::Error.FatalError(
                "Could not kMemAlloc %i bytes for heightfield tesselation data (Index %i)", int(size),
                heightfield);
            outOfMemory = true;
            return false;
        }
        stream[size] = 0;
        uint32_t leaves = 0, used = 0;
        // The stream must decode to exactly the stored triangle count and use up exactly its
        // stored size. The level caches are sized and charged by triangleCount, so a differing
        // count must not get into the record.
        if (!in.Bytes(stream, size) || !WalkSplitStream(heightfield, stream, size, leaves, used) ||
            leaves != triangles || used != size)
        {
            KestoDealloc_dbg(stream);
            return false;
        }
        // The old stream is replaced only once the new one has passed. Levels accepted before a
        // later failure stay in the record until the loader calls DropStreams.
        KestoDealloc_dbg(record.splitStream[level]);
        record.splitStream[level] = stream;
        record.triangleCount[level] = triangles;
    }
    return true;
}
} // namespace

uint32_t ComputeHeightfieldChecksum()
{
    // Loading compares this value with the one stored at saving, so adding a field to the sum or
    // leaving one out makes existing files incompatible.
    uint32_t sum = HeightfieldCount;
    for (uint32_t h = 1; h <= HeightfieldCount; ++h)
    {
        const HeightfieldRecord& record = Heightfields[h];
        sum += FloatBits(record.heightScale);
        sum += record.fixedLod;
        sum += record.halfResolution;
        sum += record.heightmapCompressed;
    }
    for (uint32_t h = 1; h <= HeightfieldCount; ++h)
    {
        VTextureObject* texture = Heightfields[h].heightmap.Get();
        // A heightmap shared by several heightfields is summed once, at its first user: with
        // textures T, T, U the texels of T and U are each added once. Missing textures add 0.
        bool seen = false;
        for (uint32_t earlier = 1; earlier < h && !seen; ++earlier)
            seen = Heightfields[earlier].heightmap.Get() == texture;
        if (!seen)
            sum += SumHeightmapTexels(texture);
    }
    return sum;
}

bool HeightfieldTesselationFileExists(const char* worldName)
{
    // Without this test an empty name would look for a file called just ".hft".
    if (!worldName || !worldName[0])
        return false;
    return Quelta::File.Exists(FileName(worldName).AsChar(), nullptr) != 0;
}

void LoadHeightfieldTesselationFile(const char* worldName)
{
    if (HeightfieldCount == 0 || !Heightfields)
        return;
    const VString name = FileName(worldName);
    Quelta::Error.SystemMessage("Loading Heightfield Tesselation Data file %s.", name.AsChar());
    IVFileInStream* stream = Quelta::File.Open(name.AsChar(), nullptr);
    if (!stream)
    {
        Quelta::Error.FatalError("Could not open heightfield tesselation file %s.hft for reading!",
                                 worldName ? worldName : "");
        return;
    }
    HftReader in(stream);
    uint8_t magic[4] = {};
    uint32_t checksum = 0, count = 0;
    // No record has been changed at this point, so this failure returns without dropping streams.
    if (!in.Bytes(magic, 4) || std::memcmp(magic, kMagic, 4) != 0)
    {
        stream->Close();
        Quelta::Error.FatalError("%s is not a valid heightfield tesselation file!", name.AsChar());
        return;
    }
    // The order follows the file layout, and the chain stops at the first failed read, so the
    // checksum over the texels is computed only when there is a stored one to compare.
    bool valid = in.U32(checksum) && checksum == ComputeHeightfieldChecksum() && in.U32(count) &&
                 count == HeightfieldCount;
    bool outOfMemory = false;
    for (uint32_t h = 1; valid && h <= HeightfieldCount; ++h)
        if (!Heightfields[h].fixedStep)
            valid = ReadEntry(in, int(h), outOfMemory);
    stream->Close();
    if (!valid)
    {
        DropStreams();
        // ReadEntry has already reported a failed allocation, and the file itself may be good
        // then, so the advice to delete it is held back.
        if (!outOfMemory)
            Quelta::Error.FatalError("Incompatible Heightfield Tesselation File %s! Please delete the file.",
                                     name.AsChar());
        return;
    }
    // A separate pass, so that no heightfield is finished from a file whose later entries turn out
    // to be bad.
    for (uint32_t h = 1; h <= HeightfieldCount; ++h)
        if (!Heightfields[h].fixedStep)
            FinishHeightfieldLevels(int(h));
}

void SaveHeightfieldTesselationFile(const char* worldName)
{
    if (HeightfieldCount == 0 || !Heightfields)
        return;
    const VString name = FileName(worldName);
    Quelta::Error.SystemMessage("Saving Heightfield Tesselation Data file %s.", name.AsChar());
    IVFileOutStream* stream = Quelta::File.Create(name.AsChar(), nullptr, 0);
    if (!stream)
    {
        Quelta::Error.FatalError("Could not open heightfield tesselation file '%s' for writing!",
                                 name.AsChar());
        return;
    }
    bool ok = stream->Write(kMagic, 4) == 4;
    WriteU32(stream, ComputeHeightfieldChecksum(), ok);
    WriteU32(stream, HeightfieldCount, ok);
    for (uint32_t h = 1; h <= HeightfieldCount; ++h)
    {
        const HeightfieldRecord& record = Heightfields[h];
        if (record.fixedStep)
            continue;
        const uint8_t levels = HEIGHTFIELD_LEVELS;
        // ReadEntry compares this byte with HEIGHTFIELD_LEVELS, so files written with another
        // number of levels are refused instead of being read out of step.
        ok = stream->Write(&levels, 1) == 1 && ok;
        for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
        {
            const int32_t size = GetSplitStreamSize(int(h), level);
            WriteU32(stream, record.triangleCount[level], ok);
            WriteU32(stream, uint32_t(size), ok);
            if (size > 0)
                ok = stream->Write(record.splitStream[level], size_t(size)) == size_t(size) && ok;
        }
    }
    stream->Close();
    // A failed write does not stop the loop; it is reported once here, after the stream is closed,
    // and the incomplete file stays on disk.
    if (!ok)
        Quelta::Error.Warning(
            "The heightfield tesselation file %s could not be written completely; delete it "
            "before the next load.",
            name.AsChar());
}
