// Loads arbitrary bytes as a world through the started engine, as a game loads one (every step of
// the world load: the file's records and the objects they make, the lighting file, the shader
// libraries, the font), runs one frame of it and loads the empty world after it: no input may
// crash, hang, leak or trip an assertion, and the engine keeps running.
#include "fuzzsupport.hpp"

#include <engine/Quelta.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
std::string g_sFolder;

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    g_sFolder = fuzzsupport::AddTempDataFolder("engineworld");
    fuzzsupport::AddBaseDataFolder();
    Quelta::LoadWorld(nullptr);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    fuzzsupport::WriteFile(g_sFolder + "/fuzz.k3d", data, size);
    Quelta::LoadWorld("fuzz");
    // A world may ask to quit (the frame then answers false); the frame itself must run.
    fuzzsupport::HeadlessApp()->Run();
    Quelta::LoadWorld(nullptr);
    if (!Quelta::IsInitialized())
        std::abort();
    return 0;
}
