// The sample world's area structures: its static lights in the areas they reach and boxes placed
// in their areas.
#include <engine/Quelta.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include "modelfixtures.hpp"
#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
// Checks the tables that say which lights and entities belong to each visibility area of the
// loaded sample world. The fixture brings the started engine, the world and a message capture, and
// adds a lookup that turns an area's run of light references into light keys. The tests compare
// those runs with known answers, or call an assignment or tracking function directly and then read
// the tables it filled. Areas are numbered from 1, and each record holds a first index and a count
// into a shared reference array. Tests that change global tables depend on their order of calls,
// because each assignment builds on the stamps left by the one before.
class SampleVisibility : public qtest::StartedSampleWorldTest<>
{
protected:
    // Goes from reference to light number to key by trying five known keys against each number. A
    // key that finds no light is skipped, and a number that matches none of the five leaves no
    // trace in the result. The set also hides order and duplicates, so callers that care about
    // those need the total count as well.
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
    ASSERT_EQ(VisAreaCounter, 4u);
    EXPECT_EQ(StaticLights(1), (std::set<std::string>{"lamp_A", "spot_B"}));
    EXPECT_EQ(StaticLights(2), (std::set<std::string>{"lamp_A", "spot_B", "glow_B"}));
    EXPECT_EQ(StaticLights(3), (std::set<std::string>{"spot_B", "glow_B"}));
    // The three sets above hold 2 + 3 + 2 = 7 keys. The equal total leaves no room for a
    // duplicate, a light outside the five keys, or a reference in area 4.
    EXPECT_EQ(g_iStaticAreaLightRefCount, 7u);
    EXPECT_EQ(LightSrcArea[Quelta::Game.SearchLightSource("lamp_A")->GetNumber()], 1);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(SampleVisibility, BoxesLandInTheRoomsThatHoldThem)
{
    // The areas are 512 units wide along x, so the expected number follows from the box's x range:
    // 700 to 800 lies between 512 and 1024, which is area 2.
    struct Case
    {
        QelBoundingBox_cl box;
        int area;
    } const cases[] = {
        {{200, 200, 100, 300, 300, 150}, 1},   {{700, 200, 100, 800, 300, 150}, 2},
        {{1200, 200, 100, 1300, 300, 150}, 3}, {{1700, 200, 100, 1800, 300, 150}, 4},
        {{5000, 200, 100, 5100, 300, 150}, 4}, // beyond the world: the nearest box
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quelta::World.AssignBoxToClosestVisibilityArea(c.box), c.area) << c.box.m_vMin.x;
    for (uint32_t area = 1; area <= 4; ++area)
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
        // Static references fill the array up to index g_iStaticAreaLightRefCount, so a dynamic
        // run has to start after it, here at 8 or later. An area without dynamic lights is exempt,
        // since its first index means nothing.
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
        // The stored area must agree with a fresh lookup of a small sphere at the light's
        // position, and the list of that same area must then name the light.
        EXPECT_EQ(LightSrcArea[light], FindVisAreaForSphere(p.x, p.y, p.z, 2.0f)) << key;
        EXPECT_EQ(reached[LightSrcArea[light]].count(key), 1u) << key;
    }
    // Static lists stay as loaded.
    EXPECT_EQ(StaticLights(2), (std::set<std::string>{"lamp_A", "spot_B", "glow_B"}));
}

TEST_F(SampleVisibility, EntitiesGoToTheAreasTheyStandIn)
{
    QelBaseEntity_cl* crate = Quelta::Game.SearchEntity("crate_A");
    ASSERT_NE(crate, nullptr);
    // 0 doubles as "not found": the search starts at slot 1, so a real entity number is never 0.
    uint32_t n = 0;
    for (uint32_t i = 1; i < QelBaseEntity_cl::elementTable.GetSize(); ++i)
        if (QelBaseEntity_cl::elementTable.Get(i) == crate)
            n = i;
    ASSERT_NE(n, 0u);
    // A model of one triangle and radius 20 for the crate.
    QelModelInterfacePtr probe =
        qtest::MakeTriangleModel("crate probe", 20.0f, QelBoundingBox_cl(-20, -20, -20, 20, 20, 20));
    CoreModel& model = *probe->GetModel();
    // Kept so the last line can put it back. The checks in between are EXPECTs, because a failed
    // ASSERT would leave the test at once and skip the restore while the table still points into
    // the local probe.
    CoreModel* const original = ObjectModelPtr[n];
    ObjectModelPtr[n] = &model;

    // Reads the current tables on each call, so the same question can get a new answer after every
    // assignment.
    auto listed = [&](uint32_t area)
    {
        const VisibilityAreaRecord& record = VisAreas[area];
        for (uint32_t i = 0; i < record.m_iEntityCount; ++i)
            if (ReferencedObjects[record.m_iEntityFirst + i] == n)
                return true;
        return false;
    };
    AssignObjectsToVisAreas(0xFFFFFFFFu);
    EXPECT_EQ(ObjectVisArea[n], 1);
    EXPECT_TRUE(listed(1));
    EXPECT_FALSE(listed(2));
    const uint32_t assigned = ObjectVisAreaStamp[n];

    // Unchanged since: the fast path keeps the area.
    ObjectChangeStamp[n] = assigned - 1;
    // x = 700 lies in the second room, but the change stamp is older than the last assignment, so
    // the crate is still expected in area 1.
    ObjectPosition[n] = QelVector_cl(700, 128, 50);
    AssignObjectsToVisAreas(0xFFFFFFFFu);
    EXPECT_TRUE(listed(1)) << "not looked at again";

    // Changed in the next frame and out of its area's box: placed afresh in the second room.
    ++g_FrameState.m_iFrameCounter;
    // The frame counter was raised first, so this stamp belongs to a later frame than the
    // assignments above and the move to x = 700 is now noticed.
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter;
    AssignObjectsToVisAreas(0xFFFFFFFFu);
    EXPECT_EQ(ObjectVisArea[n], 2);
    EXPECT_TRUE(listed(2));
    EXPECT_FALSE(listed(1));
    // Filtered out by the context's mask: listed nowhere.
    AssignObjectsToVisAreas(0);
    EXPECT_FALSE(listed(2));
    ObjectModelPtr[n] = original;
}

TEST_F(SampleVisibility, LightsAndCoronasAreTrackedThroughTheirOwnRecords)
{
    // list[0] receives the number of areas found and the area numbers follow from list[1]. The
    // functions' return value is a separate result and is 0 in all these cases.
    int list[8] = {};
    const uint32_t lamp = uint32_t(Quelta::Game.SearchLightSource("lamp_A")->GetNumber());
    EXPECT_EQ(TrackCoronaVisAreas(999, 1, list), 0) << "no such light";
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(TrackCoronaVisAreas(lamp, LightSrcArea[lamp], list), 0);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(TrackLightVisAreas(lamp, LightSrcArea[lamp], list), 0);
    EXPECT_EQ(list[1], 1);
    QelLightSource_cl* light = Quelta::Game.SearchLightSource("lamp_A");
    EXPECT_EQ(light->GetVisibilityAreaInfo(1).m_iCurrentArea, 0) << "the corona's record was walked";
}
