// Serves the world load and the render passes: the core texture manager.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreloadprogress.hpp>

#include <kesto/vstring.hpp>

#include <cstring>

VTextureManager::VTextureManager()
    : QelResourceManager_cl("Textures", VRESOURCEMANAGERFLAG_VIEWER | VRESOURCEMANAGERFLAG_PURGEGROUP)
{
}

VTextureObject* VTextureManager::GetTexture(const char* fileName, unsigned int flags,
                                            VTexModifierFunc_t modifier, float modifierParam)
{
    if (!fileName)
        fileName = "";
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        if (texture && texture->GetLoadFlags() == flags && texture->GetModifierFunction() == modifier &&
            texture->GetModifierParameter() == modifierParam &&
            kstricmp(texture->GetFilename(), fileName) == 0)
            return texture;
    }
    VTextureObject* texture = new (0, __FILE__, __LINE__) VTextureObject(this, fileName, flags);
    if (!texture)
        return nullptr;
    texture->SetModifier(modifier, modifierParam);
    texture->FlagAsLoaded();
    return texture;
}

bool VTextureManager::LoadTextureFile(VTextureObjectPtr& result, int flag, VTexModifierFunc_t modifier,
                                      float modifierParam, unsigned int flags, const char* fileName)
{
    (void)flag;
    result = GetTexture(fileName, flags, modifier, modifierParam);
    return result.Get() != nullptr;
}

VTextureObject* VTextureManager::GetPlainWhiteTexture()
{
    return GetTexture("<plainwhite>", 0);
}

VTextureObject* VTextureManager::FindTexture(const char* fileName) const
{
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        if (texture && fileName && kstricmp(texture->GetFilename(), fileName) == 0)
            return texture;
    }
    return nullptr;
}

unsigned int BuildTextureFlags(bool clampS, bool clampT, bool filtering, bool mipmaps, bool compression,
                               bool colorKey)
{
    unsigned int flags = 0;
    if (clampS)
        flags |= TEXFLAG_CLAMP_S;
    if (clampT)
        flags |= TEXFLAG_CLAMP_T;
    if (!filtering)
        flags |= TEXFLAG_NO_FILTERING;
    else
        flags |= mipmaps ? g_TextureManager.m_iMipmapFilterWord : g_TextureManager.m_iPlainFilterWord;
    if (mipmaps)
        flags |= TEXFLAG_MIPMAPS;
    if (!compression)
        flags |= TEXFLAG_UNCOMPRESSED;
    if (colorKey)
        flags |= TEXFLAG_COLORKEY;
    return flags;
}

bool ParseProcTexName(const char* name, char* key, size_t keySize)
{
    if (!name || kstrnicmp(name, "PROCTEX", 7) != 0)
        return false;
    const char* open = std::strchr(name + 7, '(');
    const char* close = open ? std::strchr(open + 1, ')') : nullptr;
    if (!open || !close || !key || keySize == 0)
        return false;
    size_t length = size_t(close - open - 1);
    if (length >= keySize)
        length = keySize - 1;
    std::memcpy(key, open + 1, length);
    key[length] = '\0';
    return true;
}

VTextureObject* CreateProcTextureObject(const char* key, VTextureObject* current, unsigned int flags)
{
    (void)current;
    // Procedural textures register with the texture subsystem; until then every key names a
    // texture object of its own.
    VString name;
    name.Format("PROCTEX(%s)", key ? key : "");
    return g_TextureManager.GetTexture(name, flags);
}

VTextureObject* LoadTextureByName(const char* fileName, unsigned int flags)
{
    if (!fileName || !fileName[0])
        return g_TextureManager.GetPlainWhiteTexture();
    char key[256];
    if (ParseProcTexName(fileName, key, sizeof(key)))
        return CreateProcTextureObject(key, nullptr, flags);
    return g_TextureManager.GetTexture(fileName, flags);
}

bool LoadHeightmapTexture(VTextureObjectPtr& result, unsigned int flags, const char* fileName)
{
    result = g_TextureManager.GetTexture(fileName, flags);
    return result.Get() != nullptr;
}

VTextureObject* ParseShaderTextureExpression(const char* entry, int, int)
{
    return g_TextureManager.GetTexture(entry, 0);
}

void SetSurfaceShaderTextures(VTextureObject* const* textures, int count, QelSurface_cl* surface, int flag)
{
    (void)flag;
    if (!surface)
        return;
    if (!surface->SetShaderTextures(textures, count))
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pSrf->pShaderTextures");
}

uint8_t* TexModBumpmapRgbVec(VTextureObject* texture, int bitsPerPixel, uint8_t* data, int, int, int width,
                             int height, int mipLevel, unsigned int& internalFormat, float parameter)
{
    // The pixel work comes with the texture modifiers; no new pixels until then.
    (void)texture;
    (void)bitsPerPixel;
    (void)data;
    (void)width;
    (void)height;
    (void)mipLevel;
    (void)internalFormat;
    (void)parameter;
    return nullptr;
}

void RefreshSurfaceTextures() {}

void ReleaseLensFlareTextures() {}

void LoadLensFlareTextures()
{
    for (int step = 1; step <= 5; ++step)
        ReportWorldLoadProgress(WORLDLOAD_PHASE_VISIBILITY, float(step) * 0.2f);
}
