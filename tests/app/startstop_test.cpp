// Starting and stopping the engine through the application: counted calls, the steps of Quelta::Init
// and Quelta::DeInit, a refused video mode, input, the physics module, entity creation by name, and
// the first frame that really reaches the screen.
#include "apptestsupport.hpp"

#include <services/qelcoreframestate.hpp>

#include <kesto/varchive.hpp>

#include <algorithm>

using namespace apptest;

namespace
{
// The index of the first message containing the text, or -1.
int IndexOf(const qtest::MessageCapture& capture, const std::string& text)
{
    // Messages of every kind are searched, and a match anywhere inside a message counts, so a text
    // that also occurs in an earlier message yields that earlier index. The result is an int so
    // that -1 can stand for a text that is absent.
    const auto& messages = capture.Messages();
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].text.find(text) != std::string::npos)
            return int(i);
    return -1;
}

// Gives each test a fresh application that is installed but not started, so the test itself
// decides when and with which configuration the engine runs. Whatever a test leaves running is
// stopped again in TearDown, because the engine's state is global and would otherwise reach the
// next test.
class StartStop : public testing::Test
{
protected:
    void SetUp() override
    {
        m_spApp = K_NEW HookApp();
        Quelta::SetApplication(m_spApp);
        g_Trace.clear();
    }
    void TearDown() override
    {
        // Starts are counted, so one stop may not be enough: after two calls of InitEngine the
        // first pass lowers the count to 1 and the second ends the engine. A test that has already
        // stopped it skips the loop.
        while (m_spApp->IsInitialized())
            m_spApp->DeInitEngine();
        // The engine is told to forget the application before the fixture drops its own reference.
        Quelta::SetApplication(nullptr);
        m_spApp = nullptr;
    }

    // Collects messages for the whole test. Tests call Clear before a step when a later count or
    // search must cover that step alone.
    qtest::MessageCapture m_Capture;
    RefCountedPtr<HookApp> m_spApp;
    // The small mode keeps pixel checks cheap, and its numbers reappear in the expected start
    // messages.
    QelAppConfig_cl m_Config{64, 48, QEL_APPINIT_INPUT};
};
} // namespace

TEST_F(StartStop, StartAndStopAreCounted)
{
    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    EXPECT_TRUE(m_spApp->IsInitialized());
    EXPECT_TRUE(m_spApp->IsInputInitialized());
    EXPECT_EQ(Quelta::Contexts.GetContext(0), QelRenderContext_cl::GetMainRenderContext());

    // Clearing here makes the count of system messages below a proof: the first start logs
    // several, so 0 means the second one ran none of the steps. It still returns true and raises
    // an assert, which callers must expect.
    m_Capture.Clear();
    EXPECT_TRUE(m_spApp->InitEngine(&m_Config)) << "a second start only counts";
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "m_iInitializeCount==0"));
    EXPECT_EQ(m_Capture.Count(qtest::kSystem), 0) << "nothing is started again: " << m_Capture.Dump();
    EXPECT_EQ(m_spApp->Count(), 2);

    m_spApp->DeInitEngine();
    EXPECT_TRUE(m_spApp->IsInitialized()) << "one stop of two starts leaves the engine running";
    EXPECT_TRUE(Quelta::IsInitialized());
    EXPECT_TRUE(Quelta::Video.IsInitialized());

    m_spApp->DeInitEngine();
    EXPECT_FALSE(m_spApp->IsInitialized());
    EXPECT_FALSE(Quelta::IsInitialized());
    EXPECT_FALSE(Quelta::Video.IsInitialized());
    EXPECT_FALSE(m_spApp->IsInputInitialized());
    // After the last stop no render context or camera may remain registered, since a leftover
    // would be carried into the next start.
    EXPECT_EQ(Quelta::Contexts.GetUsedContextMask(), 0u);
    EXPECT_EQ(QelRenderContext_cl::GetMainRenderContext(), nullptr);
    EXPECT_EQ(QelRenderContext_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(QelContextCamera_cl::ElementManagerGetSize(), 0u);

    m_Capture.Clear();
    // This is the third stop for two starts. It is reported as a system message and does no harm
    // to the count, which the new start below relies on.
    m_spApp->DeInitEngine();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Too many calls to engine deinitialize"));
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << "a count of 0 is no misuse of the counter itself";

    // A new start after a full stop works.
    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    EXPECT_TRUE(Quelta::IsInitialized());
}

TEST_F(StartStop, TheStartAndStopRunTheirSteps)
{
    // The handlers are registered before the start, because the engine-init callback fires during
    // it. Each one adds its label to g_Trace when called, so the trace shows both which callbacks
    // ran and in what order.
    HookHandler engineInit("cb5");
    HookHandler engineDeInit("cb6");
    HookHandler worldDeInit("cb1");
    Quelta::Callbacks.OnEngineInit += &engineInit;
    Quelta::Callbacks.OnEngineDeInit += &engineDeInit;
    Quelta::Callbacks.OnWorldDeInit += &worldDeInit;
    HookListener listener;
    Quelta::Game.AddGlobalListener(&listener);

    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    // These are fragments in the order in which the steps must report. The 64 and 48 come from
    // m_Config.
    const std::vector<std::string> start = {
        "Initializing engine",
        "Quelta(TM), Version PC-5, 0, 0, 0",
        "Settings renderer configuration",
        "List of loaded plugins:",
        "Initialising video driver: 0",
        "Setting screen mode to x:64 / y:48 / frontbuffer bpp:32 / refresh:0",
        "Screen Mode is windowed",
        "Initializing OpenGL rendering subsystem",
        "Initializing Windows Input",
        "Engine initialized"};
    // Starting at -1 lets the first line match at index 0. Each later line must lie strictly after
    // the one before it: indices 0, 3, 7 pass, while 0, 3, -1 fails at the third because -1 is not
    // greater than 3.
    int previous = -1;
    for (const std::string& line : start)
    {
        int index = IndexOf(m_Capture, line);
        EXPECT_GT(index, previous) << line << "\n" << m_Capture.Dump();
        previous = index;
    }
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"cb5"}));
    EXPECT_TRUE(Quelta::Shaders.IsInitialized());
    EXPECT_TRUE(Quelta::Profiling.GetAllowDebugConsole());
    EXPECT_TRUE(Quelta::GetActionManager()->IsModuleRegistered(&g_QueltaEngineModule));
    EXPECT_TRUE(Quelta::GetTypeManager()->IsModuleRegistered(&g_QueltaEngineModule));
    EXPECT_EQ(Quelta::Renderer.GetDefaultLightColor(), VColorRef(255, 255, 255, 255));
    EXPECT_GT(Quelta::ResourceSystem.GetResourceManagerCount(), 0);

    // The library path is looked up once per process.
    m_spApp->DeInitEngine();
    // Cleared after the stop, so the search for the library path sees only messages of the second
    // start.
    m_Capture.Clear();
    g_Trace.clear();
    Quelta::SetApplication(m_spApp);
    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    EXPECT_FALSE(m_Capture.Contains(qtest::kSystem, "Quelta DLL path"));
    Quelta::Game.AddGlobalListener(&listener); // the stop removed it

    // The second start has traced its own callback, so the trace is emptied to leave just the
    // stop. The expected order is world first, then the listener, then the engine, which means
    // listeners are told while the engine-deinit callback is still to come.
    g_Trace.clear();
    m_Capture.Clear();
    m_spApp->DeInitEngine();
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"cb1", "listener:unload", "cb6"}));
    EXPECT_EQ(Quelta::Game.AddGlobalListener(&listener), 1) << "the stop removed every listener";
    // The listener is a local object registered by address, so it must be taken off before it goes
    // out of scope.
    Quelta::Game.RemoveGlobalListener(&listener);
    const std::vector<std::string> stop = {"Deinitializing engine", "Deinitializing input",
                                           "Dump resources...", "Engine Deinitialized"};
    previous = -1;
    for (const std::string& line : stop)
    {
        int index = IndexOf(m_Capture, line);
        EXPECT_GT(index, previous) << line << "\n" << m_Capture.Dump();
        previous = index;
    }
    EXPECT_FALSE(Quelta::Shaders.IsInitialized());
    EXPECT_FALSE(Quelta::GetActionManager()->IsModuleRegistered(&g_QueltaEngineModule));
    EXPECT_FALSE(Quelta::GetTypeManager()->IsModuleRegistered(&g_QueltaEngineModule));
    EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerCount(), 0);
    EXPECT_FLOAT_EQ(Quelta::Renderer.GetGlobalAlphaTestThreshold(), 0.25f);
    EXPECT_FALSE(KestoIsInitialized());
    // The callbacks are global and outlive this test, while the handlers are locals. Left
    // registered, they would be called through dangling pointers by the next start or stop.
    Quelta::Callbacks.OnEngineInit -= &engineInit;
    Quelta::Callbacks.OnEngineDeInit -= &engineDeInit;
    Quelta::Callbacks.OnWorldDeInit -= &worldDeInit;
}

TEST_F(StartStop, ARefusedVideoModeLeavesTheEngineStoppedAndRestartable)
{
    // A resolution of 0 by 0 is what makes the video mode fail here; the input flag is set so that
    // the check on input below means something.
    QelAppConfig_cl refused(0, 0, QEL_APPINIT_INPUT);
    EXPECT_FALSE(m_spApp->InitEngine(&refused));
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Unable to initialize video mode!")) << m_Capture.Dump();
    EXPECT_FALSE(m_spApp->IsInitialized());
    EXPECT_FALSE(Quelta::IsInitialized());
    EXPECT_FALSE(Quelta::Video.IsInitialized());
    EXPECT_FALSE(m_spApp->IsInputInitialized()) << "input is not started for a refused mode";
    EXPECT_FALSE(KGLIsInitialized());
    EXPECT_EQ(Quelta::Contexts.GetUsedContextMask(), 0u);
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << m_Capture.Dump();

    // The same application is started again with a usable mode. Had the refused start left its
    // count at 1, this call would only count and still return true, so the video state and the
    // width are checked as well.
    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    EXPECT_TRUE(Quelta::Video.IsInitialized());
    EXPECT_EQ(Quelta::Video.GetXRes(), 64);
}

TEST_F(StartStop, InputFollowsTheFlags)
{
    QelAppConfig_cl noInput(64, 48, 0);
    ASSERT_TRUE(m_spApp->InitEngine(&noInput));
    EXPECT_FALSE(m_spApp->IsInputInitialized());
    EXPECT_EQ(KGLGetKeyboardMethod(), 0);
    m_spApp->DeInitEngine();

    // The two flags are given together: the first asks for input, the second selects the method.
    QelAppConfig_cl direct(64, 48, QEL_APPINIT_INPUT | QEL_APPINIT_DIRECTINPUT);
    m_Capture.Clear();
    ASSERT_TRUE(m_spApp->InitEngine(&direct));
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Initializing Direct Input"));
    EXPECT_EQ(KGLGetKeyboardMethod(), KGL_INPUT_DIRECTINPUT);
    // Input is not counted as the engine is: a second InitInput while it runs asserts and returns
    // false.
    EXPECT_FALSE(m_spApp->InitInput());
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "0 && (!m_bInputInitialized)"));
    m_spApp->DeInitEngine();
    EXPECT_EQ(KGLGetKeyboardMethod(), 0) << "the stop ends input";
    // The engine stop has already ended input, so a separate DeInitInput finds nothing to end and
    // is refused in the same way.
    EXPECT_FALSE(m_spApp->DeInitInput());
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "0 && (m_bInputInitialized)"));
}

TEST_F(StartStop, ThePhysicsModuleIsStartedStoppedAndToldOfLoads)
{
    auto* module = K_NEW HookPhysics();
    // The test's own reference keeps the module alive after the full stop takes it from the
    // application. The Release at the end balances it.
    module->AddRef();
    EXPECT_TRUE(m_spApp->SetPhysicsModule(module));
    EXPECT_EQ(m_spApp->GetPhysicsModule(), module);
    // Setting a module also starts it, even though the engine itself is not running yet. The
    // result is switched back to 1 afterwards so that the engine start that follows is not
    // disturbed.
    module->m_iInitResult = 0;
    EXPECT_FALSE(m_spApp->SetPhysicsModule(module)) << "the module's refused start is the result";
    module->m_iInitResult = 1;

    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    g_Trace.clear();
    m_spApp->OnLoadWorldStatus(2, 50.0f, "x");
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"status 2 50.0 x"})) << "other kinds do nothing";
    Quelta::LoadWorld(nullptr);
    // Only the last entry is compared, because loading may trace other steps first; the module has
    // to hear of the world after them.
    EXPECT_EQ(g_Trace.back(), "physics:worldloaded");

    // The full stop takes the module away; the next start runs without one until the host sets one.
    g_Trace.clear();
    m_spApp->DeInitEngine();
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "physics:deinit"), 1);
    EXPECT_EQ(m_spApp->GetPhysicsModule(), nullptr);
    Quelta::SetApplication(m_spApp);
    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    Quelta::LoadWorld(nullptr);
    g_Trace.clear();
    ASSERT_TRUE(m_spApp->Run());
    // With position 0, rfind can match only at the start of the entry, so this is a prefix test:
    // "physics:deinit" would count, an entry with the word further in would not.
    EXPECT_EQ(std::count_if(g_Trace.begin(), g_Trace.end(),
                            [](const std::string& e) { return e.rfind("physics", 0) == 0; }),
              0);
    EXPECT_TRUE(m_spApp->SetPhysicsModule(nullptr)) << "null is accepted";
    module->Release();
}

TEST_F(StartStop, TheStopDoesNotCreateAnApplication)
{
    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    m_spApp->DeInitEngine();
    // A host driving Init and DeInit itself, without an application.
    Quelta::SetApplication(nullptr);
    // Init is called directly here, so no application count is involved and one DeInit ends it.
    QelConfig3_t config;
    Quelta::Init(&config);
    EXPECT_TRUE(Quelta::IsInitialized());
    Quelta::DeInit();
    EXPECT_FALSE(Quelta::IsInitialized());
    // GetApplication creates exactly one application, and keeps it.
    IQelApp_cl* created = Quelta::GetApplication();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Quelta::GetApplication(), created);
    // The cast checks the concrete type of the application made on demand, which is the engine's
    // own class and not the HookApp of the fixture.
    EXPECT_NE(dynamic_cast<QueltaApp_cl*>(created), nullptr);
}

TEST_F(StartStop, InitTwiceAndDeInitWithoutInitAssert)
{
    QelConfig3_t config;
    Quelta::Init(&config);
    // Unlike InitEngine, Init does not count. The second call asserts and changes nothing, so the
    // single DeInit below stops the engine and the one after it already finds it stopped.
    Quelta::Init(&config);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "0 && (!m_bInitialized)"));
    Quelta::DeInit();
    m_Capture.Clear();
    Quelta::DeInit();
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 1) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "m_bInitialized"));
    m_Capture.Clear();
    // The cast picks the overload, since a plain nullptr would fit both record types and be
    // ambiguous.
    Quelta::Init(static_cast<QelConfig3_t*>(nullptr));
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "No configuration structure passed to init!"));
    EXPECT_FALSE(Quelta::IsInitialized()) << "a missing record stops the start";
    Quelta::Init(static_cast<QelConfigSimple_t*>(nullptr));
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "No simple configuration structure passed to init!"));
    EXPECT_FALSE(Quelta::IsInitialized());
}

TEST_F(StartStop, EntitiesAreCreatedByClassName)
{
    ASSERT_TRUE(m_spApp->InitEngine(&m_Config));
    m_Capture.Clear();
    EXPECT_EQ(m_spApp->OnCreateEntity("NoSuchClass_cl"), nullptr);
    EXPECT_TRUE(m_Capture.Contains(
        qtest::kWarning,
        "CreateEntity: Could not create entity of class NoSuchClass_cl, entity class is not registered"));
    // A reflected class that is no entity is refused as well, instead of being handed out as one.
    EXPECT_EQ(m_spApp->OnCreateEntity("VarManager_cl"), nullptr);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "CreateEntity: class VarManager_cl is not an entity class"));
    // The name is given in lower case although the class is QelMouseCamera_cl, so the lookup must
    // ignore case. The type check below confirms that the right class was found.
    QelBaseEntity_cl* camera = m_spApp->OnCreateEntity("qelmousecamera_cl");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Creating entity: qelmousecamera_cl"));
    EXPECT_EQ(camera->GetTypeId(), &QelMouseCamera_cl::classQelMouseCamera_cl);
    EXPECT_EQ(camera->m_iClassID, 4);
    apptest::InitEntity(camera);
    EXPECT_EQ(Quelta::Game.CountEntities(), 1);
    // The stop frees it.
}

TEST_F(StartStop, VersionsAndArchiveChecks)
{
    EXPECT_STREQ(Quelta::GetVersion(), "PC-5, 0, 0, 0");
    EXPECT_EQ(Quelta::GetArchiveVersion(), 11);
    struct Case
    {
        int loadingVersion;
        bool valid;
    };
    // The cases sit on the edges of what is accepted: 11 is the current version and passes, 12 is
    // one above it and fails. At the low end 1 is refused although its neighbours 0 and 2 are
    // valid, so a plain range check would not do.
    for (Case c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{11, true}, Case{12, false}})
    {
        VMemoryOutStream stream;
        VArchive archive(&stream, Quelta::GetTypeManager());
        archive.SetLoadingVersion(c.loadingVersion);
        EXPECT_EQ(Quelta::IsValidArchive(archive), c.valid) << c.loadingVersion;
    }
}

// The first frames that really reach the screen: the cleared frame shows the clear colour.
class ClearedFrame : public HookedEngineTest
{
};

TEST_F(ClearedFrame, TheDefaultClearIsTheDarkGrey)
{
    ASSERT_TRUE(Frame());
    float rgba[4];
    GetClearColor(rgba);
    // The clear colour is a float per channel, and 0.03125 * 255 is about 7.97, which rounds to
    // the 8 expected in the pixels. Alpha is checked here only, as the pixels are compared by red,
    // green and blue.
    EXPECT_FLOAT_EQ(rgba[0], 0.03125f);
    EXPECT_FLOAT_EQ(rgba[3], 0.25f);
    for (const Rgb& pixel : ReadFrontBuffer(64, 48))
        ASSERT_EQ(pixel, (Rgb{8, 8, 8}));
}

class BlankingColour : public HookedEngineTest
{
protected:
    // The colour enters through the engine configuration, so this covers the path from the
    // configuration to the screen without any call to the renderer.
    void Configure(QelAppConfig_cl& config) override
    {
        config.m_engineConfig.clearScreenMode = QEL_CLEARSCREEN_COLOR;
        config.m_engineConfig.blankingColor[0] = 10;
        config.m_engineConfig.blankingColor[1] = 200;
        config.m_engineConfig.blankingColor[2] = 30;
    }
};

TEST_F(BlankingColour, TheFrameShowsTheConfiguredColourAfterEveryRun)
{
    // Several frames are run because buffers are swapped between them, and a colour that reached
    // only one buffer could pass after a single frame.
    for (int frame = 0; frame < 3; ++frame)
    {
        ASSERT_TRUE(Frame());
        std::vector<Rgb> pixels = ReadFrontBuffer(64, 48);
        ASSERT_EQ(pixels.size(), 64u * 48u);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), Rgb{10, 200, 30}), 64 * 48) << "frame " << frame;
    }
    // Without a world nothing is drawn, not even the clear.
    Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(200, 0, 0));
    // The blanking colour was just changed to a red that no earlier frame used. If a clear still
    // ran without a world, that red would show up; old pixels left on the screen are acceptable.
    // Two frames are run so that a swap would bring a wrongly cleared buffer to the front.
    g_FrameState.m_bWorldLoaded = false;
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    for (const Rgb& pixel : ReadFrontBuffer(64, 48))
        ASSERT_NE(pixel, (Rgb{200, 0, 0}));
}
