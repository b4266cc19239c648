// Visibility objects on the engine's offscreen context: their scheduling and hiding reasons over a
// fake occlusion-query back end (names and pixel counts chosen by the test), and real queries of the
// driver against a drawn quad, read one frame later by the scene step.
#include "fakeocclusionqueries.hpp"
#include "startedengine.hpp"

#include <pipeline/qelcorescenestep.hpp>
#include <pipeline/qelcorevisibilityobjects.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/Quelta.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace
{

using qtest::FakeOcclusionQueries;

QelMatrix3x3_cl AlongX()
{
    // Viewing direction +x, left +y, up +z.
    return QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1);
}

// Fixture for objects whose queries go to the fake or to the driver. Nothing is faked until a test
// calls InstallFake, so the last test reaches the real entry points. A fake test creates boxes
// with MakeBox, sets pixel counts by query name, runs IssueAndRead and then looks at Reasons and
// at the context's record of the object.
class VisibilityObjectTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        m_pMain = QelRenderContext_cl::GetMainRenderContext();
        ASSERT_NE(m_pMain, nullptr);
        m_pMain->SetRenderFlags(m_pMain->GetRenderFlags() | QEL_RENDERFLAG_OCCLUSION);
        Quelta::Camera.Set(AlongX(), QelVector_cl(0, 0, 0));
        // No frustum planes: every box is in view unless a test sets planes.
        g_FrustumStack[0] = FrustumStackEntry{};
        // The whole dispatch table and the support flag are copied before a test can replace them,
        // so TearDown puts back the driver's values whether or not the fake was installed.
        m_SavedGL = g_GL;
        m_bSavedSupport = GLExtensions.occlusion_query;
    }
    void TearDown() override
    {
        // The objects go first, while the fake is still installed: their destruction deletes their
        // queries, and names made up by the fake must not reach the driver's delete function.
        m_Objects.clear();
        g_GL = m_SavedGL;
        GLExtensions.occlusion_query = m_bSavedSupport;
        qtest::g_pFakeOcclusionQueries = nullptr;
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedEngineTest<>::TearDown();
    }
    void InstallFake() { m_Fake.Install(); }
    // An active box object tested every frame.
    QelVisibilityObjectAABox_cl* MakeBox(const QelBoundingBox_cl& box, int flags = 0x2)
    {
        // m_Objects holds the reference and the returned pointer is borrowed, so it is valid until
        // the entry is popped or cleared. Growth of the vector moves the smart pointers, not the
        // objects, so pointers from earlier calls stay good.
        m_Objects.emplace_back(K_NEW QelVisibilityObjectAABox_cl(flags));
        QelVisibilityObjectAABox_cl* object = m_Objects.back().Get();
        object->SetBoundingBox(box);
        // An interval is stored as the argument plus one, so 0 and 0 make the object due in each
        // frame, visible or hidden.
        object->SetActivate(1, 0, 0);
        return object;
    }
    int Reasons(const QelVisibilityObject_cl& object, QelRenderContext_cl* context = nullptr)
    {
        // The -1 shows up in a comparison if WasVisibleLastFrame leaves the reasons alone, as it
        // does for an inactive object; 0 means that the object was decided and is visible.
        int reasons = -1;
        object.WasVisibleLastFrame(&reasons, context);
        return reasons;
    }
    // One frame of a context's scheduling: the counter advances, the issue pass, the result pass.
    void IssueAndRead()
    {
        // The order matters. The counter decides which objects are due, the issue pass skips
        // objects by the reasons of the round before, and the result pass then writes new reasons.
        // A hiding reason found in one round therefore stops a query in the next one at the
        // earliest.
        m_pMain->MarkRendered(m_pMain->GetVisibilityFrame() + 1);
        QelVisibilityObject_cl::RenderOcclusionQueries();
        QelVisibilityObject_cl::PerformOcclusionQueries();
    }

    QelRenderContext_cl* m_pMain = nullptr;
    FakeOcclusionQueries m_Fake;
    QelGLDispatch_t m_SavedGL;
    uint8_t m_bSavedSupport = 0;
    std::vector<RefCountedPtr<QelVisibilityObjectAABox_cl>> m_Objects;
};

// Straight ahead of the camera at the origin. Its nearest point is (200, 0, 0), so its distance is
// exactly 200, which the far clip cases rely on.
const QelBoundingBox_cl kAhead(200, -10, -10, 220, 10, 10);

TEST_F(VisibilityObjectTest, AnInactiveObjectIsVisibleAndLeavesTheReasonsUntouched)
{
    InstallFake();
    QelVisibilityObjectAABox_cl* object = MakeBox(kAhead);
    // The fake hands out names from 100 upwards, so the first object's query can be given its
    // count before it exists.
    m_Fake.pixels[100] = 0;
    IssueAndRead();
    ASSERT_EQ(Reasons(*object), QEL_VISHIDDEN_OCCLUDED);
    object->SetActivate(0, 0, 0);
    EXPECT_EQ(object->GetVisTestFlags() & QEL_VISTEST_ACTIVE, 0);
    int reasons = 1234;
    EXPECT_EQ(object->WasVisibleLastFrame(&reasons), 1);
    EXPECT_EQ(reasons, 1234);
    // Switched on again: the reasons were cleared when it went off.
    object->SetActivate(1, 0, 0);
    EXPECT_EQ(Reasons(*object), 0);
}

TEST_F(VisibilityObjectTest, TestsFallDueByIntervalStaggeredByElementIndex)
{
    InstallFake();
    QelVisibilityObjectAABox_cl* every = MakeBox(kAhead);
    // The stagger depends on the element number, so boxes are added until one gets number 7. The
    // assertion after the loop catches a numbering that jumps past it.
    while (m_Objects.back()->GetNumber() < 7)
        MakeBox(kAhead);
    QelVisibilityObjectAABox_cl* seventh = m_Objects.back().Get();
    ASSERT_EQ(seventh->GetNumber(), 7u);
    seventh->SetActivate(1, 5, 5); // every sixth frame
    // Thirteen frames cover two full periods of six and the start of a third. Number 7 is due
    // where the counter modulo 6 equals 7 % 6 = 1, so at 1, 7 and 13.
    for (uint32_t frame = 0; frame < 13; ++frame)
    {
        m_pMain->MarkRendered(frame); // the context's frame counter becomes frame + 1
        const uint32_t counter = m_pMain->GetFrameCounter();
        EXPECT_TRUE(DecideVisibilityTest(*every)) << counter;
        EXPECT_EQ(DecideVisibilityTest(*seventh), counter % 6 == 1) << counter;
    }
    // A scheduled test comes at the next decision, once.
    while (m_pMain->GetFrameCounter() % 6 == 1)
        m_pMain->MarkRendered(0);
    // The counter now stands on a frame where number 7 is not due, so a true decision can come
    // from this call alone.
    seventh->ScheduleVisTest();
    EXPECT_TRUE(DecideVisibilityTest(*seventh));
    // The record's query state follows the decision: 1 when a test was granted, 0 when it was not.
    // The first decision uses up the request, so the second one in the same frame is false.
    EXPECT_EQ(m_pMain->GetVisibilityObjectRecord(7).m_iQueryState, 0x1);
    EXPECT_FALSE(DecideVisibilityTest(*seventh));
    EXPECT_EQ(m_pMain->GetVisibilityObjectRecord(7).m_iQueryState, 0);
}

TEST_F(VisibilityObjectTest, TheLargestIntervalsNeverGiveAZeroInterval)
{
    InstallFake();
    QelVisibilityObjectAABox_cl* object = MakeBox(kAhead);
    object->SetActivate(1, 65535, 65535);
    // 65535 + 1 would be 0 in sixteen bits, and the due test takes the counter modulo the
    // interval. The stored value therefore stops at 65535, while 65534 below reaches the same
    // value by plain addition.
    EXPECT_EQ(object->m_iVisibleInterval, 65535);
    EXPECT_EQ(object->m_iHiddenInterval, 65535);
    object->SetActivate(1, 65534, 0);
    EXPECT_EQ(object->m_iVisibleInterval, 65535);
    EXPECT_EQ(object->m_iHiddenInterval, 1);
    object->SetActivate(1, 65535, 65535);
    for (int i = 0; i < 4; ++i)
    {
        m_pMain->MarkRendered(0);
        const uint32_t counter = m_pMain->GetFrameCounter();
        EXPECT_EQ(DecideVisibilityTest(*object), counter % 65535 == object->GetNumber() % 65535) << counter;
    }
}

TEST_F(VisibilityObjectTest, AQueryOfFivePixelsLeavesTheBoxVisibleAndFourHideIt)
{
    InstallFake();
    struct Case
    {
        GLuint pixels;
        int reasons;
    };
    // The two sides of the threshold, 5 and 4 pixels, and a value far out on each side. Each case
    // uses an object of its own, so no reason carries over from the case before.
    for (const Case& c :
         {Case{5, 0}, Case{4, QEL_VISHIDDEN_OCCLUDED}, Case{0, QEL_VISHIDDEN_OCCLUDED}, Case{900, 0}})
    {
        QelVisibilityObjectAABox_cl* object = MakeBox(kAhead);
        IssueAndRead(); // gives it its query
        const uint32_t query = m_pMain->GetVisibilityObjectRecord(int(object->GetNumber())).m_iQuery;
        ASSERT_NE(query, 0u);
        // The count can be set only now, because the name is known only after the first round. The
        // second round issues the query again and reads this count.
        m_Fake.pixels[query] = c.pixels;
        IssueAndRead();
        EXPECT_EQ(Reasons(*object), c.reasons) << c.pixels << " pixels";
        EXPECT_EQ(object->WasVisibleLastFrame(), c.reasons == 0 ? 1 : 0);
        m_Objects.pop_back();
    }
}

TEST_F(VisibilityObjectTest, ReasonsComeInOrderAndHiddenBoxesIssueNoQuery)
{
    InstallFake();
    // Far clip: a box exactly at the distance is hidden, one just inside is not.
    QelVisibilityObjectAABox_cl* atFar = MakeBox(kAhead, 0x2 | QEL_VISTEST_FARCLIP);
    atFar->SetFarClipDistance(200.0f);
    QelVisibilityObjectAABox_cl* insideFar = MakeBox(kAhead, 0x2 | QEL_VISTEST_FARCLIP);
    insideFar->SetFarClipDistance(200.5f);
    // Not marked by the camera pass this frame.
    QelVisibilityObjectAABox_cl* unmarked = MakeBox(kAhead, 0x2 | QEL_VISTEST_AREAS | QEL_VISTEST_FARCLIP);
    // The area test compares this stamp with the frame counter of g_FrameState. Moving that
    // counter on by 5 below makes sure that a stamp of 0 is out of date.
    unmarked->m_iCameraAreaFrame = 0;
    unmarked->SetFarClipDistance(200.0f);
    g_FrameState.m_iFrameCounter += 5;
    QelVisibilityObjectAABox_cl* marked = MakeBox(kAhead, 0x2 | QEL_VISTEST_AREAS);
    marked->m_iCameraAreaFrame = g_FrameState.m_iFrameCounter;
    // Outside the frustum: a plane x > 100 faces out.
    g_FrustumStack[0].planes[0] = QelPlane_cl(1, 0, 0, -100);
    // The box starts at x = 200, so its distance to the plane is at least 200 - 100 = 100 on the
    // outer side. Objects without the frustum flag are not affected by the plane.
    g_FrustumStack[0].numPlanes = 1;
    QelVisibilityObjectAABox_cl* outside = MakeBox(kAhead, 0x2 | QEL_VISTEST_FRUSTUM);
    QelVisibilityObjectAABox_cl* filtered = MakeBox(kAhead, 0x2 | QEL_VISTEST_FRUSTUM);
    // An empty mask shares no bit with the context's filter, so the scheduling passes over this
    // object and its record gets no query.
    filtered->m_iFilterMask = 0;
    // The camera within the near clip distance (5) of the box: no query.
    QelVisibilityObjectAABox_cl* nearby = MakeBox(QelBoundingBox_cl(3, -1, -1, 10, 1, 1));

    IssueAndRead();
    // The second round is the first whose issue pass knows the reasons. Here the object outside
    // the frustum stops being queried.
    IssueAndRead();
    EXPECT_EQ(Reasons(*atFar), QEL_VISHIDDEN_FARCLIP);
    EXPECT_EQ(Reasons(*insideFar), 0);
    EXPECT_EQ(Reasons(*unmarked), QEL_VISHIDDEN_FARCLIP) << "far clip is tested before the areas";
    unmarked->SetFarClipDistance(1000.0f);
    // The third round. Its issue pass still sees the far clip reason on the unmarked box and
    // queries it; the area reason is written afterwards, by the result pass.
    IssueAndRead();
    EXPECT_EQ(Reasons(*unmarked), QEL_VISHIDDEN_AREAS);
    EXPECT_EQ(Reasons(*marked), 0);
    EXPECT_EQ(Reasons(*outside), QEL_VISHIDDEN_FRUSTUM);
    EXPECT_EQ(Reasons(*nearby), 0);
    // An object outside the context's filter is never decided; its reasons come from a direct query.
    EXPECT_EQ(filtered->PerformQuery(), QEL_VISHIDDEN_FILTER);

    // Counts how often the object's query was begun over the rounds so far. A name of 0 means that
    // no query was made and must not match anything.
    auto queried = [this](const QelVisibilityObject_cl& object)
    {
        const uint32_t query = m_pMain->GetVisibilityObjectRecord(int(object.GetNumber())).m_iQuery;
        int issued = 0;
        for (GLuint name : m_Fake.begun)
            issued += query != 0 && name == query ? 1 : 0;
        return issued;
    };
    EXPECT_EQ(queried(*insideFar), 3);
    EXPECT_EQ(queried(*outside), 1) << "only the first frame, before the frustum reason was known";
    EXPECT_EQ(queried(*unmarked), 3)
        << "the far clip reason does not stop the query, the area reason came last";
    EXPECT_EQ(queried(*nearby), 0);
    EXPECT_EQ(m_pMain->GetVisibilityObjectRecord(int(nearby->GetNumber())).m_iQuery, 0u);
    EXPECT_EQ(queried(*filtered), 0);
}

TEST_F(VisibilityObjectTest, WithoutHardwareQueriesTheOcclusionBitIsDropped)
{
    InstallFake();
    // Cleared before the object is made, because the constructor already drops the occlusion bit
    // when there is no support.
    GLExtensions.occlusion_query = 0;
    QelVisibilityObjectAABox_cl* object = MakeBox(kAhead, 0xFF);
    EXPECT_EQ(object->GetVisTestFlags() & 0xFF, 0xFF & ~QEL_VISTEST_OCCLUSION);
    // Setting the flags later goes through the same filter: 0x103 loses 0x2 and becomes 0x101, and
    // the bit above the low byte is kept.
    object->SetVisTestFlags(0x103);
    EXPECT_EQ(object->GetVisTestFlags(), 0x101);
    IssueAndRead();
    EXPECT_TRUE(m_Fake.begun.empty());
    EXPECT_EQ(m_Fake.next, 100u) << "no query name was made";
    EXPECT_EQ(Reasons(*object), 0);
}

TEST_F(VisibilityObjectTest, SwitchingTheAreaTestOnAfterABoxAsksForTheAreasAfresh)
{
    m_Objects.emplace_back(K_NEW QelVisibilityObjectAABox_cl(0x1));
    QelVisibilityObjectAABox_cl& object = *m_Objects.back();
    EXPECT_EQ(object.m_bRecompute, 1);
    object.m_bRecompute = 0;
    // Bit 0x4 switches the area test on. Without a box there is nothing to look up areas for, so
    // no recomputation is asked for.
    object.SetVisTestFlags(0x5);
    EXPECT_EQ(object.m_bRecompute, 0) << "no box set yet";
    object.SetVisTestFlags(0x1);
    object.SetBoundingBox(kAhead);
    EXPECT_EQ(object.m_bBoxSet, 1);
    object.m_bRecompute = 0;
    // The bit was switched off above, so this is a real change from off to on with a box set, the
    // one case that raises the flag. Setting the same flags again is no change.
    object.SetVisTestFlags(0x5);
    EXPECT_EQ(object.m_bRecompute, 1);
    object.m_bRecompute = 0;
    object.SetVisTestFlags(0x5);
    EXPECT_EQ(object.m_bRecompute, 0) << "already on";
    // A new object has the empty box and the far clip distance of 5,000.
    QelVisibilityObjectAABox_cl fresh;
    // The empty box is inverted, with its minimum at the largest float and its maximum at the
    // smallest, so it contains no point.
    EXPECT_EQ(fresh.GetBoundingBoxPtr()->m_vMin.x, 3.4028235e38f);
    EXPECT_EQ(fresh.GetBoundingBoxPtr()->m_vMax.x, -3.4028235e38f);
    // The distance is stored squared: 5,000 x 5,000 = 25,000,000.
    EXPECT_EQ(fresh.m_fFarClipDistanceSquared, 25000000.0f);
    EXPECT_EQ(fresh.m_iVisibleInterval, 6);
    EXPECT_EQ(fresh.m_iHiddenInterval, 1);
}

TEST_F(VisibilityObjectTest, AreaIDsStayWithinTheMaximum)
{
    m_Objects.emplace_back(K_NEW QelVisibilityObjectAABox_cl());
    QelVisibilityObjectAABox_cl& object = *m_Objects.back();
    // The list carries its length in front: three IDs follow, 4, 9 and 2. A maximum of 2 copies
    // the first two and leaves the rest of the output alone.
    const int list[] = {3, 4, 9, 2};
    object.GetVisibilityAreaInfo().SetAreaIDs(1, list);
    int out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(object.GetVisibilityAreaIDs(out, 2), 2);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(out[2], -1);
    // A maximum of -1 with no buffer returns the number of IDs, so a caller can ask for the size
    // first.
    EXPECT_EQ(object.GetVisibilityAreaIDs(nullptr, -1), 3);
    EXPECT_EQ(object.GetVisibilityAreaIDs(out, 0), 0);
}

TEST_F(VisibilityObjectTest, DestructionReleasesTheQueriesInEveryContext)
{
    InstallFake();
    RefCountedPtr<QelRenderContext_cl> other = K_NEW QelRenderContext_cl(
        Quelta::Camera.GetMainCamera(), 90.0f, 0.0f, 64, 48, 5.0f, 1000.0f, QEL_RENDERFLAG_OCCLUSION);
    ASSERT_TRUE(other->SetRenderTarget(nullptr));
    QelVisibilityObjectAABox_cl* object = MakeBox(kAhead);
    const int index = int(object->GetNumber());
    IssueAndRead();
    // A query belongs to the context that is active when it is made, so the second context is
    // activated for this call and the main one is made active again afterwards.
    other->Activate();
    EnsureOcclusionQuery(*object);
    m_pMain->Activate();
    const uint32_t first = m_pMain->GetVisibilityObjectRecord(index).m_iQuery;
    const uint32_t second = other->GetVisibilityObjectRecord(index).m_iQuery;
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);
    m_Objects.clear(); // the last reference goes
    // Destruction goes through both contexts, the main one first, deletes each name and clears the
    // records, so a new object with the same index starts without a query.
    EXPECT_EQ(m_Fake.deleted, (std::vector<GLuint>{first, second}));
    EXPECT_EQ(m_pMain->GetVisibilityObjectRecord(index).m_iQuery, 0u);
    EXPECT_EQ(other->GetVisibilityObjectRecord(index).m_iQuery, 0u);
    EXPECT_EQ(other->GetVisibilityObjectRecord(index).m_iResult, 0);
    EXPECT_EQ(QelVisibilityObject_cl::ElementManagerGetUsedCount(), 0u);
    other->ReleaseContext();
}

TEST_F(VisibilityObjectTest, TheBoxTestShapeDrawsTheFacesThatFaceTheCamera)
{
    InstallFake();
    struct Case
    {
        QelVector_cl eye;
        int faces;
    };
    const float mn[3] = {10, 10, 10};
    const float mx[3] = {20, 20, 20};
    // A face counts when the eye lies beyond it on its axis. From (30, 0, 15) the eye is above the
    // x range and below the y range but within z, which gives two faces; from the middle of the
    // box there are none.
    for (const Case& c :
         {Case{{15, 15, 15}, 0}, Case{{0, 15, 15}, 1}, Case{{30, 0, 15}, 2}, Case{{0, 0, 30}, 3}})
    {
        g_CoreView.fCameraPosition[0] = c.eye.x;
        g_CoreView.fCameraPosition[1] = c.eye.y;
        g_CoreView.fCameraPosition[2] = c.eye.z;
        const int before = g_FrameState.m_iFrameTriangleCount;
        // The top bit is a marker beside the name: the fake sees query 100 begun. A query is begun
        // for the eye inside the box too, where no triangle is drawn.
        IssueBoxOcclusionQuery(mn, mx, 0x80000000u | 100u);
        EXPECT_EQ(g_FrameState.m_iFrameTriangleCount - before, 2 * c.faces);
    }
    EXPECT_EQ(m_Fake.begun, (std::vector<GLuint>(4, 100)));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The real driver: a quad drawn across the left half of the view (+y) at x = 100; a box behind it
// passes no pixel and is hidden one frame later, a box beside it stays visible.
TEST_F(VisibilityObjectTest, ABoxBehindADrawnQuadIsHiddenOneFrameLaterAndAnOpenOneIsNot)
{
    if (!GLExtensions.occlusion_query || !g_GL.GenOcclusionQueriesNV)
        GTEST_SKIP() << "the driver offers no occlusion queries";
    // Seen from the origin, this box crosses the plane x = 100 between y = 9 and 20, which the
    // quad covers from y = 0. The open box lies at negative y and has nothing in front of it.
    QelVisibilityObjectAABox_cl* hidden = MakeBox(QelBoundingBox_cl(200, 20, -10, 220, 40, 10));
    QelVisibilityObjectAABox_cl* open = MakeBox(QelBoundingBox_cl(200, -40, -10, 220, -20, 10));
    ASSERT_EQ(hidden->GetVisTestFlags() & QEL_VISTEST_OCCLUSION, QEL_VISTEST_OCCLUSION);

    // Frame 1: the scene step, the quad into the depth buffer, the issue pass of the render loop.
    RenderSceneCore();
    BuildEyeMatrix();
    g_GL.Enable(GL_DEPTH_TEST);
    SetDepthMask(1);
    SetDepthFunc(4);
    DisableCulling();
    // A depth clear obeys the depth mask, so writing is enabled above first. The clear leaves the
    // quad as the only thing that can cover a box.
    g_GL.Clear(GL_DEPTH_BUFFER_BIT);
    GLBeginQuads();
    GLVertex3f(100, 0, -1000);
    GLVertex3f(100, 1000, -1000);
    GLVertex3f(100, 1000, 1000);
    GLVertex3f(100, 0, 1000);
    GLEnd();
    // The boxes are tested against the depth buffer as it is now, so the quad has to be drawn
    // before this pass.
    QelVisibilityObject_cl::RenderOcclusionQueries();
    EXPECT_EQ(Reasons(*hidden), 0) << "no result before the next frame";
    EXPECT_NE(m_pMain->GetVisibilityObjectRecord(int(hidden->GetNumber())).m_iQuery, 0u);

    // Frame 2: the scene step reads the results.
    RenderSceneCore();
    EXPECT_EQ(Reasons(*hidden), QEL_VISHIDDEN_OCCLUDED);
    EXPECT_EQ(Reasons(*open), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
