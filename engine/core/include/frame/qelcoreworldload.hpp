// The world load behind QelWorld_cl::LoadWorldEx (defined beside its table of steps), and the world
// reload of entities and paths. The load's progress reports (services/qelcoreloadprogress.hpp) and
// the world's extents (world/qelcoreworldextents.hpp) come with this header.
#pragma once

#include <services/qelcoreloadprogress.hpp>
#include <world/qelcoreworldextents.hpp>

class IVFileInStream;

// Loads the world of that name (null or empty: the empty world) with the load flags as
// QelWorld_cl::LoadWorldEx does, without its teardown before and its end after the load: the world
// file's bytes from the stream (closed by the load), its light grid, lighting information, areas,
// entities, effects and shadow models, with progress reports. A failed step stops the load there.
void LoadWorldFileFromStream(const char* name, int loadFlags, IVFileInStream* stream);

// Reload flags.
constexpr int WORLDRELOAD_PATHS = 0x20;    // the NODE and PATH records
constexpr int WORLDRELOAD_ENTITIES = 0x40; // the XE records

// Re-reads the entity, path-node and path records of a world file, as the reload flags say.
void ReloadWorldEntities(const char* name, int reloadFlags);
