// The trace-line state of the collision subsystem: the collision-mesh trace of world primitives,
// the trace switches of a toolkit trace, and the corona blocking test. The entity and world trace
// lines themselves live with the toolkit (scene area), which reaches the entities.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapivector.hpp>

#include <world/qelcoreprimitivequeries.hpp>

#include <cstdint>

// With a null target releases the trace-line result cache and clears its counters.
void AcquireTraceResultCache(void* target, int flags);

// While set (the default), collision-mesh triangles whose flag byte has bit 2 are not hit.
extern bool g_bTraceSkipFlag2Triangles;

// The primitive kind of a world hit on the primitive: TRACEHIT_HEIGHTFIELD, TRACEHIT_PATCH,
// TRACEHIT_OTHER (triangle list) or TRACEHIT_WORLD_POLYGON.
uint8_t GetPrimitiveTraceKind(uint32_t primitive);

// The crossing test of a point against a triangle in the plane that leaves out the axis (0, 1, 2);
// another axis fails an assertion and is outside.
bool IsPointInTriangleOnAxis(const float p[3], const VVertex3f& a, const VVertex3f& b, const VVertex3f& c,
                             int axis);

// The world trace's mesh tracer (SetMeshTrace): the collision mesh of the primitive under test
// (g_TraceLineState.m_iMeshTracePrimitive, usage flags 7, two-sided from its cull mode) against the
// segment. First-hit mode: whether it is hit. Nearest mode: true with the fraction when the mesh
// gave a new nearest hit.
bool TraceWorldPrimitiveCollisionMesh(MeshTraceKind_e kind, int number, const QelVector_cl& start,
                                      const QelVector_cl& end, const BBox_t& traceBox, float& fraction);

// Whether the world blocks the segment from the eye to a corona's light: the world primitive trace
// (visible primitives, collidable or not, sky polygons left out), through the collision-mesh tracer.
bool IsCoronaLineBlockedByWorld(const QelVector_cl& eye, const QelVector_cl& light);
// True when an entity that blocks coronas lies on the line between the eye and the light; the last
// blocking entity is tried first.
bool IsCoronaLineBlocked(const QelVector_cl& eye, const QelVector_cl& light);
