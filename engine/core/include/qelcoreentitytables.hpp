// The core's object tables. The per-entity tables: one array per entity property, indexed by the
// entity number (element 0 belongs to no entity); each array has g_iEntityTableCapacity + 1
// elements and is null while the tables do not exist. Also the world surface table, which is
// allocated and released here.
#pragma once

#include <cstdint>

extern uint32_t g_iEntityTableCapacity; // usable entity numbers, 0 while the arrays do not exist
extern uint32_t g_iHighestEntityNumber; // highest entity number in use, 0 for none

extern uint8_t* ObjectCacheInvalid;           // the renderer must rebuild the entity's caches
extern uint8_t* ObjectReceivesNoWorldShadows; // the entity receives no shadows from the world
extern uint8_t* ObjectCacheability;           // the renderer may cache the entity
extern uint8_t* ObjectCacheState;             // the renderer's cache state of the entity

// The entity-table flag: 1 except while a world loads with load flag 0x20000; while it is 0 the
// core's start and stop leave the entity tables alone.
extern uint8_t g_bEntityTableFlag;

// Creates count + 1 world surfaces (element 0 is no surface); fatal "malloc failed" on failure.
bool AllocateSurfaces(uint32_t count);
// Destroys every world surface and releases the table.
void FreeSurfaces();
// Surfaces the table holds besides element 0 (0 when there is none).
uint32_t GetSurfaceCapacity();
// The core's stop: releases the object tables (here: the surfaces).
void FreeEntityTables();
