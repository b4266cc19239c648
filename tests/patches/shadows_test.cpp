// The shadow triangles of tessellated patches and their adjacency: one cell's diagonal, the bridge
// over degenerate triangles, links across a border shared in the other order, and none across an
// edge of three patches. Every link is checked against the corners the two triangles share.
#include "patchworld.hpp"

#include <renderer/qelcorerenderer.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <algorithm>
#include <array>
#include <set>

namespace
{
using namespace patchtest;
using PatchShadows = PatchTest;

using Position = std::array<float, 3>;

const std::array<float, 8> kQuarter = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};

Position Corner(int patch, uint32_t triangle, int corner)
{
    const BezierPatchRecord& record = BezierPatches[patch];
    const WorldVertex_t& v =
        record.m_pSampleVertices[record.m_pShadowIndices[3 * triangle + uint32_t(corner)]];
    return {v.x, v.y, v.z};
}

// The two corner positions of a triangle edge (edge e joins corners e and e + 1).
std::set<Position> EdgeEnds(int patch, uint32_t triangle, int edge)
{
    return {Corner(patch, triangle, edge), Corner(patch, triangle, (edge + 1) % 3)};
}

// Every link of a non-degenerate triangle names a non-degenerate one that has an edge with the same
// two ends; across patches it links back.
int CheckLinks(int patch)
{
    const BezierPatchRecord& record = BezierPatches[patch];
    int crossLinks = 0;
    for (uint32_t t = 0; t < record.m_iShadowIndexCount / 3; ++t)
        for (int e = 0; e < 3; ++e)
        {
            const PatchShadowAdjacency_t& entry = record.m_pShadowAdjacency[t];
            const int other = int(entry.m_iNeighbourPatch[e]);
            // A degenerate triangle keeps its own links only for the bridges over it.
            if (other == 0 || entry.m_bDegenerate)
                continue;
            const uint32_t n = entry.m_iNeighbourTriangle[e];
            const BezierPatchRecord& neighbour = BezierPatches[other];
            if (n >= neighbour.m_iShadowIndexCount / 3)
            {
                ADD_FAILURE() << patch << ":" << t << " names triangle " << n << " beyond " << other << "'s";
                continue;
            }
            EXPECT_EQ(neighbour.m_pShadowAdjacency[n].m_bDegenerate, 0) << patch << ":" << t << " -> " << n;
            bool shares = false;
            for (int k = 0; k < 3 && !shares; ++k)
                shares = EdgeEnds(other, n, k) == EdgeEnds(patch, t, e);
            EXPECT_TRUE(shares) << patch << ":" << t << " edge " << e << " -> " << other << ":" << n;
            if (other != patch)
            {
                ++crossLinks;
                bool back = false;
                for (int k = 0; k < 3; ++k)
                    back = back || (neighbour.m_pShadowAdjacency[n].m_iNeighbourPatch[k] == uint32_t(patch) &&
                                    neighbour.m_pShadowAdjacency[n].m_iNeighbourTriangle[k] == t);
                EXPECT_TRUE(back) << patch << ":" << t << " -> " << other << ":" << n;
            }
        }
    return crossLinks;
}

TEST_F(PatchShadows, OneCellsTwoTrianglesAreLinkedByTheirDiagonalAlone)
{
    const int patch = AddPatch(Net(0, 0, 90, [](int, int) { return 5.0; }));
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    BuildPatchTriangleAdjacency(patch);
    const BezierPatchRecord& record = BezierPatches[patch];
    ASSERT_EQ(record.m_iShadowIndexCount, 6u);
    EXPECT_EQ(record.m_bShadowAdjacencyBuilt, 1);
    for (uint32_t t = 0; t < 2; ++t)
        for (int e = 0; e < 3; ++e)
        {
            const PatchShadowAdjacency_t& entry = record.m_pShadowAdjacency[t];
            const bool diagonal = (t == 0 && e == 1) || (t == 1 && e == 0);
            EXPECT_EQ(entry.m_iNeighbourPatch[e], diagonal ? uint32_t(patch) : 0u) << t << "," << e;
            EXPECT_EQ(entry.m_iNeighbourTriangle[e], diagonal ? 1 - t : 0u) << t << "," << e;
        }
    // The plane faces against the corners' winding, through the corners.
    const PatchShadowAdjacency_t& first = record.m_pShadowAdjacency[0];
    EXPECT_FLOAT_EQ(first.m_fPlane[2], 1.0f);
    EXPECT_FLOAT_EQ(first.m_fPlane[3], -5.0f);
    EXPECT_EQ(first.m_bDegenerate, 0);
}

TEST_F(PatchShadows, DegenerateTrianglesAreBridgedAndNeverNeighbours)
{
    // Side 0 with 3 samples on a grid of 5 columns: two triangles of the first row collapse.
    g_RendererCore.iPatchTesselationScheme = 1;
    const int patch = AddPatch(Hump(0, 0, 90, 10));
    SetLevelSteps(patch, 0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    for (int side : {1, 2, 3})
        SetLevelSteps(patch, side, kQuarter);
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    BuildPatchTriangleAdjacency(patch);
    const BezierPatchRecord& record = BezierPatches[patch];
    ASSERT_EQ(record.m_pShadowAdjacency[4].m_bDegenerate, 1);
    // The triangles on both sides of the collapsed one (second of cell 1, second of cell 2) become
    // neighbours over it: they share the edge it collapsed onto.
    EXPECT_EQ(record.m_pShadowAdjacency[3].m_iNeighbourTriangle[2], 5u);
    EXPECT_EQ(record.m_pShadowAdjacency[5].m_iNeighbourTriangle[0], 3u);
    EXPECT_EQ(CheckLinks(patch), 0);
    // Building again does nothing until the tessellation changes.
    record.m_pShadowAdjacency[3].m_iNeighbourPatch[2] = 0;
    BuildPatchTriangleAdjacency(patch);
    EXPECT_EQ(record.m_pShadowAdjacency[3].m_iNeighbourPatch[2], 0u);
}

// Patch A, on its side 3 patch B whose rows run the other way, and on request a third patch C on
// the same edge; every edge at step 0.25 (the fixed level of scheme 1), so each grid is 5 x 5.
class PatchNeighbours : public PatchTest
{
protected:
    struct Patches
    {
        int a = 0, b = 0, c = 0;
    };
    Patches Make(bool third)
    {
        g_RendererCore.iPatchTesselationScheme = 1;
        Patches out;
        const std::array<uint32_t, 16> va = AddVertices(Hump(0, 0, 90, 20));
        auto beside = [&](double bulge)
        {
            std::array<uint32_t, 16> vb;
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                {
                    const bool inner = r > 0 && r < 3 && col < 3;
                    vb[r * 4 + col] =
                        col == 0 ? va[(3 - r) * 4 + 3]
                                 : AddVertex(Point{90.0 + 30.0 * col, 90.0 - 30.0 * r, inner ? bulge : 0.0});
                }
            return vb;
        };
        out.a = AddPatch(va);
        out.b = AddPatch(beside(15));
        if (third)
            out.c = AddPatch(beside(-15));
        for (int patch : {out.a, out.b, out.c})
            for (int side = 0; side < 4 && patch; ++side)
                SetLevelSteps(patch, side, kQuarter);
        NextFrame();
        for (int patch : {out.a, out.b, out.c})
            if (patch)
            {
                EXPECT_TRUE(PreparePatchTesselation(patch, true));
            }
        return out;
    }
};

TEST_F(PatchNeighbours, AnEdgeSharedInTheOtherOrderLinksItsTrianglesPairwiseFromOppositeEnds)
{
    const Patches p = Make(false);
    ASSERT_EQ(BezierPatches[p.b].m_iEdge[2], BezierPatches[p.a].m_iEdge[3]);
    EXPECT_EQ(IsSharedEdgeReversed(p.a, 3, p.b, 2), 1);
    int side = -1;
    EXPECT_EQ(FindNeighbourPatch(p.a, BezierPatches[p.a].m_iEdge[3], side), p.b);
    EXPECT_EQ(side, 2);
    BuildPatchTriangleAdjacency(p.a);
    BuildPatchTriangleAdjacency(p.b);
    // Four border triangles on each side, linked across; A's first (at v = 0) to B's last.
    EXPECT_EQ(CheckLinks(p.a), 4);
    EXPECT_EQ(CheckLinks(p.b), 4);
    int start = 0, step = 0, count = 0;
    GetSideTriangleWalk(p.a, 3, false, start, step, count);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(count, 8);
    int edge = -1;
    ASSERT_EQ(FindBoundaryTriangleEdge(p.a, start + 1, 3, edge), 0) << "the second of the cell holds u = 1";
    const PatchShadowAdjacency_t& first = BezierPatches[p.a].m_pShadowAdjacency[start + 1];
    EXPECT_EQ(first.m_iNeighbourPatch[edge], uint32_t(p.b));
    GetSideTriangleWalk(p.b, 2, true, start, step, count);
    EXPECT_EQ(first.m_iNeighbourTriangle[edge], uint32_t(start - 1)) << "B's last cell on its side 2";
    // A new tessellation of B (in the next scene render) clears the links of both.
    FreePatchTesselation(p.b);
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(p.b, true));
    EXPECT_EQ(BezierPatches[p.a].m_bShadowAdjacencyBuilt, 0);
    EXPECT_EQ(first.m_iNeighbourPatch[edge], 0u);
}

TEST_F(PatchNeighbours, AnEdgeOfThreePatchesGetsNoLinksAcross)
{
    const Patches p = Make(true);
    EXPECT_EQ(BezierPatchEdges[BezierPatches[p.a].m_iEdge[3]].m_iAdjacentCount, 3u);
    int side = -1;
    EXPECT_EQ(FindNeighbourPatch(p.a, BezierPatches[p.a].m_iEdge[3], side), 0);
    for (int patch : {p.a, p.b, p.c})
    {
        BuildPatchTriangleAdjacency(patch);
        EXPECT_EQ(CheckLinks(patch), 0) << patch;
    }
}

} // namespace
