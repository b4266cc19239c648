// Serves the physics module, game code and the world load: the physics query service.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapicollisioninfo.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <models/qelcoremodel.hpp>
#include <scene/qelcoreentitycollisionmesh.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>

namespace
{
// Doubled before its first use, so the smallest cube searched reaches 64 units to each side of the
// point.
constexpr int kFirstCubeHalfSize = 32;
// Tested before the doubling: 16384 still passes and gives a last cube of 32768, and the next test
// then ends the search.
constexpr int kLargestCubeHalfSize = 32000;
// The radius search returns this both when no triangle qualifies and when the result buffer cannot
// be allocated, so the value alone does not tell the two apart.
constexpr float kNoCollisionRadius = 32000.0f;

inline QelVector_cl ToVector(const VVertex3f& v)
{
    return QelVector_cl(v.x, v.y, v.z);
}

inline bool IsPrimitiveNumber(unsigned int primitive)
{
    // World primitives are numbered from 1, and NumOfWorldPolys itself is a valid number. A
    // negative int arrives here as a huge unsigned value and fails the upper bound.
    return primitive >= 1 && primitive <= NumOfWorldPolys && PrimType;
}

// One world triangle offered to a query: its corners, the plane to test it with, and what a contact
// record takes of it.
struct WorldTriangle_t
{
    // Corners and plane are borrowed from the mesh or the world tables, so a triangle is for use
    // during the visit and not for keeping.
    const VVertex3f* v[3];
    const QelPlane_cl* plane;
    int key;
    uint16_t flags;
    int meshKind;
};

// Calls visit for every triangle of the primitive: a triangle array's triangles with their planes, or
// a polygon's fan (v[0], v[k - 1], v[k]) with the polygon's plane. A mesh without planes offers none.
template <class Visit>
void VisitPrimitiveTriangles(const QelPhysics_cl& physics, unsigned int primitive, Visit&& visit)
{
    QelColMeshTriArray_t array;
    // This call doubles as the type test, since it returns 0 for a polygon. A triangle-array
    // primitive without a mesh also falls through, but GetCollisionMeshPolygon refuses it by type,
    // so nothing is visited.
    if (physics.GetCollisionMeshTriangleArray(primitive, array))
    {
        if (!array.pVertices || !array.pPlanes)
            return;
        for (int i = 0; i < array.iTriangleCount; ++i)
        {
            // The vertices are not indexed but lie three in a row: triangle 2 uses vertices 6, 7
            // and 8 and plane 2.
            const VVertex3f* corners = array.pVertices + 3 * i;
            const WorldTriangle_t t{
                {corners, corners + 1, corners + 2}, array.pPlanes + i, i, array.iMeshFlags, 2};
            visit(t);
        }
        return;
    }
    QelColMeshPolygon_t polygon;
    if (!physics.GetCollisionMeshPolygon(primitive, polygon))
        return;
    const uint32_t* refs = polygon.pVertexIndices;
    // With 5 vertices k runs from 2 to 4 and gives the corners (0, 1, 2), (0, 2, 3) and (0, 3, 4)
    // with keys 0 to 2. Fewer than 3 vertices give no triangle.
    for (int k = 2; k < polygon.iVertexCount; ++k)
    {
        const WorldTriangle_t t{
            {polygon.pVertices + refs[0], polygon.pVertices + refs[k - 1], polygon.pVertices + refs[k]},
            polygon.pPlane,
            k - 2,
            polygon.iFlags,
            1};
        visit(t);
    }
}
} // namespace

QelPhysics_cl::~QelPhysics_cl()
{
    KestoDealloc_dbg(m_pResult);
}

int QelPhysics_cl::GetNumOfPrimitives() const
{
    return int(NumOfWorldPolys);
}

QelColMeshType_e QelPhysics_cl::GetPrimitiveColMeshType(unsigned int primitive) const
{
    if (!IsPrimitiveNumber(primitive))
        return QEL_COLMESHTYPE_INVALID;
    // Whatever is not a polygon counts as a triangle array, so a new primitive type would take
    // that path by default.
    return GetWorldPrimitiveMeshType(int(primitive)) == QEL_PRIMITIVETYPE_POLYGON ? QEL_COLMESHTYPE_POLYGON
                                                                                  : QEL_COLMESHTYPE_TRIARRAY;
}

int QelPhysics_cl::GetCollisionMeshTriangleArray(unsigned int primitive, QelColMeshTriArray_t& info) const
{
    if (GetPrimitiveColMeshType(primitive) != QEL_COLMESHTYPE_TRIARRAY)
        return 0;
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(primitive), m_iWorldUsageFlags);
    VASSERT_TEXT(mesh, "pMesh");
    return mesh ? mesh->GetCollisionMeshInfo(info) : 0;
}

int QelPhysics_cl::GetCollisionMeshPolygon(unsigned int primitive, QelColMeshPolygon_t& info) const
{
    if (GetPrimitiveColMeshType(primitive) != QEL_COLMESHTYPE_POLYGON)
        return 0;
    // A primitive's run in VertexRefs begins with its vertex count, followed by that many indices
    // into VertexPos. The run 4, 10, 11, 12, 13 is a quad, and refs + 1 points at the 10.
    const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[primitive]];
    // info receives pointers into the world tables, not copies, so it is usable while those tables
    // stay in place.
    info.pVertices = VertexPos;
    info.iVertexStride = int(sizeof(VVertex3f));
    info.iVertexCount = int(refs[0]);
    info.pVertexIndices = refs + 1;
    info.pPlane = &PrimPlane[primitive];
    info.pBox = &PrimBox[primitive];
    info.iFlags = uint16_t((PrimCullMode[primitive] ? QEL_COLPOLY_TWOSIDED : 0) |
                           (PrimTranslucency[primitive] ? QEL_COLPOLY_TRANSLUCENT : 0));
    return 1;
}

int QelPhysics_cl::GetCollisionMeshEntity(QelBaseEntity_cl* entity, QelColMeshIndexedTriSet_t& info) const
{
    VASSERT_TEXT(entity, "pEntity");
    // The usage flags come from this object here; the overload below takes them from its caller
    // and hands out the mesh object itself.
    QelCollisionMeshEntity_cl* mesh = entity ? GetEntityCollisionMesh(entity, m_iEntityUsageFlags) : nullptr;
    return mesh ? mesh->GetCollisionMeshInfo(info) : 0;
}

QelCollisionMeshEntity_cl* QelPhysics_cl::GetCollisionMeshEntity(QelBaseEntity_cl* entity,
                                                                 int usageFlags) const
{
    VASSERT_TEXT(entity, "pEntity");
    return entity ? GetEntityCollisionMesh(entity, usageFlags) : nullptr;
}

QelCollisionMesh_cl* QelPhysics_cl::GetCollisionMeshWorldPrimitive(int primitive, int usageFlags) const
{
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(primitive, usageFlags);
    VASSERT_TEXT(mesh, "pMesh");
    return mesh;
}

void QelPhysics_cl::SetCollisionMeshCacheSize(int bytes)
{
    // The member keeps the value as given, while the manager gets at least 0: -1 is remembered as
    // -1 but sets a limit of 0.
    m_iCollisionMeshCacheSize = bytes;
    g_CollisionMeshManager.SetMemoryLimit(bytes > 0 ? bytes : 0);
}

// The result is the model's box scaled per axis; the entity's position and rotation are not
// applied. A null entity or one without a model returns 0 and leaves box untouched.
int QelPhysics_cl::GetEntityBoundingBox(const QelBaseEntity_cl* entity, QelBoundingBox_cl& box) const
{
    const CoreModel* model = entity ? entity->GetCoreModel() : nullptr;
    if (!model)
        return 0;
    const VVertex3f& scaling = entity->GetScaling();
    const QelBoundingBox_cl& modelBox = model->m_BoundingBox;
    box.m_vMin.Set(modelBox.m_vMin.x * scaling.x, modelBox.m_vMin.y * scaling.y,
                   modelBox.m_vMin.z * scaling.z);
    box.m_vMax.Set(modelBox.m_vMax.x * scaling.x, modelBox.m_vMax.y * scaling.y,
                   modelBox.m_vMax.z * scaling.z);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Relevant primitives

bool QelPhysics_cl::EnsureBuffer()
{
    if (m_pResult)
        return true;
    const int capacity = m_iCapacity > 0 ? m_iCapacity : 0;
    // Slot 0 holds the count and the primitives start at slot 1, so a capacity of 100 takes 101
    // ints.
    m_pResult = static_cast<int*>(KestoAlloc_dbg(sizeof(int) * (size_t(capacity) + 1), __FILE__, __LINE__));
    if (!m_pResult)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pRelevantPrimitives");
        return false;
    }
    m_pResult[0] = 0;
    return true;
}

// Gives callers null for an empty result, otherwise the count followed by the primitive numbers.
// If the fatal error call returns, the primitives found before the stop are still handed out.
const int* QelPhysics_cl::QueryResult(bool stopped)
{
    if (stopped)
        Quelta::Error.FatalError("GetRelevantPrimitives: Too many primitives during collision detection "
                                 "found. Use Quelta::Physics::SetMaxSizes to increase the constant.");
    return m_pResult[0] > 0 ? m_pResult : nullptr;
}

// The returned list is the shared member buffer. A later query, GetMaxNoCollisionRadius included,
// overwrites it and SetMaxSizes frees it, so callers must finish with it or copy it first.
const int* QelPhysics_cl::GetRelevantPrimitives(const int* start, const int* end, const BBox_t& box,
                                                int useCollisionFlags)
{
    if (!EnsureBuffer())
        return nullptr;
    const int extent[6] = {box.m_iMinX, box.m_iMinY, box.m_iMinZ, box.m_iMaxX, box.m_iMaxY, box.m_iMaxZ};
    bool stopped = false;
    // The flag is reduced to 0 or 1 before it is narrowed; a plain cast of 256 to uint8_t would
    // give 0.
    GetRelevantPrimitivesForSweep(start, end, m_pResult, extent, m_iCapacity, uint8_t(useCollisionFlags != 0),
                                  &stopped);
    return QueryResult(stopped);
}

const int* QelPhysics_cl::GetRelevantPrimitivesFromBoundingBox(const BBox_t& box, int useCollisionFlags)
{
    if (!EnsureBuffer())
        return nullptr;
    bool stopped = false;
    GetPrimitivesInBox(box, m_pResult, m_iCapacity, uint8_t(useCollisionFlags != 0), &stopped);
    return QueryResult(stopped);
}

void QelPhysics_cl::SetMaxSizes(int capacity)
{
    // Dropping the buffer makes EnsureBuffer allocate one of the new size at the next query.
    KestoDealloc_dbg(m_pResult);
    m_pResult = nullptr;
    m_iCapacity = capacity;
}

// ---------------------------------------------------------------------------------------------
// Sphere queries

float QelPhysics_cl::PointToSegmentDistance(const QelVector_cl& point, const QelVector_cl& start,
                                            const QelVector_cl& direction, QelVector_cl& touch)
{
    // direction spans the whole segment, so t runs from 0 at start to 1 at the far end. Start (0,
    // 0, 0), direction (10, 0, 0) and point (4, 3, 0) give dd = 100, t = 0.4, touch (4, 0, 0) and
    // distance 3. A segment of no length gives t = 0 and so touches at start.
    const float dd = direction.Dot(direction);
    const float t = dd > 0.0f ? direction.Dot(point - start) / dd : 0.0f;
    if (t > 1.0f)
        touch = start + direction;
    else if (t < 0.0f)
        touch = start;
    else
        touch = start + direction * t;
    return (touch - point).GetLength();
}

// The result is signed when IsPointInTriangle accepts the point: positive on the side the normal
// faces, negative behind it. Otherwise it is a distance to an edge and not negative. The radius
// search relies on the sign, while the sphere test takes the absolute value.
float QelPhysics_cl::PointToTriangleDistance(const VVertex3f& v0, const VVertex3f& v1, const VVertex3f& v2,
                                             const QelPlane_cl& plane, const QelVector_cl& point,
                                             QelVector_cl& touch)
{
    if (IsPointInTriangle(point, v0, v1, v2, plane))
    {
        const QelVector_cl n(plane.nx, plane.ny, plane.nz);
        // This needs a unit normal. With normal (0, 0, 1), d = -5 and a point at z = 8, s is 3 and
        // touch lies at z = 5.
        const float s = n.Dot(point) + plane.d;
        touch = point - n * s;
        return s;
    }
    const QelVector_cl a = ToVector(v0), b = ToVector(v1), c = ToVector(v2);
    const QelVector_cl w = point - a, e0 = b - a, e1 = c - a;
    const bool alongE0 = w.Dot(e0) > 0.0f;
    if (alongE0 && w.Dot(e1) > 0.0f)
        return PointToSegmentDistance(point, b, c - b, touch);
    if (alongE0)
        return PointToSegmentDistance(point, a, e0, touch);
    return PointToSegmentDistance(point, a, e1, touch);
}

float QelPhysics_cl::GetMaxNoCollisionRadius(const int* point, int useCollisionFlags,
                                             QelCollisionInfo_t* info)
{
    if (!EnsureBuffer())
        return kNoCollisionRadius;
    if (info)
        info->Clear();
    const QelVector_cl p(static_cast<float>(point[0]), static_cast<float>(point[1]),
                         static_cast<float>(point[2]));
    int half = kFirstCubeHalfSize;
    float best = 0.0f;
    bool found = false;
    // A cube may hold primitives and still yield no accepted triangle, so the search goes on with
    // doubled cubes until a triangle is accepted.
    while (!found)
    {
        // Clearing the count forces the inner loop to run again after a cube whose primitives gave
        // no hit.
        m_pResult[0] = 0;
        while (m_pResult[0] == 0)
        {
            if (half > kLargestCubeHalfSize)
                return kNoCollisionRadius;
            half *= 2;
            // A full buffer is no error here: the first primitives are used.
            const int extent[6] = {-half, -half, -half, half, half, half};
            // Start and end are the same point, so the sweep has no length and the extent alone
            // sets the region, relative to that point.
            GetRelevantPrimitivesForSweep(point, point, m_pResult, extent, m_iCapacity,
                                          uint8_t(useCollisionFlags != 0));
        }
        // A distance beyond half is not accepted, because a nearer triangle could then lie outside
        // the cube. With half = 64, a triangle 80 units away in a corner is left for the cube of
        // 128.
        best = float(half);
        for (int c = 1; c <= m_pResult[0]; ++c)
        {
            const unsigned int primitive = unsigned(m_pResult[c]);
            VisitPrimitiveTriangles(*this, primitive,
                                    [&](const WorldTriangle_t& t)
                                    {
                                        QelVector_cl touch;
                                        const float d = PointToTriangleDistance(*t.v[0], *t.v[1], *t.v[2],
                                                                                *t.plane, p, touch);
                                        // Triangles that hold the point in their plane or face
                                        // away from it give zero or less and are passed over. The
                                        // negated form rejects a NaN distance as well.
                                        if (!(d > 0.0f && d < best))
                                            return;
                                        best = d;
                                        found = true;
                                        if (!info)
                                            return;
                                        info->iIndex = int(primitive);
                                        info->vContact = touch;
                                        // surfacePlane belongs to the whole primitive and
                                        // contactPlane to the single triangle; in a triangle array
                                        // the two can differ.
                                        info->surfacePlane = PrimPlane[primitive];
                                        info->contactPlane = *t.plane;
                                        info->iTriangleFlags = t.flags;
                                        info->iMeshKind = t.meshKind;
                                    });
        }
    }
    if (info)
    {
        info->iHit = 1;
        info->iOtherKind = QEL_COLLISIONOTHER_WORLD;
        info->fDistance = best;
    }
    return best;
}

int QelPhysics_cl::SphereCollidesWithStaticGeometry(const QelVector_cl& centre, float radius,
                                                    int useCollisionFlags, QelCollisionInfo_t* info)
{
    // The extra unit makes up for the cast's rounding towards zero. Centre 10.5 with radius 4
    // spans 6.5 to 14.5, and the box becomes 5 to 15.
    const BBox_t box = {int(centre.x - radius - 1.0f), int(centre.y - radius - 1.0f),
                        int(centre.z - radius - 1.0f), int(centre.x + radius + 1.0f),
                        int(centre.y + radius + 1.0f), int(centre.z + radius + 1.0f)};
    const int* candidates = GetRelevantPrimitivesFromBoundingBox(box, useCollisionFlags);
    if (!candidates)
        return 0;
    if (info)
    {
        info->Clear();
        // Starting above the radius lets a touch at exactly the radius pass the strict comparison
        // further down.
        info->fDistance = radius + 1.0f;
    }
    bool touched = false;
    // Without info the first touch settles the answer and ends the loop; with info each candidate
    // is examined to find the closest contact.
    for (int c = 1; c <= candidates[0] && !(touched && !info); ++c)
    {
        const unsigned int primitive = unsigned(candidates[c]);
        VisitPrimitiveTriangles(
            *this, primitive,
            [&](const WorldTriangle_t& t)
            {
                // The visitor cannot stop the walk through a primitive, so the remaining triangles
                // are skipped here one by one.
                if (touched && !info)
                    return;
                const QelPlane_cl& plane = *t.plane;
                const float s = plane.nx * centre.x + plane.ny * centre.y + plane.nz * centre.z + plane.d;
                // No point of a triangle is nearer than its plane, so this cheap test discards
                // triangles before the costlier distance work.
                if (!(std::fabs(s) <= radius))
                    return;
                QelVector_cl touch;
                const float d =
                    std::fabs(PointToTriangleDistance(*t.v[0], *t.v[1], *t.v[2], plane, centre, touch));
                if (!(d <= radius))
                    return;
                touched = true;
                // The strict comparison keeps the earlier triangle when two are equally close.
                if (!info || !(d < info->fDistance))
                    return;
                info->iHit = 1;
                info->fDistance = d;
                info->iIndex = int(primitive);
                info->contactPlane = plane;
                info->iOtherKind = QEL_COLLISIONOTHER_WORLD;
                info->surfacePlane = PrimPlane[primitive];
                info->vContact = touch;
                info->iKey = t.key;
                info->iTriangleFlags = t.flags;
                info->iMeshKind = t.meshKind;
            });
    }
    if (info)
        return info->iHit;
    return touched ? 1 : 0;
}

int QelPhysics_cl::RenderAllCollisionMeshes(VColorRef edgeColour, VColorRef normalColour, float normalLength,
                                            int flags)
{
    return RenderCollisionMeshesOfManager(edgeColour, normalColour, normalLength, flags);
}
