// The polygon chunks' display caches: per chunk the 64-byte vertices of its primitives
// (WorldVertex_t) in geometry memory, optionally copied to fast geometry memory. The renderer's
// chunk preparation builds the caches of visible chunks on demand within the polygon-chunk share of
// the render cache budget and drops the least recently used ones. Frame values are
// g_FrameState.m_iFrameCounter.
#pragma once

#include <cstdint>

struct WorldVertex_t;

// Bytes of cached vertices (64 per vertex) of all chunks.
extern uint64_t g_iChunkCacheBytes;
// The polygon-chunk share of the render cache budget (524288 before the budgets are first set).
uint32_t GetChunkCacheBudget();

// Builds the chunk's display cache and marks it used in this frame; false when the budget cannot be
// met (with cache limiting on, every cached chunk used within the cache time-out) or the chunk does
// not exist. A cached chunk is only marked used.
bool CacheChunk(uint32_t chunk);
// Drops the chunk's display cache and its fast copy; nothing when it has none.
void UncacheChunk(uint32_t chunk);
// Drops the caches of the chunks unused for longest until the bytes are within the budget, sparing
// those used within the cache time-out.
void EvictOldChunks();
// A fast geometry block for a cached chunk's vertices (none yet); true when it was made.
bool AllocChunkFastBlock(uint32_t chunk);
// Copies a cached chunk's vertices into its fast geometry block.
void CopyChunkToFastMemory(uint32_t chunk);
// The teardown: drops every cache.
void UncacheAllChunks();
// Drops every cache and frees every chunk's lists (the chunk count becomes 0).
void FreeAllChunks();

// Writes the primitive's vertices at out (which holds at least its vertex count) and returns how
// many it wrote: triangle strips are rebuilt into one strip (then fewer). Lightmap coordinates for
// the lighting modes 2 and 4, 0 otherwise; colour bytes and the third pair are 0.
uint32_t WriteChunkPrimitiveVertices(uint32_t primitive, WorldVertex_t* out);
