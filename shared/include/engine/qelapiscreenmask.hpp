// QelScreenMask_cl: a 2D overlay drawn on top of the scene, from a memory image or a texture, or as a
// list of frames (one quad per frame record). The masks live in their element table; the renderer
// core draws them from the fields below.
#pragma once

#include <engine/qelapieffectconfig.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimaskframes.hpp>
#include <engine/qelapitransparency.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vrefcounter.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vtextureobject.hpp>

class QelScreenMask_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelScreenMask_cl*> QelElementManager_cl<QelScreenMask_cl*>::elementTable;

class QelScreenMask_cl : public VRefCounter, public QelElementManager_cl<QelScreenMask_cl*>
{
public:
    QelScreenMask_cl();
    // From a memory image whose first row is the top row on screen. The pixels stay the caller's.
    QelScreenMask_cl(const void* pixels, int width, int height, int bitsPerPixel);
    ~QelScreenMask_cl() override;

    void SetWrapping(int wrapU, int wrapV);
    void SetFiltering(int filtering) { m_iFiltering = filtering; }
    void SetPos(float x, float y);
    void GetPos(float& x, float& y, float* depth = nullptr) const;
    void SetTransparency(QEL_TransparencyType type, float opacity);
    void SetUseOpenGLTexelShift(int shift) { m_bTexelShift = shift != 0; }
    // The mask keeps the pointer and draws the frames of the lists instead of its own rectangle.
    void SetFrames(QelMaskFrameList_t* lists, int listCount);
    // In all render contexts, or none.
    void SetVisible(bool visible) { m_iVisibleBitmask = visible ? 0xFFFFFFFFu : 0u; }
    // Takes over the changed source image.
    void UpdateMask() { ++m_iUpdateCount; }
    float GetZVal() const { return m_fDepth; }
    // Masks of a larger order are drawn first.
    void SetOrder(int order) { m_iOrder = order; }
    int GetOrder() const { return m_iOrder; }
    VTextureObject* GetTextureObject() const { return m_spTexture; }

    bool IsVisible() const { return m_iVisibleBitmask != 0; }
    const void* GetSourcePixels() const { return m_pSourcePixels; }
    int GetSourceBitsPerPixel() const { return m_iSourceBitsPerPixel; }
    int GetWrapU() const { return m_iWrapU; }
    int GetWrapV() const { return m_iWrapV; }
    int GetFiltering() const { return m_iFiltering; }
    QEL_TransparencyType GetTransparencyType() const { return m_eTransparency; }
    float GetOpacity() const { return m_fOpacity; }
    bool GetUseOpenGLTexelShift() const { return m_bTexelShift; }
    QelMaskFrameList_t* GetFrameLists() const { return m_pFrameLists; }
    int GetFrameListCount() const { return m_iFrameListCount; }
    int GetUpdateCount() const { return m_iUpdateCount; }

    // Read by picking.
    uint32_t m_iVisibleBitmask = 0xFFFFFFFFu;
    float m_fPosX = 0.0f, m_fPosY = 0.0f;
    float m_fTargetWidth = 0.0f, m_fTargetHeight = 0.0f;
    QelMaskFrameList_t* m_pFrameLists = nullptr;
    int m_iFrameListCount = 0;

    // Drawing. The texture must be set before the mask is drawn; its size is the texel space of the
    // source rectangle (x1, y1)-(x2, y2).
    VTextureObjectPtr m_spTexture;
    int m_iType = 0; // 3: a copy of the front buffer, drawn upside down like a rendered texture
    VColorRef m_iColor = VColorRef(255, 255, 255, 255);
    // Both faces drawn: a quad in screen order (top-left first, clockwise on screen) faces away.
    SimpleRenderState_t m_RenderState{0, SimpleRenderState_t::FLAG_FRONTFACES |
                                             SimpleRenderState_t::FLAG_BACKFACES};
    float m_fTexX1 = 0.0f, m_fTexY1 = 0.0f, m_fTexX2 = 0.0f, m_fTexY2 = 0.0f;
    // Rotation by the angle in degrees about the position plus the centre.
    bool m_bRotate = false;
    float m_fRotationAngle = 0.0f, m_fRotationCenterX = 0.0f, m_fRotationCenterY = 0.0f;
    // 0: 10 units beyond the near plane, -1: 10 units before the far plane, else the distance.
    float m_fDepth = 0.0f;
    int m_iOrder = 0;
    // An effect drawn in place of the mask's own render state.
    QelEffectConfig_cl m_EffectConfig;

private:
    const void* m_pSourcePixels = nullptr;
    int m_iSourceBitsPerPixel = 0;
    int m_iWrapU = 0, m_iWrapV = 0;
    int m_iFiltering = 1;
    QEL_TransparencyType m_eTransparency = QEL_TRANSP_NONE;
    float m_fOpacity = 1.0f;
    bool m_bTexelShift = true;
    int m_iUpdateCount = 0;
};
