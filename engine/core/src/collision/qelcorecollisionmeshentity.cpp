// Serves physics, trace lines and the stencil shadows of entities: an entity's collision mesh in its
// current pose (placed or skinned, with vertex animation when asked for, at the shadow level of
// detail, without hidden bones), its triangle flags, surfaces and base texture coordinates, and the
// triangle adjacency of the shadow volumes.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcorecollisionupcalls.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <algorithm>
#include <cstring>

namespace
{
// Model vertex number to mesh vertex number of the current build; NOT_IN_MESH for a vertex the
// mesh does not hold.
constexpr uint32_t NOT_IN_MESH = 0xFFFFFFFFu;
// Scratch shared by all entity meshes: the vertex pass of BuildCollisionMeshFromModel writes it
// and the triangle pass of the same full build reads it. The entries mean nothing after that
// build, and two builds must not interleave.
uint32_t g_VertexNumbering[COLLISION_MESH_MAX_MODEL_VERTICES];
// The vertices of one collapse chain.
constexpr int kMaxCollapseChain = 511;
// The vertices passed on the way are listed here because their final replacement is known only at
// the end of the chain; BuildCollisionLodReplacement then writes it to the whole list.
uint32_t g_CollapseChain[kMaxCollapseChain];
// A replacement entry of a vertex whose chain is being followed.
constexpr uint32_t REPLACEMENT_PENDING = 0xFFFFFFFEu;

// Entity numbers start at 1, so 0 and numbers past the table give null, as does a table that is
// not there. Callers have to test the result before they use the model.
CoreModel* EntityModel(int entity)
{
    if (!ObjectModelPtr || entity < 1 || uint32_t(entity) > g_iEntityTableCapacity)
        return nullptr;
    return ObjectModelPtr[entity];
}

// m x (p, 1): row-major with the translation in elements 3, 7 and 11.
VVertex3f Transform(const QelMatrix4x4_cl& m, const float p[3])
{
    const float* e = m.GetFloatPtr();
    return VVertex3f(e[0] * p[0] + e[1] * p[1] + e[2] * p[2] + e[3],
                     e[4] * p[0] + e[5] * p[1] + e[6] * p[2] + e[7],
                     e[8] * p[0] + e[9] * p[1] + e[10] * p[2] + e[11]);
}

// The matrix of a 1-based bone in the table the skeleton filled; the object matrix for no bone.
const QelMatrix4x4_cl& BoneMatrix(uint32_t bone, const CoreModel& model, const QelMatrix4x4_cl& object)
{
    // Valid table entries run from 1 to capacity - 1. A bone outside the model or the table falls
    // back to the object matrix, so the vertex is placed rigidly with the entity.
    if (bone == 0 || bone > model.m_iNumBones || bone >= g_iBoneMatrixCapacity || !g_pBoneMatrices)
        return object;
    return g_pBoneMatrices[bone];
}

// The mesh position of a model vertex: placed and scaled, or skinned by its first bone, or blended
// over all its bones.
VVertex3f PlaceVertex(const ModelVertex& vertex, const float position[3], const CoreModel& model,
                      bool skeletal, bool blend, const QelMatrix4x4_cl& object, const VVertex3f& scaling)
{
    if (!skeletal)
    {
        // Scaling acts in model space, before the object matrix turns and moves the point. The
        // skinned paths below do not apply it.
        const float scaled[3] = {position[0] * scaling.x, position[1] * scaling.y, position[2] * scaling.z};
        return Transform(object, scaled);
    }
    const int bones = vertex.m_iNumBones;
    // Without blending the weight of the first bone is not applied either: the vertex follows that
    // bone fully, even if its weight is 0.6.
    if (!blend || bones < 2)
        return Transform(BoneMatrix(vertex.m_iBones[0], model, object), position);
    // The weights are used as stored and not normalised, so they have to add up to 1, such as 0.75
    // and 0.25; a smaller sum would pull the point towards the origin. Bones from
    // MODELVERTEX_MAX_BONES on add nothing.
    VVertex3f sum = Transform(BoneMatrix(vertex.m_iBones[0], model, object), position) * vertex.m_fWeights[0];
    for (int k = 1; k < bones && k < MODELVERTEX_MAX_BONES; ++k)
    {
        // Bone k weights blend point k - 1, the vertex in that bone's space.
        const float* local = vertex.m_pBlendPoints && k - 1 < vertex.m_iNumBlendPoints
                                 ? vertex.m_pBlendPoints[k - 1].m_fPosition
                                 : position;
        sum = sum + Transform(BoneMatrix(vertex.m_iBones[k], model, object), local) * vertex.m_fWeights[k];
    }
    return sum;
}

// The 1-based vertex a corner stands for: its shared vertex when it has one.
uint32_t SharedVertex(const CoreModel& model, uint32_t corner)
{
    // The corner must be at least 1, since it is reduced to an index here. The link is followed
    // one step only. The vertex pass gives no mesh number to a vertex with a nonzero m_iIdVertex,
    // so triangle corners have to be redirected through this function before they are looked up.
    const uint16_t shared = model.m_pModelVertices[corner - 1].m_iIdVertex;
    return shared != 0 ? shared : corner;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The entity variant

QelCollisionMeshEntity_cl::QelCollisionMeshEntity_cl(int entity, int usageFlags)
    : QelCollisionMesh_cl(QEL_PRIMITIVETYPE_ENTITY, entity, usageFlags)
{
    m_iReverseWinding = 1;
}

QelCollisionMeshEntity_cl::~QelCollisionMeshEntity_cl()
{
    m_Replacement.Reset();
    m_DroppedVertices.Reset();
    m_DroppedTriangles.Reset();
    m_Neighbours.Reset();
}

// Replacement and neighbour entries count four bytes, the two dropped tables one byte.
// BuildCollisionMeshFromModel reports the sum when it finishes, because a full build can resize
// these arrays.
int64_t QelCollisionMeshEntity_cl::ComputeMemSize() const
{
    return QelCollisionMesh_cl::ComputeMemSize() + 4 * int64_t(m_Replacement.GetSize()) +
           int64_t(m_DroppedVertices.GetSize()) + int64_t(m_DroppedTriangles.GetSize()) +
           4 * int64_t(m_Neighbours.GetSize());
}

// With the replacement table empty, a build that is not full stops at its size check.
// CreateFromEntityModel has to size the tables again before vertices can be updated.
void QelCollisionMeshEntity_cl::FreeArrays()
{
    QelCollisionMesh_cl::FreeArrays();
    m_Replacement.Reset();
    m_DroppedVertices.Reset();
    m_DroppedTriangles.Reset();
    m_Neighbours.Reset();
}

// Looks up the surface number the last full build stored for the triangle and returns a pointer
// into the model's own surface array. The result is null when the mesh has no surface numbers, the
// triangle is out of range or the number does not fit the model as it is now.
QelSurface_cl* QelCollisionMeshEntity_cl::GetTriangleSurface(int triangle) const
{
    if (!m_pModelSrfIndex)
        return nullptr;
    VASSERT_TEXT(triangle >= 0 && triangle < GetTriangleCount(),
                 "iTriIndex>=0 && iTriIndex<GetTriangleCount()");
    if (triangle < 0 || triangle >= GetTriangleCount())
        return nullptr;
    const CoreModel* model = EntityModel(m_iPrimitiveIndex);
    VASSERT_TEXT(model, "pModel");
    if (!model || m_pModelSrfIndex[triangle] >= model->m_iNumSurfaces || !model->m_pSurface)
        return nullptr;
    QelSurface_cl* surface = &model->m_pSurface[m_pModelSrfIndex[triangle]];
    VASSERT_TEXT(surface, "pSurface");
    return surface;
}

// Compares the level chosen now with the one the mesh was built for. With update false the stored
// level stays as it is, which lets UpdateEntityCollisionMesh ask first and the build that follows
// still see the change. A mesh already built in this frame reports no change, so its level stays
// fixed until the next frame.
bool QelCollisionMeshEntity_cl::CheckCollisionMeshLodChanged(bool update)
{
    const int entity = m_iPrimitiveIndex;
    const CoreModel* model = EntityModel(entity);
    VASSERT_TEXT(model, "ObjectModelPtr[m_iPrimitiveIndex]");
    if (!model || !model->m_bLevelOfDetail || ObjectCollisionStamp[entity] == g_FrameState.m_iFrameCounter)
        return false;
    const int value = g_CollisionUpcalls.pfnChooseModelLod(entity, true);
    const bool changed = value != m_iLodValue;
    if (update)
        m_iLodValue = value;
    return changed;
}

// Reserves room for the whole model, lets a full build fill it and ends with the mesh cut to what
// was kept. A model of 100 vertices and 180 triangles reserves 100 vertices and 540 indices; if 60
// and 90 remain, the mesh ends with 60 and 270. A missing, empty or too large model leaves an
// empty mesh.
int QelCollisionMeshEntity_cl::CreateFromEntityModel()
{
    const CoreModel* model = EntityModel(m_iPrimitiveIndex);
    VASSERT_TEXT(model, "pModel");
    const int nv = model ? int(model->m_iNumVertices) : 0;
    const int nt = model ? int(model->m_iNumPolygons) : 0;
    if (nv == 0 || nt == 0 || !model->m_pModelVertices || !model->m_pPolygons || !model->m_pRenderVertices)
    {
        AllocateBaseMesh(0, 0, 0);
        return 0;
    }
    if (nv > COLLISION_MESH_MAX_MODEL_VERTICES)
    {
        Quelta::Error.Warning("Model %s has %i vertices; collision meshes hold at most %i.",
                              model->GetFileName(), nv, COLLISION_MESH_MAX_MODEL_VERTICES);
        AllocateBaseMesh(0, 0, 0);
        return 0;
    }
    if (!AllocateBaseMesh(nv, 3 * nt, nt))
        return 0;
    // The tables get one entry more than the model needs, and BuildCollisionMeshFromModel refuses
    // to run on smaller ones, so they must be sized before the call.
    m_DroppedTriangles.Resize(unsigned(nt) + 1);
    m_DroppedVertices.Resize(unsigned(nv) + 1);
    m_Replacement.Resize(unsigned(nv) + 1);
    int t = 0, v = 0;
    BuildCollisionMeshFromModel(true, t, v);
    // A completed build has already trimmed the mesh. One that returned early reports 0 and 0, and
    // the mesh is emptied here instead of keeping reserved vertices that were never written.
    if (t != m_iTriangleCount || v != m_BaseMesh.GetVertexCount())
        AllocateBaseMesh(v, 3 * t, t);
    return t;
}

// A full build decides which vertices and triangles exist, then fills both. Otherwise only
// positions, and planes if prepared, are computed again, and the indices and dropped tables of the
// last full build are reused. Both counts stay 0 on an early return.
void QelCollisionMeshEntity_cl::BuildCollisionMeshFromModel(bool full, int& triangles, int& vertices)
{
    triangles = vertices = 0;
    const int entity = m_iPrimitiveIndex;
    CoreModel* model = EntityModel(entity);
    VASSERT_TEXT(model, "pModel");
    if (!model)
        return;
    const bool near = g_CollisionUpcalls.pfnIsWithinAnimationDistance(entity);

    // A new detail value changes the topology: the whole mesh is built again.
    if (CheckCollisionMeshLodChanged(true) && !full)
    {
        // CreateFromEntityModel calls this method again with full set, and the test of full above
        // keeps that call from coming back here. The new level is already stored by then.
        FreeArrays();
        triangles = CreateFromEntityModel();
        vertices = m_BaseMesh.GetVertexCount();
        SetNewMemSize(ComputeMemSize());
        return;
    }

    const uint32_t nv = model->m_iNumVertices;
    // The arrays of the last full build must cover the model (a model replaced under a loaded mesh
    // is rebuilt only from scratch).
    if (m_Replacement.GetSize() < nv + 1 || m_DroppedTriangles.GetSize() < model->m_iNumPolygons + 1 ||
        !model->m_pModelVertices || !model->m_pRenderVertices || !model->m_pPolygons ||
        nv > uint32_t(COLLISION_MESH_MAX_MODEL_VERTICES))
        return;

    model->ResetCurrentVertices();
    // This has to follow the level check, which answers false once the stamp equals the current
    // frame. UpdateEntityCollisionMesh later measures changes of the entity against the same
    // stamp.
    ObjectCollisionStamp[entity] = g_FrameState.m_iFrameCounter;
    // A vertex counts as hidden only while its entry equals this counter, so raising it voids
    // earlier marks without clearing the table: entries of 41 mean nothing once it is 42. It must
    // rise before MarkHiddenBoneVertices runs.
    ++g_iHiddenVertexStamp;
    const bool skeletal = model->m_iNumBones > 0;
    const bool hidesBones = ObjectHiddenBonesFirst[entity] != nullptr;
    if (hidesBones)
        MarkHiddenBoneVertices(entity);
    // The replacement step reads the hidden marks made just above and decides which vertices the
    // vertex pass skips, so it belongs between the two.
    if (full)
        BuildCollisionLodReplacement();

    // The custom bones stay applied until ClearEntityCustomBones at the end of the method. A
    // return added between the two calls would leave them in place.
    ApplyEntityCustomBones(entity);
    QelMatrix4x4_cl object;
    GetEntityObjectMatrix(entity, object);
    if (skeletal)
        UpdateEntitySkeleton(entity, model, object);
    // The same ObjectCollisionMeshDetailA entry makes UpdateEntityCollisionMesh react to animation
    // stamps, so an entity without it neither applies muscle animation here nor is rebuilt because
    // of it.
    if (ObjectCollisionMeshDetailA[entity] &&
        (model->m_MuscleAnims.HasEntries() || model->m_bCustomMuscleAnim) &&
        g_CollisionUpcalls.pfnHasMuscleAnimationChanged(entity))
        g_CollisionUpcalls.pfnApplyMuscleAnimation(entity, false, false);

    // The render vertices live in system memory (geometry memory kind 2 keeps its system copy), so
    // reading them needs no lock.
    const RenderVertex* render =
        model->m_pCurrentRenderVertices ? model->m_pCurrentRenderVertices : model->m_pRenderVertices;
    // Blending needs both the entity's detail setting and closeness; a distant entity is skinned
    // by first bones alone.
    const bool blend = ObjectCollisionMeshDetailB[entity] != 0 && near;
    {
        ProfilingScope scope(kProfileEntityMeshVertices);
        VVertex3f* out = m_BaseMesh.GetVertexPtr();
        const int limit = m_BaseMesh.GetVertexCount();
        int v = 0;
        const uint8_t* dropped = m_DroppedVertices.GetDataPtr(); // nv + 1 entries (checked above)
        // The common case, skinning by the first bone, without the blending's branches.
        const uint32_t boneLimit =
            g_pBoneMatrices ? std::min(model->m_iNumBones, g_iBoneMatrixCapacity - 1) : 0;
        // boneLimit gives the same fallback as BoneMatrix: with 40 bones and a capacity of 32 it
        // is 31, so bone 31 uses its own matrix and bone 32 the object matrix. Without a bone
        // table it is 0 and every vertex takes the object matrix.
        const bool firstBoneOnly = skeletal && (!blend || model->m_iNumBones < 2);
        // Kept vertices are numbered in model order without gaps: of five vertices where 1 is
        // shared and 3 is dropped, vertices 0, 2 and 4 become 0, 1 and 2. Later updates skip the
        // same vertices and so write the same slots, which keeps the stored indices valid.
        for (uint32_t i = 0; i < nv; ++i)
        {
            const ModelVertex& vertex = model->m_pModelVertices[i];
            if (vertex.m_iIdVertex != 0 || dropped[i] || v >= limit)
            {
                g_VertexNumbering[i] = NOT_IN_MESH;
                continue;
            }
            if (firstBoneOnly)
            {
                const uint32_t bone = vertex.m_iBones[0];
                out[v] = Transform(bone != 0 && bone <= boneLimit ? g_pBoneMatrices[bone] : object,
                                   render[i].m_fPosition);
            }
            else
            {
                out[v] =
                    PlaceVertex(vertex, render[i].m_fPosition, *model, skeletal, blend, object, m_vScaling);
            }
            g_VertexNumbering[i] = uint32_t(v);
            ++v;
        }
        vertices = v;
    }

    ProfilingScope scope(kProfileEntityMeshPolygons);
    // The flag, surface and texture coordinate arrays can be absent, so the code below tests each
    // pointer before writing.
    EnsureArraysAllocated(m_iPrepareFlags);
    if (full)
    {
        uint16_t* indices = m_BaseMesh.GetIndexPtr();
        const int capacity = m_BaseMesh.GetIndexCount() / 3;
        int t = 0;
        for (uint32_t j = 0; j < model->m_iNumPolygons && t < capacity; ++j)
        {
            if (m_DroppedTriangles.Get(j))
                continue;
            const ModelPolygon& polygon = model->m_pPolygons[j];
            uint32_t corner[3];
            for (int k = 0; k < 3; ++k)
            {
                // A corner goes from its shared vertex to the vertex that replaces it at this
                // level, then to its mesh number. Corner 8 with shared vertex 5 reads replacement
                // entry 4; if that holds 2, the mesh number is g_VertexNumbering[2].
                const uint32_t replaced = m_Replacement.Get(SharedVertex(*model, polygon.m_iVertices[k]) - 1);
                corner[k] = replaced < nv ? g_VertexNumbering[replaced] : NOT_IN_MESH;
            }
            // NOT_IN_MESH is the largest 32-bit value, so the one comparison with the limit also
            // catches corners without a mesh vertex.
            const uint32_t limit = uint32_t(vertices);
            VASSERT_TEXT(corner[0] < limit && corner[1] < limit && corner[2] < limit,
                         "pIndexList[0]<iMaxVertexCount && pIndexList[1]<iMaxVertexCount && "
                         "pIndexList[2]<iMaxVertexCount");
            if (corner[0] >= limit || corner[1] >= limit || corner[2] >= limit)
            {
                m_DroppedTriangles[j] = 1; // keeps the texture coordinates in step with the triangles
                continue;
            }
            if (m_pTriangleFlags)
            {
                m_pTriangleFlags[t] = uint8_t((polygon.m_iSurfaceByte ? QEL_COLTRI_TWOSIDED : 0) |
                                              (polygon.m_iTranslucency ? QEL_COLTRI_TRANSPARENT : 0));
                VASSERT_TEXT(m_pTriangleFlags[t] <= (1 | 2), "m_pTriangleFlags[iCollTriCount]<=(1|2)");
            }
            if (m_pModelSrfIndex)
            {
                m_pModelSrfIndex[t] = uint8_t(polygon.m_iSurface & 0xFF);
                VASSERT_TEXT(m_pModelSrfIndex[t] < model->m_iNumSurfaces,
                             "m_pModelSrfIndex[iCollTriCount]<pModel->m_iNumSurfaces");
            }
            // The indices have 16 bits, so COLLISION_MESH_MAX_MODEL_VERTICES must not exceed
            // 65536.
            for (int k = 0; k < 3; ++k)
                indices[3 * t + k] = uint16_t(corner[k]);
            ++t;
        }
        triangles = t;
        // The cut relies on AllocateBaseMesh keeping the leading vertices and indices. It comes
        // before the adjacency and texture coordinate steps, which read the trimmed indices and
        // the new triangle count.
        AllocateBaseMesh(vertices, 3 * t, t);
        if (g_CollisionUpcalls.pfnModelShadowsOn())
            DetectObjectAdjacency(vertices, t);
        else
            m_Neighbours.Reset();
        if (m_pBaseUV)
            ComputeCollisionTriangleBaseUV();
    }
    else
    {
        triangles = m_iTriangleCount;
    }
    // Planes depend on the vertex positions and are computed after each vertex pass, while texture
    // coordinates and adjacency depend on the triangles alone and wait for a full build.
    if (IsPrepared(QEL_COLMESH_PLANES) && m_pPlane)
        ComputeCollisionTrianglePlanes();
    ClearEntityCustomBones(entity);
    SetNewMemSize(ComputeMemSize());
}

// Gives each model vertex the vertex that stands for it at the stored level, then marks the
// triangles that vanish. At level 5, let vertex 0 have threshold 9, vertex 1 threshold 3 and
// target 1, vertex 2 threshold 2 and target 2. Targets are 1-based, so 1 collapses to 0, and 2
// leads to 1, whose entry already says 0: all three entries become 0.
void QelCollisionMeshEntity_cl::BuildCollisionLodReplacement()
{
    const CoreModel* model = EntityModel(m_iPrimitiveIndex);
    if (!model)
        return;
    const uint32_t nv = model->m_iNumVertices;
    const ModelVertex* vertices = model->m_pModelVertices;
    // The chain walk also uses these flags to tell which vertices it has visited, so they must
    // start at zero.
    m_DroppedVertices.Fill(0);
    if (!model->m_bLevelOfDetail)
    {
        m_DroppedTriangles.Fill(0);
        for (uint32_t i = 0; i < nv; ++i)
            m_Replacement[i] = i;
    }
    else
    {
        const int32_t level = m_iLodValue;
        for (uint32_t i = 0; i < nv; ++i)
        {
            // An earlier chain ran through this vertex and has already written its final
            // replacement.
            if (m_DroppedVertices.Get(i))
                continue;
            if (int32_t(vertices[i].m_iLODThreshold) >= level)
            {
                m_Replacement[i] = i;
                continue;
            }
            // Follow the collapse chain to the first vertex that stays at this level.
            int length = 0;
            uint32_t current = i;
            uint32_t target = i;
            for (;;)
            {
                if (int32_t(vertices[current].m_iLODThreshold) >= level)
                {
                    target = current;
                    break;
                }
                if (m_DroppedVertices.Get(current))
                {
                    // Collapsed by an earlier chain: its target is this chain's. A vertex of this
                    // chain again closes a loop of collapse targets: it stays.
                    target = m_Replacement.Get(current);
                    if (target == REPLACEMENT_PENDING)
                    {
                        target = current;
                        m_DroppedVertices[current] = 0;
                    }
                    break;
                }
                const uint32_t next = vertices[current].m_iCollapseTarget;
                if (length == kMaxCollapseChain || next == 0 || next > nv)
                {
                    // A chain longer than the list, or a vertex without a target: it stays.
                    target = current;
                    break;
                }
                // The pending entry tells a vertex of this chain from one that an earlier chain
                // finished. If vertices 1 and 2 collapse into each other, the walk from 1 returns
                // to 1, finds it pending and keeps it, and 2 is replaced by 1.
                g_CollapseChain[length++] = current;
                m_DroppedVertices[current] = 1;
                m_Replacement[current] = REPLACEMENT_PENDING;
                current = next - 1;
            }
            // The whole chain points straight at the final vertex, so a later chain that meets any
            // part of it needs a single lookup.
            for (int k = 0; k < length; ++k)
                m_Replacement[g_CollapseChain[k]] = target;
            m_Replacement[target] = target;
        }
    }
    const bool hidesBones = ObjectHiddenBonesFirst[m_iPrimitiveIndex] != nullptr && g_pHiddenVertexStamps;
    for (uint32_t j = 0; j < model->m_iNumPolygons; ++j)
    {
        const ModelPolygon& polygon = model->m_pPolygons[j];
        uint32_t mapped[3];
        for (int k = 0; k < 3; ++k)
            mapped[k] = m_Replacement.Get(SharedVertex(*model, polygon.m_iVertices[k]) - 1);
        // Two corners on one vertex leave no area: corners that map to 4, 4 and 7 drop the
        // triangle.
        bool dropped = mapped[0] == mapped[1] || mapped[0] == mapped[2] || mapped[1] == mapped[2];
        // The marks are read by the polygon's own 1-based corners, not by shared or replaced
        // vertices. One hidden corner is enough to drop the triangle.
        if (!dropped && hidesBones)
            for (uint16_t corner : polygon.m_iVertices)
                dropped |= g_pHiddenVertexStamps[corner] == g_iHiddenVertexStamp;
        m_DroppedTriangles[j] = dropped ? 1 : 0;
    }
}

// Walks the polygons in the order of the index pass and skips the same dropped ones, so entry 3 *
// found + k belongs to corner k of mesh triangle found.
void QelCollisionMeshEntity_cl::ComputeCollisionTriangleBaseUV()
{
    VASSERT_TEXT(m_pBaseUV, "m_pBaseUV");
    const CoreModel* model = EntityModel(m_iPrimitiveIndex);
    VASSERT_TEXT(model, "pModel");
    if (!m_pBaseUV || !model)
        return;
    const RenderVertex* render = model->m_pRenderVertices;
    VASSERT_TEXT(render, "mvert");
    VASSERT_TEXT(m_Replacement.GetSize() != 0, "pLODReplacementVertices");
    if (!render || m_Replacement.GetSize() < model->m_iNumVertices)
        return;
    int found = 0;
    for (uint32_t j = 0; j < model->m_iNumPolygons && found < m_iTriangleCount; ++j)
    {
        if (m_DroppedTriangles.Get(j))
            continue;
        const ModelPolygon& polygon = model->m_pPolygons[j];
        for (int k = 0; k < 3; ++k)
        {
            // The corner's own vertex is used, without SharedVertex, so corners that meet in one
            // mesh vertex can still have different texture coordinates. That is why they are
            // stored per corner.
            const RenderVertex& vertex = render[m_Replacement.Get(polygon.m_iVertices[k] - 1u)];
            m_pBaseUV[3 * found + k].u = vertex.m_fTexCoord0[0];
            m_pBaseUV[3 * found + k].v = vertex.m_fTexCoord0[1];
        }
        ++found;
    }
    VASSERT_TEXT(found == GetTriangleCount(), "iFound==GetTriangleCount()");
}

// ---------------------------------------------------------------------------------------------
// Adjacency

void QelCollisionMeshEntity_cl::DetectObjectAdjacency(int vertexCount, int triangleCount)
{
    // Lists the triangles around each vertex, then offers every pair in a list to
    // LinkAdjacentTriangles, which avoids comparing all triangles with each other. A triangle
    // beyond a vertex's fixed room is left out of that list, but its edge can still be found from
    // the other end.
    constexpr int kRecord = COLLISION_ADJACENCY_TRIANGLES_PER_VERTEX + 1; // a count, then the triangles
    const size_t bytes = sizeof(uint32_t) * kRecord * (size_t(vertexCount) + 2);
    auto* table = static_cast<uint32_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!table)
    {
        Quelta::Error.FatalError("Could not kMemAlloc %i bytes for object adjacency detection", int(bytes));
        return;
    }
    std::memset(table, 0, bytes);
    m_Neighbours.Resize(3u * unsigned(triangleCount));
    const uint16_t* indices = m_BaseMesh.GetIndexPtr();
    for (int i = 0; i < triangleCount; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            // Edge k of triangle i has entry 3 * i + k. The entries are set in this first pass,
            // before the second one starts linking.
            m_Neighbours[3u * unsigned(i) + unsigned(k)] = QEL_NO_NEIGHBOUR;
            uint32_t* record = table + kRecord * size_t(indices[3 * i + k]);
            if (record[0] < uint32_t(COLLISION_ADJACENCY_TRIANGLES_PER_VERTEX))
                record[1 + record[0]++] = uint32_t(i);
        }
    }
    for (int w = 0; w < vertexCount; ++w)
    {
        const uint32_t* record = table + kRecord * size_t(w);
        for (uint32_t a = 0; a < record[0]; ++a)
            for (uint32_t b = a + 1; b < record[0]; ++b)
                LinkAdjacentTriangles(record[1 + a], record[1 + b], uint32_t(w));
    }
    KestoDealloc_dbg(table);
}

// Links two triangles that meet in the given vertex if they also share an edge there and run along
// it in opposite directions. For (0, 1, 2) and (2, 1, 3) at vertex 1, p and q are both 1 and the
// next corner of the first equals the previous corner of the second, so edge 1 of the first is
// linked with edge 0 of the second.
void QelCollisionMeshEntity_cl::LinkAdjacentTriangles(uint32_t a, uint32_t b, uint32_t vertex)
{
    const uint16_t* ia = m_BaseMesh.GetIndexPtr() + 3 * size_t(a);
    const uint16_t* ib = m_BaseMesh.GetIndexPtr() + 3 * size_t(b);
    int p = -1, q = -1;
    for (int k = 0; k < 3; ++k)
    {
        if (p < 0 && ia[k] == vertex)
            p = k;
        if (q < 0 && ib[k] == vertex)
            q = k;
    }
    VASSERT_TEXT(p >= 0 && q >= 0, "0");
    if (p < 0 || q < 0)
        return;
    uint32_t* na = m_Neighbours.GetDataPtr() + 3 * size_t(a);
    uint32_t* nb = m_Neighbours.GetDataPtr() + 3 * size_t(b);
    auto link = [&](int edgeA, int edgeB)
    {
        // Both edges must be free, which keeps the links mutual. A third triangle on the same edge
        // stays unlinked, and meeting the pair again at the edge's other vertex changes nothing.
        if (na[edgeA] == QEL_NO_NEIGHBOUR && nb[edgeB] == QEL_NO_NEIGHBOUR)
        {
            na[edgeA] = b;
            nb[edgeB] = a;
        }
    };
    // Edge k runs from corner k to corner k + 1: a shared edge runs the other way in the neighbour.
    if (ia[(p + 1) % 3] == ib[(q + 2) % 3])
        link(p, (q + 2) % 3);
    else if (ia[(p + 2) % 3] == ib[(q + 1) % 3])
        link((p + 2) % 3, q);
}

// ---------------------------------------------------------------------------------------------
// Updates

void UpdateEntityCollisionMesh(QelCollisionMeshEntity_cl& mesh, bool rebuild, int flags)
{
    if (flags != 0)
        mesh.EnsurePrepared(flags);
    // An unloaded mesh is built whole by its next load.
    if (!mesh.IsLoaded())
        return;
    const int entity = mesh.GetPrimitiveIndex();
    if (!rebuild)
    {
        // Taken as signed, a change older than the last build gives a negative number and asks for
        // nothing. For a mesh built in frame 100, a change stamped 101 gives 1 and is not enough,
        // while 102 gives 2 and rebuilds.
        const int32_t changed = int32_t(ObjectChangeStamp[entity] - ObjectCollisionStamp[entity]);
        const int32_t animated = int32_t(ObjectAnimChangeStamp[entity] - ObjectCollisionStamp[entity]);
        // The level is asked for last, when the stamps do not already demand a rebuild, and with
        // update false so that the build below detects the change itself.
        rebuild = changed >= 2 || (animated >= 2 && ObjectCollisionMeshDetailA[entity] != 0) ||
                  mesh.CheckCollisionMeshLodChanged(false);
    }
    if (rebuild)
    {
        int triangles = 0, vertices = 0;
        // Although full is false, a changed level still turns this call into a complete rebuild.
        // The two counts are not needed here.
        mesh.BuildCollisionMeshFromModel(false, triangles, vertices);
    }
}
