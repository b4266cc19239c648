// The core texture manager, g_TextureManager (the resource manager "Textures"): textures by file
// name and load flags (reused while in use with the same options), the missing-texture policy, the
// plain colour textures and the texture table report. What needs no OpenGL lives in
// materials/qelcoretexturemanager.cpp; the uploads, the memory textures and the unit binding are
// defined with the renderer (renderer/qelcoretextureupload.cpp, renderer/qelcoregl.cpp), which owns
// the OpenGL call layer.
#pragma once

#include <engine/qelapiresourcesystem.hpp>

#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelSurface_cl;
class QelTextureAnimInstance_cl;

// Texture load flags.
constexpr unsigned int TEXFLAG_MIPMAPS = 0x1;
constexpr unsigned int TEXFLAG_NEVER_REUSE = 0x4;
constexpr unsigned int TEXFLAG_COLORKEY = 0x8;
constexpr unsigned int TEXFLAG_DEFERRED = 0x10;
constexpr unsigned int TEXFLAG_FULL_RESOLUTION = 0x20;
constexpr unsigned int TEXFLAG_UNCOMPRESSED = 0x80;
constexpr unsigned int TEXFLAG_CLAMP_S = 0x100;
constexpr unsigned int TEXFLAG_CLAMP_T = 0x200;
constexpr unsigned int TEXFLAG_CLAMP_R = 0x400;
constexpr unsigned int TEXFLAG_NO_FILTERING = 0x11000;
constexpr unsigned int TEXFLAG_TYPE_MASK = 0xF00000;
constexpr unsigned int TEXFLAG_TYPE_HEIGHTMAP = 0x300000;

// Missing-texture policies.
enum MissingTexturePolicy_e
{
    MISSINGTEXTURE_FATAL = 0,
    MISSINGTEXTURE_REPLACE = 1,
    MISSINGTEXTURE_REPLACE_AND_REPORT = 2
};

// The texture kinds of the manager: file, memory, frame-buffer, cube-map and 2D procedural
// textures are standard textures.
class VStandardTexture : public VTextureObject
{
public:
    explicit VStandardTexture(VResourceManager* manager) : VTextureObject(manager) {}
};

// A heightmap texture: its texels (bytes per texel in the internal-format field, 1 to 4) stay on the
// CPU in the texture's data pointer for the terrain, which reads what changed from the changed
// rectangle and the frame of the last change.
class VHeightmapTexture : public VTextureObject
{
public:
    explicit VHeightmapTexture(VResourceManager* manager) : VTextureObject(manager) {}

    uint32_t m_iChangeFrame = 0; // scene counter of the last data change
    // The changed rectangle in texels, inclusive.
    uint16_t m_iChangedXEnd = 0;
    uint16_t m_iChangedXStart = 0;
    uint16_t m_iChangedYEnd = 0;
    uint16_t m_iChangedYStart = 0;
    uint32_t m_iSpare = 0;
};
// The texture as a heightmap texture, or null.
inline VHeightmapTexture* AsHeightmapTexture(VTextureObject* texture)
{
    return texture && texture->IsHeightMap() ? dynamic_cast<VHeightmapTexture*>(texture) : nullptr;
}

class Image_cl;
struct QelPBufferConfig_t;

// One mip level on its way to OpenGL; owned data is freed when the record gets new data or is
// cleared.
struct TextureMipLevel_t
{
    uint8_t* data = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
    int size = 0;
    const uint8_t* palette = nullptr;
    uint16_t paletteSize = 0;
    uint8_t owned = 0;

    void SetData(uint8_t* newData, bool own);
    void Clear();
};
constexpr int MAX_TEXTURE_MIP_LEVELS = 16;

class VTextureManager : public QelResourceManager_cl
{
public:
    // "Textures", shown by the viewer and in the purge group: unused textures are purged at the end
    // of a world load, not at every core stop.
    VTextureManager();
    ~VTextureManager() override = default;

    // Uploads a 2D texture or a cube map for the resource system (a 3D texture reports success);
    // unloads one.
    int ReloadSingleResource(VManagedResource* resource) override;
    int UnloadSingleResource(VManagedResource* resource) override;

    // ---- Loading by name

    // Finds or creates the 2D texture of that file (with a non-null pointer: re-targets that
    // object, no reuse search) and loads it unless 0x10 defers it. False with a null pointer for an
    // unconvertible name, with the replacement for a missing file, with the object when its file
    // does not load.
    bool LoadTextureFile(VTextureObjectPtr& result, int internalFormat, VTexModifierFunc_t modifier,
                         float modifierParam, unsigned int flags, const char* fileName, int frameIndex = 0);
    // The same for a file of raw RGB texels of the given size; only the 0x400 flag rule applies.
    bool LoadRawTextureFile(VTextureObjectPtr& result, uint16_t width, uint16_t height, int internalFormat,
                            VTexModifierFunc_t modifier, float modifierParam, unsigned int flags,
                            const char* fileName, int frameIndex = 0);
    // The texture whose name equals `name` (converted first when `convert`), or null.
    VTextureObject* FindTextureByName(const char* name, bool convert) const;
    // A texture in use with exactly that name (without case), frame index, flags and modifier (a
    // parameter within 0.0001), or null.
    // The common rest of a load by converted name: reuse, the missing-file policy, the texture's
    // fields, then the upload unless deferred (raw files carry their size).
    bool LoadNamedTexture(VTextureObjectPtr& result, const char* name, unsigned int flags, int internalFormat,
                          VTexModifierFunc_t modifier, float modifierParam, int frameIndex, int sourceKind,
                          uint16_t width, uint16_t height);
    VTextureObject* FindReusableTexture(const char* convertedName, int frameIndex, unsigned int flags,
                                        VTexModifierFunc_t modifier, float modifierParam) const;
    // The textures in use (animated ones) in resource order: their number, at most `limit` when it
    // is above 0; a null array only counts.
    int GetUsedTextures(VTextureObject** textures, int limit) const;
    int GetAnimatedTextures(VTextureObject** textures, int limit) const;

    // The texture of that name (compared without case), flags and modifier, named anew when there
    // is none, without reading a file (procedural and heightmap names).
    VTextureObject* GetTexture(const char* fileName, unsigned int flags,
                               VTexModifierFunc_t modifier = nullptr, float modifierParam = 0.0f);
    // The first texture of that name (without case), or null.
    VTextureObject* FindTexture(const char* fileName) const;
    VTextureObject* CreateStandardTexture();

    // ---- Special textures

    VTextureObject* GetPlainWhiteTexture();
    VTextureObject* GetPlainBlackTexture();
    VTextureObject* GetMissingTextureReplacement();
    void LoadMissingTextureReplacement(const char* fileName);
    bool IsReplacementFromFile() const { return m_bReplacementFromFile; }
    void ReleaseSpecialTextures();
    // Applies the missing-texture policy to a file that is not there.
    void HandleMissingTexture(VTextureObjectPtr* result, const char* name);

    // ---- Deleting and counting

    bool DeleteTexture(int index);
    bool DeleteTextureObject(VTextureObject* texture);
    int GetTextureIndex(const VTextureObject* texture) const;
    VTextureObject* GetTextureByIndex(int index) const;
    int GetUsedTextureCount() const { return GetUsedResourceCount(); }
    int64_t GetMemoryUsage() const;
    void PurgeUnusedTextures() { PurgeUnusedResources(); }

    // ---- Settings

    void SetTextureDetail(int detail);
    int GetTextureDetail() const { return m_iTextureDetail; }
    void SetMaxAnisotropy(float anisotropy, bool apply);
    float GetMaxAnisotropy() const { return m_fMaxAnisotropy; }
    void SetCompressionMode(int mode) { m_iCompressionMode = mode; }
    int GetCompressionMode() const { return m_iCompressionMode; }
    void SetHardwareMipmapsDisabled(int disabled) { m_iHardwareMipmapsDisabled = disabled; }
    void SetInternalColorBits(int bits) { m_iInternalColorBits = bits; }
    int GetInternalColorBits() const { return m_iInternalColorBits; }
    void SetNoPalettedTextures(bool none) { m_bNoPalettedTextures = none; }
    void SetMissingTexturePolicy(int policy) { m_iMissingTexturePolicy = policy; }
    int GetMissingTexturePolicy() const { return m_iMissingTexturePolicy; }
    void SetTrilinearFiltering(bool on);
    void SetAnimationFrames(bool enabled, bool uploadAtOnce)
    {
        m_bAnimationFrames = enabled;
        m_bUploadFramesAtOnce = uploadAtOnce;
    }
    // Video-mode start and stop.
    void Init(float maxAnisotropy, int textureDetail, int value1, int value2, int textureUnits, bool mmx,
              bool sse);
    void DeInit();
    bool IsInitialized() const { return m_bInitialized; }
    void BeginFrame() {}
    void EndFrame() {}

    // The texture table report into the caller's buffer (always terminated).
    void GetCurrentUsedTextureTableString(char* buffer, int bufferSize) const;

    // ---- Formats

    unsigned int ChooseInternalFormat(unsigned int format, unsigned int flags) const;
    static int GetFormatBitsPerPixel(unsigned int format);
    static unsigned int GetFormatDataType(unsigned int format);
    static bool IsDXTFormat(unsigned int format);
    static int GetPaletteSize(unsigned int format);
    static bool IsColorKeyFormat(unsigned int format);
    static bool IsPowerOfTwo(int value);
    static int GetNextPowerOfTwo(int value);

    // ---- Uploads (renderer/qelcoretextureupload.cpp)

    bool Upload2DTexture(VTextureObject* texture);
    bool UploadCubeMapTexture(VTextureObject* texture);
    void UnloadTexture(VTextureObject* texture);
    // Prepares the levels of colour map `colorMap` of the image for the upload.
    void PrepareImageMipLevels(VTextureObject* texture, Image_cl& image, unsigned int& format, int colorMap,
                               int& levelCount, TextureMipLevel_t* levels, bool& mipmapsWanted);
    void ApplyTextureModifier(VTextureObject* texture, VTexModifierFunc_t modifier, TextureMipLevel_t* levels,
                              int levelCount, unsigned int& format);
    bool LoadTexAnimFile(VTextureObject* texture);
    void UnbindFromAllUnits(VTextureObject* texture);
    // A texture without a GL name gets one (glGenTextures), with status 8 and unbound from every
    // unit; true when it got one now.
    bool EnsureTextureName(VTextureObject* texture);
    void PrepareRenderTargetTexture(VTextureObject* texture, unsigned int format);
    // Memory textures: a new one (or the existing one refilled), a whole or partial update, an
    // empty engine-filled texture.
    void CreateMemoryTexture(VTextureObjectPtr* result, int width, int height, unsigned int format,
                             unsigned int internalFormat, VTexModifierFunc_t modifier, float modifierParam,
                             unsigned int flags, const uint8_t* data, const char* name);
    // False when nothing was uploaded (a rectangle outside the texture or into a compressed one).
    bool UploadTextureData(VTextureObject* texture, int x, int y, int width, int height, unsigned int format,
                           const uint8_t* data);
    VTextureObject* CreateEmpty2DTexture(const char* name, int width, int height);
    // Frees the shared file reader (video shut-down).
    void ReleaseImageReader();

    // ---- Cube maps (renderer/qelcorecubemaps.cpp)

    // A new cube-map texture object (no GL name, unloading disabled), named "<cubemap>" without name.
    VTextureObject* CreateCubeMapObject(int width, int height, unsigned int internalFormat, const char* name);
    VTextureObject* CreateCubeMapTexture(const char* name);
    // Six face images (+X, -X, +Y, -Y, +Z, -Z) of width x height into a new or the given cube map.
    void CreateCubeMapFromMemory(VTextureObjectPtr* result, int width, int height, unsigned int format,
                                 unsigned int internalFormat, VTexModifierFunc_t modifier,
                                 float modifierParam, unsigned int flags, const uint8_t* const faces[6],
                                 const char* name);
    // Replaces face 0..5 (+X, -X, +Y, -Y, +Z, -Z) of a cube map with a size x size image; false for
    // a texture that is no cube map, a face outside 0..5 or a size below 1.
    bool UploadCubeMapFace(VTextureObject* texture, int face, int size, unsigned int format,
                           const uint8_t* data);
    // The cube map of six files ("|+X|-X|+Y|-Y|+Z|-Z" by name, reused while in use); true when it
    // loaded (or was deferred, or reused).
    bool LoadCubeMapFiles(VTextureObjectPtr* result, unsigned int internalFormat, VTexModifierFunc_t modifier,
                          float modifierParam, unsigned int flags, const char* const files[6]);
    // An empty cube map (made when the pointer is null) of that size with the flags parsed.
    void CreateEmptyCubeMap(VTextureObjectPtr* result, int width, int height, unsigned int internalFormat,
                            unsigned int flags, const char* name);

    // ---- Engine-filled textures (renderer/qelcoreenginetextures.cpp)

    // Copies width x height texels of the frame buffer at (x, y) into the texture (a new
    // "<framebuffer>" one when the pointer is null), which takes that size. Buffer 1 reads the back
    // buffer, 0 the front buffer. The part beyond the main context's right and top edges is left
    // out; the visible part lands at the texture's top rows. A rectangle starting outside the view
    // or without texels is refused with a warning.
    void CopyFramebufferToTexture(VTextureObjectPtr* result, int x, int y, int width, int height,
                                  unsigned int format, unsigned int flags, int buffer);
    // Face 0..5 of a cube map from the frame buffer's lower left corner, the size of the cube map.
    void CopyFramebufferToCubeFace(VTextureObject* cubeMap, int face, int buffer);
    // A heightmap texture of that file with 1, 2, 3 or 4 bytes per texel for 8, 16, 24 or 32 bits
    // (any other count: 2); reused while in use. A file that is no heightmap, or is missing, is
    // fatal.
    bool LoadHeightmapTexture(VTextureObjectPtr* result, int bitsPerPixel, const char* name, int frameIndex);
    // Copies a rectangle of `data`, an image of the texture's full size, into a heightmap texture.
    // False for a texture that is not one, no data, a bit count that is not 8, 16, 24 or 32 times
    // its bytes per texel, or a rectangle outside the texture.
    bool UpdateHeightmapData(VTextureObject* texture, int x, int y, int width, int height, int bitsPerPixel,
                             const uint8_t* data);
    // New texels for a procedural texture or a colour map: heightmaps through UpdateHeightmapData
    // (telling the terrain), others uploaded in the format (0: by bits, 32 GL_RGBA, 8 GL_LUMINANCE,
    // else GL_RGB). The rectangle form reads its rectangle from `data` as an image of the texture's
    // full size. False when nothing was updated: no data, a compressed texture, bits that do not
    // match the format, a rectangle outside the texture.
    bool UpdateColorMap(VTextureObject* texture, const uint8_t* data, int bitsPerPixel, unsigned int format);
    bool UpdateColorMapRect(VTextureObject* texture, const uint8_t* data, int bitsPerPixel, int x, int y,
                            int width, int height, unsigned int format);
    // The texture of a procedural texture: "PROCTEX(key)", a heightmap texture for type 0x300000,
    // marked loaded; it gets its OpenGL name at its first pixel update.
    VTextureObject* CreateProceduralTextureObject(const char* key, int width, int height,
                                                  unsigned int internalFormat, unsigned int type,
                                                  unsigned int flags);
    // Render targets "<pbuffer:name>": their off-screen buffers come with render-to-texture, so for
    // now none is made (null).
    VTextureObject* CreatePBufferTexture(const char* name, const QelPBufferConfig_t& config,
                                         unsigned int flags);
    // Binds a pbuffer texture's image on unit 0 or releases it; false without render-to-texture.
    bool BindPBufferTexture(VTextureObject* texture, bool release);
    // The pbuffer texture in use named "<pbuffer:name>" (without case), or for a null name the
    // first pbuffer texture; null when there is none.
    VTextureObject* FindPBufferTexture(const char* name) const;

    // ---- Animated textures

    // A new animation instance of the texture with its record's start trigger status; null for a
    // null or still texture.
    QelTextureAnimInstance_cl* CreateTextureAnimInstance(VTextureObject* texture);
    // Gives the texture the animation record (a record it had is deleted; instances that users
    // hold read the new record from then on).
    void SetTextureAnimInfo(VTextureObject* firstFrame, TextureAnimInfo_t* info);

    // True when the texture is one of the manager's resources.
    bool ContainsTexture(const VTextureObject* texture) const { return GetTextureIndex(texture) >= 0; }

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
    int m_numTexUnits = 8;
    float m_fMaxAnisotropy = 1.0f;

    bool m_bInitialized = false;
    int m_iTextureDetail = 0;
    int m_iMissingTexturePolicy = MISSINGTEXTURE_REPLACE_AND_REPORT;
    int m_iCompressionMode = 0;
    int m_iHardwareMipmapsDisabled = 0;
    bool m_bNoPalettedTextures = false;
    int m_iInternalColorBits = 0;
    bool m_bAnimationFrames = true;
    bool m_bUploadFramesAtOnce = true;
    VTextureObjectPtr m_spPlainWhite;
    VTextureObjectPtr m_spPlainBlack;
    VTextureObjectPtr m_spReplacement;
    bool m_bReplacementFromFile = false;
    int m_iStoredValue1 = 0;
    int m_iStoredValue2 = 0;

    // The unit shadows.
    static constexpr int MAX_TEXTURE_UNITS = 8;
    uint8_t m_iActiveTextureUnit = 0;
    VTextureObject* m_pBoundTexture2D[MAX_TEXTURE_UNITS] = {};
    VTextureObject* m_pBoundTexture3D[MAX_TEXTURE_UNITS] = {};
    VTextureObject* m_pBoundTextureCubeMap[MAX_TEXTURE_UNITS] = {};
    uint8_t m_iTexture2DEnabled[MAX_TEXTURE_UNITS] = {};
    uint8_t m_iTexture3DEnabled[MAX_TEXTURE_UNITS] = {};
    uint8_t m_iTextureCubeMapEnabled[MAX_TEXTURE_UNITS] = {};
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
// Flags of memory textures and cube-map faces: 0x700, plus 0x8 with colour key, plus 0x11000
// without filtering.
unsigned int BuildMemoryTextureFlags(bool filtering, bool colorKey);
// The colour-key modifier: alpha 0 where red, green and blue (or the luminance) are below 2.
uint8_t* ColorKeyModifier(VTextureObject* texture, int bitsPerPixel, uint8_t* data, int, int, int width,
                          int height, int mipLevel, unsigned int& internalFormat, float parameter);
// The texture of that name and flags: an empty name gives the plain white texture, "PROCTEX(key)"
// the procedural texture of that key.
VTextureObject* LoadTextureByName(const char* fileName, unsigned int flags);
// True when name starts with "PROCTEX" (any case) and holds a key in brackets, copied into key.
bool ParseProcTexName(const char* name, char* key, size_t keySize);
// The texture object of the procedural texture of that key (type from the flags' type field).
VTextureObject* CreateProcTextureObject(const char* key, VTextureObject* current, unsigned int flags);
// Loads a heightmap texture of that many bits per texel into result.
bool LoadHeightmapTexture(VTextureObjectPtr& result, int bitsPerPixel, const char* fileName);
// Gives the surface its shader-texture array; fatal "malloc failed" when it cannot be allocated.
void SetSurfaceShaderTextures(VTextureObject* const* textures, int count, QelSurface_cl* surface, int flag);

// The lens-flare textures by slot (1 to 13 filled by a world load), each referenced, and the highest
// slot used.
constexpr int LENSFLARE_TEXTURE_SLOTS = 16;
struct LensFlareTextures_t
{
    VTextureObject* pTextures[LENSFLARE_TEXTURE_SLOTS] = {};
    int iHighestSlot = 0;
};
extern LensFlareTextures_t g_LensFlareTextures;
// Loads the file into the slot (clamped, filtered, no mipmaps, compression allowed, deferred).
void LoadLensFlareTexture(const char* fileName, int slot);
// The world load's lens-flare step: "flare13.tex" down to "flare01.tex" into slots 13 to 1, with
// load progress phase 6 at 0.2, 0.4, 0.6, 0.8 and 1.0.
void LoadLensFlareTextures();
// Empties slots 0 to the highest (freeing of the world objects).
void FreeLensFlareTextures();
// The texture of a slot, or null.
inline VTextureObject* GetLensFlareTexture(int slot)
{
    return slot >= 0 && slot < LENSFLARE_TEXTURE_SLOTS ? g_LensFlareTextures.pTextures[slot] : nullptr;
}

// The procedural texture of that key (registered with Quelta::TextureManager), made on first use;
// type 0x300000 makes a heightmap texture. A key nobody registered is fatal.
VTextureObject* CreateProceduralTexture(const char* key, int unused, unsigned int type);
