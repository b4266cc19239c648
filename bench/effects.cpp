// Effect creation and lookup: N compiled effects with distinct parameter strings (each with its own
// pass), then 100,000 lookups of existing ones through creation (the reuse path), shader instances
// by pass and shader texture entries by text. Per-effect creation time at 10,000 against 100 shows
// whether the lookups stay flat (2 or less expected).
#include "headlessengine.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The colour alone would repeat after 65,536 values; the User part keeps every string distinct.
// Example: 300 gives "Color=44,1,7;User=300".
std::string Params(int i)
{
    return "Color=" + std::to_string(i % 256) + "," + std::to_string((i / 256) % 256) +
           ",7;User=" + std::to_string(i);
}

// All times are in seconds per operation; main scales them to microseconds when it prints.
struct Result
{
    double createPerEffect = 0.0;
    double reusePerLookup = 0.0;
    double instancePerLookup = 0.0;
    double texturePerLookup = 0.0;
};

// Times creation first, then the three kinds of lookup on what was created, and counts each lookup
// that returns something other than the expected object. It empties the managers at the end for
// the next call.
Result Run(VShaderEffect* effect, int count)
{
    Result result;
    Clock::time_point start = Clock::now();
    std::vector<QelCompiledEffect_cl*> made(size_t(count), nullptr);
    for (int i = 0; i < count; ++i)
        made[size_t(i)] = g_ShaderFXManager.CreateEffectInstance(effect, Params(i).c_str(), 0, nullptr);
    result.createPerEffect = Seconds(start) / count;

    constexpr int kLookups = 100000;
    // The strings are made before the clock starts, so the lookups are timed without the
    // formatting. 7919 shares no factor with 100 or 10,000, so its multiples jump about the whole
    // range: with a count of 100 the keys are 0, 19, 38 and so on. The largest product used in
    // this function, 99,999 * 7919, still fits an int.
    std::vector<std::string> keys;
    for (int i = 0; i < 256; ++i)
        keys.push_back(Params((i * 7919) % count));
    start = Clock::now();
    int misses = 0;
    for (int i = 0; i < kLookups; ++i)
    {
        // The index repeats the one that made the key, so a reused effect has to be the very same
        // pointer. A newly made duplicate counts as a miss.
        if (g_ShaderFXManager.CreateEffectInstance(effect, keys[size_t(i % 256)].c_str(), 0, nullptr) !=
            made[size_t(((i % 256) * 7919) % count)])
            ++misses;
    }
    result.reusePerLookup = Seconds(start) / kLookups;

    start = Clock::now();
    for (int i = 0; i < kLookups; ++i)
    {
        // The search goes by the contents of the pass and must lead back to the same instance.
        // That holds only while no two effects have equal passes, which the distinct parameters
        // see to.
        const QelShaderInstance_cl* pass = made[size_t((i * 7919) % count)]->GetShaderList()[0];
        if (g_ShaderInstanceManager.FindShaderInstance(pass->m_Shader) != pass)
            ++misses;
    }
    result.instancePerLookup = Seconds(start) / kLookups;

    // All entries share one texture, so no image has to be loaded and the text is all that tells
    // them apart.
    VTextureObject* white = g_TextureManager.GetPlainWhiteTexture();
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
    {
        texts.push_back("nomodifier(\"texture" + std::to_string(i) + ".tga\",clamp)");
        g_ShaderTextureList.AddEntry(texts.back().c_str(), 0, nullptr, 0.0f, white);
    }
    start = Clock::now();
    // The result is compared with the loop number used when adding, so the list has to be empty
    // when Run begins to fill it.
    for (int i = 0; i < kLookups; ++i)
        if (g_ShaderTextureList.FindByName(texts[size_t((i * 7919) % count)].c_str()) != (i * 7919) % count)
            ++misses;
    result.texturePerLookup = Seconds(start) / kLookups;
    if (misses)
        std::printf("  %d lookups gave the wrong answer\n", misses);

    // Without this clearing, the second run would find the texture entries of the first, and its
    // first 100 creations would be reuses.
    g_ShaderTextureList.ReleaseAll();
    while (g_ShaderFXManager.PurgeUnused() > 0)
    {
    }
    return result;
}
} // namespace

int main()
{
    benchsupport::HeadlessEngine engine;
    if (!engine.Started())
        return 1;
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/bench_effectsXXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string file = std::string(folder) + "/bench.ksf";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return 1;
    // The pass takes both Color and User, the two keys Params writes, so each string yields a pass
    // of its own.
    std::fputs("ksf 1.0.0.0 any\nshader pass\nfield StageCount = 1\nstage 0 SourceKind = texture\n"
               "param Color Color\nparam User User0\nend\neffect Bench\nfallback pass\nend\n",
               out);
    std::fclose(out);
    Quelta::File.AddDataDirectory(folder);
    VShaderFXLib* library = LoadShaderFXLib("bench.ksf", 0, 1, 0);
    VShaderEffect* effect = library ? library->GetEffectByName("Bench") : nullptr;
    if (!effect)
        return 1;

    const Result small = Run(effect, 100);
    const Result large = Run(effect, 10000);
    std::printf("effects        create/effect   reuse lookup   instance lookup   texture lookup\n");
    for (const auto& [count, r] : {std::pair{100, small}, std::pair{10000, large}})
        std::printf("%6d  %12.2f us %12.3f us %14.3f us %14.3f us\n", count, r.createPerEffect * 1e6,
                    r.reusePerLookup * 1e6, r.instancePerLookup * 1e6, r.texturePerLookup * 1e6);
    std::printf("per-effect creation at 10000 / at 100: %.2f\n",
                large.createPerEffect / small.createPerEffect);
    g_EffectLibManager.ReleaseLib(nullptr);
    Quelta::File.RemoveDataDirectory(folder);
    // The file goes first, as rmdir removes only an empty folder.
    std::remove(file.c_str());
    rmdir(folder);
    return 0;
}
