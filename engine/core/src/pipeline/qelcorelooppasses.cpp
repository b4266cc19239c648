// Serves the render loop helper: the portal outlines and the glare pass.
#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoremodelpass.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapirendercontext.hpp>

// Draws the visibility portals and starts the glare pass for the render loop, and defines mode
// variables that other passes share. RenderPortalsCore sets up blending, shading and culling, then
// draws the valid portals as triangle fans from the common vertex pool. RenderVolumetricGlaresCore
// leaves its work to the current render context. RenderEntityModel reads g_iRenderToTextureMode to
// leave out some entities.
uint8_t g_iRenderToTextureMode = 0;
uint8_t g_bStencilShadowActive = 0;
uint32_t g_iMeshBufferOrderSummary = 0;
PassKindInvalidation_t g_pfnPassKindInvalidation = InvalidateModelRenderStateCaches;

void RenderPortalsCore()
{
    constexpr int kBlendSrcAlpha = 6, kBlendOneMinusSrcAlpha = 7, kShadeFlat = 2, kCullBack = 2;
    const bool wireframe = g_RendererCore.bHardwareLineMode != 0;
    if (wireframe)
        DisableBlending();
    else
    {
        EnableBlending();
        SetBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
    }
    g_TextureManager.DisableTexture2DUnit(0);
    SetShadeModel(kShadeFlat);
    EnableCulling();
    SetCullFace(kCullBack);
    if (VisAreaPortals)
    {
        // Portals are numbered from 1 up to and including the counter; entry 0 is not drawn.
        for (uint32_t i = 1; i <= VisAreaPortalCounter; ++i)
        {
            const VisibilityPortalRecord& portal = VisAreaPortals[i];
            // A portal whose vertices lie outside the pool is not drawn.
            if (portal.m_iVertexCount < 3 ||
                uint32_t(portal.m_iFirstVertex) + portal.m_iVertexCount > uint32_t(PORTAL_VERTEX_POOL_SIZE))
                continue;
            // A portal into no area is red and seen from both sides; the others white, from the front.
            const bool open = portal.m_iTargetArea == VISPORTAL_ANTIPORTAL_TARGET;
            if (open)
            {
                DisableCulling();
                GLColor4ub(255, 0, 0, 80);
            }
            else
            {
                // Set again for each portal, because a red one before it may have turned culling
                // off.
                EnableCulling();
                SetCullFace(kCullBack);
                GLColor4ub(255, 255, 255, 80);
            }
            GLBeginTriangleFan();
            for (uint32_t v = 0; v < portal.m_iVertexCount; ++v)
            {
                const VVertex3f& p = PortalVertexPool[portal.m_iFirstVertex + v];
                const float xyz[3] = {p.x, p.y, p.z};
                GLVertex3fv(xyz);
            }
            GLEnd();
        }
    }
    // Whatever the last portal left behind, the pass ends with blending and culling off.
    DisableBlending();
    DisableCulling();
}

void RenderVolumetricGlaresCore()
{
    // Without a current context there is nothing to draw the glares for.
    if (QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext())
        context->RenderVolumetricGlares();
}
