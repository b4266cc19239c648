// A frame of the sample world at 640 x 480 from its camera in room A with four dynamic point lights
// over the floor and one spot light on the far wall, lit per pixel through the GLSL passes of the
// dynamic-light library against its fixed-function passes (per-pixel lighting switched off). The
// two run interleaved, five times each; the ratio of the medians is printed at the end. Without
// GLSL both are the fixed-function passes. On a busy machine Mesa's rasterizer threads make the
// frame times follow the load; LP_NUM_THREADS=0 with the program pinned to one core (taskset) gives
// steadier figures.
#include "dynlightpasses.hpp"
#include "headlessengine.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 640, kHeight = 480;

// The profiling page hidden, and four dynamic point lights over room A's floor in front of the
// camera and a spot light looking along +x to the doorway wall.
void AddLights()
{
    Quelta::Profiling.Hide();
    Quelta::Profiling.DisplayFrameRate(0);
    const float points[4][2] = {{340, 200}, {340, 312}, {420, 230}, {420, 290}};
    for (const auto& p : points)
    {
        QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 300.0f, nullptr);
        light->SetXYZ(p[0], p[1], 24);
        light->SetColor(255, 220, 180);
        light->SetFlag_Corona(0);
    }
    QelLightSource_cl* spot = K_NEW QelLightSource_cl(QEL_LIGHT_SPOTLIGHT, 400.0f, nullptr);
    spot->SetXYZ(300, 256, 100);
    spot->SetColor(120, 160, 255);
    spot->SetFlag_Corona(0);
}

benchsupport::SampleEngine* g_pEngine = nullptr;
bool g_bGLSL = false; // whether the per-pixel passes run GLSL programs

void Frame()
{
    g_pEngine->App().Run();
    g_GL.Finish();
}

// The dynamic-light library's passes made again for the switch; the first frames compile and cache
// what the passes need.
void UsePerPixelLighting(bool perPixel)
{
    qtest::UseDynamicLightPasses(perPixel);
    for (int i = 0; i < 4; ++i)
        Frame();
}

bool Prepare()
{
    if (!g_pEngine)
    {
        g_pEngine = new benchsupport::SampleEngine(kWidth, kHeight);
        if (g_pEngine->Started())
        {
            AddLights();
            UsePerPixelLighting(true);
            g_bGLSL = qtest::DynamicLightPassesUseGLSL() && IsProgramSyntaxSupported(VSHADERSYNTAX_GLSL);
        }
    }
    return g_pEngine->Started();
}

void BM_LitSampleFrame(benchmark::State& state)
{
    if (!Prepare())
    {
        state.SkipWithError("the sample world did not load");
        return;
    }
    UsePerPixelLighting(state.range(0) != 0);
    for (auto _ : state)
        Frame();
    state.SetLabel(state.range(0) == 0 ? "fixed-function passes" : g_bGLSL ? "GLSL passes" : "no GLSL");
}

BENCHMARK(BM_LitSampleFrame)->Arg(0)->Arg(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The console output, and the medians kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_Medians[run.run_name.args] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> m_Medians;
};
} // namespace

int main(int argc, char** argv)
{
    // Interleaved repetitions unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char plainText[] = "--benchmark_color=false";
    args.insert(args.begin() + 1, {interleave, aggregates, plainText});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double fixed = reporter.m_Medians["0"], perPixel = reporter.m_Medians["1"];
    if (fixed > 0.0 && perPixel > 0.0)
        std::printf("lit frame, %s / fixed-function passes (medians): %.2f\n",
                    g_bGLSL ? "per-pixel GLSL passes" : "per-pixel lighting without GLSL", perPixel / fixed);
    delete g_pEngine;
    benchmark::Shutdown();
    return 0;
}
