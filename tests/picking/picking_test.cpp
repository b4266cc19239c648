// Picking against a small scene with known screen positions: a camera at the origin looking along +z
// (x to the right, y down) with the projection centre (320, 240) and scales 320, world polygons,
// a patch and a heightfield, entities, lights and screen masks filled into the visible lists by
// hand; the return orders, the list bounds, the result lists' life and the view ray.
#include "modelfixtures.hpp"
#include "startedcore.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapipicking.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiscreenmask.hpp>

#include <frame/qelcoremain.hpp>
#include <models/qelcoremodel.hpp>
#include <renderer/qelcorecamera.hpp>
#include <scene/qelcorepicking.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class Picking : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        StartedCoreTest::SetUp();
        std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
        ASSERT_TRUE(AllocatePrimitiveData(400));
        ASSERT_TRUE(AllocateWorldVertices(4000));
        ASSERT_TRUE(AllocateVertexReferences(6000));
        ASSERT_TRUE(AllocateLights(400));
        m_spContext = K_NEW QelRenderContext_cl;
        m_spCamera = K_NEW QelContextCamera_cl;
        m_spCamera->Set(QelMatrix3x3_cl(), QelVector_cl());
        m_spContext->SetCamera(m_spCamera);
        QelRenderContext_cl::g_spCurrentContext = m_spContext;
        CoreViewState = CoreViewState_t{};
        CoreViewState.iCenterX = 320;
        CoreViewState.iCenterY = 240;
        CoreViewState.iScaleX = 320;
        CoreViewState.iScaleY = 320;
        m_pParent = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl());
        m_iSavedFrame = g_FrameState.m_iFrameCounter;
        m_Capture.Clear();
    }
    void TearDown() override
    {
        QelLightSource_cl::ElementManagerDeleteAll();
        QelLightSource_cl::ResetFirstDynamicNumber();
        m_Masks.clear();
        QelScreenMask_cl::ElementManagerDeleteAllUnRef(true);
        Quelta::Game.FreeAllEntities();
        QelRenderContext_cl::g_spCurrentContext = nullptr;
        m_spContext->SetCamera(nullptr);
        m_spContext = nullptr;
        m_spCamera = nullptr;
        m_spModel = nullptr;
        g_ModelManager.PurgeUnusedResources();
        CoreViewState = CoreViewState_t{};
        g_FrameState.m_iFrameCounter = m_iSavedFrame;
        StartedCoreTest::TearDown();
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    }

    // A primitive of the vertices, listed visible.
    int AddPrimitive(const std::vector<QelVector_cl>& vertices, int type = 2, uint8_t kind = PRIMLIST_FAN)
    {
        const uint32_t p = ++NumOfWorldPolys;
        PrimType[p] = int16_t(type);
        PrimListKind[p] = kind;
        const uint32_t first = VertexRefCounter;
        VertexRefs[first] = uint32_t(vertices.size());
        QelBoundingBox_cl box;
        for (size_t i = 0; i < vertices.size(); ++i)
        {
            VertexPos[++VertexCounter] = VVertex3f(vertices[i].x, vertices[i].y, vertices[i].z);
            VertexRefs[first + 1 + i] = VertexCounter;
            box.Inflate(vertices[i]);
        }
        VertexRefCounter = first + uint32_t(vertices.size()) + 1;
        PrimFirstVertexRef[p] = first;
        PrimBox[p].Set(box, 0);
        g_VisiblePrimitives[++NumVisiblePrimitives] = p;
        return int(p);
    }
    // The square of half-size h at depth z around (x, y).
    int AddSquare(float x, float y, float z, float h)
    {
        return AddPrimitive({QelVector_cl(x - h, y - h, z), QelVector_cl(x + h, y - h, z),
                             QelVector_cl(x + h, y + h, z), QelVector_cl(x - h, y + h, z)});
    }
    // A box primitive (patch 128 or heightfield 140).
    int AddBoxPrimitive(int type, const QelVector_cl& minimum, const QelVector_cl& maximum)
    {
        return AddPrimitive({minimum, maximum}, type, 0);
    }
    // An entity with the model box -5..5, listed visible.
    QelBaseEntity_cl* AddEntity(const QelVector_cl& position, bool visible = true)
    {
        if (!m_spModel)
        {
            m_spModel = qtest::MakeTriangleModel("crate", 0.0f, QelBoundingBox_cl(-5, -5, -5, 5, 5, 5));
        }
        QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, "crate");
        if (visible)
            ObjectVisibleList[++g_iNumVisibleEntities] = uint16_t(entity->GetNumber());
        return entity;
    }
    QelLightSource_cl* AddLight(const QelVector_cl& position)
    {
        auto* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 100.0f, nullptr);
        light->SetXYZ(position);
        g_VisibleLights[++g_iNumVisibleLights] = uint16_t(light->GetNumber());
        return light;
    }
    QelScreenMask_cl* AddMask(float x, float y, float w, float h)
    {
        RefCountedPtr<QelScreenMask_cl> mask = K_NEW QelScreenMask_cl();
        mask->SetPos(x, y);
        mask->SetTargetSize(w, h);
        m_Masks.push_back(mask);
        return mask;
    }
    QelPickedElement_cl* Pick(float x, float y, int kinds, float size = 0.0f,
                              QEL_PICKING_ReturnOrder order = QEL_PICKING_ORDER_UNSORTED)
    {
        return Quelta::Game.PickElement(m_pParent, x, y, kinds, size, order);
    }
    static int Count(const QelPickedElement_cl* head)
    {
        int count = 0;
        for (; head; head = head->GetNext())
            ++count;
        return count;
    }

    RefCountedPtr<QelRenderContext_cl> m_spContext;
    RefCountedPtr<QelContextCamera_cl> m_spCamera;
    QelModelInterfacePtr m_spModel;
    std::vector<RefCountedPtr<QelScreenMask_cl>> m_Masks;
    QelBaseEntity_cl* m_pParent = nullptr;
    uint32_t m_iSavedFrame = 0;
};
} // namespace

TEST_F(Picking, PolygonsUnderThePointSortedByDistance)
{
    const int far = AddSquare(0, 0, 200, 20);  // screen 288..352
    const int near = AddSquare(0, 0, 100, 10); // screen 288..352 too
    const int aside = AddSquare(100, 0, 100, 10);
    (void)aside;
    QelPickedElement_cl* found = Pick(320, 240, QEL_PICKING_POLYGONS);
    ASSERT_EQ(Count(found), 2);
    EXPECT_EQ(found->GetElementType(), QEL_PICKING_ELEMENT_POLYGON);
    EXPECT_EQ(found->GetPrimitive(), far) << "unsorted: in the visible list's order";
    EXPECT_EQ(found->GetNext()->GetPrimitive(), near);
    EXPECT_EQ(found->GetNext()->GetPrevious(), found);
    EXPECT_FLOAT_EQ(found->GetDistance(), 200.0f) << "the vertices' average";
    delete found;

    found = Pick(320, 240, QEL_PICKING_POLYGONS, 0, QEL_PICKING_ORDER_NEAREST_FIRST);
    ASSERT_EQ(Count(found), 2);
    EXPECT_EQ(found->GetPrimitive(), near);
    EXPECT_EQ(found->GetPrevious(), nullptr);
    EXPECT_EQ(found->GetNext()->GetPrimitive(), far);
    delete found->GetNext();

    found = Pick(320, 240, QEL_PICKING_POLYGONS, 0, QEL_PICKING_ORDER_FARTHEST_FIRST);
    EXPECT_EQ(found->GetPrimitive(), far);
    delete found;

    // The edge at x = 352 is not inside (even-odd with half-open edges), 351 is.
    EXPECT_EQ(Pick(352.5f, 240, QEL_PICKING_POLYGONS), nullptr);
    QelPickedElement_cl* edge = Pick(351, 240, QEL_PICKING_POLYGONS);
    EXPECT_EQ(Count(edge), 2);
    delete edge;
    // Only polygons drawn as fans of types 2 to 127 count.
    AddPrimitive({QelVector_cl(-1, -1, 50), QelVector_cl(1, -1, 50), QelVector_cl(0, 1, 50)}, 2,
                 PRIMLIST_STRIP);
    AddPrimitive({QelVector_cl(-1, -1, 50), QelVector_cl(1, -1, 50), QelVector_cl(0, 1, 50)}, 1);
    found = Pick(320, 240, QEL_PICKING_POLYGONS);
    EXPECT_EQ(Count(found), 2);
    delete found;
}

TEST_F(Picking, APickAtTheHeightOfACornerCrossesOneOfItsEdges)
{
    // A diamond on screen: top (320, 200), right (360, 240), bottom (320, 280), left (280, 240). At
    // the height of the side corners each corner's two edges count as one crossing (edges are
    // half-open in y), so the point between them is inside and the points beside them are not.
    const int diamond = AddPrimitive({QelVector_cl(0, -12.5f, 100), QelVector_cl(12.5f, 0, 100),
                                      QelVector_cl(0, 12.5f, 100), QelVector_cl(-12.5f, 0, 100)});
    QelPickedElement_cl* found = Pick(320, 240, QEL_PICKING_POLYGONS);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetPrimitive(), diamond);
    delete found;
    found = Pick(300, 240, QEL_PICKING_POLYGONS);
    EXPECT_EQ(Count(found), 1);
    delete found;
    EXPECT_EQ(Pick(270, 240, QEL_PICKING_POLYGONS), nullptr) << "left of the left corner";
    EXPECT_EQ(Pick(370, 240, QEL_PICKING_POLYGONS), nullptr) << "right of the right corner";
}

// The same rule for a polygon clipped at the near plane: a diamond whose top lies behind the camera
// keeps its side corners at (256, 240) and (384, 240) on screen.
TEST_F(Picking, AClippedPolygonCountsACornerAtThePicksHeightOnce)
{
    const int diamond = AddPrimitive({QelVector_cl(0, -10, -20), QelVector_cl(10, 0, 50),
                                      QelVector_cl(0, 10, 120), QelVector_cl(-10, 0, 50)});
    for (const float x : {320.0f, 260.0f, 380.0f})
    {
        QelPickedElement_cl* found = Pick(x, 240, QEL_PICKING_POLYGONS);
        ASSERT_EQ(Count(found), 1) << x;
        EXPECT_EQ(found->GetPrimitive(), diamond);
        delete found;
    }
    EXPECT_EQ(Pick(250, 240, QEL_PICKING_POLYGONS), nullptr) << "left of the left corner";
    EXPECT_EQ(Pick(390, 240, QEL_PICKING_POLYGONS), nullptr) << "right of the right corner";
}

TEST_F(Picking, APolygonThatReachesBehindTheCameraIsClipped)
{
    // A floor at y = 20 from z = -50 to 50: in front of the camera it covers the screen below y 368.
    const int floor = AddPrimitive({QelVector_cl(-10, 20, -50), QelVector_cl(10, 20, -50),
                                    QelVector_cl(10, 20, 50), QelVector_cl(-10, 20, 50)});
    QelPickedElement_cl* found = Pick(320, 400, QEL_PICKING_POLYGONS);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetPrimitive(), floor);
    delete found;
    EXPECT_EQ(Pick(320, 300, QEL_PICKING_POLYGONS), nullptr) << "farther than the floor reaches";
    EXPECT_EQ(Pick(420, 400, QEL_PICKING_POLYGONS), nullptr) << "beside it at that depth (±80 pixels)";

    // World polygons of 40 vertices: wholly in front of the camera the whole polygon is tested; one
    // that must be clipped takes its first 16 vertices, and the cut is reported once per world.
    std::vector<QelVector_cl> round, crossing;
    for (int i = 0; i < 40; ++i)
    {
        const float angle = 2.0f * 3.14159265f * float(i) / 40.0f;
        round.push_back(QelVector_cl(10 * std::cos(angle), 10 * std::sin(angle), 100));
        crossing.push_back(QelVector_cl(10 * std::cos(angle), 30, 10 * std::sin(angle)));
    }
    const int disc = AddPrimitive(round);
    const int upright = AddPrimitive(crossing);
    found = Pick(320, 240, QEL_PICKING_POLYGONS);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetPrimitive(), disc);
    delete found;
    // (9, 0, 100) turned by 320 degrees lies beyond the chord from the 32nd vertex back to the first.
    const float px = 9 * std::cos(320.0f * 3.14159265f / 180.0f),
                py = 9 * std::sin(320.0f * 3.14159265f / 180.0f);
    found = Pick(320 + 320 * px / 100, 240 + 320 * py / 100, QEL_PICKING_POLYGONS);
    ASSERT_EQ(Count(found), 1) << "the whole disc";
    EXPECT_EQ(found->GetPrimitive(), disc);
    delete found;

    // The upright disc's first 16 vertices (0 to 135 degrees) are clipped: (0, 30, 5) lies between
    // their arc and the chord back to the first vertex and is found on screen at y = 240 + 9600 / 5.
    for (int i = 0; i < 2; ++i)
    {
        found = Pick(320, 2160, QEL_PICKING_POLYGONS);
        ASSERT_EQ(Count(found), 2) << "with the floor";
        EXPECT_EQ(found->GetNext()->GetPrimitive(), upright);
        delete found;
    }
    auto cuts = [this]
    {
        int count = 0;
        for (const auto& message : m_Capture.Messages())
            count += message.text.find("Picking clips polygon") != std::string::npos ? 1 : 0;
        return count;
    };
    EXPECT_EQ(cuts(), 1) << "one report for every pick above" << m_Capture.Dump();
    ++g_FrameState.m_iCoreStartCount; // what the next world's core start does
    delete Pick(320, 2160, QEL_PICKING_POLYGONS);
    EXPECT_EQ(cuts(), 2) << "again in the next world";
}

TEST_F(Picking, PatchesAndHeightfieldsByTheFacesOfTheirBoxes)
{
    const int patch = AddBoxPrimitive(128, QelVector_cl(100, 100, 300), QelVector_cl(120, 120, 310));
    AddBoxPrimitive(140, QelVector_cl(-10, -10, -100), QelVector_cl(10, 10, -50)); // behind the camera
    const int field = AddBoxPrimitive(145, QelVector_cl(-10, -10, 50), QelVector_cl(10, 10, 60));
    AddSquare(0, 0, 40, 30); // a polygon is not a patch
    QelPickedElement_cl* found = Pick(435, 355, QEL_PICKING_PATCHES_HEIGHTFIELDS);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetElementType(), QEL_PICKING_ELEMENT_PATCH_OR_HEIGHTFIELD);
    EXPECT_EQ(found->GetPrimitive(), patch);
    delete found;
    found = Pick(320, 240, QEL_PICKING_PATCHES_HEIGHTFIELDS);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetPrimitive(), field);
    delete found;
}

TEST_F(Picking, EntitiesByTheFacesOfTheirBoxes)
{
    QelBaseEntity_cl* front = AddEntity(QelVector_cl(0, 0, 150));
    AddEntity(QelVector_cl(0, 0, -150)); // behind the camera
    QelBaseEntity_cl* plain = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 150));
    ObjectVisibleList[++g_iNumVisibleEntities] = uint16_t(plain->GetNumber()); // no model
    AddEntity(QelVector_cl(0, 0, 300), false);                                 // not visible
    ++g_FrameState.m_iFrameCounter;
    QelPickedElement_cl* found = Pick(320, 240, QEL_PICKING_ENTITIES, 50);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetElementType(), QEL_PICKING_ELEMENT_ENTITY);
    EXPECT_EQ(found->GetEntity(), front);
    EXPECT_FLOAT_EQ(found->GetDistance(), 150.0f);
    delete found;
    // The box's near face spans 320 ± 320 x 5 / 145; the pick size does not widen it.
    EXPECT_EQ(Pick(332, 240, QEL_PICKING_ENTITIES, 50), nullptr);
    found = Pick(330, 249, QEL_PICKING_ENTITIES);
    EXPECT_EQ(Count(found), 1);
    delete found;
}

TEST_F(Picking, LightsWithinARadiusOfTheirProjectedPosition)
{
    AddLight(QelVector_cl(0, 0, 4)); // depth 4: not pickable
    QelLightSource_cl* close = AddLight(QelVector_cl(0, 0, 4.5f));
    QelLightSource_cl* aside = AddLight(QelVector_cl(150, 0, 100)); // screen x 800, radius 15
    QelPickedElement_cl* found = Pick(320 + 330, 240, QEL_PICKING_LIGHTSOURCES);
    ASSERT_EQ(Count(found), 1) << "within 1500 / 4.5 = 333 pixels";
    EXPECT_EQ(found->GetElementType(), QEL_PICKING_ELEMENT_LIGHTSOURCE);
    EXPECT_EQ(found->GetLightSource(), close);
    EXPECT_FLOAT_EQ(found->GetDistance(), 4.5f);
    delete found;
    EXPECT_EQ(Pick(320 + 334, 240, QEL_PICKING_LIGHTSOURCES), nullptr);

    found = Pick(814, 240, QEL_PICKING_LIGHTSOURCES);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetLightSource(), aside);
    delete found;
    EXPECT_EQ(Pick(820, 240, QEL_PICKING_LIGHTSOURCES, 4), nullptr) << "20 pixels away, 15 + 4 reach";
    found = Pick(820, 240, QEL_PICKING_LIGHTSOURCES, 6);
    EXPECT_EQ(Count(found), 1);
    delete found;

    // A listed number without a light source is passed over.
    g_VisibleLights[++g_iNumVisibleLights] = 300;
    found = Pick(320, 240, QEL_PICKING_LIGHTSOURCES);
    EXPECT_EQ(Count(found), 1);
    delete found;
}

TEST_F(Picking, ScreenMasksByTheirRectanglesAndThePickSize)
{
    QelScreenMask_cl* mask = AddMask(100, 100, 50, 20);
    QelScreenMask_cl* hidden = AddMask(100, 100, 50, 20);
    hidden->SetVisible(false);
    QelPickedElement_cl* found = Pick(150, 120, QEL_PICKING_SCREENMASKS);
    ASSERT_EQ(Count(found), 1) << "edges count; a hidden mask is never hit";
    EXPECT_EQ(found->GetElementType(), QEL_PICKING_ELEMENT_SCREENMASK);
    EXPECT_EQ(found->GetScreenMask(), mask);
    delete found;
    EXPECT_EQ(Pick(151, 120, QEL_PICKING_SCREENMASKS), nullptr);
    // A pick size of 3 gives the window [x - 1, x + 1]; 2 gives the same, 4 reaches 2 further.
    for (float size : {2.0f, 3.0f})
    {
        found = Pick(151, 121, QEL_PICKING_SCREENMASKS, size);
        EXPECT_EQ(Count(found), 1) << size;
        delete found;
    }
    EXPECT_EQ(Pick(152, 120, QEL_PICKING_SCREENMASKS, 3), nullptr);
    found = Pick(152.4f, 120, QEL_PICKING_SCREENMASKS, 4);
    EXPECT_EQ(Count(found), 1) << "the point rounds to 152";
    delete found;

    // A mask with frame lists is hit by its frames' rectangles.
    QelMaskFrame_t frames[2];
    frames[0].fPosX = 400;
    frames[0].fPosY = 400;
    frames[0].fWidth = 10;
    frames[0].fHeight = 10;
    frames[1].fPosX = 500;
    frames[1].fPosY = 10;
    frames[1].fWidth = 5;
    frames[1].fHeight = 5;
    QelMaskFrameList_t list = {2, frames};
    QelScreenMask_cl* framed = AddMask(0, 0, 1000, 1000);
    framed->SetFrames(&list, 1);
    found = Pick(502, 12, QEL_PICKING_SCREENMASKS);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetScreenMask(), framed);
    delete found;
    EXPECT_EQ(Pick(300, 300, QEL_PICKING_SCREENMASKS), nullptr) << "not by its whole rectangle";
}

TEST_F(Picking, TheReturnOrders)
{
    // The entity's near face spans 284.4 to 355.6 on screen, the polygon 288 to 352.
    QelBaseEntity_cl* entity = AddEntity(QelVector_cl(0, 0, 50));
    const int polygon = AddSquare(0, 0, 100, 10);
    QelLightSource_cl* light = AddLight(QelVector_cl(0, 0, 400));
    QelScreenMask_cl* mask = AddMask(300, 200, 50, 50);
    ++g_FrameState.m_iFrameCounter;
    const int all =
        QEL_PICKING_ENTITIES | QEL_PICKING_LIGHTSOURCES | QEL_PICKING_POLYGONS | QEL_PICKING_SCREENMASKS;

    // Unsorted: grouped in the processing order polygons, patches, lights, entities, masks.
    QelPickedElement_cl* found = Pick(320, 240, all | 16 | 64);
    ASSERT_EQ(Count(found), 4);
    std::vector<QEL_PICKING_ElementType> kinds;
    for (QelPickedElement_cl* e = found; e; e = e->GetNext())
        kinds.push_back(e->GetElementType());
    EXPECT_EQ(kinds, (std::vector<QEL_PICKING_ElementType>{
                         QEL_PICKING_ELEMENT_POLYGON, QEL_PICKING_ELEMENT_LIGHTSOURCE,
                         QEL_PICKING_ELEMENT_ENTITY, QEL_PICKING_ELEMENT_SCREENMASK}));
    delete found->GetNext()->GetNext();

    // Nearest first: the mask's depth is 0, then the entity (50), the polygon (100), the light (400).
    found = Pick(320, 240, all, 0, QEL_PICKING_ORDER_NEAREST_FIRST);
    ASSERT_EQ(Count(found), 4);
    EXPECT_EQ(found->GetScreenMask(), mask);
    EXPECT_EQ(found->GetNext()->GetEntity(), entity);
    EXPECT_EQ(found->GetNext()->GetNext()->GetPrimitive(), polygon);
    EXPECT_EQ(found->GetNext()->GetNext()->GetNext()->GetLightSource(), light);
    delete found;
    found = Pick(320, 240, all, 0, QEL_PICKING_ORDER_FARTHEST_FIRST);
    EXPECT_EQ(found->GetLightSource(), light);
    delete found;

    // First: the first kind processed decides, found or not.
    found = Pick(320, 240, all, 0, QEL_PICKING_ORDER_FIRST);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetPrimitive(), polygon);
    delete found;
    EXPECT_EQ(Pick(354, 240, QEL_PICKING_POLYGONS | QEL_PICKING_ENTITIES, 0, QEL_PICKING_ORDER_FIRST),
              nullptr)
        << "no polygon there, and the entity is not searched";
    found = Pick(354, 240, QEL_PICKING_POLYGONS | QEL_PICKING_ENTITIES);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetEntity(), entity);
    delete found;

    // Last: a screen mask wins over any entity; otherwise the last kind that found anything.
    found = Pick(320, 240, QEL_PICKING_ENTITIES | QEL_PICKING_SCREENMASKS, 0, QEL_PICKING_ORDER_LAST);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetScreenMask(), mask);
    delete found;
    found = Pick(320, 260, QEL_PICKING_POLYGONS | QEL_PICKING_SCREENMASKS, 0, QEL_PICKING_ORDER_LAST);
    ASSERT_EQ(Count(found), 1);
    EXPECT_EQ(found->GetPrimitive(), polygon);
    delete found;

    // Nothing to find, no kind, only unassigned bits, no parent.
    EXPECT_EQ(Pick(10, 10, all), nullptr);
    EXPECT_EQ(Pick(320, 240, 0), nullptr);
    EXPECT_EQ(Pick(320, 240, 16 | 64), nullptr);
    EXPECT_EQ(Quelta::Game.PickElement(nullptr, 320, 240, all, 0, QEL_PICKING_ORDER_UNSORTED), nullptr);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "QelGame_cl::PickElement: NULL pointer passed as parent entity"));
}

TEST_F(Picking, ListsAreBounded)
{
    // 130 lights, 130 polygons and 130 entities under the point.
    std::vector<QelBaseEntity_cl*> entities;
    for (int i = 0; i < 130; ++i)
    {
        AddLight(QelVector_cl(0, 0, 100 + float(i)));
        AddSquare(0, 0, 100 + float(i), 10);
        entities.push_back(AddEntity(QelVector_cl(0, 0, 300)));
    }
    ++g_FrameState.m_iFrameCounter;
    PickList_t list;
    EXPECT_TRUE(PickLightSources(320, 240, 0, list));
    EXPECT_EQ(list[0], PICK_LIST_MAX) << "the surplus is left out";
    EXPECT_TRUE(PickPolygons(320, 240, 0, list));
    EXPECT_EQ(list[0], PICK_LIST_MAX);
    EXPECT_EQ(list[PICK_LIST_MAX], PICK_LIST_MAX) << "the first 127 in list order";
    EXPECT_TRUE(PickEntities(320, 240, 0, list));
    EXPECT_EQ(list[0], PICK_LIST_MAX);
    EXPECT_EQ(list[PICK_LIST_MAX], int32_t(entities.back()->GetNumber()))
        << "the last place takes the latest hit";

    QelPickedElement_cl* found =
        Pick(320, 240, QEL_PICKING_ENTITIES | QEL_PICKING_LIGHTSOURCES | QEL_PICKING_POLYGONS);
    EXPECT_EQ(Count(found), PICK_COMBINED_MAX);
    delete found;
    found =
        Pick(320, 240, QEL_PICKING_LIGHTSOURCES | QEL_PICKING_POLYGONS, 0, QEL_PICKING_ORDER_NEAREST_FIRST);
    EXPECT_EQ(Count(found), PICK_COMBINED_MAX - 1) << "127 of each kind";
    float previous = 0.0f;
    for (QelPickedElement_cl* e = found; e; e = e->GetNext())
    {
        EXPECT_GE(e->GetDistance(), previous);
        previous = e->GetDistance();
    }
    delete found;
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Picking found more")) << m_Capture.Dump();
}

TEST_F(Picking, AResultListGoesAsAWhole)
{
    AddSquare(0, 0, 100, 10);
    AddSquare(0, 0, 110, 10);
    AddSquare(0, 0, 120, 10);
    delete Pick(320, 240, QEL_PICKING_POLYGONS); // the parent's child list takes its room
    const size_t before = KestoGetLiveBlockCount();
    QelPickedElement_cl* found = Pick(320, 240, QEL_PICKING_POLYGONS);
    ASSERT_EQ(Count(found), 3);
    EXPECT_GT(KestoGetLiveBlockCount(), before);
    delete found->GetNext();
    EXPECT_EQ(KestoGetLiveBlockCount(), before) << "deleting the second element deletes all three";

    // The parent's destruction takes the list with it.
    QelBaseEntity_cl* parent = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl());
    const size_t withParent = KestoGetLiveBlockCount();
    found = Quelta::Game.PickElement(parent, 320, 240, QEL_PICKING_POLYGONS, 0, QEL_PICKING_ORDER_UNSORTED);
    ASSERT_EQ(Count(found), 3);
    parent->Free();
    EXPECT_LT(KestoGetLiveBlockCount(), withParent);

    // DeleteWorldElements empties the primitive results of the whole list.
    AddLight(QelVector_cl(0, 0, 50));
    found = Pick(320, 240, QEL_PICKING_POLYGONS | QEL_PICKING_LIGHTSOURCES);
    ASSERT_EQ(Count(found), 4);
    found->GetNext()->DeleteWorldElements();
    int empty = 0;
    for (QelPickedElement_cl* e = found; e; e = e->GetNext())
        if (e->GetElementType() == QEL_PICKING_ELEMENT_NONE)
        {
            EXPECT_EQ(e->GetPrimitive(), 0);
            EXPECT_EQ(e->GetDistance(), 0.0f) << "an empty result is at the camera";
            ++empty;
        }
    EXPECT_EQ(empty, 3);
    EXPECT_EQ(found->GetNext()->GetNext()->GetNext()->GetElementType(), QEL_PICKING_ELEMENT_LIGHTSOURCE);
    delete found;
}

TEST_F(Picking, TheViewRayThroughAScreenPoint)
{
    // A camera turned: view x is world -y, view y is world -z, the depth is world x.
    const float rows[9] = {0, -1, 0, 0, 0, -1, 1, 0, 0};
    std::memcpy(CoreViewState.fRotation, rows, sizeof(rows));
    QelVector_cl direction;
    Quelta::Game.GetTraceDirFromScreenPos(320, 240, direction, 10.0f);
    EXPECT_FLOAT_EQ(direction.x, 10.0f) << "at the centre: row 2 scaled to the length";
    EXPECT_FLOAT_EQ(direction.y, 0.0f);
    Quelta::Game.GetTraceDirFromScreenPos(640, 0, direction, 0.0f);
    EXPECT_EQ(direction.IsNonZero(), 0) << "length 0";
    ComputeScreenRayDirection(640, 80, 2.0f, direction);
    // dx = 320 x 2 / 320 = 2, dy = -160 x 2 / 320 = -1: 2 row 0 - row 1 + 2 row 2.
    EXPECT_FLOAT_EQ(direction.x, 2.0f);
    EXPECT_FLOAT_EQ(direction.y, -2.0f);
    EXPECT_FLOAT_EQ(direction.z, 1.0f);

    // A point on that ray projects back to the screen point.
    float x = 0, y = 0, depth = 0;
    m_spCamera->Set(QelMatrix3x3_cl(), QelVector_cl(5, 5, 5));
    ASSERT_TRUE(ProjectToScreen(QelVector_cl(5, 5, 5) + direction * 3.0f, x, y, depth));
    EXPECT_FLOAT_EQ(x, 640.0f);
    EXPECT_FLOAT_EQ(y, 80.0f);
    EXPECT_FLOAT_EQ(depth, 6.0f);
}
