// The buffers the stencil shadow volumes are written into and the adjacency through which they find
// the silhouettes of world polygons and triangle lists, made once per world load while model or
// world shadows are on and freed at the core's teardown.
#pragma once

#include <terrain/qelcorebezier.hpp>

#include <cstdint>

struct FastGeometryBlock_t;

constexpr uint32_t SHADOW_BUFFER_COUNT = 4;
// The vertices one rotating buffer holds at most (16-bit indices address both copies of each).
constexpr uint32_t SHADOW_BUFFER_MAX_VERTICES = 64000;
// A world vertex is linked through at most this many uses; further uses are dropped.
constexpr uint32_t SHADOW_VERTEX_MAX_USES = 15;

// One triangle of a triangle list: its plane (the distance is minus the normal's dot product with
// the second corner), per edge e (corner e to corner e + 1 modulo 3) the primitive and triangle on
// the other side (primitive 0: none), and whether it has no plane. Patches and heightfields carry
// entries of the same form.
using TriangleAdjacency_t = PatchShadowAdjacency_t;

// A world vertex's place in the batch being written: valid while its stamp is the batch's.
struct ShadowVertexCacheEntry_t
{
    uint16_t iStamp;
    uint16_t iIndex; // of its near copy in the current vertex buffer
};

struct ShadowBuffers_t
{
    uint32_t iBufferCount = 0;    // SHADOW_BUFFER_COUNT once made
    uint32_t iVertexCapacity = 0; // 12-byte vertices per buffer
    uint32_t iIndexCapacity = 0;  // 16-bit indices: sides in the first half, caps in the second
    bool bBufferObjects = false;  // the vertex buffers are fast-geometry blocks
    float* pSystemVertices[SHADOW_BUFFER_COUNT] = {};
    FastGeometryBlock_t* pBlocks[SHADOW_BUFFER_COUNT] = {};
    uint16_t* pIndices = nullptr;
    // With world shadows: one cache entry per world vertex and one adjacent polygon per vertex
    // reference position (the polygon across the edge from that vertex to the next).
    ShadowVertexCacheEntry_t* pVertexCache = nullptr;
    uint32_t iVertexCacheSize = 0;
    uint32_t* pPolygonAdjacency = nullptr;
    uint32_t iPolygonAdjacencySize = 0;
    // Per world primitive (capacity + 1), the triangle list's adjacency (null for any other primitive)
    // and its triangle count.
    TriangleAdjacency_t** pTriangleAdjacency = nullptr;
    uint32_t* pTriangleCounts = nullptr;
    uint32_t iPrimitiveSlots = 0;
};
extern ShadowBuffers_t g_ShadowBuffers;

// At world load while model or world shadows are on: four vertex buffers of (vertex buffer size / 4,
// at most 64000) vertices, which replaces the setting, in fast-geometry blocks while they are in use
// (a budget too small is fatal), and the index buffer; with world shadows also the vertex cache and
// the adjacency (BuildWorldShadowAdjacency). Allocation failures are fatal. A second call frees the
// first one's buffers.
void AllocShadowBuffers();
// At core teardown: the fences, the adjacency, the cache, the vertex and index buffers.
void FreeShadowBuffers();

// The adjacency of every visible world polygon and triangle batch (list or strip) through the vertices they
// share (duplicates count as their canonical vertex, VertexIdentity), each vertex linking its first 15 uses.
void BuildWorldShadowAdjacency();
// Two uses of one vertex: (primitive, 1-based position in its vertex references). Polygons link to
// polygons, triangle lists to triangle lists, each edge once, only across an edge the two run along
// in opposite directions; degenerate triangles are never linked.
void LinkAdjacentPrimitives(uint32_t primitiveA, uint32_t positionA, uint32_t primitiveB, uint32_t positionB);
// The triangle list's or strip's entries with their planes (cleared links); none for an invisible
// primitive.
void BuildTriBatchAdjacency(uint32_t primitive);
void FreeTriBatchAdjacency(uint32_t primitive);
// The triangle list's entries and count, or null.
const TriangleAdjacency_t* GetTriBatchAdjacency(uint32_t primitive, uint32_t& triangles);
// A triangle list's or strip's triangle count (0 for a polygon or references outside the table), and
// the vertex-reference position of a triangle's corner (a strip's odd triangles swap corners 0 and 1,
// so that every triangle keeps the strip's facing).
uint32_t TriangleCount(uint32_t primitive);
uint32_t TriangleCornerRef(uint32_t primitive, uint32_t triangle, uint32_t corner);
// The polygon across the edge from vertex k (1-based) to vertex k + 1 of the polygon, 0 for none.
uint32_t GetAdjacentPolygon(uint32_t primitive, uint32_t k);
// For debugging: the links of every triangle list whose two triangles do not share the linked edge's
// two vertices (0 when all are sound).
uint32_t CheckTriBatchAdjacency();

// A vertex buffer's system memory or block (reallocated when fast geometry memory let it go), the
// current one of the rotation first.
bool AcquireShadowVertexBuffer(uint32_t buffer, float*& systemMemory, FastGeometryBlock_t*& block);
