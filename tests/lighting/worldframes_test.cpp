// The light change detection and the shadow test over the frames of a started engine with the
// sample world: its reference frame is the first frame after the core start, and a shadow test
// without a trace service is reported once per world.
#include <engine/Quelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class WorldFrames : public qtest::StartedSampleDataTest<>
{
protected:
    void SetUp() override
    {
        StartedSampleDataTest::SetUp();
        if (HasFatalFailure())
            return;
        LoadSample();
    }
    void LoadSample()
    {
        Quelta::LoadWorld("sample");
        ASSERT_EQ(QelLightSource_cl::ElementManagerGetUsedCount(), 5u) << m_Capture.Dump();
    }
    // The sample world without its animated lights (they change every frame), the remaining ones
    // listed as the active lights.
    void LoadIdleSample()
    {
        LoadSample();
        Quelta::Game.SearchLightSource("glow_B")->Remove();
        Quelta::Game.SearchLightSource("flicker_C")->Remove();
        NumActiveLights = 0;
        for (const char* key : {"lamp_A", "spot_B", "projector_C"})
            ActiveLights[++NumActiveLights] = int16_t(Quelta::Game.SearchLightSource(key)->GetNumber());
    }
    std::vector<int> ChangedLightNumbers() const
    {
        return std::vector<int>(ChangedLights, ChangedLights + NumChangedLights);
    }
};
} // namespace

TEST_F(WorldFrames, IdleLightsDoNotCountAsChanged)
{
    LoadIdleSample();
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(ChangedLightNumbers(), std::vector<int>{}) << "lights last changed while the world loaded";

    // A change after the first frame counts: a light that goes.
    QelLightSource_cl* lamp = Quelta::Game.SearchLightSource("lamp_A");
    ASSERT_NE(lamp, nullptr);
    const int number = lamp->GetNumber();
    lamp->Remove();
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(ChangedLightNumbers(), std::vector<int>{number});

    // A new world has its own first frame.
    Quelta::LoadWorld(nullptr);
    LoadIdleSample();
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(ChangedLightNumbers(), std::vector<int>{});
}

TEST_F(WorldFrames, AShadowTestWithoutATraceServiceIsReportedOncePerWorld)
{
    auto warnings = [this]
    {
        int count = 0;
        for (const auto& message : m_Capture.Messages())
            if (message.kind == qtest::kWarning && message.text.find("no trace service") != std::string::npos)
                ++count;
        return count;
    };
    m_Capture.Clear();
    const QelVector_cl point(256, 256, 128);
    QelVector_cl color;
    Quelta::Renderer.EvaluateBrightnessAtPointEx(point, 1.0f, color, 0x4 | 0x8, nullptr);
    EXPECT_EQ(warnings(), 0) << "no shadow test asked for";
    for (int i = 0; i < 3; ++i)
        Quelta::Renderer.EvaluateBrightnessAtPointEx(point, 1.0f, color, 0x20004, nullptr);
    EXPECT_EQ(warnings(), 1) << m_Capture.Dump();

    LoadSample();
    Quelta::Renderer.EvaluateBrightnessAtPointEx(point, 1.0f, color, 0x1000C, nullptr);
    EXPECT_EQ(warnings(), 2) << "again in the next world";
}
