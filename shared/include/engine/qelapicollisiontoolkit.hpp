// Trace lines and collision tests.
#pragma once

// Accuracy of trace lines against an entity.
enum QelTraceAccuracy_e
{
    QEL_TRACEACC_NONE = 0,
    QEL_TRACEACC_AABOX = 1,
    QEL_TRACEACC_OBOX = 2,
    QEL_TRACEACC_POLYGONS = 7
};
