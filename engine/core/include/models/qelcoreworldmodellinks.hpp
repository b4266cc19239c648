// The calls of world models up the stack. A world model (a model interface whose name begins with
// "WorldModel#<") is built from the world primitives that carry its reference number; the world
// tables and the conversion of their geometry lie above the models, so the model interface and the
// world interface reach them through this record. The renderer area defines it with its functions
// (renderer/qelcoreworldmodel.cpp); it is constant-initialised, so it holds them before any static
// object is built.
#pragma once

class CoreModel;
class QelVector_cl;

struct WorldModelLinks_t
{
    // Fills an empty core model from world primitives (a count, then that many 1-based numbers) and
    // builds it: detail levels 0..4 or 255 (the current curved-surface level), the sort and
    // lightmap-drop flags, the centre (read, and written back) and whether the centre comes from the
    // primitives' box. False when nothing was built.
    bool (*pfnCreateModelFromWorld)(CoreModel* model, const int* primitives, int patchLevel,
                                    int heightfieldLevel, bool sort, bool dropLightmaps, QelVector_cl& centre,
                                    bool centreFromBox);
    // The primitives whose world-model reference is n, ascending: their count, and the first
    // `capacity` of them written into numbers (which may be null).
    int (*pfnFindWorldModelPrimitives)(int reference, int* numbers, int capacity);
    // Hides the listed primitives (a count, then the numbers) and takes them out of the collision.
    void (*pfnTakeOverWorldPrimitives)(const int* primitives);
    // Shows the primitives of reference n again (their collision flags stay).
    void (*pfnRestoreWorldModelPrimitives)(int reference);
};

extern const WorldModelLinks_t g_WorldModelLinks;
