// The world's base passes: the polygons with their base textures and lightmaps, the patches and
// heightfields, and the transparency state they draw with. Primitive lists are 1-based world
// primitive numbers, as the render collections hold them. Also the chunk steps every pass that
// draws world polygons shares, and the lightmap page textures.
#pragma once

#include <kesto/vcolorref.hpp>

#include <cstdint>

class VTextureObject;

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

// The steps of the patch and heightfield pass: the shared state (blend type as for
// ApplyBlendForTransparency), one patch or heightfield record with its textures, and the textures
// of one record (its vertices at `vertices`, or in `block` when there is one).
void BeginHigherOrderBasePass(int blendType);
void RenderPatchBasePass(int patch);
void RenderHeightfieldBasePass(int heightfield);
struct FastGeometryBlock_t;
void SetupHigherOrderTextures(int primitive, const void* vertices, const FastGeometryBlock_t* block,
                              bool lightmapped, VTextureObject* lightmap);

// The geometry of one patch or heightfield, in the colour when withColour is set; the base,
// shader and modifiable-light passes all draw through these.
void DrawPatchGeometry(int patch, bool withColour, VColorRef colour);
void DrawHeightfieldGeometry(int heightfield, bool withColour, VColorRef colour);

// The chunk steps of every pass that draws world polygons. The display cache of the chunk is
// built (or marked used) and, with fast geometry memory, copied there once; false when the chunk
// is none or has no vertex data.
bool PrepareChunkForDrawing(uint32_t chunk);
// Before the render loop: every chunk the camera pass saw in this frame gets its display cache (and
// its fast copy), so that passes which draw before the base pass, and polygons that only their
// effect draws, find their vertices; the chunk and its fast block are marked used.
void PreparePolygonChunks();
// Makes the primitive's chunk the bound one (boundChunk, 0 at the start of a pass): vertex pointer
// and the coordinates of unit 0 (offset 12) and, with lightmapCoords, unit 1 (offset 20). False,
// the bound chunk kept, when the primitive has no chunk with vertex data.
bool BindPrimitiveChunk(uint32_t primitive, uint32_t& boundChunk, bool lightmapCoords);
// The arrays BindChunkArrays points at a chunk's vertices, besides the vertex pointer.
enum ChunkArrays_e : unsigned
{
    CHUNKARRAY_BASE_COORDS = 1,     // unit 0 coordinates (offset 12)
    CHUNKARRAY_LIGHTMAP_COORDS = 2, // unit 1 coordinates (offset 20)
    CHUNKARRAY_NORMALS_COLOURS = 4  // normal and colour arrays
};
// Points the vertex pointer and the chosen arrays (ChunkArrays_e bits) at the chunk's vertices in
// system memory, or at their copy in block when one is given. The chunk must have vertex data.
struct FastGeometryBlock_t;
void BindChunkArrays(uint32_t chunk, const FastGeometryBlock_t* block, unsigned arrays);
// Draws the primitive from its bound chunk by its list kind: fans and strips, and triangle lists
// (list kind 0, or every other kind with otherKindsAsList); adds to the frame's triangle count.
// False when nothing was drawn.
bool DrawChunkPrimitive(uint32_t primitive, bool otherKindsAsList);
// The primitive's base texture (null without a surface) and its lightmap page's texture (null
// without a page).
VTextureObject* GetPrimitiveBaseTexture(uint32_t primitive);
VTextureObject* GetPrimitiveLightmapPageTexture(uint32_t primitive);

// Lightmap pages: a new memory texture "<dummyLitPage>" of width x height GL_RGB texels (DXT1 while
// the lightmap compression switch is on, else GL_RGB5), held by the texture manager; and the page's
// pixel copy and texture let go (false without a page table or with a page beyond it).
VTextureObject* CreateLightmapPageTexture(int width, int height, const uint8_t* rgb);
bool FreeLightmapPage(int page);
