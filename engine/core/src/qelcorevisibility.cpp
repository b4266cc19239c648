/*
 * Answers portal queries on the world's visibility tables and tests boxes against view planes.
 * Portal indices start at 1, which leaves 0 free to mean "none".
 */
#include <qelcorevisibility.hpp>
#include <qelcoreworldtables.hpp>

namespace
{
// Distance within which a box corner counts as lying on a portal plane.
constexpr float kPortalPlaneTolerance = 1.0f;

// Checks the index against both counter and table capacity before reading the record, and excludes
// anti-portals.
bool IsPortal(uint32_t i)
{
    return VisAreaPortals && i >= 1 && i <= VisAreaPortalCounter && i <= GetPortalCapacity() &&
           VisAreaPortals[i].m_iTargetArea != VISPORTAL_ANTIPORTAL_TARGET;
}
} // namespace

ViewPlaneSet_t g_CurrentViewPlanes;

int FindPortalInBox(const BBox_t& box)
{
    QelBoundingBox_cl floatBox;
    floatBox.SetFromIntBox(box);
    for (uint32_t i = 1; i <= VisAreaPortalCounter; ++i)
    {
        if (!IsPortal(i))
            continue;
        const QelPlane_cl& plane = VisAreaPortals[i].m_Plane;
        // Accepts a box that crosses the plane or comes within the tolerance: distances from 0.5
        // to 10 match, 1.5 to 10 do not. The lowest matching index wins.
        if (floatBox.GetMinDistanceToPlane(plane) <= kPortalPlaneTolerance &&
            floatBox.GetMaxDistanceToPlane(plane) >= -kPortalPlaneTolerance)
            return int(i);
    }
    return 0;
}

// The friend is the first other portal leading the opposite way: for one from area 3 to 5, one
// from 5 to 3.
int GetFriendPortal(int portal)
{
    if (portal < 1 || !IsPortal(uint32_t(portal)))
        return 0;
    const VisibilityPortalRecord& record = VisAreaPortals[portal];
    for (uint32_t i = 1; i <= VisAreaPortalCounter; ++i)
    {
        if (int(i) == portal || !IsPortal(i))
            continue;
        if (VisAreaPortals[i].m_iSourceArea == record.m_iTargetArea &&
            VisAreaPortals[i].m_iTargetArea == record.m_iSourceArea)
            return int(i);
    }
    return 0;
}

const char* GetPortalKey(int portal)
{
    if (portal < 1 || !IsPortal(uint32_t(portal)))
        return nullptr;
    return VisAreaPortals[portal].m_pKey;
}

int GetVisPortalStatus(int portal)
{
    if (portal < 1 || !IsPortal(uint32_t(portal)))
        return 0;
    // Only the low 8 bits are reported, while SetVisPortalStatus overwrites the whole field.
    return int(VisAreaPortals[portal].m_iStatus & 0xFF);
}

bool SetVisPortalStatus(int portal, int status)
{
    if ((status != 0 && status != 1) || portal < 1 || !IsPortal(uint32_t(portal)))
        return false;
    VisAreaPortals[portal].m_iStatus = uint32_t(status);
    return true;
}

bool IsBoxInsidePlanes(const QelVector_cl& boxMin, const QelVector_cl& boxMax, const ViewPlaneSet_t& planes)
{
    QelBoundingBox_cl box(boxMin, boxMax);
    // Rejects only when even the farthest corner is behind an enabled plane, so a partly inside
    // box passes. With no plane enabled every box passes.
    for (int i = 0; i < ViewPlaneSet_t::MAX_PLANES; ++i)
        if ((planes.m_iEnabledMask & (1u << i)) && box.GetMaxDistanceToPlane(planes.m_Planes[i]) < 0.0f)
            return false;
    return true;
}
