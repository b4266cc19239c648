// Quaternions.
#include "mathtestutil.hpp"

#include <engine/qelapimath.hpp>
#include <engine/qelapiquaternion.hpp>
#include <engine/qelapiquelta.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using mathtest::MatrixNear;
using mathtest::SameRotation;
using mathtest::VectorNear;

namespace
{
// Sine and cosine of 45 degrees, the half angle of a 90 degree turn.
const float kHalfSqrt2 = 0.70710678f;

// Normalising four normally distributed components gives directions spread evenly over the unit
// sphere. Negative w is therefore as likely as positive, and the tests also meet quaternions whose
// angle exceeds 180 degrees.
QelQuaternion_cl RandomUnit(std::mt19937& random)
{
    std::normal_distribution<float> component(0.0f, 1.0f);
    QelQuaternion_cl q(component(random), component(random), component(random), component(random));
    q.Normalize();
    return q;
}
} // namespace

TEST(Quaternion, ConstructionAndAccess)
{
    QelQuaternion_cl identity;
    EXPECT_EQ(identity == QelQuaternion_cl(0, 0, 0, 1), 1);
    QelVector_cl v(1, 2, 3);
    // The quaternion takes all four floats of the vector, so the fourth one, cleared by the
    // vector's constructor, has to be set to become w.
    v[3] = 4;
    QelQuaternion_cl copied(v);
    EXPECT_EQ(copied == QelQuaternion_cl(1, 2, 3, 4), 1);
    EXPECT_EQ(copied[3], 4.0f);
    EXPECT_STREQ(copied.ToString().GetSafeStr(), "1.000000/2.000000/3.000000/4.000000");

    // Set(vector) takes Euler angles, unlike the vector constructor.
    QelQuaternion_cl fromAngles;
    fromAngles.Set(QelVector_cl(90, 0, 0));
    EXPECT_TRUE(SameRotation(fromAngles, QelQuaternion_cl(0, 0, -kHalfSqrt2, kHalfSqrt2), 1e-6f));
    const float angles[3] = {90, 0, 0};
    // An array of three floats is read as Euler angles too. The zero tolerance demands the same
    // components as Set gives, up to a common sign.
    EXPECT_TRUE(SameRotation(QelQuaternion_cl(angles), fromAngles, 0.0f));
    copied.Identity();
    EXPECT_EQ(copied == QelQuaternion_cl(), 1);
}

TEST(Quaternion, EulerAndBothTransformSenses)
{
    QelQuaternion_cl q;
    // The first angle turns about z. The z component comes out negative, which is why
    // PreTransformVector, not TransformVector, takes x to +y below.
    q.SetEuler(90, 0, 0);
    EXPECT_NEAR(q.x, 0.0f, 1e-7f);
    EXPECT_NEAR(q.y, 0.0f, 1e-7f);
    EXPECT_NEAR(q.z, -kHalfSqrt2, 1e-6f);
    EXPECT_NEAR(q.w, kHalfSqrt2, 1e-6f);
    EXPECT_TRUE(VectorNear(q.PreTransformVector(QelVector_cl(1, 0, 0)), QelVector_cl(0, 1, 0), 1e-6f));
    EXPECT_TRUE(VectorNear(q.TransformVector(QelVector_cl(1, 0, 0)), QelVector_cl(0, -1, 0), 1e-6f));

    // PreTransformVector applies ToMatrix, TransformVector its transpose, for any rotation.
    std::mt19937 random(17);
    for (int i = 0; i < 50; ++i)
    {
        QelQuaternion_cl r = RandomUnit(random);
        QelMatrix3x3_cl m;
        r.ToMatrix(m);
        // Both matrix products overwrite the vector, so each gets its own copy of v:
        // MultiplyByMatrix computes M·v, and *= computes v·M.
        QelVector_cl v(1.5f, -2, 0.25f), mv = v, mtv = v;
        mv.MultiplyByMatrix(m);
        mtv *= m;
        EXPECT_TRUE(VectorNear(r.PreTransformVector(v), mv, 1e-5f));
        EXPECT_TRUE(VectorNear(r.TransformVector(v), mtv, 1e-5f));
    }
}

TEST(Quaternion, MatrixConversionsRoundTripOnEveryBranch)
{
    QelQuaternion_cl q;
    q.FromMatrix(QelMatrix3x3_cl());
    EXPECT_EQ(q == QelQuaternion_cl(), 1);

    // Rz(180): the trace is below 1, and z is the largest diagonal element.
    q.FromMatrix(QelMatrix3x3_cl(-1, 0, 0, 0, -1, 0, 0, 0, 1));
    EXPECT_TRUE(SameRotation(q, QelQuaternion_cl(0, 0, 1, 0), 1e-7f));

    const QelVector_cl axes[] = {QelVector_cl(1, 0, 0), QelVector_cl(0, 1, 0), QelVector_cl(0, 0, 1),
                                 QelVector_cl(1, 1, 0), QelVector_cl(-1, 2, 3)};
    // The trace is 1 + 2·cos(angle): 3 at 0 degrees, 0 at 120 and -1 at 180. Small angles thus
    // stay above the limit of 1, and the large ones go through the choice of the largest diagonal
    // element. At 180 degrees the coordinate axes select x, y and z in turn, and (1, 1, 0) makes x
    // and y tie.
    const float angles[] = {0, 30, 120, 179, 180};
    for (const QelVector_cl& axis : axes)
        for (float angle : angles)
        {
            QelMatrix3x3_cl m, back;
            m.SetAxisAngle(axis, angle);
            q.FromMatrix(m);
            EXPECT_NEAR(q.Norm(), 1.0f, 1e-6f);
            q.ToMatrix(back);
            // Comparing matrices instead of quaternions leaves the sign open, since q and −q give
            // the same matrix.
            EXPECT_TRUE(MatrixNear(back, m, 2e-6f)) << axis.ToString().GetSafeStr() << " " << angle;

            QelQuaternion_cl via3, via4;
            via3.Set(m);
            // The 4x4 overload must read only the rotation part: with the translation 7, 8, 9
            // added it still has to give exactly the same quaternion.
            via4.Set(m.Extend(QelVector_cl(7, 8, 9)));
            EXPECT_EQ(via3 == q, 1);
            EXPECT_EQ(via4 == q, 1);
        }

    // Starting from all nines shows that Get writes all sixteen elements, including the
    // translation and the bottom row.
    QelMatrix4x4_cl m4(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9), expected;
    QelQuaternion_cl(0, 0, 0, 1).Get(m4);
    EXPECT_TRUE(m4 == expected);
}

TEST(Quaternion, ProductComposesInTheMatrixConvention)
{
    // ToMatrix is the transpose of the usual matrix, so a product maps to the reversed matrix
    // product: ToMatrix(a·b) = ToMatrix(b)·ToMatrix(a).
    std::mt19937 random(23);
    for (int i = 0; i < 20; ++i)
    {
        QelQuaternion_cl a = RandomUnit(random), b = RandomUnit(random);
        QelMatrix3x3_cl ma, mb, mab;
        a.ToMatrix(ma);
        b.ToMatrix(mb);
        (a * b).ToMatrix(mab);
        EXPECT_TRUE(MatrixNear(mab, mb * ma, 1e-5f));

        // Division multiplies by the inverse of b on the right, which cancels the b next to it.
        // MaxAbsError also checks the sign, which SameRotation would let pass.
        QelQuaternion_cl quotient = (a * b) / b;
        EXPECT_LT(quotient.MaxAbsError(a), 1e-5f);
        QelQuaternion_cl inverse = a;
        inverse.Invert();
        EXPECT_TRUE(SameRotation(a * inverse, QelQuaternion_cl(), 1e-6f));
    }
    QelQuaternion_cl zero(0, 0, 0, 0);
    // Dividing by the zero quaternion yields the identity. Normalize and Invert leave a zero
    // quaternion unchanged, so no NaN arises in either case.
    EXPECT_EQ((QelQuaternion_cl(1, 2, 3, 4) / zero) == QelQuaternion_cl(), 1);
    zero.Normalize();
    zero.Invert();
    EXPECT_EQ(zero == QelQuaternion_cl(0, 0, 0, 0), 1);
}

TEST(Quaternion, AlgebraAndErrors)
{
    // These values and their sums, products and halves are exact in binary, so the results can be
    // compared with ==.
    QelQuaternion_cl a(1, 2, 3, 4), b(0.5f, -1, 0, 2);
    EXPECT_EQ((a + b) == QelQuaternion_cl(1.5f, 1, 3, 6), 1);
    EXPECT_EQ((a - b) == QelQuaternion_cl(0.5f, 3, 3, 2), 1);
    EXPECT_EQ((a * 2.0f) == QelQuaternion_cl(2, 4, 6, 8), 1);
    QelQuaternion_cl c = a;
    // Adding and subtracting b restores a, 0.5 halves it, and the identity as right factor changes
    // nothing.
    c += b;
    c -= b;
    c *= 0.5f;
    c *= QelQuaternion_cl();
    EXPECT_EQ(c == QelQuaternion_cl(0.5f, 1, 1.5f, 2), 1);
    EXPECT_FLOAT_EQ(a.DotProduct(b), 0.5f - 2 + 0 + 8);
    // Norm is the sum of squares, 1 + 4 + 9 + 16, without the root; Length takes the root. The two
    // agree only at 0 and 1.
    EXPECT_FLOAT_EQ(a.Norm(), 30.0f);
    EXPECT_FLOAT_EQ(a.Length(), std::sqrt(30.0f));
    c = a;
    c.Conjungate();
    EXPECT_EQ(c == QelQuaternion_cl(-1, -2, -3, 4), 1);
    // The Hamilton product of i and j is k.
    EXPECT_EQ((QelQuaternion_cl(1, 0, 0, 0) * QelQuaternion_cl(0, 1, 0, 0)) == QelQuaternion_cl(0, 0, 1, 0),
              1);

    EXPECT_EQ(a.MaxAbsError(a), 0.0f);
    // The component differences are 0.5, 3, 3 and 2; the largest counts.
    EXPECT_FLOAT_EQ(a.MaxAbsError(b), 3.0f);
    // The single difference of 1 comes back as 1, not divided by the four components, which would
    // give 0.25.
    EXPECT_EQ(QelQuaternion_cl(1, 0, 0, 0).MeanSquareError(QelQuaternion_cl(0, 0, 0, 0)), 1.0f);
}

TEST(Quaternion, AngleAxis)
{
    QelQuaternion_cl q;
    // The axis is normalised first, so its length 2 has no effect. Half of 60 degrees gives z =
    // sin 30° = 0.5 and w = cos 30° = 0.866.
    q.FromAngleAxis(QelVector_cl(0, 0, 2), 60);
    EXPECT_NEAR(q.z, 0.5f, 1e-6f);
    EXPECT_NEAR(q.w, 0.8660254f, 1e-6f);
    // The quaternion of +60° about an axis turns out the matrix of −60°, by the transposed convention.
    QelMatrix3x3_cl fromQuaternion, expected;
    q.ToMatrix(fromQuaternion);
    expected.SetAxisAngle(QelVector_cl(0, 0, 1), -60);
    EXPECT_TRUE(MatrixNear(fromQuaternion, expected, 1e-6f));

    QelVector_cl axis;
    float degrees = 0;
    q.ToAngleAxis(axis, degrees);
    EXPECT_NEAR(degrees, 60.0f, 1e-4f);
    EXPECT_TRUE(VectorNear(axis, QelVector_cl(0, 0, 0.25f), 1e-6f)); // length sin²(30°), not normalised
    // The same conversion with the arguments the other way round: angle first, then axis.
    q.Get(degrees, axis);
    EXPECT_NEAR(degrees, 60.0f, 1e-4f);

    QelQuaternion_cl unchanged(1, 2, 3, 4);
    // A zero axis leaves the quaternion as it was. QelMatrix3x3_cl::SetAxisAngle differs here: it
    // falls back to the identity.
    unchanged.FromAngleAxis(QelVector_cl(), 90);
    EXPECT_EQ(unchanged == QelQuaternion_cl(1, 2, 3, 4), 1);

    // The axis still holds the value from the earlier call, so finding it zero shows that
    // ToAngleAxis writes it even when there is no rotation.
    QelQuaternion_cl().ToAngleAxis(axis, degrees);
    EXPECT_EQ(degrees, 0.0f);
    EXPECT_FALSE(axis.IsNonZero());
}

TEST(Quaternion, AngleAxisOfARoundedUnitQuaternionIsNotNaN)
{
    // Rounding can leave w just above 1 (or below −1); acos would give NaN there.
    const float ws[] = {1.0000001f, -1.0000001f, 1.01f};
    for (float w : ws)
    {
        // The start values are neither NaN nor a correct answer: a return that left degrees
        // unwritten would be caught by the last check of the loop.
        QelVector_cl axis(9, 9, 9);
        float degrees = -1;
        QelQuaternion_cl(0, 0, 1e-4f, w).ToAngleAxis(axis, degrees);
        EXPECT_FALSE(std::isnan(degrees)) << w;
        EXPECT_FALSE(std::isnan(axis.x) || std::isnan(axis.y) || std::isnan(axis.z)) << w;
        // Beyond 1 the angle is that of w = 1, 2·0 = 0 degrees; below −1 it is 2·180 = 360. The
        // 1.01 shows that this holds for more than rounding errors.
        EXPECT_NEAR(degrees, w > 0 ? 0.0f : 360.0f, 1e-3f);
    }
}

TEST(Quaternion, SLerpTakesTheShorterArcAndMayNegateItsSecondArgument)
{
    QelQuaternion_cl a, b, r;
    // Half angles of 10 and 50 degrees give a dot product of cos 40° ≈ 0.77. It is positive, so b
    // is not negated by these calls and can still serve for the comparisons and for far.
    a.FromAngleAxis(QelVector_cl(0, 0, 1), 20);
    b.FromAngleAxis(QelVector_cl(0, 0, 1), 100);
    r.SLerp(a, b, 0);
    EXPECT_LT(r.MaxAbsError(a), 1e-6f);
    r.SLerp(a, b, 1);
    EXPECT_LT(r.MaxAbsError(b), 1e-6f);
    QelQuaternion_cl halfway;
    halfway.FromAngleAxis(QelVector_cl(0, 0, 1), 60);
    r.SLerp(a, b, 0.5f);
    EXPECT_LT(r.MaxAbsError(halfway), 1e-6f);

    // b on the far side: the caller's b comes back negated and the path is the short one.
    QelQuaternion_cl far = b * -1.0f;
    r.SLerp(a, far, 0.5f);
    // The second argument is changed in place, so a caller who needs it unaltered afterwards must
    // pass a copy.
    EXPECT_EQ(far == b, 1);
    EXPECT_LT(r.MaxAbsError(halfway), 1e-6f);

    // Nearly equal inputs (dot product 0.99995) interpolate linearly.
    QelQuaternion_cl p(0, 0, 0, 1), q(0, 0, std::sqrt(1 - 0.99995f * 0.99995f), 0.99995f);
    EXPECT_NEAR(p.DotProduct(q), 0.99995f, 1e-7f);
    r.SLerp(p, q, 0.25f);
    // Exact equality with the weighted sum shows that this branch does not normalise: the result
    // is slightly shorter than 1.
    EXPECT_EQ(r == p * 0.75f + q * 0.25f, 1);
}

TEST(Quaternion, SLerpNoAdjustIsNormalisedAndSafeForEqualInputs)
{
    QelQuaternion_cl a, b, r;
    a.FromAngleAxis(QelVector_cl(1, 0, 0), 10);
    // Half angles of 5 and 125 degrees give a dot product of cos 120° = -0.5. SLerp would negate b
    // here; this function goes the long way round, so the middle lies at (10 + 250)/2 = 130
    // degrees.
    b.FromAngleAxis(QelVector_cl(1, 0, 0), 250); // dot product < 0: no adjustment
    r.SLerpNoAdjust(a, b, 0.5f);
    QelQuaternion_cl expected;
    expected.FromAngleAxis(QelVector_cl(1, 0, 0), 130);
    EXPECT_LT(r.MaxAbsError(expected), 1e-5f);
    EXPECT_NEAR(r.Norm(), 1.0f, 1e-6f);

    // Equal inputs, and inputs whose dot product rounds above 1: the result is the input, not NaN.
    QelQuaternion_cl unit = a * 1.000001f;
    // Makes sure that the scaled copy really reaches the case in question; if it rounded to 1 or
    // less, the loop would prove nothing.
    EXPECT_GT(a.DotProduct(unit), 1.0f);
    const float ts[] = {0, 0.3f, 1};
    for (float t : ts)
    {
        r.SLerpNoAdjust(a, a, t);
        EXPECT_LT(r.MaxAbsError(a), 1e-6f) << t;
        r.SLerpNoAdjust(a, unit, t);
        EXPECT_LT(r.MaxAbsError(a), 1e-6f) << t;
    }
}

TEST(Quaternion, LogExpAndSquad)
{
    QelQuaternion_cl r;
    // Both zero cases are exact: the identity has no axis to divide out, and a zero logarithm
    // leads back to the identity.
    r.Log(QelQuaternion_cl());
    EXPECT_EQ(r == QelQuaternion_cl(0, 0, 0, 0), 1);
    r.Exp(QelQuaternion_cl(0, 0, 0, 0));
    EXPECT_EQ(r == QelQuaternion_cl(), 1);

    std::mt19937 random(29);
    for (int i = 0; i < 30; ++i)
    {
        QelQuaternion_cl q = RandomUnit(random), log, back;
        log.Log(q);
        EXPECT_EQ(log.w, 0.0f);
        back.Exp(log);
        // The error is measured without allowing for −q, so Log and Exp must preserve the sign of
        // the quaternion, also for negative w.
        EXPECT_LT(back.MaxAbsError(q), 1e-5f);

        QelQuaternion_cl inner;
        // With both neighbours equal to q the logarithms of the differences vanish, and the inner
        // point falls on q itself.
        inner.InnerQuadPoint(q, q, q);
        EXPECT_LT(inner.MaxAbsError(q), 1e-6f);

        QelQuaternion_cl p = RandomUnit(random), diff, expected, inverse = q;
        diff.LogDiff(q, p);
        inverse.Invert();
        // LogDiff(q, p) is Log(q⁻¹·p), with the inverse on the left. The match is exact, so
        // changing the order of operations in LogDiff can break this check through rounding alone.
        expected.Log(inverse * p);
        EXPECT_EQ(diff == expected, 1);
    }

    QelQuaternion_cl q0, q1, q2, q3;
    q0.FromAngleAxis(QelVector_cl(0, 0, 1), 0);
    q1.FromAngleAxis(QelVector_cl(0, 0, 1), 30);
    q2.FromAngleAxis(QelVector_cl(0, 1, 1), 70);
    q3.FromAngleAxis(QelVector_cl(1, 0, 1), 90);
    // The curve runs from q1 at 0 to q2 at 1. The outer keys q0 and q3 only shape it and are not
    // reached.
    r.SquadSpline4(q0, q1, q2, q3, 0);
    EXPECT_LT(r.MaxAbsError(q1), 1e-5f);
    r.SquadSpline4(q0, q1, q2, q3, 1);
    EXPECT_LT(r.MaxAbsError(q2), 1e-5f);
    r.SquadSpline4(q0, q1, q2, q3, 0.5f);
    EXPECT_NEAR(r.Norm(), 1.0f, 1e-6f);

    // With the inner points equal to the ends, Squad is the plain interpolation.
    QelQuaternion_cl squad, slerp;
    // Squad blends two interpolations. Here both run from q1 to q2, so they give the same point
    // and the blend cannot move it. SLerpNoAdjust is the counterpart because it leaves the signs
    // of its inputs alone.
    squad.Squad(q1, q1, q2, q2, 0.4f);
    slerp.SLerpNoAdjust(q1, q2, 0.4f);
    EXPECT_LT(squad.MaxAbsError(slerp), 1e-6f);
}
