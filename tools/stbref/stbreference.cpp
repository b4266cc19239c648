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
std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, int& width, int& height, int& channels)
{
    uint8_t* texels = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 0);
    if (!texels)
        return {};
    std::vector<uint8_t> out(texels, texels + size_t(width) * size_t(height) * size_t(channels));
    stbi_image_free(texels);
    return out;
}

std::vector<uint8_t> EncodeJpeg(int width, int height, const uint8_t* rgb)
{
    std::vector<uint8_t> out;
    auto append = [](void* context, void* data, int size)
    {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    stbi_write_jpg_to_func(append, &out, width, height, 3, rgb, 90);
    return out;
}
} // namespace stbref
