// The debug font data/base/allyouneed.kfn: it parses as the font format says, holds the printable
// ASCII characters as readable glyphs, and kfnwrite makes the same bytes again.
#include "kfnfont.hpp"
#include "sourcefiles.hpp"
#include "texbuild.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
int32_t Read32(const std::vector<uint8_t>& d, size_t at)
{
    return int32_t(uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                   uint32_t(d[at + 3]) << 24);
}

int16_t Read16(const std::vector<uint8_t>& d, size_t at)
{
    return int16_t(uint16_t(d[at] | d[at + 1] << 8));
}

struct Glyph
{
    int width, height, offset;
    std::vector<uint8_t> pixels; // blue, green, red per pixel, rows from the top
    // The rows that hold a lit pixel, top and bottom; -1 when none does.
    int FirstLitRow() const
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x)
                if (pixels[size_t(y * width * 3 + x)] >= 4)
                    return y;
        return -1;
    }
    int LastLitRow() const
    {
        for (int y = height - 1; y >= 0; --y)
            for (int x = 0; x < width * 3; ++x)
                if (pixels[size_t(y * width * 3 + x)] >= 4)
                    return y;
        return -1;
    }
};

// Reads the file as the engine's font loader does; an empty map and a failure for a malformed file.
std::map<int, Glyph> ParseFont(const std::vector<uint8_t>& data)
{
    std::map<int, Glyph> glyphs;
    if (data.size() < 1040)
    {
        ADD_FAILURE() << "shorter than the header";
        return {};
    }
    const int version = Read32(data, 4);
    size_t at = 1040;
    while (at < data.size())
    {
        const size_t recordHeader = version == 3 ? 16 : 8;
        if (at + recordHeader > data.size())
        {
            ADD_FAILURE() << "a glyph record header is cut at byte " << at;
            return {};
        }
        Glyph glyph;
        glyph.width = Read16(data, at);
        glyph.height = Read16(data, at + 2);
        const int code = Read16(data, at + 4);
        glyph.offset = Read16(data, at + 6);
        at += recordHeader;
        // The loader computes the pixel byte count in 16 bits.
        const int16_t bytes = int16_t(glyph.width * glyph.height * 3);
        EXPECT_GT(bytes, 0) << "glyph " << code << " has no pixels or wraps the 16-bit count";
        EXPECT_EQ(int(bytes), glyph.width * glyph.height * 3) << "glyph " << code;
        if (at + size_t(bytes > 0 ? bytes : 0) > data.size())
        {
            ADD_FAILURE() << "the pixels of glyph " << code << " run past the end";
            return {};
        }
        EXPECT_TRUE(code >= 0 && code < 256) << code;
        EXPECT_EQ(glyphs.count(code), 0u) << "glyph " << code << " twice";
        glyph.pixels.assign(data.begin() + long(at), data.begin() + long(at) + (bytes > 0 ? bytes : 0));
        at += size_t(bytes > 0 ? bytes : 0);
        glyphs[code] = glyph;
    }
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(Read32(data, 16 + 4 * size_t(code)) != -1, glyphs.count(code) == 1)
            << "the marker of character " << code << " disagrees with the records";
    return glyphs;
}
} // namespace

TEST(DebugFont, TheCommittedFileHoldsEveryPrintableCharacterAsAReadableGlyph)
{
    std::vector<uint8_t> data;
    ASSERT_TRUE(kfn::ReadFile(qtest::SourcePath("data/base/allyouneed.kfn").c_str(), data));
    const std::map<int, Glyph> glyphs = ParseFont(data);
    ASSERT_EQ(glyphs.size(), 95u);
    for (int code = 32; code <= 126; ++code)
    {
        ASSERT_EQ(glyphs.count(code), 1u) << code;
        const Glyph& glyph = glyphs.at(code);
        EXPECT_TRUE(glyph.height >= 12 && glyph.height <= 13) << "a debug-sized font: " << char(code);
        EXPECT_TRUE(glyph.width >= 6 && glyph.width <= 9) << char(code);
        EXPECT_EQ(code == ' ', glyph.FirstLitRow() < 0) << "only the blank is empty: " << char(code);
        for (size_t i = 0; i + 2 < glyph.pixels.size(); i += 3)
            ASSERT_TRUE(glyph.pixels[i] == glyph.pixels[i + 1] && glyph.pixels[i] == glyph.pixels[i + 2])
                << "grey pixels: " << char(code);
    }
    // Rows run from the top: the full stop sits low, the apostrophe high, the underscore at the
    // bottom, and a descender reaches below the baseline of a capital.
    const Glyph &stop = glyphs.at('.'), &quote = glyphs.at('\''), &underscore = glyphs.at('_');
    EXPECT_GT(stop.FirstLitRow(), stop.height / 2);
    EXPECT_LT(quote.LastLitRow(), quote.height / 2);
    EXPECT_GE(underscore.FirstLitRow(), underscore.height - 3);
    EXPECT_GT(glyphs.at('g').LastLitRow(), glyphs.at('E').LastLitRow());
}

TEST(DebugFont, KfnwriteMakesTheCommittedBytesAgain)
{
    std::vector<uint8_t> committed, ttf, built;
    ASSERT_TRUE(kfn::ReadFile(qtest::SourcePath("data/base/allyouneed.kfn").c_str(), committed));
    ASSERT_TRUE(kfn::ReadFile(kfn::kDefaultFontFile, ttf)) << "fonts-dejavu-core is missing";
    std::string error;
    ASSERT_TRUE(kfn::BuildFont(ttf, kfn::kDefaultPixelHeight, built, error)) << error;
    EXPECT_TRUE(built == committed) << "regenerate with: kfnwrite data/base/allyouneed.kfn";

    // A file that is no font, and a size whose cells would not fit a record, are refused.
    std::vector<uint8_t> none(64, 0), out;
    EXPECT_FALSE(kfn::BuildFont(none, 13, out, error));
    EXPECT_FALSE(kfn::BuildFont(ttf, 200, out, error));
}

// The console's glyph sheet "courier_12" and its table "courier_12.def": made again from the font,
// one record per printable character, and every glyph (the underscore below the line too) inside
// its cell.
TEST(ConsoleFont, ConsolefontwriteMakesTheCommittedFilesAgain)
{
    std::vector<uint8_t> ttf, image, definition;
    ASSERT_TRUE(kfn::ReadFile(kfn::kDefaultFontFile, ttf)) << "fonts-dejavu-core is missing";
    ASSERT_TRUE(kfn::ReadFile(qtest::SourcePath("data/base/courier_12").c_str(), image));
    ASSERT_TRUE(kfn::ReadFile(qtest::SourcePath("data/base/courier_12.def").c_str(), definition));
    kfn::GlyphSheet sheet;
    std::string error;
    ASSERT_TRUE(kfn::BuildGlyphSheet(ttf, kfn::kConsolePixelHeight, sheet, error)) << error;
    EXPECT_TRUE(texbuild::WriteTga(sheet.width, sheet.height, 4, sheet.rgba.data(), false, true) == image &&
                sheet.definition == definition)
        << "regenerate with: consolefontwrite data/base";
    ASSERT_EQ(definition.size(), size_t(10 * 95));
    auto value = [&](size_t record, int field)
    {
        return int16_t(definition[record * 10 + size_t(field) * 2] |
                       definition[record * 10 + size_t(field) * 2 + 1] << 8);
    };
    const size_t underscore = '_' - 32;
    EXPECT_EQ(value(underscore, 0), '_');
    // The underscore's coverage lies in the lower rows of its cell.
    int lit = 0;
    for (int y = value(underscore, 2); y < value(underscore, 4); ++y)
        for (int x = value(underscore, 1); x < value(underscore, 3); ++x)
            lit += sheet.rgba[(size_t(y) * size_t(sheet.width) + size_t(x)) * 4 + 3] > 64 ? 1 : 0;
    EXPECT_GT(lit, 2);
}
