// The fill of the render-loop helper's visible collections over 16,384 visible primitives (mixed
// opaque, translucent lit and unlit, sky, some with effects, some disabled), against the same tests
// appending to reserved std::vector collections. The ratio of the two is the figure to read.
#include "headlessengine.hpp"

#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <pipeline/qelcorelooppasses.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr uint32_t kPrimitives = 16384;

// Fills the world tables directly, with no world file read, and returns false when the tables
// cannot be allocated. Primitive numbers and list slots both start at 1, so slot 0 of the list
// stays unset.
bool BuildWorld()
{
    if (!AllocatePrimitiveData(kPrimitives + 1))
        return false;
    NumOfWorldPolys = kPrimitives;
    // A fixed seed gives both variants the same mix of primitives.
    std::mt19937 random(28);
    for (uint32_t n = 1; n <= kPrimitives; ++n)
    {
        const uint32_t r = random() % 100;
        // One draw from 0 to 99 decides every property, so they are correlated: 0 and 1 give type
        // 80, 2 to 89 type 3, the rest 129. A draw of 15 is translucent and lit, 10 is translucent
        // and unlit, and 50 alone makes a primitive invisible.
        PrimType[n] = int16_t(r < 2 ? 80 : (r < 90 ? 3 : 129));
        PrimTranslucency[n] = uint16_t(r % 5 == 0 ? 1 : 0);
        PrimLit[n] = uint8_t(r % 3 == 0 ? 4 : 0);
        PrimVisible[n] = uint8_t(r != 50 ? 1 : 0);
        g_VisiblePrimitives[n] = n;
    }
    NumVisiblePrimitives = kPrimitives;
    return true;
}

struct VectorCollections
{
    std::vector<uint32_t> all, opaque, unlit, lit, sky, shaders;
    VectorCollections()
    {
        // A primitive enters each collection at most once per fill, so this reserve rules out
        // reallocation while timing.
        for (std::vector<uint32_t>* v : {&all, &opaque, &unlit, &lit, &sky, &shaders})
            v->reserve(kPrimitives);
    }
    void Fill()
    {
        // Clearing keeps the reserved storage for the next iteration.
        for (std::vector<uint32_t>* v : {&all, &opaque, &unlit, &lit, &sky, &shaders})
            v->clear();
        const uint32_t capacity = GetPrimitiveCapacity();
        // The clamp keeps the 1-based loop from reading past the primitive capacity.
        const uint32_t count = NumVisiblePrimitives < capacity ? NumVisiblePrimitives : capacity;
        const bool cubeMapFace = g_iRenderToTextureMode == 2;
        for (uint32_t i = 1; i <= count; ++i)
        {
            const uint32_t primitive = g_VisiblePrimitives[i];
            if (primitive == 0 || primitive > capacity || !PrimVisible[primitive] || PrimType[primitive] == 0)
                continue;
            const bool hasEffect = PrimShaderList[primitive].Get() != nullptr;
            if (hasEffect && cubeMapFace &&
                Quelta::RenderLoopHelper.PrimitiveUsesRenderTargetTexture(int(primitive)))
                continue;
            all.push_back(primitive);
            if (hasEffect)
                shaders.push_back(primitive);
            // The order of the tests matters: sky wins over translucency, so a translucent sky
            // primitive lands in sky only. Lighting is looked at for translucent primitives alone.
            if (PrimType[primitive] == PRIMTYPE_SKY)
                sky.push_back(primitive);
            else if (PrimTranslucency[primitive] != 0)
                (PrimLit[primitive] ? lit : unlit).push_back(primitive);
            else
                opaque.push_back(primitive);
        }
    }
};

void BM_FillVisibleCollections(benchmark::State& state)
{
    benchsupport::HeadlessEngine engine;
    if (!engine.Started() || !BuildWorld())
    {
        state.SkipWithError("engine start failed");
        return;
    }
    // Argument 1 selects the helper, 0 the vectors.
    const bool helper = state.range(0) == 1;
    VectorCollections vectors;
    for (auto _ : state)
    {
        if (helper)
        {
            Quelta::RenderLoopHelper.FillVisibleCollections();
            benchmark::DoNotOptimize(Quelta::RenderLoopHelper.GetVisiblePrimitives().GetDataPtr());
        }
        else
        {
            vectors.Fill();
            benchmark::DoNotOptimize(vectors.all.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(helper ? "render-loop helper collections" : "reserved std::vector");
    state.counters["primitives"] = kPrimitives;
    // The count drops to zero before the tables go, so it never refers to freed entries while the
    // engine shuts down.
    NumVisiblePrimitives = 0;
    FreePrimitiveData();
}
BENCHMARK(BM_FillVisibleCollections)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
