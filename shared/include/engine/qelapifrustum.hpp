// QelFrustum_cl: a small convex volume of at most six planes whose normals point out of it (a point
// inside has a negative distance to every plane). Set builds the pyramid that a box subtends from an
// eye point and keeps the eye and the four silhouette corners, which debug drawing reads. The overlap
// tests reject a sphere or box only when it lies wholly outside some plane; a frustum without planes
// overlaps everything.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

class QelFrustum_cl
{
public:
    static constexpr int MAX_PLANES = 6;

    QelFrustum_cl() = default;
    QelFrustum_cl(const QelFrustum_cl&) = delete;
    QelFrustum_cl& operator=(const QelFrustum_cl&) = delete;

    // No planes.
    void Clear() { m_iPlaneCounter = 0; }
    int GetNumPlanes() const { return int(m_iPlaneCounter); }
    // False (nothing changed) for a count outside 0..6.
    bool SetPlanes(int count, const QelPlane_cl* planes);
    bool GetPlane(unsigned int index, QelPlane_cl& plane) const;

    // The pyramid of the box seen from the eye: an optional near plane through the box's nearest
    // point, four side planes through the eye and the silhouette corners, and a far plane when
    // farDistance is not 0. False (no planes) when the eye is inside the box or part of the box lies
    // behind the eye.
    bool Set(const QelVector_cl& eye, const QelBoundingBox_cl& box, bool nearPlane, float farDistance);
    // Does nothing (true).
    bool Set(const QelVector_cl& eye, const QelVector_cl& direction, float a, float b, float c);

    // Rejected when n·centre + d - radius > 0 for some plane (touching from outside is not).
    bool Overlaps(const BSphere_t& sphere) const;
    // Rejected when all eight corners lie at distance 0 or more of some plane; each plane stops at
    // the first corner inside it.
    bool Overlaps(const BBox_t& box) const;
    bool Overlaps(const QelBoundingBox_cl& box) const;

    const QelVector_cl& GetOrigin() const { return m_vEye; }
    // Silhouette corner 0..3 on the near plane (another index gives corner 3).
    const QelVector_cl& GetCorner(int i) const { return m_vCorners[(i >= 0 && i < 4) ? i : 3]; }

private:
    bool AddPlane(const QelPlane_cl& plane);

    QelPlane_cl m_Planes[MAX_PLANES];
    QelVector_cl m_vEye;
    QelVector_cl m_vCorners[4];
    uint32_t m_iPlaneCounter = 0;
};
