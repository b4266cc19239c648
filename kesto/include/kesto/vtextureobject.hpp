// VTextureObject: a texture known by its path name and load flags, a stream resource of its texture
// manager. It keeps what the upload decided (size, internal format, mip levels skipped), the
// sampling state parsed from the flag word (type, wrap and filter indexes, anisotropy), the source
// of its texels and its animation record. The library makes no GL calls for textures: the engine
// owns the GL name in m_handle and gives it back before the object goes.
#pragma once

#include "vresource.hpp"

#include <vector>

class VTextureObject;

// Texture modifier: (texture, bits per pixel, pixels, 0, 0, width, height, mip level, out internal
// format, parameter) -> new pixels, owned by the caller.
using VTexModifierFunc_t = uint8_t* (*)(VTextureObject* texture, int bitsPerPixel, uint8_t* data, int, int,
                                        int width, int height, int mipLevel, unsigned int& internalFormat,
                                        float parameter);

// Playback kinds of an animated texture.
enum AnimType_e
{
    ANIMTYPE_NONE = 0,
    ANIMTYPE_LOOP = 1,
    ANIMTYPE_PINGPONG = 2,
    ANIMTYPE_TRIGGERED_LOOP = 3,
    ANIMTYPE_TRIGGERED_PINGPONG = 4,
    ANIMTYPE_STEP_LOOP = 5,
    ANIMTYPE_STEP_PINGPONG = 6,
    ANIMTYPE_ONCE = 7,
    ANIMTYPE_RANDOM = 8,
    ANIMTYPE_TRIGGERED_RANDOM = 9,
    ANIMTYPE_MANUAL = 10
};

// How an animation record's frame slots were filled.
enum TexAnimFill_e
{
    TEXANIM_FILL_IMAGE = 0, // frames of one image file: frame 0 is the texture, frame k is slot k - 1
    TEXANIM_FILL_FILE = 1   // a texture animation file: frame k is slot k
};

// The animation record of an animated texture's first frame.
struct TextureAnimInfo_t
{
    TextureAnimInfo_t() = default;
    TextureAnimInfo_t(const TextureAnimInfo_t&) = delete;
    TextureAnimInfo_t& operator=(const TextureAnimInfo_t&) = delete;

    // `count` frames and as many empty slots; speeds unset.
    void AllocFrames(int count);
    // Frames per second of one frame; an unset or invalid frame gives the record's frame rate.
    void SetFrameSpeed(int frame, float framesPerSecond);
    float GetFrameSpeed(int frame) const;
    // The texture in a slot (references held), or null.
    VTextureObject* GetFrameSlot(int slot) const;
    void SetFrameSlot(int slot, VTextureObject* texture);
    int GetFrameCount() const { return m_iFrameCount; }

    float m_fFrameRate = 0.0f;
    int m_iFrameCount = 0;
    int m_eType = ANIMTYPE_LOOP;
    bool m_bMorphing = false;
    int m_iStartStatus = 1;
    int m_eFill = TEXANIM_FILL_IMAGE;

private:
    std::vector<VSmartPtr<VTextureObject>> m_Slots;
    std::vector<float> m_Speeds;
};

// Fields of the load flag word (the texture manager's flags).
enum VTextureFlag_e : unsigned int
{
    VTEXFLAG_MIPMAPS = 0x1,
    VTEXFLAG_CLAMP_S = 0x100,
    VTEXFLAG_CLAMP_T = 0x200,
    VTEXFLAG_CLAMP_R = 0x400,
    VTEXFLAG_MINFILTER_MASK = 0xF000,
    VTEXFLAG_MAGFILTER_MASK = 0xF0000,
    VTEXFLAG_TYPE_MASK = 0xF00000,
    VTEXFLAG_PBUFFER = 0x1000000
};

// Texture types (the flag word's type field).
enum VTextureType_e : unsigned int
{
    VTEXTYPE_2D = 0,
    VTEXTYPE_3D = 0x100000,
    VTEXTYPE_CUBEMAP = 0x200000,
    VTEXTYPE_HEIGHTMAP = 0x300000,
    VTEXTYPE_SOLID_PBUFFER = 0x400000
};

// Filter indexes: GL_LINEAR, GL_NEAREST, then the four mipmap filters; wrap indexes: GL_REPEAT,
// GL_CLAMP_TO_EDGE, GL_CLAMP.
enum VTextureFilter_e
{
    VTEXFILTER_LINEAR = 0,
    VTEXFILTER_NEAREST = 1,
    VTEXFILTER_NEAREST_MIPMAP_NEAREST = 2,
    VTEXFILTER_NEAREST_MIPMAP_LINEAR = 3,
    VTEXFILTER_LINEAR_MIPMAP_NEAREST = 4,
    VTEXFILTER_LINEAR_MIPMAP_LINEAR = 5,
    VTEXFILTER_COUNT = 6
};
enum VTextureWrap_e
{
    VTEXWRAP_REPEAT = 0,
    VTEXWRAP_CLAMP_TO_EDGE = 1,
    VTEXWRAP_CLAMP = 2,
    VTEXWRAP_COUNT = 3
};

// Where a texture's texels come from.
enum VTextureSource_e
{
    VTEXSOURCE_IMAGE_FILE = 0,
    VTEXSOURCE_RAW_FILE = 1,
    VTEXSOURCE_ANIMATION_FRAME = 2,
    VTEXSOURCE_ENGINE = 3,
    VTEXSOURCE_PROCEDURAL = 4,
    VTEXSOURCE_TEXANIM_FILE = 5
};

// Bits per texel of a GL internal format (heightmaps: the format is their byte count); 0 unknown.
int VTextureFormatBits(unsigned int internalFormat);
// One of the four S3TC formats.
bool VTextureFormatIsDXT(unsigned int internalFormat);

class VTextureObject : public VStreamResource
{
public:
    VTextureObject(VResourceManager* manager, const char* fileName = nullptr, unsigned int flags = 0);
    // Frees the animation record and owned texel data; the engine must have given the GL name back.
    ~VTextureObject() override;

    // Status bits: 8 sampling state to apply at the next bind, 2 the missing-texture replacement,
    // 0x20 a memory texture being made, 0x40 heightmap buffer attached; new named textures get 0x29.
    static constexpr uint8_t STATUS_MISSING = 2;
    static constexpr uint8_t STATUS_APPLY_SAMPLING = 8;
    static constexpr uint8_t STATUS_MEMORY_TEXTURE = 0x20;
    static constexpr uint8_t STATUS_HEIGHTMAP_BUFFER = 0x40;
    static constexpr uint8_t STATUS_NEW_NAMED = 0x29;
    void SetStatusFlag(uint8_t flag) { m_iStatus = uint8_t(m_iStatus | flag); }
    void RemoveStatusFlag(uint8_t flag) { m_iStatus = uint8_t(m_iStatus & ~flag); }
    uint8_t GetStatus() const { return m_iStatus; }

    // The flag word: stored, and its type, wrap and filter fields parsed (a filter index outside the
    // table is linear). Sets status 8.
    void ParseFlags(unsigned int flags);
    unsigned int GetLoadFlags() const { return m_iLoadFlags; }
    // Stores the word without parsing it.
    void SetLoadFlags(unsigned int flags) { m_iLoadFlags = flags; }
    unsigned int GetTextureType() const { return m_iLoadFlags & VTEXFLAG_TYPE_MASK; }

    // A data name in the file service's normal form (components joined by '/', "." and empty ones
    // dropped, ".." resolved, quotes and surrounding blanks cut, case kept) into a buffer of 260
    // bytes. False, with an empty output, for an empty, absolute or climbing name or a name of 260
    // or more characters.
    static bool ConvertTextureFilename(char* out, const char* name);

    // The name the texels come from, and whether it is a file name.
    void SetPathName(const char* name, bool isFile);
    const char* GetPathName() const { return m_sPathName.GetSafeStr(); }
    bool IsPathNameAFile() const { return m_bPathIsFile; }

    void SetReUseFlag(int reused) { m_bReused = reused != 0; }
    bool GetReUseFlag() const { return m_bReused; }

    // Bytes the texture takes on the hardware: 0 while it is not loaded or has no internal format;
    // all mip levels when it has mipmaps, six faces for a cube map. With `update` the resource size
    // follows.
    int64_t CalculateInternalSize(bool update);
    int64_t GetInternalSize() const { return m_iInternalSize; }

    // Takes over another texture's flags, parsed sampling state, size, formats, source, modifier and
    // anisotropy; not its name, texels, GL name or animation.
    void CopyPropertiesFrom(const VTextureObject& other);

    // Reads the raw file of the path name (headerless RGB rows, the top row first) for the
    // texture's current size: a block of width x height x 3 bytes the caller frees with
    // KestoDealloc_dbg, or null (with a warning) when the file is missing or short.
    uint8_t* GetDataFromRawFile();

    // Sampling; each sets status 8.
    void SetAnisotropy(float anisotropy);
    float GetAnisotropy() const { return m_fAnisotropy; }
    void SetFiltering(int magFilter, int minFilter);
    // From a word holding the filter fields of the flag word.
    void SetFiltering(unsigned int filterWord);
    // Wrap indexes per coordinate (a true clamp is 1, clamp to edge).
    void SetClamping(int s, int t, int r);
    int GetMinFilter() const { return m_iMinFilter; }
    int GetMagFilter() const { return m_iMagFilter; }
    int GetWrapS() const { return m_iWrap[0]; }
    int GetWrapT() const { return m_iWrap[1]; }
    int GetWrapR() const { return m_iWrap[2]; }

    // Size.
    void SetTextureSize(int width, int height);
    int GetTextureWidth() const { return m_iWidth; }
    int GetTextureHeight() const { return m_iHeight; }
    // Width, height and depth (1; 6 faces do not count).
    void GetTextureDimensions(int& width, int& height, int& depth) const;
    // The size of the surface behind a render target; the texture size otherwise.
    void SetRealTextureDimensions(int width, int height);
    void GetRealTextureDimensions(int& width, int& height, int& depth) const;

    // Internal format (a GL constant, 0 = not chosen; for heightmaps their bytes per texel).
    void SetInternalFormat(unsigned int format) { m_iInternalFormat = format; }
    unsigned int GetInternalFormat() const { return m_iInternalFormat; }
    // Bits per texel on the hardware, and of the texels before compression.
    int GetColorDepth() const;
    int GetUncompressedColorDepth() const;

    void SetFrameIndex(int index) { m_iFrameIndex = index; }
    int GetFrameIndex() const { return m_iFrameIndex; }
    void SetMipLevelsSkipped(int levels) { m_iMipLevelsSkipped = uint8_t(levels); }
    int GetMipLevelsSkipped() const { return m_iMipLevelsSkipped; }
    void SetSourceKind(int kind) { m_iSourceKind = uint8_t(kind); }
    int GetSourceKind() const { return m_iSourceKind; }

    void SetModifier(VTexModifierFunc_t function, float parameter)
    {
        m_pModifierFunc = function;
        m_fModifierParam = parameter;
    }
    VTexModifierFunc_t GetModifierFunction() const { return m_pModifierFunc; }
    float GetModifierParameter() const { return m_fModifierParam; }

    // Heightmaps: whether the texel data is kept in compressed 4x4 blocks.
    void SetHeightmapCompression(bool compressed) { m_bHeightmapCompression = compressed; }
    bool GetHeightmapCompression() const { return m_bHeightmapCompression; }

    // The scene (frame) in which the texture was last drawn.
    void SetTextureVisible(unsigned int scene) { m_iLastVisibleFrame = scene; }
    unsigned int GetTextureVisible() const { return m_iLastVisibleFrame; }

    // Texel data kept with the texture; with `take` the texture frees it (KestoDealloc_dbg).
    void SetTextureDataPtr(uint8_t* data, bool take);
    uint8_t* GetTextureDataPtr() const { return m_pData; }

    // The animation record (owned), or null for a still texture.
    void SetTextureAnimInfo(TextureAnimInfo_t* info);
    TextureAnimInfo_t* GetTextureAnimInfo() const { return m_pAnimInfo; }
    // Frame k of the animation as its record was filled; the texture itself when it is still; null
    // for a frame outside the record.
    VTextureObject* GetTextureAnimFrame(int frame);

    // Render targets: an opaque pbuffer the engine attaches.
    void SetPBuffer(void* pbuffer) { m_pPBuffer = pbuffer; }
    void* GetPBuffer() const { return m_pPBuffer; }

    // Tests.
    bool IsUsed() const { return GetRefCount() > 1; }
    bool IsAnimated() const { return m_pAnimInfo != nullptr; }
    bool IsCompressed() const { return VTextureFormatIsDXT(m_iInternalFormat); }
    bool IsCubemap() const { return GetTextureType() == VTEXTYPE_CUBEMAP; }
    bool IsTexture2D() const { return GetTextureType() == VTEXTYPE_2D; }
    bool IsTexture3D() const { return GetTextureType() == VTEXTYPE_3D; }
    bool IsHeightMap() const { return GetTextureType() == VTEXTYPE_HEIGHTMAP; }
    // Flag 0x1 with a mipmap minification filter.
    bool HasMipMaps() const
    {
        return (m_iLoadFlags & VTEXFLAG_MIPMAPS) != 0 && m_iMinFilter >= VTEXFILTER_NEAREST_MIPMAP_NEAREST;
    }
    bool HasPBuffer() const { return m_pPBuffer != nullptr; }
    bool IsSolidPBuffer() const { return GetTextureType() == VTEXTYPE_SOLID_PBUFFER; }
    // Unloading is disabled.
    bool IsAlwaysResident() const { return !IsUnloadingAllowed(); }
    bool IsMissing() const { return (m_iStatus & STATUS_MISSING) != 0; }
    // Set when its file could not be read; the manager reads it again only once the file's time
    // stamp differs from the one kept with the failure (GetTimeStamp) or after ClearLoadFailure.
    void SetLoadFailed() { m_bLoadFailed = true; }
    void ClearLoadFailure() { m_bLoadFailed = false; }
    bool HasLoadFailed() const { return m_bLoadFailed; }

    unsigned int m_handle = 0; // the GL texture name
    TextureAnimInfo_t* m_pAnimInfo = nullptr;

private:
    uint16_t m_iWidth = 0;
    uint16_t m_iHeight = 0;
    uint16_t m_iRealWidth = 0;
    uint16_t m_iRealHeight = 0;
    unsigned int m_iInternalFormat = 0;
    unsigned int m_iLoadFlags = 0;
    int m_iFrameIndex = 0;
    uint8_t m_iMipLevelsSkipped = 0;
    uint8_t m_iStatus = 0;
    uint8_t m_iWrap[3] = {};
    uint8_t m_iMinFilter = 0;
    uint8_t m_iMagFilter = 0;
    uint8_t m_iSourceKind = 0;
    bool m_bReused = false;
    bool m_bPathIsFile = false;
    bool m_bHeightmapCompression = false;
    bool m_bOwnsData = false;
    bool m_bLoadFailed = false;
    float m_fAnisotropy = 1.0f;
    VTexModifierFunc_t m_pModifierFunc = nullptr;
    float m_fModifierParam = 0.0f;
    uint8_t* m_pData = nullptr;
    void* m_pPBuffer = nullptr;
    unsigned int m_iLastVisibleFrame = 0;
    int64_t m_iInternalSize = 0;
    VString m_sPathName;
};

using VTextureObjectPtr = VSmartPtr<VTextureObject>;
