// Portal status, keys, twin portals and the closest portal to a box.
#include "vistest.hpp"

using namespace vistest;

namespace
{
constexpr uint16_t kAnti = VISPORTAL_ANTIPORTAL_TARGET;

// A portal in the plane x = 0 over y in [y0, y1] and z in [z0, z1].
std::vector<VVertex3f> DoorAt(float y0, float y1, float z0, float z1)
{
    return {{0, y0, z0}, {0, y1, z0}, {0, y1, z1}, {0, y0, z1}};
}
} // namespace

TEST_F(VisibilityTest, PortalStatusIsZeroOrOneOnPortalsOnly)
{
    uint32_t door = AddPortal(1, 2, {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}});
    uint32_t anti = AddPortal(1, kAnti, {{5, 0, 0}, {5, 10, 0}, {5, 10, 10}});

    struct Case
    {
        uint32_t portal;
        uint32_t status;
        bool accepted;
    };
    const Case cases[] = {
        {door, 1, true},  {door, 0, true},  {door, 2, false}, {door, 0xFFFFFFFFu, false},
        {anti, 1, false}, {anti, 0, false}, {0, 1, false},    {anti + 1, 1, false},
    };
    for (const Case& c : cases)
    {
        VisAreaPortals[door].m_iStatus = 1;
        EXPECT_EQ(SetVisPortalStatus(c.portal, c.status), c.accepted) << c.portal << " " << c.status;
        EXPECT_EQ(VisAreaPortals[door].m_iStatus, c.accepted && c.portal == door ? c.status : 1u);
        EXPECT_EQ(VisAreaPortals[anti].m_iStatus, 0u);
    }

    // The status is read back through its low byte; numbers outside the table read as open.
    VisAreaPortals[door].m_iStatus = 0x101;
    EXPECT_EQ(GetVisPortalStatus(door), 1);
    EXPECT_EQ(GetVisPortalStatus(0), 0);
    EXPECT_EQ(GetVisPortalStatus(anti + 1), 0);
}

TEST_F(VisibilityTest, PortalsByKeyIgnoreCase)
{
    uint32_t a = AddPortal(1, 2, {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}}, "DOOR1");
    uint32_t b = AddPortal(2, 3, {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}}, "Door2");
    uint32_t c = AddPortal(3, 4, {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}}, "door1");
    uint32_t d = AddPortal(3, 4, {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}});
    uint32_t e = AddPortal(3, kAnti, {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}});

    int list[8] = {};
    FindVisPortalsByKey("Door1", list, 8);
    ASSERT_EQ(list[0], 2);
    EXPECT_EQ(list[1], int(a));
    EXPECT_EQ(list[2], int(c));

    FindVisPortalsByKey("nothing", list, 8);
    EXPECT_EQ(list[0], 0);

    // Without a key every portal is listed, antiportals included.
    FindVisPortalsByKey(nullptr, list, 8);
    ASSERT_EQ(list[0], 5);
    EXPECT_EQ(list[1], int(a));
    EXPECT_EQ(list[5], int(e));

    EXPECT_STREQ(GetVisPortalKeyString(b), "Door2");
    EXPECT_EQ(GetVisPortalKeyString(d), nullptr);
    EXPECT_EQ(GetVisPortalKeyString(e + 1), nullptr);
}

TEST_F(VisibilityTest, TwinPortalsShareTheirPlaneAndVertices)
{
    // Two door portals of one doorway: opposite normals, |100 + (-99)| = 1 < 2.
    const QelPlane_cl front(0, 0, -1, 100);
    const QelPlane_cl back(0, 0, 1, -99);
    const QelPlane_cl farBack(0, 0, 1, -97);
    uint32_t p = AddPortal(1, 2, {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}}, nullptr, &front);
    uint32_t q = AddPortal(2, 1, {{0.3f, 10, 100}, {10, 10.2f, 100}, {10, 0, 100.4f}, {0, -0.4f, 100}},
                           nullptr, &back);
    EXPECT_EQ(FindTwinPortal(p), q);
    EXPECT_EQ(FindTwinPortal(q), p);

    // |100 + (-97)| = 3: not the same plane.
    uint32_t r =
        AddPortal(5, 6, {{100, 0, 100}, {110, 0, 100}, {110, 10, 100}, {100, 10, 100}}, nullptr, &front);
    uint32_t s =
        AddPortal(6, 5, {{100, 0, 100}, {110, 0, 100}, {110, 10, 100}, {100, 10, 100}}, nullptr, &farBack);
    EXPECT_EQ(FindTwinPortal(r), 0u);
    EXPECT_EQ(FindTwinPortal(s), 0u);

    // A 4-vertex portal finds the 5-vertex one with 4 matching vertices; not the other way round.
    uint32_t four =
        AddPortal(7, 8, {{200, 0, 100}, {210, 0, 100}, {210, 10, 100}, {200, 10, 100}}, nullptr, &front);
    uint32_t five = AddPortal(
        8, 7, {{200, 0, 100}, {210, 0, 100}, {210, 10, 100}, {205, 15, 100}, {200, 10, 100}}, nullptr, &back);
    EXPECT_EQ(FindTwinPortal(four), five);
    EXPECT_EQ(FindTwinPortal(five), 0u);

    uint32_t anti =
        AddPortal(1, kAnti, {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}}, nullptr, &back);
    EXPECT_EQ(FindTwinPortal(anti), 0u);
    EXPECT_EQ(FindTwinPortal(0), 0u);
    EXPECT_EQ(FindTwinPortal(anti + 1), 0u);
}

TEST_F(VisibilityTest, ClosestPortalToABox)
{
    const BBox_t box = {-2, 0, 0, 2, 10, 20};
    const QelPlane_cl plane(1, 0, 0, 0);
    uint32_t outBy3 = AddPortal(1, 2, DoorAt(-3, 10, 0, 20), nullptr, &plane);
    uint32_t outByHalf = AddPortal(1, 2, DoorAt(0, 10.5f, 0, 20), nullptr, &plane);
    EXPECT_EQ(FindClosestPortalToBox(box), outByHalf);

    // A portal wholly in the box wins at once, even after partial fits; later ones are not looked at.
    uint32_t inside = AddPortal(1, 2, DoorAt(1, 9, 1, 19), nullptr, &plane);
    AddPortal(1, 2, DoorAt(0, 10, 0, 20), nullptr, &plane);
    EXPECT_EQ(FindClosestPortalToBox(box), inside);
    (void)outBy3;
}

TEST_F(VisibilityTest, ClosestPortalSkipsWhatTheBoxDoesNotReach)
{
    const QelPlane_cl plane(1, 0, 0, 0);
    // Antiportals and portals without a target area are no doors.
    AddPortal(1, kAnti, DoorAt(1, 9, 1, 19), nullptr, &plane);
    AddPortal(1, 0, DoorAt(1, 9, 1, 19), nullptr, &plane);
    // Its vertices all lie beyond the box in y.
    AddPortal(1, 2, DoorAt(11, 15, 1, 19), nullptr, &plane);
    EXPECT_EQ(FindClosestPortalToBox(BBox_t{-2, 0, 0, 2, 10, 20}), 0u);

    // A portal in the plane x + y = 0. A box more than 2.8 units in front of it does not reach the
    // slab of 1 unit around the plane, though its vertices surround the box on every axis.
    uint32_t diagonal = AddPortal(1, 2, {{-5, 5, 0}, {5, -5, 0}, {5, -5, 10}, {-5, 5, 10}});
    ASSERT_NEAR(VisAreaPortals[diagonal].m_Plane.nx, VisAreaPortals[diagonal].m_Plane.ny, 1e-6f);
    EXPECT_EQ(FindClosestPortalToBox(BBox_t{4, 0, 0, 6, 2, 10}), 0u);
    // One that reaches it finds the portal.
    EXPECT_EQ(FindClosestPortalToBox(BBox_t{0, -1, 0, 2, 1, 10}), diagonal);
}

TEST_F(VisibilityTest, PortalsByKeyFillNoMoreThanTheListHolds)
{
    for (int i = 0; i < 6; ++i)
        AddPortal(1, 2, {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}}, "gate");
    // Room for the count and three numbers, and a guard behind it.
    int list[5] = {-1, -1, -1, -1, -7};
    EXPECT_EQ(FindVisPortalsByKey("gate", list, 4), 6u) << "every match is counted";
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(list[3], 3);
    EXPECT_EQ(list[4], -7) << "nothing is written behind the list";
    // Without room nothing is written.
    EXPECT_EQ(FindVisPortalsByKey("gate", list, 0), 6u);
    EXPECT_EQ(list[0], 3);
}

TEST_F(VisibilityTest, LookupsPassOverPortalsOutsideTheTables)
{
    const QelPlane_cl front(0, 0, -1, 100);
    const QelPlane_cl back(0, 0, 1, -100);
    uint32_t p = AddPortal(1, 2, {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}}, nullptr, &front);
    // A record whose vertex range runs past the pool.
    uint32_t broken = AddPortalRecord(2, 1, uint16_t(PORTAL_VERTEX_POOL_SIZE - 2), 4, back);
    uint32_t q = AddPortal(2, 1, {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}}, nullptr, &back);
    EXPECT_EQ(FindTwinPortal(p), q);
    EXPECT_EQ(FindTwinPortal(broken), 0u);
    EXPECT_EQ(FindClosestPortalToBox(BBox_t{0, 0, 99, 10, 10, 101}), p);

    // A counter beyond the table's capacity is read up to the capacity only.
    uint32_t saved = VisAreaPortalCounter;
    VisAreaPortalCounter = GetPortalCapacity() + 100;
    int list[128] = {};
    FindVisPortalsByKey(nullptr, list, 128);
    EXPECT_EQ(list[0], int(GetPortalCapacity()));
    EXPECT_FALSE(SetVisPortalStatus(GetPortalCapacity() + 1, 1));
    VisAreaPortalCounter = saved;
}
