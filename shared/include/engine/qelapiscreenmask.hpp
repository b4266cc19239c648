// QelScreenMask_cl: a textured 2D rectangle drawn over the rendered scene (a HUD element, a logo, a
// fade, a copy of the frame buffer). A mask is made from an image file, from pixels in memory or
// from a rectangle of the front buffer, or given a texture, and has a position, size, texture
// range, colour, transparency, depth value, drawing order, rotation and optional frame lists. All
// masks live in one element table; the render loop draws them in one pass, higher orders first, in
// render contexts with render flag 0x8. A mask may carry an effect in place of its own render state.
// Masks are reference counted: the last release deletes one, and freeing the world objects deletes
// those nobody holds.
#pragma once

#include <engine/qelapieffectconfig.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimaskframes.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapitransparency.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vrefcounter.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelTextureAnimInstance_cl;
class QelScreenMask_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelScreenMask_cl*> QelElementManager_cl<QelScreenMask_cl*>::elementTable;

class QelScreenMask_cl : public VRefCounter, public QelElementManager_cl<QelScreenMask_cl*>
{
public:
    // Where the texture comes from.
    enum SourceKind_e : uint8_t
    {
        SOURCE_NONE = 0,
        SOURCE_FILE = 1,
        SOURCE_MEMORY = 2,
        SOURCE_FRONTBUFFER = 3
    };

    // An empty mask, without texture (not drawn until it gets one).
    QelScreenMask_cl();
    // From an image file.
    explicit QelScreenMask_cl(const char* fileName);
    // From pixels in memory, the first row the top row on screen: 8 bits luminance, 24 RGB, 32 RGBA.
    // The mask keeps the pointer, not a copy: the caller keeps the pixels alive while the mask may
    // reload them (UpdateMask, a change to colour-key transparency).
    QelScreenMask_cl(const void* pixels, int width, int height, int bitsPerPixel);
    // From the rectangle of the frame at (x, y) (pixels from the bottom left, as OpenGL reads the
    // frame), 24 or 32 bits per pixel.
    QelScreenMask_cl(int x, int y, int width, int height, int bitsPerPixel);
    // The same with an entity, which is not used (nor the extra int).
    explicit QelScreenMask_cl(QelBaseEntity_cl* entity);
    QelScreenMask_cl(QelBaseEntity_cl* entity, const char* fileName, int unused);
    QelScreenMask_cl(QelBaseEntity_cl* entity, const void* pixels, int unused, int width, int height,
                     int bitsPerPixel);
    QelScreenMask_cl(QelBaseEntity_cl* entity, int x, int y, int width, int height, int bitsPerPixel);
    // Unloads, leaves the element table and lets go of effect, animation and texture.
    ~QelScreenMask_cl() override;
    QelScreenMask_cl(const QelScreenMask_cl&) = delete;
    QelScreenMask_cl& operator=(const QelScreenMask_cl&) = delete;

    // ---- Loading. Each load of another source kind unloads first; a successful load shows a mask
    // that its unload hid again.

    // The texture manager's result (0 also for a missing file, which takes the replacement); 0 with a
    // warning for a null name.
    int LoadFromFile(const char* fileName);
    int LoadFromFile(const char* fileName, int) { return LoadFromFile(fileName); }
    // 1; 0 for null pixels. A mask that has a texture refills it with as much of the new pixels as
    // the texture holds, keeping its size, target size and range.
    int LoadFromMemory(const void* pixels, int width, int height, int bitsPerPixel);
    int LoadFromMemory(const void* pixels, int, int width, int height, int bitsPerPixel)
    {
        return LoadFromMemory(pixels, width, height, bitsPerPixel);
    }
    // Copies the rectangle of the frame drawn last into the mask's texture (flags bit 0: as
    // luminance). The frame is read from the back buffer, which holds it until the next frame
    // starts (a window swaps it to the front unchanged). 1; 0 for bits per pixel other than 24 and
    // 32, or for a first copy that the texture manager refused (a rectangle outside the view).
    int LoadFromFrontBuffer(int x, int y, int width, int height, int bitsPerPixel, int flags);
    // Unloads and shows the texture (size and full range from it); the source kind becomes none.
    void SetTextureObject(VTextureObject* texture);
    // Lets go of texture and animation, the source pixels and the frames; the mask is hidden until
    // its next load.
    void Unload();
    // Loads again from the source: the texture's file, the stored pixels, the stored rectangle.
    void UpdateMask();

    // ---- Properties

    // The type and the opacity 0..1 (the colour's alpha byte). Switching to colour-key transparency
    // reloads the source with the colour key.
    void SetTransparency(QEL_TransparencyType type, float opacity);
    QEL_TransparencyType GetTransparencyType() const
    {
        return QEL_TransparencyType(m_RenderState.m_iTransparency);
    }
    float GetTransparencyAlpha() const { return float(m_iColor.a) / 255.0f; }
    // All four bytes, the transparency alpha among them.
    void SetColor(VColorRef color) { m_iColor = color; }
    VColorRef GetColor() const { return m_iColor; }
    // Red, green and blue that modulate the texture; the alpha stays.
    void SetModulationColor(uint8_t red, uint8_t green, uint8_t blue);
    void GetModulationColor(uint8_t& red, uint8_t& green, uint8_t& blue) const;
    void SetFiltering(int filtering);
    int GetFiltering() const { return m_bFiltering; }
    // 0 clamps, otherwise repeats.
    void SetWrapping(int wrapU, int wrapV);
    void GetWrapping(int& wrapU, int& wrapV) const;
    // On-screen size in pixels; negative sizes become 0.
    void SetTargetSize(float width, float height);
    void GetTargetSize(float& width, float& height) const;
    // Pixels from the top left of the render context.
    void SetPos(float x, float y);
    void SetPos(float x, float y, float z);
    void GetPos(float& x, float& y, float* z = nullptr) const;
    // The depth: 0 lies 10 units beyond the near plane (and passes every depth test), -1 10 units
    // before the far plane, other values at that distance.
    void SetZVal(float z);
    float GetZVal() const { return m_fZVal; }
    void SetDepthWrite(int on);
    int GetDepthWrite() const
    {
        return (m_RenderState.m_iFlags & SimpleRenderState_t::FLAG_DEPTHWRITE) ? 1 : 0;
    }
    // The drawn part of the texture in texels.
    void SetTextureRange(float startU, float startV, float endU, float endV);
    void GetTextureRange(float& startU, float& startV, float& endU, float& endV) const;
    void GetTextureSize(int& width, int& height) const;
    // Masks of a higher order are drawn first; lower values end on top.
    void SetOrder(int order) { m_iOrder = order; }
    int GetOrder() const { return m_iOrder; }
    void SetKey(const char* key) { m_sKey = key; }
    const char* GetKey() const { return m_sKey.GetSafeStr(); }
    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }
    // Degrees, about position + centre; setting an angle turns rotation on.
    void SetRotationAngle(float degrees);
    float GetRotationAngle() const { return m_fRotationAngle; }
    void SetRotationCenter(float x, float y);
    void GetRotationCenter(float& x, float& y) const;
    bool IsRotationEnabled() const { return m_bRotationEnabled != 0; }
    // Texture coordinates shifted by half a texel (the renderer's setting at construction).
    void SetUseOpenGLTexelShift(int shift) { m_bTexelShift = shift != 0; }
    bool GetUseOpenGLTexelShift() const { return m_bTexelShift != 0; }
    // The lists (the host's) are drawn in place of the mask's own rectangle while the count is above 0.
    void SetFrames(QelMaskFrameList_t* lists, int listCount);
    void DeleteFrames();
    QelMaskFrameList_t* GetFrameLists() const { return m_pFrameLists; }
    int GetFrameListCount() const { return m_iFrameCount; }
    // Masks have no life time.
    void SetLifeTime(float lifeTime) { (void)lifeTime; }
    // In all render contexts or in none.
    void SetVisible(bool visible) { SetVisibleBitmask(visible ? 0xFFFFFFFFu : 0u); }
    // ANDed with the render context's filter mask by the all-masks pass.
    void SetVisibleBitmask(uint32_t mask);
    uint32_t GetVisibleBitmask() const { return m_iVisibleBitmask; }
    bool IsVisible() const { return m_iVisibleBitmask != 0; }

    // ---- What drawing reads

    VTextureObject* GetTextureObject() const { return m_spTexture.Get(); }
    QelTextureAnimInstance_cl* GetTextureAnimInstance() const { return m_spTextureAnim.Get(); }
    SourceKind_e GetSourceKind() const { return SourceKind_e(m_iSourceKind); }
    const void* GetSourcePixels() const { return m_pSourcePixels; }
    int GetBitsPerPixel() const { return m_iBitsPerPixel; }
    const SimpleRenderState_t& GetRenderState() const { return m_RenderState; }
    int GetCompressionAllowed() const { return m_bCompressionAllowed; }
    // The OpenGL pixel format of front-buffer copies; 0 for the other sources.
    int GetTextureCreationFormat() const { return m_iTextureCreationFormat; }
    void GetFrontBufferSource(int& x, int& y) const;

    // The effect drawn in place of the mask's own render state (QelShaders_cl::AssignFXToScreenMask).
    QelEffectConfig_cl m_EffectConfig;

private:
    void Init();
    // The texture and its animation instance, with its size, depth and full range (TakeSize).
    void TakeTexture(VTextureObject* texture);
    // Size, depth, target size and the full range after a load; the frames and source pixels go.
    void TakeSize(int width, int height, int bitsPerPixel);
    // The texture load flags of the mask's switches.
    unsigned int TextureFlags(bool mipmaps, bool compression) const;
    // A load of another kind unloads first.
    void BeginLoad(SourceKind_e kind);
    void ShowAfterLoad();
    void RefillTexture(const void* pixels, int width, int height, int bitsPerPixel);

    int m_iTextureCreationFormat = 0;
    VString m_sKey;
    void* m_pUserData = nullptr;
    const void* m_pSourcePixels = nullptr; // the caller's, not copied
    int m_iTextureWidth = 0, m_iTextureHeight = 0;
    VColorRef m_iColor = VColorRef(255, 255, 255, 255);
    uint8_t m_iBitsPerPixel = 0;
    uint8_t m_bWrapU = 1, m_bWrapV = 1;
    uint8_t m_bCompressionAllowed = 1;
    uint8_t m_bFiltering = 1;
    uint8_t m_iSourceKind = SOURCE_NONE;
    uint8_t m_bTexelShift = 1;
    uint8_t m_bRotationEnabled = 0;
    float m_fTargetSize[2] = {0.0f, 0.0f};
    float m_fTexRangeEnd[2] = {0.0f, 0.0f};
    float m_fTexRangeStart[2] = {0.0f, 0.0f};
    float m_fZVal = 0.0f;
    int m_iOrder = 0;
    uint32_t m_iVisibleBitmask = 0xFFFFFFFFu;
    float m_fPos[2] = {0.0f, 0.0f};
    QelMaskFrameList_t* m_pFrameLists = nullptr;
    int m_iFrameCount = 0;
    int m_iFrontBufferX = 0, m_iFrontBufferY = 0;
    SimpleRenderState_t m_RenderState{
        0, SimpleRenderState_t::FLAG_FRONTFACES | SimpleRenderState_t::FLAG_BACKFACES |
               SimpleRenderState_t::FLAG_DEPTHWRITE | SimpleRenderState_t::FLAG_NODEPTHTEST};
    VTextureObjectPtr m_spTexture;
    RefCountedPtr<QelTextureAnimInstance_cl> m_spTextureAnim;
    float m_fRotationAngle = 0.0f;
    float m_fRotationCenter[2] = {0.0f, 0.0f};
    // Unload hid the mask; the bits it had come back with the next load.
    uint8_t m_bHiddenByUnload = 0;
    uint32_t m_iBitmaskBeforeUnload = 0;
};
