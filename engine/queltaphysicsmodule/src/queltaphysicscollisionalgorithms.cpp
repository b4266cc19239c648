// Serves the frame's physics step: the swept separating-axis tests of a moving box against a
// triangle (13 axes) and against another box (15 axes).
#include <queltaphysicsmodule/queltaphysicsmovement.hpp>

#include <services/qelcoreprofiling.hpp>

#include <cmath>

namespace
{
// Tolerances of the facing test of a triangle.
constexpr float kFacingEpsilon = 0.0001f;
// Two contact times this close count as equal when ranking candidates.
constexpr float kTimeTie = 1e-5f;

QelVector_cl ToVector(const float* v)
{
    return QelVector_cl(v[0], v[1], v[2]);
}

// A zero vector comes back as zero instead of being divided by its length. PredictBoxTriangle
// tests for that result before it settles on a normal.
QelVector_cl Normalised(QelVector_cl v)
{
    const float length = v.GetLength();
    if (length > 0.0f)
        v *= 1.0f / length;
    return v;
}

// Signed distance of p to the plane of a prediction.
float PlaneDistance(const QelPhysicsPrediction_t& p, const QelVector_cl& point)
{
    // A prediction without a plane counts as lying at distance 0, so it can still be ranked.
    return p.pPlane ? p.pPlane->GetDistance(point) : 0.0f;
}
} // namespace

bool QueltaPhysicsCollision_cl::IsBetterCandidate(const QelPhysicsPrediction_t& candidate,
                                                  const QelPhysicsPrediction_t& best,
                                                  const QelVector_cl& centre)
{
    // Two front-face hits are ranked by time alone, and on equal times the earlier found one
    // stays.
    if (candidate.iFront && best.iFront)
        return candidate.fTime < best.fTime;
    // With a back face involved, near-equal times are decided by the signed plane distance from
    // the centre. Times 0.5 and 0.500004 differ by less than 1e-5, so the larger distance wins,
    // and equal distances let the candidate replace the best.
    if (std::fabs(candidate.fTime - best.fTime) <= kTimeTie)
        return PlaneDistance(candidate, centre) >= PlaneDistance(best, centre);
    return candidate.fTime < best.fTime;
}

// Treats the box as fixed and the triangle as moving by -m, and finds on each axis the fraction of
// the motion at which the two projections meet. The latest of these is the contact time; one axis
// that stays separated at the end of the motion rules out a hit. Axis codes: 1 triangle normal, 2
// to 4 box axes, 5 to 13 box axis cross triangle edge. tri.pPlane must be set, as it is read at
// once.
int QueltaPhysicsCollision_cl::PredictBoxTriangle(const QelCollisionBBox_cl& box, const QelVector_cl& m,
                                                  QelPhysicsPrediction_t& tri) const
{
    const QelVector_cl n(tri.pPlane->nx, tri.pPlane->ny, tri.pPlane->nz);
    tri.iFront = 1;
    if (m.IsNonZero())
    {
        const float dn = m.Dot(n);
        if (dn >= -kFacingEpsilon)
        {
            // Not moving into the front face.
            if (!(tri.iFlags & 1) && m_iIgnoreBackFaces)
                return 0;
            if (std::fabs(dn) < kFacingEpsilon)
                return 0;
            // The hit is on the back face: the normal is negated further down, and
            // IsBetterCandidate ranks such hits differently.
            tri.iFront = 0;
        }
    }

    const QelVector_cl v0 = ToVector(tri.pVertex[0]), v1 = ToVector(tri.pVertex[1]),
                       v2 = ToVector(tri.pVertex[2]);
    const QelVector_cl e[3] = {v2 - v0, v1 - v0, v1 - v2};
    const QelVector_cl d = v0 - box.m_vCenter;
    const QelVector_cl w = -m;

    float best = 0.0f;
    int bestCode = 0;
    for (int code = 1; code <= 13; ++code)
    {
        QelVector_cl axis;
        if (code == 1)
            axis = e[0].Cross(e[1]);
        else if (code <= 4)
            axis = box.m_vAxis[code - 2];
        else
            axis = box.m_vAxis[(code - 5) / 3].Cross(e[(code - 5) % 3]);

        // The half-width of the box on this axis. The axis need not have unit length, because r,
        // the projections and s all scale alike and the factor cancels in t.
        float r = 0.0f;
        for (int i = 0; i < 3; ++i)
            r += box.m_fExtent[i] * std::fabs(box.m_vAxis[i].Dot(axis));
        const float p0 = axis.Dot(d), p1 = p0 + axis.Dot(e[0]), p2 = p0 + axis.Dot(e[1]);
        const float lo = std::fmin(p0, std::fmin(p1, p2)), hi = std::fmax(p0, std::fmax(p1, p2));
        const float s = axis.Dot(w);

        float t;
        // On the triangle normal, mere touching already counts as separated, so a box resting on
        // the face and moving off it is rejected here. On the other axes touching counts as
        // overlap.
        const bool above = code == 1 ? lo >= r : lo > r;
        const bool below = code == 1 ? hi <= -r : hi < -r;
        if (above)
        {
            if (lo + s > r)
                return 0;
            // Gets here with s at 0 only when lo equals r, for example for a degenerate triangle
            // whose normal is zero. Skipping the axis avoids 0 / 0.
            if (s == 0.0f)
                continue;
            // With r = 1, lo = 3 and s = -4 the end position is -1, so the axis closes, at t = (1
            // - 3) / -4 = 0.5.
            t = (r - lo) / s;
        }
        else if (below)
        {
            if (hi + s < -r)
                return 0;
            if (s == 0.0f)
                continue;
            t = -(r + hi) / s;
        }
        else
            continue;
        // The shapes touch only once every axis overlaps, so the largest time counts. Shapes that
        // overlap from the start keep time 0 and code 0, which selects the plane normal below.
        if (t > best)
        {
            best = t;
            bestCode = code;
        }
    }

    tri.fTime = best;
    if (bestCode >= 2 && bestCode <= 4)
        tri.vNormal = box.m_vAxis[bestCode - 2];
    else if (bestCode >= 5)
        tri.vNormal = Normalised(box.m_vAxis[(bestCode - 5) / 3].Cross(e[(bestCode - 5) % 3]));
    else
        tri.vNormal = n;
    // The centroid stands in for the contact point; the place of touch is not computed.
    tri.vPoint = (v0 + v1 + v2) * (1.0f / 3.0f);
    if (!tri.iFront)
        tri.vNormal = -tri.vNormal;
    if (!tri.vNormal.IsNonZero())
        tri.vNormal = n;
    return 1;
}

// Same method as PredictBoxTriangle, with box a moving by m towards b. Codes 2 to 4 are the axes
// of a, 10 to 12 those of b, and 13 to 21 their cross products. The cosines live in a member
// array, so one instance can work on only one pair at a time.
int QueltaPhysicsCollision_cl::PredictBoxBox(const QelCollisionBBox_cl& a, const QelCollisionBBox_cl& b,
                                             const QelVector_cl& m, QelPhysicsPrediction_t& result)
{
    ProfilingScope scope(kProfilePhysicsBoxBox);
    float* c = m_fBoxMatrix;
    float* ac = m_fBoxMatrix + 9;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            c[3 * i + j] = a.m_vAxis[i].Dot(b.m_vAxis[j]);
            ac[3 * i + j] = std::fabs(c[3 * i + j]);
        }
    const QelVector_cl d0 = b.m_vCenter - a.m_vCenter;
    const QelVector_cl d1 = d0 - m;
    const float* al = a.m_fExtent;
    const float* be = b.m_fExtent;

    float best = 0.0f;
    int bestCode = 0;
    // p0 and p1 are the centre offsets at the start and end of the motion. For r = 2, p0 = 5 and
    // p1 = -1 the time is (2 - 5) / -6 = 0.5. The edge axes pass strict, since parallel edges make
    // r and p0 both 0 and must count as overlapping.
    auto consider = [&](float r, float p0, float p1, bool strict, int code) -> bool
    {
        float t;
        const bool above = strict ? p0 > r : p0 >= r;
        const bool below = strict ? p0 < -r : p0 <= -r;
        if (above)
        {
            if (p1 > r)
                return false;
            t = (r - p0) / (p1 - p0);
        }
        else if (below)
        {
            if (p1 < -r)
                return false;
            t = -(r + p0) / (p1 - p0);
        }
        else
            return true;
        if (t > best) // never true for a NaN
        {
            best = t;
            bestCode = code;
        }
        return true;
    };

    for (int i = 0; i < 3; ++i)
    {
        const float r = al[i] + be[0] * ac[3 * i] + be[1] * ac[3 * i + 1] + be[2] * ac[3 * i + 2];
        if (!consider(r, a.m_vAxis[i].Dot(d0), a.m_vAxis[i].Dot(d1), false, 2 + i))
            return 0;
    }
    for (int j = 0; j < 3; ++j)
    {
        const float r = be[j] + al[0] * ac[j] + al[1] * ac[3 + j] + al[2] * ac[6 + j];
        if (!consider(r, b.m_vAxis[j].Dot(d0), b.m_vAxis[j].Dot(d1), false, 10 + j))
            return 0;
    }
    float ad0[3], ad1[3];
    for (int i = 0; i < 3; ++i)
    {
        ad0[i] = a.m_vAxis[i].Dot(d0);
        ad1[i] = a.m_vAxis[i].Dot(d1);
    }
    for (int i = 0; i < 3; ++i)
    {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j)
        {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float r = al[i1] * ac[3 * i2 + j] + al[i2] * ac[3 * i1 + j] + be[j1] * ac[3 * i + j2] +
                            be[j2] * ac[3 * i + j1];
            // The offset projected on a's axis i cross b's axis j, put together from stored
            // projections and cosines without building the cross product.
            const float p0 = ad0[i2] * c[3 * i1 + j] - ad0[i1] * c[3 * i2 + j];
            const float p1 = ad1[i2] * c[3 * i1 + j] - ad1[i1] * c[3 * i2 + j];
            if (!consider(r, p0, p1, true, 13 + 3 * i + j))
                return 0;
        }
    }

    // Code 0 means no axis gave a time above 0, so the boxes overlap or touch at the start; b's
    // first axis then serves as normal.
    result.fTime = best;
    if (bestCode >= 2 && bestCode <= 4)
        result.vNormal = a.m_vAxis[bestCode - 2];
    else if (bestCode >= 10 && bestCode <= 12)
        result.vNormal = b.m_vAxis[bestCode - 10];
    else if (bestCode >= 13)
        result.vNormal = Normalised(a.m_vAxis[(bestCode - 13) / 3].Cross(b.m_vAxis[(bestCode - 13) % 3]));
    else
        result.vNormal = b.m_vAxis[0];
    result.vPoint = b.m_vCenter;
    return 1;
}
