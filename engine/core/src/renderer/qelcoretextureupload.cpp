// Serves the resource system's loads of textures and the engine's own texture fills: the texture
// manager's uploads of files (2D, animated, cube maps), memory textures and unloading.
#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturewrappers.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/image.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vtexaniminfo.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

// A macro rather than a function, so that __LINE__ is the line of the GL call being checked and
// not a line inside a helper.
#define QEL_TEXTURE_CHECK() CheckTextureGLError(__LINE__, "qelcoretextureupload.cpp")

// ---------------------------------------------------------------------------------------------------
// The image reader of the uploads

// An Image_cl that remembers the last file it read, so the frames of a multi-image file are decoded
// once, and builds the RGB(A) texels an upload takes from a colour map.
class TextureImage_cl : public Image_cl
{
public:
    ~TextureImage_cl() override { FreeRGB(); }

    // 0 on success, else the image's load result; the same name as the last load answers from the
    // cache. A failed read is not remembered, so a repaired file loads on the next try.
    int Load(const char* fileName, VTextureObject* texture)
    {
        // The cache holds one file, compared by the exact spelling of its name. A hit leaves the
        // image as the last user left it, possibly scaled down, and does not stamp the texture
        // with a file time.
        if (m_bHasLast && std::strcmp(fileName, m_szLastFile) == 0)
        {
            m_bFreshlyLoaded = false;
            return m_iLastResult;
        }
        ClearImage();
        m_iDroppedLevels = 0;
        m_bFreshlyLoaded = true;
        std::snprintf(m_szLastFile, sizeof(m_szLastFile), "%s", fileName);
        int result = IMAGE_LOAD_NOT_FOUND;
        if (IVFileInStream* stream = Quelta::File.Open(fileName))
        {
            // The file time is stored whether or not decoding succeeded. Upload2DTexture compares
            // it with the time on disk to decide if a file that failed is worth another read, so
            // the stamp must not depend on the result.
            result = Image_cl::Load(stream);
            if (texture)
                texture->SetTimeStamp(stream);
            stream->Close();
        }
        // Images with a height map are exempt from the size check here; Upload2DTexture still
        // tests the texture's size before anything reaches GL.
        if (result == IMAGE_LOAD_OK && !HasHeightMap() && !IsPowerOf2())
            Quelta::Error.FatalError("Texture file '%s' has invalid size (non power of two?)", fileName);
        m_bHasLast = result == IMAGE_LOAD_OK;
        m_iLastResult = result;
        return result;
    }

    // width x height texels of red, green, blue (and alpha with an opacity map) from the colour map.
    uint8_t* BuildRGBData(int colorMap)
    {
        // The buffer belongs to the reader and there is just one: each call frees the texels
        // handed out by the call before. Callers store the pointer as not owned and must be done
        // with it before the next call or a Reset.
        FreeRGB();
        ImageMap_cl* colour = GetColorMap(colorMap);
        if (!colour)
            return nullptr;
        // The opacity map decides the texel size, 3 or 4 bytes. PrepareImageMipLevels picks GL_RGB
        // or GL_RGBA from the same HasOpacityMap test, and the two have to agree or GL would read
        // the rows with the wrong stride.
        ImageMap_cl* opacity = HasOpacityMap() ? GetOpacityMap(colorMap) : nullptr;
        const size_t texels = size_t(colour->GetWidth()) * size_t(colour->GetHeight());
        const int bytes = opacity ? 4 : 3;
        m_pRGB = static_cast<uint8_t*>(KestoAlloc_dbg(texels * size_t(bytes), __FILE__, __LINE__));
        const uint8_t* bgr = colour->GetData();
        const uint8_t* alpha = opacity ? opacity->GetData() : nullptr;
        for (size_t i = 0; i < texels; ++i)
        {
            uint8_t* out = m_pRGB + i * size_t(bytes);
            // The colour map stores blue first, so bytes 10, 20, 30 come out as 30, 20, 10.
            out[0] = bgr[i * 3 + 2];
            out[1] = bgr[i * 3 + 1];
            out[2] = bgr[i * 3 + 0];
            if (alpha)
                out[3] = alpha[i];
        }
        return m_pRGB;
    }

    // Forgets the file name as well as the texels, so the next Load reads from disk even for the
    // same name. Levels that still borrow the image's memory are invalid afterwards.
    void Reset()
    {
        m_bHasLast = false;
        m_szLastFile[0] = '\0';
        m_iLastResult = 0;
        m_iDroppedLevels = 0;
        ClearImage();
        FreeRGB();
    }

    // Mip levels the image in memory has been scaled down by since it was read: the frames of a
    // multi-image file share it and must not scale it again.
    int GetDroppedLevels() const { return m_iDroppedLevels; }
    // Scales the image to `levels` levels below its size as read, reading the file again when an
    // earlier texture scaled it further down.
    void DropLevels(int levels, VTextureObject* texture)
    {
        if (levels == m_iDroppedLevels)
            return;
        // Shifting back up restores the size as read: an image of 256 already dropped by 2 levels
        // is 64 wide, and 64 << 2 is 256 again. It is computed before any reload, while
        // m_iDroppedLevels still matches the image in memory.
        const int width = GetWidth() << m_iDroppedLevels, height = GetHeight() << m_iDroppedLevels;
        if (levels < m_iDroppedLevels)
        {
            // Load writes its argument into m_szLastFile, so the name is copied out first to keep
            // source and target from being the same buffer. Clearing m_bHasLast gets past the
            // cache, which would otherwise return the scaled image.
            char name[sizeof(m_szLastFile)];
            std::snprintf(name, sizeof(name), "%s", m_szLastFile);
            m_bHasLast = false;
            if (Load(name, texture) != IMAGE_LOAD_OK)
                return;
        }
        // Scaling down further starts from whatever is in memory, but the target is always derived
        // from the size as read: going from 1 dropped level to 3 on a 256 image asks for 32, not
        // for 128 >> 3.
        if (levels > 0)
            Scale(width >> levels, height >> levels);
        m_iDroppedLevels = levels;
    }

    // True when the last Load went to the file, false when it was answered from the cache. A
    // reload made by DropLevels counts as fresh too.
    bool IsFreshlyLoaded() const { return m_bFreshlyLoaded; }

private:
    void FreeRGB()
    {
        if (m_pRGB)
            KestoDealloc_dbg(m_pRGB);
        m_pRGB = nullptr;
    }

    // Owned here and released through FreeRGB, which also nulls it so that a second release does
    // nothing.
    uint8_t* m_pRGB = nullptr;
    char m_szLastFile[260] = {};
    bool m_bHasLast = false;
    int m_iLastResult = 0;
    int m_iDroppedLevels = 0;
    bool m_bFreshlyLoaded = false;
};

namespace
{
// The shared reader of the 2D uploads; made on the first upload, freed at the video shut-down.
TextureImage_cl* g_pTextureImage = nullptr;

// Indexed by the image's own raw format number, so the order of the entries is part of the
// contract with the image class. Several numbers share GL_RGB5, which means the number can't be
// recovered from the GL format.
constexpr unsigned int kRawFormats[] = {0,
                                        GL_RGB,
                                        GL_RGBA,
                                        GL_BGR_EXT,
                                        GL_BGRA_EXT,
                                        GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                        GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                        GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                                        GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
                                        GL_COLOR_INDEX,
                                        GL_RGB5,
                                        GL_RGB5,
                                        GL_RGB5,
                                        GL_RGBA4};

unsigned int RawFormat(int index)
{
    // A number outside the table gives 0, the same as entry 0, instead of reading past the end.
    return index >= 0 && index < int(sizeof(kRawFormats) / sizeof(kRawFormats[0])) ? kRawFormats[index] : 0;
}

void ClearLevels(TextureMipLevel_t* levels, int count)
{
    for (int i = 0; i < count; ++i)
        levels[i].Clear();
}

// A mipmap minification filter becomes the plain one; the flag word stays.
void DropMipmapFilter(VTextureObject* texture)
{
    // A GL texture with a mipmap filter but only level 0 is incomplete and isn't sampled, so
    // uploads that end up with a single level must come through here.
    if (texture->GetMinFilter() >= VTEXFILTER_NEAREST_MIPMAP_NEAREST)
        texture->SetFiltering(texture->GetMagFilter(), 0);
}

} // namespace

// Returns true only when a name was made; an existing name is left alone, which lets every upload
// path call this without checking first. The new name has no storage until an upload specifies a
// level.
bool VTextureManager::EnsureTextureName(VTextureObject* texture)
{
    if (!texture || texture->m_handle)
        return false;
    GLuint name = 0;
    g_GL.GenTextures(1, &name);
    QEL_TEXTURE_CHECK();
    texture->m_handle = name;
    // A fresh GL name starts with GL's default filter and wrap state, so the texture's own
    // settings have to be applied to it again.
    texture->SetStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
    // The unit records hold object pointers, not GL names. A record left from before this name
    // existed would claim the texture is bound although GL has never seen the new name.
    UnbindFromAllUnits(texture);
    return true;
}

// Owned data is freed with KestoDealloc_dbg, so a buffer passed with own set must come from the
// matching allocator. Passing the current pointer again frees nothing and only changes who owns
// it.
void TextureMipLevel_t::SetData(uint8_t* newData, bool own)
{
    if (owned && data && data != newData)
        KestoDealloc_dbg(data);
    data = newData;
    owned = own ? 1 : 0;
}

void TextureMipLevel_t::Clear()
{
    SetData(nullptr, false);
    width = height = 0;
    size = 0;
    palette = nullptr;
    paletteSize = 0;
}

// The pointer is nulled because a later Upload2DTexture makes a new reader whenever it finds none.
// Calling this twice, or before any upload, is harmless since deleting null does nothing.
void VTextureManager::ReleaseImageReader()
{
    delete g_pTextureImage;
    g_pTextureImage = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Resource operations

int VTextureManager::ReloadSingleResource(VManagedResource* resource)
{
    VASSERT_TEXT(resource != nullptr, "pResource");
    if (!resource)
        return 0;
    auto* texture = static_cast<VTextureObject*>(resource);
    // The result is 1 for success and 0 for failure. A 3D texture has no file upload here and
    // reports success without any work.
    switch (texture->GetTextureType())
    {
    case VTEXTYPE_2D: return Upload2DTexture(texture) ? 1 : 0;
    case VTEXTYPE_CUBEMAP: return UploadCubeMapTexture(texture) ? 1 : 0;
    case VTEXTYPE_3D: return 1;
    default: VASSERT_TEXT(false, "unknown texture type"); return 0;
    }
}

int VTextureManager::UnloadSingleResource(VManagedResource* resource)
{
    VASSERT_TEXT(resource != nullptr, "pResource");
    if (!resource)
        return 0;
    auto* texture = static_cast<VTextureObject*>(resource);
    // For an ordinary loaded texture this already deletes the name and zeroes the handle, so the
    // block below finds nothing. It returns early for textures that are always resident or not
    // loaded, and those are the ones the block picks up.
    UnloadTexture(texture);
    // Only a purge unloads an always-resident texture: its GL name goes with it.
    if (texture->m_handle)
    {
        UnbindFromAllUnits(texture);
        g_GL.DeleteTextures(1, &texture->m_handle);
        texture->m_handle = 0;
    }
    return 1;
}

void VTextureManager::UnloadTexture(VTextureObject* texture)
{
    if (!texture || !texture->IsLoaded() || texture->IsAlwaysResident())
        return;
    // Unbinding comes before deletion: GL is free to hand the deleted number out again, and a unit
    // record still pointing at this object would then describe a binding that no longer exists.
    UnbindFromAllUnits(texture);
    if (texture->m_handle)
    {
        g_GL.DeleteTextures(1, &texture->m_handle);
        QEL_TEXTURE_CHECK();
    }
    texture->m_handle = 0;
    // With the format cleared, the next upload chooses one again from the file and the load flags
    // instead of keeping the one used last time.
    texture->SetInternalFormat(0);
    texture->CalculateInternalSize(true);
}

void VTextureManager::UnbindFromAllUnits(VTextureObject* texture)
{
    if (!texture)
        return;
    // The smaller of the two counts bounds the loop, since the hardware may report more units than
    // the record arrays can hold.
    const int units = m_numTexUnits < MAX_TEXTURE_UNITS ? m_numTexUnits : MAX_TEXTURE_UNITS;
    for (int unit = 0; unit < units; ++unit)
    {
        // Only the record array of the texture's own type is searched, so bindings of other
        // targets on the same unit are untouched.
        switch (texture->GetTextureType())
        {
        case VTEXTYPE_2D:
            if (m_pBoundTexture2D[unit] == texture)
                BindTexture2D(nullptr, unit);
            break;
        case VTEXTYPE_3D:
            if (m_pBoundTexture3D[unit] == texture)
                BindTexture3D(nullptr, unit);
            break;
        case VTEXTYPE_CUBEMAP:
            if (m_pBoundTextureCubeMap[unit] == texture)
                BindTextureCubeMap(nullptr, unit);
            break;
        default: break;
        }
    }
}

void VTextureManager::SetMaxAnisotropy(float anisotropy, bool apply)
{
    // Written as a negated comparison so that NaN fails it too and becomes 1, just as 0.5 does.
    if (!(anisotropy >= 1.0f))
        anisotropy = 1.0f;
    const bool changed = anisotropy != m_fMaxAnisotropy;
    m_fMaxAnisotropy = anisotropy;
    // The value is stored even when nothing is applied: PrepareImageMipLevels reads it for
    // textures loaded later. The walk over the existing ones is skipped if the value did not
    // change or the driver lacks the extension.
    if (!apply || !changed || !GLExtensions.texture_filter_anisotropic)
        return;
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        if (texture && texture->IsUsed())
            texture->SetAnisotropy(anisotropy);
    }
}

// ---------------------------------------------------------------------------------------------------
// Levels of an image

void VTextureManager::PrepareImageMipLevels(VTextureObject* texture, Image_cl& image, unsigned int& format,
                                            int colorMap, int& levelCount, TextureMipLevel_t* levels,
                                            bool& mipmapsWanted)
{
    // The size as read: the shared image may already be scaled for an earlier frame of its file.
    auto* reader = static_cast<TextureImage_cl*>(&image);
    int width = image.GetWidth() << reader->GetDroppedLevels();
    int height = image.GetHeight() << reader->GetDroppedLevels();
    texture->SetTextureSize(width, height);
    if (GLExtensions.texture_filter_anisotropic && m_fMaxAnisotropy != 1.0f)
        texture->SetAnisotropy(m_fMaxAnisotropy);

    // The number of top levels to leave out, limited by the shorter side so that it never shrinks
    // below one texel. For 256 x 64 the loop stops at log 6: a detail setting of 2 gives 64 x 16,
    // while a setting of 8 is cut to 6 and gives 4 x 1.
    int skip = 0;
    if (!(texture->GetLoadFlags() & TEXFLAG_FULL_RESOLUTION) && m_iTextureDetail > 0)
    {
        const int side = width < height ? width : height;
        int log = 0;
        while ((1 << log) < side)
            ++log;
        skip = m_iTextureDetail < log ? m_iTextureDetail : log;
    }
    texture->SetMipLevelsSkipped(skip);

    // Raw maps are handed to GL as stored where possible. Any branch that finds them unusable sets
    // this back to true, and the image is then decoded to plain RGB(A) texels further down.
    bool decode = true;
    if (image.HasRawMaps())
    {
        format = RawFormat(image.GetRawMapsFormat());
        const bool dxt = IsDXTFormat(format);
        // Compressed blocks can't serve a texture that asks to be uncompressed; these stay on the
        // decoding path with all levels still empty.
        if (!((texture->GetLoadFlags() & TEXFLAG_UNCOMPRESSED) && dxt))
        {
            decode = false;
            if (!texture->GetInternalFormat())
                texture->SetInternalFormat(ChooseInternalFormat(
                    format, texture->GetLoadFlags() | (dxt ? 0u : TEXFLAG_UNCOMPRESSED)));
            const int rawCount = image.GetRawNumMipMaps();
            // A paletted image without smaller levels is used at full size rather than scaled.
            if (rawCount < 1 && GetPaletteSize(texture->GetInternalFormat()))
                skip = 0;
            if (mipmapsWanted)
            {
                // rawCount leaves out the full-size level, hence the + 1. With 8 smaller levels
                // and 2 skipped, 7 remain and are read from raw levels 2 to 8. With 1 smaller
                // level and 1 skipped a single level remains, so mipmapping is given up and the
                // image is decoded and scaled instead.
                levelCount = rawCount + 1 - skip;
                if (levelCount < 2)
                {
                    levelCount = 1;
                    DropMipmapFilter(texture);
                    mipmapsWanted = false;
                    if (skip > 0)
                        decode = true;
                }
            }
            else
            {
                levelCount = 1;
                // Without mipmaps one raw level is enough, but it has to be the one at index skip.
                // If the file stops before it, the smaller size can only come from scaling the
                // decoded image.
                if (skip > rawCount)
                    decode = true;
            }
            if (!decode && levelCount > MAX_TEXTURE_MIP_LEVELS)
                levelCount = MAX_TEXTURE_MIP_LEVELS;
            for (int i = 0; !decode && i < levelCount; ++i)
            {
                const ImageRawLevel_t raw = image.GetRawMapData(colorMap, skip + i);
                TextureMipLevel_t& mip = levels[i];
                // The levels borrow the image's memory. They stay valid only while the image is
                // neither loaded again nor cleared.
                mip.SetData(const_cast<uint8_t*>(raw.m_pData), false);
                mip.width = uint16_t(raw.m_iWidth);
                mip.height = uint16_t(raw.m_iHeight);
                mip.size = raw.m_iSize;
                VASSERT_TEXT(mip.data, "mip->data");
                VASSERT_TEXT(raw.m_iWidth > 0 && raw.m_iWidth <= 4096, "width>0 && width<=4096");
                VASSERT_TEXT(raw.m_iHeight > 0 && raw.m_iHeight <= 4096, "height>0 && height<=4096");
                // A missing level ends the chain at the levels found so far. If the very first is
                // missing the count becomes 0, which the callers treat as a failed load.
                if (!mip.data)
                {
                    levelCount = i;
                    break;
                }
            }
            // 1024 bytes are 256 palette entries of 4 bytes, stored in front of the texels of raw
            // level 0 only. When that level is skipped the palette is still fetched from it, and
            // the level used needs no offset; otherwise the data pointer is moved past the
            // palette.
            if (!decode && GetPaletteSize(texture->GetInternalFormat()) == 1024 && levelCount > 0)
            {
                if (m_bNoPalettedTextures)
                {
                    // The paletted format was already set above and would survive into the
                    // decoding path, so it is cleared to let a format for RGB(A) texels be chosen.
                    texture->SetInternalFormat(0);
                    decode = true;
                }
                else if (skip > 0)
                {
                    levels[0].palette = image.GetRawMapData(colorMap, 0).m_pData;
                    levels[0].paletteSize = 1024;
                }
                else
                {
                    levels[0].palette = levels[0].data;
                    levels[0].paletteSize = 1024;
                    levels[0].SetData(levels[0].data + 1024, false);
                }
            }
            // Raw pointers collected before decoding was decided must go, because decoding fills
            // level 0 alone. They are borrowed, so nothing is freed.
            if (decode)
                ClearLevels(levels, MAX_TEXTURE_MIP_LEVELS);
        }
    }
    if (decode)
    {
        // The image must be scaled before BuildRGBData copies it, since the level's width and
        // height below are those of the scaled image.
        reader->DropLevels(skip, texture);
        width >>= skip;
        height >>= skip;
        const bool alpha = image.HasOpacityMap();
        format = alpha ? GL_RGBA : GL_RGB;
        levelCount = 1;
        TextureMipLevel_t& mip = levels[0];
        mip.SetData(reader->BuildRGBData(colorMap), false);
        mip.width = uint16_t(width);
        mip.height = uint16_t(height);
        mip.size = width * height * (alpha ? 4 : 3);
        mip.palette = nullptr;
        mip.paletteSize = 0;
        if (!mipmapsWanted)
            DropMipmapFilter(texture);
        // A compressed format kept from earlier contradicts the uncompressed flag, so it is
        // dropped and chosen again below. Without that flag it may stay: the format of the texels
        // then differs from it, and the upload treats them as texels, not as blocks.
        if (texture->GetInternalFormat() && IsDXTFormat(texture->GetInternalFormat()) &&
            (texture->GetLoadFlags() & TEXFLAG_UNCOMPRESSED))
            texture->SetInternalFormat(0);
    }
    if (!texture->GetInternalFormat())
        texture->SetInternalFormat(ChooseInternalFormat(format, texture->GetLoadFlags()));
}

// ---------------------------------------------------------------------------------------------------
// Modifiers

uint8_t* ColorKeyModifier(VTextureObject* texture, int bitsPerPixel, uint8_t* data, int, int, int width,
                          int height, int mipLevel, unsigned int& internalFormat, float parameter)
{
    (void)texture;
    (void)mipLevel;
    (void)parameter;
    // Both branches return a new buffer that the caller takes over, and leave the input untouched.
    // The key is near-black: a texel is transparent when each of its channels is below 2.
    const size_t texels = size_t(width) * size_t(height);
    if (bitsPerPixel == 8)
    {
        auto* out = static_cast<uint8_t*>(KestoAlloc_dbg(texels * 2, __FILE__, __LINE__));
        for (size_t i = 0; i < texels; ++i)
        {
            out[i * 2] = data[i];
            // One byte per texel becomes a pair of value and alpha: 1 gives (1, 0) and 2 gives (2,
            // 255).
            out[i * 2 + 1] = data[i] < 2 ? 0 : 255;
        }
        internalFormat = GL_LUMINANCE_ALPHA;
        return out;
    }
    // The step is 3 for 24-bit and 4 for 32-bit input. An alpha byte in the input is skipped and
    // replaced by the key's result, so (1, 0, 1) gets alpha 0 and (2, 0, 0) gets 255.
    const size_t step = size_t(bitsPerPixel / 8);
    auto* out = static_cast<uint8_t*>(KestoAlloc_dbg(texels * 4, __FILE__, __LINE__));
    for (size_t i = 0; i < texels; ++i)
    {
        const uint8_t* in = data + i * step;
        out[i * 4] = in[0];
        out[i * 4 + 1] = in[1];
        out[i * 4 + 2] = in[2];
        out[i * 4 + 3] = (in[0] < 2 && in[1] < 2 && in[2] < 2) ? 0 : 255;
    }
    internalFormat = GL_RGBA;
    return out;
}

void VTextureManager::ApplyTextureModifier(VTextureObject* texture, VTexModifierFunc_t modifier,
                                           TextureMipLevel_t* levels, int levelCount, unsigned int& format)
{
    if (!texture || !modifier)
        return;
    // Taken before the loop because the modifiers are told the depth of the incoming texels, while
    // format is rewritten at the end to describe what they returned.
    const int bits = GetFormatBitsPerPixel(format);
    unsigned int internalFormat = texture->GetInternalFormat();
    for (int i = 0; i < levelCount; ++i)
    {
        // internalFormat goes in by reference, so a modifier can name the format its result needs.
        // The same variable is passed for each level, so a later level sees what the earlier one
        // set.
        uint8_t* data = modifier(texture, bits, levels[i].data, 0, 0, levels[i].width, levels[i].height, i,
                                 internalFormat, texture->GetModifierParameter());
        VASSERT_TEXT(data, "new_data");
        // The returned buffer is marked as owned and later freed with KestoDealloc_dbg, so a
        // modifier must return a new allocation and not the pointer it was given. On null the
        // level keeps its old data.
        if (data)
            levels[i].SetData(data, true);
    }
    texture->SetInternalFormat(internalFormat);
    if (internalFormat)
    {
        // GL wants the layout of the texels separately from the storage format. Sized storage
        // formats are mapped to their plain layout; for names that serve as both, such as GL_RGBA
        // or GL_LUMINANCE_ALPHA from ColorKeyModifier, the default case applies.
        switch (internalFormat)
        {
        case GL_INTENSITY: format = GL_LUMINANCE; break;
        case GL_RGB5:
        case GL_RGB8: format = GL_RGB; break;
        case GL_RGBA4:
        case GL_RGBA8: format = GL_RGBA; break;
        case GL_SIGNED_HILO_NV: format = GL_HILO_NV; break;
        case GL_SIGNED_RGBA_NV: format = GL_RGBA; break;
        case GL_SIGNED_RGB_NV: format = GL_RGB; break;
        case GL_SIGNED_LUMINANCE_NV: format = GL_LUMINANCE; break;
        default: format = internalFormat; break;
        }
        return;
    }
    // No storage format was set by anyone, so the texels are taken to have kept their depth, and
    // the layout follows from the bits alone.
    switch (bits)
    {
    case 8: format = GL_LUMINANCE; break;
    case 24: format = GL_RGB; break;
    case 32: format = GL_RGBA; break;
    default: Quelta::Error.FatalError("Invalid colordepth : %d", bits); return;
    }
    texture->SetInternalFormat(ChooseInternalFormat(format, texture->GetLoadFlags()));
}

// ---------------------------------------------------------------------------------------------------
// 2D textures

namespace
{
bool HasExtension(const char* name, const char* extension)
{
    const char* dot = std::strrchr(name, '.');
    // The last dot counts and case is ignored, so "a.b.TEXANIM" matches "texanim". A name without
    // a dot never matches.
    return dot && kstricmp(dot + 1, extension) == 0;
}

void UploadLevel(const TextureMipLevel_t& mip, int level, unsigned int internalFormat, unsigned int format,
                 unsigned int type, bool precompressed)
{
    // Compressed blocks are described by their storage format alone, so format and type matter
    // only for the texel path.
    if (precompressed)
        CompressedTexImage2DWrapper(GL_TEXTURE_2D, level, internalFormat, mip.width, mip.height, mip.data);
    else
        TexImage2DWrapper(GL_TEXTURE_2D, level, internalFormat, mip.width, mip.height, 0, format, type,
                          mip.data);
}
} // namespace

bool VTextureManager::Upload2DTexture(VTextureObject* texture)
{
    if (!texture || texture->GetParentManager() != this || GetResourceIndex(texture) < 0)
    {
        Quelta::Error.FatalError("Tried to upload invalid texture object address 0x%x!",
                                 unsigned(reinterpret_cast<uintptr_t>(texture)));
        return false;
    }
    // Textures filled by the engine have no file to read. Reporting success keeps their contents.
    if (texture->IsLoaded() || texture->GetSourceKind() == VTEXSOURCE_ENGINE)
        return true;
    const char* name = texture->GetPathName();
    if (!name[0] || !Quelta::File.Exists(name))
        return false;
    if (!g_pTextureImage)
        g_pTextureImage = new TextureImage_cl();
    TextureImage_cl& image = *g_pTextureImage;
    TextureMipLevel_t levels[MAX_TEXTURE_MIP_LEVELS];
    // A local copy of the flag: PrepareImageMipLevels may switch it off when the file has too few
    // levels, and the choice of upload below follows the result, not the flag.
    bool mipmapsWanted = (texture->GetLoadFlags() & TEXFLAG_MIPMAPS) != 0;

    // An animation file has no texels of its own. Its frames are separate textures with their own
    // uploads, so this branch returns without creating a GL name.
    if (HasExtension(name, "texanim"))
    {
        texture->SetSourceKind(VTEXSOURCE_TEXANIM_FILE);
        LoadTexAnimFile(texture);
        texture->FlagAsLoaded();
        texture->CalculateInternalSize(true);
        return true;
    }

    unsigned int format = 0;
    int levelCount = 0;
    int colorMaps = 0;
    bool hasOpacity = false;
    const int kind = texture->GetSourceKind();
    if (kind == VTEXSOURCE_IMAGE_FILE || kind == VTEXSOURCE_ANIMATION_FRAME)
    {
        // A file that could not be read is read again only once it changed.
        VFileTime now;
        if (texture->HasLoadFailed() &&
            (!Quelta::File.GetManager()->GetTimeStamp(name, now) || now == texture->GetTimeStamp()))
            return false;
        texture->ClearLoadFailure();
        if (image.Load(name, texture) != IMAGE_LOAD_OK || image.GetColorMapCount() < 1)
        {
            texture->SetLoadFailed();
            return false;
        }
        colorMaps = image.GetColorMapCount();
        // A plain image shows colour map 0, while an animation frame takes the map of its own
        // index from the same file. The index is checked because the file may hold fewer maps than
        // when the frame was made.
        const int map = kind == VTEXSOURCE_ANIMATION_FRAME ? texture->GetFrameIndex() : 0;
        if (map >= colorMaps)
            return false;
        hasOpacity = image.HasOpacityMap();
        PrepareImageMipLevels(texture, image, format, map, levelCount, levels, mipmapsWanted);
        // The contents can be read from the file again, so the texture may be unloaded when memory
        // is needed.
        texture->EnableUnloading();
    }
    else if (kind == VTEXSOURCE_RAW_FILE)
    {
        format = GL_RGB;
        // The texels are taken over by the level and freed by ClearLevels. They are counted as
        // three bytes each, so 64 x 64 is 12288 bytes.
        levels[0].SetData(texture->GetDataFromRawFile(), true);
        VASSERT_TEXT(levels[0].data, "mipmaps[0].data");
        if (!levels[0].data)
            return false;
        levels[0].width = uint16_t(texture->GetTextureWidth());
        levels[0].height = uint16_t(texture->GetTextureHeight());
        levels[0].size = levels[0].width * levels[0].height * 3;
        levelCount = 1;
        if (!texture->GetInternalFormat())
            texture->SetInternalFormat(ChooseInternalFormat(format, texture->GetLoadFlags()));
        if (!mipmapsWanted)
            DropMipmapFilter(texture);
        texture->EnableUnloading();
    }
    if (levelCount < 1)
        return false;

    // This tests the size stored in the texture, which for images is the size before levels were
    // skipped. The levels are cleared first because some of them may own their data.
    if (!IsPowerOfTwo(texture->GetTextureWidth()) || !IsPowerOfTwo(texture->GetTextureHeight()))
    {
        ClearLevels(levels, MAX_TEXTURE_MIP_LEVELS);
        Quelta::Error.FatalError("Texture %s has invalid dimensions.", name);
        return false;
    }

    // An image with its own opacity map keeps that alpha; the key is only for images without one.
    if ((texture->GetLoadFlags() & TEXFLAG_COLORKEY) && !hasOpacity)
    {
        if (IsColorKeyFormat(format))
        {
            // The keyed texels go up uncompressed in the format the key makes.
            texture->SetInternalFormat(0);
            ApplyTextureModifier(texture, ColorKeyModifier, levels, levelCount, format);
        }
        else
            Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_COLORKEY_FAILED, name);
    }
    // Runs after the colour key, so a modifier on a keyed texture receives the keyed texels and
    // the format that goes with them.
    if (texture->GetModifierFunction())
        ApplyTextureModifier(texture, texture->GetModifierFunction(), levels, levelCount, format);

    EnsureTextureName(texture);
    texture->FlagAsLoaded();
    texture->CalculateInternalSize(true);
    BindTexture2D(texture, m_iActiveTextureUnit);

    const unsigned int internalFormat = texture->GetInternalFormat();
    const unsigned int type = GetFormatDataType(internalFormat);
    // Only blocks that already have the storage format may go up as they are. RGB texels headed
    // for DXT1 storage have a different format here and take the ordinary path.
    const bool precompressed = format == internalFormat && IsDXTFormat(format);
    // The palette is set on the texture currently bound, so this has to follow the bind above.
    if (levels[0].palette && g_GL.glColorTableEXT)
        reinterpret_cast<PFNGLCOLORTABLEEXTPROC>(g_GL.glColorTableEXT)(GL_TEXTURE_2D, GL_RGBA8, 256, GL_RGBA,
                                                                       GL_UNSIGNED_BYTE, levels[0].palette);
    // Three cases: levels from the file go up one by one; a single level of texels with mipmaps
    // wanted has the rest built from it; anything else uploads level 0 alone.
    if (mipmapsWanted && levelCount > 1)
        for (int i = 0; i < levelCount; ++i)
            UploadLevel(levels[i], i, internalFormat, format, type, precompressed);
    else if (mipmapsWanted && !precompressed)
        BuildMipmaps2D(GL_TEXTURE_2D, internalFormat, levels[0].width, levels[0].height, format, type,
                       levels[0].data);
    else
        UploadLevel(levels[0], 0, internalFormat, format, type, precompressed);
    QEL_TEXTURE_CHECK();
    BindTexture2D(texture, m_iActiveTextureUnit);
    // Must come before the frames below are loaded. The levels may borrow the shared reader's
    // buffer, which any further upload through that reader replaces.
    ClearLevels(levels, MAX_TEXTURE_MIP_LEVELS);

    // Further colour maps in the file become animation frames. This happens once per texture: when
    // it is uploaded again after an unload, the existing animation info is kept.
    if (kind == VTEXSOURCE_IMAGE_FILE && m_bAnimationFrames && colorMaps > 1 &&
        !texture->GetTextureAnimInfo())
    {
        // Map 0 is the image of this texture itself, so the loop creates textures from map 1 on.
        auto* info = new TextureAnimInfo_t();
        texture->SetTextureAnimInfo(info);
        info->AllocFrames(colorMaps);
        info->m_eFill = TEXANIM_FILL_IMAGE;
        for (int i = 1; i < colorMaps; ++i)
        {
            VTextureObject* frame = CreateStandardTexture();
            info->SetFrameSlot(i - 1, frame);
            frame->CopyPropertiesFrom(*texture);
            frame->SetPathName(name, false);
            frame->SetFilename(name);
            frame->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
            // This kind makes the frame's own upload pick its map by frame index, and keeps that
            // upload from creating frames in turn.
            frame->SetSourceKind(VTEXSOURCE_ANIMATION_FRAME);
            frame->SetFrameIndex(i);
            // CopyPropertiesFrom may bring the parent's storage format along; with 0 the frame
            // chooses from its own data.
            frame->SetInternalFormat(0);
            if (m_bUploadFramesAtOnce)
                frame->EnsureLoaded();
        }
        info->m_eType = image.AnimType();
        info->m_bMorphing = image.TexMorphing();
        info->m_iStartStatus = image.AnimStartStatus();
        // The timing is a duration in milliseconds and is turned into a rate: 50 gives 20 frames
        // per second. Zero or less gives 0 and avoids the division.
        info->m_fFrameRate = image.AnimTiming() > 0 ? 1000.0f / float(image.AnimTiming()) : 0.0f;
    }
    if (image.IsFreshlyLoaded())
        image.Reset();
    return true;
}

namespace
{
// The texture animation files being read, outermost first: a frame that names one of them would
// read it again without end, so it is left out.
constexpr int kMaxTexAnimNesting = 8;
// Works as a stack, with g_iTexAnimsReading as the number of valid entries; LoadTexAnimFile pushes
// before it loads frames and pops afterwards. Entries at or above the count are stale and must not
// be read.
VTextureObject* g_pTexAnimsReading[kMaxTexAnimNesting] = {};
int g_iTexAnimsReading = 0;

bool IsTexAnimBeingRead(const VTextureObject* texture)
{
    for (int i = 0; i < g_iTexAnimsReading; ++i)
        if (g_pTexAnimsReading[i] == texture)
            return true;
    return false;
}
} // namespace

bool VTextureManager::LoadTexAnimFile(VTextureObject* texture)
{
    // Reached again through its own frames: the outer read leaves that frame out.
    if (IsTexAnimBeingRead(texture))
        return false;
    // Checked before anything is written, since one more entry would run past the array. A chain
    // of eight files inside each other is still read; the ninth is refused.
    if (g_iTexAnimsReading == kMaxTexAnimNesting)
    {
        Quelta::Error.Warning("Texture animation '%s' is nested in more than %d other ones: not read",
                              texture->GetPathName(), kMaxTexAnimNesting);
        return false;
    }
    VTexAnimInfo file;
    if (file.LoadFromFile(texture->GetPathName(), Quelta::File.GetManager()) != 0)
        return false;
    texture->EnableUnloading();
    // Attached to the texture before the frames are read, with a slot for each frame the file
    // lists.
    auto* info = new TextureAnimInfo_t();
    texture->SetTextureAnimInfo(info);
    info->AllocFrames(file.GetFrameCount());
    info->m_eType = ANIMTYPE_LOOP;
    info->m_eFill = TEXANIM_FILL_FILE;
    char dir[260];
    char path[260];
    VFileHelper::GetFileDir(texture->GetPathName(), dir);
    // Pushed only after the last early return, and the loop below leaves no other way than through
    // its end, so the single decrement after it keeps the stack balanced.
    g_pTexAnimsReading[g_iTexAnimsReading++] = texture;
    for (int i = 0; i < file.GetFrameCount(); ++i)
    {
        const char* frameFile = nullptr;
        float speed = 0.0f;
        // Frame names are relative to the directory of the animation file. An entry that can't be
        // read, or whose path can't be put together, is skipped and the others keep their index.
        if (!file.GetFrame(i, frameFile, speed) || !VFileHelper::CombineDirAndFile(path, dir, frameFile))
            continue;
        VTextureObjectPtr frame;
        const bool loaded = LoadTextureFile(frame, 0, nullptr, 0.0f, texture->GetLoadFlags(), path, 0);
        // Tested before the load result, because a frame that is one of the files on the stack
        // must not be stored however its load ended. This also catches longer loops, where file A
        // names B and B names A.
        if (frame && IsTexAnimBeingRead(frame.Get()))
        {
            Quelta::Error.Warning("Texture animation '%s': frame '%s' leads back to it and is left out",
                                  texture->GetPathName(), path);
            continue;
        }
        if (loaded)
        {
            info->SetFrameSlot(i, frame.Get());
            info->SetFrameSpeed(i, speed);
        }
    }
    --g_iTexAnimsReading;
    info->m_fFrameRate = 0.2f;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Cube maps from files

namespace
{
// The order fixes which image becomes which side: it applies to the raw maps of a single file as
// well as to the names in a list.
constexpr GLenum kCubeFaces[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                                  GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                                  GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z};

bool LoadFace(TextureImage_cl& image, const char* name, VTextureObject* texture)
{
    return Quelta::File.Exists(name) && image.Load(name, texture) == IMAGE_LOAD_OK;
}
} // namespace

// The path takes one of two forms: a single file holding six raw maps, or a list such as
// "|a|b|c|d|e|f" with one file per face. Both fill one level per face, and the GL work starts only
// once all six are accepted, so a failed load creates no name.
bool VTextureManager::UploadCubeMapTexture(VTextureObject* texture)
{
    if (texture->IsLoaded())
        return true;
    const char* name = texture->GetPathName();
    // Local readers instead of the shared one: each level borrows memory from its image, and the
    // levels of all faces must stay valid together until the uploads at the end.
    TextureImage_cl images[6];
    TextureMipLevel_t levels[6][MAX_TEXTURE_MIP_LEVELS];
    unsigned int formats[6] = {};
    int faceSize = 0;
    auto clearAll = [&]()
    {
        for (auto& face : levels)
            ClearLevels(face, MAX_TEXTURE_MIP_LEVELS);
    };
    if (name[0] != '|')
    {
        TextureImage_cl& image = images[0];
        if (!name[0] || !LoadFace(image, name, texture) || !image.HasRawMaps() ||
            image.GetRawMapsType() != IMAGE_RAWTYPE_CUBEMAP || image.GetRawMapCount() < 6)
            return false;
        for (int face = 0; face < 6; ++face)
        {
            int count = 0;
            // Kept false for each face, so just one level is prepared and uploaded.
            bool mipmaps = false;
            PrepareImageMipLevels(texture, image, formats[face], face, count, levels[face], mipmaps);
            if (count < 1)
            {
                clearAll();
                return false;
            }
        }
        faceSize = levels[0][0].width;
    }
    else
    {
        const char* cursor = name + 1;
        for (int face = 0; face < 6; ++face)
        {
            // The last name has no bar after it and runs to the end of the string. For a list that
            // is too short, as in "|a|b", the cursor then stands on the terminator, the third
            // length is 0 and the load fails. Names after the sixth are ignored.
            const char* end = std::strchr(cursor, '|');
            const size_t length = end ? size_t(end - cursor) : std::strlen(cursor);
            char file[260];
            // The limit leaves room for the terminator, so a name may have 259 characters at most.
            if (length == 0 || length >= sizeof(file))
            {
                clearAll();
                return false;
            }
            std::memcpy(file, cursor, length);
            file[length] = '\0';
            cursor = end ? end + 1 : cursor + length;
            TextureImage_cl& image = images[face];
            if (!LoadFace(image, file, texture) || image.GetColorMapCount() < 1)
            {
                clearAll();
                return false;
            }
            int count = 0;
            bool mipmaps = false;
            PrepareImageMipLevels(texture, image, formats[face], 0, count, levels[face], mipmaps);
            const TextureMipLevel_t& mip = levels[face][0];
            if (face == 0)
                faceSize = mip.width;
            // GL requires cube faces to be square and of equal size. The comparison uses the
            // prepared level, after any levels were skipped.
            if (count < 1 || mip.width != mip.height || mip.width != faceSize)
            {
                clearAll();
                return false;
            }
        }
    }
    // PrepareImageMipLevels stored the size as read; from here on the texture reports the size
    // really uploaded.
    texture->SetTextureSize(faceSize, faceSize);
    if (!IsPowerOfTwo(faceSize))
    {
        clearAll();
        Quelta::Error.FatalError("Texture %s has invalid dimensions.", name);
        return false;
    }
    EnsureTextureName(texture);
    texture->FlagAsLoaded();
    // Cube maps go up through unit 0, unlike the 2D uploads, which use the currently active unit.
    SetActiveTextureUnit(0);
    DisableTexture2DUnit(0);
    EnableTextureCubeMapUnit(0);
    BindTextureCubeMap(texture, 0);
    if (!texture->GetInternalFormat())
        texture->SetInternalFormat(ChooseInternalFormat(formats[5], texture->GetLoadFlags()));
    const unsigned int internalFormat = texture->GetInternalFormat();
    for (int face = 0; face < 6; ++face)
    {
        const TextureMipLevel_t& mip = levels[face][0];
        // Decided for each face, as the six files may differ in format while the texture has one
        // storage format.
        const bool precompressed = formats[face] == internalFormat && IsDXTFormat(internalFormat);
        if (precompressed)
        {
            // Blocks of a face go up as they are (the wrapper only takes texels).
            const int side = faceSize < 4 ? 4 : faceSize;
            // Blocks cover 4 x 4 texels, so a smaller face still takes a whole one: at 4 bits per
            // texel a 2 x 2 face needs 4 * 4 * 4 / 8 = 8 bytes.
            const int bytes = side * side * GetFormatBitsPerPixel(internalFormat) / 8;
            if (g_GL.CompressedTexImage2DARB)
                g_GL.CompressedTexImage2DARB(kCubeFaces[face], 0, internalFormat, faceSize, faceSize, 0,
                                             bytes, mip.data);
        }
        else
            TexImage2DWrapper(kCubeFaces[face], 0, internalFormat, faceSize, faceSize, 0, formats[face],
                              GetFormatDataType(internalFormat), mip.data);
        QEL_TEXTURE_CHECK();
    }
    texture->CalculateInternalSize(true);
    DisableTextureCubeMapUnit(0);
    BindTextureCubeMap(nullptr, 0);
    clearAll();
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Render targets and memory textures

void VTextureManager::PrepareRenderTargetTexture(VTextureObject* texture, unsigned int format)
{
    // Turns the texture into an uncompressed one without mipmaps and gives it a new GL name. No
    // storage is specified, so the caller has to do that before the texture is used.
    texture->CalculateInternalSize(false);
    // Comes before EnsureUnloaded because textures filled from memory have unloading disabled, and
    // the old name has to go.
    texture->EnableUnloading();
    texture->EnsureUnloaded();
    if (!texture->GetInternalFormat())
        texture->SetInternalFormat(ChooseInternalFormat(format, texture->GetLoadFlags()));
    VASSERT_TEXT(texture->m_handle == 0, "thistex->m_handle == 0");
    const unsigned int internalFormat = texture->GetInternalFormat();
    // Storage written to texel by texel can't be DXT, so a plain format of 8 bits per channel
    // takes its place. The flags below are changed to match, otherwise a later choice of format
    // could bring compression or mipmaps back.
    if (internalFormat == GL_COMPRESSED_RGB_S3TC_DXT1_EXT ||
        internalFormat == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT)
        texture->SetInternalFormat(GL_RGB8);
    else if (internalFormat == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT ||
             internalFormat == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT)
        texture->SetInternalFormat(GL_RGBA8);
    texture->SetLoadFlags((texture->GetLoadFlags() & ~TEXFLAG_MIPMAPS) | TEXFLAG_UNCOMPRESSED);
    DropMipmapFilter(texture);
    texture->CalculateInternalSize(true);
    if (!texture->m_handle)
    {
        g_GL.GenTextures(1, &texture->m_handle);
        QEL_TEXTURE_CHECK();
    }
    texture->SetStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
}

// Creates a texture from texels in memory, or refills the one that result already holds. The
// caller keeps ownership of data; it is only read during the call.
void VTextureManager::CreateMemoryTexture(VTextureObjectPtr* result, int width, int height,
                                          unsigned int format, unsigned int internalFormat,
                                          VTexModifierFunc_t modifier, float modifierParam,
                                          unsigned int flags, const uint8_t* data, const char* name)
{
    if (!result)
        return;
    if (result->Get())
    {
        // Only the texels are replaced, at the existing texture's full size, which is what the two
        // -1 stand for. Width, height, flags, modifier and name are not used in this case.
        UploadTextureData(result->Get(), 0, 0, -1, -1, format, data);
        return;
    }
    flags = (flags & ~TEXFLAG_TYPE_MASK) | TEXFLAG_CLAMP_R | TEXFLAG_UNCOMPRESSED;
    VTextureObject* texture = CreateStandardTexture();
    *result = texture;
    texture->SetPathName(name ? name : "<memorymask>", false);
    texture->SetFilename(name ? name : "<memorymask>");
    texture->SetSourceKind(VTEXSOURCE_ENGINE);
    if (!internalFormat)
        internalFormat = ChooseInternalFormat(format, flags);
    texture->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
    texture->SetFrameIndex(0);
    texture->SetTextureSize(width, height);
    texture->SetInternalFormat(internalFormat);
    // The full-resolution flag exempts the texture from the detail setting, since there is no
    // larger image it could be reduced from.
    texture->ParseFlags(flags | TEXFLAG_FULL_RESOLUTION);
    texture->SetModifier(modifier, modifierParam);

    TextureMipLevel_t level;
    level.SetData(const_cast<uint8_t*>(data), false);
    level.width = uint16_t(width);
    level.height = uint16_t(height);
    // The modifier may change both format and the texture's storage format, which is why the type
    // is looked up afterwards. Its result is owned by the level and freed by Clear, while the
    // caller's own data is not.
    if (modifier && data)
        ApplyTextureModifier(texture, modifier, &level, 1, format);
    EnsureTextureName(texture);
    const unsigned int type = GetFormatDataType(texture->GetInternalFormat());
    // The texels exist in no file, so once unloaded they could not be brought back.
    texture->DisableUnloading();
    texture->FlagAsLoaded();
    BindTexture2D(texture, m_iActiveTextureUnit);
    // GL by default expects rows to start at multiples of 4 bytes. An RGB row of 3 texels has 9
    // bytes, and GL would step 12 and shear the image.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    TexImage2DWrapper(GL_TEXTURE_2D, 0, texture->GetInternalFormat(), width, height, 0, format, type,
                      level.data);
    QEL_TEXTURE_CHECK();
    level.Clear();
    texture->CalculateInternalSize(true);
    texture->RemoveStatusFlag(VTextureObject::STATUS_MEMORY_TEXTURE);
}

// A negative width or height means the texture's own. Returns false, with nothing changed, for a
// null texture, for part of a compressed texture, or for a rectangle that leaves the texture.
bool VTextureManager::UploadTextureData(VTextureObject* texture, int x, int y, int width, int height,
                                        unsigned int format, const uint8_t* data)
{
    if (!texture)
        return false;
    if (width < 0)
        width = texture->GetTextureWidth();
    if (height < 0)
        height = texture->GetTextureHeight();
    const int textureWidth = texture->GetTextureWidth();
    const int textureHeight = texture->GetTextureHeight();
    const bool rectangle = x != 0 || y != 0 || width != textureWidth || height != textureHeight;
    if (rectangle)
    {
        if (IsDXTFormat(format))
        {
            Quelta::Error.Warning("Update only parts of a compressed texture is not allowed");
            return false;
        }
        if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > textureWidth ||
            y + height > textureHeight)
        {
            Quelta::Error.Warning(
                "Texture '%s': update of %d x %d texels at (%d, %d) lies outside its %d x %d",
                texture->GetFilename(), width, height, x, y, textureWidth, textureHeight);
            return false;
        }
    }
    // Rows of the caller's texels are packed without padding.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const unsigned int type = GetFormatDataType(format);
    // The quick path overwrites texels in place. It needs storage that already exists, and no
    // mipmaps, because the smaller levels would keep showing the old contents.
    if (rectangle && !texture->HasMipMaps() && texture->m_handle)
    {
        BindTexture2D(texture, m_iActiveTextureUnit);
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, format, type, data);
        QEL_TEXTURE_CHECK();
        // The contents no longer match any file, so unloading and reading again would lose the
        // update.
        texture->DisableUnloading();
        texture->FlagAsLoaded();
        texture->CalculateInternalSize(true);
        return true;
    }
    // Gives up the mipmap chain and replaces the GL name. The new one has no storage, so the code
    // below has to specify the full size even for a rectangle.
    if (texture->HasMipMaps())
        PrepareRenderTargetTexture(texture, format);
    EnsureTextureName(texture);
    if (!texture->GetInternalFormat())
        texture->SetInternalFormat(ChooseInternalFormat(
            format, texture->GetLoadFlags() | (IsDXTFormat(format) ? 0u : TEXFLAG_UNCOMPRESSED)));
    texture->DisableUnloading();
    texture->FlagAsLoaded();
    BindTexture2D(texture, m_iActiveTextureUnit);
    if (IsDXTFormat(format))
        CompressedTexImage2DWrapper(GL_TEXTURE_2D, 0, format, textureWidth, textureHeight, data);
    else if (rectangle)
    {
        // A rectangle of a texture without storage of its own: full-size storage first, then the
        // rectangle alone.
        unsigned int internalFormat = texture->GetInternalFormat();
        // A rectangle of plain texels can't in general be written into compressed storage, so the
        // format is changed before the storage is made.
        if (IsDXTFormat(internalFormat))
        {
            internalFormat = ChooseInternalFormat(format, TEXFLAG_UNCOMPRESSED);
            texture->SetInternalFormat(internalFormat);
        }
        // Null data reserves the storage without filling it; texels outside the rectangle are
        // undefined until they are written.
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), textureWidth, textureHeight, 0, format, type,
                        nullptr);
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, format, type, data);
    }
    else
        TexImage2DWrapper(GL_TEXTURE_2D, 0, texture->GetInternalFormat(), textureWidth, textureHeight, 0,
                          format, type, data);
    QEL_TEXTURE_CHECK();
    texture->CalculateInternalSize(true);
    return true;
}

// Makes only the object: no GL name, no storage and no format. The engine source kind makes
// Upload2DTexture report success without looking for a file, so the contents have to come from a
// later call such as UploadTextureData.
VTextureObject* VTextureManager::CreateEmpty2DTexture(const char* name, int width, int height)
{
    VTextureObject* texture = CreateStandardTexture();
    texture->SetPathName(name ? name : "", false);
    texture->SetFilename(name ? name : "");
    texture->SetSourceKind(VTEXSOURCE_ENGINE);
    texture->SetTextureSize(width, height);
    return texture;
}
