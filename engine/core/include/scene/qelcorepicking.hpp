// The core's pickers: what of the last visibility pass lies under a screen point of the current view
// (CoreViewState, measured from the current render context's camera), into fixed-size lists.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

// A per-kind list holds a count in word 0 and at most 127 element numbers; the combined list of
// PickElement at most 255.
constexpr int PICK_LIST_MAX = 127;
constexpr int PICK_COMBINED_MAX = 255;
using PickList_t = int32_t[PICK_LIST_MAX + 1];

// The working polygon of the pickers: view and screen coordinates of at most 32 vertices.
constexpr int PICK_POLYGON_MAXVERTICES = 32;
// ClipPickPolygon takes at most this many input vertices; its result holds at most 31.
constexpr int PICK_CLIP_MAXINPUT = 16;
struct PickPolygon_t
{
    float vx[PICK_POLYGON_MAXVERTICES];
    float vy[PICK_POLYGON_MAXVERTICES];
    float vz[PICK_POLYGON_MAXVERTICES];
    float sx[PICK_POLYGON_MAXVERTICES];
    float sy[PICK_POLYGON_MAXVERTICES];
    int iVertexCount;
};

// The current render context's camera position (the origin without one).
QelVector_cl GetPickCameraPosition();
// View coordinates of a world point (the third is the depth).
QelVector_cl ViewTransform(const QelVector_cl& point);
// Screen position and depth of a world point; false when it is not in front of the camera.
bool ProjectToScreen(const QelVector_cl& point, float& x, float& y, float& depth);
// Keeps the part of the polygon's view coordinates with depth >= D (vertices within 0.1 of the
// plane count as neither in front nor behind). Only the first 16 input vertices take part. False
// when nothing lies in front.
bool ClipPickPolygon(const PickPolygon_t& in, float depth, PickPolygon_t& out);
// Screen coordinates of the polygon's view coordinates.
void ProjectPickPolygon(PickPolygon_t& polygon);
// Even-odd test of the point against the polygon's screen coordinates.
bool PointInPolygon2D(const PickPolygon_t& polygon, float x, float y);

// The pickers: each fills its list and returns whether it found anything. Only the screen masks
// and the lights use the pick size.
bool PickScreenMasks(float x, float y, float size, PickList_t& list);
bool PickEntities(float x, float y, float size, PickList_t& list);
bool PickLightSources(float x, float y, float size, PickList_t& list);
bool PickPatchesAndHeightfields(float x, float y, float size, PickList_t& list);
bool PickPolygons(float x, float y, float size, PickList_t& list);

// The world direction of the view ray through (x, y) at view depth D (not normalised).
void ComputeScreenRayDirection(float x, float y, float depth, QelVector_cl& direction);
