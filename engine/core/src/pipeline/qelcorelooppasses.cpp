// Serves the render loop helper: the glare pass, and the core passes that draw nothing yet.
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoremodelpass.hpp>

#include <engine/qelapirendercontext.hpp>

uint8_t g_iRenderToTextureMode = 0;
uint8_t g_bStencilShadowActive = 0;
uint32_t g_iMeshBufferOrderSummary = 0;
PassKindInvalidation_t g_pfnPassKindInvalidation = InvalidateModelRenderStateCaches;

void RenderPortalsCore() {}

void RenderDebugOverlay() {}

void RenderVolumetricGlaresCore()
{
    if (QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext())
        context->RenderVolumetricGlares();
}
