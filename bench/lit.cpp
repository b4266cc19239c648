// Loading a generated chunked lighting-information file (100,000 quads on 64 pages of 256 x 256, a
// slot and a list entry per quad, 1,000 shadow maps of 16 x 16 shared by 100 quads each) into the
// world tables, against parsing the same bytes with every chunk skipped unread.
#include "headlessengine.hpp"

#include <frame/qelcoremain.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include <kesto/vchunkfile.hpp>
#include <kesto/vfilestream.hpp>

#include <benchmark/benchmark.h>

#include <litbuild.hpp>

#include <cstdlib>
#include <vector>

namespace
{
// A complete file image is generated once in memory and shared by two benchmarks. The first
// prepares matching world tables, then loads the image in each iteration and unloads it again with
// the clock stopped, so each load starts from the same state. The second walks the same bytes with
// a reader that ignores the contents, which gives the share of time spent on the chunk structure
// alone.
constexpr int kPolygons = 100000;
constexpr int kPages = 64;
constexpr int kMaps = 1000;

const std::vector<uint8_t>& Bytes()
{
    // Built by the first call and then kept, so the streams made by Open can point into it without
    // a copy of their own.
    static const std::vector<uint8_t> bytes = []()
    {
        litbuild::LitFile file;
        file.pages.resize(kPages);
        for (int p = 0; p < kPages; ++p)
            file.pages[size_t(p)].maps.push_back({256, 256, "<plainwhite>"});
        for (int i = 1; i <= kPolygons; ++i)
        {
            // Spreads the quads evenly in order: quads 1 to 1563 go to page index 0, and quad 1564
            // gives 1563 * 64 / 100000 = 1.
            litbuild::LitPage& page = file.pages[size_t((i - 1) * kPages / kPolygons)];
            page.primitives.push_back({i, 4, {0.1f, 0.1f, 0.2f, 0.1f, 0.2f, 0.2f, 0.1f, 0.2f}});
            file.slots.push_back({i, 1});
        }
        litbuild::LitLightList list{1, {}};
        for (int i = 1; i <= kPolygons; ++i)
            list.primitives.push_back(i);
        file.lights.push_back(list);
        std::vector<uint8_t> samples(16 * 16);
        // Neighbouring samples differ (0, 36, 74, ...), so the run-length coding finds no repeats
        // to shorten.
        for (size_t s = 0; s < samples.size(); ++s)
            samples[s] = uint8_t((s * 37) & 0xFE);
        for (int m = 0; m < kMaps; ++m)
        {
            litbuild::LitShadowMap map;
            map.page = 1 + m % kPages;
            map.light = 1;
            map.width = map.height = 16;
            map.data = litbuild::EncodeShadowMapRLE(samples);
            // Each map takes the next 100 quads: map index 3 covers quads 301 to 400, and index
            // 999 ends at 100,000.
            for (int k = 0; k < kPolygons / kMaps; ++k)
                map.primitives.push_back(1 + m * (kPolygons / kMaps) + k);
            file.shadowMaps.push_back(map);
        }
        return litbuild::WriteLitFile(file);
    }();
    return bytes;
}

// The world tables of 100,000 quads over four shared vertices and two lights.
void BuildWorld()
{
    Quelta::Main.DeInit();
    Quelta::Main.InitCore();
    for (uint32_t& count : WorldTableCounts)
        count = 0;
    WorldTableCounts[WTC_POLYGONS] = kPolygons;
    WorldTableCounts[WTC_VERTICES] = 4;
    WorldTableCounts[WTC_VERTEXREFS] = 5 * kPolygons;
    WorldTableCounts[WTC_LIGHTS] = 2;
    // Must follow the four counts above and precede the allocation, which uses the resulting
    // sizes.
    RecomputeDerivedWorldCounts();
    if (!AllocateWorldTables())
        std::abort();
    for (uint32_t p = 1; p <= kPolygons; ++p)
    {
        // Each quad takes five entries, its vertex count and four vertex numbers: quad 1 starts at
        // entry 1, quad 2 at entry 6. Entry 0 is unused.
        const uint32_t first = 1 + 5 * (p - 1);
        VertexRefs[first] = 4;
        for (uint32_t v = 0; v < 4; ++v)
            VertexRefs[first + 1 + v] = v + 1;
        PrimFirstVertexRef[p] = first;
        PrimListKind[p] = PRIMLIST_FAN;
        PrimLit[p] = 2;
    }
    NumOfWorldPolys = kPolygons;
    VertexCounter = 4;
    // The next free entry, one past the 500,000 in use.
    VertexRefCounter = 5 * kPolygons + 1;
    NumLightSlots = 2;
}

// Gives each caller a new stream at the start of the shared bytes. The argument is ignored; it is
// there for the callback's signature.
IVFileInStream* Open(void*)
{
    return new (0, __FILE__, __LINE__) VMemoryInStream(Bytes().data(), Bytes().size(), false, "bench.lit");
}

// Drops what a load made: pages, slots, lists and the maps nobody holds any more.
void Unload()
{
    FreeLightMapPages();
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        ClearPrimitiveShadowMaps(p);
    for (uint32_t l = 1; l <= NumLightSlots; ++l)
    {
        KestoDealloc_dbg(LightSrcAffectedPrimitives[l]);
        // Cleared so that the next load doesn't find a pointer to freed memory.
        LightSrcAffectedPrimitives[l] = nullptr;
    }
    // Comes last, because a map shared by 100 quads is unused only after each of them has let go
    // of it in the loop above.
    g_ShadowMapManager.PurgeUnusedResources();
}

// Accepts each chunk but reads nothing from it, leaving the base class to step over the contents.
// The count shows that the whole file was walked.
class SkippingReader : public VChunkFile
{
public:
    bool OnStartChunk(uint32_t, int32_t) override
    {
        ++m_iChunks;
        return true;
    }
    int m_iChunks = 0;
};

void BM_LoadLitFile(benchmark::State& state)
{
    benchsupport::HeadlessEngine engine;
    if (!engine.Started())
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    BuildWorld();
    // Called for its side effect: the file is generated here and not inside the first timed load.
    Bytes();
    for (auto _ : state)
    {
        if (!LoadLitStreams("bench.lit", "", Open, nullptr))
            state.SkipWithError("the file did not load");
        state.PauseTiming();
        Unload();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes().size()));
    // Restarts the core so that later benchmarks don't run on this world.
    Quelta::Main.DeInit();
    Quelta::Main.InitCore();
}
BENCHMARK(BM_LoadLitFile)->Unit(benchmark::kMillisecond);

void BM_ReadLitFileSkippingChunks(benchmark::State& state)
{
    int chunks = 0;
    for (auto _ : state)
    {
        SkippingReader reader;
        // Creating the stream is timed here as it is in the load, where the loader calls the same
        // function.
        reader.Open(Open(nullptr), "bench.lit");
        reader.ParseFile();
        reader.Close();
        chunks = reader.m_iChunks;
        benchmark::DoNotOptimize(chunks);
    }
    state.counters["chunks"] = chunks;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes().size()));
}
BENCHMARK(BM_ReadLitFileSkippingChunks)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
