// The light pass on rooms built into the world tables: what a point or spot light collects in its own
// area and through portals, the view-relative culling against the saved view frustum, lit sides,
// closed doors, the full frustum stack, and the visible-geometry box.
#include "roomworld.hpp"

#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapivisibilityobject.hpp>
#include <engine/qelapiworld.hpp>
#include <world/qelcorelightqueries.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace vistest;

namespace
{

// Fixture that writes rooms, polygons, lights and objects straight into the global world tables,
// runs a light's collection on them and hands back the numbers or pointers it found. The tests
// build rooms and polygons first, then call BuildAreaStructures, and only then add objects or
// start a query. The view planes, the range switch and the visible box are globals that steer the
// pass, so SetUp puts them into a neutral state and a test changes just what it examines.
class LightPassTest : public RoomWorldTest
{
protected:
    void SetUp() override
    {
        RoomWorldTest::SetUp();
        g_bWholeLightRange = false;
        // No view planes unless a test sets them; the visible geometry spans everything.
        g_SavedViewFrustum = FrustumStackEntry{};
        // The number goes up before the box is stamped with it: a cached box counts only while its
        // scene number is the current one. Stamped with the old number, this wide box would be
        // computed again from the visible primitives.
        ++g_iVisSceneNumber;
        g_VisibleGeometryBox = {{-100000, -100000, -100000, 100000, 100000, 100000}, g_iVisSceneNumber, true};
    }
    void TearDown() override
    {
        // Drops the references here because members are otherwise destroyed only with the fixture,
        // after the base class has torn down its world.
        m_Objects.clear();
        g_bWholeLightRange = false;
        // The box is a global, so the artificially wide one must not be taken for a computed one
        // after this test.
        g_VisibleGeometryBox.m_bValid = false;
        RoomWorldTest::TearDown();
    }
    // A floor of the box's x and y range at height z, facing up, in the area.
    uint32_t Floor(float x0, float x1, float y0, float y1, float z, uint32_t area)
    {
        // The vertices run clockwise seen from above, which makes the polygon face up. The reverse
        // order would turn it over and swap the side from which a light reaches it.
        return Polygon({{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}}, area);
    }
    // Adds the polygon and derives its bounding sphere from its integer box: the box's centre and
    // half its diagonal. A floor of 0..100 by 0..100 at z 1 gets centre (50, 50, 1) and radius
    // about 70.7.
    uint32_t Polygon(const std::vector<VVertex3f>& vertices, uint32_t area)
    {
        const uint32_t prim = AddPolygon(vertices, {area});
        const BBox_t& b = PrimBox[prim];
        const QelVector_cl mn(float(b.m_iMinX), float(b.m_iMinY), float(b.m_iMinZ));
        const QelVector_cl mx(float(b.m_iMaxX), float(b.m_iMaxY), float(b.m_iMaxZ));
        const QelVector_cl c = (mn + mx) * 0.5f;
        PrimSphere[prim] = {c.x, c.y, c.z, (mx - mn).GetLength() * 0.5f};
        return prim;
    }
    // A light of the type at the position, its box radius units around it, stored in the area.
    int Light(int type, const QelVector_cl& p, int radius, uint32_t area)
    {
        // Slots are handed out from 1, so slot 0 stays unused. The area is stored as given and not
        // worked out from the position, so a light may stand outside the room it is assigned to.
        const int light = ++m_iLights;
        LightSrcType[light] = uint16_t(type);
        LightSrcPos[light] = VVertex3f(p.x, p.y, p.z);
        LightSrcRange[light] = radius;
        LightSrcBox[light] = {int(p.x) - radius, int(p.y) - radius, int(p.z) - radius,
                              int(p.x) + radius, int(p.y) + radius, int(p.z) + radius};
        LightSrcArea[light] = uint16_t(area);
        LightSrcDynamic[light] = 0;
        return light;
    }
    void Spot(int light, const QelVector_cl& direction, int angle)
    {
        // The direction is stored in fixed point with 16384 for 1.0, so (1, 0, 0) becomes (16384,
        // 0, 0). Pass a unit vector: a component of 2 or more would not fit the 16-bit field.
        LightSrcDir[light][0] = int16_t(std::lround(direction.x * 16384));
        LightSrcDir[light][1] = int16_t(std::lround(direction.y * 16384));
        LightSrcDir[light][2] = int16_t(std::lround(direction.z * 16384));
        LightSrcSpotAngle[light] = uint8_t(angle);
    }
    // An active box object (flags 0x500) assigned to the area.
    QelVisibilityObject_cl* Object(const QelBoundingBox_cl& box, uint32_t area)
    {
        // m_Objects holds the reference; the raw pointer returned to the test stays valid until
        // TearDown clears the list.
        m_Objects.emplace_back(K_NEW QelVisibilityObjectAABox_cl(0x400 | 0x100));
        QelVisibilityObject_cl* object = m_Objects.back().Get();
        object->SetBoundingBox(box);
        AddObjectToVisArea(object->GetNumber(), area);
        return object;
    }
    std::vector<uint32_t> Primitives(int light)
    {
        QelPrimitiveCollection_cl found;
        GetVisibleGeometryFromLight(light, &found, nullptr, nullptr, LIGHTCOLLECT_PRIMITIVES, false);
        std::vector<uint32_t> out(found.GetDataPtr(), found.GetDataPtr() + found.GetNumEntries());
        // Sorted so that expectations don't depend on the order in which areas are walked.
        // Duplicates are kept, so a primitive collected twice fails the comparison.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns the objects in the order the pass found them, unsorted, since pointer order means
    // nothing. Tests that expect several objects list them in the order they were added.
    std::vector<QelVisibilityObject_cl*> Objects(int light)
    {
        QelVisibilityObjectCollection_cl found;
        GetVisibleGeometryFromLight(light, nullptr, nullptr, &found, LIGHTCOLLECT_VISOBJECTS, false);
        return std::vector<QelVisibilityObject_cl*>(found.GetDataPtr(),
                                                    found.GetDataPtr() + found.GetNumEntries());
    }
    // Rooms of 100 units along x, doors both ways between neighbours.
    void Row(int rooms)
    {
        for (int i = 0; i < rooms; ++i)
            AddRoom(i * 100, 0, 0, i * 100 + 100, 100, 100);
        // Portals are added room by room, the door back before the door on, which keeps them
        // ordered by source area. Row(3) gives portal 1 for 1 to 2, portal 2 for 2 to 1, portal 3
        // for 2 to 3 and portal 4 for 3 to 2.
        for (int i = 1; i <= rooms; ++i)
        {
            if (i > 1)
                AddPortal(uint16_t(i), uint16_t(i - 1),
                          {{(i - 1) * 100.0f, 0, 0},
                           {(i - 1) * 100.0f, 100, 0},
                           {(i - 1) * 100.0f, 100, 100},
                           {(i - 1) * 100.0f, 0, 100}});
            // Same opening as the neighbour's door back, with the winding reversed because it is
            // passed in the other direction.
            if (i < rooms)
                AddPortal(
                    uint16_t(i), uint16_t(i + 1),
                    {{i * 100.0f, 0, 0}, {i * 100.0f, 0, 100}, {i * 100.0f, 100, 100}, {i * 100.0f, 100, 0}});
        }
    }

    int m_iLights = 0;
    std::vector<RefCountedPtr<QelVisibilityObjectAABox_cl>> m_Objects;
};

TEST_F(LightPassTest, APointLightInViewCollectsItsOwnAreaWholeAndOnlyWhatIsInViewBeyond)
{
    Row(3);
    const uint32_t ownFloor = Floor(0, 100, 0, 100, 1, 1);
    const uint32_t ownFarCorner = Floor(2, 12, 2, 12, 1, 1);
    const uint32_t nextFloor = Floor(100, 200, 0, 100, 1, 2);
    const uint32_t nextFarEnd = Floor(180, 196, 40, 56, 1, 2);
    const uint32_t lastFloor = Floor(200, 300, 0, 100, 1, 3);
    BuildAreaStructures(false);
    const int light = Light(1, QelVector_cl(50, 50, 50), 500, 1);
    // The view: x below 150 and y above 20 (the own area's far corner lies outside it).
    g_SavedViewFrustum.planes[0] = QelPlane_cl(1, 0, 0, -150);
    // Normals point out of the view, so a positive distance means outside. The light at (50, 50,
    // 50) gives -100 and -30 and is inside both planes; ownFarCorner, with y up to 12, is at least
    // 8 outside this one.
    g_SavedViewFrustum.planes[1] = QelPlane_cl(0, -1, 0, 20);
    g_SavedViewFrustum.numPlanes = 2;

    EXPECT_EQ(Primitives(light), (std::vector<uint32_t>{ownFloor, ownFarCorner, nextFloor}));
    // A light on the inner side of a plane is recorded with distance 0, not with its negative
    // distance.
    EXPECT_EQ(g_LightPlaneDistances[0], 0.0f);
    EXPECT_EQ(g_LightPlaneDistances[1], 0.0f);
    EXPECT_EQ(VisAreas[2].m_iFrameStamp, g_iVisFrame);
    // Each entry pushed for a portal has been popped again.
    EXPECT_EQ(g_iFrustumStackDepth, 0u);
    // The light's whole range drops the view-relative culling.
    g_bWholeLightRange = true;
    EXPECT_EQ(Primitives(light),
              (std::vector<uint32_t>{ownFloor, ownFarCorner, nextFloor, nextFarEnd, lastFloor}));
    // Each primitive once per light, stamped with the pass.
    EXPECT_EQ(PrimLightStamp[nextFloor], g_iVisFrame);
}

TEST_F(LightPassTest, PolygonsLitFromBehindAreNotCollectedOneSidedOrNot)
{
    Row(1);
    const uint32_t floor = Floor(0, 100, 0, 100, 1, 1);
    // A ceiling facing up, above the light: lit from behind.
    const uint32_t above = Floor(0, 100, 0, 100, 99, 1);
    const uint32_t twoSidedAbove = Floor(10, 90, 10, 90, 98, 1);
    // The changed cull mode makes no difference here: the light at z 50 is still below this
    // upward-facing polygon at z 98, and only the floor is expected.
    PrimCullMode[twoSidedAbove] = 1;
    BuildAreaStructures(false);
    const int light = Light(1, QelVector_cl(50, 50, 50), 500, 1);
    EXPECT_EQ(Primitives(light), std::vector<uint32_t>{floor});
    (void)above;
}

TEST_F(LightPassTest, ALightBehindClosedDoorsCollectsOnlyItsArea)
{
    Row(3);
    const uint32_t own = Floor(0, 100, 0, 100, 1, 1);
    const uint32_t next = Floor(100, 200, 0, 100, 1, 2);
    BuildAreaStructures(false);
    const int light = Light(1, QelVector_cl(50, 50, 50), 500, 1);
    // Only the direction leading away from the light's room is shut; the door back, portal 2,
    // stays open and plays no part in this walk.
    VisAreaPortals[1].m_iStatus = 1; // 1 -> 2
    EXPECT_EQ(Primitives(light), std::vector<uint32_t>{own});
    VisAreaPortals[1].m_iStatus = 0;
    EXPECT_EQ(Primitives(light), (std::vector<uint32_t>{own, next}));
    // The light's box bounds the walk: a box ending before the door keeps it home.
    LightSrcBox[light].m_iMaxX = 90;
    // LightSrcRange is still 500, so the box alone decides. The door lies at x 100, beyond 90,
    // while the room's own floor starts at 0 and still meets the box.
    EXPECT_EQ(Primitives(light), std::vector<uint32_t>{own});
}

TEST_F(LightPassTest, ASpotLightsConeIsASquarePyramidOfItsFullAngle)
{
    AddRoom(0, -200, -200, 400, 200, 200);
    BuildAreaStructures(false);
    const int light = Light(5, QelVector_cl(100, 0, 0), 1000, 1);
    Spot(light, QelVector_cl(1, 0, 0), 90);
    QelVisibilityObject_cl* ahead = Object(QelBoundingBox_cl(200, -5, -5, 210, 5, 5), 1);
    QelVisibilityObject_cl* behind = Object(QelBoundingBox_cl(50, -5, -5, 60, 5, 5), 1);
    QelVisibilityObject_cl* beside =
        Object(QelBoundingBox_cl(190, 60, -5, 200, 70, 5), 1); // about 33 degrees off the axis
    QelVisibilityObject_cl* outside =
        Object(QelBoundingBox_cl(110, 150, -5, 120, 160, 5), 1); // about 80 degrees off
    // Has the same box as ahead, so its being switched off is the only thing that can keep it out
    // of the result.
    QelVisibilityObject_cl* inactive = Object(QelBoundingBox_cl(200, -5, -5, 210, 5, 5), 1);
    inactive->SetActivate(0, 0, 0);
    std::vector<QelVisibilityObject_cl*> found = Objects(light);
    EXPECT_EQ(found, (std::vector<QelVisibilityObject_cl*>{ahead, beside})) << behind << outside;
    EXPECT_EQ(g_iFrustumStackDepth, 1u) << "a spot light's pass leaves its cone as the current entry";
    // Planes 1 to 4 are the pyramid's sides. With the axis along x and a full angle of 90, each
    // normal has an x part of sin 45, about 0.707, in size.
    EXPECT_EQ(g_FrustumStack[1].numPlanes, 5);
    // Each side plane lies at 45 degrees to the axis.
    for (int i = 1; i <= 4; ++i)
        EXPECT_NEAR(std::fabs(g_FrustumStack[1].planes[i].nx), std::sqrt(0.5f), 1e-3f) << i;
}

TEST_F(LightPassTest, ASpotLightOutsideAViewPlaneKeepsWhatCanShadowIntoTheView)
{
    AddRoom(0, -200, -200, 400, 200, 200);
    BuildAreaStructures(false);
    // The view lies at y above 0 (outward normal -y); the light 50 units outside it.
    g_SavedViewFrustum.planes[0] = QelPlane_cl(0, -1, 0, 0);
    g_SavedViewFrustum.numPlanes = 1;
    const int light = Light(5, QelVector_cl(20, -50, 0), 1000, 1);
    Spot(light, QelVector_cl(1, 0, 0), 90);
    QelVisibilityObject_cl* thirty = Object(QelBoundingBox_cl(200, -40, -5, 210, -30, 5), 1);
    // Both objects are inside the cone and outside the view. The first is 30 to 40 outside the
    // plane, nearer than the light's 50, so its shadow runs towards the view. This one is 60 to 70
    // outside, so its shadow runs away from it.
    QelVisibilityObject_cl* sixty = Object(QelBoundingBox_cl(200, -70, -5, 210, -60, 5), 1);
    EXPECT_EQ(Objects(light), std::vector<QelVisibilityObject_cl*>{thirty});
    EXPECT_EQ(g_LightPlaneDistances[0], 50.0f);
    g_bWholeLightRange = true;
    EXPECT_EQ(Objects(light), (std::vector<QelVisibilityObject_cl*>{thirty, sixty}));
}

TEST_F(LightPassTest, ALightPassStopsAtAFullFrustumStackWithOneWarningPerWorld)
{
    Row(36);
    std::vector<uint32_t> floors;
    for (int i = 0; i < 36; ++i)
        floors.push_back(Floor(i * 100.0f + 10, i * 100.0f + 90, 10, 90, 1, uint32_t(i + 1)));
    BuildAreaStructures(false);
    // A range of 5000 covers all 3600 units of the row, so the stack's size and not the light's
    // reach ends the walk.
    const int light = Light(1, QelVector_cl(50, 50, 50), 5000, 1);
    for (int pass = 0; pass < 2; ++pass)
    {
        const std::vector<uint32_t> found = Primitives(light);
        // The light's room uses entry 0 and each further room one entry more, so the number of
        // rooms reached equals the stack size. Floors are numbered in the order they were added,
        // which matches the sorted result.
        EXPECT_EQ(found, std::vector<uint32_t>(floors.begin(), floors.begin() + FRUSTUM_STACK_SIZE));
        EXPECT_EQ(g_iFrustumStackDepth, 0u);
    }
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    // Two passes hit the limit but only the first reports it; the second still has to collect the
    // same floors.
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << m_Capture.Dump();
}

TEST_F(LightPassTest, TheVisibleGeometryBoxHoldsTheEyeAndTheVisiblePrimitives)
{
    Row(2);
    const uint32_t a = Floor(10, 20, 10, 20, 1, 1);
    const uint32_t b = Floor(150, 160, 30, 40, 5, 2);
    BuildAreaStructures(false);
    g_vVisEye = QelVector_cl(50.4f, 60.6f, 70.0f);
    NumVisiblePrimitives = 0;
    BBox_t box;
    ComputeVisibleGeometryBox(box);
    // With no visible primitives the box shrinks to the eye, rounded to the nearest integer: 50.4
    // gives 50 and 60.6 gives 61.
    EXPECT_EQ(box.m_iMinX, 50);
    EXPECT_EQ(box.m_iMaxY, 61);
    // The list starts at index 1, hence the increment before the store.
    g_VisiblePrimitives[++NumVisiblePrimitives] = a;
    g_VisiblePrimitives[++NumVisiblePrimitives] = b;
    ComputeVisibleGeometryBox(box);
    EXPECT_EQ(box.m_iMinX, 10);
    EXPECT_EQ(box.m_iMaxX, 160);
    EXPECT_EQ(box.m_iMinZ, 1);
    // The top comes from the eye at z 70, as the two floors lie at 1 and 5.
    EXPECT_EQ(box.m_iMaxZ, 70);
    // The world interface gives the same box, computed once per scene.
    g_VisibleGeometryBox.m_bValid = false;
    QelBoundingBox_cl visible;
    Quelta::World.GetVisibleBoundingBox(visible);
    EXPECT_EQ(visible.m_vMin.x, 10.0f);
    EXPECT_EQ(visible.m_vMax.z, 70.0f);
    // Takes b off the list without starting a new scene, so the next call must still return the
    // cached 160.
    g_VisiblePrimitives[NumVisiblePrimitives--] = 0;
    Quelta::World.GetVisibleBoundingBox(visible);
    EXPECT_EQ(visible.m_vMax.x, 160.0f) << "kept within the scene";
    ++g_iVisSceneNumber;
    Quelta::World.GetVisibleBoundingBox(visible);
    // Only a, ending at x 20, and the eye are left, so the eye's rounded 50.4 is the maximum.
    EXPECT_EQ(visible.m_vMax.x, 50.0f) << "computed again for a new scene";
    GrowIntBox(box, -5, 0, 500);
    EXPECT_EQ(box.m_iMinX, -5);
    EXPECT_EQ(box.m_iMaxZ, 500);
    // The light's traversal box: the visible box grown to the light, cut to the light's own.
    g_VisibleGeometryBox.m_bValid = false;
    const int light = Light(1, QelVector_cl(300, 50, 50), 100, 2);
    Primitives(light);
    EXPECT_EQ(g_VisibleGeometryBox.m_iSceneNumber, g_iVisSceneNumber);
    // The visible box spans x 10..50 and grows to 10..300 to take in the light at 300. The light's
    // own box is 200..400, so 200..300 remains. In z the light at 50 is already inside 1..70, and
    // nothing is cut.
    EXPECT_EQ(g_LightBox.m_iMinX, 200);
    EXPECT_EQ(g_LightBox.m_iMaxX, 300);
    EXPECT_EQ(g_LightBox.m_iMinZ, 1);
    EXPECT_EQ(g_LightBox.m_iMaxZ, 70);
    // The list is global; emptying it keeps these primitives from reaching a later test.
    NumVisiblePrimitives = 0;
}

TEST_F(LightPassTest, SplitByLightBoxLeavesOutWhatMissesTheVisibleBoxGrownToTheLight)
{
    Row(3);
    const uint32_t seen = Floor(10, 20, 10, 20, 1, 1);
    const uint32_t between = Floor(110, 120, 10, 20, 1, 2);
    const uint32_t away = Floor(250, 260, 80, 90, 90, 3);
    BuildAreaStructures(false);
    // Marks this floor as visible in the current scene. Its box grown to the light at (150, 50,
    // 50) spans x 10..150, y 10..50 and z 1..50, which holds between and misses away.
    PrimVisStamp[seen] = g_iVisSceneNumber;
    const int light = Light(1, QelVector_cl(150, 50, 50), 100, 2);
    PrimLightStamp[away] = 7;
    // Both lists carry their count in element 0 and the primitives from element 1 on, so out needs
    // room for one more than the input count.
    const uint32_t in[] = {3, seen, between, away};
    uint32_t out[4] = {};
    SplitByLightBox(light, in, out, nullptr, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(out + 1, out + 1 + out[0]), (std::vector<uint32_t>{seen, between}));
    // A primitive left out has its stamp set back by one, from 7 to 6, so it no longer carries the
    // stamp it came in with.
    EXPECT_EQ(PrimLightStamp[away], 6u);
}

} // namespace
