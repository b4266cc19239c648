// The renderer core's passes behind the render loop helper that have no drawing of their own yet:
// stencil shadow volumes, modifiable lights, portal outlines, the occlusion query pass, the debug
// overlay and glares. Each takes its final arguments and draws nothing. Also
// the render-to-texture mode, the stencil-shadow flag and the mesh-buffer order summary.
#pragma once

#include <cstdint>

struct LightSrcInfo_t;
class QelBaseEntity_cl;

// 0 normal rendering, 1 while the scene is rendered into a texture, 2 while it is rendered into a
// cube-map face (g_pCurrentCubeMapTexture, renderer/qelcoregl.hpp, names the cube map then).
extern uint8_t g_iRenderToTextureMode;
// Set while the stencil test selects pixels in or out of stencil shadows.
extern uint8_t g_bStencilShadowActive;
// What a change of the render loop helper's pass kind calls: the model renderer's cache reset
// (InvalidateModelRenderStateCaches) unless a test installs a counter.
using PassKindInvalidation_t = void (*)();
extern PassKindInvalidation_t g_pfnPassKindInvalidation;
// The OR of every mesh-buffer object's order bits, rebuilt each frame before the render loop.
extern uint32_t g_iMeshBufferOrderSummary;

// Stencil shadow volumes of the primitives and entities for the light.
void RenderStencilShadowVolumesCore(const LightSrcInfo_t& light, int mode, int primitiveCount,
                                    const unsigned int* primitives, int entityCount,
                                    QelBaseEntity_cl* const* entities);
// The modifiable-light pass over the primitives.
void RenderModifiableLightsCore(int count, const unsigned int* primitives);
// Every portal outlined as a translucent polygon.
void RenderPortalsCore();
// The hardware occlusion query pass of the current frame.
void RenderOcclusionQueryPass();
// The on-screen debug text while a debug output switch is on.
void RenderDebugOverlay();
// The glares of the current render context.
void RenderVolumetricGlaresCore();
