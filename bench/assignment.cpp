// Effect assignment: the per-tick update of all passes (10,000 passes, each with two scrolling
// stages and one rotating stage) against a bare loop doing the same arithmetic on packed matrices,
// and restoring every surface of a world of 1,000 surfaces with 100,000 and with 50,000 primitives
// (the time should grow with the primitives, about 2).
#include "headlessengine.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreshaderlists.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kPasses = 10000;
constexpr int kTicks = 20;

// Holds just the values one stage's tick reads or writes, so a vector of these is walked front to
// back with no pointers to follow. Elements 12 to 14 of m are the translation, and angle is kept
// in degrees from tick to tick.
struct PackedStage
{
    float m[16];
    float scroll[3];
    uint8_t rotation;
    float angle, speed, scale[2], centre[2];
};

// The scroll offset builds up in the matrix itself, while the rotation is rebuilt from its running
// angle, so neither needs the total time.
void BareTick(std::vector<PackedStage>& stages, float dt)
{
    for (PackedStage& s : stages)
    {
        float* m = s.m;
        // fmod keeps the sign of its first argument, so the offset stays between -1 and 1 and a
        // negative scroll runs below zero: -0.05 per second at 0.016 s gives -0.0008 after the
        // first tick.
        for (int k = 0; k < 3; ++k)
            if (s.scroll[k] != 0.0f)
                m[12 + k] = std::fmod(dt * s.scroll[k] + m[12 + k], 1.0f);
        // The rotation writes m[12] and m[13] afresh, so a stage with both kinds of motion would
        // lose its scroll in x and y. The stages built in main have one or the other.
        if (s.rotation)
        {
            // At 20 degrees per second a tick of 0.016 s adds 0.32 degrees. The wrap at 360 keeps
            // the angle small, and the factor in the next lines turns degrees into radians.
            s.angle = std::fmod(dt * s.speed + s.angle, 360.0f);
            const float c = std::cos(s.angle * 0.017453292f);
            const float sn = std::sin(s.angle * 0.017453292f);
            m[0] = c * s.scale[0];
            m[5] = c * s.scale[1];
            m[1] = sn * s.scale[1];
            m[4] = -s.scale[0] * sn;
            // Uses the four elements just written, so it must come after them. With angle 0, scale
            // 1 and centre 0.5 both translations come out at -0.5.
            m[12] = -m[0] * s.centre[0] - m[4] * s.centre[1];
            m[13] = -m[1] * s.centre[0] - m[5] * s.centre[1];
        }
    }
}

// Sets up surfaces and primitives, times one assignment of the effects and takes everything down
// again, so that two calls with different counts can be compared. Surfaces and primitives are
// numbered from 1.
double RestoreAll(uint32_t primitives)
{
    constexpr uint32_t kSurfaces = 1000;
    AllocateSurfaces(kSurfaces);
    SurfaceCounter = kSurfaces;
    for (uint32_t s = 1; s <= kSurfaces; ++s)
        WorldSurfaces[s].m_iSurfaceID = int32_t(s);
    AllocatePrimitiveData(primitives + 16);
    NumOfWorldPolys = primitives;
    // Neighbouring primitives fall on different surfaces: 1 goes to surface 2, 999 to 1000 and
    // 1000 back to 1. With 100,000 primitives each surface owns 100 of them, with 50,000 it owns
    // 50.
    for (uint32_t p = 1; p <= primitives; ++p)
        PrimSurface[p] = int16_t(1 + p % kSurfaces);
    Shader_t pass;
    pass.m_bNoBasePass = 1;
    QelShaderInstance_cl* instance = g_ShaderInstanceManager.GetOrCreateShaderInstance(pass, "restore", true);
    // One effect serves all surfaces. This local reference is held besides those of the surfaces
    // and has to be dropped too before the effect can count as unused.
    RefCountedPtr<QelCompiledEffect_cl> effect =
        K_NEW QelCompiledEffect_cl("restore", nullptr, 0, nullptr, &instance, 1, 0);
    for (uint32_t s = 1; s <= kSurfaces; ++s)
        WorldSurfaces[s].m_spEffect = effect;
    g_ShaderFXManager.RestoreAllSurfaceEffects(false); // the per-surface lists are built here
    const Clock::time_point start = Clock::now();
    g_ShaderFXManager.RestoreAllSurfaceEffects(true);
    const double seconds = Seconds(start);
    // Checked after the clock has stopped. A wrong count is only printed, and the time is returned
    // all the same.
    int flagged = 0;
    for (uint32_t p = 1; p <= primitives; ++p)
        flagged += PrimShaderFlags[p] & 1;
    if (uint32_t(flagged) != primitives)
        std::printf("  %d of %u primitives flagged\n", flagged, primitives);
    g_ShaderFXManager.RestoreAllSurfaceEffects(false);
    // The references go while the surface table still exists, then the local one, and only then
    // does the purge below run.
    for (uint32_t s = 1; s <= kSurfaces; ++s)
        WorldSurfaces[s].m_spEffect = nullptr;
    effect = nullptr;
    FreePrimitiveData();
    NumOfWorldPolys = 0;
    FreeSurfaces();
    SurfaceCounter = 0;
    // Repeated until a round frees nothing, since dropping one object can leave another unused.
    while (g_ShaderFXManager.PurgeUnused() > 0)
    {
    }
    return seconds;
}
} // namespace

int main()
{
    benchsupport::HeadlessEngine engine;
    if (!engine.Started())
        return 1;

    std::vector<PackedStage> packed;
    for (int i = 0; i < kPasses; ++i)
    {
        Shader_t pass;
        pass.m_iStageCount = 3;
        pass.m_iRenderContextMask = uint32_t(i); // distinct passes
        for (int s = 0; s < 3; ++s)
        {
            // The engine's stage and the packed one get the same start values, so both loops do
            // the same arithmetic.
            ShaderStage_t& stage = pass.m_Stages[s];
            stage.m_bTexMatrix = 1;
            stage.m_TexMatrix[0] = stage.m_TexMatrix[5] = stage.m_TexMatrix[10] = stage.m_TexMatrix[15] =
                1.0f;
            PackedStage p{};
            p.m[0] = p.m[5] = p.m[10] = p.m[15] = 1.0f;
            // Stages 0 and 1 scroll by 0.1 and 0.2 in x and by -0.05 in y. Stage 2 turns about the
            // point (0.5, 0.5).
            if (s < 2)
            {
                stage.m_Scroll[0] = p.scroll[0] = 0.1f * float(s + 1);
                stage.m_Scroll[1] = p.scroll[1] = -0.05f;
            }
            else
            {
                stage.m_bRotation = p.rotation = 1;
                stage.m_fRotSpeed = p.speed = 20.0f;
                stage.m_RotScale[0] = stage.m_RotScale[1] = p.scale[0] = p.scale[1] = 1.0f;
                stage.m_RotCenter[0] = stage.m_RotCenter[1] = p.centre[0] = p.centre[1] = 0.5f;
            }
            packed.push_back(p);
        }
        g_ShaderInstanceManager.GetOrCreateShaderInstance(pass, "tick", true);
    }
    Clock::time_point start = Clock::now();
    for (int t = 0; t < kTicks; ++t)
        g_ShaderFXManager.UpdateShadersPerTick(0.016f);
    const double engineTick = Seconds(start) / kTicks;
    start = Clock::now();
    for (int t = 0; t < kTicks; ++t)
        BareTick(packed, 0.016f);
    const double bareTick = Seconds(start) / kTicks;
    std::printf("per-tick update, %d passes (2 scrolling + 1 rotating stage): %.1f ns per pass, bare loop "
                "%.1f ns per pass, ratio %.2f\n",
                kPasses, engineTick / kPasses * 1e9, bareTick / kPasses * 1e9, engineTick / bareTick);
    // Comes after both timings because the update needs its passes alive.
    while (g_ShaderFXManager.PurgeUnused() > 0)
    {
    }

    const double large = RestoreAll(100000);
    const double small = RestoreAll(50000);
    std::printf("restoring 1000 surfaces: 100000 primitives %.3f ms, 50000 primitives %.3f ms, ratio %.2f\n",
                large * 1e3, small * 1e3, large / small);
    return 0;
}
