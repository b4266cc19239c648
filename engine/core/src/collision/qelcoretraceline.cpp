// Serves the frame's physics step, the world's teardown and the coronas' visibility test:
// trace-line state and the corona trace.
#include <collision/qelcoretraceline.hpp>

#include <world/qelcoreprimitivequeries.hpp>

void AcquireTraceResultCache(void* target, int flags)
{
    (void)flags;
    // The teardown (no target) releases the stored-hit table; no other cache is handed out.
    if (!target)
    {
        FreeTraceLineInfos();
        g_TraceLineState.m_iStoreFlags = 0;
    }
}

bool IsCoronaLineBlockedByWorld(const QelVector_cl& eye, const QelVector_cl& light)
{
    return TraceWorldPrimitives(eye, light, TRACEFLAG_SKIP_SKY | TRACEFLAG_INCLUDE_NONCOLLIDABLE) != 0;
}
