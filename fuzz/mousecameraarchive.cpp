// Feeds arbitrary bytes to the mouse camera's archive form through the started engine (the camera
// attaches the main camera and takes a physics object of the engine's own module), at the loading
// version the first byte picks, by object reference and through its reading operator; then runs a
// frame and frees every object the reading made: no input may crash, hang, leak or trip an
// assertion.
#include "fuzzsupport.hpp"

#include <engine/Quelta.hpp>
#include <engine/qelapimousecamera.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdint>
#include <cstdlib>

namespace
{
VTypeManager* g_pTypes = nullptr;

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    fuzzsupport::AddBaseDataFolder();
    Quelta::LoadWorld(nullptr);
    g_pTypes = new VTypeManager;
    g_pTypes->RegisterModule(&g_QueltaEngineModule);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    if (size < 1)
        return 0;
    VMemoryInStream in(data + 1, size - 1, false);
    {
        VArchive archive(&in, g_pTypes);
        archive.SetLoadingVersion(1 + data[0] % 12);
        for (int i = 0; i < 4 && !archive.HasFailed() && !in.IsEOF(); ++i)
        {
            if (i & 1)
            {
                QelMouseCamera_cl* camera = nullptr;
                archive >> camera;
            }
            else
                archive.ReadObject(&QelMouseCamera_cl::classQelMouseCamera_cl);
        }
    }
    fuzzsupport::HeadlessApp()->Run();
    Quelta::Game.FreeAllEntities();
    while (VarManager_cl* object = VarManager_cl::GetFirstLiveObject())
        delete object;
    g_ModelManager.PurgeUnusedResources();
    return 0;
}
