// ".dds" files: DXT1, DXT3 and DXT5 blocks, 16-, 24- and 32-bit texels and 8-bit indexes with a
// palette, with mip chains and cube maps. The texel data stays as it is in the file (raw maps).
#include <kesto/kdxt.hpp>

#include "imagereaders.hpp"

#include <cstring>

namespace
{
using kesto::ImageFailure;

// Putting the value together from bytes works at any address and on any byte order.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr size_t kHeaderBytes = 128;
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kPixelAlpha = 0x1, kPixelFourCC = 0x4, kPixelIndexed = 0x20, kPixelRgb = 0x40;
constexpr uint32_t kCaps2CubeMap = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

// The tag is read the same way as the header field, so comparing the two numbers compares the four
// characters. The text must have at least four.
uint32_t FourCC(const char* code)
{
    return Le32(reinterpret_cast<const uint8_t*>(code));
}

// Filled by ChooseLayout, then used for both the size check and the copying. The format describes
// the stored texels and the byte count those in the file; they differ when the fourth byte is
// dropped, 3 against 4.
struct Layout
{
    int m_iFormat = IMAGE_RAW_NONE;
    int m_iFileBytes = 0;       // bytes per texel in the file (0 for blocks)
    bool m_bDropFourth = false; // 32-bit texels without alpha, kept as 24-bit ones
};

// Matches the pixel format block against the supported layouts and returns false for the rest.
// Flags are tested in order: block codes, then indexes, then colour masks, which must match
// exactly.
bool ChooseLayout(const uint8_t* pf, Layout& layout)
{
    const uint32_t flags = Le32(pf + 4), code = Le32(pf + 8), bits = Le32(pf + 12);
    const uint32_t r = Le32(pf + 16), g = Le32(pf + 20), b = Le32(pf + 24);
    // The alpha mask counts only when its flag is set; otherwise whatever the field holds is
    // ignored.
    const uint32_t a = (flags & kPixelAlpha) ? Le32(pf + 28) : 0;
    if (flags & kPixelFourCC)
    {
        if (code == FourCC("DXT1"))
            layout.m_iFormat = (flags & kPixelAlpha) ? IMAGE_RAW_DXT1A : IMAGE_RAW_DXT1;
        else if (code == FourCC("DXT3"))
            layout.m_iFormat = IMAGE_RAW_DXT3;
        else if (code == FourCC("DXT5"))
            layout.m_iFormat = IMAGE_RAW_DXT5;
        return layout.m_iFormat != IMAGE_RAW_NONE;
    }
    if (flags & kPixelIndexed)
    {
        layout.m_iFormat = IMAGE_RAW_INDEXED;
        layout.m_iFileBytes = 1;
        // A bit count of 0 is accepted as 8.
        return bits == 8 || bits == 0;
    }
    if (!(flags & kPixelRgb))
        return false;
    layout.m_iFileBytes = int(bits / 8);
    if (bits == 24 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
        layout.m_iFormat = IMAGE_RAW_BGR;
    else if (bits == 24 && r == 0xFF && g == 0xFF00 && b == 0xFF0000)
        layout.m_iFormat = IMAGE_RAW_RGB;
    else if (bits == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
    {
        // Without an alpha mask the fourth byte is padding and the texels are stored as 24-bit
        // ones. An alpha mask other than the top byte is refused by the return below.
        layout.m_iFormat = a == 0xFF000000u ? IMAGE_RAW_BGRA : IMAGE_RAW_BGR;
        layout.m_bDropFourth = a == 0;
        return a == 0 || a == 0xFF000000u;
    }
    else if (bits == 32 && r == 0xFF && g == 0xFF00 && b == 0xFF0000)
    {
        layout.m_iFormat = a == 0xFF000000u ? IMAGE_RAW_RGBA : IMAGE_RAW_RGB;
        layout.m_bDropFourth = a == 0;
        return a == 0 || a == 0xFF000000u;
    }
    else if (bits == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F && a == 0)
        layout.m_iFormat = IMAGE_RAW_RGB565;
    else if (bits == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F && (a == 0 || a == 0x8000))
        layout.m_iFormat = a ? IMAGE_RAW_ARGB1555 : IMAGE_RAW_XRGB1555;
    else if (bits == 16 && r == 0xF00 && g == 0xF0 && b == 0xF && a == 0xF000)
        layout.m_iFormat = IMAGE_RAW_ARGB4444;
    return layout.m_iFormat != IMAGE_RAW_NONE;
}

// Gives the bytes a level takes in the file, not those stored. DXT3 and DXT5 both use 16 bytes for
// a block of 4x4 texels, so one size serves them both.
size_t LevelBytes(const Layout& layout, int width, int height)
{
    switch (layout.m_iFormat)
    {
    case IMAGE_RAW_DXT1A:
    case IMAGE_RAW_DXT1: return KDXTLevelBytes(KDXT_DXT1, width, height);
    case IMAGE_RAW_DXT3:
    case IMAGE_RAW_DXT5: return KDXTLevelBytes(KDXT_DXT5, width, height);
    default: return size_t(width) * size_t(height) * size_t(layout.m_iFileBytes);
    }
}
} // namespace

// Checks the header, works out the total size, then copies each level out. The image is not
// touched until all checks have passed. The caller has already matched the four bytes at the
// start.
kesto::ImageReadResult kesto::ReadDdsImage(const uint8_t* bytes, size_t size, Image_cl& image)
{
    if (size < kHeaderBytes)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "truncated header");
    const uint8_t* h = bytes + 4;
    if (Le32(h) != 124 || Le32(h + 72) != 32)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "bad header size");
    const uint32_t flags = Le32(h + 4);
    // Held in 64 bits, so that large unsigned values do not turn negative and the product below
    // cannot overflow.
    const int64_t height = Le32(h + 8), width = Le32(h + 12);
    const uint32_t caps2 = Le32(h + 108);
    if (width < 1 || height < 1 || width > IMAGE_MAX_RAW_SIDE || height > IMAGE_MAX_RAW_SIDE ||
        width * height > IMAGE_MAX_TEXELS)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "image too large");
    Layout layout;
    if (!ChooseLayout(h + 72, layout))
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "unsupported pixel format");
    if (caps2 & kCaps2Volume)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "volume texture");
    const bool cube = (caps2 & kCaps2CubeMap) != 0;
    if (cube && (caps2 & kCaps2AllFaces) != kCaps2AllFaces)
        return ImageFailure(IMAGE_LOAD_UNSUPPORTED, "cube map without all six faces");
    if (cube && width != height)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "cube map faces are not square");
    // Counts the levels down to 1x1 by the longer side: 256x64 gives 9, from 256 to 1.
    int chain = 1;
    while ((width >> chain) > 0 || (height >> chain) > 0)
        ++chain;
    const uint32_t declared = (flags & kFlagMipCount) ? Le32(h + 24) : 1;
    // A declared count of 0 means the top level alone. The cap keeps a huge value from turning
    // negative as an int, and the next test still refuses it.
    const int levels = declared == 0 ? 1 : int(declared > 64 ? 64 : declared);
    if (levels > chain)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "more mip levels than the size allows");
    const int faces = cube ? 6 : 1;

    // Everything the header declares must be in the file before anything is allocated.
    size_t at = kHeaderBytes;
    const size_t paletteBytes = layout.m_iFormat == IMAGE_RAW_INDEXED ? 1024 : 0;
    // Sums the palette and all levels of all faces. A 4x4 image of 24 bits with three levels needs
    // 128 + 48 + 12 + 3 = 191 bytes.
    size_t needed = at + paletteBytes;
    for (int level = 0; level < levels; ++level)
        needed += LevelBytes(layout, ImageMipSide(int(width), level), ImageMipSide(int(height), level)) *
                  size_t(faces);
    if (needed > size)
        return ImageFailure(IMAGE_LOAD_CORRUPT, "the data is too short for the declared size");

    uint8_t palette[1024] = {};
    if (paletteBytes)
    {
        std::memcpy(palette, bytes + at, sizeof(palette));
        at += sizeof(palette);
        // Palette entries whose fourth bytes are all 0 carry no alpha: they are opaque.
        bool anyAlpha = false;
        // One entry with a fourth byte other than 0 is enough to keep the palette's alpha as it
        // is.
        for (int i = 0; i < 256; ++i)
            anyAlpha = anyAlpha || palette[4 * i + 3] != 0;
        if (!anyAlpha)
            for (int i = 0; i < 256; ++i)
                palette[4 * i + 3] = 255;
    }
    std::vector<Image_cl::RawMap_t> maps(static_cast<size_t>(faces));
    // The file holds each face with its whole mip chain before the next face, so the loops must
    // nest this way for the read position to be right.
    for (int face = 0; face < faces; ++face)
        for (int level = 0; level < levels; ++level)
        {
            const int w = ImageMipSide(int(width), level), hgt = ImageMipSide(int(height), level);
            const size_t length = LevelBytes(layout, w, hgt);
            Image_cl::RawLevel_t raw;
            raw.m_iWidth = w;
            raw.m_iHeight = hgt;
            if (layout.m_bDropFourth)
            {
                const size_t count = size_t(w) * size_t(hgt);
                raw.m_Bytes.resize(count * 3);
                // Takes the first three bytes of each four, which keeps the colour order of the
                // file.
                for (size_t i = 0; i < count; ++i)
                    std::memcpy(&raw.m_Bytes[3 * i], bytes + at + 4 * i, 3);
            }
            else
            {
                // The palette goes in front of level 0 of each face, where SetRawMaps and
                // DecodeRawMap look for it; smaller levels hold just their indexes.
                const size_t prefix = paletteBytes && level == 0 ? sizeof(palette) : 0;
                raw.m_Bytes.resize(prefix + length);
                if (prefix)
                    std::memcpy(raw.m_Bytes.data(), palette, prefix);
                std::memcpy(raw.m_Bytes.data() + prefix, bytes + at, length);
            }
            // Advances by the length in the file, which is more than was stored when the fourth
            // byte is dropped.
            at += length;
            maps[size_t(face)].m_Levels.push_back(std::move(raw));
        }
    image.SetSize(int(width), int(height));
    image.SetRawMaps(layout.m_iFormat, cube ? IMAGE_RAWTYPE_CUBEMAP : IMAGE_RAWTYPE_2D, std::move(maps));
    return {};
}
