// The core's profiling timers: per element id (0 to 4095) the processor cycles spent between a start
// and a stop, and the number of stops, summed over the frame. The tables are cleared once per frame
// by Quelta::UpdateProfiling; kProfileFrame (256) spans the whole frame.
#pragma once

#include <cstdint>

constexpr int PROFILING_ELEMENT_COUNT = 4096;

// The element ids of the measured stretches, one constant per row of the table.
#define QELTA_PROFILING_ELEMENT(name, id) constexpr int name = id;
#include <services/qelcoreprofilingelements.inc>
#undef QELTA_PROFILING_ELEMENT

namespace QelProfilingElementTable
{
// The table's ids in its order.
constexpr int kIds[] = {
#define QELTA_PROFILING_ELEMENT(name, id) id,
#include <services/qelcoreprofilingelements.inc>
#undef QELTA_PROFILING_ELEMENT
};

constexpr bool HasDuplicateId()
{
    for (int first : kIds)
    {
        int count = 0;
        for (int id : kIds)
            count += id == first ? 1 : 0;
        if (count > 1)
            return true;
    }
    return false;
}
} // namespace QelProfilingElementTable

static_assert(!QelProfilingElementTable::HasDuplicateId(), "two profiling elements share an id");

extern uint64_t g_iProfilingCycleSums[PROFILING_ELEMENT_COUNT];
extern uint32_t g_iProfilingCallCounts[PROFILING_ELEMENT_COUNT];

// The timers' switch (QelProfiling_cl::SetProfilingEnabled): while it is off, no timer reads the
// cycle counter and the tables stay as they are. Off at start.
extern bool g_bProfilingTimersOn;
inline bool ProfilingTimersOn()
{
    return g_bProfilingTimersOn;
}
// Switching on restarts every element's start stamp, so that a stop whose start ran while the
// switch was off does not count the time since that older start.
void SetProfilingTimersOn(bool on);

// Ids outside 0 .. 4095 are ignored; so is every call while the switch is off.
void StartProfilingTimer(int element);
void StopProfilingTimer(int element);
// Stops one element and starts the next with the same reading of the cycle counter: the frame
// loop's per-entity stretches follow each other, and each reading costs about as much as the
// stretch it measures.
void SwitchProfilingTimer(int stopElement, int startElement);
// Sets every cycle sum and call count to 0.
void ResetProfilingTables();
// The profiling frame step (the on-screen warning icons, which come with the profiling pages).
void ProfilingFrameStep();
