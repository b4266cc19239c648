// The progress of a world load as the application (IQelApp_cl::OnLoadWorldStatus) and callback
// list 2 (Quelta::Callbacks.OnWorldLoadProgress) receive it: the start, the progress of each phase
// and the end. The load's steps, the texture manager, the world readers, the visibility areas and
// the entity loader report through it.
#pragma once

#include <cstdint>

// Status kinds of a report.
constexpr int WORLDLOAD_STATUS_STARTED = 1;
constexpr int WORLDLOAD_STATUS_PROGRESS = 2;
constexpr int WORLDLOAD_STATUS_FINISHED = 4; // at 100 %

// The phases of a load, named after the text their reports carry; each covers a range of the
// overall percentage.
enum WorldLoadPhase_e
{
    WORLDLOAD_PHASE_WORLD = 0, // "Loading world": the surfaces
    WORLDLOAD_PHASE_VERTICES = 1,
    WORLDLOAD_PHASE_GEOMETRY = 2, // the primitives
    WORLDLOAD_PHASE_ENTITIES = 3, // the entity records
    WORLDLOAD_PHASE_LIGHTMAPS = 4,
    WORLDLOAD_PHASE_FLARES = 5,     // reported while the static lights go to their areas
    WORLDLOAD_PHASE_VISIBILITY = 6, // reported while the lens flare textures load
    WORLDLOAD_PHASE_CREATE_ENTITIES = 7,
    WORLDLOAD_PHASE_INIT_ENTITIES = 8,
    WORLDLOAD_PHASE_LAST = WORLDLOAD_PHASE_INIT_ENTITIES
};

// Tells the application, then callback list 2.
void ReportLoadingStatus(int status, float percentage, const char* text);
// Phase 0 to 8 and the part of that phase done (0 to 1, clamped): the overall percentage with the
// phase text as a progress report.
void ReportWorldLoadProgress(int phase, float fraction);
// done / total as the fraction of a progress phase, 1 for a total of 0 and at most 1.
float WorldLoadFraction(uint32_t done, uint32_t total);
