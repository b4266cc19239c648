// The OpenGL core on the headless context. StateChanges: 10,000 primitives over 50 surfaces, each
// primitive setting its surface's blending, depth function, culling, alpha test and texture through
// the state cache; one pass is counted first and the GL calls issued ("gl_calls") must equal the
// real changes of state ("real_changes"), else the benchmark fails. RawStateCalls: the same loop
// calling OpenGL directly for every primitive. IndexedFromBlocks and ClientArrays: one mesh of
// 2,048 triangles drawn by 16-bit indices from a fast geometry block and an element buffer, and from
// system-memory client arrays; each iteration ends in glFinish.
#include "glcallcount.hpp"
#include "headlessengine.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <kesto/kestomessage.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kPrimitives = 10000;
constexpr int kSurfaces = 50;
constexpr int kTextures = 5;

struct Surface
{
    bool blend;
    int src, dst;
    int depthFunc;
    int cull; // 0 off, else the face
    bool alpha;
    float ref;
    int texture;
};

// The engine started headless once for the program, with the benchmark's textures and surfaces.
class Engine
{
public:
    Engine()
    {
        m_bStarted = m_Engine.Started();
        if (!m_bStarted)
            return;
        for (int i = 0; i < kTextures; ++i)
        {
            auto texture = std::make_unique<VTextureObject>(nullptr, "bench", 0);
            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(GL_TEXTURE_2D, name);
            const uint8_t texel[4] = {uint8_t(i * 50), 128, 255, 255};
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
            texture->m_handle = name;
            texture->FlagAsLoaded();
            texture->AddRef();
            m_Textures.push_back(std::move(texture));
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        const int factors[][2] = {{6, 7}, {1, 1}, {2, 0}, {0, 3}};
        for (int s = 0; s < kSurfaces; ++s)
            m_Surfaces.push_back({s % 2 == 1, factors[s % 4][0], factors[s % 4][1], 3 + s % 3, s % 3,
                                  s % 4 == 0, 0.25f * float(s % 3 + 1), s % kTextures});
        for (int i = 0; i < kPrimitives; ++i)
            m_Order.push_back((i * 37 + i / 200) % kSurfaces);
    }
    ~Engine()
    {
        for (auto& texture : m_Textures)
        {
            glDeleteTextures(1, &texture->m_handle);
            texture->m_handle = 0;
        }
        m_Textures.clear();
    }
    // First member: started before the textures are made, stopped after they go.
    benchsupport::HeadlessEngine m_Engine;
    bool m_bStarted = false;
    std::vector<std::unique_ptr<VTextureObject>> m_Textures;
    std::vector<Surface> m_Surfaces;
    std::vector<int> m_Order;
};

Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

void SetCachedState(const Engine& e, const Surface& s)
{
    if (s.blend)
    {
        EnableBlending();
        SetBlendFunc(s.src, s.dst);
    }
    else
        DisableBlending();
    SetDepthFunc(s.depthFunc);
    SetCullMode(s.cull);
    if (s.alpha)
    {
        EnableAlphaTest();
        SetAlphaRef(s.ref);
    }
    else
        DisableAlphaTest();
    g_TextureManager.BindTexture2D(e.m_Textures[size_t(s.texture)].get(), 0);
    EnableTexture2D(0);
}

// The changes of state the same sequence makes, counted here independently of the cache: one per
// state whose value differs from the value it had before (a disabled blend forgets its factors).
struct StateTracker
{
    int blend = -1, src = -1, dst = -1, depth = -1, culling = -1, face = -1, alpha = -1, texture = -1,
        texturing = -1;
    float ref = -1.0f;
    int changes = 0;
    void Set(int& value, int next)
    {
        if (value != next)
            ++changes;
        value = next;
    }
    void Apply(const Surface& s)
    {
        Set(blend, s.blend ? 1 : 0);
        if (s.blend)
        {
            if (src != s.src || dst != s.dst)
                ++changes;
            src = s.src;
            dst = s.dst;
        }
        else
            src = dst = -1;
        Set(depth, s.depthFunc);
        Set(culling, s.cull ? 1 : 0);
        if (s.cull)
            Set(face, s.cull);
        Set(alpha, s.alpha ? 1 : 0);
        if (s.alpha)
        {
            if (ref != s.ref)
                ++changes;
            ref = s.ref;
        }
        Set(texture, s.texture);
        Set(texturing, 1);
    }
};

// The OpenGL calls of one pass.
int CountedPass(const Engine& e)
{
    return benchsupport::CountGLCalls(
        [&]
        {
            for (int i = 0; i < kPrimitives; ++i)
                SetCachedState(e, e.m_Surfaces[size_t(e.m_Order[size_t(i)])]);
        });
}

void BM_StateChanges(benchmark::State& state)
{
    Engine& e = TheEngine();
    if (!e.m_bStarted)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // A known start: everything the loop sets is off, no texture bound, unit 0 selected, the cull
    // face and alpha reference unknown.
    ResetShaderPassState();
    InvalidateGLStateCache();
    DisableBlending();
    DisableCulling();
    DisableAlphaTest();
    SetDepthFunc(4);
    SetActiveTextureUnit(0);
    g_TextureManager.BindTexture2D(nullptr, 0);
    DisableTexture2D(0);
    StateTracker tracker;
    tracker.blend = 0;
    tracker.culling = 0;
    tracker.alpha = 0;
    tracker.depth = 4;
    tracker.texturing = 0;
    for (int i = 0; i < kPrimitives; ++i)
        tracker.Apply(e.m_Surfaces[size_t(e.m_Order[size_t(i)])]);
    const int calls = CountedPass(e);
    state.counters["gl_calls"] = calls;
    state.counters["real_changes"] = tracker.changes;
    if (calls != tracker.changes)
    {
        const std::string message = "the cache issued " + std::to_string(calls) + " calls for " +
                                    std::to_string(tracker.changes) + " changes";
        state.SkipWithError(message.c_str());
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kPrimitives; ++i)
            SetCachedState(e, e.m_Surfaces[size_t(e.m_Order[size_t(i)])]);
    state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_StateChanges)->Unit(benchmark::kMicrosecond);

void BM_RawStateCalls(benchmark::State& state)
{
    Engine& e = TheEngine();
    if (!e.m_bStarted)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kPrimitives; ++i)
        {
            const Surface& s = e.m_Surfaces[size_t(e.m_Order[size_t(i)])];
            if (s.blend)
            {
                glEnable(GL_BLEND);
                glBlendFunc(g_GLBlendFactor[s.src], g_GLBlendFactor[s.dst]);
            }
            else
                glDisable(GL_BLEND);
            glDepthFunc(g_GLCompareFunc[s.depthFunc]);
            if (s.cull)
            {
                glEnable(GL_CULL_FACE);
                glCullFace(g_GLCullFace[s.cull]);
            }
            else
                glDisable(GL_CULL_FACE);
            if (s.alpha)
            {
                glEnable(GL_ALPHA_TEST);
                glAlphaFunc(GL_GEQUAL, s.ref);
            }
            else
                glDisable(GL_ALPHA_TEST);
            glBindTexture(GL_TEXTURE_2D, e.m_Textures[size_t(s.texture)]->m_handle);
            glEnable(GL_TEXTURE_2D);
        }
    state.SetItemsProcessed(state.iterations() * kPrimitives);
    // The shadows no longer describe OpenGL.
    InvalidateGLStateCache();
}
BENCHMARK(BM_RawStateCalls)->Unit(benchmark::kMicrosecond);

// A grid of 32 x 32 quads (2,048 triangles) in clip space.
struct Mesh
{
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    Mesh()
    {
        const int n = 33;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                vertices.push_back(-1.0f + 2.0f * float(x) / float(n - 1));
                vertices.push_back(-1.0f + 2.0f * float(y) / float(n - 1));
                vertices.push_back(0.0f);
            }
        for (int y = 0; y + 1 < n; ++y)
            for (int x = 0; x + 1 < n; ++x)
            {
                const uint16_t a = uint16_t(y * n + x), b = uint16_t(a + 1), c = uint16_t(a + n),
                               d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
    }
};

void PrepareDraw()
{
    ResetShaderPassState();
    DisableBlending();
    DisableCulling();
    DisableAlphaTest();
    DisableTexture2D(0);
    SetDepthFunc(2);
    SetMatrixMode(2);
    GLLoadIdentity();
    SetMatrixMode(3);
    GLLoadIdentity();
    EnableVertexArray();
}

void BM_IndexedFromBlocks(benchmark::State& state)
{
    Engine& e = TheEngine();
    if (!e.m_bStarted || !IsFastGeometryMemoryActive())
    {
        state.SkipWithError("no fast geometry memory");
        return;
    }
    static Mesh mesh;
    const int bytes = int(mesh.vertices.size() * sizeof(float));
    FastGeometryBlock_t* block = AllocFastGeometryMemory(bytes, FASTGEOM_OWNER_MESH_BUFFER, 0, nullptr, 0);
    UploadVertexBufferData(block, mesh.vertices.data(), bytes);
    const int indexBytes = int(mesh.indices.size() * sizeof(uint16_t));
    uint32_t name = 0;
    void* indices = AllocIndexMemory(indexBytes, GEOMMEM_INDEX, &name);
    std::memcpy(indices, mesh.indices.data(), size_t(indexBytes));
    UnlockGeometryMemory(indices, reinterpret_cast<void*>(uintptr_t(name)), 1, indexBytes);
    PrepareDraw();
    for (auto _ : state)
    {
        SetVertexPointer(nullptr, 12, 3, block, 0);
        DrawIndexedTriangles(int(mesh.indices.size()), nullptr, name, 0);
        GLFinish();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(mesh.indices.size() / 3));
    DisableVertexArray();
    SetVertexPointer(nullptr, 12, 3, nullptr, 0);
    FreeIndexMemory(indices, GEOMMEM_INDEX, name);
    FreeFastGeometryMemory(block);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}
BENCHMARK(BM_IndexedFromBlocks)->Unit(benchmark::kMicrosecond);

void BM_ClientArrays(benchmark::State& state)
{
    Engine& e = TheEngine();
    if (!e.m_bStarted)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    static Mesh mesh;
    PrepareDraw();
    for (auto _ : state)
    {
        glVertexPointer(3, GL_FLOAT, 12, mesh.vertices.data());
        glDrawElements(GL_TRIANGLES, GLsizei(mesh.indices.size()), GL_UNSIGNED_SHORT, mesh.indices.data());
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(mesh.indices.size() / 3));
    DisableVertexArray();
}
BENCHMARK(BM_ClientArrays)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
