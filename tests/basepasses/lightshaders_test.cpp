// The light passes the light queries gather from the dynamic-light shader manager, and a point
// light's pass drawn over a floor against its hand-computed attenuation.
#include "basepassworld.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorelightshaders.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <engine/qelapirenderer.hpp>
#include <engine/qelapisurface.hpp>

#include <cmath>
#include <string>

namespace
{
using basetest::Rgba;

class LightShaders : public basetest::BasePassTest
{
protected:
    void SetUp() override
    {
        basetest::BasePassTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(AllocateLights(4 + 16));
        NumLightSlots = 4;
        g_DynlightShaders.AllocDynamicLightPrecalcTables();
    }
    void TearDown() override
    {
        NumLightSlots = 0;
        g_DynlightShaders.AllocDynamicLightPrecalcTables();
        g_RendererCore.bBumpmap = 1;
        g_RendererCore.bSpecularity = 1;
        basetest::BasePassTest::TearDown();
    }
    // A white point light (type 1) or spot (5) reaching the world.
    static void MakeLight(int light, int type, float intensity, float x, float y, float z)
    {
        LightSrcType[light] = uint16_t(type);
        LightSrcIntensity[light] = intensity;
        LightSrcColor[light] = VColorRef(255, 255, 255, 255);
        LightSrcPos[light] = VVertex3f(x, y, z);
        LightSrcDir[light][2] = -16384;
        LightSrcSpotAxisU[light][0] = 16384;
        LightSrcSpotAxisV[light][1] = 16384;
        LightSrcSpotAngle[light] = 40;
        LightSrcInfluenceMaskWorld[light] = 1;
        LightSrcInfluenceMaskEntity[light] = 1;
    }
    static LightShaderEntry& Entry(int kind, int model, int bump, int term, int transparent)
    {
        return g_DynlightShaders.GetEntry(kind, model, bump, term, transparent);
    }
};

TEST_F(LightShaders, TheBuiltInPassesComeAsOneStaticEntry)
{
    MakeLight(1, 1, 400.0f, 0, 0, 0);
    const LightShaderList_t shadow = GatherLightShaders(1, 64 | 16, nullptr, 0);
    ASSERT_EQ(shadow.m_iCount, 1u);
    EXPECT_EQ(shadow.m_pShaders[0], g_DynlightShaders.GetShadowShader(1));
    EXPECT_EQ(g_StaticLightShaderEntry.m_pShader, shadow.m_pShaders[0]);
    EXPECT_EQ(g_StaticLightShaderEntry.m_cLightPass, 0);

    const LightShaderList_t collapsed = GatherLightShaders(0, 16 | 4, nullptr, 0);
    ASSERT_EQ(collapsed.m_iCount, 1u);
    EXPECT_EQ(collapsed.m_pShaders[0], g_DynlightShaders.GetCollapsedLightShader());
    EXPECT_EQ(g_StaticLightShaderEntry.m_cLightPass, 1);
    // A transparent surface: no culling, alpha test with the transparency variants.
    EXPECT_EQ(collapsed.m_pShaders[0]->m_Shader.m_cCullMode, 0);
    EXPECT_EQ(collapsed.m_pShaders[0]->m_Shader.m_bAlphaTest, 1);

    const LightShaderList_t uncollapsed = GatherLightShaders(1, 2, nullptr, 0);
    ASSERT_EQ(uncollapsed.m_iCount, 1u);
    EXPECT_EQ(uncollapsed.m_pShaders[0], g_DynlightShaders.GetUncollapsedSpecShader(1));
    EXPECT_EQ(uncollapsed.m_pShaders[0]->m_Shader.m_cCullMode, 2);
    EXPECT_EQ(uncollapsed.m_pShaders[0]->m_Shader.m_bAlphaTest, 0);
}

TEST_F(LightShaders, PerPixelPassesComeFromTheEntryOfLightAndSurface)
{
    MakeLight(1, 1, 400.0f, 0, 0, 0);
    MakeLight(2, 5, 400.0f, 0, 0, 0);
    MakeLight(3, 6, 400.0f, 0, 0, 0);
    VTextureObject* normalMap = g_TextureManager.GetPlainWhiteTexture();
    struct Case
    {
        int light, flags;
        VTextureObject* normalMap;
        int specularity;
        LightShaderEntry* entry;
    };
    const Case cases[] = {
        {1, 16, nullptr, 0, &Entry(0, 0, 0, 0, 0)},
        {2, 16, nullptr, 0, &Entry(1, 0, 0, 0, 0)},
        {3, 16 | 8, nullptr, 0, &Entry(1, 1, 0, 0, 0)},
        {1, 16 | 4, normalMap, 0, &Entry(0, 0, 1, 0, 1)},
        // Specular wanted: specularity 7 selects level 4; without flag 2 the diffuse term.
        {1, 16 | 2, nullptr, 7, &Entry(0, 0, 0, 4, 0)},
        {1, 16, nullptr, 7, &Entry(0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        const LightShaderList_t list = GatherLightShaders(c.light, c.flags, c.normalMap, c.specularity);
        ASSERT_EQ(list.m_iCount, c.entry->m_iCount) << "light " << c.light << ", flags " << c.flags;
        for (unsigned int p = 0; p < list.m_iCount; ++p)
        {
            EXPECT_EQ(list.m_pShaders[p], c.entry->m_spShader[p].Get())
                << "light " << c.light << ", flags " << c.flags;
            EXPECT_EQ(list.m_pShaders[p]->m_Shader.m_cCullMode, (c.flags & 4) ? 0 : 2);
        }
    }
    // Without bump mapping a bump-mapped surface takes the flat entry; without specularity the
    // diffuse one.
    g_RendererCore.bBumpmap = 0;
    EXPECT_EQ(GatherLightShaders(1, 16, normalMap, 0).m_pShaders[0],
              Entry(0, 0, 0, 0, 0).m_spShader[0].Get());
    g_RendererCore.bSpecularity = 0;
    EXPECT_EQ(GatherLightShaders(1, 16 | 2, nullptr, 7).m_pShaders[0],
              Entry(0, 0, 0, 0, 0).m_spShader[0].Get());
}

TEST_F(LightShaders, APointLightsPassBrightensTheFloorByItsAttenuation)
{
    // Ten world units per pixel; the floor at height 0, the light 50 above its middle.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 10.0 * qtest::kScreenWidth, 0, 10.0 * qtest::kScreenHeight, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    ResyncStateCache();
    const Rgba floor{20, 20, 20, 255};
    MakeSurface(1, {floor, floor, floor, floor}, 0, 0);
    const uint32_t quad = AddQuad(1, 0, 0, 640, 480, 0);
    BuildChunks();
    const float intensity = 1000.0f, height = 50.0f;
    MakeLight(1, 1, intensity, 320, 240, height);

    Clear(Rgba{0, 0, 0, 255});
    const std::vector<unsigned int> floorList{quad};
    RenderOpaquePrimitivesBasePass(1, floorList.data());
    const LightShaderList_t passes = GatherLightShaders(1, 16, nullptr, 0);
    ASSERT_EQ(passes.m_iCount, 1u);
    Shader_t* pass = &passes.m_pShaders[0]->m_Shader;
    ApplyShaderPassState(pass);
    // The library's attenuation texture: the engine's test data folder lacks it, so it comes from
    // the base data, clamped and filtered as the library asks.
    const std::string base = qtest::SourcePath("data/base");
    ASSERT_TRUE(Quelta::File.AddDataDirectory(base.c_str()));
    VTextureObjectPtr attenuation;
    g_TextureManager.LoadTextureFile(attenuation, 0, nullptr, 0.0f,
                                     BuildTextureFlags(true, true, true, false, false, false) |
                                         TEXFLAG_NEVER_REUSE,
                                     "attenuation_lin.tex");
    Quelta::File.RemoveDataDirectory(base.c_str());
    ASSERT_TRUE(attenuation);
    ASSERT_EQ(attenuation->GetTextureWidth(), 64);
    pass->m_Stages[0].m_spTexture = attenuation.Get();
    pass->m_Stages[1].m_spTexture = attenuation.Get();
    // The stage textures, as the shader passes bind them.
    for (int unit = 0; unit < pass->m_iStageCount; ++unit)
    {
        g_TextureManager.BindTexture2D(pass->m_Stages[unit].m_spTexture.Get(), unit);
        EnableTexture2D(unit);
    }
    EnableVertexArray();
    uint32_t bound = 0;
    ASSERT_TRUE(BindPrimitiveChunk(quad, bound, false));
    SetPrimitiveCullMode(int(quad));
    ASSERT_TRUE(DrawChunkPrimitive(quad, true));
    ResetShaderPassState();
    DisableTexture2D(1);
    DisableTexture2D(0);
    EndFrame();

    // Pass colour: 0.4 x (intensity x 0.025)^2 = 250 of white. The first stage falls off linearly
    // to 0 at a quarter of the intensity in the floor's plane, the second over the height.
    const float reach = intensity / 4.0f;
    const float overHeight = 1.0f - height / reach;
    for (const auto& [px, py] : {std::pair{32, 24}, {40, 24}, {32, 35}, {45, 30}, {50, 40}, {2, 2}})
    {
        const float dx = 10.0f * px + 5.0f - 320.0f, dy = 10.0f * py + 5.0f - 240.0f;
        const float inPlane = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy) / reach);
        const float expected = std::min(255.0f, 20.0f + 250.0f * inPlane * overHeight);
        const Rgba pixel = Pixel(px, py);
        EXPECT_NEAR(pixel.r, expected, 5.0f) << "pixel " << px << ", " << py;
        EXPECT_EQ(pixel.r, pixel.b);
        EXPECT_EQ(pixel.r, pixel.g);
    }
}

} // namespace

namespace
{
TEST_F(LightShaders, TheRendererForwardsToTheDynamicLightManager)
{
    QelRenderer_cl& renderer = Quelta::Renderer;
    renderer.SetPixelLightingAttenuationBias(2.0f);
    EXPECT_EQ(renderer.GetPixelLightingAttenuationBias(), 1.0f);
    EXPECT_EQ(g_DynlightShaders.GetPixelLightingAttenuationBias(), 1.0f);
    renderer.SetPixelLightingAttenuationBias(0.05f);
    g_RendererCore.bLightRangeCutoff = 0;

    short version[4] = {-1, -1, -1, -1};
    EXPECT_EQ(renderer.GetDynLightFileVersion(version[0], version[1], version[2], version[3]), 1);
    EXPECT_EQ(version[0], 3);
    EXPECT_EQ(version[1] | version[2] | version[3], 0);

    // Switching the light range cut-off marks the light radii for an update; the same value again
    // does not.
    g_DynlightShaders.UpdateLightRadii();
    ASSERT_FALSE(g_DynlightShaders.IsUpdateNeeded());
    renderer.SetLightRangeCutoff(QEL_CFG_OFF);
    EXPECT_FALSE(g_DynlightShaders.IsUpdateNeeded());
    renderer.SetLightRangeCutoff(QEL_CFG_ON);
    EXPECT_TRUE(g_DynlightShaders.IsUpdateNeeded());
    renderer.SetLightRangeCutoff(QEL_CFG_OFF);
}
} // namespace
