// Runs arbitrary console command lines through the open console of the started engine: the first
// byte picks one of the console's commands (the built-ins and every console action), the rest is
// its argument text; a frame follows each line. No line may crash, hang, leak or trip an assertion,
// and the engine keeps running with its console.
#include "fuzzsupport.hpp"

#include <engine/Quelta.hpp>

#include <console/_queltaconsoleentity.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
const char* const kCommands[] = {"ShowReportDialog",
                                 "Help",
                                 "Resource",
                                 "Purge",
                                 "Sample",
                                 "VPSetClimbStairs",
                                 "VPSetObjectCollision",
                                 "VPSetPushMovement",
                                 "VPSetWorldCollision",
                                 "VCSetFOV",
                                 "VCSetOrientation",
                                 "VCSetPosition",
                                 "VECreate",
                                 "VEDumpAll",
                                 "VEDumpNearest",
                                 "VEDumpStatus",
                                 "VEKill",
                                 "VEModelInfo",
                                 "VESetParam",
                                 "VESetTraceAccuracy",
                                 "VESpawnLight",
                                 "VHDumpEngineVersion",
                                 "VHLoadWorld",
                                 "VHAddDataDirectory",
                                 "VHTraceEntity",
                                 "VHTraceWorld",
                                 "VRSetGlobalRenderCacheSize",
                                 "VRSetHeightfieldDetail",
                                 "VRSetModelDetail",
                                 "VRSetModelLightingDetail",
                                 "VRSetPatchDetail",
                                 "VRSetShadows",
                                 "VRSetShadowSilhouette",
                                 "VTForceFramerate",
                                 "VTSet",
                                 "VTSlowMotion",
                                 "textures",
                                 "clear",
                                 "save",
                                 "dynlight",
                                 "shaders",
                                 "kmo"};
constexpr size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    fuzzsupport::AddTempDataFolder("console");
    fuzzsupport::AddBaseDataFolder();
    Quelta::LoadWorld(nullptr);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    if (size == 0)
        return 0;
    // A command may have removed the console or loaded another world: it is made again.
    if (!QueltaConsoleEntity_cl::FindConsole() && !QueltaConsoleEntity_cl::CreateConsole())
        std::abort();
    QueltaConsoleEntity_cl* console = QueltaConsoleEntity_cl::FindConsole();
    if (!console)
        std::abort();
    std::string line = kCommands[data[0] % kCommandCount];
    if (size > 1)
        line += ' ' + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    console->AddHistoryEntry(line.c_str(), true);
    console->OnExecuteCommand(line.c_str());
    // The world a command asked for is loaded after this frame; the camera and timer stay as set.
    fuzzsupport::HeadlessApp()->Run();
    if (!Quelta::IsInitialized())
        std::abort();
    return 0;
}
