// The world's extents after a load: the world box and the primitives' bounding spheres.
#pragma once

#include <engine/qelapiboundingbox.hpp>

// The world box (minimum x, y, z, maximum x, y, z) of the last load.
extern BBox_t g_WorldBox;

// The world box from every vertex (coordinates truncated toward zero) and every primitive box.
void ComputeWorldExtents();
// PrimSphere of every primitive: polygons, lists and patches around the midpoint of their vertices'
// box with the largest vertex distance as radius; heightfields around the centre of their integer box
// with the box's full diagonal as radius.
void ComputePrimitiveBoundingSpheres();
