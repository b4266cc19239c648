// QelPhysics_cl (Quelta::Physics): the physics query service. It hands the physics module, game code
// and plug-ins what they test against the static world: the world primitives near a box or a swept
// box (in one shared result buffer), each primitive's collision geometry as a polygon or a triangle
// array, entities' collision meshes, the largest free sphere around a point, whether a sphere touches
// the world and an entity's scaled box. It also keeps the collision-mesh cache size and the usage
// flags with which meshes are requested, and draws every collision mesh for debugging.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vvertex.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelCollisionMesh_cl;
class QelCollisionMeshEntity_cl;
struct QelCollisionInfo_t;
struct QelColMeshTriArray_t;
struct QelColMeshIndexedTriSet_t;
enum QelColMeshType_e : uint8_t;

// A world polygon as the physics code reads it: the world's vertex positions with the polygon's
// vertex numbers, its plane and its integer box in the world's tables, and its flags.
constexpr uint16_t QEL_COLPOLY_TWOSIDED = 1;
constexpr uint16_t QEL_COLPOLY_TRANSLUCENT = 2;
struct QelColMeshPolygon_t
{
    const VVertex3f* pVertices;
    int iVertexStride; // 12
    const uint32_t* pVertexIndices;
    int iVertexCount;
    const QelPlane_cl* pPlane;
    const BBox_t* pBox;
    uint16_t iFlags; // QEL_COLPOLY_*
};

class QelPhysics_cl
{
public:
    // The largest number of primitives a query returns unless SetMaxSizes changes it.
    static constexpr int DEFAULT_MAX_PRIMITIVES = 50000;

    QelPhysics_cl() = default;
    ~QelPhysics_cl();
    QelPhysics_cl(const QelPhysics_cl&) = delete;
    QelPhysics_cl& operator=(const QelPhysics_cl&) = delete;

    // The number of world primitives (numbered from 1).
    int GetNumOfPrimitives() const;
    // QEL_COLMESHTYPE_POLYGON or QEL_COLMESHTYPE_TRIARRAY (patches, heightfields, triangle lists);
    // QEL_COLMESHTYPE_INVALID for 0 or a number above the count.
    QelColMeshType_e GetPrimitiveColMeshType(unsigned int primitive) const;
    // The primitive's collision mesh (loaded, with the world usage flags) as a triangle array; 0 for
    // an invalid number or a polygon.
    int GetCollisionMeshTriangleArray(unsigned int primitive, QelColMeshTriArray_t& info) const;
    // The polygon from the world's tables; 0 for an invalid number or a primitive of another kind.
    int GetCollisionMeshPolygon(unsigned int primitive, QelColMeshPolygon_t& info) const;
    // The entity's mesh (with the entity usage flags) as shared vertices and indices; 0 without one.
    int GetCollisionMeshEntity(QelBaseEntity_cl* entity, QelColMeshIndexedTriSet_t& info) const;
    // The entity's collision mesh brought up to date with the usage flags; null when it has none.
    QelCollisionMeshEntity_cl* GetCollisionMeshEntity(QelBaseEntity_cl* entity, int usageFlags) const;
    // The primitive's collision mesh brought to the usage flags.
    QelCollisionMesh_cl* GetCollisionMeshWorldPrimitive(int primitive, int usageFlags) const;

    // The byte budget of the collision-mesh cache: the memory limit of the "CollisionMeshes"
    // manager (0 none), which unloads the meshes used least recently beyond it.
    void SetCollisionMeshCacheSize(int bytes);
    int GetCollisionMeshCacheSize() const { return m_iCollisionMeshCacheSize; }

    // The entity's model box multiplied component-wise by its scaling; 0 without an entity or a
    // core model.
    int GetEntityBoundingBox(const QelBaseEntity_cl* entity, QelBoundingBox_cl& box) const;

    // The primitives that the box (relative to the moving point) can touch while the point moves
    // from start to end; with useCollisionFlags only those that collide. Null when there are none,
    // else the shared buffer: the count in entry 0, the primitive numbers after it, valid until the
    // next query. More primitives than the capacity is a fatal error.
    const int* GetRelevantPrimitives(const int* start, const int* end, const BBox_t& box,
                                     int useCollisionFlags);
    // The same for the primitives whose boxes overlap the box.
    const int* GetRelevantPrimitivesFromBoundingBox(const BBox_t& box, int useCollisionFlags);
    // Frees the buffer and sets the capacity of the queries; the next query allocates anew.
    void SetMaxSizes(int capacity);
    int GetMaxSizes() const { return m_iCapacity; }

    // The distance from the point to the nearest world triangle in front of it, searched in cubes of
    // half size 64, 128, ..., 32768; 32000 when none is found. The contact fills the record when given.
    float GetMaxNoCollisionRadius(const int* point, int useCollisionFlags, QelCollisionInfo_t* info);
    // Whether the sphere touches a world triangle (at a distance of at most the radius); with a record
    // the nearest contact fills it.
    int SphereCollidesWithStaticGeometry(const QelVector_cl& centre, float radius, int useCollisionFlags,
                                         QelCollisionInfo_t* info);

    // The distance from the point to the triangle with that plane, and the nearest point found: the
    // signed plane distance (negative behind it) when the point lies over the triangle, else the
    // distance to one of its edges.
    static float PointToTriangleDistance(const VVertex3f& v0, const VVertex3f& v1, const VVertex3f& v2,
                                         const QelPlane_cl& plane, const QelVector_cl& point,
                                         QelVector_cl& touch);
    // The distance from the point to the segment from start along direction, and the nearest point.
    static float PointToSegmentDistance(const QelVector_cl& point, const QelVector_cl& start,
                                        const QelVector_cl& direction, QelVector_cl& touch);

    // The usage flags with which world primitive meshes (7) and entity meshes (19) are requested.
    void SetDefaultCollisionMeshUsageFlags(int world, int entity)
    {
        m_iWorldUsageFlags = world;
        m_iEntityUsageFlags = entity;
    }
    void GetDefaultCollisionMeshUsageFlags(int& world, int& entity) const
    {
        world = m_iWorldUsageFlags;
        entity = m_iEntityUsageFlags;
    }

    // Every mesh of the "CollisionMeshes" manager drawn for debugging; how many drew.
    int RenderAllCollisionMeshes(VColorRef edgeColour, VColorRef normalColour, float normalLength, int flags);

private:
    // The buffer, allocated with capacity + 1 entries on first use; false when memory runs out.
    bool EnsureBuffer();
    // The buffer after a query: null for none, the fatal error when the query had to stop.
    const int* QueryResult(bool stopped);

    int* m_pResult = nullptr;
    int m_iCapacity = DEFAULT_MAX_PRIMITIVES;
    int m_iWorldUsageFlags = 7;
    int m_iEntityUsageFlags = 19;
    int m_iCollisionMeshCacheSize = 0;
};
