// The area octree, the split trees, the containment tests and the closest-area search over small
// room fixtures.
#include "roomworld.hpp"

#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcoreterrainqueries.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace vistest;

namespace
{
std::vector<uint16_t> Areas(const uint16_t* list)
{
    // Element 0 of a query result is the count and the area numbers follow it, so an empty result
    // gives an empty vector.
    return std::vector<uint16_t>(list + 1, list + 1 + list[0]);
}

// A small square in the plane z = z0 over [x0, x1] x [y0, y1], facing +z.
std::vector<VVertex3f> Square(float x0, float y0, float x1, float y1, float z0)
{
    // The corners run clockwise as seen from above. The side matters to one-sided distance tests,
    // and DistanceToEachKindOfPrimitive asserts that such a floor gets a plane with nz > 0.
    return {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}};
}

// Every primitive a tree holds, with the node holding it.
void CollectTree(const AreaSplitTreeNode* node, std::multimap<uint32_t, const AreaSplitTreeNode*>& out)
{
    // Leaves have null children, and this check ends the recursion there.
    if (!node)
        return;
    // The multimap keeps one entry per slot of a node, so a primitive held by two nodes, or twice
    // by one node, shows up as a count of 2 instead of being merged away.
    for (uint32_t i = 0; i < node->m_iPrimCount; ++i)
        out.emplace(node->m_piPrims[i], node);
    CollectTree(node->m_pLeft, out);
    CollectTree(node->m_pRight, out);
}

BBox_t NodeBox(const AreaSplitTreeNode& node)
{
    return {node.m_iMin[0], node.m_iMin[1], node.m_iMin[2], node.m_iMax[0], node.m_iMax[1], node.m_iMax[2]};
}

// A box that shares even one face coordinate with b is not inside. The split trees place
// primitives by the same rule, so loosening a comparison here would make the placement checks fail
// for primitives that touch a cut.
bool StrictlyInside(const BBox_t& a, const BBox_t& b)
{
    return a.m_iMinX > b.m_iMinX && a.m_iMinY > b.m_iMinY && a.m_iMinZ > b.m_iMinZ && a.m_iMaxX < b.m_iMaxX &&
           a.m_iMaxY < b.m_iMaxY && a.m_iMaxZ < b.m_iMaxZ;
}
} // namespace

TEST_F(RoomWorldTest, AWorldWithoutAreasAnswersThroughTheDefaultArea)
{
    AddPolygon(Square(0, 0, 10, 10, 0), {});
    AddPolygon(Square(-500, 20, -400, 30, 70), {});
    VisAreaCounter = 0;
    CreateDefaultVisArea();
    ASSERT_EQ(VisAreaCounter, 1u);
    EXPECT_EQ(OctreeNodeCounter, 1u);
    // The union of both polygons: x from -500 to 10, y from 0 to 30, z from 0 to 70. The area and
    // the octree root must both carry exactly this box.
    const BBox_t expected = {-500, 0, 0, 10, 30, 70};
    EXPECT_EQ(std::memcmp(&VisAreas[1].m_Box, &expected, sizeof(BBox_t)), 0);
    EXPECT_EQ(std::memcmp(&g_AreaOctree[1].m_Box, &expected, sizeof(BBox_t)), 0);
    EXPECT_EQ(PrimVisArea[1], 1);
    EXPECT_EQ(PrimVisArea[2], 1);
    uint16_t list[8];
    // This box lies between the two polygons without touching either, so the answer must come from
    // the area's box and not from its geometry.
    FindVisAreasInBox({-450, 5, 5, 5, 6, 6}, list);
    EXPECT_EQ(Areas(list), std::vector<uint16_t>{1});
    FindVisAreasInSphere(5.0f, 5.0f, 5.0f, 2.0f, list);
    EXPECT_EQ(Areas(list), std::vector<uint16_t>{1});
    FindVisAreasInBox({20, 40, 80, 30, 50, 90}, list);
    EXPECT_EQ(list[0], 0) << "outside the world box";
    EXPECT_EQ(Quelta::World.AssignBoxToClosestVisibilityArea(QelBoundingBox_cl(1, 1, 1, 2, 2, 2)), 1);
}

TEST_F(RoomWorldTest, ABoxTouchesAnAreaWithinOneUnitOfItsPlanes)
{
    const uint32_t room = AddRoom(0, 0, 0, 100, 100, 100);
    // Without the wider box, the case at 102 would already fail against the area box and the plane
    // test would go unchecked.
    VisAreas[room].m_Box.m_iMaxX = 110; // the box reaches past the plane x <= 100
    // The plane now lies at x = 100.5, so integer boxes fall half units from it: minX 100 is 0.5
    // inside, 101 is 0.5 outside and still within the tolerance of one unit, 102 is 1.5 outside
    // and fails.
    VisAreaPlanes[VisAreas[room].m_iFirstPlane + 1].d = 100.5f;
    struct Case
    {
        int minX, maxX;
        bool touches;
    } const cases[] = {
        {50, 60, true},    {100, 105, true}, {101, 105, true}, // 0.5 outside
        {102, 105, false},                                     // 1.5 outside
        {111, 120, false},                                     // beyond the area box
        {-5, -2, false},                                       // 1 unit or more outside x >= 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoesBoxTouchVisArea({c.minX, 10, 10, c.maxX, 20, 20}, VisAreas[room]), c.touches) << c.minX;
}

TEST_F(RoomWorldTest, OctreeQueriesMatchTheBruteForceAreaSet)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            AddRoom(x * 100, y * 100, 0, x * 100 + 100, y * 100 + 100, 100);
    BuildAreaStructures(false);
    ASSERT_EQ(g_AreaOctree[1].m_iAreaCount, 16u);
    // The fixed seed keeps the run repeatable. The drawn values may still differ between standard
    // libraries, which does no harm because the expected set is recomputed for each box.
    std::mt19937 random(27);
    std::uniform_int_distribution<int> coordinate(-60, 460), size(0, 150);
    uint16_t list[80];
    for (int i = 0; i < 500; ++i)
    {
        // Dividing by 4 gives z from -15 to 115, so boxes start below the floor, inside the rooms
        // and above their ceiling at 100. Sizes of 0 add flat and point-like boxes.
        const int x = coordinate(random), y = coordinate(random), z = coordinate(random) / 4;
        const BBox_t box = {x, y, z, x + size(random), y + size(random), z + size(random)};
        FindVisAreasInBox(box, list);
        // The brute-force list is built in ascending area order and compared as a vector, so the
        // octree query must also return its areas sorted and without duplicates.
        std::vector<uint16_t> expected;
        for (uint16_t area = 1; area <= VisAreaCounter; ++area)
            if (DoesBoxTouchVisArea(box, VisAreas[area]))
                expected.push_back(area);
        EXPECT_EQ(Areas(list), expected) << i;
    }
}

TEST_F(RoomWorldTest, TooManyLeafReferencesAreFatal)
{
    // The table size is set for one area while three identical rooms follow, so the leaf that
    // covers them needs more references than the table can take.
    WorldTableCounts[WTC_VISAREAS] = 1;
    AddRoom(0, 0, 0, 100, 100, 100);
    AddRoom(0, 0, 0, 100, 100, 100);
    AddRoom(0, 0, 0, 100, 100, 100);
    InitAreaOctree({-10, -10, -10, 110, 110, 110});
    AssignVisAreasToOctreeLeaves();
    // The fatal error is captured and control comes back here, which is why the state left behind
    // can be examined: two references were stored and the third was refused.
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many Vis Areas referenced!")) << m_Capture.Dump();
    EXPECT_EQ(g_AreaOctree[1].m_iAreaCount, 2u) << "the references that fit";
}

TEST_F(RoomWorldTest, SplitTreesHoldEveryPrimitiveOnceAndFlatRangesKeepTheDynamicOnes)
{
    const uint32_t a = AddRoom(0, 0, 0, 2000, 1000, 100);
    const uint32_t b = AddRoom(2000, 0, 0, 3000, 1000, 100);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> px(0, 2900), py(0, 950), extent(1, 120);
    for (int i = 0; i < 600; ++i)
    {
        const float x = float(px(random)), y = float(py(random)), w = float(extent(random));
        // A square goes to one room only when it is clear of the wall at x = 2000. One that ends
        // exactly there, such as x = 1950 with w = 50, is listed by both, as is one that starts at
        // 2000.
        const uint32_t prim = x + w < 2000  ? AddPolygon(Square(x, y, x + w, y + 20, 10), {a})
                              : x > 2000.0f ? AddPolygon(Square(x, y, x + w, y + 20, 10), {b})
                                            : AddPolygon(Square(x, y, x + w, y + 20, 10), {a, b});
        // Dynamic primitives must stay out of the trees, so a scattered few (i = 0, 17, 34 and so
        // on) check that they remain in the flat range.
        PrimDynamic[prim] = i % 17 == 0;
    }
    g_VisAreaSplitConfig = {1, 100, 8}; // split above 24 vertices, nodes longer than 100
    // The lists as they stood before the build are the reference that tree and flat range together
    // must account for.
    const std::vector<std::vector<uint32_t>> before = m_AreaPrims;
    BuildAreaStructures(true);
    for (uint32_t area : {a, b})
    {
        const VisibilityAreaRecord& record = VisAreas[area];
        ASSERT_NE(record.m_pSplitTree, nullptr);
        EXPECT_NE(record.m_pSplitTree->m_pLeft, nullptr) << "the area was split";
        std::multimap<uint32_t, const AreaSplitTreeNode*> held;
        CollectTree(record.m_pSplitTree, held);
        std::vector<uint32_t> flat(AreaPrimitiveRefs + record.m_iFirstPrimRef,
                                   AreaPrimitiveRefs + record.m_iFirstPrimRef + record.m_iPrimRefCount);
        for (uint32_t prim : before[area])
        {
            if (PrimDynamic[prim])
            {
                EXPECT_EQ(std::count(flat.begin(), flat.end(), prim), 1) << prim;
                EXPECT_EQ(held.count(prim), 0u) << prim;
                continue;
            }
            // This has to be an assertion that stops the test, because the find below is
            // dereferenced without a check.
            ASSERT_EQ(held.count(prim), 1u) << "area " << area << " primitive " << prim;
            const AreaSplitTreeNode* node = held.find(prim)->second;
            EXPECT_TRUE(PrimBox[prim].Overlaps(NodeBox(*node)));
            // A primitive strictly inside a child's box should have moved down into that child.
            // Staying in an inner node is right only if it crosses or touches the cut or the
            // node's border.
            if (node->m_pLeft)
            {
                EXPECT_FALSE(StrictlyInside(PrimBox[prim], NodeBox(*node->m_pLeft))) << prim;
                EXPECT_FALSE(StrictlyInside(PrimBox[prim], NodeBox(*node->m_pRight))) << prim;
            }
            // Only primitives held by the root are tested here: for them the area lookup must
            // succeed. For a deeper node the second operand is already true, so the line demands
            // nothing of the lookup.
            EXPECT_TRUE(VisAreaReferencesPrimitive(area, prim) || node != record.m_pSplitTree);
        }
        // Each listed primitive was found above in exactly one of the two places, so equal totals
        // prove that neither place holds anything extra.
        EXPECT_EQ(held.size() + flat.size(), before[area].size());
    }
    // The packed ranges follow one another from the start of the table.
    EXPECT_EQ(VisAreas[a].m_iFirstPrimRef, 1u);
    EXPECT_EQ(VisAreas[b].m_iFirstPrimRef, VisAreas[a].m_iPrimRefCount + 1);
}

TEST_F(RoomWorldTest, APrimitiveListedTwiceByItsAreaIsHeldOnceInTheTree)
{
    const uint32_t area = AddRoom(0, 0, 0, 100, 100, 100);
    const uint32_t prim = AddPolygon(Square(10, 10, 20, 20, 10), {area});
    const uint32_t other = AddPolygon(Square(30, 10, 40, 20, 10), {area});
    // The fixture's list is overwritten to name the same primitive at both ends, with another
    // between them, so the duplicate is not adjacent.
    m_AreaPrims[area] = {prim, other, prim};
    BuildAreaStructures(true);
    std::multimap<uint32_t, const AreaSplitTreeNode*> held;
    CollectTree(VisAreas[area].m_pSplitTree, held);
    // The helper reads as many slots as the node's count says, so a count left at 3 after dropping
    // the duplicate would show up here.
    EXPECT_EQ(held.size(), 2u) << "the node's count is what it holds";
    EXPECT_EQ(held.count(prim), 1u);
    EXPECT_EQ(held.count(other), 1u);
}

TEST_F(RoomWorldTest, SplitAboveThreeVertexUnitsAndPlaceByStrictContainment)
{
    const uint32_t area = AddRoom(0, 0, 0, 1000, 100, 100);
    // One polygon of 762 references to one vertex, plus the primitives under test.
    std::vector<VVertex3f> many(762, VVertex3f(10, 10, 10));
    AddPolygon(many, {area});
    const uint32_t inLeft = AddPolygon(Square(100, 10, 200, 20, 10), {area});  // 4 vertices: 766
    const uint32_t onCut = AddPolygon({{400, 10, 10}, {500, 20, 10}}, {area}); // 2: 768
    FinishRooms();
    // The last value is in units of three vertices: 256 * 3 = 768. The node holds 762 + 4 + 2 =
    // 768, which is not above the limit, so it stays whole.
    g_VisAreaSplitConfig = {1, 384, 256};
    BuildAreaStructures(true);
    EXPECT_EQ(VisAreas[area].m_pSplitTree->m_pLeft, nullptr) << "768 vertices stay in one node";
    // The first tree is released before the second build sets up a new one for the same area.
    FreeAreaSplitTrees();

    // One vertex more splits the node at x = (-1 + 1001) >> 1 = 500.
    const uint32_t extra = AddPolygon({{900, 50, 50}}, {area});
    BuildAreaStructures(true);
    const AreaSplitTreeNode* root = VisAreas[area].m_pSplitTree;
    // With 769 vertices the root must split. Its children share the plane x = 500, and the checks
    // below read through both child pointers, so the test stops here if they are missing.
    ASSERT_NE(root->m_pLeft, nullptr);
    EXPECT_EQ(root->m_pLeft->m_iMax[0], 500);
    EXPECT_EQ(root->m_pRight->m_iMin[0], 500);
    EXPECT_EQ(root->m_pLeft->m_pParent, root);
    EXPECT_TRUE(SplitTreeNodeHasPrimitive(root->m_pLeft, inLeft));
    EXPECT_FALSE(SplitTreeNodeHasPrimitive(root, inLeft));
    // The primitive spans x from 400 to 500 and the left child ends at 500. Its maximum is not
    // below the child's, so strict containment fails and it stays in the root.
    EXPECT_TRUE(SplitTreeNodeHasPrimitive(root, onCut)) << "touching the cut stays in the parent";
    EXPECT_TRUE(SplitTreeNodeHasPrimitive(root->m_pRight, extra));
    // No primitive is dynamic here, so all of them went into the tree and the flat range is left
    // empty.
    EXPECT_EQ(VisAreas[area].m_iPrimRefCount, 0u);
}

TEST_F(RoomWorldTest, APrimitiveSharedByTwoAreasLandsInBothTrees)
{
    const uint32_t a = AddRoom(0, 0, 0, 100, 100, 100);
    const uint32_t b = AddRoom(100, 0, 0, 200, 100, 100);
    // The square spans x from 90 to 110 across the wall at 100, so neither room contains it whole.
    // Overlap is enough for each area's tree to hold it.
    const uint32_t shared = AddPolygon(Square(90, 10, 110, 20, 10), {a, b});
    BuildAreaStructures(true);
    EXPECT_TRUE(SplitTreeNodeHasPrimitive(VisAreas[a].m_pSplitTree, shared));
    EXPECT_TRUE(SplitTreeNodeHasPrimitive(VisAreas[b].m_pSplitTree, shared));
    EXPECT_TRUE(VisAreaReferencesPrimitive(b, shared));
}

TEST_F(RoomWorldTest, ContainmentTests)
{
    const uint32_t room = AddRoom(0, 0, 0, 100, 100, 100);
    const VisibilityAreaRecord& area = VisAreas[room];
    EXPECT_TRUE(IsSphereInsideVisArea(QelVector_cl(50, 50, 50), 10, area));
    // The centre is inside but only 5 from the plane x = 100, less than the radius of 10.
    EXPECT_FALSE(IsSphereInsideVisArea(QelVector_cl(95, 50, 50), 10, area));
    // A seventh, slanted plane cuts the corner x + y > 150: a sphere well inside the box must keep
    // its radius from it too.
    VisAreaPlanes[++VisAreaPlaneCounter] = QelPlane_cl(-0.70710678f, -0.70710678f, 0, 106.066017f);
    VisAreas[room].m_iPlaneCount = 7;
    EXPECT_TRUE(IsSphereInsideVisArea(QelVector_cl(60, 60, 50), 10, area)) << "21 from the cut";
    EXPECT_FALSE(IsSphereInsideVisArea(QelVector_cl(70, 70, 50), 10, area)) << "7 from the cut";
    EXPECT_FALSE(IsSphereInsideVisArea(QelVector_cl(80, 80, 50), 10, area)) << "beyond the cut";
    // Back to the plain cube: the slanted plane would reject the full-size box below, whose corner
    // at x + y = 200 lies beyond the cut.
    VisAreas[room].m_iPlaneCount = 6;
    // A box flush with the planes counts as inside, while one unit past a single plane is enough
    // to fail.
    EXPECT_TRUE(IsBoxInsideVisArea({0, 0, 0, 100, 100, 100}, area));
    EXPECT_FALSE(IsBoxInsideVisArea({0, 0, 0, 101, 100, 100}, area));
    const uint32_t inside = AddPolygon(Square(10, 10, 20, 20, 10), {room});
    const uint32_t across = AddPolygon(Square(90, 10, 120, 20, 10), {room});
    const uint32_t beyond = AddPolygon(Square(100, 10, 100, 20, 10), {room}); // on the plane x = 100
    const uint32_t far = AddPolygon(Square(300, 10, 320, 20, 10), {room});
    EXPECT_TRUE(IsPrimitiveInsideVisArea(inside, area));
    EXPECT_FALSE(IsPrimitiveInsideVisArea(across, area));
    // A primitive that straddles a plane is neither inside nor outside, so the two tests are not
    // negations of each other and a caller must not swap one for the other.
    EXPECT_FALSE(IsPrimitiveOutsideVisArea(across, area));
    EXPECT_TRUE(IsPrimitiveOutsideVisArea(beyond, area)) << "all vertices at distance 0";
    EXPECT_TRUE(IsPrimitiveOutsideVisArea(far, area));
}

// ---------------------------------------------------------------------------------------------
// Closest-area search

TEST_F(RoomWorldTest, ASharedNearestPrimitiveGivesTheAreaWhoseDoorTheCentreIsBeyond)
{
    const uint32_t a = AddRoom(0, 0, 0, 100, 100, 100);
    const uint32_t b = AddRoom(100, 0, 0, 200, 100, 100);
    AddDoorX(uint16_t(a), uint16_t(b), 100, 0, 100, 0, 100);
    // A floor tile across the door, shared; each room's own floor lies further away.
    AddPolygon(Square(90, 40, 110, 60, 0), {a, b});
    // These tiles lie 60 below the box centres used here, against 10 for the shared tile. The
    // shared tile is therefore nearest for both areas, and distance alone cannot decide between
    // them.
    AddPolygon(Square(10, 10, 20, 20, -50), {a});
    AddPolygon(Square(180, 10, 190, 20, -50), {b});
    BuildAreaStructures(true);
    EXPECT_EQ(FindVisAreaForBox({98, 45, 5, 106, 55, 15}, nullptr), b) << "centre x 102 beyond the door";
    // The centre is (96 + 104) / 2 = 100, exactly on the door. Being on the plane does not count
    // as beyond it, so the result stays with a.
    EXPECT_EQ(FindVisAreaForBox({96, 45, 5, 104, 55, 15}, nullptr), a) << "centre on the door plane";
    // The flag, the trees and the flat ranges change together: the search must look for primitives
    // where the last build put them.
    g_VisAreaSplitConfig.m_bSplitTrees = 0;
    FreeAreaSplitTrees();
    BuildAreaStructures(false);
    EXPECT_EQ(FindVisAreaForBox({98, 45, 5, 106, 55, 15}, nullptr), b) << "the same with flat ranges";
}

TEST_F(RoomWorldTest, AReferencePointOutsideACandidateCostsTenThousand)
{
    const uint32_t a = AddRoom(0, 0, 0, 100, 100, 100);
    const uint32_t b = AddRoom(100, 0, 0, 200, 100, 100);
    AddPolygon(Square(60, 10, 90, 90, 50), {a});   // 10 below the centre, in a
    AddPolygon(Square(110, 10, 140, 90, 30), {b}); // 30 below it, in b
    BuildAreaStructures(false);
    // The centre is (100, 50, 60), beside both polygons, so the nearest vertices decide: (90, 10,
    // 50) is about 42 away for a, and (110, 10, 30) about 51 for b. Without a reference point a
    // wins.
    const BBox_t box = {95, 40, 55, 105, 60, 65};
    EXPECT_EQ(FindVisAreaForBox(box, nullptr), a);
    // This point is in b and outside a, so a now costs about 10042 against 51 for b. The penalty
    // outweighs any ordinary difference in distance.
    const QelVector_cl inB(150, 50, 60);
    EXPECT_EQ(FindVisAreaForBox(box, &inB), b);
}

TEST_F(RoomWorldTest, WithoutCandidatesTheSmallestBoxGapWins)
{
    // The gaps are measured to the area boxes, which reach one unit past the rooms. At x = 150
    // they are 150 - 101 = 49 and 299 - 150 = 149.
    AddRoom(0, 0, 0, 100, 100, 100);   // box x -1..101
    AddRoom(300, 0, 0, 400, 100, 100); // box x 299..401
    BuildAreaStructures(false);
    struct Case
    {
        int x;
        uint32_t area;
    } const cases[] = {{150, 1}, {250, 2}, {200, 1} /* a tie at 99 */, {1000500, 0}};
    // On a tie the lower area number wins. The last point is 1000099 from the nearer box, which is
    // too far for any area, so the answer is 0.
    for (const Case& c : cases)
        EXPECT_EQ(FindVisAreaForBox({c.x, 50, 50, c.x, 50, 50}, nullptr), c.area) << c.x;
    EXPECT_EQ(GetIntBoxGap({0, 0, 0, 10, 10, 10}, {5, 5, 5, 20, 20, 20}), 0);
    // The gaps are 5 in x, 30 in y and 0 in z, and the result is the largest of them; adding them
    // up would give 35.
    EXPECT_EQ(GetIntBoxGap({0, 0, 0, 10, 10, 10}, {15, -40, 2, 20, -30, 3}), 30);
    // Areas are numbered from 1, so 0 can stand for no area, which is the answer when none exist.
    VisAreaCounter = 0;
    EXPECT_EQ(FindNearestVisAreaBox({0, 0, 0, 1, 1, 1}), 0u);
}

TEST_F(RoomWorldTest, CandidatesWithoutVisiblePrimitivesGiveNoArea)
{
    const uint32_t a = AddRoom(0, 0, 0, 100, 100, 100);
    const uint32_t b = AddRoom(100, 0, 0, 200, 100, 100);
    // The only primitive of a is hidden and b has none, so the search has two candidates but
    // nothing to measure.
    PrimVisible[AddPolygon(Square(10, 10, 20, 20, 10), {a})] = 0;
    (void)b;
    BuildAreaStructures(true);
    EXPECT_EQ(FindVisAreaForBox({95, 10, 10, 105, 20, 20}, nullptr), 0u);
    // When the box touches one area alone, that area is the answer without a look at its
    // primitives, so the hidden one does not matter.
    EXPECT_EQ(FindVisAreaForBox({10, 10, 10, 20, 20, 20}, nullptr), a) << "a single candidate";
}

TEST_F(RoomWorldTest, DistanceToEachKindOfPrimitive)
{
    const uint32_t room = AddRoom(-1000, -1000, -1000, 1000, 1000, 1000);
    // A one-sided floor facing +z at z = 0 and a box whose centre is (5, 5, 40) or (5, 5, -40).
    const uint32_t floor = AddPolygon(Square(0, 0, 10, 10, 0), {room});
    ASSERT_GT(PrimPlane[floor].nz, 0.0f);
    const BBox_t above = {0, 0, 30, 10, 10, 50}, below = {0, 0, -50, 10, 10, -30};
    // The centre is (105, 5, 40). The nearest floor corners are 95 away in x, 5 in y and 40 in z,
    // about 103 in all.
    const BBox_t aside = {100, 5, 30, 110, 5, 50}; // foot point outside the polygon: nearest vertex
    const uint32_t tri = AddPolygon({{0, 0, 0}, {0, 10, 0}, {10, 0, 0}}, {room});
    PrimListKind[tri] = PRIMLIST_TRIANGLES;
    // Beside the floor the nearest vertex counts; beside the triangle its centroid (10/3, 10/3, 0).
    const int toVertex = int(std::lround(std::sqrt(95.0 * 95 + 5.0 * 5 + 40.0 * 40)));
    const int toCentroid = int(std::lround(std::sqrt(2 * (50 - 10 / 3.0) * (50 - 10 / 3.0))));
    // A one-sided floor seen from behind gives ten million, which keeps it behind any real hit. A
    // one-sided triangle seen from its wrong side leaves the squared start value untouched, and
    // its root is 32000.
    struct Case
    {
        uint32_t prim;
        uint8_t twoSided;
        BBox_t box;
        int distance;
    } const cases[] = {
        {floor, 0, above, 40},
        {floor, 0, below, 10000000},
        {floor, 1, below, 40},
        {floor, 0, aside, toVertex},
        {tri, 1, {0, 0, 30, 4, 4, 50}, 40},
        // The triangle's normal, -(e1 x e2) with e1 = third - first, faces -z: a one-sided triangle
        // counts only from below; from above nothing is near (the start value 1.024e9).
        {tri, 0, {0, 0, -50, 4, 4, -30}, 40},
        {tri, 0, {0, 0, 30, 4, 4, 50}, 32000},
        {tri, 1, {50, 50, 0, 50, 50, 0}, toCentroid},
    };
    for (const Case& c : cases)
    {
        // The cull mode is set anew for each case because the same two primitives are measured
        // both one-sided and two-sided.
        PrimCullMode[c.prim] = c.twoSided;
        // The tolerance of 1 absorbs the difference between rounding and truncating the distance
        // to an integer.
        EXPECT_NEAR(GetBoxPrimitiveDistance(c.box, c.prim), c.distance, 1) << c.prim << " " << c.box.m_iMinX;
    }
}

TEST_F(RoomWorldTest, PatchesAndHeightfieldsAreMeasuredAtTheirPoints)
{
    // The counts match what follows, one patch and two heightfields, and have to be set before the
    // tables are allocated.
    WorldTableCounts[WTC_PATCHES] = 1;
    WorldTableCounts[WTC_HEIGHTFIELDS] = 2;
    ASSERT_TRUE(AllocatePatches(4));
    ASSERT_TRUE(AllocateHeightfields(4));
    // A flat patch over [0, 30] x [0, 30] at z = 0.
    std::vector<VVertex3f> controls;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            controls.push_back(VVertex3f(float(i * 10), float(j * 10), 0));
    const uint32_t patch = AddPrimitive(controls);
    PrimType[patch] = PRIMTYPE_FIRST_PATCH;
    PrimPatchIndex[patch] = int16_t(CreateBezierPatch(patch, 0, 3));
    // The first patch gets index 1. The heightfield check further down likewise treats 0 as a
    // failed creation.
    ASSERT_EQ(PrimPatchIndex[patch], 1);
    // The centre (15, 15) is one of the patch points.
    EXPECT_EQ(GetBoxPrimitiveDistance({15, 15, 20, 15, 15, 20}, patch), 20);
    // The box is a point beyond the patch corner: sqrt(10 * 10 + 10 * 10) = 14.1, given as 14.
    EXPECT_EQ(GetBoxPrimitiveDistance({-10, -10, 0, -10, -10, 0}, patch), 14) << "the corner (0, 0, 0)";

    // A heightfield over the quad [0, 100] x [0, 100] at z = 0 with 5 x 5 samples, and one with a single
    // column, measured at fraction 0 along it.
    auto addHeightfield = [&](int lastColumn, int lastRow)
    {
        const uint32_t prim = AddPrimitive({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}});
        PrimType[prim] = PRIMTYPE_FIRST_HEIGHTFIELD;
        // Both ends of the rectangle are inclusive: 0 to 4 gives five samples, 25 apart over the
        // quad, while a last column of 0 leaves a single column.
        const int rectMin[2] = {0, 0}, rectMax[2] = {lastColumn, lastRow};
        const float tex[8] = {};
        const uint8_t bytes[3] = {}, descriptor[2] = {};
        PrimPatchIndex[prim] = int16_t(CreateHeightfield(prim, 0.0f, false, 0, nullptr, rectMin, rectMax, tex,
                                                         bytes, descriptor, false));
        return prim;
    };
    const uint32_t grid = addHeightfield(4, 4);
    const uint32_t column = addHeightfield(0, 4);
    ASSERT_NE(PrimPatchIndex[column], 0);
    EXPECT_EQ(GetBoxPrimitiveDistance({25, 50, 30, 25, 50, 30}, grid), 30) << "the sample (25, 50, 0)";
    // The nearest sample is (0, 50, 0), 40 away in x and 30 in z, so the distance is sqrt(1600 +
    // 900) = 50.
    EXPECT_EQ(GetBoxPrimitiveDistance({40, 50, 30, 40, 50, 30}, column), 50) << "the column x = 0";
    QelVector_cl sample;
    GetHeightfieldSamplePosition(PrimPatchIndex[column], 0, 2, sample);
    // With a single column, dividing the column number by the last column would be 0 / 0. The
    // exact comparison would fail on the resulting NaN, so it confirms that the fraction is 0. Row
    // 2 of 0 to 4 lies halfway, at y = 50.
    EXPECT_EQ(sample.x, 0.0f);
    EXPECT_EQ(sample.y, 50.0f);
}
