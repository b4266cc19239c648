// The triangle tangent frames and the lighting mode switch.
#include "startedcore.hpp"

#include <renderer/qelcorelightingmode.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoretangentspace.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr float kUp[3][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
constexpr float kTriangle[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};

TEST(TangentSpace, DegenerateTrianglesAndMappingsWriteNothing)
{
    const float line[3][3] = {{0, 0, 0}, {1, 1, 0}, {2, 2.0005f, 0}}; // cross product 0.0005
    const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    const float flatU[3][2] = {{0.5f, 0}, {0.5f, 1}, {0.5f, 2}}; // u never changes
    float frames[3][9];
    for (float& f : frames[0])
        f = 7.0f;
    EXPECT_FALSE(ComputeTriangleTangentSpace(line, kUp, uv, frames));
    EXPECT_FALSE(ComputeTriangleTangentSpace(kTriangle, kUp, flatU, frames));
    EXPECT_EQ(frames[0][0], 7.0f);
    EXPECT_EQ(frames[0][8], 7.0f);
}

TEST(TangentSpace, FramesByHandAndTheMirroredLength)
{
    // u along x, v along y: T = du1 e2 - du2 e1 = (0, 2, 0) -> +y; b = t x N = +x; B' = -e1 points
    // against b, so the tangent is -1.7320508 y. Mirroring v (v along -y) turns B' around: length 1.
    const struct
    {
        float uv[3][2];
        float tangent[3];
    } cases[] = {{{{0, 0}, {1, 0}, {0, 1}}, {0, -1.7320508f, 0}}, {{{0, 0}, {1, 0}, {0, -1}}, {0, 1, 0}}};
    for (const auto& c : cases)
    {
        float frames[3][9] = {};
        ASSERT_TRUE(ComputeTriangleTangentSpace(kTriangle, kUp, c.uv, frames));
        for (int k = 0; k < 3; ++k)
        {
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(frames[k][i], c.tangent[i], 1e-6f) << k << " " << i;
            EXPECT_NEAR(frames[k][3], 1.0f, 1e-6f) << "binormal +x";
            EXPECT_NEAR(frames[k][4], 0.0f, 1e-6f);
            EXPECT_EQ(frames[k][8], 1.0f) << "the normal";
        }
    }
    // A normal tilted towards the tangent: the tangent is made perpendicular to it.
    const float tilted[3][3] = {{0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}};
    const float uv[3][2] = {{0, 0}, {1, 0}, {0, -1}};
    float frames[3][9];
    ASSERT_TRUE(ComputeTriangleTangentSpace(kTriangle, tilted, uv, frames));
    const float dot = frames[0][0] * 0 + frames[0][1] * 0.6f + frames[0][2] * 0.8f;
    EXPECT_NEAR(dot, 0.0f, 1e-6f);
    EXPECT_NEAR(
        std::sqrt(frames[0][0] * frames[0][0] + frames[0][1] * frames[0][1] + frames[0][2] * frames[0][2]),
        1.0f, 1e-6f);
}

class LightingMode : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        qtest::StartedCoreTest::SetUp();
        m_iCombine = GLExtensions.texture_env_combine;
        m_iMode = g_RendererCore.iActiveLightingMode;
    }
    void AfterCoreStop() override
    {
        GLExtensions.texture_env_combine = m_iCombine;
        g_RendererCore.iActiveLightingMode = m_iMode;
    }
    uint8_t m_iCombine = 0;
    int32_t m_iMode = 3;
};

TEST_F(LightingMode, ModesMapToTheStageEnvironment)
{
    const struct
    {
        int mode;
        uint8_t combine;
        bool result;
        int32_t stage; // after the call, from 3
    } cases[] = {{0, 0, true, 3},  {1, 0, true, 3}, {2, 1, true, 6},  {4, 1, true, 7}, {10, 1, true, 6},
                 {12, 1, true, 7}, {9, 0, true, 3}, {2, 0, false, 3}, {4, 0, false, 3}};
    for (const auto& c : cases)
    {
        g_RendererCore.iActiveLightingMode = 3;
        GLExtensions.texture_env_combine = c.combine;
        EXPECT_EQ(SetLightingModeCore(c.mode), c.result) << c.mode;
        EXPECT_EQ(g_RendererCore.iActiveLightingMode, c.stage) << c.mode;
    }
    // Without the extension a refused mode leaves the last one.
    GLExtensions.texture_env_combine = 1;
    ASSERT_TRUE(SetLightingModeCore(4));
    GLExtensions.texture_env_combine = 0;
    EXPECT_FALSE(SetLightingModeCore(2));
    EXPECT_EQ(g_RendererCore.iActiveLightingMode, 7);
}

TEST_F(LightingMode, AnUnknownModeIsABrokenCaller)
{
    m_iExpectedAsserts = 1;
    g_RendererCore.iActiveLightingMode = 6;
    EXPECT_FALSE(SetLightingModeCore(5));
    EXPECT_EQ(g_RendererCore.iActiveLightingMode, 6);
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 1);
}

} // namespace
