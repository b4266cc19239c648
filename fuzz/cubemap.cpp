// Loads a cube map from six image files made of arbitrary bytes through the texture manager into
// the engine's headless OpenGL context: the first twelve bytes are six 16-bit lengths (little
// endian), and the faces +X, -X, +Y, -Y, +Z, -Z take that many of the bytes that follow in turn (a
// length beyond what is left takes the rest). Bad faces must neither crash nor trip an assertion, a
// loaded cube map has square faces, and a texture loaded before stays.
#include "fuzzsupport.hpp"

#include <materials/qelcoretexturemanager.hpp>

#include <engine/Quelta.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
std::string g_sFolder;
VTextureObject* g_pKept = nullptr; // the manager holds it

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    g_sFolder = fuzzsupport::AddTempDataFolder("cubemap");
    g_pKept = g_TextureManager.GetPlainBlackTexture();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    if (size < 12)
        return 0;
    static const char* const kFiles[6] = {"px.tga", "nx.tga", "py.tga", "ny.tga", "pz.tga", "nz.tga"};
    size_t at = 12;
    for (int face = 0; face < 6; ++face)
    {
        size_t length = size_t(data[2 * face]) | (size_t(data[2 * face + 1]) << 8);
        if (length > size - at)
            length = size - at;
        fuzzsupport::WriteFile(g_sFolder + "/" + kFiles[face], data + at, length);
        at += length;
    }
    VTextureObjectPtr texture;
    const unsigned int flags = BuildMemoryTextureFlags(true, false) | TEXFLAG_NEVER_REUSE;
    if (g_TextureManager.LoadCubeMapFiles(&texture, 0, nullptr, 0.0f, flags, kFiles) && texture->IsLoaded())
    {
        if (!texture->IsCubemap() || texture->GetTextureWidth() != texture->GetTextureHeight() ||
            texture->GetTextureWidth() < 1)
            std::abort();
    }
    texture = nullptr;
    g_TextureManager.PurgeUnusedTextures();
    if (!g_pKept || g_pKept != g_TextureManager.GetPlainBlackTexture() || !g_pKept->IsLoaded())
        std::abort();
    return 0;
}
