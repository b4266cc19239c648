// Serves the host's overlays and the frame's screen-mask pass: screen masks, their textures from
// files, memory and the front buffer, and their properties.
#include <engine/qelapiscreenmask.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorescreenmask.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderersettings.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitextureanim.hpp>

#include <algorithm>
#include <cstdint>

namespace
{
// The OpenGL format of pixels of that depth.
unsigned int PixelFormat(int bitsPerPixel)
{
    // Depths other than 8 and 32 fall through to GL_RGB, so 16 is treated like 24.
    return bitsPerPixel == 8 ? GL_LUMINANCE : bitsPerPixel == 32 ? GL_RGBA : GL_RGB;
}
int BytesPerPixel(int bitsPerPixel)
{
    // Must stay in step with PixelFormat: RefillTexture uploads in that format and steps through
    // the rows with this size. A 16 gives 3 bytes here too.
    return bitsPerPixel == 8 ? 1 : bitsPerPixel == 32 ? 4 : 3;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

void QelScreenMask_cl::Init()
{
    // Every constructor gets here, directly or by delegation, so each mask is registered before it
    // loads anything.
    ElementManagerAdd();
    m_bTexelShift = g_RendererSettings.bUseOpenGLTexelShift ? 1 : 0;
}

QelScreenMask_cl::QelScreenMask_cl()
{
    Init();
}

QelScreenMask_cl::QelScreenMask_cl(const char* fileName)
{
    Init();
    // Set ahead of the load so that BeginLoad finds a matching kind. Otherwise it would call
    // Unload, which saves and zeroes the visible bitmask.
    m_iSourceKind = SOURCE_FILE;
    LoadFromFile(fileName);
}

QelScreenMask_cl::QelScreenMask_cl(const void* pixels, int width, int height, int bitsPerPixel)
{
    Init();
    // Cleared before the load, because LoadFromMemory reads it when it builds the creation flags.
    m_bCompressionAllowed = 0;
    m_iSourceKind = SOURCE_MEMORY;
    LoadFromMemory(pixels, width, height, bitsPerPixel);
}

QelScreenMask_cl::QelScreenMask_cl(int x, int y, int width, int height, int bitsPerPixel)
{
    Init();
    m_bCompressionAllowed = 0;
    m_iSourceKind = SOURCE_FRONTBUFFER;
    LoadFromFrontBuffer(x, y, width, height, bitsPerPixel, 0);
}

QelScreenMask_cl::QelScreenMask_cl(QelBaseEntity_cl* entity) : QelScreenMask_cl()
{
    (void)entity;
}

QelScreenMask_cl::QelScreenMask_cl(QelBaseEntity_cl* entity, const char* fileName, int unused)
    : QelScreenMask_cl(fileName)
{
    (void)entity;
    (void)unused;
}

QelScreenMask_cl::QelScreenMask_cl(QelBaseEntity_cl* entity, const void* pixels, int unused, int width,
                                   int height, int bitsPerPixel)
    : QelScreenMask_cl(pixels, width, height, bitsPerPixel)
{
    (void)entity;
    (void)unused;
}

QelScreenMask_cl::QelScreenMask_cl(QelBaseEntity_cl* entity, int x, int y, int width, int height,
                                   int bitsPerPixel)
    : QelScreenMask_cl(x, y, width, height, bitsPerPixel)
{
    (void)entity;
}

QelScreenMask_cl::~QelScreenMask_cl()
{
    Unload();
    ForgetScreenMaskInPass(this);
    // The mask may already have left the element list, so it is removed only while still listed.
    if (IsListed())
        ElementManagerRemove();
    m_EffectConfig.SetEffect(nullptr);
    m_spTextureAnim = nullptr;
    m_spTexture = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loading

unsigned int QelScreenMask_cl::TextureFlags(bool mipmaps, bool compression) const
{
    // The wrap fields go in inverted, the same way SetWrapping hands them to SetClamping: no
    // wrapping means clamping. The last argument ties the flags to colour-key transparency, which
    // is why SetTransparency reloads on a switch to that type.
    return BuildTextureFlags(m_bWrapU == 0, m_bWrapV == 0, m_bFiltering != 0, mipmaps, compression,
                             m_RenderState.m_iTransparency == QEL_TRANSP_COLORKEY);
}

void QelScreenMask_cl::BeginLoad(SourceKind_e kind)
{
    // A load from the same kind of source keeps the present texture, which lets LoadFromMemory
    // refill it in place. A change of kind drops it first, and a mask filled by SetTextureObject
    // has kind SOURCE_NONE, so it counts as a change for every loader.
    if (m_iSourceKind != kind)
        Unload();
}

void QelScreenMask_cl::ShowAfterLoad()
{
    // Visibility comes back only if Unload took it away. With bitmask 5, Unload saves 5 and sets
    // 0, and the next successful load puts 5 back. A call to SetVisibleBitmask in between clears
    // the flag, so the host's newer value stands.
    if (!m_bHiddenByUnload)
        return;
    m_bHiddenByUnload = 0;
    m_iVisibleBitmask = m_iBitmaskBeforeUnload;
}

void QelScreenMask_cl::TakeSize(int width, int height, int bitsPerPixel)
{
    m_iTextureWidth = width;
    m_iTextureHeight = height;
    m_iBitsPerPixel = uint8_t(bitsPerPixel);
    // Target size and texture range both return to the full texture, so values the host set
    // earlier are lost here. A file reload through UpdateMask takes this path as well.
    m_fTargetSize[0] = m_fTexRangeEnd[0] = float(width);
    m_fTargetSize[1] = m_fTexRangeEnd[1] = float(height);
    m_fTexRangeStart[0] = m_fTexRangeStart[1] = 0.0f;
    m_pFrameLists = nullptr;
    m_iFrameCount = 0;
    // Forgets the caller's pixels, so LoadFromMemory has to store its pointer after this call.
    m_pSourcePixels = nullptr;
}

void QelScreenMask_cl::TakeTexture(VTextureObject* texture)
{
    m_spTexture = texture;
    // Only animated textures get an instance; for others the assignment releases the one left from
    // the previous texture.
    m_spTextureAnim = texture && texture->IsAnimated() ? CreateScreenMaskAnimInstance(texture) : nullptr;
    if (texture)
        TakeSize(texture->GetTextureWidth(), texture->GetTextureHeight(),
                 texture->GetUncompressedColorDepth());
    else
        TakeSize(0, 0, 0);
}

int QelScreenMask_cl::LoadFromFile(const char* fileName)
{
    // Checked before BeginLoad, so a null name leaves the current texture and visibility as they
    // were.
    if (!fileName)
    {
        Quelta::Error.Warning("QelScreenMask_cl::LoadFromFile: NULL pointer passed as fileName");
        return 0;
    }
    BeginLoad(SOURCE_FILE);
    VTextureObjectPtr texture;
    // The result and the texture are judged separately: a texture that arrives although the load
    // reports failure is still taken and shown, but the method returns 0.
    const bool loaded =
        g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, TextureFlags(true, true), fileName);
    // Without a new texture, a mask that already came from a file keeps its old one. A mask of
    // another kind was emptied by BeginLoad and stays hidden.
    if (!texture.Get())
        return 0;
    m_bCompressionAllowed = texture->IsCompressed() ? 1 : 0;
    TakeTexture(texture.Get());
    m_iSourceKind = SOURCE_FILE;
    ShowAfterLoad();
    return loaded ? 1 : 0;
}

void QelScreenMask_cl::RefillTexture(const void* pixels, int width, int height, int bitsPerPixel)
{
    // Needs an existing texture; LoadFromMemory tests for one before calling. The texture keeps
    // its own size whatever size the pixels have.
    VTextureObject* texture = m_spTexture.Get();
    const int textureWidth = texture->GetTextureWidth(), textureHeight = texture->GetTextureHeight();
    const unsigned int format = PixelFormat(bitsPerPixel);
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    if (width == textureWidth && height == textureHeight)
    {
        g_TextureManager.UploadTextureData(texture, 0, 0, -1, -1, format, bytes);
        return;
    }
    // Other sizes: only the part both share, read row by row from the caller's rows.
    const int w = std::min(width, textureWidth), h = std::min(height, textureHeight);
    // An empty or negative overlap uploads nothing, though LoadFromMemory still returns 1.
    if (w < 1 || h < 1)
        return;
    // When the full source width is used, the shared rows lie back to back in memory and one
    // upload covers them.
    if (w == width)
    {
        g_TextureManager.UploadTextureData(texture, 0, 0, w, h, format, bytes);
        return;
    }
    // Rows are taken as tightly packed, without padding. For 100x50 pixels of 24 bits and a 64x64
    // texture, w is 64, h is 50 and the stride 300 bytes, of which each upload uses the first 192.
    // The size_t factors keep large products out of int arithmetic.
    const size_t stride = size_t(width) * size_t(BytesPerPixel(bitsPerPixel));
    for (int row = 0; row < h; ++row)
        g_TextureManager.UploadTextureData(texture, 0, row, w, 1, format, bytes + size_t(row) * stride);
}

int QelScreenMask_cl::LoadFromMemory(const void* pixels, int width, int height, int bitsPerPixel)
{
    if (!pixels)
        return 0;
    BeginLoad(SOURCE_MEMORY);
    // After BeginLoad, a texture can only be left over from an earlier memory load, so it is
    // refilled rather than created anew.
    if (m_spTexture.Get())
    {
        RefillTexture(pixels, width, height, bitsPerPixel);
        // Only the pointer is kept, not a copy. The caller's pixels must stay valid as long as
        // UpdateMask may read them again.
        m_pSourcePixels = pixels;
        m_iSourceKind = SOURCE_MEMORY;
        ShowAfterLoad();
        return 1;
    }
    m_iTextureCreationFormat = 0;
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(&texture, width, height, PixelFormat(bitsPerPixel), 0, nullptr, 0.0f,
                                         TextureFlags(false, m_bCompressionAllowed != 0),
                                         static_cast<const uint8_t*>(pixels), nullptr);
    TakeTexture(texture.Get());
    // Replaces the size taken from the texture with the caller's, because UpdateMask later passes
    // these numbers back as the layout of the same pixels.
    TakeSize(width, height, bitsPerPixel);
    // Has to come after TakeTexture and TakeSize, which both reset this pointer.
    m_pSourcePixels = pixels;
    m_iSourceKind = SOURCE_MEMORY;
    ShowAfterLoad();
    return 1;
}

int QelScreenMask_cl::LoadFromFrontBuffer(int x, int y, int width, int height, int bitsPerPixel, int flags)
{
    // Refused before BeginLoad, so an unsupported depth changes nothing in the mask.
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return 0;
    BeginLoad(SOURCE_FRONTBUFFER);
    // Bit 0 of flags alone picks the format; the depth is merely recorded, so 32 also gives
    // GL_RGB. The format is stored because UpdateMask repeats the copy with it.
    m_iTextureCreationFormat = int((flags & 1) ? GL_LUMINANCE : GL_RGB);
    // If the copy fails, size, position and source kind are not updated and the visibility is not
    // restored.
    if (!CopyFrontBufferToMaskTexture(m_spTexture, x, y, width, height, unsigned(m_iTextureCreationFormat),
                                      TextureFlags(false, m_bCompressionAllowed != 0)))
        return 0;
    TakeSize(width, height, bitsPerPixel);
    m_iFrontBufferX = x;
    m_iFrontBufferY = y;
    m_iSourceKind = SOURCE_FRONTBUFFER;
    ShowAfterLoad();
    return 1;
}

void QelScreenMask_cl::SetTextureObject(VTextureObject* texture)
{
    // Leaves the kind at SOURCE_NONE, so UpdateMask has nothing to reload for a texture handed in
    // this way. A null texture amounts to a plain unload.
    Unload();
    if (!texture)
        return;
    TakeTexture(texture);
    ShowAfterLoad();
}

void QelScreenMask_cl::Unload()
{
    m_spTextureAnim = nullptr;
    m_spTexture = nullptr;
    m_pSourcePixels = nullptr;
    m_pFrameLists = nullptr;
    m_iFrameCount = 0;
    // Saves the bitmask only when it is not zero. On a second Unload in a row it is already 0, and
    // the value saved by the first one survives.
    if (m_iVisibleBitmask != 0)
    {
        m_iBitmaskBeforeUnload = m_iVisibleBitmask;
        m_bHiddenByUnload = 1;
    }
    m_iVisibleBitmask = 0;
    m_iSourceKind = SOURCE_NONE;
}

void QelScreenMask_cl::UpdateMask()
{
    switch (m_iSourceKind)
    {
    case SOURCE_FILE:
        if (m_spTexture.Get() && m_spTexture->GetPathName()[0])
        {
            // The texture goes with the reload, so its name is copied first.
            const VString name(m_spTexture->GetPathName());
            LoadFromFile(name.GetSafeStr());
        }
        break;
    case SOURCE_MEMORY:
        // Reads the caller's memory again, at the size recorded by the load.
        if (m_pSourcePixels)
            LoadFromMemory(m_pSourcePixels, m_iTextureWidth, m_iTextureHeight, m_iBitsPerPixel);
        break;
    case SOURCE_FRONTBUFFER:
        // Copies again from the recorded position without TakeSize, so the target size and texture
        // range the host set are kept.
        CopyFrontBufferToMaskTexture(m_spTexture, m_iFrontBufferX, m_iFrontBufferY, m_iTextureWidth,
                                     m_iTextureHeight, unsigned(m_iTextureCreationFormat),
                                     BuildTextureFlags(m_bWrapU == 0, m_bWrapV == 0, m_bFiltering != 0, false,
                                                       m_bCompressionAllowed != 0, false));
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Properties

void QelScreenMask_cl::SetTransparency(QEL_TransparencyType type, float opacity)
{
    // Worked out before the type is overwritten, since it depends on the old one. Only a switch
    // into colour key reloads; leaving it does not.
    const bool toColorKey =
        type == QEL_TRANSP_COLORKEY && m_RenderState.m_iTransparency != QEL_TRANSP_COLORKEY;
    m_RenderState.m_iTransparency = uint8_t(type);
    // Written as a negated comparison so that NaN ends up as 0 along with negative values. The
    // later conversion truncates: 0.5 gives 127.
    if (!(opacity > 0.0f))
        opacity = 0.0f;
    if (opacity > 1.0f)
        opacity = 1.0f;
    m_iColor.a = uint8_t(255.0f * opacity);
    if (toColorKey)
        UpdateMask();
}

void QelScreenMask_cl::SetModulationColor(uint8_t red, uint8_t green, uint8_t blue)
{
    m_iColor.r = red;
    m_iColor.g = green;
    m_iColor.b = blue;
}

void QelScreenMask_cl::GetModulationColor(uint8_t& red, uint8_t& green, uint8_t& blue) const
{
    red = m_iColor.r;
    green = m_iColor.g;
    blue = m_iColor.b;
}

void QelScreenMask_cl::SetFiltering(int filtering)
{
    // Stored for the flags of the next load; the present texture is changed directly, so no reload
    // is needed.
    m_bFiltering = filtering ? 1 : 0;
    if (VTextureObject* texture = m_spTexture.Get())
        texture->SetFiltering(filtering == 0, filtering == 0);
}

void QelScreenMask_cl::SetWrapping(int wrapU, int wrapV)
{
    m_bWrapU = wrapU ? 1 : 0;
    m_bWrapV = wrapV ? 1 : 0;
    if (VTextureObject* texture = m_spTexture.Get())
        texture->SetClamping(wrapU == 0, wrapV == 0, 0);
}

void QelScreenMask_cl::GetWrapping(int& wrapU, int& wrapV) const
{
    wrapU = m_bWrapU;
    wrapV = m_bWrapV;
}

void QelScreenMask_cl::SetTargetSize(float width, float height)
{
    m_fTargetSize[0] = width < 0.0f ? 0.0f : width;
    m_fTargetSize[1] = height < 0.0f ? 0.0f : height;
}

void QelScreenMask_cl::GetTargetSize(float& width, float& height) const
{
    width = m_fTargetSize[0];
    height = m_fTargetSize[1];
}

void QelScreenMask_cl::SetPos(float x, float y)
{
    m_fPos[0] = x;
    m_fPos[1] = y;
}

void QelScreenMask_cl::SetPos(float x, float y, float z)
{
    SetPos(x, y);
    SetZVal(z);
}

void QelScreenMask_cl::GetPos(float& x, float& y, float* z) const
{
    x = m_fPos[0];
    y = m_fPos[1];
    if (z)
        *z = m_fZVal;
}

void QelScreenMask_cl::SetZVal(float z)
{
    m_fZVal = z;
    // Depth testing follows from z: exactly 0 switches it off, and a different value switches it
    // back on.
    if (z == 0.0f)
        m_RenderState.m_iFlags |= SimpleRenderState_t::FLAG_NODEPTHTEST;
    else
        m_RenderState.m_iFlags &= uint16_t(~SimpleRenderState_t::FLAG_NODEPTHTEST);
}

void QelScreenMask_cl::SetDepthWrite(int on)
{
    if (on)
        m_RenderState.m_iFlags |= SimpleRenderState_t::FLAG_DEPTHWRITE;
    else
        m_RenderState.m_iFlags &= uint16_t(~SimpleRenderState_t::FLAG_DEPTHWRITE);
}

void QelScreenMask_cl::SetTextureRange(float startU, float startV, float endU, float endV)
{
    // The range is in texels rather than 0 to 1, as TakeSize shows by setting its end to the
    // texture's width and height.
    m_fTexRangeStart[0] = startU;
    m_fTexRangeStart[1] = startV;
    m_fTexRangeEnd[0] = endU;
    m_fTexRangeEnd[1] = endV;
}

void QelScreenMask_cl::GetTextureRange(float& startU, float& startV, float& endU, float& endV) const
{
    startU = m_fTexRangeStart[0];
    startV = m_fTexRangeStart[1];
    endU = m_fTexRangeEnd[0];
    endV = m_fTexRangeEnd[1];
}

void QelScreenMask_cl::GetTextureSize(int& width, int& height) const
{
    width = m_iTextureWidth;
    height = m_iTextureHeight;
}

void QelScreenMask_cl::SetRotationAngle(float degrees)
{
    m_fRotationAngle = degrees;
    // Setting an angle enables rotation, even an angle of 0.
    m_bRotationEnabled = 1;
}

void QelScreenMask_cl::SetRotationCenter(float x, float y)
{
    m_fRotationCenter[0] = x;
    m_fRotationCenter[1] = y;
}

void QelScreenMask_cl::GetRotationCenter(float& x, float& y) const
{
    x = m_fRotationCenter[0];
    y = m_fRotationCenter[1];
}

void QelScreenMask_cl::SetFrames(QelMaskFrameList_t* lists, int listCount)
{
    // The array is not copied, so it must outlive its use here. TakeSize and Unload forget it, so
    // frames have to be set after loading.
    m_pFrameLists = lists;
    m_iFrameCount = listCount;
}

void QelScreenMask_cl::DeleteFrames()
{
    // Only drops the reference; the lists still belong to the caller.
    m_pFrameLists = nullptr;
    m_iFrameCount = 0;
}

void QelScreenMask_cl::SetVisibleBitmask(uint32_t mask)
{
    m_iVisibleBitmask = mask;
    // Tells ShowAfterLoad that the host has chosen since the unload, so the saved bitmask must not
    // overwrite this one.
    m_bHiddenByUnload = 0;
}

void QelScreenMask_cl::GetFrontBufferSource(int& x, int& y) const
{
    x = m_iFrontBufferX;
    y = m_iFrontBufferY;
}

void UpdateScreenMasks() {}
