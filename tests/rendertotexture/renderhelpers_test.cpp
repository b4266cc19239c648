// The renderer core's small helpers: 2D rotation by the tables, planes of triangles, clamped plane
// light, the corona angle and the lighting switch.
#include <math/qelcoresincos.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderhelpers.hpp>

#include <gtest/gtest.h>

namespace
{

TEST(RenderHelpers, RotationsRoundToTenthsOfADegreeWithHalvesToEven)
{
    // The expected values are read from SinTable and CosTable, so the tables have to be filled
    // before the first case runs.
    BuildSinCosTables();
    struct Case
    {
        float angle;
        // The table entry the angle rounds to: 0.25 degrees is 2.5 tenths and goes to 2, 0.75 is
        // 7.5 and goes to 8. Negative angles wrap: -720.1 is -7201 tenths, -1 after whole turns,
        // hence 3599.
        int index;
    } const cases[] = {
        {-0.2f, 3598}, {0.25f, 2}, {0.75f, 8}, {90.0f, 900}, {360.0f, 0}, {-720.1f, 3599}, {45.04f, 450},
    };
    const float centre[2] = {10.0f, -5.0f};
    for (const Case& c : cases)
    {
        float point[2] = {13.0f, -1.0f}; // (3, 4) from the centre
        RotatePoint2D(point, centre, c.angle);
        const float s = SinTable[c.index], co = CosTable[c.index];
        EXPECT_FLOAT_EQ(point[0], 10.0f + (3.0f * co + 4.0f * s)) << c.angle;
        EXPECT_FLOAT_EQ(point[1], -5.0f + (-3.0f * s + 4.0f * co)) << c.angle;
    }
    float point[2] = {1.0f, 0.0f};
    const float origin[2] = {0.0f, 0.0f};
    RotatePoint2D(point, origin, 90.0f);
    EXPECT_NEAR(point[0], 0.0f, 1e-5f);
    // A positive angle turns clockwise with y up: (1, 0) lands on (0, -1).
    EXPECT_NEAR(point[1], -1.0f, 1e-5f);
}

TEST(RenderHelpers, PlanesOfTrianglesAndTheirClampedLight)
{
    const float triangle[9] = {0, 0, 5, 2, 0, 5, 0, 3, 5};
    QelPlane_cl plane;
    // The edges (2, 0, 0) and (0, 3, 0) have the cross product (0, 0, 6), normalised to +z. With d
    // = -5 the plane equation gives 0 at z = 5.
    PlaneFromTriangle(triangle, plane);
    EXPECT_FLOAT_EQ(plane.nx, 0.0f);
    EXPECT_FLOAT_EQ(plane.ny, 0.0f);
    EXPECT_FLOAT_EQ(plane.nz, 1.0f);
    EXPECT_FLOAT_EQ(plane.d, -5.0f);

    const QelVector_cl down(0, 0, -1), up(0, 0, 1), side(1, 0, 0);
    EXPECT_FLOAT_EQ(ClampedPlaneLight(100.0f, down, up), 100.0f);
    EXPECT_FLOAT_EQ(ClampedPlaneLight(300.0f, down, up), 255.0f) << "clamped above";
    EXPECT_FLOAT_EQ(ClampedPlaneLight(100.0f, up, up), 0.0f) << "clamped below";
    EXPECT_FLOAT_EQ(ClampedPlaneLight(100.0f, side, up), 0.0f);
    // The scaled variant divides by 256 before it clamps: 512 gives 2, and 1e6 gives about 3906,
    // cut to 255.
    EXPECT_FLOAT_EQ(ClampedPlaneLightScaled(512.0f, down, up), 2.0f);
    EXPECT_FLOAT_EQ(ClampedPlaneLightScaled(1e6f, down, up), 255.0f);
}

TEST(RenderHelpers, CoronasDoNotTurnWhileTheirRotationIsOff)
{
    const uint8_t saved = g_RendererCore.bCoronaRotation;
    g_RendererCore.bCoronaRotation = 0;
    EXPECT_EQ(ComputeCoronaRotation(1), 0.0f);
    g_RendererCore.bCoronaRotation = 1;
    EXPECT_EQ(ComputeCoronaRotation(0), 0.0f) << "no light 0";
    g_RendererCore.bCoronaRotation = saved;
}

} // namespace
