// Serves the load of skeletal animation sets: the reader of KMO files. Counts are checked against
// the bytes the file still holds before anything is allocated for them, so a file cut short or with
// wrong counts ends the load with a warning and never reads past its end.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiskeletalanimationset.hpp>

#include <models/qelcoremodel.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilestream.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{
constexpr uint32_t KMO_MAGIC = 0x544F4D4B; // "KMOT" read as a little-endian 32-bit value
constexpr int KMO_HEADER_SIZE = 16;
// The bytes of bone matrices read before they are placed into the frames.
constexpr size_t kScratchBytes = 1 << 20;

// The stream with the bytes it still holds; every read is checked against them.
struct KmoInput
{
    IVFileInStream* pStream;
    const char* szFile;
    int64_t iRemaining;

    // Warns that the file ends before `what` and gives false when fewer than `bytes` are left.
    bool Need(int64_t bytes, const char* what) const
    {
        if (bytes <= iRemaining)
            return true;
        Quelta::Error.Warning("KMO file %s ends before %s: it is cut short or its counts are wrong", szFile,
                              what);
        return false;
    }
    bool Read(void* out, int64_t bytes, const char* descriptor, const char* what)
    {
        if (!Need(bytes, what))
            return false;
        if (bytes == 0)
            return true;
        // A descriptor of little-endian fields, repeated for every record the bytes hold.
        const size_t width = descriptor ? KestoDescriptorSize(descriptor) : 0;
        const size_t got = width ? pStream->Read(out, size_t(bytes), descriptor, int(size_t(bytes) / width))
                                 : pStream->Read(out, size_t(bytes));
        iRemaining -= int64_t(got);
        if (int64_t(got) != bytes)
        {
            iRemaining = -1;
            return Need(bytes, what);
        }
        return true;
    }
};

enum NameResult_e
{
    NAME_READ,
    NAME_CUT_SHORT,
    NAME_TOO_LONG
};

// Bytes up to and including the first zero byte, at most 255 before it; `length` counts them
// without the zero.
NameResult_e ReadName(KmoInput& in, char (&raw)[QelSkeletalAnimationSet_cl::KMO_MAX_NAME_LENGTH + 1],
                      int& length)
{
    for (length = 0; length <= QelSkeletalAnimationSet_cl::KMO_MAX_NAME_LENGTH; ++length)
    {
        char c = 0;
        if (!in.Read(&c, 1, nullptr, "the end of a name"))
            return NAME_CUT_SHORT;
        raw[length] = c;
        if (c == '\0')
            return NAME_READ;
    }
    return NAME_TOO_LONG;
}

// A heap copy of the name without its space characters.
char* CopyNameWithoutSpaces(const char* raw)
{
    const size_t length = std::strlen(raw);
    auto* copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (!copy)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "KMO name", int(length + 1));
        return nullptr;
    }
    size_t n = 0;
    for (size_t i = 0; i < length; ++i)
        if (raw[i] != ' ')
            copy[n++] = raw[i];
    copy[n] = '\0';
    return copy;
}

int32_t ReadInt32(const uint8_t* p)
{
    int32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}
int16_t ReadInt16(const uint8_t* p)
{
    int16_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}
float ReadFloat(const uint8_t* p)
{
    float value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}
} // namespace

bool QelSkeletalAnimationSet_cl::ReadKMOFile(const char* fileName)
{
    IVFileInStream* stream = fileName && *fileName ? Quelta::File.Open(fileName) : nullptr;
    if (!stream)
        return false;
    SetTimeStamp(stream);
    const bool read = ReadKMOStream(stream, fileName);
    stream->Close();
    if (!read)
    {
        FreeAnimations();
        SetNewMemSize(0);
        return false;
    }
    for (int i = 0; i < m_iNumAnimations; ++i)
        m_pAnimation[i].ComputeStartTimes();
    SetFilename(fileName);
    int64_t memory = 0;
    m_iTotalFrames = 0;
    for (int i = 0; i < m_iNumAnimations; ++i)
    {
        memory += m_pAnimation[i].GetMemSize();
        m_iTotalFrames += m_pAnimation[i].GetNumFrames();
    }
    SetNewMemSize(memory);
    return true;
}

bool QelSkeletalAnimationSet_cl::ReadKMOStream(IVFileInStream* stream, const char* fileName)
{
    const int64_t size = stream->GetSize();
    KmoInput in{stream, fileName, size >= 0 ? size - stream->GetPos() : INT64_MAX};

    uint8_t header[KMO_HEADER_SIZE];
    if (!in.Read(header, KMO_HEADER_SIZE, "ississ", "the end of its header"))
        return false;
    if (uint32_t(ReadInt32(header)) != KMO_MAGIC)
    {
        Quelta::Error.FatalError("Fatal Error: KMO File %s is corrupt!\n", fileName);
        return false;
    }
    const int version = ReadInt16(header + 4);
    if (version > KMO_VERSION_MAX)
    {
        Quelta::Error.FatalError("File %s : KMO Version number %x currently unsupported!\n", fileName,
                                 unsigned(version));
        return false;
    }
    const int animationCount = uint16_t(ReadInt16(header + 6));
    int fileBones = ReadInt16(header + 12);

    EnsureUnloaded();
    FreeAnimations();
    m_bHasOffsetDeltas = 0;
    m_bHasRotationDeltas = 0;
    // An animation takes at least its name's zero byte, the modifier and reserved bytes and its two
    // counts.
    const int64_t leastPerAnimation = 1 + (version >= KMO_VERSION_MODIFIER ? 17 : 0) + 4;
    if (!in.Need(int64_t(animationCount) * leastPerAnimation, "the animations its header counts"))
        return false;
    if (animationCount > 0)
    {
        m_pAnimation = new (std::nothrow) CoreAnimSequence[size_t(animationCount)];
        if (!m_pAnimation)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pAnimation");
            return false;
        }
    }
    m_iNumAnimations = animationCount;
    for (int i = 0; i < animationCount; ++i)
        m_pAnimation[i].m_pOwner = this;

    const int boxBytes = version >= KMO_VERSION_WIDE_BOXES ? 24 : 12;
    const int offsetBytes = version >= KMO_VERSION_OFFSET_DELTAS ? 12 : 0;
    const int rotationBytes = version >= KMO_VERSION_ROTATION_DELTAS ? 12 : 0;
    std::vector<uint8_t> scratch;
    char raw[KMO_MAX_NAME_LENGTH + 1];
    int length = 0;
    auto nameRead = [&](NameResult_e result)
    {
        if (result == NAME_TOO_LONG)
            Quelta::Error.FatalError("KMO file %s holds a name longer than %i characters", fileName,
                                     KMO_MAX_NAME_LENGTH);
        return result == NAME_READ;
    };

    for (int a = 0; a < animationCount; ++a)
    {
        CoreAnimSequence& anim = m_pAnimation[a];
        if (!nameRead(ReadName(in, raw, length)))
            return false;
        anim.m_szName = CopyNameWithoutSpaces(raw);
        anim.m_iMemSize += uint32_t(length);
        if (version >= KMO_VERSION_MODIFIER)
        {
            uint8_t extra[17];
            if (!in.Read(extra, sizeof(extra), nullptr, "the modifier byte of an animation"))
                return false;
            anim.m_bModifier = extra[0];
        }
        uint8_t counts[4];
        if (!in.Read(counts, sizeof(counts), "ss", "the counts of an animation"))
            return false;
        const int frames = uint16_t(ReadInt16(counts));
        const int bones = uint16_t(ReadInt16(counts + 2));
        if (fileBones == 0)
            fileBones = bones;
        if (bones != fileBones)
        {
            Quelta::Error.FatalError("KMO file %s: animation %s has %i bones, the file %i", fileName, raw,
                                     bones, fileBones);
            return false;
        }
        const int64_t perFrame = boxBytes + 4 + offsetBytes + rotationBytes;
        if (!in.Need(int64_t(frames) * perFrame + int64_t(bones) * (1 + int64_t(frames) * 64),
                     "the frames of an animation"))
            return false;
        if (frames > 0)
        {
            anim.m_pFrames = static_cast<CoreAnimFrame*>(
                KestoAlloc_dbg(sizeof(CoreAnimFrame) * size_t(frames), __FILE__, __LINE__));
            if (!anim.m_pFrames)
            {
                Quelta::Error.FatalError("malloc failed (variable: %s)", "pCurrentAnim->m_pFrame");
                return false;
            }
            std::memset(static_cast<void*>(anim.m_pFrames), 0, sizeof(CoreAnimFrame) * size_t(frames));
        }
        anim.m_iNumFrames = frames;
        anim.m_iMemSize += uint32_t(frames) * 64u;
        anim.SetBoneCount(bones);
        if (bones > 0 && !anim.m_szBoneName)
            return false;

        scratch.resize(size_t(frames) * 64);
        uint8_t* bytes = scratch.data();
        if (!in.Read(bytes, int64_t(frames) * boxBytes, boxBytes == 24 ? "6i" : "6s", "the frame boxes"))
            return false;
        for (int f = 0; f < frames; ++f)
            for (int k = 0; k < 6; ++k)
                anim.m_pFrames[f].m_iBox[k] =
                    boxBytes == 24 ? ReadInt32(bytes + f * 24 + k * 4) : ReadInt16(bytes + f * 12 + k * 2);
        if (!in.Read(bytes, int64_t(frames) * 4, "i", "the frame durations"))
            return false;
        for (int f = 0; f < frames; ++f)
            anim.m_pFrames[f].m_iDuration = ReadInt32(bytes + f * 4);
        if (offsetBytes)
        {
            if (!in.Read(bytes, int64_t(frames) * 12, "iii", "the offset deltas"))
                return false;
            for (int f = 0; f < frames; ++f)
            {
                float* offset = anim.m_pFrames[f].m_fOffsetDelta;
                for (int k = 0; k < 3; ++k)
                    offset[k] = ReadFloat(bytes + f * 12 + k * 4);
                if (offset[0] != 0.0f || offset[1] != 0.0f || offset[2] != 0.0f)
                    anim.m_bHasOffsetDeltas = 1;
            }
        }
        for (int f = 0; f < frames; ++f)
        {
            anim.m_pFrames[f].m_fRotationDelta = 0.0f;
            anim.m_pFrames[f].m_iRotationAxis = -1;
        }
        if (rotationBytes)
        {
            if (!in.Read(bytes, int64_t(frames) * 12, "iii", "the rotation deltas"))
                return false;
            for (int f = 0; f < frames; ++f)
            {
                CoreAnimFrame& frame = anim.m_pFrames[f];
                const float x = ReadFloat(bytes + f * 12), y = ReadFloat(bytes + f * 12 + 4),
                            z = ReadFloat(bytes + f * 12 + 8);
                // The last non-zero component wins: x turns about axis 2, y about 1, z about 0.
                if (x != 0.0f)
                    frame.m_iRotationAxis = 2, frame.m_fRotationDelta = x;
                if (y != 0.0f)
                    frame.m_iRotationAxis = 1, frame.m_fRotationDelta = y;
                if (z != 0.0f)
                    frame.m_iRotationAxis = 0, frame.m_fRotationDelta = z;
                if (frame.m_iRotationAxis >= 0)
                    anim.m_bHasRotationDeltas = 1;
            }
        }
        m_bHasOffsetDeltas |= anim.m_bHasOffsetDeltas;
        m_bHasRotationDeltas |= anim.m_bHasRotationDeltas;

        // One block holds every frame's matrices (frame f from f x bones x 16 floats on). It is not
        // cleared: every matrix is read from the file before the set counts as loaded, and a read
        // that fails frees the block.
        const size_t matrixFloats = size_t(frames) * size_t(bones) * 16;
        if (matrixFloats > 0)
        {
            auto* matrices =
                static_cast<float*>(KestoAlloc_dbg(matrixFloats * sizeof(float), __FILE__, __LINE__));
            if (!matrices)
            {
                Quelta::Error.FatalError("malloc failed (variable: %s)", "pThisFrame->matrices");
                return false;
            }
            for (int f = 0; f < frames; ++f)
                anim.m_pFrames[f].m_pMatrices = matrices + size_t(f) * size_t(bones) * 16;
            anim.m_iMemSize += uint32_t(matrixFloats * sizeof(float));
        }
        // The file holds a bone's matrices frame after frame. A group of bones whose matrices fit
        // the scratch is read first, then placed frame by frame, so that each frame's matrices of
        // the group are written as one run.
        const size_t boneBytes = size_t(frames) * 64;
        const int group = boneBytes ? int(std::max<size_t>(1, kScratchBytes / boneBytes)) : 1;
        scratch.resize(std::max(scratch.size(), boneBytes * size_t(std::min(group, std::max(bones, 1)))));
        bytes = scratch.data();
        for (int first = 0; first < bones; first += group)
        {
            const int count = std::min(group, bones - first);
            for (int g = 0; g < count; ++g)
            {
                if (!nameRead(ReadName(in, raw, length)))
                    return false;
                anim.m_szBoneName[first + g] = CopyNameWithoutSpaces(raw);
                anim.m_iMemSize += uint32_t(length + 1);
                if (!in.Read(bytes + size_t(g) * boneBytes, int64_t(boneBytes), "16i", "the bone matrices"))
                    return false;
            }
            for (int f = 0; f < frames; ++f)
            {
                float* out = anim.m_pFrames[f].m_pMatrices + 16 * first;
                for (int g = 0; g < count; ++g)
                    std::memcpy(out + 16 * g, bytes + size_t(g) * boneBytes + size_t(f) * 64, 64);
            }
        }
    }
    m_iNumBones = fileBones;
    return true;
}
