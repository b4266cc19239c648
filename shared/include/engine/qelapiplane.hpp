// QelPlane_cl: a plane of a normal (nx, ny, nz) and a distance term d, 16 bytes. The signed
// distance of a point p is n·p + d; a point at a distance >= 0 is on the front side. The normal is
// not necessarily of unit length (SetFromPointAndNormal keeps it as given).
#pragma once

#include <engine/qelapivector.hpp>

class VArchive;

class QelPlane_cl
{
public:
    float nx, ny, nz;
    float d;

    // All four floats 0: an unset plane.
    constexpr QelPlane_cl() : nx(0.0f), ny(0.0f), nz(0.0f), d(0.0f) {}
    constexpr QelPlane_cl(float fnx, float fny, float fnz, float fd) : nx(fnx), ny(fny), nz(fnz), d(fd) {}
    // Plane through three points (SetFromPoints); a degenerate triangle leaves d at 0.
    QelPlane_cl(const QelVector_cl& a, const QelVector_cl& b, const QelVector_cl& c) : QelPlane_cl()
    {
        SetFromPoints(a, b, c);
    }

    // Unit normal (b − a) × (a − c) and d = −n·a. The second edge runs from c to a, so the normal
    // points toward the side from which a, b, c appear clockwise. Returns 0 for a degenerate
    // triangle: the normal then holds the unnormalised cross product and d is unchanged.
    int SetFromPoints(const QelVector_cl& a, const QelVector_cl& b, const QelVector_cl& c)
    {
        float e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
        float e2x = a.x - c.x, e2y = a.y - c.y, e2z = a.z - c.z;
        nx = e1y * e2z - e1z * e2y;
        ny = e1z * e2x - e1x * e2z;
        nz = e1x * e2y - e1y * e2x;
        float square = nx * nx + ny * ny + nz * nz;
        if (square <= 1.1754944e-38f) // the smallest normalised float
            return 0;
        float scale = 1.0f / std::sqrt(square);
        nx *= scale;
        ny *= scale;
        nz *= scale;
        d = -(nx * a.x + ny * a.y + nz * a.z);
        return 1;
    }

    // The normal is copied unchanged (not normalised).
    void SetFromPointAndNormal(const QelVector_cl& point, const QelVector_cl& normal)
    {
        nx = normal.x;
        ny = normal.y;
        nz = normal.z;
        d = -(normal.x * point.x + normal.y * point.y + normal.z * point.z);
    }

    float GetDistance(const QelVector_cl& p) const { return p.x * nx + p.y * ny + p.z * nz + d; }
    float GetDistance() const { return d; }
    // 1 on the front side or exactly on the plane; there is no tolerance.
    int GetSide(const QelVector_cl& p) const { return GetDistance(p) >= 0.0f ? 1 : 0; }

    // 1 when all four floats are exactly 0 (an unset plane). Note the sense: the matrices'
    // operator() reports that some element is not 0.
    int operator()() const { return (nx == 0.0f && ny == 0.0f && nz == 0.0f && d == 0.0f) ? 1 : 0; }

    // Archive form: nx, ny, nz, d.
    void SerializeX(VArchive& archive);
};
static_assert(sizeof(QelPlane_cl) == 16, "QelPlane_cl is four floats");

VArchive& operator<<(VArchive& archive, QelPlane_cl& plane);
VArchive& operator<<(VArchive& archive, QelPlane_cl* plane);
VArchive& operator>>(VArchive& archive, QelPlane_cl& plane);
VArchive& operator>>(VArchive& archive, QelPlane_cl* plane);
