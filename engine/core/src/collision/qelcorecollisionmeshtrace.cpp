// Serves the world trace lines: a segment against the triangles of a collision mesh, first hit or
// nearest hit with every crossed triangle stored.
#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcoretraceline.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <kesto/vassert.hpp>

// Tests a line segment against the triangles of one world primitive's collision mesh.
// TraceWorldPrimitiveCollisionMesh takes the primitive number from g_TraceLineState, fetches the
// mesh and runs PerformCollisionMeshTraceTest, which rejects triangles by bounding box, then by
// plane, then by a two-dimensional inside test. Outside nearest mode the first crossed triangle
// ends the search. In nearest mode the whole mesh is scanned and hits go into g_TraceLineState,
// whose nearest fraction is not reset here and so carries over between calls.
bool g_bTraceSkipFlag2Triangles = true;

uint8_t GetPrimitiveTraceKind(uint32_t primitive)
{
    const int type = PrimType[primitive];
    // A heightfield type would also pass the patch comparison below, so this test has to come
    // first.
    if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
        return TRACEHIT_HEIGHTFIELD;
    if (type >= PRIMTYPE_FIRST_PATCH)
        return TRACEHIT_PATCH;
    return GetWorldPrimitiveMeshType(int(primitive)) == QEL_PRIMITIVETYPE_TRILIST ? TRACEHIT_OTHER
                                                                                  : TRACEHIT_WORLD_POLYGON;
}

// Counts the triangle edges that lie beyond p along the crossing coordinate; an odd count means
// inside, whichever way the triangle winds.
bool IsPointInTriangleOnAxis(const float p[3], const VVertex3f& a, const VVertex3f& b, const VVertex3f& c,
                             int axis)
{
    // Scan and crossing coordinates per dropped axis: x drops to (y, z), y to (x, z), z to (y, x).
    int sc, cc;
    switch (axis)
    {
    case 0: sc = 1, cc = 2; break;
    case 1: sc = 0, cc = 2; break;
    case 2: sc = 1, cc = 0; break;
    default: VASSERT_TEXT(false, "0"); return false;
    }
    const float* v[3] = {&a.x, &b.x, &c.x};
    const float ps = p[sc], pc = p[cc];
    bool inside = false;
    for (int j = 0, prev = 2; j < 3; prev = j++)
    {
        const float js = v[j][sc], ks = v[prev][sc];
        // Half-open ranges count a vertex shared by two edges consistently, and they drop edges of
        // constant scan coordinate, so ks - js below is never zero.
        if ((js <= ps && ps < ks) || (ks <= ps && ps < js))
        {
            // With js 0, ks 4, ps 1 and crossing values 0 and 8, cross is 0 + 8 * 1 / 4 = 2: a pc
            // of 1 toggles, a pc of 2 does not.
            const float cross = v[j][cc] + (v[prev][cc] - v[j][cc]) * (ps - js) / (ks - js);
            if (cross > pc)
                inside = !inside;
        }
    }
    return inside;
}

// Returns 1 only outside nearest mode; in nearest mode the result is 0 even after hits, so the
// caller must look at the trace state.
int QelCollisionMesh_cl::PerformCollisionMeshTraceTest(const QelVector_cl& start, const QelVector_cl& end,
                                                       const BBox_t& box, int twoSided)
{
    const QelVector_cl d = end - start;
    EnsurePrepared(7);
    const QelPlane_cl* planes = m_pPlane;
    const BBox_t* boxes = m_pBBox;
    const uint8_t* axes = m_pLeastSig;
    VASSERT_TEXT(planes, "pPlane");
    VASSERT_TEXT(boxes, "pBox");
    VASSERT_TEXT(axes, "pLeastSig");
    VASSERT_TEXT(m_BaseMesh.GetVertexPtr() || m_iTriangleCount == 0, "pVertex");
    if (!planes || !boxes || !axes || m_iTriangleCount <= 0)
        return 0;
    TraceLineState_t& state = g_TraceLineState;
    const bool recording = state.m_bNearestMode;
    VTriangle tri;
    for (int i = 0; i < m_iTriangleCount; ++i)
    {
        const BBox_t& b = boxes[i];
        if (b.m_iMinX > box.m_iMaxX || b.m_iMinY > box.m_iMaxY || b.m_iMinZ > box.m_iMaxZ ||
            b.m_iMaxX < box.m_iMinX || b.m_iMaxY < box.m_iMinY || b.m_iMaxZ < box.m_iMinZ)
            continue;
        const QelPlane_cl& plane = planes[i];
        const float s = plane.nx * start.x + plane.ny * start.y + plane.nz * start.z + plane.d;
        // A one-sided triangle cannot be hit by a segment that starts behind its plane.
        if (!twoSided && s < 0.0f)
            continue;
        const float denominator = plane.nx * d.x + plane.ny * d.y + plane.nz * d.z;
        // The segment runs parallel to the plane, and the division below would fail.
        if (denominator == 0.0f)
            continue;
        // With s 3 and denominator -12, t is 0.25, a quarter of the way from start to end.
        const float t = -s / denominator;
        if (t < 0.0f || t > 1.0f)
            continue;
        const float p[3] = {start.x + d.x * t, start.y + d.y * t, start.z + d.z * t};
        m_BaseMesh.GetTriangle(i, tri);
        if (!tri.IsValid() || !IsPointInTriangleOnAxis(p, tri[0], tri[1], tri[2], axes[i]))
            continue;
        if (!recording)
            return 1;
        // Strictly less, so of two equally near triangles the one found first stays.
        if (t < state.m_fNearestFraction)
        {
            state.m_fNearestFraction = t;
            state.m_NearestPlane = plane;
            state.m_iNearestPrimitive = state.m_iMeshTracePrimitive;
        }
        // Stores each crossed triangle, in index order rather than by distance, even if it is not
        // the nearest.
        if (state.m_iStoreFlags & 2)
        {
            QelTraceLineInfo_t info;
            ClearTraceLineInfo(info);
            info.m_iHitType = TRACETYPE_WORLD;
            info.m_iHitKind = GetPrimitiveTraceKind(state.m_iMeshTracePrimitive);
            info.m_iPrimitive = state.m_iMeshTracePrimitive;
            info.m_HitPlane = plane;
            info.m_fFraction = t;
            info.m_fDistance = t;
            info.m_iTriangle = i;
            info.pCollisionMesh = this;
            AppendTraceLineInfo(info);
        }
    }
    return 0;
}

bool TraceWorldPrimitiveCollisionMesh(MeshTraceKind_e kind, int number, const QelVector_cl& start,
                                      const QelVector_cl& end, const BBox_t& traceBox, float& fraction)
{
    (void)kind;
    (void)number;
    // The world trace names the primitive under test before it calls.
    const uint32_t primitive = g_TraceLineState.m_iMeshTracePrimitive;
    if (primitive == 0 || primitive > NumOfWorldPolys)
        return false;
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(primitive), 7);
    VASSERT_TEXT(mesh, "pMesh");
    if (!mesh)
        return false;
    // Earlier primitives may already have set a nearer hit; only an improvement on this value
    // counts as a hit below.
    const float before = g_TraceLineState.m_fNearestFraction;
    if (mesh->PerformCollisionMeshTraceTest(start, end, traceBox, PrimCullMode[primitive] != 0))
    {
        // The first-hit test reports no position, so the fraction is simply 0 here.
        fraction = 0.0f;
        return true;
    }
    // Recording: the test kept its nearest hit in the trace state.
    if (g_TraceLineState.m_bNearestMode && g_TraceLineState.m_fNearestFraction < before)
    {
        fraction = g_TraceLineState.m_fNearestFraction;
        return true;
    }
    return false;
}
