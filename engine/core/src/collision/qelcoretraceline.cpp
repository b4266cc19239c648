// Serves the frame's physics step and the world's teardown: trace-line state.
#include <collision/qelcoretraceline.hpp>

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
