// Reading a skeletal animation file of 2,000 frames over 64 bones (8 MB of matrices) through the
// engine's file service into a set, against a plain fread of the same bytes; building a rigid
// model of 20,000 triangles (exact arrays, render vertices in geometry memory, tangents, render
// queue), against the tangent routine alone over the same triangles.
#include <engine/Quelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <renderer/qelcoretangentspace.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <benchmark/benchmark.h>

#include <kmobuild.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Measures two loading costs, each next to a baseline that does just the core work. KmoFolder
// writes the animation file once per process and registers its folder with the engine, so both
// file benchmarks read the same bytes, one into an animation set and the other with fread.
// FillGridModel returns a model whose arrays are filled but not built. The build benchmark needs a
// new one for every iteration, because building changes the model, while the tangent benchmark
// fills one and only reads it.
constexpr int kFrames = 2000;
constexpr int kBones = 64;
constexpr int kGrid = 100; // 100 x 100 quads: 20,000 triangles over 10,201 vertices

int Silent(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

// The file in a scratch data folder; its name relative to the folder.
const std::string& KmoFolder()
{
    // The lambda runs on the first call alone, so the file is generated once however many
    // benchmarks ask for the folder.
    static const std::string folder = []()
    {
        Quelta::Error.AddCallback(Silent, nullptr);
        std::string dir = "/tmp/bench_modelsXXXXXX";
        // mkdtemp overwrites the six X characters in place, so from here on dir holds the real
        // path.
        if (!mkdtemp(dir.data()))
            std::abort();
        kmobuild::KmoFile file;
        kmobuild::KmoAnimation anim;
        anim.name = "long";
        for (int b = 0; b < kBones; ++b)
            anim.bones.push_back("bone" + std::to_string(b));
        for (int f = 0; f < kFrames; ++f)
        {
            kmobuild::KmoFrame frame;
            frame.duration = 33;
            frame.offset[0] = float(f);
            for (int b = 0; b < kBones; ++b)
            {
                const std::vector<float> m = kmobuild::MakeTransform(b % 3, float(f + b), 0, 0, float(b));
                frame.matrices.insert(frame.matrices.end(), m.begin(), m.end());
            }
            anim.frames.push_back(frame);
        }
        file.animations.push_back(anim);
        const std::vector<uint8_t> bytes = kmobuild::WriteKmo(file);
        std::FILE* out = std::fopen((dir + "/long.kmo").c_str(), "wb");
        // A short write aborts just as a failed open does, since a truncated file would spoil both
        // file benchmarks.
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            std::abort();
        std::fclose(out);
        if (!Quelta::File.AddDataDirectory(dir.c_str()))
            std::abort();
        return dir;
    }();
    return folder;
}

void BM_ReadKmoFile(benchmark::State& state)
{
    // Called for its side effect: the file must exist and its folder be registered before the bare
    // name below can be found.
    KmoFolder();
    QelSkeletalAnimationSet_cl* set = QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("long.kmo", false);
    int64_t bytes = 0;
    for (auto _ : state)
    {
        if (!set->ReadKMOFile("long.kmo"))
            state.SkipWithError("the file did not load");
        // Reaching for the last frame's matrices keeps the result of the read visible to the
        // optimiser.
        benchmark::DoNotOptimize(set->GetAnimation(0)->GetFrame(kFrames - 1)->m_pMatrices[0]);
        bytes = set->GetMemSize();
    }
    state.counters["set bytes"] = double(bytes);
    // Counts the matrices alone: 2,000 frames x 64 bones x 64 bytes = 8,192,000 bytes per
    // iteration. The fread benchmark reports the same amount, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrames) * kBones * 64);
    set->Unload();
    QelSkeletalAnimationSet_cl::RemoveSkeletalAnimSet(set);
}
BENCHMARK(BM_ReadKmoFile)->Unit(benchmark::kMillisecond);

void BM_FreadSameBytes(benchmark::State& state)
{
    const std::string path = KmoFolder() + "/long.kmo";
    // The matrices plus 1 MiB for the rest of the file. A single fread asks for the whole buffer
    // and stops at the end of the file.
    std::vector<uint8_t> buffer(size_t(kFrames) * kBones * 64 + (1 << 20));
    for (auto _ : state)
    {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        const size_t read = std::fread(buffer.data(), 1, buffer.size(), in);
        std::fclose(in);
        benchmark::DoNotOptimize(read);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrames) * kBones * 64);
}
BENCHMARK(BM_FreadSameBytes)->Unit(benchmark::kMillisecond);

// A wavy grid of kGrid x kGrid quads on four surfaces, filled but not built.
QelModelInterfacePtr FillGridModel()
{
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "grid", QelVector_cl());
    CoreModel* core = model->GetModel();
    // The arrays are allocated from these counts, which match what the loops below add: 101 x 101
    // = 10,201 vertices and 2 x 100 x 100 = 20,000 polygons.
    ModelCreateInfo_t info;
    info.iSurfaceCount = 4;
    info.iVertexCount = (kGrid + 1) * (kGrid + 1);
    info.iPolygonCount = 2 * kGrid * kGrid;
    info.iBoneCount = info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
    AllocateModelArrays(info, core);
    const uint8_t colour[3] = {200, 100, 50};
    for (int s = 0; s < 4; ++s)
        AddModelSurface(core, "s", "", 0, 0, nullptr, nullptr, nullptr, 0.0f, colour, 1, 0, s == 3 ? 2 : 0, 0,
                        0, nullptr, 0, s, 0, nullptr, 0, nullptr);
    // Row by row, an order the polygon loop depends on: grid point (x, y) becomes vertex number y
    // * 101 + x + 1.
    for (int y = 0; y <= kGrid; ++y)
        for (int x = 0; x <= kGrid; ++x)
        {
            const float position[3] = {float(x), float(y),
                                       std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f)};
            const float normal[3] = {0, 0, 1}, uv[2] = {float(x) / kGrid, float(y) / kGrid};
            AddModelVertex(core, position, normal, uv, uv, 0, 0, 0);
        }
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x)
        {
            // Corner numbers count from 1. The quad at x = 2, y = 1 has a = 104, b = 105, c = 205
            // and d = 206.
            const int a = y * (kGrid + 1) + x + 1, b = a + 1, c = a + kGrid + 1, d = c + 1;
            // Bands of 25 columns, moved on by one surface in the upper half of the grid: x = 80,
            // y = 60 gives (3 + 1) & 3 = 0.
            const int surface = (x / 25 + y / 50) & 3;
            // The two triangles share the diagonal from a to d and run the same way round, so they
            // face the same side.
            const int first[3] = {a, b, d}, second[3] = {a, d, c};
            AddModelPolygon(core, 3, first, surface);
            AddModelPolygon(core, 3, second, surface);
        }
    return model;
}

void BM_BuildModelArrays(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Filling and freeing the model stay outside the timing, which leaves the build alone in
        // the measured span.
        state.PauseTiming();
        QelModelInterfacePtr model = FillGridModel();
        state.ResumeTiming();
        BuildModelArrays(model->GetModel(), false);
        benchmark::DoNotOptimize(model->GetModel()->m_pRenderQueue);
        state.PauseTiming();
        // The reference goes before the purge, so that the model is no longer held from here when
        // unused resources are collected.
        model = nullptr;
        g_ModelManager.PurgeUnusedResources();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kGrid * kGrid);
}
BENCHMARK(BM_BuildModelArrays)->Unit(benchmark::kMillisecond);

// The build's core arithmetic: the tangent routine over the same triangles.
void BM_TangentRoutineOverTheTriangles(benchmark::State& state)
{
    QelModelInterfacePtr model = FillGridModel();
    const CoreModel* core = model->GetModel();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (uint32_t p = 0; p < core->m_iNumPolygons; ++p)
        {
            float positions[3][3], normals[3][3], coords[3][2], frames[3][9];
            for (int k = 0; k < 3; ++k)
            {
                // The polygon's vertex numbers start at 1, the array at 0.
                const RenderVertex& v = core->m_pRenderVertices[core->m_pPolygons[p].m_iVertices[k] - 1];
                for (int c = 0; c < 3; ++c)
                    positions[k][c] = v.m_fPosition[c], normals[k][c] = v.m_fNormal[c];
                coords[k][0] = v.m_fTexCoord0[0], coords[k][1] = v.m_fTexCoord0[1];
            }
            // Triangles for which the routine returns false add nothing. The sum exists to give
            // the loop a result that the optimiser cannot drop.
            if (ComputeTriangleTangentSpace(positions, normals, coords, frames))
                sum += frames[0][0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kGrid * kGrid);
}
BENCHMARK(BM_TangentRoutineOverTheTriangles)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
