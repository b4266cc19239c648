// Queries on the sample world: the line trace through its rooms, a box query in room B and the
// handles of its areas.
#include <engine/Quelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
class SampleQueries : public qtest::StartedSampleWorldTest<>
{
protected:
    void TearDown() override
    {
        g_TraceLineState.m_bNearestMode = false;
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    static std::string Key(int prim)
    {
        const char* key = Quelta::World.GetPrimitiveKey(prim);
        return key ? key : "";
    }
};
} // namespace

TEST_F(SampleQueries, TheTraceFromRoomAToRoomCHitsTheScreen)
{
    const QelVector_cl from(256, 256, 128), to(1500, 256, 128);
    g_iLastTraceHitPrimitive = 0;
    EXPECT_TRUE(TraceWorldPrimitives(from, to, 0));
    EXPECT_EQ(Key(int(g_iLastTraceHitPrimitive)), "screen");

    g_TraceLineState.m_bNearestMode = true;
    ResetNearestTraceHit();
    EXPECT_FALSE(TraceWorldPrimitives(from, to, 0));
    EXPECT_EQ(Key(int(g_TraceLineState.m_iNearestPrimitive)), "screen");
    EXPECT_FLOAT_EQ(g_TraceLineState.m_fNearestFraction, 512.0f / 1244.0f);
}

TEST_F(SampleQueries, TheBoxAtTheScreensFootHoldsFloorBAndTheScreen)
{
    std::vector<int> list(65, 0);
    ASSERT_TRUE(GetPrimitivesInBox({700, 200, 0, 840, 300, 50}, list.data(), 64, 0));
    std::set<std::string> keys;
    for (int i = 1; i <= list[0]; ++i)
        keys.insert(Key(list[size_t(i)]));
    EXPECT_EQ(keys, (std::set<std::string>{"floor_B", "screen"}));
    EXPECT_EQ(list[0], 2);
}

TEST_F(SampleQueries, AreaHandlesCountTheirNeighbours)
{
    EXPECT_EQ(QelVisibilityArea_cl(1).GetNumNeighborAreas(), 1);
    EXPECT_EQ(QelVisibilityArea_cl(1).GetNeighborAreaID(0), 2);
    const QelVisibilityArea_cl roomB(2);
    ASSERT_EQ(roomB.GetNumNeighborAreas(), 2);
    EXPECT_EQ(std::set<int>({roomB.GetNeighborAreaID(0), roomB.GetNeighborAreaID(1)}), (std::set<int>{1, 3}));
    EXPECT_EQ(QelVisibilityArea_cl(4).IsValid(), 0);
    QelBoundingBox_cl box;
    roomB.GetBoundingBox(box);
    EXPECT_EQ(box.m_vMin.x, 511.0f);
    EXPECT_EQ(box.m_vMax.x, 1025.0f);
}
