// Collision meshes: the triangle form of one piece of world geometry (a Bezier patch, a heightfield or
// a triangle-list primitive) or of one entity's model in its current pose, for collision tests,
// trace lines, physics and the stencil shadow volumes of entities.
//
// Each mesh is a managed resource of the "CollisionMeshes" manager (g_CollisionMeshManager), created
// unloaded by its get function and built on its first load; the manager may unload it to keep within
// the collision-mesh cache size, and the next use builds it again. Beside the triangles a mesh
// computes, only when somebody asks, per-triangle planes with their dominant axes, integer boxes,
// flags, model surface indices and base texture coordinates.
//
// Triangle adjacency (entity meshes, built while model shadows are on): a mesh of type
// QEL_COLMESHTYPE_INDEXEDTRISET holds GetVertexCount() shared vertices (GetCollisionMeshData()
// .GetVertexPtr(), 12 bytes each) and GetTriangleCount() triangles of three 16-bit indices
// (GetCollisionMeshData().GetIndexPtr()); GetTriangleNeighbours(t) gives three triangle numbers, the
// triangle across edge k (from corner k to corner k + 1 mod 3) in entry k, QEL_NO_NEIGHBOUR for an
// open edge. Two triangles are neighbours only when they share the edge in opposite directions.
// GetTrianglePlanes(true) gives the planes the volumes need.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vcollisionmesh.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vresource.hpp>
#include <kesto/vvertex.hpp>

#include <cstdint>

class QelSurface_cl;
struct QelTraceLineInfo_t;

// What a mesh is made from.
enum QelPrimitiveType_e : uint8_t
{
    QEL_PRIMITIVETYPE_POLYGON = 1, // no mesh: world polygons are tested directly
    QEL_PRIMITIVETYPE_BEZIERPATCH = 2,
    QEL_PRIMITIVETYPE_HEIGHTFIELD = 3,
    QEL_PRIMITIVETYPE_TRILIST = 4,
    QEL_PRIMITIVETYPE_ENTITY = 6
};

// How the triangles are stored.
enum QelColMeshType_e : uint8_t
{
    QEL_COLMESHTYPE_INVALID = 0,
    QEL_COLMESHTYPE_POLYGON = 1,
    QEL_COLMESHTYPE_TRIARRAY = 2,     // three vertices per triangle, no indices
    QEL_COLMESHTYPE_INDEXEDTRISET = 3 // shared vertices and 16-bit indices
};

// Usage (prepare) flags: the parts of a mesh that must be present.
enum QelColMeshUsage_e
{
    QEL_COLMESH_BASE = 1,      // vertices and triangles
    QEL_COLMESH_PLANES = 2,    // planes and dominant axes
    QEL_COLMESH_BOXES = 4,     // integer boxes
    QEL_COLMESH_TRIFLAGS = 8,  // triangle flags
    QEL_COLMESH_SRFINDEX = 16, // model surface indices
    QEL_COLMESH_BASEUV = 32    // base texture coordinates
};
// The flags the world and the entities use by default.
constexpr int QEL_COLMESH_WORLD_DEFAULT = 7;
constexpr int QEL_COLMESH_ENTITY_DEFAULT = 19;

// Triangle flags and mesh flags.
constexpr uint8_t QEL_COLTRI_TWOSIDED = 1;
constexpr uint8_t QEL_COLTRI_TRANSPARENT = 2;

// DebugRender flags.
constexpr int QEL_COLMESH_DRAW_NORMALS = 2;
constexpr int QEL_COLMESH_DRAW_BOXES = 4;
constexpr int QEL_COLMESH_DRAW_NUMBER = 8;
constexpr int QEL_COLMESH_DRAW_LOAD = 0x100;

// A missing neighbour in GetTriangleNeighbours.
constexpr uint32_t QEL_NO_NEIGHBOUR = 0xFFFFFFFFu;

// The arrays of a mesh of type QEL_COLMESHTYPE_TRIARRAY, for the physics code.
struct QelColMeshTriArray_t
{
    const VVertex3f* pVertices;
    int iTriangleStride; // 36: three vertices of 12 bytes
    int iTriangleCount;
    const QelPlane_cl* pPlanes;
    int iPlaneStride; // 16
    const BBox_t* pBoxes;
    int iBoxStride; // 24
    uint16_t iMeshFlags;
};

// The arrays of a mesh of type QEL_COLMESHTYPE_INDEXEDTRISET.
struct QelColMeshIndexedTriSet_t
{
    const VVertex3f* pVertices;
    int iVertexStride; // 12
    int iVertexCount;
    const uint16_t* pIndices;
    int iIndexStride; // 6 per triangle
    int iTriangleCount;
    const QelPlane_cl* pPlanes;
    int iPlaneStride; // 16
    const uint8_t* pTriangleFlags;
    int iTriangleFlagStride; // 1
};

// The dominant axis of a normal: the axis a point-in-triangle test drops. Ties go to y over x and to z
// over both.
inline int GetDominantAxis(float x, float y, float z)
{
    const float ax = x < 0.0f ? -x : x, ay = y < 0.0f ? -y : y, az = z < 0.0f ? -z : z;
    if (ay < ax)
        return az < ax ? 0 : 2;
    return az < ay ? 1 : 2;
}

// The mesh type of a primitive type; INVALID (with an assertion) for a type outside the table.
QelColMeshType_e GetColMeshTypeOf(int primitiveType);

class QelCollisionMesh_cl : public VManagedResource
{
public:
    // A mesh of the "CollisionMeshes" manager, unloaded, named after type and number ("BP%04i",
    // "HF%04i", "TL%04i", "E%04i"); the usage flags are what its loads prepare.
    QelCollisionMesh_cl(QelPrimitiveType_e type, int number, int usageFlags);
    ~QelCollisionMesh_cl() override;

    // Builds the mesh (bit 1 of the prepare flags) and the other parts asked for; reports the memory.
    int Reload() override;
    // Frees everything and reports the memory; 1.
    int Unload() override;
    void OnRemoveResource() override;

    // Bytes held: the base mesh and every array present.
    virtual int64_t ComputeMemSize() const;
    // Nothing for world meshes; the entity variant fills the base texture coordinates.
    virtual void ComputeCollisionTriangleBaseUV() {}
    // Frees the base mesh and the six arrays; triangle count 0.
    virtual void FreeArrays();
    // Builds from the entity's model; only the entity variant does (an assertion here, 0).
    virtual int CreateFromEntityModel();

    // Makes the parts named by the flags present: bit 1 on an unloaded mesh loads it (which prepares
    // everything asked for); otherwise the missing arrays are computed.
    void EnsurePrepared(int flags);
    bool IsPrepared(int flags) const { return (m_iPrepareFlags & flags) == flags; }
    int GetPrepareFlags() const { return m_iPrepareFlags; }

    // The per-triangle arrays; missing ones are allocated and computed first when compute is set.
    QelPlane_cl* GetTrianglePlanes(bool compute);
    // The dominant axis per triangle (0, 1, 2); present together with the planes.
    const uint8_t* GetTriangleDominantAxes() const { return m_pLeastSig; }
    BBox_t* GetTriangleBoxes(bool compute);
    uint8_t* GetTriangleFlags(bool compute);
    uint8_t* GetTriangleSrfIndices(bool compute);
    // Three per triangle.
    VMappingVertex* GetTriangleBaseUVs(bool compute);

    int GetTriangleCount() const { return m_iTriangleCount; }
    int GetVertexCount() const { return m_BaseMesh.GetVertexCount(); }
    QelPrimitiveType_e GetPrimitiveType() const { return m_ePrimType; }
    QelColMeshType_e GetColMeshType() const { return m_eColMeshType; }
    uint16_t GetFlags() const { return m_iMeshFlags; }
    int GetPrimitiveIndex() const { return m_iPrimitiveIndex; }
    bool IsWorldPrimitiveMesh() const
    {
        return m_ePrimType == QEL_PRIMITIVETYPE_BEZIERPATCH || m_ePrimType == QEL_PRIMITIVETYPE_HEIGHTFIELD ||
               m_ePrimType == QEL_PRIMITIVETYPE_TRILIST;
    }
    bool IsEntityMesh() const { return m_ePrimType == QEL_PRIMITIVETYPE_ENTITY; }
    // The primitive's integer box (world meshes) or the entity's animated box; null for neither.
    const BBox_t* GetPrimitiveBox() const;
    // The base library's vertices and indices.
    VCollisionMesh& GetCollisionMeshData() { return m_BaseMesh; }
    const VCollisionMesh& GetCollisionMeshData() const { return m_BaseMesh; }

    // -1: each triangle gets the dominant axis of its plane; 0, 1, 2: every triangle gets this one.
    void SetFixedDominantAxis(int8_t axis) { m_iFixedDominantAxis = axis; }
    int8_t GetFixedDominantAxis() const { return m_iFixedDominantAxis; }

    // Allocates the base mesh (a negative triangle count leaves it to the vertices or indices) and
    // caches the triangle count. Lowering the counts keeps what was written. False when memory runs
    // out (the fatal error has been raised).
    bool AllocateBaseMesh(int vertexCount, int indexCount, int triangleCount);
    // Allocates the arrays the flags name that are still missing, sized by the triangle count.
    void EnsureArraysAllocated(int flags);

    void ComputeCollisionTrianglePlanes();
    void ComputeCollisionTriangleBoxes();
    // Both arrays stay as allocated (zero) unless the entity builder fills them.
    void ComputeCollisionTriangleFlags() {}
    void ComputeCollisionTriangleSrfIndex() {}

    // 1 and the record filled, or 0 when the mesh is of the other type. Nothing is computed here.
    int GetCollisionMeshInfo(QelColMeshTriArray_t& info);
    int GetCollisionMeshInfo(QelColMeshIndexedTriSet_t& info);

    // 1 and the texture coordinates of a trace hit on this mesh (interpolated at the touch point, or
    // the triangle's average), or 0 without a hit or coordinates.
    int GetBaseUVFromTraceHit(const QelTraceLineInfo_t& info, VMappingVertex& result, int interpolate) const;
    // The segment against every triangle whose box overlaps the segment box (one-sided triangles only
    // from their front). Outside the trace state's nearest mode: 1 at the first hit. In nearest mode
    // every triangle is tested, a nearer hit becomes the trace state's nearest (fraction, plane, the
    // primitive under test) and, with store flag 2, every hit is appended to the hit table; 0.
    int PerformCollisionMeshTraceTest(const QelVector_cl& start, const QelVector_cl& end, const BBox_t& box,
                                      int twoSided);

    // Draws edges (and with the flags normals, boxes and the number); 1 when it drew.
    int DebugRender(VColorRef edgeColour, VColorRef normalColour, float normalLength, int flags);

protected:
    // Frees the base mesh and the six arrays without reporting the memory.
    void ReleaseAll();

    QelPrimitiveType_e m_ePrimType;
    QelColMeshType_e m_eColMeshType;
    uint16_t m_iMeshFlags = 0;
    int32_t m_iPrimitiveIndex;
    int32_t m_iTriangleCount = 0;
    int8_t m_iFixedDominantAxis = -1;
    uint8_t m_iReverseWinding = 0;
    uint16_t m_iPrepareFlags;
    VCollisionMesh m_BaseMesh;
    QelPlane_cl* m_pPlane = nullptr;
    uint8_t* m_pLeastSig = nullptr;
    BBox_t* m_pBBox = nullptr;
    VMappingVertex* m_pBaseUV = nullptr;
    uint8_t* m_pModelSrfIndex = nullptr;
    uint8_t* m_pTriangleFlags = nullptr;
};

// An entity's mesh: its model in its current pose, shared vertices and 16-bit indices.
class QelCollisionMeshEntity_cl : public QelCollisionMesh_cl
{
public:
    QelCollisionMeshEntity_cl(int entity, int usageFlags);
    ~QelCollisionMeshEntity_cl() override;

    int64_t ComputeMemSize() const override;
    void ComputeCollisionTriangleBaseUV() override;
    void FreeArrays() override;
    // Allocation and full build; the triangle count.
    int CreateFromEntityModel() override;

    // The three neighbour entries of a triangle (QEL_NO_NEIGHBOUR for none); null while no adjacency
    // was built (model shadows off) or for a triangle outside the mesh.
    const uint32_t* GetTriangleNeighbours(int triangle) const
    {
        if (triangle < 0 || 3u * unsigned(triangle) + 2u >= m_Neighbours.GetSize())
            return nullptr;
        return m_Neighbours.GetDataPtr() + 3 * triangle;
    }
    bool HasAdjacency() const { return m_Neighbours.GetSize() != 0; }
    // The model surface of a triangle, or null when the mesh has no surface indices.
    QelSurface_cl* GetTriangleSurface(int triangle) const;

    // The entity's scaling, taken for the placement of models without bones (the entity's get
    // function refreshes it before every update).
    void SetEntityScaling(const VVertex3f& scaling) { m_vScaling = scaling; }
    int GetLodValue() const { return m_iLodValue; }

    // Whether the detail value for the mesh changed; with update it takes the new value.
    bool CheckCollisionMeshLodChanged(bool update);
    // The update (positions and planes) or, with full or a changed detail value, the whole build.
    void BuildCollisionMeshFromModel(bool full, int& triangles, int& vertices);
    // Replacement vertices and dropped vertices and triangles at the mesh's detail value.
    void BuildCollisionLodReplacement();
    // The neighbour entries of the triangles in the base mesh.
    void DetectObjectAdjacency(int vertexCount, int triangleCount);
    void LinkAdjacentTriangles(uint32_t a, uint32_t b, uint32_t vertex);

private:
    friend class QelCollisionMesh_cl;

    int32_t m_iLodValue = -1;
    DynArray_cl<uint32_t> m_Replacement{0, 0u};
    DynArray_cl<uint8_t> m_DroppedVertices{0, uint8_t(0)};
    DynArray_cl<uint8_t> m_DroppedTriangles{0, uint8_t(0)};
    DynArray_cl<uint32_t> m_Neighbours{0, 0u};
    VVertex3f m_vScaling{1.0f, 1.0f, 1.0f};
};

// ---------------------------------------------------------------------------------------------
// World meshes

// The primitive type of a world primitive, from its type code and record kind.
QelPrimitiveType_e GetWorldPrimitiveMeshType(int primitive);
// The primitive's mesh, created (unloaded) when missing; with flags, brought to them. Null for a
// primitive outside the world or a polygon (asserted).
QelCollisionMesh_cl* GetWorldPrimitiveCollisionMesh(int primitive, int flags);
// Unloads the primitive's mesh, if it has one; the mesh and its pointer stay.
void UnloadWorldPrimitiveCollisionMesh(int primitive);
// The builders a load runs; each returns the triangle count.
int BuildPatchCollisionMesh(QelCollisionMesh_cl& mesh);
int BuildTriangleListCollisionMesh(QelCollisionMesh_cl& mesh);
int BuildHeightfieldCollisionMesh(QelCollisionMesh_cl& mesh);
// A heightfield mesh keeps its decoded level (the record's collision point mask and triangles) while
// it is loaded, for the border repair of neighbours built later; its unload frees them.
void ReleaseHeightfieldCollisionLevel(const QelCollisionMesh_cl& mesh);
// DebugRender on every mesh of the manager; how many drew.
int RenderCollisionMeshesOfManager(VColorRef edgeColour, VColorRef normalColour, float normalLength,
                                   int flags);

// The heightfield level of a collision accuracy (0 very low .. 4 very high) plus a signed detail
// offset, clamped to 0..7.
int HeightfieldCollisionLevel(int accuracy, int detailOffset);
// The step of a fixed-step heightfield at a level (1, 2, 2, 4, 4, 8, 8, 16), never above the width.
int HeightfieldFixedStep(int level, int width);
// The triangles of a fixed-step grid x0..x1, y0..y1 at that step, as grid points (x, y) three per
// triangle (each cell: (x+s, y), (x, y+s), (x, y) and (x+s, y+s), (x, y+s), (x+s, y)); the cells along
// the far borders are partial when the size is not a multiple of the step. Writes at most
// `capacity` triangles and returns how many the grid has.
int TesselateFixedStepGrid(int x0, int y0, int x1, int y1, int step, int32_t (*points)[2], int capacity);
// The fan of a triangle whose outline P[0..m] (m >= 3) holds T-junction points: the triangle's own
// entries become (P[0], P[1], P[m]) and the further triangles go to extra (three entries each, at
// most `capacity` entries). Returns the entries written to extra, or -1 when they do not fit.
int SplitOutlineTriangle(const uint32_t* outline, int corners, uint32_t own[3], uint32_t* extra,
                         int capacity);

// ---------------------------------------------------------------------------------------------
// Entity meshes

// Brings an entity's mesh up to date (the entity's get function has created it): rebuilds when asked
// or when the entity changed since the mesh's last update, or when the detail value changed.
void UpdateEntityCollisionMesh(QelCollisionMeshEntity_cl& mesh, bool rebuild, int flags);
// The most vertices an entity model may have for its mesh (the vertex numbering table).
constexpr int COLLISION_MESH_MAX_MODEL_VERTICES = 65000;
// How many triangles each vertex records for the adjacency detection.
constexpr int COLLISION_ADJACENCY_TRIANGLES_PER_VERTEX = 15;
