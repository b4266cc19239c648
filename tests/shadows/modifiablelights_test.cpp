// The modifiable lights pass on the offscreen context: which lights and primitives it draws, the
// pixel it adds against the product computed here (base texel x shadow map x colour x alpha), the
// alpha of a light brighter than it was baked, and patches and heightfields of the frame.
#include "basepassworld.hpp"

#include <pipeline/qelcoremodifiablelights.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using basetest::Rgba;

constexpr Rgba kBase{200, 160, 120, 255};

// The pass's contribution to one channel: texel x shadow map x colour x alpha, each in 0..1.
int Added(int texel, int shadow, int colour, int alpha)
{
    return int(std::lround(texel * (shadow / 255.0) * (colour / 255.0) * (alpha / 255.0)));
}

class ModifiableLights : public basetest::BasePassTest
{
protected:
    void SetUp() override
    {
        basetest::BasePassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_bSavedLighting = WorldLoadedWithLighting;
        WorldLoadedWithLighting = true;
        FreeLights();
        ASSERT_TRUE(AllocateLights(4 + 16));
        NumActiveLights = 0;
        MakeSurface(1, {kBase, kBase, kBase, kBase}, 4, 0);
        MakeSurface(2, {kBase, kBase, kBase, kBase}, 0, 0);
        // A white lightmap page: the base pass leaves the base texel.
        MakeLightmapPages(Rgba{255, 255, 255, 255});
    }
    void TearDown() override
    {
        for (uint32_t light = 1; light <= GetLightCapacity(); ++light)
        {
            KestoDealloc_dbg(LightSrcAffectedPrimitives[light]);
            LightSrcAffectedPrimitives[light] = nullptr;
        }
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
            PrimShadowMapInfos[p].Clear();
        WorldLoadedWithLighting = m_bSavedLighting;
        basetest::BasePassTest::TearDown();
    }
    // An active static light, modifiable, of that colour and intensity (baked at `baked`), influencing
    // the primitives.
    void AddLight(int light, VColorRef colour, float intensity, float baked,
                  const std::vector<uint32_t>& reached)
    {
        LightSrcModifiable[light] = 1;
        LightSrcDynamic[light] = 0;
        LightSrcColor[light] = colour;
        LightSrcIntensity[light] = intensity;
        LightSrcStaticIntensity[light] = baked;
        auto* list = static_cast<uint32_t*>(
            KestoAlloc_dbg(sizeof(uint32_t) * (reached.size() + 1), __FILE__, __LINE__));
        list[0] = uint32_t(reached.size());
        for (size_t i = 0; i < reached.size(); ++i)
            list[i + 1] = reached[i];
        KestoDealloc_dbg(LightSrcAffectedPrimitives[light]);
        LightSrcAffectedPrimitives[light] = list;
        ActiveLights[++NumActiveLights] = int16_t(light);
    }
    // The light's shadow map over the primitive's lightmap rectangle (the whole page): 4 x 4 samples
    // of one even value (the file keeps 7 bits of each sample).
    void AddShadowMap(uint32_t primitive, int light, uint8_t value)
    {
        auto* data = static_cast<uint8_t*>(KestoAlloc_dbg(2, __FILE__, __LINE__));
        data[0] = 128 + 16; // a run of 16 samples
        data[1] = uint8_t(value / 2);
        StaticShadowMap* map = g_ShadowMapManager.CreateShadowMap(light, 1, data, 2, 4, 4, 0, 0);
        ASSERT_NE(map, nullptr);
        map->SetLightmapSize(4, 4);
        PrimShadowMapInfo& info = PrimShadowMapInfos[primitive];
        StaticShadowMapPtr kept[4];
        const int count = info.m_iNumLights;
        for (int i = 0; i < count; ++i)
            kept[i] = info.m_pEntryPtr[i].Get();
        ASSERT_TRUE(info.Allocate(count + 1));
        for (int i = 0; i < count; ++i)
            info.SetEntry(i, kept[i].Get());
        info.SetEntry(count, map);
    }
    // One frame: the world's base pass, then the modifiable lights over the visible primitives.
    void DrawFrame(const std::vector<unsigned int>& visible)
    {
        ++g_FrameState.m_iFrameCounter;
        Clear(Rgba{0, 0, 0, 255});
        RenderLightmappedPolygons(int(m_Polygons.size()), m_Polygons.data());
        RenderOpaquePrimitivesBasePass(int(m_Polygons.size()), m_Polygons.data());
        if (!m_HigherOrder.empty())
            RenderPrimitiveBasePassCore(int(m_HigherOrder.size()), m_HigherOrder.data(), int(m_Fields.size()),
                                        m_Fields.data(), 0);
        RenderModifiableLightsCore(uint32_t(visible.size()), visible.data());
        EndFrame();
    }

    bool m_bSavedLighting = false;
    std::vector<unsigned int> m_HigherOrder, m_Fields;
};

bool Near(const Rgba& a, const Rgba& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

TEST_F(ModifiableLights, TheLitPixelIsTheBaseTexelTimesTheShadowMapTimesTheColourAddedToTheWorld)
{
    const uint32_t quad = AddQuad(1, 2, 2, 30, 30, 0);
    BuildChunks();
    const VColorRef colour(200, 100, 50, 255);
    AddLight(1, colour, 8.0f, 8.0f, {quad});
    AddShadowMap(quad, 1, 192);

    DrawFrame({quad});
    // The base pass leaves the texel (white page); the light adds its product to it, clamped at 255.
    const Rgba full = Pixel(10, 10);
    const Rgba expected{uint8_t(std::min(255, kBase.r + Added(kBase.r, 192, colour.r, 255))),
                        uint8_t(std::min(255, kBase.g + Added(kBase.g, 192, colour.g, 255))),
                        uint8_t(kBase.b + Added(kBase.b, 192, colour.b, 255)), 255};
    EXPECT_TRUE(Near(full, expected, 2)) << full << " expected " << expected;

    // Dimmed to a quarter: alpha 64.
    LightSrcIntensity[1] = 2.0f;
    const int alpha = 64;
    DrawFrame({quad});
    const Rgba dimmed = Pixel(10, 10);
    const Rgba product{uint8_t(kBase.r + Added(kBase.r, 192, colour.r, alpha)),
                       uint8_t(kBase.g + Added(kBase.g, 192, colour.g, alpha)),
                       uint8_t(kBase.b + Added(kBase.b, 192, colour.b, alpha)), 255};
    EXPECT_TRUE(Near(dimmed, product, 2)) << dimmed << " expected " << product;
    EXPECT_LT(dimmed.g, full.g);
    // Outside the quad nothing is drawn: the depth test is equal to what the world drew.
    EXPECT_TRUE(Near(Pixel(40, 40), Rgba{0, 0, 0, 255}, 0)) << Pixel(40, 40);
    // The state after the pass: depth less-or-equal, no blending, counter-clockwise front faces.
    EXPECT_EQ(g_GLState.iDepthFunc, 4u);
    EXPECT_EQ(g_GLState.bBlending, 0);
    EXPECT_EQ(g_GLState.iFrontFace, 0);
    // The current colour is white again, not the light's, for the passes drawn after this one.
    GLfloat current[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, current);
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(current[c], 1.0f) << c;
}

TEST_F(ModifiableLights, OnlyBrighterModifiableStaticLightsDrawTheirTaggedLightmappedPrimitives)
{
    // One quad per case, each reached by its own light with its own shadow map.
    struct Case
    {
        const char* what;
        float intensity;
        uint8_t modifiable;
        uint16_t dynamic;
        bool visible, lightmapped, shadowMap, drawn;
    };
    const Case cases[] = {
        {"intensity 1.0", 1.0f, 1, 0, true, true, true, false},
        {"intensity 1.01", 1.01f, 1, 0, true, true, true, true},
        {"not modifiable", 2.0f, 0, 0, true, true, true, false},
        {"dynamic", 2.0f, 1, 1, true, true, true, false},
        {"not in the visible collection", 2.0f, 1, 0, false, true, true, false},
        {"not lightmapped", 2.0f, 1, 0, true, false, true, false},
        {"no shadow map for the light", 2.0f, 1, 0, true, true, false, false},
    };
    const int count = int(std::size(cases));
    ASSERT_LE(count + 1, int(GetLightCapacity()));
    std::vector<uint32_t> quads;
    std::vector<unsigned int> visible;
    for (int i = 0; i < count; ++i)
    {
        const float x = float(2 + (i % 4) * 15), y = float(2 + (i / 4) * 15);
        quads.push_back(AddQuad(cases[i].lightmapped ? 1 : 2, x, y, x + 12, y + 12, 0));
        if (cases[i].visible)
            visible.push_back(quads.back());
    }
    BuildChunks();
    for (int i = 0; i < count; ++i)
    {
        const Case& c = cases[i];
        // A list entry past the primitive table comes first: it is skipped.
        AddLight(i + 1, VColorRef(255, 255, 255, 255), c.intensity, 2.0f, {9999, quads[size_t(i)]});
        LightSrcModifiable[i + 1] = c.modifiable;
        LightSrcDynamic[i + 1] = c.dynamic;
        if (c.shadowMap)
            AddShadowMap(quads[size_t(i)], i + 1, 254);
    }
    // A light without a list draws nothing either.
    ActiveLights[++NumActiveLights] = int16_t(count + 1);
    LightSrcModifiable[count + 1] = 1;
    LightSrcIntensity[count + 1] = 2.0f;

    DrawFrame(visible);
    for (int i = 0; i < count; ++i)
    {
        const float x = float(2 + (i % 4) * 15), y = float(2 + (i / 4) * 15);
        const Rgba pixel = Pixel(int(x) + 6, int(y) + 6);
        EXPECT_EQ(pixel.g > kBase.g + 10, cases[i].drawn) << cases[i].what << ": " << pixel;
    }

    // Without a lighting-information file the pass draws nothing.
    WorldLoadedWithLighting = false;
    DrawFrame(visible);
    EXPECT_TRUE(Near(Pixel(2 + 15 + 6, 8), kBase, 1)) << Pixel(2 + 15 + 6, 8);
}

TEST_F(ModifiableLights, ABrighterLightThanBakedKeepsFullAlphaAndABakedIntensityOf0IsNoDivision)
{
    struct Case
    {
        float intensity, baked;
        int alpha;
    };
    for (const Case& c : {Case{4.0f, 4.0f, 255}, Case{2.0f, 4.0f, 128}, Case{12.0f, 4.0f, 255},
                          Case{1.01f, 4.0f, 64}, Case{3.0f, 0.0f, 255}})
    {
        LightSrcColor[1] = VColorRef(10, 20, 30, 0);
        LightSrcIntensity[1] = c.intensity;
        LightSrcStaticIntensity[1] = c.baked;
        const VColorRef colour = GetModifiableLightColor(1);
        EXPECT_EQ(int(colour.a), c.alpha) << c.intensity << " baked at " << c.baked;
        EXPECT_EQ(colour.r, 10);
        EXPECT_EQ(colour.b, 30);
    }
    // Drawn: three times as bright as baked lights at least as much as at the baked intensity.
    const uint32_t quad = AddQuad(1, 2, 2, 30, 30, 0);
    BuildChunks();
    AddLight(1, VColorRef(120, 120, 120, 255), 4.0f, 4.0f, {quad});
    AddShadowMap(quad, 1, 128);
    DrawFrame({quad});
    const Rgba baked = Pixel(10, 10);
    LightSrcIntensity[1] = 12.0f;
    DrawFrame({quad});
    const Rgba brighter = Pixel(10, 10);
    EXPECT_TRUE(Near(brighter, baked, 1)) << brighter << " against " << baked;
    EXPECT_GT(baked.g, kBase.g + 20) << baked;
}

TEST_F(ModifiableLights, PatchesAndHeightfieldsDrawWhenTessellatedInThisFrame)
{
    const uint32_t patch = AddPatch(1, 2, 2, 30, 30);
    const uint32_t field = AddHeightfield(1, 34, 2, 62, 30);
    m_HigherOrder = {patch};
    m_Fields = {field};
    AddLight(1, VColorRef(255, 255, 255, 255), 4.0f, 4.0f, {patch, field});
    AddShadowMap(patch, 1, 254);
    AddShadowMap(field, 1, 254);
    HeightfieldRecord& record = Heightfields[PrimPatchIndex[field]];

    // The heightfield's last tessellation is older than the frame: only the patch is drawn.
    DrawFrame({patch, field});
    EXPECT_GT(Pixel(16, 16).g, kBase.g + 20) << Pixel(16, 16);
    EXPECT_TRUE(Near(Pixel(48, 16), kBase, 1)) << Pixel(48, 16);

    record.frameStamp = g_FrameState.m_iFrameCounter + 1;
    DrawFrame({patch, field});
    EXPECT_GT(Pixel(48, 16).g, kBase.g + 20) << Pixel(48, 16);
    // The patch's tessellation stamp is the frame's: the base pass prepared it.
    EXPECT_EQ(BezierPatches[PrimPatchIndex[patch]].m_iTesselationStamp, g_FrameState.m_iFrameCounter);
}

} // namespace
