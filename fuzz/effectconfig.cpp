// Reads arbitrary bytes as a stored effect configuration, in the stream form and (behind the archive
// header) in the archive form, into records that hold an effect built from a committed library. Bad
// input must neither crash nor trip an assertion; a failed read keeps the held effect, and an effect
// named by the bytes is either built from the loaded library or left out.
#include "fuzzsupport.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>

#include <engine/Quelta.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
RefCountedPtr<QelCompiledEffect_cl> g_spKept;

void Stop()
{
    g_spKept = nullptr;
    fuzzsupport::StopHeadlessEngine();
}

bool Start()
{
    fuzzsupport::StartHeadlessEngine();
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    const std::string folder = fuzzsupport::AddTempDataFolder("effectconfig");
    static const char kKept[] = "ksf 1.0.0.0 any\nshader kept\nfield StageCount = 1\nparam Color Color\nend\n"
                                "effect Kept\nfallback kept\nend\n";
    fuzzsupport::WriteFile(folder + "/kept.ksf", kKept, sizeof(kKept) - 1);
    VShaderFXLib* library = LoadShaderFXLib("kept.ksf", 0, 1, 0);
    g_spKept = library ? g_ShaderFXManager.CreateEffectInstance(library->GetEffectByName("Kept"), nullptr, 0,
                                                                nullptr)
                       : nullptr;
    if (!g_spKept)
        std::abort();
    std::atexit(Stop);
    return true;
}

// After a read: the record holds the kept effect, an effect of the kept library, or nothing.
void Check(const QelEffectConfig_cl& config, int result)
{
    QelCompiledEffect_cl* effect = config.GetEffect(0);
    if (!result && effect != g_spKept.Get())
        std::abort();
    if (effect && effect != g_spKept.Get() && std::strcmp(effect->GetFilename(), "Kept") != 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    {
        QelEffectConfig_cl config;
        config.SetEffect(g_spKept);
        VMemoryInStream in(data, size);
        Check(config, config.ReadFromStream(&in));
    }
    {
        std::vector<uint8_t> bytes = {'K', 'S', 'A', 'R', 1, 0, 0, 0};
        bytes.insert(bytes.end(), data, data + size);
        VMemoryInStream in(bytes.data(), bytes.size());
        VArchive archive(&in, nullptr);
        QelEffectConfig_cl config;
        config.SetEffect(g_spKept);
        archive >> config;
        Check(config, archive.HasFailed() ? 0 : 1);
    }
    while (g_ShaderFXManager.PurgeUnused() > 0)
    {
    }
    return 0;
}
