// The occlusion queries of portals and entities on the engine's offscreen context: which portals and
// entities the issue pass queries (over a fake query back end that records the names begun), its
// limits, and real queries of the driver behind a drawn wall.
#include "fakeocclusionqueries.hpp"
#include "startedengine.hpp"

#include <models/qelcoremodel.hpp>
#include <pipeline/qelcoreocclusionpass.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/Quelta.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using qtest::FakeOcclusionQueries;

QelMatrix3x3_cl AlongX()
{
    // Viewing direction +x, left +y, up +z.
    return QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1);
}

class OcclusionQueries : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        if (HasFatalFailure())
            return;
        m_pMain = QelRenderContext_cl::GetMainRenderContext();
        ASSERT_NE(m_pMain, nullptr);
        m_pMain->SetRenderFlags(m_pMain->GetRenderFlags() | QEL_RENDERFLAG_OCCLUSION);
        Quelta::Camera.Set(AlongX(), QelVector_cl(0, 0, 0));
        m_SavedGL = g_GL;
        m_bSavedSupport = GLExtensions.occlusion_query;
        m_SavedSwitches[0] = g_RendererSettings.bHardwareOcclusion[0];
        m_SavedSwitches[1] = g_RendererSettings.bHardwareOcclusion[1];
        g_RendererSettings.bHardwareOcclusion[0] = g_RendererSettings.bHardwareOcclusion[1] = 1;
        m_spModel = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "occluded", QelVector_cl());
        m_spModel->GetModel()->m_BoundingBox = QelBoundingBox_cl(-5, -5, -5, 5, 5, 5);
        m_spModel->GetModel()->m_iNumPolygons = 60;
        m_spSmall = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "small", QelVector_cl());
        m_spSmall->GetModel()->m_BoundingBox = QelBoundingBox_cl(-5, -5, -5, 5, 5, 5);
        m_spSmall->GetModel()->m_iNumPolygons = 49;
    }
    void TearDown() override
    {
        for (QelBaseEntity_cl* entity : m_Entities)
            entity->Remove();
        Quelta::Game.FreeRemovedEntities();
        ResetPortalOcclusionQueries();
        VisAreaPortalCounter = 0;
        g_iNumVisibleEntities = 0;
        g_GL = m_SavedGL;
        GLExtensions.occlusion_query = m_bSavedSupport;
        g_RendererSettings.bHardwareOcclusion[0] = m_SavedSwitches[0];
        g_RendererSettings.bHardwareOcclusion[1] = m_SavedSwitches[1];
        qtest::g_pFakeOcclusionQueries = nullptr;
        m_spModel = nullptr;
        m_spSmall = nullptr;
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedEngineTest<>::TearDown();
    }
    void InstallFake() { m_Fake.Install(); }
    // An entity with the box -5..5 around the position (the model given, or none), listed visible
    // and marked visible in the main context as the visibility pass leaves it.
    QelBaseEntity_cl* AddEntity(const QelVector_cl& position, const char* model = "occluded")
    {
        QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, model);
        m_Entities.push_back(entity);
        ObjectVisibleList[++g_iNumVisibleEntities] = uint16_t(entity->GetNumber());
        m_pMain->SetEntityOcclusionResult(int(entity->GetNumber()), 1);
        return entity;
    }
    QelOcclusionRecord_t& Record(const QelBaseEntity_cl* entity)
    {
        return m_pMain->GetEntityOcclusionRecord(int(entity->GetNumber()));
    }
    bool Issued(const QelBaseEntity_cl* entity)
    {
        return (Record(entity).m_iQuery & OCCLUSION_QUERY_ISSUED) != 0;
    }
    // Portals 1..count, each the square 20 x 20 in the plane x = distance (facing -x, towards the
    // camera's side of it), seen in the current scene.
    void AddPortals(uint32_t count, float distance)
    {
        ASSERT_TRUE(AllocateVisAreaPortals(count + 16));
        PortalVertexPool[1] = VVertex3f(distance, -10, -10);
        PortalVertexPool[2] = VVertex3f(distance, 10, -10);
        PortalVertexPool[3] = VVertex3f(distance, 10, 10);
        PortalVertexPool[4] = VVertex3f(distance, -10, 10);
        for (uint32_t p = 1; p <= count; ++p)
        {
            VisibilityPortalRecord& portal = VisAreaPortals[p];
            portal.m_iSourceArea = 1;
            portal.m_iTargetArea = 2;
            portal.m_iFirstVertex = 1;
            portal.m_iVertexCount = 4;
            portal.m_Plane = QelPlane_cl(1, 0, 0, -distance);
            portal.m_iLastVisibleScene = g_iVisSceneNumber;
        }
        VisAreaPortalCounter = count;
    }
    // The context's next frame: its visibility frame moves past the camera's, so results are due.
    uint32_t NextFrame()
    {
        m_pMain->MarkRendered(m_pMain->GetVisibilityFrame() + 1);
        for (QelBaseEntity_cl* entity : m_Entities)
            Record(entity).m_iQuery &= ~OCCLUSION_QUERY_ISSUED;
        m_Fake.begun.clear();
        return PerformHardwareOcclusionQueries();
    }

    QelRenderContext_cl* m_pMain = nullptr;
    FakeOcclusionQueries m_Fake;
    QelGLDispatch_t m_SavedGL;
    uint8_t m_bSavedSupport = 0;
    uint8_t m_SavedSwitches[2] = {1, 1};
    QelModelInterfacePtr m_spModel, m_spSmall;
    std::vector<QelBaseEntity_cl*> m_Entities;
};

TEST_F(OcclusionQueries, AnEntityIsQueriedOnlyWhenItIsWorthAQuery)
{
    InstallFake();
    // The camera at the origin; boxes 10 wide around their positions.
    QelBaseEntity_cl* far = AddEntity(QelVector_cl(100, 0, 0));
    QelBaseEntity_cl* small = AddEntity(QelVector_cl(100, 30, 0), "small");
    QelBaseEntity_cl* modelless = AddEntity(QelVector_cl(100, 60, 0), nullptr);
    QelBaseEntity_cl* foreground = AddEntity(QelVector_cl(100, 90, 0));
    foreground->SetAlwaysInForeGround(1);
    QelBaseEntity_cl* excluded = AddEntity(QelVector_cl(100, 120, 0));
    excluded->SetExcludeFromVisTest(1);
    QelBaseEntity_cl* filtered = AddEntity(QelVector_cl(100, 150, 0));
    filtered->SetVisibleBitmask(0x10);
    m_pMain->SetRenderFilterMask(0x01);
    // Box 7..17 on x: the camera lies 7 units before it, within the widened box on every axis.
    QelBaseEntity_cl* near = AddEntity(QelVector_cl(12, 0, 0));
    // Box 10..20: the camera lies exactly on the widened box's face, which counts as outside.
    QelBaseEntity_cl* edge = AddEntity(QelVector_cl(15, 0, 0));

    EXPECT_EQ(NextFrame(), 2u);
    EXPECT_TRUE(Issued(far));
    EXPECT_TRUE(Issued(edge));
    for (const QelBaseEntity_cl* e : {small, modelless, foreground, excluded, filtered, near})
        EXPECT_FALSE(Issued(e)) << "entity " << e->GetNumber();
    // In the visible list's order, each with a name of its own; the name stays with the record.
    ASSERT_EQ(m_Fake.begun.size(), 2u);
    EXPECT_EQ(m_Fake.begun[0], Record(far).m_iQuery & OCCLUSION_QUERY_NAME_MASK);
    EXPECT_EQ(m_Fake.begun[1], Record(edge).m_iQuery & OCCLUSION_QUERY_NAME_MASK);
    EXPECT_NE(m_Fake.begun[0], m_Fake.begun[1]);
    // Names are made from the third rule on: the small and model-less entities get none.
    EXPECT_EQ(Record(small).m_iQuery, 0u);
    EXPECT_EQ(Record(modelless).m_iQuery, 0u);
    EXPECT_EQ(Record(foreground).m_iQuery, 0u);
    EXPECT_NE(Record(near).m_iQuery & OCCLUSION_QUERY_NAME_MASK, 0u);
}

TEST_F(OcclusionQueries, AVisibleEntityIsQueriedEveryFourthFrameAndAHiddenOneEveryFrame)
{
    InstallFake();
    QelBaseEntity_cl* visible = AddEntity(QelVector_cl(100, 0, 0));
    QelBaseEntity_cl* hidden = AddEntity(QelVector_cl(100, 30, 0));
    QelBaseEntity_cl* unseen = AddEntity(QelVector_cl(100, 60, 0));
    NextFrame();
    Record(visible).m_iQuery |= OCCLUSION_QUERY_WAS_VISIBLE;
    // Hidden at the last test: its visible flag is 0 and bit 30 says why.
    Record(hidden).m_iQuery |= OCCLUSION_QUERY_WAS_HIDDEN;
    m_pMain->SetEntityOcclusionResult(int(hidden->GetNumber()), 0);
    // Neither visible nor hidden by a test: not collected by this frame's visibility pass.
    m_pMain->SetEntityOcclusionResult(int(unseen->GetNumber()), 0);

    int visibleQueries = 0, hiddenQueries = 0;
    for (int frame = 0; frame < 8; ++frame)
    {
        NextFrame();
        const bool due = m_pMain->GetFrameCounter() % 4 == visible->GetNumber() % 4;
        EXPECT_EQ(Issued(visible), due) << "context frame " << m_pMain->GetFrameCounter();
        visibleQueries += Issued(visible) ? 1 : 0;
        hiddenQueries += Issued(hidden) ? 1 : 0;
        EXPECT_FALSE(Issued(unseen));
    }
    EXPECT_EQ(visibleQueries, 2);
    EXPECT_EQ(hiddenQueries, 8);
}

TEST_F(OcclusionQueries, NothingIsIssuedWithoutTheFlagTheSwitchesOrResultsDue)
{
    InstallFake();
    QelBaseEntity_cl* entity = AddEntity(QelVector_cl(100, 0, 0));
    AddPortals(1, 50.0f);
    ASSERT_EQ(NextFrame(), 2u);

    // The camera's last visibility frame not before the context's: no results are due.
    Quelta::Camera.GetMainCamera()->SetLastVisibilityFrame(m_pMain->GetVisibilityFrame() + 1);
    m_Fake.begun.clear();
    Record(entity).m_iQuery &= ~OCCLUSION_QUERY_ISSUED;
    EXPECT_EQ(PerformHardwareOcclusionQueries(), 0u);
    EXPECT_FALSE(Issued(entity));
    Quelta::Camera.GetMainCamera()->SetLastVisibilityFrame(0);

    struct Case
    {
        int renderFlags;
        uint8_t entities, portals, extension;
        uint32_t issued;
    };
    const int flags = m_pMain->GetRenderFlags();
    for (const Case& c : {Case{flags & ~QEL_RENDERFLAG_OCCLUSION, 1, 1, 1, 0}, Case{flags, 0, 0, 1, 0},
                          Case{flags, 1, 1, 0, 0}, Case{flags, 1, 0, 1, 1}, Case{flags, 0, 1, 1, 1}})
    {
        m_pMain->SetRenderFlags(c.renderFlags);
        g_RendererSettings.bHardwareOcclusion[0] = c.entities;
        g_RendererSettings.bHardwareOcclusion[1] = c.portals;
        GLExtensions.occlusion_query = c.extension;
        EXPECT_EQ(NextFrame(), c.issued) << "flags " << c.renderFlags << " switches " << int(c.entities)
                                         << int(c.portals) << " extension " << int(c.extension);
        EXPECT_EQ(Issued(entity), c.entities && c.issued > 0);
    }
}

TEST_F(OcclusionQueries, PortalsAreQueriedFirstUpToTheLimit)
{
    InstallFake();
    QelBaseEntity_cl* entity = AddEntity(QelVector_cl(100, 0, 0));
    // 2049 portals seen in this scene: the first 2048 take every query of the pass.
    AddPortals(OCCLUSION_MAX_QUERIES + 1, 50.0f);
    EXPECT_EQ(NextFrame(), OCCLUSION_MAX_QUERIES);
    EXPECT_FALSE(Issued(entity));
    EXPECT_NE(m_pMain->GetPortalOcclusionRecord(int(OCCLUSION_MAX_QUERIES)).m_iQuery & OCCLUSION_QUERY_ISSUED,
              0u);
    const QelOcclusionRecord_t& last = m_pMain->GetPortalOcclusionRecord(int(OCCLUSION_MAX_QUERIES + 1));
    EXPECT_EQ(last.m_iQuery & OCCLUSION_QUERY_ISSUED, 0u);
    EXPECT_EQ(last.m_iQuery, 0u) << "the pass ended before it";
    // A portal's test shape is one fan of its vertices.
    EXPECT_EQ(m_Fake.begun.front(),
              m_pMain->GetPortalOcclusionRecord(1).m_iQuery & OCCLUSION_QUERY_NAME_MASK);
}

TEST_F(OcclusionQueries, APortalTooNearOrNotSeenInThisSceneIsNotQueried)
{
    InstallFake();
    struct Case
    {
        float distance;
        bool seen;
        bool queried;
    };
    for (const Case& c : {Case{9.9f, true, false}, Case{10.0f, true, true}, Case{-9.9f, true, false},
                          Case{-10.0f, true, true}, Case{50.0f, false, false}})
    {
        AddPortals(3, c.distance);
        if (!c.seen)
            VisAreaPortals[3].m_iLastVisibleScene = g_iVisSceneNumber + 1;
        NextFrame();
        // The last portal of the world is queried like the others.
        EXPECT_EQ((m_pMain->GetPortalOcclusionRecord(3).m_iQuery & OCCLUSION_QUERY_ISSUED) != 0, c.queried)
            << "distance " << c.distance << (c.seen ? "" : ", not seen");
        ResetPortalOcclusionQueries();
    }
}

TEST_F(OcclusionQueries, TheWorldsTeardownReleasesThePortalQueriesOfEveryContext)
{
    InstallFake();
    AddPortals(2, 50.0f);
    NextFrame();
    const uint32_t names[2] = {m_pMain->GetPortalOcclusionRecord(1).m_iQuery & OCCLUSION_QUERY_NAME_MASK,
                               m_pMain->GetPortalOcclusionRecord(2).m_iQuery & OCCLUSION_QUERY_NAME_MASK};
    ASSERT_NE(names[0], 0u);
    qtest::LoadEmptyWorldWithDebugFont();
    EXPECT_NE(std::find(m_Fake.deleted.begin(), m_Fake.deleted.end(), names[0]), m_Fake.deleted.end());
    EXPECT_NE(std::find(m_Fake.deleted.begin(), m_Fake.deleted.end(), names[1]), m_Fake.deleted.end());
    EXPECT_EQ(m_pMain->GetPortalOcclusionRecord(1).m_iQuery, 0u);
    EXPECT_EQ(m_pMain->GetPortalOcclusionRecord(2).m_iState, 0);
}

// The real driver: a wall across the left half of the view (+y) at x = 100; an entity behind it
// passes no pixel, a nearer one beside it passes many.
TEST_F(OcclusionQueries, AnEntityBehindADrawnWallPassesNoPixel)
{
    if (!GLExtensions.occlusion_query || !g_GL.GenOcclusionQueriesNV)
        GTEST_SKIP() << "the driver offers no occlusion queries";
    QelBaseEntity_cl* hidden = AddEntity(QelVector_cl(200, 30, 0));
    QelBaseEntity_cl* open = AddEntity(QelVector_cl(60, -20, 0));
    RenderSceneCore();
    BuildEyeMatrix();
    g_GL.Enable(GL_DEPTH_TEST);
    SetDepthMask(1);
    SetDepthFunc(4);
    DisableCulling();
    g_GL.Clear(GL_DEPTH_BUFFER_BIT);
    GLBeginQuads();
    GLVertex3f(100, 0, -1000);
    GLVertex3f(100, 1000, -1000);
    GLVertex3f(100, 1000, 1000);
    GLVertex3f(100, 0, 1000);
    GLEnd();
    m_pMain->MarkRendered(m_pMain->GetVisibilityFrame() + 1);
    ASSERT_EQ(PerformHardwareOcclusionQueries(), 2u);
    uint32_t pixels[2] = {99, 0};
    ASSERT_TRUE(GetOcclusionQueryPixelCount(Record(hidden).m_iQuery, pixels[0]));
    ASSERT_TRUE(GetOcclusionQueryPixelCount(Record(open).m_iQuery, pixels[1]));
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_GE(pixels[1], OCCLUSION_VISIBLE_PIXELS);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
