// The profiling service: the registered groups and elements, the registry operations, the timers and
// the value queries.
#include <engine/Quelta.hpp>

#include <services/qelcoreprofiling.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// The position in kGroups is the zero-based group number, and the counts added up so far give the
// slot of a group's first record, so both must match the registration order.
struct GroupCase
{
    const char* name;
    int count;
    std::vector<int> chartIds; // the ids of the group's records that carry the chart flag
};

// Groups 1 to 18 as the constructor registers them, with their record counts.
const GroupCase kGroups[] = {
    {"main", 11, {256, 257, 150, 4}},
    {"basic scene handling", 5, {267}},
    {"rendering (miscellaneous)", 8, {}},
    {"world primitive rendering", 7, {301}},
    {"entity rendering", 22, {}},
    {"mesh buffer rendering", 7, {}},
    {"advanced light handling", 10, {}},
    {"bezier patch rendering", 8, {500, 545}},
    {"heightfield rendering", 12, {492}},
    {"shaders", 8, {}},
    {"collision/shadow meshes", 3, {630}},
    {"visibility", 9, {}},
    {"stencil shadows", 14, {}},
    {"misc", 4, {}},
    {"gl state changes", 11, {}},
    {"game loop", 10, {}},
    {"custom cpp code", 8, {}},
    {"temp", 8, {}},
};

// The index counts within the named group, not across the whole registry. Names are compared
// exactly, so the leading blanks matter.
struct ElementCase
{
    const char* group;
    int index;
    int id;
    const char* name;
};

// Samples across the list: first and last records, repeated ids, names with leading blanks.
const ElementCase kElements[] = {
    {"main", 0, 256, "total loop duration"},
    {"main", 10, 647, "render context switches"},
    {"basic scene handling", 4, 346, "event area handling"},
    {"rendering (miscellaneous)", 7, 266, "  clear screen"},
    {"entity rendering", 1, 278, "entities with shaders (total)"},
    {"entity rendering", 4, 281, "  updating light influence table"},
    {"entity rendering", 5, 281, "  creating light influence table"},
    {"entity rendering", 21, 342, "bone matrix xform"},
    {"mesh buffer rendering", 6, 652, "  draw primitives"},
    {"advanced light handling", 9, 655, "  Track shader lightgrid info"},
    {"bezier patch rendering", 7, 520, "fast memory transfer"},
    {"heightfield rendering", 4, 473, "    rendering only"},
    {"shaders", 7, 548, "overlays on entities"},
    {"visibility", 4, 351, "  portalization"},
    {"stencil shadows", 13, 611, "render heightfields"},
    {"misc", 0, 346, "  event area handling"},
    {"gl state changes", 10, 321, "client state"},
    {"game loop", 0, 150, "overall"},
    {"game loop", 9, 2, "tracelines"},
    {"custom cpp code", 7, 176, "handle lightsrc"},
    {"temp", 7, 457, "temp8"},
};

// The monotonic clock does not jump when the system time is set. Seconds are widened before the
// multiplication so that it runs in 64 bits: 3 s and 5 ns give 3000000005.
int64_t NowNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Profiling on for the test, the tables cleared before and after.
class TimersOn : public testing::Test
{
protected:
    void SetUp() override
    {
        Quelta::Profiling.SetProfilingEnabled(true);
        ResetProfilingTables();
    }
    // The switch belongs to the global service and outlives the test. ProfilingSwitch begins by
    // asserting that it is off, so it has to be turned off again here.
    void TearDown() override
    {
        Quelta::Profiling.SetProfilingEnabled(false);
        ResetProfilingTables();
    }
};
} // namespace

TEST(ProfilingRegistry, GroupsInOrderWithTheirRecordsAndChartFlags)
{
    const QelProfiling_cl& profiling = Quelta::Profiling;
    ASSERT_EQ(profiling.GetNumOfGroups(), int(std::size(kGroups)));
    int slots = 0;
    for (int g = 0; g < int(std::size(kGroups)); ++g)
    {
        const GroupCase& group = kGroups[g];
        ASSERT_STREQ(profiling.GetGroupName(unsigned(g)), group.name);
        EXPECT_EQ(profiling.GetNumOfElements(group.name), group.count) << group.name;
        for (int i = 0; i < group.count; ++i)
        {
            // A null group name makes the index a slot across the whole registry, while a name
            // makes it an index within that group. Record 2 of "basic scene handling" is therefore
            // slot 11 + 2 = 13, and both ways must give the same id.
            const int slot = slots + i;
            EXPECT_EQ(profiling.GetElementGroupNumber(unsigned(slot)), g);
            EXPECT_EQ(profiling.GetElementID(slot, nullptr), profiling.GetElementID(i, group.name));
        }
        slots += group.count;
    }
    EXPECT_EQ(profiling.GetNumOfElements(nullptr), slots);
    EXPECT_EQ(profiling.GetGroupName(unsigned(std::size(kGroups))), nullptr);
    for (const ElementCase& element : kElements)
    {
        EXPECT_EQ(profiling.GetElementID(element.index, element.group), element.id)
            << element.group << " " << element.index;
        EXPECT_STREQ(profiling.GetElementName(element.index, element.group), element.name);
    }
    // Group names match without regard to case.
    EXPECT_EQ(profiling.GetElementID(0, "MAIN"), 256);
    EXPECT_EQ(profiling.GetNumOfElements("Main"), 11);
    EXPECT_EQ(profiling.GetElementID(11, "main"), -1);
    EXPECT_EQ(profiling.GetElementName(0, "no such group"), nullptr);
    EXPECT_EQ(profiling.GetNumOfElements("no such group"), 0); // every record has a group
    // Id 150 is registered twice, in slot 5 under "main" and in slot 139 as the first record of
    // "game loop"; the lookup returns the lower slot.
    EXPECT_EQ(profiling.GetElementNumberByID(150), 5);         // main's "  game loop" comes first
    EXPECT_EQ(profiling.GetElementNumberByID(1), -1);
    // The counts add up to 165, so the slots run from 0 to 164 and 165 is the first one outside.
    EXPECT_EQ(profiling.GetElementGroupNumber(unsigned(slots)), -1);
    EXPECT_GT(profiling.GetNumCyclesPerMS(), 1);
}

TEST(ProfilingRegistry, ChartFlagsPickTheChartSteps)
{
    // Stepping the milliseconds chart forward from none visits slot 0, then every flagged record.
    QelProfiling_cl& profiling = Quelta::Profiling;
    std::vector<int> visited;
    // The flagged records number ten, so the eleventh step should bring the cursor to -1. The
    // bound of 40 ends the loop if that never happens.
    for (int step = 0; step < 40; ++step)
    {
        profiling.NextChartMS();
        if (profiling.GetChartCursor() < 0)
            break;
        visited.push_back(profiling.GetElementID(profiling.GetChartCursor(), nullptr));
    }
    profiling.HideChart();
    std::vector<int> expected;
    for (const GroupCase& group : kGroups)
        expected.insert(expected.end(), group.chartIds.begin(), group.chartIds.end());
    EXPECT_EQ(visited, expected);
}

TEST(ProfilingRegistry, AddingFreeIdsAndRemoving)
{
    qtest::MessageCapture capture;
    QelProfiling_cl profiling;
    const int groups = profiling.GetNumOfGroups();
    const int slots = profiling.GetNumOfElements(nullptr);
    profiling.AddGroup("mine");
    // A new record joins the group added last and takes the next slot, which is the old slot
    // count. 4095 is the highest id accepted, so it must raise no assert.
    EXPECT_EQ(profiling.AddElement(4095, "last id", 0x101), slots);
    EXPECT_EQ(capture.Count(qtest::kAssert), 0);
    EXPECT_EQ(profiling.AddElement(4096, "too far", 0), -1);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "elementID<=4095")) << capture.Dump();
    EXPECT_EQ(profiling.GetNumOfElements("mine"), 1);
    EXPECT_EQ(profiling.GetElementGroupNumber(unsigned(slots)), groups);

    const std::string longName(200, 'x');
    const int slot = profiling.AddElement(4000, longName.c_str(), 1);
    EXPECT_EQ(std::strlen(profiling.GetElementName(slot, nullptr)), 127u);

    EXPECT_EQ(profiling.GetFreeElementID(), 2048);
    int last = 2048, calls = 1;
    // The loop counts the ids handed out after the first. 2048 to 4094 makes 2047 of them, so the
    // 2048th call is the one that gives -1 and ends the loop.
    for (int id; (id = profiling.GetFreeElementID()) != -1; ++calls)
        last = id;
    EXPECT_EQ(last, 4094);
    EXPECT_EQ(calls + 1, 2048); // the 2048th call gives -1
    EXPECT_EQ(profiling.GetFreeElementID(), -1);

    // Removing a record empties its slot; the slot count stays.
    profiling.RemoveElement(4095);
    EXPECT_EQ(profiling.GetElementNumberByID(4095), -1);
    EXPECT_EQ(profiling.GetElementID(slots, nullptr), -1);
    // Two records were added, 4095 and 4000; the refused 4096 took no slot. "mine" counts filled
    // slots, so after the removal it is left with 4000 alone.
    EXPECT_EQ(profiling.GetNumOfElements(nullptr), slots + 2);
    EXPECT_EQ(profiling.GetNumOfElements("mine"), 1);
}

TEST(ProfilingRegistry, RemovingTheGameLoopKeepsMainsRecords)
{
    QelProfiling_cl profiling;
    const int gameLoop = 15;
    ASSERT_STREQ(profiling.GetGroupName(gameLoop), "game loop");
    // Id 150 is also in "main", and a lookup by id finds that record first. Removal therefore has
    // to go by group: going by id would empty slot 5 of "main" and leave the game loop's own
    // record.
    profiling.RemoveGroup(gameLoop);
    EXPECT_EQ(profiling.GetNumOfElements("game loop"), 0);
    EXPECT_EQ(profiling.GetElementID(5, "main"), 150);
    EXPECT_EQ(profiling.GetElementID(6, "main"), 4);
    EXPECT_EQ(profiling.GetNumOfGroups(), 17);
    profiling.RemoveGroup(-1);
    EXPECT_EQ(profiling.GetNumOfGroups(), 17);
}

TEST(ProfilingRegistry, RemovingAMiddleGroupMovesTheLaterOnesDown)
{
    QelProfiling_cl profiling;
    profiling.RemoveGroup(4); // "entity rendering"
    ASSERT_EQ(profiling.GetNumOfGroups(), 17);
    for (int g = 4; g < 17; ++g)
    {
        // Group 4 is gone, so what was group g + 1 now answers to number g, with its name and
        // records unchanged.
        const GroupCase& group = kGroups[g + 1];
        EXPECT_STREQ(profiling.GetGroupName(unsigned(g)), group.name);
        EXPECT_EQ(profiling.GetNumOfElements(group.name), group.count) << group.name;
    }
    EXPECT_EQ(profiling.GetElementID(7, "temp"), 457);
    EXPECT_EQ(profiling.GetGroupName(17), nullptr);
    // The last record survives, so the slot count stays; the group's own slots are empty.
    EXPECT_EQ(profiling.GetElementGroupNumber(unsigned(profiling.GetNumOfElements(nullptr) - 1)), 16);
}

TEST_F(TimersOn, DoubleStopAndIdsOutsideTheTables)
{
    Quelta::Profiling.StartElementProfiling(450);
    Quelta::Profiling.StopElementProfiling(450);
    const uint64_t first = g_iProfilingCycleSums[450];
    // No new start comes before this stop, so it adds the whole time since the first start once
    // more and counts a second call.
    Quelta::Profiling.StopElementProfiling(450);
    EXPECT_EQ(g_iProfilingCallCounts[450], 2u);
    EXPECT_GE(g_iProfilingCycleSums[450], 2 * first); // the time since the one start, twice

    // An exhausted GetFreeElementID gives -1; the tables around stay as they are.
    for (int id : {-1, 4096, INT_MIN, INT_MAX})
    {
        Quelta::Profiling.StartElementProfiling(id);
        Quelta::Profiling.StopElementProfiling(id);
        // The scope starts its timer when built and stops it at the end of the iteration, so both
        // of its ends meet the bad id as well.
        ProfilingScope scope(id);
    }
    // Entries 0 and 4095 are the table's edges, next to the rejected ids -1 and 4096.
    EXPECT_EQ(g_iProfilingCallCounts[0], 0u);
    EXPECT_EQ(g_iProfilingCallCounts[4095], 0u);
    {
        // The inner block ends the scope's life, so the stop is already counted when the check
        // below runs.
        ProfilingScope scope(451);
    }
    EXPECT_EQ(g_iProfilingCallCounts[451], 1u);
}

TEST_F(TimersOn, SharesAndMillisecondsOfTheFrame)
{
    const QelProfiling_cl& profiling = Quelta::Profiling;
    const int slot257 = profiling.GetElementNumberByID(257);
    g_iProfilingCycleSums[257] = 127;
    EXPECT_EQ(profiling.GetElementValueInPercentage(slot257, nullptr), 0.0f); // 256 at 0 cycles
    g_iProfilingCycleSums[256] = 1000;
    // 127 of 1000 is 12.7 %, and the share is cut to whole percent.
    EXPECT_EQ(profiling.GetElementValueInPercentage(slot257, nullptr), 12.0f);
    EXPECT_EQ(profiling.GetElementValueInPercentage(0, nullptr), 100.0f);
    g_iProfilingCycleSums[257] = 0;
    EXPECT_EQ(profiling.GetElementValueInPercentage(slot257, nullptr), 0.0f);

    // A frame above 2^31 cycles: int results saturate, milliseconds and shares stay right.
    g_iProfilingCycleSums[256] = uint64_t(3) << 31;
    // 3 << 31 is 6442450944 and 3 << 30 is half of it, 3221225472. Both exceed INT_MAX, so both
    // int results saturate, yet the share must still come out as 50 %. The cast keeps the shifts
    // in 64 bits.
    g_iProfilingCycleSums[257] = uint64_t(3) << 30;
    g_iProfilingCallCounts[257] = 7;
    EXPECT_EQ(profiling.GetElementValue(0, nullptr), INT_MAX);
    EXPECT_EQ(profiling.GetElementValue(slot257, nullptr), INT_MAX);
    EXPECT_EQ(profiling.GetElementCallCounter(slot257, nullptr), 7);
    EXPECT_EQ(profiling.GetElementValueInPercentage(slot257, nullptr), 50.0f);
    EXPECT_NEAR(profiling.GetElementValueInMs(0, nullptr),
                double(uint64_t(3) << 31) / profiling.GetNumCyclesPerMS(), 0.01);
    EXPECT_GT(profiling.GetElementValueInMs(0, nullptr), 0.0f);
    // A slot of -1, or index 99 in a group of 11, names no record and reads as 0.
    EXPECT_EQ(profiling.GetElementValue(-1, nullptr), 0);
    EXPECT_EQ(profiling.GetElementValueInMs(99, "main"), 0.0f);
}

TEST_F(TimersOn, AFiftyMillisecondWaitReadsFiftyMilliseconds)
{
    // The clock brackets the timer, so time lost to other processes counts on both sides.
    const int slot = Quelta::Profiling.GetElementNumberByID(450);
    const int64_t start = NowNs();
    Quelta::Profiling.StartElementProfiling(450);
    while (NowNs() < start + 50 * 1000000)
    {
    }
    Quelta::Profiling.StopElementProfiling(450);
    const double elapsedMs = double(NowNs() - start) / 1.0e6;
    // The sum is turned into milliseconds with the measured cycles per millisecond, so this also
    // tests that measurement. 3 % of 50 ms allows 1.5 ms of difference.
    EXPECT_NEAR(Quelta::Profiling.GetElementValueInMs(slot, nullptr), elapsedMs, elapsedMs * 0.03);
    EXPECT_GE(elapsedMs, 50.0);
}

TEST(ProfilingSwitch, OnWhileTheHostAPageOrAChartNeedsIt)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    // The test needs profiling off at the start; otherwise the checks after Show and ShowChartFPS
    // would pass without either having turned it on.
    ASSERT_FALSE(profiling.IsProfilingEnabled());
    profiling.Show();
    EXPECT_TRUE(profiling.IsProfilingEnabled());
    profiling.ShowChartFPS(64, 32, 60, 10);
    profiling.Hide();
    EXPECT_TRUE(profiling.IsProfilingEnabled()); // the chart still reads the frame
    profiling.HideChart();
    EXPECT_FALSE(profiling.IsProfilingEnabled());
    profiling.SetProfilingEnabled(true);
    // Opening and closing a page must not cancel the host's own request, so profiling stays on
    // until the host withdraws it.
    profiling.Show();
    profiling.Hide();
    EXPECT_TRUE(profiling.IsProfilingEnabled());
    profiling.SetProfilingEnabled(false);
    EXPECT_FALSE(profiling.IsProfilingEnabled());
}
