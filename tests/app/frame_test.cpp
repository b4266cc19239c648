// The frame: the order of the scene's update pass as a trace of hook objects, the editor modes, the
// render pass over the context slots, the frame counters and the entity passes' rules.
#include "apptestsupport.hpp"

#include <renderer/qelcorerendercache.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <algorithm>

using namespace apptest;

namespace
{
using Trace = std::vector<std::string>;

class FrameTest : public HookedEngineTest
{
protected:
    void SetUp() override
    {
        HookedEngineTest::SetUp();
        Quelta::Callbacks.OnUpdateSceneBegin += &m_Begin;
        Quelta::Callbacks.OnUpdateSceneFinished += &m_Finished;
        Quelta::Game.AddGlobalListener(&m_Listener);
        m_spApp->SetPhysicsModule(&m_Physics);
        m_Physics.AddRef(); // the test owns it; the application only borrows it
        m_Begin.m_bShowShaderTime = true;
        m_Finished.m_bShowFrameEntities = true;
        Frame(); // the first frame after a load reports no time
        g_fShaderTimeBase = Quelta::Shaders.GetAnimationTime();
        g_Trace.clear();
    }
    void TearDown() override
    {
        Quelta::Callbacks.OnUpdateSceneBegin -= &m_Begin;
        Quelta::Callbacks.OnUpdateSceneFinished -= &m_Finished;
        Quelta::Game.RemoveGlobalListener(&m_Listener);
        HookedEngineTest::TearDown();
    }

    // An entity that has lived a frame (its new-object flag is gone).
    HookEntity* AddEntity(const char* name)
    {
        auto* entity = K_NEW HookEntity(name);
        apptest::InitEntity(entity);
        entity->SetObjectFlags(0);
        return entity;
    }

    HookHandler m_Begin{"cb3"};
    HookHandler m_Finished{"cb4"};
    HookListener m_Listener;
    HookPhysics m_Physics;
};
} // namespace

TEST_F(FrameTest, TheUpdatePassRunsInItsFixedOrder)
{
    HookEntity* a = AddEntity("A");
    HookEntity* b = AddEntity("B");
    HookEntity* removed = AddEntity("R");
    new HookChild(a, "child");
    a->SetPosition(QelVector_cl(1, 2, 3)); // the think pass tells the child that A moved
    a->Event(0).Set(0.0f, 7);              // fires in A's pre-think, message sent at once
    b->m_pPostTo = a;                      // B's pre-think posts to A: delivered before physics
    b->m_iPostId = 2;
    b->m_bRemoveInThink = true;       // freed by the update pass of the same frame
    Quelta::Game.PostMsg(a, 1, 0, 0); // queued before the frame
    removed->Remove();                // freed before the pre-think pass

    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(g_Trace,
              (Trace{"cb3 shaders=0.000", // timer first, then list 3, then shader animation
                     "A:msg1",            // the queue, before the freeing
                     "R:deinit",          // freeing of removed entities
                     "tick shaders=0.030", "A:prethink", "A:msg65536/7", // pre-think, then A's event maker
                     "B:prethink",
                     "A:msg2",                                                     // the queue once more
                     "physics 0.030", "A:think", "child:altered4", "child:handle", // think, then A's children
                     "B:think",
                     "B:deinit",       // the update pass frees B
                     "cb4 entities=6", // two per entity of the pre-think pass (and the container)
                     "render:main", "finish"}));
    EXPECT_EQ(Quelta::Game.CountEntities(), 2) << "A and the world's container entity";
    EXPECT_EQ(a->GetObjectFlags(), 0u) << "the update pass clears the frame's change flags";
    EXPECT_TRUE(a->GetStatusFlags() & QelBaseEntity_cl::STATUS_MATRIX_STAMPED);
}

TEST_F(FrameTest, TheUpdatePassStampsOnlyWhatChangedAndKeepsTheStampMark)
{
    HookEntity* idle = AddEntity("I");
    idle->SetUseEulerAngles(1); // a mode bit: the entity asks for a core update every frame
    HookEntity* posed = AddEntity("P");
    ASSERT_TRUE(Frame());
    const uint32_t idleChanged = ObjectChangeStamp[idle->GetNumber()];
    const uint32_t idleMoved = ObjectPositionStamp[idle->GetNumber()];
    const uint32_t posedChanged = ObjectChangeStamp[posed->GetNumber()];
    EXPECT_EQ(idle->IsCoreUpdateRequired(), 1);
    posed->SetStatusFlags((posed->GetStatusFlags() & ~QelBaseEntity_cl::STATUS_MATRIX_STAMPED) |
                          QelBaseEntity_cl::STATUS_SKELETAL_CHANGED);

    ASSERT_TRUE(Frame());
    EXPECT_EQ(ObjectChangeStamp[idle->GetNumber()], idleChanged) << "nothing changed, nothing stamped";
    EXPECT_EQ(ObjectPositionStamp[idle->GetNumber()], idleMoved);
    EXPECT_EQ(idle->GetObjectFlags(), uint32_t(QEL_OBJECTFLAG_USE_EULER_ANGLES)) << "mode bits stay";
    EXPECT_NE(ObjectChangeStamp[posed->GetNumber()], posedChanged) << "a pose change is stamped";
    EXPECT_EQ(posed->GetStatusFlags() & QelBaseEntity_cl::STATUS_ANIMATION_CHANGED, 0u);
    EXPECT_TRUE(posed->GetStatusFlags() & QelBaseEntity_cl::STATUS_MATRIX_STAMPED)
        << "the stamping's mark outlives the clearing of the pose bits";
}

// The update pass skips the entity table while no change was marked: every route that sets a bit the
// pass clears must bring it back, even after idle frames.
TEST_F(FrameTest, TheUpdatePassFindsEveryChangeMadeAfterIdleFrames)
{
    HookEntity* entity = AddEntity("E");
    struct Route
    {
        const char* name;
        void (*change)(HookEntity&);
    };
    const Route routes[] = {
        {"position", [](HookEntity& e) { e.SetPosition(QelVector_cl(4, 5, 6)); }},
        {"orientation", [](HookEntity& e) { e.SetOrientation(QelVector_cl(10, 0, 0)); }},
        {"motion delta", [](HookEntity& e) { e.SetMotionDelta(QelVector_cl(1, 0, 0)); }},
        {"rotation delta", [](HookEntity& e) { e.IncRotationDelta(QelVector_cl(0, 1, 0)); }},
        {"flag word",
         [](HookEntity& e) { e.SetObjectFlags(e.GetObjectFlags() | QEL_OBJECTFLAG_POSITION_CHANGED); }},
        {"pose", [](HookEntity& e)
         { e.SetStatusFlags(e.GetStatusFlags() | QelBaseEntity_cl::STATUS_VERTEXANIM_CHANGED); }},
    };
    for (const Route& route : routes)
    {
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame()); // idle: nothing is marked any more
        const uint32_t stamp = ObjectChangeStamp[entity->GetNumber()];
        route.change(*entity);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(entity->GetObjectFlags() & QEL_OBJECTFLAG_FRAME_CHANGES, 0u) << route.name;
        EXPECT_EQ(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_ANIMATION_CHANGED, 0u) << route.name;
        const bool stamped = std::string(route.name).find("delta") == std::string::npos;
        EXPECT_EQ(ObjectChangeStamp[entity->GetNumber()] != stamp, stamped) << route.name;
    }

    // A removal in a hook after idle frames: the update pass of that frame frees the entity.
    entity->m_bRemoveInThink = true;
    ASSERT_TRUE(TracedFrame());
    const auto think = std::find(g_Trace.begin(), g_Trace.end(), "E:think");
    EXPECT_NE(std::find(think, g_Trace.end(), "E:deinit"), g_Trace.end());
    EXPECT_EQ(Quelta::Game.CountEntities(), 1) << "only the world's container entity is left";
}

TEST_F(FrameTest, TheEditorModeDecidesWhichPassesRun)
{
    HookEntity* a = AddEntity("A");
    struct Case
    {
        bool inEditor;
        EditorMode_e mode;
        Trace expected;
    };
    const Case cases[] = {
        {false,
         EDITORMODE_NONE,
         {"cb3 shaders=%", "A:msg1", "tick", "A:prethink", "physics", "A:think", "cb4"}},
        {true, EDITORMODE_NONE, {"cb3 shaders=%", "A:msg1", "cb4"}},
        {true, EDITORMODE_ANIMATING, {"cb3 shaders=%", "A:msg1", "tick", "cb4"}},
        {true,
         EDITORMODE_PLAYING,
         {"cb3 shaders=%", "A:msg1", "tick", "A:prethink", "physics", "A:think", "cb4"}},
    };
    for (const Case& c : cases)
    {
        Quelta::Editor.SetInEditor(c.inEditor);
        Quelta::Editor.SetMode(c.mode);
        Quelta::Game.PostMsg(a, 1, 0, 0);
        const float shaderTime = Quelta::Shaders.GetAnimationTime();
        ASSERT_TRUE(TracedFrame());
        Trace kinds;
        for (const std::string& event : g_Trace)
            if (event.rfind("render", 0) != 0 && event != "finish")
                kinds.push_back(event.substr(0, event.find(' ')));
        Trace expected;
        for (const std::string& event : c.expected)
            expected.push_back(event.substr(0, event.find(' ')));
        EXPECT_EQ(kinds, expected) << "in editor " << c.inEditor << ", mode " << c.mode;
        // Shader animation advances only while animating or playing; otherwise by a zero step. The
        // animation time is a float that grows over every frame the process has run, so the step
        // read back from it is exact only to the time's last place.
        const bool animating = !c.inEditor || c.mode != EDITORMODE_NONE;
        EXPECT_NEAR(Quelta::Shaders.GetAnimationTime() - shaderTime, animating ? 0.030f : 0.0f, 1e-5f);
        EXPECT_EQ(g_Trace.back(), "finish") << "rendering and the finishing pass always run";
    }
}

TEST_F(FrameTest, PreThinkOffKeepsEventMakersAndNewEntitiesRunNone)
{
    HookEntity* quiet = AddEntity("Q");
    quiet->SetPreThinkFunctionStatus(0);
    quiet->Event(1).Set(0.0f, 5);
    auto* fresh = K_NEW HookEntity("N"); // its first frame: the new-object flag is still set
    apptest::InitEntity(fresh);
    fresh->Event(0).Set(0.0f, 9);
    ASSERT_TRUE(TracedFrame());
    Trace expected{
        "cb3 shaders=0.000", "tick shaders=0.030", "Q:msg65536/5", "N:prethink", "physics 0.030", "Q:think",
        "N:think",           "cb4 entities=6",     "render:main",  "finish"}; // the container counts too
    EXPECT_EQ(g_Trace, expected);
    EXPECT_EQ(fresh->GetObjectFlags() & QEL_OBJECTFLAG_NEW, 0u) << "the think pass ends the first frame";
    // Now the fresh entity's maker fires.
    ASSERT_TRUE(TracedFrame());
    EXPECT_NE(std::find(g_Trace.begin(), g_Trace.end(), "N:msg65536/9"), g_Trace.end());
}

TEST_F(FrameTest, TheBaseHooksRunOnceAndSwitchThemselvesOff)
{
    auto* plain = K_NEW QelBaseEntity_cl();
    apptest::InitEntity(plain);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(plain->GetThinkFunctionStatus(), 0);
    EXPECT_EQ(plain->GetPreThinkFunctionStatus(), 0);
}

TEST_F(FrameTest, EntitiesCreatedDuringAPassWaitForTheNextPass)
{
    struct Spawner : HookEntity
    {
        Spawner() : HookEntity("S") {}
        void ThinkFunction() override
        {
            HookEntity::ThinkFunction();
            if (!m_pSpawned)
            {
                m_pSpawned = K_NEW HookEntity("C");
                apptest::InitEntity(m_pSpawned);
                m_pSpawned->SetObjectFlags(0);
            }
        }
        HookEntity* m_pSpawned = nullptr;
    };
    auto* spawner = K_NEW Spawner();
    apptest::InitEntity(spawner);
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "C:think"), 0);
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "C:prethink"), 0);
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "C:prethink"), 1);
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "C:think"), 1);
}

TEST_F(FrameTest, ContextsRenderInSlotOrderWithinTheRenderMask)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    void* window = nullptr;
    void* glContext = nullptr;
    main->GetGLContextHandles(window, glContext);
    RefCountedPtr<QelRenderContext_cl> three = K_NEW QelRenderContext_cl();
    RefCountedPtr<QelRenderContext_cl> five = K_NEW QelRenderContext_cl();
    three->SetGLContextHandles(window, glContext);
    five->SetGLContextHandles(window, glContext);
    // Contexts on the main window draw into viewports inside it.
    three->SetViewport(0, 0, 64, 48);
    five->SetViewport(0, 0, 64, 48);
    g_ContextNames[three] = "3";
    g_ContextNames[five] = "5";
    Quelta::Contexts.SetContext(5, five);
    Quelta::Contexts.SetContext(3, three);
    EXPECT_EQ(Quelta::Contexts.GetUsedContextMask(), (1u << 0) | (1u << 3) | (1u << 5));

    auto renders = []()
    {
        Trace out;
        for (const std::string& event : g_Trace)
            if (event.rfind("render:", 0) == 0)
                out.push_back(event.substr(7));
        return out;
    };
    const uint32_t before = g_FrameState.m_iFrameCounter;
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(renders(), (Trace{"main", "3", "5"}));
    EXPECT_EQ(g_FrameState.m_iFrameCounter, before + 3) << "one count per rendered context";
    EXPECT_EQ(g_FrameState.m_iRenderToTextureQueueFrame, before)
        << "only the frame's first context runs the queue";
    EXPECT_EQ(three->GetFrameCounter(), 1u);
    EXPECT_EQ(three->GetVisibilityFrame(), before + 2);
    EXPECT_EQ(QelRenderContext_cl::GetLastRenderedScreenContext(), five.Get());

    Quelta::Contexts.SetRenderMask(~(1u << 3));
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(renders(), (Trace{"main", "5"})) << "a used slot outside the render mask is skipped";

    Quelta::Contexts.SetRenderMask(0xFFFFFFFFu);
    Quelta::Contexts.SetReverseOrder(true);
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(renders(), (Trace{"5", "3", "main"}));
    Quelta::Contexts.SetReverseOrder(false);

    // Emptying the slot of the current context makes the main context current again.
    Quelta::Contexts.SetContext(3, nullptr);
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), main);
    five->Activate();
    Quelta::Contexts.SetContext(5, nullptr);
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), main);
    Quelta::Contexts.SetContext(0, nullptr);
    EXPECT_EQ(Quelta::Contexts.GetUsedContextMask(), 0u);

    // No context in use: the scene renders once, with no context activated.
    const uint32_t counter = g_FrameState.m_iFrameCounter;
    five->Activate();
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(renders(), (Trace{"5"}));
    EXPECT_EQ(g_FrameState.m_iFrameCounter, counter + 1);
    main->Activate();
    Quelta::Contexts.SetContext(0, main);
    three->ReleaseContext();
    five->ReleaseContext();
}

TEST_F(FrameTest, QuitEndsTheLoopAfterTheFrame)
{
    EXPECT_TRUE(Frame());
    m_spApp->Quit();
    EXPECT_FALSE(TracedFrame());
    EXPECT_EQ(g_Trace.back(), "finish") << "the frame still runs to its end";
}

TEST_F(FrameTest, TheProfilingStepClearsTheTablesAndTheTriangleCount)
{
    g_FrameState.m_iFrameTriangleCount = 123;
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount, 0);
    EXPECT_EQ(Quelta::Statistics.GetWord(QelStatistics_cl::STAT_FRAME_TRIANGLES), 0);
}

TEST_F(FrameTest, TheRenderedContextRunsItsRenderLoop)
{
    struct Loop : IQelRenderLoop_cl
    {
        void OnDoRenderLoop(void* userData) override
        {
            Record(std::string("loop") + (userData ? "+data" : ""));
            Quelta::RenderLoopHelper.ClearScreen(0);
        }
    };
    EXPECT_NE(dynamic_cast<QueltaRenderLoop_cl*>(m_spApp->GetRenderLoop()), nullptr) << "the default loop";
    m_spApp->SetRenderLoop(K_NEW Loop());
    ASSERT_TRUE(TracedFrame());
    auto render = std::find(g_Trace.begin(), g_Trace.end(), "render:main");
    ASSERT_NE(render, g_Trace.end());
    EXPECT_EQ(*(render + 1), "loop");
    // Without a world the render pass draws nothing.
    g_FrameState.m_bWorldLoaded = false;
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "loop"), 0);
    g_FrameState.m_bWorldLoaded = true;
    m_spApp->SetRenderLoop(nullptr);
    EXPECT_NE(dynamic_cast<QueltaRenderLoop_cl*>(m_spApp->GetRenderLoop()), nullptr);
}

TEST_F(FrameTest, AMaskOnlyFrameAdvancesTheCountersAndClears)
{
    Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(0, 0, 250));
    SetClearColor();
    const uint32_t counter = g_FrameState.m_iFrameCounter;
    const uint16_t cacheFrame = g_FrameState.m_iCacheFrame;
    g_FrameState.m_iFrameTriangleCount = 9;
    Quelta::RenderScreenMasks();
    EXPECT_EQ(g_FrameState.m_iFrameCounter, counter + 1);
    EXPECT_EQ(g_FrameState.m_iCacheFrame, uint16_t(cacheFrame + 1));
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount, 0);
    Quelta::Video.UpdateScreen();
    for (const Rgb& pixel : ReadFrontBuffer(64, 48))
        ASSERT_EQ(pixel, (Rgb{0, 0, 250}));
}

TEST(ApplicationWithoutEngine, TheRenderLoopNeedsTheMainContext)
{
    qtest::MessageCapture capture;
    RefCountedPtr<QueltaApp_cl> app = K_NEW QueltaApp_cl();
    EXPECT_EQ(app->GetRenderLoop(), nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "QelRenderContext_cl::GetMainRenderContext()!=0"));
    EXPECT_NE(app->GetSceneNode(), nullptr);
    EXPECT_NE(dynamic_cast<QueltaPhysicsModule_cl*>(app->GetPhysicsModule()), nullptr);
    EXPECT_EQ(app->GetPhysicsModule()->GetPhysicsModuleType(), 1);
    app->SetSceneNode(nullptr);
    EXPECT_NE(dynamic_cast<QueltaScene_cl*>(app->GetSceneNode()), nullptr)
        << "null installs the engine's scene";
}

TEST_F(FrameTest, MessagesToAnEntityFreedBeforeDeliveryAreDropped)
{
    HookEntity* keeper = AddEntity("K");
    HookEntity* doomed = AddEntity("D");
    Quelta::Game.PostMsg(doomed, 3, 0, 0);
    Quelta::Game.PostMsg(keeper, 4, 0, 0);
    doomed->Free(); // directly, not through Remove
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "D:msg3"), 0);
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "K:msg4"), 1);
    EXPECT_EQ(Quelta::Game.GetMessageCount(), 0);
}

// Off (the default), the passes read no timer and the tables stay 0; on, every per-entity stretch
// counts once per entity.
TEST_F(FrameTest, ThePassesTimeTheEntitiesOnlyWhileProfilingIsOn)
{
    AddEntity("a");
    AddEntity("b");
    AddEntity("c");
    ResetProfilingTables();
    ASSERT_FALSE(Quelta::Profiling.IsProfilingEnabled());
    auto* scene = static_cast<QueltaScene_cl*>(m_spApp->GetSceneNode());
    scene->RunPreThink(0.0f);
    scene->RunThink(0.0f);
    Quelta::Profiling.StartElementProfiling(kProfileSceneUpdate);
    Quelta::Profiling.StopElementProfiling(kProfileSceneUpdate);
    for (int element : {kProfilePreThink, kProfileEventMakers, kProfileAnimations, kProfileThink,
                        kProfileChildNotify, kProfileSceneUpdate})
    {
        EXPECT_EQ(g_iProfilingCallCounts[element], 0u) << element;
        EXPECT_EQ(g_iProfilingCycleSums[element], 0u) << element;
    }

    Quelta::Profiling.SetProfilingEnabled(true);
    EXPECT_TRUE(Quelta::Profiling.IsProfilingEnabled());
    const uint32_t entities = uint32_t(Quelta::Game.CountEntities());
    scene->RunPreThink(0.0f);
    scene->RunThink(0.0f);
    for (int element :
         {kProfilePreThink, kProfileEventMakers, kProfileAnimations, kProfileThink, kProfileChildNotify})
        EXPECT_EQ(g_iProfilingCallCounts[element], entities) << element;
    // A stop whose start ran while profiling was off counts from the switch, not from that start.
    Quelta::Profiling.SetProfilingEnabled(false);
    Quelta::Profiling.StartElementProfiling(kProfilePhysics);
    Quelta::Profiling.SetProfilingEnabled(true);
    Quelta::Profiling.StopElementProfiling(kProfilePhysics);
    EXPECT_EQ(g_iProfilingCallCounts[kProfilePhysics], 1u);
    EXPECT_LT(g_iProfilingCycleSums[kProfilePhysics], uint64_t(1) << 40);
    Quelta::Profiling.SetProfilingEnabled(false);
    ResetProfilingTables();
}

// A callback that installs another scene during the update pass: the frame runs to its end on the
// scene it started with, which goes only when the frame lets go of it; the next frame runs the new one.
TEST_F(FrameTest, ASceneSwappedDuringTheFrameFinishesThatFrame)
{
    struct NamedScene : HookScene
    {
        explicit NamedScene(std::string name) : m_name(std::move(name)) {}
        ~NamedScene() override { apptest::Record(m_name + ":deleted"); }
        void OnFinishScene() override
        {
            apptest::Record(m_name + ":finish");
            HookScene::OnFinishScene();
        }
        std::string m_name;
    };
    struct Swapper : IQelCallbackHandler_cl
    {
        virtual ~Swapper() = default;
        void OnHandleCallback(IQelCallbackDataObject_cl*) override
        {
            if (m_pNext)
                m_pApp->SetSceneNode(m_pNext);
            m_pNext = nullptr;
        }
        IQelApp_cl* m_pApp = nullptr;
        IQelScene_cl* m_pNext = nullptr;
    };
    m_spApp->SetSceneNode(K_NEW NamedScene("old"));
    Swapper swapper;
    swapper.m_pApp = m_spApp;
    swapper.m_pNext = K_NEW NamedScene("new");
    Quelta::Callbacks.OnUpdateSceneBegin += &swapper;

    EXPECT_TRUE(TracedFrame());
    auto at = [](const char* event) { return std::find(g_Trace.begin(), g_Trace.end(), event); };
    ASSERT_NE(at("old:finish"), g_Trace.end());
    EXPECT_LT(at("old:finish"), at("old:deleted")) << "the old scene lives to the end of its frame";
    EXPECT_EQ(at("new:finish"), g_Trace.end());
    EXPECT_TRUE(TracedFrame());
    EXPECT_NE(at("new:finish"), g_Trace.end());
    Quelta::Callbacks.OnUpdateSceneBegin -= &swapper;
}
