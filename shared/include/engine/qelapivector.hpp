// QelVector_cl: the engine's 3D vector, a plain 16-byte value of x, y, z and a fourth float.
//
// The fourth float (w) is 0 in every vector the engine creates. It exists so that the fast length
// operations can load the vector as four SSE lanes and square-sum all of them; operations on x, y
// and z never touch it. Only construction, operator[](3) and archive loading write it, and the
// archive form carries it. Copy construction gives a new vector (w 0); assignment keeps the
// target's w.
#pragma once

#include <kesto/vstring.hpp>

#include <cmath>
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QEL_MATH_SSE 1
#endif

class QelMatrix3x3_cl;
class VArchive;

class QelVector_cl
{
public:
    float x, y, z;
    float w; // fourth lane: 0 in every vector the engine creates (see above)

    constexpr QelVector_cl() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    constexpr QelVector_cl(float fx, float fy, float fz) : x(fx), y(fy), z(fz), w(0.0f) {}
    constexpr QelVector_cl(const QelVector_cl& v) : x(v.x), y(v.y), z(v.z), w(0.0f) {}
    constexpr QelVector_cl& operator=(const QelVector_cl& v)
    {
        x = v.x;
        y = v.y;
        z = v.z;
        return *this;
    }

    // Set and SetZero leave w alone.
    QelVector_cl& Set(float fx, float fy, float fz)
    {
        x = fx;
        y = fy;
        z = fz;
        return *this;
    }
    QelVector_cl& SetZero() { return Set(0.0f, 0.0f, 0.0f); }

    float GetX() const { return x; }
    float GetY() const { return y; }
    float GetZ() const { return z; }
    void SetX(float f) { x = f; }
    void SetY(float f) { y = f; }
    void SetZ(float f) { z = f; }
    void IncZ(float f) { z += f; }
    void Add(float fx, float fy, float fz)
    {
        x += fx;
        y += fy;
        z += fz;
    }

    // 0 x, 1 y, 2 z, 3 (or any other number) the fourth float. The members are separate fields:
    // indexing through a pointer to x would read past it.
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

    // "x/y/z" with %f.
    VString ToString() const;

    QelVector_cl& operator+=(const QelVector_cl& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    QelVector_cl& operator-=(const QelVector_cl& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    QelVector_cl& operator*=(float f)
    {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    // No test of f: a zero divisor gives infinities or NaN.
    QelVector_cl& operator/=(float f)
    {
        x /= f;
        y /= f;
        z /= f;
        return *this;
    }
    QelVector_cl operator+(const QelVector_cl& v) const { return QelVector_cl(x + v.x, y + v.y, z + v.z); }
    QelVector_cl operator-(const QelVector_cl& v) const { return QelVector_cl(x - v.x, y - v.y, z - v.z); }
    QelVector_cl operator*(float f) const { return QelVector_cl(x * f, y * f, z * f); }
    QelVector_cl operator-() const { return QelVector_cl(-x, -y, -z); }

    // 1 when any of x, y, z differs (exact comparison).
    int operator!=(const QelVector_cl& v) const { return (x != v.x || y != v.y || z != v.z) ? 1 : 0; }
    // True when x, y and z are exactly equal; the fourth floats are not compared.
    bool operator==(const QelVector_cl& v) const { return x == v.x && y == v.y && z == v.z; }
    int IsNonZero() const { return (x != 0.0f || y != 0.0f || z != 0.0f) ? 1 : 0; }

    float Dot(const QelVector_cl& v) const { return x * v.x + y * v.y + z * v.z; }
    QelVector_cl Cross(const QelVector_cl& v) const
    {
        return QelVector_cl(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }

    float GetLength() const { return std::sqrt(x * x + y * y + z * z); }
    // Approximate length: the processor's reciprocal of its reciprocal square root of the sum of
    // squares of all four lanes (relative error below 1e-3), without a refinement step.
    inline float GetLengthFast() const;

    // A zero vector is left unchanged; components that are 0 stay exactly 0.
    void Normalize()
    {
        float length = GetLength();
        if (length != 0.0f)
            ScaleNonZero(1.0f / length);
    }
    void SetLength(float newLength)
    {
        float length = GetLength();
        if (length != 0.0f)
            ScaleNonZero(newLength / length);
    }

    // v = M·v (column vector).
    inline void MultiplyByMatrix(const QelMatrix3x3_cl& m);
    // v = v·M (row vector), that is Mᵀ·v.
    inline QelVector_cl& operator*=(const QelMatrix3x3_cl& m);

    // Archive form: x, y, z, w as four floats; reads when the archive is loading, else writes.
    void SerializeX(VArchive& archive);

private:
    void ScaleNonZero(float f)
    {
        if (x != 0.0f)
            x *= f;
        if (y != 0.0f)
            y *= f;
        if (z != 0.0f)
            z *= f;
    }
};
static_assert(sizeof(QelVector_cl) == 16, "QelVector_cl is four floats");

#if QEL_MATH_SSE
namespace qelmath_detail
{
// Sum of squares of the four lanes, in lane 0.
inline __m128 SumOfSquares4(const QelVector_cl& v)
{
    __m128 lanes = _mm_loadu_ps(reinterpret_cast<const float*>(&v));
    __m128 squares = _mm_mul_ps(lanes, lanes);
    __m128 high = _mm_movehl_ps(squares, squares); // z², w²
    __m128 pairs = _mm_add_ps(squares, high);      // x²+z², y²+w²
    __m128 second = _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1));
    return _mm_add_ss(pairs, second);
}
} // namespace qelmath_detail
#endif

inline float QelVector_cl::GetLengthFast() const
{
#if QEL_MATH_SSE
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_rsqrt_ss(qelmath_detail::SumOfSquares4(*this))));
#else
    return std::sqrt(x * x + y * y + z * z);
#endif
}

// Approximate square root: the processor's reciprocal of its reciprocal square root.
inline float FastSqrt(float f)
{
#if QEL_MATH_SSE
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_rsqrt_ss(_mm_set_ss(f))));
#else
    return std::sqrt(f);
#endif
}

// Approximate 1/length over all four lanes (relative error below 1e-3); a zero vector gives +inf.
inline float FastInverseLength(const QelVector_cl& v)
{
#if QEL_MATH_SSE
    return _mm_cvtss_f32(_mm_rsqrt_ss(qelmath_detail::SumOfSquares4(v)));
#else
    return 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
#endif
}

// All four forms call SerializeX: the direction follows the archive, not the operator.
VArchive& operator<<(VArchive& archive, QelVector_cl& v);
VArchive& operator<<(VArchive& archive, QelVector_cl* v);
VArchive& operator>>(VArchive& archive, QelVector_cl& v);
VArchive& operator>>(VArchive& archive, QelVector_cl* v);

// One custom vertex delta of a model vertex (QelBaseEntity_cl::SetCustomMuscleAnim): the model
// rendering adds weight x offset to the vertex's base position.
struct QelObjectVertexDelta_t
{
    uint32_t m_iVertex; // model vertex index, 0-based
    float m_fDelta[3];  // offset in model space
};

// The vector's matrix operations are defined inline with the matrices.
#include <engine/qelapimatrix.hpp>
