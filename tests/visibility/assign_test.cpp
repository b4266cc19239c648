// The assignment node pool, its compaction, the static light lists and the per-area object arrays.
#include "roomworld.hpp"

using namespace vistest;

// Two chains share one pool: odd items go to chain 1, even items to chain 0. Each chain has to
// keep its own order although their nodes alternate in the pool.
TEST_F(RoomWorldTest, TheNodePoolTakes16383NodesAPass)
{
    uint16_t head[2] = {}, tail[2] = {};
    g_iAssignmentNodeCounter = 0;
    for (uint32_t i = 1; i <= 16383; ++i)
        ASSERT_TRUE(AddToAssignmentList(i, head[i % 2], tail[i % 2])) << i;
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0);
    EXPECT_FALSE(AddToAssignmentList(99999, head[0], tail[0]));
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Maximum Assignment List Size exceeded!"))
        << m_Capture.Dump();
    EXPECT_EQ(g_iAssignmentNodeCounter, 16383u) << "nothing written";
    EXPECT_EQ(g_AssignmentNodes[tail[0]].m_iNext, 0u);

    // Compaction: per chain its items in the order added, one range after the other.
    std::vector<uint16_t> out(16400);
    // The running count is also the last slot written, so it must carry over from one chain to the
    // next. Slot 0 of the output stays unused.
    uint32_t running = 0;
    ASSERT_TRUE(CompactAssignmentList(head[1], tail[1], out.data(), running, 16399));
    ASSERT_TRUE(CompactAssignmentList(head[0], tail[0], out.data(), running, 16399));
    // Compaction turns head and tail into first slot and item count. The 8192 odd items take slots
    // 1 to 8192, so the 8191 even ones start at 8193.
    EXPECT_EQ(head[1], 1);
    EXPECT_EQ(tail[1], 8192);
    EXPECT_EQ(head[0], 8193);
    EXPECT_EQ(tail[0], 8191);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[8193], 2);
    EXPECT_EQ(running, 16383u);
}

TEST_F(RoomWorldTest, TooManyStaticLightReferencesEndThePassWithEmptyLists)
{
    for (int i = 0; i < 40; ++i)
        AddRoom(i * 100, 0, 0, i * 100 + 100, 100, 100);
    // Portal i stands in the plane x = i * 100, the wall that rooms i and i + 1 share.
    for (int i = 1; i < 40; ++i)
        AddPortal(uint16_t(i), uint16_t(i + 1),
                  {{i * 100.0f, 0, 0}, {i * 100.0f, 0, 100}, {i * 100.0f, 100, 100}, {i * 100.0f, 100, 0}});
    // A floor per room, so that a light is placed into its room.
    for (int i = 0; i < 40; ++i)
        AddPolygon({{i * 100.0f + 10, 10, 0},
                    {i * 100.0f + 10, 90, 0},
                    {i * 100.0f + 90, 90, 0},
                    {i * 100.0f + 90, 10, 0}},
                   {uint32_t(i + 1)});
    BuildAreaStructures(false);
    auto addLight = [](float x, float radius)
    {
        // Counting up before use keeps light slot 0 free, so that 0 can't be a light's number
        // here.
        const uint32_t light = ++NumLightSlots;
        LightSrcPos[light] = VVertex3f(x, 50, 50);
        LightSrcIntensity[light] = LightSrcStaticIntensity[light] = radius;
        return light;
    };
    // The light reaches x = 50 + 140 = 190: into room 2 (100 to 200) but short of room 3, hence
    // two references in all.
    const uint32_t first = addLight(50, 140);
    AssignStaticLightsToVisAreas();
    EXPECT_EQ(VisAreas[1].m_iStaticLightCount, 1u);
    EXPECT_EQ(VisAreas[2].m_iStaticLightCount, 1u);
    EXPECT_EQ(AreaLightRefs[VisAreas[2].m_iStaticLightFirst], first);
    EXPECT_EQ(LightSrcArea[first], 1);
    EXPECT_EQ(g_iStaticAreaLightRefCount, 2u);

    // Ten lights that reach 32 rooms each need 320 references; the 32-light table holds 256.
    for (int i = 0; i < 9; ++i)
        addLight(50, 5000);
    AssignStaticLightsToVisAreas();
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many visible lights.")) << m_Capture.Dump();
    // Rooms 1 and 2 still had ranges from the pass before, so this also shows that a failed pass
    // leaves no stale range behind.
    for (uint32_t area = 1; area <= VisAreaCounter; ++area)
    {
        EXPECT_EQ(VisAreas[area].m_iStaticLightFirst, 0u) << area;
        EXPECT_EQ(VisAreas[area].m_iStaticLightCount, 0u) << area;
    }
    EXPECT_EQ(g_iStaticAreaLightRefCount, 0u);
    EXPECT_EQ(g_iAreaLightRefCount, 0u);
}

TEST_F(RoomWorldTest, ObjectArraysGrowBy512)
{
    const uint32_t area = AddRoom(0, 0, 0, 100, 100, 100);
    // An object added to area 0 must not end up in the room: its first entry is checked below to
    // be 0, not 7.
    AddObjectToVisArea(7, 0);
    // The 513th object is the first that doesn't fit into 512 entries. Entries 0 and 512 then show
    // that the growth kept the old contents and stored the new object.
    for (uint32_t i = 0; i < 513; ++i)
        AddObjectToVisArea(i, area);
    const VisibilityAreaRecord& record = VisAreas[area];
    EXPECT_EQ(record.m_iVisObjectCount, 513u);
    EXPECT_EQ(record.m_iVisObjectCapacity, 1024u);
    EXPECT_EQ(record.m_piVisObjects[0], 0u);
    EXPECT_EQ(record.m_piVisObjects[512], 512u);
    FreeVisAreaObjectList(area);
    EXPECT_EQ(record.m_piVisObjects, nullptr);
    EXPECT_EQ(record.m_iVisObjectCapacity, 0u);
    AddObjectToVisArea(3, area);
    EXPECT_EQ(record.m_iVisObjectCapacity, 512u) << "freed at teardown after this";
}
