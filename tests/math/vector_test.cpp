// Vectors, planes and boxes.
#include "mathtestutil.hpp"

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <random>

using mathtest::VectorNear;

TEST(Vector, EveryConstructionClearsTheFourthFloatAndAssignmentKeepsIt)
{
    QelVector_cl source(1.0f, 2.0f, 3.0f);
    // Index 3 reaches the float behind x, y and z; the three-float constructor does not set it
    // from an argument.
    source[3] = 7.0f;

    QelVector_cl copy(source);
    EXPECT_EQ(copy[3], 0.0f);
    EXPECT_EQ(QelVector_cl()[3], 0.0f);
    EXPECT_EQ((source + source)[3], 0.0f);
    EXPECT_EQ((-source)[3], 0.0f);

    QelVector_cl target;
    target[3] = 5.0f;
    // Assignment copies x, y and z only: the target keeps its own 5 and does not receive the 7 of
    // the source. Construction from the same source gives 0 instead, so the two are not
    // interchangeable where the fourth float matters.
    target = source;
    EXPECT_EQ(target[3], 5.0f);
    EXPECT_TRUE(VectorNear(target, QelVector_cl(1.0f, 2.0f, 3.0f), 0.0f));
    // Set returns the vector, which allows the chained call. Neither function touches the fourth
    // float, and IsNonZero ignores it: it reports zero although that float is still 5.
    target.Set(4.0f, 5.0f, 6.0f).SetZero();
    EXPECT_EQ(target[3], 5.0f);
    EXPECT_FALSE(target.IsNonZero());
}

TEST(Vector, NormalizeAndSetLengthKeepZeroComponentsExact)
{
    // A negative length selects Normalize, so one table serves both functions. Zero vectors appear
    // for both, since they have no direction to scale and must come back as zero, not NaN.
    struct Case
    {
        QelVector_cl input;
        float length; // < 0: Normalize
        QelVector_cl expected;
    };
    const Case cases[] = {
        {QelVector_cl(0, 0, 0), -1, QelVector_cl(0, 0, 0)},
        {QelVector_cl(0, 2, 0), -1, QelVector_cl(0, 1, 0)},
        {QelVector_cl(3, 0, -4), -1, QelVector_cl(0.6f, 0, -0.8f)},
        {QelVector_cl(0, 0, 0), 5, QelVector_cl(0, 0, 0)},
        {QelVector_cl(0, 0, -2), 5, QelVector_cl(0, 0, -5)},
        {QelVector_cl(3, 4, 0), 10, QelVector_cl(6, 8, 0)},
    };
    for (const Case& c : cases)
    {
        QelVector_cl v = c.input;
        if (c.length < 0)
            v.Normalize();
        else
            v.SetLength(c.length);
        EXPECT_TRUE(VectorNear(v, c.expected, 1e-6f)) << c.input.ToString().GetSafeStr();
        for (int i = 0; i < 3; ++i)
        {
            // VectorNear above would accept a tiny remainder; components expected to be zero must
            // be zero exactly.
            if (c.expected[i] == 0.0f)
            {
                EXPECT_EQ(v[i], 0.0f);
            }
        }
    }
}

TEST(Vector, ArithmeticCrossAndComparison)
{
    QelVector_cl a(1, 2, 3), b(-4, 5, 0.5f);
    EXPECT_FLOAT_EQ(a.Dot(b), -4 + 10 + 1.5f);
    QelVector_cl cross = a.Cross(b);
    // The components are y·bz - z·by, z·bx - x·bz and x·by - y·bx, giving (-14, -12.5, 13). Its
    // dot product with a is -14 - 25 + 39 = 0, as a perpendicular vector requires.
    EXPECT_TRUE(VectorNear(cross, QelVector_cl(2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4), 0.0f));
    EXPECT_FLOAT_EQ(cross.Dot(a), 0.0f);
    EXPECT_TRUE(VectorNear(QelVector_cl(1, 0, 0).Cross(QelVector_cl(0, 1, 0)), QelVector_cl(0, 0, 1), 0.0f));

    // The steps amount to ((a + b) - a)·2/4, which leaves half of b: (-2, 2.5, 0.25).
    QelVector_cl c = a;
    c += b;
    c -= a;
    c *= 2.0f;
    c /= 4.0f;
    EXPECT_TRUE(VectorNear(c, b * 0.5f, 1e-6f));
    EXPECT_EQ(a != QelVector_cl(1, 2, 3), 0);
    // The comparison has no tolerance that would hide a difference of 0.0001 in a single
    // component.
    EXPECT_EQ(a != QelVector_cl(1, 2, 3.0001f), 1);
    c.Add(1, 1, 1);
    // Add makes it (-1, 3.5, 1.25), and IncZ raises z alone by 2.
    c.IncZ(2);
    EXPECT_TRUE(VectorNear(c, QelVector_cl(-1, 3.5f, 3.25f), 1e-6f));
    EXPECT_STREQ(QelVector_cl(1, -2.5f, 0).ToString().GetSafeStr(), "1.000000/-2.500000/0.000000");
}

TEST(Vector, MatrixProductsInBothSenses)
{
    // The matrix is not symmetric, so the two senses give different results, (5, 11, 19) and (11,
    // 13, 17), and a mix-up cannot go unnoticed.
    QelMatrix3x3_cl m(1, 2, 3, 4, 5, 6, 7, 8, 10);
    QelVector_cl column(1, -1, 2);
    column.MultiplyByMatrix(m); // M·v
    EXPECT_TRUE(VectorNear(column, QelVector_cl(1 - 2 + 6, 4 - 5 + 12, 7 - 8 + 20), 0.0f));
    QelVector_cl row(1, -1, 2);
    row *= m; // v·M = Mᵀ·v
    EXPECT_TRUE(VectorNear(row, QelVector_cl(1 - 4 + 14, 2 - 5 + 16, 3 - 6 + 20), 0.0f));
}

TEST(Vector, FastLengthsAreWithinTheirStatedAccuracy)
{
    QelVector_cl v(3, 4, 0);
    EXPECT_NEAR(v.GetLengthFast(), 5.0f, 5.0f * 1e-3f);
    EXPECT_NEAR(FastInverseLength(v), 0.2f, 0.2f * 1e-3f);
    // Zero must come out exactly: an estimate by way of the reciprocal root would be infinite
    // here, and infinity times zero is NaN.
    EXPECT_EQ(QelVector_cl().GetLengthFast(), 0.0f);
    EXPECT_EQ(FastSqrt(0.0f), 0.0f);

    std::mt19937 random(11);
    std::uniform_real_distribution<float> component(-1000.0f, 1000.0f);
    // Powers of two from 2^-20 to 2^20 spread the lengths over many magnitudes. Components stay
    // below about 1.05e9, so their squares are far from overflowing a float.
    std::uniform_real_distribution<float> exponent(-20.0f, 20.0f);
    float worstLength = 0, worstInverse = 0, worstSqrt = 0;
    for (int i = 0; i < 10000; ++i)
    {
        QelVector_cl u(component(random), component(random), component(random));
        u *= std::exp2(exponent(random));
        float exact = u.GetLength();
        // The errors are relative, so that short and long vectors count alike. For the inverse,
        // the estimate times the exact length should be 1.
        worstLength = std::fmax(worstLength, std::fabs(u.GetLengthFast() - exact) / exact);
        worstInverse = std::fmax(worstInverse, std::fabs(FastInverseLength(u) * exact - 1.0f));
        float f = std::fabs(u.x);
        worstSqrt = std::fmax(worstSqrt, std::fabs(FastSqrt(f) - std::sqrt(f)) / std::sqrt(f));
    }
    // The processor's estimates are good to 1.5·2^-12 each; the length uses two of them.
    EXPECT_LT(worstLength, 8e-4f);
    EXPECT_LT(worstInverse, 4e-4f);
    EXPECT_LT(worstSqrt, 8e-4f);
}

TEST(Vector, FastLengthIncludesTheFourthFloat)
{
    // The four-lane sum is part of the contract: a vector whose fourth float was set through
    // operator[] or an archive has it counted.
    QelVector_cl v(3, 0, 0);
    // The fast length becomes the root of 9 + 16, while GetLength still sees only the 3. Clear the
    // fourth float before relying on the two to agree.
    v[3] = 4;
    EXPECT_NEAR(v.GetLengthFast(), 5.0f, 5e-3f);
    EXPECT_EQ(v.GetLength(), 3.0f);
}

TEST(Plane, FromPointsAndFromPointAndNormal)
{
    QelPlane_cl plane;
    // The order of the points decides the direction: the normal is (third - first) × (second -
    // first). Points running counter-clockwise as seen from +z therefore give −z, and swapping two
    // of them turns the plane round.
    EXPECT_EQ(plane.SetFromPoints(QelVector_cl(0, 0, 0), QelVector_cl(1, 0, 0), QelVector_cl(0, 1, 0)), 1);
    EXPECT_TRUE(VectorNear(QelVector_cl(plane.nx, plane.ny, plane.nz), QelVector_cl(0, 0, -1), 0.0f));
    EXPECT_EQ(plane.d, 0.0f);

    QelPlane_cl raised(QelVector_cl(0, 0, 2), QelVector_cl(1, 0, 2), QelVector_cl(0, 1, 2));
    // The plane z = 2 with normal −z has d = 2, so points below it have positive distances.
    // Without an argument GetDistance gives the distance of the origin, which is d.
    EXPECT_FLOAT_EQ(raised.GetDistance(QelVector_cl(5, 5, 0)), 2.0f);
    EXPECT_FLOAT_EQ(raised.GetDistance(), 2.0f);
    // The distance here is 2 - 3 = -1, giving side 0. A point at distance 0 counts as side 1, so
    // the boundary belongs to the positive side.
    EXPECT_EQ(raised.GetSide(QelVector_cl(0, 0, 3)), 0);
    EXPECT_EQ(raised.GetSide(QelVector_cl(-7, 9, 2)), 1); // exactly on the plane

    QelPlane_cl collinear(1, 2, 3, 4);
    // Points on one line define no normal. The function returns 0 and keeps the old plane, so the
    // return value is the only sign of failure.
    EXPECT_EQ(collinear.SetFromPoints(QelVector_cl(0, 0, 0), QelVector_cl(1, 1, 1), QelVector_cl(2, 2, 2)),
              0);
    EXPECT_EQ(collinear.d, 4.0f); // unchanged
    // A constructor cannot return a result; after using this one, the call operator is the way to
    // notice that the points were degenerate.
    QelPlane_cl degenerate(QelVector_cl(1, 1, 1), QelVector_cl(1, 1, 1), QelVector_cl(3, 3, 3));
    EXPECT_EQ(degenerate(), 1); // d was never set

    QelPlane_cl unnormalised;
    // The normal is stored as given, with length 2, and d is -(2·2) = -4. Distances then scale
    // with it: (0, 3, 0) lies 1 away from the plane y = 2 but yields 2·3 - 4 = 2.
    unnormalised.SetFromPointAndNormal(QelVector_cl(1, 2, 3), QelVector_cl(0, 2, 0));
    EXPECT_EQ(unnormalised.ny, 2.0f);
    EXPECT_EQ(unnormalised.d, -4.0f);
    EXPECT_EQ(unnormalised.GetDistance(QelVector_cl(0, 3, 0)), 2.0f);
}

TEST(Plane, CallOperatorReportsAnUnsetPlane)
{
    EXPECT_EQ(QelPlane_cl()(), 1);
    EXPECT_EQ(QelPlane_cl(0, 0, 0, 0)(), 1);
    EXPECT_EQ(QelPlane_cl(0, 0, 1, 0)(), 0);
    // All four values have to be zero for the plane to count as unset; d alone is enough to make
    // it set. Note the sense: 1 means unset, while the matrices return 1 when something is
    // nonzero.
    EXPECT_EQ(QelPlane_cl(0, 0, 0, 1)(), 0);
}

TEST(BoundingBox, DefaultIsEmptyAndGrowsFromTheFirstPoint)
{
    QelBoundingBox_cl box;
    // The empty box is inverted, with the minimum above the maximum. The first point is smaller
    // than one and larger than the other, so Inflate needs no special case for it.
    EXPECT_EQ(box.m_vMin.x, FLT_MAX);
    EXPECT_EQ(box.m_vMax.z, -FLT_MAX);
    box.Inflate(QelVector_cl(1, -2, 3));
    EXPECT_TRUE(VectorNear(box.m_vMin, QelVector_cl(1, -2, 3), 0.0f));
    EXPECT_TRUE(VectorNear(box.m_vMax, QelVector_cl(1, -2, 3), 0.0f));
    // Each of these moves one corner only, component by component: the minimum becomes (0, -2, 0)
    // because -2 is already lower than 0, and the maximum becomes (1, 0, 9).
    box.InflateMin(QelVector_cl(0, 0, 0));
    box.InflateMax(QelVector_cl(0, 0, 9));
    EXPECT_TRUE(VectorNear(box.m_vMin, QelVector_cl(0, -2, 0), 0.0f));
    EXPECT_TRUE(VectorNear(box.m_vMax, QelVector_cl(1, 0, 9), 0.0f));
    EXPECT_TRUE(VectorNear(box.GetCenter(), QelVector_cl(0.5f, -1, 4.5f), 0.0f));
}

TEST(BoundingBox, CornersAndPlaneDistances)
{
    QelBoundingBox_cl box(1, 2, 3, 4, 5, 6);
    QelVector_cl corners[8];
    box.GetCorners(corners);
    // The corner index works as three bits: 4 selects the maximum x, 2 the maximum y and 1 the
    // maximum z. Corner 5 is thus (4, 2, 6). Code that picks corners by index depends on this
    // order.
    const QelVector_cl expected[8] = {{1, 2, 3}, {1, 2, 6}, {1, 5, 3}, {1, 5, 6},
                                      {4, 2, 3}, {4, 2, 6}, {4, 5, 3}, {4, 5, 6}};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(VectorNear(corners[i], expected[i], 0.0f)) << "corner " << i;

    QelPlane_cl diagonal(1, 1, 1, -10);
    // The nearest corner is (1, 2, 3) with 6 - 10 = -4, the farthest (4, 5, 6) with 15 - 10 = 5.
    // The values are signed, so opposite signs mean that the plane cuts the box.
    EXPECT_FLOAT_EQ(box.GetMinDistanceToPlane(diagonal), -4.0f);
    EXPECT_FLOAT_EQ(box.GetMaxDistanceToPlane(diagonal), 5.0f);
    // The start values are kept when every corner is farther out.
    QelBoundingBox_cl far(2e8f, 0, 0, 3e8f, 0, 0);
    // The corners are at least 2e8 away, but the search starts at 1e8 and only goes down. A result
    // of 1e8 is therefore a ceiling and not a measured distance.
    EXPECT_EQ(far.GetMinDistanceToPlane(QelPlane_cl(1, 0, 0, 0)), 1e8f);

    BBox_t ints = {-3, 0, 1, 0, 5, 2};
    QelBoundingBox_cl fromInts;
    fromInts.SetFromIntBox(ints);
    EXPECT_TRUE(VectorNear(fromInts.m_vMin, QelVector_cl(-3, 0, 1), 0.0f));
    EXPECT_TRUE(VectorNear(fromInts.m_vMax, QelVector_cl(0, 5, 2), 0.0f));
}

TEST(IntBox, SetRoundsHalvesToEvenAndAddsTheBorder)
{
    BBox_t box;
    // Each value is rounded first and then moved outwards by the border: the minimum x 0.5 becomes
    // 0 and then -1, the minimum y 1.5 becomes 2 and then 1, and the maximum x 2.5 becomes 2 and
    // then 3.
    box.Set(QelBoundingBox_cl(0.5f, 1.5f, -1.5f, 2.5f, 2.49f, 3.5f), 1);
    EXPECT_EQ(box.m_iMinX, -1);
    EXPECT_EQ(box.m_iMinY, 1);
    EXPECT_EQ(box.m_iMinZ, -3);
    EXPECT_EQ(box.m_iMaxX, 3);
    EXPECT_EQ(box.m_iMaxY, 3);
    EXPECT_EQ(box.m_iMaxZ, 5);

    // Without a border the rounding shows directly: -0.5 goes to 0 and -2.5 to -2, the even
    // neighbours, while 0.49 and 0.51 go to the nearest integer.
    box.Set(QelBoundingBox_cl(-0.5f, -2.5f, 0.49f, 0.51f, -0.5f, 1e9f), 0);
    EXPECT_EQ(box.m_iMinX, 0);
    EXPECT_EQ(box.m_iMinY, -2);
    EXPECT_EQ(box.m_iMinZ, 0);
    EXPECT_EQ(box.m_iMaxX, 1);
    EXPECT_EQ(box.m_iMaxY, 0);
    EXPECT_EQ(box.m_iMaxZ, 1000000000);
}

TEST(IntBox, SetSaturatesOutOfRangeCornersSoAnEmptyBoxStaysEmpty)
{
    BBox_t empty;
    // The default corners of ±FLT_MAX do not fit an int. They are clamped to its limits before the
    // border of 2 is applied, so the minimum stays far above the maximum and the box overlaps
    // nothing.
    empty.Set(QelBoundingBox_cl(), 2);
    EXPECT_EQ(empty.m_iMinX, INT_MAX - 2);
    EXPECT_EQ(empty.m_iMaxX, INT_MIN + 2);
    BBox_t any = {-100, -100, -100, 100, 100, 100};
    EXPECT_EQ(empty.Overlaps(any), 0);
    EXPECT_EQ(any.Overlaps(empty), 0);

    BBox_t huge;
    // The border is applied with saturation as well: INT_MIN minus INT_MAX stays INT_MIN instead
    // of wrapping to a positive number. NaN counts as 0, which the border takes to -INT_MAX, one
    // above INT_MIN.
    huge.Set(QelBoundingBox_cl(-3e9f, NAN, 0, 3e9f, 0, INFINITY), INT_MAX);
    EXPECT_EQ(huge.m_iMinX, INT_MIN);
    EXPECT_EQ(huge.m_iMinY, -INT_MAX);
    EXPECT_EQ(huge.m_iMaxX, INT_MAX);
    EXPECT_EQ(huge.m_iMaxZ, INT_MAX);
}

TEST(IntBox, OverlapExpandAndCentre)
{
    const BBox_t base = {0, 0, 0, 10, 10, 10};
    struct Case
    {
        BBox_t other;
        int overlaps;
    };
    // Bounds are inclusive, so boxes that share just a face or a corner overlap. The separated
    // cases miss on one axis each, which checks every axis by itself.
    const Case cases[] = {
        {{10, 0, 0, 20, 10, 10}, 1},   // shares the face x = 10
        {{-5, -5, -5, 0, 0, 0}, 1},    // shares one corner
        {{11, 0, 0, 20, 10, 10}, 0},   // beyond on x
        {{0, -9, 0, 10, -1, 10}, 0},   // beyond on y
        {{0, 0, 11, 10, 10, 12}, 0},   // beyond on z
        {{2, 2, 2, 3, 3, 3}, 1},       // inside
        {{-1, -1, -1, 11, 11, 11}, 1}, // around
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(base.Overlaps(c.other), c.overlaps) << c.other.m_iMinX << "," << c.other.m_iMinY;
        // The result must not depend on which box is asked.
        EXPECT_EQ(c.other.Overlaps(base), c.overlaps);
    }

    BBox_t grown = base;
    // Expand forms the union axis by axis: x takes the lower -5 but keeps 10, y keeps 0 but takes
    // 20, and z already covers 2 to 9.
    grown.Expand({-5, 3, 2, 4, 20, 9});
    const BBox_t expected = {-5, 0, 0, 10, 20, 10};
    EXPECT_EQ(std::memcmp(&grown, &expected, sizeof(BBox_t)), 0);

    // Integer division cuts towards zero: -3/2 gives -1, not -2, and 3/2 gives 1. On z the sum
    // INT_MAX - 7 still fits an int.
    BBox_t centre = {-3, 0, -7, 0, 3, INT_MAX};
    EXPECT_EQ(centre.GetCenterX(), -1);
    EXPECT_EQ(centre.GetCenterY(), 1);
    EXPECT_EQ(centre.GetCenterZ(), (INT_MAX - 7) / 2);
}
