// Models from world geometry: world primitives (polygons, triangle lists, Bezier patches and
// heightfields) copied into an empty core model through the model construction operations, for a
// part of the level that moves as an entity. The world interface and the model interface reach it
// through the world-model links (models/qelcoreworldmodellinks.hpp), which this area defines.
#pragma once

class CoreModel;
class QelVector_cl;

// Fills the empty core model from the listed primitives (a count, then that many 1-based numbers)
// and builds it; gives the system message "Creating Model %s from World Data" first.
// - patchLevel, heightfieldLevel: 0..4, or 255 for the current curved-surface detail level; patches
//   are sampled at steps of 1/3, 1/4, 1/6, 1/8, 1/12, heightfields every 8, 4, 4, 2, 1 grid points.
// - sort: the primitives in descending order of surface number x 65536 + lightmap page.
// - dropLightmaps: lightmapped surfaces take no lightmap page and triangle lists share vertices.
// - centre: every position is made relative to it; with centreFromBox it becomes the centre of the
//   primitives' integer boxes (written back), otherwise a centre outside that box gives the system
//   message "WARNING: World->Model Conversion: Center out of Bounding Range!".
// Numbers outside the world and primitives whose vertex references leave the tables are left out
// with a warning. False when no primitive remains or an allocation or construction step failed.
bool CreateModelFromWorld(CoreModel* model, const int* primitives, int patchLevel, int heightfieldLevel,
                          bool sort, bool dropLightmaps, QelVector_cl& centre, bool centreFromBox);
