// The frame timer on a hand-stepped clock.
#include "inputtestsupport.hpp"

#include <functional>
#include <vector>

using namespace inputtest;

namespace
{
class TimerTest : public InputTest
{
protected:
    // Advances the clock and updates; returns the reported frame time.
    float Step(uint32_t advanceMs)
    {
        g_iFakeNow += advanceMs;
        Quelta::Timer.Update();
        return Quelta::Timer.GetTimeDifference();
    }
};
} // namespace

TEST_F(TimerTest, StepsByMode)
{
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        std::vector<uint32_t> advances; // real milliseconds between updates
        std::vector<float> steps;       // expected frame times in seconds
    };
    const Case cases[] = {
        {"real time", [] {}, {16, 40}, {0.016f, 0.040f}},
        {"disabled", [] { Quelta::Timer.Disable(); }, {5, 500, 0}, {0.030f, 0.030f, 0.030f}},
        {"forced 30 fps", [] { Quelta::Timer.ForceFrameRate(30); }, {1, 100}, {0.033f, 0.033f}},
        // 41 ms at half speed is 20 ms after truncation; a step that truncates to nothing leaves
        // the time for the next update.
        {"slow motion", [] { Quelta::Timer.SetSlowMotion(QEL_CFG_ON); }, {41, 1, 1}, {0.020f, 0.0f, 0.001f}},
        {"slow motion, quarter speed",
         []
         {
             Quelta::Timer.SetSlowMotion(QEL_CFG_ON);
             Quelta::Timer.SetSlowMotionTimeScale(0.25f);
         },
         {40},
         {0.010f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quelta::Timer.Init();
        EXPECT_EQ(Step(1000), 0.0f); // the first update after Init reports nothing
        c.setUp();
        float total = 0.0f;
        for (size_t i = 0; i < c.advances.size(); ++i)
        {
            EXPECT_NEAR(Step(c.advances[i]), c.steps[i], 1e-6f) << i;
            total += c.steps[i];
        }
        EXPECT_NEAR(Quelta::Timer.GetTime(), total, 1e-5f);
    }
}

TEST_F(TimerTest, LimitsTheFrameTimeButNotTheTime)
{
    Step(0);
    EXPECT_EQ(Step(2500), 1.0f);
    EXPECT_NEAR(Quelta::Timer.GetTime(), 2.5f, 1e-6f);
    Quelta::Timer.SetMaxTimeDifference(0.1f);
    EXPECT_NEAR(Step(200), 0.1f, 1e-6f);
    EXPECT_EQ(Quelta::Timer.GetMaxTimeDifference(), 0.1f);
}

TEST_F(TimerTest, RestartsWithoutAJump)
{
    Step(0);
    Quelta::Timer.ForceFrameRate(30);
    EXPECT_NEAR(Step(100), 0.033f, 1e-6f);
    Quelta::Timer.ForceFrameRate(0);
    EXPECT_EQ(Step(500), 0.0f); // back to real time: the time spent forced is not caught up
    EXPECT_NEAR(Step(16), 0.016f, 1e-6f);

    Quelta::Timer.Disable();
    EXPECT_NE(Quelta::Timer.IsDisabled(), 0);
    EXPECT_NEAR(Step(1000), 0.030f, 1e-6f);
    Quelta::Timer.Enable();
    EXPECT_EQ(Step(1000), 0.0f);
    Quelta::Timer.SkipOneFrame();
    EXPECT_EQ(Step(70), 0.0f);
    EXPECT_NEAR(Step(10), 0.010f, 1e-6f);
}

TEST_F(TimerTest, SettingsKeepInvalidValuesOut)
{
    Quelta::Timer.SetSlowMotionTimeScale(0.0f);
    Quelta::Timer.SetSlowMotionTimeScale(-1.0f);
    EXPECT_EQ(Quelta::Timer.GetSlowMotionTimeScale(), 0.5f);

    Quelta::Timer.ForceFrameRate(-30);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "ForceFrameRate: invalid frame rate -30"));
    Step(0);
    EXPECT_NEAR(Step(16), 0.016f, 1e-6f);
    Quelta::Timer.ForceFrameRate(2000); // faster than the clock: real time
    EXPECT_NEAR(Step(16), 0.016f, 1e-6f);
}

TEST_F(TimerTest, SetTimeAndTickCount)
{
    Step(0);
    Quelta::Timer.SetTime(5.0f);
    EXPECT_EQ(Quelta::Timer.GetTime(), 5.0f);
    EXPECT_NEAR(Quelta::Timer.GetTickCount(), 5.0f, 1e-6f);
    g_iFakeNow += 250;
    EXPECT_NEAR(Quelta::Timer.GetTickCount(), 5.25f, 1e-6f);
    Quelta::Timer.Update();
    EXPECT_NEAR(Quelta::Timer.GetTime(), 5.25f, 1e-6f);

    // A time beyond what the clock can count does not overflow.
    Quelta::Timer.SetTime(1e30f);
    EXPECT_EQ(Quelta::Timer.GetTime(), 1e30f);
}

TEST_F(TimerTest, ClockWrapIsAnOrdinaryStep)
{
    g_iFakeNow = 0xFFFFFFF0u;
    Quelta::Timer.Init();
    Step(0);
    EXPECT_NEAR(Step(0x20), 0.032f, 1e-6f);
}

// A day of 16 ms frames: every frame reports exactly 16 ms, and the time keeps pace with the clock.
TEST_F(TimerTest, TheStepStaysExactForADay)
{
    Step(0);
    constexpr int kFramesPerDay = 24 * 60 * 60 * 1000 / 16;
    int inexact = 0;
    float firstInexact = 0.0f;
    for (int frame = 0; frame < kFramesPerDay; ++frame)
    {
        float step = Step(16);
        if (step != 0.016f && inexact++ == 0)
            firstInexact = step;
    }
    EXPECT_EQ(inexact, 0) << "first inexact step: " << firstInexact;
    EXPECT_NEAR(Quelta::Timer.GetTime(), 86400.0f, 0.01f);

    // Time set far ahead steps exactly as well.
    Quelta::Timer.SetTime(172800.0f);
    EXPECT_EQ(Step(16), 0.016f);
    EXPECT_NEAR(Quelta::Timer.GetTime(), 172800.016f, 0.01f);
}
