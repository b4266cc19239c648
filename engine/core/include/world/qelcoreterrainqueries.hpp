// What the visibility code asks of patches and heightfields: a heightfield sample's position and a
// patch's cull-plane test (the patch evaluation itself is tables/qelcorebezierpatches.hpp, the
// heightfield heights tables/qelcoreheightfields.hpp).
#pragma once

#include <tables/qelcorebezierpatches.hpp>

#include <engine/qelapivector.hpp>

#include <cstdint>

// The sample rectangle of a heightfield, inclusive: its first and last column and row (the grid
// rectangle in heightmap coordinates).
void GetHeightfieldSampleRect(int heightfield, int& firstColumn, int& firstRow, int& lastColumn,
                              int& lastRow);
// Sample (column, row) of the rectangle: the grid point's vertex, its base position on the corner quad
// raised by its height.
void GetHeightfieldSamplePosition(int heightfield, int column, int row, QelVector_cl& out);

// True when the patch's surface is one-sided, the patch has cull planes and the eye of the running
// camera pass (g_vVisEye) lies on or behind all of them.
bool IsPatchCulledFromCamera(int patch);
