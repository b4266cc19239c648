// Collision meshes of world primitives on a started core: the resource (planes, dominant axes, boxes,
// memory, descriptors, loading), patch meshes from split streams, triangle lists, the heightfield
// tessellation steps, and the debug drawing.
#include "patchworld.hpp"

#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapismartptr.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Checks how collision meshes are built from world primitives and how their memory is managed. A
// test adds vertices and a primitive to the global tables, asks GetWorldPrimitiveCollisionMesh for
// the mesh or makes its own, and compares the triangles with the entries they came from. Getting a
// mesh just creates the object; its triangles appear with EnsureLoaded or EnsurePrepared. The
// tables and g_CollisionMeshManager outlive a single test, so teardown frees the one and purges
// the other. The plain TEST cases call the axis, grid and outline functions directly and need no
// world.
class WorldMeshes : public patchtest::PatchTest
{
protected:
    void TearDown() override
    {
        // The meshes go with the world's tables, and nobody holds them afterwards.
        FreeWorldTables();
        // A purge takes only meshes without references, so it has to follow the freeing of the
        // tables; run earlier, it would leave their meshes in place and the sum below would not
        // reach zero.
        g_CollisionMeshManager.PurgeUnusedResources();
        EXPECT_EQ(g_CollisionMeshManager.GetCurrentMemoryUsage(), 0);
        PatchTest::TearDown();
    }

    // A triangle-list primitive over these world vertex references; its number.
    uint32_t AddTriangleList(const std::vector<uint32_t>& refs, uint8_t twoSided = 0,
                             uint16_t translucency = 0)
    {
        // The counter goes up before it is used, so the newest primitive's number equals
        // NumOfWorldPolys, and one more than that is a number without a primitive.
        const uint32_t p = ++NumOfWorldPolys;
        PrimType[p] = 0;
        PrimListKind[p] = PRIMLIST_TRIANGLES;
        PrimCullMode[p] = twoSided;
        PrimTranslucency[p] = translucency;
        // The primitive points at its count, not at its first reference. Nine references take ten
        // entries, and overwriting the first of them changes the length that the mesh builder
        // sees.
        PrimFirstVertexRef[p] = VertexRefCounter;
        VertexRefs[VertexRefCounter++] = uint32_t(refs.size());
        for (uint32_t r : refs)
            VertexRefs[VertexRefCounter++] = r;
        return p;
    }
    uint32_t V(float x, float y, float z) { return AddVertex(patchtest::Point{x, y, z}); }

    // Replaces a patch's split stream by these instructions (1-based, in order).
    static void SetSplitStream(int patch, const std::string& bits, int triangles)
    {
        FreePatchSplitInstructions(patch);
        // Bit k sits in byte k / 8 at position k % 8, counted from k = 1, so the lowest bit of
        // byte 0 stays clear. "100000" gives a first byte of 2, and 40 bits reach into a sixth
        // byte.
        const uint32_t bytes = SplitInstructionBytes(uint32_t(bits.size()));
        auto* stream = static_cast<uint8_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
        std::memset(stream, 0, bytes);
        for (size_t k = 1; k <= bits.size(); ++k)
            if (bits[k - 1] == '1')
                stream[k / 8] = uint8_t(stream[k / 8] | (1u << (k % 8)));
        BezierPatches[patch].m_pSplitInstructions = stream;
        // The count is stored apart from the bits and need not match them, which lets a test pair
        // a stream with a count too small for it.
        BezierPatches[patch].m_iCollisionTriangleCount = uint16_t(triangles);
    }

    // A patch mesh of the primitive that only the caller holds.
    static ManagedResourcePtr<QelCollisionMesh_cl> Mesh(uint32_t primitive)
    {
        // Makes a new object on each call, whereas GetWorldPrimitiveCollisionMesh hands out one
        // mesh per primitive, so a changed split stream is built from scratch. The returned
        // pointer holds the reference; once it goes, the purge in TearDown can take the mesh.
        return new QelCollisionMesh_cl(QEL_PRIMITIVETYPE_BEZIERPATCH, int(primitive), QEL_COLMESH_BASE);
    }

    static bool Near(const VVertex3f& a, const QelVector_cl& b)
    {
        return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
    }
};

// The choice goes by magnitude, so -3 beats 2. A tie between x and y gives y, and z wins when it
// equals the largest of the others: (1, 1, 1) and (2, 0, -2) give 2. The zero vector gives 2 as
// well, so a normal without direction still yields a valid index.
TEST(CollisionMeshAxes, TheDominantAxisPrefersYOverXAndZOverBoth)
{
    struct Case
    {
        float x, y, z;
        int axis;
    } cases[] = {{1, 0, 0, 0},     {0, 1, 0, 1}, {0, 0, 1, 2},  {-3, 2, 1, 0}, {1, 1, 0, 1},
                 {-1, 1, 0.5f, 1}, {1, 1, 1, 2}, {2, 0, -2, 2}, {0, 0, 0, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(GetDominantAxis(c.x, c.y, c.z), c.axis) << c.x << " " << c.y << " " << c.z;
}

TEST(CollisionMeshHeightfields, LevelsAndStepsFollowTheAccuracyAndClamp)
{
    const int levels[5] = {5, 4, 3, 1, 0};
    for (int accuracy = 0; accuracy < 5; ++accuracy)
        EXPECT_EQ(HeightfieldCollisionLevel(accuracy, 0), levels[accuracy]);
    // The second argument is added before the clamp to 0..7: accuracy 4 stands for level 0, and 0
    // - 3 becomes 0, while accuracy 0 stands for level 5, and 5 + 5 becomes 7.
    EXPECT_EQ(HeightfieldCollisionLevel(4, -3), 0);
    EXPECT_EQ(HeightfieldCollisionLevel(0, 5), 7);
    // The expected steps fit 1 << ((level + 1) / 2): level 3 gives 1 << 2 = 4 and level 7 gives 1
    // << 4 = 16.
    const int steps[8] = {1, 2, 2, 4, 4, 8, 8, 16};
    for (int level = 0; level < 8; ++level)
        EXPECT_EQ(HeightfieldFixedStep(level, 64), steps[level]);
    EXPECT_EQ(HeightfieldFixedStep(7, 5), 5) << "never wider than the heightfield";
}

TEST(CollisionMeshHeightfields, AFixedStepGridOf16CellsGivesTwoTrianglesAtLevel7And512AtLevel0)
{
    // Without a buffer the call just counts. The grid runs from (10, 20) to (26, 36), which at
    // step 16 is a single cell of two triangles.
    EXPECT_EQ(TesselateFixedStepGrid(10, 20, 26, 36, HeightfieldFixedStep(7, 16), nullptr, 0), 2);
    std::vector<int32_t> points(3 * 2 * 512);
    auto* p = reinterpret_cast<int32_t(*)[2]>(points.data());
    ASSERT_EQ(TesselateFixedStepGrid(10, 20, 26, 36, HeightfieldFixedStep(0, 16), p, 512), 512);
    // Every cell once: the triangles cover the 256 unit cells exactly, two per cell.
    std::set<std::pair<int, int>> cells;
    for (int t = 0; t < 512; ++t)
    {
        // The smallest x and y of a triangle name its cell, because three corners of a square
        // touch both of its columns and both of its rows. The start value 99 lies above the
        // largest coordinate, 36.
        int minX = 99, minY = 99;
        for (int k = 0; k < 3; ++k)
        {
            minX = std::min(minX, p[3 * t + k][0]);
            minY = std::min(minY, p[3 * t + k][1]);
        }
        cells.insert({minX, minY});
    }
    EXPECT_EQ(cells.size(), 256u);
    // The first cell of the first row lies at the far x end; its two triangles as the walk gives them.
    EXPECT_EQ(p[0][0], 26);
    EXPECT_EQ(p[0][1], 20);
    EXPECT_EQ(p[1][0], 25);
    EXPECT_EQ(p[1][1], 21);
    EXPECT_EQ(p[2][0], 25);
    EXPECT_EQ(p[2][1], 20);
    EXPECT_EQ(p[3][0], 26);
    EXPECT_EQ(p[3][1], 21);
}

TEST(CollisionMeshHeightfields, PartialCellsAlongTheFarBordersStayInsideTheGrid)
{
    // 5 x 5 cells at step 2: three rows and three columns of cells, the last of each cut at the grid.
    std::vector<int32_t> points(3 * 2 * 32);
    auto* p = reinterpret_cast<int32_t(*)[2]>(points.data());
    const int triangles = TesselateFixedStepGrid(0, 0, 5, 5, 2, p, 32);
    // The cells span 0 to 2, 2 to 4 and 4 to 5 in both directions, so 3 * 3 cells give 18
    // triangles.
    ASSERT_EQ(triangles, 18);
    double area = 0.0;
    for (int t = 0; t < triangles; ++t)
    {
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_GE(p[3 * t + k][0], 0);
            EXPECT_LE(p[3 * t + k][0], 5);
            EXPECT_GE(p[3 * t + k][1], 0);
            EXPECT_LE(p[3 * t + k][1], 5);
        }
        const double ax = p[3 * t + 1][0] - p[3 * t][0], ay = p[3 * t + 1][1] - p[3 * t][1];
        const double bx = p[3 * t + 2][0] - p[3 * t][0], by = p[3 * t + 2][1] - p[3 * t][1];
        // Half the cross product of two edges is the area, and the absolute value makes the
        // winding irrelevant. Four full cells give 16, four cut ones 8 and the corner cell 1,
        // together 25.
        area += std::fabs(ax * by - ay * bx) / 2.0;
    }
    EXPECT_DOUBLE_EQ(area, 25.0) << "the whole grid, no hole and no overlap";
}

TEST(CollisionMeshHeightfields, AnOutlineWithTJunctionPointsBecomesAFan)
{
    uint32_t own[3];
    uint32_t extra[16];
    // One point on one edge: the triangle and one more.
    const uint32_t four[4] = {10, 11, 12, 13};
    // The first, second and last points form the triangle's own part, and the rest goes to extra.
    // The result counts indices, not triangles: n points need 3 * (n - 3) extra ones, so 3 for
    // four points and 9 for six.
    ASSERT_EQ(SplitOutlineTriangle(four, 4, own, extra, 16), 3);
    EXPECT_EQ(own[0], 10u);
    EXPECT_EQ(own[1], 11u);
    EXPECT_EQ(own[2], 13u);
    EXPECT_EQ(extra[0], 13u);
    EXPECT_EQ(extra[1], 11u);
    EXPECT_EQ(extra[2], 12u);
    // Three points: four triangles, alternating from both ends.
    const uint32_t six[6] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(SplitOutlineTriangle(six, 6, own, extra, 16), 9);
    // The outline between points 1 and 5 is closed from both sides: point 2 joins first, then 4,
    // then 3, and each makes a triangle with the two ends current at that moment.
    const uint32_t expected[9] = {5, 1, 2, 5, 2, 4, 4, 2, 3};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(extra[i], expected[i]) << i;
    EXPECT_EQ(SplitOutlineTriangle(six, 6, own, extra, 6), -1) << "no room is refused, never overrun";
}

// A stream is read in pairs, the first bit asking for a split in u and the second for one in v. A
// piece with 00 becomes two triangles, and a split piece has a further pair for each of its parts.
// So 10 00 00 gives two halves and 4 triangles; 11 10 00 00 00 00 00 gives three quarters and two
// halves of the first quarter, 5 pieces and 10 triangles.
TEST_F(WorldMeshes, PatchMeshesReplayTheirSplitStreams)
{
    const int patch = AddPatch(patchtest::Hump(0, 0, 90, 30));
    const uint32_t primitive = BezierPatches[patch].m_iPrimitive;
    struct Case
    {
        const char* bits;
        int triangles;
    } cases[] = {
        {"00", 2},                // no split: the whole patch
        {"100000", 4},            // u only
        {"010000", 4},            // v only
        {"1100000000", 8},        // both
        {"11100000000000", 10},   // both, the first quarter split again in u
        {"1000110000000000", 10}, // u, the second half split both ways
    };
    for (const Case& c : cases)
    {
        SetSplitStream(patch, c.bits, c.triangles);
        ManagedResourcePtr<QelCollisionMesh_cl> mesh = Mesh(primitive);
        ASSERT_TRUE(mesh->EnsureLoaded());
        EXPECT_EQ(mesh->GetTriangleCount(), c.triangles) << c.bits;
        EXPECT_EQ(mesh->GetVertexCount(), 3 * c.triangles) << c.bits;
    }
    // No split: (P(0,0), P(0,1), P(1,1)) and (P(0,0), P(1,1), P(1,0)).
    SetSplitStream(patch, "00", 2);
    ManagedResourcePtr<QelCollisionMesh_cl> whole = Mesh(primitive);
    ASSERT_TRUE(whole->EnsureLoaded());
    const VVertex3f* v = whole->GetCollisionMeshData().GetVertexPtr();
    const float uv[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (int k = 0; k < 6; ++k)
    {
        QelVector_cl p;
        EvaluatePatchPoint(p, uv[k][0], uv[k][1], patch);
        EXPECT_TRUE(Near(v[k], p)) << k;
    }

    // A stream that claims splits without end reads nothing past the stream.
    SetSplitStream(patch, std::string(40, '1'), 2);
    ManagedResourcePtr<QelCollisionMesh_cl> endless = Mesh(primitive);
    ASSERT_TRUE(endless->EnsureLoaded());
    EXPECT_LE(endless->GetTriangleCount(), 2);
}

TEST_F(WorldMeshes, APatchMeshHasTheTrianglesOfItsOwnSplitOnItsSurface)
{
    const int patch = AddPatch(patchtest::Hump(0, 0, 300, 200));
    const uint32_t primitive = BezierPatches[patch].m_iPrimitive;
    ASSERT_GT(BezierPatches[patch].m_iCollisionTriangleCount, 2) << "a curved patch splits";
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(primitive), QEL_COLMESH_WORLD_DEFAULT);
    ASSERT_NE(mesh, nullptr);
    EXPECT_STREQ(mesh->GetFilename(), ("BP000" + std::to_string(primitive)).c_str());
    EXPECT_FALSE(mesh->IsLoaded()) << "made on request, built on first use";
    mesh->EnsurePrepared(QEL_COLMESH_BASE | QEL_COLMESH_PLANES);
    ASSERT_TRUE(mesh->IsLoaded());
    EXPECT_EQ(mesh->GetTriangleCount(), BezierPatches[patch].m_iCollisionTriangleCount);
    // Every vertex lies on the hump: between the border plane and the control net's top.
    const VVertex3f* v = mesh->GetCollisionMeshData().GetVertexPtr();
    for (int i = 0; i < mesh->GetVertexCount(); ++i)
    {
        // A Bezier surface stays within the hull of its control points, so these bounds hold
        // however the patch is split; the small negative margin allows for rounding.
        EXPECT_GE(v[i].z, -1e-3f);
        EXPECT_LE(v[i].z, 200.0f);
    }
    EXPECT_EQ(GetWorldPrimitiveCollisionMesh(int(primitive), 0), mesh) << "one mesh per primitive";
    // Unloading drops the triangles but keeps the object, so the pointer stays valid and the next
    // preparation builds from the patch again.
    UnloadWorldPrimitiveCollisionMesh(int(primitive));
    EXPECT_FALSE(mesh->IsLoaded());
    EXPECT_EQ(mesh->GetTriangleCount(), 0);
    mesh->EnsurePrepared(QEL_COLMESH_BASE);
    EXPECT_EQ(mesh->GetTriangleCount(), BezierPatches[patch].m_iCollisionTriangleCount) << "built again";
}

TEST_F(WorldMeshes, TriangleListsSkipTriplesWithEqualNumbersAndReverseTheOrder)
{
    const uint32_t a = V(0, 0, 0), b = V(10, 0, 0), c = V(0, 10, 0), d = V(5, 5, 5);
    // The middle triple names a twice and is dropped, which leaves a, b, c and b, d, c. They are
    // stored back to front, as c, b, a and c, d, b.
    const uint32_t p = AddTriangleList({a, b, c, a, a, d, b, d, c}, 1, 0);
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(p), 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_STREQ(mesh->GetFilename(), ("TL000" + std::to_string(p)).c_str());
    EXPECT_EQ(mesh->GetFlags(), QEL_COLTRI_TWOSIDED);
    EXPECT_EQ(mesh->GetColMeshType(), QEL_COLMESHTYPE_TRIARRAY);
    ASSERT_TRUE(mesh->EnsureLoaded());
    ASSERT_EQ(mesh->GetTriangleCount(), 2);
    ASSERT_EQ(mesh->GetVertexCount(), 6);
    const VVertex3f* v = mesh->GetCollisionMeshData().GetVertexPtr();
    EXPECT_EQ(v[0], VertexPos[c]);
    EXPECT_EQ(v[1], VertexPos[b]);
    EXPECT_EQ(v[2], VertexPos[a]);
    EXPECT_EQ(v[3], VertexPos[c]);
    EXPECT_EQ(v[4], VertexPos[d]);
    EXPECT_EQ(v[5], VertexPos[b]);

    // References to no vertex (0, beyond the vertices) and a count beyond the table are left out.
    const uint32_t bad = AddTriangleList({a, b, 0, a, b, 9999, c, b, a}, 0, 3);
    // This overwrites the count entry, which said 9, with a length far past the real references.
    // The triangle count below is therefore checked against a lower bound instead of an exact
    // number.
    VertexRefs[PrimFirstVertexRef[bad]] = 1000000;
    QelCollisionMesh_cl* guarded = GetWorldPrimitiveCollisionMesh(int(bad), 0);
    ASSERT_TRUE(guarded->EnsureLoaded());
    EXPECT_EQ(guarded->GetFlags(), QEL_COLTRI_TRANSPARENT);
    EXPECT_GE(guarded->GetTriangleCount(), 1);
    // The first two triples each name an impossible vertex, so c, b, a is the first to survive,
    // and reversed it begins with a.
    EXPECT_EQ(guarded->GetCollisionMeshData().GetVertexPtr()[0], VertexPos[a]);
}

TEST_F(WorldMeshes, PlanesAxesAndBoxesAreComputedOnceOnRequest)
{
    // One ordinary triangle, one with a tie between x and y, one degenerate (collinear).
    const uint32_t p = AddTriangleList({V(0.4f, 1.6f, 2.5f), V(3.5f, -1.2f, 0), V(1, 1, 1), //
                                        V(0, 0, 0), V(1, -1, 0), V(0, 0, 1),                //
                                        V(0, 0, 0), V(1, 1, 1), V(2, 2, 2)});
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(p), 0);
    ASSERT_TRUE(mesh->EnsureLoaded());
    // With false the getter reports only what is already there; with true it builds the array
    // first if needed.
    EXPECT_EQ(mesh->GetTrianglePlanes(false), nullptr) << "nothing before it is asked for";
    EXPECT_EQ(mesh->GetTriangleBoxes(false), nullptr);

    const QelPlane_cl* planes = mesh->GetTrianglePlanes(true);
    ASSERT_NE(planes, nullptr);
    const uint8_t* axes = mesh->GetTriangleDominantAxes();
    // Triangles are stored in reversed order (vertices c, b, a): the plane comes from that order.
    const VVertex3f* v = mesh->GetCollisionMeshData().GetVertexPtr();
    QelPlane_cl expected;
    expected.SetFromPoints(QelVector_cl(v[0].x, v[0].y, v[0].z), QelVector_cl(v[1].x, v[1].y, v[1].z),
                           QelVector_cl(v[2].x, v[2].y, v[2].z));
    EXPECT_FLOAT_EQ(planes[0].nx, expected.nx);
    EXPECT_FLOAT_EQ(planes[0].d, expected.d);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(planes[0].GetDistance(QelVector_cl(v[k].x, v[k].y, v[k].z)), 0.0f, 1e-4f);
    EXPECT_EQ(axes[0], GetDominantAxis(planes[0].nx, planes[0].ny, planes[0].nz));
    // The second triangle's edges (1, -1, 0) and (0, 0, 1) have a cross product with |x| = |y| = 1
    // and z = 0, which makes the tie exact in the input.
    EXPECT_NEAR(std::fabs(planes[1].nx), std::fabs(planes[1].ny), 1e-6f);
    EXPECT_EQ(axes[1], 1) << "|x| = |y| > |z| goes to y";
    EXPECT_EQ(planes[2].d, 0.0f) << "a degenerate triangle keeps its distance";
    EXPECT_LT(planes[2].nx * planes[2].nx + planes[2].ny * planes[2].ny + planes[2].nz * planes[2].nz, 1e-6f);
    EXPECT_EQ(mesh->GetTrianglePlanes(true), planes) << "computed once";

    const BBox_t* boxes = mesh->GetTriangleBoxes(true);
    ASSERT_NE(boxes, nullptr);
    // (0.4, 1.6, 2.5), (3.5, -1.2, 0), (1, 1, 1): nearest integers, then the border of 1.
    const BBox_t box = boxes[0];
    // Halves go to the even neighbour: z = 2.5 becomes 2 and x = 3.5 becomes 4, so the maxima are
    // 2 + 1 = 3 and 4 + 1 = 5. The smallest y, -1.2, becomes -1 and then -2.
    EXPECT_EQ(box.m_iMinX, -1);
    EXPECT_EQ(box.m_iMinY, -2);
    EXPECT_EQ(box.m_iMinZ, -1);
    EXPECT_EQ(box.m_iMaxX, 5);
    EXPECT_EQ(box.m_iMaxY, 3);
    EXPECT_EQ(box.m_iMaxZ, 3);

    // Drawing: three edges per triangle, a normal only where the plane has one.
    ResetDebugQueue();
    EXPECT_EQ(mesh->DebugRender(VColorRef(255, 0, 0, 255), VColorRef(0, 255, 0, 255), 10.0f,
                                QEL_COLMESH_DRAW_NORMALS),
              1);
    EXPECT_EQ(g_DebugQueue.iLineCount, 3 * 3 + 2);
    const DebugLine_t& normal = g_DebugQueue.lines[3];
    EXPECT_EQ(normal.g, 255);
    const float length = std::sqrt((normal.x2 - normal.x1) * (normal.x2 - normal.x1) +
                                   (normal.y2 - normal.y1) * (normal.y2 - normal.y1) +
                                   (normal.z2 - normal.z1) * (normal.z2 - normal.z1));
    EXPECT_NEAR(length, 10.0f, 1e-3f);
    ResetDebugQueue();
    EXPECT_EQ(mesh->DebugRender(VColorRef(), VColorRef(), 10.0f, QEL_COLMESH_DRAW_BOXES), 1);
    EXPECT_EQ(g_DebugQueue.iLineCount, 9 + 3 * 12) << "edges and each triangle's box";
    ResetDebugQueue();
    mesh->Unload();
    EXPECT_EQ(mesh->DebugRender(VColorRef(), VColorRef(), 10.0f, 0), 0) << "an unloaded mesh draws nothing";
    EXPECT_EQ(g_DebugQueue.iLineCount, 0);
}

TEST_F(WorldMeshes, MemoryIsAccountedExactlyAndTheDescriptorsHaveTheirStrides)
{
    const uint32_t p =
        AddTriangleList({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 0), V(0, 1, 0), V(0, 0, 1)});
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(p), QEL_COLMESH_PLANES);
    const int64_t before = g_CollisionMeshManager.GetCurrentMemoryUsage();
    mesh->EnsurePrepared(QEL_COLMESH_BASE | QEL_COLMESH_PLANES);
    ASSERT_TRUE(mesh->IsLoaded());
    EXPECT_NE(mesh->GetTrianglePlanes(false), nullptr) << "the load prepared the planes";
    // A triangle takes three vertices of 12 bytes, a plane of four floats and one byte for its
    // dominant axis: 53 bytes, so 106 for two.
    EXPECT_EQ(mesh->GetMemSize(), 2 * (36 + 16 + 1));
    EXPECT_EQ(g_CollisionMeshManager.GetCurrentMemoryUsage() - before, mesh->GetMemSize());

    QelColMeshTriArray_t info;
    ASSERT_EQ(mesh->GetCollisionMeshInfo(info), 1);
    EXPECT_EQ(info.iTriangleCount, 2);
    EXPECT_EQ(info.iTriangleStride, 36);
    EXPECT_EQ(info.iPlaneStride, 16);
    EXPECT_EQ(info.pBoxes, nullptr) << "boxes were never asked for";
    EXPECT_EQ(info.iBoxStride, 24);
    EXPECT_EQ(info.pVertices, mesh->GetCollisionMeshData().GetVertexPtr());
    QelColMeshIndexedTriSet_t indexed;
    EXPECT_EQ(mesh->GetCollisionMeshInfo(indexed), 0) << "the other type";

    mesh->GetTriangleBoxes(true);
    mesh->GetTriangleFlags(true);
    // Boxes add 24 bytes and flags 1 byte per triangle, so the sum rises from 106 to 2 * 78 = 156.
    EXPECT_EQ(mesh->GetMemSize(), 2 * (36 + 16 + 1 + 24 + 1));
    EXPECT_TRUE(g_CollisionMeshManager.ValidateMemorySum());
    EXPECT_EQ(mesh->GetTriangleFlags(false)[0], 0) << "world triangles carry no flags of their own";

    mesh->EnsureUnloaded();
    EXPECT_EQ(mesh->GetMemSize(), 0);
    EXPECT_EQ(g_CollisionMeshManager.GetCurrentMemoryUsage(), before);
    EXPECT_TRUE(g_CollisionMeshManager.ValidateMemorySum());
}

TEST_F(WorldMeshes, ArraysAskedForWhileUnloadedAreMadeAgainByTheLoad)
{
    const uint32_t p =
        AddTriangleList({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 0), V(0, 1, 0), V(0, 0, 1)});
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(p), 0);
    ASSERT_FALSE(mesh->IsLoaded());
    // The optional arrays are requested without the base flag, while the mesh has no triangles.
    // The load that follows must make them for both triangles and not take the earlier request as
    // done.
    mesh->EnsurePrepared(QEL_COLMESH_PLANES | QEL_COLMESH_BOXES);
    mesh->EnsurePrepared(QEL_COLMESH_BASE | QEL_COLMESH_PLANES | QEL_COLMESH_BOXES);
    ASSERT_EQ(mesh->GetTriangleCount(), 2);
    const QelPlane_cl* planes = mesh->GetTrianglePlanes(false);
    ASSERT_NE(planes, nullptr);
    EXPECT_NEAR(planes[1].nx * planes[1].nx + planes[1].ny * planes[1].ny + planes[1].nz * planes[1].nz, 1.0f,
                1e-5f);
    // The second triangle reaches z = 1 and the border adds 1.
    EXPECT_EQ(mesh->GetTriangleBoxes(false)[1].m_iMaxZ, 2);
    EXPECT_EQ(mesh->GetMemSize(), 2 * (36 + 16 + 1 + 24));
}

TEST_F(WorldMeshes, TheCacheLimitUnloadsMeshesAndTheNextUseBuildsThemAgain)
{
    std::vector<QelCollisionMesh_cl*> meshes;
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t p = AddTriangleList({V(0, 0, float(i)), V(1, 0, 0), V(0, 1, 0)});
        meshes.push_back(GetWorldPrimitiveCollisionMesh(int(p), QEL_COLMESH_BASE));
        meshes.back()->EnsurePrepared(QEL_COLMESH_BASE);
    }
    const int64_t saved = g_CollisionMeshManager.GetMemoryLimit();
    // Four meshes of one triangle hold 4 * 36 = 144 bytes, so a limit of 72 leaves room for two.
    // The tables keep the mesh objects, so the raw pointers stay usable after the unloading.
    Quelta::Physics.SetCollisionMeshCacheSize(2 * 36);
    EXPECT_EQ(g_CollisionMeshManager.GetMemoryLimit(), 2 * 36);
    g_CollisionMeshManager.TickFunction(0.0f);
    EXPECT_LE(g_CollisionMeshManager.GetCurrentMemoryUsage(), 2 * 36);
    int loaded = 0;
    for (QelCollisionMesh_cl* mesh : meshes)
        loaded += mesh->IsLoaded() ? 1 : 0;
    EXPECT_LE(loaded, 2);
    for (QelCollisionMesh_cl* mesh : meshes)
    {
        mesh->EnsurePrepared(QEL_COLMESH_BASE);
        EXPECT_EQ(mesh->GetTriangleCount(), 1);
    }
    // The manager is global, so without this the tests that run later would work with a limit of
    // 72 bytes.
    Quelta::Physics.SetCollisionMeshCacheSize(int(saved));
}

TEST_F(WorldMeshes, MeshesGetTheirNamesAndTypesAndPolygonsGetNone)
{
    const uint32_t list = AddTriangleList({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)});
    const uint32_t polygon = AddTriangleList({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)});
    PrimListKind[polygon] = PRIMLIST_FAN;
    EXPECT_EQ(GetWorldPrimitiveMeshType(int(list)), QEL_PRIMITIVETYPE_TRILIST);
    EXPECT_EQ(GetWorldPrimitiveMeshType(int(polygon)), QEL_PRIMITIVETYPE_POLYGON);
    // The primitive type counts before the list kind: the entry still says PRIMLIST_TRIANGLES, yet
    // 128 and 139 give a patch and 140 a heightfield.
    PrimType[list] = 128;
    EXPECT_EQ(GetWorldPrimitiveMeshType(int(list)), QEL_PRIMITIVETYPE_BEZIERPATCH);
    PrimType[list] = 139;
    EXPECT_EQ(GetWorldPrimitiveMeshType(int(list)), QEL_PRIMITIVETYPE_BEZIERPATCH);
    PrimType[list] = 140;
    EXPECT_EQ(GetWorldPrimitiveMeshType(int(list)), QEL_PRIMITIVETYPE_HEIGHTFIELD);
    QelCollisionMesh_cl* heightfield = GetWorldPrimitiveCollisionMesh(int(list), 0);
    EXPECT_STREQ(heightfield->GetFilename(), ("HF000" + std::to_string(list)).c_str());
    // Loading succeeds with zero triangles, so a true result does not mean that there is geometry.
    ASSERT_TRUE(heightfield->EnsureLoaded());
    EXPECT_EQ(heightfield->GetTriangleCount(), 0) << "no heights to build from yet";

    // One assert comes from the polygon, one from the number past the last primitive and two from
    // the unknown type.
    m_iExpectedAsserts = 4;
    EXPECT_EQ(GetWorldPrimitiveCollisionMesh(int(polygon), 0), nullptr) << "polygons are tested directly";
    EXPECT_EQ(GetWorldPrimitiveCollisionMesh(int(NumOfWorldPolys) + 1, 0), nullptr);
    // Type 5 is no type: the mapping and the name assert, the name stays empty.
    ManagedResourcePtr<QelCollisionMesh_cl> unknown = new QelCollisionMesh_cl(QelPrimitiveType_e(5), 1, 1);
    EXPECT_EQ(unknown->GetColMeshType(), QEL_COLMESHTYPE_INVALID);
    EXPECT_STREQ(unknown->GetFilename(), "");
    EXPECT_EQ(unknown->GetPrimitiveBox(), nullptr);
}

} // namespace
