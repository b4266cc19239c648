// Building a polygon chunk's display cache (384 lightmapped quads, 1536 vertices: positions, texture
// and lightmap coordinates, plane normals, tangents) and dropping it again, against memcpy of as
// many 64-byte records. Vertices per second of both.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kQuads = 384;
constexpr uint32_t kVertices = 4 * kQuads;

int Silent(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

// One chunk of kQuads quads on a grid, each with its own four vertices and lightmap coordinates.
struct Fixture
{
    // The core is started before the tables are allocated, and the chunks are built last, from the
    // finished tables.
    Fixture()
    {
        Quelta::Error.AddCallback(Silent, nullptr);
        Quelta::Main.InitCore();
        AllocatePrimitiveData(kQuads + 16);
        AllocateWorldVertices(kVertices + 16);
        AllocateVertexReferences(kVertices + kQuads + 16);
        // Each quad takes five entries in VertexRefs: the count 4, then its four vertex numbers.
        // Quad 1 starts at entry 1, quad 2 at 6, and all 384 take 1,920 entries, which is
        // kVertices + kQuads.
        uint32_t ref = 1;
        for (uint32_t q = 1; q <= kQuads; ++q)
        {
            // The grid has 32 columns 64 units apart. As q starts at 1, the first quad lies at
            // (64, 0), and quad 32 opens the next row at (0, 64).
            const float x = float(q % 32) * 64.0f, y = float(q / 32) * 64.0f;
            const float corner[4][2] = {{0, 0}, {64, 0}, {64, 64}, {0, 64}};
            PrimType[q] = 0;
            PrimListKind[q] = PRIMLIST_FAN;
            PrimLit[q] = 4;
            PrimVisible[q] = 1;
            PrimFirstVertexRef[q] = ref;
            VertexRefs[ref] = 4;
            for (uint32_t k = 0; k < 4; ++k)
            {
                // The counter is raised before use, so it ends on the last vertex written. Corners
                // are not shared between quads, which gives exactly four vertices per quad.
                const uint32_t v = ++VertexCounter;
                VertexPos[v] = VVertex3f(x + corner[k][0], y + corner[k][1], 0.0f);
                VertexU[v] = (x + corner[k][0]) * 16.0f;
                VertexV[v] = (y + corner[k][1]) * 16.0f;
                VertexRefs[ref + 1 + k] = v;
                VertexRefLightmapU[ref + 1 + k] = corner[k][0] / 1024.0f;
                VertexRefLightmapV[ref + 1 + k] = corner[k][1] / 1024.0f;
            }
            // Needs the positions and references written above, and takes the vertex numbers from
            // behind the leading count.
            ComputePolygonPlane(4, &VertexRefs[ref + 1], q);
            ref += 5;
        }
        NumOfWorldPolys = kQuads;
        BuildPolygonChunks();
    }
    ~Fixture() { Quelta::Main.DeInit(); }
};

void BM_CacheChunk(benchmark::State& state)
{
    // The library may enter this function several times while it settles on an iteration count;
    // being static, the world is built once and lives until the program ends.
    static Fixture fixture;
    // The rate below counts all 1,536 vertices for chunk 1, which is right only when that chunk
    // holds every quad.
    if (NumPolygonChunks != 1)
    {
        state.SkipWithError("the chunk was not built");
        return;
    }
    for (auto _ : state)
    {
        if (!CacheChunk(1))
        {
            state.SkipWithError("the cache was refused");
            break;
        }
        benchmark::DoNotOptimize(PolygonChunks[1].vertexData);
        // Dropped in each round, so that the next CacheChunk has to build the data again; both are
        // part of the measured time.
        UncacheChunk(1);
    }
    state.counters["vertices/s"] =
        benchmark::Counter(double(state.iterations()) * kVertices, benchmark::Counter::kIsRate);
}

void BM_MemcpyRecords(benchmark::State& state)
{
    std::vector<WorldVertex_t> from(kVertices), to(kVertices);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), sizeof(WorldVertex_t) * kVertices);
        // The copied bytes are not read by anything, so these two calls keep the compiler from
        // removing the memcpy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["vertices/s"] =
        benchmark::Counter(double(state.iterations()) * kVertices, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_CacheChunk)->MinTime(1.0);
BENCHMARK(BM_MemcpyRecords)->MinTime(1.0);

BENCHMARK_MAIN();
