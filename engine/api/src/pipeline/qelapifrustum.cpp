// Serves the frame's render step: frustums.
#include <engine/qelapifrustum.hpp>

#include <kesto/vassert.hpp>

#include <cmath>

namespace
{
QelVector_cl Normalized(QelVector_cl v)
{
    v.Normalize();
    return v;
}

// The plane through p1, p2, p3 with the normal normalise((p2 - p1) x (p1 - p3)).
QelPlane_cl PlaneThrough(const QelVector_cl& p1, const QelVector_cl& p2, const QelVector_cl& p3)
{
    QelPlane_cl plane;
    plane.SetFromPointAndNormal(p1, Normalized((p2 - p1).Cross(p1 - p3)));
    return plane;
}

bool IsInside(const QelBoundingBox_cl& box, const QelVector_cl& p)
{
    return p.x >= box.m_vMin.x && p.y >= box.m_vMin.y && p.z >= box.m_vMin.z && p.x <= box.m_vMax.x &&
           p.y <= box.m_vMax.y && p.z <= box.m_vMax.z;
}
} // namespace

bool QelFrustum_cl::SetPlanes(int count, const QelPlane_cl* planes)
{
    if (count < 0 || count > MAX_PLANES || (count > 0 && !planes))
        return false;
    m_iPlaneCounter = 0;
    for (int i = 0; i < count; ++i)
        AddPlane(planes[i]);
    return true;
}

bool QelFrustum_cl::GetPlane(unsigned int index, QelPlane_cl& plane) const
{
    VASSERT_TEXT(index < m_iPlaneCounter, "index < m_iPlaneCounter && m_pPlanes[index]");
    if (index >= m_iPlaneCounter)
        return false;
    plane = m_Planes[index];
    return true;
}

bool QelFrustum_cl::AddPlane(const QelPlane_cl& plane)
{
    if (m_iPlaneCounter >= uint32_t(MAX_PLANES))
        return false;
    m_Planes[m_iPlaneCounter++] = plane;
    return true;
}

bool QelFrustum_cl::Set(const QelVector_cl& eye, const QelBoundingBox_cl& box, bool nearPlane,
                        float farDistance)
{
    Clear();
    if (IsInside(box, eye))
        return false;
    const QelVector_cl dir = Normalized(box.GetCenter() - eye);
    QelPlane_cl eyePlane;
    eyePlane.SetFromPointAndNormal(eye, dir);
    const float nearest = box.GetMinDistanceToPlane(eyePlane);
    if (nearest < 0.0f)
        return false;
    const QelVector_cl nearPoint = eye + dir * nearest;
    QelPlane_cl nearPlaneN;
    nearPlaneN.SetFromPointAndNormal(nearPoint, dir);
    if (nearPlane)
    {
        QelPlane_cl front;
        front.SetFromPointAndNormal(nearPoint, -dir);
        AddPlane(front);
    }

    // An in-plane axis from a fixed reference point, so that the corners do not depend on the box.
    const QelVector_cl reference(121.03f, 18.03f, -1435.03f);
    const QelVector_cl projected = reference - dir * nearPlaneN.GetDistance(reference);
    QelVector_cl inPlane = projected - nearPoint;
    // A reference point on the line from the eye through the box's centre projects onto the near
    // point itself and gives no axis: the world axis least aligned with the direction does instead.
    const QelVector_cl toReference = reference - nearPoint;
    if (inPlane.Dot(inPlane) <= 1e-6f * toReference.Dot(toReference))
    {
        const float ax = std::fabs(dir.x), ay = std::fabs(dir.y), az = std::fabs(dir.z);
        const QelVector_cl axis = (ax <= ay && ax <= az) ? QelVector_cl(1, 0, 0)
                                  : (ay <= az)           ? QelVector_cl(0, 1, 0)
                                                         : QelVector_cl(0, 0, 1);
        inPlane = axis - dir * dir.Dot(axis);
    }
    const QelVector_cl u = Normalized(inPlane);
    const QelVector_cl w = Normalized(dir.Cross(u));
    QelPlane_cl planeU, planeW;
    planeU.SetFromPointAndNormal(nearPoint, u);
    planeW.SetFromPointAndNormal(nearPoint, w);
    const float minU = box.GetMinDistanceToPlane(planeU), maxU = box.GetMaxDistanceToPlane(planeU);
    const float minW = box.GetMinDistanceToPlane(planeW), maxW = box.GetMaxDistanceToPlane(planeW);
    m_vCorners[0] = nearPoint + w * minW + u * minU;
    m_vCorners[1] = nearPoint + w * minW + u * maxU;
    m_vCorners[2] = nearPoint + w * maxW + u * maxU;
    m_vCorners[3] = nearPoint + w * maxW + u * minU;
    for (int i = 0; i < 4; ++i)
        AddPlane(PlaneThrough(eye, m_vCorners[i], m_vCorners[(i + 1) % 4]));
    m_vEye = eye;
    if (farDistance != 0.0f)
    {
        QelPlane_cl farPlane;
        farPlane.SetFromPointAndNormal(eye + dir * farDistance, dir);
        AddPlane(farPlane);
    }
    return true;
}

bool QelFrustum_cl::Set(const QelVector_cl& eye, const QelVector_cl& direction, float a, float b, float c)
{
    (void)eye;
    (void)direction;
    (void)a;
    (void)b;
    (void)c;
    return true;
}

namespace
{
// Whether some corner of the box lies inside the plane, the corners in the order (x0, y0, z0),
// (x0, y0, z1), (x0, y1, z0), (x0, y1, z1), (x1, y0, z0) ... (x1, y1, z1), each distance summed as
// nx·x + ny·y + nz·z + d.
inline bool AnyCornerInside(const QelPlane_cl& p, float x0, float y0, float z0, float x1, float y1, float z1)
{
    const float ax0 = p.nx * x0, ax1 = p.nx * x1, by0 = p.ny * y0, by1 = p.ny * y1;
    const float cz0 = p.nz * z0, cz1 = p.nz * z1, d = p.d;
    const float s00 = ax0 + by0, s01 = ax0 + by1, s10 = ax1 + by0, s11 = ax1 + by1;
    return s00 + cz0 + d < 0.0f || s00 + cz1 + d < 0.0f || s01 + cz0 + d < 0.0f || s01 + cz1 + d < 0.0f ||
           s10 + cz0 + d < 0.0f || s10 + cz1 + d < 0.0f || s11 + cz0 + d < 0.0f || s11 + cz1 + d < 0.0f;
}
} // namespace

bool QelFrustum_cl::Overlaps(const BSphere_t& sphere) const
{
    const QelVector_cl& c = sphere.m_vCenter;
    for (uint32_t i = 0; i < m_iPlaneCounter; ++i)
    {
        const QelPlane_cl& p = m_Planes[i];
        if (p.nx * c.x + p.ny * c.y + p.nz * c.z + p.d - sphere.m_fRadius > 0.0f)
            return false;
    }
    return true;
}

bool QelFrustum_cl::Overlaps(const BBox_t& box) const
{
    const float x0 = float(box.m_iMinX), y0 = float(box.m_iMinY), z0 = float(box.m_iMinZ);
    const float x1 = float(box.m_iMaxX), y1 = float(box.m_iMaxY), z1 = float(box.m_iMaxZ);
    for (uint32_t i = 0; i < m_iPlaneCounter; ++i)
        if (!AnyCornerInside(m_Planes[i], x0, y0, z0, x1, y1, z1))
            return false;
    return true;
}

bool QelFrustum_cl::Overlaps(const QelBoundingBox_cl& box) const
{
    const QelVector_cl &lo = box.m_vMin, &hi = box.m_vMax;
    for (uint32_t i = 0; i < m_iPlaneCounter; ++i)
        if (!AnyCornerInside(m_Planes[i], lo.x, lo.y, lo.z, hi.x, hi.y, hi.z))
            return false;
    return true;
}
