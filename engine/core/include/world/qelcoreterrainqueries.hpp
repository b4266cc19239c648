// What the visibility code asks of patches and heightfields: a patch's surface point, a heightfield
// sample's position, a patch's cull-plane test and a point distance. Patches and heightfields are not
// tessellated yet, so these answer from the primitives' control vertices and corner quads; a
// heightfield's samples lie in its corner quad until heightmaps load.
#pragma once

#include <engine/qelapivector.hpp>

#include <cstdint>

// The surface point at (u, v), 0 to 1, of the bicubic Bezier patch over its primitive's 16 control
// vertices (row by row, the first four at v = 0). A patch without 16 control vertices gives its first.
void EvaluatePatchPoint(QelVector_cl& out, float u, float v, int patch);

// The sample rectangle of a heightfield, inclusive: its first and last column and row.
void GetHeightfieldSampleRect(int heightfield, int& firstColumn, int& firstRow, int& lastColumn,
                              int& lastRow);
// Sample (column, row) of the rectangle: the primitive's corner quad (vertices 1 to 4 at fractions
// (0,0), (1,0), (1,1), (0,1)) interpolated at the column and row fractions. A rectangle of one
// column or one row takes fraction 0 along it.
void GetHeightfieldSamplePosition(int heightfield, int column, int row, QelVector_cl& out);
// Fraction i / (count - 1) of a sample along a rectangle of count samples; 0 for a single sample.
float HeightfieldSampleFraction(int i, int count);

// True when the patch is one-sided, has cull planes and the camera lies on or behind all of them.
// Patches carry no cull planes yet: false.
bool IsPatchCulledFromCamera(int patch);

// Distance between two points of four floats (the fourth is ignored).
float FastDistance(const float a[4], const float b[4]);
