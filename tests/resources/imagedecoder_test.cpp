// The image decoder's checks before decoding, and bitmap files read through it: damaged headers are
// refused with their reason before the decoder sizes anything from them; valid files of every
// format still decode.
#include "messagecapture.hpp"
#include "tempdir.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreimagedecoder.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Reads standard base64 up to the first character outside its alphabet, which includes the '='
// padding. Fewer than 8 bits left over at that point are dropped.
Bytes Decode64(const std::string& text)
{
    auto value = [](char c) -> int
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    Bytes out;
    int bits = 0, collected = 0;
    for (char c : text)
    {
        const int v = value(c);
        if (v < 0)
            break;
        // Each character adds 6 bits, and a byte goes out once 8 are waiting. For "QUI=", Q (16)
        // and U (20) give 1044, and 1044 >> 4 is 65, 'A'. The 4 bits left over and I (8) give 'B',
        // and '=' ends the loop.
        bits = (bits << 6) | v;
        collected += 6;
        if (collected >= 8)
        {
            collected -= 8;
            out.push_back(uint8_t(bits >> collected));
        }
    }
    return out;
}

// A PNG whose only data chunk is empty: its next chunk's length is the deflate stream's bytes.
const Bytes kEmptyChunkPng = Decode64(
    "iVBORw0KGgoAAAANSUhEUgAAAAoAAAABCAYAAABKAAAAAAAAAElEQVR4nGP438Dwn4HhvzAAEq0DsRsNwpAAAAAASUVORK5CYII=");
// 54 bytes: the second data chunk claims 0x7FFFF000 bytes.
const Bytes kLongChunkPng =
    Decode64("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAAUlEQVR4duaE5n//8ABJREFU");

// Callback for the stb writers, with the target Bytes passed as context. It appends and never
// clears, because one image may arrive in several pieces.
void Append(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A 4 x 2 RGBA image with a different colour per texel.
std::vector<uint8_t> Texels()
{
    std::vector<uint8_t> texels;
    // Texel 3 becomes 90, 165, 200, 255. The largest product is 30 * 7 = 210, so no channel wraps,
    // and the odd and even texels differ strongly in blue.
    for (int i = 0; i < 8; ++i)
        texels.insert(texels.end(), {uint8_t(30 * i), uint8_t(255 - 30 * i), uint8_t(i & 1 ? 200 : 10), 255});
    return texels;
}

enum Format
{
    PNG,
    BMP,
    TGA,
    TGA_RLE,
    JPEG
};

// Encodes the Texels() image in memory. A format without a case would give empty bytes.
Bytes Write(Format format)
{
    const std::vector<uint8_t> texels = Texels();
    Bytes out;
    // This is a global switch of the stb writer, so it is set on every call. Otherwise a
    // run-length file written earlier would change the next plain TGA.
    stbi_write_tga_with_rle = format == TGA_RLE ? 1 : 0;
    switch (format)
    {
    // The last argument is the row stride: 4 texels of 4 bytes make 16.
    case PNG: stbi_write_png_to_func(Append, &out, 4, 2, 4, texels.data(), 16); break;
    case BMP: stbi_write_bmp_to_func(Append, &out, 4, 2, 4, texels.data()); break;
    case TGA:
    case TGA_RLE: stbi_write_tga_to_func(Append, &out, 4, 2, 4, texels.data()); break;
    case JPEG: stbi_write_jpg_to_func(Append, &out, 4, 2, 4, texels.data(), 90); break;
    }
    return out;
}

// The CRC-32 that PNG puts after each chunk. It covers the chunk's type and data but not its
// length field.
uint32_t Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        // Handles one bit per round. 0u - (crc & 1u) is all ones when the low bit is set and 0
        // otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores numbers with the highest byte first, so 0x1000 is written as 0, 0, 0x10, 0. The
// caller provides room for 4 bytes.
void PutBig32(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// Returns the offset of the chunk's length field, so the type is at +4 and the data at +8. The
// result is npos when no chunk matches.
size_t FindChunk(const Bytes& png, const char* type)
{
    // The first 8 bytes are the PNG signature. The bound keeps the length and type fields
    // readable.
    for (size_t at = 8; at + 8 <= png.size();)
    {
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at;
        // Length, type and CRC take 12 bytes besides the data. The 13-byte IHDR at offset 8
        // therefore leads to 8 + 25 = 33.
        at += 12 + ((size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) |
                    png[at + 3]);
    }
    return std::string::npos;
}

// An empty result means the size check accepted the bytes. A refusal that wrote no reason would
// show up as "untouched".
std::string Refusal(const Bytes& bytes)
{
    char reason[200] = "untouched";
    const bool accepted = CheckImageSizes(bytes.data(), int(bytes.size()), reason, sizeof(reason));
    return accepted ? std::string() : std::string(reason);
}

// Decodes and compares with the texels written (JPEG: within its loss).
void ExpectDecodes(const Bytes& bytes, int tolerance)
{
    EXPECT_EQ(Refusal(bytes), "");
    int width = 0, height = 0;
    uint8_t* texels = DecodeImageRGBA(bytes.data(), int(bytes.size()), width, height);
    // Stops this helper before the comparison reads through a null pointer. The calling test goes
    // on.
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    const std::vector<uint8_t> expected = Texels();
    int worst = 0;
    // Keeps the largest difference of a single channel over all 32 bytes, so one bad byte cannot
    // be averaged away.
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(int(texels[i]) - int(expected[i])));
    EXPECT_LE(worst, tolerance);
    FreeDecodedImage(texels);
}
} // namespace

TEST(ImageDecoder, ValidFilesOfEveryFormatDecode)
{
    for (Format format : {PNG, BMP, TGA, TGA_RLE})
    {
        SCOPED_TRACE(int(format));
        ExpectDecodes(Write(format), 0);
    }
    // JPEG is lossy, so the test asks only that it is accepted, decodes and has the right width.
    const Bytes jpeg = Write(JPEG);
    EXPECT_EQ(Refusal(jpeg), "");
    int width = 0, height = 0;
    uint8_t* texels = DecodeImageRGBA(jpeg.data(), int(jpeg.size()), width, height);
    EXPECT_NE(texels, nullptr);
    EXPECT_EQ(width, 4);
    FreeDecodedImage(texels);
}

// A data chunk may be empty; the decoder copies its 0 bytes from a null buffer, which is harmless.
TEST(ImageDecoder, AnEmptyDataChunkBeforeTheDataDecodes)
{
    Bytes png = Write(PNG);
    const size_t data = FindChunk(png, "IDAT");
    ASSERT_NE(data, std::string::npos);
    // A complete chunk without data: 4 bytes of length 0, 4 of type and 4 left free for the CRC.
    uint8_t empty[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    // With no data, the CRC covers just the 4 type bytes.
    PutBig32(empty + 8, Crc32(empty + 4, 4));
    // Inserting at the offset of the length field puts the empty chunk directly before the real
    // one, so the data chunks stay consecutive as PNG requires.
    png.insert(png.begin() + std::ptrdiff_t(data), empty, empty + sizeof(empty));
    ExpectDecodes(png, 0);
}

TEST(ImageDecoder, SizesTheBytesCannotHoldAreRefusedBeforeDecoding)
{
    const Bytes png = Write(PNG), bmp = Write(BMP), tga = Write(TGA), rle = Write(TGA_RLE),
                jpeg = Write(JPEG);
    // Takes the bytes by value, so each case damages its own copy and the valid originals can be
    // used again. It overwrites in place, so the file size stays the same.
    auto patched = [](Bytes bytes, size_t at, std::initializer_list<uint8_t> values)
    {
        std::copy(values.begin(), values.end(), bytes.begin() + std::ptrdiff_t(at));
        return bytes;
    };
    // Skips the length and type of IHDR. The width is in the next 4 bytes and the height in the 4
    // after it.
    const size_t header = FindChunk(png, "IHDR") + 8;
    size_t frame = 2; // the first frame header of the JPEG
    // Starts behind the 2-byte start marker and steps from segment to segment. A segment's length
    // counts its own 2 bytes but not the marker, hence the extra 2. 0xC0 is a baseline frame and
    // 0xC2 a progressive one.
    while (jpeg[frame + 1] != 0xC0 && jpeg[frame + 1] != 0xC2)
        frame += 2 + ((size_t(jpeg[frame + 2]) << 8) | jpeg[frame + 3]);
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* reason; // part of the refusal's text
    };
    // BMP and TGA store the low byte first, so 0xE8, 3 is 1000, while PNG and JPEG store the high
    // byte first, so 0xEA, 0x60 is 60000. The PNG figure counts one filter byte per row: 4096 *
    // (4096 * 4 + 1) = 67112960. In the JPEG frame the height starts at +5, after marker, length
    // and precision.
    const Case cases[] = {
        {"empty data chunk, then a length past the end", kEmptyChunkPng, "PNG chunk claims"},
        {"second data chunk of 0x7FFFF000 bytes", kLongChunkPng, "PNG chunk claims 2147479552 bytes"},
        {"PNG of 4096 x 4096 in a few bytes", patched(png, header, {0, 0, 0x10, 0, 0, 0, 0x10, 0}),
         "4096 x 4096 texels needs 67112960 bytes of image data, more than its"},
        {"PNG wider than any image", patched(png, header, {0x7F, 0, 0, 0}), "larger than any image"},
        {"BMP of 1000 x 1000", patched(bmp, 18, {0xE8, 3, 0, 0, 0xE8, 3, 0, 0}),
         "1000 x 1000 texels needs more"},
        {"BMP data offset past the end", patched(bmp, 10, {0, 0, 1, 0}), "data offset runs past the end"},
        {"BMP cut inside its header", Bytes(bmp.begin(), bmp.begin() + 30), "header runs past the end"},
        {"TGA of 1000 x 1000", patched(tga, 12, {0xE8, 3, 0xE8, 3}), "1000 x 1000 texels needs more"},
        {"run-length TGA of 1000 x 1000", patched(rle, 12, {0xE8, 3, 0xE8, 3}), "1000 x 1000 texels"},
        {"TGA colour map past the end", patched(tga, 1, {1, 1, 0, 0, 0xFF, 0xFF, 24}),
         "colour map runs past"},
        {"JPEG of 60000 x 60000", patched(jpeg, frame + 5, {0xEA, 0x60, 0xEA, 0x60}), "60000 x 60000 texels"},
        {"JPEG segment past the end", patched(jpeg, 4, {0xFF, 0xF0}), "JPEG segment claims 65520 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Looks for a part of the text only, so the rest of the message may change without
        // breaking the test.
        EXPECT_NE(Refusal(c.bytes).find(c.reason), std::string::npos) << Refusal(c.bytes);
        int width = 0, height = 0, channels = 0;
        // The same bytes must also be turned down by the calls that read the header and decode,
        // not just by the check itself. A null result leaves nothing to free.
        EXPECT_FALSE(ReadImageInfo(c.bytes.data(), int(c.bytes.size()), width, height, channels));
        EXPECT_EQ(DecodeImageRGBA(c.bytes.data(), int(c.bytes.size()), width, height), nullptr);
    }
    // Not an image at all is the decoder's to refuse.
    const Bytes text = {'j', 'u', 's', 't', ' ', 's', 'o', 'm', 'e', ' ',
                        't', 'e', 'x', 't', '!', '!', '!', '!', '!'};
    EXPECT_EQ(Refusal(text), "");
    EXPECT_EQ(Refusal(Bytes{}), "the file is empty");
}

TEST(ImageDecoder, ABitmapFileRefusedSaysWhy)
{
    // The bitmap manager is shared by all tests, so it is purged here and again at the end.
    g_BitmapManager.PurgeUnusedResources();
    qtest::TempDir data;
    ASSERT_TRUE(data.Write("long.png", std::string(kLongChunkPng.begin(), kLongChunkPng.end())));
    ASSERT_TRUE(data.Write("empty.png", std::string(kEmptyChunkPng.begin(), kEmptyChunkPng.end())));
    const Bytes tga = Write(TGA);
    ASSERT_TRUE(data.Write("good.tga", std::string(tga.begin(), tga.end())));
    // The bitmaps are loaded by bare file name, so the temporary directory has to be known as a
    // data directory first.
    ASSERT_TRUE(Quelta::File.AddDataDirectory(data.Path().c_str()));
    {
        qtest::MessageCapture capture;
        // A refused file still gives a bitmap object. Its missing pixel data is what shows the
        // failure, so a null check on the result is not enough.
        QelBitmap_cl* refused = QelBitmap_cl::LoadBitmapA("long.png", 1);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->GetPixelData(), nullptr);
        EXPECT_TRUE(capture.Contains(qtest::kWarning,
                                     "Bitmap file 'long.png' could not be loaded: a PNG chunk "
                                     "claims 2147479552 bytes, more than the file holds"))
            << capture.Dump();
        EXPECT_EQ(QelBitmap_cl::LoadBitmapA("empty.png", 1)->GetPixelData(), nullptr);
        EXPECT_TRUE(
            capture.Contains(qtest::kWarning, "Bitmap file 'empty.png' could not be loaded: a PNG chunk"));
        QelBitmap_cl* good = QelBitmap_cl::LoadBitmapA("good.tga", 1);
        ASSERT_NE(good->GetPixelData(), nullptr);
        EXPECT_EQ(good->GetWidth(), 4);
        // The capture spans all three loads, so this also shows that the earlier failures did not
        // leave a warning under the good file's name.
        EXPECT_FALSE(capture.Contains(qtest::kWarning, "good.tga")) << capture.Dump();
    }
    // The file system is global, so the directory must not stay registered after the temporary one
    // goes out of scope.
    Quelta::File.RemoveAllDataDirectories();
    g_BitmapManager.PurgeUnusedResources();
}
