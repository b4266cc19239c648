// The world loader behind QelWorld_cl::LoadWorldEx, its progress reports and the world reload.
//
// So far a load without a name makes the empty world, and a load of a file found in the data
// directories reads its geometry records into the world tables between the start and the end
// report; a missing file is the fatal "file not found" error for "World".
#pragma once

// A world is loaded: set at the first step of every load (the empty world included), cleared by
// Quelta::DeInit. Quelta::RenderSceneHelper draws nothing while it is clear.
extern bool g_bWorldLoaded;

// Loads the world of that name (null or empty: the empty world) with the load flags.
void LoadWorldFile(const char* name, int loadFlags);
// Re-reads the entity, path-node and path records of a world file (reload flags 0x20 paths, 0x40
// entities).
void ReloadWorldEntities(const char* name, int reloadFlags);

// Status kinds: 1 a load starts, 2 progress, 4 the load ended (100 %).
void ReportLoadingStatus(int status, float percentage, const char* text);
// Phase 0 to 8 and the part of that phase done (0 to 1, clamped): the overall percentage with the
// phase text as status kind 2.
void ReportWorldLoadProgress(int phase, float fraction);
