// Loads arbitrary bytes as the lighting-information file of a small world (a lightmapped quad, a
// triangle list, a patch, a heightfield and an unlit triangle; two static lights and a dynamic one)
// in the engine's headless OpenGL context: the chunked form is tried first, then the old "KLIT"
// form. Every shadow map the file made is decoded, then the world is torn down. Fatal errors of bad
// files are taken over; the loader's assertions report file inconsistencies and go on, as they do in
// the engine, so only a crash, a leak or undefined behaviour counts.
#include "fuzzsupport.hpp"

#include <frame/qelcoremain.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include <engine/Quelta.hpp>

#include <kesto/vfilestream.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const uint8_t* g_pData = nullptr;
size_t g_iSize = 0;

int IgnoreAssert(const char*, int, const char*)
{
    return 0;
}

void Stop()
{
    fuzzsupport::StopHeadlessEngine();
}

void BuildWorld()
{
    for (uint32_t& count : WorldTableCounts)
        count = 0;
    if (!AllocateWorldTables())
        std::abort();
    const uint32_t refs[] = {0, 4, 1, 2, 3, 4, 3, 1, 2, 3, 3, 1, 2, 3};
    std::memcpy(VertexRefs, refs, sizeof(refs));
    VertexRefCounter = 14;
    VertexCounter = 4;
    const int16_t types[] = {0, 0, 4, 128, 140, 0};
    const uint8_t kinds[] = {0, PRIMLIST_FAN, PRIMLIST_TRIANGLES, 0, 0, PRIMLIST_FAN};
    const uint8_t lit[] = {0, 4, 2, 0, 0, 0};
    const uint32_t first[] = {0, 1, 6, 0, 0, 10};
    for (int p = 1; p <= 5; ++p)
    {
        PrimType[p] = types[p];
        PrimListKind[p] = kinds[p];
        PrimLit[p] = lit[p];
        PrimFirstVertexRef[p] = first[p];
    }
    PrimPatchIndex[3] = 1;
    PrimPatchIndex[4] = 1;
    PatchCounter = 1;
    HeightfieldCount = 1;
    Heightfields[1].gridRect[2] = 8;
    Heightfields[1].gridRect[3] = 4;
    NumOfWorldPolys = 5;
    NumLightSlots = 3;
    LightSrcDynamic[3] = 1;
}

bool Start()
{
    fuzzsupport::StartHeadlessEngine();
    Quelta::Error.AddCallback(fuzzsupport::Silent, nullptr);
    KestoSetAssertHandler(IgnoreAssert);
    std::atexit(Stop);
    return true;
}

IVFileInStream* Open(void*)
{
    return new (0, __FILE__, __LINE__) VMemoryInStream(g_pData, g_iSize, false, "maps/fuzz.lit");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    Quelta::Main.DeInit();
    Quelta::Main.InitCore();
    FreeLightMapPages();
    BuildWorld();
    g_pData = data;
    g_iSize = size;
    LoadLitStreams("maps/fuzz.lit", "maps", Open, nullptr);

    std::vector<uint8_t> samples;
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
    {
        const PrimShadowMapInfo& info = PrimShadowMapInfos[p];
        for (int i = 0; i < info.m_iNumLights; ++i)
            if (StaticShadowMap* map = info.m_pEntryPtr[i].Get())
            {
                samples.assign(size_t(map->m_iPaddedWidth) * size_t(map->m_iPaddedHeight), 0);
                DecodeShadowMapRLE(*map, samples.data());
            }
        GetPrimitiveShadowMap(int(p), 1);
    }
    // The next world's start: the core's teardown and the purge of the maps nobody holds.
    Quelta::Main.DeInit();
    g_ShadowMapManager.PurgeUnusedResources();
    Quelta::Main.InitCore();
    return 0;
}
