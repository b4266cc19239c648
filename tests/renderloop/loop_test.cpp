// The default render loop: the passes a headless frame runs for the renderer settings (read from
// the passes' profiling counts and start stamps), and its effect assignment after a world load.
#include "startedengine.hpp"

#include <engine/Quelta.hpp>

#include <kesto/vlightgrid.hpp>

#include <ksfwrite.hpp>

#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <algorithm>
#include <map>
#include <vector>

namespace
{
using LoopTest = qtest::StartedEngineTest<>;

// The passes whose order a frame shows: each runs once (the glare, corona and lens-flare passes
// share one element, whose stamp is the glares' start).
constexpr int kClear = 266, kSky = 287, kFullScreenQuad = 426, kOcclusion = 635, kModifiable = 275,
              kWallmarks = 273, kParticles = 293, kPortals = 259, kGlares = 294, kProfilingInfo = 260,
              kScreenMasks = 258, kLines = 262, kShadowVolumes = 425, kRelevantLights = 431, kBasePass = 272,
              kSurfaceShaders = 270, kPrimitiveShaders = 271;
// PassOrder reports on these ids. The shadow volume, relevant light, base pass and shader ids are
// left out, so a frame checks them through their call counts instead. The sequence written here
// does not matter, because PassOrder sorts by stamp.
const int kOrdered[] = {kClear,     kSky,     kFullScreenQuad, kOcclusion,     kModifiable,  kWallmarks,
                        kParticles, kPortals, kGlares,         kProfilingInfo, kScreenMasks, kLines};

// The ordered passes that ran in the last frame, by start stamp.
std::vector<int> PassOrder()
{
    std::vector<int> ran;
    // A pass with a call count of 0 did not run in this frame, so it is dropped before its start
    // stamp can take part in the sort.
    for (int id : kOrdered)
        if (g_iProfilingCallCounts[id] > 0)
            ran.push_back(id);
    std::sort(ran.begin(), ran.end(),
              [](int a, int b) { return g_iProfilingStartStamps[a] < g_iProfilingStartStamps[b]; });
    return ran;
}

// Each case sets the switches it describes, runs one frame with the profiling timers on, then
// compares the sequence from PassOrder and some call counts with the expected ones. The expected
// counts are those of a single frame, not sums over the cases before it.
TEST_F(LoopTest, TheSettingsChooseThePassesOfAFrame)
{
    struct Case
    {
        const char* name;
        // coronaFlags drives three things together: the corona setting, the lens-flare setting and
        // render flag 0x100. maskFlags stands for render flag 0x8 alone, and the other fields each
        // map to one renderer setting or argument.
        bool fakeShadows, selfShadowing, visibility, coronaFlags, maskFlags, collapsedModels, collapsedWorld;
        // The complete expected result of PassOrder, so a pass of kOrdered that is missing here
        // must not run in the frame.
        std::vector<int> order;
        // Expected call counts by pass id. An id that is not listed is not checked for that case,
        // so a case names just the counts its settings are about.
        std::map<int, uint32_t> counts;
    };
    // The sequence without full-screen quad, portals and screen masks. The corona case keeps it
    // too: its additional passes are counted under kGlares, whose count goes from 2 to 4 while its
    // place in the order stays the same.
    const std::vector<int> plain = {kClear,     kSky,    kOcclusion,     kModifiable, kWallmarks,
                                    kParticles, kGlares, kProfilingInfo, kLines};
    // The two fake-shadow cases differ in where the full-screen quad falls: without self-shadowing
    // it follows kSky, with self-shadowing it follows kWallmarks, after the modifiable pass. The
    // collapsed lighting cases show the relevant-lights pass running once for models alone and
    // twice for models and world.
    const Case cases[] = {
        {"defaults",
         false,
         true,
         false,
         false,
         false,
         false,
         false,
         plain,
         {{kFullScreenQuad, 0},
          {kShadowVolumes, 0},
          // The scene step's corona and glare update, then the glare pass.
          {kGlares, 2},
          {kRelevantLights, 0},
          {kBasePass, 3},
          {kSurfaceShaders, 6},
          {kPrimitiveShaders, 6}}},
        {"fake shadows before the entities",
         true,
         false,
         false,
         false,
         false,
         false,
         false,
         {kClear, kSky, kFullScreenQuad, kOcclusion, kModifiable, kWallmarks, kParticles, kGlares,
          kProfilingInfo, kLines},
         {{kFullScreenQuad, 1}, {kShadowVolumes, 1}}},
        {"fake shadows after them with self-shadowing",
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         {kClear, kSky, kOcclusion, kModifiable, kWallmarks, kFullScreenQuad, kParticles, kGlares,
          kProfilingInfo, kLines},
         {{kFullScreenQuad, 1}, {kShadowVolumes, 1}}},
        {"portals with visibility",
         false,
         true,
         true,
         false,
         false,
         false,
         false,
         {kClear, kSky, kOcclusion, kModifiable, kWallmarks, kParticles, kPortals, kGlares, kProfilingInfo,
          kLines},
         {{kPortals, 1}}},
        {"coronas and flares with render flag 0x100",
         false,
         true,
         false,
         true,
         false,
         false,
         false,
         plain,
         {{kGlares, 4}}},
        {"screen masks with render flag 0x8",
         false,
         true,
         false,
         false,
         true,
         false,
         false,
         {kClear, kSky, kOcclusion, kModifiable, kWallmarks, kParticles, kGlares, kProfilingInfo,
          kScreenMasks, kLines},
         {{kScreenMasks, 1}}},
        {"collapsed lighting on models",
         false,
         true,
         false,
         false,
         false,
         true,
         false,
         plain,
         {{kRelevantLights, 1}}},
        {"collapsed lighting on both",
         false,
         true,
         false,
         false,
         false,
         true,
         true,
         plain,
         {{kRelevantLights, 2}}},
    };
    QelRenderContext_cl* context = QelRenderContext_cl::GetMainRenderContext();
    ASSERT_NE(context, nullptr);
    // Both tested bits are cleared from the base value, so a case has them set just when it asks
    // for them, whatever the context had before. With coronaFlags alone, the context gets flags |
    // 0x100.
    const int flags = context->GetRenderFlags() & ~(0x100 | 0x8);
    SetProfilingTimersOn(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All settings are written again for each case, including those that are off, so nothing
        // carries over from the case before and the cases can be reordered.
        Quelta::Renderer.SetUseFakeShadows(c.fakeShadows ? QEL_CFG_ON : QEL_CFG_OFF);
        Quelta::Renderer.SetAllowModelSelfShadowing(c.selfShadowing ? QEL_CFG_ON : QEL_CFG_OFF);
        Quelta::Renderer.SetVisibility(c.visibility ? QEL_CFG_ON : QEL_CFG_OFF);
        Quelta::Renderer.SetCoronas(c.coronaFlags ? QEL_CFG_ON : QEL_CFG_OFF);
        Quelta::Renderer.SetLensFlares(c.coronaFlags ? QEL_CFG_ON : QEL_CFG_OFF);
        Quelta::Renderer.SetCollapsedGLLighting(c.collapsedModels ? QEL_CFG_ON : QEL_CFG_OFF,
                                                c.collapsedWorld ? QEL_CFG_ON : QEL_CFG_OFF);
        context->SetRenderFlags(flags | (c.coronaFlags ? 0x100 : 0) | (c.maskFlags ? 0x8 : 0));
        ASSERT_TRUE(m_spApp->Run());
        // The counts and stamps describe the last frame, so they have to be read before the next
        // case runs another.
        EXPECT_EQ(PassOrder(), c.order);
        for (const auto& [id, count] : c.counts)
            EXPECT_EQ(g_iProfilingCallCounts[id], count) << id;
    }
    SetProfilingTimersOn(false);
    context->SetRenderFlags(flags);
    // Back to the settings of the "defaults" case: self-shadowing on, the others off.
    Quelta::Renderer.SetUseFakeShadows(QEL_CFG_OFF);
    Quelta::Renderer.SetAllowModelSelfShadowing(QEL_CFG_ON);
    Quelta::Renderer.SetVisibility(QEL_CFG_OFF);
    Quelta::Renderer.SetCoronas(QEL_CFG_OFF);
    Quelta::Renderer.SetLensFlares(QEL_CFG_OFF);
    Quelta::Renderer.SetCollapsedGLLighting(QEL_CFG_OFF, QEL_CFG_OFF);
}

// The number of registered callbacks shows whether a loop listens. Repeating either call must
// change nothing: a second initialisation must not register the loop twice, and a second
// de-initialisation must not remove more than the loop's own entry.
TEST_F(LoopTest, InitialisingAgainListensOnceAndDeInitialisingStops)
{
    // Other listeners may already be registered, so the checks compare with this count instead of
    // with fixed numbers.
    const int before = Quelta::Callbacks.OnWorldLoadFinished.GetCallbackCount();
    // The constructor already initialises the loop, which makes the explicit InitRenderLoop call
    // below the second one.
    RefCountedPtr<QueltaRenderLoop_cl> loop = K_NEW QueltaRenderLoop_cl();
    EXPECT_TRUE(loop->IsInitialized());
    EXPECT_EQ(Quelta::Callbacks.OnWorldLoadFinished.GetCallbackCount(), before + 1);
    EXPECT_EQ(Quelta::Callbacks.OnWorldDeInit.GetCallbackCount() > 0, true);
    loop->InitRenderLoop();
    EXPECT_EQ(Quelta::Callbacks.OnWorldLoadFinished.GetCallbackCount(), before + 1);
    loop->DeInitRenderLoop();
    EXPECT_FALSE(loop->IsInitialized());
    EXPECT_EQ(Quelta::Callbacks.OnWorldLoadFinished.GetCallbackCount(), before);
    loop->DeInitRenderLoop();
    EXPECT_EQ(Quelta::Callbacks.OnWorldLoadFinished.GetCallbackCount(), before);
}

TEST(SpecularityTables, AboveEightTakesTheLastEntry)
{
    struct Case
    {
        int specularity;
        float multiplier, exponent;
    };
    // 8 is the last table entry, so 9 and 200 give the same pair as 8, while -1 gives the zeros of
    // entry 0. The floats are compared exactly, without a tolerance.
    const Case cases[] = {{0, 0.0f, 0.0f},   {3, 0.2f, 4.0f},     {8, 2.0f, 128.0f},
                          {9, 2.0f, 128.0f}, {200, 2.0f, 128.0f}, {-1, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(QueltaRenderLoop_cl::GetSpecularityMultiplier(c.specularity), c.multiplier)
            << c.specularity;
        EXPECT_EQ(QueltaRenderLoop_cl::GetSpecularityExponent(c.specularity), c.exponent) << c.specularity;
    }
}

// The committed text has to equal the writer's output character for character, so a change to
// either Build function or to the writer also needs the files regenerated with the command in the
// message.
TEST(LightingLibraries, TheCommittedLibrariesAreWhatKsfwriteWrites)
{
    EXPECT_EQ(ksfwrite::Write(ksfwrite::BuildLightGridLibrary()),
              qtest::ReadSourceText(std::string("data/base/") + ksfwrite::kLightGridLibraryFile))
        << "regenerate with: ksfwrite base data/base";
    EXPECT_EQ(ksfwrite::Write(ksfwrite::BuildLightmapDot3Library()),
              qtest::ReadSourceText(std::string("data/base/") + ksfwrite::kLightmapDot3LibraryFile))
        << "regenerate with: ksfwrite base data/base";
}

// The committed base data as data folder, the lighting mode asking for dot3 effects.
class LoopEffectTest : public qtest::StartedSampleDataTest<>
{
protected:
    void SetUp() override
    {
        StartedSampleDataTest::SetUp();
        // A fatal failure in the base SetUp ends just that function, so it has to be checked here
        // before the renderer is used.
        if (HasFatalFailure())
            return;
        Quelta::Renderer.SetLightingMode(QEL_CFG_LightingMode(8)); // asks for the dot3 effects
    }
};

// Sets up four surfaces by hand and fires the load-finished callbacks directly in place of a real
// world load, then checks the libraries, the effect of each surface and the warning for a
// specularity beyond the table.
TEST_F(LoopEffectTest, AWorldLoadLoadsBothLibrariesAndGivesSurfacesTheirEffects)
{
    // The light grid of the world.
    VLightGrid_cl* grid = K_NEW VLightGrid_cl();
    Quelta::RenderLoopHelper.SetLightGrid(grid);
    // Surfaces are numbered from 1, so slots 1 to 4 are used and surface s is described by row s -
    // 1 of the table below.
    ASSERT_TRUE(AllocateSurfaces(4));
    SurfaceCounter = 4;
    struct Surface
    {
        int specularity;
        bool normalMap;
        int lightingMode;
        const char* effect;
        const char* params;
    };
    // The parameters come from the specularity tables: level 3 gives 0.2 and 4, and level 12 lies
    // above the last entry and takes its 2 and 128. A normal map selects the _Bump variant of the
    // effect.
    const Surface surfaces[] = {
        {3, false, 2, "LightmapDot3_Specular", "SpecParams=0.200,4.000,0,0;"},
        {0, false, 2, nullptr, nullptr}, // keeps having no effect
        {12, true, 2, "LightmapDot3_Specular_Bump", "SpecParams=2.000,128.000,0,0;"},
        {5, false, 0, nullptr, nullptr}, // not lightmapped
    };
    VTextureObjectPtr normalMap = K_NEW VTextureObject(nullptr, "normals", 0);
    for (int s = 1; s <= 4; ++s)
    {
        QelSurface_cl& surface = WorldSurfaces[s];
        const Surface& d = surfaces[s - 1];
        surface.m_iSurfaceID = s;
        surface.SetName("surface");
        surface.m_iSpecularLevel = int16_t(d.specularity);
        surface.m_iLightingMode = int16_t(d.lightingMode);
        if (d.normalMap)
            surface.m_spNormalMap = normalMap;
    }
    const int librariesBefore = Quelta::Shaders.GetShaderFXLibCount();
    Quelta::Callbacks.OnWorldLoadFinished.TriggerCallbacks();
    // One library for the light grid and one for the dot3 lightmaps, counted against what was
    // loaded before.
    EXPECT_EQ(Quelta::Shaders.GetShaderFXLibCount(), librariesBefore + 2);
    for (int s = 1; s <= 4; ++s)
    {
        SCOPED_TRACE(s);
        const Surface& d = surfaces[s - 1];
        QelCompiledEffect_cl* effect = WorldSurfaces[s].m_spEffect.Get();
        if (!d.effect)
        {
            EXPECT_EQ(effect, nullptr);
            continue;
        }
        // Stops the test on a null effect, because the next line dereferences it.
        ASSERT_NE(effect, nullptr) << Quelta::Shaders.GetLastCreateEffectError();
        EXPECT_TRUE(effect->IsEqual(d.effect, d.params, 1, nullptr)) << effect->GetParamString();
    }
    // The specularity above the table is warned about once for its surface.
    auto warnings = [this]()
    {
        return std::count_if(m_Capture.Messages().begin(), m_Capture.Messages().end(),
                             [](const qtest::CapturedMessage& m) {
                                 return m.kind == qtest::kWarning &&
                                        m.text.find("specularity 12") != std::string::npos;
                             });
    };
    EXPECT_EQ(warnings(), 1) << m_Capture.Dump();
    // With its effect cleared, surface 3 goes into the second load as it went into the first. The
    // count must still be 1, so the warning is not repeated.
    WorldSurfaces[3].m_spEffect = nullptr;
    Quelta::Callbacks.OnWorldLoadFinished.TriggerCallbacks();
    EXPECT_EQ(warnings(), 1);

    // The surface array is global, so the effects are released while it still exists; after
    // FreeSurfaces the slots can no longer be indexed.
    for (int s = 1; s <= 4; ++s)
        WorldSurfaces[s].m_spEffect = nullptr;
    Quelta::RenderLoopHelper.SetLightGrid(nullptr);
    FreeSurfaces();
    SurfaceCounter = 0;
}
} // namespace
