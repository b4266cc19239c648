// The core's event-area geometry and queries: the working polygon that finds an area's integer box,
// the overlap tests of boxes and spheres, and the two entity queries.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>

#include <kesto/dynarray.hpp>

#include <cstdint>

class QelEventArea_cl;
struct BSphere_t;

constexpr int QEL_EVENTAREAPOLYGON_MAXVERTICES = 64;

// The working polygon of the area geometry. Its squares reach 32000000 units, where a float has a
// resolution of 2 to 4 units; the coordinates are doubles so that the box keeps to a unit.
struct EventAreaPolygon_t
{
    double x[QEL_EVENTAREAPOLYGON_MAXVERTICES];
    double y[QEL_EVENTAREAPOLYGON_MAXVERTICES];
    double z[QEL_EVENTAREAPOLYGON_MAXVERTICES];
    int iVertexCount;
};

// A square of half-size 32000000 lying on the plane, laid in the coordinate plane across the
// normal's dominant axis and moved along that axis onto the plane.
void MakePlanePolygon(const QelPlane_cl& plane, EventAreaPolygon_t& polygon);
// Keeps the part of the polygon where n·v + d >= 0. False when nothing is left. A result that would
// pass QEL_EVENTAREAPOLYGON_MAXVERTICES is a fatal error; its surplus vertices are dropped.
bool ClipEventAreaPolygon(const EventAreaPolygon_t& in, const QelPlane_cl& plane, EventAreaPolygon_t& out);
// Clips by every plane of the area but `skip`, in order; false at the first plane that leaves
// nothing.
bool ClipPolygonByAreaPlanes(EventAreaPolygon_t& polygon, const QelEventArea_cl& area, int skip);
// Widens the box by the vertices, each coordinate truncated toward zero.
void ExtendBoxByPolygon(BBox_t& box, const EventAreaPolygon_t& polygon);

// The overlap tests behind QelEventArea_cl::Overlaps.
int EventAreaOverlapsBox(const QelEventArea_cl& area, const BBox_t& box);
int EventAreaOverlapsSphere(const QelEventArea_cl& area, const BSphere_t& sphere);
// True when the squared distance of the centre to the box is at most radius².
bool SphereOverlapsBox(const QelVector_cl& centre, float radius, const QelBoundingBox_cl& box);

// Appends (after the count in word 0) every entity number from 1 to the highest in use whose slot
// has a model and whose animated box overlaps the valid area, in ascending order.
void CollectEntitiesInEventArea(const QelEventArea_cl& area, DynArray_cl<int32_t>& list);

// The event areas that contain the entity (by its core slot): out[0] the count, then the element
// indices of the areas in ascending order; outWords is the room of out (the count included), and no
// more areas than fit are written (the first overflow is reported). With physicsOnly, only areas
// that define physics count. True when at least one area contains the entity.
bool GetEventAreasContainingEntity(int entity, int32_t* out, int outWords, bool physicsOnly);
