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

class QelVisibilityObject_cl;
struct VisibilityAreaInfo_t;
struct VisibilityAreaRecord;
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

// Results of PushPortalFrustum.
constexpr int PORTALPUSH_NONE = 0; // the portal is out of view or gave no frustum: nothing pushed
constexpr int PORTALPUSH_MADE = 1; // the frustum through the portal is the new current entry
constexpr int PORTALPUSH_FULL = 2; // the stack has no room for another entry: nothing pushed
// One traversal step through a portal seen from the eye: the portal clipped to the current entry
// (into g_ClippedPortal), then the next entry either the current one with the portal's plane (a
// portal met unclipped) or the frustum built from the clipped portal. The caller pops a made entry.
int PushPortalFrustum(const VisibilityPortalRecord& portal, const QelVector_cl& eye, bool keepNearFar);
// The step of the light walks, which begin without a frustum: at depth 0 the frustum built from
// the portal itself becomes entry 1; deeper, a portal the current entry can see is pushed as by
// PushPortalFrustum (without the near and far planes).
int PushLightWalkPortalFrustum(uint32_t portalIndex, const QelVector_cl& eye);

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
// owner area 1; then the octree, the static light assignment and the split trees.
void CreateDefaultVisArea();

// ---------------------------------------------------------------------------------------------
// Area octree: a table of nodes numbered from 1 whose root leaf holds the world box. The build
// never splits the root; the query walks inner nodes all the same.

constexpr uint32_t AREA_OCTREE_MAX_NODES = 256;

struct AreaOctreeNode
{
    int16_t m_iChildren[8];
    uint16_t m_iFirstArea; // range in OctreeLeafAreaRefs
    uint16_t m_iAreaCount;
    BBox_t m_Box;
    uint32_t m_iLeaf; // 1 for a leaf
};

extern AreaOctreeNode g_AreaOctree[AREA_OCTREE_MAX_NODES];

// Node count 1, node 1 a leaf with the world box.
void InitAreaOctree(const BBox_t& worldBox);
// Gives each leaf the range of the areas whose boxes overlap its box; fatal "Too many Vis Areas
// referenced!" beyond two references per area of the world file.
void AssignVisAreasToOctreeLeaves();
// The areas the box touches, each once, in leaf order: list[0] the count, then the area numbers. The
// list must hold one entry per area plus the count. Queries share one state and must not nest.
void FindVisAreasInBox(const BBox_t& box, uint16_t* list);
// The same for the sphere's box (centre minus radius to centre plus radius, truncated toward 0).
void FindVisAreasInSphere(float x, float y, float z, float radius, uint16_t* list);
void QueryAreaOctree(uint32_t node);
// False when the boxes do not overlap or all eight box corners lie 1 unit or more outside one plane
// of the area.
bool DoesBoxTouchVisArea(const BBox_t& box, const VisibilityAreaRecord& area);

// ---------------------------------------------------------------------------------------------
// Area split trees: each area's box halved while it holds many vertices, its primitives in the
// smallest node whose box holds them strictly.

struct AreaSplitTreeNode
{
    AreaSplitTreeNode* m_pLeft;
    AreaSplitTreeNode* m_pRight;
    AreaSplitTreeNode* m_pParent;
    int32_t m_iMin[3];
    int32_t m_iMax[3];
    uint32_t m_iPrimCount;
    uint32_t* m_piPrims; // null when the count is 0
};

// Stored by QelRenderer_cl::ApplyVisibilityConfig, in its argument order; fixed while a world is
// loaded.
struct VisAreaSplitConfig_t
{
    int32_t m_bSplitTrees;    // 1 by default
    int32_t m_iNodeSizeLimit; // a node no longer than this on every axis is not split (384)
    int32_t m_iVertexUnit;    // a node of more than 3 units of vertices is split (256)
};
extern VisAreaSplitConfig_t g_VisAreaSplitConfig;

// While split trees are on: builds every area's tree, then packs each area's flat reference range
// down to its primitives with PrimDynamic set. PrimVisStamp marks placed primitives meanwhile.
void BuildAreaSplitTrees();
// Frees every area's tree (world teardown).
void FreeAreaSplitTrees();

// Containment tests.
bool IsSphereInsideVisArea(const QelVector_cl& centre, float radius, const VisibilityAreaRecord& area);
bool IsBoxInsideVisArea(const BBox_t& box, const VisibilityAreaRecord& area);
bool IsPrimitiveInsideVisArea(uint32_t primitive, const VisibilityAreaRecord& area);
bool IsPrimitiveOutsideVisArea(uint32_t primitive, const VisibilityAreaRecord& area);

// ---------------------------------------------------------------------------------------------
// Placing boxes and spheres into areas

// The area a box is in: the only area it touches, else among the areas it touches the one with the
// nearest visible primitive (10,000 further for an area whose box does not hold the reference point),
// else, with no area touched, the one with the smallest box gap. A nearest primitive that several
// areas share gives the neighbour area behind the first portal whose plane has the box centre
// strictly in front. 0 when nothing could be chosen. Overwrites StartAreaList.
uint32_t FindVisAreaForBox(const BBox_t& box, const QelVector_cl* reference);
// The area with the strictly smallest box gap below 1,000,000 (ties to the lower number); 0 for none.
uint32_t FindNearestVisAreaBox(const BBox_t& box);
// The largest per-axis separation of two boxes; 0 when they overlap.
int GetIntBoxGap(const BBox_t& a, const BBox_t& b);
// Integer distance from the box centre to the primitive, measured by its kind.
int GetBoxPrimitiveDistance(const BBox_t& box, uint32_t primitive);
// Whether the area's flat range or its split tree's root lists the primitive.
bool VisAreaReferencesPrimitive(uint32_t area, uint32_t primitive);
bool SplitTreeNodeHasPrimitive(const AreaSplitTreeNode* node, uint32_t primitive);
void FindClosestPrimitiveInSplitTree(uint32_t area, const AreaSplitTreeNode* node, const BBox_t& box,
                                     int& bestDistance, uint32_t& bestArea, const QelVector_cl* reference);
// FindVisAreaForBox of the sphere's rounded box with the position as reference point.
uint32_t FindVisAreaForSphere(float x, float y, float z, float radius);
// True when the sphere's rounded box is disjoint from the box.
bool IsSphereOutsideAreaBox(const BBox_t& box, float x, float y, float z, float radius);
bool AreIntBoxesDisjoint(const BBox_t& a, const BBox_t& b);

// ---------------------------------------------------------------------------------------------
// Walks through portals

// Advanced by every camera pass, light pass and light-reach walk; area and portal frame stamps hold it.
extern uint32_t g_iVisFrame;
// Advanced by every sphere walk started from outside; a portal holding it was tested in this walk.
extern uint32_t g_iPortalWalkStamp;

// The areas a sphere moving from start to end is in: list[0] the count, then the areas, the one it
// ends in first (list sized for every area plus the count; the caller clears list[0] and normalised).
// cameFrom is -1 for the outermost call. Mode 1 follows the segment through the portals it crosses
// from behind; mode 0 tests only the sphere at the end. A sphere of radius above 0.5 also enters the
// areas behind portals it overlaps. Returns 0 when no portal was passed, 2 when one was. start is
// moved during the walk and restored.
int FindAreasAlongPath(uint32_t area, int cameFrom, QelVector_cl& start, const QelVector_cl& end,
                       float radius, int* list, int& normalised, int mode);
// One portal of a walk: 0 or 2; crossed becomes 1 when the segment passed through the polygon.
int TestPortalPassage(QelVector_cl& start, const QelVector_cl& end, QelVector_cl& direction, float radius,
                      uint32_t portal, int& normalised, int cameFrom, int& crossed, int mode);
// One outward plane per portal edge, kept in the portal record.
void BuildPortalEdgePlanes(VisibilityPortalRecord& portal);

// Follows an object from the area it was in through the portals between its tracked position (the
// record's, of the last frame) and its position; the list and the result are kept in the record. An
// object standing still keeps its cached walk (walked once, in mode 0, when the record was never
// walked); with useMoved the record's moved flag makes the walk run once more after a frame of
// movement. The caller sizes list for every area plus the count. Returns the walk result.
int TrackVisAreas(VisibilityAreaInfo_t& record, uint32_t startArea, const QelVector_cl& position,
                  float radius, bool useMoved, int* list);

// False for a portal whose plane has the eye in front (antiportals are not side-tested), a portal
// that made an entry below the current depth, and a portal wholly outside a plane of the entry.
bool CanSeePortal(uint32_t portal, const QelVector_cl& eye, const FrustumStackEntry& entry);

// Every area a light's sphere reaches through the portals seen from its centre, each once in the
// order reached (list[0] the count). Closed portals are passed only out of the start area, and only
// with followClosed. A path ends where the frustum stack is full (a warning once per world).
void CollectAreasInLightRange(const QelVector_cl& centre, float radius, uint16_t* list, int followClosed);
void CollectAreasInRangeFromArea(uint32_t startArea, const QelVector_cl& centre, float radius, uint16_t* list,
                                 int followClosed);
void CollectAreasInRangeRecursive(uint32_t area, const QelVector_cl& centre, uint16_t* list, int radius,
                                  int followClosed);
// Set once the light walk warned of a full frustum stack; a new world's octree clears it.
extern bool g_bLightReachDepthWarned;

// ---------------------------------------------------------------------------------------------
// Assignment lists

// The node pool that collects per area the lights or entities of a pass: nodes 1 to 16,383 (0 ends a
// chain); the counter restarts with each pass. While a pass builds an area's pair it holds the
// (head, tail) nodes, after compaction the (first, count) range of the pass's output array.
constexpr uint32_t ASSIGNMENT_NODE_SLOTS = 16384;
struct AssignmentNode
{
    uint32_t m_iItem;
    uint32_t m_iNext;
};
extern AssignmentNode g_AssignmentNodes[ASSIGNMENT_NODE_SLOTS];
extern uint32_t g_iAssignmentNodeCounter;
// AreaLightRefs: entries 1 to the static count hold the static lights of every area, the dynamic
// lights of the frame follow up to the running count.
extern uint32_t g_iStaticAreaLightRefCount;
extern uint32_t g_iAreaLightRefCount;

// Appends item to the chain (head, tail); false after the fatal "Maximum Assignment List Size
// exceeded!" (the 16,384th node of a pass), nothing written.
bool AddToAssignmentList(uint32_t item, uint16_t& head, uint16_t& tail);
// Turns the chain in (first, count) into the range of its items appended to out after running; false
// when an entry would go beyond limit (the range then holds what fitted).
bool CompactAssignmentList(uint16_t& first, uint16_t& count, uint16_t* out, uint32_t& running,
                           uint32_t limit);

// Once per world load: every light of the world file with an intensity goes to the areas it reaches
// with its loaded intensity as radius, closed portals passed out of its own area; the first of them
// becomes its area. Load progress phase 5 every 20th light. Fatal "Too many visible lights." beyond
// eight references per light.
void AssignStaticLightsToVisAreas();

// Whether the light was asked to recompute its area; the request is cleared.
bool TestAndClearLightRecompute(uint32_t light);
// The light's tracking records (which 0: the light, 1: its corona), held by its light source object;
// null for a number without one. Defined with the light source objects.
VisibilityAreaInfo_t* GetLightTrackingRecord(uint32_t light, int which);
// TrackVisAreas for the light's position with radius 1.0 and its first record; 0 and an empty list
// for a light without one.
int TrackLightVisAreas(uint32_t light, uint32_t startArea, int* list);
// The same with the corona's record and radius 0.
int TrackCoronaVisAreas(uint32_t light, uint32_t startArea, int* list);
// Every frame: each dynamic light with an intensity keeps its area while its sphere (radius 2.0)
// touches the area's box and no recompute was asked, is placed afresh otherwise, is tracked, and goes
// to every area its range reaches from there (closed doors stop it). The lists follow the static ones
// in AreaLightRefs.
void AssignDynamicLightsToVisAreas();

// The entity array of the entity pass (entity numbers from element 1, ReferencedObjectCounter of
// them, room for CurrentReferencedObjectsSize), freed at world teardown.
extern uint16_t* ReferencedObjects;
extern uint32_t ReferencedObjectCounter;
extern uint32_t CurrentReferencedObjectsSize;
void FreeReferencedObjects();
bool TestAndClearEntityRecompute(uint32_t entity);
// The entity's tracking record, held by its entity object; null for a number without one. Defined
// with the entity objects.
VisibilityAreaInfo_t* GetEntityTrackingRecord(uint32_t entity);
// TrackVisAreas for the entity's position with its model radius times its scale, the moved flag in use.
int TrackEntityVisAreas(uint32_t entity, uint32_t startArea, int* list);
// Every frame: each entity with a model of polygons, a radius of 1 or more and a visible bit in the
// render context's filter mask goes to the areas it is in. An entity unchanged since its last
// assignment and in one area keeps it without a walk; one that left its area's box or was asked to
// recompute is placed afresh from its animated box.
void AssignObjectsToVisAreas(uint32_t filterMask);

// TrackVisAreas over the object's own tracking record for its box centre with half its diagonal as
// radius, the moved flag in use.
int TrackVisibilityObjectVisAreas(QelVisibilityObject_cl& object, uint32_t startArea, int* list);
// At world teardown: every visibility object forgets its areas (area 0, tracking record never walked)
// and is placed afresh in the next world.
void ResetVisibilityObjectAreas();
// Every frame: each visibility object with the area test goes to the areas its box is in; one that
// did not move and is in one area keeps it, one asked to recompute or outside its area's box is placed
// afresh.
void AssignVisibilityObjectsToVisAreas();
// While coronas or lens flares are on: each light with a corona or lens flares bright enough goes to
// the corona ranges of its areas. Fatal "Too many coronas visible." beyond the light capacity.
void AssignCoronasToVisAreas();
// Queues the cube centre - half to centre + half in cyan, line width 1.
void DrawDebugCube(const QelVector_cl& centre, float halfSize);

// Appends a visibility object to the area's array (grown by 512); area 0 takes nothing.
void AddObjectToVisArea(uint32_t object, uint32_t area);
// Frees the area's object array.
void FreeVisAreaObjectList(uint32_t area);

// ---------------------------------------------------------------------------------------------
// Area contents against the frustum

// State of the camera pass that the collectors read: the eye, the scene number (the stamp of what
// the pass found), the portal culling accuracy (0 to 4, set by QelRenderer_cl::
// SetPortalCullingAccuracy) and the active antiportal frusta.
extern QelVector_cl g_vVisEye;
extern uint32_t g_iVisSceneNumber;
extern uint8_t g_iPortalCullingAccuracy;
constexpr uint32_t MAX_ANTIPORTAL_FRUSTA = 32;
extern FrustumStackEntry* g_AntiportalFrusta[MAX_ANTIPORTAL_FRUSTA];
extern uint32_t g_iNumAntiportalFrusta;
// Set once a world's camera pass met a full antiportal list (cleared by InitAreaOctree).
extern bool g_bAntiportalLimitWarned;

// The occlusion frustum of an antiportal the eye can see, appended to g_AntiportalFrusta: the
// region behind the antiportal as seen from the eye (planes 0 to 2 the antiportal's plane, facing
// the eye's side, then its edge planes). With the list full nothing is added and a world warns once.
void AddAntiportalFrustum(uint32_t antiportal, const QelVector_cl& eye);
extern uint32_t g_iNumVisibleDynamicLights;

// The per-kind tests against the current frustum by accuracy: at 0 no frustum work; a one-sided
// polygon facing away (n.eye + d < -0.5) fails always, a visibility distance counts for polygons
// at 4 only and for the other kinds at every accuracy that tests them; antiportals come in at 3
// (polygons), 2 (patches) and 4 (triangle lists, heightfields).
bool IsPolygonVisible(uint32_t primitive);
bool IsTriangleListVisible(uint32_t primitive);
bool IsPatchVisible(uint32_t primitive);
bool IsHeightfieldVisible(uint32_t primitive);

// Appends the area's visible primitives not stamped with the scene number yet to
// g_VisiblePrimitives (flat range, then the split tree), stamping them; then clears the current
// frustum's skip flags and allInside.
void CollectVisibleAreaPrimitives(uint32_t area);
// One split-tree node and the children whose boxes are in the frustum; planes that hold a child's
// box are skipped below it, and with all of them only the back-face and distance tests remain.
void CollectVisibleSplitTreePrimitives(const AreaSplitTreeNode* node, FrustumStackEntry& frustum);
// The area's dynamic, then static lights not yet in this scene's list whose spheres are in view
// (at accuracy 0 all of them) go to g_VisibleLights; dynamic lights of the dynamic list also to
// g_VisibleDynamicLights.
void CollectVisibleAreaLights(uint32_t area);

// ---------------------------------------------------------------------------------------------
// Per rendered context, before the scene is drawn

// The camera and projection values the view frustum is built from.
struct ViewFrustumInput_t
{
    int16_t iWidth = 0, iHeight = 0;         // viewport size in pixels
    int16_t iHalfWidth = 0, iHalfHeight = 0; // its halves, rounded down
    int32_t iFocalX = 256, iFocalY = 256;    // focal lengths in pixels
    int32_t iFarClip = 0;
    uint8_t iProjectionMode = 0; // 2 while cube-map faces are rendered
    // The camera rotation as the camera update leaves it: row vector (x, y, z) times its adjugate is
    // the world direction of the camera-space vector (x to the right, y down, z along the view).
    float fRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float fPosition[3] = {0.0f, 0.0f, 0.0f};
};

// The slots of g_ViewPlanes.
enum
{
    VIEWPLANE_NEAR = 0,
    VIEWPLANE_FAR = 1,
    VIEWPLANE_TOP = 2,
    VIEWPLANE_BOTTOM = 3,
    VIEWPLANE_RIGHT = 4,
    VIEWPLANE_LEFT = 5
};

// The view frustum in world space: unit normals facing out, normal and distance multiplied by 256.
extern QelPlane_cl g_ViewPlanes[6];
// The far clip distance g_ViewPlanes were built for.
extern int32_t g_iViewFarClip;
// A copy of entry 0 of the frustum stack as the last activation left it.
extern FrustumStackEntry g_SavedViewFrustum;

// Three-float vector operations of the view frustum build.
void AddVec3(const float a[3], const float b[3], float out[3]);
void SubtractVec3(const float a[3], const float b[3], float out[3]);
void CrossVec3(const float a[3], const float b[3], float out[3]);
void NormalizeVec3(float v[3]); // multiplied by 1 / length
// Row vector times a row-major 3 x 3 matrix.
void MultiplyVectorByMatrix3(const float v[3], const float m[9], float out[3]);
// The transposed cofactor matrix (the inverse of a rotation).
void Matrix3Adjugate(const float m[9], float out[9]);

// Builds g_ViewPlanes from the camera and projection values (the renderer's BuildViewFrustum()
// gathers them from the current view).
void BuildViewFrustum(const ViewFrustumInput_t& input);
// Entry 0 of the frustum stack from g_ViewPlanes (near, the near plane moved to the far distance,
// left, right, top, bottom), depth 0, and the saved copy.
void ActivateViewFrustum();

// The render context's side of the camera pass, which lives above the world: the pipeline installs
// these calls (InstallVisibilityPassHooks) when the library loads. Without them, or without a current
// context with a camera, the pass does nothing.
struct VisibilityPassContext_t
{
    QelVector_cl vEye;                           // the context camera's position
    VisibilityAreaInfo_t* pMembership = nullptr; // the camera's tracking record
    int iCameraArea = 0;                         // the camera's area (0 none)
    uint32_t iFilterMask = 0;                    // the context's filter mask
    uint32_t iVisibilityFrame = 0;               // the scene number of the context's previous render
    // Renderer settings the pass reads.
    uint8_t bCoronas = 0, bLensFlares = 0;
    int16_t iCoronaSize = 5, iLensFlareSize = 5;
    int32_t iCoronaMinIntensity = 200, iLensFlareMinIntensity = 200;
    uint8_t bFarClipForCoronas = 0;
    uint8_t bProceduralTextures = 0;
    uint8_t bWorldShadows = 0;
};
struct VisibilityPassHooks_t
{
    // Fills the record for the current context; false when there is none or it has no camera.
    bool (*pfnGetContext)(VisibilityPassContext_t& context) = nullptr;
    // The current context camera's area.
    void (*pfnSetCameraArea)(int area) = nullptr;
    // When the camera asks for a visibility update: stores the frame in it, clears the request, true.
    bool (*pfnConsumeCameraUpdate)(uint32_t frame) = nullptr;
    // The current context's byte of an area (1: reached in its last pass); the array grows.
    void (*pfnSetAreaVisible)(uint32_t area, uint8_t visible) = nullptr;
    // The entity's visible byte in the current context set, the scene stored in its scene array.
    void (*pfnMarkEntityVisible)(uint32_t entity, uint32_t scene) = nullptr;
    bool (*pfnIsEntityVisible)(uint32_t entity) = nullptr;
    // Whether the portal's last occlusion query in the current context has a handle and found it
    // hidden; setting the visible byte of its result.
    bool (*pfnIsPortalQueryHidden)(uint32_t portal) = nullptr;
    void (*pfnSetPortalQueryVisible)(uint32_t portal) = nullptr;
    // The current context's corona light list: emptied; a light's setting looked at (false when it
    // was collected in this scene already; else its newly-visible byte is set); a light appended.
    void (*pfnResetVisibleCoronas)() = nullptr;
    bool (*pfnBeginCorona)(uint32_t light, uint32_t scene) = nullptr;
    void (*pfnAddVisibleCorona)(uint32_t light, uint32_t scene) = nullptr;
    bool (*pfnIsLightInFrontOfCamera)(uint32_t light) = nullptr;
    // The planes of the pyramid the box subtends from the eye, with a near plane and no far plane
    // (near plane first); false when the eye lies inside the box.
    bool (*pfnFrustumAroundBox)(const QelVector_cl& eye, const QelBoundingBox_cl& box, QelPlane_cl* planes,
                                int& count) = nullptr;
    // Queues the box's twelve edges in the colour (red, green, blue, alpha) with the line width.
    void (*pfnQueueDebugBox)(const QelVector_cl& boxMin, const QelVector_cl& boxMax, const uint8_t colour[4],
                             float width) = nullptr;
};
extern VisibilityPassHooks_t g_VisibilityPassHooks;
// The current context's record as the running pass took it, and whether its portal frusta keep the
// first frustum's near and far planes (only with a custom view-frustum portal).
extern VisibilityPassContext_t g_VisPassContext;
extern bool g_bVisPortalFrustaKeepNearFar;

// The area's coronas (lights with a corona or lens flares, dynamic list first) in view and in front
// of the camera go to the context's corona list, once per scene; the far plane is left out for the
// dynamic list, and for the static list unless coronas honour it.
void CollectVisibleAreaCoronas(uint32_t area);
// The area's entities with a model, within their far clip distance, whose animated boxes are in
// view and not hidden go to the visible entity list and are marked visible in the context.
void CollectVisibleAreaEntities(uint32_t area);
// Active visibility objects of the area whose boxes are in view and not hidden get the scene number.
void MarkVisibleAreaVisibilityObjects(uint32_t area);

// The custom view-frustum portal of the visibility service: its vertex count and vertex i.
uint32_t GetViewFrustumPortalVertexCount();
QelVector_cl GetViewFrustumPortalVertex(uint32_t index);

// Entry 0 of the frustum stack from the custom view-frustum portal (at least 3 vertices): the
// pyramid its box subtends from the eye, its near plane twice, depth 0 and the saved copy; with the
// eye inside the box entry 0 has no planes. The portal's box is kept in box. False (nothing
// changed) for fewer than 3 vertices.
bool BuildCustomViewFrustum(const QelVector_cl* vertices, uint32_t count, const QelVector_cl& eye,
                            QelBoundingBox_cl& box);

// The camera pass of the current render context: the per-frame assignments, the camera's area, the
// walk through the open portals from the areas the camera is in, the visible lists and the finishing
// steps. With no start area the lists of the previous pass remain.
void DetermineVisibility();
// Visits one area (its contents against the current frustum) and follows its portals.
void TraverseVisArea(uint32_t area);
// Clears every area's per-frame ranges and visibility-object count and the context's area bytes.
void ResetVisAreaFrameState();
// Sets the visible byte of every portal's occlusion result in the current render context.
void MarkAllPortalsQueryVisible();
// The finishing steps: the primitive list sorted by number; the textures of what is visible told the
// scene number; the dynamic-light list rebuilt from the view frustum (at most 254 kept).
void SortVisiblePrimitiveList();
void MarkVisibleTexturesUsed();
void CollectVisibleDynamicLights();
// When the current context camera asks for a visibility update: the frame stored, the request cleared,
// true.
bool ConsumeCameraVisibilityUpdate();
// TrackVisAreas for a camera: its position with radius 0 through its membership record, from the
// camera's area, the moved flag not used.
int TrackCameraVisAreas(VisibilityAreaInfo_t& membership, uint32_t cameraArea, const QelVector_cl& position,
                        int* list);
// Tracks a camera from its area (membership's tracked position) to the position through the portals;
// true with the primary area of a non-zero walk result. False without a world, with no valid
// camera area, or when the walk result is 0.
bool TraceCameraVisibilityArea(VisibilityAreaInfo_t& membership, int cameraArea, const QelVector_cl& position,
                               int& area);
