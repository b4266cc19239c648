// Serves physics, trace lines, coronas and wallmarks: box, sweep, line and point queries on the
// world primitives through the visibility areas and their split trees.
#include <engine/qelapisurface.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightqueries.hpp>
#include <world/qelcoreprimitivequeries.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

// Finds the world primitives inside a box, along a sweep, on a line or near a point. Box, sweep
// and line queries fill s_Query, take a new stamp and let VisitQueryBoxPrimitives hand the
// primitives of the areas in the query box to a test. The point query collects through its own
// area list and uses no stamp. A line trace ends at its first hit or, in nearest mode, keeps the
// smallest hit fraction in g_TraceLineState. This state is global, so one query must end before
// another starts.
constinit TraceLineState_t g_TraceLineState = {false, TRACE_NO_HIT_FRACTION, 0, 0, false, nullptr, 0,
                                               0,     QelPlane_cl(),         0, 0};
uint16_t g_iPrimCollisionMask = 1;
// The primitive that ended an earlier trace outside nearest mode, 0 for none; the next such trace
// tests it before it walks the areas.
uint32_t g_iLastTraceHitPrimitive = 0;
// Number of the running query. A primitive whose PrimQueryStamp equals it was already handled, so
// raising the number starts a new query without clearing the array.
uint32_t g_iPrimQueryStamp = 0;

namespace
{
MeshTrace_t g_pMeshTrace = nullptr;
// While set, TraceWorldPrimitives hands over the whole call before it touches the stamp or
// s_Query.
WorldPrimitiveTrace_t g_pWorldTraceReplacement = nullptr;

// The running query's data.
struct PrimitiveQuery_t
{
    BBox_t box;
    // Owned by the caller: list[0] is the count and the primitives follow from list[1], so the
    // array needs maxCount + 1 elements.
    int* list;
    int maxCount;
    uint8_t checkCollision;
    // Set when one more primitive qualified while the list was full.
    bool stopped;
    // Sweep and trace line: origin and direction, the integer end points and the moving box.
    float line[6];
    int start[3];
    int end[3];
    // Offsets of the moving box from its centre line: the first three are added to minimum
    // corners, the last three to maximum corners.
    int extent[6];
    // Length of the longer of the two extent corners, rounded; used as a distance limit against
    // polygon planes.
    int radius;
    // Trace line.
    QelVector_cl traceStart;
    QelVector_cl traceEnd;
    QelVector_cl traceDirection;
    uint8_t traceFlags;
    // Set while a line trace runs: the split trees are walked along the segment.
    bool alongSegment;
};
constinit PrimitiveQuery_t s_Query{};

// Lists of a type below the first patch that aren't fans fail this test too and go to the mesh
// trace instead of the plane test.
inline bool IsPolygon(uint32_t prim)
{
    return PrimType[prim] < PRIMTYPE_FIRST_PATCH && PrimListKind[prim] == PRIMLIST_FAN;
}

inline bool IsCollidable(uint32_t prim)
{
    return (PrimCollisionFlags[prim] & g_iPrimCollisionMask) != 0;
}

inline BBox_t NodeBox(const AreaSplitTreeNode* node)
{
    return {node->m_iMin[0], node->m_iMin[1], node->m_iMin[2],
            node->m_iMax[0], node->m_iMax[1], node->m_iMax[2]};
}

// Coordinates from a file may lie anywhere: rounding and box growth saturate at the 32-bit range.
inline int RoundToInt(float v)
{
    if (v != v)
        return 0;
    // 2147483520 is the largest float below 2^31. The next float no longer fits an int, so values
    // from here on saturate before lrint sees them.
    if (v <= -2147483520.0f)
        return INT32_MIN;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    return int(std::lrint(v));
}

// The sum is formed in 64 bits, where two 32-bit values can't overflow: 2147483647 + 16 stays
// 2147483647 instead of wrapping to a negative coordinate.
inline int32_t SatAdd(int32_t a, int32_t b)
{
    return int32_t(std::clamp(int64_t(a) + int64_t(b), int64_t(INT32_MIN), int64_t(INT32_MAX)));
}

inline bool HasRoom()
{
    return s_Query.list[0] < s_Query.maxCount;
}

// The stamp and collision filter of the box and sweep queries: a primitive failing the collision
// filter stays unstamped, so another area's reference tests it again.
inline bool TakeUnstamped(uint32_t prim)
{
    if (PrimQueryStamp[prim] == g_iPrimQueryStamp)
        return false;
    if (s_Query.checkCollision && !IsCollidable(prim))
        return false;
    // Stamped before the caller's box test. That is fine because the query box stays the same for
    // the whole query, so a second reference would give the same answer.
    PrimQueryStamp[prim] = g_iPrimQueryStamp;
    return true;
}

// Area numbers start at 1. Zero or a number above the counter gives null, which the walks skip.
const VisibilityAreaRecord* AreaOf(uint16_t areaId)
{
    return (VisAreas && areaId >= 1 && areaId <= VisAreaCounter) ? &VisAreas[areaId] : nullptr;
}

bool SplitTreesOn(const VisibilityAreaRecord& area)
{
    return g_VisAreaSplitConfig.m_bSplitTrees && area.m_pSplitTree;
}

// StartAreaList is required because FindVisAreasInBox writes its result there for
// VisitQueryBoxPrimitives.
bool CanQuery()
{
    return PrimType && VisAreas && StartAreaList && AreaPrimitiveRefs;
}

// Visits the primitives of the split-tree nodes whose boxes overlap the query box, depth first;
// false once a visit returned false (the walk stops there).
template <class Visit>
bool VisitSplitTree(const AreaSplitTreeNode* node, Visit& visit)
{
    // A miss skips the whole subtree, so a node's box must enclose everything stored below it. A
    // missing child counts as a finished walk, not as a stop.
    if (!node || !NodeBox(node).Overlaps(s_Query.box))
        return true;
    for (uint32_t i = 0; i < node->m_iPrimCount; ++i)
        if (!visit(node->m_piPrims[i]))
            return false;
    return VisitSplitTree(node->m_pLeft, visit) && VisitSplitTree(node->m_pRight, visit);
}

// Whether the trace's segment passes through the node's box grown by 1 (the slab test over t in
// [0, 1]): the primitives stored below a node lie strictly inside its box, and their vertices within
// half a unit of their integer boxes.
bool SegmentTouchesNode(const AreaSplitTreeNode* node)
{
    const float origin[3] = {s_Query.traceStart.x, s_Query.traceStart.y, s_Query.traceStart.z};
    const float dir[3] = {s_Query.traceDirection.x, s_Query.traceDirection.y, s_Query.traceDirection.z};
    // t0 to t1 is the part of the segment inside the slabs handled so far. With origin 0,
    // direction 10 and a node from 4 to 6, the grown slab 3 to 7 leaves 0.3 to 0.7; an empty range
    // means a miss.
    float t0 = 0.0f, t1 = 1.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = float(node->m_iMin[a]) - 1.0f, hi = float(node->m_iMax[a]) + 1.0f;
        // With no movement on this axis the division would give infinity, so the origin alone
        // decides whether the segment lies in the slab.
        if (dir[a] == 0.0f)
        {
            if (origin[a] < lo || origin[a] > hi)
                return false;
            continue;
        }
        const float inv = 1.0f / dir[a];
        float ta = (lo - origin[a]) * inv, tb = (hi - origin[a]) * inv;
        // Against a negative direction the high face is met first; the swap keeps ta as the entry
        // and tb as the exit.
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    return true;
}

// The trace's walk of a split tree: a node's own primitives as in VisitSplitTree, its children only
// where the segment itself passes.
template <class Visit>
bool VisitSplitTreeAlongSegment(const AreaSplitTreeNode* node, Visit& visit)
{
    // The node must not be null, and its box must already have been tested by the caller:
    // VisitQueryBoxPrimitives does that for the root, the loop below for the children.
    for (uint32_t i = 0; i < node->m_iPrimCount; ++i)
        if (!visit(node->m_piPrims[i]))
            return false;
    for (const AreaSplitTreeNode* child : {node->m_pLeft, node->m_pRight})
        if (child && NodeBox(child).Overlaps(s_Query.box) && SegmentTouchesNode(child) &&
            !VisitSplitTreeAlongSegment(child, visit))
            return false;
    return true;
}

// Visits the primitives the areas in the query box refer to, and after each area's references its
// split tree when split trees are on; false once a visit returned false (the walk stops there).
template <class Visit>
bool VisitQueryBoxPrimitives(Visit visit)
{
    // The count arrives in element 0 and the area numbers follow. Several areas may refer to the
    // same primitive, which is why the box, sweep and trace tests stamp what they see.
    FindVisAreasInBox(s_Query.box, StartAreaList);
    const uint16_t areaCount = StartAreaList[0];
    for (uint16_t a = 1; a <= areaCount; ++a)
    {
        const VisibilityAreaRecord* area = AreaOf(StartAreaList[a]);
        if (!area)
            continue;
        for (uint32_t i = 0; i < area->m_iPrimRefCount; ++i)
            if (!visit(AreaPrimitiveRefs[area->m_iFirstPrimRef + i]))
                return false;
        if (!SplitTreesOn(*area))
            continue;
        const AreaSplitTreeNode* root = area->m_pSplitTree;
        // Both branches yield true when the walk has to stop. The segment walk needs the root's
        // box test here, while VisitSplitTree makes it itself.
        if (s_Query.alongSegment
                ? NodeBox(root).Overlaps(s_Query.box) && !VisitSplitTreeAlongSegment(root, visit)
                : !VisitSplitTree(root, visit))
            return false;
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Trace-line state

void ClearTraceLineInfo(QelTraceLineInfo_t& info)
{
    info = QelTraceLineInfo_t{0, 0, 0.0f, 0, QelPlane_cl()};
}

// Needed before a nearest trace, because a hit is kept only if its fraction is below the stored
// one; an old hit would hide farther ones.
void ResetNearestTraceHit()
{
    g_TraceLineState.m_fNearestFraction = TRACE_NO_HIT_FRACTION;
    g_TraceLineState.m_iNearestPrimitive = 0;
}

// Capacity goes 2, 4, 8 and so on. If the larger block can't be allocated, this record is dropped
// and the ones stored before stay valid.
void AppendTraceLineInfo(const QelTraceLineInfo_t& info)
{
    TraceLineState_t& s = g_TraceLineState;
    if (s.m_iTraceInfoCount >= s.m_iTraceInfoCapacity)
    {
        const uint32_t capacity = s.m_iTraceInfoCapacity ? s.m_iTraceInfoCapacity * 2 : 2;
        auto* grown = static_cast<QelTraceLineInfo_t*>(
            KestoAlloc_dbg(sizeof(QelTraceLineInfo_t) * capacity, __FILE__, __LINE__));
        if (!grown)
            return;
        // On the first growth there is no old array, so the copy is skipped rather than given a
        // null source.
        if (s.m_iTraceInfoCount)
            std::memcpy(grown, s.m_pTraceInfos, sizeof(QelTraceLineInfo_t) * s.m_iTraceInfoCount);
        KestoDealloc_dbg(s.m_pTraceInfos);
        s.m_pTraceInfos = grown;
        s.m_iTraceInfoCapacity = capacity;
    }
    s.m_pTraceInfos[s.m_iTraceInfoCount++] = info;
}

// Count and capacity must fall to 0 with the pointer, so that the next append allocates again
// instead of writing through null.
void FreeTraceLineInfos()
{
    KestoDealloc_dbg(g_TraceLineState.m_pTraceInfos);
    g_TraceLineState.m_pTraceInfos = nullptr;
    g_TraceLineState.m_iTraceInfoCount = 0;
    g_TraceLineState.m_iTraceInfoCapacity = 0;
}

bool IsPointInTriangle(const QelVector_cl& p, const VVertex3f& a, const VVertex3f& b, const VVertex3f& c,
                       const QelPlane_cl& plane)
{
    // Drop the axis of the largest normal component and test the 2D edge functions.
    const float ax = std::fabs(plane.nx), ay = std::fabs(plane.ny), az = std::fabs(plane.nz);
    // Starts with x and y, which is right when z is the largest. Dropping the largest component
    // keeps the projected triangle from collapsing into a line: a normal of (0.9, 0.1, 0.4)
    // selects y and z.
    int u = 0, v = 1;
    if (ax >= ay && ax >= az)
        u = 1, v = 2;
    else if (ay >= az)
        u = 0, v = 2;
    const float P[3] = {p.x, p.y, p.z};
    const float A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z}, C[3] = {c.x, c.y, c.z};
    // The sign tells on which side of the edge the point lies: for e0 (0,0), e1 (4,0) and the
    // point (1,1) it gives 4 * 1 - 0 * 1 = 4.
    auto edge = [&](const float* e0, const float* e1)
    { return (e1[u] - e0[u]) * (P[v] - e0[v]) - (e1[v] - e0[v]) * (P[u] - e0[u]); };
    const float e0 = edge(A, B), e1 = edge(B, C), e2 = edge(C, A);
    // Only mixed signs put the point outside. Both windings therefore work, and a point exactly on
    // an edge, with a value of 0 there, can still be inside.
    const bool negative = e0 < 0.0f || e1 < 0.0f || e2 < 0.0f;
    const bool positive = e0 > 0.0f || e1 > 0.0f || e2 > 0.0f;
    return !(negative && positive);
}

MeshTrace_t GetMeshTrace()
{
    return g_pMeshTrace;
}

void SetMeshTrace(MeshTrace_t trace)
{
    g_pMeshTrace = trace;
}

namespace
{
// Without a registered mesh trace nothing is hit. The nearest hit is recorded under
// m_iMeshTracePrimitive, not under number, which for patches and heightfields is an index of
// another kind.
bool RunMeshTrace(MeshTraceKind_e kind, int number, const QelVector_cl& start, const QelVector_cl& end,
                  const BBox_t& traceBox)
{
    float fraction = 0.0f;
    if (!g_pMeshTrace || !g_pMeshTrace(kind, number, start, end, traceBox, fraction))
        return false;
    TraceLineState_t& s = g_TraceLineState;
    if (s.m_bNearestMode && fraction < s.m_fNearestFraction)
    {
        s.m_fNearestFraction = fraction;
        s.m_iNearestPrimitive = s.m_iMeshTracePrimitive;
    }
    return true;
}
} // namespace

bool TraceLineWorldPolygonMesh(uint32_t primitive, const QelVector_cl& start, const QelVector_cl& end,
                               const BBox_t& traceBox)
{
    return RunMeshTrace(MESHTRACE_WORLD_POLYGONS, int(primitive), start, end, traceBox);
}

bool TraceLineBezierPatchMesh(int patch, const QelVector_cl& start, const QelVector_cl& end,
                              const BBox_t& traceBox)
{
    return RunMeshTrace(MESHTRACE_BEZIER_PATCH, patch, start, end, traceBox);
}

bool TraceLineHeightfieldMesh(int heightfield, const QelVector_cl& start, const QelVector_cl& end,
                              const BBox_t& traceBox)
{
    return RunMeshTrace(MESHTRACE_HEIGHTFIELD, heightfield, start, end, traceBox);
}

// Forgets the remembered primitive, so the next trace starts with the area walk, and releases the
// table of hits.
void ResetPrimitiveQueryState()
{
    g_iLastTraceHitPrimitive = 0;
    g_TraceLineState.m_iMeshTracePrimitive = 0;
    FreeTraceLineInfos();
}

// ---------------------------------------------------------------------------------------------
// Line against box

bool DoesLineTouchBox(const float line[6], const int start[3], const int end[3], const BBox_t& box,
                      uint32_t margin)
{
    // The extra 1 makes the strict comparisons below include the faces: with margin 0 a box from 0
    // to 10 becomes -1 to 11, so 10 is still inside. 64 bits keep boxes at the 32-bit limits from
    // wrapping.
    const int64_t grow = int64_t(margin) + 1;
    const int64_t lo[3] = {box.m_iMinX - grow, box.m_iMinY - grow, box.m_iMinZ - grow};
    const int64_t hi[3] = {box.m_iMaxX + grow, box.m_iMaxY + grow, box.m_iMaxZ + grow};
    auto inside = [&](const int p[3])
    {
        for (int a = 0; a < 3; ++a)
            if (!(p[a] > lo[a] && p[a] < hi[a]))
                return false;
        return true;
    };
    if (inside(start) || inside(end))
        return true;
    // With both end points outside, the line is cut with the two faces of each axis. The parameter
    // t isn't limited to 0..1, so a box beyond the end points counts too; the sweep and trace
    // tests reject such boxes beforehand by their overlap with the query box.
    for (int axis = 0; axis < 3; ++axis)
    {
        const float dir = line[3 + axis];
        if (dir == 0.0f)
            continue;
        const float inv = 1.0f / dir;
        const int o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
        for (const int64_t face : {lo[axis], hi[axis]})
        {
            const float t = (float(face) - line[axis]) * inv;
            // The crossing point is rounded to whole units, like the integer boxes, before the
            // strict comparison; double arithmetic limits the error at large coordinates.
            const double c1 = std::nearbyint(double(line[o1]) + double(t) * double(line[3 + o1]));
            const double c2 = std::nearbyint(double(line[o2]) + double(t) * double(line[3 + o2]));
            if (c1 > double(lo[o1]) && c1 < double(hi[o1]) && c2 > double(lo[o2]) && c2 < double(hi[o2]))
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Primitives in a box

bool TestPrimitiveInBox(uint32_t prim)
{
    // The stamp comes first, so a primitive outside the box is tested once and not again for the
    // next area that refers to it.
    return TakeUnstamped(prim) && PrimBox[prim].Overlaps(s_Query.box);
}

namespace
{
// False when the list is full and one more primitive qualifies: nothing more is added, the query
// ends and reports that it had to stop. A list of maximum 0 or less takes nothing.
bool AppendResult(uint32_t prim)
{
    if (!HasRoom())
    {
        s_Query.stopped = true;
        return false;
    }
    s_Query.list[++s_Query.list[0]] = int(prim);
    return true;
}
} // namespace

// Returns whether at least one primitive was found. With maxCount 2 and three matches the list is
// {2, a, b} and stopped is set; with exactly two matches it stays false.
bool GetPrimitivesInBox(const BBox_t& box, int* list, int maxCount, uint8_t checkCollision, bool* stopped)
{
    list[0] = 0;
    ++g_iPrimQueryStamp;
    s_Query.stopped = false;
    if (stopped)
        *stopped = false;
    if (!CanQuery())
        return false;
    s_Query.box = box;
    s_Query.list = list;
    s_Query.maxCount = maxCount;
    s_Query.checkCollision = checkCollision;
    // A primitive that fails the test keeps the walk going; only a failed append ends it.
    VisitQueryBoxPrimitives([](uint32_t prim) { return !TestPrimitiveInBox(prim) || AppendResult(prim); });
    if (stopped)
        *stopped = s_Query.stopped;
    return list[0] > 0;
}

// ---------------------------------------------------------------------------------------------
// Sweep

bool TestPrimitiveAgainstSweep(uint32_t prim)
{
    // For a polygon, the plane is checked against the ends of the centre line. The result is a
    // candidate, as the polygon's outline isn't examined.
    if (!TakeUnstamped(prim) || !PrimBox[prim].Overlaps(s_Query.box))
        return false;
    if (IsPolygon(prim))
    {
        const QelPlane_cl& plane = PrimPlane[prim];
        const float dS = plane.GetDistance(
            QelVector_cl(float(s_Query.start[0]), float(s_Query.start[1]), float(s_Query.start[2])));
        const float dE = plane.GetDistance(
            QelVector_cl(float(s_Query.end[0]), float(s_Query.end[1]), float(s_Query.end[2])));
        if ((dS <= 0.0f && dE >= 0.0f) || (dS >= 0.0f && dE <= 0.0f))
            return true;
        // Both ends now lie on the same side, where the distance to the plane is smallest at one
        // of them, so testing the ends is enough. Distances 30 and 12 with radius 15 are accepted
        // through the second.
        if (s_Query.radius < 1)
            return false;
        return std::fabs(dS) < float(s_Query.radius) || std::fabs(dE) < float(s_Query.radius);
    }
    // Other primitives are tested by the centre line against their enlarged box: extents of -16
    // and 16 turn 0..100 into -16..116.
    const BBox_t& b = PrimBox[prim];
    const int* e = s_Query.extent;
    const BBox_t grown = {SatAdd(b.m_iMinX, e[0]), SatAdd(b.m_iMinY, e[1]), SatAdd(b.m_iMinZ, e[2]),
                          SatAdd(b.m_iMaxX, e[3]), SatAdd(b.m_iMaxY, e[4]), SatAdd(b.m_iMaxZ, e[5])};
    return DoesLineTouchBox(s_Query.line, s_Query.start, s_Query.end, grown, 0);
}

bool GetRelevantPrimitivesForSweep(const int start[3], const int end[3], int* list, const int extent[6],
                                   int maxCount, uint8_t checkCollision, bool* stopped)
{
    list[0] = 0;
    ++g_iPrimQueryStamp;
    s_Query.stopped = false;
    if (stopped)
        *stopped = false;
    if (!CanQuery())
        return false;
    s_Query.list = list;
    s_Query.maxCount = maxCount;
    s_Query.checkCollision = checkCollision;
    for (int a = 0; a < 3; ++a)
    {
        s_Query.start[a] = start[a];
        s_Query.end[a] = end[a];
        s_Query.line[a] = float(start[a]);
        // Converted before subtracting, since the difference of two distant int coordinates could
        // overflow.
        s_Query.line[3 + a] = float(end[a]) - float(start[a]);
    }
    for (int i = 0; i < 6; ++i)
        s_Query.extent[i] = extent[i];
    // Covers the moving box over the whole path: x from 0 to 100 with extents -16 and 16 gives
    // -16..116.
    s_Query.box = {
        SatAdd(std::min(start[0], end[0]), extent[0]), SatAdd(std::min(start[1], end[1]), extent[1]),
        SatAdd(std::min(start[2], end[2]), extent[2]), SatAdd(std::max(start[0], end[0]), extent[3]),
        SatAdd(std::max(start[1], end[1]), extent[4]), SatAdd(std::max(start[2], end[2]), extent[5])};
    auto squared = [](const int* v)
    { return float(v[0]) * float(v[0]) + float(v[1]) * float(v[1]) + float(v[2]) * float(v[2]); };
    // Extent corners (-3,-4,0) and (3,4,0) both have length 5, which becomes the radius.
    s_Query.radius = std::max(FastRoundSqrt(squared(extent)), FastRoundSqrt(squared(extent + 3)));

    // alongSegment stays false here: the moving box can reach a tree node that its centre line
    // misses, so nodes are rejected by their boxes only.
    VisitQueryBoxPrimitives([](uint32_t prim)
                            { return !TestPrimitiveAgainstSweep(prim) || AppendResult(prim); });
    if (stopped)
        *stopped = s_Query.stopped;
    return list[0] > 0;
}

// ---------------------------------------------------------------------------------------------
// Line trace

bool TracePrimitive(uint32_t prim)
{
    // Returns true only for a hit that ends the trace. In nearest mode it returns false even on a
    // hit and leaves the result in g_TraceLineState.
    if (PrimQueryStamp[prim] == g_iPrimQueryStamp)
        return false;
    // Stamped before the filters, unlike TakeUnstamped: flags and collision mask apply to the
    // whole trace, so a rejected primitive would be rejected again.
    PrimQueryStamp[prim] = g_iPrimQueryStamp;
    // The box first: it rejects most candidates.
    if (!PrimBox[prim].Overlaps(s_Query.box))
        return false;
    const uint8_t flags = s_Query.traceFlags;
    if ((flags & TRACEFLAG_SKIP_SKY) && PrimType[prim] == PRIMTYPE_SKY)
        return false;
    if ((flags & TRACEFLAG_SKIP_TRANSLUCENT) && PrimTranslucency[prim] != 0)
        return false;
    const bool collidable = IsCollidable(prim);
    if ((flags & TRACEFLAG_SKIP_COLLIDABLE) && collidable)
        return false;
    // Flags of 0 therefore accept only collidable, visible primitives. TRACEFLAG_SKIP_COLLIDABLE
    // needs TRACEFLAG_INCLUDE_NONCOLLIDABLE with it, or these two tests together reject
    // everything.
    if (!(flags & TRACEFLAG_INCLUDE_NONCOLLIDABLE) && !collidable)
        return false;
    if (!(flags & TRACEFLAG_INCLUDE_INVISIBLE) && PrimVisible[prim] != 1)
        return false;

    TraceLineState_t& state = g_TraceLineState;
    const QelVector_cl& start = s_Query.traceStart;
    const QelVector_cl& dir = s_Query.traceDirection;
    if (IsPolygon(prim))
    {
        const QelPlane_cl& plane = PrimPlane[prim];
        const float dS = plane.GetDistance(start);
        const float dE = plane.GetDistance(s_Query.traceEnd);
        // With cull mode 0 the line must start in front of the plane or on it; with other modes it
        // may cross from either side.
        if (PrimCullMode[prim] == 0)
        {
            if (dS < 0.0f || (dS > 0.0f && dE > 0.0f))
                return false;
        }
        else if ((dS < 0.0f && dE < 0.0f) || (dS > 0.0f && dE > 0.0f))
            return false;
        // A line parallel to the plane (it can only lie in it here) meets no point of it.
        const float denominator = plane.nx * dir.x + plane.ny * dir.y + plane.nz * dir.z;
        if (denominator == 0.0f)
            return false;
        // The distance falls linearly along the line: 30 in front at the start with a denominator
        // of -40 gives t = 0.75.
        const float t = -dS / denominator;
        if (t > 1.0f || t < 0.0f)
            return false;
        const QelVector_cl hit = start + dir * t;
        // The run starts with its vertex count, and the vertex numbers follow from refs[1].
        const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[prim]];
        const uint32_t count = refs[0];
        bool inside = false;
        // Splits the fan into triangles around refs[1]: four vertices give 1-2-3 and 1-3-4. Fewer
        // than three give no triangle and so no hit.
        for (uint32_t i = 2; i + 1 <= count && !inside; ++i)
            inside =
                IsPointInTriangle(hit, VertexPos[refs[1]], VertexPos[refs[i]], VertexPos[refs[i + 1]], plane);
        if (!inside)
            return false;
        if (!state.m_bNearestMode)
            return true;
        if (t < state.m_fNearestFraction)
        {
            state.m_fNearestFraction = t;
            state.m_iNearestPrimitive = prim;
        }
        // The table receives each polygon hit of a nearest trace in the order visited, not just
        // the nearest one.
        if (state.m_bTraceInfoTable)
            AppendTraceLineInfo({1, TRACEHIT_WORLD_POLYGON, t, prim, plane});
        return false;
    }

    const int* s = s_Query.start;
    const int* e = s_Query.end;
    if (!DoesLineTouchBox(s_Query.line, s, e, PrimBox[prim], 0))
        return false;
    // Must be set before the mesh trace runs, because RunMeshTrace stores this number when the hit
    // is the nearest.
    state.m_iMeshTracePrimitive = prim;
    bool hit = false;
    // The type order decides: below the first patch it is a polygon list, up to the last patch a
    // patch, above that a heightfield. The last two share PrimPatchIndex.
    if (PrimType[prim] < PRIMTYPE_FIRST_PATCH)
        hit = TraceLineWorldPolygonMesh(prim, start, s_Query.traceEnd, s_Query.box);
    else if (PrimType[prim] <= PRIMTYPE_LAST_PATCH)
        hit = TraceLineBezierPatchMesh(PrimPatchIndex[prim], start, s_Query.traceEnd, s_Query.box);
    else
        hit = TraceLineHeightfieldMesh(PrimPatchIndex[prim], start, s_Query.traceEnd, s_Query.box);
    // In nearest mode the mesh trace kept the hit if it was the nearest; the search goes on so
    // that the nearest of every candidate wins.
    return hit && !state.m_bNearestMode;
}

// The built-in trace returns 1 when something blocks the line, else 0. In nearest mode it returns
// 0 regardless, so callers read the hit from g_TraceLineState.
int TraceWorldPrimitives(const QelVector_cl& start, const QelVector_cl& end, int traceFlags)
{
    if (g_pWorldTraceReplacement)
        return g_pWorldTraceReplacement(start, end, traceFlags);
    ++g_iPrimQueryStamp;
    if (!CanQuery())
        return 0;
    s_Query.traceStart = start;
    s_Query.traceEnd = end;
    s_Query.traceDirection = end - start;
    s_Query.traceFlags = uint8_t(traceFlags);
    const float from[3] = {start.x, start.y, start.z}, to[3] = {end.x, end.y, end.z};
    for (int a = 0; a < 3; ++a)
    {
        s_Query.line[a] = from[a];
        s_Query.line[3 + a] = to[a] - from[a];
        s_Query.start[a] = RoundToInt(from[a]);
        s_Query.end[a] = RoundToInt(to[a]);
    }
    const int* rs = s_Query.start;
    const int* re = s_Query.end;
    // Grown by 1 because rounding can move an end point by half a unit: 10.4 rounds to 10 and the
    // box begins at 9.
    s_Query.box = {SatAdd(std::min(rs[0], re[0]), -1), SatAdd(std::min(rs[1], re[1]), -1),
                   SatAdd(std::min(rs[2], re[2]), -1), SatAdd(std::max(rs[0], re[0]), 1),
                   SatAdd(std::max(rs[1], re[1]), 1),  SatAdd(std::max(rs[2], re[2]), 1)};

    // A line blocked by the same primitive as before ends here without an area walk. In nearest
    // mode one hit settles nothing, so the shortcut is left out. The range test drops a number
    // that no longer fits the world.
    const uint32_t last = g_iLastTraceHitPrimitive;
    if (!g_TraceLineState.m_bNearestMode && last >= 1 && last <= NumOfWorldPolys && TracePrimitive(last))
        return 1;

    // Set only around this walk and cleared again, because box and sweep queries share s_Query
    // without setting the flag themselves.
    s_Query.alongSegment = true;
    const bool missed = VisitQueryBoxPrimitives(
        [](uint32_t prim)
        {
            if (!TracePrimitive(prim))
                return true;
            g_iLastTraceHitPrimitive = prim;
            return false;
        });
    s_Query.alongSegment = false;
    return missed ? 0 : 1;
}

// Returns the nearest primitive, or 0 when nothing was hit; fraction is meaningful only for a
// nonzero result. The previous mode is restored, while the stored nearest hit is reset.
uint32_t TraceNearestWorldPrimitive(const QelVector_cl& start, const QelVector_cl& end, int traceFlags,
                                    float& fraction)
{
    TraceLineState_t& state = g_TraceLineState;
    const bool nearestMode = state.m_bNearestMode;
    state.m_bNearestMode = true;
    ResetNearestTraceHit();
    TraceWorldPrimitives(start, end, traceFlags);
    uint32_t primitive = state.m_iNearestPrimitive;
    fraction = state.m_fNearestFraction;
    state.m_bNearestMode = nearestMode;
    ResetNearestTraceHit();
    // Written as a negated comparison so that a NaN fraction is also treated as no hit.
    if (primitive == 0 || primitive > NumOfWorldPolys || !(fraction <= 1.0f))
        primitive = 0;
    return primitive;
}

// Passing null brings back the built-in trace.
void SetWorldPrimitiveTrace(WorldPrimitiveTrace_t trace)
{
    g_pWorldTraceReplacement = trace;
}

// ---------------------------------------------------------------------------------------------
// Primitives near a point

bool AcceptsWallmarkPrimitive(uint32_t prim)
{
    // A full list simply rejects further primitives; this query has no report of having stopped. A
    // primitive also needs a valid surface, numbered from 1, that allows manips.
    if (s_Query.list[0] >= MAX_NEAR_POINT_PRIMITIVES)
        return false;
    const int surface = PrimSurface[prim];
    if (!WorldSurfaces || surface < 1 || uint32_t(surface) > SurfaceCounter ||
        !WorldSurfaces[surface].m_bManipsAllowed)
        return false;
    return PrimBox[prim].Overlaps(s_Query.box);
}

void CollectNearPrimitivesInSplitTree(const AreaSplitTreeNode* node)
{
    if (!node)
        return;
    // A miss skips only this node's own primitives; the children are still visited, unlike in
    // VisitSplitTree.
    if (NodeBox(node).Overlaps(s_Query.box))
        for (uint32_t i = 0; i < node->m_iPrimCount; ++i)
            if (AcceptsWallmarkPrimitive(node->m_piPrims[i]))
                s_Query.list[++s_Query.list[0]] = int(node->m_piPrims[i]);
    CollectNearPrimitivesInSplitTree(node->m_pLeft);
    CollectNearPrimitivesInSplitTree(node->m_pRight);
}

void FindPrimitivesNearPoint(const float point[3], float sizeA, float sizeB, int* list)
{
    list[0] = 0;
    if (!CanQuery())
        return;
    // The larger size is the half edge of the query cube, kept within 1 to 1024: sizes 5 and 12.4
    // give 12, and 0 gives 1.
    int half = sizeB > sizeA ? RoundToInt(sizeB) : RoundToInt(sizeA);
    half = std::clamp(half, 1, 1024);
    const int p[3] = {RoundToInt(point[0]), RoundToInt(point[1]), RoundToInt(point[2])};
    s_Query.box = {SatAdd(p[0], -half), SatAdd(p[1], -half), SatAdd(p[2], -half),
                   SatAdd(p[0], half),  SatAdd(p[1], half),  SatAdd(p[2], half)};
    s_Query.list = list;
    // A local list keeps StartAreaList untouched; the additional elements leave room for the count
    // in front.
    std::vector<uint16_t> areas(size_t(GetVisAreaCapacity()) + 2, 0);
    FindVisAreasInBox(s_Query.box, areas.data());
    for (uint16_t a = 1; a <= areas[0]; ++a)
    {
        const VisibilityAreaRecord* area = AreaOf(areas[a]);
        if (!area)
            continue;
        for (uint32_t i = 0; i < area->m_iPrimRefCount; ++i)
        {
            const uint32_t prim = AreaPrimitiveRefs[area->m_iFirstPrimRef + i];
            if (AcceptsWallmarkPrimitive(prim))
                list[++list[0]] = int(prim);
        }
        if (SplitTreesOn(*area))
            CollectNearPrimitivesInSplitTree(area->m_pSplitTree);
    }
}
