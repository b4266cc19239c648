// The world's base passes: the polygons with their base textures and lightmaps, the patches and
// heightfields, and the transparency state they draw with. Primitive lists are 1-based world
// primitive numbers, as the render collections hold them.
#pragma once

#include <kesto/vcolorref.hpp>

// Blending and alpha test for a transparency type: 0 neither, 4 alpha test against the global
// reference, the others their blend functions.
void ApplyTransparencyState(int type);
// ApplyTransparencyState with the primitive's own transparency type.
void ApplyPrimitiveTransparency(int primitive);
// The lighter form render states use: blending and its factors only.
void ApplyBlendForTransparency(int type, bool useAlpha);

// The polygon base passes over count primitives.
void RenderLightmappedPolygons(int count, const unsigned int* primitives);
void RenderOpaquePrimitivesBasePass(int count, const unsigned int* primitives);
void RenderTranslucentUnlitPrimitivesBasePass(int count, const unsigned int* primitives);
void RenderTranslucentLitPrimitivesBasePass(int count, const unsigned int* primitives);

// The base pass of patches and heightfields; mode 0 opaque, 1 translucent unlit, 2 translucent lit.
void RenderPrimitiveBasePassCore(int patchCount, const unsigned int* patches, int heightfieldCount,
                                 const unsigned int* heightfields, int mode);

// The geometry of one patch or heightfield, in the colour when withColour is set; the base,
// shader and modifiable-light passes all draw through these.
void DrawPatchGeometry(int patch, bool withColour, VColorRef colour);
void DrawHeightfieldGeometry(int heightfield, bool withColour, VColorRef colour);
