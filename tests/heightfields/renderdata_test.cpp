// Render data of heightfields: the decoded level with its T-junctions repaired inside a heightfield and
// against neighbours of other levels, fixed-step grids, the render cache, and the 16-bit limit.
#include "heightfieldworld.hpp"

#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>

#include <map>
#include <random>
#include <set>

using namespace hftest;

namespace
{
using RenderData = HeightfieldTest;
} // namespace

TEST_F(RenderData, TJunctionsAreRepairedInsideAndAcrossNeighboursOfOtherLevels)
{
    // One heightmap space: the left field smooth on its left half and rough on its right, the right
    // field over the next 16 columns, forced to its coarsest level.
    VTextureObject* heightmap =
        Heightmap8("rd_pair", 33, 17, [](int x, int y) { return x < 8 ? 127 + y : Rough(x, y); });
    FieldDesc left;
    left.lodBias = -1;
    const int a = AddHeightfield(left, heightmap);
    FieldDesc right = RightOf(left);
    right.fixedLod = 8;
    const int b = AddHeightfield(right, heightmap);
    ASSERT_EQ(Heightfields[b].neighbour[0], uint32_t(a));
    SetCamera(32, 32, 0);
    NextFrame();
    SelectHeightfieldLod(a);
    SelectHeightfieldLod(b);
    ASSERT_EQ(Heightfields[a].currentLod, 0);
    ASSERT_EQ(Heightfields[b].currentLod, 7);
    ASSERT_TRUE(BuildHeightfieldRenderCache(a));
    ASSERT_TRUE(BuildHeightfieldRenderCache(b));

    // The fine field: its own T-junctions are repaired, with its own vertices.
    const HeightfieldRecord& fine = Heightfields[a];
    const auto levelA = LevelTriangles(a);
    const auto renderA = RenderTriangles(a);
    EXPECT_GT(renderA.size(), levelA.size()) << "triangles with points on their edges were split";
    uint32_t used = 0;
    for (uint32_t n = 0; n < 17 * 17; ++n)
        used += (fine.usedPointMask[n / 8] >> (n % 8)) & 1;
    EXPECT_EQ(fine.vertexCount, used);
    ExpectCrackFree(renderA, 0, 0, 16, 16);

    // The coarse field takes the fine field's border points as vertices of its own.
    const HeightfieldRecord& coarse = Heightfields[b];
    EXPECT_GT(coarse.vertexCount, 4u);
    const auto renderB = RenderTriangles(b);
    ExpectCrackFree(renderB, 16, 0, 32, 16);
    auto both = renderA;
    both.insert(both.end(), renderB.begin(), renderB.end());
    ExpectCrackFree(both, 0, 0, 32, 16);
    // The render vertices lie on the grid points they name.
    float p[3];
    GetHeightfieldGridVertex(b, int32_t(coarse.gridCoords[2 * 5]), int32_t(coarse.gridCoords[2 * 5 + 1]), p);
    EXPECT_FLOAT_EQ(coarse.vertexBlock[5].z, p[2]);

    // The frame after a change checks once more (the change could have come after the build); then
    // nothing is built while nothing changes, and a level change of the neighbour rebuilds.
    for (int frame = 0; frame < 3; ++frame)
    {
        const uint16_t* indices = coarse.triangleIndices;
        NextFrame();
        SelectHeightfieldLod(a);
        SelectHeightfieldLod(b);
        ASSERT_TRUE(BuildHeightfieldRenderCache(a));
        ASSERT_TRUE(BuildHeightfieldRenderCache(b));
        if (frame > 0)
        {
            EXPECT_EQ(coarse.triangleIndices, indices);
        }
    }
    Heightfields[a].fixedLod = 8;
    NextFrame();
    SelectHeightfieldLod(a);
    SelectHeightfieldLod(b);
    BuildHeightfieldRenderCache(a);
    BuildHeightfieldRenderCache(b);
    EXPECT_EQ(coarse.vertexCount, 4u) << "both at level 7: no points to take";
    FreeHeightfieldData(a);
    FreeHeightfieldData(b);
    EXPECT_EQ(HeightfieldRenderCacheUsedBytes, 0u);
    EXPECT_EQ(TesselationCacheUsedBytes, 0u);
}

TEST_F(RenderData, FixedStepGridsFollowDetailAndBias)
{
    struct Case
    {
        int points, detail, bias;
        uint32_t vertices, strips, triangles;
        int step;
    };
    const Case cases[] = {
        {17, 2, 0, 81, 256, 384, 2},
        {65, 0, 7, 9, 16, 24, 32}, // 8 x 32 = 256, clamped to the width and then to 32
        {17, 4, 0, 289, 1024, 1536, 1},
        {17, 0, -3, 289, 1024, 1536, 1}, // 8 shifted by 3 and then by 2 and by 1: 0, at least 1
        {17, 1, 1, 9, 16, 24, 8},        // detail 1 gives 4, bias 1 doubles it
    };
    for (const Case& c : cases)
    {
        g_RendererCore.iHeightfieldDetail = c.detail;
        FieldDesc desc;
        desc.fixedStep = 1;
        desc.lodBias = int8_t(c.bias);
        desc.rect[2] = desc.rect[3] = c.points - 1;
        const int field = AddHeightfield(
            desc, Heightmap8("rd_fixed", c.points, c.points, [](int x, int y) { return 127 + x - y; }));
        NextFrame();
        Prepare(field);
        const HeightfieldRecord& record = Heightfields[field];
        const uint32_t m = uint32_t((c.points - 1) / c.step + 1);
        EXPECT_EQ(record.vertexCount, m * m)
            << c.points << " points, detail " << c.detail << ", bias " << c.bias;
        EXPECT_EQ(record.stripIndexCount, (m - 1) * (m - 1) * 4);
        EXPECT_EQ(record.indexCount, (m - 1) * (m - 1) * 6);
        EXPECT_EQ(record.gridCoords[2], float(c.step)) << "vertex 1 lies one step along x";
        EXPECT_EQ(record.gridCoords[2 * m + 1], float(c.step)) << "vertex m one step along y";
        // Strips run along the rows from the last column back; cells are (a, e, d), (b, e, a).
        EXPECT_EQ(record.stripIndices[0], m - 1);
        EXPECT_EQ(record.stripIndices[1], 2 * m - 1);
        EXPECT_EQ(record.triangleIndices[1], m + 1);
        EXPECT_EQ(record.triangleIndices[3], 1);
        FreeHeightfieldData(field);
    }
    EXPECT_EQ(HeightfieldRenderCacheUsedBytes, 0u);
}

TEST_F(RenderData, TheRenderCacheKeepsTheLastTwoFramesAndRebuildsWhatItEvicted)
{
    FieldDesc desc;
    desc.fixedStep = 1;
    VTextureObject* heightmap = Heightmap8("rd_cache", 17, 17, [](int x, int y) { return 127 + x + y; });
    const int a = AddHeightfield(desc, heightmap);
    FieldDesc second = desc;
    second.cornerVertex[0] = second.cornerVertex[1] = second.cornerVertex[2] = second.cornerVertex[3] = 0;
    const int b = AddHeightfield(second, heightmap);
    NextFrame();
    Prepare(a);
    const uint32_t cost = HeightfieldRenderCacheUsedBytes;
    ASSERT_GT(cost, 0u);
    // Both used in the last two frames: the full cache frees nothing and records its overflow.
    g_iRenderCacheBudget[RENDERCACHE_HEIGHTFIELD] = cost + cost / 2;
    NextFrame();
    Prepare(b);
    EXPECT_NE(Heightfields[a].renderCacheSlot, 0u);
    EXPECT_EQ(HeightfieldRenderCacheUsedBytes, 2 * cost);
    EXPECT_EQ(g_iRenderCacheLastUse[RENDERCACHE_HEIGHTFIELD], g_FrameState.m_iCacheFrame);
    // With the limit switch on, the full cache gives up for this call.
    g_RendererCore.bRenderCacheSwitch = 1;
    EXPECT_FALSE(BuildHeightfieldRenderCache(b)) << "both were used in this frame or the one before";
    g_RendererCore.bRenderCacheSwitch = 0;
    // Two frames later the one not used goes, and comes back on its next use.
    NextFrame();
    NextFrame();
    SelectHeightfieldLod(b);
    EvictHeightfieldRenderCache();
    EXPECT_EQ(Heightfields[a].renderCacheSlot, 0u);
    EXPECT_EQ(HeightfieldRenderCacheUsedBytes, cost);
    Prepare(a);
    EXPECT_NE(Heightfields[a].renderCacheSlot, 0u);
    EXPECT_EQ(Heightfields[a].vertexCount, 289u);
}

TEST_F(RenderData, LevelsBeyondSixteenBitIndicesAreLeftOut)
{
    // 273 x 273 points of noise over the whole byte range: level 0 uses nearly every point, more than
    // 16-bit indices address; level 7 uses fewer.
    VTextureObject* heightmap = Heightmap8(
        "rd_large", 273, 273,
        [](int x, int y) { return int((uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u) >> 24); });
    FieldDesc desc;
    desc.corner[1] = {0, 1024, 0}, desc.corner[2] = {1024, 1024, 0}, desc.corner[3] = {1024, 0, 0};
    desc.rect[2] = desc.rect[3] = 272;
    const int field = AddHeightfield(desc, heightmap);
    const HeightfieldRecord& record = Heightfields[field];
    EXPECT_GT(record.finestDrawableLod, 0);
    EXPECT_LT(record.finestDrawableLod, HEIGHTFIELD_LEVELS);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "more than its 16-bit indices address"))
        << m_Capture.Dump();
    SetCamera(512, 512, 0);
    NextFrame();
    Prepare(field);
    EXPECT_EQ(record.currentLod, record.finestDrawableLod);
    EXPECT_GT(record.vertexCount, 4u);
    EXPECT_LE(record.vertexCount, 65536u);
    for (uint32_t i = 0; i < record.indexCount; ++i)
        ASSERT_LT(record.triangleIndices[i], record.vertexCount);

    // Fixed-step: the step grows until the grid fits.
    g_RendererCore.iHeightfieldDetail = 4;
    FieldDesc fixed = desc;
    fixed.cornerVertex[0] = fixed.cornerVertex[1] = fixed.cornerVertex[2] = fixed.cornerVertex[3] = 0;
    fixed.fixedStep = 1;
    const int grid = AddHeightfield(fixed, heightmap);
    Prepare(grid);
    EXPECT_EQ(Heightfields[grid].vertexCount, 137u * 137u);
}
