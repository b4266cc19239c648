// Serves the frame's physics step, the world's teardown and the coronas' visibility test:
// trace-line state and the corona trace.
#include <collision/qelcoretraceline.hpp>

#include <world/qelcoreprimitivequeries.hpp>

void AcquireTraceResultCache(void* target, int flags)
{
    // No result cache exists yet.
    (void)target;
    (void)flags;
}

bool IsCoronaLineBlocked(const QelVector_cl& eye, const QelVector_cl& light)
{
    return TraceWorldPrimitives(eye, light, TRACEFLAG_SKIP_SKY | TRACEFLAG_INCLUDE_NONCOLLIDABLE) != 0;
}
