// The per-frame side of Bezier patches: the step of each edge for the current camera, the
// crack-free grid tessellation kept in the byte-budgeted patch display cache, the texture
// coordinates, normals and fast-geometry copy the passes ask for, the pre-cache of the scene step,
// and the shadow triangles with their adjacency for the stencil shadows. The records and their
// load-time work are tables/qelcorebezierpatches.hpp.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Edge steps

// The step the edge needs for the core camera (g_CoreView): its level by the distance of the nearer
// end, raised to the smallest step of the detail level.
float ComputePatchEdgeLod(int edge);
// Chooses the step of the patch's side by the tessellation scheme; a changed step frees the
// tessellation of every patch on the edge and sets the edge's new step. True when it changed.
bool ChoosePatchEdgeStep(int patch, int side);

// ---------------------------------------------------------------------------------------------
// Tessellation and the patch display cache

// The patch's tessellation for this scene render: built when an edge step changed or it is not
// cached, kept otherwise. False when the full patch cache (with the render cache limit switch on)
// made it give up for this call.
bool PreparePatchTesselation(int patch, bool unused);
// The smaller current step of sides 0 and 1, and of sides 2 and 3.
void ComputePatchGridSteps(int patch, float& columnStep, float& rowStep);
// The larger sample count of sides 0 and 1, and of sides 2 and 3.
void ComputePatchGridCounts(int patch, int& columns, int& rows);
// The grid index map of the tessellation being built (grid columns x rows 16-bit sample indices,
// row by row) as one triangle strip in the patch's index block: count, indices, 0xABCD.
void BuildPatchTriangleStrip(int patch);
// The grid index map of the tessellation last built (scratch, valid until the next one).
const uint16_t* GetPatchGridIndexMap();
// The patch's slot in the display cache, then an eviction when the used bytes pass the budget.
void AddToPatchDisplayCache(int patch);
// Frees the oldest tessellations, never one used in this or the previous scene render, until the
// used bytes are within the budget; a cache over its budget records its overflow stamp.
void EvictPatchDisplayCache();
// Frees a cached patch's tessellation and leaves its slot.
void FreePatchTesselation(int patch);
// Every cached tessellation (before the OpenGL context that holds their buffers goes).
void FreeAllPatchTesselations();
// Bytes the cached tessellations count (grid columns x rows x 72 each) and the cache's budget.
extern uint32_t g_iPatchCacheUsedBytes;
uint32_t GetPatchCacheBudget();

// Once per tessellation: normals and tangents of the sample vertices (and into the fast block).
void ExtractPatchNormals(int patch);
// Once per tessellation: base texture coordinates from the primitive's mapping or its control
// vertices, and the second coordinates of a lightmapped patch.
void ComputePatchTextureCoords(int patch);
// A fast-geometry block for a patch of type 129 with sample vertices; true when it has one.
bool AllocPatchFastMemory(int patch);
// The sample vertices into the patch's fast block.
void CopyPatchToFastMemory(int patch);

// The scene step's preparation of the patches among the visible primitives (every primitive of
// the world with `all`), with their fast-geometry blocks while fast geometry memory is on.
void PreCacheHigherOrderPrimitivesCore(bool all);

// ---------------------------------------------------------------------------------------------
// Shadow triangles and adjacency

// Two triangles per grid cell from the grid index map: (r, c), (r + 1, c), (r, c + 1) and
// (r, c + 1), (r + 1, c), (r + 1, c + 1).
void BuildPatchShadowTriangles(int patch);
// Each triangle's plane, or its degenerate flag.
void ComputePatchShadowTrianglePlanes(int patch);
// Clears this patch's links and those of every patch on its edges, with their built flags.
void ResetPatchAdjacencyAround(int patch);
void ClearPatchTriangleAdjacency(int patch);
// Once per tessellation: the links inside the patch, bridged over degenerate triangles, and
// across each border shared with exactly one tessellated neighbour.
void BuildPatchTriangleAdjacency(int patch);
// The other patch of an edge that lists exactly two, when it is tessellated (side: its side on the
// edge); 0 otherwise.
int FindNeighbourPatch(int patch, uint32_t edge, int& side);
// 1 when the neighbour's side runs through the shared control vertices in the other order.
int IsSharedEdgeReversed(int patch, int side, int neighbour, int neighbourSide);
// Where a walk along a side's triangles starts, its second step (the first is 1, or -1 reversed)
// and how many triangles it visits.
void GetSideTriangleWalk(int patch, int side, bool reversed, int& start, int& step, int& count);
// 0 with the edge (0..2) when the non-degenerate triangle has two corners on the side, else 1.
int FindBoundaryTriangleEdge(int patch, int triangle, int side, int& edge);
