// Frustums: planes set and read, the box pyramid's plane counts and refusals, and the overlap tests
// at their boundaries.
#include "messagecapture.hpp"

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapifrustum.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

float Length(const QelVector_cl& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float Distance(const QelPlane_cl& p, const QelVector_cl& v)
{
    return p.nx * v.x + p.ny * v.y + p.nz * v.z + p.d;
}

TEST(Frustum, WithoutPlanesEverythingOverlapsAndSetPlanesRefusesBadCounts)
{
    QelFrustum_cl frustum;
    EXPECT_EQ(frustum.GetNumPlanes(), 0);
    EXPECT_TRUE(frustum.Overlaps(BSphere_t{QelVector_cl(1e9f, 0, 0), 0.0f}));
    EXPECT_TRUE(frustum.Overlaps(BBox_t{0, 0, 0, 1, 1, 1}));
    EXPECT_TRUE(frustum.Overlaps(QelBoundingBox_cl(QelVector_cl(5, 5, 5), QelVector_cl(6, 6, 6))));

    QelPlane_cl planes[7];
    for (int i = 0; i < 7; ++i)
        planes[i] = QelPlane_cl(1, 0, 0, float(-i));
    EXPECT_TRUE(frustum.SetPlanes(2, planes));
    EXPECT_FALSE(frustum.SetPlanes(7, planes));
    EXPECT_FALSE(frustum.SetPlanes(-1, planes));
    ASSERT_EQ(frustum.GetNumPlanes(), 2) << "a refused count keeps the old planes";
    QelPlane_cl plane;
    EXPECT_TRUE(frustum.GetPlane(1, plane));
    EXPECT_EQ(plane.d, -1.0f);
    {
        qtest::MessageCapture capture;
        EXPECT_FALSE(frustum.GetPlane(2, plane));
        EXPECT_EQ(capture.Count(qtest::kAssert), 1);
    }
    frustum.Clear();
    EXPECT_EQ(frustum.GetNumPlanes(), 0);
    EXPECT_TRUE(frustum.Set(QelVector_cl(), QelVector_cl(), 1, 2, 3)) << "the second form does nothing";
    EXPECT_EQ(frustum.GetNumPlanes(), 0);
}

TEST(Frustum, TheBoxPyramidHasItsPlanesInOrderAndRefusesAnEyeInsideOrBehind)
{
    const QelBoundingBox_cl box(QelVector_cl(100, -10, -10), QelVector_cl(120, 10, 10));
    const QelVector_cl eye(0, 0, 0);
    struct Case
    {
        bool nearPlane;
        float far;
        int planes;
    } cases[] = {{false, 0.0f, 4}, {true, 0.0f, 5}, {false, 500.0f, 5}, {true, 500.0f, 6}};
    for (const Case& c : cases)
    {
        QelFrustum_cl frustum;
        ASSERT_TRUE(frustum.Set(eye, box, c.nearPlane, c.far));
        EXPECT_EQ(frustum.GetNumPlanes(), c.planes);
        QelPlane_cl first, last;
        frustum.GetPlane(0, first);
        frustum.GetPlane(unsigned(c.planes - 1), last);
        if (c.nearPlane)
        {
            // Through the box's nearest point, facing the eye.
            EXPECT_NEAR(Distance(first, QelVector_cl(100, 0, 0)), 0.0f, 1e-3f);
        }
        if (c.far != 0.0f)
        {
            // 500 along the viewing direction.
            EXPECT_NEAR(Distance(last, QelVector_cl(500, 0, 0)), 0.0f, 1e-3f);
        }
        // Behind the box, inside the sides and nearer than the far plane: inside every plane.
        EXPECT_TRUE(frustum.Overlaps(BSphere_t{QelVector_cl(200, 0, 0), 0.0f}));
        EXPECT_FALSE(frustum.Overlaps(BSphere_t{QelVector_cl(200, 50, 0), 1.0f})) << "beside the shadow";
        EXPECT_EQ(frustum.Overlaps(BSphere_t{QelVector_cl(50, 0, 0), 1.0f}), !c.nearPlane)
            << "in front of the box";
        EXPECT_EQ(frustum.Overlaps(BSphere_t{QelVector_cl(900, 0, 0), 1.0f}), c.far == 0.0f)
            << "beyond the far plane";
    }

    QelFrustum_cl frustum;
    ASSERT_TRUE(frustum.Set(eye, box, true, 0.0f));
    EXPECT_FALSE(frustum.Set(QelVector_cl(100, 0, 0), box, true, 0.0f)) << "the eye on a face is inside";
    EXPECT_EQ(frustum.GetNumPlanes(), 0);
    ASSERT_TRUE(frustum.Set(eye, box, true, 0.0f));
    // Beside the far end of a long box: its near end lies behind the eye's plane.
    const QelBoundingBox_cl longBox(QelVector_cl(0, -10, -10), QelVector_cl(1000, 10, 10));
    EXPECT_FALSE(frustum.Set(QelVector_cl(990, 20, 0), longBox, true, 0.0f))
        << "part of the box behind the eye";
    EXPECT_EQ(frustum.GetNumPlanes(), 0);
}

TEST(Frustum, AReferencePointOnTheViewLineStillGivesARectangleAroundTheBox)
{
    // The box's centre lies on the line from the eye through the fixed in-plane reference point.
    const QelVector_cl reference(121.03f, 18.03f, -1435.03f);
    const QelVector_cl centre = reference * 2.0f;
    const QelVector_cl half(20, 20, 20);
    const QelBoundingBox_cl box(centre - half, centre + half);
    QelFrustum_cl frustum;
    ASSERT_TRUE(frustum.Set(QelVector_cl(0, 0, 0), box, false, 0.0f));
    ASSERT_EQ(frustum.GetNumPlanes(), 4);
    for (unsigned int i = 0; i < 4; ++i)
    {
        QelPlane_cl plane;
        frustum.GetPlane(i, plane);
        EXPECT_NEAR(Length(QelVector_cl(plane.nx, plane.ny, plane.nz)), 1.0f, 1e-4f) << i;
        EXPECT_LT(Distance(plane, centre), 0.0f) << i;
    }
    // The silhouette is a proper rectangle: sides as long as the box is wide, at least.
    EXPECT_GT(Length(frustum.GetCorner(1) - frustum.GetCorner(0)), 30.0f);
    EXPECT_GT(Length(frustum.GetCorner(3) - frustum.GetCorner(0)), 30.0f);
    EXPECT_TRUE(frustum.Overlaps(BBox_t{int(centre.x) - 1, int(centre.y) - 1, int(centre.z) - 1,
                                        int(centre.x) + 1, int(centre.y) + 1, int(centre.z) + 1}));
}

TEST(Frustum, OverlapBoundariesOfBoxesAndSpheres)
{
    // One plane x = 10, inside below it.
    QelFrustum_cl frustum;
    const QelPlane_cl plane(1, 0, 0, -10);
    ASSERT_TRUE(frustum.SetPlanes(1, &plane));
    struct BoxCase
    {
        BBox_t box;
        bool overlaps;
    } boxes[] = {
        {{10, 0, 0, 20, 5, 5}, false}, // a face at distance 0, the rest outside: rejected
        {{9, 0, 0, 20, 5, 5}, true},   // one face inside
        {{0, 0, 0, 9, 5, 5}, true},    // wholly inside
        {{11, 0, 0, 12, 5, 5}, false}, // wholly outside
    };
    for (const BoxCase& c : boxes)
    {
        EXPECT_EQ(frustum.Overlaps(c.box), c.overlaps) << c.box.m_iMinX;
        const QelBoundingBox_cl floatBox(
            QelVector_cl(float(c.box.m_iMinX), float(c.box.m_iMinY), float(c.box.m_iMinZ)),
            QelVector_cl(float(c.box.m_iMaxX), float(c.box.m_iMaxY), float(c.box.m_iMaxZ)));
        EXPECT_EQ(frustum.Overlaps(floatBox), c.overlaps) << c.box.m_iMinX;
    }
    struct SphereCase
    {
        float x, radius;
        bool overlaps;
    } spheres[] = {
        {15, 5, true}, // touching from outside: not rejected
        {15, 4.9f, false},
        {0, 0, true},    // centre inside, radius 0
        {9, 1e9f, true}, // centre inside, any radius
    };
    for (const SphereCase& c : spheres)
        EXPECT_EQ(frustum.Overlaps(BSphere_t{QelVector_cl(c.x, 3, 3), c.radius}), c.overlaps)
            << c.x << " " << c.radius;
}

} // namespace
