// Feeds arbitrary bytes to the entity's archive reader, at the loading version the first byte picks,
// with the core's entity tables in place; then frees every object the reading made: no input may
// crash, hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdint>

namespace
{
VTypeManager* Start()
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    Quelta::Main.InitCore();
    auto* types = new VTypeManager;
    types->RegisterModule(&g_QueltaEngineModule);
    return types;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VTypeManager* s_pTypes = Start();
    if (size < 1)
        return 0;
    VMemoryInStream in(data + 1, size - 1, false);
    {
        VArchive archive(&in, s_pTypes);
        archive.SetLoadingVersion(1 + data[0] % 12);
        for (int i = 0; i < 4 && !archive.HasFailed() && !in.IsEOF(); ++i)
            archive.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl);
    }
    // Everything reflected that the reading made (entities and plain 3D parents), then what they
    // leave to their managers.
    Quelta::Game.FreeAllEntities();
    while (VarManager_cl* object = VarManager_cl::GetFirstLiveObject())
        delete object;
    g_ModelManager.PurgeUnusedResources();
    return 0;
}
