// The light influence of entities over frames: 1,000 entities among 220 dynamic lights of which 10
// move every frame. GetLightsAffectingEntity keeps each entity's table and updates it from the
// changed lights; the baseline rebuilds every table each frame (every light's influence, then
// std::partial_sort for the three best). The ratio of the two is the figure to read.
#include "headlessengine.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcorelightrelevance.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// The benchmark runs on the engine's global light and entity tables, which Scene fills directly
// instead of loading a map. Each measured frame starts with NextFrame, which advances the frame
// counter, moves some lights and lists them as changed. The benchmark argument then picks the
// path: one engine query per entity, or RebuildAll, which reads the same tables from scratch. The
// engine path relies on the untimed first round of queries. The globals outlive a run, so the
// lists are emptied at the end.
constexpr int kEntities = 1000;
constexpr int kLights = 220;
constexpr int kMovingPerFrame = 10;
// Half the edge of a light's box. Entities stand 100 units apart, so a light at 500 has a box from
// 200 to 800 and reaches the seven positions 200 to 800 on each axis.
constexpr int kRange = 300;

struct Scene
{
    std::vector<QelBaseEntity_cl*> entities;
    std::vector<int> lights;
    // The fixed seed gives each run the same starting lights and the same sequence of moves, so
    // the two paths work on the same kind of scene.
    std::mt19937 random{1000};

    // Position, box and change stamp must be written together, since the culling uses the box and
    // the strength uses the position. The box is cut to whole units: x = 512.7 gives 212 to 812.
    void PlaceLight(int n)
    {
        std::uniform_real_distribution<float> coordinate(0.0f, 1000.0f);
        const VVertex3f p(coordinate(random), coordinate(random), coordinate(random));
        LightSrcPos[n] = p;
        LightSrcBox[n] = BBox_t{int32_t(p.x) - kRange, int32_t(p.y) - kRange, int32_t(p.z) - kRange,
                                int32_t(p.x) + kRange, int32_t(p.y) + kRange, int32_t(p.z) + kRange};
        LightSrcChangedFrame[n] = g_FrameState.m_iFrameCounter;
    }

    bool Build()
    {
        if (!AllocateLights(kLights + 16))
            return false;
        for (int i = 0; i < kLights; ++i)
        {
            // Slots count from 1, so slot 0 stays unused. The number is kept in lights because the
            // tables are indexed by slot.
            const int n = int(++NumLightSlots);
            LightSrcIntensity[n] = 300.0f;
            LightSrcRange[n] = kRange;
            LightSrcType[n] = 1;
            LightSrcDynamic[n] = 1;
            // The same bit is set in each entity's mask below, so the mask test rejects nothing
            // and the boxes alone decide which lights count.
            LightSrcInfluenceMaskEntity[n] = 1;
            PlaceLight(n);
            new (0, __FILE__, __LINE__) QelLightSource_cl(n, 0, "bench");
            g_VisibleLights[++g_iNumVisibleLights] = uint16_t(n);
            lights.push_back(n);
        }
        for (int i = 0; i < kEntities; ++i)
        {
            // The entities fill a 10 x 10 x 10 grid: i = 357 stands at x = 700, y = 500, z = 300.
            const int x = (i % 10) * 100, y = (i / 10 % 10) * 100, z = (i / 100) * 100;
            QelBaseEntity_cl* entity =
                Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(float(x), float(y), float(z)));
            const unsigned int n = entity->GetNumber();
            ObjectVisBox[n] = BBox_t{x - 10, y - 10, z - 10, x + 10, y + 10, z + 10};
            ObjectVisBoxStamp[n] = 0xFFFFFFFFu;
            ObjectChangeStamp[n] = 0;
            ObjectLightInfluenceBitMask[n] = 1;
            ObjectReceivesNoWorldShadows[n] = 1;
            entities.push_back(entity);
        }
        return true;
    }

    // The next frame: ten lights move and form the changed-lights list.
    void NextFrame()
    {
        // The counter must advance before PlaceLight runs, because PlaceLight stamps the light
        // with the current frame.
        ++g_FrameState.m_iFrameCounter;
        NumChangedLights = 0;
        for (int i = 0; i < kMovingPerFrame; ++i)
        {
            // Lights are drawn with replacement. In about 19 frames of 100 one is drawn twice; it
            // is then listed twice and keeps its last position.
            const int n = lights[random() % lights.size()];
            PlaceLight(n);
            ChangedLights[NumChangedLights++] = uint16_t(n);
        }
    }
};

struct Influence
{
    uint16_t light;
    uint16_t value;
};

// The same influence as the tables use, for every light of the frame.
void RebuildAll(const Scene& scene, std::vector<Influence>& scratch, uint64_t& checksum)
{
    for (QelBaseEntity_cl* entity : scene.entities)
    {
        const unsigned int e = entity->GetNumber();
        const BBox_t& box = ComputeAnimatedBoundingBox(int(e));
        const float cx = float(box.GetCenterX()), cy = float(box.GetCenterY()), cz = float(box.GetCenterZ());
        scratch.clear();
        for (int n : scene.lights)
        {
            if (!(LightSrcInfluenceMaskEntity[n] & ObjectLightInfluenceBitMask[e]) ||
                !LightSrcBox[n].Overlaps(box))
                continue;
            const float dx = cx - LightSrcPos[n].x, dy = cy - LightSrcPos[n].y, dz = cz - LightSrcPos[n].z;
            // With intensity 300 this is 4800 / distance: 48 at 100 units. Below 0.075 units the
            // result passes 64000 and is capped to fit 16 bits, which also covers the infinity
            // from a distance of zero.
            const float v = 16.0f * LightSrcIntensity[n] / std::sqrt(dx * dx + dy * dy + dz * dz);
            const uint16_t value = v > 64000.0f ? uint16_t(64000) : uint16_t(std::lround(v));
            if (value)
                scratch.push_back({uint16_t(n), value});
        }
        // An entity reached by fewer than three lights keeps what it has; with none, the sort and
        // the sum do nothing.
        const size_t keep = std::min<size_t>(3, scratch.size());
        // Equal influences are ordered by the higher light number, so the choice of three doesn't
        // depend on the order of the input.
        std::partial_sort(scratch.begin(), scratch.begin() + ptrdiff_t(keep), scratch.end(),
                          [](const Influence& a, const Influence& b)
                          { return a.value != b.value ? a.value > b.value : a.light > b.light; });
        for (size_t i = 0; i < keep; ++i)
            checksum += scratch[i].light;
    }
}

void BM_LightInfluence(benchmark::State& state)
{
    benchsupport::HeadlessEngine engine;
    Scene scene;
    if (!engine.Started() || !scene.Build())
    {
        state.SkipWithError("engine start failed");
        return;
    }
    const bool tables = state.range(0) == 1;
    QelLightSrcCollection_cl out(64, 1024);
    std::vector<Influence> scratch;
    scratch.reserve(kLights);
    uint64_t checksum = 0;
    // The first frame builds every table.
    for (QelBaseEntity_cl* entity : scene.entities)
        Quelta::RenderLoopHelper.GetLightsAffectingEntity(entity, out, 1);
    for (auto _ : state)
    {
        // This is timed for both arguments, so the ratio includes the cost of moving the lights.
        scene.NextFrame();
        if (tables)
        {
            for (QelBaseEntity_cl* entity : scene.entities)
            {
                out.Clear();
                Quelta::RenderLoopHelper.GetLightsAffectingEntity(entity, out, 1);
                // This adds entry counts while RebuildAll adds light numbers. The sum only keeps
                // the work alive and can't be compared between the two paths.
                checksum += out.GetNumEntries();
            }
        }
        else
            RebuildAll(scene, scratch, checksum);
        benchmark::DoNotOptimize(checksum);
    }
    state.SetLabel(tables ? "influence tables, updated" : "every table rebuilt (partial_sort)");
    state.counters["entities/frame"] = kEntities;
    // The cleanup runs while the engine object still exists. The function is called again for the
    // other argument, and the next Build must find no old entities, light objects or list entries.
    QelLightSource_cl::ElementManagerDeleteAll();
    Quelta::Game.FreeAllEntities();
    g_iNumVisibleLights = 0;
    NumChangedLights = 0;
}
BENCHMARK(BM_LightInfluence)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
