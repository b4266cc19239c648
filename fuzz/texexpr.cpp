// Shader texture expressions and stage references from arbitrary bytes, in the engine's headless
// OpenGL context: the first byte picks the form (expression, plain file name, light-source
// reference, light-source index, integer in a range, composed path), the rest is the text. Bad
// input must neither crash nor trip an assertion, and an expression made before keeps its texture.
#include "fuzzsupport.hpp"

#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>

#include <engine/Quelta.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
VTextureObject* g_pKept = nullptr; // the shader texture list holds it

void Stop()
{
    g_ShaderTextureList.ReleaseAll();
    fuzzsupport::StopHeadlessEngine();
}

bool Start()
{
    fuzzsupport::StartHeadlessEngine();
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    g_pKept = ParseShaderTextureExpression("normalizationcubemap(8)", nullptr, false);
    if (!g_pKept)
        std::abort();
    std::atexit(Stop);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    int number = 0;
    switch (data[0] % 6)
    {
    case 0: ParseShaderTextureExpression(text.c_str(), g_pKept, false); break;
    case 1: ParseShaderTextureExpression(text.c_str(), nullptr, true); break;
    case 2: ParseLightSourceReference(text.c_str(), number); break;
    case 3: ParseLightsourceIndex(text.c_str(), number); break;
    case 4: ParseIntInRange(text.c_str(), number, data[0] & 8 ? 0 : -1, data[0] & 16 ? 3 : -1); break;
    default:
    {
        char path[SHADER_TEXTURE_PATH_LENGTH + 1];
        SetShaderTexturePath(text.c_str());
        ComposeShaderTexturePath(text.c_str(), path);
        SetShaderTexturePath(nullptr);
        break;
    }
    }
    ResolvePendingCubeMapHandles(data[0] & 32);
    if (ParseShaderTextureExpression("NormalizationCubeMap(8)", nullptr, false) == nullptr ||
        g_ShaderTextureList.FindByName("normalizationcubemap(8)") < 0 ||
        g_ShaderTextureList.m_Textures.Get(
            unsigned(g_ShaderTextureList.FindByName("normalizationcubemap(8)"))) != g_pKept)
        std::abort();
    // Keep the list small: drop what the input made, then make the kept entry again.
    if (g_ShaderTextureList.m_iEntryCount > 64)
    {
        g_ShaderTextureList.ReleaseAll();
        g_pKept = ParseShaderTextureExpression("normalizationcubemap(8)", nullptr, false);
        if (!g_pKept)
            std::abort();
    }
    return 0;
}
