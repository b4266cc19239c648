// The math service: tables, conversions, Euler conventions, look-at and helpers.
#include "mathtestutil.hpp"

#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mathtest::MatrixNear;
using mathtest::VectorNear;

namespace
{
const QelMath_cl& Math()
{
    return Quelta::Math;
}

// The elements are stored row by row, so column c is at c, 3 + c and 6 + c. Column 0 is where the
// matrix takes the x axis, which the Euler and look-at tests rely on.
QelVector_cl Column(const QelMatrix3x3_cl& m, int c)
{
    return QelVector_cl(m[c], m[3 + c], m[6 + c]);
}
} // namespace

TEST(MathTables, QuarterTurnsAreExactAndLookupsWrap)
{
    // The fast lookups take tenths of a degree, 900 for a quarter turn. The cosine of the float
    // nearest to a quarter turn is about -4.4e-8, so the 0 expected here needs exact table
    // entries.
    const int quarters[] = {0, 900, 1800, 2700, 3600};
    const float cosines[] = {1, 0, -1, 0, 1};
    const float sines[] = {0, 1, 0, -1, 0};
    for (int q = 0; q < 5; ++q)
    {
        EXPECT_EQ(Math().GetCosFast(quarters[q]), cosines[q]) << quarters[q];
        EXPECT_EQ(Math().GetSinFast(quarters[q]), sines[q]) << quarters[q];
    }
    EXPECT_EQ(Math().GetCosFast(3600 + 450), Math().GetCosFast(450));
    // Positive tenths wrap at 3600, so 25201 reads entry 1. The negative case below wraps
    // differently: 2 to the power of 32 is no multiple of 3600, so -1 does not reach the last
    // entry, 3599.
    EXPECT_EQ(Math().GetSinFast(7 * 3600 + 1), Math().GetSinFast(1));
    // Negative tenths are taken as unsigned: −1 is 4294967295, entry 1695.
    EXPECT_EQ(Math().GetSinFast(-1), Math().GetSinFast(1695));

    EXPECT_EQ(Math().GetSin(6.2831855f + 0.5f), Math().GetSin(0.5f));
    EXPECT_EQ(Math().GetSin(-0.5f), Math().GetSin(6.2831855f - 0.5f));
    EXPECT_EQ(Math().GetCos(-1.25f), Math().GetCos(1.25f));
    EXPECT_EQ(Math().GetCos(0.0f), 1.0f);
    EXPECT_EQ(Math().GetSin(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(Math().GetPI(), 3.1415927f);
}

TEST(MathTables, ArcTablesTruncateTowardZero)
{
    // The tables have 250 steps per unit of x. 0.003 * 250 = 0.75 and -0.001 * 250 = -0.25 both
    // truncate to the entry for 0, while 0.5 * 250 = 125 hits an entry exactly.
    EXPECT_EQ(Math().GetACos(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(Math().GetACos(-1.0f), 3.1415927f);
    EXPECT_EQ(Math().GetASin(-0.001f), 0.0f);
    EXPECT_EQ(Math().GetASin(0.003f), 0.0f);
    EXPECT_FLOAT_EQ(Math().GetASin(0.5f), std::asin(0.5f));
    EXPECT_FLOAT_EQ(Math().GetASin(0.0999f), Math().GetASin(0.0961f)); // both entry 24 from 0
    // Out of range is clamped; NaN reads the entry for 0.
    EXPECT_EQ(Math().GetACos(1.5f), 0.0f);
    EXPECT_FLOAT_EQ(Math().GetASin(-7.0f), -1.5707964f);
    EXPECT_FLOAT_EQ(Math().GetACos(std::numeric_limits<float>::quiet_NaN()), 1.5707964f);
}

TEST(MathTables, LookupsOfAnyAngleStayInTheTables)
{
    // Before wrapping, these angles would have been turned into an integer out of range.
    const float angles[] = {1e9f, -1e9f, 3.0e38f, -3.0e38f, -13.0f, -1000.0f, INFINITY, -INFINITY, NAN};
    for (float r : angles)
    {
        float c = Math().GetCos(r), s = Math().GetSin(r);
        EXPECT_TRUE(c >= -1.0f && c <= 1.0f) << r;
        EXPECT_TRUE(s >= -1.0f && s <= 1.0f) << r;
    }
    // Wrapped angles read the entry of the same angle within one turn.
    EXPECT_NEAR(Math().GetSin(-13.0f), std::sin(-13.0f), 0.002f);
    // The tolerance of 0.002 is a little more than one table step of 0.1 degrees, about 0.00175
    // radians.
    EXPECT_NEAR(Math().GetSin(-1000.0f), std::sin(-1000.0f), 0.002f);
    EXPECT_NEAR(Math().GetCos(1000.0f), std::cos(1000.0f), 0.002f);
    EXPECT_EQ(Math().GetCos(NAN), 1.0f);
    EXPECT_EQ(Math().GetSin(INFINITY), 0.0f);
}

TEST(MathTables, ApproximationsAreWithinOneTableStep)
{
    // Sine and cosine are off by at most one 0.1-degree step plus the drift of the table's angle,
    // which is accumulated in float (about a fifth of a step near a full turn); the arc functions
    // by at most one 1/250 step in x.
    const double step = 3.14159265358979 / 1800.0;
    double worstTrig = 0, worstArc = 0;
    for (int i = 0; i <= 20000; ++i)
    {
        float r = -6.2f + 12.4f * float(i) / 20000.0f;
        worstTrig = std::fmax(worstTrig, std::fabs(Math().GetSin(r) - std::sin(double(r))));
        worstTrig = std::fmax(worstTrig, std::fabs(Math().GetCos(r) - std::cos(double(r))));
        float x = -1.0f + 2.0f * float(i) / 20000.0f;
        // The arc error is measured in x by turning the result back. Near x = 1 the arc cosine is
        // so steep that one step of 1/250 is about 0.09 radians, so a bound on the angle itself
        // would have to be very loose.
        worstArc = std::fmax(worstArc, std::fabs(std::cos(double(Math().GetACos(x))) - x));
        worstArc = std::fmax(worstArc, std::fabs(std::sin(double(Math().GetASin(x))) - x));
    }
    EXPECT_LT(worstTrig, step * 1.2);
    EXPECT_LT(worstArc, 1.0 / 250.0 + 1e-6);
}

TEST(MathConversions, DegreesAndRadians)
{
    EXPECT_FLOAT_EQ(Math().DegToRad(180.0f), 3.1415927f);
    EXPECT_FLOAT_EQ(Math().RadToDeg(3.1415927f), 180.0f);
    EXPECT_FLOAT_EQ(Math().RadToDeg(Math().DegToRad(-37.5f)), -37.5f);
}

TEST(MathEuler, ConventionOneTurnsXIntoYAndRoundTrips)
{
    QelMatrix3x3_cl m;
    Math().EulerToMatrix(90, 0, 0, m);
    EXPECT_TRUE(VectorNear(Column(m, 0), QelVector_cl(0, 1, 0), 1e-6f));
    Math().EulerToMatrix(0, 30, 0, m);
    EXPECT_LT(Column(m, 0).z, 0.0f); // a positive a1 tilts the direction toward −z
    // The three angles together must equal Rz(40) * Ry(-25) * Rx(70), so on a column vector the
    // turn about x acts first.
    QelMatrix3x3_cl composed, rz, ry, rx;
    rz.SetAxisAngle(QelVector_cl(0, 0, 1), 40);
    ry.SetAxisAngle(QelVector_cl(0, 1, 0), -25);
    rx.SetAxisAngle(QelVector_cl(1, 0, 0), 70);
    Math().EulerToMatrix(40, -25, 70, composed);
    EXPECT_TRUE(MatrixNear(composed, rz * ry * rx, 1e-6f));

    // The values stay where the way back is unique: a1 keeps within 89 degrees, and a0 and a2 stop
    // short of 180, which is the same turn as -180.
    const float a0s[] = {-179, -90, -12.5f, 0, 45, 135, 179};
    const float a1s[] = {-89, -45, 0, 10, 60, 89};
    const float a2s[] = {-170, -30, 0, 0.25f, 90, 170};
    for (float a0 : a0s)
        for (float a1 : a1s)
            for (float a2 : a2s)
            {
                float angles[3] = {a0, a1, a2}, back[3];
                Math().EulerToMatrix(angles, m);
                Math().MatrixToEuler(m, back);
                EXPECT_NEAR(back[0], a0, 2e-3f) << a0 << " " << a1 << " " << a2;
                EXPECT_NEAR(back[1], a1, 2e-3f) << a0 << " " << a1 << " " << a2;
                EXPECT_NEAR(back[2], a2, 2e-3f) << a0 << " " << a1 << " " << a2;

                float radians[3] = {Math().DegToRad(a0), Math().DegToRad(a1), Math().DegToRad(a2)};
                QelMatrix3x3_cl fromRadians;
                Math().RadEulerToMatrix(radians, fromRadians);
                // A tolerance of 0: degrees and radians must lead to identical elements, not just
                // close ones.
                EXPECT_TRUE(MatrixNear(fromRadians, m, 0.0f));
                float backRadians[3];
                Math().MatrixToRadEuler(m, backRadians);
                EXPECT_NEAR(backRadians[1], radians[1], 4e-5f);
            }
}

TEST(MathEuler, GimbalCaseKeepsOnlyTheDifference)
{
    struct Case
    {
        float a0, a1, a2;
        float expected[3];
    };
    // At a1 = 90 the first and third angles turn about the same axis and only a2 - a0 is left, 20
    // - 10 = 10 in the first case. At a1 = -90 it is the sum, 10 + 20 = 30. The way back puts it
    // into the third angle and sets the first to 0.
    const Case cases[] = {
        {10, 90, 20, {0, 90, 10}},
        {0, 90, 0, {0, 90, 0}},
        {50, 90, 20, {0, 90, -30}},
        {10, -90, 20, {0, -90, 30}},
    };
    for (const Case& c : cases)
    {
        QelMatrix3x3_cl m;
        float back[3];
        Math().EulerToMatrix(c.a0, c.a1, c.a2, m);
        Math().MatrixToEuler(m, back);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], c.expected[i], 1e-3f)
                << c.a0 << " " << c.a1 << " " << c.a2 << " angle " << i;
        // The angles found describe the same rotation.
        QelMatrix3x3_cl again;
        Math().EulerToMatrix(back, again);
        EXPECT_TRUE(MatrixNear(again, m, 1e-5f));
    }
}

TEST(MathEuler, ConventionTwoRoundTrips)
{
    QelMatrix3x3_cl m, rz, rx, ry;
    rz.SetAxisAngle(QelVector_cl(0, 0, 1), 30);
    rx.SetAxisAngle(QelVector_cl(1, 0, 0), 20);
    ry.SetAxisAngle(QelVector_cl(0, 1, 0), -60);
    // Convention two is Rz * Rx * Ry, with the angles passed in that order as one vector; its
    // middle angle turns about x, not about y.
    Math().EulerToMatrixYPR(QelVector_cl(30, 20, -60), m);
    EXPECT_TRUE(MatrixNear(m, rz * rx * ry, 1e-6f));

    const float values[] = {-170, -75, -5, 0, 33, 89, 160};
    for (float a : values)
        for (float p : values)
            for (float r : values)
            {
                // A pitch beyond 90 degrees can also be written with one inside, so it would not
                // come back as given. This drops -170 and 160.
                if (std::fabs(p) >= 90)
                    continue;
                float back[3];
                Math().EulerToMatrixYPR(QelVector_cl(a, p, r), m);
                Math().MatrixToEulerYPR(m, back);
                EXPECT_NEAR(back[0], a, 2e-3f) << a << " " << p << " " << r;
                EXPECT_NEAR(back[1], p, 2e-3f) << a << " " << p << " " << r;
                EXPECT_NEAR(back[2], r, 2e-3f) << a << " " << p << " " << r;
            }

    // At a pitch of 90 degrees the yaw is 0 and the rotation is kept.
    float back[3];
    // At this pitch the 25 and the 10 turn about one axis and act as a single turn of 35. They
    // cannot be told apart again, so the rotation is compared instead.
    Math().EulerToMatrixYPR(QelVector_cl(25, 90, 10), m);
    Math().MatrixToEulerYPR(m, back);
    EXPECT_EQ(back[0], 0.0f);
    EXPECT_NEAR(back[1], 90.0f, 1e-3f);
    QelMatrix3x3_cl again;
    Math().EulerToMatrixYPR(QelVector_cl(back[0], back[1], back[2]), again);
    EXPECT_TRUE(MatrixNear(again, m, 1e-5f));
}

TEST(MathAngles, AngleDifference)
{
    struct Case
    {
        float a, b, expected;
    };
    // The result is b - a brought into the range from -180 up to, but not including, 180: 10 - 350
    // = -340 becomes 20, 10 - 725 = -715 becomes 5, and half a turn gives -180 either way.
    const Case cases[] = {
        {350, 10, 20}, {10, 350, -20}, {0, 180, -180}, {180, 0, -180}, {90, 45, -45},
        {725, 10, 5},  {-725, 0, 5},   {30, 30, 0},    {0, 359, -1},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Math().CalcAngleDifference(c.a, c.b), c.expected) << c.a << " " << c.b;
    // Equal angles give minus zero. The comparison above takes 0 and -0 as equal, so the sign
    // needs its own check.
    EXPECT_TRUE(std::signbit(Math().CalcAngleDifference(30, 30)));
}

TEST(MathAngles, VectorAnglesUseTheirOwnDegreeFactor)
{
    struct Case
    {
        QelVector_cl v;
        int second, third;
    };
    const float h = 0.70710678f;
    // The second angle is the tilt, negative for vectors that point up. The third is the heading,
    // counted upward from 0, so (0, -1, 0) gives 270 and not -90.
    const Case cases[] = {
        {QelVector_cl(1, 0, 0), 0, 0},     {QelVector_cl(0, 1, 0), 0, 90},   {QelVector_cl(-1, 0, 0), 0, 180},
        {QelVector_cl(0, -1, 0), 0, 270},  {QelVector_cl(h, h, 0), 0, 45},   {QelVector_cl(-h, h, 0), 0, 135},
        {QelVector_cl(-h, -h, 0), 0, 225}, {QelVector_cl(h, -h, 0), 0, 315}, {QelVector_cl(0, 0, 1), -90, 0},
        {QelVector_cl(h, 0, -h), 45, 0},
    };
    for (const Case& c : cases)
    {
        int first = -1, second = -1, third = -1;
        Math().CalcVectorAngles(c.v, first, second, third);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, c.second) << c.v.ToString().GetSafeStr();
        EXPECT_EQ(third, c.third) << c.v.ToString().GetSafeStr();
    }
    // 180/3.141 rather than 180/π: the float nearest to sin 60° is just below it, and 180/π would
    // truncate its angle to 59.
    int first, second, third;
    Math().CalcVectorAngles(QelVector_cl(0.5f, 0.8660254f, 0), first, second, third);
    EXPECT_EQ(third, 60);
    // A unit vector that rounding left just above length 1 does not break the arc sine.
    Math().CalcVectorAngles(QelVector_cl(0, 0, 1.0000001f), first, second, third);
    EXPECT_EQ(second, -90);
}

TEST(MathAngles, AngleBetweenVectors)
{
    EXPECT_NEAR(Math().AngleBetweenVectors(QelVector_cl(1, 0, 0), QelVector_cl(0, 1, 0)), 90.0f, 0.3f);
    EXPECT_NEAR(Math().AngleBetweenVectors(QelVector_cl(1, 0, 0), QelVector_cl(-1, 0, 0)), 180.0f, 1e-4f);
    EXPECT_EQ(Math().AngleBetweenVectors(QelVector_cl(0, 0, 1), QelVector_cl(0, 0, 1)), 0.0f);
}

TEST(MathLookAt, BuildsAnOrthonormalFrame)
{
    QelMatrix3x3_cl m;
    Math().MatrixLookAt(QelVector_cl(0, 0, 0), QelVector_cl(1, 0, 0), m);
    // Looking along +x must give exactly the default matrix, with no rounding allowed.
    EXPECT_TRUE(MatrixNear(m, QelMatrix3x3_cl(), 0.0f));

    // (1, 4, 5) - (1, 1, 1) = (0, 3, 4) has length 5, hence 0.6 and 0.8. The triple product of 1
    // further down means that the frame is right-handed.
    Math().MatrixLookAt(QelVector_cl(1, 1, 1), QelVector_cl(1, 4, 5), m);
    EXPECT_TRUE(VectorNear(Column(m, 0), QelVector_cl(0, 0.6f, 0.8f), 1e-6f));
    EXPECT_NEAR(Column(m, 0).Dot(Column(m, 1)), 0.0f, 1e-6f);
    EXPECT_NEAR(Column(m, 2).GetLength(), 1.0f, 1e-6f);
    EXPECT_NEAR(Column(m, 0).Cross(Column(m, 1)).Dot(Column(m, 2)), 1.0f, 1e-6f);

    // Straight down is parallel to +z, and the cross product of the two is zero, so +z cannot
    // serve as the up direction here and +y is passed. Column 1 is up x direction.
    Math().MatrixLookAt(QelVector_cl(0, 0, 0), QelVector_cl(0, 0, -3), QelVector_cl(0, 1, 0), m);
    EXPECT_TRUE(VectorNear(Column(m, 0), QelVector_cl(0, 0, -1), 0.0f));
    EXPECT_TRUE(VectorNear(Column(m, 1), QelVector_cl(-1, 0, 0), 0.0f));
    EXPECT_TRUE(VectorNear(Column(m, 2), QelVector_cl(0, 1, 0), 0.0f));
}

TEST(MathLookAt, ConstrainedDirectionStaysInTheCone)
{
    const QelVector_cl origin(0, 0, 0), constraint(2, 0, 0);
    QelMatrix3x3_cl m;
    // Inside the cone: unchanged.
    Math().MatrixLookAtConstrained(origin, QelVector_cl(1, 0.1f, 0), m, constraint, 0.1f);
    // The cone holds directions whose cosine to the constraint is at least 1 - deviation. This one
    // has about 0.995 against 0.9. The constraint has length 2, so it must be normalized before
    // the comparison.
    QelVector_cl inside(1, 0.1f, 0);
    inside.Normalize();
    EXPECT_TRUE(VectorNear(Column(m, 0), inside, 1e-6f));

    // Outside, in front and behind: pulled onto the cone's edge side, in the plane of the two.
    const QelVector_cl targets[] = {QelVector_cl(0, 1, 0), QelVector_cl(1, 3, 0), QelVector_cl(-1, 0.5f, 0)};
    for (const QelVector_cl& target : targets)
    {
        Math().MatrixLookAtConstrained(origin, target, m, constraint, 0.2f);
        QelVector_cl dir = Column(m, 0);
        EXPECT_NEAR(dir.GetLength(), 1.0f, 1e-6f);
        // With a deviation of 0.2, x may not fall below 0.8, even for the target behind, whose own
        // x is about -0.89.
        EXPECT_GE(dir.x, 0.8f - 1e-6f) << target.ToString().GetSafeStr();
        EXPECT_GT(dir.y, 0.0f);
        EXPECT_NEAR(dir.z, 0.0f, 1e-6f);
        // The other two axes are built from +z as the up direction, as in the plain look-at.
        EXPECT_TRUE(VectorNear(Column(m, 1), QelVector_cl(-dir.y, dir.x, 0), 1e-6f));
        EXPECT_TRUE(VectorNear(Column(m, 2), QelVector_cl(0, 0, 1), 1e-6f));
    }
    // Deviation clamped to [0, 1]: 0 forces the constraint direction itself.
    Math().MatrixLookAtConstrained(origin, QelVector_cl(0, 1, 0), m, constraint, -5.0f);
    EXPECT_TRUE(VectorNear(Column(m, 0), QelVector_cl(1, 0, 0), 1e-6f));
}

TEST(MathPowers, NextPowerOfTwoAndTest)
{
    // Zero and negative numbers give 1. Above 1 << 30 the next power does not fit an int, so the
    // result stays at 1 << 30.
    const int next[][2] = {{-5, 1},
                           {0, 1},
                           {1, 1},
                           {2, 2},
                           {3, 4},
                           {17, 32},
                           {64, 64},
                           {65, 128},
                           {1 << 30, 1 << 30},
                           {(1 << 30) + 1, 1 << 30},
                           {std::numeric_limits<int>::max(), 1 << 30}};
    for (const auto& c : next)
        EXPECT_EQ(Math().GetNextPowerOfTwo(c[0]), c[1]) << c[0];
    // In 32 bits both 0 and the smallest int pass the usual test n & (n - 1) == 0, so the answer 0
    // for them takes a check for positive numbers.
    const int powers[][2] = {
        {0, 0}, {1, 1}, {2, 1}, {96, 0}, {1024, 1}, {-8, 0}, {std::numeric_limits<int>::min(), 0}};
    for (const auto& c : powers)
        EXPECT_EQ(Math().IsPowerOfTwo(c[0]), c[1]) << c[0];
}
