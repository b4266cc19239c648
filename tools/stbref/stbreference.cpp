/*
 * Compiles the stb_image and stb_image_write implementations into this translation unit as static
 * functions without their file access, and wraps them for callers that hold whole files in memory.
 * Decode builds on Load and Free and hands back a copy of the texels; the encoders gather the
 * writer's output in a vector through Append.
 */
#include "stbreference.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace stbref
{
namespace
{
// The writer may hand over a file in several pieces, so each call adds its bytes at the end of the
// vector passed as context.
void Append(void* context, void* data, int size)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
} // namespace

uint8_t* Load(const uint8_t* file, size_t size, int& width, int& height, int& channels)
{
    // The final 0 asks for the file's own channel count, with no conversion.
    return stbi_load_from_memory(file, int(size), &width, &height, &channels, 0);
}

void Free(uint8_t* texels)
{
    stbi_image_free(texels);
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, int& width, int& height, int& channels)
{
    uint8_t* texels = Load(file.data(), file.size(), width, height, channels);
    if (!texels)
        return {};
    // The copy is taken before Free releases the decoder's buffer.
    std::vector<uint8_t> out(texels, texels + size_t(width) * size_t(height) * size_t(channels));
    Free(texels);
    return out;
}

std::vector<uint8_t> EncodeJpeg(int width, int height, const uint8_t* rgb)
{
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(Append, &out, width, height, 3, rgb, 90);
    return out;
}

std::vector<uint8_t> EncodePng(int width, int height, const uint8_t* rgb)
{
    std::vector<uint8_t> out;
    // The last argument is the row stride: rows lie tightly packed at three bytes a texel.
    stbi_write_png_to_func(Append, &out, width, height, 3, rgb, width * 3);
    return out;
}

std::vector<uint8_t> EncodeBmp(int width, int height, const uint8_t* rgb)
{
    std::vector<uint8_t> out;
    stbi_write_bmp_to_func(Append, &out, width, height, 3, rgb);
    return out;
}
} // namespace stbref
