// The engine's DXT coder on a fixed synthetic 1024 x 1024 RGBA image, DXT1 and DXT5, against
// stb_dxt and libsquish's range and cluster fits: Mpix/s (items/s) and the RGB RMSE of each
// coder's blocks, all decoded by one decoder (bit replication). Then whole mipmap chains of 1024 x
// 1024 and 2048 x 2048 RGBA uploaded to a headless engine's OpenGL: the engine's mipmap builder
// against a plain box-filter loop and gluBuild2DMipmaps (items/s: level-0 texels).
#include "headlessengine.hpp"

#include <materials/qelcoretexturewrappers.hpp>

#include <kesto/kdxt.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif
#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#if QUELTA_HAVE_SQUISH
#include <squish.h>
#endif

namespace
{
constexpr int kSide = 1024;

// The image; for DXT1 every alpha is 255, so that no coder takes texels as transparent.
const std::vector<uint8_t>& Image(bool opaque = false)
{
    static std::vector<uint8_t> texels, opaqueTexels;
    if (texels.empty())
    {
        texels.resize(size_t(kSide) * kSide * 4);
        uint32_t noise = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                noise = noise * 1103515245u + 12345u;
                uint8_t* t = &texels[(size_t(y) * kSide + size_t(x)) * 4];
                const double fx = x / double(kSide), fy = y / double(kSide);
                t[0] = uint8_t(127.5 + 127.5 * std::sin(fx * 17.0 + fy * 3.0));
                t[1] = uint8_t(127.5 + 127.5 * std::cos(fy * 11.0 - fx * 5.0));
                t[2] = uint8_t(((x / 16 + y / 16) & 1 ? 200 : 40) + int((noise >> 16) & 15));
                t[3] = uint8_t(255.0 * fx);
            }
        opaqueTexels = texels;
        for (size_t i = 3; i < opaqueTexels.size(); i += 4)
            opaqueTexels[i] = 255;
    }
    return opaque ? opaqueTexels : texels;
}

// Gathers block (bx, by) of the image into 16 RGBA texels.
void Gather(const uint8_t* image, int bx, int by, uint8_t block[64])
{
    for (int row = 0; row < 4; ++row)
        std::memcpy(block + row * 16, image + (size_t(by * 4 + row) * kSide + size_t(bx * 4)) * 4, 16);
}

double Rmse(const std::vector<uint8_t>& blocks, bool dxt5)
{
    std::vector<uint8_t> decoded(size_t(kSide) * kSide * 4);
    KDXTDecodeLevel(blocks.data(), blocks.size(), kSide, kSide, dxt5 ? KDXT_DXT5 : KDXT_DXT1,
                    KDXT_EXPAND_REPLICATE, decoded.data());
    const std::vector<uint8_t>& source = Image(!dxt5);
    double sum = 0.0;
    for (size_t i = 0; i < decoded.size(); ++i)
        if (i % 4 != 3)
        {
            const double d = double(decoded[i]) - double(source[i]);
            sum += d * d;
        }
    return std::sqrt(sum / (double(kSide) * kSide * 3));
}

void Report(benchmark::State& state, const std::vector<uint8_t>& blocks, bool dxt5)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
    state.counters["RMSE"] = Rmse(blocks, dxt5);
}

void BM_EngineDXT(benchmark::State& state)
{
    const bool dxt5 = state.range(0) != 0;
    InitFastDXT(true, true, false, false, 1);
    std::vector<uint8_t> blocks;
    for (auto _ : state)
    {
        uint8_t* out = nullptr;
        int bytes = 0;
        CompressDXTImage(Image(!dxt5).data(), kSide, kSide, GL_RGBA,
                         dxt5 ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT, out,
                         bytes);
        blocks.assign(out, out + bytes);
        delete[] out;
        benchmark::DoNotOptimize(blocks.data());
    }
    Report(state, blocks, dxt5);
}
BENCHMARK(BM_EngineDXT)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StbDXT(benchmark::State& state)
{
    const bool dxt5 = state.range(0) != 0;
    std::vector<uint8_t> blocks(size_t(kSide) * kSide / (dxt5 ? 1 : 2));
    uint8_t texels[64];
    for (auto _ : state)
    {
        uint8_t* out = blocks.data();
        for (int by = 0; by < kSide / 4; ++by)
            for (int bx = 0; bx < kSide / 4; ++bx)
            {
                Gather(Image(!dxt5).data(), bx, by, texels);
                stb_compress_dxt_block(out, texels, dxt5 ? 1 : 0, STB_DXT_NORMAL);
                out += dxt5 ? 16 : 8;
            }
        benchmark::DoNotOptimize(blocks.data());
    }
    Report(state, blocks, dxt5);
}
BENCHMARK(BM_StbDXT)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#if QUELTA_HAVE_SQUISH
// Arguments: DXT5, cluster fit.
void BM_Squish(benchmark::State& state)
{
    const bool dxt5 = state.range(0) != 0;
    const int fit = state.range(1) ? squish::kColourClusterFit : squish::kColourRangeFit;
    std::vector<uint8_t> blocks(size_t(kSide) * kSide / (dxt5 ? 1 : 2));
    uint8_t texels[64];
    for (auto _ : state)
    {
        uint8_t* out = blocks.data();
        for (int by = 0; by < kSide / 4; ++by)
            for (int bx = 0; bx < kSide / 4; ++bx)
            {
                Gather(Image(!dxt5).data(), bx, by, texels);
                squish::Compress(texels, out, (dxt5 ? squish::kDxt5 : squish::kDxt1) | fit);
                out += dxt5 ? 16 : 8;
            }
        benchmark::DoNotOptimize(blocks.data());
    }
    Report(state, blocks, dxt5);
}
BENCHMARK(BM_Squish)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
#endif

// ---- Mipmap chains

// The engine started once for the chains, with one texture name bound.
GLuint MipmapTexture()
{
    static benchsupport::HeadlessEngine engine;
    static GLuint name = 0;
    if (engine.Started() && !name)
    {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    return name;
}

// A side x side RGBA image of the DXT image's pattern, repeated.
std::vector<uint8_t> ChainImage(int side)
{
    const std::vector<uint8_t>& tile = Image();
    std::vector<uint8_t> texels(size_t(side) * size_t(side) * 4);
    for (int y = 0; y < side; ++y)
        std::memcpy(&texels[size_t(y) * size_t(side) * 4], &tile[size_t(y % kSide) * kSide * 4],
                    size_t(std::min(side, kSide)) * 4);
    for (int y = 0; y < side; ++y)
        for (int x = kSide; x < side; x += kSide)
            std::memcpy(&texels[(size_t(y) * size_t(side) + size_t(x)) * 4],
                        &texels[size_t(y) * size_t(side) * 4], size_t(std::min(kSide, side - x)) * 4);
    return texels;
}

void BM_MipmapsEngine(benchmark::State& state)
{
    const int side = int(state.range(0));
    if (!MipmapTexture())
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<uint8_t> image = ChainImage(side);
    std::vector<uint8_t> buffer;
    for (auto _ : state)
    {
        state.PauseTiming();
        buffer = image; // the builder overwrites its image
        state.ResumeTiming();
        BuildMipmaps2D(GL_TEXTURE_2D, GL_RGBA, side, side, GL_RGBA, GL_UNSIGNED_BYTE, buffer.data());
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_MipmapsEngine)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// The plain loop: each level a rounded-down average of 2 x 2 texels of the one before.
void BM_MipmapsBoxLoop(benchmark::State& state)
{
    const int side = int(state.range(0));
    if (!MipmapTexture())
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<uint8_t> image = ChainImage(side);
    std::vector<uint8_t> current, next;
    for (auto _ : state)
    {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        const std::vector<uint8_t>* level = &image;
        int w = side;
        for (int mip = 1; w > 1; ++mip)
        {
            const int half = w / 2;
            next.resize(size_t(half) * size_t(half) * 4);
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x)
                    for (int c = 0; c < 4; ++c)
                    {
                        const size_t at = (size_t(2 * y) * size_t(w) + size_t(2 * x)) * 4 + size_t(c);
                        const size_t below = at + size_t(w) * 4;
                        next[(size_t(y) * size_t(half) + size_t(x)) * 4 + size_t(c)] = uint8_t(
                            ((*level)[at] + (*level)[at + 4] + (*level)[below] + (*level)[below + 4]) >> 2);
                    }
            current.swap(next);
            level = &current;
            w = half;
            glTexImage2D(GL_TEXTURE_2D, mip, GL_RGBA, w, w, 0, GL_RGBA, GL_UNSIGNED_BYTE, current.data());
        }
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_MipmapsBoxLoop)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_MipmapsGlu(benchmark::State& state)
{
    const int side = int(state.range(0));
    if (!MipmapTexture())
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<uint8_t> image = ChainImage(side);
    for (auto _ : state)
    {
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, side, side, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_MipmapsGlu)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
