// Matrices.
#include "mathtestutil.hpp"

#include <engine/qelapimath.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiquelta.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using mathtest::MatrixNear;
using mathtest::VectorNear;

namespace
{
// The second Euler angle stays within ±89 degrees, short of the ±90 where the other two turn about
// the same axis. The generator comes in by reference and moves on with each draw, so successive
// calls return different rotations.
QelMatrix3x3_cl RandomRotation(std::mt19937& random)
{
    std::uniform_real_distribution<float> angle(-179.0f, 179.0f);
    std::uniform_real_distribution<float> tilt(-89.0f, 89.0f);
    QelMatrix3x3_cl m;
    Quelta::Math.EulerToMatrix(angle(random), tilt(random), angle(random), m);
    return m;
}

// Row-major product to check operator*= against: element (row, col) sits at row * 4 + col. For
// example r[6], row 1 and column 2, is a[4]·b[2] + a[5]·b[6] + a[6]·b[10] + a[7]·b[14].
QelMatrix4x4_cl ReferenceProduct(const QelMatrix4x4_cl& a, const QelMatrix4x4_cl& b)
{
    QelMatrix4x4_cl r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
        {
            // The product of two floats is exact in a double, so rounding enters only through the
            // additions and the final conversion.
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += double(a[row * 4 + k]) * double(b[k * 4 + col]);
            r[row * 4 + col] = float(sum);
        }
    return r;
}
} // namespace

TEST(Matrix3x3, ColumnsStorageAndProducts)
{
    QelMatrix3x3_cl identity;
    EXPECT_TRUE(MatrixNear(identity, QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), 0.0f));

    // Three vectors are taken as columns, while nine floats are taken row by row. Storage is by
    // rows, so the first component of the second vector lands in m[1].
    QelMatrix3x3_cl m(QelVector_cl(1, 2, 3), QelVector_cl(4, 5, 6), QelVector_cl(7, 8, 9));
    EXPECT_EQ(m[1], 4.0f); // row 0, column 1
    EXPECT_EQ(m[3], 2.0f); // row 1, column 0
    QelVector_cl c0, c1, c2;
    m.GetVectors(c0, c1, c2);
    EXPECT_TRUE(VectorNear(c1, QelVector_cl(4, 5, 6), 0.0f));
    EXPECT_EQ(m.GetFloatPtr()[8], 9.0f);

    QelMatrix3x3_cl a(1, 2, 0, 0, 1, 3, 4, 0, 1), b(2, 0, 1, 1, 1, 0, 0, 3, 1);
    // Row 0 of a times column 0 of b: 1·2 + 2·1 + 0·0 = 4. Small integers are exact in float,
    // which allows a tolerance of zero.
    QelMatrix3x3_cl expected(4, 2, 1, 1, 10, 3, 8, 3, 5);
    EXPECT_TRUE(MatrixNear(a * b, expected, 0.0f));
    QelMatrix3x3_cl product = a;
    product *= b;
    EXPECT_TRUE(MatrixNear(product, expected, 0.0f));
    // Both functions overwrite their first argument, hence the copies. The name tells on which
    // side that argument stands: Left gives left·b, Right gives b·right.
    QelMatrix3x3_cl left = a, right = a;
    Quelta::Math.MultMatrixLeft(left, b);
    Quelta::Math.MultMatrixRight(right, b);
    EXPECT_TRUE(MatrixNear(left, a * b, 0.0f));
    EXPECT_TRUE(MatrixNear(right, b * a, 0.0f));

    // Transposes in place, so it has to come after the last use of a as a factor.
    a.Transpose();
    EXPECT_TRUE(MatrixNear(a, QelMatrix3x3_cl(1, 0, 4, 2, 1, 0, 0, 3, 1), 0.0f));
    EXPECT_EQ(QelMatrix3x3_cl(0, 0, 0, 0, 0, 0, 0, 0, 0)(), 0);
    // The call operator returns 1 as soon as one element is nonzero. Here that is the last one and
    // it is negative, so neither an early stop nor a test for "greater than zero" would pass.
    EXPECT_EQ(QelMatrix3x3_cl(0, 0, 0, 0, 0, 0, 0, 0, -1)(), 1);
}

TEST(Matrix3x3, InvertIsTheTransposeOverTheDeterminant)
{
    // A fixed seed repeats the same generator sequence on every run, so a failing matrix can be
    // reproduced.
    std::mt19937 random(3);
    for (int i = 0; i < 20; ++i)
    {
        QelMatrix3x3_cl rotation = RandomRotation(random);
        QelMatrix3x3_cl inverse = rotation, transpose = rotation;
        // Invert works in place and returns 1 on success. A rotation has determinant 1, so
        // dividing the transpose by it changes nothing and the result is the true inverse.
        EXPECT_EQ(inverse.Invert(), 1);
        transpose.Transpose();
        EXPECT_TRUE(MatrixNear(inverse, transpose, 1e-5f));
        EXPECT_TRUE(MatrixNear(inverse * rotation, QelMatrix3x3_cl(), 1e-5f));
    }

    // For anything but a rotation the result is the scaled transpose that callers rely on, not
    // the inverse: diag(2, 2, 2) gives diag(1/8, 1/8, 1/8).
    QelMatrix3x3_cl scaled(2, 1, 0, 0, 2, 0, 0, 0, 2);
    // The determinant is 8 and every element of the transpose is divided by it: 2/8 = 0.25 on the
    // diagonal, and the 1 moves from row 0, column 1 to row 1, column 0 as 0.125.
    EXPECT_EQ(scaled.Invert(), 1);
    EXPECT_TRUE(MatrixNear(scaled, QelMatrix3x3_cl(0.25f, 0, 0, 0.125f, 0.25f, 0, 0, 0, 0.25f), 1e-7f));

    QelMatrix3x3_cl zero(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(zero.Invert(), 0);
    EXPECT_EQ(zero(), 0);
    // Row 1 is twice row 0, so the determinant is 0. Invert then returns 0 and leaves the matrix
    // as it was, so callers must look at the return value.
    QelMatrix3x3_cl singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
    EXPECT_EQ(singular.Invert(), 0);
    EXPECT_TRUE(MatrixNear(singular, QelMatrix3x3_cl(1, 2, 3, 2, 4, 6, 0, 0, 1), 0.0f));
}

TEST(Matrix3x3, AxisAngleRotatesCounterClockwise)
{
    QelMatrix3x3_cl m;
    // The angle is in degrees, and the axis is brought to unit length inside: the length 2 does
    // not scale the result.
    EXPECT_EQ(m.SetAxisAngle(QelVector_cl(0, 0, 2), 90), 1);
    QelVector_cl x(1, 0, 0);
    x.MultiplyByMatrix(m);
    EXPECT_TRUE(VectorNear(x, QelVector_cl(0, 1, 0), 1e-6f));

    QelMatrix3x3_cl euler;
    Quelta::Math.EulerToMatrix(0, 0, 30, euler); // about x
    EXPECT_EQ(m.SetAxisAngle(QelVector_cl(1, 0, 0), 30), 1);
    EXPECT_TRUE(MatrixNear(m, euler, 1e-6f));

    // The matrix is filled with twos first, so the identity found below can only have been written
    // by SetAxisAngle. An axis this short counts as having no direction: the call returns 0 but
    // still resets the matrix.
    m.Set(2, 0, 0, 0, 2, 0, 0, 0, 2);
    EXPECT_EQ(m.SetAxisAngle(QelVector_cl(0, 0, 0.00005f), 45), 0);
    EXPECT_TRUE(MatrixNear(m, QelMatrix3x3_cl(), 0.0f));
}

TEST(Matrix3x3, NormalizeScalesColumnsAndLeavesAZeroColumn)
{
    // Column 0 has length 5, so 3 and 4 become 0.6 and 0.8. The zero column has no length to
    // divide by and stays zero. The last column keeps its sign.
    QelMatrix3x3_cl m(QelVector_cl(3, 0, 4), QelVector_cl(0, 0, 0), QelVector_cl(0, -2, 0));
    m.Normalize();
    EXPECT_TRUE(MatrixNear(
        m, QelMatrix3x3_cl(QelVector_cl(0.6f, 0, 0.8f), QelVector_cl(), QelVector_cl(0, -1, 0)), 1e-7f));
}

TEST(Matrix3x3, ExtendAndText)
{
    QelMatrix3x3_cl m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    QelMatrix4x4_cl plain = m.Extend();
    EXPECT_TRUE(plain == QelMatrix4x4_cl(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1));
    // The translation goes into the right-hand column, elements 3, 7 and 11. Without an argument
    // it is zero.
    QelMatrix4x4_cl moved = m.Extend(QelVector_cl(10, 11, 12));
    EXPECT_TRUE(moved == QelMatrix4x4_cl(1, 2, 3, 10, 4, 5, 6, 11, 7, 8, 9, 12, 0, 0, 0, 1));

    EXPECT_STREQ(QelMatrix3x3_cl().ToString().GetSafeStr(),
                 "1.000000/0.000000/0.000000/0.000000/1.000000/0.000000/0.000000/0.000000/1.000000");
    std::string text = QelMatrix4x4_cl().ToString().GetSafeStr();
    // Sixteen numbers are joined by fifteen slashes, with none at the end.
    EXPECT_EQ(std::count(text.begin(), text.end(), '/'), 15);
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test. The prefix covers elements 0 to 5.
    EXPECT_EQ(text.rfind("1.000000/0.000000/0.000000/0.000000/0.000000/1.000000", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 8), "1.000000");
}

TEST(Matrix4x4, ProductMatchesTheReferenceAndMayAliasItself)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    for (int i = 0; i < 50; ++i)
    {
        QelMatrix4x4_cl a, b;
        for (int e = 0; e < 16; ++e)
        {
            a[e] = value(random);
            b[e] = value(random);
        }
        QelMatrix4x4_cl expected = ReferenceProduct(a, b);
        QelMatrix4x4_cl product = a;
        product *= b;
        // A sum can reach 4·10·10 = 400, where neighbouring floats are about 3e-5 apart, so the
        // tolerance leaves room for a few rounding steps.
        for (int e = 0; e < 16; ++e)
            EXPECT_NEAR(product[e], expected[e], 1e-4f);
        QelMatrix4x4_cl squared = a;
        // Both operands are the same object. Writing result elements before all inputs were read
        // would spoil the later sums. The expected value is taken from a, since squared is
        // overwritten.
        squared *= squared;
        QelMatrix4x4_cl expectedSquare = ReferenceProduct(a, a);
        for (int e = 0; e < 16; ++e)
            EXPECT_NEAR(squared[e], expectedSquare[e], 1e-4f);
    }

    // Transforms compose as column-vector maps: (T·R) applied to v is T(R(v)).
    QelMatrix3x3_cl rotation;
    rotation.SetAxisAngle(QelVector_cl(0, 0, 1), 90);
    QelMatrix4x4_cl transform = QelMatrix3x3_cl().Extend(QelVector_cl(5, 0, 0));
    // The rotation acts first, then the shift by 5 along x, so the translation stays (5, 0, 0). In
    // the opposite order it would be turned to (0, 5, 0).
    transform *= rotation.Extend();
    QelVector_cl t;
    transform.GetTranslation(t);
    EXPECT_TRUE(VectorNear(t, QelVector_cl(5, 0, 0), 0.0f));
    QelVector_cl col0, col1, col2;
    transform.GetVectors(col0, col1, col2);
    EXPECT_TRUE(VectorNear(col0, QelVector_cl(0, 1, 0), 1e-6f));
}

TEST(Matrix4x4, RotationPartVectorsDeterminantAndComparison)
{
    QelMatrix4x4_cl m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    QelMatrix3x3_cl r;
    m.GetRotationMatrix(r);
    EXPECT_TRUE(MatrixNear(r, QelMatrix3x3_cl(1, 2, 3, 5, 6, 7, 9, 10, 11), 0.0f));
    // Only the upper left 3x3 block is replaced; the translation 4, 8, 12 and the bottom row stay.
    m.SetRotationMatrix(QelMatrix3x3_cl(-1, -2, -3, -4, -5, -6, -7, -8, -9));
    EXPECT_TRUE(m == QelMatrix4x4_cl(-1, -2, -3, 4, -4, -5, -6, 8, -7, -8, -9, 12, 13, 14, 15, 16));
    // Perpendicular columns of lengths 1, 2 and 3 give the determinant 6. Normalize brings each to
    // length 1 and leaves the translation in m[3] alone.
    m.SetVectors(QelVector_cl(1, 0, 0), QelVector_cl(0, 2, 0), QelVector_cl(0, 0, 3));
    EXPECT_FLOAT_EQ(m.GetMatrixDeterminant(), 6.0f);
    m.Normalize();
    EXPECT_FLOAT_EQ(m.GetMatrixDeterminant(), 1.0f);
    EXPECT_EQ(m[3], 4.0f);

    QelMatrix4x4_cl positiveZero, negativeZero;
    positiveZero[1] = 0.0f;
    negativeZero[1] = -0.0f;
    // As floats 0.0 and -0.0 compare equal; only the sign bit differs. Use MatrixNear where that
    // difference must not matter.
    EXPECT_TRUE(positiveZero != negativeZero); // byte-wise
    negativeZero.Clear();
    EXPECT_EQ(negativeZero(), 0);
    negativeZero.Identity();
    EXPECT_TRUE(negativeZero == QelMatrix4x4_cl());
}

TEST(Matrix4x4, ProjectionMatricesUseOpenGLPositions)
{
    QelMatrix4x4_cl p;
    // The far distance comes before the near one: 100, then 1. That gives -(100 + 1)/(100 - 1) in
    // element 10 and -2·100·1/(100 - 1) in element 14.
    p.CreateProjectionMatrix(-1, 1, -1, 1, 100, 1);
    QelMatrix4x4_cl expected;
    // A new matrix is the identity, and its 1 in element 15 has to go, because a perspective
    // matrix has 0 there.
    expected.Clear();
    expected[0] = 1;
    expected[5] = 1;
    expected[10] = -101.0f / 99.0f;
    expected[11] = -1;
    expected[14] = -200.0f / 99.0f;
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(p[i], expected[i]) << "element " << i;

    QelMatrix4x4_cl offCentre;
    // An asymmetric frustum with near distance 2: element 0 is 2·2/(2 - 0) = 2, element 8 is (2 +
    // 0)/(2 - 0) = 1, and element 9 is (3 - 1)/(3 + 1) = 0.5.
    offCentre.CreateProjectionMatrix(0, 2, -1, 3, 10, 2);
    EXPECT_FLOAT_EQ(offCentre[0], 2.0f);
    EXPECT_FLOAT_EQ(offCentre[5], 1.0f);
    EXPECT_FLOAT_EQ(offCentre[8], 1.0f);
    EXPECT_FLOAT_EQ(offCentre[9], 0.5f);
    EXPECT_EQ(offCentre[15], 0.0f);

    // A 320 by 240 image plane at distance 160: 90 degrees across.
    QelMatrix4x4_cl screen, frustum;
    screen.CreateProjectionMatrix(160, 1000, 2);
    // The half sizes 160 and 120 at distance 160 shrink to 2 and 1.5 at the near distance 2. The
    // comparison is exact, so both overloads must arrive at identical floats.
    frustum.CreateProjectionMatrix(-2, 2, -1.5f, 1.5f, 1000, 2);
    EXPECT_TRUE(screen == frustum);
    EXPECT_FLOAT_EQ(screen[0], 1.0f);
}
