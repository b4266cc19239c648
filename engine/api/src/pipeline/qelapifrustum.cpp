// Serves the frame's render step: frustums.
#include <engine/qelapifrustum.hpp>

#include <kesto/vassert.hpp>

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
    const QelVector_cl u = Normalized(projected - nearPoint);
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
