// Serves the frame's profiling step: the profiling service.
#include <engine/qelapiprofiling.hpp>

#include <services/qelcoreprofiling.hpp>

void QelProfiling_cl::StartElementProfiling(int element)
{
    StartProfilingTimer(element);
}

void QelProfiling_cl::StopElementProfiling(int element)
{
    StopProfilingTimer(element);
}

void QelProfiling_cl::SetProfilingEnabled(bool on)
{
    SetProfilingTimersOn(on);
}

bool QelProfiling_cl::IsProfilingEnabled() const
{
    return ProfilingTimersOn();
}

int QelProfiling_cl::SavePerformanceSnapshot(const char* baseName)
{
    (void)baseName;
    if (m_eSnapshotState != SNAPSHOT_NONE)
        return 0;
    m_eSnapshotState = SNAPSHOT_REQUESTED;
    return 1;
}

void QelProfiling_cl::WritePerformanceSnapshot()
{
    if (m_eSnapshotState == SNAPSHOT_REQUESTED)
        m_eSnapshotState = SNAPSHOT_NONE;
}
