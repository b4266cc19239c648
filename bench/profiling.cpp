// The profiling timers on the hot path and the per-frame profiling update.
//
// StartStop: one start/stop pair of a constant element id with profiling on, 10 million pairs.
// BareCounter: the floor of any such pair, two reads of the time-stamp counter and the store of the
// first. "ns_per_pair" of both gives the timers' overhead (their ratio). UpdateProfiling: one
// Quelta::UpdateProfiling with the "main" page shown (1) or hidden (0).
#include <engine/Quelta.hpp>

#include <services/qelcoreprofiling.hpp>

#include <benchmark/benchmark.h>

#include <x86intrin.h>

namespace
{
constexpr int64_t kPairs = 10000000;

uint64_t g_iBareStamp = 0;
uint64_t g_iBareSum = 0;

void PairCounter(benchmark::State& state)
{
    state.counters["ns_per_pair"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void StartStop(benchmark::State& state)
{
    Quelta::Profiling.SetProfilingEnabled(true);
    for (auto _ : state)
    {
        StartProfilingTimer(450);
        StopProfilingTimer(450);
    }
    benchmark::DoNotOptimize(g_iProfilingCycleSums[450]);
    Quelta::Profiling.SetProfilingEnabled(false);
    ResetProfilingTables();
    PairCounter(state);
}

void BareCounter(benchmark::State& state)
{
    for (auto _ : state)
    {
        g_iBareStamp = __rdtsc();
        benchmark::ClobberMemory();
        g_iBareSum += __rdtsc() - g_iBareStamp;
    }
    benchmark::DoNotOptimize(g_iBareSum);
    PairCounter(state);
}

// Argument: the page display shown (1) or hidden (0).
void UpdateProfiling(benchmark::State& state)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    if (state.range(0))
        profiling.SetPage(0);
    for (auto _ : state)
        Quelta::UpdateProfiling();
    profiling.Hide();
}
} // namespace

BENCHMARK(StartStop)->Iterations(kPairs);
BENCHMARK(BareCounter)->Iterations(kPairs);
BENCHMARK(UpdateProfiling)->ArgNames({"page"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
