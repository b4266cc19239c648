// The core's per-entity tables: one array per entity property, indexed by the entity number
// (element 0 belongs to no entity). Each array has g_iEntityTableCapacity + 1 elements and is null
// while the tables do not exist.
#pragma once

#include <cstdint>

extern uint32_t g_iEntityTableCapacity; // usable entity numbers, 0 while the arrays do not exist
extern uint32_t g_iHighestEntityNumber; // highest entity number in use, 0 for none
// The entity-table flag: false during a world load that keeps the per-entity tables (load flag
// 0x20000), so that the core's restart neither frees nor re-creates them.
extern bool g_bEntityTablesInUse;

extern uint8_t* ObjectCacheInvalid;           // the renderer must rebuild the entity's caches
extern uint8_t* ObjectReceivesNoWorldShadows; // the entity receives no shadows from the world
extern uint8_t* ObjectCacheability;           // the renderer may cache the entity
extern uint8_t* ObjectCacheState;             // the renderer's cache state of the entity
