// The main camera in the sample world: its area follows it through the doors as it moves.
#include <engine/Quelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

namespace
{
class SampleCamera : public qtest::StartedSampleDataTest<>
{
protected:
    void SetUp() override
    {
        StartedSampleDataTest::SetUp();
        if (HasFatalFailure())
            return;
        m_Capture.Clear();
        Quelta::LoadWorld("sample");
    }
};
} // namespace

TEST_F(SampleCamera, MovingTheCameraThroughDoorsTracksItsArea)
{
    ASSERT_EQ(VisAreaCounter, 4u);
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    ASSERT_NE(camera, nullptr);
    QelMatrix3x3_cl rotation;
    rotation.Identity();
    camera->Set(rotation, QelVector_cl(256, 256, 128));
    camera->SetVisAreaID(1);

    struct Step
    {
        QelVector_cl delta;
        int flags;
        int area; // the camera's area afterwards
    } const steps[] = {
        {{100, 0, 0}, 1, 1},    // within room 1: the area stays
        {{344, -56, 0}, 1, 2},  // through door AB to (700, 200, 128)
        {{500, 0, 0}, 1, 3},    // through door BC to (1200, 200, 128)
        {{50, 0, 0}, 0, 3},     // without tracking the area is kept
        {{450, 56, 0}, 1, 4},   // through room C's window to (1700, 256, 128) in the yard
        {{-450, -56, 0}, 1, 3}, // and back to (1250, 200, 128)
        {{-550, 0, 0}, 1, 2},   // back through door BC to (700, 200, 128)
        {{-600, 0, 0}, 1, 1},   // and through door AB to (100, 200, 128)
    };
    for (const Step& step : steps)
    {
        Quelta::Camera.IncCameraPosition(step.delta, step.flags);
        EXPECT_EQ(Quelta::Camera.GetCameraVisAreaID(), step.area)
            << camera->GetPosition().x << "," << camera->GetPosition().y;
    }
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}
