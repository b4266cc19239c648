// Entity collision meshes on a started core: placement and skinning against the pose, shared and
// collapsed vertices, hidden bones, triangle flags, surfaces and texture coordinates, adjacency, and
// the once-per-frame update.
#include "startedcore.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <scene/qelcoreentitycollisionmesh.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// One model vertex: position, texture coordinates and detail data. collapseTarget and idVertex are
// vertex numbers counted from 1, and 0 means none, so a short initializer gives a vertex that
// neither collapses nor shares another.
struct VertexSpec
{
    float x, y, z;
    float u, v;
    int lodThreshold = 0, collapseTarget = 0, idVertex = 0;
};

// Corners are vertex numbers counted from 1, while surface counts from 0 in the order in which
// MakeModel adds the surfaces.
struct PolygonSpec
{
    int a, b, c;
    int surface = 0;
};

// A test builds a model with MakeModel, places an entity that refers to it by name with Create,
// and gets the loaded mesh from Mesh. Models stay referenced in m_Models until TearDown.
class EntityMeshes : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        StartedCoreTest::SetUp();
        m_bSavedShadows = g_RendererCore.bEntitiesCastShadows;
        // Model meshes get adjacency only while entity shadows are on, so each test starts with
        // them on, whatever the setting was before.
        g_RendererCore.bEntitiesCastShadows = 1;
    }
    // The order matters: entities go first because they use the models, then the fixture drops its
    // own model references, and only then can the purges find models and meshes unused. The memory
    // check needs the core still running, so the base class comes last.
    void TearDown() override
    {
        Quelta::Game.FreeAllEntities();
        m_Models.clear();
        g_ModelManager.PurgeUnusedResources();
        g_CollisionMeshManager.PurgeUnusedResources();
        EXPECT_EQ(g_CollisionMeshManager.GetCurrentMemoryUsage(), 0);
        StartedCoreTest::TearDown();
    }
    // A test may switch the shadows off, so the saved value is put back here, after the core has
    // stopped and nothing in the teardown depends on it any more.
    void AfterCoreStop() override { g_RendererCore.bEntitiesCastShadows = m_bSavedShadows; }

    // A model from memory of the vertices and triangles, two surfaces: 0 plain, 1 double-sided and
    // translucent. With bones, every vertex hangs at bone 1, the ones listed in secondBone at bone 2
    // with half weight and a blend point.
    CoreModel* MakeModel(const char* name, const std::vector<VertexSpec>& vertices,
                         const std::vector<PolygonSpec>& polygons, bool levelOfDetail = false, int bones = 0,
                         const std::vector<int>& secondBone = {})
    {
        // The smart pointer holds the model from the start, and the copy in m_Models keeps it
        // alive after the return. The raw CoreModel pointer handed back is therefore good until
        // TearDown clears that list.
        QelModelInterfacePtr model =
            K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
        CoreModel* core = model->GetModel();
        ModelCreateInfo_t info;
        // The arrays are allocated from these counts, so they must match what is added below: two
        // surfaces, and one entry for each vertex, polygon and bone.
        info.iSurfaceCount = 2;
        info.iVertexCount = int(vertices.size());
        info.iPolygonCount = int(polygons.size());
        info.iBoneCount = bones;
        info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
        AllocateModelArrays(info, core);
        if (levelOfDetail)
            core->SetLevelOfDetail();
        const float normal[3] = {0, 0, 1};
        for (const VertexSpec& v : vertices)
        {
            const float p[3] = {v.x, v.y, v.z}, uv[2] = {v.u, v.v};
            AddModelVertex(core, p, normal, uv, uv, v.lodThreshold, v.collapseTarget, v.idVertex);
        }
        // The order of the two calls sets the surface numbers: this one becomes 0 and the glass
        // one 1, which is what PolygonSpec::surface refers to.
        AddModelSurface(core, "plain", "", 0, 0, nullptr, nullptr, nullptr, 0.0f, nullptr, 5, 0, 0, 0, 0,
                        nullptr, 0, 0, 0, nullptr, 0, nullptr);
        AddModelSurface(core, "glass", "", 0, 0, nullptr, nullptr, nullptr, 0.0f, nullptr, 5, 0, 2, 0, 0,
                        nullptr, 0, 0, 1, nullptr, 0, nullptr);
        for (const PolygonSpec& p : polygons)
        {
            const int corners[3] = {p.a, p.b, p.c};
            AddModelPolygon(core, 3, corners, p.surface);
        }
        if (bones > 0)
        {
            // Blend points come before the bones' weights, as in a model file.
            for (int v : secondBone)
            {
                // Vertex numbers count from 1, hence v - 1. The added 100 puts the blend point far
                // from the vertex, so vertex 2 at x = 4 gets one at x = 104, and a blended
                // position cannot pass for that of the first bone alone.
                const float local[3] = {vertices[size_t(v - 1)].x + 100.0f, 0.0f, 0.0f};
                AddBlendPoint(core, v, 2, local);
            }
            std::vector<int> all;
            std::vector<float> ones;
            for (size_t i = 1; i <= vertices.size(); ++i)
            {
                all.push_back(int(i));
                ones.push_back(1.0f);
            }
            const int32_t box[6] = {-100, -100, -100, 100, 100, 100};
            float identity[16] = {};
            identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
            // The root takes every vertex, numbered from 1, with weight 1. Vertices in secondBone
            // are listed again for the arm with 0.5, which gives them two bones.
            AddBone(core, "root", 0, bones > 1 ? 2 : 0, 0, box, identity, int(all.size()), all.data(),
                    ones.data(), 0);
            if (bones > 1)
            {
                std::vector<float> halves(secondBone.size(), 0.5f);
                AddBone(core, "arm", 1, 0, 0, box, identity, int(secondBone.size()), secondBone.data(),
                        halves.data(), 0);
            }
        }
        // These steps come after all vertices, triangles and bones are in. The tests read bones,
        // weights and render vertices from the finished arrays, where the order of a vertex's
        // bones may differ from the order of adding.
        CheckBlendPoints(core);
        BuildModelArrays(core, false);
        FixBlendWeights(core);
        m_Models.push_back(model);
        return core;
    }

    // The model is found by name, so MakeModel has to run first. The default position is non-zero
    // on all three axes, so a mesh left in model space would not match. TearDown frees the entity.
    QelBaseEntity_cl* Create(const char* model, const QelVector_cl& position = QelVector_cl(10, 20, 30))
    {
        return Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, model, nullptr);
    }

    // The mesh of the entity, loaded.
    static QelCollisionMeshEntity_cl* Mesh(QelBaseEntity_cl* entity, int flags = QEL_COLMESH_ENTITY_DEFAULT)
    {
        // Getting the mesh and loading it are separate steps. The base flag is always added on
        // loading, so vertices and indices are there whatever else the caller asks for. The result
        // is null when the entity gets no mesh.
        QelCollisionMeshEntity_cl* mesh = GetEntityCollisionMesh(entity, flags);
        if (mesh)
            mesh->EnsurePrepared(flags | QEL_COLMESH_BASE);
        return mesh;
    }

    // Transforms a point by a row-major matrix with the translation in elements 3, 7 and 11; the
    // fourth row is not read. With no rotation and a translation of (10, 20, 30), the point (4, 0,
    // 0) becomes (14, 20, 30).
    static VVertex3f Apply(const QelMatrix4x4_cl& m, float x, float y, float z)
    {
        const float* e = m.GetFloatPtr();
        return VVertex3f(e[0] * x + e[1] * y + e[2] * z + e[3], e[4] * x + e[5] * y + e[6] * z + e[7],
                         e[8] * x + e[9] * y + e[10] * z + e[11]);
    }

    // Compares each axis with a tolerance, because the test and the mesh may round differently on
    // the way to the same position. The text names the stage that failed.
    static void ExpectNear(const VVertex3f& a, const VVertex3f& b, const char* what)
    {
        EXPECT_NEAR(a.x, b.x, 1e-3f) << what;
        EXPECT_NEAR(a.y, b.y, 1e-3f) << what;
        EXPECT_NEAR(a.z, b.z, 1e-3f) << what;
    }

    // Points at the three corners of triangle t, which counts from 0; triangle 1 starts at index
    // 3. There is no range check, so t must be below the triangle count.
    static const uint16_t* Triangle(QelCollisionMeshEntity_cl* mesh, int t)
    {
        return mesh->GetCollisionMeshData().GetIndexPtr() + 3 * t;
    }

    std::vector<QelModelInterfacePtr> m_Models;
    uint8_t m_bSavedShadows = 1;
};

// A square of four vertices, two triangles over its diagonal, the second on the glass surface.
const std::vector<VertexSpec> kSquare = {
    {0, 0, 0, 0.0f, 0.0f}, {4, 0, 0, 1.0f, 0.0f}, {4, 4, 0, 1.0f, 1.0f}, {0, 4, 0, 0.0f, 1.0f}};
// Both triangles run counter-clockwise seen from +z and pass their shared diagonal in opposite
// directions, 3-1 and 1-3, which is what makes them neighbours. In the mesh the corners count from
// 0, so {1, 3, 4} becomes 0, 2, 3.
const std::vector<PolygonSpec> kSquareTriangles = {{1, 2, 3, 0}, {1, 3, 4, 1}};

TEST_F(EntityMeshes, AModelWithoutBonesIsScaledAndPlacedWithItsFlagsSurfacesAndCoordinates)
{
    CoreModel* core = MakeModel("square", kSquare, kSquareTriangles);
    QelBaseEntity_cl* entity = Create("square");
    ASSERT_EQ(entity->GetCoreModel(), core);
    ASSERT_EQ(entity->SetScaling(QelVector_cl(2, 1, 3)), 1);
    QelCollisionMeshEntity_cl* mesh =
        Mesh(entity, QEL_COLMESH_ENTITY_DEFAULT | QEL_COLMESH_TRIFLAGS | QEL_COLMESH_BASEUV);
    ASSERT_NE(mesh, nullptr);
    EXPECT_STREQ(mesh->GetFilename(), ("E000" + std::to_string(entity->GetNumber())).c_str());
    EXPECT_EQ(mesh->GetColMeshType(), QEL_COLMESHTYPE_INDEXEDTRISET);
    ASSERT_EQ(mesh->GetVertexCount(), 4);
    ASSERT_EQ(mesh->GetTriangleCount(), 2);
    QelMatrix4x4_cl object;
    GetEntityObjectMatrix(int(entity->GetNumber()), object);
    const VVertex3f* v = mesh->GetCollisionMeshData().GetVertexPtr();
    // The scale is applied here before the object matrix, which is expected to add only the
    // placement. Vertex 3 at (4, 4, 0) goes into the matrix as (8, 4, 0).
    for (int i = 0; i < 4; ++i)
        ExpectNear(v[i],
                   Apply(object, kSquare[size_t(i)].x * 2, kSquare[size_t(i)].y, kSquare[size_t(i)].z * 3),
                   "placed");
    EXPECT_EQ(Triangle(mesh, 1)[2], 3);

    // With false the getter returns only an array that already exists, so a non-null result shows
    // that the build made it because of the requested flags.
    const uint8_t* flags = mesh->GetTriangleFlags(false);
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], QEL_COLTRI_TWOSIDED | QEL_COLTRI_TRANSPARENT);
    EXPECT_EQ(mesh->GetTriangleSrfIndices(false)[1], 1);
    EXPECT_EQ(mesh->GetTriangleSurface(1), core->GetSurface(1));
    const VMappingVertex* uv = mesh->GetTriangleBaseUVs(false);
    ASSERT_NE(uv, nullptr);
    // There are three coordinates per triangle rather than one per vertex. Entry 3 * 1 + 2 = 5 is
    // the last corner of triangle 1, model vertex 4, with (0, 1).
    EXPECT_EQ(uv[3 * 1 + 2].u, 0.0f);
    EXPECT_EQ(uv[3 * 1 + 2].v, 1.0f);

    // Planes come from the corners in reversed order: with the planes' clockwise convention they face
    // the side from which the model's triangles appear counter-clockwise.
    const QelPlane_cl* planes = mesh->GetTrianglePlanes(false);
    ASSERT_NE(planes, nullptr);
    EXPECT_NEAR(planes[0].nz, 1.0f, 1e-5f) << "the plane faces the side the model's triangle faces";

    // A trace hit on triangle 1: its coordinates, averaged or at the touch point.
    QelTraceLineInfo_t hit{};
    hit.m_bDetected = 1;
    hit.pCollisionMesh = mesh;
    hit.m_iTriangle = 1;
    // This is the placed vertex 1, a corner of triangle 1, so the lookup at the touch point must
    // give exactly that corner's coordinates, (0, 0).
    hit.m_vTouchPoint = v[0];
    VMappingVertex result;
    ASSERT_EQ(mesh->GetBaseUVFromTraceHit(hit, result, 0), 1);
    // The corners of triangle 1 have u = 0, 1, 0 and v = 0, 1, 1, so the averages are 1/3 and 2/3.
    EXPECT_NEAR(result.u, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(result.v, 2.0f / 3.0f, 1e-6f);
    ASSERT_EQ(mesh->GetBaseUVFromTraceHit(hit, result, 1), 1);
    EXPECT_NEAR(result.u, 0.0f, 1e-5f);
    EXPECT_NEAR(result.v, 0.0f, 1e-5f);
    hit.m_bDetected = 0;
    EXPECT_EQ(mesh->GetBaseUVFromTraceHit(hit, result, 1), 0);

    QelColMeshIndexedTriSet_t info;
    ASSERT_EQ(mesh->GetCollisionMeshInfo(info), 1);
    // A vertex is three floats, 12 bytes. The index stride covers a whole triangle, three 16-bit
    // indices or 6 bytes, and the flags take one byte per triangle.
    EXPECT_EQ(info.iVertexStride, 12);
    EXPECT_EQ(info.iIndexStride, 6);
    EXPECT_EQ(info.iTriangleFlagStride, 1);
    // Comparing the pointers shows that the info refers to the mesh's own arrays and not to
    // copies.
    EXPECT_EQ(info.pTriangleFlags, flags);
    EXPECT_EQ(info.pIndices, mesh->GetCollisionMeshData().GetIndexPtr());
}

TEST_F(EntityMeshes, SharedVerticesAndCollapsedChainsLeaveTheMeshAndDegenerateTrianglesAreDropped)
{
    // Vertex 4 shares vertex 1. At detail value 1 (the chooser's value for this model) vertices with
    // threshold 0 collapse: 5 -> 6 -> 2 (a chain of two), 7 <-> 8 (a loop of collapse targets).
    const std::vector<VertexSpec> vertices = {
        {0, 0, 0, 0, 0, 10},   {4, 0, 0, 0, 0, 10},   {4, 4, 0, 0, 0, 10},   {0, 0, 0, 0, 0, 10, 0, 1},
        {2, 0, 0, 0, 0, 0, 6}, {3, 0, 0, 0, 0, 0, 2}, {9, 9, 9, 0, 0, 0, 8}, {9, 8, 9, 0, 0, 0, 7}};
    const std::vector<PolygonSpec> polygons = {
        {4, 2, 3}, // uses vertex 1 for 4
        {1, 5, 2}, // 5 collapses onto 2: degenerate, dropped
        {5, 3, 1}, // becomes (2, 3, 1)
        {7, 8, 3}, // the loop keeps one vertex; the other collapses onto it: dropped
    };
    MakeModel("lod", vertices, polygons, true);
    QelBaseEntity_cl* entity = Create("lod");
    QelCollisionMeshEntity_cl* mesh = Mesh(entity);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetLodValue(), 1);
    // Vertices 1, 2, 3 and the vertex that stays of the loop.
    ASSERT_EQ(mesh->GetVertexCount(), 4);
    // Only (4, 2, 3), read as (1, 2, 3), and (5, 3, 1), read as (2, 3, 1), keep three different
    // corners. The vertex left of the loop still counts, though no remaining triangle uses it.
    ASSERT_EQ(mesh->GetTriangleCount(), 2);
    const uint16_t* first = Triangle(mesh, 0);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 1);
    EXPECT_EQ(first[2], 2);
    const uint16_t* second = Triangle(mesh, 1);
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(second[1], 2);
    EXPECT_EQ(second[2], 0);
}

TEST_F(EntityMeshes, SkinnedVerticesFollowTheBoneMatricesAndBlendWhenNearAndAsked)
{
    const std::vector<VertexSpec> vertices = {{0, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, {4, 4, 0, 0, 0}};
    // Vertex 1 hangs only at the root, while 2 and 3 also hang at the arm, so the mesh has both
    // kinds to compare.
    CoreModel* core = MakeModel("skinned", vertices, {{1, 2, 3}}, false, 2, {2, 3});
    ASSERT_EQ(core->m_iNumBones, 2u);
    ASSERT_EQ(core->m_pModelVertices[1].m_iNumBones, 2) << "vertex 2 hangs at both bones";
    QelBaseEntity_cl* entity = Create("skinned");
    const int n = int(entity->GetNumber());

    // Far (an animation distance below the entity's distance from the camera at the origin) or not
    // asked: the first bone only.
    ObjectAnimationLODDistance[n] = 1;
    entity->SetCollisionMeshDetail(1, 1);
    QelCollisionMeshEntity_cl* mesh = Mesh(entity);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetVertexCount(), 3);
    const VVertex3f* v = mesh->GetCollisionMeshData().GetVertexPtr();
    for (uint32_t i = 0; i < 3; ++i)
    {
        const ModelVertex& mv = core->m_pModelVertices[i];
        const float* p = core->m_pRenderVertices[i].m_fPosition;
        // The bone matrices already contain the entity's placement, so the transformed point is
        // compared with the mesh directly, with no object matrix on top.
        ExpectNear(v[i], Apply(g_pBoneMatrices[mv.m_iBones[0]], p[0], p[1], p[2]), "first bone");
    }

    // Near (animation distance 0) with blending asked for: every weight, the blend points in their
    // bones' space. The entity changed, so the next request rebuilds.
    ObjectAnimationLODDistance[n] = 0;
    // The change stamp is put ahead of the current frame and the collision stamp behind it.
    // Without the second, the mesh would count as already updated in this frame and keep its
    // unblended vertices.
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter + 1;
    ObjectCollisionStamp[n] = g_FrameState.m_iFrameCounter - 1;
    // The update writes into the same vertex array, so the pointer v taken after the first build
    // shows the new positions.
    mesh = GetEntityCollisionMesh(entity, 0);
    for (uint32_t i = 0; i < 3; ++i)
    {
        const ModelVertex& mv = core->m_pModelVertices[i];
        const float* p = core->m_pRenderVertices[i].m_fPosition;
        VVertex3f expected = Apply(g_pBoneMatrices[mv.m_iBones[0]], p[0], p[1], p[2]);
        if (mv.m_iNumBones >= 2)
        {
            expected = expected * mv.m_fWeights[0];
            // The first bone works on the vertex position itself and has no blend point, so bone k
            // uses blend point k - 1.
            for (int k = 1; k < mv.m_iNumBones; ++k)
            {
                const float* b = mv.m_pBlendPoints[k - 1].m_fPosition;
                expected =
                    expected + Apply(g_pBoneMatrices[mv.m_iBones[k]], b[0], b[1], b[2]) * mv.m_fWeights[k];
            }
        }
        ExpectNear(v[i], expected, "blended");
    }
    // Model vertices 1 and 2 are only 4 units apart, so one unscaled bone could never separate
    // them by more than 30. Only the blend points at x + 100 can.
    EXPECT_GT(std::fabs(v[1].x - v[0].x), 30.0f) << "the blend points moved the vertices of bone 2";
}

TEST_F(EntityMeshes, TrianglesOfHiddenBonesAreDropped)
{
    const std::vector<VertexSpec> vertices = {
        {0, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, {4, 4, 0, 0, 0}, {0, 4, 0, 0, 0}};
    CoreModel* core = MakeModel("hiding", vertices, kSquareTriangles, false, 2, {4});
    QelBaseEntity_cl* entity = Create("hiding");
    const int n = int(entity->GetNumber());
    // Vertex 4 has two bones now; its first bone is the one it weights most after the build.
    const uint16_t hiddenBone = core->m_pModelVertices[3].m_iBones[0];
    auto* record =
        static_cast<HiddenBoneRecord_t*>(KestoAlloc_dbg(sizeof(HiddenBoneRecord_t), __FILE__, __LINE__));
    record->m_pNext = nullptr;
    record->m_iBone = hiddenBone;
    // A list of one: first and last both point at the record, and its next pointer is null. It
    // must be linked before the mesh is built, since the build decides which triangles to drop.
    ObjectHiddenBonesFirst[n] = ObjectHiddenBonesLast[n] = record;
    QelCollisionMeshEntity_cl* mesh = Mesh(entity);
    ASSERT_NE(mesh, nullptr);
    int expected = 0;
    // A triangle goes when the first bone of at least one corner is hidden. Vertex 4 belongs to
    // the second triangle, so that one must go; the first stays only if none of its corners has
    // the same first bone.
    for (const PolygonSpec& p : kSquareTriangles)
    {
        bool hidden = false;
        for (int c : {p.a, p.b, p.c})
            hidden |= core->m_pModelVertices[c - 1].m_iBones[0] == hiddenBone;
        expected += hidden ? 0 : 1;
    }
    ASSERT_LT(expected, 2) << "the fixture hides a bone of some triangle";
    EXPECT_EQ(mesh->GetTriangleCount(), expected);
}

TEST_F(EntityMeshes, AnEntityMeshUpdatesOncePerFrameAndOnlyWhenTheEntityChanged)
{
    MakeModel("square", kSquare, kSquareTriangles);
    QelBaseEntity_cl* entity = Create("square");
    const int n = int(entity->GetNumber());
    QelCollisionMeshEntity_cl* mesh = Mesh(entity);
    ASSERT_NE(mesh, nullptr);
    VVertex3f* v = mesh->GetCollisionMeshData().GetVertexPtr();
    const VVertex3f built = v[2];

    // Nothing changed: the vertices stay as they are (a marker shows it).
    entity->SetStatusFlags(entity->GetStatusFlags() & ~QelBaseEntity_cl::STATUS_MATRIX_STAMPED);
    // Equal stamps mean no change since the last update. The status flag is cleared beforehand
    // because it would cause a rebuild by itself.
    ObjectChangeStamp[n] = ObjectCollisionStamp[n];
    v[2] = VVertex3f(-1, -1, -1);
    EXPECT_EQ(GetEntityCollisionMesh(entity, 0), mesh);
    EXPECT_EQ(v[2], VVertex3f(-1, -1, -1));

    // Moved in this frame: one update, a second request in the frame changes nothing.
    ++g_FrameState.m_iFrameCounter;
    ObjectPosition[n] = QelVector_cl(110, 20, 30);
    // A change is stamped one above the current frame. In frame 8 it gets 9 while the update
    // stamps the mesh with 8, so the change still counts as newer in frame 9, and the mesh is
    // updated once more.
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter + 1;
    GetEntityCollisionMesh(entity, 0);
    EXPECT_NEAR(v[2].x, built.x + 100.0f, 1e-3f);
    EXPECT_EQ(ObjectCollisionStamp[n], g_FrameState.m_iFrameCounter);
    v[2] = VVertex3f(-1, -1, -1);
    GetEntityCollisionMesh(entity, 0);
    EXPECT_EQ(v[2], VVertex3f(-1, -1, -1)) << "updated once per frame";

    // The next frame the change counts again; a stamped transformation rebuilds as well.
    ++g_FrameState.m_iFrameCounter;
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter + 1;
    GetEntityCollisionMesh(entity, 0);
    EXPECT_NEAR(v[2].x, built.x + 100.0f, 1e-3f);
    v[2] = VVertex3f(-1, -1, -1);
    // This frame's update has already been done, so the flag alone must bring about the rebuild,
    // which then clears it.
    entity->SetStatusFlags(entity->GetStatusFlags() | QelBaseEntity_cl::STATUS_MATRIX_STAMPED);
    GetEntityCollisionMesh(entity, 0);
    EXPECT_NEAR(v[2].x, built.x + 100.0f, 1e-3f);
    EXPECT_EQ(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_MATRIX_STAMPED, 0u) << "cleared";
}

TEST_F(EntityMeshes, ArraysAskedForAfterTheBuildStayZeroUntilTheNextFullBuildButCoordinatesComeAtOnce)
{
    MakeModel("square", kSquare, kSquareTriangles);
    QelBaseEntity_cl* entity = Create("square");
    // Neither triangle flags nor texture coordinates are requested, so both arrays are missing
    // after this build and the getters below have to create them.
    QelCollisionMeshEntity_cl* mesh = Mesh(entity, QEL_COLMESH_BASE | QEL_COLMESH_PLANES);
    ASSERT_NE(mesh, nullptr);
    const int64_t bytes = mesh->GetMemSize();
    const uint8_t* flags = mesh->GetTriangleFlags(true);
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags[1], 0) << "only the full build fills the flags";
    // One flag byte for each of the two triangles.
    EXPECT_EQ(mesh->GetMemSize(), bytes + 2);
    const VMappingVertex* uv = mesh->GetTriangleBaseUVs(true);
    ASSERT_NE(uv, nullptr);
    // Entries 1 and 2 are corners 2 and 3 of the first triangle, with (1, 0) and (1, 1): the
    // coordinates are filled in as soon as the array is created.
    EXPECT_EQ(uv[3 * 0 + 1].u, 1.0f);
    EXPECT_EQ(uv[3 * 0 + 2].v, 1.0f);
    EXPECT_TRUE(g_CollisionMeshManager.ValidateMemorySum());

    // Unloaded and asked for again with the flags: a full build that fills them.
    mesh->EnsureUnloaded();
    EXPECT_EQ(mesh->GetTriangleCount(), 0);
    EXPECT_EQ(mesh->GetTriangleFlags(false), nullptr);
    mesh->EnsurePrepared(QEL_COLMESH_BASE | QEL_COLMESH_TRIFLAGS);
    ASSERT_EQ(mesh->GetTriangleCount(), 2);
    ASSERT_NE(mesh->GetTriangleFlags(false), nullptr);
    EXPECT_EQ(mesh->GetTriangleFlags(false)[1], QEL_COLTRI_TWOSIDED | QEL_COLTRI_TRANSPARENT);
}

TEST_F(EntityMeshes, EntitiesWithoutModelOrGeometryGetNoTriangles)
{
    m_iExpectedAsserts = 1;
    EXPECT_EQ(GetEntityCollisionMesh(nullptr, 0), nullptr);
    QelBaseEntity_cl* bare =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, nullptr, nullptr);
    EXPECT_EQ(GetEntityCollisionMesh(bare, QEL_COLMESH_ENTITY_DEFAULT), nullptr);
    // A model with a vertex but no triangles still gives a mesh, loaded and empty, unlike a null
    // entity or one without a model, which give null.
    MakeModel("empty", {{0, 0, 0, 0, 0}}, {});
    QelCollisionMeshEntity_cl* mesh = Mesh(Create("empty"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->IsLoaded());
    EXPECT_EQ(mesh->GetTriangleCount(), 0);
}

// Adjacency on a hand-made index list.
class Adjacency : public EntityMeshes
{
protected:
    // Builds a mesh from the index list alone, without a model; linking looks at indices, not
    // positions. The indices must be in place before detection runs. A second call replaces
    // m_Mesh, so a pointer from an earlier call must not be used after it.
    QelCollisionMeshEntity_cl* Linked(const std::vector<uint16_t>& indices, int vertices)
    {
        m_Mesh = new QelCollisionMeshEntity_cl(1, QEL_COLMESH_BASE);
        const int triangles = int(indices.size() / 3);
        m_Mesh->AllocateBaseMesh(vertices, int(indices.size()), triangles);
        for (size_t i = 0; i < indices.size(); ++i)
            m_Mesh->GetCollisionMeshData().GetIndexPtr()[i] = indices[i];
        m_Mesh->DetectObjectAdjacency(vertices, triangles);
        return m_Mesh.Get();
    }
    ManagedResourcePtr<QelCollisionMeshEntity_cl> m_Mesh;
};

TEST_F(Adjacency, EdgesSharedInOppositeDirectionsAreLinkedAndOthersAreNot)
{
    // 0: (0, 1, 2); 1: (0, 2, 3) shares 2-0 with 0 the other way; 2: (1, 2, 4) shares 1-2 the same way.
    QelCollisionMeshEntity_cl* mesh = Linked({0, 1, 2, 0, 2, 3, 1, 2, 4}, 5);
    // Entry k belongs to the edge from corner k to the next one, and entry 2 to the edge from the
    // last corner back to the first. An open edge holds QEL_NO_NEIGHBOUR.
    const uint32_t* first = mesh->GetTriangleNeighbours(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], QEL_NO_NEIGHBOUR) << "edge 0-1 is open";
    EXPECT_EQ(first[1], QEL_NO_NEIGHBOUR) << "edge 1-2 runs the same way in triangle 2";
    EXPECT_EQ(first[2], 1u) << "edge 2-0";
    const uint32_t* second = mesh->GetTriangleNeighbours(1);
    EXPECT_EQ(second[0], 0u) << "edge 0-2";
    EXPECT_EQ(second[1], QEL_NO_NEIGHBOUR);
    EXPECT_EQ(second[2], QEL_NO_NEIGHBOUR);
    // Its edge 1-2 runs the same way as in triangle 0, and its edges 2-4 and 4-1 occur in no other
    // triangle.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mesh->GetTriangleNeighbours(2)[k], QEL_NO_NEIGHBOUR);
    // The triangles are 0 to 2, so 3 is out of range and gives null.
    EXPECT_EQ(mesh->GetTriangleNeighbours(3), nullptr);
}

TEST_F(Adjacency, EachVertexRecordsFifteenTrianglesAndNoMore)
{
    // Sixteen triangles along the edge 0-1 the same way, then one the other way: it is the
    // seventeenth at both ends of the edge and so finds no neighbour.
    std::vector<uint16_t> indices;
    // Each triangle has a third vertex of its own, 2 to 17, so 0-1 is the only edge they have in
    // common.
    for (uint16_t i = 0; i < 16; ++i)
        indices.insert(indices.end(), {0, 1, uint16_t(2 + i)});
    indices.insert(indices.end(), {1, 0, 30});
    QelCollisionMeshEntity_cl* mesh = Linked(indices, 31);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mesh->GetTriangleNeighbours(16)[k], QEL_NO_NEIGHBOUR);
    // With fourteen before it, it is the fifteenth: linked to the first.
    indices.erase(indices.begin() + 3 * 14, indices.begin() + 3 * 16);
    mesh = Linked(indices, 31);
    EXPECT_EQ(mesh->GetTriangleNeighbours(14)[0], 0u);
    // All fourteen triangles have the matching edge 0-1, but the link goes to triangle 0, the
    // first recorded, and is set on both sides.
    EXPECT_EQ(mesh->GetTriangleNeighbours(0)[0], 14u);
}

TEST_F(EntityMeshes, ModelMeshesGetAdjacencyOnlyWhileModelShadowsAreOn)
{
    MakeModel("square", kSquare, kSquareTriangles);
    QelCollisionMeshEntity_cl* mesh = Mesh(Create("square"));
    ASSERT_TRUE(mesh->HasAdjacency());
    EXPECT_EQ(mesh->GetTriangleNeighbours(0)[2], 1u) << "the diagonal 3-1";
    EXPECT_EQ(mesh->GetTriangleNeighbours(1)[0], 0u) << "the diagonal 1-3";
    g_RendererCore.bEntitiesCastShadows = 0;
    // The setting takes effect when the mesh is built, so the mesh is unloaded and prepared again
    // to see the change.
    mesh->EnsureUnloaded();
    mesh->EnsurePrepared(QEL_COLMESH_BASE);
    EXPECT_FALSE(mesh->HasAdjacency());
}

} // namespace
