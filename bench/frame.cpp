// One frame of the scene's update pass (QueltaScene_cl::OnUpdateScene: timer, callbacks, message
// queue, freeing, pre-think, physics, think, update pass, status and profiling steps) with 0, 1,000
// and 10,000 entities whose hooks do nothing. The counter "ns_per_entity" is the frame's time over
// the entity count.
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

void UpdatePass(benchmark::State& state)
{
    KestoSetMessageHandler(QuietMessages);
    Quelta::Error.AddCallback(QuietEngine, nullptr);
    QelConfig3_t config;
    Quelta::Init(&config);
    QueltaScene_cl scene;
    scene.AddRef(); // lives on the stack
    const int count = int(state.range(0));
    QelVector_cl origin(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        auto* entity = K_NEW IdleEntity();
        entity->Init(&origin, nullptr, nullptr);
    }
    scene.OnUpdateScene(); // the first frame after the start clears the new-object flags
    for (auto _ : state)
        scene.OnUpdateScene();
    state.SetItemsProcessed(state.iterations() * (count > 0 ? count : 1));
    if (count > 0)
        state.counters["ns_per_entity"] =
            benchmark::Counter(double(count) * double(state.iterations()),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Quelta::DeInit();
    Quelta::Error.RemoveCallback(QuietEngine, nullptr);
}
} // namespace

BENCHMARK(UpdatePass)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
