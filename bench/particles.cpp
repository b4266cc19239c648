// Particle groups on the headless context, 50,000 particles of one endless smoke group (all released
// at once, drifting sideways in front of the camera, each particle dying and made again about every
// two seconds):
//   UpdateAndDraw  the group's per-frame update (a 60 Hz frame) and its drawing by the particle pass;
//   Update         the update alone;
//   Draw           the particle pass alone;
//   PlainQuads     the same quads by plain immediate-mode OpenGL, the corners worked out in the loop
//                  from the same particles and camera axes, the colours and texture coordinates
//                  sent as the pass sends them.
// Each drawing iteration ends in glFinish.
#include "headlessengine.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoreparticlepass.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapipgroupsmoke.hpp>

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <vector>

namespace
{
// Measures the update and the drawing of one large particle group, apart and together, against
// quads sent by hand. The Engine constructor places the group by the camera axes and makes one
// Step, so the particles are released before a benchmark reads them. The benchmarks share that one
// instance through Ready and TheEngine, and the state of the particles therefore carries over from
// one to the next. PlainQuads reads the particle array and the view axis directly and bypasses the
// engine's GL state cache.
constexpr int kParticles = 50000;

class Engine
{
public:
    Engine()
    {
        m_bStarted = m_Engine.Started();
        if (!m_bStarted)
            return;
        std::vector<uint8_t> texels(16 * 16 * 4, 200);
        g_TextureManager.CreateMemoryTexture(&m_spTexture, 16, 16, GL_RGBA, 0, nullptr, 0.0f, 0,
                                             texels.data(), nullptr);
        // 100 units ahead of the camera, drifting along its right axis.
        SetupViewMatrices();
        // Must come before the axes are read below, as the group's position and its wind are both
        // derived from them.
        UpdateParticleCameraAxes();
        const float* view = g_ParticlePass.fViewAxis;
        const float* side = g_ParticlePass.fSideAxis;
        const float* eye = g_CoreView.fCameraPosition;
        QelPGroupSmoke_cl::InitData_t settings;
        QelPGroupSmoke_cl::GetDefaultSettings(&settings, QEL_GAS_SMOKE_LIGHT);
        settings.vRelPos.Set(eye[0] + view[0] * 100.0f, eye[1] + view[1] * 100.0f, eye[2] + view[2] * 100.0f);
        settings.iRadius = 20;
        settings.fSpeed = 0.0f;
        for (int i = 0; i < 3; ++i)
            settings.fWind[i] = side[i] * 4.0f;
        settings.fEmissionRate = -1.0f;
        settings.iSizeMin = 1;
        settings.iSizeRange = 1;
        settings.fLength = 1.0f;
        settings.fSizeGrowth = 0.0f;
        m_spGroup = K_NEW QelPGroupSmoke_cl(nullptr, QEL_GAS_SMOKE_LIGHT, -1.0f, float(kParticles), &settings,
                                            nullptr);
        m_spGroup->SetTextureObject(m_spTexture);
        // The Update benchmark steps the group without drawing it, so the update must not hang on
        // whether the group was seen.
        m_spGroup->SetCheckVisibility(0);
        // A fixed time step makes the work of a Step independent of how fast the machine runs the
        // loop.
        Quelta::Timer.ForceFrameRate(60);
        Step(); // every particle released and active
    }
    // The group is released before the texture it uses, and both before m_Engine, which is
    // destroyed after this body has run.
    ~Engine()
    {
        m_spGroup = nullptr;
        m_spTexture = nullptr;
    }
    bool Started() const { return m_bStarted; }
    void Step()
    {
        // The timer moves first, so that the group's update sees the time of the new frame.
        Quelta::Timer.Update();
        m_spGroup->ModSysNotifyFunctionHandle();
    }
    void Draw()
    {
        BeginParticleRendering();
        RenderParticleGroupCore(m_spGroup, nullptr);
        EndParticleRendering();
        glFinish();
    }

    benchsupport::HeadlessEngine m_Engine;
    bool m_bStarted = false;
    VTextureObjectPtr m_spTexture;
    RefCountedPtr<QelPGroupSmoke_cl> m_spGroup;
};

Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

// The first call constructs the engine. Since the benchmarks call this ahead of their loops, the
// set-up stays out of the timings.
bool Ready(benchmark::State& state)
{
    if (TheEngine().Started())
        return true;
    state.SkipWithError("the engine did not start");
    return false;
}

void UpdateAndDraw(benchmark::State& state)
{
    if (!Ready(state))
        return;
    Engine& engine = TheEngine();
    for (auto _ : state)
    {
        engine.Step();
        engine.Draw();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(UpdateAndDraw)->Unit(benchmark::kMicrosecond);

void Update(benchmark::State& state)
{
    if (!Ready(state))
        return;
    Engine& engine = TheEngine();
    for (auto _ : state)
    {
        engine.Step();
        // Reading the last particle keeps the update's result visible to the optimiser.
        benchmark::DoNotOptimize(engine.m_spGroup->GetParticles()[kParticles - 1].m_vPosition[0]);
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(Update)->Unit(benchmark::kMicrosecond);

void Draw(benchmark::State& state)
{
    if (!Ready(state))
        return;
    Engine& engine = TheEngine();
    // The engine's triangle count runs on from frame to frame, so the triangles per draw are the
    // difference over the loop divided by the iterations.
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    for (auto _ : state)
        engine.Draw();
    state.counters["triangles"] =
        double(g_FrameState.m_iFrameTriangleCount - triangles) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(Draw)->Unit(benchmark::kMicrosecond);

void PlainQuads(benchmark::State& state)
{
    if (!Ready(state))
        return;
    Engine& engine = TheEngine();
    InvalidateGLStateCache();
    glBindTexture(GL_TEXTURE_2D, engine.m_spTexture->m_handle);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // Additive blending: the source, scaled by its alpha, is added to what is there, so the quads
    // need no sorting.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // Without depth writes the quads cannot hide one another.
    glDepthMask(GL_FALSE);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(g_CoreView.fEyeMatrix);
    UpdateParticleCameraAxes();
    const float* view = g_ParticlePass.fViewAxis;
    // Nothing steps the group inside the loop, so the particles stand still and each iteration
    // sends the same quads.
    const Particle_t* particles = engine.m_spGroup->GetParticles();
    int quads = 0;
    for (auto _ : state)
    {
        glBegin(GL_QUADS);
        for (int i = 0; i < kParticles; ++i)
        {
            const Particle_t& p = particles[i];
            const float* d = p.m_vDirection;
            // Cross product of the direction and the view axis, which lies across the particle and
            // faces the camera. A direction (2, 0, 0) seen along (0, 0, 1) gives (0, -2, 0).
            float side[3] = {d[1] * view[2] - d[2] * view[1], d[2] * view[0] - d[0] * view[2],
                             d[0] * view[1] - d[1] * view[0]};
            const float lengthSquared = side[0] * side[0] + side[1] * side[1] + side[2] * side[2];
            // A zero direction, or one parallel to the view axis, has no sideways vector and would
            // lead to a division by zero. The negated comparison skips NaN as well.
            if (!(lengthSquared > 1e-12f))
                continue;
            // Scales the sideways vector to half the particle's size: with size 3 and a squared
            // length of 4 the scale is 0.75, which turns length 2 into 1.5.
            const float scale = p.m_fSize * 0.5f / std::sqrt(lengthSquared);
            float c[4][3];
            for (int k = 0; k < 3; ++k)
            {
                side[k] *= scale;
                // The corners go round the outline, as GL_QUADS needs: up one side along the
                // direction and back down the other.
                c[0][k] = p.m_vPosition[k] + side[k];
                c[1][k] = p.m_vPosition[k] + side[k] + d[k];
                c[2][k] = p.m_vPosition[k] - side[k] + d[k];
                c[3][k] = p.m_vPosition[k] - side[k];
            }
            ++quads;
            glColor4ubv(p.m_Color);
            glTexCoord2f(0.0f, 1.0f);
            glVertex3fv(c[0]);
            glTexCoord2f(1.0f, 1.0f);
            glVertex3fv(c[1]);
            glTexCoord2f(1.0f, 0.0f);
            glVertex3fv(c[2]);
            glTexCoord2f(0.0f, 0.0f);
            glVertex3fv(c[3]);
        }
        glEnd();
        glFinish();
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    // The engine did not see the state calls above, so its cached picture is dropped before it
    // draws again.
    InvalidateGLStateCache();
    // quads adds up over all iterations and leaves out skipped particles, hence the division. A
    // quad is two triangles.
    state.counters["triangles"] = 2.0 * double(quads) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(PlainQuads)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
