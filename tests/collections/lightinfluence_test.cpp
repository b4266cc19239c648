// The light queries of the render loop helper: influence tables of entities against hand-computed
// values, the most relevant lights, the global light set, and the collection queries over lights
// and entities.
#include "../lights/lightsfixture.hpp"

#include <engine/qelapieventarea.hpp>
#include <engine/qelapifrustum.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <tables/qelcorelightrelevance.hpp>
#include <world/qelcorelightqueries.hpp>

#include <vector>

namespace
{
using lightstest::LightsFixture;

struct LightSpec
{
    QelVector_cl position;
    float intensity;
    bool dynamic = true;
    bool modifiable = false;
    int type = 1;
    int16_t direction[3] = {16384, 0, 0};
    uint8_t angle = 60;
};

class LightInfluence : public LightsFixture
{
protected:
    void SetUp() override
    {
        LightsFixture::SetUp();
        m_iSavedDetail = g_iModelLightingDetail;
        m_iSavedDetailFrame = g_iModelLightingDetailFrame;
        g_iModelLightingDetail = 4;
        g_iModelLightingDetailFrame = 0;
        g_FrameState.m_iFrameCounter = 100;
        g_iNumVisibleLights = 0;
        NumChangedLights = 0;
    }
    void TearDown() override
    {
        SetWorldPrimitiveTrace(nullptr);
        g_iNumVisibleLights = 0;
        NumChangedLights = 0;
        g_iModelLightingDetail = m_iSavedDetail;
        g_iModelLightingDetailFrame = m_iSavedDetailFrame;
        LightsFixture::TearDown();
    }

    // A light whose core entry is set by hand, with a box that reaches everywhere; listed visible.
    QelLightSource_cl* Light(const LightSpec& spec)
    {
        QelLightSource_cl* light = AddWorldLight(spec.position, 1.0f, 0, spec.dynamic);
        const int n = light->GetNumber();
        LightSrcIntensity[n] = spec.intensity;
        LightSrcDynamic[n] = spec.dynamic ? 1 : 0;
        LightSrcModifiable[n] = spec.modifiable ? 1 : 0;
        LightSrcType[n] = uint16_t(spec.type);
        for (int i = 0; i < 3; ++i)
            LightSrcDir[n][i] = spec.direction[i];
        LightSrcSpotAngle[n] = spec.angle;
        LightSrcBox[n] = BBox_t{-100000, -100000, -100000, 100000, 100000, 100000};
        LightSrcInfluenceMaskEntity[n] = 1;
        LightSrcInfluenceMaskWorld[n] = 1;
        LightSrcChangedFrame[n] = 0;
        LightSrcExistChangedFrame[n] = 0;
        g_VisibleLights[++g_iNumVisibleLights] = uint16_t(n);
        return light;
    }
    // An entity with the fixed box -10..10 that receives no world shadows.
    QelBaseEntity_cl* Entity()
    {
        QelBaseEntity_cl* entity = CreateEntity(QelVector_cl(0, 0, 0));
        const unsigned int n = entity->GetNumber();
        ObjectVisBox[n] = BBox_t{-10, -10, -10, 10, 10, 10};
        ObjectVisBoxStamp[n] = 0xFFFFFFFFu;
        ObjectChangeStamp[n] = 0;
        ObjectLightInfluenceBitMask[n] = 1;
        ObjectReceivesNoWorldShadows[n] = 1;
        ObjectLightingChanged[n] = 0;
        return entity;
    }
    const LightRelevanceRecord& Table(const QelBaseEntity_cl* entity) const
    {
        return *ObjectLightList[entity->GetNumber()];
    }
    std::vector<QelLightSource_cl*> Affecting(const QelBaseEntity_cl* entity, int flags)
    {
        QelLightSrcCollection_cl out;
        Quelta::RenderLoopHelper.GetLightsAffectingEntity(entity, out, flags);
        return std::vector<QelLightSource_cl*>(out.GetDataPtr(), out.GetDataPtr() + out.GetNumEntries());
    }

    int m_iSavedDetail = 4;
    uint32_t m_iSavedDetailFrame = 0;
};

TEST_F(LightInfluence, InfluenceMatchesHandComputedValues)
{
    struct Case
    {
        const char* what;
        LightSpec light;
        int detail;
        int expected; // -1: the light does not enter the table
    };
    const LightSpec spotBehind{QelVector_cl(100, 0, 0), 300.0f, true, false, 5, {16384, 0, 0}};
    const LightSpec spotFacing{QelVector_cl(100, 0, 0), 300.0f, true, false, 5, {-16384, 0, 0}};
    const LightSpec spotBeside{QelVector_cl(100, 200, 0), 300.0f, true, false, 5, {-16384, 0, 0}, 20};
    const Case cases[] = {
        {"dynamic: 300 / 100 x 16", {QelVector_cl(100, 0, 0), 300.0f}, 4, 48},
        {"very near a strong light: capped", {QelVector_cl(1, 0, 0), 10000.0f}, 4, 64000},
        {"at the centre: capped", {QelVector_cl(0, 0, 0), 5.0f}, 4, 64000},
        {"static: tripled, 3 x 300 / 200 x 16", {QelVector_cl(200, 0, 0), 300.0f, false}, 4, 72},
        {"static below the detail's minimum (4.5 < 5)", {QelVector_cl(200, 0, 0), 300.0f, false}, 0, -1},
        {"static at detail 1 (4.5 >= 3)", {QelVector_cl(200, 0, 0), 300.0f, false}, 1, 72},
        {"modifiable static: tripled, in the dynamic list",
         {QelVector_cl(200, 0, 0), 300.0f, false, true},
         4,
         72},
        {"spotlight with the centre behind it", spotBehind, 4, -1},
        {"spotlight facing the centre", spotFacing, 4, 48},
        // Axis distance 200 > half diagonal 17.3 + tan(10 degrees) x 100 = 34.9.
        {"spotlight cone passing beside the box", spotBeside, 4, -1},
        {"projected lights never count", {QelVector_cl(100, 0, 0), 300.0f, true, false, 6}, 4, -1},
    };
    for (const Case& c : cases)
    {
        g_iNumVisibleLights = 0;
        g_iModelLightingDetail = c.detail;
        QelBaseEntity_cl* entity = Entity();
        QelLightSource_cl* light = Light(c.light);
        const std::vector<QelLightSource_cl*> lights = Affecting(entity, 1 | 2 | 8);
        const LightRelevanceRecord& table = Table(entity);
        if (c.expected < 0)
        {
            EXPECT_TRUE(lights.empty()) << c.what;
        }
        else
        {
            ASSERT_EQ(lights, std::vector<QelLightSource_cl*>{light}) << c.what;
            const bool inStatic = !c.light.dynamic && !c.light.modifiable;
            EXPECT_EQ(inStatic ? table.m_iStaticInfluence[0] : table.m_iDynamicInfluence[0], c.expected)
                << c.what;
        }
        light->Remove();
        entity->Remove();
        Quelta::Game.FreeRemovedEntities();
    }
}

TEST_F(LightInfluence, TablesRankByInfluenceWithTiesByNumberAndKeepTheDetailLimits)
{
    QelBaseEntity_cl* entity = Entity();
    // Equal influence 48: the higher number first.
    QelLightSource_cl* a = Light({QelVector_cl(100, 0, 0), 300.0f});
    QelLightSource_cl* b = Light({QelVector_cl(-100, 0, 0), 300.0f});
    QelLightSource_cl* strong = Light({QelVector_cl(0, 50, 0), 300.0f}); // 96
    QelLightSource_cl* weak = Light({QelVector_cl(0, 0, 300), 300.0f});  // 16
    QelLightSource_cl* s1 = Light({QelVector_cl(0, 100, 0), 300.0f, false});
    QelLightSource_cl* s2 = Light({QelVector_cl(0, 200, 0), 300.0f, false});
    QelLightSource_cl* s3 = Light({QelVector_cl(0, 300, 0), 300.0f, false});
    // The rebuild takes the kinds of the flags: the static list first, then the dynamic one.
    EXPECT_EQ(Affecting(entity, 1 | 2), (std::vector<QelLightSource_cl*>{s1, s2, s3, strong, b, a}));
    EXPECT_EQ(Affecting(entity, 1), (std::vector<QelLightSource_cl*>{strong, b, a}));
    EXPECT_EQ(Table(entity).m_iStaticInfluence[0], 144);

    // Detail 0 (the change rebuilds the table): one dynamic light, and of the static lights only
    // s1 reaches the minimum 5.0 (3 x 300 / 100 = 9; s2 gives 4.5).
    g_FrameState.m_iFrameCounter = 101;
    SetModelLightingDetailCore(0);
    EXPECT_EQ(Affecting(entity, 1 | 2), (std::vector<QelLightSource_cl*>{s1, strong}));
    // A detail change at or after the computed frame rebuilds again in the next frame; the frame
    // after that updates, and the records form writes every static light whatever the flags, then
    // the chosen dynamic ones.
    g_FrameState.m_iFrameCounter = 102;
    EXPECT_EQ(Affecting(entity, 1 | 2), (std::vector<QelLightSource_cl*>{s1, strong}));
    g_FrameState.m_iFrameCounter = 103;
    unsigned int count = 0;
    LightSrcInfo_t infos[8];
    Quelta::RenderLoopHelper.GetLightsAffectingEntity(entity, count, infos, 1);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(infos[1].position.y, 50.0f);
    EXPECT_EQ(infos[0].position.y, 100.0f);
    EXPECT_EQ(infos[0].percentage, 100);
    (void)weak;
    (void)s2;
    (void)s3;
}

TEST_F(LightInfluence, AnUpdateResetsTheTagsAndFollowsChangedLights)
{
    QelBaseEntity_cl* entity = Entity();
    QelLightSource_cl* near = Light({QelVector_cl(100, 0, 0), 300.0f});
    QelLightSource_cl* other = Light({QelVector_cl(0, 400, 0), 300.0f});
    EXPECT_EQ(Affecting(entity, 1), (std::vector<QelLightSource_cl*>{near, other}));
    const uint32_t changedFrame = Table(entity).m_iChangedFrame;

    // Next frame: nothing changed. A caller's tag is cleared by the update.
    g_FrameState.m_iFrameCounter = 101;
    QelLightSource_cl* untagged = Light({QelVector_cl(0, 0, 5000), 1.0f});
    TagLightSource(untagged->GetNumber());
    EXPECT_EQ(Affecting(entity, 1), (std::vector<QelLightSource_cl*>{near, other}));
    EXPECT_FALSE(IsLightSourceTagged(untagged->GetNumber()));
    EXPECT_TRUE(IsLightSourceTagged(near->GetNumber()));
    EXPECT_EQ(Table(entity).m_iComputedFrame, 101u);
    EXPECT_EQ(Table(entity).m_iChangedFrame, changedFrame);

    // A new light in the changed list joins (old entries first: three fit the limit).
    g_FrameState.m_iFrameCounter = 102;
    QelLightSource_cl* arrived = Light({QelVector_cl(0, 0, 50), 300.0f});
    LightSrcChangedFrame[arrived->GetNumber()] = 102;
    ChangedLights[0] = uint16_t(arrived->GetNumber());
    NumChangedLights = 1;
    EXPECT_EQ(Affecting(entity, 1), (std::vector<QelLightSource_cl*>{near, other, arrived}));
    EXPECT_EQ(Table(entity).m_iChangedFrame, 102u);

    // The moved light now outranks the rest; a fourth candidate forces the sort and the cut.
    g_FrameState.m_iFrameCounter = 103;
    LightSrcPos[other->GetNumber()] = VVertex3f(0, 20, 0);
    LightSrcChangedFrame[other->GetNumber()] = 103;
    QelLightSource_cl* fourth = Light({QelVector_cl(0, 0, -60), 300.0f});
    LightSrcChangedFrame[fourth->GetNumber()] = 103;
    ChangedLights[0] = uint16_t(other->GetNumber());
    ChangedLights[1] = uint16_t(fourth->GetNumber());
    NumChangedLights = 2;
    EXPECT_EQ(Affecting(entity, 1), (std::vector<QelLightSource_cl*>{other, arrived, fourth}));

    // A released light number drops out.
    g_FrameState.m_iFrameCounter = 104;
    NumChangedLights = 0;
    LightSrcExistChangedFrame[arrived->GetNumber()] = 104;
    EXPECT_EQ(Affecting(entity, 1), (std::vector<QelLightSource_cl*>{other, fourth}));
}

TEST_F(LightInfluence, WithOneSamplePointTheTraceDecidesAllOrNothing)
{
    g_iModelLightingDetail = 1;
    QelBaseEntity_cl* entity = Entity();
    ObjectReceivesNoWorldShadows[entity->GetNumber()] = 0;
    QelLightSource_cl* light = Light({QelVector_cl(100, 0, 0), 300.0f});
    SetWorldPrimitiveTrace([](const QelVector_cl&, const QelVector_cl&, int flags)
                           { return flags == 13 ? 1 : 0; });
    EXPECT_TRUE(Affecting(entity, 1).empty());

    SetWorldPrimitiveTrace(nullptr);
    ObjectLightingChanged[entity->GetNumber()] = 1;
    EXPECT_EQ(Affecting(entity, 1), std::vector<QelLightSource_cl*>{light});
    EXPECT_EQ(Table(entity).m_iDynamicVisibility[0], 100);
    EXPECT_EQ(Table(entity).m_iDynamicInfluence[0], 48);
}

TEST_F(LightInfluence, MostRelevantLightsAndTheGlobalSet)
{
    std::vector<QelLightSource_cl*> lights;
    QelLightSrcCollection_cl in;
    // Without a render context the camera is the origin. A light at it keeps its intensity + 0.5.
    lights.push_back(Light({QelVector_cl(0, 0, 0), 10.0f}));         // 10
    lights.push_back(Light({QelVector_cl(2, 0, 0), 21.0f}));         // 11
    lights.push_back(Light({QelVector_cl(0, 2, 0), 19.0f}));         // 10, higher number than the first
    lights.push_back(Light({QelVector_cl(0, 0, 1), 300.0f, false})); // static: only with flag 2
    for (QelLightSource_cl* light : lights)
        in.AppendEntry(light);

    QelLightSrcCollection_cl out;
    Quelta::RenderLoopHelper.GetMostRelevantLights(in, out, 0, 1, 1);
    EXPECT_TRUE(out.IsEmpty());
    Quelta::RenderLoopHelper.GetMostRelevantLights(in, out, 2, 1, 1);
    ASSERT_EQ(out.GetNumEntries(), 2u);
    EXPECT_EQ(out.GetEntry(0), lights[1]);
    EXPECT_EQ(out.GetEntry(1), lights[2]);
    out.Clear();
    // Few enough: all kept lights in input order.
    Quelta::RenderLoopHelper.GetMostRelevantLights(in, out, 12, 1, 1 | 2);
    EXPECT_EQ(out.GetNumEntries(), 4u);
    EXPECT_EQ(out.GetEntry(3), lights[3]);

    // Twelve lights: at most eight.
    QelLightSrcCollection_cl many;
    for (int i = 0; i < 8; ++i)
        many.AppendEntry(Light({QelVector_cl(float(i), 50, 0), 100.0f}));
    for (QelLightSource_cl* light : lights)
        many.AppendEntry(light);
    out.Clear();
    Quelta::RenderLoopHelper.GetMostRelevantLights(many, out, 12, 1, 1 | 2);
    EXPECT_EQ(out.GetNumEntries(), 8u);
    EXPECT_EQ(out.GetEntry(0), lights[3]); // 300 at distance 1

    Quelta::RenderLoopHelper.SetGlobalLighting(many);
    EXPECT_EQ(NumGlobalLightingInfos, 8);
    EXPECT_EQ(GlobalLightingInfos[7].position.x, 7.0f);
    LightSrcInfo_t twelve[12];
    twelve[9].intensity = 5.0f;
    Quelta::RenderLoopHelper.SetGlobalLighting(12u, twelve);
    EXPECT_EQ(NumGlobalLightingInfos, 8);
    EXPECT_EQ(GlobalLightingInfosHash, HashLightSrcInfoArray(8, twelve));
    // A new record is a white point light of intensity 1000.
    EXPECT_EQ(twelve[0].intensity, 1000.0f);
    EXPECT_EQ(twelve[0].range, 200.0f);
    EXPECT_EQ(twelve[0].percentage, 100);
    EXPECT_EQ(twelve[0].type, 1);
    EXPECT_EQ(twelve[0].color.ToUInt(), 0xFFFFFFFFu);
}

TEST_F(LightInfluence, CollectionQueriesOverLightsAndEntities)
{
    // A light 10 units in front of the plane x = 0 with range 20 is crossing.
    QelLightSource_cl* crossing = Light({QelVector_cl(10, 0, 0), 300.0f});
    LightSrcRange[crossing->GetNumber()] = 20;
    QelLightSource_cl* onPlane = Light({QelVector_cl(0, 5, 0), 300.0f});
    LightSrcRange[onPlane->GetNumber()] = 1;
    QelLightSource_cl* behind = Light({QelVector_cl(-50, 0, 0), 300.0f});
    LightSrcRange[behind->GetNumber()] = 20;
    QelLightSrcCollection_cl lights;
    lights.AppendEntry(crossing);
    lights.AppendEntry(onPlane);
    lights.AppendEntry(behind);
    const QelPlane_cl plane(1, 0, 0, 0);
    struct Case
    {
        int side, useRange;
        std::vector<QelLightSource_cl*> expected;
    };
    const Case cases[] = {
        {0, 1, {crossing, onPlane}},
        {1, 1, {crossing, onPlane, behind}},
        {0, 0, {crossing, onPlane}}, // exactly on the plane: whatever the side
        {1, 0, {onPlane, behind}},
    };
    for (const Case& c : cases)
    {
        QelLightSrcCollection_cl out;
        lights.DetermineEntriesInHalfspace(plane, out, c.side, c.useRange);
        EXPECT_EQ(std::vector<QelLightSource_cl*>(out.GetDataPtr(), out.GetDataPtr() + out.GetNumEntries()),
                  c.expected)
            << c.side << " " << c.useRange;
    }
    QelLightSrcCollection_cl inBox;
    lights.DetermineEntriesTouchingBox(QelBoundingBox_cl(0, 0, 0, 10, 5, 0), inBox, 0); // bounds included
    EXPECT_EQ(inBox.GetNumEntries(), 2u);

    // An entity touching the query box only on a face counts; one beyond it does not.
    QelBaseEntity_cl* touching = Entity();
    QelBaseEntity_cl* away = Entity();
    ObjectVisBox[away->GetNumber()] = BBox_t{100, 100, 100, 120, 120, 120};
    QelEntityCollection_cl entities;
    entities.AppendEntry(touching);
    entities.AppendEntry(away);
    QelEntityCollection_cl out;
    entities.DetermineEntriesTouchingBox(QelBoundingBox_cl(10, -5, -5, 30, 5, 5), out);
    EXPECT_EQ(out.GetNumEntries(), 1u);
    EXPECT_EQ(out.GetEntry(0), touching);
    QelEntityCollection_cl front;
    entities.DetermineEntriesInHalfspace(QelPlane_cl(1, 0, 0, -50), front, 0);
    EXPECT_EQ(front.GetNumEntries(), 1u);
    EXPECT_EQ(front.GetEntry(0), away);

    // An event area that is not valid answers nothing.
    QelEventArea_cl area;
    QelEntityCollection_cl none;
    entities.DetermineEntriesTouchingEventArea(area, none);
    EXPECT_TRUE(none.IsEmpty());
}
} // namespace

namespace
{
TEST_F(LightInfluence, GeometryInRangeAndOfStaticLightsAndOccluders)
{
    ASSERT_TRUE(AllocatePrimitiveData(8));
    const uint32_t savedPolys = NumOfWorldPolys;
    NumOfWorldPolys = 4;
    const BBox_t boxes[4] = {{0, 0, 0, 10, 10, 10},
                             {100, 0, 0, 110, 10, 10},
                             {500, 500, 500, 510, 510, 510},
                             {-10, -10, -10, 0, 0, 0}};
    for (int p = 1; p <= 4; ++p)
    {
        PrimType[p] = 1;
        PrimVisible[p] = 1;
        PrimBox[p] = boxes[p - 1];
        PrimLightInfluenceMask[p] = p == 4 ? 2 : 1; // the fourth does not share the light's mask
        PrimVisStamp[p] = p == 2 ? 0 : g_FrameState.m_iFrameCounter;
        g_VisiblePrimitives[p] = uint32_t(p);
    }
    NumVisiblePrimitives = 4;
    Quelta::RenderLoopHelper.FillVisibleCollections();
    QelLightSource_cl* light = Light({QelVector_cl(50, 0, 0), 300.0f});
    const int n = light->GetNumber();
    LightSrcBox[n] = BBox_t{-50, -50, -50, 100, 50, 50}; // reaches primitive 2 on its face x = 100

    QelPrimitiveCollection_cl inRange;
    Quelta::RenderLoopHelper.GetGeometryInLightsourceRange(&inRange, nullptr, nullptr, *light);
    EXPECT_EQ(std::vector<unsigned int>(inRange.GetDataPtr(), inRange.GetDataPtr() + inRange.GetNumEntries()),
              (std::vector<unsigned int>{1, 2}));

    // The static influence list (count first): visible ones only on request.
    uint32_t list[] = {3, 1, 2, 3};
    LightSrcAffectedPrimitives[n] = list;
    QelPrimitiveCollection_cl all, visible;
    Quelta::RenderLoopHelper.GetPrimitivesAffectedByStaticLight(*light, all, 0, 0);
    Quelta::RenderLoopHelper.GetPrimitivesAffectedByStaticLight(*light, visible, 0, 1);
    EXPECT_EQ(all.GetNumEntries(), 3u);
    EXPECT_EQ(std::vector<unsigned int>(visible.GetDataPtr(), visible.GetDataPtr() + visible.GetNumEntries()),
              (std::vector<unsigned int>{1, 3}));
    LightSrcInfluenceMaskWorld[n] = 0;
    QelPrimitiveCollection_cl masked;
    Quelta::RenderLoopHelper.GetPrimitivesAffectedByStaticLight(*light, masked, 0, 0);
    EXPECT_TRUE(masked.IsEmpty());
    LightSrcAffectedPrimitives[n] = nullptr;

    // The light passes come from the dynamic-light manager, whose per-light tables this core has
    // not made: the light is beyond them (an assertion) and the fallback entry, empty without the
    // library, answers. Nothing is seen from a light yet.
    unsigned int count = 5;
    Quelta::RenderLoopHelper.GetLightShaders(light, 16, nullptr, count, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "light<numLightsources"));
    ++m_iExpectedAsserts;
    QelPrimitiveCollection_cl seen;
    Quelta::RenderLoopHelper.GetVisibleGeometryFromLightsource(&seen, nullptr, nullptr, *light, 64);
    EXPECT_TRUE(seen.IsEmpty());
    EXPECT_TRUE(g_bWholeLightRange);
    Quelta::RenderLoopHelper.GetVisibleGeometryFromLightsource(&seen, nullptr, nullptr, *light, 0);
    EXPECT_FALSE(g_bWholeLightRange);

    // Without a render context the occluder list is refused.
    QelPrimitiveCollection_cl occluders;
    Quelta::RenderLoopHelper.OptimizeOccluderList(*light, &inRange, &occluders, nullptr, nullptr, nullptr,
                                                  nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "pContext!=0"));
    ++m_iExpectedAsserts;
    EXPECT_TRUE(occluders.IsEmpty());

    NumOfWorldPolys = savedPolys;
    NumVisiblePrimitives = 0;
    Quelta::RenderLoopHelper.FillVisibleCollections();
    FreePrimitiveData();
}

TEST_F(LightInfluence, TheLightGridCacheGrowsWithTheEntityTables)
{
    SetEntityLightGridInUse(true);
    const uint32_t capacity = g_iEntityTableCapacity;
    ASSERT_TRUE(GrowEntityTables(capacity + 64));
    ASSERT_NE(ObjectLightGridInfo, nullptr);
    // The last slot of the grown tables is inside the cache (the sanitizer reports a write past it).
    ObjectLightGridInfo[capacity + 64].m_iWords[18] = 7;
    EXPECT_EQ(ObjectLightGridInfo[capacity + 64].m_iWords[18], 7u);
    SetEntityLightGridInUse(false);
}
} // namespace
