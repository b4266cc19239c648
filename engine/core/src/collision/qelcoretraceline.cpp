// Serves the frame's physics step and the world's teardown: trace-line state.
#include <collision/qelcoretraceline.hpp>

void AcquireTraceResultCache(void* target, int flags)
{
    // No result cache exists yet.
    (void)target;
    (void)flags;
}
