// The sample world's area structures: its static lights in the areas they reach and boxes placed
// in their areas.
#include <engine/Quelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
class SampleVisibility : public qtest::StartedSampleDataTest<>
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

    std::set<std::string> StaticLights(uint32_t area)
    {
        std::set<std::string> keys;
        const VisibilityAreaRecord& record = VisAreas[area];
        for (uint32_t i = 0; i < record.m_iStaticLightCount; ++i)
        {
            const uint16_t light = AreaLightRefs[record.m_iStaticLightFirst + i];
            for (const char* key : {"lamp_A", "spot_B", "glow_B", "projector_C", "flicker_C"})
                if (QelLightSource_cl* source = Quelta::Game.SearchLightSource(key))
                    if (source->GetNumber() == light)
                        keys.insert(key);
        }
        return keys;
    }
};
} // namespace

TEST_F(SampleVisibility, StaticLightsGoToTheAreasTheyReach)
{
    ASSERT_EQ(VisAreaCounter, 3u);
    EXPECT_EQ(StaticLights(1), (std::set<std::string>{"lamp_A", "spot_B"}));
    EXPECT_EQ(StaticLights(2), (std::set<std::string>{"lamp_A", "spot_B", "glow_B"}));
    EXPECT_EQ(StaticLights(3), (std::set<std::string>{"spot_B", "glow_B"}));
    EXPECT_EQ(g_iStaticAreaLightRefCount, 7u);
    EXPECT_EQ(LightSrcArea[Quelta::Game.SearchLightSource("lamp_A")->GetNumber()], 1);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(SampleVisibility, BoxesLandInTheRoomsThatHoldThem)
{
    struct Case
    {
        QelBoundingBox_cl box;
        int area;
    } const cases[] = {
        {{200, 200, 100, 300, 300, 150}, 1},
        {{700, 200, 100, 800, 300, 150}, 2},
        {{1200, 200, 100, 1300, 300, 150}, 3},
        {{5000, 200, 100, 5100, 300, 150}, 3}, // beyond the world: the nearest box
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quelta::World.AssignBoxToClosestVisibilityArea(c.box), c.area) << c.box.m_vMin.x;
    for (uint32_t area = 1; area <= 3; ++area)
        EXPECT_NE(VisAreas[area].m_pSplitTree, nullptr) << area;
}

TEST_F(SampleVisibility, DynamicLightsFollowTheStaticListsInTheAreasTheyReach)
{
    AssignDynamicLightsToVisAreas();
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    std::set<std::string> reached[4];
    for (uint32_t area = 1; area <= 3; ++area)
    {
        const VisibilityAreaRecord& record = VisAreas[area];
        EXPECT_TRUE(record.m_iDynLightCount == 0 || record.m_iDynLightFirst > g_iStaticAreaLightRefCount);
        for (uint32_t i = 0; i < record.m_iDynLightCount; ++i)
            for (const char* key : {"projector_C", "flicker_C"})
                if (Quelta::Game.SearchLightSource(key)->GetNumber() ==
                    AreaLightRefs[record.m_iDynLightFirst + i])
                    reached[area].insert(key);
    }
    for (const char* key : {"projector_C", "flicker_C"})
    {
        const int light = Quelta::Game.SearchLightSource(key)->GetNumber();
        const VVertex3f& p = LightSrcPos[light];
        EXPECT_EQ(LightSrcArea[light], FindVisAreaForSphere(p.x, p.y, p.z, 2.0f)) << key;
        EXPECT_EQ(reached[LightSrcArea[light]].count(key), 1u) << key;
    }
    // Static lists stay as loaded.
    EXPECT_EQ(StaticLights(2), (std::set<std::string>{"lamp_A", "spot_B", "glow_B"}));
}
