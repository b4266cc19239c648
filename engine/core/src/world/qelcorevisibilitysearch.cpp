// Serves the area tracking and the world interface: placing a box or a sphere into the visibility
// area whose geometry lies nearest to it.
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <world/qelcoreterrainqueries.hpp>
#include <world/qelcorevisibility.hpp>

#include <cmath>
#include <cstdlib>

namespace
{
// The best primitive of the last search and whether several areas reference it.
uint32_t s_iLastBestPrimitive = 0;
uint8_t s_bAmbiguousPrimitive = 0;

// Starting value for squared distances: 32000 squared. A search that finds nothing nearer
// therefore ends at about 32000 and not at an error value.
constexpr float kFarAway = 1.024e9f;

float DistanceSquared(const QelVector_cl& c, float x, float y, float z)
{
    const float dx = x - c.x, dy = y - c.y, dz = z - c.z;
    return dx * dx + dy * dy + dz * dz;
}

const VVertex3f& RefVertex(uint32_t ref, uint32_t i)
{
    // At ref stands the vertex count and the vertex numbers follow it, hence the + 1.
    return VertexPos[VertexRefs[ref + 1 + i]];
}

int PolygonDistance(const QelVector_cl& c, uint32_t prim)
{
    const QelPlane_cl& plane = PrimPlane[prim];
    float d = plane.GetDistance(c);
    if (d < 0.0f)
    {
        // A one-sided polygon seen from behind must not win. The value equals the starting
        // distance in FindVisAreaForBox, and TestPrimitive accepts only smaller ones.
        if (PrimCullMode[prim] == 0)
            return 10000000;
        d = -d;
    }
    const int32_t fx = int32_t(std::lround(c.x - plane.nx * d));
    const int32_t fy = int32_t(std::lround(c.y - plane.ny * d));
    const int32_t fz = int32_t(std::lround(c.z - plane.nz * d));
    const BBox_t& box = PrimBox[prim];
    // The foot of the perpendicular is tested against the polygon's box and not its outline, with
    // one unit of slack on each side. For a floor at z 0 and a centre at (10, 20, 50), the foot
    // (10, 20, 0) inside the box gives 50. The 64-bit sums keep the slack from overflowing at
    // extreme coordinates.
    if (fx > int64_t(box.m_iMinX) - 2 && fx < int64_t(box.m_iMaxX) + 2 && fy > int64_t(box.m_iMinY) - 2 &&
        fy < int64_t(box.m_iMaxY) + 2 && fz > int64_t(box.m_iMinZ) - 2 && fz < int64_t(box.m_iMaxZ) + 2)
        return int(std::lround(d));
    // With the foot outside the box, the nearest vertex stands in for the nearest point. On large
    // polygons this can be more than the distance to the closest edge.
    float best = kFarAway;
    const uint32_t ref = PrimFirstVertexRef[prim];
    for (uint32_t i = 0; i < VertexRefs[ref]; ++i)
    {
        const VVertex3f& v = RefVertex(ref, i);
        const float sq = DistanceSquared(c, v.x, v.y, v.z);
        if (sq < best)
            best = sq;
    }
    return FastRoundSqrt(best);
}

int TriangleListDistance(const QelVector_cl& c, uint32_t prim)
{
    float best = kFarAway;
    const uint32_t ref = PrimFirstVertexRef[prim];
    const uint32_t count = VertexRefs[ref];
    // A remainder of one or two vertices at the end is ignored.
    for (uint32_t t = 0; t + 2 < count; t += 3)
    {
        const VVertex3f& a = RefVertex(ref, t);
        const VVertex3f& b = RefVertex(ref, t + 1);
        const VVertex3f& v3 = RefVertex(ref, t + 2);
        const float e1[3] = {v3.x - a.x, v3.y - a.y, v3.z - a.z};
        const float e2[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle with almost no area has no usable normal, and dividing by its length would
        // spoil the result.
        if (length < 0.001f)
            continue;
        // The product above was taken as (v3 - a) x (b - a). The negative divisor turns it round
        // to the normal of a, b, v3 and scales it to length 1.
        for (float& component : n)
            component /= -length;
        const float pd = -(n[0] * a.x + n[1] * a.y + n[2] * a.z);
        const float d = n[0] * c.x + n[1] * c.y + n[2] * c.z + pd;
        // Skips one-sided triangles seen from behind, and also those whose plane is already
        // further away than the best hit, since no point on them could be nearer.
        if (!(PrimCullMode[prim] != 0 || d >= 0.0f) || d * d > best)
            continue;
        const float foot[3] = {c.x - n[0] * d, c.y - n[1] * d, c.z - n[2] * d};
        const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
        int i0, i1;
        // Drops the axis on which the normal is largest and keeps the other two. The triangle then
        // keeps the largest possible area in the projection and cannot collapse to a line.
        if (ax <= ay && az <= ay)
            i0 = 0, i1 = 2;
        else if (ax <= ay)
            i0 = 1, i1 = 0;
        else if (az <= ax)
            i0 = 1, i1 = 2;
        else
            i0 = 1, i1 = 0;
        const VVertex3f* corner[3] = {&a, &b, &v3};
        bool inside = false;
        // Counts the edges crossed by a ray from the foot; an odd number means inside. Take a (0,
        // 0, 0), b (10, 0, 0), v3 (0, 10, 0) and centre (2, 2, 5): the foot is (2, 2, 0), only
        // edge b to v3 is crossed, at x 8, so it lies inside and the squared distance is 25.
        for (int e = 0; e < 3; ++e)
        {
            const VVertex3f& p = *corner[e];
            const VVertex3f& q = *corner[(e + 1) % 3];
            const float pa = p[i0], pb = p[i1], qa = q[i0], qb = q[i1];
            // Each edge takes in its lower end but not its upper one, so a corner shared by two
            // edges is not counted twice. An edge with pa equal to qa never passes, which also
            // keeps the division below from dividing by zero.
            if ((pa <= foot[i0] && foot[i0] < qa) || (qa <= foot[i0] && foot[i0] < pa))
            {
                const float edge = pb + (foot[i0] - pa) * (qb - pb) / (qa - pa);
                if (foot[i1] < edge)
                    inside = !inside;
            }
        }
        if (inside)
        {
            if (d * d < best)
                best = d * d;
        }
        else
        {
            // Outside the triangle, the distance to its centroid is used as a cheap estimate in
            // place of the nearest edge point.
            const float sq = DistanceSquared(c, (a.x + b.x + v3.x) * 0.333333f,
                                             (a.y + b.y + v3.y) * 0.333333f, (a.z + b.z + v3.z) * 0.333333f);
            if (sq < best)
                best = sq;
        }
    }
    return FastRoundSqrt(best);
}

int PatchDistance(const QelVector_cl& c, uint32_t prim)
{
    float best = kFarAway;
    // The curved surface is only sampled: nine inner points here and the corners below. The result
    // is an estimate, good enough to rank primitives against each other.
    const float steps[3] = {0.25f, 0.5f, 0.75f};
    for (float u : steps)
        for (float v : steps)
        {
            QelVector_cl p;
            EvaluatePatchPoint(p, u, v, PrimPatchIndex[prim]);
            const float sq = DistanceSquared(c, p.x, p.y, p.z);
            if (sq < best)
                best = sq;
        }
    const uint32_t ref = PrimFirstVertexRef[prim];
    // Entries 0, 3, 12 and 15 are the corners of a 4 by 4 grid, so they are read only when at
    // least 16 vertices are present.
    if (VertexRefs[ref] >= 16)
        for (uint32_t i : {0u, 3u, 12u, 15u})
        {
            const VVertex3f& v = RefVertex(ref, i);
            const float sq = DistanceSquared(c, v.x, v.y, v.z);
            if (sq < best)
                best = sq;
        }
    return FastRoundSqrt(best);
}

int HeightfieldDistance(const QelVector_cl& c, uint32_t prim)
{
    const int heightfield = PrimPatchIndex[prim];
    int firstColumn, firstRow, lastColumn, lastRow;
    // Both ends of the rectangle are inclusive. Every sample in it is measured, so the cost grows
    // with the area of the heightfield.
    GetHeightfieldSampleRect(heightfield, firstColumn, firstRow, lastColumn, lastRow);
    float best = kFarAway;
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column)
        {
            QelVector_cl p;
            GetHeightfieldSamplePosition(heightfield, column, row, p);
            const float sq = DistanceSquared(c, p.x, p.y, p.z);
            if (sq < best)
                best = sq;
        }
    return FastRoundSqrt(best);
}

bool PointInBox(const QelVector_cl& p, const BBox_t& box)
{
    return float(box.m_iMinX) <= p.x && p.x <= float(box.m_iMaxX) && float(box.m_iMinY) <= p.y &&
           p.y <= float(box.m_iMaxY) && float(box.m_iMinZ) <= p.z && p.z <= float(box.m_iMaxZ);
}

void TestPrimitive(uint32_t area, uint32_t prim, const BBox_t& box, int& bestDistance, uint32_t& bestArea,
                   const QelVector_cl* reference)
{
    if (PrimVisible[prim] != 1)
        return;
    int distance = GetBoxPrimitiveDistance(box, prim);
    // An area whose box does not hold the reference point is handicapped, not excluded. A
    // primitive at 50 in such an area counts as 10050 and loses to one at 9000 in an area that
    // does hold the point.
    if (reference && !PointInBox(*reference, VisAreas[area].m_Box))
        distance += 10000;
    // Only a strictly smaller distance wins, so on a tie the candidate tested first stays. The two
    // statics change together with bestArea and so describe the same winner.
    if (distance < bestDistance)
    {
        bestDistance = distance;
        bestArea = area;
        s_iLastBestPrimitive = prim;
        s_bAmbiguousPrimitive = PrimVisArea[prim] == 0 ? 1 : 0;
    }
}
} // namespace

int GetIntBoxGap(const BBox_t& a, const BBox_t& b)
{
    // The gap is the largest separation along a single axis, not the straight distance: 30 on x
    // and 40 on y give 40. Overlapping or touching boxes give 0. The 64-bit differences are
    // clamped only at the end.
    int64_t gap = 0;
    for (int i = 0; i < 3; ++i)
    {
        const int64_t ab = int64_t(a.Min(i)) - b.Max(i);
        const int64_t ba = int64_t(b.Min(i)) - a.Max(i);
        if (ab > gap)
            gap = ab;
        if (ba > gap)
            gap = ba;
    }
    return gap > INT32_MAX ? INT32_MAX : int(gap);
}

int GetBoxPrimitiveDistance(const BBox_t& box, uint32_t prim)
{
    // Only the centre of the box is measured; its size plays no part in the distance.
    const QelVector_cl c(float(box.GetCenterX()), float(box.GetCenterY()), float(box.GetCenterZ()));
    // Patch index 0 marks a flat primitive. For the others the same field numbers a patch or a
    // heightfield, depending on the primitive type.
    if (PrimPatchIndex[prim] == 0)
        return PrimListKind[prim] == PRIMLIST_FAN ? PolygonDistance(c, prim) : TriangleListDistance(c, prim);
    if (PrimType[prim] < PRIMTYPE_FIRST_HEIGHTFIELD)
        return PatchDistance(c, prim);
    return HeightfieldDistance(c, prim);
}

bool SplitTreeNodeHasPrimitive(const AreaSplitTreeNode* node, uint32_t prim)
{
    // Looks at this node's own list and does not descend into its children. A null node counts as
    // empty.
    for (uint32_t i = 0; node && i < node->m_iPrimCount; ++i)
        if (node->m_piPrims[i] == prim)
            return true;
    return false;
}

bool VisAreaReferencesPrimitive(uint32_t area, uint32_t prim)
{
    const VisibilityAreaRecord& record = VisAreas[area];
    for (uint32_t i = 0; i < record.m_iPrimRefCount; ++i)
        if (AreaPrimitiveRefs[record.m_iFirstPrimRef + i] == prim)
            return true;
    return g_VisAreaSplitConfig.m_bSplitTrees && record.m_pSplitTree &&
           SplitTreeNodeHasPrimitive(record.m_pSplitTree, prim);
}

void FindClosestPrimitiveInSplitTree(uint32_t area, const AreaSplitTreeNode* node, const BBox_t& box,
                                     int& bestDistance, uint32_t& bestArea, const QelVector_cl* reference)
{
    if (!node)
        return;
    const BBox_t nodeBox = {node->m_iMin[0], node->m_iMin[1], node->m_iMin[2],
                            node->m_iMax[0], node->m_iMax[1], node->m_iMax[2]};
    // A node whose box misses the search box is dropped together with everything below it, so most
    // of a large tree is not visited.
    if (!nodeBox.Overlaps(box))
        return;
    for (uint32_t i = 0; i < node->m_iPrimCount; ++i)
        TestPrimitive(area, node->m_piPrims[i], box, bestDistance, bestArea, reference);
    FindClosestPrimitiveInSplitTree(area, node->m_pLeft, box, bestDistance, bestArea, reference);
    FindClosestPrimitiveInSplitTree(area, node->m_pRight, box, bestDistance, bestArea, reference);
}

uint32_t FindNearestVisAreaBox(const BBox_t& box)
{
    uint32_t best = 0;
    // An area must be nearer than this to be chosen at all. Beyond it the result is 0, and among
    // equal gaps the lowest area number wins.
    int bestGap = 1000000;
    for (uint32_t area = 1; VisAreas && area <= VisAreaCounter; ++area)
    {
        const int gap = GetIntBoxGap(box, VisAreas[area].m_Box);
        if (gap < bestGap)
        {
            bestGap = gap;
            best = area;
        }
    }
    return best;
}

// First gathers the areas found for the box. None leads to the nearest area box, and a single one
// is taken as it is. Several are decided by the nearest visible primitive, and if that one belongs
// to more than one area, by the portals between them.
uint32_t FindVisAreaForBox(const BBox_t& box, const QelVector_cl* reference)
{
    if (!VisAreas || !StartAreaList)
        return 0;
    // The shared StartAreaList serves as scratch space, so each call destroys its contents. A
    // caller that still needs the list must copy it first, as DetermineVisibility does before its
    // walks.
    uint16_t* candidates = StartAreaList;
    FindVisAreasInBox(box, candidates);
    if (candidates[0] == 0)
        return FindNearestVisAreaBox(box);
    if (candidates[0] == 1)
        return candidates[1];
    // If no primitive comes nearer than this, the result is 0 even though candidate areas were
    // found.
    int bestDistance = 10000000;
    uint32_t bestArea = 0;
    for (uint32_t k = 1; k <= candidates[0]; ++k)
    {
        const uint32_t area = candidates[k];
        const VisibilityAreaRecord& record = VisAreas[area];
        for (uint32_t i = 0; i < record.m_iPrimRefCount; ++i)
            TestPrimitive(area, AreaPrimitiveRefs[record.m_iFirstPrimRef + i], box, bestDistance, bestArea,
                          reference);
        if (g_VisAreaSplitConfig.m_bSplitTrees && record.m_pSplitTree)
            FindClosestPrimitiveInSplitTree(area, record.m_pSplitTree, box, bestDistance, bestArea,
                                            reference);
    }
    // The statics keep the values of an earlier search when nothing was found in this one, so they
    // count only when bestArea is set.
    if (bestArea != 0 && s_bAmbiguousPrimitive)
    {
        const VisibilityAreaRecord& record = VisAreas[bestArea];
        const QelVector_cl centre(float(int64_t(box.m_iMinX) + box.m_iMaxX) / 2.0f,
                                  float(int64_t(box.m_iMinY) + box.m_iMaxY) / 2.0f,
                                  float(int64_t(box.m_iMinZ) + box.m_iMaxZ) / 2.0f);
        for (uint32_t i = 0; i < record.m_iPortalCount; ++i)
        {
            const uint32_t portalIndex = uint32_t(record.m_iFirstPortal) + i;
            if (portalIndex < 1 || portalIndex > VisAreaPortalCounter)
                continue;
            const VisibilityPortalRecord& portal = VisAreaPortals[portalIndex];
            if (portal.m_iTargetArea == 0 || portal.m_iTargetArea > VisAreaCounter)
                continue;
            // The winning primitive is shared, so the side of the portal decides. If the target
            // area also references the primitive and the box centre lies on the positive side of
            // the portal's plane, the target area is taken instead.
            if (VisAreaReferencesPrimitive(portal.m_iTargetArea, s_iLastBestPrimitive) &&
                portal.m_Plane.GetDistance(centre) > 0.0f)
                return portal.m_iTargetArea;
        }
    }
    return bestArea;
}

uint32_t FindVisAreaForSphere(float x, float y, float z, float radius)
{
    // The sphere becomes a box of whole units: x 10.4 with radius 5 spans 5 to 15. The exact point
    // goes along as the reference, so areas that do not contain it are handicapped.
    const int32_t ix = int32_t(std::lround(x)), iy = int32_t(std::lround(y)), iz = int32_t(std::lround(z));
    const int32_t r = int32_t(std::lround(radius));
    const BBox_t box = {ix - r, iy - r, iz - r, ix + r, iy + r, iz + r};
    const QelVector_cl reference(x, y, z);
    return FindVisAreaForBox(box, &reference);
}

bool IsSphereOutsideAreaBox(const BBox_t& box, float x, float y, float z, float radius)
{
    const int64_t p[3] = {std::lround(x), std::lround(y), std::lround(z)};
    const int64_t r = std::lround(radius);
    // Tests the cube around the sphere, so near a corner a sphere that just misses the box still
    // counts as inside. Touching the boundary also counts as inside.
    for (int i = 0; i < 3; ++i)
        if (p[i] - r > box.Max(i) || p[i] + r < box.Min(i))
            return true;
    return false;
}

bool AreIntBoxesDisjoint(const BBox_t& a, const BBox_t& b)
{
    return a.Overlaps(b) == 0;
}
