// TGA, BMP, PNG and JPEG through the third-party decoder. Before the decoder sees a file, its header
// is read here and every size it declares is checked against the bytes present: the decoder sizes
// its buffers from the header, so a few bytes could otherwise make it reserve gigabytes or decode
// for seconds.

// The decoder is third-party code: inlined into this unit at -O3, GCC's flow analysis reports
// fields it cannot prove set (its I/O callbacks, unused for memory input). That warning is off for
// the decoder's own lines (clang does not report it and has no such option).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS 16384
// The decoded texels may become a map's own buffer, which maps release with free. Growing buffers
// go through StbGrow, which bounds the inflated data of a PNG (below).
#define STBI_MALLOC(size) std::malloc(size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_REALLOC_SIZED(p, oldSize, newSize) StbGrow(p, newSize)
#define STBI_FREE(p) std::free(p)
#include <cstddef>
#include <cstdlib>
static void* StbGrow(void* p, size_t size);
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "imagereaders.hpp"

#include <cstring>
#include <memory>
#include <utility>

namespace
{
// The decoder inflates a PNG's data into one buffer that it doubles whenever the stream asks for
// more, and compares the result with the image only at the end: a small file that inflates to
// gigabytes would have it allocate all of that first. Its buffers grow in two places only: the data
// chunks gathered before inflating (grown from nothing), and the inflated data (grown from a buffer
// it allocated at the size of the rows). While a PNG is decoded the second grows to twice the
// declared rows at most (the decoder ignores data past the rows, and some encoders write more); a
// larger size is refused before it is allocated, and the decoder gives up.
struct StbGrowth_t
{
    size_t m_iInflateLimit = 0;  // 0: no bound
    void* m_pGathered = nullptr; // the gathered data chunks
    bool m_bRefused = false;
};
thread_local StbGrowth_t g_StbGrowth;

// The bound for the decode of one image, cleared afterwards.
struct StbGrowthScope
{
    explicit StbGrowthScope(size_t inflateLimit) { g_StbGrowth = StbGrowth_t{inflateLimit, nullptr, false}; }
    ~StbGrowthScope() { g_StbGrowth = StbGrowth_t{}; }
    StbGrowthScope(const StbGrowthScope&) = delete;
    StbGrowthScope& operator=(const StbGrowthScope&) = delete;
};
} // namespace

static void* StbGrow(void* p, size_t size)
{
    StbGrowth_t& growth = g_StbGrowth;
    if (!p || p == growth.m_pGathered)
    {
        void* grown = std::realloc(p, size);
        if (grown)
            growth.m_pGathered = grown;
        return grown;
    }
    if (growth.m_iInflateLimit > 0 && size > growth.m_iInflateLimit)
    {
        growth.m_bRefused = true;
        return nullptr;
    }
    return std::realloc(p, size);
}

namespace
{
using kesto::ImageFailure;
using kesto::ImageReadResult;

enum class Kind
{
    None,
    Png,
    Jpeg,
    Bmp,
    Tga
};

uint32_t Le16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}
uint32_t Le32(const uint8_t* p)
{
    return Le16(p) | (Le16(p + 2) << 16);
}
uint32_t Be16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | uint32_t(p[1]);
}
uint32_t Be32(const uint8_t* p)
{
    return (Be16(p) << 16) | Be16(p + 2);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A TGA header the decoder takes: a known image type with a pixel size that fits it.
bool IsTgaHeader(const uint8_t* b, size_t size)
{
    if (size < 18)
        return false;
    const int mapType = b[1], type = b[2], bits = b[16];
    if (mapType == 1)
        return (type == 1 || type == 9) && (bits == 8 || bits == 16) &&
               (b[7] == 15 || b[7] == 16 || b[7] == 24 || b[7] == 32);
    if (mapType != 0)
        return false;
    if (type == 2 || type == 10)
        return bits == 15 || bits == 16 || bits == 24 || bits == 32;
    if (type == 3 || type == 11)
        return bits == 8 || bits == 16;
    return false;
}

Kind Detect(const uint8_t* b, size_t size)
{
    if (size >= 8 && std::memcmp(b, kPngSignature, 8) == 0)
        return Kind::Png;
    if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Kind::Jpeg;
    if (size >= 2 && b[0] == 'B' && b[1] == 'M')
        return Kind::Bmp;
    if (IsTgaHeader(b, size))
        return Kind::Tga;
    return Kind::None;
}

// Deflate codes at most 258 bytes in a bit pair of a fixed-code run: about 1032 bytes out per byte in.
constexpr int64_t kDeflateBestRatio = 1032;

// The bytes the filtered rows of the image take inflated: a filter byte and the packed texels per
// row; an interlaced image has the rows of its seven reduced images.
int64_t InflatedRowBytes(int64_t width, int64_t height, int channels, int depth, bool interlaced)
{
    auto rows = [&](int64_t w, int64_t h)
    { return w > 0 && h > 0 ? ((w * channels * depth + 7) / 8 + 1) * h : 0; };
    if (!interlaced)
        return rows(width, height);
    static constexpr int kStartX[7] = {0, 4, 0, 2, 0, 1, 0}, kStartY[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int kStepX[7] = {8, 8, 4, 4, 2, 2, 1}, kStepY[7] = {8, 8, 8, 4, 4, 2, 2};
    int64_t total = 0;
    for (int pass = 0; pass < 7; ++pass)
        total += rows((width - kStartX[pass] + kStepX[pass] - 1) / kStepX[pass],
                      (height - kStartY[pass] + kStepY[pass] - 1) / kStepY[pass]);
    return total;
}

ImageReadResult CheckPng(const uint8_t* b, size_t size, size_t& inflateLimit)
{
    int64_t at = 8;
    int64_t idat = 0;
    bool header = false;
    int64_t width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    while (at + 8 <= int64_t(size))
    {
        const int64_t length = Be32(b + at);
        const uint8_t* type = b + at + 4;
        if (at + 12 + length > int64_t(size))
            return ImageFailure(IMAGE_LOAD_CORRUPT, "a chunk runs past the end of the file");
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13)
        {
            header = true;
            width = Be32(b + at + 8);
            height = Be32(b + at + 12);
            depth = b[at + 16];
            colourType = b[at + 17];
            interlace = b[at + 20];
        }
        else if (std::memcmp(type, "IDAT", 4) == 0)
            idat += length;
        at += 12 + length;
    }
    if (!header)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "no header chunk");
    if (!kesto::ImageSizeAllowed(width, height))
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "image too large");
    int channels = 0;
    switch (colourType)
    {
    case 0:
    case 3: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return ImageFailure(IMAGE_LOAD_CORRUPT, "unknown colour type");
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "unknown bit depth");
    const int64_t rowBytes = (width * channels * depth + 7) / 8 + 1;
    if (idat * kDeflateBestRatio + 1024 < rowBytes * height)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "the data is too short for the declared size");
    inflateLimit = size_t(2 * InflatedRowBytes(width, height, channels, depth, interlace == 1));
    return {};
}

// Huffman tables: a table of more than 256 codes overruns the decoder's tables, so every table
// is checked, also those between the scans of a progressive file. `defined` collects the tables
// seen: bit (class * 4 + id).
bool HuffmanTablesFit(const uint8_t* b, size_t at, size_t end, unsigned& defined)
{
    while (at < end)
    {
        if (at + 17 > end)
            return false;
        size_t codes = 0;
        for (int i = 1; i <= 16; ++i)
            codes += b[at + size_t(i)];
        if (codes > 256 || at + 17 + codes > end)
            return false;
        const int tableClass = b[at] >> 4, id = b[at] & 15;
        if (tableClass <= 1 && id <= 3)
            defined |= 1u << (tableClass * 4 + id);
        at += 17 + codes;
    }
    return true;
}

// A scan must name only Huffman tables defined before it: the decoder does not check, and decodes
// through a table it never filled. A progressive scan uses the DC table in a first DC scan and the
// AC table in an AC scan; a DC refinement uses none.
bool ScanTablesDefined(const uint8_t* b, size_t at, size_t length, bool progressive, unsigned defined)
{
    if (length < 3)
        return false;
    const size_t components = b[at + 4];
    if (length < 6 + 2 * components)
        return false;
    const size_t tail = at + 5 + 2 * components;
    const int spectralStart = b[tail], approximationHigh = b[tail + 2] >> 4;
    const bool usesDc = !progressive || (spectralStart == 0 && approximationHigh == 0);
    const bool usesAc = !progressive || spectralStart > 0;
    for (size_t i = 0; i < components; ++i)
    {
        const int selectors = b[at + 6 + 2 * i], dc = selectors >> 4, ac = selectors & 15;
        if (usesDc && (dc > 3 || !(defined & (1u << dc))))
            return false;
        if (usesAc && (ac > 3 || !(defined & (1u << (4 + ac)))))
            return false;
    }
    return true;
}

ImageReadResult CheckJpeg(const uint8_t* b, size_t size)
{
    size_t at = 2;
    bool frame = false, progressive = false;
    unsigned huffmanTables = 0;
    while (at + 4 <= size)
    {
        if (b[at] != 0xFF)
        {
            if (!frame)
                return ImageFailure(IMAGE_LOAD_CORRUPT, "bad marker");
            ++at; // entropy-coded data between markers
            continue;
        }
        const int marker = b[at + 1];
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7))
        {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        const size_t length = Be16(b + at + 2);
        if (length < 2 || at + 2 + length > size)
            return ImageFailure(IMAGE_LOAD_CORRUPT, "a segment runs past the end of the file");
        if (marker == 0xC4 && !HuffmanTablesFit(b, at + 4, at + 2 + length, huffmanTables))
            return ImageFailure(IMAGE_LOAD_CORRUPT, "bad Huffman table");
        if (marker == 0xDA && !ScanTablesDefined(b, at, length, progressive, huffmanTables))
            return ImageFailure(IMAGE_LOAD_CORRUPT, "a scan names an undefined Huffman table");
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        {
            if (frame)
                return ImageFailure(IMAGE_LOAD_CORRUPT, "a second frame header");
            if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
                return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "lossless or arithmetic-coded JPEG");
            if (length < 8)
                return ImageFailure(IMAGE_LOAD_CORRUPT, "short frame header");
            const int64_t height = Be16(b + at + 5), width = Be16(b + at + 7);
            if (!kesto::ImageSizeAllowed(width, height))
                return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "image too large");
            // Every 8 x 8 block costs at least one bit of coded data.
            const int64_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
            if (blocks > int64_t(size - at) * 8)
                return ImageFailure(IMAGE_LOAD_CORRUPT, "the data is too short for the declared size");
            frame = true;
            progressive = marker == 0xC2;
        }
        at += 2 + length;
    }
    if (!frame)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "no frame header");
    return {};
}

ImageReadResult CheckBmp(const uint8_t* b, size_t size)
{
    if (size < 26)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "truncated header");
    const uint32_t offset = Le32(b + 10), headerSize = Le32(b + 14);
    int64_t width = 0, height = 0;
    int bits = 0;
    uint32_t compression = 0;
    if (headerSize == 12)
    {
        width = Le16(b + 18);
        height = Le16(b + 20);
        bits = int(Le16(b + 24));
    }
    else if (headerSize == 40 || headerSize == 56 || headerSize == 108 || headerSize == 124)
    {
        if (size < 14 + size_t(headerSize))
            return ImageFailure(IMAGE_LOAD_CORRUPT, "truncated header");
        width = int32_t(Le32(b + 18));
        height = int32_t(Le32(b + 22));
        bits = int(Le16(b + 28));
        compression = Le32(b + 30);
    }
    else
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "unknown header");
    if (height < 0)
        height = -height;
    if (compression == 1 || compression == 2 || compression > 3)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "compressed BMP");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "unknown pixel size");
    if (!kesto::ImageSizeAllowed(width, height))
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "image too large");
    const int64_t rowBytes = ((width * bits + 31) / 32) * 4;
    if (offset < 14 + headerSize || int64_t(offset) + rowBytes * height > int64_t(size))
        return ImageFailure(IMAGE_LOAD_CORRUPT, "the data is too short for the declared size");
    if (bits <= 8)
    {
        // Every index must name an entry of the palette between the header and the data.
        const int entryBytes = headerSize == 12 ? 3 : 4;
        int64_t entries = (int64_t(offset) - 14 - int64_t(headerSize)) / entryBytes;
        if (entries > 256)
            entries = 256;
        if (entries < 1)
            return ImageFailure(IMAGE_LOAD_CORRUPT, "no palette");
        for (int64_t y = 0; y < height; ++y)
        {
            const uint8_t* row = b + offset + y * rowBytes;
            for (int64_t x = 0; x < width; ++x)
            {
                const int64_t bit = x * bits;
                const int index = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1);
                if (index >= entries)
                    return ImageFailure(IMAGE_LOAD_CORRUPT, "a palette index outside the palette");
            }
        }
    }
    return {};
}

ImageReadResult CheckTga(const uint8_t* b, size_t size)
{
    const int idLength = b[0], type = b[2];
    const bool indexed = b[1] == 1, rle = type >= 9;
    const int64_t paletteFirst = Le16(b + 3), paletteLength = Le16(b + 5);
    const int64_t width = Le16(b + 12), height = Le16(b + 14);
    const int bits = b[16];
    if (!kesto::ImageSizeAllowed(width, height))
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "image too large");
    int64_t at = 18 + idLength;
    if (indexed)
    {
        if (paletteLength < 1)
            return ImageFailure(IMAGE_LOAD_CORRUPT, "empty palette");
        // The decoder skips the first-entry field as bytes before the palette.
        const int entryBytes = b[7] <= 16 ? 2 : b[7] / 8;
        at += paletteFirst + paletteLength * entryBytes;
    }
    if (at > int64_t(size))
        return ImageFailure(IMAGE_LOAD_CORRUPT, "truncated palette");
    const int pixelBytes = (bits + 7) / 8;
    const int64_t texels = width * height;
    auto indexOk = [&](int64_t pos)
    {
        const int64_t index = pixelBytes == 1 ? b[pos] : Le16(b + pos);
        return index < paletteLength;
    };
    if (!rle)
    {
        if (at + texels * pixelBytes > int64_t(size))
            return ImageFailure(IMAGE_LOAD_CORRUPT, "the data is too short for the declared size");
        if (indexed)
            for (int64_t i = 0; i < texels; ++i)
                if (!indexOk(at + i * pixelBytes))
                    return ImageFailure(IMAGE_LOAD_CORRUPT, "a palette index outside the palette");
        return {};
    }
    // Walk the packets: they must cover every texel within the file (a run costs a header and one
    // pixel for up to 128 texels).
    if ((texels + 127) / 128 * (1 + pixelBytes) > int64_t(size) - at)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "the data is too short for the declared size");
    int64_t done = 0;
    while (done < texels)
    {
        if (at >= int64_t(size))
            return ImageFailure(IMAGE_LOAD_CORRUPT, "the runs end before the image");
        const int header = b[at++];
        const int64_t count = 1 + (header & 127);
        const int64_t pixels = (header & 128) ? 1 : count;
        if (at + pixels * pixelBytes > int64_t(size))
            return ImageFailure(IMAGE_LOAD_CORRUPT, "the runs end before the image");
        if (indexed)
            for (int64_t i = 0; i < pixels; ++i)
                if (!indexOk(at + i * pixelBytes))
                    return ImageFailure(IMAGE_LOAD_CORRUPT, "a palette index outside the palette");
        at += pixels * pixelBytes;
        done += count;
    }
    return {};
}
} // namespace

bool kesto::IsStbImage(const uint8_t* bytes, size_t size)
{
    return Detect(bytes, size) != Kind::None;
}

namespace
{
struct FreeTexels
{
    void operator()(void* p) const { stbi_image_free(p); }
};

// Right-to-left TGA rows (descriptor bit 4), which the decoder leaves as they are.
void MirrorRows(ImageMap_cl& map)
{
    const int width = map.GetWidth(), depth = map.GetDepth();
    for (int y = 0; y < map.GetHeight(); ++y)
    {
        uint8_t* row = map.GetData() + size_t(y) * size_t(width) * size_t(depth);
        for (int x = 0; x < width / 2; ++x)
            for (int c = 0; c < depth; ++c)
                std::swap(row[x * depth + c], row[(width - 1 - x) * depth + c]);
    }
}

// Uncompressed 24- and 32-bit TGA files (checked already) are read straight into the maps: their
// texels are stored blue, green, red (alpha) as the maps keep them.
bool ReadPlainTga(const uint8_t* b, Image_cl& image)
{
    const int bits = b[16];
    if (b[1] != 0 || b[2] != 2 || (bits != 24 && bits != 32))
        return false;
    const int width = int(Le16(b + 12)), height = int(Le16(b + 14));
    const bool top = (b[17] & 0x20) != 0;
    const uint8_t* data = b + 18 + b[0];
    const size_t fileRow = size_t(width) * size_t(bits / 8);
    std::vector<ImageMap_cl> colour, opacity;
    colour.push_back(kesto::ImageMapAccess::Uninitialised(width, height, 3));
    if (bits == 32)
        opacity.push_back(kesto::ImageMapAccess::Uninitialised(width, height, 1));
    for (int y = 0; y < height; ++y)
    {
        const size_t row = size_t(top ? y : height - 1 - y);
        const uint8_t* from = data + size_t(y) * fileRow;
        uint8_t* to = colour[0].GetData() + row * size_t(width) * 3;
        if (bits == 24)
            std::memcpy(to, from, fileRow);
        else
            kesto::BgraToBgr(from, to, opacity[0].GetData() + row * size_t(width), size_t(width));
    }
    if (b[17] & 0x10)
    {
        MirrorRows(colour[0]);
        if (bits == 32)
            MirrorRows(opacity[0]);
    }
    image.SetSize(width, height);
    image.AddPlaneMaps(std::move(colour), std::move(opacity));
    return true;
}
} // namespace

namespace
{
// Run-length 24- and 32-bit TGA files are decoded here in one pass that checks every packet as it
// goes: a run packet repeats one pixel, a raw packet copies its pixels, and packets may cross rows
// (a packet past the last texel is cut there). Texels are stored blue, green, red (alpha) as the
// maps keep them. A file of another kind gives false in `handled`.
ImageReadResult ReadRleTga(const uint8_t* b, size_t size, Image_cl& image, bool& handled)
{
    const int bits = b[16];
    handled = b[1] == 0 && b[2] == 10 && (bits == 24 || bits == 32);
    if (!handled)
        return {};
    const int width = int(Le16(b + 12)), height = int(Le16(b + 14));
    if (!kesto::ImageSizeAllowed(width, height))
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "image too large");
    const size_t pixelBytes = size_t(bits / 8);
    const uint8_t* at = b + 18 + b[0];
    const uint8_t* const end = b + size;
    if (at > end)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "truncated palette");
    const bool top = (b[17] & 0x20) != 0;
    std::vector<ImageMap_cl> colour, opacity;
    colour.push_back(kesto::ImageMapAccess::Uninitialised(width, height, 3));
    if (bits == 32)
        opacity.push_back(kesto::ImageMapAccess::Uninitialised(width, height, 1));
    uint8_t* const colourData = colour[0].GetData();
    uint8_t* const alphaData = bits == 32 ? opacity[0].GetData() : nullptr;
    int x = 0, y = 0;
    while (y < height)
    {
        if (at >= end)
            return ImageFailure(IMAGE_LOAD_CORRUPT, "the runs end before the image");
        const int header = *at++;
        int count = 1 + (header & 127);
        const bool run = (header & 128) != 0;
        if (size_t(end - at) < (run ? 1 : size_t(count)) * pixelBytes)
            return ImageFailure(IMAGE_LOAD_CORRUPT, "the runs end before the image");
        const uint8_t* pixels = at;
        at += (run ? 1 : size_t(count)) * pixelBytes;
        while (count > 0 && y < height)
        {
            const int part = count < width - x ? count : width - x;
            const size_t texel = size_t(top ? y : height - 1 - y) * size_t(width) + size_t(x);
            uint8_t* to = colourData + texel * 3;
            if (run)
            {
                for (int i = 0; i < part; ++i, to += 3)
                {
                    to[0] = pixels[0];
                    to[1] = pixels[1];
                    to[2] = pixels[2];
                }
                if (alphaData)
                    std::memset(alphaData + texel, pixels[3], size_t(part));
            }
            else
            {
                if (alphaData)
                    kesto::BgraToBgr(pixels, to, alphaData + texel, size_t(part));
                else
                    std::memcpy(to, pixels, size_t(part) * 3);
                pixels += size_t(part) * pixelBytes;
            }
            count -= part;
            x += part;
            if (x == width)
            {
                x = 0;
                ++y;
            }
        }
    }
    if (b[17] & 0x10)
    {
        MirrorRows(colour[0]);
        if (alphaData)
            MirrorRows(opacity[0]);
    }
    image.SetSize(width, height);
    image.AddPlaneMaps(std::move(colour), std::move(opacity));
    return {};
}
} // namespace

kesto::ImageReadResult kesto::ReadStbImage(const uint8_t* bytes, size_t size, Image_cl& image)
{
    if (Detect(bytes, size) == Kind::Tga && size <= size_t(0x7FFFFFFF))
    {
        bool handled = false;
        ImageReadResult result = ReadRleTga(bytes, size, image, handled);
        if (handled)
            return result;
    }
    const Kind kind = Detect(bytes, size);
    if (size > size_t(0x7FFFFFFF))
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "file too large");
    ImageReadResult check;
    size_t inflateLimit = 0;
    switch (kind)
    {
    case Kind::Png: check = CheckPng(bytes, size, inflateLimit); break;
    case Kind::Jpeg: check = CheckJpeg(bytes, size); break;
    case Kind::Bmp: check = CheckBmp(bytes, size); break;
    case Kind::Tga: check = CheckTga(bytes, size); break;
    case Kind::None: return ImageFailure(IMAGE_LOAD_UNKNOWN_FORMAT, "unknown format");
    }
    if (check.m_iCode != IMAGE_LOAD_OK)
        return check;
    if (kind == Kind::Tga && ReadPlainTga(bytes, image))
        return {};

    int width = 0, height = 0, channels = 0;
    const int length = int(size);
    const bool sixteen = kind == Kind::Png && stbi_is_16_bit_from_memory(bytes, length);
    std::vector<uint8_t> eight;
    std::unique_ptr<uint16_t, FreeTexels> wide;
    std::unique_ptr<uint8_t, FreeTexels> texels;
    {
        const StbGrowthScope bound(inflateLimit);
        if (sixteen)
            wide.reset(stbi_load_16_from_memory(bytes, length, &width, &height, &channels, 0));
        else
            texels.reset(stbi_load_from_memory(bytes, length, &width, &height, &channels, 0));
        if (!wide && !texels)
            return ImageFailure(IMAGE_LOAD_CORRUPT,
                                g_StbGrowth.m_bRefused
                                    ? "the data inflates to more than twice the declared rows"
                                    : "the decoder refused the data");
    }
    if (channels < 1 || channels > 4 || !kesto::ImageSizeAllowed(width, height))
        return ImageFailure(IMAGE_LOAD_CORRUPT, "the decoder refused the data");
    const size_t count = size_t(width) * size_t(height);
    if (sixteen)
    {
        eight.resize(count * size_t(channels));
        for (size_t i = 0; i < eight.size(); ++i)
            eight[i] = uint8_t((uint32_t(wide.get()[i]) * 255u + 32767u) / 65535u);
    }
    const bool alpha = channels == 2 || channels == 4;
    std::vector<ImageMap_cl> colour, opacity;
    if (alpha)
        opacity.push_back(kesto::ImageMapAccess::Uninitialised(width, height, 1));
    if (!sixteen && channels >= 3)
    {
        // The decoder's buffer becomes the colour map: reordered in place, then cut to three bytes
        // a texel.
        uint8_t* data = texels.get();
        if (channels == 3)
            kesto::SwapRedBlue(data, data, count);
        else
        {
            kesto::RgbaToBgr(data, data, opacity[0].GetData(), count);
            if (void* smaller = std::realloc(data, count * 3))
                data = static_cast<uint8_t*>(smaller);
        }
        (void)texels.release();
        colour.push_back(kesto::ImageMapAccess::Adopt(width, height, 3, data));
    }
    else
    {
        colour.push_back(kesto::ImageMapAccess::Uninitialised(width, height, 3));
        kesto::SplitTexels(sixteen ? eight.data() : texels.get(), width, height, channels, colour[0],
                           alpha ? &opacity[0] : nullptr);
    }
    const bool mirrored = kind == Kind::Tga && (bytes[17] & 0x10);
    if (mirrored)
    {
        MirrorRows(colour[0]);
        if (alpha)
            MirrorRows(opacity[0]);
    }
    if (channels == 1)
    {
        const int depth = sixteen ? 2 : 1;
        ImageMap_cl heights = kesto::ImageMapAccess::Uninitialised(width, height, depth);
        if (mirrored)
        {
            // The colour map was mirrored above; the height map follows it.
            for (size_t i = 0; i < count; ++i)
                heights.GetData()[i] = colour[0].GetData()[3 * i];
        }
        else if (sixteen)
            for (size_t i = 0; i < count; ++i)
            {
                heights.GetData()[2 * i] = uint8_t(wide.get()[i]);
                heights.GetData()[2 * i + 1] = uint8_t(wide.get()[i] >> 8);
            }
        else
            std::memcpy(heights.GetData(), texels.get(), count);
        image.SetHeightMap(std::move(heights));
    }
    image.SetSize(width, height);
    image.AddPlaneMaps(std::move(colour), std::move(opacity));
    return {};
}
