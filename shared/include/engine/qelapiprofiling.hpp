// QelProfiling_cl (Quelta::Profiling): the on-screen profiling pages, performance snapshots and the
// switch that allows the in-game console.
#pragma once

class QelProfiling_cl
{
public:
    enum SnapshotState_e
    {
        SNAPSHOT_NONE = 0,
        SNAPSHOT_REQUESTED = 1,
        SNAPSHOT_WRITING = 2
    };

    // Bracket a measured stretch of element id 0 .. 4095: the core sums the processor cycles and
    // counts the calls per frame, while profiling is on.
    void StartElementProfiling(int element);
    void StopElementProfiling(int element);
    // The profiling switch, off at start: while it is off the timers read nothing (the frame's
    // per-entity passes then cost no more than their hooks) and the tables stay 0. The host turns
    // it on to read the tables; the profiling pages and charts need it while they are shown.
    void SetProfilingEnabled(bool on);
    bool IsProfilingEnabled() const;
    // Once per frame, before the tables are cleared (the on-screen pages come with the console).
    void UpdateProfilingDisplay() {}

    // Whether the console keys may open the in-game console (off until the engine starts).
    void SetAllowDebugConsole(bool allow) { m_bAllowDebugConsole = allow; }
    bool GetAllowDebugConsole() const { return m_bAllowDebugConsole; }

    // Shows the next page of the profiling display.
    void NextPage() { ++m_iCurrentPage; }
    int GetCurrentPage() const { return m_iCurrentPage; }

    // Requests a snapshot for the next frame; 0 while one is pending, non-zero when accepted.
    int SavePerformanceSnapshot(const char* baseName);
    // Completes a requested snapshot. No snapshot files are written yet; the request is cleared so
    // that the next one can be accepted.
    void WritePerformanceSnapshot();
    SnapshotState_e GetSnapshotState() const { return m_eSnapshotState; }
    void SetSnapshotState(SnapshotState_e state) { m_eSnapshotState = state; }
    // Closes the in-game console (which comes with the console).
    void CloseDebugConsole() {}

private:
    bool m_bAllowDebugConsole = false;
    int m_iCurrentPage = 0;
    SnapshotState_e m_eSnapshotState = SNAPSHOT_NONE;
};
