// The moving-sphere walk through portals and the areas a light reaches, over rooms in a row.
#include "roomworld.hpp"

using namespace vistest;

namespace
{
std::vector<int> WalkList(const int* list)
{
    return std::vector<int>(list + 1, list + 1 + list[0]);
}

std::vector<uint16_t> Areas(const uint16_t* list)
{
    return std::vector<uint16_t>(list + 1, list + 1 + list[0]);
}

// Rooms of 100 units in a row along x, each door a full wall between neighbours.
class RoomRow : public RoomWorldTest
{
protected:
    void Build(int rooms, bool bothWays = true)
    {
        for (int i = 0; i < rooms; ++i)
            AddRoom(i * 100, 0, 0, i * 100 + 100, 100, 100);
        // Portals go in room by room: each room's portals are one range.
        for (int i = 1; i <= rooms; ++i)
        {
            if (i > 1 && bothWays)
                AddPortal(uint16_t(i), uint16_t(i - 1),
                          {{(i - 1) * 100.0f, 0, 0},
                           {(i - 1) * 100.0f, 100, 0},
                           {(i - 1) * 100.0f, 100, 100},
                           {(i - 1) * 100.0f, 0, 100}});
            if (i < rooms)
                AddPortal(
                    uint16_t(i), uint16_t(i + 1),
                    {{i * 100.0f, 0, 0}, {i * 100.0f, 0, 100}, {i * 100.0f, 100, 100}, {i * 100.0f, 100, 0}});
        }
        BuildAreaStructures(false);
    }

    int Walk(uint32_t area, QelVector_cl start, const QelVector_cl& end, float radius, int mode)
    {
        m_List[0] = 0;
        int normalised = 0;
        const QelVector_cl before = start;
        const int result = FindAreasAlongPath(area, -1, start, end, radius, m_List, normalised, mode);
        EXPECT_EQ(start.x, before.x) << "the start point comes back";
        return result;
    }

    int m_List[70] = {};
};
} // namespace

TEST_F(RoomRow, TheSphereWalkFollowsCrossedAndTouchedPortals)
{
    Build(3);
    ASSERT_GT(VisAreaPortals[1].m_Plane.nx, 0.0f) << "the portal from 1 to 2 faces room 2";
    struct Case
    {
        const char* what;
        uint32_t area;
        QelVector_cl start, end;
        float radius;
        int mode;
        int result;
        std::vector<int> list;
    } const cases[] = {
        {"standing still", 1, {50, 50, 50}, {50, 50, 50}, 0, 0, 0, {1}},
        {"moving inside the room", 1, {20, 50, 50}, {80, 50, 50}, 0, 1, 0, {1}},
        {"crossing into 2", 1, {80, 50, 50}, {120, 50, 50}, 0, 1, 2, {2, 1}},
        {"crossing two doors", 1, {80, 50, 50}, {250, 50, 50}, 0, 1, 2, {3, 1, 2}},
        {"back to front is no crossing", 2, {120, 50, 50}, {80, 50, 50}, 0, 1, 2, {1, 2}},
        {"passing beside the door", 1, {80, 150, 50}, {120, 150, 50}, 0, 1, 0, {1}},
        {"radius 0.5 never touches", 1, {99.7f, 50, 50}, {99.7f, 50, 50}, 0.5f, 0, 0, {1}},
        {"radius 1 touches and keeps the start first",
         1,
         {99.5f, 50, 50},
         {99.5f, 50, 50},
         1.0f,
         0,
         2,
         {1, 2}},
        {"a sphere beyond the door's edge", 1, {99.5f, 150, 50}, {99.5f, 150, 50}, 1.0f, 0, 0, {1}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Walk(c.area, c.start, c.end, c.radius, c.mode), c.result) << c.what;
        EXPECT_EQ(WalkList(m_List), c.list) << c.what;
    }
    // "back to front": room 2's door into 1 faces room 1, so the walk from 2 crosses it; its twin
    // from 1 into 2 leads back and is not tested.
    EXPECT_NE(VisAreaPortals[2].m_pEdgePlanes, nullptr) << "edge planes are built on first use";
}

TEST_F(RoomRow, TwoDoorsIntoOneRoomListItOnce)
{
    AddRoom(0, 0, 0, 100, 100, 100);
    AddRoom(100, 0, 0, 200, 100, 100);
    AddPortal(1, 2, {{100, 0, 0}, {100, 0, 100}, {100, 50, 100}, {100, 50, 0}});
    AddPortal(1, 2, {{100, 50, 0}, {100, 50, 100}, {100, 100, 100}, {100, 100, 0}});
    BuildAreaStructures(false);
    EXPECT_EQ(Walk(1, {99.5f, 50, 50}, {99.5f, 50, 50}, 2.0f, 0), 2);
    EXPECT_EQ(WalkList(m_List), (std::vector<int>{1, 2}));
}

TEST_F(RoomRow, WalkStampsDoNotWrapAt16Bits)
{
    Build(2);
    // 65,535 walks later a 16-bit stamp would come back to 0, the stamp of every portal never tested.
    g_iPortalWalkStamp = 0xFFFF;
    EXPECT_EQ(Walk(1, {80, 50, 50}, {120, 50, 50}, 0, 1), 2);
    EXPECT_EQ(WalkList(m_List), (std::vector<int>{2, 1}));
}

TEST_F(RoomRow, EdgePlanesFaceOutOfThePortal)
{
    Build(2);
    VisibilityPortalRecord& door = VisAreaPortals[1];
    BuildPortalEdgePlanes(door);
    ASSERT_NE(door.m_pEdgePlanes, nullptr);
    // Each edge plane has the portal's centre behind it and exactly one point beyond an edge in front.
    const QelVector_cl beyond[4] = {{100, -100, 50}, {100, 200, 50}, {100, 50, -100}, {100, 50, 200}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_LT(door.m_pEdgePlanes[i].GetDistance(QelVector_cl(100, 50, 50)), 0.0f) << i;
        int inFront = 0;
        for (const QelVector_cl& p : beyond)
            inFront += door.m_pEdgePlanes[i].GetDistance(p) > 0.0f;
        EXPECT_EQ(inFront, 1) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Areas reached by a light

TEST_F(RoomRow, ALightReachesTheAreasItsSphereMeetsThroughPortalsInView)
{
    Build(4);
    uint16_t list[70];
    struct Case
    {
        const char* what;
        QelVector_cl centre;
        float radius;
        std::vector<uint16_t> areas;
    } const cases[] = {
        {"radius 40 stays at home", {50, 50, 50}, 40, {1}},
        {"radius 100 meets room 2's box", {50, 50, 50}, 100, {1, 2}},
        {"radius 300 goes three doors far", {50, 50, 50}, 300, {1, 2, 3, 4}},
        {"from the second room both ways", {150, 50, 50}, 100, {2, 1, 3}},
        {"from the last room through the table's last portal", {350, 50, 50}, 100, {4, 3}},
    };
    for (const Case& c : cases)
    {
        CollectAreasInLightRange(c.centre, c.radius, list, 0);
        EXPECT_EQ(Areas(list), c.areas) << c.what;
    }
    // A light in the door's plane is not side-tested at the first door.
    CollectAreasInRangeFromArea(2, QelVector_cl(100, 50, 50), 10, list, 0);
    EXPECT_EQ(Areas(list), (std::vector<uint16_t>{2, 1}));
    // A neighbour whose box begins 150 units away.
    VisAreas[2].m_Box.m_iMinX = 200;
    CollectAreasInRangeFromArea(1, QelVector_cl(50, 50, 50), 100, list, 0);
    EXPECT_EQ(Areas(list), std::vector<uint16_t>{1});
}

TEST_F(RoomRow, OnlyTheStartAreaPassesClosedDoorsAndOnlyWhenAsked)
{
    Build(3);
    VisAreaPortals[1].m_iStatus = 1; // 1 -> 2
    VisAreaPortals[3].m_iStatus = 1; // 2 -> 3
    uint16_t list[70];
    CollectAreasInRangeFromArea(1, QelVector_cl(50, 50, 50), 300, list, 1);
    EXPECT_EQ(Areas(list), (std::vector<uint16_t>{1, 2}));
    CollectAreasInRangeFromArea(1, QelVector_cl(50, 50, 50), 300, list, 0);
    EXPECT_EQ(Areas(list), std::vector<uint16_t>{1});
    EXPECT_EQ(VisAreas[1].m_iFrameStamp, g_iVisFrame);
}

TEST_F(RoomRow, ALightWalkStopsAtAFullFrustumStackWithOneWarning)
{
    Build(36, false);
    uint16_t list[70];
    for (int pass = 0; pass < 2; ++pass)
    {
        CollectAreasInRangeFromArea(1, QelVector_cl(50, 50, 50), 5000, list, 0);
        ASSERT_EQ(list[0], FRUSTUM_STACK_SIZE) << "the 32 entries reach 32 rooms";
        EXPECT_EQ(list[32], 32);
    }
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << m_Capture.Dump();
    EXPECT_EQ(g_iFrustumStackDepth, 0u);
}

TEST_F(RoomRow, TrackingKeepsTheCachedWalkOfAnObjectStandingStill)
{
    Build(3);
    VisibilityAreaInfo_t record;
    record.SetPosition(QelVector_cl(50, 50, 50));
    // Never walked: one walk in mode 0 from the start area.
    EXPECT_EQ(TrackVisAreas(record, 1, QelVector_cl(50, 50, 50), 1.0f, true, m_List), 0);
    EXPECT_EQ(WalkList(m_List), std::vector<int>{1});
    EXPECT_EQ(record.m_iCurrentArea, 0);
    // Moving through the door: the target first, the moved flag set.
    EXPECT_EQ(TrackVisAreas(record, 1, QelVector_cl(150, 50, 50), 1.0f, true, m_List), 2);
    EXPECT_EQ(WalkList(m_List), (std::vector<int>{2, 1}));
    EXPECT_EQ(record.m_iMoved, 1);
    // After the frame the tracked position follows; the walk runs once more from start to end.
    record.SetPosition(QelVector_cl(150, 50, 50));
    EXPECT_EQ(TrackVisAreas(record, 2, QelVector_cl(150, 50, 50), 1.0f, true, m_List), 0);
    EXPECT_EQ(WalkList(m_List), std::vector<int>{2});
    EXPECT_EQ(record.m_iMoved, 0);
    // Standing still: the cached result even from another start area.
    const uint32_t stamp = g_iPortalWalkStamp;
    EXPECT_EQ(TrackVisAreas(record, 3, QelVector_cl(150, 50, 50), 1.0f, true, m_List), 0);
    EXPECT_EQ(WalkList(m_List), std::vector<int>{2});
    EXPECT_EQ(g_iPortalWalkStamp, stamp) << "no walk";
}

TEST_F(RoomRow, PlacingSpheresFromScratch)
{
    Build(3);
    // Floors in each room so that the search has geometry to measure.
    for (int i = 0; i < 3; ++i)
        m_AreaPrims[i + 1].push_back(AddPolygon({{i * 100.0f + 10, 10, 0},
                                                 {i * 100.0f + 10, 90, 0},
                                                 {i * 100.0f + 90, 90, 0},
                                                 {i * 100.0f + 90, 10, 0}},
                                                {}));
    BuildAreaStructures(false);
    EXPECT_EQ(FindVisAreaForSphere(150, 50, 50, 2.0f), 2u);
    EXPECT_EQ(FindVisAreaForSphere(100.4f, 50, 50, 2.0f), 1u)
        << "both boxes hold the point: the nearer floor";
    EXPECT_FALSE(IsSphereOutsideAreaBox(VisAreas[1].m_Box, 102.4f, 50, 50, 1.0f));
    EXPECT_TRUE(IsSphereOutsideAreaBox(VisAreas[1].m_Box, 102.6f, 50, 50, 1.0f));
    EXPECT_TRUE(AreIntBoxesDisjoint(VisAreas[1].m_Box, VisAreas[3].m_Box));
    EXPECT_FALSE(AreIntBoxesDisjoint(VisAreas[1].m_Box, VisAreas[2].m_Box));
}
