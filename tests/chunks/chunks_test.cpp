// Polygon chunks: grouping limits, the cached vertices byte by byte, the strip rebuild, tangents,
// the cache budget and eviction by frame, the teardown.
#include "chunktest.hpp"

#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using chunktest::HandWorld;
using chunktest::LightmapCoord;
using chunktest::VertexDesc;

namespace
{

class ChunkTest : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        qtest::StartedCoreTest::SetUp();
        m_iFrame = g_FrameState.m_iFrameCounter;
        m_bLimit = g_RendererCore.bRenderCacheSwitch;
        m_iTimeout = g_RendererCore.iCacheTimeoutFrames;
        m_bBudgetsSet = g_bRenderCacheBudgetsInitialized;
        m_iBudget = g_iRenderCacheBudget[RENDERCACHE_POLYGONCHUNK];
    }
    void AfterCoreStop() override
    {
        EXPECT_EQ(g_iChunkCacheBytes, 0u) << "the teardown dropped every cache";
        g_RendererCore.bRenderCacheSwitch = m_bLimit;
        g_RendererCore.iCacheTimeoutFrames = m_iTimeout;
        g_bRenderCacheBudgetsInitialized = m_bBudgetsSet;
        g_iRenderCacheBudget[RENDERCACHE_POLYGONCHUNK] = m_iBudget;
    }
    void SetBudget(uint32_t bytes)
    {
        g_bRenderCacheBudgetsInitialized = true;
        g_iRenderCacheBudget[RENDERCACHE_POLYGONCHUNK] = bytes;
    }
    // The bytes of the cached vertex at an offset.
    template <class T>
    static T At(uint32_t chunk, uint32_t vertex, size_t offset)
    {
        T value;
        std::memcpy(&value,
                    reinterpret_cast<const uint8_t*>(PolygonChunks[chunk].vertexData) + 64 * vertex + offset,
                    sizeof(T));
        return value;
    }

    uint32_t m_iFrame = 0;
    uint8_t m_bLimit = 0;
    int32_t m_iTimeout = 5;
    bool m_bBudgetsSet = false;
    uint32_t m_iBudget = 0;
};

std::vector<uint32_t> ChunkSizes()
{
    std::vector<uint32_t> sizes;
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
        sizes.push_back(PolygonChunks[c].primitiveCount);
    return sizes;
}

TEST_F(ChunkTest, GroupingClosesAChunkWithThePrimitiveThatReachesALimit)
{
    struct
    {
        uint32_t polygons, vertices;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {384, 4, {384}},    // exactly one chunk of quads
        {385, 4, {384, 1}}, // the 385th starts the next
        {96, 32, {96}},     // 96 x 32 = 3072 vertices is not above the limit
        {97, 32, {97}},     // the 97th brings 3104 and closes the chunk with itself
        {98, 32, {97, 1}},  //
        {1, 3100, {1}},     // one primitive over the vertex limit is a chunk of its own
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.polygons) + " polygons of " + std::to_string(c.vertices));
        FreeChunkPrimitiveLists();
        HandWorld::Allocate(c.polygons, c.vertices, c.polygons * c.vertices);
        HandWorld::AddPolygons(c.polygons, c.vertices);
        BuildPolygonChunks();
        EXPECT_EQ(ChunkSizes(), c.sizes);
        uint32_t p = 1;
        for (uint32_t chunk = 1; chunk <= NumPolygonChunks; ++chunk)
            for (uint32_t i = 0; i < PolygonChunks[chunk].primitiveCount; ++i, ++p)
            {
                ASSERT_EQ(PolygonChunks[chunk].primitives[i], p);
                ASSERT_EQ(PrimChunk[p], chunk);
            }
    }
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
}

TEST_F(ChunkTest, InvisiblePrimitivesPatchesAndHeightfieldsStayOutOfChunks)
{
    HandWorld::Allocate(8, 4, 32);
    const uint32_t a = HandWorld::AddVertex({0, 0, 0}), b = HandWorld::AddVertex({1, 0, 0}),
                   c = HandWorld::AddVertex({1, 1, 0});
    const uint32_t polygon = HandWorld::AddPrimitive({a, b, c});
    const uint32_t hidden = HandWorld::AddPrimitive({a, b, c}, PRIMLIST_FAN, 4, {}, 0, 0);
    const uint32_t patch = HandWorld::AddPrimitive({a, b, c}, 0, 4, {}, PRIMTYPE_FIRST_PATCH);
    const uint32_t field = HandWorld::AddPrimitive({a, b, c}, 0, 4, {}, PRIMTYPE_FIRST_HEIGHTFIELD);
    const uint32_t sky = HandWorld::AddPrimitive({a, b, c}, 0, 0, {}, PRIMTYPE_SKY);
    const uint32_t list = HandWorld::AddPrimitive({a, b, c}, PRIMLIST_TRIANGLES, 4, {}, 127);
    BuildPolygonChunks();
    ASSERT_EQ(NumPolygonChunks, 1u);
    EXPECT_EQ(PolygonChunks[1].primitiveCount, 3u);
    EXPECT_EQ(PrimChunk[polygon], 1u);
    EXPECT_EQ(PrimChunk[sky], 1u);
    EXPECT_EQ(PrimChunk[list], 1u);
    EXPECT_EQ(PrimChunk[hidden], 0u);
    EXPECT_EQ(PrimChunk[patch], 0u);
    EXPECT_EQ(PrimChunk[field], 0u);
}

TEST_F(ChunkTest, TheChunkLimitIsReachedAtItsValueNotAbove)
{
    // With the default limit of 512 the 512th chunk is refused; a limit of 3 shows the same rule.
    ASSERT_TRUE(AllocatePolygonChunks(3));
    HandWorld::Allocate(2 * 384 + 1, 4, (2 * 384 + 1) * 4);
    HandWorld::AddPolygons(2 * 384, 4);
    BuildPolygonChunks();
    EXPECT_EQ(NumPolygonChunks, 2u);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0);

    FreeChunkPrimitiveLists();
    HandWorld::AddPolygons(1, 4);
    BuildPolygonChunks();
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many polygon chunks defined!")) << m_Capture.Dump();
    EXPECT_EQ(NumPolygonChunks, 2u) << "the chunks made before stay";
    EXPECT_EQ(PrimChunk[2 * 384 + 1], 0u) << "no primitive names a chunk that does not exist";
}

TEST_F(ChunkTest, ACollinearPolygonHasAZeroPlane)
{
    HandWorld::Allocate(1, 3, 3);
    const uint32_t a = HandWorld::AddVertex({1, 2, 3}), b = HandWorld::AddVertex({2, 4, 6}),
                   c = HandWorld::AddVertex({3, 6, 9});
    const uint32_t p = HandWorld::AddPrimitive({a, b, c});
    EXPECT_EQ(PrimPlane[p].nx, 0.0f);
    EXPECT_EQ(PrimPlane[p].ny, 0.0f);
    EXPECT_EQ(PrimPlane[p].nz, 0.0f);
    EXPECT_EQ(PrimPlane[p].d, 0.0f);
}

// A lightmapped quad in the plane z = 5, texture u along x, facing +z.
uint32_t MakeQuad(uint8_t lit)
{
    const uint32_t v0 = HandWorld::AddVertex({0, 0, 5, 0.0f, 0.0f}),
                   v1 = HandWorld::AddVertex({4, 0, 5, 1.0f, 0.0f}),
                   v2 = HandWorld::AddVertex({4, 4, 5, 1.0f, 1.0f}),
                   v3 = HandWorld::AddVertex({0, 4, 5, 0.0f, 1.0f});
    return HandWorld::AddPrimitive({v0, v1, v2, v3}, PRIMLIST_FAN, lit,
                                   {{0.125f, 0.25f}, {0.375f, 0.25f}, {0.375f, 0.5f}, {0.125f, 0.5f}});
}

TEST_F(ChunkTest, EachByteOfAQuadsCachedVertices)
{
    HandWorld::Allocate(1, 4, 4);
    MakeQuad(4);
    BuildPolygonChunks();
    ASSERT_TRUE(CacheChunk(1));
    const PolygonChunkRecord& chunk = PolygonChunks[1];
    ASSERT_EQ(chunk.cachedVertices, 4u);
    EXPECT_EQ(chunk.firstVertex[0], 0u);
    EXPECT_EQ(chunk.vertexCount[0], 4u);
    EXPECT_EQ(PrimChunkSlot[1], 0u);
    const float pos[4][3] = {{0, 0, 5}, {4, 0, 5}, {4, 4, 5}, {0, 4, 5}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float lm[4][2] = {{0.125f, 0.25f}, {0.375f, 0.25f}, {0.375f, 0.5f}, {0.125f, 0.5f}};
    const uint32_t zero = 0;
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE("vertex " + std::to_string(i));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(At<float>(1, i, 0 + 4 * k), pos[i][k]);
        EXPECT_EQ(At<float>(1, i, 12), uv[i][0]);
        EXPECT_EQ(At<float>(1, i, 16), uv[i][1]);
        EXPECT_EQ(At<float>(1, i, 20), lm[i][0]);
        EXPECT_EQ(At<float>(1, i, 24), lm[i][1]);
        EXPECT_EQ(At<uint32_t>(1, i, 28), zero) << "colour bytes";
        EXPECT_EQ(At<float>(1, i, 32), 0.0f);
        EXPECT_EQ(At<float>(1, i, 36), 0.0f);
        EXPECT_EQ(At<float>(1, i, 40), 1.0f) << "the plane's normal";
        EXPECT_EQ(At<uint32_t>(1, i, 44), zero) << "third pair";
        EXPECT_EQ(At<uint32_t>(1, i, 48), zero) << "third pair";
        // The tangent routine on the first triple: the direction of constant u (+y), and b . B' < 0
        // there, so -1.7320508 times it.
        EXPECT_NEAR(At<float>(1, i, 52), 0.0f, 1e-6f);
        EXPECT_NEAR(At<float>(1, i, 56), -1.7320508f, 1e-6f);
        EXPECT_NEAR(At<float>(1, i, 60), 0.0f, 1e-6f);
    }
    EXPECT_EQ(g_iChunkCacheBytes, 4u * 64u);
    EXPECT_EQ(chunk.lastUsedFrame, g_FrameState.m_iFrameCounter);
}

TEST_F(ChunkTest, LightingModesTwoAndFourTakeLightmapCoordinatesOthersZero)
{
    const struct
    {
        uint8_t lit;
        bool lightmapped;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {4, true}, {5, false}};
    HandWorld::Allocate(6, 24, 24);
    for (const auto& c : cases)
        MakeQuad(c.lit);
    BuildPolygonChunks();
    ASSERT_TRUE(CacheChunk(1));
    for (uint32_t p = 0; p < 6; ++p)
    {
        SCOPED_TRACE("lighting mode " + std::to_string(cases[p].lit));
        const uint32_t first = PolygonChunks[1].firstVertex[p];
        EXPECT_EQ(At<float>(1, first + 1, 20), cases[p].lightmapped ? 0.375f : 0.0f);
        EXPECT_EQ(At<float>(1, first + 1, 24), cases[p].lightmapped ? 0.25f : 0.0f);
    }
}

// A strip of n triangles stored as independent triangles over a row of vertex pairs; shift moves the
// lightmap coordinates of every triangle from `seam` on (0: none), so the strip breaks there.
uint32_t MakeStrip(uint32_t triangles, uint32_t seam, uint8_t lit = 4)
{
    std::vector<uint32_t> row;
    for (uint32_t k = 0; k < triangles + 2; ++k)
        row.push_back(
            HandWorld::AddVertex({float(k / 2), float(k % 2), 0.0f, float(k / 2), float(k % 2), 0, 0, 127}));
    std::vector<uint32_t> refs;
    std::vector<LightmapCoord> lightmap;
    for (uint32_t t = 0; t < triangles; ++t)
    {
        // Triangle t of a strip: vertices t, t + 1, t + 2, every odd one reversed to keep the winding.
        const uint32_t a = t % 2 ? t + 1 : t, b = t % 2 ? t : t + 1;
        for (uint32_t k : {a, b, t + 2})
        {
            refs.push_back(row[k]);
            const float shift = seam && t >= seam ? 0.5f : 0.0f;
            lightmap.push_back({float(k) / 64.0f + shift, float(k % 2) / 64.0f});
        }
    }
    return HandWorld::AddPrimitive(refs, PRIMLIST_STRIP, lit, lightmap);
}

TEST_F(ChunkTest, AStripSharingItsEdgesBecomesOneStripWithoutDegenerateTriangles)
{
    HandWorld::Allocate(1, 12, 30);
    MakeStrip(10, 0);
    BuildPolygonChunks();
    ASSERT_TRUE(CacheChunk(1));
    EXPECT_EQ(PolygonChunks[1].vertexCount[0], 12u) << "2 + triangles";
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "LightMapping generated 0 degenerate triangles."))
        << m_Capture.Dump();
    // The strip order is the row itself: vertex k at x = k / 2, y = k % 2, with u, v = x, y. Each
    // stored triangle gives its corners the tangent 1.7320508 y (the direction of constant u is -y,
    // and b . B' < 0 turns it round).
    const float normal = 127 * 0.007874016f;
    const uint32_t zero = 0;
    for (uint32_t k = 0; k < 12; ++k)
    {
        SCOPED_TRACE("strip vertex " + std::to_string(k));
        EXPECT_EQ(At<float>(1, k, 0), float(k / 2));
        EXPECT_EQ(At<float>(1, k, 4), float(k % 2));
        EXPECT_EQ(At<float>(1, k, 8), 0.0f);
        EXPECT_EQ(At<float>(1, k, 12), float(k / 2));
        EXPECT_EQ(At<float>(1, k, 16), float(k % 2));
        EXPECT_EQ(At<float>(1, k, 20), float(k) / 64.0f);
        EXPECT_EQ(At<float>(1, k, 24), float(k % 2) / 64.0f);
        EXPECT_EQ(At<uint32_t>(1, k, 28), zero);
        EXPECT_EQ(At<float>(1, k, 32), 0.0f);
        EXPECT_EQ(At<float>(1, k, 36), 0.0f);
        EXPECT_EQ(At<float>(1, k, 40), normal) << "the vertex normal over 127";
        EXPECT_EQ(At<uint32_t>(1, k, 44), zero);
        EXPECT_EQ(At<uint32_t>(1, k, 48), zero);
        EXPECT_NEAR(At<float>(1, k, 52), 0.0f, 1e-5f);
        EXPECT_NEAR(At<float>(1, k, 56), 1.7320508f, 1e-5f);
        EXPECT_NEAR(At<float>(1, k, 60), 0.0f, 1e-5f);
    }
    EXPECT_EQ(g_iChunkCacheBytes, 12u * 64u) << "the bytes count the strip, not the stored triangles";
}

TEST_F(ChunkTest, ALightmapSeamRestartsTheStripWithTwoDegenerateTriangles)
{
    // Seams after an even and after an odd number of triangles: the restart's first pair is swapped
    // on even parity.
    for (uint32_t seam : {2u, 3u})
    {
        SCOPED_TRACE("seam at triangle " + std::to_string(seam));
        FreeAllChunks();
        m_Capture.Clear();
        HandWorld::Allocate(1, 6, 12);
        MakeStrip(4, seam);
        BuildPolygonChunks();
        ASSERT_TRUE(CacheChunk(1));
        const uint32_t i = 3 * seam;
        // Expected order as indices into the stored triangles' references.
        std::vector<uint32_t> order = {0, 1, 2};
        for (uint32_t t = 1; t < 4; ++t)
        {
            const uint32_t r = 3 * t;
            if (r == i)
            {
                const bool even = (t % 2) == 1; // parity flips once per triangle after the first
                order.push_back(even ? r + 1 : r);
                order.push_back(even ? r : r + 1);
            }
            order.push_back(r + 2);
        }
        ASSERT_EQ(PolygonChunks[1].vertexCount[0], uint32_t(order.size()));
        const uint32_t first = PrimFirstVertexRef[1];
        for (uint32_t k = 0; k < order.size(); ++k)
        {
            const uint32_t ref = first + 1 + order[k];
            EXPECT_EQ(At<float>(1, k, 0), VertexPos[VertexRefs[ref]].x) << k;
            EXPECT_EQ(At<float>(1, k, 4), VertexPos[VertexRefs[ref]].y) << k;
            EXPECT_EQ(At<float>(1, k, 20), VertexRefLightmapU[ref]) << k;
        }
        EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "LightMapping generated 2 degenerate triangles."))
            << m_Capture.Dump();
        EXPECT_EQ(VertexRefs[first], 12u) << "the world table keeps the stored triangles";
    }
}

TEST_F(ChunkTest, TangentFallbacksStayWithinTheirPrimitive)
{
    HandWorld::Allocate(3, 9, 12);
    // A triangle list whose first triangle has a texture mapping without u direction, then a good
    // one, then a degenerate one again: the first takes a unit vector perpendicular to its normals,
    // the third the second's tangent.
    const uint32_t a = HandWorld::AddVertex({0, 0, 0, 0.5f, 0.0f, 0, 0, 127});
    const uint32_t b = HandWorld::AddVertex({1, 0, 0, 0.5f, 0.0f, 0, 0, 127});
    const uint32_t c = HandWorld::AddVertex({0, 1, 0, 0.5f, 1.0f, 0, 0, 127});
    const uint32_t d = HandWorld::AddVertex({0, 0, 0, 0.0f, 0.0f, 0, 0, 127});
    const uint32_t e = HandWorld::AddVertex({0, 1, 0, 1.0f, 0.0f, 0, 0, 127}); // u along y
    const uint32_t f = HandWorld::AddVertex({-1, 0, 0, 0.0f, 1.0f, 0, 0, 127});
    HandWorld::AddPrimitive({a, b, c, d, e, f, a, b, c}, PRIMLIST_TRIANGLES);
    // A second list made only of failing triangles: it does not inherit the first list's tangent.
    HandWorld::AddPrimitive({a, b, c}, PRIMLIST_TRIANGLES);
    // A polygon whose mapping never gives a tangent.
    HandWorld::AddPrimitive({a, b, c});
    BuildPolygonChunks();
    ASSERT_TRUE(CacheChunk(1));
    auto tangent = [&](uint32_t vertex) {
        return std::vector<float>{At<float>(1, vertex, 52), At<float>(1, vertex, 56),
                                  At<float>(1, vertex, 60)};
    };
    for (uint32_t k = 0; k < 3; ++k)
    {
        const std::vector<float> t = tangent(k);
        EXPECT_NEAR(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), 1.0f, 1e-5f) << k;
        EXPECT_NEAR(t[2], 0.0f, 1e-5f) << "perpendicular to the normal " << k;
    }
    const std::vector<float> good = tangent(3);
    EXPECT_NEAR(good[0], 1.7320508f, 1e-5f) << "the second triangle's own tangent";
    EXPECT_NEAR(good[1], 0.0f, 1e-5f);
    for (uint32_t k = 4; k < 9; ++k)
        EXPECT_EQ(tangent(k), good) << k;
    const std::vector<float> fallback = tangent(0);
    for (uint32_t k = 9; k < 15; ++k)
        EXPECT_EQ(tangent(k), fallback) << "vertex " << k << " keeps to its own primitive";
}

TEST_F(ChunkTest, UncachingFreesTheCacheAndTheNextCacheReusesTheFreeEntry)
{
    HandWorld::Allocate(3 * 384, 4, 3 * 384 * 4);
    HandWorld::AddPolygons(3 * 384, 4);
    BuildPolygonChunks();
    ASSERT_EQ(NumPolygonChunks, 3u);
    const size_t blocks = KestoGetLiveBlockCount();
    ASSERT_TRUE(CacheChunk(1));
    ASSERT_TRUE(CacheChunk(2));
    EXPECT_EQ(ChunkCacheList[0], 2u);
    EXPECT_EQ(PolygonChunks[2].cacheSlot, 2u);
    UncacheChunk(1);
    const PolygonChunkRecord& one = PolygonChunks[1];
    EXPECT_EQ(one.cacheSlot, 0u);
    EXPECT_EQ(one.vertexData, nullptr);
    EXPECT_EQ(one.firstVertex, nullptr);
    EXPECT_EQ(one.vertexCount, nullptr);
    EXPECT_EQ(one.lastUsedFrame, g_FrameState.m_iFrameCounter - 1);
    EXPECT_EQ(ChunkCacheList[1], 0u);
    EXPECT_EQ(g_iChunkCacheBytes, 384u * 4u * 64u);
    ASSERT_TRUE(CacheChunk(3));
    EXPECT_EQ(PolygonChunks[3].cacheSlot, 1u) << "the first free entry";
    EXPECT_EQ(ChunkCacheList[0], 2u);
    UncacheAllChunks();
    EXPECT_EQ(g_iChunkCacheBytes, 0u);
    EXPECT_EQ(KestoGetLiveBlockCount(), blocks);
}

TEST_F(ChunkTest, EvictionDropsTheLeastRecentlyUsedBeyondTheTimeout)
{
    // Eight chunks of one quad each (a quad per chunk needs a seam: 384 primitives per chunk).
    HandWorld::Allocate(8 * 384, 4, 8 * 384 * 4);
    HandWorld::AddPolygons(8 * 384, 4);
    BuildPolygonChunks();
    ASSERT_EQ(NumPolygonChunks, 8u);
    const uint32_t chunkBytes = 384 * 4 * 64;
    g_RendererCore.iCacheTimeoutFrames = 5;
    SetBudget(100 * chunkBytes);
    // Chunk c last used at frame 100 + use[c].
    const uint32_t use[9] = {0, 3, 0, 7, 0, 1, 20, 18, 0};
    for (uint32_t c = 1; c <= 8; ++c)
    {
        g_FrameState.m_iFrameCounter = 100 + use[c];
        ASSERT_TRUE(CacheChunk(c));
    }
    // At frame 120, with room for three chunks: 2, 4 and 8 (age 20, in the order found) go, then
    // 5 (19) and 1 (17); three are left, so 3 (13) stays with 7 (2) and 6 (0).
    g_FrameState.m_iFrameCounter = 120;
    SetBudget(3 * chunkBytes);
    const uint16_t stampBefore = g_iRenderCacheLastUse[RENDERCACHE_POLYGONCHUNK];
    EvictOldChunks();
    std::vector<uint32_t> cached;
    for (uint32_t c = 1; c <= 8; ++c)
        if (PolygonChunks[c].cacheSlot)
            cached.push_back(c);
    EXPECT_EQ(cached, (std::vector<uint32_t>{3, 6, 7}));
    EXPECT_EQ(g_iRenderCacheLastUse[RENDERCACHE_POLYGONCHUNK], stampBefore) << "stopped by the budget";

    // Down to one chunk: 3 goes (age 13), then 7 (age 2) is within the time-out and stays.
    SetBudget(chunkBytes);
    g_FrameState.m_iCacheFrame = 77;
    EvictOldChunks();
    cached.clear();
    for (uint32_t c = 1; c <= 8; ++c)
        if (PolygonChunks[c].cacheSlot)
            cached.push_back(c);
    EXPECT_EQ(cached, (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(g_iRenderCacheLastUse[RENDERCACHE_POLYGONCHUNK], 77) << "stopped by the time-out";
}

TEST_F(ChunkTest, EvictionOrderFollowsTheFirstFoundOnATieAndSixteenBitAges)
{
    HandWorld::Allocate(3 * 384, 4, 3 * 384 * 4);
    HandWorld::AddPolygons(3 * 384, 4);
    BuildPolygonChunks();
    const uint32_t chunkBytes = 384 * 4 * 64;
    SetBudget(10 * chunkBytes);
    // Chunk 1 last used 65536 + 10 frames ago reads as age 10; chunks 2 and 3 share age 30.
    g_FrameState.m_iFrameCounter = 1000;
    ASSERT_TRUE(CacheChunk(2));
    ASSERT_TRUE(CacheChunk(3));
    g_FrameState.m_iFrameCounter = 1020 - 65536u;
    ASSERT_TRUE(CacheChunk(1));
    g_FrameState.m_iFrameCounter = 1030;
    SetBudget(2 * chunkBytes);
    EvictOldChunks();
    EXPECT_EQ(PolygonChunks[2].cacheSlot, 0u) << "the first of the tie";
    EXPECT_NE(PolygonChunks[3].cacheSlot, 0u);
    EXPECT_NE(PolygonChunks[1].cacheSlot, 0u) << "its 16-bit age is only 10";
}

TEST_F(ChunkTest, WithCacheLimitingABudgetThatCannotBeMetRefusesTheCache)
{
    HandWorld::Allocate(3 * 384, 4, 3 * 384 * 4);
    HandWorld::AddPolygons(3 * 384, 4);
    BuildPolygonChunks();
    const uint32_t chunkBytes = 384 * 4 * 64;
    SetBudget(chunkBytes + chunkBytes / 2);
    g_FrameState.m_iFrameCounter = 50;
    ASSERT_TRUE(CacheChunk(1));

    g_RendererCore.bRenderCacheSwitch = 0;
    ASSERT_TRUE(CacheChunk(2)) << "without limiting the build goes ahead";
    EXPECT_EQ(g_iChunkCacheBytes, 2u * chunkBytes) << "and both chunks are within the time-out";

    g_RendererCore.bRenderCacheSwitch = 1;
    EXPECT_FALSE(CacheChunk(3)) << "every cached chunk was used within the time-out";
    EXPECT_EQ(PolygonChunks[3].cacheSlot, 0u);
    EXPECT_EQ(PolygonChunks[3].vertexData, nullptr);

    g_FrameState.m_iFrameCounter = 50 + 5;
    // Five frames on both older chunks may go: chunk 1 before the build, chunk 2 after it.
    ASSERT_TRUE(CacheChunk(3));
    EXPECT_EQ(PolygonChunks[1].cacheSlot, 0u);
    EXPECT_EQ(PolygonChunks[2].cacheSlot, 0u);
    EXPECT_NE(PolygonChunks[3].cacheSlot, 0u);
    EXPECT_EQ(g_iChunkCacheBytes, chunkBytes);
}

TEST_F(ChunkTest, TheBudgetBeforeTheBudgetsAreFirstSet)
{
    g_bRenderCacheBudgetsInitialized = false;
    EXPECT_EQ(GetChunkCacheBudget(), 524288u);
    SetBudget(1234);
    EXPECT_EQ(GetChunkCacheBudget(), 1234u);
}

TEST_F(ChunkTest, TheCoreStopDropsEveryCacheAndList)
{
    HandWorld::Allocate(2 * 384, 4, 2 * 384 * 4);
    HandWorld::AddPolygons(2 * 384, 4);
    BuildPolygonChunks();
    ASSERT_TRUE(CacheChunk(1));
    ASSERT_TRUE(CacheChunk(2));
    const uint32_t stamp = PolygonChunks[1].lastUsedFrame;
    ASSERT_TRUE(Quelta::Main.DeInit());
    EXPECT_EQ(g_iChunkCacheBytes, 0u);
    EXPECT_EQ(NumPolygonChunks, 0u);
    EXPECT_NE(g_FrameState.m_iFrameCounter, stamp) << "no stamp of the old world matches";
    ASSERT_TRUE(Quelta::Main.InitCore());
    EXPECT_EQ(NumPolygonChunks, 0u);
}

TEST_F(ChunkTest, FreeAllChunksLeavesNoBlockBehind)
{
    HandWorld::Allocate(2 * 384, 4, 2 * 384 * 4);
    HandWorld::AddPolygons(2 * 384, 4);
    const size_t tables = KestoGetLiveBlockCount();
    BuildPolygonChunks();
    ASSERT_TRUE(CacheChunk(2));
    FreeAllChunks();
    EXPECT_EQ(NumPolygonChunks, 0u);
    EXPECT_EQ(g_iChunkCacheBytes, 0u);
    EXPECT_EQ(KestoGetLiveBlockCount(), tables);
}

} // namespace
