// The trace-line state of the collision subsystem that the game service releases, and the trace of
// the coronas' line-trace visibility. Trace lines themselves come with the collision subsystem.
#pragma once

class QelVector_cl;

// With a null target releases the trace-line result cache and clears its counters.
void AcquireTraceResultCache(void* target, int flags);
// Whether anything lies on the segment from the eye to a corona's light. So far the segment is
// traced against the world primitives (visible ones, collidable or not, sky polygons left out);
// the entities that block coronas come with the trace lines.
bool IsCoronaLineBlocked(const QelVector_cl& eye, const QelVector_cl& light);
