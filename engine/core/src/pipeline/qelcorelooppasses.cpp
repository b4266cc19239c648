// Serves the render loop helper: the core passes that draw nothing yet.
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoremodelpass.hpp>

uint8_t g_iRenderToTextureMode = 0;
uint8_t g_bStencilShadowActive = 0;
uint32_t g_iMeshBufferOrderSummary = 0;
PassKindInvalidation_t g_pfnPassKindInvalidation = InvalidateModelRenderStateCaches;

void RenderPortalsCore() {}

void RenderDebugOverlay() {}

void RenderWallmarksCore(int count, const unsigned int* primitives)
{
    (void)count;
    (void)primitives;
}

void RenderVolumetricGlaresCore() {}

void RenderScreenMasksCore(unsigned int filterMask)
{
    (void)filterMask;
}

void RenderScreenMaskListCore(int count, QelScreenMask_cl* const* masks, unsigned int filterMask)
{
    (void)count;
    (void)masks;
    (void)filterMask;
}
