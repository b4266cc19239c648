// Building the stencil shadow volumes of the sample figure and 1,000 world polygons for one light,
// against extruding the same silhouette edges in a plain loop (each edge's two far copies and its
// quad written directly, no caps, no cache, no indices). The polygons are separate floating tiles
// facing the light, so every one of their 4,000 edges is a silhouette edge; the figure's silhouette
// edges are those of its collision mesh in its pose whose neighbour faces away from the light. Only
// the CPU side is timed: the volumes are built into the system-memory buffers and not drawn.
#include "headlessengine.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiphysics.hpp>

#include <collision/qelcorecollisionmesh.hpp>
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

// The sample figure standing beside the tiles, null when its model does not load.
QelBaseEntity_cl* PlaceFigure()
{
    Quelta::File.AddDataDirectory(QUELTA_DATA_DIR "/sample");
    QelBaseEntity_cl* figure = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(450, 300, 0),
                                                         nullptr, "models\\figure.k3o", nullptr);
    return figure && figure->GetModelInterface() ? figure : nullptr;
}

// The figure's silhouette edges for the light, as pairs of positions appended to edges.
void AppendFigureSilhouette(QelBaseEntity_cl* figure, std::vector<float>& edges)
{
    QelCollisionMeshEntity_cl* mesh = Quelta::Physics.GetCollisionMeshEntity(figure, 3);
    if (!mesh || !mesh->EnsureLoaded())
        return;
    const VVertex3f* vertices = mesh->GetCollisionMeshData().GetVertexPtr();
    const uint16_t* indices = mesh->GetCollisionMeshData().GetIndexPtr();
    const QelPlane_cl* planes = mesh->GetTrianglePlanes(true);
    const int triangles = mesh->GetTriangleCount();
    auto faces = [&](uint32_t t)
    { return t < uint32_t(triangles) && EntityTriangleFacesLight(planes[t], kLight); };
    for (int t = 0; t < triangles; ++t)
    {
        const uint32_t* neighbours = mesh->GetTriangleNeighbours(t);
        if (!faces(uint32_t(t)) || !neighbours)
            continue;
        for (int k = 0; k < 3; ++k)
            if (!faces(neighbours[k]))
            {
                const VVertex3f& a = vertices[indices[3 * t + k]];
                const VVertex3f& b = vertices[indices[3 * t + (k + 1) % 3]];
                edges.insert(edges.end(), {a.x, a.y, a.z, b.x, b.y, b.z});
            }
    }
}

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

// The tiles and the figure of both benchmarks in the started engine; null after the benchmark is
// skipped with the reason.
QelBaseEntity_cl* PrepareScene(benchmark::State& state, const benchsupport::HeadlessEngine& engine,
                               std::vector<unsigned int>& tiles)
{
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return nullptr;
    }
    tiles = BuildTiles();
    QelBaseEntity_cl* figure = PlaceFigure();
    if (!figure)
        state.SkipWithError("the sample figure did not load");
    return figure;
}

void BM_WorldShadowVolumes(benchmark::State& state)
{
    benchsupport::HeadlessEngine engine;
    std::vector<unsigned int> tiles;
    QelBaseEntity_cl* figure = PrepareScene(state, engine, tiles);
    if (!figure)
        return;
    figure->SetCastShadows(1);
    for (int i = 0; i < 3; ++i)
        g_ShadowBatch.fLight[i] = kLight[i];
    QelBaseEntity_cl* const casters[] = {figure};
    for (auto _ : state)
    {
        BeginShadowBatch();
        EmitWorldShadowCasters(int(tiles.size()), tiles.data());
        EmitEntityShadowCasters(1, casters);
        benchmark::DoNotOptimize(g_ShadowBatch.iSideCount);
        benchmark::DoNotOptimize(g_ShadowBatch.pVertices);
    }
    state.counters["sides"] = double(g_ShadowBatch.iSideCount / 4);
    state.counters["caps"] = double(g_ShadowBatch.iCapCount / 3);
    Quelta::Game.FreeAllEntities();
    FreeShadowBuffers();
}

void BM_PlainSilhouetteExtrusion(benchmark::State& state)
{
    benchsupport::HeadlessEngine engine;
    std::vector<unsigned int> tiles;
    QelBaseEntity_cl* figure = PrepareScene(state, engine, tiles);
    if (!figure)
        return;
    // The silhouette edges: the figure's, then every edge of every tile, as pairs of positions.
    std::vector<float> edges;
    AppendFigureSilhouette(figure, edges);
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
    Quelta::Game.FreeAllEntities();
    FreeShadowBuffers();
}
} // namespace

BENCHMARK(BM_WorldShadowVolumes)->MinTime(1.0);
BENCHMARK(BM_PlainSilhouetteExtrusion)->MinTime(1.0);

BENCHMARK_MAIN();
