// Building the stencil shadow volumes of 1,000 world polygons for one light, against extruding the
// same silhouette edges in a plain loop (each edge's two far copies and its quad written directly,
// no caps, no cache, no indices). The polygons are separate floating tiles facing the light, so every
// one of their 4,000 edges is a silhouette edge. Only the CPU side is timed: the volumes are built
// into the system-memory buffers and not drawn.
#include "headlessengine.hpp"

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshadowbuffers.hpp>
#include <renderer/qelcoreshadowvolumes.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kTiles = 1000;
constexpr float kLight[3] = {500.0f, 400.0f, 600.0f};

// 1,000 tiles of 8 x 8 units in a 40 x 25 grid with gaps, at z = 100, facing +z and lit.
std::vector<unsigned int> BuildTiles()
{
    FreePrimitiveData();
    FreeWorldVertices();
    FreeVertexReferences();
    AllocatePrimitiveData(kTiles + 16);
    AllocateWorldVertices(4 * kTiles + 16);
    AllocateVertexReferences(5 * kTiles + 16);
    NumOfWorldPolys = 0;
    VertexCounter = 0;
    VertexRefCounter = 1;
    std::vector<unsigned int> tiles;
    for (int i = 0; i < kTiles; ++i)
    {
        const float x = float(i % 40) * 10.0f, y = float(i / 40) * 10.0f;
        const uint32_t p = ++NumOfWorldPolys;
        const uint32_t first = VertexRefCounter;
        PrimFirstVertexRef[p] = first;
        VertexRefs[first] = 4;
        const float corners[4][2] = {{x, y}, {x + 8, y}, {x + 8, y + 8}, {x, y + 8}};
        for (int k = 0; k < 4; ++k)
        {
            const uint32_t v = ++VertexCounter;
            VertexPos[v] = VVertex3f(corners[k][0], corners[k][1], 100.0f);
            VertexIdentity[v] = 0;
            VertexRefs[first + 1 + uint32_t(k)] = v;
        }
        VertexRefCounter = first + 5;
        PrimType[p] = 0;
        PrimListKind[p] = PRIMLIST_FAN;
        PrimVisible[p] = 1;
        PrimLightStamp[p] = g_iVisFrame;
        tiles.push_back(p);
    }
    g_RendererCore.bWorldCastsShadows = 1;
    g_bShadowBuffersInSystemMemory = true;
    g_RendererCore.iStencilShadowBufferSizes[0] = 48000;
    g_RendererCore.iStencilShadowBufferSizes[1] = 128000;
    AllocShadowBuffers();
    g_ViewPlanes[VIEWPLANE_FAR] = QelPlane_cl(0.0f, 0.0f, -256.0f, -256.0f * 10000.0f);
    return tiles;
}

void BM_WorldShadowVolumes(benchmark::State& state)
{
    benchsupport::HeadlessEngine engine;
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    const std::vector<unsigned int> tiles = BuildTiles();
    for (int i = 0; i < 3; ++i)
        g_ShadowBatch.fLight[i] = kLight[i];
    for (auto _ : state)
    {
        BeginShadowBatch();
        EmitWorldShadowCasters(int(tiles.size()), tiles.data());
        benchmark::DoNotOptimize(g_ShadowBatch.iSideCount);
        benchmark::DoNotOptimize(g_ShadowBatch.pVertices);
    }
    state.counters["sides"] = double(g_ShadowBatch.iSideCount / 4);
    state.counters["caps"] = double(g_ShadowBatch.iCapCount / 3);
    FreeShadowBuffers();
}

void BM_PlainSilhouetteExtrusion(benchmark::State& state)
{
    benchsupport::HeadlessEngine engine;
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    const std::vector<unsigned int> tiles = BuildTiles();
    // The silhouette edges: every edge of every tile, as pairs of positions.
    std::vector<float> edges;
    for (unsigned int p : tiles)
    {
        const uint32_t first = PrimFirstVertexRef[p];
        for (uint32_t k = 1; k <= 4; ++k)
        {
            const VVertex3f& a = VertexPos[VertexRefs[first + k]];
            const VVertex3f& b = VertexPos[VertexRefs[first + (k % 4) + 1]];
            edges.insert(edges.end(), {a.x, a.y, a.z, b.x, b.y, b.z});
        }
    }
    std::vector<float> quads(edges.size() * 2);
    for (auto _ : state)
    {
        float* out = quads.data();
        for (size_t e = 0; e < edges.size(); e += 6, out += 12)
        {
            const float* a = &edges[e];
            const float* b = &edges[e + 3];
            for (int i = 0; i < 3; ++i)
            {
                out[i] = b[i];
                out[9 + i] = a[i];
            }
            ExtrudeShadowVertex(b, kLight, 64000.0f, out + 3);
            ExtrudeShadowVertex(a, kLight, 64000.0f, out + 6);
        }
        benchmark::DoNotOptimize(quads.data());
        benchmark::ClobberMemory();
    }
    state.counters["sides"] = double(edges.size() / 6);
    FreeShadowBuffers();
}
} // namespace

BENCHMARK(BM_WorldShadowVolumes)->MinTime(1.0);
BENCHMARK(BM_PlainSilhouetteExtrusion)->MinTime(1.0);

BENCHMARK_MAIN();
