// Loads arbitrary bytes as an effect library into the engine's headless OpenGL context and builds
// every effect of it with parameter strings cut from the same bytes. Bad input must neither crash
// nor trip an assertion, and the effect built before from the committed sample library stays.
#include "fuzzsupport.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>

#include <engine/Quelta.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string g_sFolder;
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
    g_sFolder = fuzzsupport::AddTempDataFolder("effect");
    static const char kKept[] = "ksf 1.0.0.0 any\nshader kept\nfield StageCount = 1\nfield Fog = on\n"
                                "param Color Color\nend\neffect Kept\nfallback kept\nend\n";
    fuzzsupport::WriteFile(g_sFolder + "/kept.ksf", kKept, sizeof(kKept) - 1);
    VShaderFXLib* library = LoadShaderFXLib("kept.ksf", 0, 1, 0);
    g_spKept = library ? g_ShaderFXManager.CreateEffectInstance(library->GetEffectByName("Kept"),
                                                                "Color=1,2,3", 0, nullptr)
                       : nullptr;
    if (!g_spKept)
        std::abort();
    std::atexit(Stop);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    // The bytes up to the first zero are the library, the rest the parameter strings (split at
    // zero bytes, one per effect in turn).
    size_t cut = 0;
    while (cut < size && data[cut] != 0)
        ++cut;
    fuzzsupport::WriteFile(g_sFolder + "/fuzz.ksf", data, cut);
    std::string rest(reinterpret_cast<const char*>(data) + (cut < size ? cut + 1 : size),
                     cut < size ? size - cut - 1 : 0);
    if (VShaderFXLib* library = LoadShaderFXLib("fuzz.ksf", 0, 1, 1))
    {
        size_t start = 0;
        for (int i = 0; i < library->GetNumEffects(); ++i)
        {
            size_t end = rest.find('\0', start);
            if (end == std::string::npos)
                end = rest.size();
            const std::string params = start < rest.size() ? rest.substr(start, end - start) : std::string();
            start = end < rest.size() ? end + 1 : rest.size();
            g_ShaderFXManager.CreateEffectInstance(
                library->GetEffectByName(library->GetEffectByIndex(i)->GetEffectName()), params.c_str(),
                uint8_t(i & 1), nullptr);
        }
    }
    g_ShaderTextureList.ReleaseAll();
    while (g_ShaderFXManager.PurgeUnused() > 0)
    {
    }
    g_EffectLibManager.ReleaseLib("fuzz.ksf");
    if (g_ShaderFXManager.FindCompiledEffect("Kept", "Color=1,2,3", 0, nullptr) != g_spKept.Get() ||
        g_spKept->GetShaderCount() != 1 || !g_spKept->GetShaderList()[0] ||
        g_spKept->GetShaderList()[0]->m_Shader.m_bFog != 1)
        std::abort();
    return 0;
}
