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

#include <cstring>

namespace
{
// The decoder sizes its buffer for a PNG data chunk from the length the chunk claims, so a few bytes
// could make it reserve gigabytes. A PNG whose chunk runs past the end of the file is damaged:
// refused before the decoder sees it.
bool PngChunksFitFile(const uint8_t* bytes, int size)
{
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(bytes, kSignature, sizeof(kSignature)) != 0)
        return true; // not a PNG
    int64_t at = 8;
    while (at + 8 <= size)
    {
        const int64_t length = (int64_t(bytes[at]) << 24) | (int64_t(bytes[at + 1]) << 16) |
                               (int64_t(bytes[at + 2]) << 8) | int64_t(bytes[at + 3]);
        at += 12 + length; // length, type, data, check sum
        if (at > size)
            return false;
    }
    return true;
}
} // namespace

bool ReadImageInfo(const uint8_t* bytes, int size, int& width, int& height, int& channels)
{
    return PngChunksFitFile(bytes, size) &&
           stbi_info_from_memory(bytes, size, &width, &height, &channels) != 0;
}

uint8_t* DecodeImageRGBA(const uint8_t* bytes, int size, int& width, int& height)
{
    if (!PngChunksFitFile(bytes, size))
        return nullptr;
    int channels = 0;
    return stbi_load_from_memory(bytes, size, &width, &height, &channels, 4);
}

void FreeDecodedImage(uint8_t* texels)
{
    stbi_image_free(texels);
}
