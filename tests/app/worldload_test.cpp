// World-load control: the steps around every load as a trace, the deferred load of the end of the
// frame, the reload, the load progress, the render-cache budgets and the core camera's projection
// values.
#include "apptestsupport.hpp"

#include <frame/qelcoreworldload.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldfile.hpp>

#include "tempdir.hpp"

#include <algorithm>
#include <cstdlib>

using namespace apptest;

namespace
{
using Trace = std::vector<std::string>;

// Fixture whose two kinds of observers write into the same g_Trace, so a test can compare the
// order of callbacks and listener calls in one list. In that trace cb0 marks a finished load, cb1
// the teardown of the old world and cb2 a progress report.
class WorldLoad : public HookedEngineTest
{
protected:
    void SetUp() override
    {
        HookedEngineTest::SetUp();
        Quelta::Callbacks.OnWorldLoadFinished += &m_Loaded;
        Quelta::Callbacks.OnWorldDeInit += &m_DeInit;
        Quelta::Callbacks.OnWorldLoadProgress += &m_Progress;
        Quelta::Game.AddGlobalListener(&m_Listener);
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Data.Path().c_str()));
    }
    void TearDown() override
    {
        // The callback lists and the game hold pointers to members of this fixture, so each
        // registration made in SetUp is taken back before the members are destroyed. The base
        // fixture closes last, mirroring SetUp, where it opens first.
        Quelta::Callbacks.OnWorldLoadFinished -= &m_Loaded;
        Quelta::Callbacks.OnWorldDeInit -= &m_DeInit;
        Quelta::Callbacks.OnWorldLoadProgress -= &m_Progress;
        Quelta::Game.RemoveGlobalListener(&m_Listener);
        Quelta::File.RemoveAllDataDirectories();
        HookedEngineTest::TearDown();
    }

    HookHandler m_Loaded{"cb0"};
    HookHandler m_DeInit{"cb1"};
    HookHandler m_Progress{"cb2"};
    HookListener m_Listener;
    qtest::TempDir m_Data;
};

// A progress report of a load (status kind 2, and its callback); the world load tests follow them.
bool IsProgress(const std::string& event)
{
    // rfind with position 0 looks for a match at the very start, so this is a prefix test. The
    // blank after the 2 belongs to the prefix: "cb2 2 22.5" matches, while the start report "cb2 1
    // 0.0" and the end report "cb2 4 100.0" do not.
    return event.rfind("status 2 ", 0) == 0 || event.rfind("cb2 2 ", 0) == 0;
}

// The trace without the load's progress reports.
Trace WithoutProgress(const Trace& trace)
{
    Trace out;
    for (const std::string& event : trace)
        if (!IsProgress(event))
            out.push_back(event);
    return out;
}

// Runs a frame and keeps the load's part of the trace.
Trace LoadEvents()
{
    // Reads g_Trace as it stands, so a test that wants the events of a frame runs TracedFrame
    // first. Prefixes select the callbacks, status, listener and render entries; ":deinit" is
    // searched anywhere because the entity's name stands before it.
    Trace out;
    for (const std::string& event : g_Trace)
        if ((event.rfind("cb", 0) == 0 || event.rfind("status", 0) == 0 || event.rfind("listener", 0) == 0 ||
             event.rfind("render", 0) == 0 || event.find(":deinit") != std::string::npos) &&
            !IsProgress(event))
            out.push_back(event);
    return out;
}

// The smallest world file: every table count 0.
const char* const kEmptyWorldFile = "[VNUM=1.74]\n[NUMSURFACES=0]\n[NUMVERTICES=0]\n[NUMTEXTUREPLANES=0]\n"
                                    "[NUMPOLYGONS=0]\n[NUMPATCHES=0]\n[NUMHEIGHTFIELDS=0]\n[NUMLIGHTS=0]\n"
                                    "[NUMVISAREAS=0]\n[NUMVISAREAPLANES=0]\n[NUMVISAREAPORTALS=0]\n"
                                    "[NUMVISAREAANTIPORTALS=0]\n[NUMVERTEXREFS=0]\n[NUMTRILISTS=0]\n";
} // namespace

TEST_F(WorldLoad, TheLoadRestartsTheCoreTimerAndRendererAndFinishesTheNewWorld)
{
    // The file is written with a slash and later asked for with a backslash and without its
    // extension, so the load also has to resolve both.
    ASSERT_TRUE(m_Data.Write("maps/Arena.k3d", kEmptyWorldFile));
    auto* old = K_NEW HookEntity("old");
    apptest::InitEntity(old);
    // The handle keeps a reference to the camera, which leaves it alive for the check after the
    // load.
    RefCountedPtr<QelContextCamera_cl> camera = K_NEW QelContextCamera_cl();
    // The timer is moved away from 0 and the two settings are changed before the load; otherwise
    // the later checks could pass on values that were there already.
    Quelta::Timer.SetTime(12.0f);
    Quelta::Config.hardwareLineMode = QEL_CFG_ON;
    Quelta::Config.renderCacheSize = 0x400000;
    // Creating the entity and the camera may leave messages or events of their own, so both
    // records are emptied directly before the load.
    m_Capture.Clear();
    g_Trace.clear();

    Quelta::LoadWorld("maps\\Arena");
    EXPECT_EQ(WithoutProgress(g_Trace), (Trace{"cb1", "listener:unload", "old:deinit", // the old world goes
                                               "status 1 0.0 maps\\Arena.k3d", "cb2 1 0.0", // the load starts
                                               "status 4 100.0 maps\\Arena.k3d", "cb2 4 100.0", // and ends
                                               "cb0", "listener:loaded"}));
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Loading World maps\\Arena.k3d"));
    EXPECT_EQ(Quelta::Game.CountEntities(), 1) << "only the new world's container entity";
    EXPECT_FLOAT_EQ(Quelta::Timer.GetTime(), 0.0f) << "the timer restarts";
    EXPECT_EQ(g_iRenderCacheSize, 0x400000u) << "the configuration is applied again";
    EXPECT_TRUE(camera->NeedsVisibilityUpdate());
    EXPECT_TRUE(Quelta::DebugFont.HasTexture()) << "the load ends with the debug font";
    EXPECT_EQ(g_RendererCore.bHardwareLineMode, 1);
    // The world keeps the name as the caller gave it, whereas the status reports and the log show
    // it with .k3d added.
    EXPECT_STREQ(Quelta::World.GetWorldName(), "maps\\Arena");
    EXPECT_TRUE(g_FrameState.m_bWorldLoaded);
    // The version is stored in thousandths: the file's VNUM of 1.74 becomes 1740.
    EXPECT_EQ(g_WorldLoad.m_iVersion, 1740) << "the world file reader read the file";
}

TEST_F(WorldLoad, TheEmptyWorldAndAMissingFile)
{
    // A null name asks for the empty world, which passes through the same unload, start and end
    // steps as a file. The trace shows a dash in place of the file name.
    Quelta::LoadWorld(nullptr);
    EXPECT_EQ(LoadEvents(), (Trace{"cb1", "listener:unload", "status 1 0.0 -", "cb2 1 0.0",
                                   "status 4 100.0 -", "cb2 4 100.0", "cb0", "listener:loaded"}));
    g_Trace.clear();
    Quelta::LoadWorld("nowhere");
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "World file not found: nowhere.k3d")) << m_Capture.Dump();
}

// A world file whose load stops at a fatal error (taken over here) leaves no world behind, as a
// missing file does: the frames after it must not see areas without their primitive references.
TEST_F(WorldLoad, AWorldFileThatFailsHalfwayLeavesNoWorldForTheFramesAfterIt)
{
    // The sample world is damaged in a single header value, so the reader gets through the earlier
    // parts of the file and stops in the middle of a load.
    std::vector<uint8_t> file = qtest::ReadSourceFile("data/sample/sample.k3d");
    std::string text(file.begin(), file.end());
    const std::string planes = "[NUMVISAREAPLANES=";
    const size_t at = text.find(planes);
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find(']', at);
    // Replaces just the digits between the equals sign and the bracket. The prefix is 18
    // characters long, so with at = 100 and the bracket at 120 the number starts at 118 and 120 -
    // 100 - 18 = 2 characters are exchanged.
    text.replace(at + planes.size(), end - at - planes.size(), "2"); // fewer than the records hold
    ASSERT_TRUE(m_Data.Write("broken.k3d", text));
    Quelta::LoadWorld("broken");
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Invalid number of vis area planes")) << m_Capture.Dump();
    // The fatal message is captured, so execution goes on after the failed load. The counters must
    // then read 0, or later frames would walk over tables that were filled only in part.
    EXPECT_EQ(VisAreaCounter, 0u);
    EXPECT_EQ(NumOfWorldPolys, 0u);
    EXPECT_EQ(NumLightSlots, 0u);
    // These frames have no expectation of their own: they pass by running to their end over the
    // emptied world tables.
    for (int frame = 0; frame < 2; ++frame)
        m_spApp->Run();
    // A failed load must not block the next one, so an ordinary load of the empty world follows
    // and has to build its default area.
    Quelta::LoadWorld(nullptr);
    EXPECT_EQ(VisAreaCounter, 1u) << "the empty world's default area";
}

TEST_F(WorldLoad, TheApplicationToldThePhysicsModule)
{
    auto* module = K_NEW HookPhysics();
    // The test takes its own reference, which keeps the module alive after the application lets go
    // of it and until the Release at the end.
    module->AddRef();
    m_spApp->SetPhysicsModule(module);
    g_Trace.clear();
    Quelta::LoadWorld(nullptr);
    // Finds the end report first and then looks at the entry right behind it, so the check covers
    // the order as well as the call: the module hears of the world directly after status 4 and
    // before anything else is traced.
    auto status4 = std::find(g_Trace.begin(), g_Trace.end(), "status 4 100.0 -");
    ASSERT_NE(status4, g_Trace.end());
    EXPECT_EQ(*(status4 + 1), "physics:worldloaded") << "status 4 reaches the module through the application";
    m_spApp->SetPhysicsModule(nullptr);
    module->Release();
}

TEST_F(WorldLoad, ADeferredLoadRunsOnceAtTheEndOfTheFrame)
{
    ASSERT_TRUE(m_Data.Write("a.k3d", kEmptyWorldFile));
    ASSERT_TRUE(m_Data.Write("b.k3d", kEmptyWorldFile));
    // The call only notes the name. Entity code may run in the middle of a frame, when the
    // entities and the world are still in use, so the load itself has to wait.
    Quelta::LoadWorldFromEntityCode("a");
    Quelta::LoadWorldFromEntityCode("b"); // replaces the first name
    EXPECT_TRUE(g_Trace.empty()) << "nothing loads before the frame ends";
    ASSERT_TRUE(TracedFrame());
    Trace events = LoadEvents();
    // The render entry splits the frame. Comparing everything behind it with the full list of load
    // steps proves that the load comes after rendering, that it runs once and that it takes b and
    // not a.
    auto render = std::find(events.begin(), events.end(), "render:main");
    ASSERT_NE(render, events.end());
    Trace afterRender(render + 1, events.end());
    EXPECT_EQ(afterRender, (Trace{"cb1", "listener:unload", "status 1 0.0 b.k3d", "cb2 1 0.0",
                                  "status 4 100.0 b.k3d", "cb2 4 100.0", "cb0", "listener:loaded"}));
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "cb0"), 0) << "the name was used up";

    Quelta::LoadWorldFromEntityCode("a");
    // A null name here withdraws the request, unlike LoadWorld, where null loads the empty world.
    Quelta::LoadWorldFromEntityCode(nullptr); // cancels
    ASSERT_TRUE(TracedFrame());
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "cb0"), 0);
}

TEST_F(WorldLoad, AWorldAskedForDuringADeferredLoadComesNextFrame)
{
    ASSERT_TRUE(m_Data.Write("a.k3d", kEmptyWorldFile));
    ASSERT_TRUE(m_Data.Write("b.k3d", kEmptyWorldFile));
    // Asked for while "a" is being loaded: the name of "a" stays valid through its load, and "b"
    // waits for the end of the next frame.
    struct Chain : IQelCallbackHandler_cl
    {
        virtual ~Chain() = default;
        void OnHandleCallback(IQelCallbackDataObject_cl*) override
        {
            // The load of b ends with this same callback. Without the flag it would ask for b
            // again, and a further load would follow in each later frame.
            if (!m_bDone)
                Quelta::LoadWorldFromEntityCode("b");
            m_bDone = true;
        }
        bool m_bDone = false;
    } chain;
    Quelta::Callbacks.OnWorldLoadFinished += &chain;
    // The handler runs inside the finish callback of a, so the request for b arrives while the
    // deferred load of a is still under way.
    Quelta::LoadWorldFromEntityCode("a");
    ASSERT_TRUE(TracedFrame());
    // If the new request were served at once or had overwritten the name in use, this would
    // already read b after the first frame.
    EXPECT_STREQ(Quelta::World.GetWorldName(), "a");
    ASSERT_TRUE(TracedFrame());
    EXPECT_STREQ(Quelta::World.GetWorldName(), "b");
    // The handler is a local object, so it has to leave the list before the function returns.
    Quelta::Callbacks.OnWorldLoadFinished -= &chain;
}

TEST_F(WorldLoad, TheReloadDeletesThePathsWithFlag0x20AndFreesTheEntitiesWith0x40)
{
    ASSERT_TRUE(m_Data.Write("w.k3d", ""));
    auto* kept = K_NEW HookEntity("kept");
    apptest::InitEntity(kept);
    // No pointer is kept: the path enters its class's element table by itself, and the reload
    // finds it there through flag 0x20.
    K_NEW QelPath_cl(1, 0, "rail");
    Quelta::ReloadWorld("w", 0); // neither flag: paths and entities stay
    EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 1u);
    Quelta::ReloadWorld("w", 0x20);
    EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 0u) << "flag 0x20 deletes the paths";
    EXPECT_EQ(Quelta::Game.CountEntities(), 2) << "the kept one and the container";
    // 0x60 combines 0x20 and 0x40. The count falls from 2 to 0, so the container entity is freed
    // together with the kept one.
    Quelta::ReloadWorld("w", 0x60);
    EXPECT_EQ(Quelta::Game.CountEntities(), 0);
    EXPECT_NE(std::find(g_Trace.begin(), g_Trace.end(), "kept:deinit"), g_Trace.end());
    Quelta::ReloadWorld("gone", 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "World file not found: gone.k3d"));
}

TEST(WorldLoadProgress, PhasesMapOntoTheirPercentRanges)
{
    qtest::MessageCapture capture;
    HookHandler progress("cb2");
    Quelta::Callbacks.OnWorldLoadProgress += &progress;
    struct Case
    {
        // Each case gives a phase, the part of it that is done, and the one trace entry expected.
        // Phase 1 runs from 20 to 25 percent, so half of it is 20 + 0.5 * 5 = 22.5.
        int phase;
        float fraction;
        const char* expected;
    };
    const Case cases[] = {
        {1, 0.5f, "cb2 2 22.5"},  {1, 1.0f, "cb2 2 25.0"}, {7, 0.0f, "cb2 2 75.0"},
        {8, 1.0f, "cb2 2 100.0"}, {0, 2.0f, "cb2 2 20.0"}, // clamped
    };
    for (const Case& c : cases)
    {
        g_Trace.clear();
        ReportWorldLoadProgress(c.phase, c.fraction);
        ASSERT_EQ(g_Trace.size(), 1u);
        EXPECT_EQ(g_Trace[0], c.expected) << c.phase << " " << c.fraction;
    }
    // Comes from the last case: its fraction of 2.0 asserts and then counts as 1.0, which gives
    // the end of phase 0 at 20 percent.
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "fProgress<=1.f"));
    g_Trace.clear();
    // A phase past the last one asserts but is still reported, at 90 percent, so a wrong number
    // cannot push the progress beyond 100.
    ReportWorldLoadProgress(9, 0.0f);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "iStatus<=LWC_INIT_ENTITIES"));
    EXPECT_EQ(g_Trace, (Trace{"cb2 2 90.0"}));
    Quelta::Callbacks.OnWorldLoadProgress -= &progress;
    Quelta::SetApplication(nullptr); // the progress created the default application
}

// The four render-cache budgets.
class RenderCaches : public testing::Test
{
protected:
    // Starts from 16 MiB split into four equal budgets of 4 MiB. The stamps are set to the
    // previous cache frame, which makes each cache count as idle until a test calls Use.
    void SetUp() override
    {
        m_iSavedSize = g_iRenderCacheSize;
        g_iRenderCacheSize = 16u << 20;
        ResetRenderCacheBudgets();
        g_bRenderCacheBudgetsInitialized = true;
        for (uint16_t& stamp : g_iRenderCacheLastUse)
            stamp = uint16_t(g_FrameState.m_iCacheFrame - 1);
    }
    void TearDown() override { g_iRenderCacheSize = m_iSavedSize; }
    // A cache counts as used when its stamp equals the current cache frame, so advancing the frame
    // turns it idle again without touching the stamp.
    static void Use(RenderCache_e cache) { g_iRenderCacheLastUse[cache] = g_FrameState.m_iCacheFrame; }
    static std::vector<uint32_t> Budgets()
    {
        return std::vector<uint32_t>(g_iRenderCacheBudget, g_iRenderCacheBudget + RENDERCACHE_COUNT);
    }

    uint32_t m_iSavedSize = 0;
};

TEST_F(RenderCaches, BudgetsFlowFromIdleCachesToUsedOnes)
{
    const uint32_t quarter = 4u << 20;
    const uint32_t step = RENDERCACHE_BUDGET_STEP;
    EXPECT_EQ(Budgets(), (std::vector<uint32_t>{quarter, quarter, quarter, quarter}));

    // The three idle caches give up one step each and the used one receives all three, so the sum
    // stays at 16 MiB.
    Use(RENDERCACHE_HEIGHTFIELD);
    RebalanceRenderCacheBudgets();
    EXPECT_EQ(Budgets(),
              (std::vector<uint32_t>{quarter - step, quarter - step, quarter + 3 * step, quarter - step}));

    // A frame in which no cache was used changes nothing, not even a grown total...
    ++g_FrameState.m_iCacheFrame;
    // Advancing the frame has made the heightfield cache idle too. The total grows by four steps
    // here, which have to stay unassigned as long as no cache is used.
    g_iRenderCacheSize += 4 * step;
    std::vector<uint32_t> before = Budgets();
    RebalanceRenderCacheBudgets();
    EXPECT_EQ(Budgets(), before);
    // ... which the next frame with a used cache takes up.
    Use(RENDERCACHE_OBJECT);
    Use(RENDERCACHE_POLYGONCHUNK);
    // The two idle caches release one step each and the grown total adds four, which makes six
    // steps for two used caches, or three for each. The sum rises by 3 + 3 - 1 - 1 = 4 steps,
    // exactly the growth.
    RebalanceRenderCacheBudgets();
    EXPECT_EQ(Budgets(), (std::vector<uint32_t>{before[0] + 3 * step, before[1] - step, before[2] - step,
                                                before[3] + 3 * step}));
    ++g_FrameState.m_iCacheFrame;
}

TEST_F(RenderCaches, AReducedTotalShrinksTheBudgetsUntilTheyFit)
{
    // The total is halved while the budgets still add up to 16 MiB, so a single call has to take
    // many rounds of shrinking.
    g_iRenderCacheSize = 8u << 20;
    RebalanceRenderCacheBudgets();
    uint64_t sum = 0;
    for (uint32_t budget : g_iRenderCacheBudget)
        sum += budget;
    EXPECT_LE(sum, uint64_t(g_iRenderCacheSize));
    // The lower bound shows that shrinking stops at the first fit: a round takes at most one step
    // from each of the four budgets, so the sum ends less than four steps below the total.
    EXPECT_GT(sum, uint64_t(g_iRenderCacheSize) - 4 * RENDERCACHE_BUDGET_STEP);
    EXPECT_EQ(g_iLastRenderCacheSize, g_iRenderCacheSize);

    // The rounds stop where no budget can shrink further.
    g_iRenderCacheSize = 1;
    // A total of one byte cannot be met by budgets that move in steps. The call must return all
    // the same, with no budget larger than one step.
    RebalanceRenderCacheBudgets();
    for (uint32_t budget : g_iRenderCacheBudget)
        EXPECT_LE(budget, RENDERCACHE_BUDGET_STEP);
}

// Caches not yet used carry a stamp that no frame has, also once the 16-bit cache frame wraps.
TEST_F(RenderCaches, CachesNotYetUsedCountAsIdleAcrossTheWrap)
{
    const uint16_t savedFrame = g_FrameState.m_iCacheFrame;
    for (uint16_t& stamp : g_iRenderCacheLastUse)
        stamp = CACHEFRAME_NONE;
    const uint32_t quarter = 4u << 20;
    const uint32_t step = RENDERCACHE_BUDGET_STEP;
    // Starting at 0xFFFD, four advances carry the 16-bit counter past its highest value. If one of
    // them landed on CACHEFRAME_NONE, the three untouched caches would look used in that frame and
    // would give nothing.
    g_FrameState.m_iCacheFrame = 0xFFFD;
    for (int frame = 0; frame < 4; ++frame) // through the wrap, one frame at a time
    {
        AdvanceCacheFrame(1);
        Use(RENDERCACHE_OBJECT);
        RebalanceRenderCacheBudgets();
        // Each frame moves one step from each of three idle caches to the object cache, so after
        // the fourth frame it stands 12 steps above its quarter and the others 4 below.
        EXPECT_EQ(Budgets(), (std::vector<uint32_t>{quarter + 3 * step * uint32_t(frame + 1),
                                                    quarter - step * uint32_t(frame + 1),
                                                    quarter - step * uint32_t(frame + 1),
                                                    quarter - step * uint32_t(frame + 1)}))
            << "cache frame " << g_FrameState.m_iCacheFrame;
    }
    g_FrameState.m_iCacheFrame = savedFrame;
}

// In a fresh process the caches' stamps hold a value that the cache frame never reaches.
TEST(RenderCacheStamps, StartAtAValueNoFrameHas)
{
    // The threadsafe style starts the test program anew for the child, so the child sees the
    // stamps as static initialization left them and not as earlier tests changed them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const uint16_t start = g_iRenderCacheLastUse[RENDERCACHE_OBJECT];
            bool same = true;
            for (uint16_t stamp : g_iRenderCacheLastUse)
                same = same && stamp == start;
            int hits = 0;
            for (int i = 0; i < 3 * 65536; ++i)
            {
                // Steps of 2, 1 and 1 add up to 4 in three calls, so the loop goes around the
                // 16-bit range about four times. The double steps check that the value is avoided
                // by landing on it as well as by counting up to it.
                AdvanceCacheFrame(i % 3 == 0 ? 2 : 1);
                if (g_FrameState.m_iCacheFrame == start)
                    ++hits;
            }
            std::fprintf(stderr, "same=%d hits=%d\n", int(same), hits);
            std::exit(same && hits == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "same=1 hits=0");
}

TEST(CoreCamera, TransposeAndFixedPointProjection)
{
    // The camera is a global that other tests share, so the whole structure is saved here and put
    // back at the end.
    CoreCamera_t saved = g_CoreCamera;
    const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::copy(rotation, rotation + 9, g_CoreCamera.fRotation);
    // A marker value that the copy must leave alone: the rows have four floats but the rotation
    // supplies three.
    g_CoreCamera.fTransposed[0][3] = 42.0f;
    // Element [row][column] comes from rotation[column * 3 + row]: [0][1] takes rotation[3] = 1,
    // and [1][0] takes rotation[1] = -1.
    CopyCameraMatrixTransposed();
    EXPECT_EQ(g_CoreCamera.fTransposed[0][1], 1.0f);
    EXPECT_EQ(g_CoreCamera.fTransposed[1][0], -1.0f);
    EXPECT_EQ(g_CoreCamera.fTransposed[0][3], 42.0f) << "the fourth float of a row is not written";

    g_CoreCamera.iScreenWidth = 640;
    g_CoreCamera.iScreenHeight = 480;
    g_CoreCamera.iPerspective = 160;
    g_CoreCamera.fHorizontalFactor = 1.5f;
    g_CoreCamera.fVerticalFactor = 0.75f;
    UpdateCameraProjectionConstants();
    EXPECT_EQ(g_CoreCamera.iScaleX, 3); // 640 / 320 × 1.5
    EXPECT_EQ(g_CoreCamera.iScaleY, 1); // 480 / 320 × 0.75 = 1.125, truncated
    EXPECT_EQ(g_CoreCamera.iFixedFactor, 32768);
    // The fixed-point rotation has the signs of the transposed matrix scaled by iFixedFactor:
    // entry 1 is positive although fRotation[1] is -1. The transposed copy is therefore made
    // before the constants are updated.
    EXPECT_EQ(g_CoreCamera.iFixedRotation[1], 32768);
    EXPECT_EQ(g_CoreCamera.iFixedRotation[3], -32768);
    EXPECT_EQ(g_CoreCamera.iFixedRotation[0], 0);

    // A perspective of 0 saturates instead of overflowing.
    g_CoreCamera.iPerspective = 0;
    // With a perspective of 0 the factor has no finite value. It is held at the largest 32-bit
    // integer, and the entry with -1 at the smallest.
    UpdateCameraProjectionConstants();
    EXPECT_EQ(g_CoreCamera.iFixedFactor, INT32_MAX);
    EXPECT_EQ(g_CoreCamera.iFixedRotation[3], INT32_MIN);
    g_CoreCamera = saved;
}
