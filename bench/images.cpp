// Image_cl::Load from memory streams against the third-party decoder on the same bytes (1024 x 1024
// TGA 32-bit raw and 24-bit run-length, PNG of blocks and of noisy texels, BMP), and a 2048 x 2048 DXT5 DDS
// with its mips against a memcpy of the file.
#include "stbreference.hpp"
#include "texbuild.hpp"

#include <kesto/image.hpp>
#include <kesto/vfilestream.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
// Both sides of every generated picture; a multiple of 8, so the 8 x 8 blocks in Texels come out
// whole.
constexpr int kSide = 1024;

// Blocks of 8 x 8 texels; with `noise` each texel's low three bits vary too, which leaves the PNG
// coder mostly single bytes to code, as a photograph does.
std::vector<uint8_t> Texels(int channels, bool noise = false)
{
    std::vector<uint8_t> t(size_t(kSide) * kSide * size_t(channels));
    uint32_t random = 1;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // The generator starts from 1 on every call and relies on unsigned wrap-around, so
                // a given channel count and noise setting yields the same texels in every run.
                random = random * 1103515245u + 12345u;
                // The mask clears the low four bits, so noise of 0 to 7 adds without a carry and
                // the sum stays within a byte. At x = 100, y = 50, c = 1: 12 * 3 + 6 * 5 + 40 =
                // 106, masked to 96, and 96 to 103 with noise.
                t[(size_t(y) * kSide + size_t(x)) * size_t(channels) + size_t(c)] =
                    uint8_t((((x / 8) * 3 + (y / 8) * 5 + c * 40) & 0xF0) + (noise ? (random >> 16) & 7 : 0));
            }
    return t;
}

// Encodes a file on its first request and keeps it for the rest of the run, so ImageLoad and
// StbLoad decode identical bytes. Both call it before their timed loop, which keeps encoding out
// of the measurement. The kind must be 0 to 4, since it indexes the array unchecked.
const std::vector<uint8_t>& File(int kind)
{
    static std::vector<uint8_t> files[5];
    if (files[kind].empty())
    {
        const std::vector<uint8_t> rgba = Texels(4), rgb = Texels(3);
        switch (kind)
        {
        case 0: files[0] = texbuild::WriteTga(kSide, kSide, 4, rgba.data(), false, false); break;
        case 1: files[1] = texbuild::WriteTga(kSide, kSide, 3, rgb.data(), true, false); break;
        case 2: files[2] = stbref::EncodePng(kSide, kSide, rgb.data()); break;
        case 3: files[3] = stbref::EncodeBmp(kSide, kSide, rgb.data()); break;
        default: files[4] = stbref::EncodePng(kSide, kSide, Texels(3, true).data()); break;
        }
    }
    return files[kind];
}

// Indexed by the same kind as File, so the order must follow its switch.
const char* const kNames[] = {"TGA32", "TGA24RLE", "PNG", "BMP", "PNG-NOISY"};

void ImageLoad(benchmark::State& state)
{
    const std::vector<uint8_t>& file = File(int(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    Image_cl image(1);
    for (auto _ : state)
    {
        // A new stream each time, so every load reads from the first byte.
        VMemoryInStream stream(file.data(), file.size(), false, "bench.img");
        if (image.Load(&stream) != 0)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.GetColorMap(0));
    }
}
BENCHMARK(ImageLoad)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void StbLoad(benchmark::State& state)
{
    const std::vector<uint8_t>& file = File(int(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
    {
        int w = 0, h = 0, c = 0;
        uint8_t* texels = stbref::Load(file.data(), file.size(), w, h, c);
        benchmark::DoNotOptimize(texels);
        // Released inside the loop, so the timing includes it.
        stbref::Free(texels);
    }
}
BENCHMARK(StbLoad)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// A 2048 x 2048 DXT5 DDS with its 12 levels.
const std::vector<uint8_t>& DdsFile()
{
    static std::vector<uint8_t> file;
    if (file.empty())
    {
        // Appends 32 bits low byte first, as DDS stores them: 0x21007 becomes 07 10 02 00.
        auto put = [&](uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                file.push_back(uint8_t(v >> (8 * i)));
        };
        file = {'D', 'D', 'S', ' '};
        for (uint32_t v : {124u, 0x21007u, 2048u, 2048u, 0u, 0u, 12u})
            put(v);
        for (int i = 0; i < 11; ++i)
            put(0);
        // The 32-byte pixel format: its size, the flag for a four-character code, the code, then
        // five unused fields.
        put(32);
        put(4);
        file.insert(file.end(), {'D', 'X', 'T', '5'});
        for (int i = 0; i < 5; ++i)
            put(0);
        put(0x401008);
        for (int i = 0; i < 4; ++i)
            put(0);
        for (int side = 2048; side >= 1; side /= 2)
        {
            // Sides round up to whole 4 x 4 blocks of 16 bytes: side 2048 gives 512 * 512 blocks,
            // while sides 2 and 1 still take one block each.
            const size_t blocks = size_t((side + 3) / 4) * size_t((side + 3) / 4);
            for (size_t b = 0; b < blocks * 16; ++b)
                file.push_back(uint8_t(b * 31));
        }
    }
    return file;
}

void DdsLoad(benchmark::State& state)
{
    const std::vector<uint8_t>& file = DdsFile();
    Image_cl image(1);
    for (auto _ : state)
    {
        VMemoryInStream stream(file.data(), file.size(), false, "bench.dds");
        // The expected 11 is one less than the 12 levels written.
        if (image.Load(&stream) != 0 || image.GetRawNumMipMaps() != 11)
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(DdsLoad)->Unit(benchmark::kMillisecond);

void DdsMemcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& file = DdsFile();
    // Sized before the loop, so allocation and zero-filling are not timed.
    std::vector<uint8_t> copy(file.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(DdsMemcpy)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
