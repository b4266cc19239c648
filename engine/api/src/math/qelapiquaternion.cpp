// Serves every step: quaternions.
#include <engine/qelapimath.hpp>
#include <engine/qelapiquaternion.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/varchive.hpp>

#include <cmath>

namespace
{
// acos of a cosine that rounding may have pushed just beyond [−1, 1].
float AcosClamped(float c)
{
    return std::acos(c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c));
}
} // namespace

// Goes through a 3x3 matrix, so only the part that GetRotationMatrix extracts has an influence.
void QelQuaternion_cl::Set(const QelMatrix4x4_cl& m)
{
    QelMatrix3x3_cl rotation;
    m.GetRotationMatrix(rotation);
    FromMatrix(rotation);
}

// The order and axes of the three angles are those of EulerToMatrix; the quaternion is then taken
// from its matrix.
void QelQuaternion_cl::SetEuler(float a0, float a1, float a2)
{
    QelMatrix3x3_cl m;
    Quelta::Math.EulerToMatrix(a0, a1, a2, m);
    FromMatrix(m);
}

void QelQuaternion_cl::Get(QelMatrix4x4_cl& m) const
{
    QelMatrix3x3_cl rotation;
    ToMatrix(rotation);
    m = rotation.Extend();
}

VString QelQuaternion_cl::ToString() const
{
    VString text;
    text.Format("%f/%f/%f/%f", double(x), double(y), double(z), double(w));
    return text;
}

// The archive holds w first, unlike ToString, which prints it last. Both branches must keep the
// same order.
void QelQuaternion_cl::SerializeX(VArchive& archive)
{
    if (archive.IsLoading())
        archive >> w >> x >> y >> z;
    else
        archive << w << x << y << z;
}

// Multiplies by the inverse of q from the right, the inverse being the conjugate over the squared
// length. For q = (0, 0, 0, 2) the norm is 4 and the result is half of this quaternion. A zero q
// gives a default-constructed quaternion.
QelQuaternion_cl QelQuaternion_cl::operator/(const QelQuaternion_cl& q) const
{
    QelQuaternion_cl conjugate = q;
    conjugate.Conjungate();
    float norm = (q * conjugate).w;
    if (norm == 0.0f)
        return QelQuaternion_cl();
    return (*this * conjugate) * (1.0f / norm);
}

// Expects a unit quaternion, whose w is the cosine of half the rotation angle. (1, 0, 0, 0) has
// theta = pi/2 and s = 1, so the result is about (1.571, 0, 0, 0).
void QelQuaternion_cl::Log(const QelQuaternion_cl& q)
{
    float theta = AcosClamped(q.w);
    float s = std::sin(theta);
    // For w = 1 the sine is 0; 1 is the limit of theta / s there.
    float k = s != 0.0f ? theta / s : 1.0f;
    *this = QelQuaternion_cl(k * q.x, k * q.y, k * q.z, 0.0f);
}

// Undoes Log and expects w = 0, as Log leaves it. A zero input gives (0, 0, 0, 1), the identity.
void QelQuaternion_cl::Exp(const QelQuaternion_cl& q)
{
    float theta = q.Length();
    float k = theta != 0.0f ? std::sin(theta) / theta : 0.0f;
    *this = QelQuaternion_cl(k * q.x, k * q.y, k * q.z, std::cos(theta));
}

// Logarithm of the rotation that leads from a to b, so equal unit inputs give about zero.
void QelQuaternion_cl::LogDiff(const QelQuaternion_cl& a, const QelQuaternion_cl& b)
{
    QelQuaternion_cl inverse = a;
    inverse.Invert();
    Log(inverse * b);
}

void QelQuaternion_cl::FromMatrix(const QelMatrix3x3_cl& m)
{
    float trace = m[0] + m[4] + m[8] + 1.0f;
    // The sum equals 4w² for a rotation matrix. From 1 on, s is at least 2 and is a good divisor;
    // below that, the largest of x, y and z takes the place of w.
    if (trace >= 1.0f)
    {
        float s = 2.0f * std::sqrt(trace);
        w = s * 0.25f;
        x = (m[5] - m[7]) / s;
        y = (m[6] - m[2]) / s;
        z = (m[1] - m[3]) / s;
    }
    else
    {
        // Largest diagonal element first; M[r][c] is m[r·3 + c].
        int i = m[0] <= m[4] ? 1 : 0;
        if (m[8] > m[i * 4])
            i = 2;
        // j and k follow i cyclically, which keeps the sign of w right. A half turn about z has
        // the diagonal -1, -1, 1: i = 2, j = 0, k = 1, s = 4, hence z = 1 and w = 0.
        int j = (i + 1) % 3;
        int k = (j + 1) % 3;
        float s = 2.0f * std::sqrt(m[i * 4] - m[j * 4] - m[k * 4] + 1.0f);
        float components[3]; // x, y, z
        components[i] = s * 0.25f;
        components[j] = (m[i * 3 + j] + m[j * 3 + i]) / s;
        components[k] = (m[i * 3 + k] + m[k * 3 + i]) / s;
        x = components[0];
        y = components[1];
        z = components[2];
        w = (m[j * 3 + k] - m[k * 3 + j]) / s;
    }
    // Takes out the rounding error and any small deviation of the matrix from a pure rotation.
    Normalize();
}

// Assumes unit length: the diagonal is formed as 1 minus doubled squares, with no division by the
// length.
void QelQuaternion_cl::ToMatrix(QelMatrix3x3_cl& m) const
{
    float x2 = x + x, y2 = y + y, z2 = z + z;
    float xx = x * x2, yy = y * y2, zz = z * z2;
    float xy = x * y2, xz = x * z2, yz = y * z2;
    float wx = w * x2, wy = w * y2, wz = w * z2;
    m.Set(1.0f - (yy + zz), xy + wz, xz - wy, //
          xy - wz, 1.0f - (xx + zz), yz + wx, //
          xz + wy, yz - wx, 1.0f - (xx + yy));
}

// The axis may have any length but zero, for which the quaternion keeps its old value. Axis (0, 0,
// 2) with 180 degrees gives s = 1/2, so z = 1 and w = 0.
void QelQuaternion_cl::FromAngleAxis(const QelVector_cl& axis, float degrees)
{
    float half = Quelta::Math.DegToRad(degrees) * 0.5f;
    float length = axis.GetLength();
    if (length == 0.0f)
        return;
    float s = std::sin(half) / length;
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
    w = std::cos(half);
}

void QelQuaternion_cl::ToAngleAxis(QelVector_cl& axis, float& degrees) const
{
    float half = AcosClamped(w);
    float s = std::sin(half);
    axis.Set(x * s, y * s, z * s);
    degrees = Quelta::Math.RadToDeg(2.0f * half);
}

// Interpolates along the shorter arc. When the dot product is negative, the caller's b itself is
// negated, which leaves its rotation the same but changes its components.
void QelQuaternion_cl::SLerp(const QelQuaternion_cl& a, QelQuaternion_cl& b, float t)
{
    float c = a.DotProduct(b);
    if (c < 0.0f)
    {
        c = -c;
        b *= -1.0f;
    }
    float k0, k1;
    // Close to 1 the sine nears 0 and would be a poor divisor, so linear weights take over. Below
    // the limit c also lies within the range of acos and needs no clamping.
    if (c < 0.9999f)
    {
        float theta = std::acos(c);
        float s = std::sin(theta);
        k0 = std::sin((1.0f - t) * theta) / s;
        k1 = std::sin(t * theta) / s;
    }
    else
    {
        k0 = 1.0f - t;
        k1 = t;
    }
    *this = a * k0 + b * k1;
}

// Keeps the signs of both inputs, so it may take the longer arc; neither input is changed. Unlike
// SLerp, it normalizes the result.
void QelQuaternion_cl::SLerpNoAdjust(const QelQuaternion_cl& a, const QelQuaternion_cl& b, float t)
{
    float theta = AcosClamped(a.DotProduct(b));
    float s = std::sin(theta);
    float k0, k1;
    if (s != 0.0f)
    {
        k0 = std::sin((1.0f - t) * theta) / s;
        k1 = std::sin(t * theta) / s;
    }
    else
    {
        // Equal inputs: the spherical weights would both be 0.
        k0 = 1.0f - t;
        k1 = t;
    }
    *this = a * k0 + b * k1;
    Normalize();
}

void QelQuaternion_cl::Squad(const QelQuaternion_cl& p, const QelQuaternion_cl& a, const QelQuaternion_cl& b,
                             const QelQuaternion_cl& q, float t)
{
    QelQuaternion_cl outer, inner;
    outer.SLerpNoAdjust(p, q, t);
    inner.SLerpNoAdjust(a, b, t);
    // The weight is 0 at t = 0 and t = 1, so the curve meets p and q there; at t = 0.5 it peaks at
    // 0.5, halfway towards the inner points.
    SLerpNoAdjust(outer, inner, 2.0f * t * (1.0f - t));
}

// Control point at q1, from the logarithms of the steps to both neighbours. If all three are
// equal, both logarithms vanish, e is the identity and the result is q1.
void QelQuaternion_cl::InnerQuadPoint(QelQuaternion_cl q0, QelQuaternion_cl q1, QelQuaternion_cl q2)
{
    QelQuaternion_cl inverse = q1; // the conjugate serves as the inverse of a unit quaternion
    inverse.Conjungate();
    QelQuaternion_cl log0, log2, e;
    log0.Log(inverse * q0);
    log2.Log(inverse * q2);
    e.Exp((log0 + log2) * -0.25f);
    *this = q1 * e;
}

// Covers the stretch from q1 (t = 0) to q2 (t = 1); q0 and q3 only shape the bend. The next
// stretch computes this one's b as its a, so both share the control point at the joint.
void QelQuaternion_cl::SquadSpline4(const QelQuaternion_cl& q0, const QelQuaternion_cl& q1,
                                    const QelQuaternion_cl& q2, const QelQuaternion_cl& q3, float t)
{
    QelQuaternion_cl a, b;
    a.InnerQuadPoint(q0, q1, q2);
    b.InnerQuadPoint(q1, q2, q3);
    a.Normalize();
    b.Normalize();
    Squad(q1, a, b, q2, t);
    Normalize();
}

VArchive& operator<<(VArchive& archive, QelQuaternion_cl& q)
{
    q.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelQuaternion_cl* q)
{
    q->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelQuaternion_cl& q)
{
    q.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelQuaternion_cl* q)
{
    q->SerializeX(archive);
    return archive;
}
