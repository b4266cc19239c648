// The view frustum from camera and projection values: plane positions for a viewport, cube-map
// faces, a turned and moved camera, entry 0 of the frustum stack, and antiportal frusta.
#include "vistest.hpp"

#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoreview.hpp>
#include <renderer/qelcoreviewfrustum.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The result is scaled by the length of the normal, so it is in world units only for unit normals.
// For the frustum planes tested here, positive means outside.
float Distance(const QelPlane_cl& plane, float x, float y, float z)
{
    return plane.nx * x + plane.ny * y + plane.nz * z + plane.d;
}

float Length(const QelPlane_cl& plane)
{
    return std::sqrt(plane.nx * plane.nx + plane.ny * plane.ny + plane.nz * plane.nz);
}

// Halves are integer divisions and both axes share one focal length. Fields not set here, such as
// iProjectionMode, stay as the type initialises them.
ViewFrustumInput_t Viewport(int width, int height, int focal, int far)
{
    ViewFrustumInput_t input;
    input.iWidth = int16_t(width);
    input.iHeight = int16_t(height);
    input.iHalfWidth = int16_t(width / 2);
    input.iHalfHeight = int16_t(height / 2);
    input.iFocalX = input.iFocalY = focal;
    input.iFarClip = far;
    return input;
}

TEST(ViewFrustum, SidePlanesReachTwoPixelsBeyondTheViewport)
{
    // Camera space is world space: x right, y down, z the view.
    BuildViewFrustum(Viewport(640, 480, 256, 10000));
    for (const QelPlane_cl& plane : g_ViewPlanes)
        EXPECT_NEAR(Length(plane), 256.0f, 1e-2f) << "unit normal times 256";

    struct Case
    {
        int slot;
        float x, y; // a point at depth 10000 on the plane
        float outX, outY;
    };
    // Two pixels beyond the half width of 320 is 322, and 322 * 10000 / 256 = 12578.125. For the
    // half height, 242 * 10000 / 256 = 9453.125.
    const Case cases[] = {
        {VIEWPLANE_LEFT, -12578.125f, 0.0f, -1.0f, 0.0f},
        {VIEWPLANE_RIGHT, 12578.125f, 0.0f, 1.0f, 0.0f},
        {VIEWPLANE_TOP, 0.0f, -9453.125f, 0.0f, -1.0f},
        {VIEWPLANE_BOTTOM, 0.0f, 9453.125f, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        const QelPlane_cl& plane = g_ViewPlanes[c.slot];
        EXPECT_NEAR(Distance(plane, c.x, c.y, 10000.0f) / 256.0f, 0.0f, 0.02f) << "slot " << c.slot;
        // Two units further out the distance must be positive and two units further in negative,
        // which pins down that the side planes face out of the view.
        EXPECT_GT(Distance(plane, c.x + c.outX * 2.0f, c.y + c.outY * 2.0f, 10000.0f), 0.0f)
            << "slot " << c.slot;
        EXPECT_LT(Distance(plane, c.x - c.outX * 2.0f, c.y - c.outY * 2.0f, 10000.0f), 0.0f)
            << "slot " << c.slot;
        EXPECT_NEAR(plane.d, 0.0f, 1e-2f) << "side planes pass through the eye";
    }
    // Near through the eye facing back, far at the far distance facing on.
    EXPECT_NEAR(g_ViewPlanes[VIEWPLANE_NEAR].nz, -256.0f, 1e-3f);
    EXPECT_NEAR(g_ViewPlanes[VIEWPLANE_NEAR].d, 0.0f, 1e-3f);
    EXPECT_NEAR(g_ViewPlanes[VIEWPLANE_FAR].nz, 256.0f, 1e-3f);
    // The normal has length 256, so d is -256 * 10000 = -2560000. Floats of that size are 0.25
    // apart, hence the wide tolerance.
    EXPECT_NEAR(g_ViewPlanes[VIEWPLANE_FAR].d, -2560000.0f, 1.0f);
}

TEST(ViewFrustum, CubeMapFacesHaveSidesAtFortyFiveDegrees)
{
    // Half sizes of 320 and 100 with focal length 100 do not give the expected slopes, so a pass
    // shows that mode 2 sets the sides without them.
    ViewFrustumInput_t input = Viewport(640, 200, 100, 5000);
    input.iProjectionMode = 2;
    BuildViewFrustum(input);
    // A unit normal at 45 degrees has components of 1 / sqrt(2); times 256 that is about 181.02.
    const float s = 256.0f / std::sqrt(2.0f);
    // Rows follow the order of the slots below. Each normal points out to its side and back
    // against the view direction, hence the negative z throughout.
    const float expected[4][3] = {{-s, 0, -s}, {s, 0, -s}, {0, -s, -s}, {0, s, -s}};
    const int slots[4] = {VIEWPLANE_LEFT, VIEWPLANE_RIGHT, VIEWPLANE_TOP, VIEWPLANE_BOTTOM};
    for (int i = 0; i < 4; ++i)
    {
        const QelPlane_cl& plane = g_ViewPlanes[slots[i]];
        EXPECT_NEAR(plane.nx, expected[i][0], 1e-3f) << "slot " << slots[i];
        EXPECT_NEAR(plane.ny, expected[i][1], 1e-3f) << "slot " << slots[i];
        EXPECT_NEAR(plane.nz, expected[i][2], 1e-3f) << "slot " << slots[i];
    }
}

TEST(ViewFrustum, EntryZeroOfATurnedCameraBoundsTheViewFromTheEyeToTheFarDistance)
{
    // The core camera at (100, 200, 300) looking along +x with z up: right is -y, down is -z.
    const float rows[9] = {0, -1, 0, 0, 0, -1, 1, 0, 0};
    for (int i = 0; i < 9; ++i)
        g_CoreCamera.fRotation[i] = rows[i];
    // The overload without an argument is tested here, so the camera, screen and projection values
    // go into the core's globals.
    g_CoreView.fCameraPosition[0] = 100.0f;
    g_CoreView.fCameraPosition[1] = 200.0f;
    g_CoreView.fCameraPosition[2] = 300.0f;
    g_ScreenSize.iWidth = 640;
    g_ScreenSize.iHeight = 480;
    g_ScreenSize.iHalfWidth = 320;
    g_ScreenSize.iHalfHeight = 240;
    g_CoreView.iZScaleX = g_CoreView.iZScaleY = 256;
    g_CoreView.iRenderDepth = 10000;
    g_CoreView.iRenderPassMode = 0;

    // A leftover depth, to show that activating the view frustum puts the stack back to entry 0.
    g_iFrustumStackDepth = 3;
    BuildViewFrustum();
    ActivateViewFrustum();
    EXPECT_EQ(g_iFrustumStackDepth, 0u);
    const FrustumStackEntry& entry = g_FrustumStack[0];
    ASSERT_EQ(entry.numPlanes, 6);
    EXPECT_EQ(entry.allInside, 0);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(entry.skipPlane[i], 0);
        // Entry planes have unit normals, while g_ViewPlanes keeps a length of 256. Distances to
        // an entry's planes are therefore in world units.
        EXPECT_NEAR(Length(entry.planes[i]), 1.0f, 1e-4f);
    }

    // At depth 1000 the half width is 322 * 1000 / 256 = 1257.8 and the half height 945.3.
    struct Case
    {
        float x, y, z;
        int outside; // the plane the point is outside of, -1 inside all
    };
    // The plane numbers run near, far, left, right, top, bottom. Right is -y, so y = 1500 lies
    // 1300 to the left of the eye, beyond 1257.8, while y = 1400 is only 1200 away and inside. In
    // the same way z = 1300 is 1000 up, beyond 945.3, and z = 1200 is 900 up. The far plane sits
    // at x = 100 + 10000, between 10099 and 10101.
    const Case cases[] = {
        {600.0f, 200.0f, 300.0f, -1},   {99.0f, 200.0f, 300.0f, 0},    {10101.0f, 200.0f, 300.0f, 1},
        {10099.0f, 200.0f, 300.0f, -1}, {1100.0f, 1500.0f, 300.0f, 2}, {1100.0f, 1400.0f, 300.0f, -1},
        {1100.0f, -1100.0f, 300.0f, 3}, {1100.0f, 200.0f, 1300.0f, 4}, {1100.0f, 200.0f, -700.0f, 5},
        {1100.0f, 200.0f, 1200.0f, -1},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 6; ++i)
        {
            const float d = Distance(entry.planes[i], c.x, c.y, c.z);
            if (c.outside == 0 && i != 0)
                continue; // behind the eye a point is also outside the side planes
            if (i == c.outside)
                EXPECT_GT(d, 0.0f) << c.x << "," << c.y << "," << c.z << " plane " << i;
            else
                EXPECT_LT(d, 0.0f) << c.x << "," << c.y << "," << c.z << " plane " << i;
        }

    // The saved copy is the whole entry.
    EXPECT_EQ(g_SavedViewFrustum.numPlanes, 6);
    // Compared without a tolerance, since a copied value must be equal and not merely close.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(g_SavedViewFrustum.planes[i].nx, entry.planes[i].nx);
        EXPECT_EQ(g_SavedViewFrustum.planes[i].d, entry.planes[i].d);
    }
}

TEST(ViewFrustum, VectorOperations)
{
    // The determinant is 2 * (3 * 4 - 0 * 1) + 1 * (1 * 1 - 3 * 0) = 24 + 1 = 25; the middle term
    // is 0. The matrix is not symmetric, so swapped rows and columns would show.
    const float m[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    float adjugate[9];
    Matrix3Adjugate(m, adjugate);
    // m times its adjugate is det(m) times the identity (det = 25).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += m[r * 3 + k] * adjugate[k * 3 + c];
            EXPECT_FLOAT_EQ(sum, r == c ? 25.0f : 0.0f) << r << "," << c;
        }
    const float v[3] = {1, 2, 3};
    float out[3];
    // The vector is a row on the left of the matrix: out[0] = 1 * 2 + 2 * 1 + 3 * 0 = 4. As a
    // column on the right it would give 2 + 0 + 3 = 5.
    MultiplyVectorByMatrix3(v, m, out);
    EXPECT_FLOAT_EQ(out[0], 4.0f);
    EXPECT_FLOAT_EQ(out[1], 9.0f);
    EXPECT_FLOAT_EQ(out[2], 13.0f);
    float n[3] = {3, 0, 4};
    // Normalises in place; the length is 5, which gives 3 / 5 and 4 / 5.
    NormalizeVec3(n);
    EXPECT_FLOAT_EQ(n[0], 0.6f);
    EXPECT_FLOAT_EQ(n[2], 0.8f);
}
} // namespace

namespace
{
class AntiportalFrusta : public vistest::VisibilityTest
{
protected:
    void TearDown() override
    {
        // The entries are allocated one by one and outlive the call that adds them, so they are
        // freed here, before the base class takes the core down. Resetting the count keeps the
        // next test from using freed entries.
        for (uint32_t i = 0; i < g_iNumAntiportalFrusta; ++i)
            KestoDealloc_dbg(g_AntiportalFrusta[i]);
        g_iNumAntiportalFrusta = 0;
        VisibilityTest::TearDown();
    }

    bool Inside(const FrustumStackEntry& entry, float x, float y, float z)
    {
        // A radius of 0 turns the sphere test into a point test.
        return IsSphereInFrustum(QelVector_cl(x, y, z), 0.0f, entry);
    }
};

TEST_F(AntiportalFrusta, TheFrustumHoldsWhatLiesBehindTheAntiportalFromEitherSide)
{
    // A 20 x 20 antiportal in the plane x = 100.
    const uint32_t antiportal =
        AddPortal(1, 0xFFFF, {{100, -10, -10}, {100, 10, -10}, {100, 10, 10}, {100, -10, 10}});
    g_FrustumStack[0] = vistest::Frustum({});
    g_iFrustumStackDepth = 0;
    g_iNumAntiportalFrusta = 0;

    struct Case
    {
        float eyeX;
        float behindX, frontX; // on the axis beyond the antiportal and between it and the eye
    } const cases[] = {{0.0f, 200.0f, 50.0f}, {300.0f, 0.0f, 200.0f}};
    for (const Case& c : cases)
    {
        AddAntiportalFrustum(antiportal, QelVector_cl(c.eyeX, 0, 0));
        ASSERT_GT(g_iNumAntiportalFrusta, 0u);
        // The list is not emptied between the cases, so the frustum just added is the last one.
        const FrustumStackEntry& entry = *g_AntiportalFrusta[g_iNumAntiportalFrusta - 1];
        EXPECT_EQ(entry.sourcePortal, antiportal);
        EXPECT_EQ(entry.numPlanes, 7) << "the plane three times and four edges";
        EXPECT_TRUE(Inside(entry, c.behindX, 0, 0)) << "eye " << c.eyeX;
        // The shadow widens with distance from the eye. From x = 0 the edge at y = 10 reaches y =
        // 20 at x = 200; from x = 300 it reaches y = 15 at x = 0. So 12 is inside both shadows and
        // 100 is outside both.
        EXPECT_TRUE(Inside(entry, c.behindX, 12, 0)) << "within the shadow's widening";
        EXPECT_FALSE(Inside(entry, c.frontX, 0, 0)) << "eye " << c.eyeX;
        EXPECT_FALSE(Inside(entry, c.behindX, 100, 0)) << "eye " << c.eyeX;
    }
}

TEST_F(AntiportalFrusta, AFullListTakesNoFurtherFrustumAndWarnsOncePerWorld)
{
    const uint32_t antiportal =
        AddPortal(1, 0xFFFF, {{100, -10, -10}, {100, 10, -10}, {100, 10, 10}, {100, -10, 10}});
    g_FrustumStack[0] = vistest::Frustum({});
    g_iFrustumStackDepth = 0;
    g_iNumAntiportalFrusta = 0;
    g_bAntiportalLimitWarned = false;
    m_Capture.Clear();
    // Two calls more than the list can hold: both are refused, but only the first of them may
    // warn.
    for (uint32_t i = 0; i < MAX_ANTIPORTAL_FRUSTA + 2; ++i)
        AddAntiportalFrustum(antiportal, QelVector_cl(0, 0, 0));
    EXPECT_EQ(g_iNumAntiportalFrusta, MAX_ANTIPORTAL_FRUSTA);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << m_Capture.Dump();
    // A new world warns afresh.
    InitAreaOctree(BBox_t{0, 0, 0, 100, 100, 100});
    // The list is still full, so this call is refused too. The second warning shows that
    // InitAreaOctree cleared the flag.
    AddAntiportalFrustum(antiportal, QelVector_cl(0, 0, 0));
    EXPECT_EQ(g_iNumAntiportalFrusta, MAX_ANTIPORTAL_FRUSTA);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 2) << m_Capture.Dump();
}
} // namespace
