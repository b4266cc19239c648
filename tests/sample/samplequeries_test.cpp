// Queries on the sample world: the line trace through its rooms (also through the console command
// that traces from the camera), a box query in room B and the handles of its areas.
#include <engine/Quelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <kesto/vactionmanager.hpp>
#include <kesto/vbroadcaster.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
// Fixture on the started sample world that also undoes the trace mode, which is global state and
// would carry over into later traces.
class SampleQueries : public qtest::StartedSampleWorldTest<>
{
protected:
    void TearDown() override
    {
        // Done here and not at the end of a test, so that it also happens when an ASSERT leaves
        // the test early.
        g_TraceLineState.m_bNearestMode = false;
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    // A primitive without a key gives an empty string, because a std::string must not be built
    // from a null pointer.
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
    // Cleared so that the hit of an earlier trace cannot pass for this one.
    g_iLastTraceHitPrimitive = 0;
    EXPECT_TRUE(TraceWorldPrimitives(from, to, 0));
    EXPECT_EQ(Key(int(g_iLastTraceHitPrimitive)), "screen");

    // In nearest mode the answer is not the return value, which is false here although the screen
    // is hit, but the primitive and fraction kept in g_TraceLineState. The reset before the trace
    // clears the nearest hit kept so far.
    g_TraceLineState.m_bNearestMode = true;
    ResetNearestTraceHit();
    EXPECT_FALSE(TraceWorldPrimitives(from, to, 0));
    EXPECT_EQ(Key(int(g_TraceLineState.m_iNearestPrimitive)), "screen");
    // The segment runs from x = 256 to 1500, 1244 units, and the screen stands at x = 768, so the
    // hit lies 768 - 256 = 512 units along it.
    EXPECT_FLOAT_EQ(g_TraceLineState.m_fNearestFraction, 512.0f / 1244.0f);
}

// The command traces 5000 units along the camera direction and reports the nearest primitive; it
// leaves the trace in first-hit mode.
TEST_F(SampleQueries, TheWorldTraceCommandNamesTheNearestPrimitiveInFrontOfTheCamera)
{
    int screen = 0;
    for (uint32_t prim = 1; prim <= NumOfWorldPolys && !screen; ++prim)
        if (Key(int(prim)) == "screen")
            screen = int(prim);
    ASSERT_NE(screen, 0);
    std::vector<std::string> lines;
    VReceiver receiver;
    // The callback has no captures and gets the vector through its user pointer. Receiver and
    // vector are locals, so the receiver must be taken out of the broadcaster before the test
    // returns; the loop below uses only EXPECT checks and so reaches that call.
    receiver.SetCallback([](void* self, int, const char* text)
                         { static_cast<std::vector<std::string>*>(self)->push_back(text); },
                         &lines);
    Quelta::GetActionManager()->GetBroadcaster().Add(&receiver);
    struct Case
    {
        QelVector_cl camera;
        float yaw;
        std::vector<std::string> lines;
    };
    // The first camera stands in room A and faces the screen. The second looks along -x, away from
    // the world. The third looks towards it, but from x = -6000 a trace of 5000 units ends at x =
    // -1000, before any geometry.
    const std::vector<Case> cases = {
        {{256, 256, 128},
         0.0f,
         {"-> Primitive #" + std::to_string(screen) + " found 512.00 units in front of you",
          "   The primitive is a polygon"}},
        {{-20000, 256, 128},
         180.0f,
         {"-> No traceable world geometry found within 5000 units in this direction !"}},
        {{-6000, 256, 128},
         0.0f,
         {"-> No traceable world geometry found within 5000 units in this direction !"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.yaw);
        QelMatrix3x3_cl rotation;
        Quelta::Math.EulerToMatrix(c.yaw, 0.0f, 0.0f, rotation);
        Quelta::Camera.Set(rotation, c.camera);
        // Each case compares the whole output, so lines of the case before must be gone.
        lines.clear();
        EXPECT_EQ(Quelta::GetActionManager()->Execute(VString("VHTraceWorld"), 0, 0), 1);
        EXPECT_EQ(lines, c.lines);
        EXPECT_FALSE(g_TraceLineState.m_bNearestMode);
    }
    Quelta::GetActionManager()->GetBroadcaster().Remove(&receiver);
}

TEST_F(SampleQueries, TheBoxAtTheScreensFootHoldsFloorBAndTheScreen)
{
    // Entry 0 receives the count and the primitives follow from entry 1, hence 65 entries for a
    // limit of 64.
    std::vector<int> list(65, 0);
    ASSERT_TRUE(GetPrimitivesInBox({700, 200, 0, 840, 300, 50}, list.data(), 64, 0));
    std::set<std::string> keys;
    for (int i = 1; i <= list[0]; ++i)
        keys.insert(Key(list[size_t(i)]));
    EXPECT_EQ(keys, (std::set<std::string>{"floor_B", "screen"}));
    // The set hides repeats; the count shows that neither primitive is listed twice.
    EXPECT_EQ(list[0], 2);
}

// Area numbers start at 1 and neighbour indices at 0. Where an area has two neighbours they are
// compared as a set, so their order is left open. Number 5 is past the last area and gives an
// invalid handle.
TEST_F(SampleQueries, AreaHandlesCountTheirNeighbours)
{
    EXPECT_EQ(QelVisibilityArea_cl(1).GetNumNeighborAreas(), 1);
    EXPECT_EQ(QelVisibilityArea_cl(1).GetNeighborAreaID(0), 2);
    const QelVisibilityArea_cl roomB(2);
    ASSERT_EQ(roomB.GetNumNeighborAreas(), 2);
    EXPECT_EQ(std::set<int>({roomB.GetNeighborAreaID(0), roomB.GetNeighborAreaID(1)}), (std::set<int>{1, 3}));
    const QelVisibilityArea_cl roomC(3);
    ASSERT_EQ(roomC.GetNumNeighborAreas(), 2);
    EXPECT_EQ(std::set<int>({roomC.GetNeighborAreaID(0), roomC.GetNeighborAreaID(1)}), (std::set<int>{2, 4}))
        << "room B and the yard through the window";
    EXPECT_EQ(QelVisibilityArea_cl(5).IsValid(), 0);
    QelBoundingBox_cl box;
    roomB.GetBoundingBox(box);
    EXPECT_EQ(box.m_vMin.x, 511.0f);
    EXPECT_EQ(box.m_vMax.x, 1025.0f);
}
