// The trace-line state of the collision subsystem that the game service releases. Trace lines
// themselves come with the collision subsystem.
#pragma once

// With a null target releases the trace-line result cache and clears its counters.
void AcquireTraceResultCache(void* target, int flags);
