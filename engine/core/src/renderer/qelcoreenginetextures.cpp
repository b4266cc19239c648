// Serves screen masks, the renderer's copy-to-texture jobs, procedural textures, colour maps and the
// terrain: textures the engine fills itself (frame-buffer copies, heightmaps, colour-map updates) and
// the render targets.
#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturewrappers.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorepbuffer.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreheightfields.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiglextensions.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/image.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <cstring>

// It has to be a macro so that __LINE__ gives the line of the GL call being checked; inside a
// helper function each report would carry the same line.
#define QEL_TEXTURE_CHECK() CheckTextureGLError(__LINE__, "qelcoreenginetextures.cpp")

namespace
{
// Buffer 1 the back buffer, 0 the front buffer; other values leave the read buffer as it is.
void SelectReadBuffer(int buffer)
{
    // SetReadBuffer numbers the buffers differently from the callers: their 1 is passed on as 1,
    // while their 0 becomes 2.
    if (buffer == 1)
        SetReadBuffer(1);
    else if (buffer == 0)
        SetReadBuffer(2);
}

// Picks the pixel format of a caller's image. A format other than 0 wins; otherwise 32 bits give
// GL_RGBA, 8 give GL_LUMINANCE and the rest GL_RGB. A depth such as 16 therefore also gets GL_RGB,
// and the callers' check of component count against depth then turns it down.
unsigned int ColorMapFormat(int bitsPerPixel, unsigned int format)
{
    if (format)
        return format;
    return bitsPerPixel == 32 ? GL_RGBA : bitsPerPixel == 8 ? GL_LUMINANCE : GL_RGB;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Frame-buffer copies

void VTextureManager::CopyFramebufferToTexture(VTextureObjectPtr* result, int x, int y, int width, int height,
                                               unsigned int format, unsigned int flags, int buffer)
{
    // The texture is handed back through this pointer, so without it there is nowhere to store
    // one. An empty VTextureObjectPtr is fine and gets a new texture below.
    if (!result)
        return;
    int viewWidth = 0, viewHeight = 0;
    // The hook may be unset, so it is tested before the call. Without a view size the clipping
    // below has nothing to work with, and the copy is dropped.
    const bool context =
        g_MainContextHooks.pfnGetSize && g_MainContextHooks.pfnGetSize(viewWidth, viewHeight);
    VASSERT_TEXT(context, "pContext != 0");
    if (!context)
        return;
    // What is copied lies inside the view: it starts there and keeps at least one texel.
    const int visibleWidth = viewWidth - x < width ? viewWidth - x : width;
    const int visibleHeight = viewHeight - y < height ? viewHeight - y : height;
    // In a view 800 wide, x = 700 with width 256 leaves 100 visible columns, and x = 800 leaves 0
    // and is refused. A negative start is refused as well, not clipped.
    if (x < 0 || y < 0 || visibleWidth < 1 || visibleHeight < 1)
    {
        Quelta::Error.Warning("Frame-buffer copy of %d x %d texels at (%d, %d) lies outside the %d x %d view",
                              width, height, x, y, viewWidth, viewHeight);
        return;
    }

    bool fullCopy = false;
    if (!result->Get())
    {
        VTextureObject* created = CreateStandardTexture();
        created->SetPathName("<framebuffer>", false);
        created->SetFilename("<framebuffer>");
        created->SetSourceKind(VTEXSOURCE_ENGINE);
        *result = created;
        // A texture just created has no image yet, so a partial copy would have nothing to write
        // into.
        fullCopy = true;
    }
    VTextureObject* texture = result->Get();
    // The caller's type bits are dropped and the copy is kept uncompressed. This comes before
    // ChooseInternalFormat, which works from the adjusted flags; a format of 0 means GL_RGB.
    flags = (flags & ~TEXFLAG_TYPE_MASK) | TEXFLAG_CLAMP_R | TEXFLAG_UNCOMPRESSED;
    const unsigned int internalFormat = ChooseInternalFormat(format ? format : GL_RGB, flags);
    if (fullCopy)
        texture->ParseFlags(flags);
    else
    {
        // A texture that existed keeps its flag word; only the derived sampling state follows.
        const unsigned int kept = texture->GetLoadFlags();
        texture->ParseFlags(flags);
        texture->SetLoadFlags(kept);
    }
    // Storage of another size or format is made anew by the full copy.
    if (texture->GetTextureWidth() != width || texture->GetTextureHeight() != height ||
        texture->GetInternalFormat() != internalFormat)
        fullCopy = true;
    // The new size and format may be stored only after the comparison above, which needs the old
    // values to notice a change.
    texture->SetTextureSize(width, height);
    texture->SetInternalFormat(internalFormat);
    // The texels come from the frame buffer and not from a file, so an unloaded texture could not
    // be filled again from its name.
    texture->DisableUnloading();
    texture->FlagAsLoaded();
    DisableTexture2DUnit(0);
    DisableTexture2DUnit(1);
    // True forces the full copy: CopyTexSubImage2D can only write into an image that
    // CopyTexImage2D has already defined for this texture name.
    if (EnsureTextureName(texture))
        fullCopy = true;
    // The copy calls act on the texture bound to the active unit, so unit 0 is made active before
    // the bind.
    SetActiveTextureUnit(0);
    BindTexture2D(texture, 0);
    SelectReadBuffer(buffer);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // An unclipped copy redefines the whole image in one call. A clipped copy into existing
    // storage writes just the visible part and keeps the other texels. A clipped copy that needs
    // storage does both, as the first call creates the image and the second places the visible
    // part.
    const bool clipped = visibleWidth != width || visibleHeight != height;
    if (fullCopy || !clipped)
        g_GL.CopyTexImage2D(GL_TEXTURE_2D, 0, internalFormat, x, y, width, height, 0);
    // The visible rows go to the far end of the image: with height 256 and 100 visible rows the
    // offset is 156, so rows 156 to 255 are written.
    if (clipped)
        g_GL.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, height - visibleHeight, x, y, visibleWidth,
                               visibleHeight);
    QEL_TEXTURE_CHECK();
    texture->CalculateInternalSize(true);
}

// Copies a rectangle of the face's own size from the origin of the read buffer into one face.
// Unlike CopyFramebufferToTexture it creates no texture and takes size and format from the cube
// map, so these must be set beforehand. Bad arguments are ignored without a message.
void VTextureManager::CopyFramebufferToCubeFace(VTextureObject* cubeMap, int face, int buffer)
{
    if (!cubeMap || !cubeMap->IsCubemap() || face < 0 || face >= 6)
        return;
    if (EnsureTextureName(cubeMap))
    {
        cubeMap->FlagAsLoaded();
        cubeMap->DisableUnloading();
    }
    SetActiveTextureUnit(0);
    BindTextureCubeMap(cubeMap, 0);
    SelectReadBuffer(buffer);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The six face targets are consecutive GL constants, so face 3 is
    // GL_TEXTURE_CUBE_MAP_NEGATIVE_Y.
    g_GL.CopyTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + unsigned(face), 0, cubeMap->GetInternalFormat(), 0,
                        0, cubeMap->GetTextureWidth(), cubeMap->GetTextureHeight(), 0);
    QEL_TEXTURE_CHECK();
}

// ---------------------------------------------------------------------------------------------------
// Heightmaps

bool VTextureManager::LoadHeightmapTexture(VTextureObjectPtr* result, int bitsPerPixel, const char* name,
                                           int frameIndex)
{
    if (!result)
        return false;
    // The reuse search and ParseFlags below both get this one value, so that a heightmap is looked
    // up with the flags it was loaded with.
    constexpr unsigned int kFlags = 0x300730;
    char converted[260];
    // A missing name or a failed conversion leaves the string empty, which skips both the search
    // and the file open and ends in the file-not-found error.
    if (!name || !VTextureObject::ConvertTextureFilename(converted, name))
        converted[0] = '\0';
    // Sharing is tried only for an empty pointer. If the caller already holds a texture, the file
    // is read again into that same object.
    if (!result->Get() && converted[0])
        if (VTextureObject* found = FindReusableTexture(converted, frameIndex, kFlags, nullptr, 0.0f))
        {
            VASSERT_TEXT(found->IsHeightMap(), "pFound->IsHeightMap()");
            *result = found;
            found->SetReUseFlag(1);
            return true;
        }
    IVFileInStream* stream = converted[0] ? Quelta::File.Open(converted) : nullptr;
    if (!stream)
    {
        Quelta::Error.FatalError(QEL_ERROR_FILENOTFOUND, "Heigthmap texture", name ? name : "");
        return false;
    }
    Image_cl image;
    const int loaded = image.Load(stream);
    // The time stamp is taken from the stream, so this must happen before Close.
    if (result->Get())
        result->Get()->SetTimeStamp(stream);
    stream->Close();
    if (loaded != IMAGE_LOAD_OK || !image.HasHeightMap())
    {
        Quelta::Error.FatalError("Texture '%s' is not a valid heightmap texture, e.g. 16bit heightmap!",
                                 converted);
        return false;
    }
    // Bits become bytes per texel: 8 gives 1, 24 gives 3, 32 gives 4, and other values, 16
    // included, give 2.
    const int bytes = bitsPerPixel == 8 ? 1 : bitsPerPixel == 24 ? 3 : bitsPerPixel == 32 ? 4 : 2;
    // The depth is set before the height map is fetched, so that the data and byte count used
    // below belong to the requested depth.
    image.SetHeightMapDepth(bytes);
    const ImageMap_cl* heights = image.GetHeightMap();
    if (!result->Get())
        *result = new (0, __FILE__, __LINE__) VHeightmapTexture(this);
    VTextureObject* texture = result->Get();
    if (!texture || !heights)
        return false;
    texture->SetTextureSize(image.GetWidth(), image.GetHeight());
    texture->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
    texture->SetPathName(converted, true);
    texture->SetFilename(converted);
    texture->SetFrameIndex(frameIndex);
    // For a heightmap this field holds the bytes per texel and not a GL format;
    // UpdateHeightmapData reads it back as such.
    texture->SetInternalFormat(unsigned(bytes));
    texture->ParseFlags(kFlags);
    texture->SetModifier(nullptr, 0.0f);
    texture->SetSourceKind(VTEXSOURCE_IMAGE_FILE);
    texture->FlagAsLoaded();
    texture->CalculateInternalSize(true);
    // Each factor is widened first so the product is not formed in int. A map of 513 x 513 at 2
    // bytes takes 526338 bytes.
    const size_t size = size_t(image.GetWidth()) * size_t(image.GetHeight()) * size_t(bytes);
    // At least one byte is requested, so a null result means failure even for an empty image.
    auto* data = static_cast<uint8_t*>(KestoAlloc_dbg(size ? size : 1, __FILE__, __LINE__));
    if (!data)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "heightmap data");
        return false;
    }
    // The texture needs its own copy because image is local and goes away on return. The smaller
    // of the two sizes is copied, so neither buffer is overrun.
    std::memcpy(data, heights->GetData(), size < heights->GetByteCount() ? size : heights->GetByteCount());
    texture->SetTextureDataPtr(data, true);
    texture->SetStatusFlag(VTextureObject::STATUS_HEIGHTMAP_BUFFER);
    return true;
}

// Copies a rectangle into the heightmap's system-memory buffer. data points to the start of an
// image as large as the whole texture, not to the rectangle's first texel.
bool VTextureManager::UpdateHeightmapData(VTextureObject* texture, int x, int y, int width, int height,
                                          int bitsPerPixel, const uint8_t* data)
{
    if (!AsHeightmapTexture(texture) || !data)
        return false;
    // An empty rectangle counts as success, with nothing to do.
    if (width < 1 || height < 1)
        return true;
    uint8_t* own = texture->GetTextureDataPtr();
    // The caller may have edited the texture's own buffer in place; the texels are then already
    // there, and memcpy must not be given overlapping ranges.
    if (data == own)
        return true;
    const int bytes = int(texture->GetInternalFormat());
    // The caller's image has the texture's depth; other depths would be read past their end.
    if (bytes < 1 || bytes > 4 || bitsPerPixel != bytes * 8 || !own)
        return false;
    const int textureWidth = texture->GetTextureWidth();
    const int textureHeight = texture->GetTextureHeight();
    if (x < 0 || y < 0 || x + width > textureWidth || y + height > textureHeight)
        return false;
    // A rectangle covering the whole texture has no gaps between its rows, so one copy is enough.
    if (x == 0 && y == 0 && width == textureWidth && height == textureHeight)
    {
        std::memcpy(own, data, size_t(width) * size_t(height) * size_t(bytes));
        return true;
    }
    const size_t rowBytes = size_t(width) * size_t(bytes);
    for (int row = 0; row < height; ++row)
    {
        // The same offset serves source and target. For a texture 512 wide at 2 bytes, x = 10 and
        // y = 3 start at (3 * 512 + 10) * 2 = 3092.
        const size_t at = (size_t(row + y) * size_t(textureWidth) + size_t(x)) * size_t(bytes);
        std::memcpy(own + at, data + at, rowBytes);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Colour maps and procedural textures

namespace
{
// A heightmap's texels from the caller's image, with the change recorded and the terrain told.
bool UpdateHeightmapColorMap(VTextureManager& manager, VTextureObject* texture, const uint8_t* data,
                             int bitsPerPixel, int x, int y, int width, int height)
{
    // Compressed heightmaps are refused before anything is recorded, because the copy works on
    // plain texels at fixed offsets.
    VHeightmapTexture* heightmap = AsHeightmapTexture(texture);
    if (!heightmap || heightmap->GetHeightmapCompression() || heightmap->IsCompressed())
        return false;
    heightmap->m_iChangeFrame = g_FrameState.m_iFrameCounter;
    heightmap->m_iChangedXStart = uint16_t(x);
    heightmap->m_iChangedYStart = uint16_t(y);
    // The end coordinates are inclusive: x = 16 with width 32 records columns 16 to 47.
    heightmap->m_iChangedXEnd = uint16_t(x + width - 1);
    heightmap->m_iChangedYEnd = uint16_t(y + height - 1);
    const bool updated = manager.UpdateHeightmapData(texture, x, y, width, height, bitsPerPixel, data);
    // The terrain is told last, when the changed rectangle is recorded and the copy has run. A
    // caller who edited the buffer in place gets this notice too, although no texels are copied.
    OnHeightmapTextureChanged(texture);
    return updated;
}
} // namespace

bool VTextureManager::UpdateColorMap(VTextureObject* texture, const uint8_t* data, int bitsPerPixel,
                                     unsigned int format)
{
    if (!texture || !data)
        return false;
    // Heightmaps branch off before the format is chosen: their texels are changed in system memory
    // and need no GL pixel format.
    if (texture->IsHeightMap())
        return UpdateHeightmapColorMap(*this, texture, data, bitsPerPixel, 0, 0, texture->GetTextureWidth(),
                                       texture->GetTextureHeight());
    format = ColorMapFormat(bitsPerPixel, format);
    // Depth and format must agree: 24-bit data with GL_RGBA is refused, since the upload would
    // read 4 bytes per texel from an image that holds 3.
    if (GetFormatComponentCount(format) * 8 != bitsPerPixel)
        return false;
    UnbindFromAllUnits(texture);
    // Offset 0, 0 with -1 for both extents sends the full image, where UpdateColorMapRect passes
    // its rectangle.
    return UploadTextureData(texture, 0, 0, -1, -1, format, data);
}

bool VTextureManager::UpdateColorMapRect(VTextureObject* texture, const uint8_t* data, int bitsPerPixel,
                                         int x, int y, int width, int height, unsigned int format)
{
    if (!texture || !data)
        return false;
    if (texture->IsHeightMap())
        return UpdateHeightmapColorMap(*this, texture, data, bitsPerPixel, x, y, width, height);
    format = ColorMapFormat(bitsPerPixel, format);
    if (GetFormatComponentCount(format) * 8 != bitsPerPixel)
        return false;
    UnbindFromAllUnits(texture);
    // The rectangle is read from its place in the caller's full-size image.
    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, texture->GetTextureWidth());
    // In an image 256 wide, x = 10 and y = 4 make GL start at texel 4 * 256 + 10 = 1034, so data
    // stays the start of the full image. The values are held at 0 or above because GL rejects
    // negative ones.
    g_GL.PixelStorei(GL_UNPACK_SKIP_PIXELS, x > 0 ? x : 0);
    g_GL.PixelStorei(GL_UNPACK_SKIP_ROWS, y > 0 ? y : 0);
    const bool uploaded = UploadTextureData(texture, x, y, width, height, format, data);
    // These settings belong to the GL context, not to the texture. Left in place, they would shift
    // the source of the next upload.
    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_GL.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    g_GL.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    return uploaded;
}

// ---------------------------------------------------------------------------------------------------
// Render targets

VPBufferTexture::VPBufferTexture(VResourceManager* manager, const QelPBufferConfig_t& config)
    : VTextureObject(manager), m_PBuffer(config)
{
}

VPBufferTexture::~VPBufferTexture()
{
    // The pointer set in CreatePBufferTexture aims at m_PBuffer inside this same object. It is
    // cleared here while that member still exists, since members are destroyed after the
    // destructor body.
    SetPBuffer(nullptr);
}

VTextureObject* VTextureManager::CreatePBufferTexture(const char* name, const QelPBufferConfig_t& config,
                                                      unsigned int flags)
{
    // Both extensions are required; a caller must be ready for null here as well as after a failed
    // creation.
    if (!GLExtensions.pbuffer || !GLExtensions.pixel_format)
        return nullptr;
    flags &= ~TEXFLAG_TYPE_MASK;
    // A solid buffer is one that is not bound as a texture: it gets no texture name and skips the
    // attach step below. The type bits were cleared first so that the caller's flags cannot mix in
    // another type.
    const bool solid = !config.bBindAsTexture;
    flags |= solid ? unsigned(VTEXTYPE_SOLID_PBUFFER) : 0x400u;
    auto* texture = new (0, __FILE__, __LINE__) VPBufferTexture(this, config);
    // A buffer the driver cannot make leaves a texture without pbuffer, which nothing can draw into.
    if (!texture->m_PBuffer.IsValid())
    {
        Quelta::Error.Warning("Render target '%s' (%d x %d) could not be created", name ? name : "",
                              config.iWidth, config.iHeight);
        DeleteTextureObject(texture);
        return nullptr;
    }
    texture->SetPBuffer(&texture->m_PBuffer);
    VString pathName;
    // FindPBufferTexture builds the same pattern to search by name, so the two must change
    // together: "mirror" is stored as "<pbuffer:mirror>".
    pathName.Format("<pbuffer:%s>", name ? name : "");
    texture->SetPathName(pathName, false);
    texture->SetFilename(pathName);
    texture->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
    texture->SetFrameIndex(0);
    texture->SetTextureSize(config.iWidth, config.iHeight);
    texture->SetInternalFormat(0);
    texture->ParseFlags(flags | VTEXFLAG_PBUFFER | TEXFLAG_UNCOMPRESSED | TEXFLAG_FULL_RESOLUTION);
    texture->SetModifier(nullptr, 0.0f);
    texture->SetSourceKind(VTEXSOURCE_ENGINE);
    texture->DisableUnloading();
    if (!solid)
    {
        // The GL name must exist before AttachTexture connects the buffer to it.
        EnsureTextureName(texture);
        texture->SetStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
        if (!texture->m_PBuffer.AttachTexture(texture))
        {
            Quelta::Error.Warning("Render target '%s' (%d x %d) could not be created", name ? name : "",
                                  config.iWidth, config.iHeight);
            // The buffer is destroyed and the pointer to it cleared before the texture that
            // contains it is deleted.
            texture->m_PBuffer.Destroy();
            texture->SetPBuffer(nullptr);
            DeleteTextureObject(texture);
            return nullptr;
        }
    }
    texture->FlagAsLoaded();
    texture->CalculateInternalSize(true);
    return texture;
}

// Switches a render target between its two uses: release = true frees the image for drawing,
// release = false makes it available for sampling.
bool VTextureManager::BindPBufferTexture(VTextureObject* texture, bool release)
{
    if (!GLExtensions.render_texture || !texture)
        return false;
    VASSERT_TEXT(texture->HasPBuffer(), "pPBuffer->HasPBuffer()");
    PBuffer* pbuffer = GetTexturePBuffer(texture);
    if (!pbuffer)
        return false;
    // A solid buffer is not sampled, so the call goes straight to the buffer and no texture unit
    // is touched.
    if (texture->IsSolidPBuffer())
        return release ? pbuffer->ReleaseFromTexture() : pbuffer->BindToTexture();
    if (release)
    {
        // Drawing into the image: it must not stay bound for sampling meanwhile.
        UnbindFromAllUnits(texture);
        return pbuffer->ReleaseFromTexture();
    }
    pbuffer->BindToTexture();
    // GenerateMipmapEXT works on the texture bound to the active unit, so unit 0 and the bind come
    // first. The texture is left bound there for the caller.
    SetActiveTextureUnit(0);
    BindTexture2D(texture, 0);
    // Drawing changes only the base level, so the smaller levels are rebuilt from it on each bind.
    // The entry point may be null, in which case they are left as they are.
    if (pbuffer->GetConfig().bMipmaps && g_GL.GenerateMipmapEXT)
    {
        g_GL.GenerateMipmapEXT(GL_TEXTURE_2D);
        QEL_TEXTURE_CHECK();
    }
    return true;
}

// Walks the resources in index order and returns the first match, or null. A null name matches the
// first render target in use.
VTextureObject* VTextureManager::FindPBufferTexture(const char* name) const
{
    VString wanted;
    if (name)
        wanted.Format("<pbuffer:%s>", name);
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(GetResourceByIndex(i));
        // Slots can be empty, and the manager also holds ordinary textures, so both are passed
        // over before the name is looked at.
        if (!texture || !texture->IsUsed() || !texture->HasPBuffer())
            continue;
        VASSERT_TEXT(texture->GetPathName()[0], "szPBName");
        if (!name || kstricmp(texture->GetPathName(), wanted) == 0)
            return texture;
    }
    return nullptr;
}
