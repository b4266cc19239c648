// The per-frame side of heightfields: the level each heightfield draws for the camera, the render
// data built from the decoded level (16-bit triangle lists with T-junctions repaired inside the
// heightfield and against its neighbours, or a plain grid for fixed-step heightfields) kept in the
// byte-budgeted heightfield render cache, the vertex attributes the passes ask for, the fast-geometry
// mirror, and the shadow adjacency. The records, their split streams and the decoded levels are
// tables/qelcoreheightfields.hpp.
#pragma once

#include <cstdint>

class VTextureObject;
struct WorldVertex_t;

// ---------------------------------------------------------------------------------------------
// Level of detail

// Prepares the heightfield for this frame: stamps it and, when its level changes, decodes the new
// level into the tessellation cache.
void SelectHeightfieldLod(int heightfield);
// The level 0..7 for the camera of the core view and the render detail.
uint8_t ChooseHeightfieldLod(int heightfield);

// ---------------------------------------------------------------------------------------------
// Render data and the render cache

// Builds the render data when the heightfield's or a neighbour's level changed or it has none; false
// when the full cache (with the render cache limit switch on) made it give up for this call.
bool BuildHeightfieldRenderCache(int heightfield);
void BuildFixedStepRenderCache(int heightfield);
void InsertHeightfieldRenderCache(int heightfield, WorldVertex_t* vertices, float* coordinates,
                                  uint16_t* indices);
// Frees the render data of heightfields drawn longest ago until the cache is within its budget,
// never one used in this or the previous frame (then it records its overflow stamp).
void EvictHeightfieldRenderCache();
void FreeHeightfieldRenderCache(int heightfield);
// Every heightfield's render data (before the OpenGL context that holds their buffers goes).
void FreeAllHeightfieldRenderCaches();
// Bytes the render data of the cached heightfields counts, and the cache's budget.
extern uint32_t HeightfieldRenderCacheUsedBytes;
uint32_t GetHeightfieldRenderCacheBudget();

// The outline of a repaired triangle starting at the corner before its first inserted point.
void RotateOutlineStart(int n, uint32_t* outline, uint8_t* inserted);
// True when p lies strictly inside the segment from a to b.
bool IsPointInsideSegment(const float a[3], const float b[3], const float p[3]);

// ---------------------------------------------------------------------------------------------
// Vertex attributes and the fast-geometry mirror

void ComputeHeightfieldTextureCoords(int heightfield);
void ComputeHeightfieldNormals(int heightfield);
void ComputeHeightfieldTangents(int heightfield);
// The heightmap's normal map (three bytes per texel) from the heightfield's corners and heights.
void BuildHeightmapNormalMap(int heightfield, VTextureObject* texture);
// The normal map kept for a heightmap and the frame stamp of its last build, or null.
const uint8_t* GetHeightmapNormalMap(const VTextureObject* texture);
// Frees the normal maps (the world's teardown).
void FreeHeightmapNormalMaps();
// A fast-geometry mirror of the vertices for a lightmapped heightfield (type 141); true when it has one.
bool CreateHeightfieldVertexBuffer(int heightfield);
void UploadHeightfieldVertexBuffer(int heightfield);

// ---------------------------------------------------------------------------------------------
// Shadow adjacency

void DetectHeightfieldAdjacency(int heightfield);
void LinkTrianglesAtPoint(int heightfield, uint32_t a, uint32_t b, uint32_t point);
void LinkHeightfieldAdjacencyAcrossBorders(int heightfield);
void FreeHeightfieldAdjacency(int heightfield);
// The most triangles one side's border list holds; a longer border is not linked (with a warning).
constexpr uint32_t HEIGHTFIELD_MAX_BORDER_TRIANGLES = 511;

// ---------------------------------------------------------------------------------------------
// The scene step

// The heightfields among the visible primitives (every primitive with `all`): their levels, then
// their render data with a fast-geometry mirror while fast geometry memory is on.
void PreCacheHeightfields(bool all);
