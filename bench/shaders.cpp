// Loading a generated effect library of 1,000 effects (two fallbacks of two passes each): the
// library load against reading the same bytes and splitting them into lines.
#include <kesto/vfilestream.hpp>
#include <kesto/vshaderfxlib.hpp>

#include "ksfwrite.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
const std::string& Library()
{
    static const std::string text = ksfwrite::Write(ksfwrite::BuildGeneratedLibrary(1000));
    return text;
}

void LoadLibrary(benchmark::State& state)
{
    const std::string& text = Library();
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    for (auto _ : state)
    {
        VMemoryInStream stream(text.data(), text.size(), false, "bench.ksf");
        VShaderFXLib* lib = manager.LoadKSFFile(&stream, "bench.ksf", KSF_LOADSAVE_ENGINE, 1);
        if (!lib || lib->GetNumEffects() != 1000)
            state.SkipWithError("the library did not load");
        benchmark::DoNotOptimize(lib);
    }
    manager.ReleaseLib(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(LoadLibrary)->Unit(benchmark::kMillisecond);

// The floor: read the bytes from a stream and find every line.
void ReadAndSplitLines(benchmark::State& state)
{
    const std::string& text = Library();
    std::string buffer(text.size(), '\0');
    for (auto _ : state)
    {
        VMemoryInStream stream(text.data(), text.size(), false, "bench.ksf");
        stream.Read(buffer.data(), buffer.size());
        size_t lines = 0;
        const char* p = buffer.data();
        const char* end = p + buffer.size();
        while (p < end)
        {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            std::string line(p, lf ? size_t(lf - p) : size_t(end - p));
            benchmark::DoNotOptimize(line.data());
            ++lines;
            p = lf ? lf + 1 : end;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(ReadAndSplitLines)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
