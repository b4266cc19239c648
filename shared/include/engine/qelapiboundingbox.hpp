// QelBoundingBox_cl: a float axis-aligned box of a minimum and a maximum corner (32 bytes).
// BBox_t: the integer box of the visibility and world tables (six signed 32-bit values, 24 bytes).
// BSphere_t: a sphere of a centre and a radius.
#pragma once

#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

class QelBoundingBox_cl;
class VArchive;

// A sphere of a centre and a radius.
struct BSphere_t
{
    QelVector_cl m_vCenter;
    float m_fRadius = 0.0f;
};

struct BBox_t
{
    int32_t m_iMinX, m_iMinY, m_iMinZ;
    int32_t m_iMaxX, m_iMaxY, m_iMaxZ;

    // The minimum or maximum corner's component along an axis (0 x, 1 y, 2 z). The members are
    // separate fields, so an axis never indexes past m_iMinX or m_iMaxX.
    constexpr int32_t& Min(int axis) { return axis == 0 ? m_iMinX : axis == 1 ? m_iMinY : m_iMinZ; }
    constexpr int32_t& Max(int axis) { return axis == 0 ? m_iMaxX : axis == 1 ? m_iMaxY : m_iMaxZ; }
    constexpr int32_t Min(int axis) const { return axis == 0 ? m_iMinX : axis == 1 ? m_iMinY : m_iMinZ; }
    constexpr int32_t Max(int axis) const { return axis == 0 ? m_iMaxX : axis == 1 ? m_iMaxY : m_iMaxZ; }

    // The integer box around a float box: each corner component is rounded to the nearest integer
    // (halves to even, 2.5 gives 2), then the minimum is lowered and the maximum raised by border.
    // Components beyond the 32-bit range saturate, so an empty float box stays an empty box.
    inline void Set(const QelBoundingBox_cl& box, int border);

    // 1 unless one box lies strictly beyond the other on some axis; touching faces overlap.
    int Overlaps(const BBox_t& other) const
    {
        if (other.m_iMaxX < m_iMinX || other.m_iMinX > m_iMaxX)
            return 0;
        if (other.m_iMaxY < m_iMinY || other.m_iMinY > m_iMaxY)
            return 0;
        if (other.m_iMaxZ < m_iMinZ || other.m_iMinZ > m_iMaxZ)
            return 0;
        return 1;
    }

    // Grows this box to hold the other one.
    void Expand(const BBox_t& other)
    {
        if (other.m_iMinX < m_iMinX)
            m_iMinX = other.m_iMinX;
        if (other.m_iMinY < m_iMinY)
            m_iMinY = other.m_iMinY;
        if (other.m_iMinZ < m_iMinZ)
            m_iMinZ = other.m_iMinZ;
        if (other.m_iMaxX > m_iMaxX)
            m_iMaxX = other.m_iMaxX;
        if (other.m_iMaxY > m_iMaxY)
            m_iMaxY = other.m_iMaxY;
        if (other.m_iMaxZ > m_iMaxZ)
            m_iMaxZ = other.m_iMaxZ;
    }

    // (min + max) / 2, truncated toward zero (a box from −3 to 0 has centre −1).
    int GetCenterX() const { return Center(m_iMinX, m_iMaxX); }
    int GetCenterY() const { return Center(m_iMinY, m_iMaxY); }
    int GetCenterZ() const { return Center(m_iMinZ, m_iMaxZ); }

private:
    static int Center(int32_t a, int32_t b) { return int((int64_t(a) + int64_t(b)) / 2); }
};
static_assert(sizeof(BBox_t) == 24, "BBox_t is six 32-bit integers");

class QelBoundingBox_cl
{
public:
    QelVector_cl m_vMin;
    QelVector_cl m_vMax;

    // The empty box: the first point added becomes both corners.
    constexpr QelBoundingBox_cl()
        : m_vMin(3.4028235e38f, 3.4028235e38f, 3.4028235e38f),
          m_vMax(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f)
    {
    }
    constexpr QelBoundingBox_cl(const QelVector_cl& vMin, const QelVector_cl& vMax)
        : m_vMin(vMin), m_vMax(vMax)
    {
    }
    constexpr QelBoundingBox_cl(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
        : m_vMin(minX, minY, minZ), m_vMax(maxX, maxY, maxZ)
    {
    }

    void Inflate(const QelVector_cl& p)
    {
        InflateMin(p);
        InflateMax(p);
    }
    void InflateMin(const QelVector_cl& p)
    {
        if (p.x < m_vMin.x)
            m_vMin.x = p.x;
        if (p.y < m_vMin.y)
            m_vMin.y = p.y;
        if (p.z < m_vMin.z)
            m_vMin.z = p.z;
    }
    void InflateMax(const QelVector_cl& p)
    {
        if (p.x > m_vMax.x)
            m_vMax.x = p.x;
        if (p.y > m_vMax.y)
            m_vMax.y = p.y;
        if (p.z > m_vMax.z)
            m_vMax.z = p.z;
    }

    QelVector_cl GetCenter() const { return (m_vMax + m_vMin) * 0.5f; }
    float GetSizeX() const { return m_vMax.x - m_vMin.x; }
    float GetSizeY() const { return m_vMax.y - m_vMin.y; }
    float GetSizeZ() const { return m_vMax.z - m_vMin.z; }
    // Half the length of the diagonal.
    float GetRadius() const { return (m_vMax - m_vMin).GetLength() * 0.5f; }

    void SetFromIntBox(const BBox_t& box)
    {
        m_vMin.Set(float(box.m_iMinX), float(box.m_iMinY), float(box.m_iMinZ));
        m_vMax.Set(float(box.m_iMaxX), float(box.m_iMaxY), float(box.m_iMaxZ));
    }

    // Corner i·4 + j·2 + k takes x from the maximum when i is 1, y when j is 1, z when k is 1:
    // corner 0 is the minimum, 1 is (min x, min y, max z), 4 is (max x, min y, min z), 7 the maximum.
    void GetCorners(QelVector_cl corners[8]) const
    {
        for (int i = 0; i < 8; ++i)
            corners[i].Set((i & 4) ? m_vMax.x : m_vMin.x, (i & 2) ? m_vMax.y : m_vMin.y,
                           (i & 1) ? m_vMax.z : m_vMin.z);
    }

    // Smallest and largest signed distance of the eight corners (starting from 1e8 and −1e8).
    float GetMinDistanceToPlane(const QelPlane_cl& plane) const
    {
        QelVector_cl corners[8];
        GetCorners(corners);
        float best = 1e8f;
        for (const QelVector_cl& corner : corners)
        {
            float distance = plane.GetDistance(corner);
            if (distance < best)
                best = distance;
        }
        return best;
    }
    float GetMaxDistanceToPlane(const QelPlane_cl& plane) const
    {
        QelVector_cl corners[8];
        GetCorners(corners);
        float best = -1e8f;
        for (const QelVector_cl& corner : corners)
        {
            float distance = plane.GetDistance(corner);
            if (distance > best)
                best = distance;
        }
        return best;
    }

    // Archive form: the minimum as a vector (four floats), then the maximum.
    void SerializeX(VArchive& archive);
};
static_assert(sizeof(QelBoundingBox_cl) == 32, "QelBoundingBox_cl is two vectors");

namespace qelmath_detail
{
// Round to nearest, halves to even, saturating at the 32-bit range (NaN gives 0).
inline int64_t RoundToInt32(float f)
{
    if (f >= 2147483648.0f)
        return INT32_MAX;
    if (f < -2147483648.0f)
        return INT32_MIN;
    if (f != f)
        return 0;
#if QEL_MATH_SSE
    return _mm_cvtss_si32(_mm_set_ss(f));
#else
    return int64_t(std::nearbyint(f));
#endif
}

inline int32_t SaturateInt32(int64_t value)
{
    return value < INT32_MIN ? INT32_MIN : (value > INT32_MAX ? INT32_MAX : int32_t(value));
}
} // namespace qelmath_detail

inline void BBox_t::Set(const QelBoundingBox_cl& box, int border)
{
    using namespace qelmath_detail;
    m_iMinX = SaturateInt32(RoundToInt32(box.m_vMin.x) - border);
    m_iMinY = SaturateInt32(RoundToInt32(box.m_vMin.y) - border);
    m_iMinZ = SaturateInt32(RoundToInt32(box.m_vMin.z) - border);
    m_iMaxX = SaturateInt32(RoundToInt32(box.m_vMax.x) + border);
    m_iMaxY = SaturateInt32(RoundToInt32(box.m_vMax.y) + border);
    m_iMaxZ = SaturateInt32(RoundToInt32(box.m_vMax.z) + border);
}

VArchive& operator<<(VArchive& archive, QelBoundingBox_cl& box);
VArchive& operator<<(VArchive& archive, QelBoundingBox_cl* box);
VArchive& operator>>(VArchive& archive, QelBoundingBox_cl& box);
VArchive& operator>>(VArchive& archive, QelBoundingBox_cl* box);
