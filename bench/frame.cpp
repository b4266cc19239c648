// One frame of the scene's update pass (QueltaScene_cl::OnUpdateScene: timer, callbacks, message
// queue, freeing, pre-think, physics, think, update pass, status and profiling steps) with 0, 1,000
// and 10,000 entities whose hooks do nothing, with profiling off (the default) and on. Beside it the
// same hooks called over a plain array of the same entities, the floor of any entity pass. The
// counter "ns_per_entity" is the time of one frame (or one array loop) over the entity count.
#include <engine/Quelta.hpp>

#include <kesto/kestomessage.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Hooks that do nothing, so the passes call them every frame (the base hooks switch themselves off).
class IdleEntity : public QelBaseEntity_cl
{
public:
    void PreThinkFunction() override {}
    void ThinkFunction() override {}
};

void QuietMessages(int, const char*) {}

int QuietEngine(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

void SetEntityCounter(benchmark::State& state, int count)
{
    state.SetItemsProcessed(state.iterations() * (count > 0 ? count : 1));
    if (count > 0)
        state.counters["ns_per_entity"] =
            benchmark::Counter(double(count) * double(state.iterations()),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The engine started with count idle entities, stopped again at the end.
class IdleScene
{
public:
    explicit IdleScene(int count)
    {
        KestoSetMessageHandler(QuietMessages);
        Quelta::Error.AddCallback(QuietEngine, nullptr);
        QelConfig3_t config;
        Quelta::Init(&config);
        m_Scene.AddRef(); // lives on the stack
        QelVector_cl origin(0.0f, 0.0f, 0.0f);
        for (int i = 0; i < count; ++i)
        {
            auto* entity = K_NEW IdleEntity();
            entity->Init(&origin, nullptr, nullptr);
            m_Entities.push_back(entity);
        }
        m_Scene.OnUpdateScene(); // the first frame after the start clears the new-object flags
    }
    ~IdleScene()
    {
        Quelta::Profiling.SetProfilingEnabled(false);
        Quelta::DeInit();
        Quelta::Error.RemoveCallback(QuietEngine, nullptr);
    }
    IdleScene(const IdleScene&) = delete;
    IdleScene& operator=(const IdleScene&) = delete;

    QueltaScene_cl m_Scene;
    std::vector<QelBaseEntity_cl*> m_Entities;
};

// Arguments: the entity count, profiling off (0) or on (1).
void UpdatePass(benchmark::State& state)
{
    const int count = int(state.range(0));
    IdleScene scene(count);
    Quelta::Profiling.SetProfilingEnabled(state.range(1) != 0);
    for (auto _ : state)
        scene.m_Scene.OnUpdateScene();
    SetEntityCounter(state, count);
}

// The pre-think and think hooks of the same entities, called from a plain array with the passes'
// status checks.
void PlainArray(benchmark::State& state)
{
    const int count = int(state.range(0));
    IdleScene scene(count);
    for (auto _ : state)
    {
        for (QelBaseEntity_cl* entity : scene.m_Entities)
            if (!(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_PRETHINK_OFF))
                entity->PreThinkFunction();
        for (QelBaseEntity_cl* entity : scene.m_Entities)
            if (!(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_THINK_OFF))
                entity->ThinkFunction();
        benchmark::ClobberMemory();
    }
    SetEntityCounter(state, count);
}
} // namespace

BENCHMARK(UpdatePass)
    ->ArgNames({"entities", "profiling"})
    ->ArgsProduct({{0, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainArray)->ArgNames({"entities"})->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
