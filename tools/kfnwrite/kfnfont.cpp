/*
 * Turns the bytes of a TrueType font into two bitmap forms with cells of one size: a font file
 * with a record per character, and an RGBA sheet with a table of cell corners. Both builders first
 * have RasteriseCells draw the characters as grey cells and then only arrange those cells. The
 * cells are kept in character order, so a character's index is its code minus kFirstCharacter
 * throughout. Failures come back as false with a reason, and ReadFile supplies the font bytes to
 * callers.
 */
#include "kfnfont.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kfn
{
namespace
{
// Writes the low byte first whatever the machine's own order: 258 becomes 2, 1. Values beyond 16
// bits lose their upper part.
void Put16(std::vector<uint8_t>& out, int value)
{
    const uint16_t v = uint16_t(value);
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

// Low byte first as well. The conversion to unsigned makes -1 four bytes of 255.
void Put32(std::vector<uint8_t>& out, int32_t value)
{
    const uint32_t v = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t((v >> shift) & 0xFF));
}
} // namespace

namespace
{
// The printable ASCII characters as grey cells of one size: every cell is as wide as the widest
// advance, so that text keeps its columns, and as tall as the line; each glyph sits on the baseline
// and what falls outside its cell is cut.
struct Cells
{
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> grey; // per character from kFirstCharacter
};

// extraRows lengthens the cells below the line, for glyphs that reach under the descent ('_').
bool RasteriseCells(const std::vector<uint8_t>& ttf, int pixelHeight, int extraRows, Cells& cells,
                    std::string& error)
{
    if (pixelHeight < 4 || pixelHeight > 64)
    {
        error = "the pixel height must be from 4 to 64";
        return false;
    }
    stbtt_fontinfo font;
    // An empty buffer is turned away before the font library reads from it.
    const int offset = ttf.empty() ? -1 : stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font, ttf.data(), offset))
    {
        error = "not a TrueType font";
        return false;
    }
    const float scale = stbtt_ScaleForPixelHeight(&font, float(pixelHeight));
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &lineGap);
    // Row of the baseline, counted from the top of the cell.
    const int baseline = int(std::lround(float(ascent) * scale));
    // The descent is negative below the baseline, so subtracting it adds its depth. Rounding up
    // keeps a partly covered last row.
    cells.height = int(std::ceil(float(ascent - descent) * scale)) + extraRows;
    cells.width = 0;
    for (int c = kFirstCharacter; c <= kLastCharacter; ++c)
    {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&font, c, &advance, &bearing);
        cells.width = std::max(cells.width, int(std::lround(float(advance) * scale)));
    }
    if (cells.width < 1 || cells.height < 1)
    {
        error = "the font has no glyph cells";
        return false;
    }
    const int width = cells.width, height = cells.height;
    cells.grey.clear();
    for (int c = kFirstCharacter; c <= kLastCharacter; ++c)
    {
        std::vector<uint8_t> cell(size_t(width * height), 0);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The box is relative to the baseline, with negative y above it. With baseline 12 and y0 =
        // -9 the glyph starts in row 3.
        stbtt_GetCodepointBitmapBox(&font, c, scale, scale, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0, gh = y1 - y0;
        // A character without an outline, such as the space, has an empty box. Its blank cell is
        // still stored, or the later characters would shift.
        if (gw > 0 && gh > 0)
        {
            std::vector<uint8_t> glyph(size_t(gw * gh));
            stbtt_MakeCodepointBitmap(&font, glyph.data(), gw, gh, gw, scale, scale, c);
            for (int y = 0; y < gh; ++y)
                for (int x = 0; x < gw; ++x)
                {
                    const int cx = x0 + x, cy = baseline + y0 + y;
                    if (cx >= 0 && cx < width && cy >= 0 && cy < height)
                        cell[size_t(cy * width + cx)] = glyph[size_t(y * gw + x)];
                }
        }
        cells.grey.push_back(std::move(cell));
    }
    return true;
}
} // namespace

bool BuildFont(const std::vector<uint8_t>& ttf, int pixelHeight, std::vector<uint8_t>& out,
               std::string& error)
{
    out.clear();
    Cells cells;
    if (!RasteriseCells(ttf, pixelHeight, 0, cells, error))
        return false;
    const int width = cells.width, height = cells.height;
    // Three bytes are stored per pixel: cells of 100 x 110 would need 33000 and are refused.
    if (width * height * 3 > kMaxPixelBytes)
    {
        error = "the glyph cells do not fit a glyph record";
        return false;
    }

    // Sixteen bytes come before the marker table, with the version as the second value.
    Put32(out, 0);
    Put32(out, kFileVersion);
    Put32(out, 0);
    Put32(out, 0);
    // Marker table: the record's position in the file for the characters that have one.
    for (int c = 0; c < 256; ++c)
        Put32(out, (c >= kFirstCharacter && c <= kLastCharacter) ? c - kFirstCharacter : -1);

    for (int c = kFirstCharacter; c <= kLastCharacter; ++c)
    {
        // Four 16-bit values precede the pixels, so each record takes 8 + width x height x 3
        // bytes.
        Put16(out, width);
        Put16(out, height);
        Put16(out, c);
        Put16(out, 0); // vertical offset: every cell starts at the top of the line
        for (uint8_t grey : cells.grey[size_t(c - kFirstCharacter)])
            for (int channel = 0; channel < 3; ++channel) // blue, green, red
                out.push_back(grey);
    }
    return true;
}

bool BuildGlyphSheet(const std::vector<uint8_t>& ttf, int pixelHeight, GlyphSheet& sheet, std::string& error)
{
    Cells cells;
    if (!RasteriseCells(ttf, pixelHeight, 2, cells, error))
        return false;
    constexpr int kColumns = 16;
    const int count = kLastCharacter - kFirstCharacter + 1;
    // Rounds up: 95 characters at 16 to a row need 6 rows.
    const int rows = (count + kColumns - 1) / kColumns;
    auto powerOfTwo = [](int value)
    {
        int p = 1;
        while (p < value)
            p *= 2;
        return p;
    };
    // Cells 7 wide need 112 texels, which gives a sheet 128 wide. The space left over stays fully
    // transparent.
    sheet.width = powerOfTwo(kColumns * cells.width);
    sheet.height = powerOfTwo(rows * cells.height);
    sheet.rgba.assign(size_t(sheet.width) * size_t(sheet.height) * 4, 0);
    sheet.definition.clear();
    for (int c = kFirstCharacter; c <= kLastCharacter; ++c)
    {
        const int index = c - kFirstCharacter;
        // 'A' has index 33 and lands in column 1 of row 2.
        const int left = (index % kColumns) * cells.width, top = (index / kColumns) * cells.height;
        const std::vector<uint8_t>& grey = cells.grey[size_t(index)];
        for (int y = 0; y < cells.height; ++y)
            for (int x = 0; x < cells.width; ++x)
            {
                uint8_t* texel = &sheet.rgba[(size_t(top + y) * size_t(sheet.width) + size_t(left + x)) * 4];
                texel[0] = texel[1] = texel[2] = 255; // white, the coverage in alpha
                texel[3] = grey[size_t(y * cells.width + x)];
            }
        // Right and bottom are exclusive, one past the cell's last texel.
        for (int value : {c, left, top, left + cells.width, top + cells.height})
            Put16(sheet.definition, value);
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
    // fread returns 0 at the end and on an error alike, so the error flag decides, and it must be
    // read before the file is closed. After an error `out` keeps what was read so far.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}
} // namespace kfn
