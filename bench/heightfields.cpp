// Heightfields on the headless context. TessellateAndDraw: a heightfield of 257 x 257 points at level
// 0, its level decoded, its render data built (T-junctions repaired) and drawn every iteration;
// DrawFromCache: the same draw when the decoded level and the render data come from the caches;
// PlainIndexBuffer: the same triangles drawn from a compact vertex array and a plain 16-bit index
// buffer built once. Each iteration ends in glFinish; triangles per second of each. FlyOver: the
// same heightmap as 8 x 8 neighbouring heightfields of 33 x 33 points, a camera flying across them
// at 300 units; per frame every heightfield chooses its level and checks its render data, and the
// counters give the share of frames that found the level decoded ("level_hits") and the render data
// built ("render_hits").
#include "headlessengine.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreheightfieldrender.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kestomemory.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int kSide = 257;            // grid points of the whole heightfield on a side
constexpr int kTiles = 8;             // tiles on a side in the fly-over
constexpr int kTile = kSide / kTiles; // 32 steps a tile
constexpr float kStep = 8.0f;         // world units per grid step
constexpr float kHeightScale = 3.0f;  // world units per heightmap unit

int RenderFlags()
{
    return 0x1000;
}

// Rolling hills: sums of sines, 8-bit heightmap units around the zero level 127.
uint8_t Height(int x, int y)
{
    const double h = 127.0 + 40.0 * std::sin(x * 0.045) * std::cos(y * 0.038) +
                     25.0 * std::sin((x + 2 * y) * 0.021) + 8.0 * std::sin(x * 0.19 + y * 0.13);
    return uint8_t(std::lround(h));
}

// Draws from client arrays: no buffer object stays bound from the render data's allocations.
void Draw(const void* positions, int stride, const uint16_t* indices, uint32_t count)
{
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, positions);
    glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_SHORT, indices);
    glDisableClientState(GL_VERTEX_ARRAY);
    glFinish();
}

class Terrain
{
public:
    Terrain()
    {
        if (!m_Engine.Started())
            return;
        g_RendererCore.bHeightfieldsOption = 1;
        g_RendererCore.bRenderCacheSwitch = 0;
        g_RendererCore.iHeightfieldDetail = 4;
        g_CoreView.iZScaleX = 256;
        g_MainContextHooks.pfnGetCurrentRenderFlags = RenderFlags;
        g_bRenderCacheBudgetsInitialized = true;
        g_iRenderCacheBudget[RENDERCACHE_HEIGHTFIELD] = 16u << 20;
        const uint32_t fields = 1 + kTiles * kTiles;
        FreeWorldTables();
        m_bReady = AllocatePrimitiveData(fields + 16) && AllocateWorldVertices(4 + 81 + 16) &&
                   AllocateVertexReferences(5 * fields + 16) && AllocateSurfaces(1) &&
                   AllocateHeightfields(fields + 16);
        if (!m_bReady)
            return;
        WorldTableCounts[WTC_HEIGHTFIELDS] = fields;
        SurfaceCounter = 1;
        VertexRefCounter = 1;
        MakeHeightmap();
        // The whole heightfield, then the tiles over the same heightmap; the tiles share their
        // corner vertices, so each finds its neighbours.
        const float size = float(kSide - 1) * kStep;
        const uint32_t whole[4] = {Vertex(0, 0), Vertex(0, size), Vertex(size, size), Vertex(size, 0)};
        m_iWhole = Add(whole, 0, 0, kSide - 1, kSide - 1);
        uint32_t grid[kTiles + 1][kTiles + 1];
        for (int j = 0; j <= kTiles; ++j)
            for (int i = 0; i <= kTiles; ++i)
                grid[j][i] = Vertex(float(i * kTile) * kStep, float(j * kTile) * kStep);
        for (int j = 0; j < kTiles; ++j)
            for (int i = 0; i < kTiles; ++i)
            {
                // Corner 0 at grid (x0, y0), 1 at (x0, y1), 2 at (x1, y1), 3 at (x1, y0); the heightmap's
                // x runs along the world's x.
                const uint32_t corners[4] = {grid[j][i], grid[j + 1][i], grid[j + 1][i + 1], grid[j][i + 1]};
                Add(corners, i * kTile, j * kTile, (i + 1) * kTile, (j + 1) * kTile);
            }
        // Level 0 of the whole heightfield for the draws.
        Heightfields[m_iWhole].fixedLod = 1;
        Prepare(m_iWhole);
        const HeightfieldRecord& record = Heightfields[m_iWhole];
        m_bReady = record.vertexBlock && record.triangleIndices && record.indexCount > 0;
        if (!m_bReady)
            return;
        // The plain copy: positions alone and the same indices.
        const float* v = reinterpret_cast<const float*>(record.vertexBlock);
        for (uint32_t i = 0; i < record.vertexCount; ++i)
            m_Positions.insert(m_Positions.end(), v + 16 * i, v + 16 * i + 3);
        m_Indices.assign(record.triangleIndices, record.triangleIndices + record.indexCount);
        // The whole heightfield fills the 64 x 48 view from above, drawn untextured.
        ResetShaderPassState();
        DisableBlending();
        DisableCulling();
        DisableAlphaTest();
        DisableTexture2D(0);
        SetDepthFunc(2);
        SetMatrixMode(2);
        GLLoadIdentity();
        glOrtho(0.0, double(size), 0.0, double(size), -2000.0, 2000.0);
        SetMatrixMode(3);
        GLLoadIdentity();
        GLColor4ub(255, 255, 255, 255);
    }

    bool Ready() const { return m_bReady; }
    int Whole() const { return m_iWhole; }
    const std::vector<float>& Positions() const { return m_Positions; }
    const std::vector<uint16_t>& Indices() const { return m_Indices; }

    static void NextFrame()
    {
        ++g_FrameState.m_iFrameCounter;
        AdvanceCacheFrame(1);
        HeightfieldLevelChangeCount = 0;
    }
    static void Prepare(int heightfield)
    {
        SelectHeightfieldLod(heightfield);
        BuildHeightfieldRenderCache(heightfield);
    }

private:
    void MakeHeightmap()
    {
        auto* texture = new (0, __FILE__, __LINE__) VHeightmapTexture(&g_TextureManager);
        texture->SetFilename("bench_heights");
        texture->ParseFlags(unsigned(VTEXTYPE_HEIGHTMAP) | unsigned(VTEXFLAG_CLAMP_S) |
                            unsigned(VTEXFLAG_CLAMP_T) | unsigned(VTEXFLAG_CLAMP_R));
        texture->SetClamping(1, 1, 1);
        texture->SetTextureSize(kSide, kSide);
        texture->SetInternalFormat(1);
        texture->SetHeightmapCompression(false);
        auto* data = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(kSide) * kSide, __FILE__, __LINE__));
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                data[y * kSide + x] = Height(x, y);
        texture->SetTextureDataPtr(data, true);
        texture->FlagAsLoaded();
        m_spHeightmap = texture;
    }
    uint32_t Vertex(float x, float y)
    {
        const uint32_t v = ++VertexCounter;
        VertexPos[v] = VVertex3f(x, y, 0.0f);
        return v;
    }
    int Add(const uint32_t corners[4], int x0, int y0, int x1, int y1)
    {
        const uint32_t p = ++NumOfWorldPolys;
        PrimType[p] = 140;
        PrimSurface[p] = 1;
        PrimVisible[p] = 1;
        PrimFirstVertexRef[p] = VertexRefCounter;
        VertexRefs[VertexRefCounter++] = 4;
        for (int k = 0; k < 4; ++k)
            VertexRefs[VertexRefCounter++] = corners[k];
        const int32_t origin[2] = {x0, y0}, end[2] = {x1, y1};
        const float texCoords[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        const uint32_t field = CreateHeightfield(p, kHeightScale, 0, 0, m_spHeightmap.Get(), origin, end,
                                                 texCoords, 0, 0, 0, 0, 0, 1);
        PrimPatchIndex[p] = int16_t(field);
        return int(field);
    }

    benchsupport::HeadlessEngine m_Engine;
    VTextureObjectPtr m_spHeightmap;
    bool m_bReady = false;
    int m_iWhole = 0;
    std::vector<float> m_Positions;
    std::vector<uint16_t> m_Indices;
};

Terrain& Get()
{
    static Terrain terrain;
    return terrain;
}

void DrawWhole(int heightfield)
{
    const HeightfieldRecord& record = Heightfields[heightfield];
    Draw(record.vertexBlock, 64, record.triangleIndices, record.indexCount);
}

void Triangles(benchmark::State& state, uint32_t indices)
{
    state.counters["triangles"] = double(indices / 3);
    state.counters["triangles/s"] =
        benchmark::Counter(double(state.iterations()) * double(indices / 3), benchmark::Counter::kIsRate);
}

void BM_TessellateAndDraw(benchmark::State& state)
{
    Terrain& terrain = Get();
    if (!terrain.Ready())
    {
        state.SkipWithError("no headless context or no render data");
        return;
    }
    const int h = terrain.Whole();
    for (auto _ : state)
    {
        Terrain::NextFrame();
        FreeHeightfieldRenderCache(h);
        FreeHeightfieldTesselation(h);
        Terrain::Prepare(h);
        DrawWhole(h);
    }
    state.counters["vertices"] = double(Heightfields[h].vertexCount);
    Triangles(state, Heightfields[h].indexCount);
}

void BM_DrawFromCache(benchmark::State& state)
{
    Terrain& terrain = Get();
    if (!terrain.Ready())
    {
        state.SkipWithError("no headless context or no render data");
        return;
    }
    const int h = terrain.Whole();
    for (auto _ : state)
    {
        Terrain::NextFrame();
        Terrain::Prepare(h);
        DrawWhole(h);
    }
    Triangles(state, Heightfields[h].indexCount);
}

void BM_PlainIndexBuffer(benchmark::State& state)
{
    Terrain& terrain = Get();
    if (!terrain.Ready())
    {
        state.SkipWithError("no headless context or no render data");
        return;
    }
    const std::vector<uint16_t>& indices = terrain.Indices();
    for (auto _ : state)
        Draw(terrain.Positions().data(), 12, indices.data(), uint32_t(indices.size()));
    Triangles(state, uint32_t(indices.size()));
}

void BM_FlyOver(benchmark::State& state)
{
    Terrain& terrain = Get();
    if (!terrain.Ready())
    {
        state.SkipWithError("no headless context or no render data");
        return;
    }
    const int first = terrain.Whole() + 1, last = terrain.Whole() + kTiles * kTiles;
    const float size = float(kSide - 1) * kStep;
    uint64_t selects = 0, levelHits = 0, renderHits = 0;
    int frame = 0;
    for (auto _ : state)
    {
        // Diagonally across and back, 600 frames a crossing.
        const float t = float(frame % 1200) / 600.0f, along = t < 1.0f ? t : 2.0f - t;
        g_CoreView.fCameraPosition[0] = along * size;
        g_CoreView.fCameraPosition[1] = along * size * 0.7f;
        g_CoreView.fCameraPosition[2] = 300.0f;
        ++frame;
        Terrain::NextFrame();
        for (int h = first; h <= last; ++h)
        {
            const HeightfieldRecord& record = Heightfields[h];
            const bool decoded = record.cacheSlot != 0;
            const uint8_t level = record.currentLod;
            const void* vertices = record.vertexBlock;
            const bool built = record.renderCacheSlot != 0;
            Terrain::Prepare(h);
            ++selects;
            levelHits += decoded && level == record.currentLod ? 1 : 0;
            renderHits += built && vertices == record.vertexBlock ? 1 : 0;
        }
    }
    state.counters["level_hits"] = selects ? double(levelHits) / double(selects) : 0.0;
    state.counters["render_hits"] = selects ? double(renderHits) / double(selects) : 0.0;
    state.counters["heightfields/s"] = benchmark::Counter(double(selects), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_TessellateAndDraw)->MinTime(1.0);
BENCHMARK(BM_DrawFromCache)->MinTime(1.0);
BENCHMARK(BM_PlainIndexBuffer)->MinTime(1.0);
BENCHMARK(BM_FlyOver)->MinTime(1.0);

BENCHMARK_MAIN();
