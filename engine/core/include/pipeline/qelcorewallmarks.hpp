// The wallmarks' work on the world: where a trace meets a surface, and the render loop's pass of the
// projected wallmarks.
#pragma once

#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

// Where a wallmark's trace meets the world: the nearest primitive on the segment, the point, the hit
// surface's plane and the distance from the start.
struct WallmarkSurfaceHit_t
{
    uint32_t iPrimitive = 0;
    QelVector_cl vPoint;
    QelPlane_cl plane;
    float fDistance = 0.0f;
};
bool TraceWallmarkSurface(const QelVector_cl& start, const QelVector_cl& end, WallmarkSurfaceHit_t& hit);
// The trace behind TraceWallmarkSurface: the collision toolkit's trace line, which the toolkit (scene
// area) installs when it is built; null restores the world's own primitive trace.
using WallmarkTrace_t = bool (*)(const QelVector_cl& start, const QelVector_cl& end,
                                 WallmarkSurfaceHit_t& hit);
void SetWallmarkTrace(WallmarkTrace_t trace);
WallmarkTrace_t GetWallmarkTrace();

// The projected wallmarks on the frame's visible primitives, while the surface-manipulation switch
// is on: each active one (a world file's built first) draws the primitives of its list that are
// visible with its projection pass. The caller has loaded the eye matrix and reset the pass state.
void RenderProjectedWallmarks(int count, const unsigned int* primitives);
// The world's teardown: the pass's per-primitive stamps go.
void FreeWallmarkScratch();
