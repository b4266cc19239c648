// 200 walking entities of the sample figure drawn per frame through the entity model render call
// (detail value, skeleton, element queues, skinning, base pass), against the same draws issued by a
// minimal loop over prepared vertex buffers: per entity one buffer of its skinned vertices, bound
// with the texture and drawn with one element buffer. Also the OpenGL calls of one entity's render.
#include "glcallcount.hpp"
#include "headlessengine.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <models/qelcoremodel.hpp>
#include <pipeline/qelcoremodelrender.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoremodelpass.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreskinning.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <string>
#include <vector>

namespace
{
// Times two ways of drawing the same crowd of animated figures. Crowd() builds one FigureCrowd on
// first use, and both benchmarks share it along with its engine and GL context. The engine
// benchmark goes through RenderFrame, which stamps the entities as changed and renders them one by
// one. The minimal loop first runs one such frame, then copies skinned vertices and triangle
// indices into GL buffers of its own and draws from those. Both end a frame in a finish and report
// the same two counters, so the results can be set side by side.
constexpr int kEntities = 200;

struct FigureCrowd
{
    benchsupport::HeadlessEngine engine;
    std::vector<int> entities;
    // Set at the very end of the constructor. A missing engine, entity, model or walk sequence
    // returns early and leaves it false, and both benchmarks then skip with an error.
    bool ready = false;

    FigureCrowd()
    {
        if (!engine.Started())
            return;
        const std::string data = QUELTA_DATA_DIR;
        Quelta::File.AddDataDirectory((data + "/sample").c_str());
        for (int i = 0; i < kEntities; ++i)
        {
            // A grid of 20 columns and 10 rows, 40 units apart. Entity 25 is in column 5 and row
            // 1, which puts it at (-200, -160, 900).
            const QelVector_cl position(float(i % 20) * 40.0f - 400.0f, float(i / 20) * 40.0f - 200.0f,
                                        900.0f);
            QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr,
                                                                 "models/figure.k3o", nullptr);
            // A null entity or model is passed along as a null walk, so the single test below
            // covers all three failures.
            QelModelInterface_cl* model = entity ? entity->GetModelInterface() : nullptr;
            QelModelAnimSequence_cl* walk =
                model ? model->GetSequence(QEL_MODELANIM_SKELETAL, "walk", model->GetAvailableSequenceID())
                      : nullptr;
            if (!walk || !entity->SkeletalAnim(0).Start(walk->GetID(), QEL_ANIM_LOOP, 1.0f, 0.0f))
                return;
            entity->HandleAnimations(0.05f);
            // The number is kept rather than the pointer because the stamp table, the model table
            // and the render call are all addressed by entity number.
            entities.push_back(int(entity->GetNumber()));
        }
        ready = true;
    }
    // One scene render: every figure changed (its walk moved on) and drawn in the base pass.
    void RenderFrame()
    {
        // The counter must move before the stamps are written: they take the new value, which
        // differs from the stamps of the frame before.
        ++g_FrameState.m_iFrameCounter;
        SetMatrixMode(3);
        for (int n : entities)
        {
            ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter;
            RenderEntityModel(n, MODELRENDER_BASE_PASS, 0, nullptr, 0, nullptr);
        }
        // Waits for the GL to complete the frame, so the timing covers the drawing and not just
        // the submission of commands.
        g_GL.Finish();
    }
};

FigureCrowd& Crowd()
{
    static FigureCrowd crowd;
    return crowd;
}

void BM_EngineRenderEntityModel(benchmark::State& state)
{
    FigureCrowd& crowd = Crowd();
    if (!crowd.ready)
    {
        state.SkipWithError("the sample figure does not load");
        return;
    }
    // One frame outside the timing, so that work done on a first render does not count.
    crowd.RenderFrame();
    for (auto _ : state)
        crowd.RenderFrame();
    // The inverted rate is seconds per entity, printed with a unit suffix: a 10 ms frame gives
    // 0.01 / 200, shown as 50u.
    state.counters["us_per_entity"] = benchmark::Counter(
        double(kEntities) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    const int n = crowd.entities.front();
    ++g_FrameState.m_iFrameCounter;
    const int calls = benchsupport::CountGLCalls(
        [n]
        {
            ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter;
            RenderEntityModel(n, MODELRENDER_BASE_PASS, 0, nullptr, 0, nullptr);
        });
    state.counters["gl_calls_per_entity"] = double(calls);
}
BENCHMARK(BM_EngineRenderEntityModel)->Unit(benchmark::kMillisecond);

// The same triangles from buffers prepared once: per entity its skinned vertices in an array
// buffer and the model's indices in one element buffer.
void BM_MinimalLoopOverPreparedBuffers(benchmark::State& state)
{
    FigureCrowd& crowd = Crowd();
    if (!crowd.ready)
    {
        state.SkipWithError("the sample figure does not load");
        return;
    }
    // With a benchmark filter this function may run alone, in which case nothing has rendered the
    // crowd yet.
    crowd.RenderFrame();
    const CoreModel* model = ObjectModelPtr[crowd.entities.front()];
    std::vector<uint16_t> indices;
    // Polygons number their vertices from 1 and GL indices start at 0, so a triangle (1, 2, 3) is
    // stored as 0, 1, 2.
    for (uint32_t t = 0; t < model->m_iNumPolygons; ++t)
        for (uint16_t v : model->m_pPolygons[t].m_iVertices)
            indices.push_back(uint16_t(v - 1));
    std::vector<GLuint> buffers(crowd.entities.size());
    g_GL.GenBuffersARB(GLsizei(buffers.size()), buffers.data());
    // One scratch array serves all entities, since BufferDataARB copies its contents before the
    // next pass overwrites them.
    std::vector<CachedSkeletalVertex_t> skinned(model->m_iNumVertices);
    for (size_t i = 0; i < crowd.entities.size(); ++i)
    {
        SkinVertices(model->m_pModelVertices, model->m_pRenderVertices, model->m_iNumVertices, true, nullptr,
                     skinned.data());
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffers[i]);
        g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(skinned.size() * sizeof(skinned[0])),
                           skinned.data(), GL_STATIC_DRAW_ARB);
    }
    GLuint elements = 0;
    g_GL.GenBuffersARB(1, &elements);
    // Stays bound through the timed loop, which makes the null pointer passed to DrawElements an
    // offset into this buffer.
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, elements);
    g_GL.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(indices.size() * 2), indices.data(),
                       GL_STATIC_DRAW_ARB);
    VTextureObject* texture = model->m_pSurface ? model->m_pSurface[0].GetBaseTextureObject() : nullptr;
    g_TextureManager.BindTexture2D(texture, 0);
    g_GL.EnableClientState(GL_VERTEX_ARRAY);
    g_GL.EnableClientState(GL_NORMAL_ARRAY);
    g_GL.Enable(GL_TEXTURE_2D);
    const GLsizei count = GLsizei(indices.size());
    for (auto _ : state)
    {
        g_GL.MatrixMode(GL_MODELVIEW);
        g_GL.LoadMatrixf(g_CoreView.fEyeMatrix);
        for (size_t i = 0; i < buffers.size(); ++i)
        {
            g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffers[i]);
            // Position at byte 0 and normal at byte 12, three floats each, give the stride of 24.
            g_GL.VertexPointer(3, GL_FLOAT, 24, nullptr);
            g_GL.NormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(uintptr_t(12)));
            g_GL.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
        }
        g_GL.Finish();
    }
    state.counters["us_per_entity"] = benchmark::Counter(
        double(kEntities) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    // Counted by hand from the inner loop: one bind, two pointers and one draw. The matrix calls
    // and the finish happen once per frame and are left out.
    state.counters["gl_calls_per_entity"] = 4.0;
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    g_GL.DeleteBuffersARB(GLsizei(buffers.size()), buffers.data());
    g_GL.DeleteBuffersARB(1, &elements);
    // The calls above changed GL state without the engine's caches knowing, so these must be
    // dropped before the engine draws again.
    InvalidateGLStateCache();
    InvalidateModelRenderStateCaches();
}
BENCHMARK(BM_MinimalLoopOverPreparedBuffers)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
