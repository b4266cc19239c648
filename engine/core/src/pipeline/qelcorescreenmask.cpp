// Serves the frame's overlay drawing: the renderer core's quads of one screen mask.
#include <pipeline/qelcorescreenmask.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapiscreenmask.hpp>

#include <kesto/vassert.hpp>

namespace
{
// One textured quad: corners top-left, top-right, bottom-right, bottom-left in screen pixels (depth
// with 1.0 = 16384); uv = left u, top v, right u, bottom v, sent to every fed unit.
void EmitQuad(const float corners[4][3], const float uv[4], int unitCount)
{
    const float texCoords[4][2] = {{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}};
    for (int i = 0; i < 4; ++i)
    {
        if (unitCount <= 1)
            GLTexCoord2fv(texCoords[i]);
        else
            for (int unit = 0; unit < unitCount; ++unit)
                GLMultiTexCoord2fv(unit, texCoords[i]);
        float point[4] = {corners[i][0], corners[i][1], corners[i][2], 1.0f};
        ScreenToNormalizedDeviceCoords(point);
        GLVertex3f(point[0], point[1], point[2]);
    }
}

void SetColour(VColorRef colour)
{
    GLColor4ub(colour.r, colour.g, colour.b, colour.a);
}
} // namespace

void DrawScreenMaskQuads(const QelScreenMask_cl& mask, VColorRef colour, bool flip, int unitCount,
                         uint32_t filterBits)
{
    const VTextureObject* texture = mask.GetTextureObject();
    const float width = texture ? float(texture->GetTextureWidth()) : 1.0f;
    const float height = texture ? float(texture->GetTextureHeight()) : 1.0f;
    const float offset = mask.GetUseOpenGLTexelShift() ? 0.5f : 0.0f;
    float corners[4][3];
    float uv[4];
    if (!mask.m_pFrameLists || mask.m_iFrameListCount <= 0)
    {
        g_FrameState.m_iFrameTriangleCount += 2;
        const float position[2] = {mask.m_fPosX, mask.m_fPosY};
        const float size[2] = {mask.m_fTargetWidth, mask.m_fTargetHeight};
        ComputeScreenMaskCorners(position, size, mask.m_fDepth, mask.m_bRotate, mask.m_fRotationAngle,
                                 mask.m_fRotationCenterX, mask.m_fRotationCenterY, corners);
        ComputeScreenMaskTexCoords(width, height, mask.m_fTexX1, mask.m_fTexY1, mask.m_fTexX2, mask.m_fTexY2,
                                   flip, offset, uv);
        SetColour(colour);
        GLBeginQuads();
        EmitQuad(corners, uv, unitCount);
        GLEnd();
        return;
    }
    int drawn = 0;
    GLBeginQuads();
    for (int l = 0; l < mask.m_iFrameListCount; ++l)
    {
        const QelMaskFrameList_t& list = mask.m_pFrameLists[l];
        if (!(list.iFilterBits & filterBits) || !list.pMasks)
            continue;
        for (int f = 0; f < list.iMaskCount; ++f)
        {
            const ChartFrameRecord& frame = list.pMasks[f];
            if (!frame.bActive || frame.fTexWidth < 1.0f || frame.fTexHeight < 1.0f || frame.fWidth < 1.0f ||
                frame.fHeight < 1.0f)
                continue;
            SetColour(frame.bOwnColor ? frame.iColor : colour);
            ComputeScreenMaskTexCoords(width, height, frame.fTexU, frame.fTexV,
                                       frame.fTexU + frame.fTexWidth - 1.0f,
                                       frame.fTexV + frame.fTexHeight - 1.0f, flip, offset, uv);
            const float position[2] = {frame.fPosX, frame.fPosY};
            const float size[2] = {frame.fWidth, frame.fHeight};
            ComputeScreenMaskCorners(position, size, mask.m_fDepth, false, 0.0f, 0.0f, 0.0f, corners);
            EmitQuad(corners, uv, unitCount);
            ++drawn;
        }
    }
    GLEnd();
    g_FrameState.m_iFrameTriangleCount += 2 * drawn;
}

void RenderScreenMaskCore(QelScreenMask_cl* mask, uint32_t filterBits)
{
    VASSERT_TEXT(mask, "mask");
    if (!mask)
        return;
    VTextureObject* texture = mask->GetTextureObject();
    VASSERT_TEXT(texture, "pTexObj");
    QEL_GL_CHECK();
    const bool flip = mask->m_iType == 3 || (texture && texture->HasPBuffer());
    DisableTexture2D(1);
    EnableTexture2D(0);
    SetActiveTextureUnit(0);
    if (texture)
        g_TextureManager.BindTexture2D(texture, 0);
    const int32_t key = int32_t(mask->m_RenderState.GetKey());
    if (key != g_CoreView.iLastScreenMaskKey)
    {
        ApplySimpleRenderState(mask->m_RenderState);
        g_CoreView.iLastScreenMaskKey = key;
    }
    g_TextureManager.SetTextureEnvMode(3, 0);
    DrawScreenMaskQuads(*mask, mask->m_iColor, flip, 1, filterBits);
}
