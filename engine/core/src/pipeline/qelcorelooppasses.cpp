// Serves the render loop helper: the core passes that draw nothing yet.
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoremodelpass.hpp>

uint8_t g_iRenderToTextureMode = 0;
uint8_t g_bStencilShadowActive = 0;
uint32_t g_iMeshBufferOrderSummary = 0;
PassKindInvalidation_t g_pfnPassKindInvalidation = InvalidateModelRenderStateCaches;

void RenderStencilShadowVolumesCore(const LightSrcInfo_t& light, int mode, int primitiveCount,
                                    const unsigned int* primitives, int entityCount,
                                    QelBaseEntity_cl* const* entities)
{
    (void)light;
    (void)mode;
    (void)primitiveCount;
    (void)primitives;
    (void)entityCount;
    (void)entities;
}

void RenderModifiableLightsCore(int count, const unsigned int* primitives)
{
    (void)count;
    (void)primitives;
}

void RenderPortalsCore() {}

void RenderOcclusionQueryPass() {}

void RenderDebugOverlay() {}

void RenderVolumetricGlaresCore() {}
