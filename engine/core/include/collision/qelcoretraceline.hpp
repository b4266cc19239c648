// The trace-line state of the collision subsystem that the game service releases, and the trace of
// the coronas' line-trace visibility. Trace lines themselves come with the collision subsystem.
#pragma once

class QelVector_cl;

// With a null target releases the trace-line result cache and clears its counters.
void AcquireTraceResultCache(void* target, int flags);
// Whether the world blocks the segment from the eye to a corona's light: the world primitive trace
// (visible primitives, collidable or not, sky polygons left out), which hits polygons, and meshes
// only once a collision-mesh tracer is installed. Entities that block coronas are not tested yet;
// they come with the trace lines.
bool IsCoronaLineBlocked(const QelVector_cl& eye, const QelVector_cl& light);
