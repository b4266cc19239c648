// The core's object tables: the world surface table (and, with the entity subsystem, the per-entity
// arrays and the polygon chunk records) are allocated and released here.
#pragma once

#include <cstdint>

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
