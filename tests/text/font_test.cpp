// The .kfn reader: the committed debug font, the packing of glyphs into a texture 256 pixels wide,
// the pixels' colours and alpha, the two record forms, and records that end the read.
#include "kfnbytes.hpp"
#include "messagecapture.hpp"
#include "sourcefiles.hpp"

#include <engine/qelapifont.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The font read from the bytes, and its RGBA image.
struct ReadFont
{
    // Reads the bytes through a memory stream and copies the returned pixels into image, so the
    // reader's buffer can be released at once. When the reader returns no pixels, image stays
    // empty and Pixel must not be called.
    explicit ReadFont(const std::vector<uint8_t>& bytes, const char* name = "test.kfn")
    {
        VMemoryInStream stream(bytes.data(), bytes.size(), false, name);
        uint8_t* pixels = font.ReadFontStream(stream, name);
        if (pixels)
            image.assign(pixels,
                         pixels + size_t(font.GetTextureWidth()) * size_t(font.GetTextureHeight()) * 4);
        KestoDealloc_dbg(pixels);
    }
    // Four bytes per pixel in rows of 256, the fixed texture width: Pixel(2, 1) starts at byte
    // (256 + 2) * 4 = 1032.
    const uint8_t* Pixel(int x, int y) const { return &image[(size_t(y) * 256 + size_t(x)) * 4]; }
    QelFont_cl font;
    std::vector<uint8_t> image;
};

TEST(FontFile, TheCommittedDebugFontReadsWithoutAWarning)
{
    // The capture has to exist before the font is read, or its warnings would not be recorded.
    qtest::MessageCapture capture;
    ReadFont read(qtest::ReadSourceFile("data/base/allyouneed.kfn"));
    EXPECT_EQ(capture.Count(qtest::kWarning), 0) << capture.Dump();
    const QelFont_cl& font = read.font;
    EXPECT_GE(font.GetFontHeight(), 12);
    EXPECT_LE(font.GetFontHeight(), 13);
    EXPECT_EQ(font.GetTextureWidth(), 256);
    EXPECT_GE(font.GetTextureHeight(), 32);
    EXPECT_LE(font.GetTextureHeight(), 256);
    for (int c = 32; c <= 126; ++c)
    {
        ASSERT_TRUE(font.HasGlyph(static_cast<unsigned char>(c))) << c;
        float left, top, right, bottom;
        font.GetGlyphTexCoords(static_cast<unsigned char>(c), left, top, right, bottom);
        // Texture coordinates are fractions of the texture, so scaling them back by its size must
        // give the glyph's size in pixels.
        EXPECT_FLOAT_EQ((right - left) * 256.0f, float(font.GetGlyphWidth(static_cast<unsigned char>(c))))
            << c;
        EXPECT_FLOAT_EQ((bottom - top) * float(font.GetTextureHeight()),
                        float(font.GetGlyphHeight(static_cast<unsigned char>(c))))
            << c;
        EXPECT_LE(bottom, 1.0f);
    }
    EXPECT_FALSE(font.HasGlyph(31));
    EXPECT_FALSE(font.HasGlyph(200));
}

TEST(FontFile, TwentySixGlyphsOfTwentyByTenPackInRowsOfTwelveTwelveAndTwo)
{
    std::vector<qtest::KfnGlyph> glyphs;
    for (int i = 0; i < 26; ++i)
        glyphs.push_back({'A' + i, 20, 10, 0, {}});
    ReadFont read(qtest::BuildKfn(glyphs));
    ASSERT_EQ(read.font.GetTextureWidth(), 256);
    // Three rows of 10 need 30 pixels, and the texture height is 32.
    ASSERT_EQ(read.font.GetTextureHeight(), 32);
    for (int i = 0; i < 26; ++i)
    {
        // Twelve glyphs of 20 end at 240 and a thirteenth would end at 260, so the row changes
        // after every twelfth. 'M' (i = 12) is expected at (0, 10) and 'Z' (i = 25) at (20, 20).
        const int x = (i % 12) * 20, y = (i / 12) * 10;
        float left, top, right, bottom;
        read.font.GetGlyphTexCoords(static_cast<unsigned char>('A' + i), left, top, right, bottom);
        EXPECT_FLOAT_EQ(left, float(x) / 256.0f) << char('A' + i);
        EXPECT_FLOAT_EQ(top, float(y) / 32.0f) << char('A' + i);
        EXPECT_FLOAT_EQ(right, float(x + 20) / 256.0f) << char('A' + i);
        EXPECT_FLOAT_EQ(bottom, float(y + 10) / 32.0f) << char('A' + i);
    }
}

// A glyph whose right edge would reach x 256 starts a new row: sixteen glyphs 16 wide make a row
// of fifteen and one.
TEST(FontFile, AGlyphThatWouldReachTheRightEdgeStartsANewRow)
{
    std::vector<qtest::KfnGlyph> glyphs;
    for (int i = 0; i < 16; ++i)
        glyphs.push_back({'A' + i, 16, 8, 0, {}});
    ReadFont read(qtest::BuildKfn(glyphs));
    // Two rows of 8 pixels fill the height of 16 exactly, so the second row starts at 8 / 16 =
    // 0.5.
    ASSERT_EQ(read.font.GetTextureHeight(), 16);
    float left, top, right, bottom;
    read.font.GetGlyphTexCoords('O', left, top, right, bottom);
    EXPECT_FLOAT_EQ(left, 224.0f / 256.0f) << "the fifteenth ends at 240";
    EXPECT_FLOAT_EQ(top, 0.0f);
    // 'P' would span 240 to 256. It would still fit the texture, but touching the right edge is
    // enough to move it down.
    read.font.GetGlyphTexCoords('P', left, top, right, bottom);
    EXPECT_FLOAT_EQ(left, 0.0f);
    EXPECT_FLOAT_EQ(top, 0.5f);
}

TEST(FontFile, LowerGlyphsArePlacedFirstAndThePixelsBecomeRgbaWithTheirAlpha)
{
    // 'x' 2 x 3 comes first in the file, 'y' 2 x 1 is placed first.
    qtest::KfnGlyph tall{'x', 2, 3, 0, {}}, low{'y', 2, 1, 0, {}};
    // Rows from the top: (blue 10, green 20, red 30), near black (3, 3, 3); then two grey rows.
    tall.pixels = {10, 20, 30, 3, 3, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // File pixels are in blue, green, red order, so the first is pure red and the second pure
    // blue.
    low.pixels = {0, 0, 255, 255, 0, 0};
    ReadFont read(qtest::BuildKfn({tall, low}));
    float left, top, right, bottom;
    read.font.GetGlyphTexCoords('y', left, top, right, bottom);
    EXPECT_FLOAT_EQ(left, 0.0f);
    read.font.GetGlyphTexCoords('x', left, top, right, bottom);
    // 'x' follows the two columns of 'y' in the same row, so its pixels start at column 2 of the
    // image.
    EXPECT_FLOAT_EQ(left, 2.0f / 256.0f);
    EXPECT_EQ(read.font.GetFontHeight(), 3);
    ASSERT_EQ(read.font.GetTextureHeight(), 8);
    const uint8_t* p = read.Pixel(2, 0);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{30, 20, 10, 255}));
    p = read.Pixel(3, 0);
    EXPECT_EQ(p[3], 0) << "all three below 4: clear";
    p = read.Pixel(0, 0);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 0, 0, 255}));
    p = read.Pixel(2, 2);
    // Row 2 is the third and last row of 'x'; its value 9 is not below 4, so the pixel is opaque.
    EXPECT_EQ(p[3], 255) << "the bottom row of 'x' is grey";
    EXPECT_EQ(read.Pixel(5, 5)[3], 0) << "outside every glyph";
}

TEST(FontFile, TheInkBoxHoldsEveryTexelWithAlpha)
{
    // 'a' 4 x 3 with two bright pixels, 'b' all near black, 'c' without pixel bytes.
    qtest::KfnGlyph ink{'a', 4, 3, 0, {}}, dark{'b', 2, 2, 0, {}}, empty{'c', 3, 0, 0, {}};
    ink.pixels.assign(4 * 3 * 3, 0);
    // Byte index is (row * width + column) * 3 + channel: byte 3 is the blue of column 1, row 0,
    // and byte 32 the red of column 2, row 2. One bright channel is enough to give a pixel alpha.
    for (int i : {(0 * 4 + 1) * 3, (2 * 4 + 2) * 3 + 2})
        ink.pixels[size_t(i)] = 200;
    dark.pixels.assign(2 * 2 * 3, 3);
    ReadFont read(qtest::BuildKfn({ink, dark, empty}));
    auto box = [&](unsigned char c)
    {
        // Starting from -1 makes an output that GetGlyphInk leaves unset show up as a mismatch.
        int left = -1, top = -1, right = -1, bottom = -1;
        read.font.GetGlyphInk(c, left, top, right, bottom);
        return std::vector<int>{left, top, right, bottom};
    };
    // Right and bottom are exclusive: ink in columns 1 to 2 and rows 0 to 2 gives 1, 0, 3, 3.
    EXPECT_EQ(box('a'), (std::vector<int>{1, 0, 3, 3}));
    EXPECT_EQ(box('b'), (std::vector<int>{0, 0, 0, 0})) << "nothing to draw";
    EXPECT_EQ(box('c'), (std::vector<int>{0, 0, 3, 0})) << "no pixels of its own: the whole glyph";
}

TEST(FontFile, OnlyVersionThreeRecordsCarryEightExtraBytes)
{
    // The negative offset checks that the field is read as signed.
    const qtest::KfnGlyph a{'a', 3, 4, -2, {}}, b{'b', 5, 2, 1, {}};
    for (int version : {1, 2, 3, 4})
    {
        qtest::MessageCapture capture;
        // The sizes of 'b', the second record, come out right only if the reader stepped over the
        // first record by the proper length.
        ReadFont read(qtest::BuildKfn({a, b}, version));
        EXPECT_EQ(capture.Count(qtest::kWarning), 0) << version << capture.Dump();
        EXPECT_EQ(read.font.GetGlyphWidth('b'), 5) << version;
        EXPECT_EQ(read.font.GetGlyphHeight('b'), 2) << version;
        EXPECT_EQ(read.font.GetGlyphOffset('a'), -2) << version;
    }
    // Version 3 bytes read as another version misplace the records.
    std::vector<uint8_t> bytes = qtest::BuildKfn({a, b}, 3);
    // Byte 4 holds the version. With 2 there, the eight extra bytes are not skipped and the fields
    // after them are read from the wrong place.
    bytes[4] = 2;
    qtest::MessageCapture capture;
    ReadFont read(bytes);
    EXPECT_NE(read.font.GetGlyphWidth('b'), 5);
}

// A good glyph 'A', then a bad record: the read ends with a warning naming the file, and 'A' stays.
TEST(FontFile, ABadRecordEndsTheReadAndKeepsTheGlyphsBeforeIt)
{
    const std::vector<uint8_t> good = qtest::BuildKfn({{'A', 3, 2, 0, {}}});
    // Appends one record to the good font: four 16-bit fields, without the extra bytes of version
    // 3, then pixelBytes bytes of 0x80. The pixel byte count is separate from the size so that the
    // two can disagree.
    auto withRecord = [&](int width, int height, int code, size_t pixelBytes)
    {
        std::vector<uint8_t> bytes = good;
        qtest::PutKfn16(bytes, width);
        qtest::PutKfn16(bytes, height);
        qtest::PutKfn16(bytes, code);
        qtest::PutKfn16(bytes, 0);
        bytes.insert(bytes.end(), pixelBytes, 0x80);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* warning;
    };
    std::vector<uint8_t> cutHeader = withRecord(2, 2, 'B', 12);
    // Keeps 5 of the record's 8 field bytes, so the cut falls inside the character code.
    cutHeader.resize(good.size() + 5);
    // A record needs width * height * 3 pixel bytes: 4 x 4 needs 48 and gets 47, while 257 x 1
    // gets its full 771, so only the width is at fault. 256 x 100 needs 76800, which in 16 bits
    // would wrap to 11264 and look valid.
    const Case cases[] = {
        {"code 256", withRecord(2, 2, 256, 12), "character code 256"},
        {"code -1", withRecord(2, 2, -1, 12), "character code -1"},
        {"negative width", withRecord(-2, 2, 'B', 0), "-2 x 2"},
        {"negative height", withRecord(2, -2, 'B', 0), "2 x -2"},
        {"width 257", withRecord(257, 1, 'B', 771), "257 x 1"},
        {"pixels past the end", withRecord(4, 4, 'B', 47), "pixels of glyph record 1"},
        {"record fields cut", cutHeader, "glyph record 1 is cut"},
        {"count that wraps to a positive value", withRecord(256, 100, 'B', 76800), "needs more than 32767"},
    };
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        ReadFont read(c.bytes, "bad.kfn");
        // Exactly one warning is expected, as the read stops at the bad record.
        ASSERT_EQ(capture.Count(qtest::kWarning), 1) << c.what << capture.Dump();
        EXPECT_TRUE(capture.Contains(qtest::kWarning, "bad.kfn")) << c.what << capture.Dump();
        EXPECT_TRUE(capture.Contains(qtest::kWarning, c.warning)) << c.what << capture.Dump();
        EXPECT_TRUE(read.font.HasGlyph('A')) << c.what;
        EXPECT_EQ(read.font.GetGlyphWidth('A'), 3) << c.what;
        EXPECT_FALSE(read.font.HasGlyph('B')) << c.what;
        // The height is still that of 'A', so the rejected record has no effect on it.
        EXPECT_EQ(read.font.GetFontHeight(), 2) << c.what;
        ASSERT_FALSE(read.image.empty()) << c.what;
        EXPECT_EQ(read.Pixel(0, 0)[3], 255) << c.what << ": 'A' is packed";
    }
    // A record whose pixel count wraps to a negative 16-bit value has no pixel bytes; the read goes on.
    std::vector<uint8_t> wraps = withRecord(200, 60, 'B', 0);
    const std::vector<uint8_t> next = qtest::BuildKfn({{'C', 1, 1, 0, {}}});
    // Skips the 1040 header bytes of the second font, so that only the record of 'C' follows. 'C'
    // is read correctly only if no pixel bytes were taken for 'B'.
    wraps.insert(wraps.end(), next.begin() + 1040, next.end());
    qtest::MessageCapture capture;
    ReadFont read(wraps);
    EXPECT_EQ(capture.Count(qtest::kWarning), 0) << capture.Dump();
    EXPECT_TRUE(read.font.HasGlyph('B'));
    EXPECT_EQ(read.font.GetGlyphWidth('C'), 1);
    // A header shorter than 1040 bytes: no glyphs.
    qtest::MessageCapture shortCapture;
    ReadFont none(std::vector<uint8_t>(good.begin(), good.begin() + 100), "short.kfn");
    EXPECT_TRUE(shortCapture.Contains(qtest::kWarning, "short.kfn")) << shortCapture.Dump();
    EXPECT_FALSE(none.font.HasGlyph('A'));
    // Even without glyphs the texture has a height of 8, the same as for the three-row font above.
    EXPECT_EQ(none.font.GetTextureHeight(), 8);
}
} // namespace
