// Collision meshes of heightfields: fixed-step grids and decoded levels at the collision accuracy,
// the vertices at the heights of their grid points, T-junctions repaired inside a heightfield and
// against a neighbour that already has its mesh.
#include "heightfieldworld.hpp"

#include <collision/qelcorecollisionmesh.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>

using namespace hftest;

namespace
{
class HeightfieldCollisionMeshes : public HeightfieldTest
{
protected:
    void SetUp() override
    {
        HeightfieldTest::SetUp();
        m_iSavedAccuracy = g_RendererCore.iHeightfieldCollisionAccuracy;
        g_RendererCore.iHeightfieldCollisionAccuracy = 4; // level 0 before the detail offset
    }
    void AfterCoreStop() override
    {
        g_RendererCore.iHeightfieldCollisionAccuracy = m_iSavedAccuracy;
        HeightfieldTest::AfterCoreStop();
    }

    // The heightfield's mesh built anew at collision level `level` (through its detail offset).
    static QelCollisionMesh_cl* Build(int heightfield, int level)
    {
        HeightfieldRecord& record = Heightfields[heightfield];
        record.collisionLodBias = int8_t(level);
        UnloadWorldPrimitiveCollisionMesh(int(record.primitive));
        QelCollisionMesh_cl* mesh =
            GetWorldPrimitiveCollisionMesh(int(record.primitive), QEL_COLMESH_WORLD_DEFAULT);
        EXPECT_TRUE(mesh && mesh->EnsureLoaded());
        return mesh;
    }

    // The mesh's triangles as grid points of fields whose base spans 4 units per grid step from the
    // origin; each vertex must lie exactly at its grid point, raised by that point's height.
    static std::vector<GridTriangle> MeshTriangles(QelCollisionMesh_cl& mesh, int heightfield)
    {
        std::vector<GridTriangle> out;
        const VVertex3f* v = mesh.GetCollisionMeshData().GetVertexPtr();
        for (int t = 0; t < mesh.GetTriangleCount(); ++t)
        {
            GridTriangle triangle;
            for (int k = 0; k < 3; ++k)
            {
                const VVertex3f& p = v[3 * t + k];
                const int32_t x = int32_t(std::lround(p.x / 4.0f)), y = int32_t(std::lround(p.y / 4.0f));
                float expected[3];
                GetHeightfieldGridVertex(heightfield, x, y, expected);
                EXPECT_FLOAT_EQ(p.x, expected[0]) << "triangle " << t;
                EXPECT_FLOAT_EQ(p.y, expected[1]) << "triangle " << t;
                EXPECT_FLOAT_EQ(p.z, expected[2]) << "triangle " << t;
                triangle.p[k] = {x, y};
            }
            out.push_back(triangle);
        }
        return out;
    }

private:
    int32_t m_iSavedAccuracy = 0;
};

// Heights along the height axis (the base quads here face down the z axis).
float HeightAt(int heightfield, int value)
{
    return float(value - 127) * Heightfields[heightfield].heightAxis[2];
}
} // namespace

TEST_F(HeightfieldCollisionMeshes, FixedStepMeshesFollowTheLevelAndTheHeights)
{
    const auto height = [](int x, int y) { return 127 + 3 * x - 2 * y; };
    FieldDesc desc;
    desc.fixedStep = 1;
    const int heightfield = AddHeightfield(desc, Heightmap8("hc_fixed", 17, 17, height));
    ASSERT_GT(heightfield, 0);

    const struct
    {
        int level, triangles;
    } cases[] = {{7, 2}, {5, 8}, {3, 32}, {1, 128}, {0, 512}};
    for (const auto& c : cases)
    {
        QelCollisionMesh_cl* mesh = Build(heightfield, c.level);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->GetTriangleCount(), c.triangles) << "level " << c.level;
        EXPECT_EQ(mesh->GetVertexCount(), 3 * c.triangles);
        const auto triangles = MeshTriangles(*mesh, heightfield);
        ExpectCrackFree(triangles, 0, 0, 16, 16);
        // The heights are the heightmap's: (V - 127) along the height axis.
        const VVertex3f* v = mesh->GetCollisionMeshData().GetVertexPtr();
        const int32_t x = triangles[0].p[0][0], y = triangles[0].p[0][1];
        EXPECT_FLOAT_EQ(v[0].z, HeightAt(heightfield, height(x, y))) << "level " << c.level;
        // Every triangle is tested in the base plane, whatever its slope.
        QelPlane_cl* planes = mesh->GetTrianglePlanes(true);
        ASSERT_TRUE(planes);
        for (int t = 0; t < mesh->GetTriangleCount(); ++t)
            EXPECT_EQ(mesh->GetTriangleDominantAxes()[t], 2);
    }
    EXPECT_FALSE(Heightfields[heightfield].collisionPointMask) << "fixed steps decode no level";
}

TEST_F(HeightfieldCollisionMeshes, DecodedLevelsBecomeCrackFreeMeshesAtTheirHeights)
{
    const HeightfieldRecord* record = nullptr;
    FieldDesc desc;
    const int heightfield = AddHeightfield(desc, Heightmap8("hc_rough", 17, 17, Rough));
    ASSERT_GT(heightfield, 0);
    record = &Heightfields[heightfield];
    bool repairedInside = false;
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        SCOPED_TRACE(level);
        QelCollisionMesh_cl* mesh = Build(heightfield, level);
        ASSERT_TRUE(mesh);
        // The level stays decoded while the mesh is loaded (for neighbours built later).
        ASSERT_TRUE(record->collisionPointMask);
        ASSERT_TRUE(record->collisionTriangles);
        EXPECT_GE(uint32_t(mesh->GetTriangleCount()), record->triangleCount[level]);
        repairedInside = repairedInside || uint32_t(mesh->GetTriangleCount()) > record->triangleCount[level];
        ExpectCrackFree(MeshTriangles(*mesh, heightfield), 0, 0, 16, 16);
    }
    EXPECT_TRUE(repairedInside) << "some level has points inside its triangles' edges";
    // The unload frees the level.
    UnloadWorldPrimitiveCollisionMesh(int(record->primitive));
    EXPECT_FALSE(record->collisionPointMask);
    EXPECT_FALSE(record->collisionTriangles);
}

TEST_F(HeightfieldCollisionMeshes, ANeighbourWithItsMeshGivesItsBorderPointsToTheFieldBuiltAfterIt)
{
    // The fine field on the left, rough; the coarse field on the right over the next 16 columns.
    VTextureObject* heightmap = Heightmap8("hc_pair", 33, 17, Rough);
    FieldDesc left;
    const int a = AddHeightfield(left, heightmap);
    FieldDesc right = RightOf(left);
    const int b = AddHeightfield(right, heightmap);
    ASSERT_EQ(Heightfields[b].neighbour[0], uint32_t(a));

    QelCollisionMesh_cl* fine = Build(a, 0);
    ASSERT_TRUE(fine);
    const auto fineTriangles = MeshTriangles(*fine, a);
    // Levels of the coarse field from the coarsest: each takes the fine field's points on the border
    // (the fan across an outline that holds them), so that the two meshes meet without a crack.
    for (int level = HEIGHTFIELD_LEVELS - 1; level >= 0; --level)
    {
        SCOPED_TRACE(level);
        QelCollisionMesh_cl* coarse = Build(b, level);
        ASSERT_TRUE(coarse);
        const auto coarseTriangles = MeshTriangles(*coarse, b);
        ExpectCrackFree(coarseTriangles, 16, 0, 32, 16);
        auto both = fineTriangles;
        both.insert(both.end(), coarseTriangles.begin(), coarseTriangles.end());
        ExpectCrackFree(both, 0, 0, 32, 16);
        if (level == HEIGHTFIELD_LEVELS - 1)
        {
            EXPECT_GT(uint32_t(coarse->GetTriangleCount()), Heightfields[b].triangleCount[level])
                << "the coarsest level's border triangle became a fan";
        }
    }

    // Without the neighbour's mesh nothing is taken from it: the coarsest level's own triangles.
    UnloadWorldPrimitiveCollisionMesh(int(Heightfields[a].primitive));
    QelCollisionMesh_cl* alone = Build(b, HEIGHTFIELD_LEVELS - 1);
    ASSERT_TRUE(alone);
    EXPECT_EQ(uint32_t(alone->GetTriangleCount()), Heightfields[b].triangleCount[HEIGHTFIELD_LEVELS - 1]);
}

TEST_F(HeightfieldCollisionMeshes, ALevelThatFindsNoMemoryLeavesTheMeshEmpty)
{
    FieldDesc desc;
    const int heightfield = AddHeightfield(desc, Heightmap8("hc_memory", 17, 17, Rough));
    ASSERT_GT(heightfield, 0);
    QelCollisionMesh_cl* mesh = Build(heightfield, 2);
    ASSERT_TRUE(mesh);
    ASSERT_GT(mesh->GetTriangleCount(), 0);
    UnloadWorldPrimitiveCollisionMesh(int(Heightfields[heightfield].primitive));
    m_Capture.Clear();
    KestoFailNextAllocations(1);
    EXPECT_TRUE(mesh->EnsureLoaded());
    KestoFailNextAllocations(0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Heightfield tesselation preparation (collisions)"))
        << m_Capture.Dump();
    EXPECT_EQ(mesh->GetTriangleCount(), 0);
    EXPECT_FALSE(Heightfields[heightfield].collisionPointMask);
    // The next load finds the memory again.
    UnloadWorldPrimitiveCollisionMesh(int(Heightfields[heightfield].primitive));
    EXPECT_TRUE(mesh->EnsureLoaded());
    EXPECT_GT(mesh->GetTriangleCount(), 0);
}
