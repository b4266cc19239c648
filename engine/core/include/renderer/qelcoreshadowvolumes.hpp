// Stencil shadow volumes of one light, depth-fail: the silhouettes and caps of the world polygons,
// triangle lists and strips, the Bezier patches, the heightfields and the entities' collision meshes
// that face the light, extruded away from it on the CPU into the rotating shadow buffers
// (renderer/qelcoreshadowbuffers.hpp) and counted into the stencil buffer, which the render loop's
// shadow pass then tests.
#pragma once

#include <cstdint>

class QelBaseEntity_cl;
class QelCollisionMeshEntity_cl;
class QelPlane_cl;

// How the volumes reach an entity, which lives above the renderer: installed by the scene area when
// the library loads (InstallShadowCasterHooks); until then entities cast nothing.
struct ShadowCasterHooks_t
{
    // The entity's number in the core's entity tables.
    int (*pfnGetEntityNumber)(QelBaseEntity_cl* entity);
    // The entity's collision mesh in its current pose, brought to the usage flags; null without one.
    QelCollisionMeshEntity_cl* (*pfnGetCollisionMesh)(QelBaseEntity_cl* entity, int usageFlags);
};
extern ShadowCasterHooks_t g_ShadowCasterHooks;
// Defined in the scene area.
void InstallShadowCasterHooks();

// The open batch: counts of the side (4 per quad) and cap (3 per triangle) indices written into the
// two halves of the index buffer, the vertex slots written (two per caster vertex: the vertex, then
// its far copy), the world vertex cache's stamp, and the buffer of the rotation written into.
struct ShadowBatch_t
{
    uint32_t iSideCount = 0;
    uint32_t iCapCount = 0;
    uint32_t iVertexCount = 0;
    uint16_t iStamp = 0;
    bool bLocked = false;
    bool bIndexOverflow = false;
    uint32_t iCurrentBuffer = 0;
    float* pVertices = nullptr;
    uint16_t* pSides = nullptr;
    uint16_t* pCaps = nullptr;
    float fLight[3] = {0.0f, 0.0f, 0.0f};
};
extern ShadowBatch_t g_ShadowBatch;

// The volumes of the listed world primitives and entities for the light at lightPosition; with
// clearStencil the stencil buffer is cleared first unless the frame's clear just did.
void RenderStencilShadowVolumesCore(const float lightPosition[3], int clearStencil, int primitiveCount,
                                    const unsigned int* primitives, int entityCount,
                                    QelBaseEntity_cl* const* entities);

// The world polygons, triangle lists and strips of the list into the open batch for the light in
// g_ShadowBatch, drawing and reopening it whenever it is full; the kinds of the other casters listed
// (SHADOW_CASTERS_* bits).
constexpr uint32_t SHADOW_CASTERS_PATCHES = 1;
constexpr uint32_t SHADOW_CASTERS_HEIGHTFIELDS = 2;
uint32_t EmitWorldShadowCasters(int count, const unsigned int* primitives);
// The entities' collision meshes into the open batch the same way (the pass's entity stage).
void EmitEntityShadowCasters(int count, QelBaseEntity_cl* const* entities);

// Batches. Begin: empty counts, the next world vertex cache stamp (the cache is cleared when the
// stamp wraps), the current vertex buffer re-specified and mapped; false when there is none to write.
bool BeginShadowBatch();
void EndShadowBatchWrites();
// Draws the sides and caps into the stencil buffer and moves on to the next vertex buffer.
void DrawShadowBatch(const uint16_t* caps, uint32_t capCount, const uint16_t* sides, uint32_t sideCount);
// A world vertex's pair through the cache: its near copy's slot, written once per batch.
uint16_t EmitWorldShadowVertex(uint32_t vertex);
// The pair of a vertex at the slot (near copy at slot, far copy at slot + 1).
void EmitShadowVertexPair(uint32_t slot, const float position[3], float extrusion);
// The far copy of v away from the light l: extrusion units along the ray, or 0.9 of the way to where
// the ray meets the view's far plane when that is nearer, so that the far cap stays in front of it.
void ExtrudeShadowVertex(const float v[3], const float l[3], float extrusion, float out[3]);

// Facing: the light lies strictly in front of the plane (normal x, y, z, distance).
bool TriangleFacesLight(const float plane[4], const float light[3]);
// Triangle t of a world triangle batch: false for primitive 0, a primitive the light's visibility
// pass did not reach, a triangle without a plane, otherwise the plane test.
bool WorldTriangleFacesLight(uint32_t primitive, uint32_t triangle, const float light[3]);
// Triangle t of patch `neighbour` as seen across an edge of `patch`, the same way.
bool PatchNeighbourFacesLight(int patch, int neighbour, uint32_t triangle, const float light[3]);
// Triangle t of heightfield `neighbour` across an edge of `heightfield`: false for a neighbour below
// 1 (none), one whose primitive the light's visibility pass did not reach or a degenerate triangle.
bool HeightfieldNeighbourFacesLight(int heightfield, int neighbour, uint32_t triangle, const float light[3]);
// A collision-mesh triangle: the plane test.
bool EntityTriangleFacesLight(const QelPlane_cl& plane, const float light[3]);

// Whether the entity's animated box centre lies within the maximum shadow distance of the camera
// (0: every entity).
bool EntityInShadowRange(int entity);

// The stencil state of the volumes, and the renderer's usual state afterwards.
void BeginStencilShadowState(int clearStencil);
void EndStencilShadowState();
void SetupStencilBackFacePass();
void SetupStencilFrontFacePass();
void DrawShadowSides(const uint16_t* sides, uint32_t count);
void DrawShadowCaps(const uint16_t* caps, uint32_t count);
// Debug lines: mode 0 the silhouette edge of every side quad, 1 every cap triangle's edges, any other
// mode every four indices as a loop.
void DrawShadowVolumeOutlines(const uint16_t* indices, uint32_t count, int mode);
