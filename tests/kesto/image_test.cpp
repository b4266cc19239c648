// Image files: decoded texels against images the tests build in each format, the size checks on
// damaged headers, DDS blocks with known texels, .tex files written by the texture writer and read
// back, scaling and height-map depths.
#include "messagecapture.hpp"
#include "sourcefiles.hpp"
#include "stbreference.hpp"
#include "texbuild.hpp"

#include <kesto/image.hpp>
#include <kesto/kdxt.hpp>
#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutBe32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// 5 x 3 RGBA texels, each different, top row first.
Bytes Pattern(int width = 5, int height = 3)
{
    Bytes t;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            t.insert(t.end(), {uint8_t(40 * x + 10), uint8_t(70 * y + 5), uint8_t(200 - 30 * x),
                               uint8_t(255 - 60 * y)});
    return t;
}

Bytes Channels(const Bytes& rgba, int channels)
{
    Bytes out;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        if (channels == 1)
            out.push_back(rgba[i]);
        else
            out.insert(out.end(), rgba.begin() + long(i), rgba.begin() + long(i) + channels);
    }
    return out;
}

// The colour map (as RGB) and opacity of an image, for comparing with texels.
Bytes Decoded(Image_cl& image, int channels)
{
    Bytes out;
    ImageMap_cl* colour = image.GetColorMap(0);
    ImageMap_cl* opacity = image.GetOpacityMap(0);
    if (!colour)
        return out;
    const size_t count = size_t(image.GetWidth()) * size_t(image.GetHeight());
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* c = colour->GetData() + 3 * i;
        if (channels == 1)
            out.push_back(c[2]);
        else
            out.insert(out.end(), {c[2], c[1], c[0]});
        if (channels == 4)
            out.push_back(opacity ? opacity->GetData()[i] : 0);
    }
    return out;
}

int Load(Image_cl& image, const Bytes& file, const char* name = "test.img")
{
    return image.LoadFromMemory(file.data(), file.size(), name);
}

uint32_t Crc(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
    {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void Chunk(Bytes& png, const char* type, const Bytes& data)
{
    PutBe32(png, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBe32(png, Crc(body.data(), body.size()));
}

// A PNG of the header's fields (interlaced when asked) whose one data chunk holds the zlib stream.
Bytes PngOfStream(int width, int height, int depth, int colourType, const Bytes& z, bool interlaced = false)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBe32(header, uint32_t(width));
    PutBe32(header, uint32_t(height));
    header.insert(header.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, uint8_t(interlaced ? 1 : 0)});
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

uint32_t Adler(const Bytes& raw)
{
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw)
    {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A PNG with stored (uncompressed) deflate blocks: rows of `rowBytes` after a filter byte of 0.
Bytes Png(int width, int height, int depth, int colourType, const Bytes& rows)
{
    const size_t rowBytes = rows.size() / size_t(height);
    Bytes raw;
    for (int y = 0; y < height; ++y)
    {
        raw.push_back(0);
        raw.insert(raw.end(), rows.begin() + long(size_t(y) * rowBytes),
                   rows.begin() + long(size_t(y + 1) * rowBytes));
    }
    Bytes z = {0x78, 0x01, 0x01};
    Put16(z, uint32_t(raw.size()));
    Put16(z, uint32_t(~raw.size() & 0xFFFF));
    z.insert(z.end(), raw.begin(), raw.end());
    PutBe32(z, Adler(raw));
    return PngOfStream(width, height, depth, colourType, z);
}

// Bits as deflate packs them: values least significant bit first, Huffman codes most significant
// bit first.
struct DeflateBits
{
    Bytes bytes;
    int used = 8; // bits of the last byte taken
    void Bit(uint32_t bit)
    {
        if (used == 8)
        {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() = uint8_t(bytes.back() | (bit << used++));
    }
    void Value(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1);
    }
    void Code(uint32_t code, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            Bit((code >> i) & 1);
    }
};

// A zlib stream that inflates to `size` zero bytes at deflate's best ratio: one block of its own
// code, in which a literal 0 and the end take two bits and a run of 258 bytes at distance 1 one,
// and the distance 0 one; so every 258 bytes after the first cost a bit pair.
Bytes ZeroRuns(size_t size)
{
    DeflateBits w;
    w.bytes = {0x78, 0x01};
    w.Value(1, 1); // the last block
    w.Value(2, 2); // with its own code
    w.Value(286 - 257, 5);
    w.Value(2 - 1, 5);
    w.Value(18 - 4, 4);
    // The code-length code in its order: 18 (runs of zeros) of one bit, lengths 1 and 2 of two.
    for (int symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1})
        w.Value(symbol == 18 ? 1 : (symbol == 1 || symbol == 2) ? 2 : 0, 3);
    auto length = [&](int bits) { w.Code(bits == 1 ? 2 : 3, 2); };
    auto zeros = [&](int count)
    {
        for (const int run : {std::min(count, 138), count - std::min(count, 138)})
            if (run > 0)
            {
                w.Code(0, 1);
                w.Value(uint32_t(run - 11), 7);
            }
    };
    // Literal 0 and the end of two bits, the run of 258 (symbol 285) of one; distances 0 and 1 of one.
    length(2);
    zeros(255);
    length(2);
    zeros(28);
    length(1);
    length(1);
    length(1);
    size_t left = size;
    if (left > 0)
    {
        w.Code(2, 2);
        --left;
    }
    for (; left >= 258; left -= 258)
    {
        w.Code(0, 1);
        w.Code(0, 1);
    }
    for (; left > 0; --left)
        w.Code(2, 2);
    w.Code(3, 2);
    Bytes z = w.bytes;
    PutBe32(z, (uint32_t(size % 65521) << 16) | 1u);
    return z;
}

// A DDS header for the pixel format (flags, four-character code, bits, masks).
Bytes DdsHeader(int width, int height, int mips, uint32_t pixelFlags, const char* fourCC, uint32_t bits = 0,
                uint32_t r = 0, uint32_t g = 0, uint32_t b = 0, uint32_t a = 0, uint32_t caps2 = 0)
{
    Bytes h = {'D', 'D', 'S', ' '};
    Put32(h, 124);
    Put32(h, 0x1007 | (mips > 1 ? 0x20000 : 0));
    Put32(h, uint32_t(height));
    Put32(h, uint32_t(width));
    Put32(h, 0);
    Put32(h, 0);
    Put32(h, uint32_t(mips));
    for (int i = 0; i < 11; ++i)
        Put32(h, 0);
    Put32(h, 32);
    Put32(h, pixelFlags);
    h.insert(h.end(), fourCC, fourCC + 4);
    for (uint32_t v : {bits, r, g, b, a})
        Put32(h, v);
    Put32(h, 0x1000);
    Put32(h, caps2);
    for (int i = 0; i < 3; ++i)
        Put32(h, 0);
    return h;
}

// A 24-bit BMP of RGB texels (top row first in `rgb`), rows bottom-up and padded to four bytes.
Bytes Bmp24(int width, int height, const Bytes& rgb)
{
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    Bytes bmp = {'B', 'M'};
    Put32(bmp, 54 + rowBytes * uint32_t(height));
    Put32(bmp, 0);
    Put32(bmp, 54);
    Put32(bmp, 40);
    Put32(bmp, uint32_t(width));
    Put32(bmp, uint32_t(height));
    Put16(bmp, 1);
    Put16(bmp, 24);
    for (int i = 0; i < 6; ++i)
        Put32(bmp, 0);
    for (int y = height - 1; y >= 0; --y)
    {
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* t = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            bmp.insert(bmp.end(), {t[2], t[1], t[0]});
        }
        bmp.resize(bmp.size() + rowBytes - uint32_t(width) * 3, 0);
    }
    return bmp;
}

Bytes Patched(Bytes bytes, size_t at, std::initializer_list<uint8_t> values)
{
    std::copy(values.begin(), values.end(), bytes.begin() + long(at));
    return bytes;
}

// Offset of the first chunk of the type in a PNG.
size_t FindChunk(const Bytes& png, const char* type)
{
    for (size_t at = 8; at + 8 <= png.size();)
    {
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at;
        at += 12 + ((size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) |
                    png[at + 3]);
    }
    return png.size();
}

// A DXT1 block of two 5:6:5 colours and 16 two-bit indexes.
Bytes Dxt1Block(uint16_t c0, uint16_t c1, uint32_t indexes)
{
    Bytes b;
    Put16(b, c0);
    Put16(b, c1);
    Put32(b, indexes);
    return b;
}
} // namespace

TEST(ImageTga, EveryFormAndOriginDecodesToTheTexels)
{
    const Bytes rgba = Pattern();
    for (int channels : {1, 3, 4})
        for (bool rle : {false, true})
            for (bool top : {false, true})
            {
                const Bytes texels = Channels(rgba, channels);
                Image_cl image(1);
                ASSERT_EQ(Load(image, texbuild::WriteTga(5, 3, channels, texels.data(), rle, top)), 0)
                    << channels << rle << top;
                EXPECT_EQ(image.GetWidth(), 5);
                EXPECT_EQ(image.GetHeight(), 3);
                EXPECT_EQ(image.HasOpacityMap(), channels == 4);
                EXPECT_EQ(image.HasHeightMap(), channels == 1) << "one-channel images have a height map";
                EXPECT_EQ(Decoded(image, channels), texels)
                    << channels << " channels, rle " << rle << ", top " << top;
            }
}

TEST(ImageTga, ColourMappedRunLengthAndRightToLeft)
{
    // Colour-mapped, run-length coded, 2 x 2: palette of three 24-bit entries (B, G, R).
    Bytes tga = {0, 1, 9, 0, 0, 3, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0x20};
    tga.insert(tga.end(), {0, 0, 255, 0, 255, 0, 255, 0, 0}); // red, green, blue
    tga.insert(tga.end(), {0x81, 2, 0x01, 0, 1});             // run of 2 x blue, then red, green
    Image_cl image(1);
    ASSERT_EQ(Load(image, tga), 0);
    EXPECT_EQ(Decoded(image, 3), (Bytes{0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255, 0}));

    // An index outside the palette is refused, with one warning naming the file.
    tga.back() = 3;
    qtest::MessageCapture capture;
    EXPECT_EQ(Load(image, tga, "maps/bad.tga"), IMAGE_LOAD_CORRUPT);
    EXPECT_EQ(capture.Count(qtest::kWarning), 1);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "maps/bad.tga")) << capture.Dump();
    EXPECT_EQ(image.GetColorMapCount(), 0) << "nothing half built";

    // Right-to-left rows (descriptor bit 4) are mirrored.
    const Bytes rgb = Channels(Pattern(), 3);
    Bytes mirrored = texbuild::WriteTga(5, 3, 3, rgb.data(), false, true);
    mirrored[17] |= 0x10;
    ASSERT_EQ(Load(image, mirrored), 0);
    const Bytes decoded = Decoded(image, 3);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + 3, rgb.begin() + 12))
        << "first texel is the last";
}

TEST(ImageTga, TrueColourRunsCrossRowsAndStopAtTheLastTexel)
{
    // 3 x 2, 24 bits, bottom-up: a raw packet of four pixels runs from the bottom row into the top
    // row; a run of five is cut at the two texels left.
    Bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
    tga.insert(tga.end(), {0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); // B, G, R each
    tga.insert(tga.end(), {0x84, 20, 30, 40});
    Image_cl image(1);
    ASSERT_EQ(Load(image, tga), 0);
    // Decoded rows from the top, R, G, B: the top row is the file's second.
    EXPECT_EQ(Decoded(image, 3), (Bytes{12, 11, 10, 40, 30, 20, 40, 30, 20, 3, 2, 1, 6, 5, 4, 9, 8, 7}));

    // 32 bits, right to left, top-down: one run of the whole image keeps its alpha.
    Bytes rgba = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 0x30, 0x81, 50, 60, 70, 80};
    ASSERT_EQ(Load(image, rgba), 0);
    EXPECT_EQ(Decoded(image, 4), (Bytes{70, 60, 50, 80, 70, 60, 50, 80}));

    // Packets that end before the image, or a packet cut by the end of the file, are refused.
    qtest::MessageCapture capture;
    Bytes shortRuns = tga;
    shortRuns.resize(tga.size() - 4);
    EXPECT_EQ(Load(image, shortRuns), IMAGE_LOAD_CORRUPT);
    Bytes cutPacket = tga;
    cutPacket.resize(tga.size() - 6);
    EXPECT_EQ(Load(image, cutPacket), IMAGE_LOAD_CORRUPT);
    EXPECT_EQ(capture.Count(qtest::kWarning), 2) << capture.Dump();
    EXPECT_EQ(image.GetColorMapCount(), 0) << "nothing half built";
}

TEST(ImageBmp, TwentyFourBitBottomUpAndPaletted)
{
    // 2 x 2, 24 bits, rows bottom-up padded to 4 bytes.
    Bytes bmp = {'B', 'M'};
    Put32(bmp, 70);
    Put32(bmp, 0);
    Put32(bmp, 54);
    Put32(bmp, 40);
    Put32(bmp, 2);
    Put32(bmp, 2);
    Put16(bmp, 1);
    Put16(bmp, 24);
    for (int i = 0; i < 6; ++i)
        Put32(bmp, 0);
    bmp.insert(bmp.end(), {255, 0, 0, 0, 255, 0, 0, 0});     // bottom row: blue, green
    bmp.insert(bmp.end(), {0, 0, 255, 255, 255, 255, 0, 0}); // top row: red, white
    Image_cl image(1);
    ASSERT_EQ(Load(image, bmp), 0);
    EXPECT_EQ(Decoded(image, 3), (Bytes{255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}));

    // 8-bit indexes into a palette of two entries; an index of 2 is refused.
    Bytes paletted = {'B', 'M'};
    Put32(paletted, 14 + 40 + 8 + 8);
    Put32(paletted, 0);
    Put32(paletted, 14 + 40 + 8);
    Put32(paletted, 40);
    Put32(paletted, 2);
    Put32(paletted, uint32_t(-2)); // top-down
    Put16(paletted, 1);
    Put16(paletted, 8);
    for (int i = 0; i < 6; ++i)
        Put32(paletted, 0);
    paletted.insert(paletted.end(), {0, 0, 200, 0, 10, 20, 30, 0});
    paletted.insert(paletted.end(), {0, 1, 0, 0, 1, 1, 0, 0});
    ASSERT_EQ(Load(image, paletted), 0);
    EXPECT_EQ(Decoded(image, 3), (Bytes{200, 0, 0, 30, 20, 10, 30, 20, 10, 30, 20, 10}));
    paletted[14 + 40 + 8 + 1] = 2;
    EXPECT_EQ(Load(image, paletted), IMAGE_LOAD_CORRUPT);
    // Truncated pixel rows.
    bmp.resize(bmp.size() - 3);
    EXPECT_EQ(Load(image, bmp), IMAGE_LOAD_CORRUPT);
}

TEST(ImagePng, EightAndSixteenBit)
{
    const Bytes rgba = Pattern();
    Image_cl image(1);
    ASSERT_EQ(Load(image, Png(5, 3, 8, 6, rgba)), 0);
    EXPECT_EQ(Decoded(image, 4), rgba);
    ASSERT_EQ(Load(image, Png(5, 3, 8, 2, Channels(rgba, 3))), 0);
    EXPECT_FALSE(image.HasOpacityMap());
    EXPECT_EQ(Decoded(image, 3), Channels(rgba, 3));

    // 16-bit grey: the height map keeps the 16-bit values, the colour map the rounded top bytes.
    Bytes rows;
    for (uint16_t v : {0x0000, 0x1234, 0x80FF, 0xFFFF})
        rows.insert(rows.end(), {uint8_t(v >> 8), uint8_t(v)});
    ASSERT_EQ(Load(image, Png(2, 2, 16, 0, rows)), 0);
    ASSERT_TRUE(image.HasHeightMap());
    EXPECT_EQ(image.GetHeightMapDepth(), 2);
    const uint8_t* h = image.GetHeightMap()->GetData();
    EXPECT_EQ(h[2] | (h[3] << 8), 0x1234);
    EXPECT_EQ(h[6] | (h[7] << 8), 0xFFFF);
    EXPECT_EQ(Decoded(image, 1), (Bytes{0, 0x12, 0x80, 0xFF}));
    // A new depth rescales to its range: 16 bits to 8.
    image.SetHeightMapDepth(1);
    EXPECT_EQ(image.GetHeightMapDepth(), 1);
    EXPECT_EQ(Bytes(image.GetHeightMap()->GetData(), image.GetHeightMap()->GetData() + 4),
              (Bytes{0, 0x12, 0x80, 0xFF}));
}

// A data chunk may be empty; the decoder copies its 0 bytes from a null buffer, which is harmless.
TEST(ImagePng, AnEmptyDataChunkBeforeTheDataDecodes)
{
    const Bytes rgba = Pattern();
    Bytes png = Png(5, 3, 8, 6, rgba);
    const size_t data = FindChunk(png, "IDAT");
    ASSERT_LT(data, png.size());
    Bytes empty;
    Chunk(empty, "IDAT", {});
    png.insert(png.begin() + long(data), empty.begin(), empty.end());
    qtest::MessageCapture capture;
    Image_cl image(1);
    ASSERT_EQ(Load(image, png), 0);
    EXPECT_EQ(Decoded(image, 4), rgba);
    EXPECT_EQ(capture.Count(qtest::kWarning), 0) << capture.Dump();
}

// The data may inflate to twice the rows the header declares (the decoder ignores the rest); the
// decoder's buffer is not let grow past that, where it would allocate for all the data first.
TEST(ImagePng, DataInflatingPastTwiceTheRowsIsRefusedBeforeDecoding)
{
    const size_t rows = 64 * (64 * 4 + 1);
    // Seven reduced images: 8 x 8 twice, 16 x 8, 16 x 16, 32 x 16, 32 x 32, 64 x 32.
    const size_t interlacedRows = 8 * 33 * 2 + 8 * 65 + 16 * 65 + 16 * 129 + 32 * 129 + 32 * 257;
    const struct
    {
        const char* what;
        size_t inflated;
        bool interlaced, loads;
    } cases[] = {
        {"the rows", rows, false, true},
        {"twice the rows", 2 * rows, false, true},
        {"one byte more", 2 * rows + 1, false, false},
        {"the rows of the seven reduced images", interlacedRows, true, true},
        {"past twice those rows", 2 * interlacedRows + 1, true, false},
    };
    for (const auto& c : cases)
    {
        qtest::MessageCapture capture;
        Image_cl image(1);
        const int result =
            Load(image, PngOfStream(64, 64, 8, 6, ZeroRuns(c.inflated), c.interlaced), "big.png");
        if (c.loads)
        {
            ASSERT_EQ(result, 0) << c.what << capture.Dump();
            EXPECT_EQ(Decoded(image, 4), Bytes(64 * 64 * 4, 0)) << c.what;
            continue;
        }
        EXPECT_EQ(result, IMAGE_LOAD_CORRUPT) << c.what;
        EXPECT_TRUE(capture.Contains(qtest::kWarning, "inflates to more than twice the declared rows"))
            << c.what << capture.Dump();
    }
    // An interlaced 8 x 1 image of 1-bit grey takes four rows of two bytes, four times the one row of
    // the same image without interlace.
    Image_cl small(1);
    ASSERT_EQ(Load(small, PngOfStream(8, 1, 1, 0, ZeroRuns(8), true)), 0);
    EXPECT_EQ(small.GetWidth(), 8);

    // The fuzz seed: 32 KB inflating to 32 MB for the same image, refused at once.
    const Bytes seed = qtest::ReadSourceFile("fuzz/corpus/image/inflatespast.png");
    ASSERT_LT(seed.size(), size_t(34000));
    qtest::MessageCapture capture;
    Image_cl image(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Load(image, seed, "seed.png"), IMAGE_LOAD_CORRUPT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "inflates to more than twice")) << capture.Dump();
}

// The data must hold at least the rows at deflate's best ratio (1032 bytes out per byte in) with
// 1 KB to spare: 10 bytes for the 16 rows of 709 bytes of a 708 x 16 grey image (10 x 1032 + 1024
// = 11344), which 9 bytes are too short for.
TEST(ImagePng, ThePreCheckNeedsTheDataAtTheBestDeflateRatio)
{
    for (const size_t bytes : {size_t(10), size_t(9)})
    {
        qtest::MessageCapture capture;
        Image_cl image(1);
        EXPECT_EQ(Load(image, PngOfStream(708, 16, 8, 0, Bytes(bytes, 0)), "short.png"), IMAGE_LOAD_CORRUPT);
        EXPECT_EQ(capture.Contains(qtest::kWarning, "too short for the declared size"), bytes == 9)
            << bytes << capture.Dump();
    }
}

// Images of more texels than the readers reorder in one block, with a remainder, in every layout
// the readers reorder: as the third-party decoder decodes them (right-to-left rows mirrored).
TEST(ImageStb, LargerImagesDecodeAsTheThirdPartyDecoderDoes)
{
    const int width = 37, height = 5;
    const Bytes rgba = Pattern(width, height), rgb = Channels(rgba, 3);
    Bytes mirrored = texbuild::WriteTga(width, height, 4, rgba.data(), false, true);
    mirrored[17] |= 0x10;
    const struct
    {
        const char* what;
        Bytes file;
        int channels;
    } cases[] = {
        {"tga 32 bottom-up", texbuild::WriteTga(width, height, 4, rgba.data(), false, false), 4},
        {"tga 32 top-down", texbuild::WriteTga(width, height, 4, rgba.data(), false, true), 4},
        {"tga 24", texbuild::WriteTga(width, height, 3, rgb.data(), false, false), 3},
        {"tga 32 run-length", texbuild::WriteTga(width, height, 4, rgba.data(), true, false), 4},
        {"tga 24 run-length", texbuild::WriteTga(width, height, 3, rgb.data(), true, true), 3},
        {"tga 32 right-to-left", mirrored, 4},
        {"png rgba", Png(width, height, 8, 6, rgba), 4},
        {"png rgb", Png(width, height, 8, 2, rgb), 3},
        {"png compressed", stbref::EncodePng(width, height, rgb.data()), 3},
        {"bmp", Bmp24(width, height, rgb), 3},
    };
    for (const auto& c : cases)
    {
        int w = 0, h = 0, channels = 0;
        Bytes expected = stbref::Decode(c.file, w, h, channels);
        ASSERT_EQ(channels, c.channels) << c.what;
        const bool rightToLeft = c.file[0] == 0 && (c.file[17] & 0x10);
        if (rightToLeft)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w / 2; ++x)
                    for (int k = 0; k < channels; ++k)
                        std::swap(expected[size_t((y * w + x) * channels + k)],
                                  expected[size_t((y * w + w - 1 - x) * channels + k)]);
        Image_cl image(1);
        ASSERT_EQ(Load(image, c.file), 0) << c.what;
        EXPECT_EQ(Decoded(image, channels), expected) << c.what;
        if (!rightToLeft)
        {
            EXPECT_EQ(Decoded(image, channels), channels == 4 ? rgba : rgb) << c.what;
        }
    }
}

TEST(ImageJpeg, DecodesAsTheThirdPartyDecoderDoes)
{
    const Bytes rgb = Channels(Pattern(16, 8), 3);
    const Bytes jpeg = stbref::EncodeJpeg(16, 8, rgb.data());
    ASSERT_FALSE(jpeg.empty());
    int width = 0, height = 0, channels = 0;
    const Bytes expected = stbref::Decode(jpeg, width, height, channels);
    ASSERT_EQ(channels, 3);
    Image_cl image(1);
    ASSERT_EQ(Load(image, jpeg), 0);
    EXPECT_EQ(image.GetWidth(), 16);
    EXPECT_EQ(Decoded(image, 3), expected);
}

TEST(ImageSizes, DeclaredSizesThatTheBytesCannotHoldAreRefusedAtOnce)
{
    struct Case
    {
        const char* what;
        Bytes file;
        int code;
    };
    // 30 bytes of run-length TGA claiming 9225 x 1026 texels.
    Bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x24, 0x02, 0x04, 24, 0};
    for (int i = 0; i < 3; ++i)
        tga.insert(tga.end(), {0xFF, 1, 2, 3});
    // A PNG header of 16384 x 1024 with a few bytes of data.
    Bytes png = Png(1, 1, 8, 0, {7});
    png[16] = 0x00, png[17] = 0x00, png[18] = 0x40, png[19] = 0x00; // width 16384
    png[20] = 0x00, png[21] = 0x00, png[22] = 0x04, png[23] = 0x00; // height 1024
    Bytes big = Png(1, 1, 8, 0, {7});
    big[18] = 0x40, big[22] = 0x40; // 16384 x 16384: more than 2^24 texels
    Bytes bmpHuge = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    Put32(bmpHuge, 20000);
    Put32(bmpHuge, 1);
    Put16(bmpHuge, 1);
    Put16(bmpHuge, 24);
    bmpHuge.resize(60, 0);
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0x10, 0x00, 0x10, 0x00, 1, 1, 0x11, 0};

    // Valid 4 x 2 files of each format, with one field damaged below.
    const Bytes rgba = Pattern(4, 2), rgb = Channels(rgba, 3);
    const Bytes goodPng = Png(4, 2, 8, 6, rgba), goodBmp = Bmp24(4, 2, rgb);
    const Bytes goodTga = texbuild::WriteTga(4, 2, 4, rgba.data(), false, false);
    const Bytes goodRle = texbuild::WriteTga(4, 2, 4, rgba.data(), true, false);
    const Bytes goodJpeg = stbref::EncodeJpeg(4, 2, rgb.data());
    ASSERT_FALSE(goodJpeg.empty());
    const size_t header = FindChunk(goodPng, "IHDR") + 8;
    size_t frame = 2; // the JPEG's frame header
    while (goodJpeg[frame + 1] != 0xC0)
        frame += 2 + ((size_t(goodJpeg[frame + 2]) << 8) | goodJpeg[frame + 3]);
    size_t scan = frame; // the JPEG's first scan header
    while (goodJpeg[scan + 1] != 0xDA)
        scan += 2 + ((size_t(goodJpeg[scan + 2]) << 8) | goodJpeg[scan + 3]);
    // An empty data chunk, then the deflate stream's bytes read as a length past the end.
    const Bytes emptyChunk = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                              0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,
                              0x00, 0x00, 0x00, 0x4a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x44,
                              0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xdf, 0xc0, 0xf0, 0x9f, 0x81, 0xe1, 0xbf,
                              0x30, 0x00, 0x12, 0xad, 0x03, 0xb1, 0x1b, 0x0d, 0xc2, 0x90, 0x00, 0x00, 0x00,
                              0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // 54 bytes: the second data chunk claims 0x7FFFF000 bytes.
    const Bytes longChunk = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00,
                             0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                             0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a,
                             0x00, 0x00, 0x00, 0x01, 0x49, 0x44, 0x41, 0x54, 0x78, 0x76, 0xe6,
                             0x84, 0xe6, 0x7f, 0xff, 0xf0, 0x00, 0x49, 0x44, 0x41, 0x54};
    // Colour-mapped with 8-bit indexes and a map of 65535 entries of 24 bits.
    Bytes mapped = {0, 1, 1, 0, 0, 0xFF, 0xFF, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0x20};
    mapped.resize(mapped.size() + 64, 0);

    const Case cases[] = {
        {"rle tga", tga, IMAGE_LOAD_CORRUPT},
        {"png", png, IMAGE_LOAD_CORRUPT},
        {"png over 2^24", big, IMAGE_LOAD_UNSUPPORTED},
        {"bmp side", bmpHuge, IMAGE_LOAD_UNSUPPORTED},
        {"jpeg 4096 x 4096 in 15 bytes", jpeg, IMAGE_LOAD_CORRUPT},
        {"unknown", Bytes{'h', 'e', 'l', 'l', 'o'}, IMAGE_LOAD_UNKNOWN_FORMAT},
        {"empty", Bytes{}, IMAGE_LOAD_UNKNOWN_FORMAT},
        {"emptychunk.png", emptyChunk, IMAGE_LOAD_CORRUPT},
        {"longchunk.png", longChunk, IMAGE_LOAD_CORRUPT},
        {"png 4096 x 4096 in a few bytes", Patched(goodPng, header, {0, 0, 0x10, 0, 0, 0, 0x10, 0}),
         IMAGE_LOAD_CORRUPT},
        {"png wider than any image", Patched(goodPng, header, {0x7F, 0, 0, 0}), IMAGE_LOAD_UNSUPPORTED},
        {"bmp 1000 x 1000", Patched(goodBmp, 18, {0xE8, 3, 0, 0, 0xE8, 3, 0, 0}), IMAGE_LOAD_CORRUPT},
        {"bmp data offset past the end", Patched(goodBmp, 10, {0, 0, 1, 0}), IMAGE_LOAD_CORRUPT},
        {"bmp cut inside its header", Bytes(goodBmp.begin(), goodBmp.begin() + 30), IMAGE_LOAD_CORRUPT},
        {"tga 1000 x 1000", Patched(goodTga, 12, {0xE8, 3, 0xE8, 3}), IMAGE_LOAD_CORRUPT},
        {"rle tga 1000 x 1000", Patched(goodRle, 12, {0xE8, 3, 0xE8, 3}), IMAGE_LOAD_CORRUPT},
        {"tga colour map past the end", mapped, IMAGE_LOAD_CORRUPT},
        // Colour-mapped with 32-bit indexes is no TGA that is read.
        {"tga 32-bit indexes", Patched(goodTga, 1, {1, 1, 0, 0, 0xFF, 0xFF, 24}), IMAGE_LOAD_UNKNOWN_FORMAT},
        {"jpeg 60000 x 60000", Patched(goodJpeg, frame + 5, {0xEA, 0x60, 0xEA, 0x60}),
         IMAGE_LOAD_UNSUPPORTED},
        {"jpeg 16000 x 1000", Patched(goodJpeg, frame + 5, {0x03, 0xE8, 0x3E, 0x80}), IMAGE_LOAD_CORRUPT},
        {"jpeg segment past the end", Patched(goodJpeg, 4, {0xFF, 0xF0}), IMAGE_LOAD_CORRUPT},
        // The first component's AC table is 3, which no table segment defines.
        {"jpeg scan of an undefined table", Patched(goodJpeg, scan + 6, {0x03}), IMAGE_LOAD_CORRUPT},
    };
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        Image_cl image(1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Load(image, c.file, c.what), c.code) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << c.what;
        EXPECT_EQ(capture.Count(qtest::kWarning), 1) << c.what;
        EXPECT_TRUE(capture.Contains(qtest::kWarning, c.what)) << capture.Dump();
        // Refused by the header checks, before the decoder allocates for the declared size.
        EXPECT_FALSE(capture.Contains(qtest::kWarning, "the decoder refused")) << capture.Dump();
        EXPECT_EQ(image.GetWidth(), 0);
    }
    // Undamaged, each of them decodes.
    for (const Bytes* file : {&goodPng, &goodBmp, &goodTga, &goodRle, &goodJpeg})
    {
        Image_cl image(1);
        EXPECT_EQ(Load(image, *file), 0);
        EXPECT_EQ(image.GetWidth(), 4);
    }
}

TEST(ImageDds, Dxt1BlocksDecodeToTheirTexels)
{
    // Red and blue endpoints, indexes 0, 1, 2, 3 along each row.
    Bytes dds = DdsHeader(4, 4, 1, 0x4, "DXT1");
    const Bytes block = Dxt1Block(0xF800, 0x001F, 0xE4E4E4E4);
    dds.insert(dds.end(), block.begin(), block.end());
    Image_cl image(1);
    ASSERT_EQ(Load(image, dds), 0);
    EXPECT_EQ(image.GetRawMapsFormat(), IMAGE_RAW_DXT1);
    EXPECT_EQ(image.GetRawNumMipMaps(), 0);
    EXPECT_FALSE(image.HasOpacityMap());
    const ImageRawLevel_t level = image.GetRawMapData(0, 0);
    ASSERT_NE(level.m_pData, nullptr);
    EXPECT_EQ(level.m_iSize, 8);
    EXPECT_EQ(std::memcmp(level.m_pData, block.data(), 8), 0) << "raw data as in the file";
    // Colour map 0 on request: red, blue, two thirds red, two thirds blue.
    const Bytes decoded = Decoded(image, 3);
    const Bytes row(decoded.begin(), decoded.begin() + 12);
    EXPECT_EQ(row, (Bytes{255, 0, 0, 0, 0, 255, 170, 0, 85, 85, 0, 170}));

    // Three-colour mode (colour0 <= colour1) with one-bit alpha: index 3 is transparent black.
    Bytes alpha = DdsHeader(4, 4, 1, 0x5, "DXT1");
    const Bytes three = Dxt1Block(0x001F, 0xF800, 0xE4E4E4E4);
    alpha.insert(alpha.end(), three.begin(), three.end());
    ASSERT_EQ(Load(image, alpha), 0);
    EXPECT_EQ(image.GetRawMapsFormat(), IMAGE_RAW_DXT1A);
    ASSERT_TRUE(image.HasOpacityMap());
    const Bytes texels = Decoded(image, 4);
    EXPECT_EQ(Bytes(texels.begin() + 8, texels.begin() + 16), (Bytes{127, 0, 127, 255, 0, 0, 0, 0}));
}

TEST(ImageDds, BlockDecoderCases)
{
    uint8_t texels[64];
    // The GL-side expansion shifts only: white 5:6:5 is 248, 252, 248.
    const Bytes white = Dxt1Block(0xFFFF, 0xFFFF, 0);
    KDXTDecodeBlock(white.data(), KDXT_DXT1, KDXT_EXPAND_SHIFT, texels);
    EXPECT_EQ(Bytes(texels, texels + 4), (Bytes{248, 252, 248, 255}));
    KDXTDecodeBlock(white.data(), KDXT_DXT1, KDXT_EXPAND_REPLICATE, texels);
    EXPECT_EQ(Bytes(texels, texels + 4), (Bytes{255, 255, 255, 255}));
    // A block of eight 0xFF bytes and a colour block is opaque in DXT3 and DXT5 (the shifting DXT3
    // decoder gives 15 x 16).
    Bytes opaque(8, 0xFF);
    const Bytes colour = Dxt1Block(0, 0, 0);
    opaque.insert(opaque.end(), colour.begin(), colour.end());
    for (KDXTFormat_e format : {KDXT_DXT3, KDXT_DXT5})
    {
        KDXTDecodeBlock(opaque.data(), format, KDXT_EXPAND_REPLICATE, texels);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(texels[4 * i + 3], 255) << format;
        KDXTDecodeBlock(opaque.data(), format, KDXT_EXPAND_SHIFT, texels);
        EXPECT_EQ(texels[3], format == KDXT_DXT3 ? 240 : 255);
    }
    // DXT5 with alphas 255 and 0: index 0 gives 255, index 1 gives 0, index 2 six sevenths.
    Bytes five = {255, 0, 0x08, 0, 0, 0, 0, 0};
    five.insert(five.end(), colour.begin(), colour.end());
    KDXTDecodeBlock(five.data(), KDXT_DXT5, KDXT_EXPAND_SHIFT, texels);
    EXPECT_EQ(texels[3], 255);
    EXPECT_EQ(texels[7], 0);
    EXPECT_EQ(texels[11], 255);
    five[2] = 0x02; // texel 0 index 2
    KDXTDecodeBlock(five.data(), KDXT_DXT5, KDXT_EXPAND_SHIFT, texels);
    EXPECT_EQ(texels[3], 6 * 255 / 7);
    // DXT3: the low nibble is the even texel, times 16.
    Bytes three = {0x1F, 0, 0, 0, 0, 0, 0, 0};
    three.insert(three.end(), colour.begin(), colour.end());
    KDXTDecodeBlock(three.data(), KDXT_DXT3, KDXT_EXPAND_SHIFT, texels);
    EXPECT_EQ(texels[3], 240);
    EXPECT_EQ(texels[7], 16);
}

TEST(ImageDds, MipSizesCubeFacesAndInconsistentChains)
{
    // 8 x 4 DXT5 with the whole chain: 8x4, 4x2, 2x1, 1x1, each at least one block.
    Bytes dds = DdsHeader(8, 4, 4, 0x4, "DXT5");
    dds.resize(dds.size() + 32 + 16 * 3, 0);
    Image_cl image(1);
    ASSERT_EQ(Load(image, dds), 0);
    ASSERT_EQ(image.GetRawNumMipMaps(), 3);
    const int sizes[4][3] = {{8, 4, 32}, {4, 2, 16}, {2, 1, 16}, {1, 1, 16}};
    for (int level = 0; level < 4; ++level)
    {
        const ImageRawLevel_t raw = image.GetRawMapData(0, level);
        EXPECT_EQ(raw.m_iWidth, sizes[level][0]);
        EXPECT_EQ(raw.m_iHeight, sizes[level][1]);
        EXPECT_EQ(raw.m_iSize, sizes[level][2]);
    }
    EXPECT_EQ(image.GetRawMapData(0, 4).m_pData, nullptr);
    // A fifth level does not fit an 8 x 4 chain; a missing byte is truncation.
    Bytes tooMany = DdsHeader(8, 4, 5, 0x4, "DXT5");
    tooMany.resize(tooMany.size() + 32 + 16 * 4, 0);
    EXPECT_EQ(Load(image, tooMany), IMAGE_LOAD_CORRUPT);
    dds.pop_back();
    EXPECT_EQ(Load(image, dds), IMAGE_LOAD_CORRUPT);

    // A cube map of 32-bit texels: six 2 x 2 faces, each of one colour, in the order +x, -x, +y, -y, +z, -z.
    Bytes cube = DdsHeader(2, 2, 1, 0x41, "\0\0\0\0", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0xFE00);
    for (int face = 0; face < 6; ++face)
        for (int t = 0; t < 4; ++t)
            cube.insert(cube.end(), {uint8_t(face), uint8_t(10 * face), uint8_t(20 * face), 255});
    ASSERT_EQ(Load(image, cube), 0);
    EXPECT_EQ(image.GetRawMapsType(), IMAGE_RAWTYPE_CUBEMAP);
    EXPECT_EQ(image.GetRawMapsFormat(), IMAGE_RAW_BGRA);
    ASSERT_EQ(image.GetColorMapCount(), 6);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(image.GetColorMap(face)->GetData()[0], face) << "blue byte of face " << face;
    // Five faces are not a cube map this reader takes; sides over 4096 are refused.
    Bytes five = DdsHeader(2, 2, 1, 0x41, "\0\0\0\0", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0x7E00);
    five.resize(five.size() + 16 * 6, 0);
    EXPECT_EQ(Load(image, five), IMAGE_LOAD_UNSUPPORTED);
    Bytes wide = DdsHeader(8192, 4, 1, 0x4, "DXT1");
    wide.resize(wide.size() + 8 * 2048, 0);
    EXPECT_EQ(Load(image, wide), IMAGE_LOAD_UNSUPPORTED);
}

TEST(ImageDds, UncompressedAndPalettedTexels)
{
    struct Case
    {
        uint32_t bits, r, g, b, a;
        Bytes texel;
        int format;
        Bytes rgba;
    };
    const Case cases[] = {
        {24, 0xFF0000, 0xFF00, 0xFF, 0, {1, 2, 3}, IMAGE_RAW_BGR, {3, 2, 1, 0}},
        {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, {1, 2, 3, 4}, IMAGE_RAW_RGBA, {1, 2, 3, 4}},
        {32, 0xFF0000, 0xFF00, 0xFF, 0, {1, 2, 3, 9}, IMAGE_RAW_BGR, {3, 2, 1, 0}},
        {16, 0xF800, 0x7E0, 0x1F, 0, {0x1F, 0xF8}, IMAGE_RAW_RGB565, {255, 0, 255, 0}},
        {16, 0xF00, 0xF0, 0xF, 0xF000, {0x21, 0x43}, IMAGE_RAW_ARGB4444, {51, 34, 17, 68}},
    };
    for (const Case& c : cases)
    {
        Bytes dds = DdsHeader(1, 1, 1, 0x40 | (c.a ? 1 : 0), "\0\0\0\0", c.bits, c.r, c.g, c.b, c.a);
        dds.insert(dds.end(), c.texel.begin(), c.texel.end());
        Image_cl image(1);
        ASSERT_EQ(Load(image, dds), 0) << c.bits;
        EXPECT_EQ(image.GetRawMapsFormat(), c.format);
        Bytes got = Decoded(image, 4);
        if (!image.HasOpacityMap())
            got[3] = 0;
        EXPECT_EQ(got, c.rgba) << c.bits << " bits";
    }
    // Paletted: the palette leads raw level 0; entries without alpha are opaque.
    Bytes dds = DdsHeader(2, 1, 1, 0x20, "\0\0\0\0", 8);
    Bytes palette(1024, 0);
    palette[4] = 200, palette[5] = 100, palette[6] = 50;
    dds.insert(dds.end(), palette.begin(), palette.end());
    dds.insert(dds.end(), {1, 0});
    Image_cl image(1);
    ASSERT_EQ(Load(image, dds), 0);
    EXPECT_EQ(image.GetRawMapsFormat(), IMAGE_RAW_INDEXED);
    EXPECT_EQ(image.GetRawMapData(0, 0).m_iSize, 1026);
    EXPECT_FALSE(image.HasOpacityMap());
    EXPECT_EQ(Decoded(image, 3), (Bytes{200, 100, 50, 0, 0, 0}));
}

TEST(ImageTex, WrittenFilesReadBackWithEveryField)
{
    texbuild::TexFile tex;
    tex.m_iWidth = 4;
    tex.m_iHeight = 2;
    tex.m_iFormat = texbuild::TEX_RGBA8;
    tex.m_iAnimType = 3;
    tex.m_iMorphing = 1;
    tex.m_iStartStatus = 2;
    tex.m_iTimingMs = 125;
    tex.m_iMipLevels = 3;
    for (int f = 0; f < 2; ++f)
    {
        Bytes frame;
        for (int i = 0; i < (8 + 2 + 1) * 4; ++i)
            frame.push_back(uint8_t(i + 100 * f));
        tex.m_Frames.push_back(frame);
    }
    const Bytes file = texbuild::WriteTex(tex);
    ASSERT_EQ(file.size(), 22u + 2 * 44);
    Image_cl image(1);
    ASSERT_EQ(Load(image, file), 0);
    EXPECT_EQ(image.GetWidth(), 4);
    EXPECT_EQ(image.GetHeight(), 2);
    EXPECT_EQ(image.GetRawMapsFormat(), IMAGE_RAW_RGBA);
    EXPECT_EQ(image.GetColorMapCount(), 2);
    EXPECT_EQ(image.GetRawNumMipMaps(), 2);
    EXPECT_EQ(image.AnimType(), 3);
    EXPECT_TRUE(image.TexMorphing());
    EXPECT_EQ(image.AnimStartStatus(), 2);
    EXPECT_EQ(image.AnimTiming(), 125);
    const ImageRawLevel_t level = image.GetRawMapData(1, 2);
    ASSERT_NE(level.m_pData, nullptr);
    EXPECT_EQ(level.m_iWidth, 1);
    EXPECT_EQ(level.m_pData[0], uint8_t(40 + 100));
    EXPECT_EQ(Decoded(image, 4)[0], 0);
    EXPECT_EQ(image.GetColorMap(1)->GetData()[2], 100) << "red of frame 1";
    EXPECT_EQ(image.GetOpacityMap(1)->GetData()[0], 103);

    // Indexed: the palette leads level 0 of each frame.
    texbuild::TexFile indexed;
    indexed.m_iWidth = indexed.m_iHeight = 2;
    indexed.m_iFormat = texbuild::TEX_INDEXED8;
    indexed.m_Palette.assign(1024, 255);
    indexed.m_Palette[4] = 9;
    indexed.m_Frames.push_back({1, 0, 0, 0});
    ASSERT_EQ(Load(image, texbuild::WriteTex(indexed)), 0);
    EXPECT_EQ(image.GetRawMapsFormat(), IMAGE_RAW_INDEXED);
    EXPECT_EQ(image.GetRawMapData(0, 0).m_iSize, 1028);
    EXPECT_EQ(image.GetColorMap(0)->GetData()[2], 9);

    // 24-bit height map: kept whole, the colour map from the top byte.
    texbuild::TexFile height;
    height.m_iWidth = 2;
    height.m_iHeight = 1;
    height.m_iFormat = texbuild::TEX_H24;
    height.m_Frames.push_back({0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(Load(image, texbuild::WriteTex(height)), 0);
    EXPECT_FALSE(image.HasRawMaps());
    EXPECT_EQ(image.GetHeightMapDepth(), 3);
    EXPECT_EQ(image.GetHeightMap()->GetData()[2], 0x03);
    EXPECT_EQ(image.GetColorMap(0)->GetData()[0], 0x03);
    image.SetHeightMapDepth(1);
    EXPECT_EQ(image.GetHeightMap()->GetData()[1], 0xFF);

    // Damaged files: a missing byte, an extra byte, a mip count above the chain, another version.
    Bytes bad = file;
    bad.pop_back();
    EXPECT_EQ(Load(image, bad), IMAGE_LOAD_CORRUPT);
    bad = file;
    bad.push_back(0);
    EXPECT_EQ(Load(image, bad), IMAGE_LOAD_CORRUPT);
    bad = file;
    bad[21] = 4;
    EXPECT_EQ(Load(image, bad), IMAGE_LOAD_CORRUPT);
    bad = file;
    bad[4] = 2;
    EXPECT_EQ(Load(image, bad), IMAGE_LOAD_UNSUPPORTED);
}

TEST(ImageScale, HalvingsAreBoxFilteredAndOtherSizesBilinear)
{
    // 4 x 2 grey: halving averages 2 x 2 blocks.
    const Bytes grey = {0, 100, 200, 50, 100, 0, 40, 90};
    Image_cl image(1);
    ASSERT_EQ(Load(image, texbuild::WriteTga(4, 2, 1, grey.data(), false, true)), 0);
    ASSERT_TRUE(image.Scale(2, 1));
    EXPECT_EQ(Decoded(image, 1), (Bytes{50, 95}));
    EXPECT_EQ(image.GetHeightMap()->GetWidth(), 2) << "the height map follows";
    // Each average rounds to the nearest value: 2 / 4 up to 1, 11 / 4 up to 3, 5 / 4 down to 1.
    const Bytes fractions = {0, 1, 3, 3, 1, 1, 1, 0, 3, 2, 2, 1};
    ASSERT_EQ(Load(image, texbuild::WriteTga(6, 2, 1, fractions.data(), false, true)), 0);
    ASSERT_TRUE(image.Scale(3, 1));
    EXPECT_EQ(Decoded(image, 1), (Bytes{1, 3, 1}));
    // 3 x 1 up to powers of two: 4 x 1, the ends kept.
    const Bytes row = {0, 90, 180};
    ASSERT_EQ(Load(image, texbuild::WriteTga(3, 1, 1, row.data(), false, true)), 0);
    EXPECT_FALSE(image.IsPowerOf2());
    ASSERT_TRUE(image.ScalePower2(2));
    EXPECT_EQ(image.GetWidth(), 4);
    EXPECT_TRUE(image.IsPowerOf2());
    const Bytes scaled = Decoded(image, 1);
    EXPECT_EQ(scaled.front(), 0);
    EXPECT_EQ(scaled.back(), 180);
    EXPECT_FALSE(image.ScalePower2(0)) << "only mode 2 is known";
    // A raw image is decoded before it is scaled.
    Bytes dds = DdsHeader(4, 4, 1, 0x4, "DXT1");
    const Bytes block = Dxt1Block(0xF800, 0xF800, 0);
    dds.insert(dds.end(), block.begin(), block.end());
    ASSERT_EQ(Load(image, dds), 0);
    ASSERT_TRUE(image.Scale(2, 2));
    EXPECT_FALSE(image.HasRawMaps());
    EXPECT_EQ(Decoded(image, 3), (Bytes{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}));
}

TEST(ImageStream, LoadsFromAStreamAndByName)
{
    const Bytes rgb = Channels(Pattern(), 3);
    const Bytes tga = texbuild::WriteTga(5, 3, 3, rgb.data(), true, false);
    VMemoryInStream stream(tga.data(), tga.size(), false, "memory.tga");
    Image_cl image(1);
    ASSERT_EQ(image.Load(&stream), 0);
    EXPECT_EQ(Decoded(image, 3), rgb);
    qtest::MessageCapture capture;
    EXPECT_EQ(image.Load("lost.tga", nullptr), IMAGE_LOAD_NOT_FOUND);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "lost.tga"));
    Image_cl* copy = image.clone();
    EXPECT_EQ(copy->GetWidth(), 0);
    delete copy;
}
