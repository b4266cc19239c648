// Serves the patch tessellation and the stencil shadow passes: each tessellated patch's shadow
// triangles with their planes, and the links between neighbouring triangles inside the patch and
// across the borders it shares with one other patch.
#include <renderer/qelcorebeziertessellation.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

namespace
{
// Makes no range test; callers check the number with IsValidPatch or get it from code that did.
BezierPatchRecord& Record(int patch)
{
    return BezierPatches[patch];
}

uint32_t TriangleCount(const BezierPatchRecord& record)
{
    return record.m_iShadowIndexCount / 3;
}

// The neighbour search needs all three arrays: the entries to fill, the corners of the triangles
// and the sample parameters that tell which corners lie on a border.
bool HasAdjacency(const BezierPatchRecord& record)
{
    return record.m_pShadowAdjacency && record.m_pShadowIndices && record.m_pSampleParams;
}

// The flag is written by ComputePatchShadowTrianglePlanes, so the planes must be computed before
// the links are built.
bool Degenerate(const BezierPatchRecord& record, int triangle)
{
    return record.m_pShadowAdjacency[triangle].m_bDegenerate != 0;
}

// An internal link of triangle t's edge to triangle n, unless n is degenerate.
void LinkInside(int patch, BezierPatchRecord& record, int t, int edge, int n)
{
    // Writes the link of t only. The opposite direction is written when the loop of the caller
    // reaches n.
    if (Degenerate(record, n))
        return;
    record.m_pShadowAdjacency[t].m_iNeighbourPatch[edge] = uint32_t(patch);
    record.m_pShadowAdjacency[t].m_iNeighbourTriangle[edge] = uint32_t(n);
}

// The triangle inside the patch across each edge of triangle t, -1 where the grid ends there.
void InternalNeighbours(const BezierPatchRecord& record, int t, int out[3])
{
    const int columns = record.m_iGridColumns;
    const int cellsPerRow = columns - 1, cellRows = record.m_iGridRows - 1;
    // Triangles are numbered two per cell, row by row. In a grid of 5 columns triangle 10 is the
    // even one of cell 5, at x = 1, y = 1, and its neighbours are 9, 11 and 10 + 3 - 10 = 3. From
    // the other side, triangle 3 finds 2 + 10 - 2 = 10.
    const int cell = t / 2, x = cell % cellsPerRow, y = cell / cellsPerRow;
    if (t % 2 == 0)
    {
        out[0] = x > 0 ? t - 1 : -1;
        out[1] = t + 1;
        out[2] = y > 0 ? t + 3 - 2 * columns : -1;
    }
    else
    {
        out[0] = t - 1;
        out[1] = y < cellRows - 1 ? t - 1 + 2 * columns - 2 : -1;
        out[2] = x < cellsPerRow - 1 ? t + 1 : -1;
    }
}

float Parameter(const BezierPatchRecord& record, uint32_t sample, int which)
{
    // Two parameters are stored per sample: the second one of sample 7 is entry 15.
    return record.m_pSampleParams[2 * sample + uint32_t(which)];
}
} // namespace

void BuildPatchShadowTriangles(int patch)
{
    BezierPatchRecord& record = Record(patch);
    if (!record.m_pShadowIndices)
        return;
    const int columns = record.m_iGridColumns, rows = record.m_iGridRows;
    // Two triangles of three corners per cell: a grid of 5 by 4 samples has 4 * 3 cells and needs
    // 72 indices.
    const uint32_t limit = 6 * uint32_t(columns - 1) * uint32_t(rows - 1);
    // Translates a position in the grid, row * columns + column, into the index of the sample
    // vertex there.
    const uint16_t* map = GetPatchGridIndexMap();
    uint32_t at = 0;
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c)
        {
            if (at + 6 > limit)
            {
                Quelta::Error.FatalError("Patch Shadow Index Counter exceeded.");
                return;
            }
            const uint32_t a = map[r * columns + c], b = map[(r + 1) * columns + c],
                           cc = map[r * columns + c + 1], d = map[(r + 1) * columns + c + 1];
            // The two triangles share the diagonal from b to cc and have the same winding.
            // InternalNeighbours and the border walks rely on this corner order, so a change here
            // has to be carried over to them.
            const uint32_t corners[6] = {a, b, cc, cc, b, d};
            for (uint32_t index : corners)
                record.m_pShadowIndices[at++] = index;
        }
    record.m_iShadowIndexCount = at;
}

void ComputePatchShadowTrianglePlanes(int patch)
{
    BezierPatchRecord& record = Record(patch);
    if (!HasAdjacency(record) || !record.m_pSampleVertices)
        return;
    const WorldVertex_t* vertices = record.m_pSampleVertices;
    for (uint32_t t = 0; t < TriangleCount(record); ++t)
    {
        const uint32_t* corners = &record.m_pShadowIndices[3 * t];
        PatchShadowAdjacency_t& entry = record.m_pShadowAdjacency[t];
        // Repeated corner indices already rule out a plane, so ComputeTrianglePlane is not called
        // for them.
        const bool distinct =
            corners[0] != corners[1] && corners[1] != corners[2] && corners[0] != corners[2];
        const float p[3][3] = {{vertices[corners[0]].x, vertices[corners[0]].y, vertices[corners[0]].z},
                               {vertices[corners[1]].x, vertices[corners[1]].y, vertices[corners[1]].z},
                               {vertices[corners[2]].x, vertices[corners[2]].y, vertices[corners[2]].z}};
        // A triangle whose corners differ but still give no plane is marked degenerate too.
        entry.m_bDegenerate = distinct && ComputeTrianglePlane(p[0], p[1], p[2], entry.m_fPlane) ? 0 : 1;
    }
}

void ClearPatchTriangleAdjacency(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = Record(patch);
    if (!record.m_pShadowAdjacency)
        return;
    for (uint32_t t = 0; t < TriangleCount(record); ++t)
        for (int e = 0; e < 3; ++e)
        {
            // Patch 0 is what marks an edge without a link. Triangle 0 is a real triangle, so its
            // number alone says nothing.
            record.m_pShadowAdjacency[t].m_iNeighbourPatch[e] = 0;
            record.m_pShadowAdjacency[t].m_iNeighbourTriangle[e] = 0;
        }
}

// Call this when a patch's links are no longer valid. The patches along its edges are cleared as
// well, because building links writes into both patches of a border.
void ResetPatchAdjacencyAround(int patch)
{
    if (!IsValidPatch(patch))
        return;
    ClearPatchTriangleAdjacency(patch);
    Record(patch).m_bShadowAdjacencyBuilt = 0;
    for (uint32_t edge : Record(patch).m_iEdge)
    {
        if (!BezierPatchEdges || edge < 1 || edge > PatchEdgeCounter)
            continue;
        const BezierPatchEdge& e = BezierPatchEdges[edge];
        // The count is capped by the size of the array as well, so a larger count does not read
        // past its end.
        for (uint32_t i = 0; i < e.m_iAdjacentCount && i < PATCH_EDGE_MAX_ADJACENT; ++i)
        {
            const int other = int(e.m_iAdjacent[i]);
            if (!IsValidPatch(other))
                continue;
            ClearPatchTriangleAdjacency(other);
            Record(other).m_bShadowAdjacencyBuilt = 0;
        }
    }
}

// Returns 0 with side at -1 when there is no neighbour to link to; otherwise side is the
// neighbour's own side on that edge.
int FindNeighbourPatch(int patch, uint32_t edge, int& side)
{
    side = -1;
    if (!BezierPatchEdges || edge < 1 || edge > PatchEdgeCounter)
        return 0;
    const BezierPatchEdge& e = BezierPatchEdges[edge];
    // Only an edge with exactly two patches gives a clear partner: with one the border is open,
    // with three there would be a choice.
    if (e.m_iAdjacentCount != 2)
        return 0;
    const int other = int(e.m_iAdjacent[0] == uint32_t(patch) ? e.m_iAdjacent[1] : e.m_iAdjacent[0]);
    // An edge that lists the same patch twice gives no neighbour, and a patch without sample
    // vertices is not linked.
    if (other == patch || !IsValidPatch(other) || !Record(other).m_pSampleVertices)
        return 0;
    side = FindPatchSideOnEdge(other, edge);
    if (side < 0)
    {
        Quelta::Error.FatalError("Patch edge inconsistency: patch %i should touch edge %i!", other,
                                 int(edge));
        return 0;
    }
    return other;
}

int IsSharedEdgeReversed(int patch, int side, int neighbour, int neighbourSide)
{
    // Each side runs with its edge or against it; the two run against each other when one does.
    return IsPatchSideReversed(patch, side) != IsPatchSideReversed(neighbour, neighbourSide) ? 1 : 0;
}

// The walk visits both triangles of the cells along a side. For 5 columns and 4 rows, side 0
// visits 0 to 7 and side 1 visits 16 to 23. On sides 2 and 3 the caller's first step of 1
// alternates with this step of 7: side 2 visits 0, 1, 8, 9, 16, 17, and reversed it starts at 17.
void GetSideTriangleWalk(int patch, int side, bool reversed, int& start, int& step, int& count)
{
    const BezierPatchRecord& record = Record(patch);
    const int c = record.m_iGridColumns, r = record.m_iGridRows;
    switch (side)
    {
    case 0:
        count = 2 * c - 2;
        step = reversed ? -1 : 1;
        start = reversed ? 2 * c - 3 : 0;
        break;
    case 1:
        count = 2 * c - 2;
        step = reversed ? -1 : 1;
        start = reversed ? (2 * c - 2) * (r - 1) - 1 : (2 * c - 2) * (r - 2);
        break;
    case 2:
        count = 2 * r - 2;
        step = reversed ? 3 - 2 * c : 2 * c - 3;
        start = reversed ? (2 * c - 2) * (r - 2) + 1 : 0;
        break;
    default:
        count = 2 * r - 2;
        step = reversed ? 3 - 2 * c : 2 * c - 3;
        start = reversed ? (2 * c - 2) * (r - 1) - 1 : 2 * c - 4;
        break;
    }
}

// Returns 0 when an edge was found and 1 when not, in which case edge is left unchanged.
int FindBoundaryTriangleEdge(int patch, int triangle, int side, int& edge)
{
    const BezierPatchRecord& record = Record(patch);
    if (triangle < 0 || uint32_t(triangle) >= TriangleCount(record) || Degenerate(record, triangle))
        return 1;
    // Which parameter a side fixes, and at what value.
    const int which = side < 2 ? 1 : 0;
    // The comparison with this value below is exact, so border samples must store precisely 0 or
    // 1.
    const float value = side == 0 || side == 2 ? 0.0f : 1.0f;
    const uint32_t* corners = &record.m_pShadowIndices[3 * triangle];
    bool on[3];
    for (int i = 0; i < 3; ++i)
        on[i] = Parameter(record, corners[i], which) == value;
    // Edge 0 joins corners 1 and 2, edge 1 corners 2 and 3, edge 2 corners 3 and 1.
    for (int e = 0; e < 3; ++e)
        if (on[e] && on[(e + 1) % 3])
        {
            // Both ends must lie on the border; a triangle that touches it with one corner has no
            // edge there. On side 0 the even triangle has its first and third corner on the
            // border, which gives edge 2.
            edge = e;
            return 0;
        }
    return 1;
}

void BuildPatchTriangleAdjacency(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = Record(patch);
    // Needs the shadow triangles, their planes and cleared links. The flag makes later calls
    // return at once until ResetPatchAdjacencyAround takes it back.
    if (!HasAdjacency(record) || record.m_bShadowAdjacencyBuilt)
        return;
    record.m_bShadowAdjacencyBuilt = 1;
    const int triangles = int(TriangleCount(record));

    // Inside the patch.
    for (int t = 0; t < triangles; ++t)
    {
        int n[3];
        InternalNeighbours(record, t, n);
        for (int e = 0; e < 3; ++e)
            if (n[e] >= 0 && n[e] < triangles)
                LinkInside(patch, record, t, e, n[e]);
    }
    // Over degenerate triangles: to the first triangle beyond that is neither degenerate nor this one.
    for (int t = 0; t < triangles; ++t)
    {
        // Runs as a second loop because a bridge may have a higher number than t, and its links
        // must be complete by then.
        if (Degenerate(record, t))
            continue;
        int n[3];
        InternalNeighbours(record, t, n);
        for (int e = 0; e < 3; ++e)
        {
            if (n[e] < 0 || n[e] >= triangles || !Degenerate(record, n[e]))
                continue;
            const PatchShadowAdjacency_t& bridge = record.m_pShadowAdjacency[n[e]];
            for (int k = 0; k < 3; ++k)
            {
                // One degenerate triangle is bridged, not a chain: a link from it to another
                // degenerate one was never written. The patch number is compared first because an
                // empty entry also reads as triangle 0.
                const uint32_t beyond = bridge.m_iNeighbourTriangle[k];
                if (bridge.m_iNeighbourPatch[k] == uint32_t(patch) && beyond != uint32_t(t) &&
                    !Degenerate(record, int(beyond)))
                {
                    record.m_pShadowAdjacency[t].m_iNeighbourPatch[e] = uint32_t(patch);
                    record.m_pShadowAdjacency[t].m_iNeighbourTriangle[e] = beyond;
                    break;
                }
            }
        }
    }

    // Across the borders.
    for (int side = 0; side < 4; ++side)
    {
        int otherSide = -1;
        const int other = FindNeighbourPatch(patch, record.m_iEdge[side], otherSide);
        if (!other)
            continue;
        BezierPatchRecord& neighbour = Record(other);
        // The neighbour's walk is turned round if its side runs the other way, so both cursors
        // move along the border in the same direction.
        const bool reversed = IsSharedEdgeReversed(patch, side, other, otherSide) != 0;
        int start[2], step[2], count[2];
        GetSideTriangleWalk(patch, side, false, start[0], step[0], count[0]);
        GetSideTriangleWalk(other, otherSide, reversed, start[1], step[1], count[1]);
        // Each cursor alternates a first step of 1 (-1 reversed) with the walk's step.
        const int first[2] = {1, reversed ? -1 : 1};
        int at[2] = {start[0], start[1]}, visited[2] = {0, 0};
        auto advance = [&](int w)
        {
            at[w] += visited[w] % 2 == 0 ? first[w] : step[w];
            ++visited[w];
        };
        // Without shadow data in the neighbour its cursor runs to the end and no link is made.
        const bool neighbourLinks = neighbour.m_pShadowAdjacency != nullptr && neighbour.m_pShadowIndices;
        while (visited[0] < count[0] && visited[1] < count[1])
        {
            int edge = 0;
            // A cursor on a triangle without a usable border edge moves on alone while the other
            // waits. The borders are thus paired in order, first usable edge with first, and what
            // remains on the longer side stays unlinked.
            if (FindBoundaryTriangleEdge(patch, at[0], side, edge) != 0)
            {
                advance(0);
                continue;
            }
            int otherEdge = 0;
            if (!neighbourLinks || FindBoundaryTriangleEdge(other, at[1], otherSide, otherEdge) != 0)
            {
                advance(1);
                continue;
            }
            PatchShadowAdjacency_t& mine = record.m_pShadowAdjacency[at[0]];
            PatchShadowAdjacency_t& theirs = neighbour.m_pShadowAdjacency[at[1]];
            // An edge already linked is kept. The neighbour's edge may also point to this patch
            // already, which happens when this patch was reset and the neighbour kept its link.
            if (mine.m_iNeighbourPatch[edge] == 0 && (theirs.m_iNeighbourPatch[otherEdge] == 0 ||
                                                      theirs.m_iNeighbourPatch[otherEdge] == uint32_t(patch)))
            {
                mine.m_iNeighbourPatch[edge] = uint32_t(other);
                mine.m_iNeighbourTriangle[edge] = uint32_t(at[1]);
                // Both directions are written together, so the neighbour finds its edge taken when
                // its own turn comes.
                theirs.m_iNeighbourPatch[otherEdge] = uint32_t(patch);
                theirs.m_iNeighbourTriangle[otherEdge] = uint32_t(at[0]);
            }
            advance(0);
            advance(1);
        }
    }
}
