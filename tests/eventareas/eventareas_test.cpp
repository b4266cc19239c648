// Event areas and event makers: construction from planes, containment, the clipped integer box, the
// overlap tests, physics settings, the two entity queries, the archive form and deletion with a
// parent; timed and positional makers firing once.
#include "startedcore.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <frame/qelcoremain.hpp>
#include <models/qelcoremodel.hpp>
#include <scene/qelcoreeventarea.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace
{
// An entity that keeps the messages it receives.
class MessageEntity : public QelBaseEntity_cl
{
public:
    // Keeps the id and the first parameter in order of arrival; the second parameter is dropped
    // and the base class is not called, so a test sees exactly what was sent.
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override
    {
        (void)param2;
        m_messages.emplace_back(id, param1);
    }
    std::vector<std::pair<int, intptr_t>> m_messages;
};

// Runs each test on a started core and cleans up after it. Areas and entities that a test creates
// are not deleted by the test itself but in TearDown. m_iExpectedFatals stays 0 unless a test
// provokes a fatal error, so an unexpected one fails the test even if no expectation there looks
// for it.
class EventAreas : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        StartedCoreTest::SetUp();
        m_iSavedFrame = g_FrameState.m_iFrameCounter;
        // Messages captured while the core was starting must not count towards the test's warnings
        // and fatal errors.
        m_Capture.Clear();
    }
    void TearDown() override
    {
        // What the test left behind goes first, areas before entities, while the core that the
        // base class takes down afterwards is still there.
        QelEventArea_cl::ElementManagerDeleteAll();
        Quelta::Game.FreeAllEntities();
        StartedCoreTest::TearDown();
        // Compared last, so a fatal error raised during the clean-up counts too. The comparison is
        // for equality: an expected fatal error that does not come fails the test as well.
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), m_iExpectedFatals) << m_Capture.Dump();
    }
    // The frame counter is global and outlives the fixture; a test that advances it must not shift
    // the frames of the next one.
    void AfterCoreStop() override { g_FrameState.m_iFrameCounter = m_iSavedFrame; }

    // The box -h..h on every axis.
    static QelEventArea_cl* Cube(const char* key, float h)
    {
        // Plane normals point inwards: a point is inside where x*nx + y*ny + z*nz + d >= 0. With h
        // = 10 the first plane gives x + 10 >= 0, so x >= -10, and the second -x + 10 >= 0, so x
        // <= 10. The order matters, since tests address the planes by index: 0 and 1 bound x, 2
        // and 3 bound y, 4 and 5 bound z, the lower side first.
        auto* area = K_NEW QelEventArea_cl(key);
        area->AddPlane(QelPlane_cl(1, 0, 0, h));
        area->AddPlane(QelPlane_cl(-1, 0, 0, h));
        area->AddPlane(QelPlane_cl(0, 1, 0, h));
        area->AddPlane(QelPlane_cl(0, -1, 0, h));
        area->AddPlane(QelPlane_cl(0, 0, 1, h));
        area->AddPlane(QelPlane_cl(0, 0, -1, h));
        return area;
    }
    MessageEntity* CreateMessageEntity(const QelVector_cl& position)
    {
        auto* entity = K_NEW MessageEntity;
        // Init gets the address of a local copy, which keeps the caller's const vector out of its
        // reach.
        QelVector_cl at = position;
        entity->Init(&at, nullptr, nullptr);
        return entity;
    }
    // An entity whose model box is -1..1 (radius r).
    QelBaseEntity_cl* CreateModelEntity(const QelVector_cl& position, float radius = 1.0f)
    {
        // The model is built on the first call and then shared by the test's entities. It has to
        // exist before CreateEntity below, which refers to it by the name "block".
        if (!m_spModel)
        {
            m_spModel =
                K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "block", QelVector_cl());
            m_spModel->GetModel()->m_BoundingBox = QelBoundingBox_cl(-1, -1, -1, 1, 1, 1);
            m_spModel->GetModel()->m_iNumPolygons = 12;
        }
        // The radius belongs to the shared model, so a call with another radius changes it for the
        // entities created earlier as well.
        m_spModel->GetModel()->m_fRadius = radius;
        return Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, "block");
    }

    QelModelInterfacePtr m_spModel;
    int m_iExpectedFatals = 0;
    uint32_t m_iSavedFrame = 0;
};

// Compares exactly, without tolerance, because the box is made of integers. A failure says only
// that some side differs, not which one.
bool SameBox(const BBox_t& box, int x0, int y0, int z0, int x1, int y1, int z1)
{
    return box.m_iMinX == x0 && box.m_iMinY == y0 && box.m_iMinZ == z0 && box.m_iMaxX == x1 &&
           box.m_iMaxY == y1 && box.m_iMaxZ == z1;
}

// The values fill BBox_t in order, so it has to take the three minima before the three maxima.
BBox_t Box(int x0, int y0, int z0, int x1, int y1, int z1)
{
    return BBox_t{x0, y0, z0, x1, y1, z1};
}
} // namespace

// The first three planes bound the octant x, y, z >= 0, which is open towards larger values; the
// fourth one closes it.
TEST_F(EventAreas, AnAreaIsValidFromItsFourthPlane)
{
    auto* area = K_NEW QelEventArea_cl("wedge");
    // With no plane to measure against, a large positive distance comes back, so the point looks
    // far inside rather than outside.
    EXPECT_EQ(area->GetPointDistance(QelVector_cl(5, 5, 5)), 1e9f) << "no planes";
    EXPECT_EQ(area->AddPlane(QelPlane_cl(1, 0, 0, 0)), 0);
    EXPECT_EQ(area->AddPlane(QelPlane_cl(0, 1, 0, 0)), 1);
    EXPECT_EQ(area->AddPlane(QelPlane_cl(0, 0, 1, 0)), 2);
    EXPECT_EQ(area->IsValid(), 0);
    // Its box 2..4 lies inside all three half-spaces, so the empty query below can only come from
    // the missing fourth plane.
    QelBaseEntity_cl* inside = CreateModelEntity(QelVector_cl(3, 3, 3));
    area->ResetQuery();
    EXPECT_EQ(area->QueryEntitiesInArea(), nullptr) << "three planes collect nothing";
    EXPECT_EQ(area->Overlaps(Box(2, 2, 2, 4, 4, 4)), 1) << "the planes there are still answer";
    EXPECT_EQ(area->Overlaps(Box(-4, 2, 2, -2, 4, 4)), 0);

    // x + y + z <= 10 closes the tetrahedron.
    EXPECT_EQ(area->AddPlaneByPoints(QelVector_cl(10, 0, 0), QelVector_cl(0, 10, 0), QelVector_cl(0, 0, 10)),
              3);
    // For these three points (b - a) x (c - a) is (100, 100, 100), which points away from the
    // origin. The area keeps the opposite side, the one with the origin, as the positive distance
    // at (1, 1, 1) shows.
    EXPECT_EQ(area->IsValid(), 1);
    EXPECT_NEAR(area->GetPointDistance(QelVector_cl(1, 1, 1)), 1.0f, 1e-5f);
    // The distance is the smallest of the signed plane distances. At (5, 5, 5) three planes give 5
    // and the slanted one (10 - 15) / sqrt(3), about -2.89, so the negative one decides.
    EXPECT_NEAR(area->GetPointDistance(QelVector_cl(5, 5, 5)), -5.0f / std::sqrt(3.0f), 1e-4f);
    EXPECT_EQ(area->GetPointDistance(QelVector_cl(0, 2, 2)), 0.0f) << "on a plane";
    EXPECT_LT(area->GetPointDistance(QelVector_cl(-1, 2, 2)), 0.0f);
    area->ResetQuery();
    // Partial overlap is enough: the box corner (2, 2, 2) sums to 6 and is inside, while (4, 4, 4)
    // sums to 12 and is not.
    EXPECT_EQ(area->QueryEntitiesInArea(), inside);
    EXPECT_EQ(area->QueryEntitiesInArea(), nullptr);

    // Plane access.
    ASSERT_NE(area->GetPlane(2), nullptr);
    EXPECT_EQ(area->GetPlane(2)->nz, 1.0f);
    EXPECT_EQ(area->ReplacePlane(0, QelPlane_cl(1, 0, 0, 1)), 1);
    EXPECT_EQ(area->GetPlane(0)->d, 1.0f);
    EXPECT_EQ(area->GetPlane(4), nullptr);
    EXPECT_EQ(area->ReplacePlane(-1, QelPlane_cl()), 0);
    // One assert for each bad index above: GetPlane(4), one past the last of four planes, and
    // ReplacePlane(-1).
    m_iExpectedAsserts = 2;
    EXPECT_STREQ(area->GetKey(), "wedge");
    EXPECT_EQ(area->GetNumberOfPlanes(), 4);
}

TEST_F(EventAreas, TheIntegerBoxComesFromClippingThePlanes)
{
    // Truncation toward zero: a cube of 10.5 has the box -10..10.
    QelEventArea_cl* cube = Cube("cube", 10.5f);
    EXPECT_TRUE(SameBox(*cube->GetSimpleBoundingBox(), -10, -10, -10, 10, 10, 10));
    QelBoundingBox_cl floatBox;
    cube->GetBoundingBox(floatBox);
    // The float box carries the truncated integers, not the real face at -10.5.
    EXPECT_EQ(floatBox.m_vMin.x, -10.0f);
    EXPECT_EQ(floatBox.m_vMax.z, 10.0f);

    // A slanted face for y <= 10.5: 0.6 x + 0.8 y <= 12.4 reaches y = 23.375 at x = -10.5.
    cube->ReplacePlane(3, QelPlane_cl(-0.6f, -0.8f, 0, 12.4f));
    // ReplacePlane has to make the box be computed anew, since it was already asked for with the
    // old planes. Plane 3 is the upper y face.
    EXPECT_TRUE(SameBox(*cube->GetSimpleBoundingBox(), -10, -10, -10, 10, 23, 10));
    cube->ReplacePlane(2, QelPlane_cl(0, 1, 0, 0)); // y >= 0
    EXPECT_TRUE(SameBox(*cube->GetSimpleBoundingBox(), -10, 0, -10, 10, 23, 10));
    cube->ReplacePlane(0, QelPlane_cl(1, 0, 0, 0)); // x >= 0: y reaches 15.5 at x = 0
    // The upper x side stays at 10: at x = 10.5 the slanted face still allows y up to (12.4 - 6.3)
    // / 0.8 = 7.625, above the lower face y = 0.
    EXPECT_TRUE(SameBox(*cube->GetSimpleBoundingBox(), 0, 0, -10, 10, 15, 10));

    // Without planes the box stays empty; planes that leave nothing give an empty box too.
    auto* empty = K_NEW QelEventArea_cl("empty");
    // An empty box is inverted, its minima above its maxima, so no box can overlap it. The maxima
    // are the negated largest int, not the smallest int.
    EXPECT_TRUE(SameBox(*empty->GetSimpleBoundingBox(), 2147483647, 2147483647, 2147483647, -2147483647,
                        -2147483647, -2147483647));
    EXPECT_EQ(empty->Overlaps(Box(0, 0, 0, 1, 1, 1)), 0);
    empty->AddPlane(QelPlane_cl(1, 0, 0, -5));  // x >= 5
    empty->AddPlane(QelPlane_cl(-1, 0, 0, -5)); // x <= -5
    EXPECT_TRUE(SameBox(*empty->GetSimpleBoundingBox(), 2147483647, 2147483647, 2147483647, -2147483647,
                        -2147483647, -2147483647));
}

TEST_F(EventAreas, ClippingKeepsTheInnerSideAndStopsAtTheWorkingPolygonsLimit)
{
    EventAreaPolygon_t square{};
    const double xs[4] = {0, 2, 2, 0}, ys[4] = {0, 0, 2, 2};
    for (int i = 0; i < 4; ++i)
    {
        square.x[i] = xs[i];
        square.y[i] = ys[i];
    }
    square.iVertexCount = 4;
    EventAreaPolygon_t out{};
    // Traced from vertex 0: (0, 0) is outside, the edge to (2, 0) crosses at (1, 0), both vertices
    // at x = 2 are kept, and the edge back to (0, 2) crosses at (1, 2). The result therefore
    // starts with a crossing and not with an old vertex.
    ASSERT_TRUE(ClipEventAreaPolygon(square, QelPlane_cl(1, 0, 0, -1), out)); // x >= 1
    ASSERT_EQ(out.iVertexCount, 4);
    const double expectX[4] = {1, 2, 2, 1}, expectY[4] = {0, 0, 2, 2};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_DOUBLE_EQ(out.x[i], expectX[i]) << i;
        EXPECT_DOUBLE_EQ(out.y[i], expectY[i]) << i;
    }
    // A vertex on the plane counts as inside: the edge x = 0 survives (with its corners repeated as
    // the crossings of the edges leaving it).
    ASSERT_TRUE(ClipEventAreaPolygon(square, QelPlane_cl(-1, 0, 0, 0), out)); // x <= 0
    // The four are (0, 0) itself, the crossing at (0, 0), the crossing at (0, 2) and (0, 2)
    // itself: a polygon without area, which still counts as a result.
    ASSERT_EQ(out.iVertexCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out.x[i], 0.0) << i;
    EXPECT_EQ(out.y[0], 0.0);
    EXPECT_EQ(out.y[3], 2.0);
    // The output still holds four vertices from the call before, so a clip that leaves nothing
    // must set the count back to 0 besides returning false.
    EXPECT_FALSE(ClipEventAreaPolygon(square, QelPlane_cl(1, 0, 0, -3), out));
    EXPECT_EQ(out.iVertexCount, 0);

    // A 64-gon cut at one corner would need a 65th vertex: the fatal error, and nothing past 64.
    EventAreaPolygon_t full{};
    for (int i = 0; i < QEL_EVENTAREAPOLYGON_MAXVERTICES; ++i)
    {
        const double angle = 2.0 * 3.14159265358979 * i / QEL_EVENTAREAPOLYGON_MAXVERTICES;
        full.x[i] = 100.0 * std::cos(angle);
        full.y[i] = 100.0 * std::sin(angle);
    }
    full.iVertexCount = QEL_EVENTAREAPOLYGON_MAXVERTICES;
    // Vertex 0 lies at x = 100 and its neighbours at 100 * cos(5.625 degrees), about 99.52. Only
    // vertex 0 is cut off and two crossings replace it: 64 - 1 + 2 = 65.
    ASSERT_TRUE(ClipEventAreaPolygon(full, QelPlane_cl(-1, 0, 0, 99.9f), out)); // x <= 99.9
    EXPECT_EQ(out.iVertexCount, QEL_EVENTAREAPOLYGON_MAXVERTICES);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "QEL_EVENTAREAPOLYGON_MAXVERTICES too low."))
        << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "81")) << m_Capture.Dump();
    // A count of one also means that both texts looked for above stand in the same message.
    m_iExpectedFatals = 1;
}

TEST_F(EventAreas, BoxesAndSpheresOverlapByTheBoxFirstAndThenThePlanes)
{
    QelEventArea_cl* cube = Cube("cube", 10.0f);
    // 0.6 x + 0.8 y <= 10 cuts the corner at (10, 10).
    cube->AddPlane(QelPlane_cl(-0.6f, -0.8f, 0, 10));
    EXPECT_EQ(cube->Overlaps(Box(10, 0, 0, 12, 2, 2)), 1) << "touching on a face";
    EXPECT_EQ(cube->Overlaps(Box(11, 0, 0, 12, 2, 2)), 0) << "beyond the box";
    // The corner nearest to the inner side is (9, 9) with 5.4 + 7.2 = 12.6, more than 10. For the
    // next box it is (7, 7) with 9.8, which is enough.
    EXPECT_EQ(cube->Overlaps(Box(9, 9, 0, 10, 10, 1)), 0) << "inside the box but behind the slanted plane";
    EXPECT_EQ(cube->Overlaps(Box(7, 7, 0, 10, 10, 1)), 1) << "a corner on the inner side";
    EXPECT_EQ(cube->Overlaps(QelBoundingBox_cl(-1.2f, -1, -1, 1, 1, 1)), 1);

    BSphere_t sphere;
    sphere.m_vCenter = QelVector_cl(0, 0, 13);
    sphere.m_fRadius = 3.0f;
    EXPECT_EQ(cube->Overlaps(sphere), 1) << "the surface just touches z = 10";
    sphere.m_fRadius = 2.9f;
    EXPECT_EQ(cube->Overlaps(sphere), 0);
    // The centre gives 12.6 against 10, so it lies 2.6 outside the plane although the cube's box
    // contains it.
    sphere.m_vCenter = QelVector_cl(9, 9, 0);
    sphere.m_fRadius = 0.5f;
    EXPECT_EQ(cube->Overlaps(sphere), 0) << "in the box, beyond the slanted plane by more than the radius";
    sphere.m_fRadius = 3.0f;
    EXPECT_EQ(cube->Overlaps(sphere), 1) << "2.6 beyond the plane, radius 3";
}

TEST_F(EventAreas, PhysicsSettings)
{
    QelEventArea_cl* area = Cube("wind", 5);
    EXPECT_EQ(area->IsPhysicsDefined(), 0);
    area->SetPhysics_Force(QelVector_cl(1, 2, 3));
    EXPECT_EQ(area->IsPhysicsDefined(), 1);
    EXPECT_EQ(area->GetForce().y, 2.0f);
    area->SetPhysics_Force(QelVector_cl());
    EXPECT_EQ(area->GetForce().IsNonZero(), 0);
    EXPECT_EQ(area->IsPhysicsDefined(), 1) << "a zero force leaves the physics flag";
    area->SetPhysics_Gravity(QelVector_cl(0, 0, -5));
    EXPECT_EQ(area->IsGravityDefined(), 1);
    // Clears just the gravity flag. The vector stays readable, so a caller must ask
    // IsGravityDefined before using GetGravity.
    area->SetPhysics_DisableGravity();
    EXPECT_EQ(area->IsGravityDefined(), 0);
    EXPECT_EQ(area->IsPhysicsDefined(), 1);
    EXPECT_EQ(area->GetGravity().z, -5.0f);
    // A second area, so that the physics flag can come from the custom setting alone.
    QelEventArea_cl* custom = Cube("custom", 5);
    custom->SetPhysics_EnableCustom();
    EXPECT_EQ(custom->IsCustomPhysicsEnabled(), 1);
    EXPECT_EQ(custom->IsPhysicsDefined(), 1);
    // The base implementation has to accept a null entity; the check is merely that the call
    // returns.
    custom->PhysicsFunction(nullptr, 1.0f);
}

TEST_F(EventAreas, TheEntitiesInsideAnAreaAndTheAreasAroundAnEntity)
{
    QelEventArea_cl* room = Cube("room", 10);
    QelEventArea_cl* hall = Cube("hall", 10);
    hall->AddPlane(QelPlane_cl(1, 0, 0, -5)); // x >= 5
    hall->SetPhysics_Force(QelVector_cl(1, 0, 0));
    QelBaseEntity_cl* a = CreateModelEntity(QelVector_cl(0, 0, 0));
    // Created between two entities that are inside, so the query has to skip over it and go on.
    QelBaseEntity_cl* outside = CreateModelEntity(QelVector_cl(50, 0, 0));
    QelBaseEntity_cl* b = CreateModelEntity(QelVector_cl(6, 0, 0));
    QelBaseEntity_cl* edge = CreateModelEntity(QelVector_cl(10.5f, 0, 0)); // its box reaches 9.5
    // Its position is inside the room, yet the room's query does not return it: without a model it
    // is not collected.
    QelBaseEntity_cl* noModel = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1, 1, 1));
    (void)outside;
    (void)noModel;
    ++g_FrameState.m_iFrameCounter;

    // The reset takes the snapshot and each query call hands out the next entity, here in order of
    // creation.
    room->ResetQuery();
    EXPECT_EQ(room->QueryEntitiesInArea(), a);
    EXPECT_EQ(room->QueryEntitiesInArea(), b);
    EXPECT_EQ(room->QueryEntitiesInArea(), edge);
    EXPECT_EQ(room->QueryEntitiesInArea(), nullptr);
    EXPECT_EQ(room->QueryEntitiesInArea(), nullptr) << "the snapshot is gone";

    // An entity freed after the reset gives null in its place; the later ones still come.
    room->ResetQuery();
    // The snapshot notices that its entity is gone. Null therefore does not prove the end of the
    // list: a loop that stops at the first null would see a but not edge.
    b->Free();
    EXPECT_EQ(room->QueryEntitiesInArea(), a);
    EXPECT_EQ(room->QueryEntitiesInArea(), nullptr);
    EXPECT_EQ(room->QueryEntitiesInArea(), edge);
    EXPECT_EQ(room->QueryEntitiesInArea(), nullptr);

    // Areas around an entity: by its position, widened by its model's radius times its scale.
    int32_t out[8];
    // The first word of the output is the count and the area numbers follow it; the 8 is the size
    // in words including the count. Entity a is 5 units outside the hall and its radius is 1, so
    // only the room counts.
    EXPECT_TRUE(GetEventAreasContainingEntity(int(a->GetNumber()), out, 8, false));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], int32_t(room->GetNumber()));
    QelBaseEntity_cl* c = CreateModelEntity(QelVector_cl(4.5f, 0, 0), 1.0f);
    EXPECT_TRUE(GetEventAreasContainingEntity(int(c->GetNumber()), out, 8, false));
    EXPECT_EQ(out[0], 2) << "half a unit outside the hall, but its radius reaches in";
    // The room has no physics settings and drops out; the hall got a force above.
    EXPECT_TRUE(GetEventAreasContainingEntity(int(c->GetNumber()), out, 8, true));
    EXPECT_EQ(out[0], 1) << "physics only";
    EXPECT_EQ(out[1], int32_t(hall->GetNumber()));
    c->ResetEventAreasQuery(1);
    EXPECT_EQ(c->QueryEventAreas(), hall);
    EXPECT_EQ(c->QueryEventAreas(), nullptr);

    // An entity exactly on the boundary, without a model, is not inside.
    QelBaseEntity_cl* onWall = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(10, 0, 0));
    // Distance 0 with radius 0 is not enough here, whereas a box or sphere that just touches an
    // area does overlap it.
    EXPECT_FALSE(GetEventAreasContainingEntity(int(onWall->GetNumber()), out, 8, false));
    EXPECT_EQ(out[0], 0);
}

TEST_F(EventAreas, TheAreasAroundAnEntityStayWithinTheQueryBuffer)
{
    // More areas around the entity than its 256-word buffer holds (the count and 255 indices).
    for (int i = 0; i < 300; ++i)
        Cube("nest", 10.0f + float(i));
    QelBaseEntity_cl* inside = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl());
    int32_t out[9];
    // The function is told of 8 words although the array has 9, so a write past the limit would
    // show in this one.
    out[8] = -7; // a guard word past the room given
    EXPECT_TRUE(GetEventAreasContainingEntity(int(inside->GetNumber()), out, 8, false));
    EXPECT_EQ(out[0], 7);
    // The seventh area has number 6 because numbering starts at 0, which needs an element table
    // without areas left from earlier tests.
    EXPECT_EQ(out[7], 6) << "the first areas in element order";
    EXPECT_EQ(out[8], -7);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "more event areas than its query holds"))
        << m_Capture.Dump();
    // Once per world: not again in this one, again in the next (each world load starts the core).
    const int warnings = m_Capture.Count(qtest::kWarning);
    GetEventAreasContainingEntity(int(inside->GetNumber()), out, 8, false);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), warnings);
    // The warning is tied to this count, so raising it stands in for loading another world.
    ++g_FrameState.m_iCoreStartCount;
    GetEventAreasContainingEntity(int(inside->GetNumber()), out, 8, false);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), warnings + 1);

    inside->ResetEventAreasQuery(0);
    int found = 0;
    while (inside->QueryEventAreas())
        ++found;
    // One of the buffer's 256 words holds the count, so 255 of the 300 areas are found.
    EXPECT_EQ(found, QelBaseEntity_cl::EVENT_AREA_QUERY_WORDS - 1);
}

TEST_F(EventAreas, TheAreasAroundAnEntityAcceptEveryNumberOfTheTables)
{
    // The tables hold entity numbers 1 to their capacity; the last one's empty slot lies at the
    // origin, inside the room. Past it nothing is read (the sanitizer would report it).
    QelEventArea_cl* room = Cube("room", 10);
    int32_t out[8];
    const int last = int(g_iEntityTableCapacity);
    ASSERT_GT(last, 0);
    EXPECT_TRUE(GetEventAreasContainingEntity(last, out, 8, false));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], int32_t(room->GetNumber()));
    for (int outside : {last + 1, 0, -1})
    {
        // A rejected number still writes a count of 0, replacing the 1 from the call before, so a
        // caller that looks only at the count finds no areas.
        EXPECT_FALSE(GetEventAreasContainingEntity(outside, out, 8, false)) << outside;
        EXPECT_EQ(out[0], 0) << outside;
    }
}

TEST_F(EventAreas, AnAreaRoundTripsThroughAnArchive)
{
    QelEventArea_cl* area = Cube("vault", 4);
    area->SetPhysics_Gravity(QelVector_cl(0, 0, 2));
    area->SetPhysics_Force(QelVector_cl(1, 0, 0));
    area->SetPhysics_EnableCustom();
    VTypeManager types;
    types.RegisterModule(&g_QueltaEngineModule);
    VMemoryOutStream out;
    {
        // The block ends the writing archive's life before the stream's data is read below.
        VArchive archive(&out, &types);
        archive << static_cast<const VTypedObject*>(area);
        archive.Close();
    }
    const unsigned int before = QelEventArea_cl::ElementManagerGetUsedCount();
    VMemoryInStream in(out.GetData(), out.GetSize());
    VArchive archive(&in, &types);
    archive.SetLoadingVersion(11);
    QelEventArea_cl* read = nullptr;
    // Reading creates a new area next to the original one, with a slot and number of its own.
    archive >> read;
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(archive.HasFailed());
    EXPECT_EQ(QelEventArea_cl::ElementManagerGetUsedCount(), before + 1) << "the read area is listed";
    EXPECT_EQ(QelEventArea_cl::ElementManagerGet(read->GetNumber()), read);
    EXPECT_STREQ(read->GetKey(), "vault");
    EXPECT_EQ(read->GetNumberOfPlanes(), 6);
    EXPECT_EQ(read->IsValid(), 1);
    // The last plane added is still the last one, so the order of the planes survives the round
    // trip.
    EXPECT_EQ(read->GetPlane(5)->nz, -1.0f);
    EXPECT_EQ(read->GetGravity().z, 2.0f);
    EXPECT_EQ(read->GetForce().x, 1.0f);
    EXPECT_EQ(read->IsGravityDefined(), 1);
    EXPECT_EQ(read->IsCustomPhysicsEnabled(), 1);
    EXPECT_TRUE(SameBox(*read->GetSimpleBoundingBox(), -4, -4, -4, 4, 4, 4));

    // A truncated archive fails the reading instead of reading planes that are not there.
    std::vector<uint8_t> cut(out.GetData(), out.GetData() + out.GetSize() - 20);
    VMemoryInStream shortIn(cut.data(), cut.size());
    VArchive shortArchive(&shortIn, &types);
    shortArchive.SetLoadingVersion(11);
    QelEventArea_cl* broken = nullptr;
    shortArchive >> broken;
    // A failed read gives null, marks the archive as failed and must not leave a half-read area in
    // the element table.
    EXPECT_EQ(broken, nullptr);
    EXPECT_TRUE(shortArchive.HasFailed());
    EXPECT_EQ(QelEventArea_cl::ElementManagerGetUsedCount(), before + 1) << "the failed area left its slot";
}

TEST_F(EventAreas, AnAreaOnAnEntityGoesWithIt)
{
    QelBaseEntity_cl* owner = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl());
    QelEventArea_cl* area = Cube("carried", 3);
    area->ModSysConnect(owner);
    // Fetched now because the area is deleted together with its owner; afterwards the pointer must
    // not be used, and the table is asked by number instead.
    const unsigned int slot = area->GetNumber();
    owner->SetPosition(100, 0, 0);
    EXPECT_GT(area->GetPointDistance(QelVector_cl()), 0.0f) << "an area does not follow its parent";
    owner->Free();
    EXPECT_EQ(QelEventArea_cl::ElementTableAt(slot), nullptr);
    EXPECT_EQ(QelEventArea_cl::ElementManagerGetUsedCount(), 0u);
}

TEST_F(EventAreas, ATimedMakerFiresOnceAtItsTime)
{
    MessageEntity* entity = CreateMessageEntity(QelVector_cl());
    Quelta::Timer.SetTime(10.0f);
    QelEventMaker_cl& maker = entity->Event(0);
    // The time is a delay from now: set at 10, the maker is due at 12.5. The second argument
    // becomes the message's parameter.
    maker.Set(2.5f, 7);
    EXPECT_TRUE(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_HAS_EVENTS);
    EXPECT_EQ(maker.GetMode(), QelEventMaker_cl::MODE_TIMED);
    maker.HandleTime(12.4f);
    EXPECT_TRUE(entity->m_messages.empty());
    // The due time itself already fires; it need not be passed.
    maker.HandleTime(12.5f);
    ASSERT_EQ(entity->m_messages.size(), 1u);
    EXPECT_EQ(entity->m_messages[0], std::make_pair(QEL_MSG_EVENTMAKER, intptr_t(7)));
    EXPECT_EQ(maker.IsActive(), 0);
    // Once fired, the maker is disarmed, so neither a later time nor a direct Handle sends the
    // message again.
    maker.HandleTime(20.0f);
    maker.Handle();
    EXPECT_EQ(entity->m_messages.size(), 1u) << "once";

    // Written with 2.5 s left and read back 10 s later, a maker fires 2.5 s after the read.
    auto* loose = K_NEW QelEventMaker_cl;
    // This maker belongs to no entity, so the test deletes it and the one read back. The archive
    // has to keep the remaining 2.5 s rather than the due time 12.5, which would already be past
    // at 20.
    loose->Set(2.5f, 3);
    VTypeManager types;
    types.RegisterModule(&g_QueltaEngineModule);
    VMemoryOutStream out;
    {
        VArchive archive(&out, &types);
        archive << static_cast<const VTypedObject*>(loose);
        archive.Close();
    }
    delete loose;
    Quelta::Timer.SetTime(20.0f);
    VMemoryInStream in(out.GetData(), out.GetSize());
    VArchive archive(&in, &types);
    archive.SetLoadingVersion(11);
    QelEventMaker_cl* read = nullptr;
    archive >> read;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetMode(), QelEventMaker_cl::MODE_TIMED);
    // The maker read back has no receiver until it gets an owner.
    read->SetOwner(entity);
    read->HandleTime(22.4f);
    EXPECT_EQ(entity->m_messages.size(), 1u);
    read->HandleTime(22.5f);
    ASSERT_EQ(entity->m_messages.size(), 2u);
    EXPECT_EQ(entity->m_messages[1].second, 3);
    delete read;
    // The timer is global, so the times set here must not carry over into later tests.
    Quelta::Timer.Init();
}

TEST_F(EventAreas, APositionalMakerFiresWhenAMoveReachesItsTarget)
{
    MessageEntity* entity = CreateMessageEntity(QelVector_cl());
    QelEventMaker_cl& maker = entity->Event(1);
    const QelVector_cl start(0, 0, 0), motion(2, 0, 0);
    struct Case
    {
        QelVector_cl target;
        int reached;
    };
    // Reached means on the line of the motion and no farther from the start than the motion is
    // long, on either side: -1 counts although it lies behind the start, and so does the end point
    // 2. The target (1, 1, 0) is off the line, and 2.3 and 3 are too far.
    const Case cases[] = {{QelVector_cl(1, 0, 0), 1}, {QelVector_cl(-1, 0, 0), 1},
                          {QelVector_cl(1, 1, 0), 0}, {QelVector_cl(3, 0, 0), 0},
                          {QelVector_cl(2, 0, 0), 1}, {QelVector_cl(2.3f, 0, 0), 0}};
    for (const Case& c : cases)
    {
        // Each Set arms the maker anew. Asking IsPositionReached neither fires nor disarms it: the
        // single message counted further down comes from HandlePos.
        maker.Set(c.target, 1);
        EXPECT_EQ(maker.IsPositionReached(start, motion), c.reached) << c.target.ToString().GetSafeStr();
    }
    maker.Set(QelVector_cl(), 1);
    EXPECT_EQ(maker.IsPositionReached(start, QelVector_cl()), 1) << "the target at the start, no motion";

    maker.Set(QelVector_cl(1.5f, 0, 0), 4);
    // From x = 5 the target is 3.5 away and the motion is 2 long. The miss leaves the maker armed
    // for the next call.
    EXPECT_EQ(maker.HandlePos(entity, QelVector_cl(5, 0, 0), motion), 0) << "another start: not reached";
    EXPECT_EQ(maker.HandlePos(entity, start, motion), 1);
    EXPECT_EQ(entity->GetPosition().x, 1.5f) << "the entity is put onto the target";
    // Measured from the start to the target, not the length of the motion: 1.5 of 2, and the
    // remaining 0.5 is not carried out.
    EXPECT_EQ(maker.GetLastDistance(), 1.5f);
    ASSERT_EQ(entity->m_messages.size(), 1u);
    EXPECT_EQ(entity->m_messages[0], std::make_pair(QEL_MSG_EVENTMAKER, intptr_t(4)));
    EXPECT_EQ(maker.HandlePos(entity, start, motion), 0) << "once";

    // Parameter 0: the entity is moved and the maker disarmed, silently.
    maker.Set(QelVector_cl(0, 0, 1), 0);
    // The return value reports the arrival, not a message: it is 1 here although nothing is sent.
    EXPECT_EQ(maker.HandlePos(entity, QelVector_cl(0, 0, 0), QelVector_cl(0, 0, 1)), 1);
    EXPECT_EQ(entity->GetPosition().z, 1.0f);
    EXPECT_EQ(entity->m_messages.size(), 1u);
    EXPECT_EQ(maker.IsActive(), 0);
}
