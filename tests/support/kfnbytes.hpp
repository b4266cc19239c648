// Test support: the bytes of a .kfn font file built from glyph records, for the font reader and
// the screen text tests.
#pragma once

#include <cstdint>
#include <vector>

namespace qtest
{

struct KfnGlyph
{
    int code, width, height, offset;
    // Blue, green, red per pixel, rows from the top; empty: every pixel of the colour below.
    std::vector<uint8_t> pixels;
    uint8_t blue = 255, green = 255, red = 255;
};

inline void PutKfn16(std::vector<uint8_t>& out, int value)
{
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t((value >> 8) & 0xFF));
}

inline void PutKfn32(std::vector<uint8_t>& out, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t((uint32_t(value) >> (8 * i)) & 0xFF));
}

// The header of the version (3 adds 8 reserved bytes to each record) with the glyphs' markers,
// then one record per glyph, in order.
inline std::vector<uint8_t> BuildKfn(const std::vector<KfnGlyph>& glyphs, int version = 2)
{
    std::vector<uint8_t> out;
    PutKfn32(out, 0x4E464B);
    PutKfn32(out, version);
    PutKfn32(out, 0);
    PutKfn32(out, 0);
    for (int code = 0; code < 256; ++code)
    {
        int32_t marker = -1;
        for (const KfnGlyph& glyph : glyphs)
            if (glyph.code == code)
                marker = code;
        PutKfn32(out, marker);
    }
    for (const KfnGlyph& glyph : glyphs)
    {
        PutKfn16(out, glyph.width);
        PutKfn16(out, glyph.height);
        PutKfn16(out, glyph.code);
        PutKfn16(out, glyph.offset);
        if (version == 3)
            out.insert(out.end(), 8, 0);
        if (!glyph.pixels.empty())
            out.insert(out.end(), glyph.pixels.begin(), glyph.pixels.end());
        else
            for (int i = 0; i < glyph.width * glyph.height; ++i)
                out.insert(out.end(), {glyph.blue, glyph.green, glyph.red});
    }
    return out;
}

} // namespace qtest
