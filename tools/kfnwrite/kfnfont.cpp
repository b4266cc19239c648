#include "kfnfont.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kfn
{
namespace
{
void Put16(std::vector<uint8_t>& out, int value)
{
    const uint16_t v = uint16_t(value);
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, int32_t value)
{
    const uint32_t v = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t((v >> shift) & 0xFF));
}
} // namespace

bool BuildFont(const std::vector<uint8_t>& ttf, int pixelHeight, std::vector<uint8_t>& out,
               std::string& error)
{
    out.clear();
    if (pixelHeight < 4 || pixelHeight > 64)
    {
        error = "the pixel height must be from 4 to 64";
        return false;
    }
    stbtt_fontinfo font;
    const int offset = ttf.empty() ? -1 : stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font, ttf.data(), offset))
    {
        error = "not a TrueType font";
        return false;
    }
    const float scale = stbtt_ScaleForPixelHeight(&font, float(pixelHeight));
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &lineGap);
    const int baseline = int(std::lround(float(ascent) * scale));
    const int height = int(std::ceil(float(ascent - descent) * scale));

    // Every cell is as wide as the widest advance, so the text keeps its columns.
    int width = 0;
    for (int c = kFirstCharacter; c <= kLastCharacter; ++c)
    {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&font, c, &advance, &bearing);
        width = std::max(width, int(std::lround(float(advance) * scale)));
    }
    if (width < 1 || height < 1 || width * height * 3 > kMaxPixelBytes)
    {
        error = "the glyph cells do not fit a glyph record";
        return false;
    }

    Put32(out, 0);
    Put32(out, kFileVersion);
    Put32(out, 0);
    Put32(out, 0);
    // Marker table: the record's position in the file for the characters that have one.
    for (int c = 0; c < 256; ++c)
        Put32(out, (c >= kFirstCharacter && c <= kLastCharacter) ? c - kFirstCharacter : -1);

    std::vector<uint8_t> cell(size_t(width * height));
    for (int c = kFirstCharacter; c <= kLastCharacter; ++c)
    {
        std::fill(cell.begin(), cell.end(), uint8_t(0));
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&font, c, scale, scale, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0, gh = y1 - y0;
        if (gw > 0 && gh > 0)
        {
            std::vector<uint8_t> glyph(size_t(gw * gh));
            stbtt_MakeCodepointBitmap(&font, glyph.data(), gw, gh, gw, scale, scale, c);
            // The glyph's box is relative to the pen on the baseline; what falls outside the cell is cut.
            for (int y = 0; y < gh; ++y)
                for (int x = 0; x < gw; ++x)
                {
                    const int cx = x0 + x, cy = baseline + y0 + y;
                    if (cx >= 0 && cx < width && cy >= 0 && cy < height)
                        cell[size_t(cy * width + cx)] = glyph[size_t(y * gw + x)];
                }
        }
        Put16(out, width);
        Put16(out, height);
        Put16(out, c);
        Put16(out, 0); // vertical offset: every cell starts at the top of the line
        for (uint8_t grey : cell)
            for (int channel = 0; channel < 3; ++channel) // blue, green, red
                out.push_back(grey);
    }
    return true;
}

bool ReadFile(const char* path, std::vector<uint8_t>& out)
{
    out.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}
} // namespace kfn
