// The engine's DXT coder on a fixed synthetic 1024 x 1024 RGBA image, DXT1 and DXT5, against
// stb_dxt and libsquish's range and cluster fits: Mpix/s (items/s) and the RGB RMSE of each
// coder's blocks, all decoded by one decoder (bit replication). Then whole mipmap chains of 1024 x
// 1024 and 2048 x 2048 RGBA uploaded to a headless engine's OpenGL: the engine's mipmap builder
// against a plain box-filter loop and gluBuild2DMipmaps (items/s: level-0 texels). Last, each
// texture modifier over a 1024 x 1024 RGB image against a plain loop of the same arithmetic, texel
// by texel (items/s: texels).
#include "headlessengine.hpp"

#include <materials/qelcoretexturemodifier.hpp>
#include <materials/qelcoretexturewrappers.hpp>

#include <kesto/kdxt.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
// Compares the engine's texture code with other implementations on one generated image. The DXT
// benchmarks keep the blocks of their last iteration and pass them to Report, which measures the
// error outside the timed loop. The mipmap benchmarks tile the image through ChainImage and upload
// it into the texture that MipmapTexture creates and binds, so they call that first and skip when
// it returns 0. The modifier pair works on ModifierSource, the image without alpha, and shares an
// index that selects the function, its parameter and the matching case of PlainModifier.
constexpr int kSide = 1024;

// The image; for DXT1 every alpha is 255, so that no coder takes texels as transparent.
const std::vector<uint8_t>& Image(bool opaque = false)
{
    // Both variants are filled on the first call and not changed afterwards, so the returned
    // references stay valid and the coders get identical input.
    static std::vector<uint8_t> texels, opaqueTexels;
    if (texels.empty())
    {
        texels.resize(size_t(kSide) * kSide * 4);
        uint32_t noise = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                // A linear congruential step that wraps at 32 bits; the fixed seed gives the same
                // image on every run. Blue takes bits 16 to 19 because the low bits of such a
                // generator repeat after short periods.
                noise = noise * 1103515245u + 12345u;
                uint8_t* t = &texels[(size_t(y) * kSide + size_t(x)) * 4];
                const double fx = x / double(kSide), fy = y / double(kSide);
                t[0] = uint8_t(127.5 + 127.5 * std::sin(fx * 17.0 + fy * 3.0));
                t[1] = uint8_t(127.5 + 127.5 * std::cos(fy * 11.0 - fx * 5.0));
                // Squares of 16 texels at 40 or 200 plus noise of 0 to 15, so blue reaches at most
                // 215 and the cast cannot wrap.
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
    // A row is four texels of 4 bytes. For bx = 2 and by = 1, row 3 comes from texel row 7, column
    // 8, at byte (7 * 1024 + 8) * 4 = 28704.
    for (int row = 0; row < 4; ++row)
        std::memcpy(block + row * 16, image + (size_t(by * 4 + row) * kSide + size_t(bx * 4)) * 4, 16);
}

// Decodes the blocks and compares them with the image variant the coder was given. Alpha is
// skipped, so the error of DXT5 alpha does not show in the figure, and the divisor counts three
// values per texel.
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

// Called after the timed loop, so decoding and comparing cost no measured time. The blocks have to
// be a full 1024 x 1024 level in the format that dxt5 selects.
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
        // The call sets both variables, and the array is then this loop's to free with delete[].
        // The copy into blocks keeps the data for Report and is part of the measured time.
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
    // A block of 16 texels takes 16 bytes in DXT5 and 8 in DXT1, so one byte or half a byte per
    // texel: 1,048,576 or 524,288 bytes.
    std::vector<uint8_t> blocks(size_t(kSide) * kSide / (dxt5 ? 1 : 2));
    uint8_t texels[64];
    for (auto _ : state)
    {
        uint8_t* out = blocks.data();
        for (int by = 0; by < kSide / 4; ++by)
            for (int bx = 0; bx < kSide / 4; ++bx)
            {
                // The coder takes one block of 64 contiguous bytes per call, so gathering the
                // texels is measured along with it.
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
    // The fit is a flag that is combined with the format in the call below. The registered
    // arguments run the range fit for DXT1 and DXT5, then the cluster fit for both.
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
    // Static, so the engine and its OpenGL context outlive the single benchmark. If the engine
    // does not start, name stays 0, which glGenTextures does not hand out, and callers take 0 as a
    // failure.
    static benchsupport::HeadlessEngine engine;
    static GLuint name = 0;
    if (engine.Started() && !name)
    {
        glGenTextures(1, &name);
        // The texture stays bound on return; the benchmarks upload to GL_TEXTURE_2D without
        // binding anything themselves.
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
    // Fills the left part of each row from the image, whose rows repeat every 1024. A side below
    // 1024 would get its top left corner.
    for (int y = 0; y < side; ++y)
        std::memcpy(&texels[size_t(y) * size_t(side) * 4], &tile[size_t(y % kSide) * kSide * 4],
                    size_t(std::min(side, kSide)) * 4);
    // Repeats the left part to the right within the same row. For side 2048 this is one copy to x
    // = 1024; source and target do not overlap, as at most 1024 texels are copied.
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
        // Restoring the image is kept out of the measurement; without it, later iterations would
        // start from the builder's leftovers.
        state.PauseTiming();
        buffer = image; // the builder overwrites its image
        state.ResumeTiming();
        BuildMipmaps2D(GL_TEXTURE_2D, GL_RGBA, side, side, GL_RGBA, GL_UNSIGNED_BYTE, buffer.data());
        // Waits until OpenGL has carried out the uploads, so their cost falls inside the
        // iteration. The other two chain benchmarks do the same.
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
    // The level being read and the level being written. They swap roles after each step, so their
    // memory is reused instead of allocated per level.
    std::vector<uint8_t> current, next;
    for (auto _ : state)
    {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        const std::vector<uint8_t>* level = &image;
        int w = side;
        // Runs down to 1 x 1: side 1024 gives ten levels below level 0. Halving drops no row or
        // column as long as the side is a power of two.
        for (int mip = 1; w > 1; ++mip)
        {
            const int half = w / 2;
            next.resize(size_t(half) * size_t(half) * 4);
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x)
                    for (int c = 0; c < 4; ++c)
                    {
                        // Byte offset of channel c in the upper left of the four texels; at + 4 is
                        // its right neighbour and below is one row of w texels further on.
                        const size_t at = (size_t(2 * y) * size_t(w) + size_t(2 * x)) * 4 + size_t(c);
                        const size_t below = at + size_t(w) * 4;
                        // The sum is formed in int, at most 4 * 255 = 1020, before the shift: 10,
                        // 11, 12 and 13 add up to 46 and give 11.
                        next[(size_t(y) * size_t(half) + size_t(x)) * 4 + size_t(c)] = uint8_t(
                            ((*level)[at] + (*level)[at + 4] + (*level)[below] + (*level)[below + 4]) >> 2);
                    }
            current.swap(next);
            // Needed after the first level, when the source changes from the constant image to
            // current. The swap alone would leave level pointing at the image.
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
        // GLU takes the image as const data, so no fresh copy per iteration is needed here.
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, side, side, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_MipmapsGlu)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------------
// Texture modifiers

// A 1024 x 1024 RGB height image of noise and slopes.
const std::vector<uint8_t>& ModifierSource()
{
    static std::vector<uint8_t> texels;
    if (texels.empty())
    {
        const std::vector<uint8_t>& rgba = Image(true);
        texels.resize(size_t(kSide) * kSide * 3);
        // Drops the alpha byte: texel i moves from byte 4 * i to byte 3 * i.
        for (size_t i = 0; i < size_t(kSide) * kSide; ++i)
            std::memcpy(&texels[i * 3], &rgba[i * 4], 3);
    }
    return texels;
}

// The modifiers by their registration index, then the loaders' bump-vector conversion.
constexpr int kModifierCount = BUILTIN_TEXTURE_MODIFIER_COUNT + 1;
VTexModifierFunc_t ModifierAt(int index)
{
    // The index one past the built-in table selects the conversion that is not registered there;
    // ModifierName makes the same choice for the label.
    return index < BUILTIN_TEXTURE_MODIFIER_COUNT ? g_BuiltInTextureModifiers[index].m_pFunction
                                                  : BumpVectorModifier;
}
const char* ModifierName(int index)
{
    return index < BUILTIN_TEXTURE_MODIFIER_COUNT ? g_BuiltInTextureModifiers[index].m_szName : "BumpVector";
}
// One parameter per index, given to the engine's function and to the plain loop alike. Sixteen
// values are listed; if kModifierCount grew beyond that, further entries would silently be 0, and
// so would those of the bytes table in PlainModifier.
constexpr float kModifierParameter[kModifierCount] = {0, 0, 4, 100, 100, 300, 3, 0, 0, 0, 0, 0, 0, 0, 5, 150};

void BM_Modifier(benchmark::State& state)
{
    const int index = int(state.range(0));
    // A private copy, because the modifier receives a mutable pointer while ModifierSource is
    // shared with the plain loop.
    std::vector<uint8_t> source = ModifierSource();
    for (auto _ : state)
    {
        unsigned int format = 0;
        uint8_t* out = ModifierAt(index)(nullptr, 24, source.data(), 0, 0, kSide, kSide, 0, format,
                                         kModifierParameter[index]);
        benchmark::DoNotOptimize(out);
        // The result is a new allocation that is freed on every pass, so allocating and freeing
        // are timed, as they are with malloc and free in the plain loop.
        KestoDealloc_dbg(out);
    }
    state.SetLabel(ModifierName(index));
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

// The same arithmetic written plainly: every texel computes its value from scratch.
int H(const uint8_t* s, int x, int y)
{
    // The height of a texel is the sum of its channels, 0 to 765. Coordinates are not checked, so
    // callers wrap or clamp them first.
    const uint8_t* t = s + (size_t(y) * kSide + size_t(x)) * 3;
    return t[0] + t[1] + t[2];
}
uint8_t Byte(double v)
{
    // Clamps to 0..255 and truncates the rest. The test v != v holds for NaN alone and turns it
    // into 0, since converting NaN to int is undefined.
    return v <= 0.0 || v != v ? 0 : v >= 255.0 ? 255 : uint8_t(int(v));
}
// Returns a malloc buffer that the caller has to free. The case numbers follow the index used by
// ModifierAt, so a change in the order of the built-in table needs the same change in the cases,
// in bytes and in kModifierParameter.
uint8_t* PlainModifier(int index, const uint8_t* s, float p)
{
    const int w = kSide, h = kSide;
    // Bytes per output texel for each index; a case must write exactly this many through o.
    const int bytes[kModifierCount] = {3, 4, 2, 4, 2, 3, 3, 3, 3, 3, 2, 2, 2, 3, 3, 3};
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(w) * h * size_t(bytes[index])));
    const double cx = w * 0.5, cy = h * 0.5;
    const double pi = 3.14159265358979323846;
    double total = 0.0;
    // Index 11 needs the sum over all rows before the first texel can be scaled, hence this
    // separate pass.
    if (index == 11)
        for (int y = 0; y < h; ++y)
        {
            const double t = (y - cy) / cy;
            total += std::sqrt(std::max(0.0, 1.0 - t * t));
        }
    double running = 0.0;
    for (int y = 0; y < h; ++y)
    {
        if (index == 11)
        {
            const double t = (y - cy) / cy;
            // Added before the row's texels are written, so the row itself counts. In row 512
            // running is just over half of total, about 127.6 after scaling, and is stored as 127.
            running += std::sqrt(std::max(0.0, 1.0 - t * t));
        }
        for (int x = 0; x < w; ++x)
        {
            uint8_t* o = out + (size_t(y) * w + size_t(x)) * size_t(bytes[index]);
            const uint8_t* in = s + (size_t(y) * w + size_t(x)) * 3;
            // Position relative to the centre, from -1 at the first column or row to 511/512 at
            // the last; texel 512 is exactly 0.
            const double u = (x - cx) / cx, v = (y - cy) / cy;
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            switch (index)
            {
            case 0:
                // Inverts the colours and also reverses the channel order, so the first output
                // byte comes from the third input byte.
                o[0] = uint8_t(255 - in[2]), o[1] = uint8_t(255 - in[1]), o[2] = uint8_t(255 - in[0]);
                break;
            case 1: o[0] = o[1] = o[2] = o[3] = 255; break;
            case 2:
                // The factor 255.99 lets the last column reach 255 after truncation. The second
                // byte follows a power curve: with p = 4, row 512 gives 16.
                o[0] = Byte(double(x) / (w - 1) * 255.99);
                o[1] = Byte(std::pow(double(y) / (h - 1), p) * 255.99);
                break;
            case 3:
            {
                // Two signed 16-bit differences per texel, to the right and to the next row,
                // wrapping at the edges. With p = 100 a height step of 300 already reaches the
                // limit of 30000.
                auto* pair = reinterpret_cast<int16_t*>(o);
                const int hh = H(s, x, y);
                pair[0] = int16_t(std::clamp((H(s, (x + 1) % w, y) - hh) * double(p), -30000.0, 30000.0));
                pair[1] = int16_t(std::clamp((H(s, x, (y + 1) % h) - hh) * double(p), -30000.0, 30000.0));
                break;
            }
            case 4:
            {
                const int hh = H(s, x, y);
                // Here the neighbour is clamped instead of wrapped, so the last column and row get
                // a difference of 0 and the value 128. With p = 100 a step of 100 gives 100 * 0.4
                // + 128 = 168.
                o[0] = Byte((H(s, std::min(x + 1, w - 1), y) - hh) * p * 0.004 + 128.0);
                o[1] = Byte((H(s, x, std::min(y + 1, h - 1)) - hh) * p * 0.004 + 128.0);
                break;
            }
            case 5:
            case 15:
            {
                // With the parameters 300 and 150 both indices arrive at the same scale, 0.015.
                const double scale = index == 5 ? p * 0.00005 : p * 0.0001;
                const double a = (H(s, (x + w - 1) % w, y) - H(s, (x + 1) % w, y)) * scale;
                const double c = (H(s, x, (y + h - 1) % h) - H(s, x, (y + 1) % h)) * scale;
                // Brings the vector (-a, -c, 1) to length 127. With the offset of 128 the bytes
                // stay within 1 to 255 without a clamp; flat ground gives 128, 128, 255.
                const double l = 127.0 / std::sqrt(a * a + c * c + 1.0);
                o[0] = uint8_t(int(128.0 - a * l)), o[1] = uint8_t(int(128.0 - c * l)),
                o[2] = uint8_t(int(128.0 + l));
                break;
            }
            case 6:
                // A bell curve around the centre: p = 3 gives a peak of 75 and the exponent factor
                // 20, so the value has dropped to 0 at the edges.
                o[0] = o[1] = o[2] =
                    Byte(std::exp(-((u * u + v * v) * (2.0 * p * p + 2.0))) * (15.0 * p + 30.0));
                break;
            case 7:
            {
                // Falls from 1 at the centre to 0 at radius 1 and beyond, where the distance is
                // clamped. Half way out c is 0.5, and squaring it gives 63.
                const double c = std::cos(std::min(1.0, std::sqrt(u * u + v * v)) * pi) * 0.5 + 0.5;
                o[0] = o[1] = o[2] = Byte(255.0 * c * c);
                break;
            }
            case 8:
            {
                // A band across the rows: 0 at the top, 63 in row 256 and 255 in row 512.
                const double c = 0.5 - std::cos(y * (2.0 * pi / h)) * 0.5;
                o[0] = o[1] = o[2] = Byte(255.0 * c * c);
                break;
            }
            case 9:
                o[0] = o[1] = o[2] =
                    y == 0 || y == h - 1 ? 0 : Byte(std::cos(y * (1.0 / (h - 1)) * pi) * 127.5 + 127.5);
                break;
            case 10:
                o[0] = 255;
                o[1] =
                    border
                        ? 0
                        : Byte(255.0 * (std::cos(std::sqrt(std::min(1.0, u * u + v * v)) * pi) * 0.5 + 0.5));
                break;
            case 11:
                // The last row is set to 255 directly, so it does not depend on rounding in
                // running * (255.0 / total).
                o[0] = 255, o[1] = y == 0 ? 0 : y == h - 1 ? 255 : Byte(running * (255.0 / total));
                break;
            case 12: o[0] = 255, o[1] = border ? 0 : 255; break;
            case 13: o[0] = o[1] = o[2] = Byte(255.0 * (1.0 / (w - 1)) * x); break;
            // Goes past 255 near the bottom and relies on the clamp in Byte: row 966 gives 254,
            // and the rows from 967 on give 255.
            case 14: o[0] = o[1] = o[2] = Byte(std::pow(y * (1.0 / (h - 1)), 16.0) * 637.5); break;
            default: break;
            }
        }
    }
    return out;
}

void BM_ModifierPlainLoop(benchmark::State& state)
{
    const int index = int(state.range(0));
    const std::vector<uint8_t>& source = ModifierSource();
    for (auto _ : state)
    {
        uint8_t* out = PlainModifier(index, source.data(), kModifierParameter[index]);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetLabel(ModifierName(index));
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
// DenseRange includes its upper bound, hence the - 1. Both registrations cover the same indices,
// so results can be paired by argument and label.
BENCHMARK(BM_Modifier)->DenseRange(0, kModifierCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModifierPlainLoop)->DenseRange(0, kModifierCount - 1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
