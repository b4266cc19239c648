// ".tex" files, the library's own texture container: a 22-byte header ("KTEX", version 1, width,
// height, format, frame count, animation type, morphing, start status, timing in ms, mip levels),
// the palette of an indexed file, then each frame's levels from the largest down. docs/formats.md.
#include "imagereaders.hpp"

#include <cstring>

namespace
{
using kesto::ImageFailure;

// Assembles the value from single bytes, so a field may sit at an odd offset, as the timing does
// at 17, and the host's byte order does not matter.
uint32_t Le16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}
uint32_t Le32(const uint8_t* p)
{
    return Le16(p) | (Le16(p + 2) << 16);
}

// Texel formats of the file.
enum TexFormat_e
{
    // The values are the format byte as stored in the file. They also index kTexelBytes and
    // kRawFormats, so the order here and in both tables has to stay in step.
    TEX_L8 = 0,
    TEX_L16 = 1,
    TEX_RGB8 = 2,
    TEX_RGBA8 = 3,
    TEX_INDEXED8 = 4,
    TEX_H24 = 5,
    TEX_H32 = 6,
    TEX_FORMAT_COUNT
};

constexpr int kTexelBytes[TEX_FORMAT_COUNT] = {1, 2, 3, 4, 1, 3, 4};
constexpr size_t kHeaderBytes = 22;
} // namespace

// All checks on the header and the total size come before the first change to image, so a read
// that returns a failure leaves it as it was. After that the raw formats keep their stored bytes
// with every level, while the others are turned into colour maps and a height map.
kesto::ImageReadResult kesto::ReadTexImage(const uint8_t* bytes, size_t size, Image_cl& image)
{
    if (size < kHeaderBytes)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "truncated header");
    if (Le32(bytes + 4) != 1)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "unknown version");
    const int width = int(Le16(bytes + 8)), height = int(Le16(bytes + 10));
    const int format = bytes[12], frames = bytes[13], animType = bytes[14];
    const bool morphing = bytes[15] != 0;
    const int startStatus = bytes[16];
    const uint32_t timing = Le32(bytes + 17);
    const int levels = bytes[21];
    // Has to precede the first use of format as a table index.
    if (format >= TEX_FORMAT_COUNT)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "unknown texel format");
    const bool raw = format == TEX_RGB8 || format == TEX_RGBA8 || format == TEX_INDEXED8;
    const int maxSide = raw ? IMAGE_MAX_RAW_SIDE : IMAGE_MAX_SIDE;
    if (!kesto::ImageSizeAllowed(width, height) || width > maxSide || height > maxSide)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "image too large");
    // The timing is handed on as an int, so a value above the positive int range is refused
    // instead of turning negative.
    if (frames < 1 || animType > 10 || timing > 0x7FFFFFFFu)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "bad frame count or animation");
    // Counts the levels down to 1x1. For 256x64 the loop stops at chain 9, where both shifts give
    // 0, so 1 to 9 levels are accepted.
    int chain = 1;
    while ((width >> chain) > 0 || (height >> chain) > 0)
        ++chain;
    if (levels < 1 || levels > chain)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "mip levels do not fit the size");

    const size_t texelBytes = size_t(kTexelBytes[format]);
    const size_t paletteBytes = format == TEX_INDEXED8 ? 1024 : 0;
    size_t frameBytes = 0;
    for (int level = 0; level < levels; ++level)
        frameBytes += size_t(ImageMipSide(width, level)) * size_t(ImageMipSide(height, level)) * texelBytes;
    // This exact match keeps the later copies inside the buffer, as they have no bounds checks of
    // their own. Two RGB8 frames of 4x4 with one level need 22 + 0 + 48 * 2 = 118 bytes.
    if (kHeaderBytes + paletteBytes + frameBytes * size_t(frames) != size)
        return ImageFailure(IMAGE_LOAD_CORRUPT,
                            size < kHeaderBytes + paletteBytes + frameBytes * size_t(frames)
                                ? "the data is too short for the declared size"
                                : "data after the last frame");
    const uint8_t* palette = bytes + kHeaderBytes;
    const uint8_t* data = palette + paletteBytes;
    image.SetSize(width, height);
    image.SetAnimation(animType, morphing, startStatus, int(timing));
    if (raw)
    {
        std::vector<Image_cl::RawMap_t> maps(static_cast<size_t>(frames));
        for (int frame = 0; frame < frames; ++frame)
            for (int level = 0; level < levels; ++level)
            {
                Image_cl::RawLevel_t rawLevel;
                rawLevel.m_iWidth = ImageMipSide(width, level);
                rawLevel.m_iHeight = ImageMipSide(height, level);
                const size_t length = size_t(rawLevel.m_iWidth) * size_t(rawLevel.m_iHeight) * texelBytes;
                // The file holds the palette once, but each frame's largest level gets its own
                // copy in front of the texels. An indexed 4x4 level 0 therefore takes 1024 + 16
                // bytes, and smaller levels hold indexes only.
                const size_t prefix = paletteBytes && level == 0 ? paletteBytes : 0;
                rawLevel.m_Bytes.resize(prefix + length);
                if (prefix)
                    std::memcpy(rawLevel.m_Bytes.data(), palette, prefix);
                std::memcpy(rawLevel.m_Bytes.data() + prefix, data, length);
                data += length;
                maps[size_t(frame)].m_Levels.push_back(std::move(rawLevel));
            }
        // Indexed by the file's format. The two zeros only fill the places of TEX_L8 and TEX_L16,
        // for which raw is false.
        static constexpr int kRawFormats[] = {0, 0, IMAGE_RAW_RGB, IMAGE_RAW_RGBA, IMAGE_RAW_INDEXED};
        image.SetRawMaps(kRawFormats[format], IMAGE_RAWTYPE_2D, std::move(maps));
        return {};
    }
    // Luminance and height formats: a grey colour map from each frame's most significant byte, and
    // frame 0 as the height map. Smaller levels are not kept.
    const size_t count = size_t(width) * size_t(height);
    std::vector<ImageMap_cl> colour;
    for (int frame = 0; frame < frames; ++frame)
    {
        // frameBytes includes the smaller levels, so this steps over them to the next frame's
        // largest level.
        const uint8_t* level0 = data + size_t(frame) * frameBytes;
        colour.emplace_back(width, height, 3);
        std::vector<uint8_t> grey(count);
        // Texels are little-endian, so the last byte is the most significant: an L16 texel stored
        // as 34 12 gives grey 0x12.
        for (size_t i = 0; i < count; ++i)
            grey[i] = level0[i * texelBytes + texelBytes - 1];
        kesto::SplitTexels(grey.data(), width, height, 1, colour.back(), nullptr);
    }
    ImageMap_cl heights(width, height, int(texelBytes));
    // data was not advanced on this path and still points at frame 0. The heights keep their full
    // stored precision, unlike the grey maps.
    std::memcpy(heights.GetData(), data, count * texelBytes);
    image.SetHeightMap(std::move(heights));
    image.AddPlaneMaps(std::move(colour), {});
    return {};
}
