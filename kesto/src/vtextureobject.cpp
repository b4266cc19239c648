/*
 * Keeps the description of a texture: sampling settings, dimensions, format, raw data pointer,
 * path name and animation frames. The setters for wrap, filter and anisotropy replace values out
 * of range by defaults and raise STATUS_APPLY_SAMPLING. Memory size follows from the format table
 * through GetColorDepth and CalculateInternalSize. The object owns its animation info, but owns
 * the pixel data only when it was handed over with take set.
 */
#include <kesto/kestomemory.hpp>
#include <kesto/kestomessage.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vresourcemanager.hpp>
#include <kesto/vtextureobject.hpp>

#include "vfilepath.hpp"

#include <cmath>
#include <cstring>
#include <string>

namespace
{
// The GL internal formats the texture code names (glext.h values).
enum : unsigned int
{
    FMT_RGB = 0x1907,
    FMT_RGBA = 0x1908,
    FMT_LUMINANCE = 0x1909,
    FMT_LUMINANCE_ALPHA = 0x190A,
    FMT_LUMINANCE4 = 0x803F,
    FMT_INTENSITY = 0x8049,
    FMT_RGB5 = 0x8050,
    FMT_RGB8 = 0x8051,
    FMT_RGBA4 = 0x8056,
    FMT_RGBA8 = 0x8058,
    FMT_BGR = 0x80E0,
    FMT_BGRA = 0x80E1,
    FMT_COLOR_INDEX8 = 0x80E5,
    FMT_DXT1 = 0x83F0,
    FMT_DXT1A = 0x83F1,
    FMT_DXT3 = 0x83F2,
    FMT_DXT5 = 0x83F3,
    FMT_DSDT_MAG_INTENSITY_NV = 0x86DC,
    FMT_HILO_NV = 0x86F4,
    FMT_DSDT_NV = 0x86F5,
    FMT_DSDT_MAG_NV = 0x86F6,
    FMT_SIGNED_HILO_NV = 0x86F9,
    FMT_SIGNED_RGBA_NV = 0x86FB,
    FMT_SIGNED_RGB_NV = 0x86FE,
    FMT_SIGNED_LUMINANCE_NV = 0x8701,
    FMT_SIGNED_LUMINANCE_ALPHA_NV = 0x8703,
    FMT_SIGNED_INTENSITY_NV = 0x8707
};

// A negative filter arrives as a huge unsigned value and so falls back to linear too.
int FilterIndex(unsigned int value)
{
    return value < VTEXFILTER_COUNT ? int(value) : VTEXFILTER_LINEAR;
}

int WrapIndex(int value)
{
    return value >= 0 && value < VTEXWRAP_COUNT ? value : VTEXWRAP_REPEAT;
}
} // namespace

// Bits per texel as stored. The plain values 1 to 4 are component counts of eight bits each. An
// unknown format gives 0, which makes CalculateInternalSize report 0 bytes.
int VTextureFormatBits(unsigned int format)
{
    switch (format)
    {
    case 1:
    case FMT_LUMINANCE:
    case FMT_COLOR_INDEX8:
    case FMT_INTENSITY:
    case FMT_SIGNED_LUMINANCE_NV:
    case FMT_SIGNED_INTENSITY_NV: return 8;
    case 2:
    case FMT_LUMINANCE_ALPHA:
    case FMT_RGB5:
    case FMT_RGBA4:
    case FMT_DSDT_MAG_INTENSITY_NV:
    case FMT_DSDT_NV:
    case FMT_DSDT_MAG_NV:
    case FMT_SIGNED_LUMINANCE_ALPHA_NV: return 16;
    case 3:
    case FMT_RGB:
    case FMT_BGR:
    case FMT_RGB8:
    case FMT_SIGNED_RGB_NV: return 24;
    case 4:
    case FMT_RGBA:
    case FMT_BGRA:
    case FMT_RGBA8:
    case FMT_HILO_NV:
    case FMT_SIGNED_HILO_NV:
    case FMT_SIGNED_RGBA_NV: return 32;
    case FMT_DXT1:
    case FMT_DXT1A:
    case FMT_LUMINANCE4: return 4;
    case FMT_DXT3:
    case FMT_DXT5: return 8;
    default: return 0;
    }
}

bool VTextureFormatIsDXT(unsigned int format)
{
    // The four DXT values are consecutive, 0x83F0 to 0x83F3, so a range test covers them.
    return format >= FMT_DXT1 && format <= FMT_DXT5;
}

// TextureAnimInfo_t

void TextureAnimInfo_t::AllocFrames(int count)
{
    if (count < 0)
        count = 0;
    m_iFrameCount = count;
    // Assigning anew also drops the textures and speeds held before. The speed -1 marks a frame
    // without its own, for which GetFrameSpeed returns m_fFrameRate.
    m_Slots.assign(size_t(count), VSmartPtr<VTextureObject>());
    m_Speeds.assign(size_t(count), -1.0f);
}

void TextureAnimInfo_t::SetFrameSpeed(int frame, float framesPerSecond)
{
    if (frame >= 0 && frame < m_iFrameCount)
        m_Speeds[size_t(frame)] = framesPerSecond;
}

float TextureAnimInfo_t::GetFrameSpeed(int frame) const
{
    // The negated comparison also sends NaN to the common rate, while a speed of 0 counts as set.
    if (frame < 0 || frame >= m_iFrameCount || !(m_Speeds[size_t(frame)] >= 0.0f))
        return m_fFrameRate;
    return m_Speeds[size_t(frame)];
}

VTextureObject* TextureAnimInfo_t::GetFrameSlot(int slot) const
{
    return slot >= 0 && slot < m_iFrameCount ? m_Slots[size_t(slot)].Get() : nullptr;
}

void TextureAnimInfo_t::SetFrameSlot(int slot, VTextureObject* texture)
{
    if (slot >= 0 && slot < m_iFrameCount)
        m_Slots[size_t(slot)] = texture;
}

// VTextureObject

VTextureObject::VTextureObject(VResourceManager* manager, const char* fileName, unsigned int flags)
    : VStreamResource(manager), m_iLoadFlags(flags)
{
    SetFilename(fileName);
}

VTextureObject::~VTextureObject()
{
    // The handle must have been given up before destruction; nothing here releases it.
    VASSERT_TEXT(m_handle == 0, "m_handle == 0");
    delete m_pAnimInfo;
    SetTextureDataPtr(nullptr, false);
}

void VTextureObject::ParseFlags(unsigned int flags)
{
    m_iLoadFlags = flags;
    m_iWrap[0] = uint8_t((flags & VTEXFLAG_CLAMP_S) ? VTEXWRAP_CLAMP_TO_EDGE : VTEXWRAP_REPEAT);
    m_iWrap[1] = uint8_t((flags & VTEXFLAG_CLAMP_T) ? VTEXWRAP_CLAMP_TO_EDGE : VTEXWRAP_REPEAT);
    m_iWrap[2] = uint8_t((flags & VTEXFLAG_CLAMP_R) ? VTEXWRAP_CLAMP_TO_EDGE : VTEXWRAP_REPEAT);
    // This also raises STATUS_APPLY_SAMPLING, which the wrap modes set above need as well.
    SetFiltering(flags);
}

// Cleans a texture name into out, which must have room for KESTO_MAX_PATH bytes. On failure a
// non-null out holds an empty string.
bool VTextureObject::ConvertTextureFilename(char* out, const char* name)
{
    if (!out)
        return false;
    out[0] = '\0';
    if (!name)
        return false;
    // Quotes and surrounding blanks belong to the text the name came in, not to the name.
    std::string text(name);
    auto isCut = [](char c) { return c == '"' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0, last = text.size();
    while (first < last && isCut(text[first]))
        ++first;
    while (last > first && isCut(text[last - 1]))
        --last;
    std::string normal;
    if (last - first >= size_t(KESTO_MAX_PATH) ||
        kesto::NormalizeDataName(text.substr(first, last - first).c_str(), normal) != kesto::NameCheck::Ok ||
        normal.size() >= size_t(KESTO_MAX_PATH))
        return false;
    std::memcpy(out, normal.c_str(), normal.size() + 1);
    return true;
}

void VTextureObject::SetPathName(const char* name, bool isFile)
{
    m_sPathName = name;
    m_bPathIsFile = isFile;
}

// Adds up the bytes of the mip levels and stores the sum in m_iInternalSize; update decides only
// whether SetNewMemSize is told. A texture that is not loaded, or lacks a known format or a size,
// counts as 0.
int64_t VTextureObject::CalculateInternalSize(bool update)
{
    int64_t bytes = 0;
    const int bits = GetColorDepth();
    if (IsLoaded() && m_iInternalFormat != 0 && bits > 0 && m_iWidth > 0 && m_iHeight > 0)
    {
        const bool blocks = IsCompressed();
        int w = m_iWidth, h = m_iHeight;
        for (;;)
        {
            // Compressed levels take whole 4x4 blocks. An 8x8 DXT1 texture with mipmaps, at 4 bits
            // per texel, takes 32 bytes and then 8 each for 4x4, 2x2 and 1x1, 56 in all. The
            // 64-bit type keeps large sizes from overflowing.
            const int64_t bw = blocks ? (w + 3) / 4 * 4 : w, bh = blocks ? (h + 3) / 4 * 4 : h;
            bytes += bw * bh * bits / 8;
            if (!HasMipMaps() || (w == 1 && h == 1))
                break;
            // Each side halves by itself and stops at 1, so 8x2 goes on as 4x1, 2x1 and 1x1.
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        if (IsCubemap())
            bytes *= 6;
    }
    m_iInternalSize = bytes;
    if (update)
        SetNewMemSize(bytes);
    return bytes;
}

// Takes over sampling, sizes, format and modifier settings. Pixel data, path name, animation info
// and m_iInternalSize stay as they are, so the memory size has to be calculated anew.
void VTextureObject::CopyPropertiesFrom(const VTextureObject& other)
{
    m_iLoadFlags = other.m_iLoadFlags;
    std::memcpy(m_iWrap, other.m_iWrap, sizeof(m_iWrap));
    m_iMinFilter = other.m_iMinFilter;
    m_iMagFilter = other.m_iMagFilter;
    m_fAnisotropy = other.m_fAnisotropy;
    m_iWidth = other.m_iWidth;
    m_iHeight = other.m_iHeight;
    m_iRealWidth = other.m_iRealWidth;
    m_iRealHeight = other.m_iRealHeight;
    m_iInternalFormat = other.m_iInternalFormat;
    m_iMipLevelsSkipped = other.m_iMipLevelsSkipped;
    m_iSourceKind = other.m_iSourceKind;
    m_pModifierFunc = other.m_pModifierFunc;
    m_fModifierParam = other.m_fModifierParam;
    m_bHeightmapCompression = other.m_bHeightmapCompression;
    SetStatusFlag(STATUS_APPLY_SAMPLING);
}

uint8_t* VTextureObject::GetDataFromRawFile()
{
    // The file is bare texels of three bytes, so the dimensions must be set beforehand. Widening
    // to size_t first matters: 65535 x 65535 x 3 does not fit a 32-bit int.
    const size_t bytes = size_t(m_iWidth) * size_t(m_iHeight) * 3;
    VResourceManager* manager = GetParentManager();
    IVFileInStream* stream =
        manager && bytes > 0 ? manager->CreateFileInStream(GetPathName(), this) : nullptr;
    if (!stream)
    {
        KestoMessage(KESTO_MSG_WARNING, "Raw texture file '%s' not found", GetPathName());
        return nullptr;
    }
    uint8_t* data = static_cast<uint8_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    // A short file fails, while a longer one passes with its tail unread. The caller owns the
    // returned buffer.
    const bool complete = data && stream->Read(data, bytes) == bytes;
    stream->Close();
    if (!complete)
    {
        KestoDealloc_dbg(data);
        KestoMessage(KESTO_MSG_WARNING, "Raw texture file '%s' is shorter than %dx%d texels", GetPathName(),
                     int(m_iWidth), int(m_iHeight));
        return nullptr;
    }
    return data;
}

void VTextureObject::SetAnisotropy(float anisotropy)
{
    // NaN, infinity and values under 1 become 1; no upper limit is applied here.
    m_fAnisotropy = std::isfinite(anisotropy) && anisotropy >= 1.0f ? anisotropy : 1.0f;
    SetStatusFlag(STATUS_APPLY_SAMPLING);
}

void VTextureObject::SetFiltering(int magFilter, int minFilter)
{
    m_iMagFilter = uint8_t(FilterIndex(unsigned(magFilter)));
    m_iMinFilter = uint8_t(FilterIndex(unsigned(minFilter)));
    SetStatusFlag(STATUS_APPLY_SAMPLING);
}

void VTextureObject::SetFiltering(unsigned int filterWord)
{
    SetFiltering(int((filterWord & VTEXFLAG_MAGFILTER_MASK) >> 16),
                 int((filterWord & VTEXFLAG_MINFILTER_MASK) >> 12));
}

void VTextureObject::SetClamping(int s, int t, int r)
{
    m_iWrap[0] = uint8_t(WrapIndex(s));
    m_iWrap[1] = uint8_t(WrapIndex(t));
    m_iWrap[2] = uint8_t(WrapIndex(r));
    SetStatusFlag(STATUS_APPLY_SAMPLING);
}

void VTextureObject::SetTextureSize(int width, int height)
{
    // Clamped before narrowing, since 65536 cast to 16 bits would give 0.
    m_iWidth = uint16_t(width < 0 ? 0 : width > 0xFFFF ? 0xFFFF : width);
    m_iHeight = uint16_t(height < 0 ? 0 : height > 0xFFFF ? 0xFFFF : height);
}

void VTextureObject::GetTextureDimensions(int& width, int& height, int& depth) const
{
    width = m_iWidth;
    height = m_iHeight;
    depth = 1;
}

void VTextureObject::SetRealTextureDimensions(int width, int height)
{
    m_iRealWidth = uint16_t(width < 0 ? 0 : width > 0xFFFF ? 0xFFFF : width);
    m_iRealHeight = uint16_t(height < 0 ? 0 : height > 0xFFFF ? 0xFFFF : height);
}

void VTextureObject::GetRealTextureDimensions(int& width, int& height, int& depth) const
{
    // A real size of 0 means not set, and each axis falls back on its own.
    width = m_iRealWidth ? m_iRealWidth : m_iWidth;
    height = m_iRealHeight ? m_iRealHeight : m_iHeight;
    depth = 1;
}

int VTextureObject::GetColorDepth() const
{
    if (IsHeightMap())
        return m_iInternalFormat <= 4 ? int(m_iInternalFormat) * 8 : VTextureFormatBits(m_iInternalFormat);
    return VTextureFormatBits(m_iInternalFormat);
}

// Depth after decoding, not as stored: DXT1 has 4 bits in the format table but 24 here, and the
// DXT formats with alpha give 32.
int VTextureObject::GetUncompressedColorDepth() const
{
    switch (m_iInternalFormat)
    {
    case FMT_DXT1: return 24;
    case FMT_DXT1A:
    case FMT_DXT3:
    case FMT_DXT5: return 32;
    default: return GetColorDepth();
    }
}

void VTextureObject::SetTextureDataPtr(uint8_t* data, bool take)
{
    // Handing in the same pointer again does not free it but can change who owns it: with take
    // false the object gives up ownership.
    if (m_bOwnsData && m_pData != data)
        KestoDealloc_dbg(m_pData);
    m_pData = data;
    m_bOwnsData = data && take;
}

void VTextureObject::SetTextureAnimInfo(TextureAnimInfo_t* info)
{
    // Without this test, setting the same info again would delete it and keep a dangling pointer.
    if (info == m_pAnimInfo)
        return;
    delete m_pAnimInfo;
    m_pAnimInfo = info;
}

VTextureObject* VTextureObject::GetTextureAnimFrame(int frame)
{
    if (!m_pAnimInfo)
        return this;
    if (frame < 0 || frame >= m_pAnimInfo->GetFrameCount())
        return nullptr;
    // With TEXANIM_FILL_FILE, frame n sits in slot n. Otherwise frame 0 is this texture and the
    // slots are shifted by one, so frame 3 sits in slot 2.
    if (m_pAnimInfo->m_eFill == TEXANIM_FILL_FILE)
        return m_pAnimInfo->GetFrameSlot(frame);
    return frame == 0 ? this : m_pAnimInfo->GetFrameSlot(frame - 1);
}
