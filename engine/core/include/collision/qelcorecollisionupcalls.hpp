// The collision meshes' calls up the stack: the debug drawing and the screen text of DebugRender, the
// renderer settings the builders read, and the model-animation steps of an entity's mesh update
// (detail value, animation distance, vertex animation). The frame area defines the record with its
// functions (frame/qelcorecollisionlinks.cpp); it is constant-initialised, so it holds them before any
// static object is built.
#pragma once

#include <kesto/vcolorref.hpp>

class QelBoundingBox_cl;
class QelVector_cl;

struct CollisionUpcalls_t
{
    // One debug line and one debug box (QelGame_cl::DrawSingleLine, DrawBoundingBox).
    void (*pfnDrawLine)(const QelVector_cl& a, const QelVector_cl& b, VColorRef colour, float width);
    void (*pfnDrawBox)(const QelBoundingBox_cl& box, VColorRef colour, float width);
    // The screen position of a point (QelGame_cl::Project2D); 0 when it is not on the screen.
    int (*pfnProject2D)(const QelVector_cl& point, float& x, float& y);
    // Prints the number with "%i" at the screen position (QelMessage_cl::Print, font 1).
    void (*pfnPrintNumber)(int x, int y, int number);
    // The renderer's model-shadow switch (the first of SetShadows): entity meshes get adjacency.
    bool (*pfnModelShadowsOn)();
    // The heightfield collision accuracy of SetHeightfields (0 very low .. 4 very high).
    int (*pfnHeightfieldCollisionAccuracy)();
    // The model detail value of an entity; the shadow-mesh flag is set for collision meshes.
    int (*pfnChooseModelLod)(int entity, bool shadowMesh);
    // Whether the entity is near enough for full animation quality (blending of all bone weights).
    bool (*pfnIsWithinAnimationDistance)(int entity);
    // Whether the entity's vertex animation changed, and its application to the model's current
    // render vertices.
    bool (*pfnHasMuscleAnimationChanged)(int entity);
    void (*pfnApplyMuscleAnimation)(int entity, bool force, bool buffer);
};

extern const CollisionUpcalls_t g_CollisionUpcalls;
