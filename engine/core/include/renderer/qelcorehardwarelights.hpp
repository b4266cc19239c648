// The renderer core's light operations: the fixed-function OpenGL lights of the global lighting,
// the cull and alpha state of light passes, the primitives a static light influences, the blended
// full-screen quad, the debug box of a light and two plane tests on world primitives.
#pragma once

#include <engine/qelapiplane.hpp>

#include <kesto/vcolorref.hpp>

#include <cstdint>

struct Shader_t;

// Set by the global lighting's setter, the frame set-up and DisableAllHardwareLights;
// SetupHardwareLights works only while it is set.
extern uint8_t g_bHardwareLightsDirty;
// Per OpenGL light 0 to 7: programmed and on.
extern uint8_t g_bHardwareLightEnabled[8];

// Programs the GL lights from the global lighting (positions in world space under the eye matrix).
void SetupHardwareLights();
// Light `index` of `type` (5: spot, every other type a point light) with that diffuse colour;
// the specular colour is the diffuse one when `specularOn`, else black.
void SetHardwareLight(int index, int type, const float* position, const float* direction,
                      const float* diffuse, bool specularOn, float coneAngle, float range);
void DisableHardwareLight(int index);
void DisableAllHardwareLights();
// Red, green and blue = byte x intensity / 65536, alpha 1.
void ComputeHardwareLightColor(VColorRef colour, float intensity, float* rgba);

// A transparent surface's light pass: no culling and, with the transparency variants, alpha test
// with the global reference; otherwise back faces culled and no alpha test.
void SetLightPassCullAndAlpha(Shader_t* pass, bool transparent);

// Appends (in list order) the primitives of the static light's influenced-primitive list to the
// collection through `append`, leaving out the invisible ones (visibleOnly) and those whose
// surface has no specularity (specularOnly).
using PrimitiveAppend_t = void (*)(void* collection, int primitive);
void CollectPrimitivesAffectedByStaticLight(int light, PrimitiveAppend_t append, void* collection,
                                            bool specularOnly, bool visibleOnly);

// Multiplies the frame by the colour (red in the low byte, alpha in the high byte).
void RenderBlendedFullScreenQuadCore(uint32_t colour);

// Queues the light's integer box as debug lines in its colour.
void DrawLightBoundingBox(int light);

// Whether any vertex of the world primitive lies in front of the plane (distance above 0).
bool PrimitiveHasVertexInFront(int primitive, const QelPlane_cl& plane);
// The same for the eight corners of the primitive's integer box.
bool PrimitiveBoxHasCornerInFront(int primitive, const QelPlane_cl& plane);
