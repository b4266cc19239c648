// Serves the world load and bitmap loads at any step: decoding image files in memory.
#include <materials/qelcoreimagedecoder.hpp>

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
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <kesto/kestobase.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// The decoder sizes its buffers from what a file's header and chunks claim, before it sees whether
// the data is there: a few bytes could make it reserve gigabytes. Every length and size the header
// declares is checked against the bytes present first; a file that fails is refused, with the
// reason, before the decoder runs.

uint32_t Big32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t Little16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

uint32_t Little32(const uint8_t* p)
{
    return Little16(p) | (Little16(p + 2) << 16);
}

bool Refuse(char* reason, size_t reasonSize, const char* format, ...) KESTO_PRINTF(3, 4);
bool Refuse(char* reason, size_t reasonSize, const char* format, ...)
{
    if (reason && reasonSize > 0)
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(reason, reasonSize, format, args);
        va_end(args);
    }
    return false;
}

// Beyond this side the decoder reads no image; the checks below refuse it first, so that the sizes
// they multiply stay far inside 64 bits.
constexpr int64_t kMaxSide = int64_t(1) << 24;

bool RefuseSides(char* reason, size_t reasonSize, const char* format, int64_t width, int64_t height)
{
    return Refuse(reason, reasonSize, "a %s of %lld x %lld texels is larger than any image it reads", format,
                  static_cast<long long>(width), static_cast<long long>(height));
}

// Deflate gives at most 1032 bytes for one byte of input (a 258-byte match in two bits).
constexpr int64_t kDeflateMaxRatio = 1032;

bool CheckPng(const uint8_t* bytes, int64_t size, char* reason, size_t reasonSize)
{
    int64_t at = 8, dataBytes = 0;
    int64_t width = 0, height = 0, depth = 0, channels = 0;
    bool interlaced = false;
    while (at + 8 <= size)
    {
        const int64_t length = Big32(bytes + at);
        const uint8_t* type = bytes + at + 4;
        if (at + 12 + length > size) // length, type, data, check sum
            return Refuse(reason, reasonSize, "a PNG chunk claims %lld bytes, more than the file holds",
                          static_cast<long long>(length));
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13)
        {
            width = Big32(bytes + at + 8);
            height = Big32(bytes + at + 12);
            depth = bytes[at + 16];
            static constexpr int kChannelsOfColourType[7] = {1, 0, 3, 1, 2, 0, 4};
            const int colourType = bytes[at + 17];
            channels = colourType < 7 ? kChannelsOfColourType[colourType] : 0;
            interlaced = bytes[at + 20] != 0;
        }
        else if (std::memcmp(type, "IDAT", 4) == 0)
            dataBytes += length;
        at += 12 + length;
    }
    if (width > kMaxSide || height > kMaxSide)
        return RefuseSides(reason, reasonSize, "PNG", width, height);
    if (width == 0 || height == 0 || channels == 0 || depth == 0 || depth > 16)
        return true; // the decoder refuses such a header itself, before it allocates
    // The rows the data must inflate to: a filter byte and the packed samples per row; interlaced
    // passes only add filter bytes and padding, so their sum is at least the packed samples.
    const int64_t rowBytes = (width * channels * depth + 7) / 8;
    const int64_t rawBytes = interlaced ? width * height * channels * depth / 8 : height * (1 + rowBytes);
    if (rawBytes > kDeflateMaxRatio * (dataBytes + 1))
        return Refuse(reason, reasonSize,
                      "a PNG of %lld x %lld texels needs %lld bytes of image data, more than its %lld "
                      "compressed bytes can hold",
                      static_cast<long long>(width), static_cast<long long>(height),
                      static_cast<long long>(rawBytes), static_cast<long long>(dataBytes));
    return true;
}

bool CheckTga(const uint8_t* bytes, int64_t size, char* reason, size_t reasonSize)
{
    if (bytes[1] > 1)
        return true; // no colour map type of a TGA: no TGA
    const int imageType = bytes[2];
    const bool indexed = imageType == 1 || imageType == 9;
    const bool runLength = imageType >= 9 && imageType <= 11;
    if (!(imageType >= 1 && imageType <= 3) && !runLength)
        return true; // no TGA the decoder reads
    const int64_t mapBytes = indexed ? int64_t(Little16(bytes + 5)) * ((bytes[7] + 7) / 8) : 0;
    const int64_t width = Little16(bytes + 12), height = Little16(bytes + 14);
    const int64_t pixelBytes = (bytes[16] + 7) / 8;
    const int64_t available = size - 18 - bytes[0] - mapBytes; // after the header, id and colour map
    if (available < 0)
        return Refuse(reason, reasonSize, "a TGA's colour map runs past the end of the file");
    // A run-length packet of one header byte and one pixel repeats it at most 128 times.
    if (runLength ? width * height * (1 + pixelBytes) > 128 * available
                  : width * height * pixelBytes > available)
        return Refuse(reason, reasonSize, "a TGA of %lld x %lld texels needs more data than the file holds",
                      static_cast<long long>(width), static_cast<long long>(height));
    return true;
}

bool CheckBmp(const uint8_t* bytes, int64_t size, char* reason, size_t reasonSize)
{
    const int64_t offset = Little32(bytes + 10), headerSize = Little32(bytes + 14);
    int64_t width, height, bitsPerPixel, compression = 0;
    if (headerSize == 12)
    {
        width = int16_t(Little16(bytes + 18));
        height = int16_t(Little16(bytes + 20));
        bitsPerPixel = Little16(bytes + 24);
    }
    else if (size >= 34)
    {
        width = int32_t(Little32(bytes + 18));
        height = int32_t(Little32(bytes + 22));
        bitsPerPixel = Little16(bytes + 28);
        compression = Little32(bytes + 30);
    }
    else
        return Refuse(reason, reasonSize, "a BMP header runs past the end of the file");
    if (height < 0)
        height = -height; // rows from the top
    if (offset > size || 14 + headerSize > size)
        return Refuse(reason, reasonSize, "a BMP's header or data offset runs past the end of the file");
    if (width > kMaxSide || height > kMaxSide)
        return RefuseSides(reason, reasonSize, "BMP", width, height);
    if (width <= 0 || bitsPerPixel <= 0 || bitsPerPixel > 32 || (compression != 0 && compression != 3))
        return true; // the decoder refuses these itself
    // Rows are padded to four bytes; the last row's padding may be left out.
    const int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    const int64_t dataBytes = height == 0 ? 0 : rowBytes * (height - 1) + (width * bitsPerPixel + 7) / 8;
    if (std::max(offset, 14 + headerSize) + dataBytes > size)
        return Refuse(reason, reasonSize, "a BMP of %lld x %lld texels needs more data than the file holds",
                      static_cast<long long>(width), static_cast<long long>(height));
    return true;
}

bool CheckJpeg(const uint8_t* bytes, int64_t size, char* reason, size_t reasonSize)
{
    int64_t at = 2;
    while (at + 4 <= size)
    {
        if (bytes[at] != 0xFF)
            return true; // the decoder reports a broken marker itself
        const int marker = bytes[at + 1];
        if (marker == 0xFF)
        {
            ++at; // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
        {
            at += 2; // no length
            continue;
        }
        const int64_t length = (int64_t(bytes[at + 2]) << 8) | bytes[at + 3];
        if (at + 2 + length > size)
            return Refuse(reason, reasonSize, "a JPEG segment claims %lld bytes, more than the file holds",
                          static_cast<long long>(length));
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 7)
        {
            const int64_t height = (int64_t(bytes[at + 5]) << 8) | bytes[at + 6];
            const int64_t width = (int64_t(bytes[at + 7]) << 8) | bytes[at + 8];
            // Each 8 x 8 block of the fullest-sampled component costs at least one bit.
            if (width * height > 512 * size)
                return Refuse(reason, reasonSize,
                              "a JPEG of %lld x %lld texels needs more data than the file holds",
                              static_cast<long long>(width), static_cast<long long>(height));
            return true;
        }
        if (marker == 0xDA)
            return true; // a scan before the frame header: the decoder refuses it
        at += 2 + length;
    }
    return true;
}
} // namespace

bool CheckImageSizes(const uint8_t* bytes, int size, char* reason, size_t reasonSize)
{
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (reason && reasonSize > 0)
        reason[0] = '\0';
    if (!bytes || size <= 0)
        return Refuse(reason, reasonSize, "the file is empty");
    if (size >= 8 && std::memcmp(bytes, kPngSignature, sizeof(kPngSignature)) == 0)
        return CheckPng(bytes, size, reason, reasonSize);
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return size >= 26 ? CheckBmp(bytes, size, reason, reasonSize)
                          : Refuse(reason, reasonSize, "a BMP header runs past the end of the file");
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return CheckJpeg(bytes, size, reason, reasonSize);
    if (size >= 18)
        return CheckTga(bytes, size, reason, reasonSize);
    return true; // no image the decoder reads: it says so itself
}

bool ReadImageInfo(const uint8_t* bytes, int size, int& width, int& height, int& channels)
{
    return CheckImageSizes(bytes, size, nullptr, 0) &&
           stbi_info_from_memory(bytes, size, &width, &height, &channels) != 0;
}

uint8_t* DecodeImageRGBA(const uint8_t* bytes, int size, int& width, int& height)
{
    if (!CheckImageSizes(bytes, size, nullptr, 0))
        return nullptr;
    int channels = 0;
    return stbi_load_from_memory(bytes, size, &width, &height, &channels, 4);
}

void FreeDecodedImage(uint8_t* texels)
{
    stbi_image_free(texels);
}
