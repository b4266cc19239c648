// The world loader behind QelWorld_cl::LoadWorldEx, its progress reports, the steps that complete a
// world after its records (world box, bounding spheres, area primitive references, entities) and the
// world reload of entities and paths.
#pragma once

#include <engine/qelapiboundingbox.hpp>

#include <cstdint>

class IVFileInStream;

// The world box (minimum x, y, z, maximum x, y, z) of the last load.
extern BBox_t g_WorldBox;

// Loads the world of that name (null or empty: the empty world) with the load flags: the world file
// "<name>.k3d" from the data directories, its light grid, lighting information, areas, entities,
// effects and shadow models, with progress reports. A fatal error stops the load where it happens.
void LoadWorldFile(const char* name, int loadFlags);
// The same with the world file's bytes from a stream (closed by the load); the name gives the other
// files and the messages.
void LoadWorldFileFromStream(const char* name, int loadFlags, IVFileInStream* stream);
// The end-of-load steps: world box, areas, bounding spheres, chunks, release of the per-load tables,
// entity creation and initialisation, shadow buffers, dynamic-light tables, resource purge, patch
// edges.
void FinishWorldLoad();
// The world of a load without a name: no records, one default visibility area.
void CreateEmptyWorld();
// The world box from every vertex (coordinates truncated toward zero) and every primitive box.
void ComputeWorldExtents();
// PrimSphere of every primitive: polygons, lists and patches around the midpoint of their vertices'
// box with the largest vertex distance as radius; heightfields around the centre of their integer box
// with the box's full diagonal as radius.
void ComputePrimitiveBoundingSpheres();
// Joins the primitive lists of the VISAREA records into the area primitive reference table, each
// area's range as its record set it, and gives a primitive listed by exactly one area that area as
// its owner (0 for several). Numbers outside the primitives read are dropped with a warning.
void BuildAreaPrimitiveReferences();

// Re-reads the entity, path-node and path records of a world file (reload flags 0x20 paths, 0x40
// entities).
void ReloadWorldEntities(const char* name, int reloadFlags);

// Status kinds: 1 a load starts, 2 progress, 4 the load ended (100 %).
void ReportLoadingStatus(int status, float percentage, const char* text);
// Phase 0 to 8 and the part of that phase done (0 to 1, clamped): the overall percentage with the
// phase text as status kind 2.
void ReportWorldLoadProgress(int phase, float fraction);
// done / total as the fraction of a progress phase, 1 for a total of 0 and at most 1.
float WorldLoadFraction(uint32_t done, uint32_t total);
