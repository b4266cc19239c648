// The core texture manager, g_TextureManager (the resource manager "Textures"), and the texture
// operations the world reader calls. This slice keeps every texture it is asked for by name and
// flags (reusing one already named with the same name and flags) without reading pixels; loading
// and upload grow here with the texture subsystem.
#pragma once

#include <engine/qelapiresourcesystem.hpp>

#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelSurface_cl;
class QelTextureAnimInstance_cl;

// Texture load flags used here.
constexpr unsigned int TEXFLAG_MIPMAPS = 0x1;
constexpr unsigned int TEXFLAG_COLORKEY = 0x8;
constexpr unsigned int TEXFLAG_UNCOMPRESSED = 0x80;
constexpr unsigned int TEXFLAG_CLAMP_S = 0x100;
constexpr unsigned int TEXFLAG_CLAMP_T = 0x200;
constexpr unsigned int TEXFLAG_NO_FILTERING = 0x11000;
constexpr unsigned int TEXFLAG_TYPE_HEIGHTMAP = 0x300000;

class VTextureManager : public QelResourceManager_cl
{
public:
    // "Textures", shown by the viewer and in the purge group: unused textures are purged at the end
    // of a world load, not at every core stop.
    VTextureManager();
    ~VTextureManager() override = default;

    // The texture of that name (compared without case), flags and modifier, named anew when there
    // is none. The manager holds one reference to each of its textures.
    VTextureObject* GetTexture(const char* fileName, unsigned int flags,
                               VTexModifierFunc_t modifier = nullptr, float modifierParam = 0.0f);
    // Loads the 2D texture of that name and flags into result (reusing one already loaded).
    bool LoadTextureFile(VTextureObjectPtr& result, int flag, VTexModifierFunc_t modifier,
                         float modifierParam, unsigned int flags, const char* fileName);
    VTextureObject* GetPlainWhiteTexture();

    // The first texture of that name (without case), or null.
    VTextureObject* FindTexture(const char* fileName) const;

    // Mipmapped and plain filter words of filtered textures.
    unsigned int m_iMipmapFilterWord = 0x5000;
    unsigned int m_iPlainFilterWord = 0;

    // ---- Texture units (defined with the renderer's state cache, renderer/qelcoregl.cpp). Units are
    // 0 to 7; a unit outside asserts and changes nothing.

    // glActiveTextureARB when the unit differs from the shadow.
    void SetActiveTextureUnit(int unit);
    // Binds the texture (null unbinds) to the unit's 2D, 3D or cube-map target when it differs
    // from the shadow; a texture with status 8 gets its sampler state sent with the bind. Every
    // call with a texture makes sure it is loaded.
    void BindTexture2D(VTextureObject* texture, int unit);
    void BindTexture3D(VTextureObject* texture, int unit);
    void BindTextureCubeMap(VTextureObject* texture, int unit);
    void EnableTexture2DUnit(int unit);
    void DisableTexture2DUnit(int unit);
    void EnableTextureCubeMapUnit(int unit);
    void DisableTextureCubeMapUnit(int unit);
    // Engine environment mode 1 to 8 on the unit, issued every time; 6 to 8 need texture_env_combine.
    void SetTextureEnvMode(int mode, int unit);
    // Every unit's bindings invalid (1) and enables unknown (255); selects unit 1, then unit 0.
    void ResetTextureUnitCache();

    // The texture units the manager uses (at most 8) and the anisotropy sent with sampler state.
    int m_numTexUnits = 0;
    float m_fMaxAnisotropy = 1.0f;

    // The unit shadows.
    static constexpr int MAX_TEXTURE_UNITS = 8;
    uint8_t m_iActiveTextureUnit = 0;
    VTextureObject* m_pBoundTexture2D[MAX_TEXTURE_UNITS] = {};
    VTextureObject* m_pBoundTexture3D[MAX_TEXTURE_UNITS] = {};
    VTextureObject* m_pBoundTextureCubeMap[MAX_TEXTURE_UNITS] = {};
    uint8_t m_iTexture2DEnabled[MAX_TEXTURE_UNITS] = {};
    uint8_t m_iTexture3DEnabled[MAX_TEXTURE_UNITS] = {};
    uint8_t m_iTextureCubeMapEnabled[MAX_TEXTURE_UNITS] = {};

    // The graphics side, started after every mode set on the new OpenGL context and stopped when
    // the video service leaves the mode. Textures are not uploaded yet, so starting records the
    // limits it is given and stopping has no OpenGL objects to release.
    void StartGraphics(float maxAnisotropy, int detail, int memoryLimit, int reserved, int textureUnits,
                       bool mmx, bool sse)
    {
        m_fMaxAnisotropy = maxAnisotropy;
        m_iDetail = detail;
        m_iMemoryLimit = memoryLimit;
        (void)reserved;
        m_numTexUnits = textureUnits < MAX_TEXTURE_UNITS ? textureUnits : MAX_TEXTURE_UNITS;
        m_bMMX = mmx;
        m_bSSE = sse;
        m_bGraphicsStarted = true;
    }
    void StopGraphics() { m_bGraphicsStarted = false; }
    bool IsGraphicsStarted() const { return m_bGraphicsStarted; }
    // The texture shown for missing textures; loaded with the texture subsystem.
    void LoadReplacementTexture() {}

    int m_iDetail = 0; // 0 to 4
    int m_iMemoryLimit = 0;
    bool m_bMMX = false, m_bSSE = false;
    bool m_bGraphicsStarted = false;
    // Options the renderer start sets from the driver and the configuration.
    int m_iCompressionMode = 0; // 2 with S3TC compression, else 0
    bool m_bHardwareMipmapsDisabled = false;
    bool m_bExpandPalettised = false; // palettised images become true colour
};

// The value of a binding shadow that no texture pointer takes: the next bind always reaches OpenGL.
inline VTextureObject* InvalidTextureBinding()
{
    return reinterpret_cast<VTextureObject*>(uintptr_t(1));
}

// The texture manager's OpenGL error check: a pending error is named ("invalid enum" and the like)
// in an assertion with the file and line.
void CheckTextureGLError(int line, const char* file);

extern VTextureManager g_TextureManager;

// For every texture of the manager, refreshes the world surfaces that use it (the first step of
// the end of every world load). Nothing needs refreshing until textures are loaded.
void RefreshSurfaceTextures();

// The texture load-flag word from six switches: the first adds 0x100, the second 0x200; the third
// off adds 0x11000 and on adds the mipmapped or the plain filter word as the fourth chooses; the
// fourth adds 0x1; the fifth off adds 0x80; the sixth adds 0x8.
unsigned int BuildTextureFlags(bool clampS, bool clampT, bool filtering, bool mipmaps, bool compression,
                               bool colorKey);
// The texture of that name and flags: an empty name gives the plain white texture, "PROCTEX(key)"
// the procedural texture of that key.
VTextureObject* LoadTextureByName(const char* fileName, unsigned int flags);
// True when name starts with "PROCTEX" (any case) and holds a key in brackets, copied into key.
bool ParseProcTexName(const char* name, char* key, size_t keySize);
// The texture object of the procedural texture of that key.
VTextureObject* CreateProcTextureObject(const char* key, VTextureObject* current, unsigned int flags);
// Loads a heightmap texture into result; false when it is not one.
bool LoadHeightmapTexture(VTextureObjectPtr& result, unsigned int flags, const char* fileName);
// The texture a shader texture entry describes (a file name, possibly quoted).
VTextureObject* ParseShaderTextureExpression(const char* entry, int, int);
// Gives the surface its shader-texture array; fatal "malloc failed" when it cannot be allocated.
void SetSurfaceShaderTextures(VTextureObject* const* textures, int count, QelSurface_cl* surface, int flag);

// The texture modifier "bumpmap_rgbvec" (parameter "bumpscale [%]"): a height map becomes an RGB
// normal map.
uint8_t* TexModBumpmapRgbVec(VTextureObject* texture, int bitsPerPixel, uint8_t* data, int, int, int width,
                             int height, int mipLevel, unsigned int& internalFormat, float parameter);

// The animated textures of one entity's model, one animation instance each (at most 1024).
struct TextureAnimList_t
{
    uint32_t m_iCount = 0;
    QelTextureAnimInstance_cl** m_ppInstances = nullptr;
};

// Releases the texture of every lens-flare slot (none are filled yet).
void ReleaseLensFlareTextures();
// The world load's lens-flare step: "flare13.tex" down to "flare01.tex" into slots 1 to 13, with
// load progress phase 6 at 0.2, 0.4, 0.6, 0.8 and 1.0. Lens flares are not drawn yet, so only the
// progress is reported and no texture is read.
void LoadLensFlareTextures();
