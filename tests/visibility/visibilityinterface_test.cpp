// The host's visibility interface: the custom view-frustum portal and the area handles.
#include "roomworld.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivisibility.hpp>

#include <frame/qelcoremain.hpp>

#include <algorithm>
#include <climits>
#include <vector>

namespace
{
using vistest::RoomWorldTest;

TEST(ViewFrustumPortal, DefinitionsCheckTheirVerticesAndKeepTheOldPortalOnFailure)
{
    qtest::MessageCapture capture;
    QelVisibility_cl visibility;
    std::vector<QelVector_cl> vertices(64);
    for (int i = 0; i < 64; ++i)
        vertices[size_t(i)].Set(float(i), float(2 * i), float(3 * i));
    // A valid portal of four vertices, which the refused definitions below must leave in place.
    ASSERT_EQ(visibility.DefineViewFrustumPortal(4, vertices.data()), 1);

    // Too many vertices, a negative count and a null pointer are refused and leave the count at 4.
    // 63 is the largest count accepted, and 0 succeeds by emptying the portal. Starting at element
    // 1, the 63 vertices end exactly at the end of the array.
    struct Case
    {
        int count;
        const QelVector_cl* vertices;
        int result;
        unsigned int countAfter;
    } const cases[] = {
        {64, vertices.data(), 0, 4},      {-1, vertices.data(), 0, 4}, {3, nullptr, 0, 4},
        {63, vertices.data() + 1, 1, 63}, {0, vertices.data(), 1, 0},
    };
    // Each refused call raises one assert. They are added up here and compared with the captured
    // messages at the end.
    int asserts = 0;
    for (const Case& c : cases)
    {
        EXPECT_EQ(visibility.DefineViewFrustumPortal(c.count, c.vertices), c.result) << c.count;
        EXPECT_EQ(visibility.GetNumViewFrustumPortalVertices(), c.countAfter) << c.count;
        asserts += c.result ? 0 : 1;
    }
    // The portal starts at source vertex 5, so its vertex 2 is source vertex 7, which is (7, 14,
    // 21).
    visibility.DefineViewFrustumPortal(3, vertices.data() + 5);
    QelVector_cl out(-1, -1, -1);
    visibility.GetViewFrustumPortalVertex(2, out);
    EXPECT_EQ(out.x, 7.0f);
    EXPECT_EQ(out.z, 21.0f);
    // Index 3 is one past the last of three vertices: the call must assert and leave the output as
    // it was.
    QelVector_cl untouched(-1, -1, -1);
    visibility.GetViewFrustumPortalVertex(3, untouched);
    EXPECT_EQ(untouched.x, -1.0f);
    ++asserts;
    EXPECT_EQ(visibility.SetViewFrustumPortalVertex(1, QelVector_cl(4, 5, 6)), 1);
    visibility.GetViewFrustumPortalVertex(1, out);
    EXPECT_EQ(out.x, 4.0f);
    EXPECT_EQ(out.z, 6.0f);
    // Writing one past the end is refused and must not make the portal grow.
    EXPECT_EQ(visibility.SetViewFrustumPortalVertex(3, QelVector_cl(4, 5, 6)), 0);
    ++asserts;
    EXPECT_EQ(visibility.GetNumViewFrustumPortalVertices(), 3u);
    visibility.UndefineViewFrustumPortal();
    EXPECT_EQ(visibility.GetNumViewFrustumPortalVertices(), 0u);
    EXPECT_EQ(capture.Count(qtest::kAssert), asserts) << capture.Dump();
}

class VisibilityAreas : public RoomWorldTest
{
protected:
    // Three rooms in a row: 1 - 2 - 3, doors both ways; room 2 references primitives in its flat
    // range and, with split trees, in its tree.
    void Build(bool splitTrees = false)
    {
        AddRoom(0, 0, 0, 1000, 1000, 1000);
        AddRoom(1000, 0, 0, 2000, 1000, 1000);
        AddRoom(2000, 0, 0, 3000, 1000, 1000);
        // This order puts the portals from 2 to 1 and from 2 to 3 next to each other, as
        // FinishRooms needs. It also makes room 1 the first neighbour of room 2 and room 3 the
        // second.
        AddDoorX(1, 2, 1000, 400, 600, 0, 300);
        AddDoorX(2, 3, 2000, 400, 600, 0, 300);
        // The triangles are 30 wide and 40 apart; the last spans x = 1860 to 1890, so all of them
        // lie inside room 2.
        for (int i = 0; i < 20; ++i)
            AddPolygon(
                {{1100.0f + 40 * i, 100, 10}, {1100.0f + 40 * i, 130, 10}, {1130.0f + 40 * i, 130, 10}}, {2});
        AddPolygon({{100, 100, 10}, {100, 130, 10}, {130, 130, 10}}, {1});
        BuildAreaStructures(splitTrees);
    }
    std::vector<int> Primitives(unsigned int area, int max)
    {
        // No primitive has the number -7, so the first slot after the returned count shows whether
        // the call wrote too far. The buffer must stay larger than the number of primitives in a
        // room.
        std::vector<int> out(64, -7);
        const int n = QelVisibilityArea_cl(area).GetAssignedPrimitives(out.data(), max);
        EXPECT_EQ(out[size_t(std::max(n, 0))], -7) << "written beyond the count";
        return std::vector<int>(out.begin(), out.begin() + std::max(n, 0));
    }
};
} // namespace

TEST_F(VisibilityAreas, HandlesAnswerForTheAreasOfTheLoadedWorld)
{
    Build(false);
    VisAreas[2].m_fLastTimeVisible = 12.5f;
    // Only ids 1 to 3 exist. 0, 4 (one past the last) and 70000 (more than 16 bits hold) must all
    // answer as no area, with zeros.
    struct Case
    {
        unsigned int id;
        int valid, neighbours, firstNeighbour;
        float lastTime;
    } const cases[] = {{0, 0, 0, 0, 0.0f}, {1, 1, 1, 2, 0.0f}, {2, 1, 2, 1, 12.5f},
                       {3, 1, 1, 2, 0.0f}, {4, 0, 0, 0, 0.0f}, {70000, 0, 0, 0, 0.0f}};
    for (const Case& c : cases)
    {
        const QelVisibilityArea_cl area(c.id);
        EXPECT_EQ(area.IsValid(), c.valid) << c.id;
        EXPECT_EQ(area.GetNumNeighborAreas(), c.neighbours) << c.id;
        EXPECT_EQ(area.GetLastTimeVisible(), c.lastTime) << c.id;
        EXPECT_EQ(area.GetNeighborAreaID(0), c.firstNeighbour) << c.id;
        // A null buffer with -1 asks for the count alone.
        EXPECT_EQ(area.GetAssignedPrimitives(nullptr, -1), c.id == 2 ? 20 : c.id == 1 ? 1 : 0) << c.id;
        EXPECT_EQ(area.GetAssignedEntities(nullptr, -1), 0) << c.id;
        // Starts with corners that no room has, so it can be seen that an invalid handle leaves
        // the box untouched.
        QelBoundingBox_cl box(QelVector_cl(-5, -5, -5), QelVector_cl(-4, -4, -4));
        area.GetBoundingBox(box);
        // Boxes are one unit larger than their rooms: for room 2 the minimum is (2 - 1) * 1000 - 1
        // = 999, and the top is 1000 + 1.
        EXPECT_EQ(box.m_vMin.x, c.valid ? float(int(c.id - 1) * 1000 - 1) : -5.0f) << c.id;
        EXPECT_EQ(box.m_vMax.z, c.valid ? 1001.0f : -4.0f) << c.id;
    }
    const QelVisibilityArea_cl middle(2);
    EXPECT_EQ(middle.GetNeighborAreaID(1), 3);
    EXPECT_EQ(middle.GetNeighborAreaID(2), 0); // the portal count
    EXPECT_EQ(middle.GetNeighborAreaID(-1), 0);

    // After the world goes the same handle answers nothing: nothing of the old world is read.
    Quelta::Main.DeInit();
    EXPECT_EQ(middle.IsValid(), 0);
    EXPECT_EQ(middle.GetNumNeighborAreas(), 0);
    EXPECT_EQ(middle.GetAssignedPrimitives(nullptr, -1), 0);
    // The core is started again so that the fixture's teardown finds it running.
    Quelta::Main.InitCore();
}

TEST_F(VisibilityAreas, APortalWithoutATargetLeadsToArea0)
{
    Build(false);
    // The second portal of room 2 is the one that led to room 3.
    VisAreaPortals[VisAreas[2].m_iFirstPortal + 1].m_iTargetArea = 0xFFFF;
    EXPECT_EQ(QelVisibilityArea_cl(2).GetNeighborAreaID(1), 0);
    VisAreaPortals[VisAreas[2].m_iFirstPortal + 1].m_iTargetArea = 0;
    EXPECT_EQ(QelVisibilityArea_cl(2).GetNeighborAreaID(1), 0);
    // One assert for each of the two lookups above; without this the fixture would not expect
    // them.
    m_iExpectedAsserts = 2;
}

TEST_F(VisibilityAreas, AssignedPrimitivesStayWithinTheMaximum)
{
    Build(false);
    for (bool split : {false, true})
    {
        // Rebuilds the same rooms, first with flat ranges and then with trees; the results must
        // not depend on which is used.
        BuildAreaStructures(split);
        if (split)
        {
            // Makes sure the second pass really reads a tree and does not repeat the flat case.
            ASSERT_NE(VisAreas[2].m_pSplitTree, nullptr);
        }
        const std::vector<int> all = Primitives(2, -1);
        ASSERT_EQ(all.size(), 20u) << split;
        struct Case
        {
            // A limit above 20 gives the 20 that exist, 0 gives none, and -5 acts as no limit just
            // like -1.
            int max;
            int expected;
        } const cases[] = {{0, 0}, {1, 1}, {7, 7}, {19, 19}, {20, 20}, {21, 20}, {INT_MAX, 20}, {-5, 20}};
        for (const Case& c : cases)
        {
            const std::vector<int> got = Primitives(2, c.max);
            EXPECT_EQ(int(got.size()), c.expected) << c.max << split;
            // A smaller limit must give the start of the full list, in the same order.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << c.max << split;
            // The limit also applies when only the count is asked for.
            EXPECT_EQ(QelVisibilityArea_cl(2).GetAssignedPrimitives(nullptr, c.max), c.expected)
                << c.max << split;
        }
    }
}

TEST_F(VisibilityAreas, AssignedEntitiesComeFromTheEntityList)
{
    Build(false);
    QelBaseEntity_cl* a = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1500, 500, 500));
    QelBaseEntity_cl* b = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1600, 500, 500));
    ASSERT_TRUE(a && b);
    // The entity pass's output as it leaves it: room 2's range of the entity array.
    ReferencedObjects = static_cast<uint16_t*>(KestoAlloc_dbg(sizeof(uint16_t) * 8, __FILE__, __LINE__));
    CurrentReferencedObjectsSize = 8;
    // Stored in the reverse order of creation, so the checks below show that results follow this
    // array. The range starts at 1, leaving entry 0 unused.
    ReferencedObjects[1] = uint16_t(b->GetNumber());
    ReferencedObjects[2] = uint16_t(a->GetNumber());
    ReferencedObjectCounter = 2;
    VisAreas[2].m_iEntityFirst = 1;
    VisAreas[2].m_iEntityCount = 2;

    const QelVisibilityArea_cl middle(2);
    QelBaseEntity_cl* out[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(middle.GetAssignedEntities(nullptr, -1), 2);
    EXPECT_EQ(middle.GetAssignedEntities(out, -1), 2);
    EXPECT_EQ(out[0], b);
    EXPECT_EQ(out[1], a);
    out[0] = out[1] = nullptr;
    EXPECT_EQ(middle.GetAssignedEntities(out, 1), 1);
    EXPECT_EQ(out[0], b);
    // With a limit of 1 the second slot must not be written.
    EXPECT_EQ(out[1], nullptr);
    EXPECT_EQ(middle.GetAssignedEntities(out, 0), 0);
    EXPECT_EQ(QelVisibilityArea_cl(1).GetAssignedEntities(out, -1), 0);
}

TEST_F(VisibilityAreas, VisibilityIsTheContextsAreaByte)
{
    Build(false);
    // The counted pointer keeps the context alive for the whole test and releases it at the end;
    // the raw pointer is only for passing it on.
    RefCountedPtr<QelRenderContext_cl> hold = K_NEW QelRenderContext_cl();
    QelRenderContext_cl* context = hold;
    context->SetAreaVisible(2, 1);
    EXPECT_EQ(QelVisibilityArea_cl(2).IsVisible(context), 1);
    // Room 1 is valid but was never marked, so its byte reads 0.
    EXPECT_EQ(QelVisibilityArea_cl(1).IsVisible(context), 0);
    EXPECT_EQ(QelVisibilityArea_cl(3).IsVisible(context), 0); // beyond the table: 0
    EXPECT_EQ(QelVisibilityArea_cl(0).IsVisible(context), 0);
    // Without a context given, the current one (none here).
    ASSERT_EQ(QelRenderContext_cl::GetCurrentContext(), nullptr);
    EXPECT_EQ(QelVisibilityArea_cl(2).IsVisible(), 0);
}
