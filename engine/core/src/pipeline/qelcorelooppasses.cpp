// Serves the render loop helper: the core passes that draw nothing yet.
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoremodelpass.hpp>

uint8_t g_iRenderToTextureMode = 0;
uint8_t g_bStencilShadowActive = 0;
uint32_t g_iMeshBufferOrderSummary = 0;
PassKindInvalidation_t g_pfnPassKindInvalidation = InvalidateModelRenderStateCaches;

void RenderPortalsCore() {}

void RenderDebugOverlay() {}

void RenderVolumetricGlaresCore() {}
