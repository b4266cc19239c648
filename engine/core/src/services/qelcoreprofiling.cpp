// Serves every frame: the profiling timers and their calibration.
#include <services/qelcoreprofiling.hpp>

#include <kesto/vassert.hpp>

#include <cstring>
#include <ctime>

uint64_t g_iProfilingStartStamps[PROFILING_ELEMENT_COUNT] = {};
uint64_t g_iProfilingCycleSums[PROFILING_ELEMENT_COUNT] = {};
uint32_t g_iProfilingCallCounts[PROFILING_ELEMENT_COUNT] = {};
float g_fProfilingMaxValues[PROFILING_ELEMENT_COUNT] = {};
int g_iProfilingCyclesPerMs = 1;
bool g_bProfilingTimersOn = false;

namespace
{
constexpr int kCalibrationRounds = 5;
constexpr long kCalibrationSleepNs = 10 * 1000 * 1000;

int64_t MonotonicNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A clock reading and the counter at the same moment: the counter is read on both sides of the
// clock and the tightest of a few tries is kept, so that being scheduled out between the two reads
// does not skew the pair.
uint64_t ReadCounterWithClock(int64_t& ns)
{
    uint64_t best = 0, bestSpread = ~uint64_t(0);
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const uint64_t before = __rdtsc();
        const int64_t clock = MonotonicNs();
        const uint64_t after = __rdtsc();
        if (after - before < bestSpread)
        {
            bestSpread = after - before;
            best = before + (after - before) / 2;
            ns = clock;
        }
    }
    return best;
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

void SwitchProfilingTimer(int stopElement, int startElement)
{
    if (!g_bProfilingTimersOn)
        return;
    const uint64_t now = __rdtsc();
    if (IsProfilingElement(stopElement))
    {
        g_iProfilingCycleSums[stopElement] += now - g_iProfilingStartStamps[stopElement];
        ++g_iProfilingCallCounts[stopElement];
    }
    if (IsProfilingElement(startElement))
        g_iProfilingStartStamps[startElement] = now;
}

void ResetProfilingTables()
{
    std::memset(g_iProfilingCycleSums, 0, sizeof(g_iProfilingCycleSums));
    std::memset(g_iProfilingCallCounts, 0, sizeof(g_iProfilingCallCounts));
}

void CalibrateCpuCycles()
{
    // Each sleep is measured by the clock, not assumed: a sleep overshoots by the scheduler's slack,
    // which at 10 ms would be a few per cent.
    int64_t totalCycles = 0;
    int64_t totalNs = 0;
    for (int round = 0; round < kCalibrationRounds; ++round)
    {
        g_iProfilingCycleSums[0] = 0;
        int64_t startNs = 0, stopNs = 0;
        g_iProfilingStartStamps[0] = ReadCounterWithClock(startNs);
        timespec sleep = {0, kCalibrationSleepNs};
        while (nanosleep(&sleep, &sleep) != 0)
        {
        }
        g_iProfilingCycleSums[0] += ReadCounterWithClock(stopNs) - g_iProfilingStartStamps[0];
        totalNs += stopNs - startNs;
        totalCycles += int64_t(g_iProfilingCycleSums[0]);
    }
    g_iProfilingCycleSums[0] = 0;
    VASSERT_TEXT(totalCycles > 0 && totalNs > 0, "iCyclesPerSec>0");
    if (totalCycles <= 0 || totalNs <= 0)
        return;
    const int64_t perMs = int64_t(double(totalCycles) * 1.0e6 / double(totalNs));
    g_iProfilingCyclesPerMs = perMs < 1 ? 1 : (perMs > INT_MAX ? INT_MAX : int(perMs));
}
