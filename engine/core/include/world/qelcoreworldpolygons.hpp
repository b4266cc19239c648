// World polygons: planes of polygon primitives, the primitives of a key and their grouping into
// polygon render chunks (the chunks' display caches are the renderer's,
// renderer/qelcorepolygonchunks.hpp).
#pragma once

#include <cstdint>

// Writes PrimPlane of the primitive from the positions of its vertices: the normal is the largest
// cross product of an edge and a vertex offset, normalised (zero when every product is zero).
void ComputePolygonPlane(int vertexCount, const uint32_t* vertices, uint32_t primitive);

// Chunk limits: a chunk closes with the primitive that brings it to 384 primitives or its vertices
// above 3072.
constexpr uint32_t CHUNK_MAX_PRIMITIVES = 384;
constexpr uint32_t CHUNK_MAX_VERTICES = 3072;

// Groups every visible primitive of a type below 128 (polygons, triangle lists, sky geometry), in
// primitive order, into polygon chunks and sets its PrimChunk (once per world load, after the
// teardown emptied the chunks). Fatal "Too many polygon chunks defined!" when the chunk count
// reaches the chunk limit; the chunks made until then stay.
void BuildPolygonChunks();
// Frees every chunk's primitive list and sets the chunk count to 0 (the caches must be gone).
void FreeChunkPrimitiveLists();

// The numbers of the primitives whose key equals key without regard to case, in order, into numbers
// (null: only counted); max >= 0 ends the list there. Returns how many were found (or stored).
int FindWorldPrimitivesByKey(const char* key, int* numbers, int max);
