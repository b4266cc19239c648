// State of the game service's further services that is kept outside the game object.
#pragma once

#include <engine/qelapigame.hpp>

#include <kesto/dynarray.hpp>

// The debug triangles queued for the next frame, defined with the library's static objects.
extern DynArray_cl<DebugTriangle_t> g_DebugTriangles;
