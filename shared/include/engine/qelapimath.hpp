// QelMath_cl (Quelta::Math): table trigonometry, angle conversions, the two Euler conventions,
// look-at matrices, vector angles and powers of two.
//
// Angles are in degrees unless a name says Rad or a parameter says radians.
//
// Convention one (EulerToMatrix): angles (a0, a1, a2) give M = Rz(a0)·Ry(a1)·Rx(a2), with the
// right-handed elementary rotations (positive angles counter-clockwise seen from the positive
// axis). The direction column is (cos a0·cos a1, sin a0·cos a1, −sin a1): a0 turns about z, a
// positive a1 tilts the direction toward −z, a2 turns about the direction.
//
// Convention two (EulerToMatrixYPR): a vector v of degrees gives M = Rz(v.x)·Rx(v.y)·Ry(v.z).
//
// The tables hold values in steps of 0.1 degree (sine and cosine) and of 1/250 in x (arc sine and
// arc cosine); lookups truncate toward zero, they do not interpolate. The quarter turns hold exact
// values (GetSinFast(900) is exactly 1).
#pragma once

#include <cstdint>

#include <engine/qelapimatrix.hpp>
#include <engine/qelapivector.hpp>

#include <cmath>

class QelMath_cl
{
public:
    static constexpr int ARC_TABLE_SIZE = 501;   // x = (i − 250)/250
    static constexpr int TRIG_TABLE_SIZE = 3700; // 0.1-degree steps; entries 0..3600 are filled
    static constexpr int TENTHS_PER_TURN = 3600;

    static constexpr float PI = 3.1415927f;
    // 1/(2π) as used by the lookups and RadToDeg.
    static constexpr float INV_TWO_PI = 1.0f / (2.0f * PI);

    // Builds the tables.
    QelMath_cl();

    float GetPI() const { return m_fPI; }

    // Table cosine and sine of an angle in radians (0.1-degree resolution). Any finite angle is
    // accepted: values beyond one turn are wrapped before they are turned into an index, and a
    // non-finite angle gives the entry for 0.
    float GetCos(float radians) const
    {
        radians = std::fabs(radians); // branch-free: the sign of an angle is hard to predict
        float tenths = radians * 10.0f * INV_TWO_PI * 360.0f;
        if (tenths < 3600.0f)
            return m_fCosTable[int(tenths)];
        return m_fCosTable[WrapTenths(tenths)];
    }
    float GetSin(float radians) const
    {
        radians = AddTurnIfNegative(radians);
        float tenths = radians * 10.0f * INV_TWO_PI * 360.0f;
        if (tenths >= 0.0f && tenths < 3600.0f)
            return m_fSinTable[int(tenths)];
        return m_fSinTable[WrapTenths(tenths)];
    }
    // Table entry for an angle in tenths of a degree, taken as unsigned (so −1 is 4294967295).
    float GetCosFast(int tenths) const { return m_fCosTable[FastIndex(tenths)]; }
    float GetSinFast(int tenths) const { return m_fSinTable[FastIndex(tenths)]; }
    // Table arc cosine and arc sine in radians; x beyond [−1, 1] is clamped, NaN reads the entry
    // for 0.
    float GetACos(float x) const { return m_fACosTable[ArcIndex(x)]; }
    float GetASin(float x) const { return m_fASinTable[ArcIndex(x)]; }

    float RadToDeg(float radians) const { return radians * 360.0f * INV_TWO_PI; }
    // Uses the constant π (the value GetPI stores), so it is right even before the tables exist.
    float DegToRad(float degrees) const { return (degrees + degrees) * PI * 0.0027777778f; }

    // Convention one, degrees and radians (runtime sine and cosine, not the tables).
    void EulerToMatrix(float a0, float a1, float a2, QelMatrix3x3_cl& m) const;
    void EulerToMatrix(const float angles[3], QelMatrix3x3_cl& m) const;
    void RadEulerToMatrix(float a0, float a1, float a2, QelMatrix3x3_cl& m) const;
    void RadEulerToMatrix(const float angles[3], QelMatrix3x3_cl& m) const;
    // Inverse of convention one: angles[1] within [−90, 90], the others within (−180, 180]. At
    // angles[1] = ±90 only a2 ∓ a0 is determined; it goes into angles[2] and angles[0] is 0.
    void MatrixToEuler(const QelMatrix3x3_cl& m, float angles[3]) const;
    void MatrixToRadEuler(const QelMatrix3x3_cl& m, float angles[3]) const;
    // Convention two and its inverse (degrees); angles[0..2] correspond to v.x, v.y, v.z.
    void EulerToMatrixYPR(const QelVector_cl& v, QelMatrix3x3_cl& m) const;
    void MatrixToEulerYPR(const QelMatrix3x3_cl& m, float angles[3]) const;

    // m = m·n and m = n·m.
    void MultMatrixLeft(QelMatrix3x3_cl& m, const QelMatrix3x3_cl& n) const { m = m * n; }
    void MultMatrixRight(QelMatrix3x3_cl& m, const QelMatrix3x3_cl& n) const { m = n * m; }

    // Angle in degrees between two unit vectors (through the arc cosine table).
    float AngleBetweenVectors(const QelVector_cl& a, const QelVector_cl& b) const
    {
        return RadToDeg(GetACos(a.Dot(b)));
    }
    // Integer angles of a unit direction: first 0, second the tilt −asin(v.z), third the heading in
    // [0, 360], each truncated toward zero. The degree factor is 180/3.141, kept for the values
    // callers already store.
    void CalcVectorAngles(const QelVector_cl& v, int& first, int& second, int& third) const;
    // Signed shortest turn from a to b in degrees, in [−180, 180) for a and b in [0, 360).
    float CalcAngleDifference(float a, float b) const;

    // Rotation whose columns are the direction from `from` to `to`, then up × direction, then
    // their cross product (up defaults to +z).
    void MatrixLookAt(const QelVector_cl& from, const QelVector_cl& to, QelMatrix3x3_cl& m) const;
    void MatrixLookAt(const QelVector_cl& from, const QelVector_cl& to, const QelVector_cl& up,
                      QelMatrix3x3_cl& m) const;
    // Look-at whose direction is held within a cone around the constraint direction: deviation in
    // [0, 1] is the largest allowed 1 − cos of the angle to the constraint.
    void MatrixLookAtConstrained(const QelVector_cl& from, const QelVector_cl& to, QelMatrix3x3_cl& m,
                                 QelVector_cl constraint, float deviation) const;

    // Smallest power of two >= n, starting from 1 (n <= 1 gives 1; n above 2^30 gives 2^30, the
    // largest that an int holds).
    int GetNextPowerOfTwo(int n) const;
    int IsPowerOfTwo(int n) const { return (n >= 1 && (n & (n - 1)) == 0) ? 1 : 0; }

private:
    // radians + 2π (6.2831855) when radians < 0, without a branch.
    static float AddTurnIfNegative(float radians)
    {
#if QEL_MATH_SSE
        __m128 r = _mm_set_ss(radians);
        __m128 negative = _mm_cmplt_ss(r, _mm_setzero_ps());
        return _mm_cvtss_f32(_mm_add_ss(r, _mm_and_ps(negative, _mm_set_ss(6.2831855f))));
#else
        return radians < 0.0f ? radians + 6.2831855f : radians;
#endif
    }
    static unsigned int FastIndex(int tenths)
    {
        unsigned int k = unsigned(tenths);
        return k < unsigned(TENTHS_PER_TURN) ? k : k % unsigned(TENTHS_PER_TURN);
    }
    static int ArcIndex(float x)
    {
        if (!(x >= -1.0f))
            x = x < -1.0f ? -1.0f : 0.0f; // below the range, or NaN
        else if (x > 1.0f)
            x = 1.0f;
        return int(x * 250.0f) + 250;
    }
    // Index for an angle in tenths of a degree outside [0, 3600): the angle is wrapped into one
    // turn first, so no out-of-range float is ever converted to an integer.
    static int WrapTenths(float tenths);

    float m_fACosTable[ARC_TABLE_SIZE];
    float m_fASinTable[ARC_TABLE_SIZE];
    float m_fCosTable[TRIG_TABLE_SIZE];
    float m_fSinTable[TRIG_TABLE_SIZE];
    float m_fPI;
};
static_assert(sizeof(QelMath_cl) == 8403 * sizeof(float), "the math service is its tables and pi");

// Truncates toward zero, saturating at the 32-bit range; NaN gives 0. Converting a value that does
// not fit is undefined behaviour, and host records, data files and time scales may hold any value.
inline int32_t QelTruncateToInt32(double value)
{
    if (value != value)
        return 0;
    if (value <= -2147483648.0)
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return int32_t(value);
}
