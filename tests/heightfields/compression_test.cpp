// Heightmap block compression: the block layout by depth, the codes of the Part's fixture, sizes that
// stay uncompressed, and reading the blocks back through the heights.
#include "heightfieldworld.hpp"

#include "heightfieldprimitive.hpp"

#include <kesto/vtextureobject.hpp>

#include <cstring>

using namespace hftest;

namespace
{
using Compression = HeightfieldTest;

VTextureObject* CompressedCopy(const char* name, int width, int height, int bytes,
                               const std::vector<uint8_t>& texels)
{
    VTextureObject* texture = qtest::MakeHeightmapTexture(name, width, height, bytes, texels);
    texture->SetHeightmapCompression(true);
    CompressHeightmap(texture);
    return texture;
}

uint32_t Value(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}
} // namespace

TEST_F(Compression, TheFourByFourFixtureGivesItsCodesAndReadsBack)
{
    VTextureObject* texture =
        CompressedCopy("c_fixture", 4, 4, 1, Texels8(4, 4, [](int x, int y) { return y * 4 + x; }));
    ASSERT_TRUE(texture->GetHeightmapCompression());
    const uint8_t* block = texture->GetTextureDataPtr();
    EXPECT_EQ(block[0], 0);  // low
    EXPECT_EQ(block[1], 15); // high
    EXPECT_EQ(block[2], 0x40);
    EXPECT_EQ(block[3], 0x55);
    EXPECT_EQ(block[4], 0xAA);
    EXPECT_EQ(block[5], 0xFE);
    // The reader: code 0 the low value, 1 and 2 the thirds, 3 the high value.
    EXPECT_FLOAT_EQ(ReadCompressedHeightmapTexel(block, 4, 8, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(ReadCompressedHeightmapTexel(block, 4, 8, 3, 0), 15.0f * 0.3333f);
    EXPECT_FLOAT_EQ(ReadCompressedHeightmapTexel(block, 4, 8, 0, 2), 15.0f * 0.6666f);
    EXPECT_FLOAT_EQ(ReadCompressedHeightmapTexel(block, 4, 8, 3, 3), 15.0f);

    // Through a heightfield over it: (V - 127) x scale, V read from the blocks.
    FieldDesc desc;
    desc.rect[2] = desc.rect[3] = 3;
    desc.heightScale = 2.0f;
    desc.buildNow = 0;
    const int field = AddHeightfield(desc, texture);
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(3, 3, field), (15.0f - 127.0f) * 2.0f);
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(1, 1, field), (15.0f * 0.3333f - 127.0f) * 2.0f);
}

TEST_F(Compression, BlocksByDepthAndSizesThatStayUncompressed)
{
    // Width not a multiple of 4: the data stays and the flag is cleared.
    VTextureObject* odd = CompressedCopy("c_odd", 6, 8, 1, Texels8(6, 8, [](int x, int y) { return x + y; }));
    EXPECT_FALSE(odd->GetHeightmapCompression());
    EXPECT_EQ(odd->GetTextureDataPtr()[7], 2);

    // 32 bits, two blocks side by side: each block's low and high value before its own codes.
    std::vector<uint8_t> texels(8 * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const uint32_t v = x < 4 ? 1000u + uint32_t(x + y) : 5000000u + uint32_t(3 * (x + y));
            std::memcpy(&texels[size_t(y * 8 + x) * 4], &v, 4);
        }
    VTextureObject* wide = CompressedCopy("c_wide", 8, 4, 4, texels);
    ASSERT_TRUE(wide->GetHeightmapCompression());
    const uint8_t* data = wide->GetTextureDataPtr();
    EXPECT_EQ(Value(data, 4), 1000u);
    EXPECT_EQ(Value(data + 4, 4), 1006u);
    EXPECT_EQ(Value(data + 12, 4), 5000000u + 12u);
    EXPECT_EQ(Value(data + 16, 4), 5000000u + 30u);
    // Row 0 holds 1000..1003 against the thresholds 1001, 1003 and 1004: codes 0, 0, 1, 1.
    EXPECT_EQ(data[8], 0x50);

    // A flat 16-bit block stores low = high = v and reads v everywhere.
    VTextureObject* flat16 =
        CompressedCopy("c_flat16", 4, 4, 2, Texels16(4, 4, [](int, int) { return 0x7F40; }));
    ASSERT_TRUE(flat16->GetHeightmapCompression());
    EXPECT_EQ(Value(flat16->GetTextureDataPtr(), 2), 0x7F40u);
    EXPECT_EQ(Value(flat16->GetTextureDataPtr() + 2, 2), 0x7F40u);
    EXPECT_FLOAT_EQ(ReadCompressedHeightmapTexel(flat16->GetTextureDataPtr(), 4, 16, 2, 1), float(0x7F40));

    // A flat 8-bit block above 127 keeps 127 as its low value, and every texel reads the high one.
    VTextureObject* flat8 = CompressedCopy("c_flat8", 4, 4, 1, Texels8(4, 4, [](int, int) { return 200; }));
    EXPECT_EQ(flat8->GetTextureDataPtr()[0], 127);
    EXPECT_EQ(flat8->GetTextureDataPtr()[1], 200);
    EXPECT_EQ(flat8->GetTextureDataPtr()[2], 0xFF);
    EXPECT_FLOAT_EQ(ReadCompressedHeightmapTexel(flat8->GetTextureDataPtr(), 4, 8, 1, 2), 200.0f);
}

TEST_F(Compression, TwentyFourBitBlocksKeepTheirRealLowAndHighValue)
{
    // Values above 8,355,585 (the start the low value would have had): the block's low and high value
    // are its smallest and largest texel, so the codes spread over the block's own range.
    std::vector<uint8_t> texels(4 * 4 * 3);
    for (int i = 0; i < 16; ++i)
    {
        const uint32_t v = 0x900000u + uint32_t(i) * 0x10000u;
        texels[size_t(i) * 3] = uint8_t(v), texels[size_t(i) * 3 + 1] = uint8_t(v >> 8),
                           texels[size_t(i) * 3 + 2] = uint8_t(v >> 16);
    }
    VTextureObject* texture = CompressedCopy("c_24", 4, 4, 3, texels);
    ASSERT_TRUE(texture->GetHeightmapCompression());
    const uint8_t* block = texture->GetTextureDataPtr();
    EXPECT_EQ(Value(block, 3), 0x900000u);
    EXPECT_EQ(Value(block + 3, 3), 0x9F0000u);
    // Thresholds at a quarter, a half and three quarters of the range: rows of codes 0, 1, 2 and 3.
    EXPECT_EQ(block[6], 0x00);
    EXPECT_EQ(block[7], 0x55);
    EXPECT_EQ(block[8], 0xAA);
    EXPECT_EQ(block[9], 0xFF);
    EXPECT_FLOAT_EQ(ReadCompressedHeightmapTexel(block, 4, 24, 3, 3), float(0x9F0000));
}
