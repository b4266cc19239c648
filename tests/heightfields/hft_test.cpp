// The heightfield tessellation file: its layout, the checksum, the round trip, and files of another
// world or damaged ones, which end in the file's fatal error without a read past their end.
#include "heightfieldworld.hpp"

#include "heightfieldprimitive.hpp"
#include "tempdir.hpp"

#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/vtextureobject.hpp>

#include <cstring>
#include <fstream>
#include <random>

using namespace hftest;

namespace
{
// Fixture that gives each test its own directory, registered with the file system, so files saved
// by the heightfield code can be read as raw bytes, altered, and loaded again under another name.
class HftFile : public HeightfieldTest
{
protected:
    void SetUp() override
    {
        HeightfieldTest::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str()));
    }
    void TearDown() override
    {
        Quelta::File.RemoveAllDataDirectories();
        HeightfieldTest::TearDown();
    }

    // Goes through native file access rather than Quelta::File, so the tests see the exact bytes
    // on disk. The string serves as a byte buffer, and zero bytes survive the copy.
    std::vector<uint8_t> Read(const std::string& name) const
    {
        const std::string text = qtest::ReadNativeFile(m_Dir / name);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        ASSERT_TRUE(m_Dir.Write(name, std::string(bytes.begin(), bytes.end())));
    }
    // Two adaptive heightfields over one heightmap and a fixed-step one over another.
    void ThreeFields()
    {
        VTextureObject* shared =
            Heightmap8("h_shared", 33, 17, [](int x, int y) { return 127 + (x * 5 + y * 3) % 17; });
        FieldDesc a, b, c;
        b.rect[0] = 16, b.rect[2] = 32;
        a.lodBias = 2;
        m_iFields[0] = AddHeightfield(a, shared);
        m_iFields[1] = AddHeightfield(b, shared);
        c.fixedStep = 1;
        c.rect[2] = c.rect[3] = 2;
        m_iFields[2] = AddHeightfield(c, Heightmap8("h_fixed", 3, 3, [](int x, int) { return x; }));
    }
    // Searches what was captured since the last Clear, so a message from an earlier load would
    // match too unless the capture is cleared first.
    bool Fatal(const char* text) const { return m_Capture.Contains(qtest::kFatal, text); }

    qtest::TempDir m_Dir;
    // Indices into Heightfields, 0 until ThreeFields has run. Entries 0 and 1 are adaptive and
    // have split streams; entry 2 is the fixed-step one, so loops over streams stop at 2.
    int m_iFields[3] = {};
};

// Assembles a little-endian word byte by byte, so neither alignment nor the host's byte order
// matters: 03 00 00 00 gives 3. It checks no bounds; the caller must have four bytes from the
// offset on.
uint32_t U32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}
} // namespace

TEST_F(HftFile, LayoutAndRoundTrip)
{
    ThreeFields();
    SaveHeightfieldTesselationFile("world");
    EXPECT_TRUE(HeightfieldTesselationFileExists("world"));
    const std::vector<uint8_t> file = Read("world.hft");
    // Twelve header bytes plus the first entry's level count; an assertion that ends the test,
    // because the reads below index the vector directly.
    ASSERT_GE(file.size(), 13u);
    EXPECT_EQ(std::memcmp(file.data(), "HFT\0", 4), 0);
    EXPECT_EQ(U32(file, 4), ComputeHeightfieldChecksum());
    EXPECT_EQ(U32(file, 8), 3u) << "all heightfields, the fixed-step one included";
    // Two entries: level count 8, then per level the count, the size and the bytes.
    size_t at = 12;
    for (int f = 0; f < 2; ++f)
    {
        ASSERT_EQ(file[at], 8);
        ++at;
        for (int level = 0; level < 8; ++level)
        {
            const HeightfieldRecord& record = Heightfields[m_iFields[f]];
            EXPECT_EQ(U32(file, at), record.triangleCount[level]);
            const uint32_t size = U32(file, at + 4);
            EXPECT_EQ(size, uint32_t(GetSplitStreamSize(m_iFields[f], level)));
            EXPECT_EQ(std::memcmp(&file[at + 8], record.splitStream[level], size), 0);
            // Steps over the two words and the stream. The first level's words lie at 13 and 17
            // and its stream at 21, so the next level starts at 21 + size.
            at += 8 + size;
        }
    }
    // Ending exactly here shows that the fixed-step field, though counted in the header, has no
    // entry in the file.
    EXPECT_EQ(at, file.size());

    // Read back into heightfields created without streams.
    std::vector<std::vector<uint8_t>> streams;
    // The streams are copied by value because freeing the heightfields below takes the originals
    // away.
    for (int f = 0; f < 2; ++f)
        for (int level = 0; level < 8; ++level)
        {
            const uint8_t* s = Heightfields[m_iFields[f]].splitStream[level];
            streams.emplace_back(s, s + GetSplitStreamSize(m_iFields[f], level));
        }
    for (int f : m_iFields)
        FreeHeightfieldData(f);
    LoadHeightfieldTesselationFile("world");
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Loading Heightfield Tesselation Data file world.hft."));
    for (int f = 0; f < 2; ++f)
        for (int level = 0; level < 8; ++level)
        {
            // Same order as they were pushed: field 1, level 3 is element 11.
            const std::vector<uint8_t>& s = streams[size_t(f * 8 + level)];
            ASSERT_NE(Heightfields[m_iFields[f]].splitStream[level], nullptr);
            EXPECT_EQ(std::memcmp(Heightfields[m_iFields[f]].splitStream[level], s.data(), s.size()), 0);
        }
    EXPECT_EQ(Heightfields[m_iFields[2]].splitStream[0], nullptr);
}

TEST_F(HftFile, TheChecksumCoversParametersAndEachHeightmapOnce)
{
    ThreeFields();
    const uint32_t sum = ComputeHeightfieldChecksum();
    // One bit of a height scale's float pattern.
    float& scale = Heightfields[m_iFields[0]].heightScale;
    uint32_t bits;
    std::memcpy(&bits, &scale, 4);
    // Flips the lowest mantissa bit, 0x3F800000 to 0x3F800001 for a scale of 1. A change that
    // small must still alter the sum, and flipping it again must restore it exactly.
    bits ^= 1u;
    std::memcpy(&scale, &bits, 4);
    EXPECT_NE(ComputeHeightfieldChecksum(), sum);
    std::memcpy(&bits, &scale, 4);
    bits ^= 1u;
    std::memcpy(&scale, &bits, 4);
    EXPECT_EQ(ComputeHeightfieldChecksum(), sum);
    // The shared heightmap counts once: its words and those of the fixed-step one's.
    VTextureObject* shared = Heightfields[m_iFields[0]].heightmap.Get();
    uint32_t words = 0, fixedWords = 0;
    const uint8_t* d = shared->GetTextureDataPtr();
    // Only whole words count: 33 x 17 is 561 bytes, so 140 words are summed and the last byte is
    // left out. In the 3 x 3 map below, two words are summed and the ninth byte is left out.
    for (int i = 0; i + 4 <= 33 * 17; i += 4)
        words +=
            uint32_t(d[i]) | uint32_t(d[i + 1]) << 8 | uint32_t(d[i + 2]) << 16 | uint32_t(d[i + 3]) << 24;
    const uint8_t* f = Heightfields[m_iFields[2]].heightmap->GetTextureDataPtr();
    for (int i = 0; i + 4 <= 9; i += 4)
        fixedWords +=
            uint32_t(f[i]) | uint32_t(f[i + 1]) << 8 | uint32_t(f[i + 2]) << 16 | uint32_t(f[i + 3]) << 24;
    // The three heightfields contribute 3 besides their scale patterns; the fourth one added below
    // raises the sum by 1 in the same way. All additions wrap modulo 2^32.
    uint32_t parameters = 3;
    for (int field : m_iFields)
    {
        std::memcpy(&bits, &Heightfields[field].heightScale, 4);
        parameters += bits;
    }
    EXPECT_EQ(sum, parameters + words + fixedWords);

    // A compressed heightmap sums the words of its blocks, which is all it holds (W x H words would
    // have read past them).
    VTextureObject* packed = qtest::MakeHeightmapTexture(
        "h_packed", 16, 16, 2, Texels16(16, 16, [](int x, int y) { return 256 * (x + y); }));
    packed->SetHeightmapCompression(true);
    CompressHeightmap(packed);
    ASSERT_TRUE(packed->GetHeightmapCompression());
    FieldDesc c;
    c.rect[2] = c.rect[3] = 15;
    c.buildNow = 0;
    AddHeightfield(c, packed);
    const uint32_t withPacked = ComputeHeightfieldChecksum();
    uint32_t blockWords = 0;
    const uint8_t* blocks = packed->GetTextureDataPtr();
    for (int i = 0; i + 4 <= 16 * 8; i += 4)
        blockWords += uint32_t(blocks[i]) | uint32_t(blocks[i + 1]) << 8 | uint32_t(blocks[i + 2]) << 16 |
                      uint32_t(blocks[i + 3]) << 24;
    // 0x3F800000 is the bit pattern of 1.0f, the new field's height scale. The earlier sum stays
    // in place as a plain term because the checksum is additive.
    EXPECT_EQ(withPacked, sum + 1 + 0x3F800000u + blockWords);
}

TEST_F(HftFile, SmallGridsWriteOneByteStreams)
{
    FieldDesc tiny;
    tiny.rect[2] = tiny.rect[3] = 1;
    AddHeightfield(tiny, Heightmap8("h_tiny", 2, 2, [](int x, int y) { return 100 + 50 * x + 9 * y; }));
    SaveHeightfieldTesselationFile("tiny");
    const std::vector<uint8_t> file = Read("tiny.hft");
    // Header, one level count, then eight levels of nine bytes: count, size and a single stream
    // byte, 85 in all. One grid cell is two triangles that cannot be split, hence two 0 bits
    // whatever the heights are.
    ASSERT_EQ(file.size(), 12u + 1 + 8 * 9);
    for (int level = 0; level < 8; ++level)
    {
        EXPECT_EQ(U32(file, 13 + 9 * size_t(level)), 2u);
        EXPECT_EQ(U32(file, 17 + 9 * size_t(level)), 1u);
        EXPECT_EQ(file[21 + 9 * size_t(level)], 0);
    }
}

TEST_F(HftFile, FilesOfAnotherWorldOrDamagedOnesAreRefused)
{
    ThreeFields();
    SaveHeightfieldTesselationFile("good");
    const std::vector<uint8_t> good = Read("good.hft");
    const char* incompatible = "Incompatible Heightfield Tesselation File bad.hft! Please delete the file.";
    // Writes the bytes, frees the old streams so that leftovers cannot pass for loaded ones, and
    // loads. The result only says that no stream was left behind; the caller checks which message
    // came, which works because the capture is cleared just before the load.
    auto attempt = [&](const std::vector<uint8_t>& bytes)
    {
        Write("bad.hft", bytes);
        for (int f : m_iFields)
            FreeHeightfieldData(f);
        m_Capture.Clear();
        LoadHeightfieldTesselationFile("bad");
        for (int f = 0; f < 2; ++f)
            for (int level = 0; level < 8; ++level)
                if (Heightfields[m_iFields[f]].splitStream[level])
                    return false; // a refused file leaves no streams
        return true;
    };

    std::vector<uint8_t> bytes = good;
    // Replaces the zero that ends the four-byte signature, so a check of the three letters alone
    // would let this file through.
    bytes[3] = 1;
    EXPECT_TRUE(attempt(bytes));
    EXPECT_TRUE(Fatal("bad.hft is not a valid heightfield tesselation file!")) << m_Capture.Dump();

    bytes = good;
    bytes[4] ^= 0x10;
    EXPECT_TRUE(attempt(bytes));
    EXPECT_TRUE(Fatal(incompatible)) << "checksum";
    bytes = good;
    bytes[8] = 2;
    EXPECT_TRUE(attempt(bytes));
    EXPECT_TRUE(Fatal(incompatible)) << "count";
    bytes = good;
    bytes[12] = 9;
    EXPECT_TRUE(attempt(bytes));
    EXPECT_TRUE(Fatal(incompatible)) << "level count";
    bytes = good;
    // Byte 20 is the top byte of the little-endian size at 17, making it at least 0x7F000000.
    bytes[20] = 0x7F; // the first stream's size: far past the file
    EXPECT_TRUE(attempt(bytes));
    EXPECT_TRUE(Fatal(incompatible)) << "stream size";
    bytes = good;
    // The stream itself stays intact, so the mismatch shows only when its leaves are counted and
    // compared with the stored number.
    bytes[13] ^= 1; // the first level's triangle count
    EXPECT_TRUE(attempt(bytes));
    EXPECT_TRUE(Fatal(incompatible)) << "leaf count";

    // Every truncation and every single bit flipped in the streams: refused or read whole, never a
    // read past the file (the sanitizers watch) and never streams that disagree with their counts.
    for (size_t size = 0; size < good.size(); size += 7)
    {
        EXPECT_TRUE(attempt(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(size)))) << size;
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 1) << size;
    }
    // A fixed seed makes a failing flip repeatable.
    std::mt19937 random(3);
    for (int i = 0; i < 200; ++i)
    {
        bytes = good;
        // Starts after the header, whose fields are covered above, so a flip hits a level count, a
        // triangle count, a size or a stream byte.
        const size_t at = 12 + random() % (good.size() - 12);
        bytes[at] ^= uint8_t(1u << (random() % 8));
        Write("bad.hft", bytes);
        for (int f : m_iFields)
            FreeHeightfieldData(f);
        m_Capture.Clear();
        LoadHeightfieldTesselationFile("bad");
        // Refusal is a valid outcome. A file that was accepted must instead hold complete trees,
        // which the walk below checks against the stored counts.
        if (m_Capture.Count(qtest::kFatal) != 0)
            continue;
        for (int f = 0; f < 2; ++f)
            for (int level = 0; level < 8; ++level)
            {
                uint32_t leaves = 0, used = 0;
                const HeightfieldRecord& record = Heightfields[m_iFields[f]];
                ASSERT_TRUE(WalkSplitStream(m_iFields[f], record.splitStream[level],
                                            uint32_t(GetSplitStreamSize(m_iFields[f], level)), leaves, used));
                EXPECT_EQ(leaves, record.triangleCount[level]);
            }
    }
    // A missing file.
    m_Capture.Clear();
    LoadHeightfieldTesselationFile("missing");
    EXPECT_TRUE(Fatal("Could not open heightfield tesselation file missing.hft for reading!"));
}
