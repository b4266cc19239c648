// Builds a bitmap font file (.kfn) from a TrueType font: one glyph record for every printable ASCII
// character (32 to 126), each a cell of the font's advance width and line height with the glyph
// drawn on its baseline, grey on black.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kfn
{
// The engine's debug font "allyouneed.kfn" is built from this font at this height.
constexpr const char* kDefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr int kDefaultPixelHeight = 13;

constexpr int kFileVersion = 2;        // glyph records without the 8 extra bytes of version 3
constexpr int kHeaderSize = 16 + 1024; // two values, 8 reserved bytes, the marker table
constexpr int kFirstCharacter = 32;
constexpr int kLastCharacter = 126;
// A record's pixel byte count is read as a signed 16-bit value.
constexpr int kMaxPixelBytes = 32767;

// Builds the file from the bytes of a TrueType font; false with the reason in `error`.
bool BuildFont(const std::vector<uint8_t>& ttf, int pixelHeight, std::vector<uint8_t>& out,
               std::string& error);

// A glyph sheet for the console: the printable ASCII characters in cells of one size, 16 to a row,
// white with the coverage in alpha (RGBA, top row first, power-of-two sizes), and its glyph table of
// 10-byte records (character code, x1, y1, x2, y2 of the cell; little-endian signed 16-bit).
struct GlyphSheet
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> definition;
};
// The console font "courier_12" is built from the default font at this height.
constexpr int kConsolePixelHeight = 12;
bool BuildGlyphSheet(const std::vector<uint8_t>& ttf, int pixelHeight, GlyphSheet& sheet, std::string& error);

// Reads a whole file; false when it cannot be read.
bool ReadFile(const char* path, std::vector<uint8_t>& out);
} // namespace kfn
