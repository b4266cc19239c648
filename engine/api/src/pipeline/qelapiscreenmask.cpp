// Serves the frame's overlay drawing: screen masks.
#include <engine/qelapiscreenmask.hpp>

#include <pipeline/qelcorescreenmask.hpp>

QelScreenMask_cl::QelScreenMask_cl()
{
    ElementManagerAdd();
}

QelScreenMask_cl::QelScreenMask_cl(const void* pixels, int width, int height, int bitsPerPixel)
    : m_fTargetWidth(float(width)), m_fTargetHeight(float(height)), m_pSourcePixels(pixels),
      m_iSourceBitsPerPixel(bitsPerPixel)
{
    ElementManagerAdd();
}

QelScreenMask_cl::~QelScreenMask_cl()
{
    ElementManagerRemove();
}

void QelScreenMask_cl::SetWrapping(int wrapU, int wrapV)
{
    m_iWrapU = wrapU;
    m_iWrapV = wrapV;
}

void QelScreenMask_cl::SetPos(float x, float y)
{
    m_fPosX = x;
    m_fPosY = y;
}

void QelScreenMask_cl::GetPos(float& x, float& y, float* depth) const
{
    x = m_fPosX;
    y = m_fPosY;
    if (depth)
        *depth = m_fDepth;
}

void QelScreenMask_cl::SetTransparency(QEL_TransparencyType type, float opacity)
{
    m_eTransparency = type;
    m_RenderState.m_iTransparency = uint8_t(type);
    m_fOpacity = opacity < 0.0f ? 0.0f : (opacity > 1.0f ? 1.0f : opacity);
}

void QelScreenMask_cl::SetFrames(QelMaskFrameList_t* lists, int listCount)
{
    m_pFrameLists = lists;
    m_iFrameListCount = lists ? listCount : 0;
}

void UpdateScreenMasks() {}
