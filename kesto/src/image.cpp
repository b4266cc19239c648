/*
 * Turns image bytes into colour, opacity and height maps, and converts and scales them. Loading
 * empties the image, gathers the stream's bytes and picks a reader by their first bytes; the
 * reader fills the image with finished maps or with raw maps that keep the file's own texel
 * format. Raw maps are decoded one at a time, when a colour or opacity map is first asked for,
 * into three-byte maps in blue, green, red order plus a one-byte alpha map. Scaling decodes what
 * is left and drops the raw maps, so their mip levels are gone afterwards. The texel kernels at
 * the end serve this decoding and run in blocks where the processor allows it.
 */
#include <kesto/image.hpp>
#include <kesto/kdxt.hpp>
#include <kesto/kestomessage.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vfilestreammanager.hpp>

#include "imagereaders.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace
{
// Streams larger than this are not images the library reads.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero when one bit is
// set: 64 & 63 is 0, while 96 & 95 leaves 64. Zero and negative values are refused first.
bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Gives the smallest power of two not below the value: 300 becomes 512, 256 stays 256, and
// anything up to 1 gives 1. The value must not exceed 1 << 30, the largest power of two an int
// holds.
int NextPowerOfTwo(int value)
{
    int p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

// `from` is `to` times a power of two above 1.
bool HalvesTo(int from, int to)
{
    // 800 to 200 passes with a ratio of 4, 600 to 200 fails with 3. Equal sizes fail too, which is
    // what ends the loop in ScaleMap. The target is a divisor and must not be 0; Scale refuses
    // sides below 1.
    return to < from && from % to == 0 && IsPowerOfTwo(from / to);
}

// Values of `channels` x `bytes` per texel (little-endian values of `bytes` bytes).
uint32_t GetValue(const uint8_t* p, int bytes)
{
    // The result has 32 bits, so `bytes` may be 1 to 4.
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void PutValue(uint8_t* p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Halves the plane along x and/or y with a box filter.
void Halve(std::vector<uint8_t>& plane, int& width, int& height, int channels, int bytes, bool halveX,
           bool halveY)
{
    // The division leaves no remainder for a halved side: HalvesTo passes only multiples of the
    // target by 2, 4, 8 and so on, which are even.
    const int nw = halveX ? width / 2 : width, nh = halveY ? height / 2 : height;
    const int stride = channels * bytes;
    std::vector<uint8_t> out(size_t(nw) * size_t(nh) * size_t(stride));
    const int fx = halveX ? 2 : 1, fy = halveY ? 2 : 1;
    const uint64_t count = uint64_t(fx * fy);
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // Four values of four bytes each can exceed 32 bits, so the sum is kept in 64.
                uint64_t sum = 0;
                for (int dy = 0; dy < fy; ++dy)
                    for (int dx = 0; dx < fx; ++dx)
                        sum += GetValue(&plane[(size_t(y * fy + dy) * size_t(width) + size_t(x * fx + dx)) *
                                                   size_t(stride) +
                                               size_t(c * bytes)],
                                        bytes);
                // Adding half the count rounds to nearest: 1, 2, 2 and 2 sum to 7, and (7 + 2) / 4
                // gives 2 where plain division would give 1.
                PutValue(&out[(size_t(y) * size_t(nw) + size_t(x)) * size_t(stride) + size_t(c * bytes)],
                         bytes, uint32_t((sum + count / 2) / count));
            }
    // The caller's plane and both sides change together, so that the next pass in ScaleMap works
    // from the reduced size.
    plane.swap(out);
    width = nw;
    height = nh;
}

// Samples the plane at each target texel's centre and mixes the four nearest source texels. Whole
// values are mixed, so a two-byte height is not treated as two separate bytes.
void Bilinear(std::vector<uint8_t>& plane, int width, int height, int channels, int bytes, int nw, int nh)
{
    const int stride = channels * bytes;
    std::vector<uint8_t> out(size_t(nw) * size_t(nh) * size_t(stride));
    auto at = [&](int x, int y, int c)
    {
        return double(GetValue(
            &plane[(size_t(y) * size_t(width) + size_t(x)) * size_t(stride) + size_t(c * bytes)], bytes));
    };
    // The shift is done in 64 bits because four-byte values shift by 32.
    const double maxValue = double((uint64_t(1) << (8 * bytes)) - 1);
    for (int y = 0; y < nh; ++y)
    {
        // Maps the centre of the target row into source rows. From 2 rows to 4, row 1 lands on 1.5
        // * 2 / 4 - 0.5 = 0.25, three quarters row 0 and one quarter row 1; row 0 lands on -0.25
        // and is clamped to 0.
        double sy = (y + 0.5) * height / nh - 0.5;
        sy = sy < 0 ? 0 : (sy > height - 1 ? height - 1 : sy);
        // On the last source row the second row repeats the first, so no read goes past the plane.
        const int y0 = int(sy), y1 = y0 + 1 < height ? y0 + 1 : y0;
        const double wy = sy - y0;
        for (int x = 0; x < nw; ++x)
        {
            double sx = (x + 0.5) * width / nw - 0.5;
            sx = sx < 0 ? 0 : (sx > width - 1 ? width - 1 : sx);
            const int x0 = int(sx), x1 = x0 + 1 < width ? x0 + 1 : x0;
            const double wx = sx - x0;
            for (int c = 0; c < channels; ++c)
            {
                const double top = at(x0, y0, c) * (1 - wx) + at(x1, y0, c) * wx;
                const double bottom = at(x0, y1, c) * (1 - wx) + at(x1, y1, c) * wx;
                // Adding 0.5 before the floor rounds to nearest; the clamp keeps the result within
                // the bytes PutValue writes.
                double v = std::floor(top * (1 - wy) + bottom * wy + 0.5);
                v = v > maxValue ? maxValue : v;
                PutValue(&out[(size_t(y) * size_t(nw) + size_t(x)) * size_t(stride) + size_t(c * bytes)],
                         bytes, uint32_t(v));
            }
        }
    }
    plane.swap(out);
}

// Scales one map: whole halvings per axis are box filtered, anything else bilinear.
void ScaleMap(ImageMap_cl& map, int channels, int bytes, int nw, int nh)
{
    // A raw map that could not be decoded is still an empty placeholder here and stays one.
    if (!map.GetData())
        return;
    int width = map.GetWidth(), height = map.GetHeight();
    std::vector<uint8_t> plane(map.GetData(), map.GetData() + map.GetByteCount());
    // Each pass halves the axes that still can be. For 800x600 to 400x200 the width is halved
    // once, while 600 to 200 is a ratio of 3 and is left to Bilinear; the width then already
    // matches, so its sample points fall exactly on the source columns.
    for (;;)
    {
        const bool hx = HalvesTo(width, nw), hy = HalvesTo(height, nh);
        if (!hx && !hy)
            break;
        Halve(plane, width, height, channels, bytes, hx, hy);
    }
    if (width != nw || height != nh)
        Bilinear(plane, width, height, channels, bytes, nw, nh);
    ImageMap_cl scaled(nw, nh, channels * bytes);
    std::memcpy(scaled.GetData(), plane.data(), plane.size());
    map = scaled;
}

void Expand(int value, int bits, uint8_t& out)
{
    // Scales to 0..255 with rounding, so that both ends are reached: for 5 bits, 31 gives 255 and
    // 16 gives (4080 + 15) / 31 = 132.
    const int maxValue = (1 << bits) - 1;
    out = uint8_t((value * 255 + maxValue / 2) / maxValue);
}
} // namespace

// ImageMap_cl

// Owned data is allocated with malloc, so that a reader can hand over a buffer the decoder made.
ImageMap_cl::ImageMap_cl(int width, int height, int depthBytes)
    : m_iWidth(width > 0 ? width : 0), m_iHeight(height > 0 ? height : 0), m_iDepth(depthBytes)
{
    // The sides are clamped to 0 or more before this, so an empty or negative size allocates
    // nothing.
    const size_t bytes = GetByteCount();
    if (bytes > 0)
    {
        m_pData = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (!m_pData)
            throw std::bad_alloc();
        m_bOwned = true;
    }
}

// Wraps a caller's buffer without taking it over; the depth is given in bits here, so 24 means
// three bytes. The buffer must outlive this map and its copies, which share it.
ImageMap_cl::ImageMap_cl(int width, int height, int bits, uint8_t* data)
    : m_pData(data), m_iWidth(width), m_iHeight(height), m_iDepth(bits / 8)
{
}

// Assign overwrites the pointer without freeing anything, which suits an object that holds nothing
// yet.
ImageMap_cl::ImageMap_cl(const ImageMap_cl& other)
{
    Assign(other);
}

ImageMap_cl& ImageMap_cl::operator=(const ImageMap_cl& other)
{
    // Assigning a map to itself would free the pixels in Release before Assign could copy them.
    if (this != &other)
    {
        Release();
        Assign(other);
    }
    return *this;
}

// Takes the pixels over and leaves the source empty and not owning, so its destructor frees
// nothing. Being noexcept lets a std::vector move its maps when it grows instead of copying the
// pixels.
ImageMap_cl::ImageMap_cl(ImageMap_cl&& other) noexcept
    : m_pData(other.m_pData), m_bOwned(other.m_bOwned), m_iWidth(other.m_iWidth), m_iHeight(other.m_iHeight),
      m_iDepth(other.m_iDepth)
{
    other.m_pData = nullptr;
    other.m_bOwned = false;
    other.m_iWidth = other.m_iHeight = 0;
}

ImageMap_cl& ImageMap_cl::operator=(ImageMap_cl&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_pData = other.m_pData;
        m_bOwned = other.m_bOwned;
        m_iWidth = other.m_iWidth;
        m_iHeight = other.m_iHeight;
        m_iDepth = other.m_iDepth;
        other.m_pData = nullptr;
        other.m_bOwned = false;
        other.m_iWidth = other.m_iHeight = 0;
    }
    return *this;
}

// Owned pixels are duplicated, so two maps never free the same block; a wrapped buffer is shared
// by pointer. The sizes are copied first because the byte count is worked out from them. Old
// pixels must have been released by the caller.
void ImageMap_cl::Assign(const ImageMap_cl& other)
{
    m_iWidth = other.m_iWidth;
    m_iHeight = other.m_iHeight;
    m_iDepth = other.m_iDepth;
    if (other.m_bOwned && other.m_pData)
    {
        m_pData = static_cast<uint8_t*>(std::malloc(GetByteCount()));
        if (!m_pData)
            throw std::bad_alloc();
        std::memcpy(m_pData, other.m_pData, GetByteCount());
        m_bOwned = true;
    }
    else
    {
        m_pData = other.m_pData;
        m_bOwned = false;
    }
}

// Clearing the pointer and the flag makes a second call harmless. The sides keep their old values,
// so callers set new ones.
void ImageMap_cl::Release()
{
    if (m_bOwned)
        std::free(m_pData);
    m_pData = nullptr;
    m_bOwned = false;
}

ImageMap_cl::~ImageMap_cl()
{
    Release();
}

// Skips the zero fill of the public constructor, so the caller has to write the whole buffer
// before it is read.
ImageMap_cl kesto::ImageMapAccess::Uninitialised(int width, int height, int depthBytes)
{
    // Starting with zero sides keeps the constructor from allocating a buffer that would be
    // replaced at once.
    ImageMap_cl map(0, 0, depthBytes);
    map.m_iWidth = width;
    map.m_iHeight = height;
    map.m_pData = static_cast<uint8_t*>(std::malloc(map.GetByteCount()));
    if (!map.m_pData)
        throw std::bad_alloc();
    map.m_bOwned = true;
    return map;
}

// The map takes ownership: the buffer must come from malloc, since Release hands it to std::free,
// and must cover the given size.
ImageMap_cl kesto::ImageMapAccess::Adopt(int width, int height, int depthBytes, uint8_t* data)
{
    ImageMap_cl map(0, 0, depthBytes);
    map.m_iWidth = width;
    map.m_iHeight = height;
    map.m_pData = data;
    map.m_bOwned = true;
    return map;
}

// Image_cl

bool ImageRawFormatHasAlpha(int format)
{
    // Indexed images fall under the default because their alpha depends on the palette, which
    // SetRawMaps looks through itself.
    switch (format)
    {
    case IMAGE_RAW_RGBA:
    case IMAGE_RAW_BGRA:
    case IMAGE_RAW_DXT1A:
    case IMAGE_RAW_DXT3:
    case IMAGE_RAW_DXT5:
    case IMAGE_RAW_ARGB4444: return true;
    default: return false;
    }
}

Image_cl::Image_cl(int kind)
{
    (void)kind;
}

Image_cl::~Image_cl() = default;

Image_cl* Image_cl::clone() const
{
    return new Image_cl(*this);
}

// The depth asked for with SetHeightMapDepth is not reset, so it still applies to the next image
// loaded.
void Image_cl::ClearImage()
{
    m_iWidth = m_iHeight = 0;
    m_ColorMaps.clear();
    m_OpacityMaps.clear();
    m_HeightMap = ImageMap_cl(0, 0, 1);
    m_iRawFormat = IMAGE_RAW_NONE;
    m_iRawType = IMAGE_RAWTYPE_2D;
    m_RawMaps.clear();
    m_bRawHasAlpha = false;
    m_iAnimType = 0;
    m_bTexMorphing = false;
    m_iAnimStartStatus = 0;
    m_iAnimTiming = 0;
}

int Image_cl::Load(const char* fileName, IVFileStreamManager* manager)
{
    ClearImage();
    // A null manager and a null or empty name end up like a failed open, as not found.
    IVFileInStream* stream = manager && fileName && fileName[0] ? manager->Open(fileName) : nullptr;
    if (!stream)
    {
        KestoMessage(KESTO_MSG_WARNING, "Image file '%s' not found", fileName ? fileName : "");
        return IMAGE_LOAD_NOT_FOUND;
    }
    const int result = Load(stream);
    // The stream was opened here, so it is closed here whether or not the load worked. The
    // overload below leaves its stream open.
    stream->Close();
    return result;
}

// Reads from the stream's current position to its end, so an image may follow other data but has
// to be the last thing in the stream.
int Image_cl::Load(IVFileInStream* stream)
{
    ClearImage();
    if (!stream)
        return IMAGE_LOAD_NOT_FOUND;
    const char* name = stream->GetFileName();
    // Memory streams are read in place.
    if (auto* memory = dynamic_cast<VMemoryInStream*>(stream))
    {
        const int64_t at = memory->GetPos();
        const int64_t size = memory->GetSize();
        const int result = LoadFromMemory(memory->GetData() + at, size_t(size - at), name);
        // Leaves the position at the end, as if the bytes had been read.
        memory->SetPos(size);
        return result;
    }
    std::vector<uint8_t> bytes;
    const int64_t size = stream->GetSize() - stream->GetPos();
    if (size > kMaxFileBytes)
    {
        KestoMessage(KESTO_MSG_WARNING, "Image file '%s' could not be loaded: file too large", name);
        return IMAGE_LOAD_UNSUPPORTED;
    }
    if (size > 0)
    {
        bytes.resize(size_t(size));
        // The second resize trims the buffer to what was really read, so a short read does not
        // pass zero bytes on as image data.
        bytes.resize(stream->Read(bytes.data(), bytes.size()));
    }
    else
    {
        // With no positive remaining size reported, data is taken in blocks until a read returns
        // nothing or the cap is reached.
        uint8_t buffer[65536];
        size_t got = 0;
        while ((got = stream->Read(buffer, sizeof(buffer))) > 0 && bytes.size() < size_t(kMaxFileBytes))
            bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return LoadFromMemory(bytes.data(), bytes.size(), name);
}

// Chooses the reader by content, not by file extension. The size is tested before each comparison
// of four bytes, so shorter data falls through to the later tests. A null pointer, as an empty
// vector may give, counts as an empty file.
int Image_cl::LoadFromMemory(const uint8_t* bytes, size_t size, const char* name)
{
    ClearImage();
    kesto::ImageReadResult result;
    if (!bytes || size == 0)
        result = kesto::ImageFailure(IMAGE_LOAD_UNKNOWN_FORMAT, "empty file");
    else if (size >= 4 && std::memcmp(bytes, "DDS ", 4) == 0)
        result = kesto::ReadDdsImage(bytes, size, *this);
    else if (size >= 4 && std::memcmp(bytes, "KTEX", 4) == 0)
        result = kesto::ReadTexImage(bytes, size, *this);
    else if (kesto::IsStbImage(bytes, size))
        result = kesto::ReadStbImage(bytes, size, *this);
    else
        result = kesto::ImageFailure(IMAGE_LOAD_UNKNOWN_FORMAT, "unknown format");
    if (result.m_iCode != IMAGE_LOAD_OK)
    {
        // A reader may have filled part of the image before it failed; after an error the image is
        // empty.
        ClearImage();
        KestoMessage(KESTO_MSG_WARNING, "Image file '%s' could not be loaded: %s", name ? name : "",
                     result.m_szReason);
        return result.m_iCode;
    }
    // Applies a depth requested before loading; 0 keeps the depth the file came with.
    if (m_iHeightMapDepth > 0 && HasHeightMap() && m_HeightMap.GetDepth() != m_iHeightMapDepth)
        SetHeightMapDepth(m_iHeightMapDepth);
    return IMAGE_LOAD_OK;
}

bool Image_cl::IsPowerOf2() const
{
    return IsPowerOfTwo(m_iWidth) && IsPowerOfTwo(m_iHeight);
}

int Image_cl::GetColorMapCount() const
{
    // Both lists have the same length while raw maps exist, since SetRawMaps adds a placeholder
    // for each of them.
    return HasRawMaps() ? int(m_RawMaps.size()) : int(m_ColorMaps.size());
}

bool Image_cl::HasOpacityMap() const
{
    return HasRawMaps() ? m_bRawHasAlpha : !m_OpacityMaps.empty();
}

// May decode, so the first call for a raw map costs more than later ones. Returns null for a bad
// index or undecodable data. The pointer leads into the vector, so loading, clearing or adding
// maps can make it invalid.
ImageMap_cl* Image_cl::GetColorMap(int index)
{
    if (index < 0 || index >= GetColorMapCount())
        return nullptr;
    if (HasRawMaps() && !DecodeRawMap(index))
        return nullptr;
    return &m_ColorMaps[size_t(index)];
}

ImageMap_cl* Image_cl::GetOpacityMap(int index)
{
    if (!HasOpacityMap() || index < 0 || index >= GetColorMapCount())
        return nullptr;
    if (HasRawMaps() && !DecodeRawMap(index))
        return nullptr;
    // AddPlaneMaps does not compare the lengths of its two lists, so an index valid for colour may
    // have no opacity map.
    return size_t(index) < m_OpacityMaps.size() ? &m_OpacityMaps[size_t(index)] : nullptr;
}

bool Image_cl::AddColorMap(const ImageMap_cl& colour, const ImageMap_cl* opacity)
{
    if (HasRawMaps() || !colour.GetData() || colour.GetDepth() != 3)
        return false;
    // The first map gives an image without a size its own; maps added later have to match it.
    if (m_ColorMaps.empty() && m_iWidth == 0)
        SetSize(colour.GetWidth(), colour.GetHeight());
    if (colour.GetWidth() != m_iWidth || colour.GetHeight() != m_iHeight)
        return false;
    if (opacity &&
        (opacity->GetWidth() != m_iWidth || opacity->GetHeight() != m_iHeight || opacity->GetDepth() != 1))
        return false;
    // Every colour map has an opacity map, or none has.
    if ((opacity != nullptr) != (!m_OpacityMaps.empty()) && !m_ColorMaps.empty())
        return false;
    // The copy follows Assign: a map that wraps a foreign buffer still points to it, so that
    // buffer must outlive the image.
    m_ColorMaps.push_back(colour);
    if (opacity)
        m_OpacityMaps.push_back(*opacity);
    return true;
}

// Replaces both lists rather than appending, and checks neither sizes nor counts; the caller has
// to pass maps that fit the image's size.
void Image_cl::AddPlaneMaps(std::vector<ImageMap_cl>&& colour, std::vector<ImageMap_cl>&& opacity)
{
    m_ColorMaps = std::move(colour);
    m_OpacityMaps = std::move(opacity);
}

void Image_cl::SetHeightMap(ImageMap_cl&& height)
{
    m_HeightMap = std::move(height);
}

void Image_cl::SetRawMaps(int format, int type, std::vector<RawMap_t>&& maps)
{
    m_iRawFormat = format;
    m_iRawType = type;
    m_RawMaps = std::move(maps);
    m_bRawHasAlpha = ImageRawFormatHasAlpha(format);
    if (format == IMAGE_RAW_INDEXED && !m_RawMaps.empty() && !m_RawMaps[0].m_Levels.empty())
    {
        // The palette is the first 1024 bytes of the first map's top level, 256 entries of four
        // bytes. One entry with a fourth byte other than 255 is enough to give the whole image
        // alpha.
        const uint8_t* palette = m_RawMaps[0].m_Levels[0].m_Bytes.data();
        for (int i = 0; i < 256; ++i)
            m_bRawHasAlpha = m_bRawHasAlpha || palette[4 * i + 3] != 255;
    }
    // Placeholders, decoded on request.
    m_ColorMaps.assign(m_RawMaps.size(), ImageMap_cl(0, 0, 3));
    // Without alpha the list stays empty; with it there is a slot for each raw map, so
    // DecodeRawMap can store by index in whatever order maps are requested.
    m_OpacityMaps.assign(m_bRawHasAlpha ? m_RawMaps.size() : 0, ImageMap_cl(0, 0, 1));
}

void Image_cl::SetAnimation(int type, bool morphing, int startStatus, int timingMs)
{
    m_iAnimType = type;
    m_bTexMorphing = morphing;
    m_iAnimStartStatus = startStatus;
    m_iAnimTiming = timingMs;
}

int Image_cl::GetRawNumMipMaps() const
{
    // The top level is not counted: a map with 9 levels, 256 down to 1, has 8 mip maps.
    return m_RawMaps.empty() ? 0 : int(m_RawMaps[0].m_Levels.size()) - 1;
}

// A bad map or level gives a default structure. Otherwise the pointer refers to bytes the image
// owns and lasts until the raw maps are replaced or dropped, which Scale does. For indexed images
// the bytes of level 0 start with the palette.
ImageRawLevel_t Image_cl::GetRawMapData(int map, int level) const
{
    ImageRawLevel_t out;
    if (map < 0 || size_t(map) >= m_RawMaps.size() || level < 0 ||
        size_t(level) >= m_RawMaps[size_t(map)].m_Levels.size())
        return out;
    const RawLevel_t& raw = m_RawMaps[size_t(map)].m_Levels[size_t(level)];
    out.m_pData = raw.m_Bytes.data();
    out.m_iWidth = raw.m_iWidth;
    out.m_iHeight = raw.m_iHeight;
    out.m_iSize = int(raw.m_Bytes.size());
    return out;
}

// Decodes the top level through a common RGBA buffer and stores the result in the placeholder's
// slot. The caller has checked the index. On failure the placeholder stays empty, so a later
// request tries again and fails the same way.
bool Image_cl::DecodeRawMap(int index)
{
    ImageMap_cl& colour = m_ColorMaps[size_t(index)];
    if (colour.GetData())
        return true;
    const RawLevel_t& level = m_RawMaps[size_t(index)].m_Levels[0];
    const int w = level.m_iWidth, h = level.m_iHeight;
    const size_t count = size_t(w) * size_t(h);
    std::vector<uint8_t> rgba(count * 4);
    const uint8_t* src = level.m_Bytes.data();
    const size_t have = level.m_Bytes.size();
    auto need = [&](size_t bytes) { return have >= bytes; };
    switch (m_iRawFormat)
    {
    case IMAGE_RAW_RGB:
    case IMAGE_RAW_BGR:
        if (!need(count * 3))
            return false;
        for (size_t i = 0; i < count; ++i)
        {
            const bool bgr = m_iRawFormat == IMAGE_RAW_BGR;
            rgba[4 * i] = src[3 * i + (bgr ? 2 : 0)];
            rgba[4 * i + 1] = src[3 * i + 1];
            rgba[4 * i + 2] = src[3 * i + (bgr ? 0 : 2)];
            rgba[4 * i + 3] = 255;
        }
        break;
    case IMAGE_RAW_RGBA:
    case IMAGE_RAW_BGRA:
        if (!need(count * 4))
            return false;
        for (size_t i = 0; i < count; ++i)
        {
            const bool bgr = m_iRawFormat == IMAGE_RAW_BGRA;
            rgba[4 * i] = src[4 * i + (bgr ? 2 : 0)];
            rgba[4 * i + 1] = src[4 * i + 1];
            rgba[4 * i + 2] = src[4 * i + (bgr ? 0 : 2)];
            rgba[4 * i + 3] = src[4 * i + 3];
        }
        break;
    case IMAGE_RAW_DXT1A:
    case IMAGE_RAW_DXT1:
    case IMAGE_RAW_DXT3:
    case IMAGE_RAW_DXT5:
    {
        // The table is indexed by distance from IMAGE_RAW_DXT1A, so these four constants must stay
        // consecutive and in this order.
        static constexpr KDXTFormat_e kFormats[4] = {KDXT_DXT1A, KDXT_DXT1, KDXT_DXT3, KDXT_DXT5};
        if (!KDXTDecodeLevel(src, have, w, h, kFormats[m_iRawFormat - IMAGE_RAW_DXT1A], KDXT_EXPAND_REPLICATE,
                             rgba.data()))
            return false;
        break;
    }
    case IMAGE_RAW_INDEXED:
        // 1024 palette bytes come first, then one index per texel; index 5 copies bytes 20 to 23
        // of the palette.
        if (!need(1024 + count))
            return false;
        for (size_t i = 0; i < count; ++i)
            std::memcpy(&rgba[4 * i], src + 4 * size_t(src[1024 + i]), 4);
        break;
    case IMAGE_RAW_RGB565:
    case IMAGE_RAW_XRGB1555:
    case IMAGE_RAW_ARGB1555:
    case IMAGE_RAW_ARGB4444:
        if (!need(count * 2))
            return false;
        for (size_t i = 0; i < count; ++i)
        {
            // Low byte first: the bytes 0x00 0xF8 make 0xF800, which as RGB565 is red 31 and so
            // 255, with green and blue 0.
            const int v = src[2 * i] | (src[2 * i + 1] << 8);
            uint8_t* t = &rgba[4 * i];
            t[3] = 255;
            if (m_iRawFormat == IMAGE_RAW_RGB565)
            {
                Expand((v >> 11) & 31, 5, t[0]);
                Expand((v >> 5) & 63, 6, t[1]);
                Expand(v & 31, 5, t[2]);
            }
            else if (m_iRawFormat == IMAGE_RAW_ARGB4444)
            {
                Expand((v >> 8) & 15, 4, t[0]);
                Expand((v >> 4) & 15, 4, t[1]);
                Expand(v & 15, 4, t[2]);
                Expand((v >> 12) & 15, 4, t[3]);
            }
            else
            {
                Expand((v >> 10) & 31, 5, t[0]);
                Expand((v >> 5) & 31, 5, t[1]);
                Expand(v & 31, 5, t[2]);
            }
        }
        break;
    default: return false;
    }
    ImageMap_cl decoded(w, h, 3);
    ImageMap_cl alpha(w, h, 1);
    // Four channels go through RgbaToBgr, so the colour map comes out as blue, green, red.
    kesto::SplitTexels(rgba.data(), w, h, 4, decoded, m_bRawHasAlpha ? &alpha : nullptr);
    // From here the slot has data, which marks the map as decoded.
    colour = decoded;
    if (m_bRawHasAlpha)
        m_OpacityMaps[size_t(index)] = alpha;
    return true;
}

void Image_cl::DecodeAllRawMaps()
{
    if (!HasRawMaps())
        return;
    // Decoding has to come before the raw bytes are dropped. A map that fails stays empty and does
    // not stop the others.
    for (int i = 0; i < GetRawMapCount(); ++i)
        DecodeRawMap(i);
    m_RawMaps.clear();
    m_iRawFormat = IMAGE_RAW_NONE;
    m_iRawType = IMAGE_RAWTYPE_2D;
    if (!m_bRawHasAlpha)
        m_OpacityMaps.clear();
    // Reset last, because the test above still needs it. From now on HasOpacityMap goes by the
    // list.
    m_bRawHasAlpha = false;
}

bool Image_cl::Scale(int width, int height)
{
    if (m_iWidth <= 0 || m_iHeight <= 0 || width < 1 || height < 1 || width > IMAGE_MAX_SIDE ||
        height > IMAGE_MAX_SIDE)
        return false;
    // Returning early keeps the raw maps and their mip levels when nothing changes.
    if (width == m_iWidth && height == m_iHeight)
        return true;
    DecodeAllRawMaps();
    for (ImageMap_cl& map : m_ColorMaps)
        ScaleMap(map, 3, 1, width, height);
    for (ImageMap_cl& map : m_OpacityMaps)
        ScaleMap(map, 1, 1, width, height);
    // The depth is passed as the size of one value, so the filters average whole heights.
    if (HasHeightMap())
        ScaleMap(m_HeightMap, 1, m_HeightMap.GetDepth(), width, height);
    SetSize(width, height);
    return true;
}

// Only mode 2 scales, rounding each side up on its own: 300x200 becomes 512x256. It fails when a
// rounded side exceeds IMAGE_MAX_SIDE.
bool Image_cl::ScalePower2(int mode)
{
    if (mode != 2 || m_iWidth <= 0 || m_iHeight <= 0)
        return false;
    return Scale(NextPowerOfTwo(m_iWidth), NextPowerOfTwo(m_iHeight));
}

void Image_cl::SetHeightMapDepth(int depthBytes)
{
    if (depthBytes < 0 || depthBytes > 4)
        return;
    // Remembered even without a height map, for LoadFromMemory to apply later. 0 turns conversion
    // off and leaves a present map as it is.
    m_iHeightMapDepth = depthBytes;
    if (depthBytes == 0 || !HasHeightMap() || m_HeightMap.GetDepth() == depthBytes)
        return;
    const int old = m_HeightMap.GetDepth();
    // Full scale maps to full scale with rounding: from one byte to two, 128 becomes 32896 and 255
    // becomes 65535. Even from four bytes to four the product would fit in 64 bits.
    const uint64_t oldMax = (uint64_t(1) << (8 * old)) - 1, newMax = (uint64_t(1) << (8 * depthBytes)) - 1;
    ImageMap_cl scaled(m_HeightMap.GetWidth(), m_HeightMap.GetHeight(), depthBytes);
    const size_t count = size_t(m_HeightMap.GetWidth()) * size_t(m_HeightMap.GetHeight());
    for (size_t i = 0; i < count; ++i)
    {
        const uint64_t v = GetValue(m_HeightMap.GetData() + i * size_t(old), old);
        PutValue(scaled.GetData() + i * size_t(depthBytes), depthBytes,
                 uint32_t((v * newMax + oldMax / 2) / oldMax));
    }
    m_HeightMap = scaled;
}

namespace
{
static_assert(std::endian::native == std::endian::little,
              "the texel kernels read bytes as little-endian words");

// The texel reorderings below move bytes by fixed patterns; where the processor has byte shuffles
// (SSSE3) blocks of 16 texels go through them, the rest texel by texel.
#if defined(__x86_64__) || defined(__i386__)
#define KESTO_IMAGE_SHUFFLES 1

// Masks that gather `Out` vectors of output bytes from `In` vectors of input: output byte o is
// input byte Source(o), or 0 when it is not in input vector i.
template <int In, int Out>
struct ShuffleMasks
{
    // Aligned because Gather uses aligned loads on the masks.
    alignas(16) uint8_t m_Masks[Out][In][16] = {};
    template <typename Source>
    constexpr explicit ShuffleMasks(Source source)
    {
        for (int o = 0; o < Out; ++o)
            for (int i = 0; i < In; ++i)
                for (int b = 0; b < 16; ++b)
                {
                    const int from = source(16 * o + b);
                    // A byte shuffle writes 0 where the mask's top bit is set, so 0x80 blanks the
                    // bytes that come from another input vector and the partial results can be
                    // ORed together.
                    m_Masks[o][i][b] = from >= 0 && from / 16 == i ? uint8_t(from % 16) : uint8_t(0x80);
                }
    }
};

// Reads 16 * In bytes and writes 16 * Out, and loads the whole input before the first store. It is
// compiled for SSSE3 whatever the build's target, so callers must have asked HasShuffles first.
template <int In, int Out>
__attribute__((target("ssse3"))) void Gather(const uint8_t* in, uint8_t* out,
                                             const ShuffleMasks<In, Out>& masks)
{
    __m128i v[In];
    for (int i = 0; i < In; ++i)
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    for (int o = 0; o < Out; ++o)
    {
        __m128i r = _mm_setzero_si128();
        for (int i = 0; i < In; ++i)
            r = _mm_or_si128(r, _mm_shuffle_epi8(v[i], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                           masks.m_Masks[o][i]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * o), r);
    }
}

// Output byte o of 16 texels of three bytes, swapped.
constexpr ShuffleMasks<3, 3> kSwapThree([](int o) { return 3 * (o / 3) + 2 - o % 3; });
// Output bytes 0, 1, 2 come from input bytes 2, 1, 0 and output byte 3 from input byte 6, so the
// fourth byte of each texel is skipped.
constexpr ShuffleMasks<4, 3> kFourToThreeSwapped([](int o) { return 4 * (o / 3) + 2 - o % 3; });
constexpr ShuffleMasks<4, 3> kFourToThree([](int o) { return 4 * (o / 3) + o % 3; });
constexpr ShuffleMasks<4, 1> kFourthBytes([](int o) { return 4 * o + 3; });

// Blocks of 16 texels; returns the texels done. Each block is read whole before it is written, and
// its output never reaches past its input: in place works.
__attribute__((target("ssse3"))) size_t SwapThreeBlocks(const uint8_t* rgb, uint8_t* bgr, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        Gather(rgb + 3 * i, bgr + 3 * i, kSwapThree);
    return i;
}

__attribute__((target("ssse3"))) size_t FourToThreeBlocks(const uint8_t* texels, uint8_t* colour,
                                                          uint8_t* alpha, size_t count, bool swap)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        // Alpha goes first: when colour is written over the texels, its 48 bytes would destroy
        // fourth bytes not yet gathered.
        if (alpha)
            Gather(texels + 4 * i, alpha + i, kFourthBytes);
        Gather(texels + 4 * i, colour + 3 * i, swap ? kFourToThreeSwapped : kFourToThree);
    }
    return i;
}

// Asks the running processor; on one without SSSE3 the block functions would stop the program with
// an illegal instruction.
bool HasShuffles()
{
    return __builtin_cpu_supports("ssse3");
}
#endif

// Blocks take whole groups of 16 and the loop the rest: of 35 texels, 32 and 3. Without shuffles
// the index stays 0 and the loop does them all, with the same result.
void FourToThree(const uint8_t* texels, uint8_t* colour, uint8_t* alpha, size_t count, bool swap)
{
    size_t i = 0;
#ifdef KESTO_IMAGE_SHUFFLES
    if (HasShuffles())
        i = FourToThreeBlocks(texels, colour, alpha, count, swap);
#endif
    for (; i < count; ++i)
    {
        // All four bytes are read before any is written, so colour may start at the same address
        // as the texels.
        const uint8_t t0 = texels[4 * i], t1 = texels[4 * i + 1], t2 = texels[4 * i + 2],
                      t3 = texels[4 * i + 3];
        colour[3 * i] = swap ? t2 : t0;
        colour[3 * i + 1] = t1;
        colour[3 * i + 2] = swap ? t0 : t2;
        if (alpha)
            alpha[i] = t3;
    }
}
} // namespace

// The swap is its own inverse, so it also turns BGR into RGB, and both pointers may be the same.
void kesto::SwapRedBlue(const uint8_t* rgb, uint8_t* bgr, size_t count)
{
    size_t i = 0;
#ifdef KESTO_IMAGE_SHUFFLES
    if (HasShuffles())
        i = SwapThreeBlocks(rgb, bgr, count);
#endif
    for (; i < count; ++i)
    {
        const uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        bgr[3 * i] = b;
        bgr[3 * i + 1] = g;
        bgr[3 * i + 2] = r;
    }
}

void kesto::RgbaToBgr(const uint8_t* rgba, uint8_t* bgr, uint8_t* alpha, size_t count)
{
    FourToThree(rgba, bgr, alpha, count, true);
}

// The colours are already in the wanted order, so this only drops or separates the fourth byte.
// Alpha may be null.
void kesto::BgraToBgr(const uint8_t* bgra, uint8_t* bgr, uint8_t* alpha, size_t count)
{
    FourToThree(bgra, bgr, alpha, count, false);
}

// Both maps must already be allocated for the given size, with three bytes and one byte per texel.
// One channel is grey, two are grey and alpha, three are RGB and anything else is taken as RGBA.
// With one or three channels the opacity map is not written.
void kesto::SplitTexels(const uint8_t* texels, int width, int height, int channels, ImageMap_cl& colour,
                        ImageMap_cl* opacity)
{
    const size_t count = size_t(width) * size_t(height);
    uint8_t* c = colour.GetData();
    uint8_t* a = opacity ? opacity->GetData() : nullptr;
    switch (channels)
    {
    case 1:
        for (size_t i = 0; i < count; ++i)
            c[3 * i] = c[3 * i + 1] = c[3 * i + 2] = texels[i];
        break;
    case 2:
        for (size_t i = 0; i < count; ++i)
            c[3 * i] = c[3 * i + 1] = c[3 * i + 2] = texels[2 * i];
        if (a)
            for (size_t i = 0; i < count; ++i)
                a[i] = texels[2 * i + 1];
        break;
    case 3: SwapRedBlue(texels, c, count); break;
    default: RgbaToBgr(texels, c, a, count); break;
    }
}
