// The sample host's frame (the sample world at 640 x 480, the second video-wait switch off, the
// profiling page hidden, then shown) against a plain OpenGL frame that draws the triangles the
// engine's frame found visible with the same base textures and lightmap pages: one buffer, one draw
// per texture pair, cleared, swapped and finished like the engine's. The three run interleaved,
// five times each; the medians and their ratios are printed at the end with the OpenGL calls of
// one frame of each. Before them the start-up: the engine's start, the world load and the first
// frame, beside a plain program's window, OpenGL context and first swapped frame. On a busy machine
// Mesa's rasterizer threads make the frame times follow the load; LP_NUM_THREADS=0 with the program
// pinned to one core (taskset) gives steady figures. Last, the three frames alternate frame by frame
// for ten seconds and their median times are printed: the load of a busy machine then falls on all
// three alike.
#include "headlessengine.hpp"

#include <engine/Quelta.hpp>

#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 640, kHeight = 480;

// ---- Counting the OpenGL calls through the dispatch table

long g_iCalls = 0;

#define QEL_FRAMECOST_REAL(ret, name, params, args) ret(GLAPIENTRY* real_##name) params = nullptr;
QEL_GL_CORE_FUNCTIONS(QEL_FRAMECOST_REAL)
QEL_GL_EXTENSION_FUNCTIONS(QEL_FRAMECOST_REAL)
#undef QEL_FRAMECOST_REAL

#define QEL_FRAMECOST_COUNT(ret, name, params, args)                                                         \
    ret GLAPIENTRY Count_##name params                                                                       \
    {                                                                                                        \
        ++g_iCalls;                                                                                          \
        return real_##name args;                                                                             \
    }
QEL_GL_CORE_FUNCTIONS(QEL_FRAMECOST_COUNT)
QEL_GL_EXTENSION_FUNCTIONS(QEL_FRAMECOST_COUNT)
#undef QEL_FRAMECOST_COUNT

QelGLDispatch_t g_Saved;

void InstallCounters()
{
    g_Saved = g_GL;
#define QEL_FRAMECOST_INSTALL(ret, name, params, args)                                                       \
    real_##name = g_GL.name;                                                                                 \
    if (g_GL.name)                                                                                           \
        g_GL.name = Count_##name;
    QEL_GL_CORE_FUNCTIONS(QEL_FRAMECOST_INSTALL)
    QEL_GL_EXTENSION_FUNCTIONS(QEL_FRAMECOST_INSTALL)
#undef QEL_FRAMECOST_INSTALL
}

void RemoveCounters()
{
    g_GL = g_Saved;
}

// ---- The engine with the sample world

using benchsupport::SampleEngine;

void ShowPage(bool shown)
{
    if (shown)
    {
        Quelta::Profiling.SetPage(0);
        Quelta::Profiling.DisplayFrameRate(1);
    }
    else
    {
        Quelta::Profiling.Hide();
        Quelta::Profiling.DisplayFrameRate(0);
    }
}

void EngineFrame(SampleEngine& engine)
{
    engine.App().Run();
    g_GL.Finish();
}

// ---- The plain frame

struct PlainVertex
{
    float x, y, z;
    float u, v;   // base texture
    float lu, lv; // lightmap page
};

struct TextureGroup
{
    unsigned int m_iBase = 0, m_iLightmap = 0; // GL texture names
    int m_iFirst = 0, m_iCount = 0;
};

struct PlainScene
{
    std::vector<PlainVertex> m_Vertices;
    std::vector<TextureGroup> m_Groups;
    unsigned int m_iBuffer = 0;
    float m_Projection[16] = {};
    float m_Modelview[16] = {};
    int m_iTriangles = 0;
};

PlainScene g_Plain;

// The triangles of the primitives the last engine frame found visible (world polygons and
// triangle lists), grouped by base texture and lightmap page, and the view it drew them with.
void BuildPlainScene()
{
    PlainScene& scene = g_Plain;
    std::map<std::pair<unsigned, unsigned>, std::vector<PlainVertex>> groups;
    const QelPrimitiveCollection_cl& visible = Quelta::RenderLoopHelper.GetVisiblePrimitives();
    std::vector<VMappingVertex> coords;
    for (unsigned int e = 0; e < visible.GetNumEntries(); ++e)
    {
        const int prim = int(visible.GetEntry(e));
        if (PrimType[prim] >= 128)
            continue;
        const uint32_t first = PrimFirstVertexRef[prim];
        const int count = int(VertexRefs[first]);
        const uint32_t* refs = &VertexRefs[first + 1];
        coords.assign(size_t(count > 0 ? count : 1), VMappingVertex());
        Quelta::World.GetPrimitiveLightmapCoords(prim, coords.data());
        const QelSurface_cl& surface = WorldSurfaces[PrimSurface[prim]];
        VTextureObject* base = surface.GetBaseTextureObject();
        VTextureObject* page = Quelta::World.GetPrimtiveLightmapTexture(prim);
        std::vector<PlainVertex>& out = groups[{base ? base->m_handle : 0u, page ? page->m_handle : 0u}];
        auto emit = [&](int i)
        {
            const uint32_t v = refs[i];
            out.push_back({VertexPos[v].x, VertexPos[v].y, VertexPos[v].z, VertexU[v] / 1024.0f,
                           VertexV[v] / 1024.0f, coords[size_t(i)].u, coords[size_t(i)].v});
        };
        const int kind = PrimListKind[prim];
        for (int i = 0; i + 2 < count; i += (kind == 31 || kind == 1) ? 1 : 3)
        {
            if (kind == 31)
            {
                emit(0);
                emit(i + 1);
                emit(i + 2);
            }
            else
            {
                emit(i);
                emit(i + 1);
                emit(i + 2);
            }
        }
    }
    scene.m_Vertices.clear();
    scene.m_Groups.clear();
    for (auto& [textures, vertices] : groups)
    {
        TextureGroup group;
        group.m_iBase = textures.first;
        group.m_iLightmap = textures.second;
        group.m_iFirst = int(scene.m_Vertices.size());
        group.m_iCount = int(vertices.size());
        scene.m_Vertices.insert(scene.m_Vertices.end(), vertices.begin(), vertices.end());
        scene.m_Groups.push_back(group);
    }
    scene.m_iTriangles = int(scene.m_Vertices.size() / 3);
    // The main context's view: its projection and the eye matrix of its camera.
    SetupProjectionMatrix();
    g_GL.GetFloatv(GL_PROJECTION_MATRIX, scene.m_Projection);
    std::memcpy(scene.m_Modelview, g_CoreView.fEyeMatrix, sizeof(scene.m_Modelview));
    if (GLExtensions.vertex_buffer_object)
    {
        g_GL.GenBuffersARB(1, &scene.m_iBuffer);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, scene.m_iBuffer);
        g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(scene.m_Vertices.size() * sizeof(PlainVertex)),
                           scene.m_Vertices.data(), GL_STATIC_DRAW_ARB);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    }
    InvalidateGLStateCache();
}

void PlainFrame()
{
    const PlainScene& scene = g_Plain;
    g_GL.Viewport(0, 0, kWidth, kHeight);
    g_GL.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    g_GL.Enable(GL_DEPTH_TEST);
    g_GL.DepthFunc(GL_LEQUAL);
    g_GL.Disable(GL_BLEND);
    g_GL.MatrixMode(GL_PROJECTION);
    g_GL.LoadMatrixf(scene.m_Projection);
    g_GL.MatrixMode(GL_MODELVIEW);
    g_GL.LoadMatrixf(scene.m_Modelview);
    const char* base = nullptr;
    if (scene.m_iBuffer)
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, scene.m_iBuffer);
    else
        base = reinterpret_cast<const char*>(scene.m_Vertices.data());
    constexpr int stride = int(sizeof(PlainVertex));
    g_GL.EnableClientState(GL_VERTEX_ARRAY);
    g_GL.VertexPointer(3, GL_FLOAT, stride, base);
    for (int unit = 0; unit < 2; ++unit)
    {
        g_GL.ActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
        g_GL.ClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
        g_GL.Enable(GL_TEXTURE_2D);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, unit == 0 ? GL_REPLACE : GL_MODULATE);
        g_GL.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        g_GL.TexCoordPointer(2, GL_FLOAT, stride, base + (unit == 0 ? 12 : 20));
    }
    for (const TextureGroup& group : scene.m_Groups)
    {
        g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, group.m_iBase);
        g_GL.ActiveTextureARB(GL_TEXTURE1_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, group.m_iLightmap);
        g_GL.DrawArrays(GL_TRIANGLES, group.m_iFirst, group.m_iCount);
    }
    for (int unit = 1; unit >= 0; --unit)
    {
        g_GL.ActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
        g_GL.ClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
        g_GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        g_GL.Disable(GL_TEXTURE_2D);
    }
    g_GL.DisableClientState(GL_VERTEX_ARRAY);
    if (scene.m_iBuffer)
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    SDL_GL_SwapWindow(SDL_GL_GetCurrentWindow());
    g_GL.Finish();
    // The engine's shadow of the state no longer holds: its next frame starts from scratch.
    InvalidateGLStateCache();
}

SampleEngine* g_pEngine = nullptr;
long g_iEngineCalls[2] = {0, 0}, g_iPlainCalls = 0;
double g_fPlainStartMs = 0.0, g_fEngineStartMs = 0.0;

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A plain program's start: the video subsystem, a window with an OpenGL context, one cleared and
// swapped frame, finished.
void MeasurePlainStart()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const auto start = std::chrono::steady_clock::now();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return;
    SDL_Window* window =
        SDL_CreateWindow("plain", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (context)
    {
        using GLClearFn = void(GLAPIENTRY*)(GLbitfield);
        using GLFinishFn = void(GLAPIENTRY*)();
        auto clear = reinterpret_cast<GLClearFn>(SDL_GL_GetProcAddress("glClear"));
        auto finish = reinterpret_cast<GLFinishFn>(SDL_GL_GetProcAddress("glFinish"));
        if (clear && finish)
        {
            clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            SDL_GL_SwapWindow(window);
            finish();
        }
        g_fPlainStartMs = MillisecondsSince(start);
        SDL_GL_DeleteContext(context);
    }
    if (window)
        SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Prepare()
{
    if (g_pEngine)
        return g_pEngine->Started();
    MeasurePlainStart();
    const auto start = std::chrono::steady_clock::now();
    g_pEngine = new SampleEngine(kWidth, kHeight);
    if (!g_pEngine->Started())
        return false;
    ShowPage(false);
    EngineFrame(*g_pEngine);
    g_fEngineStartMs = MillisecondsSince(start);
    // The first frames build the caches and the fast copies.
    for (int i = 0; i < 4; ++i)
        EngineFrame(*g_pEngine);
    BuildPlainScene();
    for (int shown = 0; shown < 2; ++shown)
    {
        ShowPage(shown != 0);
        EngineFrame(*g_pEngine);
        InstallCounters();
        g_iCalls = 0;
        EngineFrame(*g_pEngine);
        g_iEngineCalls[shown] = g_iCalls;
        RemoveCounters();
    }
    PlainFrame();
    InstallCounters();
    g_iCalls = 0;
    PlainFrame();
    g_iPlainCalls = g_iCalls;
    RemoveCounters();
    return true;
}

void BM_SampleFrame(benchmark::State& state)
{
    if (!Prepare())
    {
        state.SkipWithError("the sample world did not load");
        return;
    }
    ShowPage(state.range(0) != 0);
    EngineFrame(*g_pEngine);
    for (auto _ : state)
        EngineFrame(*g_pEngine);
    state.SetLabel(state.range(0) ? "profiling page shown" : "profiling page hidden");
    state.counters["gl_calls"] = double(g_iEngineCalls[state.range(0) ? 1 : 0]);
}

void BM_PlainGLFrame(benchmark::State& state)
{
    if (!Prepare())
    {
        state.SkipWithError("the sample world did not load");
        return;
    }
    for (auto _ : state)
        PlainFrame();
    state.counters["gl_calls"] = double(g_iPlainCalls);
    state.counters["triangles"] = double(g_Plain.m_iTriangles);
    state.counters["draws"] = double(g_Plain.m_Groups.size());
}

// Frame times of the alternating run: page hidden, page shown, plain OpenGL.
std::vector<double> g_AlternatingTimes[3];

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The frame after a switch of the page is not timed: it still holds the switch.
void BM_AlternatingFrames(benchmark::State& state)
{
    if (!Prepare())
    {
        state.SkipWithError("the sample world did not load");
        return;
    }
    for (auto& times : g_AlternatingTimes)
        times.reserve(8192);
    for (auto _ : state)
    {
        for (int shown = 0; shown < 2; ++shown)
        {
            ShowPage(shown != 0);
            EngineFrame(*g_pEngine);
            const double start = NowMs();
            EngineFrame(*g_pEngine);
            g_AlternatingTimes[shown].push_back(NowMs() - start);
        }
        const double start = NowMs();
        PlainFrame();
        g_AlternatingTimes[2].push_back(NowMs() - start);
    }
}

double Median(std::vector<double>& times)
{
    if (times.empty())
        return 0.0;
    std::nth_element(times.begin(), times.begin() + ptrdiff_t(times.size() / 2), times.end());
    return times[times.size() / 2];
}

BENCHMARK(BM_SampleFrame)->Arg(0)->Arg(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PlainGLFrame)->Repetitions(5)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_AlternatingFrames)->Unit(benchmark::kMillisecond)->MinTime(10.0);

// The console output, and the medians kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_Medians[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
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
    const double plain = reporter.m_Medians["BM_PlainGLFrame/"];
    const double hidden = reporter.m_Medians["BM_SampleFrame/0"],
                 shown = reporter.m_Medians["BM_SampleFrame/1"];
    if (plain > 0.0 && hidden > 0.0)
        std::printf(
            "frame / plain OpenGL (medians): page hidden %.2f, page shown %.2f; the page adds %.0f %%\n",
            hidden / plain, shown / plain, (shown / hidden - 1.0) * 100.0);
    std::printf("OpenGL calls per frame: page hidden %ld, page shown %ld, plain %ld\n", g_iEngineCalls[0],
                g_iEngineCalls[1], g_iPlainCalls);
    std::printf("start-up to the first finished frame: engine and sample world %.1f ms, plain window and "
                "context %.1f ms\n",
                g_fEngineStartMs, g_fPlainStartMs);
    const size_t alternations = g_AlternatingTimes[2].size();
    const double alternatingHidden = Median(g_AlternatingTimes[0]),
                 alternatingShown = Median(g_AlternatingTimes[1]),
                 alternatingPlain = Median(g_AlternatingTimes[2]);
    if (alternatingPlain > 0.0 && alternatingHidden > 0.0)
        std::printf(
            "frame by frame (%zu of each, medians): page hidden %.2f ms, shown %.2f ms, plain %.2f ms; "
            "frame / plain OpenGL: hidden %.2f, shown %.2f; the page adds %.1f %%\n",
            alternations, alternatingHidden, alternatingShown, alternatingPlain,
            alternatingHidden / alternatingPlain, alternatingShown / alternatingPlain,
            (alternatingShown / alternatingHidden - 1.0) * 100.0);
    delete g_pEngine;
    benchmark::Shutdown();
    return 0;
}
