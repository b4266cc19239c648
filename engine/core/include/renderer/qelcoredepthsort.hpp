// The scene step's depth sorts: the visible entities by the model sorting criterion and the
// translucent world primitives from far to near.
#pragma once

#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <cstdint>

// By key, then by distance (unsigned); ascending, or descending.
void SortDepthEntries(ObjectDepthSortEntry_t* entries, int count, bool descending);
// By distance, then by the low 16 bits of the primitive number, descending: farthest first, equal
// distances higher number first.
void SortTranslucentEntries(PrimSortEntry_t* entries, int count);

// Orders the visible entity list (ObjectVisibleList, 1 to g_iNumVisibleEntities) by the model
// sorting criterion; criterion 0 leaves it. Bits: 2 or 4 the distance along the camera's viewing
// direction (clamped to 0..65535), 2 descending, 8 the primary sorting key above everything. The
// model and animation key of bit 1 comes with the model renderer and counts 0 until then.
void SortObjectsByDepth();
// Orders each list of world primitive numbers (the entries of the translucent unlit and lit
// collections) by the camera distance to the centre of the primitive's integer box, rounded,
// farthest first.
void SortTranslucentPatches(uint32_t* unlit, int unlitCount, uint32_t* lit, int litCount);
