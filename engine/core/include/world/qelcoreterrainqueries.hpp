// What the visibility code asks of patches and heightfields: a heightfield sample's position and a
// patch's cull-plane test (the patch evaluation itself is tables/qelcorebezierpatches.hpp).
// Heightfields are not tessellated yet, so a heightfield's samples lie in its corner quad until
// heightmaps load.
#pragma once

#include <tables/qelcorebezierpatches.hpp>

#include <engine/qelapivector.hpp>

#include <cstdint>

// The sample rectangle of a heightfield, inclusive: its first and last column and row.
void GetHeightfieldSampleRect(int heightfield, int& firstColumn, int& firstRow, int& lastColumn,
                              int& lastRow);
// Sample (column, row) of the rectangle: the primitive's corner quad (vertices 1 to 4 at fractions
// (0,0), (1,0), (1,1), (0,1)) interpolated at the column and row fractions. A rectangle of one
// column or one row takes fraction 0 along it.
void GetHeightfieldSamplePosition(int heightfield, int column, int row, QelVector_cl& out);
// Fraction i / (count - 1) of a sample along a rectangle of count samples; 0 for a single sample.
float HeightfieldSampleFraction(int i, int count);

// True when the patch's surface is one-sided, the patch has cull planes and the eye of the running
// camera pass (g_vVisEye) lies on or behind all of them.
bool IsPatchCulledFromCamera(int patch);
