// The load-time and level work on heightfield records (terrain/qelcoreheightfield.hpp): creation
// from the world file with the base plane, the neighbours and the box; heights and vertex positions
// sampled from the heightmap; the split streams of eight levels (a binary triangle tree whose split
// decisions are precomputed per level); their decoding into a level's triangles and used points,
// kept in the byte-budgeted tessellation cache; the edge queries of the T-junction repair; the
// rebuild after a heightmap change; and the tessellation file beside the world. The render data and
// the level choice per frame are the renderer's (renderer/qelcoreheightfieldrender.hpp).
#pragma once

#include <terrain/qelcoreheightfield.hpp>

#include <engine/qelapivector.hpp>

#include <cstdint>

class VTextureObject;

// ---------------------------------------------------------------------------------------------
// The table

// Heightfields created so far (1 .. HeightfieldCount are valid records).
extern uint32_t HeightfieldCount;
// True for 1 .. HeightfieldCount of an allocated table.
bool IsValidHeightfield(int heightfield);

// The level thresholds of the split streams and of the distance choice, levels 0..7.
extern const float LodThresholds[HEIGHTFIELD_LEVELS];

// Grid limits of a world record: at least 2 and at most HEIGHTFIELD_MAX_GRID_POINTS points per side.
constexpr int32_t HEIGHTFIELD_MAX_GRID_POINTS = 4097;

// ---------------------------------------------------------------------------------------------
// Creation

// The next heightfield from a world record's values (texCoords: (u, v) of corners 0..3); fatal
// "Invalid number of heightfields specified in world." past the declared count (0 then). The
// primitive's vertex references, surface and type must be stored; this computes its plane and box.
uint32_t CreateHeightfield(uint32_t primitive, float heightScale, uint8_t fixedStep, int8_t lodBias,
                           VTextureObject* heightmap, const int32_t gridOrigin[2], const int32_t gridEnd[2],
                           const float texCoords[8], uint8_t fixedLod, int8_t collisionLodBias,
                           uint8_t releaseCollisionOnChange, uint8_t halfResolution,
                           uint8_t heightmapCompressed, uint8_t buildNow);
// The base plane of the quad (the primitive's plane and heightAxis).
void ComputeHeightfieldPlane(int heightfield);
// Links the heightfield with every earlier one that shares an edge's two world vertex numbers.
void FindHeightfieldNeighbours(int heightfield);
// The primitive's integer box from every vertex of the grid, and a cheaper estimate from a few
// heights after a heightmap change.
void ComputeHeightfieldBoundingBox(int heightfield);
void EstimateHeightfieldBoundingBox(int heightfield);
// Frees the decoded level, the render data and the split streams; the world unload calls it for
// every heightfield primitive.
void FreeHeightfieldData(int heightfield);
// Frees the render data through the renderer's release (nothing until the renderer installed it).
void ReleaseHeightfieldRenderData(int heightfield);
// Releases the collision mesh of the heightfield's primitive (nothing until a release is installed).
void ReleaseHeightfieldCollisionMesh(int heightfield);
// The render data's release, installed by the renderer (which owns its memory); null until then.
using HeightfieldRenderRelease_t = void (*)(int heightfield);
void SetHeightfieldRenderRelease(HeightfieldRenderRelease_t release);
// The release of a world primitive's collision mesh, installed by the core's start (the collision
// meshes lie above the tables); a heightmap change releases the heightfield's mesh through it, so
// that the next query builds it again. Null until installed.
using HeightfieldCollisionRelease_t = void (*)(int primitive);
void SetHeightfieldCollisionRelease(HeightfieldCollisionRelease_t release);

// ---------------------------------------------------------------------------------------------
// Heights and positions

// The point of the base quad at grid point (x, y), and at the fractions (u, v) of the quad.
void ComputeHeightfieldBasePosition(int heightfield, int32_t x, int32_t y, float position[3]);
void InterpolateHeightfieldBase(int heightfield, float u, float v, float position[3]);
// The base position raised by the height of grid point (x, y); in and out may be one array.
void ComputeHeightfieldVertex(int32_t x, int32_t y, int heightfield, const float base[3], float out[3]);
void ComputeHeightfieldVertexEx(int32_t x, int32_t y, int heightfield, const float base[3], float out[3]);
// The vertex of grid point (x, y): base position and height.
void GetHeightfieldGridVertex(int heightfield, int32_t x, int32_t y, float out[3]);
// (V - 127) x heightScale, V the heightmap value of grid point (x, y) in 8-bit units.
float GetHeightfieldHeight(int32_t x, int32_t y, int heightfield);
// The normal at grid point (x, y) by central differences of the neighbouring vertices.
void ComputeHeightfieldNormal(int heightfield, int32_t x, int32_t y, QelVector_cl& normal);
// Forgets the heightfields the base-position functions served last (the core's restart).
void ResetHeightfieldSampler();

// ---------------------------------------------------------------------------------------------
// Split streams

// (Re)builds the eight split streams and triangle counts; quick selects the fast error test.
void BuildTesselationInstructions(int heightfield, bool quick);
// Packs n flag bytes (1 = split) into bits in place; the packed size (n / 8) + 1.
int PackTesselationBits(int n, uint8_t* flags);
// The byte size of a level's stream found by walking it: (bits / 8) + 1; 0 without a stream.
int32_t GetSplitStreamSize(int heightfield, int level);
// Walks a stream of `bytes` bytes over the two roots of the heightfield's grid: true when it holds
// two complete trees within its bytes that split only splittable triangles; the leaves and the
// bytes it used ((bits / 8) + 1).
bool WalkSplitStream(int heightfield, const uint8_t* stream, uint32_t bytes, uint32_t& leaves,
                     uint32_t& usedBytes);
// After the streams were built or loaded: the finest level whose used points leave room in 16-bit
// indices for the border repair (a warning when finer levels are left out).
void FinishHeightfieldLevels(int heightfield);

// ---------------------------------------------------------------------------------------------
// Decoded levels and the tessellation cache

// Appends the leaves below triangle (X0, Y0), (X1, Y1), (X2, Y2) (grid offsets from (x0, y0)) to
// triangles, at most capacity, as three grid point numbers each, marking their corners in the mask.
void DecodeTesselation(const HeightfieldRecord& record, int32_t X0, int32_t X1, int32_t X2, int32_t Y0,
                       int32_t Y1, int32_t Y2, uint32_t* triangles, uint32_t& count, uint32_t capacity,
                       uint8_t* mask, const uint8_t* stream, uint32_t& cursor);
// Bytes a decoded level of the heightfield counts in the cache.
uint32_t TesselationEntryCost(const HeightfieldRecord& record, int level);
// Bytes of a used-point mask of the heightfield's grid.
uint32_t UsedPointMaskBytes(const HeightfieldRecord& record);
// Grid steps across the record's rectangle (its points number one more on each axis).
inline int32_t HeightfieldGridWidth(const HeightfieldRecord& record)
{
    return record.gridRect[2] - record.gridRect[0];
}
inline int32_t HeightfieldGridHeight(const HeightfieldRecord& record)
{
    return record.gridRect[3] - record.gridRect[1];
}
// Bit n of a used-point mask.
inline bool IsUsedPointBit(const uint8_t* mask, uint32_t n)
{
    return (mask[n / 8] >> (n % 8)) & 1;
}
// Takes the decoded level into the cache, then evicts (at most 100 times) while over the budget.
void InsertTesselationEntry(int heightfield, uint32_t* triangles, uint8_t* mask);
// Frees the decoded level of the heightfield prepared longest ago (never one of this frame).
void EvictTesselationEntry();
// Frees the decoded level; nothing when none is cached.
void FreeHeightfieldTesselation(int heightfield);
// Empties the cache (the core's restart), without freeing: the records go with the world.
void ResetTesselationCache();

// The cache: 1-based heightfield numbers with the count in entry 0 (allocated with the heightfield
// table), the bytes it holds and its budget (a renderer setting, 524,288 by default).
extern uint32_t* TesselationCacheList;
extern uint32_t TesselationCacheUsedBytes;
extern uint32_t TesselationCacheBudget;
// The render cache's slot list, allocated here with the heightfield table for the renderer.
extern uint32_t* HeightfieldRenderCacheList;

// Level changes: in the current frame (the frame set-up of each render context zeroes it), the most
// one frame may make (255 by default), and the frame of the latest change of any heightfield.
extern uint32_t HeightfieldLevelChangeCount;
extern uint32_t HeightfieldLevelChangeLimit;
extern uint32_t HeightfieldLastLevelChangeFrame;

// ---------------------------------------------------------------------------------------------
// Edge queries of the T-junction repair

// The most points one query may find.
constexpr int HEIGHTFIELD_MAX_EDGE_POINTS = 64;
// The used points strictly inside the edge from vertex A to vertex B (coordinates: two floats, grid
// x and y, per vertex), as grid point numbers in order from A to B.
void FindEdgeUsedPoints(const HeightfieldRecord& record, uint32_t a, uint32_t b, uint32_t* out, int& count,
                        const float* coordinates, bool collision);
// True when the edge lies on a side with a prepared neighbour; the side (0..3).
bool IsEdgeOnHeightfieldBorder(const HeightfieldRecord& record, uint32_t a, uint32_t b, uint8_t& side,
                               const float* coordinates, bool collision);
// The neighbour's used points strictly inside the border edge, as this heightfield's grid offsets.
void FindNeighbourBorderPoints(const HeightfieldRecord& record, uint8_t side, uint32_t a, uint32_t b,
                               int32_t* outX, int32_t* outY, int& count);
void FindNeighbourBorderPointsForCollision(const HeightfieldRecord& record, uint8_t side, uint32_t a,
                                           uint32_t b, int32_t* outX, int32_t* outY, int& count,
                                           const float* coordinates);

// ---------------------------------------------------------------------------------------------
// Heightmap changes

// The texture manager wrote new texels into the heightmap: every heightfield over it is rebuilt.
void OnHeightmapTextureChanged(VTextureObject* texture);
// Rebuilds the heightfield when its animated heightmap passed a whole frame (or, morphing, any part
// of one), or when the changed rectangle of its heightmap meets its grid; a primitive not marked
// dynamic is the fatal error "Static heightfield has been manipulated!".
void UpdateChangedHeightfield(int heightfield);
bool HasHeightmapRegionChanged(int heightfield);
// The texels an animated heightmap is read from: the current frame's, the next frame's when the
// animation morphs (else null) and the blend weight towards it.
void GetAnimatedHeightmapFrames(int heightfield, VTextureObject* texture, const uint8_t*& data,
                                const uint8_t*& next, float& weight);

// ---------------------------------------------------------------------------------------------
// The tessellation file

bool HeightfieldTesselationFileExists(const char* worldName);
void LoadHeightfieldTesselationFile(const char* worldName);
void SaveHeightfieldTesselationFile(const char* worldName);
uint32_t ComputeHeightfieldChecksum();
