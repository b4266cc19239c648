// The debug overlay of the debug render flags over the sample world: nothing while the flags are 0,
// the boxes of the visible entities in their colour, the boxes of the lights above 0.1.
#include "startedengine.hpp"

#include <pipeline/qelcorelooppasses.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/Quelta.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class DebugOverlayTest : public qtest::StartedSampleWorldTest<>
{
protected:
    void TearDown() override
    {
        Quelta::Profiling.SetDebugRenderFlags(0);
        ResetDebugQueue();
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    int Overlay(int flags)
    {
        ResetDebugQueue();
        Quelta::Profiling.SetDebugRenderFlags(flags);
        RenderDebugOverlay();
        return g_DebugQueue.iLineCount;
    }
};

TEST_F(DebugOverlayTest, TheFlagsChooseTheEntityAndLightBoxes)
{
    // From the camera entity's place toward crate_A in room A.
    const float a = -63.0f * 3.14159265f / 180.0f;
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(std::cos(a), std::sin(a), 0), QelVector_cl(-std::sin(a), std::cos(a), 0),
                 QelVector_cl(0, 0, 1));
    Quelta::Camera.GetMainCamera()->Set(rotation, QelVector_cl(64, 256, 96));
    Quelta::Camera.GetMainCamera()->ReComputeVisibility();
    ASSERT_TRUE(m_spApp->Run());
    ASSERT_GT(g_iNumVisibleEntities, 0u) << "the sample view sees entities";
    EXPECT_EQ(Overlay(0), 0);
    EXPECT_EQ(Overlay(int(0x80000000u)), 0) << "a negative word draws nothing";

    // Twelve edges per visible entity, in the colour of 0x3232FF.
    EXPECT_EQ(Overlay(2), int(12 * g_iNumVisibleEntities));
    EXPECT_EQ(g_DebugQueue.lines[0].r, 0xFF);
    EXPECT_EQ(g_DebugQueue.lines[0].g, 0x32);
    EXPECT_EQ(g_DebugQueue.lines[0].b, 0x32);
    EXPECT_EQ(Overlay(1 | 0x10), 0) << "text only";

    int bright = 0;
    for (unsigned int n = 1; n < QelLightSource_cl::ElementManagerGetSize() && n < GetLightCapacity(); ++n)
        if (QelLightSource_cl::ElementTableAt(n) && LightSrcIntensity[n] > 0.1f)
            ++bright;
    ASSERT_GT(bright, 0);
    EXPECT_EQ(Overlay(0x20), 12 * bright);
}

} // namespace
