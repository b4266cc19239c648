// Serves the area tracking and the light assignment: the walk of a moving sphere through the portals
// it crosses or touches, and the walk of a light's view through the portals it can see.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <cstring>

// Two depth-first walks over the areas and portals. The sphere walk starts in a given area, tests
// its portals against the path and the end position, and recurses through those that pass,
// gathering area numbers in a list whose entry 0 is the count. TrackVisAreas runs it when the
// position changed or a result is still due, and otherwise answers from the record. The light walk
// recurses through portals whose frustum could be pushed on the global stack, so it must not start
// while another walk still has entries there.
uint32_t g_iVisFrame = 0;
// Raised once per sphere walk; a portal carrying the current value has already been tested in that
// walk.
uint32_t g_iPortalWalkStamp = 0;
bool g_bLightReachDepthWarned = false;

namespace
{
bool IsAreaNumber(uint32_t area)
{
    return area >= 1 && area <= VisAreaCounter;
}

// Leaves out plane.d: for a direction this is the change in plane distance per unit travelled
// along it.
float Dot(const QelPlane_cl& plane, const QelVector_cl& v)
{
    return plane.nx * v.x + plane.ny * v.y + plane.nz * v.z;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Moving-sphere walk

void BuildPortalEdgePlanes(VisibilityPortalRecord& portal)
{
    const uint32_t count = portal.m_iVertexCount;
    const VVertex3f* vertices = GetPortalVertices(portal);
    if (!vertices || count == 0)
        return;
    auto* planes = static_cast<QelPlane_cl*>(KestoAlloc_dbg(sizeof(QelPlane_cl) * count, __FILE__, __LINE__));
    if (!planes)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "portal edge planes",
                                 int(sizeof(QelPlane_cl) * count));
        return;
    }
    const QelPlane_cl& p = portal.m_Plane;
    for (uint32_t i = 0; i < count; ++i)
    {
        const VVertex3f& current = vertices[i];
        const VVertex3f& previous = vertices[i == 0 ? count - 1 : i - 1];
        // Crossing the edge with the portal normal gives a plane standing on the edge. With normal
        // (0,0,1), current (0,0,0) and previous (1,0,0) it is (0,-1,0), which points outwards if
        // the vertices run clockwise seen from the side the normal points to. The sphere test
        // relies on this: negative distances are inside.
        const float e[3] = {previous.x - current.x, previous.y - current.y, previous.z - current.z};
        float n[3] = {e[1] * p.nz - e[2] * p.ny, e[2] * p.nx - e[0] * p.nz, e[0] * p.ny - e[1] * p.nx};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Two equal neighbouring vertices give a zero normal. It is left at zero, so that plane
        // measures 0 everywhere and rejects no sphere.
        if (length > 0.0f)
            for (float& component : n)
                component /= length;
        planes[i] = QelPlane_cl(n[0], n[1], n[2], -(n[0] * current.x + n[1] * current.y + n[2] * current.z));
    }
    portal.m_pEdgePlanes = planes;
}

// Returns 2 if the walk may go through the portal, because the path crosses it or the sphere at
// end touches it, and 0 otherwise. Only a crossing sets crossed. On success start is moved, so the
// caller has to keep its own copy.
int TestPortalPassage(QelVector_cl& start, const QelVector_cl& end, QelVector_cl& direction, float radius,
                      uint32_t portalIndex, int& normalised, int cameFrom, int& crossed, int mode)
{
    VisibilityPortalRecord& portal = VisAreaPortals[portalIndex];
    if (portal.m_iWalkStamp == g_iPortalWalkStamp)
        return 0;
    // Stamped before the other tests, so a portal gets one chance per walk even if it fails. This
    // also ends the recursion where areas form a ring.
    portal.m_iWalkStamp = g_iPortalWalkStamp;
    crossed = 0;
    if (int(portal.m_iTargetArea) == cameFrom)
        return 0;
    const QelPlane_cl& plane = portal.m_Plane;
    const float dE = plane.GetDistance(end);
    int result = 0;
    if (mode == 1)
    {
        const float dS = plane.GetDistance(start);
        // Portals are crossed from the negative side of their plane to the positive one; a path
        // running the other way does not count.
        if (dS < 0.0f && dE >= 0.0f)
        {
            if (!normalised)
            {
                const float length = direction.GetLength();
                if (length > 0.0f)
                    direction = direction * (1.0f / length);
                normalised = 1;
            }
            const float dd = Dot(plane, direction);
            const VVertex3f* vertices = GetPortalVertices(portal);
            if (dd > 0.0f && vertices)
            {
                // dS is negative here and so is t, hence subtracting goes forward: dS = -10 and dd
                // = 0.5 give t = -20, a hit 20 direction lengths ahead of start.
                const float t = dS / dd;
                const QelVector_cl hit = start - direction * t;
                // The axis with the largest normal component is dropped, so the projected polygon
                // cannot collapse to a line. A normal of (0,0,1) leaves y and x.
                const float ax = std::fabs(plane.nx), ay = std::fabs(plane.ny), az = std::fabs(plane.nz);
                int a, b;
                if (az < ax || az < ay)
                {
                    if (ay < ax || ay < az)
                        a = 1, b = 2;
                    else
                        a = 2, b = 0;
                }
                else
                    a = 1, b = 0;
                const float pa = hit[a], pb = hit[b];
                bool inside = false;
                const uint32_t count = portal.m_iVertexCount;
                for (uint32_t i = 0; i < count; ++i)
                {
                    const VVertex3f& cur = vertices[i];
                    const VVertex3f& prev = vertices[i == 0 ? count - 1 : i - 1];
                    // The half-open ranges count a vertex shared by two edges once and skip edges
                    // with equal a coordinates, which would divide by zero below.
                    if ((cur[a] <= pa && pa < prev[a]) || (prev[a] <= pa && pa < cur[a]))
                    {
                        // With cur at (0,4), prev at (10,8) and pa = 5 the edge lies at 6, so pb =
                        // 3 flips the flag. An odd number of flips means inside.
                        const float edge = cur[b] + (pa - cur[a]) * (prev[b] - cur[b]) / (prev[a] - cur[a]);
                        if (pb < edge)
                            inside = !inside;
                    }
                }
                if (inside)
                {
                    crossed = 1;
                    result = 2;
                }
            }
        }
    }
    if (radius > 0.5f && std::fabs(dE) <= radius)
    {
        if (!portal.m_pEdgePlanes)
            BuildPortalEdgePlanes(portal);
        // Still null when the planes could not be built; the touch test is then left out.
        if (portal.m_pEdgePlanes)
        {
            bool near = true;
            // Every edge allows up to radius outside, which is generous at corners: with radius
            // 40, a centre 30 beyond both edges of a square corner passes, though the corner is
            // about 42 away.
            for (uint32_t i = 0; i < portal.m_iVertexCount && near; ++i)
                near = portal.m_pEdgePlanes[i].GetDistance(end) < radius;
            if (near)
                result = 2;
        }
    }
    if (result != 0)
        start = start - direction * plane.GetDistance(start);
    return result;
}

// The caller sets list[0] to 0 first and provides room for VisAreaCounter + 1 entries, as an area
// is listed only once. The result is 0 or 2 from the portal tests, not a count. A cameFrom of -1
// marks the outermost call, which begins a new stamp.
int FindAreasAlongPath(uint32_t area, int cameFrom, QelVector_cl& start, const QelVector_cl& end,
                       float radius, int* list, int& normalised, int mode)
{
    if (!VisAreas || !IsAreaNumber(area))
        return 0;
    const VisibilityAreaRecord& record = VisAreas[area];
    if (cameFrom == -1)
        ++g_iPortalWalkStamp;
    int position = 0;
    for (int i = 1; i <= list[0]; ++i)
        if (list[i] == int(area))
            position = i;
    if (position == 0)
    {
        list[++list[0]] = int(area);
        position = list[0];
    }
    // In mode 1 the centre itself has come this far, so its area is swapped to the front: crossing
    // from 5 to 7 turns {2,5,7} into {2,7,5}.
    if (mode == 1 && position != 1)
    {
        list[position] = list[1];
        list[1] = int(area);
    }
    QelVector_cl direction = end - start;
    int best = 0;
    for (uint32_t i = 0; i < record.m_iPortalCount; ++i)
    {
        const uint32_t portalIndex = record.m_iFirstPortal + i;
        if (portalIndex < 1 || portalIndex > VisAreaPortalCounter)
            continue;
        const uint32_t target = VisAreaPortals[portalIndex].m_iTargetArea;
        if (!IsAreaNumber(target))
            continue;
        const QelVector_cl saved = start;
        int crossed = 0;
        const int r = TestPortalPassage(start, end, direction, radius, portalIndex, normalised, int(area),
                                        crossed, mode);
        if (r != 0)
        {
            if (r > best)
                best = r;
            // crossed becomes the inner mode: behind a portal that was merely touched, the path is
            // no longer tested, only the sphere at end.
            const int inner =
                FindAreasAlongPath(target, int(area), start, end, radius, list, normalised, crossed);
            if (inner > best)
                best = inner;
        }
        // The next portal of this area must be tested from the same start.
        start = saved;
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// Tracking

int TrackVisAreas(VisibilityAreaInfo_t& record, uint32_t startArea, const QelVector_cl& position,
                  float radius, bool useMoved, int* list)
{
    list[0] = 0;
    QelVector_cl tracked;
    record.GetPosition(tracked);
    const bool still = position.x == tracked.x && position.y == tracked.y && position.z == tracked.z;
    // With useMoved, one more walk is made after the motion stops: a move sets m_iMoved to 1, the
    // first still call walks again and clears it, and later calls read the record.
    if (still && (!useMoved || record.m_iMoved == 0))
    {
        // No area stored yet: a touch-only walk fills the record before it is read below.
        if (record.m_iCurrentArea == -1)
        {
            int normalised = 0;
            QelVector_cl start = tracked;
            const int result =
                FindAreasAlongPath(startArea, -1, start, position, radius, list, normalised, 0);
            record.SetAreaIDs(short(result), list);
        }
        int result = 0;
        record.GetAreaIDs(result, list);
        return result;
    }
    StartProfilingTimer(1);
    int normalised = 0;
    QelVector_cl start = tracked;
    const int result = FindAreasAlongPath(startArea, -1, start, position, radius, list, normalised, 1);
    if (useMoved)
        record.m_iMoved = still ? 0 : 1;
    record.SetAreaIDs(short(result), list);
    StopProfilingTimer(1);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Areas a light can see

bool CanSeePortal(uint32_t portalIndex, const QelVector_cl& eye, const FrustumStackEntry& entry)
{
    const VisibilityPortalRecord& portal = VisAreaPortals[portalIndex];
    // Antiportals count from both sides; other portals only from the negative side or from within
    // their plane.
    if (portal.m_iTargetArea != VISPORTAL_ANTIPORTAL_TARGET && portal.m_Plane.GetDistance(eye) > 0.0f)
        return false;
    // A portal already on the current path is refused, or the walk could circle through it.
    for (uint32_t d = 0; d < g_iFrustumStackDepth && d < uint32_t(FRUSTUM_STACK_SIZE); ++d)
        if (g_FrustumStack[d].sourcePortal == portalIndex)
            return false;
    const VVertex3f* vertices = GetPortalVertices(portal);
    if (!vertices)
        return false;
    for (int p = 0; p < entry.numPlanes; ++p)
    {
        const QelPlane_cl& plane = entry.planes[p];
        // Rejection needs all vertices on or outside one and the same plane. A portal that lies
        // outside only by several planes together is kept.
        bool allOutside = true;
        for (uint32_t v = 0; v < portal.m_iVertexCount && allOutside; ++v)
            allOutside =
                plane.nx * vertices[v].x + plane.ny * vertices[v].y + plane.nz * vertices[v].z + plane.d >=
                0.0f;
        if (allOutside)
            return false;
    }
    return true;
}

void CollectAreasInRangeRecursive(uint32_t area, const QelVector_cl& c, uint16_t* list, int radius,
                                  int followClosed)
{
    if (!IsAreaNumber(area))
        return;
    VisibilityAreaRecord& record = VisAreas[area];
    // 64-bit values keep centre plus or minus radius from overflowing near the ends of the int
    // range.
    const int64_t centre[3] = {std::lround(c.x), std::lround(c.y), std::lround(c.z)};
    for (int i = 0; i < 3; ++i)
        if (record.m_Box.Min(i) > centre[i] + radius || record.m_Box.Max(i) < centre[i] - radius)
            return;
    bool listed = false;
    for (uint32_t i = 1; i <= list[0] && !listed; ++i)
        listed = list[i] == area;
    // An area already listed is still walked on from, since another route may see different
    // portals through its own frustum.
    if (!listed)
        list[++list[0]] = uint16_t(area);
    record.m_iFrameStamp = g_iVisFrame;

    for (uint32_t i = 0; i < record.m_iPortalCount; ++i)
    {
        const uint32_t portalIndex = record.m_iFirstPortal + i;
        if (portalIndex < 1 || portalIndex > VisAreaPortalCounter)
            continue;
        const VisibilityPortalRecord& portal = VisAreaPortals[portalIndex];
        if (!IsAreaNumber(portal.m_iTargetArea))
            continue;
        if ((portal.m_iStatus & 0xFF) != 0 && !followClosed)
            continue;
        const int step = PushLightWalkPortalFrustum(portalIndex, c);
        if (step == PORTALPUSH_FULL)
        {
            // The stack is full: the path ends here, as in the camera pass.
            if (!g_bLightReachDepthWarned)
            {
                g_bLightReachDepthWarned = true;
                Quelta::Error.Warning("A light's portal walk reached the frustum stack's %i entries; "
                                      "deeper portals are not followed",
                                      FRUSTUM_STACK_SIZE);
            }
            continue;
        }
        if (step != PORTALPUSH_MADE)
            continue;
        // Only a push that was made gets here, and the decrement after the recursion undoes it.
        g_FrustumStack[g_iFrustumStackDepth].sourcePortal = portalIndex;
        // Passing 0 limits followClosed to the portals of the start area.
        CollectAreasInRangeRecursive(portal.m_iTargetArea, c, list, radius, 0);
        --g_iFrustumStackDepth;
    }
}

// Raising the frame number makes all earlier area stamps stale. If there are no areas, or
// startArea is not a valid number, the list stays empty with list[0] at 0.
void CollectAreasInRangeFromArea(uint32_t startArea, const QelVector_cl& centre, float radius, uint16_t* list,
                                 int followClosed)
{
    ++g_iVisFrame;
    g_iFrustumStackDepth = 0;
    list[0] = 0;
    if (!VisAreas)
        return;
    CollectAreasInRangeRecursive(startArea, centre, list, int(std::lround(radius)), followClosed);
    g_iFrustumStackDepth = 0;
}

void CollectAreasInLightRange(const QelVector_cl& centre, float radius, uint16_t* list, int followClosed)
{
    const uint32_t start = FindVisAreaForSphere(centre.x, centre.y, centre.z, 1.0f);
    CollectAreasInRangeFromArea(start, centre, radius, list, followClosed);
}
