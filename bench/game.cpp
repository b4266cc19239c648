// The game service's per-frame work: 1,000 objects that each ask a path of 100 curved segments for
// their point by distance once per frame (in the order of their distances, so the path's segment
// cache helps, and shuffled, so it does not), and 100,000 messages posted and delivered through the
// queue.
#include <engine/qelapigame.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiquelta.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace
{
// Measures two per-frame costs of the game code: evaluating points on a long path, and sending
// messages through the queue. The path runs share one function and differ only in the order of the
// offsets, so the gap between them shows what the order of the queries costs. Path building and
// shuffling stay outside the timed loop.
constexpr int kSegments = 100;
constexpr int kObjects = 1000;

// A wavy path of Bezier segments.
QelPath_cl* MakePath()
{
    // One node more than segments, since each segment lies between two neighbouring nodes.
    QelPath_cl* path = K_NEW QelPath_cl(kSegments + 1, 0, "bench");
    for (int i = 0; i <= kSegments; ++i)
    {
        QelVector_cl position(float(i) * 100.0f, (i % 2) ? 40.0f : -40.0f, float(i % 5) * 10.0f);
        QelVector_cl tangent(35.0f, (i % 2) ? 20.0f : -20.0f, 0.0f);
        path->AddPathNode(K_NEW QelPathNode_cl(position, position - tangent, position + tangent, 0x11));
    }
    return path;
}

void RunPathFrames(benchmark::State& state, bool shuffled)
{
    QelPath_cl* path = MakePath();
    // The result is dropped; calling it here keeps its work out of the timed loop.
    path->GetLen();
    std::vector<float> offsets(kObjects);
    for (int i = 0; i < kObjects; ++i)
        offsets[size_t(i)] = float(i) / float(kObjects);
    if (shuffled)
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937(7));
    // Time advances by half the spacing of the objects (0.001) per frame, so the queried points
    // move from frame to frame.
    float time = 0.0f;
    QelVector_cl point, sum;
    for (auto _ : state)
    {
        time += 0.0005f;
        for (float offset : offsets)
        {
            float t = offset + time;
            // Subtracting the floor wraps the position into 0 to 1: 0.999 + 0.0015 becomes 0.0005.
            // Offsets in order therefore still rise, apart from one jump back at the wrap.
            path->EvalPointSmooth(t - std::floor(t), point);
            sum += point;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()) * kObjects, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete path;
}

void BM_EvalPointSmooth_1000Objects_InOrder(benchmark::State& state)
{
    RunPathFrames(state, false);
}
BENCHMARK(BM_EvalPointSmooth_1000Objects_InOrder)->Unit(benchmark::kMicrosecond);

void BM_EvalPointSmooth_1000Objects_Shuffled(benchmark::State& state)
{
    RunPathFrames(state, true);
}
BENCHMARK(BM_EvalPointSmooth_1000Objects_Shuffled)->Unit(benchmark::kMicrosecond);

class Receiver : public QelBase_cl
{
public:
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override
    {
        m_iSum += id + int(param1 - param2);
    }
    // Needs the wide type: each round of 100,000 messages adds 5,000,050,000 over the receivers,
    // as each message adds its id plus 1.
    long long m_iSum = 0;
};

void BM_QueuedMessages_100000(benchmark::State& state)
{
    constexpr int kMessages = 100000;
    Receiver receivers[16];
    for (auto _ : state)
    {
        // The mask deals the messages out in turn, so message 17 goes to receiver 1 and each of
        // the 16 gets 6,250 per round.
        for (int i = 0; i < kMessages; ++i)
            Quelta::Game.PostMsg(&receivers[i & 15], i, 1, 0);
        Quelta::Game.ProcessMessageQueue();
    }
    long long total = 0;
    for (const Receiver& r : receivers)
        total += r.m_iSum;
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    state.counters["ns_per_message"] = benchmark::Counter(
        double(state.iterations()) * kMessages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Runs while the receivers, which live on the stack, still exist.
    Quelta::Game.FreeMessageQueue();
}
BENCHMARK(BM_QueuedMessages_100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
