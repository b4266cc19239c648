// Shadow maps and the dummy page through OpenGL: a bound map's texels equal its decoding, also after
// an unload, with its texture matrix; black without a map; the dummy page's texels.
#include "littest.hpp"

#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreshadowmapbind.hpp>

#include <GL/gl.h>

#include <algorithm>

using littest::LitTest;

namespace
{
// Reads level 0 of a texture back from OpenGL, with channels bytes per texel to match format, and
// returns its size through width and height. It binds on unit 0, so the state of unit 1, which the
// tests examine, is untouched.
std::vector<uint8_t> ReadTexels(VTextureObject* texture, GLenum format, int channels, int& width, int& height)
{
    g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, texture->m_handle);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> texels(size_t(width) * size_t(height) * size_t(channels));
    // Rows are written without padding. With the default alignment of 4, a row whose byte length
    // is not a multiple of 4 would be padded, and the read would run past the end of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, texels.data());
    // The texture was bound directly and not through the texture manager. Its record of the units
    // is dropped, so that a later bind is not skipped as already done.
    g_TextureManager.ResetTextureUnitCache();
    return texels;
}

// The unit's texture matrix and bound 2D texture, read from OpenGL.
struct UnitState
{
    std::vector<float> matrix;
    GLuint bound;
};
// Both queries answer for the active unit, so the wanted unit is selected first and unit 0 again
// afterwards.
UnitState ReadUnit(int unit)
{
    g_GL.ActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    float m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
    g_TextureManager.ResetTextureUnitCache();
    return {std::vector<float>(m, m + 16), GLuint(bound)};
}

const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace

TEST_F(LitTest, BoundShadowMapHoldsItsDecodingAndMatrixAlsoAfterAnUnload)
{
    ASSERT_TRUE(Load(litbuild::WriteLitFile(GoodFile()))) << m_Capture.Dump();
    StaticShadowMap* map = GetPrimitiveShadowMap(1, 1);
    ASSERT_NE(map, nullptr);
    // The buffer is sized by the padded sides, not the plain ones. For this map of 4 x 2 that
    // makes 8 bytes, as the comparison below confirms.
    std::vector<uint8_t> decoded(size_t(map->m_iPaddedWidth) * size_t(map->m_iPaddedHeight), 0);
    ASSERT_TRUE(DecodeShadowMapRLE(*map, decoded.data()));
    EXPECT_EQ(decoded, (std::vector<uint8_t>{0, 2, 4, 6, 8, 10, 12, 14}));

    // The second round shows that the compressed data outlives the texture: after EnsureUnloaded
    // the next bind builds the same texels and matrix again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "first bind" : "bind after an unload");
        ASSERT_TRUE(BindPrimitiveShadowMap(1, 1, 1));
        ASSERT_TRUE(map->IsLoaded());
        ASSERT_NE(map->GetTexture(), nullptr);
        EXPECT_STREQ(map->GetTexture()->GetFilename(), "<shadowmap:L1>");
        EXPECT_TRUE(map->GetTexture()->IsResourceFlagSet(512));
        // While loaded, a map counts its compressed data and its texture; after the unload below
        // only the data is left.
        EXPECT_EQ(map->GetMemSize(), int64_t(map->m_iDataSize) + map->GetTexture()->GetMemSize());
        const UnitState unit = ReadUnit(1);
        EXPECT_EQ(unit.bound, map->GetTexture()->m_handle);
        const float* expected = map->GetLightMapToShadowMap()->GetFloatPtr();
        EXPECT_EQ(unit.matrix, std::vector<float>(expected, expected + 16));
        int width = 0, height = 0;
        EXPECT_EQ(ReadTexels(map->GetTexture(), GL_LUMINANCE, 1, width, height), decoded);
        EXPECT_EQ(width, 4);
        EXPECT_EQ(height, 2);
        map->EnsureUnloaded();
        EXPECT_EQ(map->GetTexture(), nullptr);
        EXPECT_EQ(map->GetMemSize(), int64_t(map->m_iDataSize));
    }
}

TEST_F(LitTest, WithoutAMapNothingIsBoundOrBlackIsAndAPageSizedMapHasTheIdentity)
{
    ASSERT_TRUE(Load(litbuild::WriteLitFile(GoodFile()))) << m_Capture.Dump();
    // Puts a real map with a scaling matrix on unit 1 first. Without a known state there, the
    // checks that texture or matrix stay unchanged would prove little.
    ASSERT_TRUE(BindPrimitiveShadowMap(1, 2, 1));
    const UnitState before = ReadUnit(1);
    EXPECT_FALSE(BindPrimitiveShadowMap(5, 1, 1));
    EXPECT_EQ(ReadUnit(1).bound, before.bound) << "nothing bound";

    // Unlike the plain bind, this one replaces the texture when the primitive has no map. The old
    // matrix may stay, since a plain black texture reads black at any coordinate.
    BindPrimitiveShadowMapOrBlack(5, 1, 1);
    const UnitState black = ReadUnit(1);
    EXPECT_EQ(black.bound, g_TextureManager.GetPlainBlackTexture()->m_handle);
    EXPECT_EQ(black.matrix, before.matrix) << "the matrix is left as it was";

    // A map of the page's own size: no matrix, the identity is loaded.
    std::vector<uint8_t> data;
    // Each round adds three bytes for 128 samples: the head 255 for a run of 127, the run's value
    // i, and i once more as a literal. 32 rounds give 4096 samples, which is 64 x 64.
    for (int i = 0; i < 64 * 64 / 128; ++i)
        data.insert(data.end(), {uint8_t(128 + 127), uint8_t(i), uint8_t(i)});
    // The test does not free this block after handing it over, so it comes from the engine's
    // allocator and not from the vector, which dies with the test.
    auto* block = static_cast<uint8_t*>(KestoAlloc_dbg(data.size(), __FILE__, __LINE__));
    std::copy(data.begin(), data.end(), block);
    StaticShadowMap* full =
        g_ShadowMapManager.CreateShadowMap(2, 1, block, uint32_t(data.size()), 64, 64, 0, 0);
    // The page size has to be known before the bind. As it equals the map's size, no scaling is
    // needed and the map has no matrix.
    full->SetLightmapSize(64, 64);
    ASSERT_TRUE(PrimShadowMapInfos[5].Allocate(1));
    PrimShadowMapInfos[5].SetEntry(0, full);
    BindPrimitiveShadowMapOrBlack(5, 2, 1);
    const UnitState identity = ReadUnit(1);
    // The scaling matrix of the earlier bind was still on the unit, so this shows that the
    // identity is really loaded and not just assumed.
    EXPECT_EQ(identity.matrix, kIdentity);
    EXPECT_EQ(identity.bound, full->GetTexture()->m_handle);
    int width = 0, height = 0;
    const std::vector<uint8_t> texels = ReadTexels(full->GetTexture(), GL_LUMINANCE, 1, width, height);
    ASSERT_EQ(texels.size(), 64u * 64u);
    EXPECT_EQ(texels[0], 0);
    EXPECT_EQ(texels[127], 0) << "a run of 127 and one literal per 128 samples";
    // Decoded samples are twice the stored value. Sample 128 opens the second round with i = 1 and
    // gives 2; the last sample has i = 31 and gives 62.
    EXPECT_EQ(texels[128], 2);
    EXPECT_EQ(texels[64 * 64 - 1], uint8_t(2 * 31));
}

TEST_F(LitTest, ShadowmapTextureLoadsThePrimitivesMapOrIsPlainBlack)
{
    ASSERT_TRUE(Load(litbuild::WriteLitFile(GoodFile()))) << m_Capture.Dump();
    StaticShadowMap* map = GetPrimitiveShadowMap(1, 1);
    ASSERT_NE(map, nullptr);
    map->EnsureUnloaded();
    ASSERT_EQ(map->GetTexture(), nullptr);

    // Here the light comes first and the primitive second, the reverse of GetPrimitiveShadowMap.
    // The map was unloaded above so that this call has to load it.
    VTextureObject* texture = Quelta::Shaders.GetShadowmapTexture(1, 1);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(map->IsLoaded()) << "loaded on demand";
    EXPECT_EQ(texture, map->GetTexture());
    EXPECT_STREQ(texture->GetFilename(), "<shadowmap:L1>");
    std::vector<uint8_t> decoded(size_t(map->m_iPaddedWidth) * size_t(map->m_iPaddedHeight), 0);
    ASSERT_TRUE(DecodeShadowMapRLE(*map, decoded.data()));
    int width = 0, height = 0;
    EXPECT_EQ(ReadTexels(texture, GL_LUMINANCE, 1, width, height), decoded);
    // Both maps of primitive 1 hold the same samples, so only the texture pointers tell them
    // apart.
    EXPECT_NE(Quelta::Shaders.GetShadowmapTexture(2, 1), texture) << "the map of the other light";

    // No map for the light, a primitive without maps, and numbers outside the world.
    const int cases[][2] = {{99, 1}, {1, 5}, {1, 0}, {1, -1}, {1, 1000000}};
    // Each pair must give the shared black texture and never null, even for primitive numbers that
    // are no valid table index.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "light " << c[0] << " primitive " << c[1]);
        VTextureObject* black = Quelta::Shaders.GetShadowmapTexture(c[0], c[1]);
        ASSERT_NE(black, nullptr);
        EXPECT_EQ(black, g_TextureManager.GetPlainBlackTexture());
        EXPECT_STREQ(black->GetFilename(), "<plainblack>");
    }
}

TEST_F(LitTest, DummyPageTexelsHoldTheDefaultLightmapColour)
{
    Quelta::Renderer.SetDefaultLightmapColor(VColorRef(255, 0, 255));
    EXPECT_EQ(Quelta::Renderer.GetDefaultLightmapColor(), VColorRef(255, 0, 255));
    EXPECT_FALSE(Load({}));
    ASSERT_NE(LightMapPages, nullptr);
    VTextureObject* texture = LightMapPages[0].m_spTexture.Get();
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(texture->GetFilename(), "<dummyLitPage>");
    int width = 0, height = 0;
    const std::vector<uint8_t> texels = ReadTexels(texture, GL_RGB, 3, width, height);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    size_t wrong = 0;
    // Counts the differing texels instead of checking each of the 65536 on its own, so a wrong
    // page gives one failure and not thousands.
    for (size_t i = 0; i < texels.size(); i += 3)
        wrong += texels[i] != 255 || texels[i + 1] != 0 || texels[i + 2] != 255;
    EXPECT_EQ(wrong, 0u);
    // The colour is a setting of the renderer and not of the loaded lighting, so the test's own
    // value is not left behind in it.
    Quelta::Renderer.SetDefaultLightmapColor(VColorRef());
}
