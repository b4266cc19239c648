// The patch tessellation: neighbours at different levels meeting without cracks, border sides with
// fewer samples than the grid, one tessellation per scene render, the display cache's budget,
// eviction and overflow stamp, and the texture coordinates and normals the passes ask for.
#include "patchworld.hpp"

#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <cmath>
#include <map>
#include <random>
#include <set>

namespace
{
using namespace patchtest;
using PatchTessellation = PatchTest;

using Position = std::array<float, 3>;
using EdgeKey = std::pair<Position, Position>;

EdgeKey Key(const Position& a, const Position& b)
{
    return a < b ? EdgeKey{a, b} : EdgeKey{b, a};
}

struct CrackCase
{
    bool reversed; // B runs through the shared control vertices the other way
    int detail;    // CurvedSurfaceDetailLevel (4 has the non-dyadic smallest step 0.020833)
    double camera; // distance of the camera from the shared edge
};

TEST_F(PatchTessellation, NeighboursAtDifferentLevelsShareTheirBorderExactly)
{
    const CrackCase cases[] = {{false, 3, 30}, {true, 3, 30}, {true, 4, 5}, {false, 1, 5}, {true, 2, 400}};
    for (const CrackCase& c : cases)
    {
        AllocateWorld(8);
        CurvedSurfaceDetailLevel = uint8_t(c.detail);
        g_RendererCore.iPatchTesselationScheme = 0;
        // A is gently curved (coarse inside), B strongly (fine inside); they share A's side 3. The
        // control vertices sit off round numbers, where each patch's own arithmetic would differ.
        ControlNet a = Hump(0, 0, 90, 6);
        for (int k = 0; k < 16; ++k)
            a[k] = Point{a[k].x + 0.37 * std::sin(k * 1.3), a[k].y + 0.29 * std::cos(k * 0.7),
                         a[k].z + 0.113 * k};
        const std::array<uint32_t, 16> va = AddVertices(a);
        std::array<uint32_t, 16> vb;
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col)
            {
                const int row = c.reversed ? 3 - r : r;
                const double bulge = col > 0 && col < 3 && r > 0 && r < 3 ? 70.0 : 0.0;
                vb[r * 4 + col] = col == 0
                                      ? va[row * 4 + 3]
                                      : AddVertex(Point{90.0 + 30.0 * col + 0.21 * r, 30.0 * row - 0.17 * col,
                                                        bulge + 0.093 * (r + col)});
            }
        const int pa = AddPatch(va, 2), pb = AddPatch(vb, 0);
        ASSERT_EQ(BezierPatches[pb].m_iEdge[2], BezierPatches[pa].m_iEdge[3]);
        SetCamera(90 + c.camera, 45, 20);
        NextFrame();
        ASSERT_TRUE(PreparePatchTesselation(pa, true));
        ASSERT_TRUE(PreparePatchTesselation(pb, true));
        ASSERT_LT(BezierPatches[pa].m_iGridColumns, BezierPatches[pb].m_iGridColumns)
            << "the two interiors are sampled differently";

        // The shared edge's samples, as both patches hold them.
        std::set<Position> shared;
        const BezierPatchRecord& ra = BezierPatches[pa];
        for (uint32_t i = 0; i < ra.m_iSampleVertexCount; ++i)
            if (ra.m_pSampleParams[2 * i] == 1.0f)
                shared.insert(
                    {ra.m_pSampleVertices[i].x, ra.m_pSampleVertices[i].y, ra.m_pSampleVertices[i].z});
        ASSERT_GE(shared.size(), 3u);

        std::map<EdgeKey, int> uses;
        for (int patch : {pa, pb})
            for (const Triangle& t : StripTriangles(patch))
                for (int e = 0; e < 3; ++e)
                    ++uses[Key(t.p[e], t.p[(e + 1) % 3])];
        int sharedSegments = 0;
        for (const auto& [edge, count] : uses)
        {
            EXPECT_LE(count, 2) << "reversed " << c.reversed << ", detail " << c.detail;
            const bool onShared = shared.count(edge.first) && shared.count(edge.second);
            if (onShared)
            {
                ++sharedSegments;
                EXPECT_EQ(count, 2) << "a crack along the shared edge: reversed " << c.reversed << ", detail "
                                    << c.detail;
            }
        }
        EXPECT_EQ(sharedSegments, int(shared.size()) - 1) << "the shared edge runs through every sample";
    }
}

TEST_F(PatchTessellation, ASideWithFewerSamplesThanColumnsSharesThem)
{
    // Scheme 1 takes the fixed level's steps (level 1 at detail 3): side 0 gets 0.5 (3 samples),
    // the others 0.25 (5), so the grid has 5 columns.
    g_RendererCore.iPatchTesselationScheme = 1;
    const int patch = AddPatch(Hump(0, 0, 90, 10));
    SetLevelSteps(patch, 0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    for (int side : {1, 2, 3})
        SetLevelSteps(patch, side, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f});
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    const BezierPatchRecord& record = BezierPatches[patch];
    ASSERT_EQ(record.m_iGridColumns, 5);
    ASSERT_EQ(record.m_iGridRows, 5);
    // Side 0's samples come first: the first row maps the columns to samples 0, 0, 1, 1, 2.
    const uint16_t* map = GetPatchGridIndexMap();
    const uint16_t expected[5] = {0, 0, 1, 1, 2};
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(map[j], expected[j]) << j;
    // The shared samples make degenerate triangles there and only there.
    int degenerate = 0;
    for (uint32_t t = 0; t < record.m_iShadowIndexCount / 3; ++t)
        degenerate += record.m_pShadowAdjacency[t].m_bDegenerate;
    EXPECT_EQ(degenerate, 2);
    EXPECT_EQ(record.m_pIndices[0], 4u * 10 + 3u * 2);
    EXPECT_EQ(record.m_pIndices[1 + record.m_pIndices[0]], 0xABCD);
}

TEST_F(PatchTessellation, APatchPreparedTwiceInOneSceneRenderIsTessellatedOnce)
{
    const int patch = AddPatch(Hump(0, 0, 90, 30));
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    const BezierPatchRecord& record = BezierPatches[patch];
    const WorldVertex_t* vertices = record.m_pSampleVertices;
    ComputePatchTextureCoords(patch);
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    EXPECT_EQ(record.m_pSampleVertices, vertices);
    EXPECT_EQ(record.m_bTexCoordsComputed, 1) << "kept within the scene render";
    // The next scene render with the same steps keeps the cached tessellation too.
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    EXPECT_EQ(record.m_pSampleVertices, vertices);
    EXPECT_EQ(record.m_iTesselationStamp, g_FrameState.m_iFrameCounter);
    EXPECT_NE(record.m_iCacheSlot, 0u);
}

TEST_F(PatchTessellation, TheDisplayCacheKeepsItsBudgetAndStampsItsOverflow)
{
    // The fixed level's steps: the three patches tessellate alike wherever the camera is.
    g_RendererCore.iPatchTesselationScheme = 1;
    const int a = AddPatch(Hump(0, 0, 90, 30)), b = AddPatch(Hump(200, 0, 90, 30)),
              c = AddPatch(Hump(400, 0, 90, 30));
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(a, true));
    const uint32_t one = g_iPatchCacheUsedBytes;
    EXPECT_EQ(one, uint32_t(BezierPatches[a].m_iGridColumns * BezierPatches[a].m_iGridRows) * 72u);
    g_iRenderCacheBudget[RENDERCACHE_PATCH] = one;
    g_iRenderCacheLastUse[RENDERCACHE_PATCH] = CACHEFRAME_NONE;

    // Over the budget with every patch used in this or the previous scene render: nothing goes, the
    // overflow is stamped.
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(b, true));
    EXPECT_EQ(g_iPatchCacheUsedBytes, 2 * one);
    EXPECT_NE(BezierPatches[a].m_iCacheSlot, 0u);
    EXPECT_EQ(g_iRenderCacheLastUse[RENDERCACHE_PATCH], g_FrameState.m_iCacheFrame);

    // Two scene renders on, the oldest goes first, until the cache fits.
    NextFrame();
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(c, true));
    EXPECT_EQ(BezierPatches[a].m_iCacheSlot, 0u);
    EXPECT_EQ(BezierPatches[a].m_pSampleVertices, nullptr);
    EXPECT_EQ(BezierPatches[b].m_iCacheSlot, 0u);
    EXPECT_NE(BezierPatches[c].m_iCacheSlot, 0u);
    EXPECT_EQ(g_iPatchCacheUsedBytes, one);
    EXPECT_EQ(PatchDisplayCacheList[BezierPatches[c].m_iCacheSlot], uint32_t(c));

    // With the limit switch on a full cache gives up at once, even for the patch prepared already.
    g_RendererCore.bRenderCacheSwitch = 1;
    EXPECT_FALSE(PreparePatchTesselation(c, true));
    EXPECT_FALSE(PreparePatchTesselation(a, true));
    EXPECT_EQ(BezierPatches[a].m_iCacheSlot, 0u);
    // A freed slot is reused first.
    g_RendererCore.bRenderCacheSwitch = 0;
    ASSERT_TRUE(PreparePatchTesselation(a, true));
    EXPECT_LE(BezierPatches[a].m_iCacheSlot, 2u);
}

TEST_F(PatchTessellation, TextureCoordinatesAndNormalsComeOncePerTessellation)
{
    // The inner control vertices carry the corners' texture coordinates (times 1024).
    const ControlNet net = Hump(0, 0, 90, 30);
    const std::array<uint32_t, 16> vertices = AddVertices(net);
    const float corners[4][2] = {{0, 0}, {2, 0}, {0, 3}, {2, 3}};
    const int inner[4] = {5, 6, 9, 10};
    for (int k = 0; k < 4; ++k)
    {
        VertexU[vertices[inner[k]]] = corners[k][0] * 1024.0f;
        VertexV[vertices[inner[k]]] = corners[k][1] * 1024.0f;
    }
    PrimLit[1] = 2;
    const int patch = AddPatch(vertices);
    BezierPatchRecord& record = BezierPatches[patch];
    ASSERT_EQ(record.m_bLightmapped, 1);
    record.m_fLightmapScaleU = 0.5f;
    record.m_fLightmapScaleV = 0.25f;
    record.m_fLightmapOffsetU = 0.125f;
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    ComputePatchTextureCoords(patch);
    ExtractPatchNormals(patch);
    for (uint32_t i = 0; i < record.m_iSampleVertexCount; ++i)
    {
        const float u = record.m_pSampleParams[2 * i], v = record.m_pSampleParams[2 * i + 1];
        const WorldVertex_t& vertex = record.m_pSampleVertices[i];
        EXPECT_NEAR(vertex.u, 2.0f * u, 1e-5) << i;
        EXPECT_NEAR(vertex.v, 3.0f * v, 1e-5) << i;
        EXPECT_NEAR(vertex.lu, 0.5f * u + 0.125f, 1e-6) << i;
        EXPECT_NEAR(vertex.lv, 0.25f * v, 1e-6) << i;
        // Unit normals facing up from the hump, unit tangents along u.
        EXPECT_NEAR(std::sqrt(vertex.nx * vertex.nx + vertex.ny * vertex.ny + vertex.nz * vertex.nz), 1.0f,
                    1e-4);
        EXPECT_GT(vertex.nz, 0.0f);
        EXPECT_NEAR(std::sqrt(vertex.tx * vertex.tx + vertex.ty * vertex.ty + vertex.tz * vertex.tz), 1.0f,
                    1e-4);
        EXPECT_GT(vertex.tx, 0.0f);
    }
    EXPECT_EQ(record.m_bTexCoordsComputed, 1);
    EXPECT_EQ(record.m_bNormalsComputed, 1);
    // A freed tessellation forgets both, so the next one computes them for its own samples.
    FreePatchTesselation(patch);
    EXPECT_EQ(record.m_bTexCoordsComputed, 0);
    EXPECT_EQ(record.m_bNormalsComputed, 0);
    EXPECT_EQ(record.m_pSampleParams, nullptr);
    EXPECT_EQ(record.m_pIndices, nullptr);
    EXPECT_EQ(record.m_iShadowIndexCount, 0u);
}

int g_iTestRenderFlags = 0x1000;
int TestRenderFlags()
{
    return g_iTestRenderFlags;
}

TEST_F(PatchTessellation, RandomFramesKeepTheCacheBookkeepingExact)
{
    // Eight humps share their first border (the eighth beyond the edge's seven), two more their last;
    // random scene renders move the camera, tessellate, evict and free. The used bytes always equal
    // the cached grids' bytes, every cached patch holds its slot, and every other one holds nothing.
    AllocateWorld(12);
    const std::array<uint32_t, 16> first = AddVertices(Hump(0, 0, 120, 60));
    std::vector<int> patches;
    std::mt19937 random(5);
    for (int n = 0; n < 10; ++n)
    {
        std::array<uint32_t, 16> v = AddVertices(Hump(0, 0, 120, 20.0 + 10.0 * n));
        for (int k = 0; k < 4; ++k)
            v[n < 8 ? k : 12 + k] = first[n < 8 ? k : 12 + k];
        patches.push_back(AddPatch(v, n % 6));
    }
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << "the eighth on the edge: " << m_Capture.Dump();
    g_RendererCore.iPatchTesselationScheme = 0;
    auto* const saved = g_MainContextHooks.pfnGetCurrentRenderFlags;
    g_MainContextHooks.pfnGetCurrentRenderFlags = &TestRenderFlags;
    // The eighth alone moves the shared edge's step (its other edges keep fixed steps): its own
    // tessellation, which the edge does not list, is rebuilt in place.
    g_RendererCore.iPatchTesselationScheme = 2;
    for (int side : {1, 2, 3})
        SetLevelSteps(patches[7], side, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    SetCamera(0, 0, 1);
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patches[7], true));
    SetCamera(-400, 60, 30);
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patches[7], true));
    const BezierPatchRecord& eighth = BezierPatches[patches[7]];
    ASSERT_GT(BezierPatchEdges[eighth.m_iEdge[0]].m_fStep,
              BezierPatchEdges[eighth.m_iEdge[0]].m_fLevelStep[0]);
    EXPECT_EQ(g_iPatchCacheUsedBytes, uint32_t(eighth.m_iGridColumns * eighth.m_iGridRows) * 72u);
    g_RendererCore.iPatchTesselationScheme = 0;
    std::uniform_int_distribution<int> pick(0, 9), action(0, 9);
    std::uniform_real_distribution<double> distance(0.0, 400.0);
    uint32_t largest = 0;
    for (int step = 0; step < 400; ++step)
    {
        switch (action(random))
        {
        case 0: NextFrame(); break;
        case 1: SetCamera(-distance(random), 60, 30); break;
        case 2: FreePatchTesselation(patches[size_t(pick(random))]); break;
        case 3: g_iRenderCacheBudget[RENDERCACHE_PATCH] = largest * uint32_t(1 + pick(random) / 3); break;
        default: PreparePatchTesselation(patches[size_t(pick(random))], true); break;
        }
        uint32_t bytes = 0;
        for (int patch : patches)
        {
            const BezierPatchRecord& record = BezierPatches[patch];
            const uint32_t own = uint32_t(record.m_iGridColumns * record.m_iGridRows) * 72u;
            if (record.m_iCacheSlot)
            {
                bytes += own;
                largest = std::max(largest, own);
                EXPECT_EQ(PatchDisplayCacheList[record.m_iCacheSlot], uint32_t(patch)) << step;
                EXPECT_NE(record.m_pIndices, nullptr) << step;
            }
            else
            {
                EXPECT_EQ(record.m_pSampleVertices, nullptr) << step << " patch " << patch;
                EXPECT_EQ(record.m_pIndices, nullptr) << step;
            }
        }
        ASSERT_EQ(g_iPatchCacheUsedBytes, bytes) << "step " << step;
    }
    g_MainContextHooks.pfnGetCurrentRenderFlags = saved;
}

} // namespace
