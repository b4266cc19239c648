// World polygons: planes of polygon primitives, the primitives of a key (and, with the chunk code,
// polygon chunks).
#pragma once

#include <cstdint>

// Writes PrimPlane of the primitive from the positions of its vertices: the normal is the largest
// cross product of an edge and a vertex offset, normalised (zero when every product is zero).
void ComputePolygonPlane(int vertexCount, const uint32_t* vertices, uint32_t primitive);

// Groups every primitive into polygon render chunks (once per world load). Chunks are not built yet:
// every primitive keeps chunk 0 and is drawn on its own.
void BuildPolygonChunks();

// The numbers of the primitives whose key equals key without regard to case, in order, into numbers
// (null: only counted); max >= 0 ends the list there. Returns how many were found (or stored).
int FindWorldPrimitivesByKey(const char* key, int* numbers, int max);
