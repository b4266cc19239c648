// Spatial queries on the world primitives: the primitives in a box, those a moving box can touch,
// the line trace and the primitives near a point, with the trace-line state the line trace shares
// with the trace-line core.
//
// Every query first finds the visibility areas its box touches (FindVisAreasInBox into
// StartAreaList), then tests the primitives of their flat reference ranges and split trees. A
// query stamp (PrimQueryStamp) keeps each primitive to one test per query; queries share that
// state and must not nest.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vvertex.hpp>

#include <cstdint>

struct AreaSplitTreeNode;

// ---------------------------------------------------------------------------------------------
// Trace-line state

// Hit kinds of a trace result.
constexpr uint8_t TRACEHIT_WORLD_POLYGON = 1;
constexpr uint8_t TRACEHIT_PATCH = 2;
constexpr uint8_t TRACEHIT_HEIGHTFIELD = 3;
constexpr uint8_t TRACEHIT_OTHER = 4;

// The nearest fraction before anything was hit.
constexpr float TRACE_NO_HIT_FRACTION = 9999999.0f;

// Hit types of a trace result: what was hit.
constexpr int32_t TRACETYPE_WORLD = 1;
constexpr int32_t TRACETYPE_ENTITY_BOX = 2;
constexpr int32_t TRACETYPE_ENTITY_MESH = 3;
// The primitive kind of an entity mesh hit.
constexpr uint8_t TRACEHIT_ENTITY_MESH = 6;

// One trace result. The world-primitive trace fills the first five fields; the trace lines of the
// collision toolkit fill the rest.
class QelCollisionMesh_cl;
class QelBaseEntity_cl;
class QelSurface_cl;
struct QelTraceLineInfo_t
{
    uint8_t m_bDetected;   // 1 for a hit
    uint8_t m_iHitKind;    // the primitive kind: TRACEHIT_*
    float m_fFraction;     // along the line, 0 at its start and 1 at its end
    uint32_t m_iPrimitive; // the primitive hit; for an entity mesh hit the triangle
    QelPlane_cl m_HitPlane;
    // A hit on a collision mesh: the mesh, the triangle's number in it and the hit point.
    const QelCollisionMesh_cl* pCollisionMesh = nullptr;
    int32_t m_iTriangle = 0;
    VVertex3f m_vTouchPoint;
    int32_t m_iHitType = 0;                    // TRACETYPE_*; 0 for a world hit not yet completed
    QelBaseEntity_cl* m_pHitEntity = nullptr;  // entity hits
    float m_fDistance = 0.0f;                  // from the start to the hit
    const QelSurface_cl* m_pSurface = nullptr; // the primitive's surface, or the mesh triangle's
    VVertex3f m_vTouchPointCopy;
    VMappingVertex m_BaseUV; // entity mesh hits: the coordinates at the hit point
};
void ClearTraceLineInfo(QelTraceLineInfo_t& info);

struct TraceLineState_t
{
    // Set while the trace-line core wants the nearest hit: the world trace then tests every
    // candidate and leaves the nearest in the two fields below.
    bool m_bNearestMode;
    float m_fNearestFraction;
    uint32_t m_iNearestPrimitive;
    // The primitive last handed to a collision-mesh trace.
    uint32_t m_iMeshTracePrimitive;
    // With the table switched on every world polygon hit is appended to it.
    bool m_bTraceInfoTable;
    QelTraceLineInfo_t* m_pTraceInfos;
    uint32_t m_iTraceInfoCount;
    uint32_t m_iTraceInfoCapacity;
    // The plane of the nearest mesh hit (nearest mode).
    QelPlane_cl m_NearestPlane;
    // The trace's store flags: 1 entity hits, 2 world hits.
    uint32_t m_iStoreFlags;
    // The visibility code's path-search stamp.
    uint32_t m_iCounter;
};
extern TraceLineState_t g_TraceLineState;

// Nearest fraction TRACE_NO_HIT_FRACTION, nearest primitive 0.
void ResetNearestTraceHit();
// Appends a result to the trace-info table, which grows by doubling from 2 when full.
void AppendTraceLineInfo(const QelTraceLineInfo_t& info);
// Empties and releases the trace-info table.
void FreeTraceLineInfos();

// True when the point lies in the triangle (its edges included), tested in the plane of the two
// axes that the largest component of the plane normal leaves.
bool IsPointInTriangle(const QelVector_cl& point, const VVertex3f& a, const VVertex3f& b, const VVertex3f& c,
                       const QelPlane_cl& plane);

// The traces of a line against the collision mesh of a triangle list or strip (by primitive), of
// a Bezier patch (by patch number) and of a heightfield (by heightfield number). A hit in nearest
// mode nearer than the nearest so far becomes the nearest, with the primitive last handed to a
// mesh trace. Until collision meshes exist no mesh is hit; a mesh tracer can be installed (null
// restores that): it returns whether the line hits and the fraction of the hit.
bool TraceLineWorldPolygonMesh(uint32_t primitive, const QelVector_cl& start, const QelVector_cl& end,
                               const BBox_t& traceBox);
bool TraceLineBezierPatchMesh(int patch, const QelVector_cl& start, const QelVector_cl& end,
                              const BBox_t& traceBox);
bool TraceLineHeightfieldMesh(int heightfield, const QelVector_cl& start, const QelVector_cl& end,
                              const BBox_t& traceBox);
enum MeshTraceKind_e
{
    MESHTRACE_WORLD_POLYGONS = 0,
    MESHTRACE_BEZIER_PATCH = 1,
    MESHTRACE_HEIGHTFIELD = 2
};
using MeshTrace_t = bool (*)(MeshTraceKind_e kind, int number, const QelVector_cl& start,
                             const QelVector_cl& end, const BBox_t& traceBox, float& fraction);
void SetMeshTrace(MeshTrace_t trace);
MeshTrace_t GetMeshTrace();

// ---------------------------------------------------------------------------------------------
// Query state

// A primitive counts as collidable when its PrimCollisionFlags share a bit with the mask (1).
extern uint16_t g_iPrimCollisionMask;
// The primitive of the last trace hit, tested first by the next first-hit trace; 0 none.
extern uint32_t g_iLastTraceHitPrimitive;
// Advanced by every query; a primitive whose PrimQueryStamp holds it was handled in this query.
extern uint32_t g_iPrimQueryStamp;

// The world teardown: no last hit, the trace-info table released.
void ResetPrimitiveQueryState();

// Trace flags of TraceWorldPrimitives.
constexpr uint8_t TRACEFLAG_SKIP_SKY = 1;
constexpr uint8_t TRACEFLAG_INCLUDE_INVISIBLE = 2;
constexpr uint8_t TRACEFLAG_INCLUDE_NONCOLLIDABLE = 4;
constexpr uint8_t TRACEFLAG_SKIP_TRANSLUCENT = 8;
constexpr uint8_t TRACEFLAG_SKIP_COLLIDABLE = 64;

// Entries FindPrimitivesNearPoint lists at most; its list holds one more, the count.
constexpr int MAX_NEAR_POINT_PRIMITIVES = 510;

// ---------------------------------------------------------------------------------------------
// Queries. Lists hold the count in element 0 and the primitive numbers from element 1, so a list
// of maximum count n holds n + 1 entries; no query writes beyond that.

// The primitives whose boxes overlap the box, each once, in visiting order; with checkCollision
// only collidable ones. True when at least one was found. When one more primitive qualifies while
// the list holds maxCount, the query stops there and sets *stopped (when given).
bool GetPrimitivesInBox(const BBox_t& box, int* list, int maxCount, uint8_t checkCollision,
                        bool* stopped = nullptr);
// The primitives a box moving from start to end can touch; extent holds the offsets of the moving
// box's minimum (x, y, z) and maximum (x, y, z) from its position. True when the list is not empty.
// A full list stops the query as above.
bool GetRelevantPrimitivesForSweep(const int start[3], const int end[3], int* list, const int extent[6],
                                   int maxCount, uint8_t checkCollision, bool* stopped = nullptr);
// Whether the segment hits a world primitive the trace flags let through. In first-hit mode the
// first primitive hit becomes the last hit; in nearest mode every candidate is tested, the nearest
// hit is left in g_TraceLineState and the result is false.
int TraceWorldPrimitives(const QelVector_cl& start, const QelVector_cl& end, int traceFlags);
// The nearest primitive the segment hits among every candidate (the trace in nearest mode, which is
// restored afterwards), with the fraction of the hit along the segment; 0 when nothing is hit.
uint32_t TraceNearestWorldPrimitive(const QelVector_cl& start, const QelVector_cl& end, int traceFlags,
                                    float& fraction);
// The primitives of wallmark surfaces whose boxes overlap the cube of half size max(a, b) (rounded,
// clamped to 1..1,024) around the point; at most MAX_NEAR_POINT_PRIMITIVES, a primitive once per
// area that references it.
void FindPrimitivesNearPoint(const float point[3], float sizeA, float sizeB, int* list);
// Whether the line (origin, direction; not limited to the segment) touches the box grown by
// margin + 1, the tests strict: start or end inside, or a face crossing.
bool DoesLineTouchBox(const float line[6], const int start[3], const int end[3], const BBox_t& box,
                      uint32_t margin);

// The tests of one primitive and the split-tree walks of the queries above, over the running
// query's data.
bool TestPrimitiveInBox(uint32_t primitive);
bool TestPrimitiveAgainstSweep(uint32_t primitive);
bool TracePrimitive(uint32_t primitive);
bool AcceptsWallmarkPrimitive(uint32_t primitive);
// False once the query's list is full, which ends the query.
bool CollectPrimitivesInBox(const AreaSplitTreeNode* node);
bool CollectSweepPrimitivesInSplitTree(const AreaSplitTreeNode* node);
// True on a hit, which ends the trace.
bool TraceSplitTree(const AreaSplitTreeNode* node);
void CollectNearPrimitivesInSplitTree(const AreaSplitTreeNode* node);
