// Tessellating 1,000 curved patches at detail level 4 (17 x 17 grids, 293 sample vertices each:
// border samples, grid map, strip and display cache) against a plain loop that evaluates the same
// points as direct sums of Bernstein products of the 16 control points. Points per second of both;
// their ratio is the price of the tessellation over bare evaluation. A third run builds the shadow
// triangles and their planes as well.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kPatches = 1000;

int Silent(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

// Humps of 256 units raised by about 400: level 4 of class 3 samples each edge every 1/16.
struct Fixture
{
    // Runs once, and the order matters: the tables must be allocated before the loop fills them,
    // and the patches tessellated before their sample parameters can be copied.
    Fixture()
    {
        Quelta::Error.AddCallback(Silent, nullptr);
        Quelta::Main.InitCore();
        AllocatePrimitiveData(kPatches + 16);
        AllocateWorldVertices(16 * kPatches + 16);
        // Each patch takes 17 entries: a count of 16, then its 16 vertex indices. The counter
        // starts at 1, so 1,000 patches end at 17,001, within the 17,016 allocated.
        AllocateVertexReferences(17 * kPatches + 16);
        AllocateSurfaces(1);
        AllocatePatches(kPatches + 16);
        AllocatePatchEdges(4 * kPatches + 16);
        WorldTableCounts[WTC_PATCHES] = kPatches;
        SurfaceCounter = 1;
        VertexRefCounter = 1;
        for (int n = 0; n < kPatches; ++n)
        {
            const uint32_t p = ++NumOfWorldPolys;
            PrimType[p] = 129;
            PrimSurface[p] = 1;
            PrimFirstVertexRef[p] = VertexRefCounter;
            VertexRefs[VertexRefCounter++] = 16;
            // Forty patches to a row, 300 units apart. Each is 256 wide, so a gap of 44 units
            // keeps neighbours from sharing an edge. Patch 41 starts at (300, 300).
            const float x0 = float(n % 40) * 300.0f, y0 = float(n / 40) * 300.0f;
            for (int k = 0; k < 16; ++k)
            {
                const int row = k / 4, column = k % 4;
                // True for k = 5, 6, 9 and 10. The twelve border points stay at height 0; with the
                // inner four at 400, the middle of the surface reaches 0.75 * 0.75 * 400 = 225.
                const bool inner = row > 0 && row < 3 && column > 0 && column < 3;
                const uint32_t v = ++VertexCounter;
                VertexPos[v] = VVertex3f(x0 + 256.0f * float(column) / 3.0f, y0 + 256.0f * float(row) / 3.0f,
                                         inner ? 400.0f + float(n % 7) : 0.0f);
                VertexRefs[VertexRefCounter++] = v;
                // Kept row by row, the order in which BM_BernsteinPoints reads its control points.
                control[n][k] = VertexPos[v];
            }
            PrimPatchIndex[p] = int16_t(CreateBezierPatch(p, 0, 3));
        }
        // The fixed level of detail 1 is level 4; a budget that holds every tessellation.
        g_RendererCore.iPatchTesselationScheme = 1;
        CurvedSurfaceDetailLevel = 1;
        g_iRenderCacheBudget[RENDERCACHE_PATCH] = 64u << 20;
        g_RendererCore.bWorldCastsShadows = 0;
        Tessellate();
        // The reference evaluates the points the tessellation made.
        for (int n = 0; n < kPatches; ++n)
        {
            const BezierPatchRecord& record = BezierPatches[n + 1];
            points += record.m_iSampleVertexCount;
            // Copied, not referenced, because every later Tessellate call frees the tessellations.
            // Each sample has two floats, u then v.
            params[n].assign(record.m_pSampleParams,
                             record.m_pSampleParams + 2 * record.m_iSampleVertexCount);
        }
    }
    ~Fixture() { Quelta::Main.DeInit(); }

    // Every patch tessellated afresh in a new scene render.
    static bool Tessellate()
    {
        ++g_FrameState.m_iFrameCounter;
        AdvanceCacheFrame(1);
        bool all = true;
        for (int patch = 1; patch <= kPatches; ++patch)
            FreePatchTesselation(patch);
        // The call stands left of && so that one refusal doesn't short-circuit the remaining
        // patches.
        for (int patch = 1; patch <= kPatches; ++patch)
            all = PreparePatchTesselation(patch, true) && all;
        return all;
    }

    VVertex3f control[kPatches][16];
    std::vector<float> params[kPatches];
    uint64_t points = 0;
};

Fixture& Get()
{
    // Built on the first call, before any timed loop, and shared by all three benchmarks.
    static Fixture fixture;
    return fixture;
}

void Tessellations(benchmark::State& state, bool shadows)
{
    Fixture& fixture = Get();
    // Set after Get(), whose first call clears the flag, and set on every run so that the other
    // benchmark's setting doesn't carry over.
    g_RendererCore.bWorldCastsShadows = shadows ? 1 : 0;
    if (BezierPatches[1].m_iGridColumns != 17)
    {
        state.SkipWithError("level 4 did not give 17 columns");
        return;
    }
    for (auto _ : state)
    {
        if (!Fixture::Tessellate())
        {
            state.SkipWithError("a tessellation was refused");
            // SkipWithError doesn't leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(BezierPatches[kPatches].m_pSampleVertices);
    }
    // Iterations times the points of one pass, divided by the elapsed time: at 293 points a patch,
    // one pass counts 293,000.
    state.counters["points/s"] =
        benchmark::Counter(double(state.iterations()) * double(fixture.points), benchmark::Counter::kIsRate);
}

void BM_TessellatePatches(benchmark::State& state)
{
    Tessellations(state, false);
}

void BM_TessellatePatchesWithShadowTriangles(benchmark::State& state)
{
    Tessellations(state, true);
}

void BM_BernsteinPoints(benchmark::State& state)
{
    Fixture& fixture = Get();
    // Allocated outside the timed loop, three floats per point; each iteration overwrites it from
    // the start.
    std::vector<float> out(size_t(fixture.points) * 3);
    for (auto _ : state)
    {
        float* o = out.data();
        for (int n = 0; n < kPatches; ++n)
        {
            const VVertex3f* c = fixture.control[n];
            const std::vector<float>& uv = fixture.params[n];
            for (size_t i = 0; i < uv.size(); i += 2)
            {
                const float u = uv[i], v = uv[i + 1], su = 1.0f - u, sv = 1.0f - v;
                // The four cubic weights sum to 1. At u = 0.5 they are 0.125, 0.375, 0.375 and
                // 0.125.
                const float bu[4] = {su * su * su, 3.0f * u * su * su, 3.0f * u * u * su, u * u * u};
                const float bv[4] = {sv * sv * sv, 3.0f * v * sv * sv, 3.0f * v * v * sv, v * v * v};
                float x = 0.0f, y = 0.0f, z = 0.0f;
                for (int k = 0; k < 16; ++k)
                {
                    // The low two bits of k give the column and the rest the row: k = 6 is column
                    // 2, row 1, weighted bu[2] * bv[1].
                    const float w = bu[k & 3] * bv[k >> 2];
                    x += w * c[k].x;
                    y += w * c[k].y;
                    z += w * c[k].z;
                }
                *o++ = x;
                *o++ = y;
                *o++ = z;
            }
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the buffer as read, so the stores can't be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(state.iterations()) * double(fixture.points), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_TessellatePatches)->MinTime(1.0);
BENCHMARK(BM_TessellatePatchesWithShadowTriangles)->MinTime(1.0);
BENCHMARK(BM_BernsteinPoints)->MinTime(1.0);

BENCHMARK_MAIN();
