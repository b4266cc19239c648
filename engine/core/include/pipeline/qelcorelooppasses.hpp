// The renderer core's passes behind the render loop helper: the portal outlines, the glares of the
// current context, and the debug overlay. Also the render-to-texture
// mode, the stencil-shadow flag and the mesh-buffer order summary.
#pragma once

#include <cstdint>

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

// Every portal drawn as a translucent polygon: red and two-sided without target area, white and
// front-facing otherwise.
void RenderPortalsCore();
// The object information of the debug render flags while they are positive (defined with the
// scene's entities).
void RenderDebugOverlay();
// The glares of the current render context.
void RenderVolumetricGlaresCore();
