// The scene step of an empty scene (RenderSceneCore: frame set-up, view matrices, the default render
// loop's clear) with the buffer swap, against a plain clear and swap of the same window (with and
// without the scene step's glFinish); and the
// depth sort of 2,000 and 20,000 visible entities against a plain sort of their 64-bit keys.
#include "headlessengine.hpp"

#include <engine/Quelta.hpp>

#include <pipeline/qelcorescenestep.hpp>
#include <renderer/qelcoredepthsort.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <kesto/kestomessage.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
using StartedEngine = benchsupport::HeadlessEngine;

void BM_RenderSceneCoreEmpty(benchmark::State& state)
{
    StartedEngine engine;
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state)
    {
        RenderSceneCore();
        Quelta::Video.UpdateScreen();
    }
}
BENCHMARK(BM_RenderSceneCoreEmpty);

void BM_PlainClearAndSwap(benchmark::State& state)
{
    StartedEngine engine;
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state)
    {
        g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        Quelta::Video.UpdateScreen();
    }
}
BENCHMARK(BM_PlainClearAndSwap);

// The same with the glFinish that the scene step issues after the frame set-up by default (the
// second video-wait switch), which makes the driver do the queued work inside the measurement.
void BM_PlainClearFinishAndSwap(benchmark::State& state)
{
    StartedEngine engine;
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state)
    {
        g_GL.Finish();
        g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        Quelta::Video.UpdateScreen();
    }
}
BENCHMARK(BM_PlainClearFinishAndSwap);

// Entities with primary keys -2..2 and distances over the whole range, as the sort receives them.
std::vector<ObjectDepthSortEntry_t> MakeEntries(int count)
{
    std::mt19937 random(7);
    std::vector<ObjectDepthSortEntry_t> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        entries[size_t(i)] = {int32_t(int(random() % 5) - 2) * 16777216, uint16_t(random()), uint16_t(i + 1)};
    return entries;
}

void BM_SortObjectsByDepth(benchmark::State& state)
{
    const std::vector<ObjectDepthSortEntry_t> source = MakeEntries(int(state.range(0)));
    std::vector<ObjectDepthSortEntry_t> entries;
    for (auto _ : state)
    {
        entries = source;
        SortDepthEntries(entries.data(), int(entries.size()), false);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortObjectsByDepth)->Arg(2000)->Arg(20000);

void BM_PlainSortOfKeys(benchmark::State& state)
{
    std::vector<uint64_t> source;
    for (const ObjectDepthSortEntry_t& e : MakeEntries(int(state.range(0))))
        source.push_back((uint64_t(uint32_t(e.m_iKey) ^ 0x80000000u) << 32) |
                         (uint64_t(e.m_iDistance) << 16) | e.m_iEntity);
    std::vector<uint64_t> keys;
    for (auto _ : state)
    {
        keys = source;
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSortOfKeys)->Arg(2000)->Arg(20000);

} // namespace

BENCHMARK_MAIN();
