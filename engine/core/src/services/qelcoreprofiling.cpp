// Serves every frame: the profiling timers.
#include <services/qelcoreprofiling.hpp>

#include <cstring>
#include <x86intrin.h>

uint64_t g_iProfilingCycleSums[PROFILING_ELEMENT_COUNT] = {};
uint32_t g_iProfilingCallCounts[PROFILING_ELEMENT_COUNT] = {};
bool g_bProfilingTimersOn = false;

namespace
{
uint64_t g_iProfilingStartStamps[PROFILING_ELEMENT_COUNT] = {};

bool IsElement(int element)
{
    return unsigned(element) < unsigned(PROFILING_ELEMENT_COUNT);
}
} // namespace

void SetProfilingTimersOn(bool on)
{
    if (on && !g_bProfilingTimersOn)
    {
        const uint64_t now = __rdtsc();
        for (uint64_t& stamp : g_iProfilingStartStamps)
            stamp = now;
    }
    g_bProfilingTimersOn = on;
}

void StartProfilingTimer(int element)
{
    if (g_bProfilingTimersOn && IsElement(element))
        g_iProfilingStartStamps[element] = __rdtsc();
}

void StopProfilingTimer(int element)
{
    if (!g_bProfilingTimersOn || !IsElement(element))
        return;
    g_iProfilingCycleSums[element] += __rdtsc() - g_iProfilingStartStamps[element];
    ++g_iProfilingCallCounts[element];
}

void SwitchProfilingTimer(int stopElement, int startElement)
{
    if (!g_bProfilingTimersOn)
        return;
    const uint64_t now = __rdtsc();
    if (IsElement(stopElement))
    {
        g_iProfilingCycleSums[stopElement] += now - g_iProfilingStartStamps[stopElement];
        ++g_iProfilingCallCounts[stopElement];
    }
    if (IsElement(startElement))
        g_iProfilingStartStamps[startElement] = now;
}

void ResetProfilingTables()
{
    std::memset(g_iProfilingCycleSums, 0, sizeof(g_iProfilingCycleSums));
    std::memset(g_iProfilingCallCounts, 0, sizeof(g_iProfilingCallCounts));
}

void ProfilingFrameStep() {}
