// QelCollisionToolkit_cl (Quelta::CollisionToolkit): trace lines and collision tests. So far it keeps
// the trace-line state that every world load clears.
#pragma once

// Accuracy of trace lines against an entity.
enum QelTraceAccuracy_e
{
    QEL_TRACEACC_NONE = 0,
    QEL_TRACEACC_AABOX = 1,
    QEL_TRACEACC_OBOX = 2,
    QEL_TRACEACC_POLYGONS = 7
};

class QelCollisionToolkit_cl
{
public:
    QelCollisionToolkit_cl() = default;
    QelCollisionToolkit_cl(const QelCollisionToolkit_cl&) = delete;
    QelCollisionToolkit_cl& operator=(const QelCollisionToolkit_cl&) = delete;

    // Clears the trace-line state (every world load).
    void ResetTraceLineState() { m_iTraceCount = 0; }
    int GetTraceCount() const { return m_iTraceCount; }

private:
    int m_iTraceCount = 0;
};
