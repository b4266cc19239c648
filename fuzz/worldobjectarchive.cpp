// Feeds arbitrary bytes to the archive readers of light sources (with their animations and parent
// entities), event areas and event makers, at the loading version the first byte picks, with a
// light table and the entity tables in place; then frees everything the reading made: no input may
// crash, hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdint>
#include <cstring>

namespace
{
VTypeManager* Start()
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    Quelta::Main.InitCore();
    std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
    AllocateLights(8 + 16);
    auto* types = new VTypeManager;
    types->RegisterModule(&g_QueltaEngineModule);
    return types;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VTypeManager* s_pTypes = Start();
    if (size < 2)
        return 0;
    // The second byte picks the kind of every object read.
    const VType* kinds[3] = {&QelLightSource_cl::classQelLightSource_cl,
                             &QelEventArea_cl::classQelEventArea_cl,
                             &QelEventMaker_cl::classQelEventMaker_cl};
    const VType* kind = kinds[data[1] % 3];
    VMemoryInStream in(data + 2, size - 2, false);
    // Event makers belong to nobody but the reader; a later reference may return one again.
    VTypedObject* makers[4] = {};
    int makerCount = 0;
    {
        VArchive archive(&in, s_pTypes);
        archive.SetLoadingVersion(1 + data[0] % 12);
        for (int i = 0; i < 4 && !archive.HasFailed() && !in.IsEOF(); ++i)
        {
            VTypedObject* object = archive.ReadObject(kind);
            if (kind != &QelEventMaker_cl::classQelEventMaker_cl || !object)
                continue;
            bool known = false;
            for (int k = 0; k < makerCount; ++k)
                known = known || makers[k] == object;
            if (!known)
                makers[makerCount++] = object;
        }
    }
    for (int k = 0; k < makerCount; ++k)
        delete makers[k];
    QelLightSource_cl::ElementManagerDeleteAll();
    QelLightSource_cl::ResetFirstDynamicNumber();
    NumLightSlots = 0;
    QelEventArea_cl::ElementManagerDeleteAll();
    Quelta::Game.FreeAllEntities();
    while (VarManager_cl* object = VarManager_cl::GetFirstLiveObject())
        delete object;
    g_ModelManager.PurgeUnusedResources();
    g_TextureManager.PurgeUnusedResources();
    g_BitmapManager.PurgeUnusedResources();
    return 0;
}
