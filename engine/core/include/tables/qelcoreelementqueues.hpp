// An entity's element queues: what it draws of its model at its detail value. The level of detail
// turns the detail value into a vertex replacement table and per-triangle kill flags (shared
// scratch tables, rebuilt per model render); the element queues turn the model's render queue, the
// replacement and the kill flags into index blocks in index memory and record in a patch list
// which render queue slot each block goes to. Entities without hidden bones share their queues
// through the model's cache of entries by detail value (reference counted); an entity with hidden
// bones owns private ones. The render call writes an entity's blocks into the model's queue slots
// before it draws.
#pragma once

#include <cstdint>

class CoreModel;

// A model with level of detail has at most this many vertices and triangles (the scratch tables'
// size), and a collapse chain visits at most LOD_CHAIN_LIMIT vertices.
constexpr uint32_t LOD_SCRATCH_ENTRIES = 65000;
constexpr int LOD_CHAIN_LIMIT = 511;
// Entries of one model's queue cache.
constexpr int QUEUE_CACHE_LIMIT = 40;

// One detail value's queues of a model, shared by the entities without hidden bones.
struct ElementQueueCache
{
    uint16_t m_iDetail;
    uint16_t m_iRefCount;     // entities using the entry
    uint16_t* m_pVertexRemap; // per vertex its replacement (0-based); four bytes per vertex allocated
    uint8_t* m_pVertexFlags;  // per vertex 1 when it collapses into its replacement
    uint8_t* m_pPolygonFlags; // per triangle 1 when it is not drawn
    uintptr_t* m_pPatchList;  // word count, then pairs (render queue position of a slot, index block)
};

// The scratch pointers the rest of a model render reads: the static tables after
// ResetLodScratchPointers, the entity's or its cache entry's copies after ApplyElementQueues of a
// model with level of detail.
extern uint16_t* g_pCurrentVertexRemap;
extern uint8_t* g_pCurrentVertexFlags;
extern uint8_t* g_pCurrentKillFlags;
void ResetLodScratchPointers();

// The replacement table and replaced flags for the detail value (models with level of detail whose
// entity's detail changed), or cleared kill flags (the others). A collapse chain stops at a vertex
// without target, at a vertex it has visited already or after LOD_CHAIN_LIMIT vertices, keeping its
// last vertex.
void BuildLodVertexReplacement(int entity, int detail);
// Per triangle 1 (not drawn) when two corners share a replacement (level of detail) or a corner
// belongs to a hidden bone of this render, else 0.
void BuildTriangleKillFlags(int entity);

// Builds (or adopts from the model's cache) the entity's queues for the detail value and applies
// them. Fatal errors when memory runs out or the cache is full.
void BuildElementQueues(int entity, int detail);
// Writes the entity's index blocks into the model's render queue slots.
void ApplyElementQueues(int entity, int detail);
// Releases the entity's queues (only when it has queues); the last user of a cache entry frees it.
void FreeElementQueues(int entity, int detail);
ElementQueueCache* FindQueueCacheEntry(CoreModel* model, int detail);
ElementQueueCache* AddQueueCacheEntry(CoreModel* model, int detail);
void RemoveQueueCacheEntry(CoreModel* model, int detail);
// The entity's slot in the list of entities with queues (the first free one, else appended).
void AddToQueueList(int entity);
// Puts the entity into the first free slot (0) of a counted list (the count in entry 0), else
// appends it; the slot, or 0 when the list holds `capacity` entries already.
uint32_t ClaimCountedListSlot(uint32_t* list, uint32_t entity, uint32_t capacity);
// Queues are built at an entity's first render: nothing to do ahead of it.
void PreCacheEntityModels();
