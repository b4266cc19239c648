// The renderer core's debug drawing: the frame's queue of debug lines and triangles (filled by the
// game service's debug drawing) and its drawing with the view of a render context.
#pragma once

#include <engine/qelapidebugdraw.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>

// The debug lines and triangles queued for the frame. The render loop draws them; the buffer swap
// drops them. The arrays keep their storage until ResetDebugQueue.
struct DebugQueue_t
{
    int iLineCount = 0;
    DynArray_cl<DebugLine_t> lines;
    int iTriangleCount = 0;
    DynArray_cl<DebugTriangle_t> triangles;
};
// Defined with the library's static objects.
extern DebugQueue_t g_DebugQueue;

// Drops everything queued and lets go of the storage.
void ResetDebugQueue();

// What the core draws with of a render context: its viewport and its camera's view. The render
// pipeline fills it from the current context each time it is needed, so the camera's latest
// placement counts.
struct RenderView_t
{
    int iViewport[4] = {0, 0, 0, 0}; // x, y, width, height from the top left of the window
    // The context has a camera, a viewport of some size and fields of view above 0; the fields
    // below hold only then.
    bool bCamera = false;
    QelVector_cl vPosition;
    QelVector_cl vDirection, vLeft, vUp; // the camera rotation's columns
    float fTanX = 0.0f, fTanY = 0.0f;    // tangents of half the field of view
    float fNear = 0.0f, fFar = 0.0f;
};

// The frame's projection and eye matrices for a view with a camera; identity matrices without one.
void LoadDebugViewMatrices(const RenderView_t& view);
// Blending, depth writes and test, culling, alpha test and fog of a small render state (defined with
// the particle pass, which shares its last applied key with the screen masks).
void ApplySimpleRenderState(const SimpleRenderState_t& state);
// The debug lines and triangles, in order, into the view; nothing for count 0. Lines are drawn in
// runs of equal width and space; a screen line's pixel coordinates count from the top left of the
// view.
void RenderDebugLines(const DebugLine_t* lines, int count, const RenderView_t& view);
void RenderDebugTriangles(const DebugTriangle_t* triangles, int count, const RenderView_t& view);
