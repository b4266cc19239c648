// Serves the world load and the render passes: the core texture manager.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapitexturemanager.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturewrappers.hpp>
#include <services/qelcoreloadprogress.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

// Finds, loads and accounts for textures, and holds the shared plain white, plain black and
// replacement textures. A file load converts the name, settles the flags, then either reuses a
// matching texture from the resource list or fills a texture object and loads it, at once or
// deferred. Missing files go through one policy that stops with a fatal error or hands out the
// replacement. BuildTextureFlags reads the manager's filter words, so a change of filtering
// affects only flags built afterwards. Init and DeInit bracket the use, and the free functions at
// the end cover procedural, surface and lens flare textures.
VTextureManager::VTextureManager()
    : QelResourceManager_cl("Textures", VRESOURCEMANAGERFLAG_VIEWER | VRESOURCEMANAGERFLAG_PURGEGROUP)
{
    for (int unit = 0; unit < MAX_TEXTURE_UNITS; ++unit)
        m_pBoundTexture2D[unit] = m_pBoundTexture3D[unit] = m_pBoundTextureCubeMap[unit] = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Formats

unsigned int VTextureManager::ChooseInternalFormat(unsigned int format, unsigned int flags) const
{
    if (format == GL_COLOR_INDEX)
        return GL_COLOR_INDEX8_EXT;
    // Without compression, a DXT format is first taken back to plain RGB or RGBA and then sized by
    // m_iInternalColorBits: DXT5 with a setting of 16 ends as GL_RGBA4, with 32 as GL_RGBA8, and
    // any other setting leaves the size to the driver.
    if (flags & TEXFLAG_UNCOMPRESSED)
    {
        if (format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT)
            format = GL_RGB;
        else if (format == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT)
            format = GL_RGBA;
        if (format == GL_RGB || format == GL_BGR_EXT)
            return m_iInternalColorBits == 16 ? GL_RGB5 : m_iInternalColorBits == 32 ? GL_RGB8 : GL_RGB;
        if (format == GL_RGBA || format == GL_BGRA_EXT)
            return m_iInternalColorBits == 16 ? GL_RGBA4 : m_iInternalColorBits == 32 ? GL_RGBA8 : GL_RGBA;
        return format;
    }
    // With compression allowed, colour without alpha becomes DXT1 and colour with alpha DXT5;
    // formats not named here pass through unchanged.
    if (format == GL_RGB || format == GL_BGR_EXT)
        return GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    if (format == GL_RGBA || format == GL_BGRA_EXT)
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    return format;
}

// Gives the bits for one texel; the cases 1 to 4 are the old OpenGL component counts. An unknown
// format gives 0, so a caller has to check before dividing by the result.
int VTextureManager::GetFormatBitsPerPixel(unsigned int format)
{
    switch (format)
    {
    case GL_LUMINANCE:
    case 1:
    case GL_COLOR_INDEX8_EXT:
    case GL_INTENSITY:
    case GL_SIGNED_LUMINANCE_NV:
    case GL_SIGNED_INTENSITY_NV: return 8;
    case GL_LUMINANCE_ALPHA:
    case 2:
    case GL_RGB5:
    case GL_RGBA4:
    case GL_DSDT_MAG_INTENSITY_NV:
    case GL_DSDT_NV:
    case GL_DSDT_MAG_NV:
    case GL_SIGNED_LUMINANCE_ALPHA_NV: return 16;
    case GL_RGB:
    case GL_BGR_EXT:
    case 3:
    case GL_RGB8:
    case GL_SIGNED_RGB_NV: return 24;
    case GL_RGBA:
    case GL_BGRA_EXT:
    case 4:
    case GL_RGBA8:
    case GL_HILO_NV:
    case GL_SIGNED_HILO_NV:
    case GL_SIGNED_RGBA_NV: return 32;
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_LUMINANCE4: return 4;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: return 8;
    default: return 0;
    }
}

unsigned int VTextureManager::GetFormatDataType(unsigned int format)
{
    switch (format)
    {
    case GL_SIGNED_RGBA_NV:
    case GL_SIGNED_RGB_NV:
    case GL_SIGNED_LUMINANCE_NV:
    case GL_SIGNED_LUMINANCE_ALPHA_NV:
    case GL_SIGNED_INTENSITY_NV: return GL_BYTE;
    case GL_HILO_NV: return GL_UNSIGNED_SHORT;
    case GL_SIGNED_HILO_NV: return GL_SHORT;
    default: return GL_UNSIGNED_BYTE;
    }
}

bool VTextureManager::IsDXTFormat(unsigned int format)
{
    // The four S3TC constants are consecutive numbers, so a range check covers them.
    return format >= GL_COMPRESSED_RGB_S3TC_DXT1_EXT && format <= GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

int VTextureManager::GetPaletteSize(unsigned int format)
{
    return format == GL_COLOR_INDEX8_EXT ? 1024 : 0;
}

bool VTextureManager::IsColorKeyFormat(unsigned int format)
{
    return format == GL_RGB || format == GL_RGBA || format == GL_LUMINANCE || format == GL_BGR_EXT;
}

bool VTextureManager::IsPowerOfTwo(int value)
{
    // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, while 6 & 5 is 4.
    // The first test keeps 0 and negative values out.
    return value >= 1 && (value & (value - 1)) == 0;
}

// A power of two comes back unchanged and other values go up, so 5 gives 8. Zero and negative
// values give 2, and the loop stops at 2 to the power of 30, so the shift cannot overflow.
int VTextureManager::GetNextPowerOfTwo(int value)
{
    if (IsPowerOfTwo(value))
        return value;
    int power = 2;
    while (power < value && power < (1 << 30))
        power <<= 1;
    return power;
}

// ---------------------------------------------------------------------------------------------------
// Textures by name

VTextureObject* VTextureManager::CreateStandardTexture()
{
    return new (0, __FILE__, __LINE__) VStandardTexture(this);
}

// Finds or creates a texture by name, flags and modifier. It starts no load itself: a new object
// is only flagged as loaded. The modifier parameter has to match exactly, whereas
// FindReusableTexture allows a small difference.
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

// Compares exactly, including case. With convert set, the name is first brought into the form that
// file loads store; without it, special names such as that of the normalization cube map are
// compared as given.
VTextureObject* VTextureManager::FindTextureByName(const char* name, bool convert) const
{
    char converted[260];
    if (convert)
    {
        if (!VTextureObject::ConvertTextureFilename(converted, name))
            return nullptr;
        name = converted;
    }
    if (!name)
        return nullptr;
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        if (texture && std::strcmp(texture->GetFilename(), name) == 0)
            return texture;
    }
    return nullptr;
}

// Looks for a texture in use that a new load would only duplicate: flags, modifier, frame and path
// must agree.
VTextureObject* VTextureManager::FindReusableTexture(const char* convertedName, int frameIndex,
                                                     unsigned int flags, VTexModifierFunc_t modifier,
                                                     float modifierParam) const
{
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        if (!texture || !texture->IsUsed() || !texture->GetPathName()[0])
            continue;
        if (texture->GetLoadFlags() != flags || texture->GetModifierFunction() != modifier)
            continue;
        // The parameter matters only with a modifier. Floats are compared with a tolerance, so 0.5
        // and 0.50005 count as equal while 0.5 and 0.501 do not.
        if (modifier && std::fabs(texture->GetModifierParameter() - modifierParam) >= 0.0001f)
            continue;
        if (texture->GetFrameIndex() != frameIndex)
            continue;
        if (kstricmp(texture->GetPathName(), convertedName) == 0)
            return texture;
    }
    return nullptr;
}

namespace
{
// Works on an upper-case copy, so the mark is found in any mix of cases; only the first 259
// characters are searched.
bool ContainsNoS3TC(const char* name)
{
    char upper[260];
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof(upper); ++i)
        upper[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
    upper[i] = '\0';
    return std::strstr(upper, "NOS3TC") != nullptr;
}
} // namespace

// A false return does not mean that result is null: a missing file may leave the replacement
// texture in it, while a name that cannot be converted clears it.
bool VTextureManager::LoadTextureFile(VTextureObjectPtr& result, int internalFormat,
                                      VTexModifierFunc_t modifier, float modifierParam, unsigned int flags,
                                      const char* fileName, int frameIndex)
{
    char name[260];
    if (!VTextureObject::ConvertTextureFilename(name, fileName))
    {
        result = nullptr;
        return false;
    }
    // Flags are settled before the search for a reusable texture, because that search compares
    // them exactly.
    flags = (flags & ~TEXFLAG_TYPE_MASK) | TEXFLAG_CLAMP_R;
    // Mode 0 switches compression off for each load; mode 2 does so only for names that contain
    // NOS3TC. Other modes leave the flag as the caller set it.
    if (!(flags & TEXFLAG_UNCOMPRESSED))
    {
        if (m_iCompressionMode == 0 || (m_iCompressionMode == 2 && ContainsNoS3TC(name)))
            flags |= TEXFLAG_UNCOMPRESSED;
    }
    if (m_iHardwareMipmapsDisabled == 1)
        flags &= ~TEXFLAG_MIPMAPS;
    return LoadNamedTexture(result, name, flags, internalFormat, modifier, modifierParam, frameIndex,
                            VTEXSOURCE_IMAGE_FILE, 0, 0);
}

// Takes the size from the caller and leaves the compression and mipmap flags as given, unlike
// LoadTextureFile.
bool VTextureManager::LoadRawTextureFile(VTextureObjectPtr& result, uint16_t width, uint16_t height,
                                         int internalFormat, VTexModifierFunc_t modifier, float modifierParam,
                                         unsigned int flags, const char* fileName, int frameIndex)
{
    char name[260];
    if (!VTextureObject::ConvertTextureFilename(name, fileName))
    {
        result = nullptr;
        return false;
    }
    flags = (flags & ~TEXFLAG_TYPE_MASK) | TEXFLAG_CLAMP_R;
    return LoadNamedTexture(result, name, flags, internalFormat, modifier, modifierParam, frameIndex,
                            VTEXSOURCE_RAW_FILE, width, height);
}

// Common end of both file loads. A caller that passes in a texture gets that same object filled
// anew, while an empty result first looks for a texture to share, unless TEXFLAG_NEVER_REUSE is
// set.
bool VTextureManager::LoadNamedTexture(VTextureObjectPtr& result, const char* name, unsigned int flags,
                                       int internalFormat, VTexModifierFunc_t modifier, float modifierParam,
                                       int frameIndex, int sourceKind, uint16_t width, uint16_t height)
{
    if (!result.Get() && !(flags & TEXFLAG_NEVER_REUSE))
    {
        if (VTextureObject* reused = FindReusableTexture(name, frameIndex, flags, modifier, modifierParam))
        {
            BindTexture2D(reused, m_iActiveTextureUnit);
            result = reused;
            reused->SetReUseFlag(1);
            // A texture whose file could not be read fails again, as its first load did.
            return !reused->HasLoadFailed();
        }
    }
    // Checked before an object is made, so a missing file leaves no half-filled texture in the
    // manager.
    if (!Quelta::File.Exists(name))
    {
        HandleMissingTexture(&result, name);
        return false;
    }
    if (!result.Get())
        result = CreateStandardTexture();
    VTextureObject* texture = result.Get();
    // A texture given a file anew reads it, whatever an earlier file did.
    texture->ClearLoadFailure();
    texture->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
    texture->SetPathName(name, true);
    texture->SetFilename(name);
    texture->SetFrameIndex(frameIndex);
    texture->SetInternalFormat(unsigned(internalFormat));
    texture->ParseFlags(flags);
    texture->SetModifier(modifier, modifierParam);
    texture->SetSourceKind(sourceKind);
    if (sourceKind == VTEXSOURCE_RAW_FILE)
        texture->SetTextureSize(width, height);
    // A deferred texture counts as a success here although nothing was read; a broken file shows
    // only when EnsureLoaded runs later.
    if (flags & TEXFLAG_DEFERRED)
        return true;
    return texture->EnsureLoaded();
}

// A null array only counts, and a limit of 0 or less means no limit. An array passed without a
// limit must have room for as many entries as there are used textures.
int VTextureManager::GetUsedTextures(VTextureObject** textures, int limit) const
{
    int count = 0;
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        if (!texture || !texture->IsUsed())
            continue;
        if (limit > 0 && count >= limit)
            break;
        if (textures)
            textures[count] = texture;
        ++count;
    }
    return count;
}

int VTextureManager::GetAnimatedTextures(VTextureObject** textures, int limit) const
{
    int count = 0;
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        if (!texture || !texture->IsUsed() || !texture->IsAnimated())
            continue;
        if (limit > 0 && count >= limit)
            break;
        if (textures)
            textures[count] = texture;
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------------
// Special textures

namespace
{
VTextureObject* MakePlainTexture(VTextureManager& manager, uint8_t value, const char* name)
{
    // 4 by 4 texels of 4 bytes fill the 64 bytes. One value goes into all channels, so plain black
    // has alpha 0 as well.
    uint8_t texels[64];
    std::memset(texels, value, sizeof(texels));
    VTextureObjectPtr texture;
    manager.CreateMemoryTexture(&texture, 4, 4, GL_RGBA, 0, nullptr, 0.0f, TEXFLAG_UNCOMPRESSED, texels,
                                name);
    VASSERT_TEXT(texture.Get() != nullptr, "pTex");
    return texture.Get();
}
} // namespace

// Made on first use and then kept by the manager's own reference.
VTextureObject* VTextureManager::GetPlainWhiteTexture()
{
    if (!m_spPlainWhite.Get())
        m_spPlainWhite = MakePlainTexture(*this, 255, "<plainwhite>");
    return m_spPlainWhite.Get();
}

VTextureObject* VTextureManager::GetPlainBlackTexture()
{
    if (!m_spPlainBlack.Get())
        m_spPlainBlack = MakePlainTexture(*this, 0, "<plainblack>");
    return m_spPlainBlack.Get();
}

// Falls back to plain white, so a missing file still gets something to draw before a replacement
// was set.
VTextureObject* VTextureManager::GetMissingTextureReplacement()
{
    return m_spReplacement.Get() ? m_spReplacement.Get() : GetPlainWhiteTexture();
}

void VTextureManager::LoadMissingTextureReplacement(const char* fileName)
{
    const unsigned int flags = BuildTextureFlags(false, false, true, false, false, false);
    VTextureObjectPtr texture;
    char name[260];
    // Existence is tested first because a missing replacement sent through LoadTextureFile would
    // end in HandleMissingTexture, which asks for this very replacement.
    if (fileName && fileName[0] && VTextureObject::ConvertTextureFilename(name, fileName) &&
        Quelta::File.Exists(name))
    {
        m_bReplacementFromFile = LoadTextureFile(texture, 0, nullptr, 0.0f, flags, name, 0);
        m_spReplacement = texture;
    }
    else
    {
        m_bReplacementFromFile = false;
        m_spReplacement = GetPlainWhiteTexture();
    }
    // When no file is used, the shared plain white texture itself carries the missing mark from
    // here on.
    if (m_spReplacement.Get())
        m_spReplacement->SetStatusFlag(VTextureObject::STATUS_MISSING);
}

void VTextureManager::ReleaseSpecialTextures()
{
    m_spReplacement = nullptr;
    m_spPlainWhite = nullptr;
    m_spPlainBlack = nullptr;
}

// Under the fatal policy result is left untouched; otherwise it receives the replacement, and only
// MISSINGTEXTURE_REPLACE_AND_REPORT also adds the name to the report.
void VTextureManager::HandleMissingTexture(VTextureObjectPtr* result, const char* name)
{
    if (m_iMissingTexturePolicy == MISSINGTEXTURE_FATAL)
    {
        Quelta::Error.FatalError("Texture file not found : '%s'", name);
        return;
    }
    if (result)
        *result = GetMissingTextureReplacement();
    if (m_iMissingTexturePolicy == MISSINGTEXTURE_REPLACE_AND_REPORT)
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_TEXTURE_NOT_FOUND, name);
}

// ---------------------------------------------------------------------------------------------------
// Deleting and counting

bool VTextureManager::DeleteTexture(int index)
{
    // GetTextureIndex returns -1 for null and for a texture of another manager, so a negative
    // index is treated as a programming error and not just refused.
    if (index < 0)
    {
        Quelta::Error.FatalError("Tried to delete a texture that does not exist");
        return false;
    }
    VTextureObject* texture = GetTextureByIndex(index);
    // The replacement and plain white textures are refused here, so a loop over the indices cannot
    // purge them.
    if (!texture || !texture->IsUsed() || texture == m_spReplacement.Get() || texture == m_spPlainWhite.Get())
        return false;
    return texture->Purge() == 1;
}

// For the plain white and the replacement texture DeleteTexture returns false; this call then only
// drops the manager's reference, so the next request makes or chooses another one.
bool VTextureManager::DeleteTextureObject(VTextureObject* texture)
{
    if (!texture)
        return false;
    const bool wasWhite = texture == m_spPlainWhite.Get();
    const bool wasReplacement = texture == m_spReplacement.Get();
    const bool result = DeleteTexture(GetTextureIndex(texture));
    if (wasWhite)
        m_spPlainWhite = nullptr;
    if (wasReplacement)
    {
        m_spReplacement = nullptr;
        m_bReplacementFromFile = false;
    }
    return result;
}

int VTextureManager::GetTextureIndex(const VTextureObject* texture) const
{
    return texture && texture->GetParentManager() == this ? GetResourceIndex(texture) : -1;
}

VTextureObject* VTextureManager::GetTextureByIndex(int index) const
{
    if (index < 0 || index >= GetResourceCount())
        return nullptr;
    return static_cast<VTextureObject*>(GetResourceByIndex(index));
}

int64_t VTextureManager::GetMemoryUsage() const
{
    int64_t bytes = 0;
    for (int i = 0; i < GetResourceCount(); ++i)
        if (const VManagedResource* resource = GetResourceByIndex(i))
            bytes += resource->GetMemSize();
    return bytes;
}

// ---------------------------------------------------------------------------------------------------
// Settings and lifecycle

void VTextureManager::SetTextureDetail(int detail)
{
    m_iTextureDetail = detail < 0 ? 0 : detail > 4 ? 4 : detail;
}

// Sets the words that BuildTextureFlags adds for filtered textures. Flags built earlier keep the
// old word, and as reuse compares flags, such a texture may not be shared with one requested
// afterwards.
void VTextureManager::SetTrilinearFiltering(bool on)
{
    m_iMipmapFilterWord = on ? 0x5000u : 0x4000u;
    m_iPlainFilterWord = 0;
}

// Takes effect once; a second call is ignored until DeInit has run.
void VTextureManager::Init(float maxAnisotropy, int textureDetail, int value1, int value2, int textureUnits,
                           bool mmx, bool sse)
{
    if (m_bInitialized)
        return;
    SetTextureDetail(textureDetail);
    m_fMaxAnisotropy = maxAnisotropy >= 1.0f ? maxAnisotropy : 1.0f;
    m_iStoredValue1 = value1;
    m_iStoredValue2 = value2;
    VASSERT_TEXT(textureUnits <= MAX_TEXTURE_UNITS, "m_numTexUnits<=8");
    // The arrays of bound textures have MAX_TEXTURE_UNITS places, so the count is limited even
    // where the assertion is compiled out.
    m_numTexUnits = textureUnits < MAX_TEXTURE_UNITS ? textureUnits : MAX_TEXTURE_UNITS;
    ResetTextureUnitCache();
    ReleaseSpecialTextures();
    m_bReplacementFromFile = false;
    InitFastDXT(mmx, sse, false, false, 1);
    m_bInitialized = true;
}

void VTextureManager::DeInit()
{
    if (!m_bInitialized)
        return;
    // The special textures go first, so that the manager's own references do not keep them from
    // the purge that follows.
    ReleaseSpecialTextures();
    PurgeUnusedTextures();
    ReleaseImageReader();
    m_bInitialized = false;
}

// ---------------------------------------------------------------------------------------------------
// The texture table report

namespace
{
// Appends while the text still fits the buffer below its size; false from the first piece that
// does not.
bool AppendPiece(VString& text, const char* piece, int bufferSize)
{
    // A length equal to the buffer size counts as too long because the terminator needs a place: a
    // size of 10 holds at most 9 characters.
    if (int(std::strlen(text.GetSafeStr()) + std::strlen(piece)) >= bufferSize)
        return false;
    VString joined;
    joined.Format("%s%s", text.GetSafeStr(), piece);
    text = joined;
    return true;
}
} // namespace

// Builds the report in a growing string and copies it out at the end; AppendPiece keeps it short
// enough for the final strcpy. The first piece that does not fit ends the output, since fits stays
// false from there on.
void VTextureManager::GetCurrentUsedTextureTableString(char* buffer, int bufferSize) const
{
    if (!buffer || bufferSize <= 0)
        return;
    static constexpr int kMaxListed = 1024;
    VTextureObject** textures = static_cast<VTextureObject**>(
        KestoAlloc_dbg(sizeof(VTextureObject*) * kMaxListed, __FILE__, __LINE__));
    const int count = textures ? GetUsedTextures(textures, kMaxListed) : 0;
    VString text;
    char line[512];
    bool fits = AppendPiece(text, " filename\tdim\tflags\tsize\tbinded\tref\r\n", bufferSize);
    std::memset(line, '-', 66);
    std::strcpy(line + 66, "\r\n");
    fits = fits && AppendPiece(text, line, bufferSize);
    int loaded = 0;
    for (int i = 0; i < count; ++i)
    {
        VTextureObject* texture = textures[i];
        if (texture->IsLoaded())
            ++loaded;
        if (!fits)
            continue;
        int width, height, depth;
        texture->GetTextureDimensions(width, height, depth);
        char letters[4] = {};
        int n = 0;
        if (texture->IsLoaded())
            letters[n++] = 'R';
        if (texture->IsAlwaysResident())
            letters[n++] = 'A';
        if (texture->IsMissing())
            letters[n++] = '*';
        const int64_t bytes = texture->GetInternalSize();
        int64_t shown = bytes;
        const char* unit = "B";
        // A larger unit is used only from ten of it upwards: 10239 bytes print as 10239B, 10240 as
        // 10kB and 10485760 as 10MB. The division cuts off the remainder.
        if (bytes >= 10485760)
        {
            shown = bytes / 1048576;
            unit = "MB";
        }
        else if (bytes >= 10240)
        {
            shown = bytes / 1024;
            unit = "kB";
        }
        std::snprintf(line, sizeof(line), "%s\t%dx%dx%d\t%s\t%d%s\t%.1f\t%d\r\n", texture->GetFilename(),
                      width, height, depth, letters, int(shown), unit, double(texture->GetLastTimeUsed()),
                      texture->GetRefCount());
        fits = AppendPiece(text, line, bufferSize);
    }
    fits = fits && AppendPiece(text, "*=missing, R=resident, A=always resident\r\n", bufferSize);
    std::snprintf(line, sizeof(line), "%d textures, %d on hardware\r\n", count, loaded);
    fits = fits && AppendPiece(text, line, bufferSize);
    const int kilobytes = int(GetMemoryUsage() / 1024);
    std::snprintf(line, sizeof(line), "%dkB overall mem, %dk on hardware", kilobytes, kilobytes);
    fits = fits && AppendPiece(text, line, bufferSize);
    std::strcpy(buffer, text.GetSafeStr());
    if (textures)
        KestoDealloc_dbg(textures);
}

void QelTextureManager_cl::GetCurrentUsedTextureTableString(char* buffer, int bufferSize)
{
    g_TextureManager.GetCurrentUsedTextureTableString(buffer, bufferSize);
}

// Turns the switches into load flags. Compression and filtering have inverted bits, which are set
// when the switch is off. The filter word is read from the manager at the time of the call, and
// mipmaps decides which of the two is used.
unsigned int BuildTextureFlags(bool clampS, bool clampT, bool filtering, bool mipmaps, bool compression,
                               bool colorKey)
{
    unsigned int flags = 0;
    if (clampS)
        flags |= TEXFLAG_CLAMP_S;
    if (!filtering)
        flags |= TEXFLAG_NO_FILTERING;
    if (clampT)
        flags |= TEXFLAG_CLAMP_T;
    if (mipmaps)
    {
        flags |= TEXFLAG_MIPMAPS;
        if (filtering)
            flags |= g_TextureManager.m_iMipmapFilterWord;
    }
    else if (filtering)
        flags |= g_TextureManager.m_iPlainFilterWord;
    if (!compression)
        flags |= TEXFLAG_UNCOMPRESSED;
    if (colorKey)
        flags |= TEXFLAG_COLORKEY;
    return flags;
}

unsigned int BuildMemoryTextureFlags(bool filtering, bool colorKey)
{
    unsigned int flags = 0x700;
    if (colorKey)
        flags |= TEXFLAG_COLORKEY;
    if (!filtering)
        flags |= TEXFLAG_NO_FILTERING;
    return flags;
}

// Takes the key out of the brackets: PROCTEX(fire) gives fire, and the prefix may be in any case.
// Text between prefix and bracket is skipped, the first closing bracket ends the key, and a key
// too long for the buffer is cut without a warning.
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
    return CreateProceduralTexture(key, 0, flags & TEXFLAG_TYPE_MASK);
}

// An empty name gives plain white. PROCTEX names are caught before the file load, which would
// otherwise treat them as missing files.
VTextureObject* LoadTextureByName(const char* fileName, unsigned int flags)
{
    if (!fileName || !fileName[0])
        return g_TextureManager.GetPlainWhiteTexture();
    char key[256];
    if (ParseProcTexName(fileName, key, sizeof(key)))
        return CreateProcTextureObject(key, nullptr, flags);
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, flags, fileName, 0);
    return texture.Get();
}

bool LoadHeightmapTexture(VTextureObjectPtr& result, int bitsPerPixel, const char* fileName)
{
    return g_TextureManager.LoadHeightmapTexture(&result, bitsPerPixel, fileName, 0);
}

void SetSurfaceShaderTextures(VTextureObject* const* textures, int count, QelSurface_cl* surface, int flag)
{
    (void)flag;
    if (!surface)
        return;
    if (!surface->SetShaderTextures(textures, count))
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pSrf->pShaderTextures");
}

void RefreshSurfaceTextures() {}

// ---------------------------------------------------------------------------------------------------
// Procedural texture objects

VTextureObject* VTextureManager::CreateProceduralTextureObject(const char* key, int width, int height,
                                                               unsigned int internalFormat, unsigned int type,
                                                               unsigned int flags)
{
    // Uses the same PROCTEX form that ParseProcTexName reads, so a stored name leads back to its
    // key.
    VString name;
    name.Format("PROCTEX(%s)", key ? key : "");
    VTextureObject* texture =
        type == TEXFLAG_TYPE_HEIGHTMAP
            ? static_cast<VTextureObject*>(new (0, __FILE__, __LINE__) VHeightmapTexture(this))
            : CreateStandardTexture();
    if (!texture)
        return nullptr;
    texture->SetPathName(name, false);
    texture->SetFilename(name);
    // The type bits come from type alone, so those in flags are removed first. Type 0 also gets
    // the clamp bit that file loads add, and compression is switched off in each case.
    flags = (flags & ~TEXFLAG_TYPE_MASK) | type | TEXFLAG_UNCOMPRESSED;
    if (type == 0)
        flags |= TEXFLAG_CLAMP_R;
    texture->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
    texture->SetFrameIndex(0);
    texture->SetInternalFormat(internalFormat);
    texture->ParseFlags(flags);
    texture->SetModifier(nullptr, 0.0f);
    texture->SetSourceKind(VTEXSOURCE_PROCEDURAL);
    texture->SetTextureSize(width, height);
    texture->FlagAsLoaded();
    texture->CalculateInternalSize(true);
    return texture;
}

// ---------------------------------------------------------------------------------------------------
// Animated textures

QelTextureAnimInstance_cl* VTextureManager::CreateTextureAnimInstance(VTextureObject* texture)
{
    if (!texture || !texture->IsAnimated())
        return nullptr;
    auto* instance = new (0, __FILE__, __LINE__) QelTextureAnimInstance_cl(texture);
    if (instance)
        instance->SetTriggerStatus(uint8_t(texture->m_pAnimInfo->m_iStartStatus));
    return instance;
}

// Without a first frame info is deleted here, so the caller must not touch it after the call.
void VTextureManager::SetTextureAnimInfo(VTextureObject* firstFrame, TextureAnimInfo_t* info)
{
    VASSERT_TEXT(firstFrame, "pFirstFrame");
    if (!firstFrame)
    {
        delete info;
        return;
    }
    firstFrame->SetTextureAnimInfo(info);
}

// ---------------------------------------------------------------------------------------------------
// Lens flares

constinit LensFlareTextures_t g_LensFlareTextures;

namespace
{
// The new reference is taken before the old one is given back, so setting a slot to the texture it
// already holds cannot destroy it. Null empties the slot.
void SetLensFlareSlot(int slot, VTextureObject* texture)
{
    VTextureObject*& held = g_LensFlareTextures.pTextures[slot];
    if (texture)
        texture->AddRef();
    VTextureObject* old = held;
    held = texture;
    if (old)
        old->Release();
}
} // namespace

// Slots out of range are ignored. The load is deferred, so a new file is looked for now but read
// later.
void LoadLensFlareTexture(const char* fileName, int slot)
{
    if (slot < 0 || slot >= LENSFLARE_TEXTURE_SLOTS)
        return;
    // Raised even if the load then fails, because FreeLensFlareTextures runs up to this slot.
    if (slot > g_LensFlareTextures.iHighestSlot)
        g_LensFlareTextures.iHighestSlot = slot;
    SetLensFlareSlot(slot, nullptr);
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(
        texture, 0, nullptr, 0.0f, BuildTextureFlags(true, true, true, false, true, false) | TEXFLAG_DEFERRED,
        fileName, 0);
    SetLensFlareSlot(slot, texture.Get());
}

void LoadLensFlareTextures()
{
    static constexpr const char* kFiles[13] = {"flare13.tex", "flare12.tex", "flare11.tex", "flare10.tex",
                                               "flare09.tex", "flare08.tex", "flare07.tex", "flare06.tex",
                                               "flare05.tex", "flare04.tex", "flare03.tex", "flare02.tex",
                                               "flare01.tex"};
    // Progress after the second, fourth, seventh, tenth and thirteenth file.
    static constexpr int kProgressAfter[5] = {2, 4, 7, 10, 13};
    int report = 0;
    // Slot 13 - i fits the number in the file name: i = 0 puts flare13.tex in slot 13 and i = 12
    // puts flare01.tex in slot 1. Slot 0 is not filled here.
    for (int i = 0; i < 13; ++i)
    {
        LoadLensFlareTexture(kFiles[i], 13 - i);
        // Five steps of 0.2: the second file reports 0.2, the seventh 0.6 and the thirteenth 1.0.
        if (report < 5 && i + 1 == kProgressAfter[report])
        {
            ++report;
            ReportWorldLoadProgress(WORLDLOAD_PHASE_VISIBILITY, float(report) * 0.2f);
        }
    }
}

void FreeLensFlareTextures()
{
    // The highest slot is included. Emptying a slot that is already empty does nothing, so a
    // second call has no effect.
    for (int slot = 0; slot <= g_LensFlareTextures.iHighestSlot && slot < LENSFLARE_TEXTURE_SLOTS; ++slot)
        SetLensFlareSlot(slot, nullptr);
}
