// Serves the world load: the cull planes of each Bezier patch, and the plane and polygon helpers
// they are built with.
#include <tables/qelcorebezierpatches.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <cmath>
#include <new>

namespace
{
// Finds for each Bezier patch a few planes that have the sampled surface in front of them, so that
// a point behind all of them can be told apart quickly. ComputePatchCullPlanes takes candidate
// planes from the surface normals, moves each back until no sample lies behind it, drops
// duplicates and planes that bound nothing, and stores the rest in the patch's record.
// MakePlaneQuad and SplitPatchPolygon serve the last of these tests. IsPatchBehindCullPlanes reads
// the record and answers false as long as it holds no planes.
constexpr int kCandidates = 16;
// The quad that stands for a plane is 40000 units wide, so what happens on the plane farther out
// does not count in the test for needless planes.
constexpr float kQuadHalfSize = 20000.0f;

struct CandidatePlane_t
{
    QelPlane_cl plane;
    // Dropped candidates are only marked, so the indices stay put while the loops run.
    bool valid;
};

// Leaves out plane.d on purpose: callers add it for the distance of a point, while an edge
// direction must be taken without it.
float Dot(const QelPlane_cl& plane, float x, float y, float z)
{
    return plane.nx * x + plane.ny * y + plane.nz * z;
}

} // namespace

bool HasCollapsedPatchEdge(int patch)
{
    if (!IsValidPatch(patch))
        return false;
    // The corners of the 4 by 4 control grid are 0, 3, 12 and 15, and each pair holds the two ends
    // of one side.
    static constexpr int kPairs[4][2] = {{0, 3}, {0, 12}, {15, 12}, {15, 3}};
    for (const auto& pair : kPairs)
        if (DoVerticesCoincide(GetPatchControlVertex(patch, pair[0]), GetPatchControlVertex(patch, pair[1])))
            return true;
    return false;
}

void ComputePatchCullPlanes(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = BezierPatches[patch];
    // The old planes go before the first early return, so a patch that gets no new ones ends up
    // with none and not with outdated ones.
    delete[] record.cullplanes;
    record.cullplanes = nullptr;
    record.m_iCullPlaneCount = 0;
    if (HasCollapsedPatchEdge(patch))
        return;

    // The sampled points every plane keeps on its non-negative side.
    QelVector_cl points[64];
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            EvaluatePatchPoint(points[j * 8 + i], float(i) * 0.125f, float(j) * 0.125f, patch);

    CandidatePlane_t candidates[kCandidates];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
        {
            QelVector_cl n;
            EvaluatePatchNormalAndTangent(n, nullptr, float(i) * 0.25f, float(j) * 0.25f, patch);
            // The factor 256 scales d as well, since d is derived from this normal. The tolerance
            // of 0.1 on d further down is thus about 0.0004 in unscaled terms.
            QelPlane_cl plane(n.x * 256.0f, n.y * 256.0f, n.z * 256.0f, 0.0f);
            float nearest = 3000000000.0f;
            for (const QelVector_cl& p : points)
            {
                const float distance = Dot(plane, p.x, p.y, p.z);
                if (distance < nearest)
                    nearest = distance;
            }
            // Puts the plane through the nearest sample: with dot products 512, 300 and 900, d
            // becomes -300 and the samples lie at 212, 0 and 600.
            plane.d = -nearest;
            // A zero normal would stand behind every camera.
            const bool usable = plane.nx != 0.0f || plane.ny != 0.0f || plane.nz != 0.0f;
            candidates[j * 4 + i] = CandidatePlane_t{plane, usable};
        }

    // Duplicates collapse into the first of them.
    for (int i = 0; i < kCandidates; ++i)
        for (int j = i + 1; j < kCandidates && candidates[i].valid; ++j)
        {
            if (!candidates[j].valid)
                continue;
            const QelPlane_cl &a = candidates[i].plane, &b = candidates[j].plane;
            if (std::fabs(a.nx - b.nx) < 0.00001f && std::fabs(a.ny - b.ny) < 0.00001f &&
                std::fabs(a.nz - b.nz) < 0.00001f && std::fabs(a.d - b.d) < 0.1f)
                candidates[j].valid = false;
        }

    // A plane none of whose part lies behind all the others that face its way bounds nothing.
    for (bool dropped = true; dropped;)
    {
        // Planes are dropped one at a time and the search starts over, because each drop changes
        // what the others are cut by. Otherwise two planes could each be dropped on account of the
        // other. Every further pass has one plane fewer, so the loop ends.
        dropped = false;
        for (int i = 0; i < kCandidates && !dropped; ++i)
        {
            if (!candidates[i].valid)
                continue;
            const QelPlane_cl& a = candidates[i].plane;
            PatchPolygon_t polygon;
            MakePlaneQuad(a, polygon);
            for (int j = 0; j < kCandidates; ++j)
            {
                const QelPlane_cl& b = candidates[j].plane;
                // A negative product means that the normals point apart; such a plane takes no
                // part in the cutting.
                if (j == i || !candidates[j].valid || a.nx * b.nx + a.ny * b.ny + a.nz * b.nz < 0.0f)
                    continue;
                // The polygon shrinks with each plane to the part behind it. A false result means
                // nothing usable is left, so plane i is not needed.
                if (!SplitPatchPolygon(polygon, b))
                {
                    candidates[i].valid = false;
                    dropped = true;
                    break;
                }
            }
        }
    }

    int count = 0;
    for (const CandidatePlane_t& candidate : candidates)
        count += candidate.valid ? 1 : 0;
    if (count == 0)
        return;
    record.cullplanes = new (std::nothrow) QelPlane_cl[size_t(count)];
    if (!record.cullplanes)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "BezierPatches[patchnum].cullplanes");
        // The count is still 0 here, so the record stays consistent if the error call returns.
        return;
    }
    int at = 0;
    for (const CandidatePlane_t& candidate : candidates)
        if (candidate.valid)
            record.cullplanes[at++] = candidate.plane;
    // Set after the array is filled; at most 16 planes fit the type easily.
    record.m_iCullPlaneCount = uint16_t(count);
}

// One plane with the point in front of it is enough for false, while a point exactly on a plane
// counts as behind it. Without planes the answer is false, so such a patch is never reported as
// behind.
bool IsPatchBehindCullPlanes(int patch, const QelVector_cl& point)
{
    if (!IsValidPatch(patch))
        return false;
    const BezierPatchRecord& record = BezierPatches[patch];
    if (!record.cullplanes || record.m_iCullPlaneCount == 0)
        return false;
    for (uint32_t i = 0; i < record.m_iCullPlaneCount; ++i)
    {
        const QelPlane_cl& plane = record.cullplanes[i];
        if (Dot(plane, point.x, point.y, point.z) + plane.d > 0.0f)
            return false;
    }
    return true;
}

void MakePlaneQuad(const QelPlane_cl& plane, PatchPolygon_t& out)
{
    out.count = 0;
    // The first axis whose normal component exceeds those before it.
    const float magnitude[3] = {std::fabs(plane.nx), std::fabs(plane.ny), std::fabs(plane.nz)};
    // Solving for the axis with the largest normal component keeps the divisor away from zero.
    // Equal components go to the earlier axis, and a zero normal leaves -1 and an empty polygon.
    int axis = -1;
    float largest = 0.0f;
    for (int a = 0; a < 3; ++a)
        if (magnitude[a] > largest)
        {
            largest = magnitude[a];
            axis = a;
        }
    if (axis < 0)
        return;
    static constexpr float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& corner : kCorners)
    {
        // For the normal (0, 0, 1) with d = -5 the corners are at x and y of plus or minus 20000,
        // each with z = 5.
        const float s = corner[0] * kQuadHalfSize, t = corner[1] * kQuadHalfSize;
        float& x = out.x[out.count];
        float& y = out.y[out.count];
        float& z = out.z[out.count];
        switch (axis)
        {
        // The two free coordinates must be set first, because the solver reads them through the
        // references.
        case 0: y = s, z = t, x = SolvePlaneForX(plane, y, z); break;
        case 1: x = s, z = t, y = SolvePlaneForY(plane, x, z); break;
        default: x = s, y = t, z = SolvePlaneForZ(plane, x, y); break;
        }
        ++out.count;
    }
}

// Clips the polygon to the part with negative distance; vertices on the plane count as outside.
// The polygon is replaced only on success and stays unchanged when the result is false.
bool SplitPatchPolygon(PatchPolygon_t& polygon, const QelPlane_cl& plane)
{
    // Built separately, because the distances are still read from the input polygon while vertices
    // are written.
    PatchPolygon_t out;
    auto distance = [&](int i) { return Dot(plane, polygon.x[i], polygon.y[i], polygon.z[i]) + plane.d; };
    bool overflow = false;
    auto emit = [&](float x, float y, float z)
    {
        if (out.count >= QEL_SIMPLEPOLYGON_MAXVERTICES)
        {
            overflow = true;
            return;
        }
        out.x[out.count] = x, out.y[out.count] = y, out.z[out.count] = z;
        ++out.count;
    };
    for (int i = 0; i < polygon.count && !overflow; ++i)
    {
        const int next = i + 1 < polygon.count ? i + 1 : 0;
        const float di = distance(i), dn = distance(next);
        const bool inside = di < 0.0f, nextInside = dn < 0.0f;
        if (inside)
            emit(polygon.x[i], polygon.y[i], polygon.z[i]);
        if (inside != nextInside)
        {
            const float ex = polygon.x[next] - polygon.x[i], ey = polygon.y[next] - polygon.y[i],
                        ez = polygon.z[next] - polygon.z[i];
            // The divisor equals dn - di, where the two distances lie on different sides. With di
            // = -2 and dn = 6, t is 2 / 8 = 0.25, a quarter of the way along the edge.
            const float t = -di / Dot(plane, ex, ey, ez);
            emit(polygon.x[i] + t * ex, polygon.y[i] + t * ey, polygon.z[i] + t * ez);
        }
    }
    if (overflow)
    {
        Quelta::Error.FatalError(
            "Polygon splitting created too many local vertices: QEL_SIMPLEPOLYGON_MAXVERTICES too low!");
        return false;
    }
    // Fewer than three vertices enclose no area, so nothing counts as left.
    if (out.count < 3)
        return false;
    polygon = out;
    return true;
}

// Solves the plane equation for the missing coordinate. nx must not be zero, which MakePlaneQuad
// ensures by its choice of axis; the same holds for ny and nz in the next two.
float SolvePlaneForX(const QelPlane_cl& plane, float y, float z)
{
    return -(plane.ny * y + plane.nz * z + plane.d) / plane.nx;
}

float SolvePlaneForY(const QelPlane_cl& plane, float x, float z)
{
    return -(plane.nx * x + plane.nz * z + plane.d) / plane.ny;
}

float SolvePlaneForZ(const QelPlane_cl& plane, float x, float y)
{
    return -(plane.nx * x + plane.ny * y + plane.d) / plane.nz;
}

// The order of the points sets the side the normal faces: (0,0,0), (1,0,0), (0,1,0) give (0,0,1),
// and swapping the last two turns it round.
bool PlaneFromThreePoints(const QelVector_cl& p0, const QelVector_cl& p1, const QelVector_cl& p2,
                          QelPlane_cl& out)
{
    const float e1[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const float e2[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                  e1[0] * e2[1] - e1[1] * e2[0]};
    // Points that coincide or lie on one line give no normal. This is tested before normalizing,
    // which needs a length, and out stays untouched.
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f)
        return false;
    NormalizeVector3(n);
    out = QelPlane_cl(n[0], n[1], n[2], -(n[0] * p0.x + n[1] * p0.y + n[2] * p0.z));
    return true;
}

// The direction must have length 1, otherwise the part along the line comes out wrong. From the
// origin along (1,0,0), the point (3,4,0) has 3 along the line and a remainder of (0,4,0), so the
// distance is 4.
float PointLineDistance(const QelVector_cl& origin, const QelVector_cl& direction, const QelVector_cl& point)
{
    const float w[3] = {point.x - origin.x, point.y - origin.y, point.z - origin.z};
    const float along = w[0] * direction.x + w[1] * direction.y + w[2] * direction.z;
    const float r[3] = {w[0] - along * direction.x, w[1] - along * direction.y, w[2] - along * direction.z};
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}
