// The world's shadow buffers and adjacency: the buffer sizes a world load makes, which polygons and
// triangles are linked across which edges (small fixtures of shared vertices), the 15 uses a vertex
// links and the tables a world without world shadows goes without.
#include "basepassworld.hpp"

#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshadowbuffers.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <vector>

namespace
{

class ShadowBuffers : public basetest::BasePassTest
{
protected:
    void SetUp() override
    {
        basetest::BasePassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_SavedSizes[0] = g_RendererCore.iStencilShadowBufferSizes[0];
        m_SavedSizes[1] = g_RendererCore.iStencilShadowBufferSizes[1];
        m_bSavedWorld = g_RendererCore.bWorldCastsShadows;
        g_RendererCore.iStencilShadowBufferSizes[0] = 48000;
        g_RendererCore.iStencilShadowBufferSizes[1] = 128000;
        g_RendererCore.bWorldCastsShadows = 1;
    }
    void TearDown() override
    {
        FreeShadowBuffers();
        g_RendererCore.iStencilShadowBufferSizes[0] = m_SavedSizes[0];
        g_RendererCore.iStencilShadowBufferSizes[1] = m_SavedSizes[1];
        g_RendererCore.bWorldCastsShadows = m_bSavedWorld;
        basetest::BasePassTest::TearDown();
    }
    // A world vertex at the position.
    static uint32_t Vertex(float x, float y, float z)
    {
        const uint32_t v = ++VertexCounter;
        VertexPos[v] = VVertex3f(x, y, z);
        VertexIdentity[v] = 0;
        return v;
    }
    // A visible world primitive over these vertices (a polygon, a triangle list or a strip).
    static uint32_t Primitive(const std::vector<uint32_t>& vertices, uint8_t listKind)
    {
        const uint32_t p = ++NumOfWorldPolys;
        const uint32_t first = VertexRefCounter;
        PrimFirstVertexRef[p] = first;
        VertexRefs[first] = uint32_t(vertices.size());
        for (size_t k = 0; k < vertices.size(); ++k)
            VertexRefs[first + 1 + k] = vertices[k];
        VertexRefCounter = first + 1 + uint32_t(vertices.size());
        PrimType[p] = 0;
        PrimListKind[p] = listKind;
        PrimVisible[p] = 1;
        return p;
    }
    // The primitive and the triangle across edge e of the batch's triangle t.
    static std::pair<uint32_t, uint32_t> Across(uint32_t primitive, uint32_t t, uint32_t e)
    {
        uint32_t count = 0;
        const TriangleAdjacency_t* entries = GetTriBatchAdjacency(primitive, count);
        if (!entries || t >= count)
            return {~0u, ~0u};
        return {entries[t].m_iNeighbourPatch[e], entries[t].m_iNeighbourTriangle[e]};
    }
    using Link = std::pair<uint32_t, uint32_t>;

    int32_t m_SavedSizes[2] = {};
    uint8_t m_bSavedWorld = 1;
};

TEST_F(ShadowBuffers, FourBuffersOfAQuarterOfTheVertexSizeAtMost64000)
{
    Vertex(0, 0, 0);
    const struct
    {
        int32_t size;
        uint32_t perBuffer;
    } cases[] = {{48000, 12000}, {400000, 64000}, {256000, 64000}, {3, 0}};
    for (const auto& c : cases)
    {
        g_RendererCore.iStencilShadowBufferSizes[0] = c.size;
        AllocShadowBuffers();
        EXPECT_EQ(g_ShadowBuffers.iBufferCount, SHADOW_BUFFER_COUNT) << c.size;
        EXPECT_EQ(g_ShadowBuffers.iVertexCapacity, c.perBuffer) << c.size;
        // The setting is replaced by the capacity of one buffer.
        EXPECT_EQ(g_RendererCore.iStencilShadowBufferSizes[0], int32_t(c.perBuffer)) << c.size;
        EXPECT_EQ(g_ShadowBuffers.iIndexCapacity, 128000u);
        ASSERT_NE(g_ShadowBuffers.pIndices, nullptr);
        float* vertices = nullptr;
        FastGeometryBlock_t* block = nullptr;
        EXPECT_TRUE(c.perBuffer == 0 || AcquireShadowVertexBuffer(3, vertices, block)) << c.size;
        // One cache entry per world vertex, at least a buffer's capacity, plus entry 0.
        EXPECT_EQ(g_ShadowBuffers.iVertexCacheSize, (c.perBuffer > 1 ? c.perBuffer : 1) + 1) << c.size;
    }
}

TEST_F(ShadowBuffers, AWorldWithoutWorldShadowsHasNoCacheAndNoAdjacency)
{
    const uint32_t a = Vertex(0, 0, 0), b = Vertex(1, 0, 0), c = Vertex(1, 1, 0), d = Vertex(0, 1, 0);
    const uint32_t list = Primitive({a, b, c, a, c, d}, PRIMLIST_TRIANGLES);
    g_RendererCore.bWorldCastsShadows = 0;
    AllocShadowBuffers();
    EXPECT_NE(g_ShadowBuffers.pIndices, nullptr);
    EXPECT_EQ(g_ShadowBuffers.pVertexCache, nullptr);
    EXPECT_EQ(g_ShadowBuffers.pPolygonAdjacency, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(GetTriBatchAdjacency(list, count), nullptr);
    EXPECT_EQ(GetAdjacentPolygon(list, 1), 0u);
}

TEST_F(ShadowBuffers, TwoQuadsAcrossAReversedEdgeAreLinkedAndOnlyThose)
{
    // Quads p (a b c d) and q (b e f c) share the edge b-c, run b to c in p and c to b in q. The
    // triangle r runs along f-c in the same direction as q, and the triangle list t shares a-b.
    const uint32_t a = Vertex(0, 0, 0), b = Vertex(1, 0, 0), c = Vertex(1, 1, 0), d = Vertex(0, 1, 0);
    const uint32_t e = Vertex(2, 0, 0), f = Vertex(2, 1, 0), g = Vertex(2, 2, 0), h = Vertex(0, -1, 0);
    const uint32_t p = Primitive({a, b, c, d}, PRIMLIST_FAN);
    const uint32_t q = Primitive({b, e, f, c}, PRIMLIST_FAN);
    const uint32_t r = Primitive({f, c, g}, PRIMLIST_FAN);
    const uint32_t t = Primitive({b, a, h}, PRIMLIST_TRIANGLES);
    AllocShadowBuffers();
    EXPECT_EQ(GetAdjacentPolygon(p, 2), q) << "p's edge b-c";
    EXPECT_EQ(GetAdjacentPolygon(q, 4), p) << "q's edge c-b (the last vertex wraps to the first)";
    for (uint32_t k : {1u, 3u, 4u})
        EXPECT_EQ(GetAdjacentPolygon(p, k), 0u) << "p's edge " << k;
    EXPECT_EQ(GetAdjacentPolygon(q, 3), 0u) << "q's f-c runs the same way as r's f-c";
    for (uint32_t k : {1u, 2u, 3u})
        EXPECT_EQ(GetAdjacentPolygon(r, k), 0u) << "r's edge " << k;
    // A polygon and a triangle batch along one edge are never linked.
    EXPECT_EQ(GetAdjacentPolygon(p, 1), 0u);
    EXPECT_EQ(Across(t, 0, 0), Link(0, 0));
}

TEST_F(ShadowBuffers, TrianglesAreLinkedEdgeByEdgeWithTheirPlanesDuplicatesCountingAsOneVertex)
{
    // A list of two triangles of a quad (a b c, a c d), and a second list whose triangle c' b e has
    // c' a duplicate of c and so shares the edge b-c of the first triangle. Its second triangle is
    // degenerate (two corners at one place) and shares the edge a-d reversed: it stays unlinked.
    const uint32_t a = Vertex(0, 0, 0), b = Vertex(1, 0, 0), c = Vertex(1, 1, 0), d = Vertex(0, 1, 0);
    const uint32_t e = Vertex(2, 0, 0), c2 = Vertex(1, 1, 0), d2 = Vertex(0, 1, 0);
    VertexIdentity[c2] = int32_t(c);
    const uint32_t first = Primitive({a, b, c, a, c, d}, PRIMLIST_TRIANGLES);
    const uint32_t second = Primitive({c2, b, e, a, d, d2}, PRIMLIST_TRIANGLES);
    AllocShadowBuffers();

    EXPECT_EQ(Across(first, 0, 2), Link(first, 1)) << "edge c-a of a b c";
    EXPECT_EQ(Across(first, 1, 0), Link(first, 0)) << "edge a-c of a c d";
    EXPECT_EQ(Across(first, 0, 1), Link(second, 0)) << "edge b-c of a b c";
    EXPECT_EQ(Across(second, 0, 0), Link(first, 0)) << "edge c'-b of c' b e";
    EXPECT_EQ(Across(first, 1, 2), Link(0, 0)) << "edge d-a: only the degenerate triangle is across";
    uint32_t count = 0;
    const TriangleAdjacency_t* entries = GetTriBatchAdjacency(second, count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[1].m_bDegenerate, 1);
    for (uint32_t edge = 0; edge < 3; ++edge)
        EXPECT_EQ(Across(second, 1, edge), Link(0, 0)) << edge;
    // The plane of a b c faces +z through its second corner.
    entries = GetTriBatchAdjacency(first, count);
    EXPECT_FLOAT_EQ(entries[0].m_fPlane[2], 1.0f);
    EXPECT_FLOAT_EQ(entries[0].m_fPlane[3], 0.0f);
    EXPECT_EQ(entries[0].m_bDegenerate, 0);
    EXPECT_EQ(CheckTriBatchAdjacency(), 0u);
}

TEST_F(ShadowBuffers, AStripsTrianglesKeepItsFacingAndAreLinkedAlongIt)
{
    // The strip a b c d e zigzags along x: triangles a b c, c b d (every second one turned so that
    // it keeps the strip's facing) and c d e, all facing +z, each sharing an edge with the next.
    const uint32_t a = Vertex(0, 1, 0), b = Vertex(0, 0, 0), c = Vertex(1, 1, 0), d = Vertex(1, 0, 0);
    const uint32_t e = Vertex(2, 1, 0);
    const uint32_t strip = Primitive({a, b, c, d, e}, PRIMLIST_STRIP);
    AllocShadowBuffers();
    uint32_t count = 0;
    const TriangleAdjacency_t* entries = GetTriBatchAdjacency(strip, count);
    ASSERT_EQ(count, 3u);
    for (uint32_t t = 0; t < 3; ++t)
        EXPECT_FLOAT_EQ(entries[t].m_fPlane[2], 1.0f) << t;
    EXPECT_EQ(Across(strip, 0, 1), Link(strip, 1)) << "b-c of a b c";
    EXPECT_EQ(Across(strip, 1, 0), Link(strip, 0)) << "c-b of c b d";
    EXPECT_EQ(Across(strip, 1, 2), Link(strip, 2)) << "d-c of c b d";
    EXPECT_EQ(Across(strip, 2, 0), Link(strip, 1)) << "c-d of c d e";
    for (auto [t, edge] : {Link(0, 0), Link(0, 2), Link(1, 1), Link(2, 1), Link(2, 2)})
        EXPECT_EQ(Across(strip, t, edge), Link(0, 0)) << t << " " << edge;
    EXPECT_EQ(CheckTriBatchAdjacency(), 0u);
}

TEST_F(ShadowBuffers, AVertexLinksItsFirst15UsesOnly)
{
    // Sixteen triangles, each a list of its own, around the one edge p-q, in turn running p to q and
    // q to p: neighbours in that order pair up across it. The sixteenth use of p and q is dropped, so
    // the fifteenth triangle finds no partner.
    const uint32_t p = Vertex(0, 0, 0), q = Vertex(1, 0, 0);
    std::vector<uint32_t> fin;
    for (int i = 0; i < 16; ++i)
    {
        const uint32_t x = Vertex(0.5f, float(i % 4) - 1.5f, float(i / 4) + 1.0f);
        fin.push_back(i % 2 == 0 ? Primitive({p, q, x}, PRIMLIST_TRIANGLES)
                                 : Primitive({q, p, x}, PRIMLIST_TRIANGLES));
    }
    AllocShadowBuffers();
    for (int i = 0; i < 14; i += 2)
    {
        EXPECT_EQ(Across(fin[size_t(i)], 0, 0), Link(fin[size_t(i + 1)], 0)) << i;
        EXPECT_EQ(Across(fin[size_t(i + 1)], 0, 0), Link(fin[size_t(i)], 0)) << i + 1;
    }
    EXPECT_EQ(Across(fin[14], 0, 0), Link(0, 0));
    EXPECT_EQ(Across(fin[15], 0, 0), Link(0, 0));
}

} // namespace
