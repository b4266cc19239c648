/*
 * Decodes DXT1, DXT3 and DXT5 blocks of 4x4 texels into RGBA bytes. A level is decoded block by
 * block, left to right and top to bottom, through a 64-byte scratch block that is then clipped to
 * the image. The three formats share one colour decoder, and DXT3 and DXT5 afterwards overwrite
 * the alpha it wrote. The expansion mode passed down from the caller decides how 5- and 6-bit
 * colours, and DXT3 alpha, widen to 8 bits.
 */
#include <kesto/kdxt.hpp>

#include <cstring>

namespace
{
uint16_t Word(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// Shifting leaves the low bits zero, so a full red of 31 becomes 248. The other mode repeats the
// top bits in the low ones, so 31 becomes 255 and 0 stays 0.
void Expand565(uint16_t value, KDXTColorExpansion_e expansion, uint8_t out[4])
{
    const int r = (value >> 11) & 31, g = (value >> 5) & 63, b = value & 31;
    if (expansion == KDXT_EXPAND_SHIFT)
    {
        out[0] = uint8_t(r << 3);
        out[1] = uint8_t(g << 2);
        out[2] = uint8_t(b << 3);
    }
    else
    {
        out[0] = uint8_t((r << 3) | (r >> 2));
        out[1] = uint8_t((g << 2) | (g >> 4));
        out[2] = uint8_t((b << 3) | (b >> 2));
    }
    out[3] = 255;
}

// Two thirds of `near` plus one third of `far`.
uint8_t Third(int nearValue, int farValue, KDXTColorExpansion_e expansion)
{
    // Works on 6-bit values and scales back after the division, so results are multiples of 4:
    // near 248 and far 0 give 124 / 3 = 41, then 164. The other mode rounds to nearest at full
    // precision.
    if (expansion == KDXT_EXPAND_SHIFT)
        return uint8_t(((farValue >> 2) + 2 * (nearValue >> 2)) / 3 * 4);
    return uint8_t((2 * nearValue + farValue + 1) / 3);
}

void DecodeColorBlock(const uint8_t* block, bool fourColours, bool transparentBlack,
                      KDXTColorExpansion_e expansion, uint8_t texels[64])
{
    const uint16_t c0 = Word(block), c1 = Word(block + 2);
    uint8_t palette[4][4];
    Expand565(c0, expansion, palette[0]);
    Expand565(c1, expansion, palette[1]);
    // The order of the packed endpoints selects the mode: c0 > c1 gives two blended colours,
    // otherwise there is one midpoint and black. The comparison needs the 16-bit words, not the
    // expanded colours. DXT3 and DXT5 pass fourColours, so their endpoint order has no effect.
    if (fourColours || c0 > c1)
    {
        for (int c = 0; c < 3; ++c)
        {
            palette[2][c] = Third(palette[0][c], palette[1][c], expansion);
            palette[3][c] = Third(palette[1][c], palette[0][c], expansion);
        }
        palette[2][3] = palette[3][3] = 255;
    }
    else
    {
        for (int c = 0; c < 3; ++c)
        {
            palette[2][c] = uint8_t((palette[0][c] + palette[1][c]) >> 1);
            palette[3][c] = 0;
        }
        palette[2][3] = 255;
        palette[3][3] = transparentBlack ? 0 : 255;
    }
    const uint32_t indexes = uint32_t(block[4]) | (uint32_t(block[5]) << 8) | (uint32_t(block[6]) << 16) |
                             (uint32_t(block[7]) << 24);
    // Two bits per texel, the first texel in the lowest bits, row by row.
    for (int i = 0; i < 16; ++i)
        std::memcpy(texels + 4 * i, palette[(indexes >> (2 * i)) & 3], 4);
}
} // namespace

int KDXTBlockBytes(KDXTFormat_e format)
{
    return format == KDXT_DXT1 || format == KDXT_DXT1A ? 8 : 16;
}

size_t KDXTLevelBytes(KDXTFormat_e format, int width, int height)
{
    if (width < 1 || height < 1)
        return 0;
    // Partial blocks count as whole ones: a 5x3 DXT1 level takes 2 * 1 blocks, 16 bytes.
    return size_t((width + 3) / 4) * size_t((height + 3) / 4) * size_t(KDXTBlockBytes(format));
}

void KDXTDecodeBlock(const uint8_t* block, KDXTFormat_e format, KDXTColorExpansion_e expansion,
                     uint8_t texels[64])
{
    switch (format)
    {
    case KDXT_DXT1:
    case KDXT_DXT1A: DecodeColorBlock(block, false, format == KDXT_DXT1A, expansion, texels); return;
    case KDXT_DXT3:
        // The colour half follows 8 bytes of alpha. It has to be decoded first, since it sets
        // every alpha to 255.
        DecodeColorBlock(block + 8, true, false, expansion, texels);
        for (int i = 0; i < 16; ++i)
        {
            // Even texels use the low nibble of their byte. A nibble of 15 gives 240 in shift mode
            // and 255 otherwise.
            const int nibble = (block[i / 2] >> ((i & 1) * 4)) & 15;
            texels[4 * i + 3] = uint8_t(expansion == KDXT_EXPAND_SHIFT ? nibble * 16 : nibble * 17);
        }
        return;
    case KDXT_DXT5:
    {
        DecodeColorBlock(block + 8, true, false, expansion, texels);
        const int a0 = block[0], a1 = block[1];
        int alpha[8] = {a0, a1};
        // With a0 > a1 six values are blended between the endpoints: 255 and 0 give 6 * 255 / 7 =
        // 218 first. Otherwise there are four, and the last two entries are fixed at 0 and 255.
        if (a0 > a1)
            for (int k = 1; k < 7; ++k)
                alpha[k + 1] = ((7 - k) * a0 + k * a1) / 7;
        else
        {
            for (int k = 1; k < 5; ++k)
                alpha[k + 1] = ((5 - k) * a0 + k * a1) / 5;
            alpha[6] = 0;
            alpha[7] = 255;
        }
        // Gathers the 48 index bits in one integer, because a 3-bit index can straddle two bytes.
        uint64_t bits = 0;
        for (int k = 0; k < 6; ++k)
            bits |= uint64_t(block[2 + k]) << (8 * k);
        for (int i = 0; i < 16; ++i)
            texels[4 * i + 3] = uint8_t(alpha[(bits >> (3 * i)) & 7]);
        return;
    }
    }
}

// rgba must have room for width * height * 4 bytes, with rows tightly packed. Input beyond the
// needed size is ignored.
bool KDXTDecodeLevel(const uint8_t* blocks, size_t size, int width, int height, KDXTFormat_e format,
                     KDXTColorExpansion_e expansion, uint8_t* rgba)
{
    const size_t needed = KDXTLevelBytes(format, width, height);
    if (!blocks || !rgba || needed == 0 || size < needed)
        return false;
    const int blockBytes = KDXTBlockBytes(format);
    uint8_t texels[64];
    for (int by = 0; by < height; by += 4)
        for (int bx = 0; bx < width; bx += 4)
        {
            KDXTDecodeBlock(blocks, format, expansion, texels);
            blocks += blockBytes;
            for (int y = 0; y < 4 && by + y < height; ++y)
            {
                // At the right edge only the columns inside the image are copied: with width 5 the
                // second block supplies one texel per row.
                const int count = width - bx < 4 ? width - bx : 4;
                std::memcpy(rgba + (size_t(by + y) * size_t(width) + size_t(bx)) * 4, texels + 16 * y,
                            size_t(count) * 4);
            }
        }
    return true;
}
