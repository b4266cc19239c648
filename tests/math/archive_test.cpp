// Archive forms of the math types: field order, both operator forms, and the direction following
// the archive rather than the operator.
#include "mathtestutil.hpp"

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapiquaternion.hpp>
#include <engine/qelapivector.hpp>

#include <gtest/gtest.h>

#include <vector>

using mathtest::PayloadFloats;
using mathtest::ReadArchive;
using mathtest::WriteArchive;

// Looks at the floats as they lie in the archive, so a changed order is noticed even where writing
// and reading would still agree with each other.
TEST(MathArchive, FieldOrders)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<float> expected;
    };
    QelVector_cl v(1, 2, 3);
    // The archive stores the fourth float as well. The constructor with three arguments leaves it
    // 0, as the payload in the direction test shows, so it gets a value that can be told apart.
    v[3] = 4;
    QelPlane_cl plane(5, 6, 7, 8);
    QelBoundingBox_cl box(1, 2, 3, 4, 5, 6);
    QelMatrix3x3_cl m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    QelMatrix4x4_cl m4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    QelQuaternion_cl q(1, 2, 3, 4);
    // The box is stored as two groups of four floats, each filled up with a 0, while the 3 x 3
    // matrix is nine floats without filling.
    const Case cases[] = {
        {"vector", WriteArchive([&](VArchive& ar) { ar << v; }), {1, 2, 3, 4}},
        {"plane", WriteArchive([&](VArchive& ar) { ar << plane; }), {5, 6, 7, 8}},
        {"box", WriteArchive([&](VArchive& ar) { ar << box; }), {1, 2, 3, 0, 4, 5, 6, 0}},
        {"matrix3", WriteArchive([&](VArchive& ar) { ar << m3; }), {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"matrix4",
         WriteArchive([&](VArchive& ar) { ar << &m4; }),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"quaternion", WriteArchive([&](VArchive& ar) { ar << q; }), {4, 1, 2, 3}}, // w first
    };
    for (const Case& c : cases)
        EXPECT_EQ(PayloadFloats(c.bytes), c.expected) << c.name;
}

TEST(MathArchive, RoundTripsRestoreEveryFloat)
{
    QelVector_cl v(1.5f, -2, 3);
    v[3] = 0.25f;
    QelPlane_cl plane(0, 1, 0, -7);
    QelBoundingBox_cl box; // the empty box's extreme floats survive too
    QelMatrix3x3_cl m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    QelMatrix4x4_cl m4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    QelQuaternion_cl q(0.1f, 0.2f, 0.3f, 0.9f);
    std::vector<uint8_t> bytes = WriteArchive(
        [&](VArchive& ar)
        {
            ar << v << plane << &box;
            ar << m3 << m4 << &q;
        });

    QelVector_cl v2;
    QelPlane_cl plane2;
    // Starts as a box of zeros, so the extreme values of the empty box can come from the archive
    // alone.
    QelBoundingBox_cl box2(0, 0, 0, 0, 0, 0);
    QelMatrix3x3_cl m32;
    QelMatrix4x4_cl m42;
    QelQuaternion_cl q2;
    // The order must be that of the writing. Plane, box, 3 x 3 matrix and quaternion change
    // between pointer and reference here, which works because both forms store the same floats.
    ReadArchive(bytes,
                [&](VArchive& ar)
                {
                    ar >> v2 >> &plane2 >> box2;
                    ar >> &m32 >> m42 >> q2;
                });
    EXPECT_EQ(v2[0], 1.5f);
    EXPECT_EQ(v2[1], -2.0f);
    EXPECT_EQ(v2[2], 3.0f);
    EXPECT_EQ(v2[3], 0.25f);
    // Comparing bytes is stricter than comparing values: even 0 and -0 would differ.
    EXPECT_EQ(std::memcmp(&plane2, &plane, sizeof(plane)), 0);
    EXPECT_EQ(std::memcmp(&box2, &box, sizeof(box)), 0);
    EXPECT_EQ(std::memcmp(&m32, &m3, sizeof(m3)), 0);
    EXPECT_TRUE(m42 == m4);
    EXPECT_EQ(q2 == q, 1);
}

TEST(MathArchive, DirectionFollowsTheArchiveNotTheOperator)
{
    QelVector_cl v(7, 8, 9);
    QelQuaternion_cl q(1, 2, 3, 4);
    // Written with >>: the archive is saving, so these write.
    std::vector<uint8_t> bytes = WriteArchive([&](VArchive& ar) { ar >> v >> &q; });
    EXPECT_EQ(PayloadFloats(bytes), (std::vector<float>{7, 8, 9, 0, 4, 1, 2, 3}));

    // Read with <<: the archive is loading, so these read.
    QelVector_cl v2;
    // All zeros differs from q, so the equality below shows that << really read.
    QelQuaternion_cl q2(0, 0, 0, 0);
    ReadArchive(bytes, [&](VArchive& ar) { ar << &v2 << q2; });
    EXPECT_EQ(v2 != v, 0);
    EXPECT_EQ(q2 == q, 1);
}
