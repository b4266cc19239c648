// The camera pass over room fixtures: the areas reached through open portals, closed portals,
// occlusion results, antiportals, the depth of the frustum stack, the visible lists and their
// finishing steps, coronas, visibility objects, and an oracle of rays through a pixel grid.
#include "modelfixtures.hpp"
#include "roomworld.hpp"

#include <engine/qelapiquelta.hpp>
#include <engine/qelapivisibility.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace
{
using vistest::RoomWorldTest;

// What the pass reads and writes of a render context, held by the test.
struct FakeContext
{
    QelVector_cl eye;
    VisibilityAreaInfo_t membership;
    int cameraArea = 0;
    bool updateRequested = false;
    std::vector<uint8_t> areas = std::vector<uint8_t>(256, 0);
    std::set<uint32_t> hiddenPortals;
    std::vector<uint8_t> portalVisible = std::vector<uint8_t>(256, 0);
    std::vector<uint32_t> coronas;
    std::vector<uint32_t> coronaScene = std::vector<uint32_t>(64, 0xFFFFFFFFu);
    VisibilityPassContext_t settings;
};
FakeContext* g_pFake = nullptr;

VisibilityPassHooks_t FakeHooks()
{
    VisibilityPassHooks_t h;
    h.pfnGetContext = [](VisibilityPassContext_t& c)
    {
        c = g_pFake->settings;
        c.vEye = g_pFake->eye;
        c.pMembership = &g_pFake->membership;
        c.iCameraArea = g_pFake->cameraArea;
        c.iFilterMask = 1;
        return true;
    };
    h.pfnSetCameraArea = [](int area) { g_pFake->cameraArea = area; };
    h.pfnConsumeCameraUpdate = [](uint32_t)
    {
        const bool was = g_pFake->updateRequested;
        g_pFake->updateRequested = false;
        return was;
    };
    h.pfnSetAreaVisible = [](uint32_t area, uint8_t v) { g_pFake->areas.at(area) = v; };
    h.pfnIsPortalQueryHidden = [](uint32_t portal) { return g_pFake->hiddenPortals.count(portal) != 0; };
    h.pfnSetPortalQueryVisible = [](uint32_t portal) { g_pFake->portalVisible.at(portal) = 1; };
    h.pfnResetVisibleCoronas = [] { g_pFake->coronas.clear(); };
    h.pfnBeginCorona = [](uint32_t light, uint32_t scene) { return g_pFake->coronaScene.at(light) != scene; };
    h.pfnAddVisibleCorona = [](uint32_t light, uint32_t scene)
    {
        g_pFake->coronas.push_back(light);
        g_pFake->coronaScene.at(light) = scene;
    };
    h.pfnIsLightInFrontOfCamera = [](uint32_t) { return true; };
    return h;
}

// The camera looking along yaw degrees about +z (0: along +x) with a 640 x 480 view, focal lengths
// 256 and the far distance.
ViewFrustumInput_t View(const QelVector_cl& eye, float yaw, int far = 100000)
{
    ViewFrustumInput_t input;
    input.iWidth = 640;
    input.iHeight = 480;
    input.iHalfWidth = 320;
    input.iHalfHeight = 240;
    input.iFocalX = input.iFocalY = 256;
    input.iFarClip = far;
    const float a = yaw * 3.14159265f / 180.0f;
    const QelVector_cl forward(std::cos(a), std::sin(a), 0.0f), right(std::sin(a), -std::cos(a), 0.0f),
        down(0.0f, 0.0f, -1.0f);
    // Row vector times the adjugate gives the world direction: the adjugate's rows are right, down
    // and forward, so the matrix has them as columns.
    const float m[9] = {right.x, down.x, forward.x, right.y, down.y, forward.y, right.z, down.z, forward.z};
    std::copy(m, m + 9, input.fRotation);
    input.fPosition[0] = eye.x;
    input.fPosition[1] = eye.y;
    input.fPosition[2] = eye.z;
    return input;
}

class CameraPass : public RoomWorldTest
{
protected:
    void SetUp() override
    {
        RoomWorldTest::SetUp();
        m_SavedHooks = g_VisibilityPassHooks;
        g_VisibilityPassHooks = FakeHooks();
        g_pFake = &m_Fake;
        g_iPortalCullingAccuracy = 2;
    }
    void TearDown() override
    {
        g_VisibilityPassHooks = m_SavedHooks;
        g_pFake = nullptr;
        g_iPortalCullingAccuracy = 2;
        RoomWorldTest::TearDown();
    }

    // Rooms 1..n in a row along x, each 100 units wide, with doors both ways at y 30..70, z 0..80.
    void RoomsInARow(int n, bool bothWays = true)
    {
        for (int i = 0; i < n; ++i)
            AddRoom(100 * i, 0, 0, 100 * (i + 1), 100, 100);
        for (int i = 1; i < n; ++i)
        {
            // Portals must come room by room: the door from i to i + 1, then (with bothWays) the one
            // back is added by the next room's turn.
            AddPortal(uint16_t(i), uint16_t(i + 1),
                      {{100.0f * i, 30, 0}, {100.0f * i, 30, 80}, {100.0f * i, 70, 80}, {100.0f * i, 70, 0}});
            if (bothWays)
                AddPortal(
                    uint16_t(i + 1), uint16_t(i),
                    {{100.0f * i, 30, 0}, {100.0f * i, 70, 0}, {100.0f * i, 70, 80}, {100.0f * i, 30, 80}});
        }
        SortPortalsBySource();
    }

    // Puts the portal records in the order of their source areas, as the world file keeps them.
    void SortPortalsBySource()
    {
        std::stable_sort(VisAreaPortals + 1, VisAreaPortals + 1 + VisAreaPortalCounter,
                         [](const VisibilityPortalRecord& a, const VisibilityPortalRecord& b)
                         { return a.m_iSourceArea < b.m_iSourceArea; });
    }

    // A floor polygon of the room (facing up), with its bounding sphere.
    uint32_t AddFloor(uint32_t area, float x0, float y0, float x1, float y1)
    {
        const uint32_t prim = AddPolygon({{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}}, {area});
        PrimSphere[prim] = {(x0 + x1) / 2, (y0 + y1) / 2, 0.0f,
                            std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)) / 2};
        return prim;
    }

    std::set<uint32_t> Pass(const QelVector_cl& eye, float yaw, int far = 100000)
    {
        BuildViewFrustum(View(eye, yaw, far));
        // The camera stood there in the frame before (its record is updated after each frame).
        m_Fake.membership.SetPosition(eye);
        m_Fake.eye = eye;
        ++g_FrameState.m_iFrameCounter; // each scene has a number of its own
        std::fill(m_Fake.areas.begin(), m_Fake.areas.end(), 0);
        DetermineVisibility();
        std::set<uint32_t> reached;
        for (uint32_t a = 1; a <= VisAreaCounter; ++a)
            if (m_Fake.areas[a])
                reached.insert(a);
        return reached;
    }

    FakeContext m_Fake;
    VisibilityPassHooks_t m_SavedHooks;
};

using Areas = std::set<uint32_t>;

TEST_F(CameraPass, ReachesTheAreasSeenThroughOpenPortals)
{
    RoomsInARow(4);
    BuildAreaStructures(false);
    struct Case
    {
        QelVector_cl eye;
        float yaw;
        Areas reached;
    } const cases[] = {
        {{50, 50, 40}, 0, {1, 2, 3, 4}}, // down the row through every door
        {{50, 50, 40}, 180, {1}},        // facing the back wall
        {{250, 50, 40}, 180, {1, 2, 3}}, // from room 3 back to room 1
        {{250, 50, 40}, 90, {3}},        // the doors lie beside the view
        {{150, 50, 40}, 0, {2, 3, 4}},   // the door behind the camera is not followed
        {{50, 90, 90}, -20, {1, 2}},     // from a corner above the doors: the far ones are out of line
    };
    for (const Case& c : cases)
    {
        m_Fake.cameraArea = 0;
        EXPECT_EQ(Pass(c.eye, c.yaw), c.reached) << c.eye.x << "," << c.eye.y << " yaw " << c.yaw;
        EXPECT_EQ(m_Fake.cameraArea, int(c.eye.x / 100) + 1) << "the camera is placed into its room";
    }
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(CameraPass, AClosedPortalIsNotPassedUntilItOpens)
{
    RoomsInARow(4);
    BuildAreaStructures(false);
    // The door from room 2 to room 3 is the third portal (1->2, 2->1, 2->3, ...).
    uint32_t door23 = 0;
    for (uint32_t p = 1; p <= VisAreaPortalCounter; ++p)
        if (VisAreaPortals[p].m_iSourceArea == 2 && VisAreaPortals[p].m_iTargetArea == 3)
            door23 = p;
    ASSERT_NE(door23, 0u);
    ASSERT_TRUE(SetVisPortalStatus(door23, 1));
    EXPECT_EQ(Pass({50, 50, 40}, 0), (Areas{1, 2}));
    ASSERT_TRUE(SetVisPortalStatus(door23, 0));
    EXPECT_EQ(Pass({50, 50, 40}, 0), (Areas{1, 2, 3, 4}));
    // An occlusion query that found the door hidden keeps it shut until it is repeated.
    m_Fake.hiddenPortals.insert(door23);
    EXPECT_EQ(Pass({50, 50, 40}, 0), (Areas{1, 2}));
    EXPECT_NE(VisAreaPortals[door23].m_iLastVisibleScene, 0u) << "the portal was in view before the query";
    m_Fake.hiddenPortals.clear();
    MarkAllPortalsQueryVisible();
    for (uint32_t p = 1; p <= VisAreaPortalCounter; ++p)
        EXPECT_EQ(m_Fake.portalVisible[p], 1) << p;
}

TEST_F(CameraPass, AnAntiportalHidesWhatLiesWhollyBehindIt)
{
    RoomsInARow(4);
    BuildAreaStructures(false);
    struct Case
    {
        float y0, y1, z1;
        Areas reached;
    } const cases[] = {
        {20, 80, 90, {1, 2}},       // the door to room 3 lies wholly in its shadow
        {40, 80, 90, {1, 2, 3}},    // a strip of the door stays in view (room 4 lies beyond it)
        {20, 80, 50, {1, 2, 3, 4}}, // the door's upper part stays in view
    };
    const uint32_t firstAntiportal = VisAreaPortalCounter + 1;
    for (const Case& c : cases)
    {
        // One antiportal in room 2 at x = 150; each case replaces the last.
        VisAreaPortalCounter = firstAntiportal - 1;
        const uint32_t ap = AddPortal(2, VISPORTAL_ANTIPORTAL_TARGET,
                                      {{150, c.y0, 0}, {150, c.y0, c.z1}, {150, c.y1, c.z1}, {150, c.y1, 0}});
        VisAreas[2].m_iFirstAntiPortal = uint16_t(ap);
        VisAreas[2].m_iAntiPortalCount = 1;
        EXPECT_EQ(Pass({50, 50, 40}, 0), c.reached) << c.y0 << ".." << c.y1 << " to " << c.z1;
        EXPECT_EQ(g_iNumAntiportalFrusta, 0u) << "the frusta are freed with their area";
    }
}

TEST_F(CameraPass, AChainOfFortyPortalsIsFollowedToTheLastStackEntry)
{
    RoomsInARow(41, false);
    BuildAreaStructures(false);
    Areas first32;
    for (uint32_t a = 1; a <= 32; ++a)
        first32.insert(a);
    EXPECT_EQ(Pass({50, 50, 40}, 0), first32) << "room 1 at entry 0, rooms 2 to 32 at entries 1 to 31";
    EXPECT_EQ(g_iFrustumStackDepth, 0u);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << "a full stack is not reported";
}

TEST_F(CameraPass, VisibleListsHoldEachPrimitiveOnceInOrder)
{
    RoomsInARow(3);
    const uint32_t floor3 = AddFloor(3, 200, 0, 300, 100);
    const uint32_t floor1 = AddFloor(1, 0, 0, 100, 100);
    const uint32_t shared = AddPolygon({{90, 0, 1}, {90, 100, 1}, {110, 100, 1}, {110, 0, 1}}, {1, 2});
    PrimSphere[shared] = {100, 50, 1, 52};
    const uint32_t floor2 = AddFloor(2, 100, 0, 200, 100);
    const uint32_t ceiling1 = AddPolygon({{0, 0, 100}, {0, 100, 100}, {100, 100, 100}, {100, 0, 100}}, {1});
    PrimSphere[ceiling1] = {50, 50, 100, 71};
    BuildAreaStructures(false);
    for (int accuracy : {0, 2, 4})
    {
        g_iPortalCullingAccuracy = uint8_t(accuracy);
        EXPECT_EQ(Pass({50, 50, 40}, 0), (Areas{1, 2, 3}));
        std::vector<uint32_t> listed(g_VisiblePrimitives + 1, g_VisiblePrimitives + 1 + NumVisiblePrimitives);
        EXPECT_EQ(listed, (std::vector<uint32_t>{floor3, floor1, shared, floor2}))
            << "accuracy " << accuracy << ": ascending, the shared one once, the ceiling faces away";
    }
    // The camera far outside every area finds no start area: the lists stay as they were.
    const uint32_t before = NumVisiblePrimitives;
    m_Fake.cameraArea = 0;
    EXPECT_EQ(Pass({5.0e7f, 5.0e7f, 40}, 0), Areas{});
    EXPECT_EQ(NumVisiblePrimitives, before);
}

TEST_F(CameraPass, AnUpdateRequestPlacesTheCameraAfresh)
{
    RoomsInARow(3);
    BuildAreaStructures(false);
    m_Fake.cameraArea = 3; // stale
    m_Fake.membership.SetPosition({50, 50, 40});
    m_Fake.updateRequested = true;
    EXPECT_EQ(Pass({50, 50, 40}, 0), (Areas{1, 2, 3}));
    EXPECT_EQ(m_Fake.cameraArea, 1);
    EXPECT_FALSE(m_Fake.updateRequested);
}

TEST_F(CameraPass, TheDynamicLightListKeepsShadowCastersAfterTheLightsInView)
{
    RoomsInARow(2);
    BuildAreaStructures(false);
    struct LightCase
    {
        QelVector_cl position;
        float intensity;
        uint16_t castShadows;
    } const lights[] = {
        {{150, 50, 40}, 100, 0},  // 1: in view
        {{-900, 50, 40}, 100, 0}, // 2: behind the camera, out of range of the view
        {{150, 50, 40}, 0.5f, 0}, // 3: too dim
        {{150, 50, 40}, 100, 2},  // 4: casts shadows while world shadows are on
    };
    NumLightSlots = 4;
    for (uint32_t i = 1; i <= 4; ++i)
    {
        const LightCase& l = lights[i - 1];
        LightSrcPos[i] = {l.position.x, l.position.y, l.position.z};
        LightSrcIntensity[i] = l.intensity;
        LightSrcRange[i] = 50;
        LightSrcDynamic[i] = 1;
        LightSrcCastShadows[i] = l.castShadows;
    }
    m_Fake.settings.bWorldShadows = 1;
    Pass({50, 50, 40}, 0);
    std::vector<uint16_t> listed(g_VisibleDynamicLights + 1,
                                 g_VisibleDynamicLights + 1 + g_iNumVisibleDynamicLights);
    EXPECT_EQ(listed, (std::vector<uint16_t>{1, 4}));
    m_Fake.settings.bWorldShadows = 0;
    Pass({50, 50, 40}, 0);
    listed.assign(g_VisibleDynamicLights + 1, g_VisibleDynamicLights + 1 + g_iNumVisibleDynamicLights);
    EXPECT_EQ(listed, (std::vector<uint16_t>{1, 4})) << "without world shadows every light is tested";
}

TEST_F(CameraPass, CoronasBeyondTheFarPlaneAreCollected)
{
    RoomsInARow(1);
    BuildAreaStructures(false);
    // Light 1 in the dynamic list, light 2 in the static list, both 500 beyond a far plane of 1000.
    NumLightSlots = 2;
    for (uint32_t i = 1; i <= 2; ++i)
    {
        LightSrcPos[i] = {1550, 50, 40};
        LightSrcCorona[i] = 1;
    }
    AreaLightRefs[1] = 2;
    AreaLightRefs[2] = 1;
    for (uint8_t farForCoronas : {0, 1})
    {
        BuildViewFrustum(View({50, 50, 40}, 0, 1000));
        ActivateViewFrustum();
        VisAreas[1].m_iStaticLightFirst = 1;
        VisAreas[1].m_iStaticLightCount = 1;
        VisAreas[1].m_iDynLightFirst = 2;
        VisAreas[1].m_iDynLightCount = 1;
        m_Fake.settings.bFarClipForCoronas = farForCoronas;
        g_VisPassContext = m_Fake.settings;
        m_Fake.coronas.clear();
        ++g_iVisSceneNumber;
        CollectVisibleAreaCoronas(1);
        const std::vector<uint32_t> expected =
            farForCoronas ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 2};
        EXPECT_EQ(m_Fake.coronas, expected);
        EXPECT_EQ(g_FrustumStack[0].skipPlane[1], 0) << "the far plane counts again afterwards";
        CollectVisibleAreaCoronas(1);
        EXPECT_EQ(m_Fake.coronas.size(), farForCoronas ? 1u : 2u) << "once per scene";
    }
}

TEST_F(CameraPass, BuildCustomViewFrustumTakesThePyramidAroundThePortal)
{
    g_VisibilityPassHooks.pfnFrustumAroundBox =
        [](const QelVector_cl& eye, const QelBoundingBox_cl& box, QelPlane_cl* planes, int& count)
    {
        if (eye.x >= box.m_vMin.x && eye.x <= box.m_vMax.x)
            return false;
        count = 5;
        for (int i = 0; i < 5; ++i)
            planes[i] = QelPlane_cl(1, 0, 0, -float(i));
        return true;
    };
    const QelVector_cl square[4] = {{100, 0, 0}, {100, 10, 0}, {100, 10, 10}, {100, 0, 10}};
    QelBoundingBox_cl box;
    EXPECT_FALSE(BuildCustomViewFrustum(square, 2, {0, 0, 0}, box))
        << "a portal of 2 vertices counts as none";
    ASSERT_TRUE(BuildCustomViewFrustum(square, 4, {0, 5, 5}, box));
    EXPECT_EQ(box.m_vMin.y, 0.0f);
    EXPECT_EQ(box.m_vMax.z, 10.0f);
    const FrustumStackEntry& entry = g_FrustumStack[0];
    ASSERT_EQ(entry.numPlanes, 6);
    EXPECT_EQ(entry.planes[0].d, 0.0f);
    EXPECT_EQ(entry.planes[1].d, 0.0f) << "the near plane twice";
    EXPECT_EQ(entry.planes[5].d, -4.0f);
    EXPECT_EQ(g_SavedViewFrustum.numPlanes, 6);
    ASSERT_TRUE(BuildCustomViewFrustum(square, 4, {100, 5, 5}, box));
    EXPECT_EQ(g_FrustumStack[0].numPlanes, 0) << "the eye inside the box: nothing culled at the first level";
    EXPECT_TRUE(IsSphereInFrustum({-1.0e6f, 0, 0}, 0.0f, g_FrustumStack[0]));
}

// Visibility objects go to the areas their boxes are in and are marked when in view.
TEST_F(CameraPass, VisibilityObjectsAreAssignedAndMarked)
{
    RoomsInARow(3);
    for (uint32_t room = 1; room <= 3; ++room)
        AddFloor(room, 100.0f * (room - 1), 0, 100.0f * room, 100);
    BuildAreaStructures(false);
    auto* inRoom2 = new QelVisibilityObjectAABox_cl;
    auto* inDoor = new QelVisibilityObjectAABox_cl;
    auto* unset = new QelVisibilityObjectAABox_cl; // its box was never set
    auto* away = new QelVisibilityObjectAABox_cl;
    for (QelVisibilityObject_cl* o : {inRoom2, inDoor, unset, away})
    {
        o->AddRef();
        o->m_iTestFlags = 0x104;
    }
    inRoom2->SetBoundingBox({140, 40, 10, 160, 60, 30});
    inDoor->SetBoundingBox({190, 40, 10, 210, 60, 30});
    away->SetBoundingBox({9.0e7f, 0, 0, 9.0e7f + 10, 10, 10});

    Pass({50, 50, 40}, 0);
    EXPECT_EQ(inRoom2->m_iAreaID, 2);
    EXPECT_EQ(inRoom2->m_iAreaCount, 1);
    EXPECT_EQ(inDoor->m_iAreaCount, 2) << "a box in a doorway is in both rooms";
    EXPECT_EQ(unset->m_iAreaCount, 0);
    EXPECT_EQ(away->m_iAreaCount, 0);
    const uint32_t scene = g_FrameState.m_iFrameCounter;
    EXPECT_EQ(inRoom2->m_iCameraAreaFrame, scene);
    EXPECT_EQ(inDoor->m_iCameraAreaFrame, scene);
    EXPECT_NE(away->m_iCameraAreaFrame, scene);
    ASSERT_GE(VisAreas[2].m_iVisObjectCount, 2u);
    EXPECT_EQ(VisAreas[2].m_piVisObjects[0], inRoom2->GetNumber());

    // An object in no area is placed afresh at its next pass, so it is found once it is in a room.
    away->SetBoundingBox({70, 40, 30, 90, 60, 50});
    Pass({50, 50, 40}, 0);
    EXPECT_EQ(away->m_iAreaID, 1);
    EXPECT_EQ(away->m_iCameraAreaFrame, g_FrameState.m_iFrameCounter);
    // Facing away, room 2's object is not marked in this scene.
    Pass({50, 50, 40}, 180);
    EXPECT_NE(inRoom2->m_iCameraAreaFrame, g_FrameState.m_iFrameCounter);
    for (QelVisibilityObject_cl* o : {inRoom2, inDoor, unset, away})
        o->Release();
}

// The assignment, IncPosition and GetVisibilityAreaIDs all use the object's own tracking record.
TEST_F(CameraPass, AVisibilityObjectIsTrackedThroughItsOwnRecord)
{
    RoomsInARow(3);
    for (uint32_t room = 1; room <= 3; ++room)
        AddFloor(room, 100.0f * (room - 1), 0, 100.0f * room, 100);
    BuildAreaStructures(false);
    auto* mover = new QelVisibilityObjectAABox_cl;
    auto* inDoor = new QelVisibilityObjectAABox_cl;
    for (QelVisibilityObject_cl* o : {mover, inDoor})
    {
        o->AddRef();
        o->m_iTestFlags = 0x104;
    }
    mover->SetBoundingBox({140, 40, 10, 160, 60, 30});
    inDoor->SetBoundingBox({190, 40, 10, 210, 60, 30});
    auto ids = [](const QelVisibilityObject_cl* o)
    {
        int out[8] = {};
        const int n = o->GetVisibilityAreaIDs(out, 8);
        return std::vector<int>(out, out + n);
    };

    Pass({50, 50, 40}, 0);
    EXPECT_EQ(ids(mover), std::vector<int>{2}) << "alone in its room";
    const std::vector<int> door = ids(inDoor);
    EXPECT_EQ(std::set<int>(door.begin(), door.end()), (std::set<int>{2, 3}));
    ASSERT_FALSE(door.empty());
    EXPECT_EQ(inDoor->m_iAreaID, door[0]) << "the primary area is the record's first";

    // Moving through door 2-3 follows the box at once: the record holds the walk, the primary area
    // becomes the object's area.
    mover->IncPosition(QelVector_cl(100, 0, 0));
    EXPECT_EQ(mover->m_iAreaID, 3);
    const std::vector<int> walked = ids(mover);
    ASSERT_FALSE(walked.empty());
    EXPECT_EQ(walked[0], 3);
    QelVector_cl tracked;
    mover->GetVisibilityAreaInfo().GetPosition(tracked);
    EXPECT_EQ(tracked.x, 150.0f) << "the walk started from the box centre before the move";

    // The next pass assigns it from that record to room 3 only.
    mover->GetVisibilityAreaInfo().SetPosition(mover->GetBoundingBox().GetCenter()); // after the frame
    Pass({50, 50, 40}, 0);
    EXPECT_EQ(mover->m_iAreaID, 3);
    EXPECT_EQ(mover->m_iAreaCount, 1);
    auto listed = [](uint32_t area, const QelVisibilityObject_cl* o)
    {
        return std::count(VisAreas[area].m_piVisObjects,
                          VisAreas[area].m_piVisObjects + VisAreas[area].m_iVisObjectCount, o->GetNumber());
    };
    EXPECT_EQ(listed(3, mover), 1);
    EXPECT_EQ(listed(2, mover), 0);

    // The world teardown makes every object forget its areas; it is placed afresh in the next pass.
    ResetVisibilityObjectAreas();
    EXPECT_EQ(inDoor->m_iAreaID, 0);
    EXPECT_EQ(inDoor->m_iAreaCount, 0);
    EXPECT_TRUE(ids(inDoor).empty());
    EXPECT_EQ(inDoor->GetVisibilityAreaInfo().m_iCurrentArea, -1);
    Pass({50, 50, 40}, 0);
    EXPECT_EQ(inDoor->m_iAreaCount, 2);
    EXPECT_EQ(mover->m_iAreaID, 3);
    for (QelVisibilityObject_cl* o : {mover, inDoor})
        o->Release();
}

// The custom view-frustum portal the host defines on the visibility service gives the pass its
// first frustum: only what is seen through the portal is reached.
TEST_F(CameraPass, ACustomViewFrustumPortalNarrowsWhatThePassReaches)
{
    ASSERT_NE(m_SavedHooks.pfnFrustumAroundBox, nullptr);
    g_VisibilityPassHooks.pfnFrustumAroundBox = m_SavedHooks.pfnFrustumAroundBox;
    RoomsInARow(4);
    BuildAreaStructures(false);
    const QelVector_cl eye(50, 50, 40);
    ASSERT_EQ(Pass(eye, 0), (Areas{1, 2, 3, 4})) << "the whole view sees down the row";

    // A small window 10 units ahead, seen at slopes 0.15 to 0.35 to the side: rays through it pass
    // door 1-2 (x 100, y 30..70) and reach the side wall before door 2-3 (x 200).
    auto window = [](float y0, float y1) {
        return std::vector<QelVector_cl>{{60, y0, 38}, {60, y1, 38}, {60, y1, 42}, {60, y0, 42}};
    };
    struct Case
    {
        std::vector<QelVector_cl> portal;
        Areas reached;
    } const cases[] = {
        {window(51.5f, 53.5f), {1, 2}},       // through the first door only
        {window(49.0f, 51.0f), {1, 2, 3, 4}}, // straight down the row
        {window(80.0f, 95.0f), {1}},          // towards room 1's side wall
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(Quelta::Visibility.DefineViewFrustumPortal(int(c.portal.size()), c.portal.data()), 1);
        m_Fake.cameraArea = 0;
        EXPECT_EQ(Pass(eye, 0), c.reached) << c.portal[0].y << ".." << c.portal[1].y;
        EXPECT_EQ(m_Fake.cameraArea, 1) << "placed with the portal's box";
    }
    // Moved by the host, the window follows at the next pass.
    const QelVector_cl moved[4] = {{60, 51.5f, 38}, {60, 53.5f, 38}, {60, 53.5f, 42}, {60, 51.5f, 42}};
    for (unsigned int i = 0; i < 4; ++i)
        ASSERT_EQ(Quelta::Visibility.SetViewFrustumPortalVertex(i, moved[i]), 1);
    EXPECT_EQ(Pass(eye, 0), (Areas{1, 2}));
    Quelta::Visibility.UndefineViewFrustumPortal();
    EXPECT_EQ(Pass(eye, 0), (Areas{1, 2, 3, 4})) << "without a portal the whole view again";
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(CameraPass, CoronaRangesCountTheBrightCoronaLightsOfEachArea)
{
    RoomsInARow(2);
    AddFloor(1, 0, 0, 100, 100);
    AddFloor(2, 100, 0, 200, 100);
    BuildAreaStructures(false);
    struct LightCase
    {
        float x, intensity;
        uint8_t corona, flare;
    } const lights[] = {
        {50, 500, 1, 0},  // room 1
        {150, 500, 0, 1}, // room 2, lens flares only
        {60, 100, 1, 0},  // too dim for a corona
        {70, 500, 0, 0},  // neither
        {160, 300, 1, 1}, // room 2
    };
    NumLightSlots = 5;
    for (uint32_t i = 1; i <= 5; ++i)
    {
        const LightCase& l = lights[i - 1];
        LightSrcPos[i] = {l.x, 50, 40};
        LightSrcIntensity[i] = l.intensity;
        LightSrcCorona[i] = l.corona;
        LightSrcLensFlare[i] = l.flare;
    }
    g_VisPassContext.bCoronas = 1;
    g_VisPassContext.iCoronaMinIntensity = g_VisPassContext.iLensFlareMinIntensity = 200;
    AssignCoronasToVisAreas();
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    EXPECT_EQ(VisAreas[1].m_iCoronaFirst, 1);
    EXPECT_EQ(VisAreas[1].m_iCoronaCount, 1);
    EXPECT_EQ(VisAreas[2].m_iCoronaFirst, 2);
    EXPECT_EQ(VisAreas[2].m_iCoronaCount, 2);
    EXPECT_EQ(LightSrcCoronaArea[5], 2);
    // With coronas and lens flares off nothing is assigned.
    g_VisPassContext.bCoronas = 0;
    VisAreas[1].m_iCoronaCount = 7;
    AssignCoronasToVisAreas();
    EXPECT_EQ(VisAreas[1].m_iCoronaCount, 7) << "the pass does not run";
}

TEST_F(CameraPass, EntitiesInViewAndWithinTheirFarClipAreListed)
{
    RoomsInARow(4);
    for (uint32_t room = 1; room <= 4; ++room)
        AddFloor(room, 100.0f * (room - 1), 0, 100.0f * room, 100);
    BuildAreaStructures(false);
    uint32_t door34 = 0;
    for (uint32_t p = 1; p <= VisAreaPortalCounter; ++p)
        if (VisAreaPortals[p].m_iSourceArea == 3 && VisAreaPortals[p].m_iTargetArea == 4)
            door34 = p;
    ASSERT_TRUE(SetVisPortalStatus(door34, 1));
    QelModelInterfacePtr probe =
        qtest::MakeTriangleModel("probe", 10.0f, QelBoundingBox_cl(-10, -10, -10, 10, 10, 10));
    CoreModel& model = *probe->GetModel();
    struct EntityCase
    {
        QelVector_cl position;
        int32_t farClip;
        bool listed;
    } const entities[] = {
        {{150, 50, 40}, 0, true},    // 1: room 2, in view
        {{20, 50, 40}, 0, false},    // 2: room 1, behind the camera
        {{250, 50, 40}, 150, false}, // 3: 200 away minus its radius 10 is beyond 150
        {{250, 50, 40}, 190, true},  // 4: 190 is within 190
        {{350, 50, 40}, 0, false},   // 5: room 4, behind a closed door
    };
    ASSERT_GE(g_iEntityTableCapacity, 5u);
    for (uint32_t e = 1; e <= 5; ++e)
    {
        ObjectModelPtr[e] = &model;
        ObjectPosition[e] = entities[e - 1].position;
        ObjectFarClipDistance[e] = entities[e - 1].farClip;
        ObjectScaleFactor[e] = 1.0f;
        ObjectVisibleBitmask[e] = 1;
        ObjectRotationMatrix[e].Identity();
    }
    g_iHighestEntityNumber = 5;
    Pass({50, 50, 40}, 0);
    std::set<uint32_t> listed(ObjectVisibleList + 1, ObjectVisibleList + 1 + g_iNumVisibleEntities);
    EXPECT_EQ(listed, (std::set<uint32_t>{1, 4}));
    EXPECT_EQ(g_iNumVisibleEntities, 2u) << "each once";
    EXPECT_EQ(ObjectVisibleFrame[1], g_iVisSceneNumber);
    for (uint32_t e = 1; e <= 5; ++e)
        ObjectModelPtr[e] = nullptr;
    g_iHighestEntityNumber = 0;
}

TEST_F(CameraPass, AnAreaSeenThroughTwoPortalsIsCollectedOnBothPathsAboveAccuracyZero)
{
    AddRoom(0, 0, 0, 100, 100, 100);
    AddRoom(100, 0, 0, 200, 100, 100);
    AddFloor(1, 0, 0, 100, 100);
    AddFloor(2, 100, 0, 200, 100);
    // Two doors from room 1 into room 2: a left one (y 5..25) first, a right one (y 75..95).
    AddPortal(1, 2, {{100, 5, 0}, {100, 5, 80}, {100, 25, 80}, {100, 25, 0}});
    AddPortal(1, 2, {{100, 75, 0}, {100, 75, 80}, {100, 95, 80}, {100, 95, 0}});
    BuildAreaStructures(false);
    // An entity in room 2 seen only through the right door.
    QelModelInterfacePtr probe =
        qtest::MakeTriangleModel("probe", 5.0f, QelBoundingBox_cl(-2, -2, -2, 2, 2, 2));
    CoreModel& model = *probe->GetModel();
    ObjectModelPtr[1] = &model;
    ObjectPosition[1] = QelVector_cl(130, 95, 40);
    ObjectScaleFactor[1] = 1.0f;
    ObjectVisibleBitmask[1] = 1;
    ObjectFarClipDistance[1] = 0;
    ObjectRotationMatrix[1].Identity();
    g_iHighestEntityNumber = 1;
    for (int accuracy : {0, 1})
    {
        g_iPortalCullingAccuracy = uint8_t(accuracy);
        EXPECT_EQ(Pass({50, 50, 40}, 0), (Areas{1, 2}));
        EXPECT_EQ(g_iNumVisibleEntities, accuracy == 0 ? 0u : 1u)
            << "accuracy " << accuracy << ": room 2 is collected on the left door's path only at 0";
    }
    ObjectModelPtr[1] = nullptr;
    g_iHighestEntityNumber = 0;
}

// ---------------------------------------------------------------------------------------------
// The oracle: on generated room grids without antiportals, a ray through a pixel of the view that
// passes open doors reaches no room the pass missed.

struct Door
{
    uint32_t a, b; // a below b on the axis
    bool alongX;   // the door lies in the plane x = c (else y = c)
    float c, lo0, lo1, z1;
};

class PassOracle : public CameraPass
{
protected:
    static constexpr int kSize = 100;

    void Build(std::mt19937& random, int n)
    {
        m_iN = n;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                AddRoom(i * kSize, j * kSize, 0, (i + 1) * kSize, (j + 1) * kSize, kSize);
        std::uniform_int_distribution<int> open(0, 3);
        std::uniform_int_distribution<int> span(5, 45);
        m_Doors.clear();
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const uint32_t room = uint32_t(j * n + i + 1);
                const float mid = kSize / 2.0f;
                if (i + 1 < n && open(random) != 0)
                    m_Doors.push_back({room, room + 1, true, float((i + 1) * kSize),
                                       j * kSize + mid - span(random), j * kSize + mid + span(random),
                                       float(span(random) + 40)});
                if (j + 1 < n && open(random) != 0)
                    m_Doors.push_back({room, room + uint32_t(n), false, float((j + 1) * kSize),
                                       i * kSize + mid - span(random), i * kSize + mid + span(random),
                                       float(span(random) + 40)});
            }
        for (const Door& d : m_Doors)
            for (int way = 0; way < 2; ++way)
            {
                const uint16_t from = uint16_t(way == 0 ? d.a : d.b), to = uint16_t(way == 0 ? d.b : d.a);
                std::vector<VVertex3f> v;
                if (d.alongX)
                    v = {{d.c, d.lo0, 0}, {d.c, d.lo0, d.z1}, {d.c, d.lo1, d.z1}, {d.c, d.lo1, 0}};
                else
                    v = {{d.lo0, d.c, 0}, {d.lo1, d.c, 0}, {d.lo1, d.c, d.z1}, {d.lo0, d.c, d.z1}};
                if (way == 1)
                    std::reverse(v.begin(), v.end());
                AddPortal(from, to, v);
            }
        SortPortalsBySource();
        BuildAreaStructures(false);
    }

    // The rooms a ray from the eye passes until it meets a wall, a closed door or the far distance.
    std::set<uint32_t> Walk(const QelVector_cl& eye, const QelVector_cl& dir, float far) const
    {
        std::set<uint32_t> rooms;
        int i = int(eye.x / kSize), j = int(eye.y / kSize);
        float t = 0.0f;
        for (int step = 0; step < 4 * m_iN; ++step)
        {
            rooms.insert(uint32_t(j * m_iN + i + 1));
            // The wall the ray leaves the room through.
            const float tx = dir.x > 0   ? ((i + 1) * kSize - eye.x) / dir.x
                             : dir.x < 0 ? (i * kSize - eye.x) / dir.x
                                         : 1e30f;
            const float ty = dir.y > 0   ? ((j + 1) * kSize - eye.y) / dir.y
                             : dir.y < 0 ? (j * kSize - eye.y) / dir.y
                                         : 1e30f;
            t = std::min(tx, ty);
            if (t > far)
                break;
            const QelVector_cl p = eye + dir * t;
            if (p.z <= 0.5f || p.z >= kSize - 0.5f)
                break;
            const bool acrossX = tx < ty;
            const int ni = acrossX ? i + (dir.x > 0 ? 1 : -1) : i,
                      nj = acrossX ? j : j + (dir.y > 0 ? 1 : -1);
            if (ni < 0 || nj < 0 || ni >= m_iN || nj >= m_iN)
                break;
            const uint32_t a = uint32_t(j * m_iN + i + 1), b = uint32_t(nj * m_iN + ni + 1);
            bool through = false;
            for (const Door& d : m_Doors)
                if (d.alongX == acrossX && ((d.a == a && d.b == b) || (d.a == b && d.b == a)))
                {
                    const float along = acrossX ? p.y : p.x;
                    // Half a unit inside the opening, clear of its edges.
                    through = along > d.lo0 + 0.5f && along < d.lo1 - 0.5f && p.z < d.z1 - 0.5f;
                }
            if (!through)
                break;
            i = ni;
            j = nj;
        }
        return rooms;
    }

    int m_iN = 0;
    std::vector<Door> m_Doors;
};

TEST_F(PassOracle, RaysThroughOpenDoorsReachNoAreaThePassMissed)
{
    std::mt19937 random(2718);
    for (int world = 0; world < 6; ++world)
    {
        SCOPED_TRACE(world);
        Build(random, 6);
        std::uniform_real_distribution<float> pos(10.0f, 6 * kSize - 10.0f), height(10.0f, 90.0f),
            yaw(-180.0f, 180.0f);
        for (int view = 0; view < 8; ++view)
        {
            // One draw per statement: the order of a call's arguments is the compiler's choice.
            const float z = height(random), y = pos(random), x = pos(random);
            const QelVector_cl eye(x, y, z);
            const float a = yaw(random);
            m_Fake.cameraArea = 0;
            const std::set<uint32_t> reached = Pass(eye, a);
            const float r = a * 3.14159265f / 180.0f;
            const QelVector_cl forward(std::cos(r), std::sin(r), 0.0f),
                right(std::sin(r), -std::cos(r), 0.0f), down(0.0f, 0.0f, -1.0f);
            std::set<uint32_t> seen;
            for (int py = 0; py <= 480; py += 12)
                for (int px = 0; px <= 640; px += 12)
                {
                    QelVector_cl dir = forward + right * ((px - 320) / 256.0f) + down * ((py - 240) / 256.0f);
                    dir.Normalize();
                    for (uint32_t room : Walk(eye, dir, 100000.0f))
                        seen.insert(room);
                }
            for (uint32_t room : seen)
                EXPECT_TRUE(reached.count(room))
                    << "room " << room << " from " << eye.x << "," << eye.y << "," << eye.z << " yaw " << a;
        }
        // The next world starts from empty tables.
        VisAreaCounter = 0;
        VisAreaPlaneCounter = 0;
        VisAreaPortalCounter = 0;
        PortalVertexCounter = 0;
        m_AreaPrims.assign(65, {});
    }
}
} // namespace
