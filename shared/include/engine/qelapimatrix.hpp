// QelMatrix3x3_cl and QelMatrix4x4_cl: float rotation and transformation matrices.
//
// Both are stored row by row (element r·n + c is row r, column c) and act on column vectors
// (v' = M·v). The columns of a rotation matrix are the images of the x, y and z axes; for an
// object they are its direction, right and up axes. A 4x4 transform keeps its rotation in the
// upper-left 3x3 and its translation in elements 3, 7 and 11. Both default to the identity.
#pragma once

#include <engine/qelapivector.hpp>

#include <kesto/vstring.hpp>

#include <cstring>

class QelMatrix4x4_cl;
class VArchive;

// Flags of the bone matrix queries (bone handles): bone, model or world space; with the entity's
// custom bone matrices; normalised with QelMatrix4x4_cl::Normalize.
constexpr int QEL_BONE_MATRIX_LOCAL = 1;
constexpr int QEL_BONE_MATRIX_MODEL = 2;
constexpr int QEL_BONE_MATRIX_WORLD = 4;
constexpr int QEL_BONE_MATRIX_CUSTOM = 16;
constexpr int QEL_BONE_MATRIX_NORMALIZE = 32;

class QelMatrix3x3_cl
{
public:
    QelMatrix3x3_cl() { Identity(); }
    QelMatrix3x3_cl(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8)
    {
        Set(m0, m1, m2, m3, m4, m5, m6, m7, m8);
    }
    // The three vectors become columns 0, 1 and 2.
    QelMatrix3x3_cl(const QelVector_cl& col0, const QelVector_cl& col1, const QelVector_cl& col2)
    {
        Set(col0, col1, col2);
    }

    void Identity() { Set(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f); }
    void Set(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8)
    {
        m_fElements[0] = m0;
        m_fElements[1] = m1;
        m_fElements[2] = m2;
        m_fElements[3] = m3;
        m_fElements[4] = m4;
        m_fElements[5] = m5;
        m_fElements[6] = m6;
        m_fElements[7] = m7;
        m_fElements[8] = m8;
    }
    void Set(const QelVector_cl& col0, const QelVector_cl& col1, const QelVector_cl& col2)
    {
        Set(col0.x, col1.x, col2.x, col0.y, col1.y, col2.y, col0.z, col1.z, col2.z);
    }
    void GetVectors(QelVector_cl& col0, QelVector_cl& col1, QelVector_cl& col2) const
    {
        const float* m = m_fElements;
        col0.Set(m[0], m[3], m[6]);
        col1.Set(m[1], m[4], m[7]);
        col2.Set(m[2], m[5], m[8]);
    }

    // this = this·n
    QelMatrix3x3_cl& operator*=(const QelMatrix3x3_cl& n)
    {
        *this = *this * n;
        return *this;
    }
    QelMatrix3x3_cl operator*(const QelMatrix3x3_cl& n) const
    {
        const float* a = m_fElements;
        const float* b = n.m_fElements;
        QelMatrix3x3_cl r;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                r.m_fElements[row * 3 + col] =
                    a[row * 3] * b[col] + a[row * 3 + 1] * b[3 + col] + a[row * 3 + 2] * b[6 + col];
        return r;
    }

    void Transpose()
    {
        float* m = m_fElements;
        Swap(m[1], m[3]);
        Swap(m[2], m[6]);
        Swap(m[5], m[7]);
    }

    // 1 when any element is not 0.
    int operator()() const
    {
        for (float element : m_fElements)
            if (element != 0.0f)
                return 1;
        return 0;
    }

    // Element i in storage order; no range check.
    float& operator[](int i) { return m_fElements[i]; }
    float operator[](int i) const { return m_fElements[i]; }
    float* GetFloatPtr() { return m_fElements; }
    const float* GetFloatPtr() const { return m_fElements; }

    // Divides each column by its length (no orthogonalisation); a zero column is left as it is.
    void Normalize();
    // Rotation by +degrees about the axis (counter-clockwise seen from its tip). An axis of length
    // up to 0.0001 sets the identity and returns 0.
    int SetAxisAngle(const QelVector_cl& axis, float degrees);
    // Replaces the matrix by its transpose divided by the determinant: the inverse of a rotation
    // (with or without a sign flip), but only the scaled transpose of any other matrix. Callers rely
    // on this; it is not the general inverse. Returns 0 and leaves the matrix as it is when the
    // determinant is 0.
    int Invert();
    // The 4x4 transform of this rotation, without or with a translation.
    inline QelMatrix4x4_cl Extend() const;
    inline QelMatrix4x4_cl Extend(const QelVector_cl& translation) const;

    // The nine elements in storage order, "%f" each, separated by "/".
    VString ToString() const;
    // Archive form: the nine elements in storage order.
    void SerializeX(VArchive& archive);

private:
    static void Swap(float& a, float& b)
    {
        float t = a;
        a = b;
        b = t;
    }

    float m_fElements[9];
};
static_assert(sizeof(QelMatrix3x3_cl) == 36, "QelMatrix3x3_cl is nine floats");

class QelMatrix4x4_cl
{
public:
    QelMatrix4x4_cl() { Identity(); }
    QelMatrix4x4_cl(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8,
                    float m9, float m10, float m11, float m12, float m13, float m14, float m15)
    {
        Set(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15);
    }

    void Identity()
    {
        Clear();
        m_fElements[0] = m_fElements[5] = m_fElements[10] = m_fElements[15] = 1.0f;
    }
    void Set(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8,
             float m9, float m10, float m11, float m12, float m13, float m14, float m15)
    {
        float* m = m_fElements;
        m[0] = m0, m[1] = m1, m[2] = m2, m[3] = m3;
        m[4] = m4, m[5] = m5, m[6] = m6, m[7] = m7;
        m[8] = m8, m[9] = m9, m[10] = m10, m[11] = m11;
        m[12] = m12, m[13] = m13, m[14] = m14, m[15] = m15;
    }
    void Clear()
    {
        for (float& element : m_fElements)
            element = 0.0f;
    }

    // Byte-wise comparison of the 64 bytes: +0 and −0 differ, equal NaN patterns are equal.
    bool operator==(const QelMatrix4x4_cl& n) const
    {
        return std::memcmp(m_fElements, n.m_fElements, sizeof(m_fElements)) == 0;
    }
    bool operator!=(const QelMatrix4x4_cl& n) const { return !(*this == n); }

    // this = this·n (full 4x4 product).
    inline QelMatrix4x4_cl& operator*=(const QelMatrix4x4_cl& n);

    // 1 when any element is not 0.
    int operator()() const
    {
        for (float element : m_fElements)
            if (element != 0.0f)
                return 1;
        return 0;
    }

    float& operator[](int i) { return m_fElements[i]; }
    float operator[](int i) const { return m_fElements[i]; }
    float* GetFloatPtr() { return m_fElements; }
    const float* GetFloatPtr() const { return m_fElements; }

    // The rotation part: elements 0, 1, 2, 4, 5, 6, 8, 9, 10.
    void GetRotationMatrix(QelMatrix3x3_cl& m3) const
    {
        const float* m = m_fElements;
        m3.Set(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
    }
    // Writes the rotation part; the other elements stay.
    void SetRotationMatrix(const QelMatrix3x3_cl& m3)
    {
        float* m = m_fElements;
        m[0] = m3[0], m[1] = m3[1], m[2] = m3[2];
        m[4] = m3[3], m[5] = m3[4], m[6] = m3[5];
        m[8] = m3[6], m[9] = m3[7], m[10] = m3[8];
    }
    // Columns 0, 1, 2 of the rotation part (column c is elements c, c+4, c+8).
    void GetVectors(QelVector_cl& col0, QelVector_cl& col1, QelVector_cl& col2) const
    {
        const float* m = m_fElements;
        col0.Set(m[0], m[4], m[8]);
        col1.Set(m[1], m[5], m[9]);
        col2.Set(m[2], m[6], m[10]);
    }
    void SetVectors(const QelVector_cl& col0, const QelVector_cl& col1, const QelVector_cl& col2)
    {
        float* m = m_fElements;
        m[0] = col0.x, m[4] = col0.y, m[8] = col0.z;
        m[1] = col1.x, m[5] = col1.y, m[9] = col1.z;
        m[2] = col2.x, m[6] = col2.y, m[10] = col2.z;
    }
    void GetTranslation(QelVector_cl& t) const { t.Set(m_fElements[3], m_fElements[7], m_fElements[11]); }

    // Divides each column of the rotation part by its length; a zero column is left as it is.
    void Normalize();
    // Determinant of the upper-left 3x3 only.
    float GetMatrixDeterminant() const
    {
        const float* m = m_fElements;
        return m[0] * m[5] * m[10] + m[1] * m[6] * m[8] + m[2] * m[4] * m[9] - m[2] * m[5] * m[8] -
               m[1] * m[4] * m[10] - m[0] * m[6] * m[9];
    }

    // Perspective projection, written at the element positions of OpenGL's column-major layout so
    // that the result can be handed to OpenGL unchanged (it is the transpose of a projection in
    // this class's row-by-row convention). Note the order: far before near.
    void CreateProjectionMatrix(float left, float right, float bottom, float top, float farDist,
                                float nearDist);
    // Projection of a 320 by 240 image plane at the given distance from the eye (in its pixels).
    void CreateProjectionMatrix(float distance, float farDist, float nearDist);

    // The sixteen elements in storage order, "%f" each, separated by "/".
    VString ToString() const;
    // Archive form: the sixteen elements in storage order.
    void SerializeX(VArchive& archive);

private:
    float m_fElements[16];
};
static_assert(sizeof(QelMatrix4x4_cl) == 64, "QelMatrix4x4_cl is sixteen floats");

inline QelMatrix4x4_cl QelMatrix3x3_cl::Extend() const
{
    const float* m = m_fElements;
    return QelMatrix4x4_cl(m[0], m[1], m[2], 0.0f, m[3], m[4], m[5], 0.0f, m[6], m[7], m[8], 0.0f, 0.0f, 0.0f,
                           0.0f, 1.0f);
}

inline QelMatrix4x4_cl QelMatrix3x3_cl::Extend(const QelVector_cl& t) const
{
    const float* m = m_fElements;
    return QelMatrix4x4_cl(m[0], m[1], m[2], t.x, m[3], m[4], m[5], t.y, m[6], m[7], m[8], t.z, 0.0f, 0.0f,
                           0.0f, 1.0f);
}

inline QelMatrix4x4_cl& QelMatrix4x4_cl::operator*=(const QelMatrix4x4_cl& n)
{
    const float* b = n.m_fElements;
    float* a = m_fElements;
#if QEL_MATH_SSE
    // Row r of the product is a[r][0]·row 0 of n + ... + a[r][3]·row 3 of n, the same sums in the
    // same order as the scalar form. Both matrices are read into registers before anything is
    // written (n may be this), and each a[r][k] is broadcast from its row in a register: reading
    // it back from memory right after the row stores costs more than the product.
    const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8),
                 b3 = _mm_loadu_ps(b + 12);
    const __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + 4), a2 = _mm_loadu_ps(a + 8),
                 a3 = _mm_loadu_ps(a + 12);
    auto row = [&](__m128 ar)
    {
        __m128 sum = _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0x00), b0);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0x55), b1));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0xAA), b2));
        return _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0xFF), b3));
    };
    _mm_storeu_ps(a, row(a0));
    _mm_storeu_ps(a + 4, row(a1));
    _mm_storeu_ps(a + 8, row(a2));
    _mm_storeu_ps(a + 12, row(a3));
#else
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            r[row * 4 + col] = a[row * 4] * b[col] + a[row * 4 + 1] * b[4 + col] +
                               a[row * 4 + 2] * b[8 + col] + a[row * 4 + 3] * b[12 + col];
    std::memcpy(a, r, sizeof(r));
#endif
    return *this;
}

inline void QelVector_cl::MultiplyByMatrix(const QelMatrix3x3_cl& m)
{
    float vx = x, vy = y, vz = z;
    x = m[0] * vx + m[1] * vy + m[2] * vz;
    y = m[3] * vx + m[4] * vy + m[5] * vz;
    z = m[6] * vx + m[7] * vy + m[8] * vz;
}

inline QelVector_cl& QelVector_cl::operator*=(const QelMatrix3x3_cl& m)
{
    float vx = x, vy = y, vz = z;
    x = vx * m[0] + vy * m[3] + vz * m[6];
    y = vx * m[1] + vy * m[4] + vz * m[7];
    z = vx * m[2] + vy * m[5] + vz * m[8];
    return *this;
}

VArchive& operator<<(VArchive& archive, QelMatrix3x3_cl& m);
VArchive& operator<<(VArchive& archive, QelMatrix3x3_cl* m);
VArchive& operator>>(VArchive& archive, QelMatrix3x3_cl& m);
VArchive& operator>>(VArchive& archive, QelMatrix3x3_cl* m);
VArchive& operator<<(VArchive& archive, QelMatrix4x4_cl& m);
VArchive& operator<<(VArchive& archive, QelMatrix4x4_cl* m);
VArchive& operator>>(VArchive& archive, QelMatrix4x4_cl& m);
VArchive& operator>>(VArchive& archive, QelMatrix4x4_cl* m);
