// Serves the frame's visibility step: frustum tests and portal clipping.
// Frustum tests, portal clipping and frusta built through portals; the per-context view frustum and
// visibility steps.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <vector>

VVertex3f PortalVertexPool[PORTAL_VERTEX_POOL_SIZE];
FrustumStackEntry g_FrustumStack[FRUSTUM_STACK_SIZE] = {};
uint32_t g_iFrustumStackDepth = 0;
VisibilityPortalRecord g_ClippedPortal = {};
VisibilityPortalRecord g_ClipWorkPortal = {};

namespace
{
float Distance(const QelPlane_cl& plane, const VVertex3f& p)
{
    return plane.nx * p.x + plane.ny * p.y + plane.nz * p.z + plane.d;
}

void IntBoxCorners(const BBox_t& box, QelVector_cl corners[8])
{
    QelBoundingBox_cl floatBox;
    floatBox.SetFromIntBox(box);
    floatBox.GetCorners(corners);
}

// True when every corner has distance >= 0 to the plane (the box lies wholly outside it).
bool CornersOutside(const QelPlane_cl& plane, const QelVector_cl corners[8])
{
    for (int i = 0; i < 8; ++i)
        if (plane.GetDistance(corners[i]) < 0.0f)
            return false;
    return true;
}

// True when every corner has distance <= 0 to the plane (the plane contains the box).
bool CornersInside(const QelPlane_cl& plane, const QelVector_cl corners[8])
{
    for (int i = 0; i < 8; ++i)
        if (plane.GetDistance(corners[i]) > 0.0f)
            return false;
    return true;
}

int PlaneCount(const FrustumStackEntry& entry)
{
    return entry.numPlanes < FRUSTUM_MAX_PLANES ? entry.numPlanes : FRUSTUM_MAX_PLANES;
}

bool BoxInFrustum(const QelVector_cl corners[8], const FrustumStackEntry& entry)
{
    int count = PlaneCount(entry);
    for (int i = 0; i < count; ++i)
        if (!entry.skipPlane[i] && CornersOutside(entry.planes[i], corners))
            return false;
    return true;
}

// The vertex run of a primitive in VertexRefs: its count and the first vertex number. False when
// the primitive or its run lies outside the tables.
bool PrimitiveVertexRun(uint32_t primitive, const uint32_t*& vertices, uint32_t& count)
{
    if (primitive == 0 || primitive > NumOfWorldPolys || primitive > GetPrimitiveCapacity() || !VertexRefs)
        return false;
    uint64_t first = PrimFirstVertexRef[primitive];
    uint64_t capacity = uint64_t(GetVertexRefCapacity()) + 1;
    if (first >= capacity || first + 1 + VertexRefs[first] > capacity)
        return false;
    count = VertexRefs[first];
    vertices = VertexRefs + first + 1;
    return true;
}

// The primitive's vertex i, or null for a number outside the vertex table.
const VVertex3f* PrimitiveVertex(const uint32_t* vertices, uint32_t i)
{
    uint32_t vertex = vertices[i];
    return vertex >= 1 && vertex <= GetVertexCapacity() ? &VertexPos[vertex] : nullptr;
}

VVertex3f ToVertex(const QelVector_cl& v)
{
    return VVertex3f(v.x, v.y, v.z);
}
} // namespace

bool IsSphereInFrustum(const QelVector_cl& center, float radius, const FrustumStackEntry& entry)
{
    int count = PlaneCount(entry);
    for (int i = 0; i < count; ++i)
        if (!entry.skipPlane[i] && entry.planes[i].GetDistance(center) - radius > 0.0f)
            return false;
    return true;
}

bool IsBoxInFrustum(const QelVector_cl& boxMin, const QelVector_cl& boxMax, const FrustumStackEntry& entry)
{
    QelVector_cl corners[8];
    QelBoundingBox_cl(boxMin, boxMax).GetCorners(corners);
    return BoxInFrustum(corners, entry);
}

bool IsIntBoxInFrustum(const BBox_t& box, const FrustumStackEntry& entry)
{
    QelVector_cl corners[8];
    IntBoxCorners(box, corners);
    return BoxInFrustum(corners, entry);
}

bool ArePolygonVerticesInFrustum(uint32_t primitive, const FrustumStackEntry& entry)
{
    const uint32_t* vertices = nullptr;
    uint32_t vertexCount = 0;
    if (!PrimitiveVertexRun(primitive, vertices, vertexCount))
    {
        VASSERT_TEXT(false, "primitive has a vertex run in the tables");
        return true;
    }
    int count = PlaneCount(entry);
    for (int p = 0; p < count; ++p)
    {
        if (entry.skipPlane[p])
            continue;
        bool allOutside = true;
        for (uint32_t v = 0; v < vertexCount && allOutside; ++v)
        {
            const VVertex3f* vertex = PrimitiveVertex(vertices, v);
            if (!vertex || Distance(entry.planes[p], *vertex) < 2.0f)
                allOutside = false;
        }
        if (allOutside)
            return false;
    }
    return true;
}

bool IsIntBoxPartlyOutsideFrustum(const BBox_t& box, const FrustumStackEntry& entry)
{
    QelVector_cl corners[8];
    IntBoxCorners(box, corners);
    int count = PlaneCount(entry);
    for (int i = 0; i < count; ++i)
        if (!CornersInside(entry.planes[i], corners))
            return true;
    return false;
}

bool IsSpherePartlyOutsideFrustum(const QelVector_cl& center, float radius, const FrustumStackEntry& entry)
{
    int count = PlaneCount(entry);
    for (int i = 0; i < count; ++i)
        if (entry.planes[i].GetDistance(center) + radius > 0.0f)
            return true;
    return false;
}

bool IsPortalPartlyOutsideFrustum(const VisibilityPortalRecord& portal, const FrustumStackEntry& entry)
{
    const VVertex3f* vertices = GetPortalVertices(portal);
    if (!vertices)
    {
        VASSERT_TEXT(false, "portal vertices lie in the vertex pool");
        return true;
    }
    int count = PlaneCount(entry);
    for (int p = 0; p < count; ++p)
        for (uint32_t v = 0; v < portal.m_iVertexCount; ++v)
            if (Distance(entry.planes[p], vertices[v]) > 0.0f)
                return true;
    return false;
}

bool IsPrimitivePartlyOutsideFrustum(uint32_t primitive, const FrustumStackEntry& entry)
{
    const uint32_t* vertices = nullptr;
    uint32_t vertexCount = 0;
    if (!PrimitiveVertexRun(primitive, vertices, vertexCount))
    {
        VASSERT_TEXT(false, "primitive has a vertex run in the tables");
        return true;
    }
    int count = PlaneCount(entry);
    for (int p = 0; p < count; ++p)
    {
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            const VVertex3f* vertex = PrimitiveVertex(vertices, v);
            if (!vertex || Distance(entry.planes[p], *vertex) > 0.0f)
                return true;
        }
    }
    return false;
}

void MarkPlanesContainingBox(const BBox_t& box, FrustumStackEntry& entry)
{
    QelVector_cl corners[8];
    IntBoxCorners(box, corners);
    entry.allInside = 0;
    bool all = true;
    int count = PlaneCount(entry);
    for (int i = 0; i < count; ++i)
    {
        entry.skipPlane[i] = CornersInside(entry.planes[i], corners) ? 1 : 0;
        if (!entry.skipPlane[i])
            all = false;
    }
    if (all)
        entry.allInside = 1;
}

bool PlaneFromPoints(const VVertex3f& a, const VVertex3f& b, const VVertex3f& c, QelPlane_cl& plane)
{
    float e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
    float e2x = c.x - a.x, e2y = c.y - a.y, e2z = c.z - a.z;
    float nx = e1y * e2z - e1z * e2y;
    float ny = e1z * e2x - e1x * e2z;
    float nz = e1x * e2y - e1y * e2x;
    float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (length == 0.0f)
        return false;
    float scale = -1.0f / length;
    plane.nx = nx * scale;
    plane.ny = ny * scale;
    plane.nz = nz * scale;
    plane.d = -(plane.nx * a.x + plane.ny * a.y + plane.nz * a.z);
    return true;
}

int ClipPortalToPlane(const VisibilityPortalRecord& source, const QelPlane_cl& plane,
                      VisibilityPortalRecord& out)
{
    const uint32_t count = source.m_iVertexCount;
    if (count > uint32_t(MAX_CLIPPED_PORTAL_VERTICES))
    {
        Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH,
                                 "Too many vertices in portal. Increase MAX_VIS_VERTICES_PER_PORTAL.",
                                 int(count), MAX_CLIPPED_PORTAL_VERTICES);
        return PORTALCLIP_OUTSIDE;
    }
    if (!GetPortalVertices(source))
    {
        VASSERT_TEXT(false, "portal vertices lie in the vertex pool");
        return PORTALCLIP_OUTSIDE;
    }

    // The source may be the output record: everything needed of it is taken first.
    const uint32_t first = source.m_iFirstVertex;
    float distance[MAX_CLIPPED_PORTAL_VERTICES];
    bool inside[MAX_CLIPPED_PORTAL_VERTICES];
    uint32_t insideCount = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        distance[k] = Distance(plane, PortalVertexPool[first + k]);
        inside[k] = distance[k] <= 0.0f;
        if (inside[k])
            ++insideCount;
    }
    if (insideCount == 0)
        return PORTALCLIP_OUTSIDE;
    if (insideCount == count)
    {
        out = source;
        return PORTALCLIP_UNCLIPPED;
    }

    const uint16_t sourceArea = source.m_iSourceArea;
    const uint16_t targetArea = source.m_iTargetArea;
    const QelPlane_cl portalPlane = source.m_Plane;
    out.m_iVertexCount = 0;
    out.m_iFirstVertex = uint16_t(PortalVertexCounter + 1);
    out.m_iSourceArea = sourceArea;
    out.m_iTargetArea = targetArea;
    out.m_Plane = portalPlane;

    auto append = [&out](const VVertex3f& vertex) -> bool
    {
        uint32_t index = PortalVertexCounter + 1;
        if (index >= uint32_t(PORTAL_VERTEX_POOL_SIZE))
        {
            Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH,
                                     "Too many portal vertices generated. Increase MAX_VIS_PORTALVERTICES.",
                                     int(index + 1), PORTAL_VERTEX_POOL_SIZE);
            return false;
        }
        PortalVertexPool[index] = vertex;
        PortalVertexCounter = index;
        ++out.m_iVertexCount;
        return true;
    };

    for (uint32_t k = 0; k < count; ++k)
    {
        uint32_t next = k + 1 < count ? k + 1 : 0;
        const VVertex3f vk = PortalVertexPool[first + k];
        const VVertex3f vn = PortalVertexPool[first + next];
        if (inside[k] && !append(vk))
            return PORTALCLIP_OUTSIDE;
        if (inside[k] != inside[next])
        {
            VVertex3f edge = vn - vk;
            float t = -distance[k] / (plane.nx * edge.x + plane.ny * edge.y + plane.nz * edge.z);
            if (!append(vk + edge * t))
                return PORTALCLIP_OUTSIDE;
        }
    }
    return out.m_iVertexCount >= 3 ? PORTALCLIP_CLIPPED : PORTALCLIP_OUTSIDE;
}

int ClipPortalToFrustum(const VisibilityPortalRecord& portal, const QelVector_cl& eye,
                        const FrustumStackEntry& entry, VisibilityPortalRecord& out)
{
    int count = PlaneCount(entry);
    if (count == 0)
    {
        out = portal;
        return PORTALCLIP_CLIPPED;
    }
    if (std::fabs(portal.m_Plane.GetDistance(eye)) < 15.0f)
    {
        out = portal;
        return PORTALCLIP_UNCLIPPED;
    }
    const uint32_t poolCount = PortalVertexCounter;
    g_ClipWorkPortal = portal;
    for (int i = 0; i < count; ++i)
    {
        if (ClipPortalToPlane(g_ClipWorkPortal, entry.planes[i], out) == PORTALCLIP_OUTSIDE)
        {
            PortalVertexCounter = poolCount;
            return PORTALCLIP_OUTSIDE;
        }
        g_ClipWorkPortal = out;
    }
    PortalVertexCounter = poolCount;
    return PORTALCLIP_CLIPPED;
}

namespace
{
struct Point3d
{
    double x, y, z;
};

Point3d Sub(const Point3d& a, const Point3d& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Point3d Cross(const Point3d& a, const Point3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Point3d& a, const Point3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Drops edges of the polygon until at most `room` are left, each time the edge whose removal adds the
// least area: its two neighbours are extended until they meet, which they do beyond the edge only
// when they converge there. The polygon only grows, and the lines of the edges kept stay the lines
// of edges of the original polygon, so their planes through the eye are planes of the portal's own
// frustum. `edges` holds the index of the original edge each kept edge lies on; `points` the
// polygon's vertices (edge k runs from point k to point k + 1). Returns the number of edges left,
// above `room` only when no edge can be removed that way.
int ReduceEdges(Point3d* points, int* edges, int count, int room)
{
    Point3d normal = {0.0, 0.0, 0.0};
    for (int i = 0; i < count; ++i)
    {
        const Point3d& a = points[i];
        const Point3d& b = points[(i + 1) % count];
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    while (count > room && count > 3)
    {
        int best = -1;
        double bestArea = 0.0;
        Point3d bestPoint = {};
        for (int k = 0; k < count; ++k)
        {
            const Point3d& before = points[(k + count - 1) % count];
            const Point3d& start = points[k];
            const Point3d& end = points[(k + 1) % count];
            const Point3d& after = points[(k + 2) % count];
            // start + s * d1 = end + t * d2, with s >= 0 (beyond start) and t <= 0 (before end).
            const Point3d d1 = Sub(start, before);
            const Point3d d2 = Sub(after, end);
            const Point3d r = Sub(end, start);
            const double denominator = Dot(Cross(d1, d2), normal);
            if (!(std::fabs(denominator) > 0.0))
                continue;
            const double s = Dot(Cross(r, d2), normal) / denominator;
            const double t = Dot(Cross(r, d1), normal) / denominator;
            if (!(s >= 0.0 && t <= 0.0) || !std::isfinite(s))
                continue;
            const Point3d meet = {start.x + s * d1.x, start.y + s * d1.y, start.z + s * d1.z};
            const Point3d side = Cross(Sub(meet, start), r);
            const double area = std::sqrt(Dot(side, side));
            if (best < 0 || area < bestArea)
            {
                best = k;
                bestArea = area;
                bestPoint = meet;
            }
        }
        if (best < 0)
            break;
        // The edge's two points become the meeting point. The last edge ends at point 0: that one
        // takes the meeting point and the last point goes.
        if (best + 1 < count)
        {
            points[best] = bestPoint;
            for (int i = best + 1; i + 1 < count; ++i)
                points[i] = points[i + 1];
        }
        else
            points[0] = bestPoint;
        for (int i = best; i + 1 < count; ++i)
            edges[i] = edges[i + 1];
        --count;
    }
    return count;
}
} // namespace

bool BuildFrustumFromPortal(const VisibilityPortalRecord& portal, const QelVector_cl& eye,
                            FrustumStackEntry& out, bool keepNearFar)
{
    QelPlane_cl negated = portal.m_Plane;
    NegatePlane(negated);
    if (keepNearFar)
    {
        out.planes[0] = g_FrustumStack[0].planes[0];
        out.planes[1] = g_FrustumStack[0].planes[1];
        out.planes[2] = negated;
        out.numPlanes = 3;
    }
    else
    {
        out.planes[0] = negated;
        out.numPlanes = 1;
    }
    for (int i = 0; i < out.numPlanes; ++i)
        out.skipPlane[i] = 0;
    out.allInside = 0;

    const VVertex3f* vertices = GetPortalVertices(portal);
    const uint32_t count = portal.m_iVertexCount;
    if (!vertices || count > uint32_t(MAX_CLIPPED_PORTAL_VERTICES))
    {
        VASSERT_TEXT(false, "portal vertices lie in the vertex pool");
        return false;
    }
    const VVertex3f eyeVertex = ToVertex(eye);

    // The edges that give a plane (a degenerate edge gives none and is not counted).
    QelPlane_cl edgePlanes[MAX_CLIPPED_PORTAL_VERTICES];
    Point3d points[MAX_CLIPPED_PORTAL_VERTICES];
    int edges[MAX_CLIPPED_PORTAL_VERTICES];
    int edgeCount = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t next = i + 1 < count ? i + 1 : 0;
        if (!PlaneFromPoints(eyeVertex, vertices[next], vertices[i], edgePlanes[edgeCount]))
            continue;
        points[edgeCount] = {vertices[i].x, vertices[i].y, vertices[i].z};
        edges[edgeCount] = edgeCount;
        ++edgeCount;
    }

    // One slot stays free for ExtendFrustumByPortalPlane.
    const int room = FRUSTUM_MAX_PLANES - 1 - out.numPlanes;
    int kept = edgeCount;
    if (kept > room)
        kept = ReduceEdges(points, edges, edgeCount, room);
    // Should the polygon not shrink far enough (not convex after rounding), fewer planes still bound
    // a frustum around the portal's, only a wider one.
    if (kept > room)
        kept = room;
    for (int k = 0; k < kept; ++k)
    {
        out.planes[out.numPlanes] = edgePlanes[edges[k]];
        out.skipPlane[out.numPlanes] = 0;
        ++out.numPlanes;
    }
    return kept >= 3;
}

void ExtendFrustumByPortalPlane(const FrustumStackEntry& source, FrustumStackEntry& out,
                                const VisibilityPortalRecord& portal)
{
    out = source;
    if (out.numPlanes >= FRUSTUM_MAX_PLANES)
        return;
    QelPlane_cl negated = portal.m_Plane;
    out.planes[out.numPlanes] = NegatePlane(negated);
    out.skipPlane[out.numPlanes] = 0;
    ++out.numPlanes;
}

QelPlane_cl& NegatePlane(QelPlane_cl& plane)
{
    plane.nx = -plane.nx;
    plane.ny = -plane.ny;
    plane.nz = -plane.nz;
    plane.d = -plane.d;
    return plane;
}

bool IsBoxBehindPlane(const QelVector_cl& boxMin, const QelVector_cl& boxMax, const QelPlane_cl& plane)
{
    QelVector_cl corners[8];
    QelBoundingBox_cl(boxMin, boxMax).GetCorners(corners);
    for (int i = 0; i < 8; ++i)
        if (plane.GetDistance(corners[i]) > 2.0f)
            return false;
    return true;
}

void RemoveDuplicateFrustumPlanes(FrustumStackEntry& entry)
{
    int count = PlaneCount(entry);
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const QelPlane_cl& plane = entry.planes[i];
        bool duplicate = false;
        for (int j = 0; j < kept && !duplicate; ++j)
        {
            const QelPlane_cl& earlier = entry.planes[j];
            duplicate = earlier.nx == plane.nx && earlier.ny == plane.ny && earlier.nz == plane.nz &&
                        earlier.d == plane.d;
        }
        if (!duplicate)
            entry.planes[kept++] = plane;
    }
    entry.numPlanes = uint16_t(kept);
}

QelPlane_cl g_ViewPlanes[6] = {};
int32_t g_iViewFarClip = 0;
FrustumStackEntry g_SavedViewFrustum = {};

void AddVec3(const float a[3], const float b[3], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] + b[i];
}

void SubtractVec3(const float a[3], const float b[3], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}

void CrossVec3(const float a[3], const float b[3], float out[3])
{
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void NormalizeVec3(float v[3])
{
    const float scale = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        v[i] *= scale;
}

void MultiplyVectorByMatrix3(const float v[3], const float m[9], float out[3])
{
    const float x = m[0] * v[0] + m[3] * v[1] + m[6] * v[2];
    const float y = m[1] * v[0] + m[4] * v[1] + m[7] * v[2];
    const float z = m[2] * v[0] + m[5] * v[1] + m[8] * v[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void Matrix3Adjugate(const float m[9], float out[9])
{
    float a[9];
    a[0] = m[4] * m[8] - m[5] * m[7];
    a[1] = m[2] * m[7] - m[1] * m[8];
    a[2] = m[1] * m[5] - m[2] * m[4];
    a[3] = m[5] * m[6] - m[3] * m[8];
    a[4] = m[0] * m[8] - m[2] * m[6];
    a[5] = m[2] * m[3] - m[0] * m[5];
    a[6] = m[3] * m[7] - m[4] * m[6];
    a[7] = m[1] * m[6] - m[0] * m[7];
    a[8] = m[0] * m[4] - m[1] * m[3];
    for (int i = 0; i < 9; ++i)
        out[i] = a[i];
}

namespace
{
// The plane through q with the normal of u x v, scaled by 256.
QelPlane_cl ScaledViewPlane(const float u[3], const float v[3], const float q[3])
{
    float n[3];
    CrossVec3(u, v, n);
    NormalizeVec3(n);
    const float d = -(n[0] * q[0] + n[1] * q[1] + n[2] * q[2]);
    return QelPlane_cl(n[0] * 256.0f, n[1] * 256.0f, n[2] * 256.0f, d * 256.0f);
}
} // namespace

void BuildViewFrustum(const ViewFrustumInput_t& input)
{
    float adjugate[9];
    Matrix3Adjugate(input.fRotation, adjugate);

    // The far corners in camera space, 2 pixels beyond the viewport on every side.
    const float far = float(input.iFarClip);
    float left, right, top, bottom;
    if (input.iProjectionMode == 2)
    {
        left = top = -far;
        right = bottom = far;
    }
    else
    {
        const float fx = float(input.iFocalX), fy = float(input.iFocalY);
        left = (-2.0f - float(input.iHalfWidth)) * far / fx;
        right = (float(input.iWidth) - float(input.iHalfWidth) + 2.0f) * far / fx;
        top = (-2.0f - float(input.iHalfHeight)) * far / fy;
        bottom = (float(input.iHeight) - float(input.iHalfHeight) + 2.0f) * far / fy;
    }
    const float corners[4][3] = {
        {left, top, far}, {left, bottom, far}, {right, top, far}, {right, bottom, far}};
    float p[4][3];
    for (int i = 0; i < 4; ++i)
    {
        MultiplyVectorByMatrix3(corners[i], adjugate, p[i]);
        AddVec3(p[i], input.fPosition, p[i]);
    }
    const float* e = input.fPosition;
    float pe[4][3];
    for (int i = 0; i < 4; ++i)
        SubtractVec3(p[i], e, pe[i]);
    float p2p1[3], p3p1[3];
    SubtractVec3(p[1], p[0], p2p1);
    SubtractVec3(p[2], p[0], p3p1);

    g_ViewPlanes[VIEWPLANE_LEFT] = ScaledViewPlane(pe[0], pe[1], e);
    g_ViewPlanes[VIEWPLANE_RIGHT] = ScaledViewPlane(pe[3], pe[2], e);
    g_ViewPlanes[VIEWPLANE_TOP] = ScaledViewPlane(pe[2], pe[0], e);
    g_ViewPlanes[VIEWPLANE_BOTTOM] = ScaledViewPlane(pe[1], pe[3], e);
    g_ViewPlanes[VIEWPLANE_NEAR] = ScaledViewPlane(p2p1, p3p1, e);
    g_ViewPlanes[VIEWPLANE_FAR] = ScaledViewPlane(p3p1, p2p1, p[0]);
    g_iViewFarClip = input.iFarClip;
}

void ActivateViewFrustum()
{
    const float unscale = 1.0f / 256.0f;
    auto unscaled = [unscale](const QelPlane_cl& plane)
    { return QelPlane_cl(plane.nx * unscale, plane.ny * unscale, plane.nz * unscale, plane.d * unscale); };

    g_iFrustumStackDepth = 0;
    FrustumStackEntry& entry = g_FrustumStack[0];
    entry.numPlanes = 6;
    entry.allInside = 0;
    entry.sourcePortal = 0;
    for (int i = 0; i < 6; ++i)
        entry.skipPlane[i] = 0;
    const QelPlane_cl nearPlane = unscaled(g_ViewPlanes[VIEWPLANE_NEAR]);
    entry.planes[0] = nearPlane;
    entry.planes[1] =
        QelPlane_cl(-nearPlane.nx, -nearPlane.ny, -nearPlane.nz, -float(g_iViewFarClip) - nearPlane.d);
    entry.planes[2] = unscaled(g_ViewPlanes[VIEWPLANE_LEFT]);
    entry.planes[3] = unscaled(g_ViewPlanes[VIEWPLANE_RIGHT]);
    entry.planes[4] = unscaled(g_ViewPlanes[VIEWPLANE_TOP]);
    entry.planes[5] = unscaled(g_ViewPlanes[VIEWPLANE_BOTTOM]);
    g_SavedViewFrustum = entry;
}

bool g_bAntiportalLimitWarned = false;

void AddAntiportalFrustum(uint32_t antiportal, const QelVector_cl& eye)
{
    if (antiportal == 0 || antiportal > VisAreaPortalCounter || !VisAreaPortals)
        return;
    const VisibilityPortalRecord& portal = VisAreaPortals[antiportal];
    const uint32_t depth = g_iFrustumStackDepth < uint32_t(FRUSTUM_STACK_SIZE) ? g_iFrustumStackDepth : 0;
    if (!CanSeePortal(antiportal, eye, g_FrustumStack[depth]))
        return;
    // The list holds 32 frusta; a further antiportal is simply not used for culling.
    if (g_iNumAntiportalFrusta >= MAX_ANTIPORTAL_FRUSTA)
    {
        if (!g_bAntiportalLimitWarned)
        {
            g_bAntiportalLimitWarned = true;
            Quelta::Error.Warning("More than %u antiportals in view at once; the further ones hide nothing",
                                  MAX_ANTIPORTAL_FRUSTA);
        }
        return;
    }
    auto* entry =
        static_cast<FrustumStackEntry*>(KestoAlloc_dbg(sizeof(FrustumStackEntry), __FILE__, __LINE__));
    if (!entry)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "antiportal frustum stack entry",
                                 int(sizeof(FrustumStackEntry)));
        return;
    }
    *entry = FrustumStackEntry{};
    const float side = portal.m_Plane.GetDistance(eye);
    BuildFrustumFromPortal(portal, eye, *entry, true);
    QelPlane_cl negated = portal.m_Plane;
    NegatePlane(negated);
    entry->planes[0] = negated;
    entry->planes[1] = negated;
    if (side > 0.0f)
        for (int i = 0; i < PlaneCount(*entry); ++i)
            NegatePlane(entry->planes[i]);
    entry->sourcePortal = antiportal;
    g_AntiportalFrusta[g_iNumAntiportalFrusta++] = entry;
}

int TrackCameraVisAreas(VisibilityAreaInfo_t& membership, uint32_t cameraArea, const QelVector_cl& position,
                        int* list)
{
    list[0] = 0;
    return TrackVisAreas(membership, cameraArea, position, 0.0f, false, list);
}

bool TraceCameraVisibilityArea(VisibilityAreaInfo_t& membership, int cameraArea, const QelVector_cl& position,
                               int& area)
{
    if (!VisAreas || cameraArea <= 0 || uint32_t(cameraArea) > VisAreaCounter)
        return false;
    std::vector<int> list(size_t(VisAreaCounter) + 2, 0);
    const int result = TrackCameraVisAreas(membership, uint32_t(cameraArea), position, list.data());
    if (result == 0 || list[0] == 0)
        return false;
    area = list[1];
    return true;
}

int PushPortalFrustum(const VisibilityPortalRecord& portal, const QelVector_cl& eye, bool keepNearFar)
{
    const FrustumStackEntry& current = g_FrustumStack[g_iFrustumStackDepth];
    const int clip = ClipPortalToFrustum(portal, eye, current, g_ClippedPortal);
    if (clip == PORTALCLIP_OUTSIDE)
        return PORTALPUSH_NONE;
    if (g_iFrustumStackDepth + 1 >= uint32_t(FRUSTUM_STACK_SIZE))
        return PORTALPUSH_FULL;
    ++g_iFrustumStackDepth;
    FrustumStackEntry& entry = g_FrustumStack[g_iFrustumStackDepth];
    if (clip == PORTALCLIP_UNCLIPPED)
    {
        ExtendFrustumByPortalPlane(g_FrustumStack[g_iFrustumStackDepth - 1], entry, g_ClippedPortal);
        return PORTALPUSH_MADE;
    }
    if (BuildFrustumFromPortal(g_ClippedPortal, eye, entry, keepNearFar))
        return PORTALPUSH_MADE;
    --g_iFrustumStackDepth;
    return PORTALPUSH_NONE;
}

int PushLightWalkPortalFrustum(uint32_t portalIndex, const QelVector_cl& eye)
{
    const VisibilityPortalRecord& portal = VisAreaPortals[portalIndex];
    if (g_iFrustumStackDepth == 0)
    {
        g_iFrustumStackDepth = 1;
        if (BuildFrustumFromPortal(portal, eye, g_FrustumStack[1], false))
            return PORTALPUSH_MADE;
        g_iFrustumStackDepth = 0;
        return PORTALPUSH_NONE;
    }
    if (!CanSeePortal(portalIndex, eye, g_FrustumStack[g_iFrustumStackDepth]))
        return PORTALPUSH_NONE;
    return PushPortalFrustum(portal, eye, false);
}
