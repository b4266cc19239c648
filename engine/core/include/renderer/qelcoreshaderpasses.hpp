// The world's shader passes: the effects assigned to world surfaces and to single primitives, and
// one given shader pass over a list of primitives. Primitive lists are 1-based world primitive
// numbers; pass 1 draws the effect passes before the base pass, 2 those after it.
#pragma once

#include <cstdint>

struct Shader_t;

// The passes of the primitives' own effects, for world polygons and for patches and heightfields.
void RenderWorldPolygonShaders(int count, const unsigned int* polygons, uint8_t pass, uint8_t fastGeometry);
void RenderPrimitiveShadersCore(int patchCount, const unsigned int* patches, int heightfieldCount,
                                const unsigned int* heightfields, int pass);
// The passes of the effects of the primitives' world surfaces.
void RenderSurfaceShadersCore(int count, const unsigned int* primitives, uint8_t pass, uint8_t fastGeometry);
// The primitives drawn with one shader pass.
void RenderPrimitivesWithShaderCore(int count, const unsigned int* primitives, Shader_t& shader,
                                    uint8_t fastGeometry);
