// The engine's DXT coder: blocks byte by byte, the wrapper's choice of OpenGL call, and the blocks
// as OpenGL stores and decodes them.
#include "texturetest.hpp"

#include <cstdlib>
#include <vector>

namespace
{
using gltest::CountingGL;
using texturetest::TextureTest;

// Calls CompressDXTImage and hands the blocks over as a vector; an empty one means refusal. The
// coder's output is a new[] array that belongs to the caller, so it's copied and then deleted
// here.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& texels, int width, int height, GLenum source,
                              GLenum target)
{
    uint8_t* out = nullptr;
    int bytes = 0;
    if (!CompressDXTImage(texels.data(), width, height, source, target, out, bytes))
        return {};
    std::vector<uint8_t> blocks(out, out + bytes);
    delete[] out;
    return blocks;
}

std::vector<uint8_t> Block(std::initializer_list<int> bytes)
{
    std::vector<uint8_t> out;
    for (int b : bytes)
        out.push_back(uint8_t(b));
    return out;
}

TEST(DXTBlocks, TheCasesOfTheBlockTable)
{
    InitFastDXT(true, true, false, false, 1);
    // One opaque colour: both endpoints that colour, every index 0; the same in DXT1 with alpha.
    std::vector<uint8_t> one(16 * 4);
    for (int t = 0; t < 16; ++t)
        one[size_t(t * 4)] = 255, one[size_t(t * 4 + 1)] = 128, one[size_t(t * 4 + 2)] = 8,
                       one[size_t(t * 4 + 3)] = 200;
    // Cut to 5:6:5, the colour 255, 128, 8 becomes 31, 32, 1, which is 0xFC01. Endpoints are
    // stored low byte first, so the block starts 01 FC 01 FC.
    const uint16_t c = uint16_t((31 << 11) | (32 << 5) | 1);
    const std::vector<uint8_t> solid = Block({c & 255, c >> 8, c & 255, c >> 8, 0, 0, 0, 0});
    EXPECT_EQ(Compress(one, 4, 4, GL_RGBA, GL_COMPRESSED_RGB_S3TC_DXT1_EXT), solid);
    EXPECT_EQ(Compress(one, 4, 4, GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT), solid);

    // Every alpha 127 or less: the transparent block.
    std::vector<uint8_t> clear = one;
    // Alphas from 0 to 120. With equal endpoints index 3 means transparent in DXT1, so all index
    // bits are set.
    for (int t = 0; t < 16; ++t)
        clear[size_t(t * 4 + 3)] = uint8_t(t * 8);
    EXPECT_EQ(Compress(clear, 4, 4, GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT),
              Block({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    // DXT5 with alphas 0 and 255: alpha0 255, alpha1 0, index 0 for 255 and 1 for 0.
    std::vector<uint8_t> twoAlphas = one;
    for (int t = 0; t < 16; ++t)
        twoAlphas[size_t(t * 4 + 3)] = t % 2 ? 0 : 255;
    std::vector<uint8_t> dxt5 = Compress(twoAlphas, 4, 4, GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    ASSERT_EQ(dxt5.size(), 16u);
    // The 16 indices of 3 bits fill six bytes, low byte first: joined to one number, texel t lies
    // at bit 3 * t, across byte borders.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= uint64_t(dxt5[size_t(2 + i)]) << (8 * i);
    EXPECT_EQ(dxt5[0], 255);
    EXPECT_EQ(dxt5[1], 0);
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ((bits >> (3 * t)) & 7, t % 2 ? 1u : 0u) << t;
    // All alphas 128: 80 80 and six zero bytes; the colour block follows.
    std::vector<uint8_t> half = one;
    for (int t = 0; t < 16; ++t)
        half[size_t(t * 4 + 3)] = 128;
    dxt5 = Compress(half, 4, 4, GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    EXPECT_EQ(std::vector<uint8_t>(dxt5.begin(), dxt5.begin() + 8), Block({0x80, 0x80, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(dxt5.begin() + 8, dxt5.end()), solid);
    // DXT3: the top four bits of each alpha, even texels in the low nibble.
    std::vector<uint8_t> dxt3 = Compress(clear, 4, 4, GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT);
    // Byte k holds texels 2k and 2k + 1, whose alphas are eight times their number. For k = 3
    // these are 48 and 56; both have top bits 3, so the byte is 0x33.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(dxt3[size_t(k)], ((((2 * k + 1) * 8) & 0xF0) | (((2 * k) * 8) >> 4))) << k;
    // An RGB source gives opaque alpha blocks of eight 0xFF bytes.
    std::vector<uint8_t> rgb(8 * 4 * 3, 60);
    const std::vector<uint8_t> fromRgb = Compress(rgb, 8, 4, GL_RGB, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    ASSERT_EQ(fromRgb.size(), 32u) << "two blocks";
    // With equal endpoints index 7 stands for 255, so a block of set bits decodes to full alpha.
    // In DXT5 the alpha half comes first, at the start of each 16 bytes.
    for (int block = 0; block < 2; ++block)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(fromRgb[size_t(block * 16 + k)], 0xFF);
    // Sizes that are not multiples of 4 and unknown formats give nothing.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int bytes = 5;
    EXPECT_FALSE(CompressDXTImage(rgb.data(), 6, 8, GL_RGB, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, out, bytes));
    EXPECT_FALSE(
        CompressDXTImage(rgb.data(), 8, 4, GL_LUMINANCE, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, out, bytes));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(bytes, 0);
}

// On noisy blocks (full-range noise, two extreme colours, a narrow band): every colour index names
// the palette entry nearest to the texel cut to 5:6:5 (distance: the sum of squared differences
// shifted right by 2; the lower entry on a tie), and every DXT5 alpha index is the one of the
// alpha scale.
TEST(DXTBlocks, EveryIndexNamesTheNearestEntry)
{
    InitFastDXT(true, true, false, false, 1);
    uint32_t seed = 7;
    auto next = [&]
    {
        // A linear congruential generator with a fixed seed, so a failure repeats. The upper 16
        // bits are used because the lowest bits of such a generator run in short cycles.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    int checked = 0;
    for (int kind = 0; kind < 3; ++kind)
        for (int n = 0; n < 200; ++n)
        {
            uint8_t texels[64];
            for (int i = 0; i < 64; ++i)
                texels[i] = kind == 0   ? uint8_t(next())
                            : kind == 1 ? (next() & 1 ? 255 : 0)
                                        : uint8_t(120 + next() % 9);
            uint8_t block[16];
            CompressDXT5AlphaBlock(texels, block);
            CompressDXTColorBlock(texels, block + 8);

            const int a0 = block[0], a1 = block[1];
            uint64_t alphaBits = 0;
            for (int i = 0; i < 6; ++i)
                alphaBits |= uint64_t(block[2 + i]) << (8 * i);
            const uint16_t e0 = uint16_t(block[8] | (block[9] << 8)),
                           e1 = uint16_t(block[10] | (block[11] << 8));
            // Widens the endpoints by shifts alone, so a full channel of 31 becomes 248 and not
            // 255. The texels in q are cut the same way, which keeps both sides of the distance on
            // one scale.
            const int c0[3] = {(e0 >> 11) << 3, ((e0 >> 5) & 63) << 2, (e0 & 31) << 3};
            const int c1[3] = {(e1 >> 11) << 3, ((e1 >> 5) & 63) << 2, (e1 & 31) << 3};
            int palette[4][3];
            for (int ch = 0; ch < 3; ++ch)
            {
                palette[0][ch] = c0[ch];
                palette[1][ch] = c1[ch];
                // The two mixed entries are two thirds of one endpoint and one third of the other,
                // in whole steps of 4: 248 and 0 give (0 + 2 * 62) / 3 = 41, so 164, and 80 for
                // the entry after it.
                palette[2][ch] = ((c1[ch] / 4 + 2 * (c0[ch] / 4)) / 3) * 4;
                palette[3][ch] = ((c0[ch] / 4 + 2 * (c1[ch] / 4)) / 3) * 4;
            }
            const uint32_t indices = uint32_t(block[12]) | uint32_t(block[13]) << 8 |
                                     uint32_t(block[14]) << 16 | uint32_t(block[15]) << 24;
            for (int t = 0; t < 16; ++t)
            {
                const int q[3] = {texels[4 * t] & 0xF8, texels[4 * t + 1] & 0xFC, texels[4 * t + 2] & 0xF8};
                int best = 0, bestDistance = 1 << 30;
                for (int e = 0; e < 4; ++e)
                {
                    int d = 0;
                    // Texels and entries are multiples of 4, so their squared differences are
                    // multiples of 16 and the shift loses nothing.
                    for (int ch = 0; ch < 3; ++ch)
                        d += ((q[ch] - palette[e][ch]) * (q[ch] - palette[e][ch])) >> 2;
                    if (d < bestDistance)
                        bestDistance = d, best = e;
                }
                EXPECT_EQ(int((indices >> (2 * t)) & 3), best)
                    << "kind " << kind << " block " << n << " texel " << t;

                int alphaIndex = 0;
                // Equal endpoints leave no scale, and the division below would be by zero.
                if (a0 != a1)
                {
                    // p is the alpha's place on the scale from a1 to a0 in sevenths: 28672 is 7 *
                    // 4096, so the shift by 16 leaves fourteenths, and adding 1 and halving rounds
                    // them. With a0 255, a1 0 and alpha 128 it's 4096 * 112 shifted to 7, so p is
                    // 4.
                    const int p = (((((texels[4 * t + 3] - a1) * 32) * (28672 / (a0 - a1))) >> 16) + 1) >> 1;
                    // Index 0 is alpha0, 1 is alpha1 and 2 to 7 run from alpha0 down to alpha1,
                    // hence 8 - p between the ends.
                    alphaIndex = p == 0 ? 1 : p >= 7 ? 0 : 8 - p;
                }
                EXPECT_EQ(int((alphaBits >> (3 * t)) & 7), alphaIndex) << "kind " << kind << " block " << n;
                ++checked;
            }
            if (HasFailure())
                return;
        }
    EXPECT_EQ(checked, 3 * 200 * 16);
}

TEST_F(TextureTest, TheWrapperCompressesWhatItCanAndLeavesTheRestToOpenGL)
{
    std::vector<uint8_t> texels(8 * 8 * 4, 90);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    int64_t sourceBefore = 0, compressedBefore = 0;
    GetDXTByteCounters(sourceBefore, compressedBefore);
    {
        CountingGL spy;
        TexImage2DWrapper(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 4, 0, GL_RGBA,
                          GL_UNSIGNED_BYTE, texels.data());
        EXPECT_EQ(spy.Count("CompressedTexImage2DARB"), 1);
        EXPECT_EQ(spy.Count("TexImage2D"), 0);
        spy.Reset();
        // A width of 6, a height of 2 and an uncompressed target: three cases the coder leaves
        // alone, each passed on as one plain TexImage2D.
        TexImage2DWrapper(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 6, 8, 0, GL_RGBA,
                          GL_UNSIGNED_BYTE, texels.data());
        TexImage2DWrapper(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 2, 0, GL_RGBA,
                          GL_UNSIGNED_BYTE, texels.data());
        TexImage2DWrapper(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        EXPECT_EQ(spy.Count("TexImage2D"), 3);
        EXPECT_EQ(spy.Count("CompressedTexImage2DARB"), 0);
        spy.Reset();
        // Without pixels there is no call at all, not even one that reserves storage.
        TexImage2DWrapper(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        EXPECT_EQ(spy.Total(), 0) << spy.Dump();
        CompressedTexImage2DWrapper(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 4, texels.data());
        CompressedTexImage2DWrapper(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, texels.data());
        EXPECT_EQ(spy.Count("CompressedTexImage2DARB"), 1);
    }
    int64_t source = 0, compressed = 0;
    GetDXTByteCounters(source, compressed);
    // Of the uploads counted here just the first went through the coder: 8 * 4 texels of 4 bytes
    // in, two blocks of 16 bytes out.
    EXPECT_EQ(source - sourceBefore, 8 * 4 * 4);
    EXPECT_EQ(compressed - compressedBefore, 32);

    // 0x83F0 with an RGBA source becomes 0x83F1: one-bit alpha.
    std::vector<uint8_t> halfClear(4 * 4 * 4, 255);
    // The first two rows are clear and the last two opaque, so bytes 3 and 63, the alphas of the
    // first and last texel, show that the alpha survived.
    for (int t = 0; t < 8; ++t)
        halfClear[size_t(t * 4 + 3)] = 0;
    TexImage2DWrapper(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      halfClear.data());
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    std::vector<uint8_t> back(4 * 4 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back[3], 0);
    EXPECT_EQ(back[63], 255);
    glDeleteTextures(1, &name);
    // The test bound a texture by direct OpenGL calls and then deleted it, so what the manager has
    // cached about its texture units can't be relied on.
    g_TextureManager.ResetTextureUnitCache();
}

// OpenGL keeps our blocks as they are and decodes them like DecompressDXTImage, but for the low
// bits OpenGL fills by replicating.
TEST_F(TextureTest, OpenGLStoresOurBlocksAndDecodesThemLikeTheSoftwareDecoder)
{
    const int side = 32;
    std::vector<uint8_t> texels(size_t(side * side * 4));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            uint8_t* t = &texels[size_t((y * side + x) * 4)];
            // Four different patterns: red rises by column, green falls by row from 255 to 69,
            // blue is a product that wraps at 256 and alpha runs from 0 to 248, so both sides of
            // the DXT1 limit of 127 occur.
            t[0] = uint8_t(x * 8);
            t[1] = uint8_t(255 - y * 6);
            t[2] = uint8_t((x * y) & 255);
            t[3] = uint8_t((x + y) * 4);
        }
    for (GLenum format : {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                          GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT})
    {
        const std::vector<uint8_t> blocks = Compress(texels, side, side, GL_RGBA, format);
        ASSERT_FALSE(blocks.empty());
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        CompressedTexImage2DWrapper(GL_TEXTURE_2D, 0, format, side, side, blocks.data());
        GLint size = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
        ASSERT_EQ(size_t(size), blocks.size());
        std::vector<uint8_t> stored(blocks.size());
        glGetCompressedTexImage(GL_TEXTURE_2D, 0, stored.data());
        EXPECT_EQ(stored, blocks) << std::hex << format;

        std::vector<uint8_t> decodedByGL(size_t(side * side * 4));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, decodedByGL.data());
        uint8_t* ours = nullptr;
        int bytes = 0;
        ASSERT_TRUE(DecompressDXTImage(blocks.data(), side, side, format, GL_RGBA, ours, bytes));
        int worst = 0;
        for (int i = 0; i < bytes; ++i)
            worst = std::max(worst, std::abs(int(ours[i]) - int(decodedByGL[size_t(i)])));
        // Colours differ by the replicated low bits and the rounding of the thirds; a 4-bit alpha
        // by up to 15 (x 16 against x 17).
        EXPECT_LE(worst, 15) << std::hex << format;
        // Against the source the coder stays close.
        long long error = 0;
        // Alpha is left out, and for DXT1 with alpha so are texels of alpha 127 or less, whose
        // colour is lost. i | 3 is the alpha byte of the same texel: 4, 5 and 6 give 7.
        for (int i = 0; i < bytes; ++i)
            if (i % 4 != 3 && (format != GL_COMPRESSED_RGBA_S3TC_DXT1_EXT || texels[size_t(i | 3)] > 127))
                error += std::abs(int(ours[i]) - int(texels[size_t(i)]));
        EXPECT_LT(double(error) / (side * side * 3), 12.0) << std::hex << format;
        delete[] ours;
        glDeleteTextures(1, &name);
    }
    g_TextureManager.ResetTextureUnitCache();
}

} // namespace
