// The core's visibility kernel: the frustum record of the portal walks, the tests of spheres, boxes
// and polygons against a frustum, portal clipping into the portal vertex pool, frusta built through
// portals, and the portal table's status, keys and lookups.
//
// Planes are QelPlane_cl (signed distance n·p + d). Frustum planes face outwards, so a point is
// inside a plane when its distance is negative; whether a distance of exactly 0 counts as inside is
// stated with each operation. A portal's plane faces its target area.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vvertex.hpp>

#include <cstdint>

struct VisibilityAreaInfo_t;

struct VisibilityPortalRecord;

// Vertices one portal of the world may have.
constexpr int MAX_VIS_VERTICES_PER_PORTAL = 16;
// Pool entries the world's portals may fill: entry 0 holds no vertex, so 2047 is the highest one.
constexpr int MAX_VIS_PORTALVERTICES = 2048;
// Planes of one frustum entry, and entries of the frustum stack.
constexpr int FRUSTUM_MAX_PLANES = 32;
constexpr int FRUSTUM_STACK_SIZE = 32;
// Vertices a clipped portal may reach: a convex polygon gains at most one vertex per clipping
// plane, so a world portal clipped by a full frustum stays below this.
constexpr int MAX_CLIPPED_PORTAL_VERTICES = MAX_VIS_VERTICES_PER_PORTAL + FRUSTUM_MAX_PLANES;

// Entries behind the world's for the vertices that clipping appends. One clip against a frustum
// appends at most FRUSTUM_MAX_PLANES x MAX_CLIPPED_PORTAL_VERTICES of them, so a world that fills
// its 2047 entries can still clip every portal.
constexpr int PORTAL_CLIP_SCRATCH_VERTICES = 2048;
constexpr int PORTAL_VERTEX_POOL_SIZE = MAX_VIS_PORTALVERTICES + PORTAL_CLIP_SCRATCH_VERTICES;
static_assert(FRUSTUM_MAX_PLANES * MAX_CLIPPED_PORTAL_VERTICES <= PORTAL_CLIP_SCRATCH_VERTICES,
              "a frustum clip must fit behind a full pool");

// The vertices of the world's portals and antiportals, 1-based; PortalVertexCounter (world tables)
// is the last entry in use. Clipping appends temporary vertices behind the counter and gives them
// back after each clip.
extern VVertex3f PortalVertexPool[PORTAL_VERTEX_POOL_SIZE];

// One frustum of a portal walk.
struct FrustumStackEntry
{
    QelPlane_cl planes[FRUSTUM_MAX_PLANES];
    // 1: the plane contains the box being descended (MarkPlanesContainingBox) or was switched off;
    // the tests over the unskipped planes pass such planes over.
    uint8_t skipPlane[FRUSTUM_MAX_PLANES];
    uint16_t numPlanes; // 0..32
    // Number of the portal whose passage produced the entry (for an antiportal frustum: the
    // antiportal); 0 for entry 0.
    uint32_t sourcePortal;
    uint8_t allInside; // 1 when every plane contains the box being descended
};

// Entry 0 is the view frustum, entry k the frustum seen through the k-th portal of the current path.
extern FrustumStackEntry g_FrustumStack[FRUSTUM_STACK_SIZE];
extern uint32_t g_iFrustumStackDepth; // index of the current entry, 0..31
// The clipped portal of a traversal step, and the working copy inside ClipPortalToFrustum.
extern VisibilityPortalRecord g_ClippedPortal;
extern VisibilityPortalRecord g_ClipWorkPortal;

// ---------------------------------------------------------------------------------------------
// Tests against a frustum entry

// Over the unskipped planes: false when the object lies wholly outside some plane.
bool IsSphereInFrustum(const QelVector_cl& center, float radius, const FrustumStackEntry& entry);
bool IsBoxInFrustum(const QelVector_cl& boxMin, const QelVector_cl& boxMax, const FrustumStackEntry& entry);
bool IsIntBoxInFrustum(const BBox_t& box, const FrustumStackEntry& entry);
// False when every vertex of the primitive lies 2.0 or more outside some plane.
bool ArePolygonVerticesInFrustum(uint32_t primitive, const FrustumStackEntry& entry);

// Over all planes, for antiportal frusta: false when the object lies wholly inside every plane
// (distance 0 counts as inside), so that it is wholly hidden.
bool IsIntBoxPartlyOutsideFrustum(const BBox_t& box, const FrustumStackEntry& entry);
bool IsSpherePartlyOutsideFrustum(const QelVector_cl& center, float radius, const FrustumStackEntry& entry);
bool IsPortalPartlyOutsideFrustum(const VisibilityPortalRecord& portal, const FrustumStackEntry& entry);
bool IsPrimitivePartlyOutsideFrustum(uint32_t primitive, const FrustumStackEntry& entry);

// Sets the skip flag of every plane that contains all eight corners of the box (distance 0 counts as
// inside), clears the others, and sets allInside when every plane does.
void MarkPlanesContainingBox(const BBox_t& box, FrustumStackEntry& entry);

// ---------------------------------------------------------------------------------------------
// Planes, clipping and building

// The plane through a, b, c with the unit normal -((b - a) x (c - a)) and d = -(n·a); false, with
// the plane unchanged, when the points lie on one line (the cross product is exactly 0).
bool PlaneFromPoints(const VVertex3f& a, const VVertex3f& b, const VVertex3f& c, QelPlane_cl& plane);

// Results of the clipping operations.
constexpr int PORTALCLIP_OUTSIDE = 0;   // nothing of the portal is left
constexpr int PORTALCLIP_CLIPPED = 1;   // the output holds the clipped polygon
constexpr int PORTALCLIP_UNCLIPPED = 2; // the portal needed no clipping and was copied

// One Sutherland-Hodgman step keeping the side where the distance is 0 or less. New vertices are
// appended to the vertex pool (the counter advances).
int ClipPortalToPlane(const VisibilityPortalRecord& source, const QelPlane_cl& plane,
                      VisibilityPortalRecord& out);
// Clips against every plane of the entry. The clipped vertices lie above the pool counter and stay
// valid only until the next clip. A portal whose plane passes within 15 units of the eye is copied
// unclipped (result 2).
int ClipPortalToFrustum(const VisibilityPortalRecord& portal, const QelVector_cl& eye,
                        const FrustumStackEntry& entry, VisibilityPortalRecord& out);
// The frustum through the portal seen from the eye: the portal's negated plane (after the view
// frustum's near and far planes with keepNearFar), then one plane per portal edge, at most 31 planes
// in all so that one more portal plane fits. A polygon of more edges than fit (a portal clipped into
// many corners) gets the frustum of a wider polygon around it: the edges whose removal widens it
// least are dropped, the neighbours of each extended until they meet. False when fewer than 3 edge
// planes were made.
bool BuildFrustumFromPortal(const VisibilityPortalRecord& portal, const QelVector_cl& eye,
                            FrustumStackEntry& out, bool keepNearFar);
// A copy of the source entry with the portal's negated plane appended. An entry that already has
// 32 planes is copied without it: the frustum stays wider, never narrower, than it should be.
void ExtendFrustumByPortalPlane(const FrustumStackEntry& source, FrustumStackEntry& out,
                                const VisibilityPortalRecord& portal);

// ---------------------------------------------------------------------------------------------
// Portal status, keys and lookups (portals and antiportals share the numbers 1..VisAreaPortalCounter)

// The portal's vertices in the vertex pool, or null when its range lies outside the pool (entry 0
// never counts).
const VVertex3f* GetPortalVertices(const VisibilityPortalRecord& portal);
// 0 open, 1 closed. False (nothing changed) for an antiportal, a number outside the table and any
// other status.
bool SetVisPortalStatus(uint32_t portal, uint32_t status);
// The status byte; 0 for a number outside the table.
uint8_t GetVisPortalStatus(uint32_t portal);
// The portal's key, or null (also for a number outside the table).
const char* GetVisPortalKeyString(uint32_t portal);
// Fills list, which holds capacity entries, with the count in element 0 and the matching portal
// numbers from element 1, ascending; matches beyond its room are left out. Without a key every portal
// (antiportals included) matches; with one, every portal whose key equals it without regard to case.
// Returns the number of matching portals, those left out included.
uint32_t FindVisPortalsByKey(const char* key, int* list, uint32_t capacity);
// The portal facing this one from the other side of the same doorway, or 0.
uint32_t FindTwinPortal(uint32_t portal);
// The portal that lies in the box (the first wholly inside it), else the one that sticks out of it
// least, among the portals whose plane the box reaches within 1 unit; 0 when none.
uint32_t FindClosestPortalToBox(const BBox_t& box);

// ---------------------------------------------------------------------------------------------
// Small helpers of the visibility code

// Negates normal and distance in place.
QelPlane_cl& NegatePlane(QelPlane_cl& plane);
// True when no corner of the box lies more than 2 units in front of the plane.
bool IsBoxBehindPlane(const QelVector_cl& boxMin, const QelVector_cl& boxMax, const QelPlane_cl& plane);
// Drops every plane equal (all four floats) to an earlier one; skip flags are not moved.
void RemoveDuplicateFrustumPlanes(FrustumStackEntry& entry);
// The square root rounded to an integer and 1/x, through the processor's estimates where the core
// found them.
int FastRoundSqrt(float value);
float FastReciprocal(float value);

// ---------------------------------------------------------------------------------------------
// Areas at the end of a world load

// Joins the primitive lists of the VISAREA records into the area primitive reference table, each
// area's range as its record set it, and gives a primitive listed by exactly one area that area as
// its owner (0 for several). Numbers outside the primitives read are dropped with a warning.
void BuildAreaPrimitiveReferences();
// The single area of a world without visibility areas: six planes 32,000,000 units out, the box of
// every primitive (-32,000,000 to 32,000,000 without primitives), every primitive referenced, its
// owner area 1; then the octree and the static light assignment.
void CreateDefaultVisArea();
// The area octree's root leaf with the world box and the areas of each leaf; the area split trees;
// the areas each static light reaches (load progress phase 5 every 20th light). The octree, the
// split trees and the light assignment come with the area search and the light passes; so far the
// areas' primitives stay flat and no light is assigned.
void InitAreaOctree(const BBox_t& worldBox);
void AssignVisAreasToOctreeLeaves();
void BuildAreaSplitTrees();
void AssignStaticLightsToVisAreas();

// ---------------------------------------------------------------------------------------------
// Per rendered context, before the scene is drawn

// The view frustum of the current camera, and the visibility of areas and objects from it. They come
// with the portal walk; so far they do nothing.
void BuildViewFrustum();
void DetermineVisibility();
// Traces a camera's visibility area from the membership's tracked position to the position through
// the portals; true with the area found. The trace comes with the portal walk; so far it fails.
bool TraceCameraVisibilityArea(VisibilityAreaInfo_t& membership, const QelVector_cl& position, int& area);
