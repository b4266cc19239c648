// Serves every step: the math service.
#include <engine/qelapimath.hpp>

#include <cmath>

QelMath_cl::QelMath_cl()
{
    m_fPI = PI;

    for (int i = 0; i < ARC_TABLE_SIZE; ++i)
    {
        float x = float(i - 250) / 250.0f;
        x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
        m_fACosTable[i] = float(std::acos(double(x)));
        m_fASinTable[i] = float(std::asin(double(x)));
    }

    // Steps of 0.1 degree with the angle accumulated in float, as the tables have always been built;
    // this fills entries 0 to 3600. The rest stay 0.
    for (int k = 0; k < TRIG_TABLE_SIZE; ++k)
        m_fCosTable[k] = m_fSinTable[k] = 0.0f;
    const float twoPi = 2.0f * m_fPI;
    const float step = m_fPI / 1800.0f;
    float t = 0.0f;
    for (int k = 0; k < TRIG_TABLE_SIZE && twoPi >= t; ++k)
    {
        m_fSinTable[k] = float(std::sin(double(t)));
        m_fCosTable[k] = float(std::cos(double(t)));
        t = t + step;
    }

    // Exact quarter turns.
    const float quarterCos[5] = {1.0f, 0.0f, -1.0f, 0.0f, 1.0f};
    const float quarterSin[5] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
    for (int q = 0; q < 5; ++q)
    {
        m_fCosTable[q * 900] = quarterCos[q];
        m_fSinTable[q * 900] = quarterSin[q];
    }
}

int QelMath_cl::WrapTenths(float tenths)
{
    if (!std::isfinite(tenths))
        return 0;
    // fmod is exact, so for angles up to 2^31 tenths this is the entry trunc(tenths) mod 3600;
    // beyond that, and below 0, it is still the entry of the same angle within one turn.
    float wrapped = std::fmod(tenths, float(TENTHS_PER_TURN));
    if (wrapped < 0.0f)
        wrapped += float(TENTHS_PER_TURN);
    int k = int(wrapped);
    return k < TENTHS_PER_TURN ? k : 0;
}

void QelMath_cl::EulerToMatrix(float a0, float a1, float a2, QelMatrix3x3_cl& m) const
{
    RadEulerToMatrix(DegToRad(a0), DegToRad(a1), DegToRad(a2), m);
}

void QelMath_cl::EulerToMatrix(const float angles[3], QelMatrix3x3_cl& m) const
{
    EulerToMatrix(angles[0], angles[1], angles[2], m);
}

void QelMath_cl::RadEulerToMatrix(float a0, float a1, float a2, QelMatrix3x3_cl& m) const
{
    // M = Rz(a)·Ry(b)·Rx(c)
    float sa = std::sin(a0), ca = std::cos(a0);
    float sb = std::sin(a1), cb = std::cos(a1);
    float sc = std::sin(a2), cc = std::cos(a2);
    m.Set(cb * ca, sb * sc * ca - cc * sa, sb * cc * ca + sc * sa, //
          cb * sa, sb * sc * sa + cc * ca, sb * cc * sa - sc * ca, //
          -sb, cb * sc, cb * cc);
}

void QelMath_cl::RadEulerToMatrix(const float angles[3], QelMatrix3x3_cl& m) const
{
    RadEulerToMatrix(angles[0], angles[1], angles[2], m);
}

namespace
{
// Below this (16 times the float epsilon) the middle angle is taken as ±90 degrees.
constexpr float kGimbalThreshold = 1.9073486e-6f;
} // namespace

void QelMath_cl::MatrixToRadEuler(const QelMatrix3x3_cl& m, float angles[3]) const
{
    // m[r·3 + c] is M[r][c]
    float cy = std::sqrt(m[0] * m[0] + m[3] * m[3]);
    if (cy > kGimbalThreshold)
    {
        angles[0] = std::atan2(m[3], m[0]);
        angles[1] = std::atan2(-m[6], cy);
        angles[2] = std::atan2(m[7], m[8]);
    }
    else
    {
        angles[0] = 0.0f;
        angles[1] = std::atan2(-m[6], cy);
        angles[2] = std::atan2(-m[5], m[4]);
    }
}

void QelMath_cl::MatrixToEuler(const QelMatrix3x3_cl& m, float angles[3]) const
{
    MatrixToRadEuler(m, angles);
    for (int i = 0; i < 3; ++i)
        angles[i] = RadToDeg(angles[i]);
}

void QelMath_cl::EulerToMatrixYPR(const QelVector_cl& v, QelMatrix3x3_cl& m) const
{
    // M = Rz(v.x)·Rx(v.y)·Ry(v.z)
    float a = DegToRad(v.x), p = DegToRad(v.y), r = DegToRad(v.z);
    float sa = std::sin(a), ca = std::cos(a);
    float sp = std::sin(p), cp = std::cos(p);
    float sr = std::sin(r), cr = std::cos(r);
    m.Set(ca * cr - sa * sp * sr, -sa * cp, ca * sr + sa * sp * cr, //
          sa * cr + ca * sp * sr, ca * cp, sa * sr - ca * sp * cr,  //
          -cp * sr, sp, cp * cr);
}

void QelMath_cl::MatrixToEulerYPR(const QelMatrix3x3_cl& m, float angles[3]) const
{
    float cy = std::sqrt(m[4] * m[4] + m[1] * m[1]);
    if (cy > kGimbalThreshold)
    {
        angles[0] = -std::atan2(m[1], m[4]);
        angles[1] = std::atan2(m[7], cy);
        angles[2] = -std::atan2(m[6], m[8]);
    }
    else
    {
        angles[0] = 0.0f;
        angles[1] = std::atan2(m[7], cy);
        angles[2] = -std::atan2(-m[2], m[0]);
    }
    for (int i = 0; i < 3; ++i)
        angles[i] = RadToDeg(angles[i]);
}

void QelMath_cl::CalcVectorAngles(const QelVector_cl& v, int& first, int& second, int& third) const
{
    // 180/3.141 rather than 180/π: the values stored by callers were made with this factor.
    constexpr double kDegrees = 180.0 / 3.141;
    // The arc sines get their arguments clamped: a unit vector off by one rounding step would
    // otherwise give NaN and an undefined conversion to int.
    auto asinClamped = [](float f) { return std::asin(double(f < -1.0f ? -1.0f : (f > 1.0f ? 1.0f : f))); };
    auto truncated = [](double degrees) { return degrees == degrees ? int(degrees) : 0; };
    first = 0;
    second = truncated(-asinClamped(v.z) * kDegrees);
    if (v.x >= 0.0f && v.y >= 0.0f)
        third = truncated(asinClamped(v.y) * kDegrees);
    else if (v.x <= 0.0f && v.y >= 0.0f)
        third = 180 - truncated(asinClamped(v.y) * kDegrees);
    else if (v.x <= 0.0f && v.y <= 0.0f)
        third = truncated(asinClamped(-v.y) * kDegrees) + 180;
    else if (v.x >= 0.0f && v.y <= 0.0f)
        third = 360 - truncated(asinClamped(-v.y) * kDegrees);
    else
        third = 0; // a NaN component
}

float QelMath_cl::CalcAngleDifference(float a, float b) const
{
    if (a > 360.0f || a < -360.0f)
        a = std::fmod(a, 360.0f);
    if (b > 360.0f || b < -360.0f)
        b = std::fmod(b, 360.0f);
    float d = b - a;
    if (d <= 0.0f)
        d = d + 360.0f;
    float e = 360.0f - std::fabs(d);
    return d < e ? d : -e;
}

void QelMath_cl::MatrixLookAt(const QelVector_cl& from, const QelVector_cl& to, QelMatrix3x3_cl& m) const
{
    MatrixLookAt(from, to, QelVector_cl(0.0f, 0.0f, 1.0f), m);
}

namespace
{
// The rotation whose columns are the unit direction, up × direction and their cross product.
void SetLookAlong(const QelVector_cl& dirX, const QelVector_cl& up, QelMatrix3x3_cl& m)
{
    QelVector_cl dirY = up.Cross(dirX);
    dirY.Normalize();
    QelVector_cl dirZ = dirX.Cross(dirY);
    dirZ.Normalize();
    m.Set(dirX, dirY, dirZ);
}
} // namespace

void QelMath_cl::MatrixLookAt(const QelVector_cl& from, const QelVector_cl& to, const QelVector_cl& up,
                              QelMatrix3x3_cl& m) const
{
    QelVector_cl dirX = to - from;
    dirX.Normalize();
    SetLookAlong(dirX, up, m);
}

void QelMath_cl::MatrixLookAtConstrained(const QelVector_cl& from, const QelVector_cl& to, QelMatrix3x3_cl& m,
                                         QelVector_cl constraint, float deviation) const
{
    float f = deviation < 0.0f ? 0.0f : (deviation > 1.0f ? 1.0f : deviation);
    QelVector_cl dirX = to - from;
    dirX.Normalize();
    QelVector_cl& c = constraint;
    c.Normalize();
    float d = c.Dot(dirX);
    if (d < 0.0f)
    {
        // Behind the constraint: mirror at the plane normal to it.
        dirX -= c * (2.0f * c.Dot(dirX));
        dirX.Normalize();
        d = c.Dot(dirX);
    }
    if (1.0f - d > f)
    {
        // The point on the line from c through the direction whose dot product with c is 1 − f.
        QelVector_cl toward = dirX - c;
        float s = ((1.0f - f) - c.Dot(c)) / toward.Dot(c);
        dirX = toward * s + c;
        dirX.Normalize();
    }
    SetLookAlong(dirX, QelVector_cl(0.0f, 0.0f, 1.0f), m);
}

int QelMath_cl::GetNextPowerOfTwo(int n) const
{
    int power = 1;
    while (power < n && power < (1 << 30))
        power <<= 1;
    return power;
}
