// The records of the debug lines and triangles queued for a frame (the debug drawing of
// Quelta::Game), as the renderer core keeps and draws them.
#pragma once

#include <kesto/vcolorref.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vvertex.hpp>

#include <cstdint>

// One queued debug line.
struct DebugLine_t
{
    float x1, y1, z1; // start point
    float x2, y2, z2; // end point
    float fWidth;     // pixels
    uint8_t r, g, b;
    uint8_t b2D; // 0 world space, 1 screen pixels (z of both points 0)
};

// One queued debug triangle: three corners, its colour (alpha included) and its render state.
struct DebugTriangle_t
{
    VVertex3f vCorners[3];
    VColorRef colour;
    SimpleRenderState_t renderState;
};
static_assert(sizeof(DebugTriangle_t) == 44, "a debug triangle is 44 bytes");
