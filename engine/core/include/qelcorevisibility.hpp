// The visibility system's queries that other subsystems use: portals by box and their status, and
// box tests against the current view planes.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>

#include <cstdint>

// The portal (1-based) whose plane passes through the box: corners on both sides of the plane or
// within the tolerance of it. 0 when none.
int FindPortalInBox(const BBox_t& box);
// The portal on the other side of the same opening (source and target areas swapped); 0 when none
// or for an invalid number.
int GetFriendPortal(int portal);
const char* GetPortalKey(int portal);
// 0 open, 1 closed.
int GetVisPortalStatus(int portal);
// Status 0 opens, 1 closes; false without a change for other values, numbers above the portal count
// and portals without a target area.
bool SetVisPortalStatus(int portal, int status);

// A set of view planes; a plane takes part when its bit is set.
struct ViewPlaneSet_t
{
    static constexpr int MAX_PLANES = 8;
    QelPlane_cl m_Planes[MAX_PLANES];
    uint32_t m_iEnabledMask = 0;
};
// The view planes of the camera being rendered (set by the frustum set-up; none enabled before).
extern ViewPlaneSet_t g_CurrentViewPlanes;
// True unless the box lies wholly on the outer (negative) side of one of the enabled planes.
bool IsBoxInsidePlanes(const QelVector_cl& boxMin, const QelVector_cl& boxMax, const ViewPlaneSet_t& planes);
