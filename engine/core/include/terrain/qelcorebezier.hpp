// Bezier patch records: the patch record, the edge record its four borders share with their
// neighbours and the per-triangle shadow adjacency entry. The tables that hold them are world tables
// (tables/qelcoreworldtables.hpp); the load-time work on them is tables/qelcorebezierpatches.hpp,
// the tessellation renderer/qelcorebeziertessellation.hpp.
#pragma once

#include <cstdint>

class QelPlane_cl;
struct WorldVertex_t;
struct FastGeometryBlock_t;

// One shadow triangle of a tessellated patch: its plane and, per triangle edge (edge 0 joins corners
// 1 and 2, edge 1 corners 2 and 3, edge 2 corners 3 and 1), the patch and the triangle on the other
// side (patch 0: none; the patch's own number for a neighbour inside it).
struct PatchShadowAdjacency_t
{
    float m_fPlane[4]; // normal x, y, z and distance
    uint32_t m_iNeighbourPatch[3];
    uint32_t m_iNeighbourTriangle[3];
    uint8_t m_bDegenerate; // no plane: two corners share a sample or the triangle has no area
};

struct BezierPatchRecord
{
    // Coefficient matrices C = M G M per coordinate, row by row (m[r * 4 + c]):
    // P(u, v) = sum over r, c of C[r][c] v^(3 - r) u^(3 - c).
    float m_fCoeffX[16];
    float m_fCoeffY[16];
    float m_fCoeffZ[16];
    // Second texture coordinates (lightmapped patches): (u, v) x scale + offset, written by the
    // lighting-information loader.
    float m_fLightmapScaleU, m_fLightmapScaleV, m_fLightmapOffsetU, m_fLightmapOffsetV;
    uint32_t m_iEdge[4];                        // edge numbers of sides 0..3 (v = 0, v = 1, u = 0, u = 1)
    uint32_t m_iPrimitive;                      // the world primitive with the 16 control vertex references
    uint8_t* m_pSplitInstructions;              // collision split bits (heap), null when none
    uint16_t m_iCollisionTriangleCount;         // 2 x the leaves of the split
    uint16_t* m_pIndices;                       // the strip: count, indices, 0xABCD (index memory kind 5)
    uint32_t m_iGridIndexCount;                 // grid columns x rows
    float* m_pSampleParams;                     // (u, v) per sample vertex (heap)
    WorldVertex_t* m_pSampleVertices;           // 64-byte sample vertices (index memory kind 0)
    uint32_t m_iSampleVertexCount;              //
    uint32_t m_iTesselationStamp;               // frame counter of the last PreparePatchTesselation
    uint32_t m_iRenderStamp;                    // frame counter of the last base pass that drew it
    uint32_t m_iCacheSlot;                      // entry in the patch display cache, 0 when not cached
    int32_t m_iGridColumns, m_iGridRows;        // of the current tessellation
    uint8_t m_bTexCoordsComputed;               // for the current tessellation
    uint8_t m_bNormalsComputed;                 // for the current tessellation
    uint8_t m_bLightmapped;                     // the patch has second texture coordinates
    uint8_t m_bFlat;                            // every sampled normal agrees (IsPatchFlat)
    uint8_t m_bShadowAdjacencyBuilt;            // for the current tessellations of it and its neighbours
    int8_t m_iCurvatureClass;                   // 0..5
    FastGeometryBlock_t* m_pFastBlock;          // copy of the sample vertices, or null
    uint32_t m_iSampleVertexHandle;             // memory handles of the sample vertices,
    uintptr_t m_iFastBlockHandle;               // of the fast block (what its allocation stored)
    uint32_t m_iIndexHandle;                    // and of the strip (its element buffer, 0 none)
    QelPlane_cl* cullplanes;                    // new[], normals of length 256; null when never culled
    uint16_t m_iCullPlaneCount;                 //
    uint32_t* m_pShadowIndices;                 // three sample vertex indices per shadow triangle (heap)
    uint32_t m_iShadowIndexCount;               //
    PatchShadowAdjacency_t* m_pShadowAdjacency; // one entry per shadow triangle (heap)
};

// The most patches one edge lists; its adjacency array has one slot more, a scratch slot.
constexpr uint32_t PATCH_EDGE_MAX_ADJACENT = 7;
constexpr int PATCH_DETAIL_LEVELS = 8;

// One entry of the patch edge table: a border curve and the patches along it.
struct BezierPatchEdge
{
    uint32_t m_iVertex[4];   // control vertex numbers, in the order of the patch that made it
    uint32_t m_iSampleCount; // samples at the current step, both ends included
    uint32_t m_iAdjacent[PATCH_EDGE_MAX_ADJACENT + 1];
    uint32_t m_iAdjacentCount;               // at most PATCH_EDGE_MAX_ADJACENT
    float m_fStep;                           // parametric distance of the samples; 0.0 = not chosen yet
    float m_fLevelStep[PATCH_DETAIL_LEVELS]; // the step each detail level needs, 1.0 until measured
    uint32_t m_iLodStamp;                    // frame counter of the last step choice
    uint8_t m_bFixed;                        // distance makes no difference to the step
    uint32_t m_iNextInBucket;                // the next edge of its lookup bucket (0 none)
};
