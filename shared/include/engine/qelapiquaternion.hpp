// QelQuaternion_cl: the engine's rotation quaternion, four floats x, y, z (vector part) and w.
//
// Matrix convention: ToMatrix gives the transpose of the usual (Hamilton, active) rotation matrix
// of (x, y, z, w), so the quaternion made from a rotation matrix by FromMatrix is the conjugate of
// the one the usual formulas give, and FromMatrix/ToMatrix turn that matrix back out unchanged.
// A rotation about z by +a (as EulerToMatrix builds it) has the quaternion (0, 0, −sin(a/2),
// cos(a/2)). PreTransformVector applies the matrix (M·v), TransformVector its transpose (Mᵀ·v).
//
// The rotation operations expect unit length; only Normalize, FromMatrix, SLerpNoAdjust and
// SquadSpline4 normalise. The archive form is w, x, y, z (w first, unlike memory and ToString).
#pragma once

#include <engine/qelapimatrix.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vstring.hpp>

#include <cmath>

class VArchive;

class QelQuaternion_cl
{
public:
    float x, y, z;
    float w;

    constexpr QelQuaternion_cl() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    constexpr QelQuaternion_cl(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}
    // Copies the vector's four floats as they are (w takes the vector's fourth float).
    constexpr explicit QelQuaternion_cl(const QelVector_cl& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
    // Euler angles of convention one, in degrees (SetEuler).
    explicit QelQuaternion_cl(const float angles[3]) { Set(angles); }

    void Identity()
    {
        x = y = z = 0.0f;
        w = 1.0f;
    }

    void Set(const float angles[3]) { SetEuler(angles[0], angles[1], angles[2]); }
    // Euler angles (v.x, v.y, v.z) of convention one; unlike the vector constructor.
    void Set(const QelVector_cl& v) { SetEuler(v.x, v.y, v.z); }
    void Set(const QelMatrix3x3_cl& m) { FromMatrix(m); }
    void Set(const QelMatrix4x4_cl& m);
    // Degrees, convention one of the math service.
    void SetEuler(float a0, float a1, float a2);

    void Get(QelMatrix3x3_cl& m) const { ToMatrix(m); }
    // The rotation part; the fourth row and column become (0, 0, 0, 1).
    void Get(QelMatrix4x4_cl& m) const;
    void Get(float& degrees, QelVector_cl& axis) const { ToAngleAxis(axis, degrees); }

    // 0 x, 1 y, 2 z, 3 (or any other number) w.
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

    // "x/y/z/w" with %f.
    VString ToString() const;
    // Archive form: w, x, y, z.
    void SerializeX(VArchive& archive);

    // Hamilton product this·q.
    QelQuaternion_cl operator*(const QelQuaternion_cl& q) const
    {
        return QelQuaternion_cl(w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
                                w * q.z + z * q.w + x * q.y - y * q.x,
                                w * q.w - (x * q.x + y * q.y + z * q.z));
    }
    QelQuaternion_cl& operator*=(const QelQuaternion_cl& q)
    {
        *this = *this * q;
        return *this;
    }
    QelQuaternion_cl operator+(const QelQuaternion_cl& q) const
    {
        return QelQuaternion_cl(x + q.x, y + q.y, z + q.z, w + q.w);
    }
    QelQuaternion_cl operator-(const QelQuaternion_cl& q) const
    {
        return QelQuaternion_cl(x - q.x, y - q.y, z - q.z, w - q.w);
    }
    QelQuaternion_cl& operator+=(const QelQuaternion_cl& q)
    {
        x += q.x, y += q.y, z += q.z, w += q.w;
        return *this;
    }
    QelQuaternion_cl& operator-=(const QelQuaternion_cl& q)
    {
        x -= q.x, y -= q.y, z -= q.z, w -= q.w;
        return *this;
    }
    QelQuaternion_cl operator*(float f) const { return QelQuaternion_cl(x * f, y * f, z * f, w * f); }
    QelQuaternion_cl& operator*=(float f)
    {
        x *= f, y *= f, z *= f, w *= f;
        return *this;
    }
    // 1 when all four components are exactly equal.
    int operator==(const QelQuaternion_cl& q) const
    {
        return (x == q.x && y == q.y && z == q.z && w == q.w) ? 1 : 0;
    }
    // this·q⁻¹ (the conjugate product divided by the divisor's norm); the identity for a zero divisor.
    QelQuaternion_cl operator/(const QelQuaternion_cl& q) const;

    float DotProduct(const QelQuaternion_cl& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }
    float Norm() const { return x * x + y * y + z * z + w * w; }
    float Length() const { return std::sqrt(Norm()); }
    // Unit length; a zero quaternion is left as it is.
    void Normalize()
    {
        float norm = Norm();
        if (norm > 0.0f)
            *this *= 1.0f / std::sqrt(norm);
    }
    // Negates the vector part.
    void Conjungate()
    {
        x = -x;
        y = -y;
        z = -z;
    }
    // The conjugate divided by the length: the inverse of a unit quaternion. A zero quaternion is
    // left as it is.
    void Invert()
    {
        float norm = Norm();
        if (norm != 0.0f)
        {
            float s = 1.0f / std::sqrt(norm);
            x = -x * s;
            y = -y * s;
            z = -z * s;
            w = w * s;
        }
    }

    // this = log(q), a pure quaternion (w 0).
    void Log(const QelQuaternion_cl& q);
    // this = exp(q).
    void Exp(const QelQuaternion_cl& q);
    // this = log(a⁻¹·b).
    void LogDiff(const QelQuaternion_cl& a, const QelQuaternion_cl& b);
    // Largest absolute component difference.
    float MaxAbsError(const QelQuaternion_cl& q) const
    {
        float e = std::fabs(x - q.x);
        e = std::fmax(e, std::fabs(y - q.y));
        e = std::fmax(e, std::fabs(z - q.z));
        return std::fmax(e, std::fabs(w - q.w));
    }
    // The sum (not the mean) of the four squared component differences.
    float MeanSquareError(const QelQuaternion_cl& q) const
    {
        float dx = x - q.x, dy = y - q.y, dz = z - q.z, dw = w - q.w;
        return dx * dx + dy * dy + dz * dz + dw * dw;
    }

    // From a rotation matrix (normalised); see the convention above.
    void FromMatrix(const QelMatrix3x3_cl& m);
    void ToMatrix(QelMatrix3x3_cl& m) const;
    // Vector part of q·v·q̄: Mᵀ·v for M = ToMatrix.
    QelVector_cl TransformVector(const QelVector_cl& v) const { return Rotate(v, 1.0f); }
    // Vector part of q̄·v·q: M·v.
    QelVector_cl PreTransformVector(const QelVector_cl& v) const { return Rotate(v, -1.0f); }
    // (x, y, z) = axis·sin(h)/|axis| and w = cos(h) with h half the angle; a zero axis leaves the
    // quaternion as it is.
    void FromAngleAxis(const QelVector_cl& axis, float degrees);
    // degrees = 2·acos(w); the axis is sin(acos(w))·(x, y, z), not normalised (zero for the
    // identity). w beyond [−1, 1] from rounding counts as ±1.
    void ToAngleAxis(QelVector_cl& axis, float& degrees) const;

    // Spherical interpolation along the shorter arc, not normalised. When a·b < 0 the caller's b is
    // negated in place; nearly equal inputs (a·b >= 0.9999) are interpolated linearly.
    void SLerp(const QelQuaternion_cl& a, QelQuaternion_cl& b, float t);
    // Spherical interpolation without the shorter-arc adjustment, normalised. Inputs that are equal
    // (or whose dot product rounds to 1 or beyond) are interpolated linearly.
    void SLerpNoAdjust(const QelQuaternion_cl& a, const QelQuaternion_cl& b, float t);
    void Squad(const QelQuaternion_cl& p, const QelQuaternion_cl& a, const QelQuaternion_cl& b,
               const QelQuaternion_cl& q, float t);
    // Inner control point at q1 for the neighbours q0 and q2.
    void InnerQuadPoint(QelQuaternion_cl q0, QelQuaternion_cl q1, QelQuaternion_cl q2);
    // Squad between q1 and q2 with inner points from all four, normalised.
    void SquadSpline4(const QelQuaternion_cl& q0, const QelQuaternion_cl& q1, const QelQuaternion_cl& q2,
                      const QelQuaternion_cl& q3, float t);

private:
    // sign 1: q·v·q̄, sign −1: q̄·v·q. With u the vector part: v + 2·s·w·(u × v) + 2·u × (u × v).
    QelVector_cl Rotate(const QelVector_cl& v, float sign) const
    {
        QelVector_cl u(x, y, z);
        QelVector_cl uv = u.Cross(v);
        QelVector_cl uuv = u.Cross(uv);
        return v + uv * (2.0f * sign * w) + uuv * 2.0f;
    }
};
static_assert(sizeof(QelQuaternion_cl) == 16, "QelQuaternion_cl is four floats");

VArchive& operator<<(VArchive& archive, QelQuaternion_cl& q);
VArchive& operator<<(VArchive& archive, QelQuaternion_cl* q);
VArchive& operator>>(VArchive& archive, QelQuaternion_cl& q);
VArchive& operator>>(VArchive& archive, QelQuaternion_cl* q);
