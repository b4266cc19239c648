// The core's profiling timers: per element id (0 to 4095) the processor cycles spent between a start
// and a stop, and the number of stops, summed over the frame. The tables are cleared once per frame
// by Quelta::UpdateProfiling; kProfileFrame (256) spans the whole frame.
#pragma once

#include <climits>
#include <cstdint>
#include <x86intrin.h>

constexpr int PROFILING_ELEMENT_COUNT = 4096;
// GetFreeElementID hands out 2048 .. 4094; the ids below are the engine's own.
constexpr int PROFILING_FIRST_FREE_ELEMENT = 2048;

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

// The four timer tables, indexed by the element id. Stamps and sums are the counter's full 64 bits,
// so that a frame of more than 2^31 cycles still sums correctly.
extern uint64_t g_iProfilingStartStamps[PROFILING_ELEMENT_COUNT];
extern uint64_t g_iProfilingCycleSums[PROFILING_ELEMENT_COUNT];
extern uint32_t g_iProfilingCallCounts[PROFILING_ELEMENT_COUNT];
// The largest per-frame milliseconds a page has shown per element.
extern float g_fProfilingMaxValues[PROFILING_ELEMENT_COUNT];
// Counter cycles per millisecond; 1 until the calibration has run.
extern int g_iProfilingCyclesPerMs;

// The timers' switch (QelProfiling_cl::SetProfilingEnabled, and on while a profiling page, chart or
// the warning icons need the sums): while it is off, no timer reads the cycle counter and the tables
// stay as they are. Off at start.
extern bool g_bProfilingTimersOn;
inline bool ProfilingTimersOn()
{
    return g_bProfilingTimersOn;
}
// Switching on restarts every element's start stamp, so that a stop whose start ran while the
// switch was off does not count the time since that older start.
void SetProfilingTimersOn(bool on);

inline bool IsProfilingElement(int element)
{
    return unsigned(element) < unsigned(PROFILING_ELEMENT_COUNT);
}

// Ids outside 0 .. 4095 are ignored (an exhausted GetFreeElementID gives -1); so is every call while
// the switch is off. A second start overwrites the stamp; a stop without a new start adds the time
// since the last one again.
inline void StartProfilingTimer(int element)
{
    if (g_bProfilingTimersOn && IsProfilingElement(element))
        g_iProfilingStartStamps[element] = __rdtsc();
}

inline void StopProfilingTimer(int element)
{
    if (!g_bProfilingTimersOn || !IsProfilingElement(element))
        return;
    g_iProfilingCycleSums[element] += __rdtsc() - g_iProfilingStartStamps[element];
    ++g_iProfilingCallCounts[element];
}

// Stops one element and starts the next with the same reading of the cycle counter: the frame
// loop's per-entity stretches follow each other, and each reading costs about as much as the
// stretch it measures.
void SwitchProfilingTimer(int stopElement, int startElement);
// Sets every cycle sum and call count to 0.
void ResetProfilingTables();
// Measures the counter against CLOCK_MONOTONIC over five 10 ms sleeps (timed as element 0, whatever
// the switch) and sets g_iProfilingCyclesPerMs.
void CalibrateCpuCycles();

// A 64-bit count as an int result: values above INT_MAX read as INT_MAX.
inline int SaturateToInt(uint64_t value)
{
    return value > uint64_t(INT_MAX) ? INT_MAX : int(value);
}

// Times its element from construction to destruction: for functions with many exits.
class ProfilingScope
{
public:
    explicit ProfilingScope(int element) : m_iElement(element) { StartProfilingTimer(element); }
    ~ProfilingScope() { StopProfilingTimer(m_iElement); }
    ProfilingScope(const ProfilingScope&) = delete;
    ProfilingScope& operator=(const ProfilingScope&) = delete;

private:
    int m_iElement;
};
