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
    // The sample world without its animated lights (they change every frame).
    void LoadIdleSample()
    {
        LoadSample();
        Quelta::Game.SearchLightSource("glow_B")->Remove();
        Quelta::Game.SearchLightSource("flicker_C")->Remove();
    }
    // The primitives of room A (x from 0 to 512) that the light's whole range reaches.
    static int ReachedInRoomA(QelLightSource_cl& light)
    {
        QelPrimitiveCollection_cl primitives(64, 64);
        Quelta::RenderLoopHelper.GetVisibleGeometryFromLightsource(&primitives, nullptr, nullptr, light, 64);
        int count = 0;
        for (unsigned int i = 0; i < primitives.GetNumEntries(); ++i)
            count += PrimBox[primitives.GetDataPtr()[i]].m_iMaxX <= 512 ? 1 : 0;
        return count;
    }
    static bool BoxHolds(int light, int x, int y, int z)
    {
        const BBox_t& box = LightSrcBox[light];
        return box.m_iMinX <= x && x <= box.m_iMaxX && box.m_iMinY <= y && y <= box.m_iMaxY &&
               box.m_iMinZ <= z && z <= box.m_iMaxZ;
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

TEST_F(WorldFrames, MovedNewAndDimmedLightsAreUpdatedByTheFrames)
{
    LoadIdleSample();
    ASSERT_TRUE(m_spApp->Run());
    // Room C's projector, moved into room A, reaches room A's primitives.
    QelLightSource_cl* projector = Quelta::Game.SearchLightSource("projector_C");
    ASSERT_NE(projector, nullptr);
    ASSERT_TRUE(projector->IsDynamic());
    EXPECT_EQ(ReachedInRoomA(*projector), 0);
    projector->SetXYZ(256, 256, 200);
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_TRUE(BoxHolds(projector->GetNumber(), 256, 256, 200));
    EXPECT_GT(ReachedInRoomA(*projector), 0);
    EXPECT_EQ(LightSrcChangedFrame[projector->GetNumber()], g_FrameState.m_iFrameCounter);

    // A light made at run time gets its box and reaches what is around it.
    QelLightSource_cl* fresh = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 300.0f, nullptr);
    fresh->SetXYZ(128, 384, 64);
    ASSERT_TRUE(m_spApp->Run());
    const int number = fresh->GetNumber();
    EXPECT_TRUE(BoxHolds(number, 128, 384, 64));
    EXPECT_TRUE(BoxHolds(number, 128 + 100, 384 - 100, 64 + 100));
    EXPECT_GT(ReachedInRoomA(*fresh), 0);
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(LightSrcChangedFrame[number] + 1, g_FrameState.m_iFrameCounter) << "unchanged, it is left";

    // Dimmed, it counts as changed in that frame.
    fresh->SetIntensity(150.0f);
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(LightSrcChangedFrame[number], g_FrameState.m_iFrameCounter);
    fresh->Remove();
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
