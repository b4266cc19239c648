// Mesh-buffer objects on the headless context: 1,000 objects of 500 triangles each (position and
// colour, fast geometry memory), spread over a grid in front of the camera, drawn by the collection
// drawing of the render loop's mesh-buffer passes:
//   Objects/buffers:10      ten buffers shared by the objects, sub-order sorting on, so that each
//                           buffer's objects follow each other and share their set-up;
//   Objects/buffers:1000    a buffer of its own for every object;
//   Direct/buffers:N        the same draws issued directly: per object its modelview matrix and
//                           glDrawArrays, the arrays set whenever the buffer changes.
// Each iteration ends in glFinish. The counter gl_calls_per_object counts the OpenGL calls of one
// drawing (counted once, outside the timing) per object.
#include "glcallcount.hpp"
#include "headlessengine.hpp"

#include <pipeline/qelcorelooppasses.hpp>
#include <pipeline/qelcorevertexbuffer.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcorebezierpatches.hpp>

#include <engine/Quelta.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int kObjects = 1000;
constexpr int kTriangles = 500;

struct Vertex
{
    float x, y, z;
    uint8_t rgba[4];
};

class Scene
{
public:
    explicit Scene(int buffers)
    {
        if (!m_Engine.Started())
            return;
        const QelMBVertexDescriptor_t descriptor = []
        {
            QelMBVertexDescriptor_t d;
            d.m_iStride = sizeof(Vertex);
            d.m_iPosOfs = 0;
            d.m_iColorOfs = 12;
            return d;
        }();
        for (int b = 0; b < buffers; ++b)
        {
            QelMeshBufferPtr buffer = K_NEW QelMeshBuffer_cl(
                descriptor, 3 * kTriangles, QelMeshBuffer_cl::MB_PRIMTYPE_TRILIST, 0, -1, 1, 0);
            buffer->SetCullMode(0);
            auto* v = static_cast<Vertex*>(buffer->LockVertices(QelMeshBuffer_cl::MB_LOCK_DISCARD));
            // Small triangles on a disc of radius 1.
            for (int t = 0; t < kTriangles; ++t)
                for (int k = 0; k < 3; ++k)
                {
                    const float a = 6.2831853f * float(t * 3 + k) / float(3 * kTriangles);
                    const float r = k == 0 ? 0.0f : 1.0f;
                    v[t * 3 + k] = {r * std::cos(a),
                                    r * std::sin(a),
                                    0.0f,
                                    {uint8_t(50 + b % 200), uint8_t(t % 256), 180, 255}};
                }
            buffer->UnLockVertices();
            m_Buffers.push_back(buffer);
        }
        for (int i = 0; i < kObjects; ++i)
        {
            RefCountedPtr<QelMeshBufferObject_cl> object =
                K_NEW QelMeshBufferObject_cl(m_Buffers[size_t(i % buffers)]);
            object->SetPosition(QelVector_cl(float(i % 40 - 20) * 2.0f, float(i / 40 - 12) * 2.0f, 100.0f));
            object->SetOrder(QEL_MBO_ORDER_LAST, 0);
            m_Collection.AppendEntry(object);
            m_Objects.push_back(object);
        }
        QelMeshBufferObject_cl::SetEnableSubOrderSorting(1);
        SetupViewMatrices();
        m_bReady = true;
    }
    ~Scene()
    {
        QelMeshBufferObject_cl::SetEnableSubOrderSorting(0);
        m_Collection.Clear();
        m_Objects.clear();
        m_Buffers.clear();
        g_MeshBufferManager.PurgeUnusedResources();
    }
    bool Ready() const { return m_bReady; }

    void DrawObjects() { RenderMeshBufferObjectCollection(m_Collection, QEL_MBO_ORDER_LAST, nullptr); }

    // The same draws: identity projection as the collection loads it, per object the eye matrix times
    // its placement and one glDrawArrays, the arrays bound whenever the buffer changes (objects in
    // buffer order, as the sorted collection draws them).
    void DrawDirect()
    {
        g_GL.EnableClientState(GL_VERTEX_ARRAY);
        g_GL.EnableClientState(GL_COLOR_ARRAY);
        g_GL.MatrixMode(GL_MODELVIEW);
        g_GL.PushMatrix();
        const QelMeshBuffer_cl* last = nullptr;
        const size_t buffers = m_Buffers.size();
        for (size_t b = 0; b < buffers; ++b)
            for (size_t i = b; i < m_Objects.size(); i += buffers)
            {
                const QelMeshBufferObject_cl* object = m_Objects[i];
                const QelMeshBuffer_cl* buffer = object->GetCurrentMeshBuffer();
                if (buffer != last)
                {
                    const FastGeometryBlock_t* block = buffer->GetFastGeometryBlock();
                    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block ? block->iBuffer : 0);
                    const uint8_t* base = block ? nullptr : buffer->GetVertexData();
                    g_GL.VertexPointer(3, GL_FLOAT, sizeof(Vertex), base);
                    g_GL.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), base + 12);
                    last = buffer;
                }
                const QelVector_cl p = object->GetPosition();
                const float placement[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, p.x, p.y, p.z, 1};
                float modelview[16];
                MultiplyMatrix4x4(placement, g_CoreView.fEyeMatrix, modelview); // eye x placement
                g_GL.LoadMatrixf(modelview);
                g_GL.DrawArrays(GL_TRIANGLES, 0, 3 * kTriangles);
            }
        g_GL.PopMatrix();
        g_GL.DisableClientState(GL_COLOR_ARRAY);
        g_GL.DisableClientState(GL_VERTEX_ARRAY);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        InvalidateGLStateCache();
    }

private:
    benchsupport::HeadlessEngine m_Engine;
    std::vector<QelMeshBufferPtr> m_Buffers;
    std::vector<RefCountedPtr<QelMeshBufferObject_cl>> m_Objects;
    QelMeshBufferObjectCollection_cl m_Collection;
    bool m_bReady = false;
};

// Draws the scene of state.range(0) buffers with `draw`, counting one drawing's calls first.
void Run(benchmark::State& state, void (Scene::*draw)())
{
    Scene scene(int(state.range(0)));
    if (!scene.Ready())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    (scene.*draw)();
    GLFinish();
    const int calls = benchsupport::CountGLCalls([&] { (scene.*draw)(); });
    for (auto _ : state)
    {
        (scene.*draw)();
        GLFinish();
    }
    state.counters["gl_calls_per_object"] = double(calls) / kObjects;
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}

void Objects(benchmark::State& state)
{
    Run(state, &Scene::DrawObjects);
}

void Direct(benchmark::State& state)
{
    Run(state, &Scene::DrawDirect);
}
} // namespace

BENCHMARK(Objects)->ArgName("buffers")->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Direct)->ArgName("buffers")->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
