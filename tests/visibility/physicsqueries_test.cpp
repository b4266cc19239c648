// The physics query service on a room of walls: primitive descriptors, the relevant-primitive
// queries with their shared buffer and capacity, the largest free sphere and sphere contact.
#include "roomworld.hpp"

#include <engine/qelapicollisioninfo.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <cmath>
#include <vector>

namespace
{
using vistest::RoomWorldTest;

constexpr const char* kTooMany = "GetRelevantPrimitives: Too many primitives during collision detection "
                                 "found. Use Quelta::Physics::SetMaxSizes to increase the constant.";

class PhysicsQueries : public RoomWorldTest
{
protected:
    void SetUp() override
    {
        RoomWorldTest::SetUp();
        AddRoom(0, 0, 0, 1000, 1000, 1000);
    }
    void TearDown() override
    {
        m_Physics.SetMaxSizes(QelPhysics_cl::DEFAULT_MAX_PRIMITIVES);
        FreeWorldTables();
        g_CollisionMeshManager.PurgeUnusedResources();
        RoomWorldTest::TearDown();
    }
    // A collidable rectangle in the plane x = X facing -x, over y in [y0, y1] and z in [100, 900].
    uint32_t WallX(float x, float y0 = 100, float y1 = 900, bool twoSided = false, uint16_t translucency = 0)
    {
        const uint32_t prim = AddPolygon({{x, y0, 100}, {x, y1, 100}, {x, y1, 900}, {x, y0, 900}}, {1});
        PrimCollisionFlags[prim] = 1;
        PrimCullMode[prim] = twoSided ? 1 : 0;
        PrimTranslucency[prim] = translucency;
        return prim;
    }
    // A collidable one-triangle list in the plane x = X (its mesh's plane faces -x).
    uint32_t TriangleX(float x)
    {
        const uint32_t prim = AddPolygon({{x, 100, 100}, {x, 100, 900}, {x, 900, 100}}, {1});
        PrimListKind[prim] = PRIMLIST_TRIANGLES;
        PrimPlane[prim] = QelPlane_cl();
        PrimCollisionFlags[prim] = 1;
        return prim;
    }
    void Build() { BuildAreaStructures(false); }
    static std::vector<int> Listed(const int* list)
    {
        return list ? std::vector<int>(list + 1, list + 1 + list[0]) : std::vector<int>{};
    }

    // A service of its own, so that the tests' capacities do not reach the engine's.
    QelPhysics_cl m_Physics;
};
} // namespace

TEST_F(PhysicsQueries, DescriptorsGiveEachPrimitiveInItsOwnForm)
{
    const uint32_t wall = WallX(500, 100, 900, true, 3);
    const uint32_t plain = WallX(600);
    const uint32_t list = TriangleX(700);
    Build();

    EXPECT_EQ(m_Physics.GetNumOfPrimitives(), 3);
    EXPECT_EQ(m_Physics.GetPrimitiveColMeshType(0), QEL_COLMESHTYPE_INVALID);
    EXPECT_EQ(m_Physics.GetPrimitiveColMeshType(4), QEL_COLMESHTYPE_INVALID);
    EXPECT_EQ(m_Physics.GetPrimitiveColMeshType(wall), QEL_COLMESHTYPE_POLYGON);
    EXPECT_EQ(m_Physics.GetPrimitiveColMeshType(list), QEL_COLMESHTYPE_TRIARRAY);

    QelColMeshPolygon_t polygon{};
    ASSERT_EQ(m_Physics.GetCollisionMeshPolygon(wall, polygon), 1);
    EXPECT_EQ(polygon.iVertexCount, 4);
    EXPECT_EQ(polygon.iVertexStride, 12);
    EXPECT_EQ(polygon.pPlane, &PrimPlane[wall]);
    EXPECT_EQ(polygon.pBox, &PrimBox[wall]);
    EXPECT_EQ(polygon.iFlags, QEL_COLPOLY_TWOSIDED | QEL_COLPOLY_TRANSLUCENT);
    const VVertex3f& corner = polygon.pVertices[polygon.pVertexIndices[2]];
    EXPECT_EQ(corner.x, 500.0f);
    EXPECT_EQ(corner.y, 900.0f);
    EXPECT_EQ(corner.z, 900.0f);
    ASSERT_EQ(m_Physics.GetCollisionMeshPolygon(plain, polygon), 1);
    EXPECT_EQ(polygon.iFlags, 0);

    QelColMeshTriArray_t array{};
    ASSERT_EQ(m_Physics.GetCollisionMeshTriangleArray(list, array), 1);
    EXPECT_EQ(array.iTriangleCount, 1);
    ASSERT_NE(array.pPlanes, nullptr) << "the world usage flags bring planes";
    EXPECT_NEAR(std::fabs(array.pPlanes[0].nx), 1.0f, 1e-6f);

    // Each form refuses the other kind and numbers outside the world.
    EXPECT_EQ(m_Physics.GetCollisionMeshPolygon(list, polygon), 0);
    EXPECT_EQ(m_Physics.GetCollisionMeshTriangleArray(wall, array), 0);
    EXPECT_EQ(m_Physics.GetCollisionMeshPolygon(0, polygon), 0);
    EXPECT_EQ(m_Physics.GetCollisionMeshTriangleArray(4, array), 0);
}

TEST_F(PhysicsQueries, RelevantPrimitivesFillTheSharedBufferUpToItsCapacity)
{
    std::vector<int> walls;
    for (int i = 0; i < 11; ++i)
        walls.push_back(int(WallX(100.0f + 50.0f * float(i))));
    Build();

    // Nothing there: null, not an empty buffer.
    EXPECT_EQ(m_Physics.GetRelevantPrimitivesFromBoundingBox({10, 10, 10, 20, 20, 20}, 1), nullptr);
    const int from[3] = {20, 500, 500}, to[3] = {30, 500, 500};
    EXPECT_EQ(m_Physics.GetRelevantPrimitives(from, to, {-5, -5, -5, 5, 5, 5}, 1), nullptr);

    m_Physics.SetMaxSizes(10);
    EXPECT_EQ(m_Physics.GetMaxSizes(), 10);
    // Exactly ten walls (x = 100 .. 550) fit.
    const int* ten = m_Physics.GetRelevantPrimitivesFromBoundingBox({90, 0, 0, 560, 1000, 1000}, 1);
    EXPECT_EQ(Listed(ten), std::vector<int>(walls.begin(), walls.begin() + 10));
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    // The sweep through all eleven asks for one too many.
    const int start[3] = {50, 500, 500}, end[3] = {700, 500, 500};
    const int* swept = m_Physics.GetRelevantPrimitives(start, end, {-5, -5, -5, 5, 5, 5}, 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, kTooMany)) << m_Capture.Dump();
    ASSERT_NE(swept, nullptr);
    EXPECT_EQ(swept[0], 10) << "never more than the capacity";

    // The default capacity takes all eleven; the buffer is the same for both forms.
    m_Capture.Clear();
    m_Physics.SetMaxSizes(QelPhysics_cl::DEFAULT_MAX_PRIMITIVES);
    const int* all = m_Physics.GetRelevantPrimitives(start, end, {-5, -5, -5, 5, 5, 5}, 1);
    EXPECT_EQ(Listed(all), walls);
    EXPECT_EQ(m_Physics.GetRelevantPrimitivesFromBoundingBox({90, 0, 0, 110, 1000, 1000}, 1), all);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
}

TEST_F(PhysicsQueries, TheLargestFreeSphereIsTheNearestTriangleInFront)
{
    // The wall 50 in front lies in the first cube (half size 64); the nearer edge of the one at 70
    // lies beyond it.
    const uint32_t near = WallX(550, 200, 900);
    WallX(570, 100, 200);
    Build();
    const int point[3] = {500, 300, 300};
    QelCollisionInfo_t info;
    EXPECT_FLOAT_EQ(m_Physics.GetMaxNoCollisionRadius(point, 1, &info), 50.0f);
    EXPECT_EQ(info.iHit, 1);
    EXPECT_EQ(info.iOtherKind, QEL_COLLISIONOTHER_WORLD);
    EXPECT_FLOAT_EQ(info.fDistance, 50.0f);
    EXPECT_EQ(info.iIndex, int(near));
    EXPECT_EQ(info.iMeshKind, 1);
    EXPECT_FLOAT_EQ(info.vContact.x, 550.0f);
    EXPECT_FLOAT_EQ(info.vContact.y, 300.0f);
    EXPECT_FLOAT_EQ(info.surfacePlane.nx, -1.0f);
}

TEST_F(PhysicsQueries, TheFreeSphereFailsBehindAWallAndFarFromTheWorld)
{
    WallX(550);
    Build();
    // Behind the wall the distance over it is negative and does not count.
    const int behind[3] = {600, 300, 300}, far[3] = {90000, 300, 300};
    for (const int* point : {behind, far})
    {
        QelCollisionInfo_t info;
        info.iHit = 7;
        EXPECT_FLOAT_EQ(m_Physics.GetMaxNoCollisionRadius(point, 1, &info), 32000.0f) << point[0];
        EXPECT_EQ(info.iHit, 0) << "the record stays cleared";
    }
}

TEST_F(PhysicsQueries, TheFreeSphereGrowsItsCubeUntilItFindsATriangle)
{
    // A wall 300 in front of the point: the cubes of 64 and 128 hold nothing, the one of 512 holds it.
    const uint32_t wall = TriangleX(800);
    Build();
    const int point[3] = {500, 200, 200};
    QelCollisionInfo_t info;
    EXPECT_FLOAT_EQ(m_Physics.GetMaxNoCollisionRadius(point, 1, &info), 300.0f);
    EXPECT_EQ(info.iIndex, int(wall));
    EXPECT_EQ(info.iMeshKind, 2);
    EXPECT_FLOAT_EQ(m_Physics.GetMaxNoCollisionRadius(point, 1, nullptr), 300.0f);
}

TEST_F(PhysicsQueries, ASphereTouchesAtExactlyItsRadiusAndKeepsTheFirstOfEqualContacts)
{
    const uint32_t first = WallX(550, 100, 500);
    WallX(550, 500, 900); // the same plane, the shared edge at y = 500: equal distances
    const uint32_t list = TriangleX(700);
    Build();
    QelCollisionInfo_t info;
    // Centre on the edge shared by the two walls, 50 in front.
    const QelVector_cl centre(500, 500, 300);
    EXPECT_EQ(m_Physics.SphereCollidesWithStaticGeometry(centre, 50.0f, 1, nullptr), 1);
    EXPECT_EQ(m_Physics.SphereCollidesWithStaticGeometry(centre, 49.99f, 1, nullptr), 0);
    EXPECT_EQ(m_Physics.SphereCollidesWithStaticGeometry(centre, 49.99f, 1, &info), 0);
    EXPECT_EQ(info.iHit, 0);
    ASSERT_EQ(m_Physics.SphereCollidesWithStaticGeometry(centre, 50.0f, 1, &info), 1);
    EXPECT_FLOAT_EQ(info.fDistance, 50.0f);
    EXPECT_EQ(info.iIndex, int(first));
    EXPECT_EQ(info.iMeshKind, 1);
    EXPECT_EQ(info.iOtherKind, QEL_COLLISIONOTHER_WORLD);
    EXPECT_FLOAT_EQ(info.vContact.x, 550.0f);

    // The triangle list, 20 away, beats the walls 130 away; its key is the triangle's number.
    ASSERT_EQ(m_Physics.SphereCollidesWithStaticGeometry(QelVector_cl(680, 200, 200), 200.0f, 1, &info), 1);
    EXPECT_EQ(info.iIndex, int(list));
    EXPECT_FLOAT_EQ(info.fDistance, 20.0f);
    EXPECT_EQ(info.iKey, 0);
    EXPECT_EQ(info.iMeshKind, 2);

    // Beside the wall's edge the distance is to the edge, not to the plane.
    EXPECT_EQ(m_Physics.SphereCollidesWithStaticGeometry(QelVector_cl(540, 950, 300), 40.0f, 1, nullptr), 0);
    EXPECT_EQ(m_Physics.SphereCollidesWithStaticGeometry(QelVector_cl(540, 930, 300), 40.0f, 1, nullptr), 1);
}

TEST_F(PhysicsQueries, PointToTriangleDistanceIsSignedOverTheTriangleAndToAnEdgeBesideIt)
{
    // The triangle (0,0,0), (10,0,0), (0,10,0), normal +z.
    const VVertex3f a{0, 0, 0}, b{10, 0, 0}, c{0, 10, 0};
    const QelPlane_cl plane(0, 0, 1, 0);
    struct Case
    {
        QelVector_cl point;
        float distance;
        QelVector_cl touch;
    };
    const Case cases[] = {
        {{2, 2, 5}, 5.0f, {2, 2, 0}},                 // over it
        {{2, 2, -3}, -3.0f, {2, 2, 0}},               // behind it
        {{10, 10, 0}, std::sqrt(50.0f), {5, 5, 0}},   // beyond the edge b..c
        {{5, -4, 0}, 4.0f, {5, 0, 0}},                // beyond a..b
        {{-3, 4, 0}, 3.0f, {0, 4, 0}},                // beyond a..c
        {{-3, -4, 0}, 5.0f, {0, 0, 0}},               // beyond the corner a
        {{20, -1, 0}, std::sqrt(101.0f), {10, 0, 0}}, // past the end of a..b
    };
    for (const Case& k : cases)
    {
        QelVector_cl touch;
        EXPECT_NEAR(QelPhysics_cl::PointToTriangleDistance(a, b, c, plane, k.point, touch), k.distance, 1e-5f)
            << k.point.x << "," << k.point.y << "," << k.point.z;
        EXPECT_NEAR((touch - k.touch).GetLength(), 0.0f, 1e-5f) << k.point.x << "," << k.point.y;
    }
}
