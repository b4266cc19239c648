// Loads arbitrary bytes as a texture file through the texture manager into the engine's headless
// OpenGL context: the first byte picks the name (".dds", ".tex" or ".texanim"), the rest are the
// file. Bad files must neither crash nor trip an assertion, and a texture loaded before stays.
#include "fuzzsupport.hpp"

#include <materials/qelcoretexturemanager.hpp>

#include <engine/Quelta.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string g_sFolder;
VTextureObject* g_pKept = nullptr; // the manager holds it

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    g_sFolder = fuzzsupport::AddTempDataFolder("textureload");
    g_pKept = g_TextureManager.GetPlainBlackTexture();
    return true;
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    fuzzsupport::WriteFile(g_sFolder + "/" + name, data, size);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    if (size < 1)
        return 0;
    static const char* const kNames[] = {"fuzz.dds", "fuzz.tex", "fuzz.texanim"};
    const char* name = kNames[data[0] % 3];
    WriteFile(name, data + 1, size - 1);
    // A texture animation file names frames; give it one good frame to point at.
    static const uint8_t kFrame[] = {0, 0,  2,  0, 0, 0, 0, 0, 0, 0, 0, 0, 2,  0,  2,
                                     0, 24, 32, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    WriteFile("frame.tga", kFrame, sizeof(kFrame));
    const unsigned int flags = unsigned(data[0] >> 2) & 0x3Fu;
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, (flags & ~0x14u) | TEXFLAG_NEVER_REUSE, name);
    texture = nullptr;
    g_TextureManager.PurgeUnusedTextures();
    if (!g_pKept || g_pKept != g_TextureManager.GetPlainBlackTexture() || !g_pKept->IsLoaded())
        std::abort();
    return 0;
}
