// The particle pass on the headless context: ParticlePass draws one group of 10,000 billboards
// (each its own colour, an atlas of 4 x 4 frames) through the pass between its begin and end;
// PlainQuads draws the same quads by plain immediate-mode OpenGL, the corners worked out in the same
// loop from the same camera axes. Each iteration ends in glFinish.
#include "headlessengine.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoreparticlepass.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>

#include <engine/qelapiparticlegroup.hpp>

#include <kesto/vrenderinterface.hpp>

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <vector>

namespace
{
constexpr int kParticles = 10000;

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
        m_Particles.resize(kParticles);
        for (int i = 0; i < kParticles; ++i)
        {
            Particle_t& p = m_Particles[size_t(i)];
            p = Particle_t{};
            p.m_vPosition[0] = float(i % 100 - 50) * 0.2f;
            p.m_vPosition[1] = float(i / 100 - 50) * 0.15f;
            p.m_vPosition[2] = 100.0f + float(i % 7);
            p.m_fSize = 0.5f;
            p.m_Color[0] = uint8_t(i), p.m_Color[1] = uint8_t(i * 3), p.m_Color[2] = 128, p.m_Color[3] = 255;
            p.m_bActive = 1;
            p.m_iFrame = uint8_t(i % 16);
        }
        m_Group.m_pParticles = m_Particles.data();
        m_Group.m_iCount = kParticles;
        m_Group.m_spTexture = m_spTexture;
        m_Group.m_iFrameColumns = m_Group.m_iFrameRows = 4;
        m_Group.m_RenderState = SimpleRenderState_t(0, SimpleRenderState_t::FLAG_FRONTFACES |
                                                           SimpleRenderState_t::FLAG_BACKFACES);
        SetupViewMatrices();
    }
    ~Engine()
    {
        m_Group.m_spTexture = nullptr;
        m_spTexture = nullptr;
    }
    bool Started() const { return m_bStarted; }

    benchsupport::HeadlessEngine m_Engine;
    bool m_bStarted = false;
    VTextureObjectPtr m_spTexture;
    std::vector<Particle_t> m_Particles;
    QelParticleGroup_cl m_Group;
};

Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

void ParticlePass(benchmark::State& state)
{
    Engine& engine = TheEngine();
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state)
    {
        BeginParticleRendering();
        RenderParticleGroupCore(&engine.m_Group, nullptr);
        EndParticleRendering();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(ParticlePass)->Unit(benchmark::kMicrosecond);

void PlainQuads(benchmark::State& state)
{
    Engine& engine = TheEngine();
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    InvalidateGLStateCache();
    glBindTexture(GL_TEXTURE_2D, engine.m_spTexture->m_handle);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(g_CoreView.fEyeMatrix);
    UpdateParticleCameraAxes();
    const float* side = g_ParticlePass.fSideAxis;
    const float* up = g_ParticlePass.fVerticalAxis;
    for (auto _ : state)
    {
        glBegin(GL_QUADS);
        for (const Particle_t& p : engine.m_Particles)
        {
            const float s = p.m_fSize * 0.5f;
            const float u0 = float(p.m_iFrame % 4) * 0.25f, v0 = float(p.m_iFrame / 4) * 0.25f;
            float c[4][3];
            for (int i = 0; i < 3; ++i)
            {
                const float r = side[i] * s, u = up[i] * s;
                c[0][i] = p.m_vPosition[i] - r + u;
                c[1][i] = p.m_vPosition[i] + r + u;
                c[2][i] = p.m_vPosition[i] + r - u;
                c[3][i] = p.m_vPosition[i] - r - u;
            }
            glColor4ubv(p.m_Color);
            glTexCoord2f(u0, v0 + 0.25f);
            glVertex3fv(c[0]);
            glTexCoord2f(u0 + 0.25f, v0 + 0.25f);
            glVertex3fv(c[1]);
            glTexCoord2f(u0 + 0.25f, v0);
            glVertex3fv(c[2]);
            glTexCoord2f(u0, v0);
            glVertex3fv(c[3]);
        }
        glEnd();
        glFinish();
    }
    InvalidateGLStateCache();
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(PlainQuads)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
