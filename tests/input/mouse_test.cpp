// The mouse service and the per-frame input step with its console and debug hot keys.
#include "inputtestsupport.hpp"

#include <engine/qelapiprofiling.hpp>

#include <console/_queltaconsoleentity.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <vector>

using namespace inputtest;

namespace
{
using MouseTest = InputTest;

// Feeds synthetic mouse and key events through whole input frames and checks the mouse state and
// the Alt hot keys. Events are queued first and take effect in the next Frame call, which steps
// the clock, updates the timer and then runs the mouse's per-frame step, where the console and
// debug keys are served as well. The tests work on global engine objects, so they measure against
// a starting value or put back what they changed.
void PushMotion(int x, int y, int dx, int dy)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    SDL_PushEvent(&event);
}
} // namespace

TEST_F(MouseTest, HandleReadsTheMouse)
{
    EXPECT_TRUE(m_Capture.Messages().empty());
    PushMotion(30, 20, 5, -2);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_LEFT;
    SDL_PushEvent(&button);
    Frame(16);
    EXPECT_EQ(Quelta::Mouse.GetX(), 30.0f);
    EXPECT_EQ(Quelta::Mouse.GetY(), 20.0f);
    EXPECT_EQ(Quelta::Mouse.GetDeltaX(), 5.0f);
    EXPECT_EQ(Quelta::Mouse.GetDeltaY(), -2.0f);
    EXPECT_EQ(Quelta::Mouse.IsLeftButtonPressed(), 1);
    EXPECT_EQ(Quelta::Mouse.IsRightButtonPressed(), 0);
    EXPECT_TRUE(Quelta::Mouse.HasChanged());
    // No event arrives in this frame, but the deltas fall from 5 and -2 to 0, which counts as a
    // change. Only the frame after it finds nothing different.
    Frame(16);
    EXPECT_TRUE(Quelta::Mouse.HasChanged()); // the deltas went back to 0
    Frame(16);
    EXPECT_FALSE(Quelta::Mouse.HasChanged());

    // Positions are cut towards zero, not rounded down: 12.9 becomes 12 and -3.7 becomes -3, where
    // rounding down would give -4.
    Quelta::Mouse.SetPosition(12.9f, -3.7f);
    float x = 0, y = 0;
    Quelta::Mouse.GetPosition(x, y);
    EXPECT_EQ(x, 12.0f);
    EXPECT_EQ(y, -3.0f);
    Quelta::Mouse.SetPosition(1e20f, -1e20f); // saturates instead of overflowing
    EXPECT_EQ(Quelta::Mouse.GetX(), float(INT32_MAX));

    // The event is reused with only its type changed, so it still names the left button.
    button.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&button);
    Frame(16);
    EXPECT_EQ(Quelta::Mouse.IsLeftButtonPressed(), 0);
}

TEST_F(MouseTest, ReleaseAndCaptureKeepTheMethod)
{
    Quelta::Mouse.DeInit();
    ASSERT_EQ(Quelta::Mouse.Init(0, KGL_INPUT_DIRECTINPUT), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Initialising mouse"));
    EXPECT_TRUE(Quelta::Mouse.IsCaptured());
    Quelta::Mouse.Release();
    EXPECT_FALSE(Quelta::Mouse.IsCaptured());
    EXPECT_EQ(Quelta::Mouse.GetMethod(), 0);
    // A second release must not replace the remembered method with the 0 of the released state, or
    // the capture below could not return to DirectInput.
    Quelta::Mouse.Release();
    Quelta::Mouse.Capture();
    EXPECT_TRUE(Quelta::Mouse.IsCaptured());
    EXPECT_EQ(Quelta::Mouse.GetMethod(), KGL_INPUT_DIRECTINPUT);
}

TEST_F(MouseTest, ConsoleKeysOpenTheConsoleOncePerPress)
{
    struct Case
    {
        bool allowed, keyboardOn;
        int opens;
    };
    // Two opens are expected in the first case because each of the two console keys is pressed
    // once. Either the permission or the keyboard being off is enough to bring that to none.
    for (Case c : {Case{true, true, 2}, Case{false, true, 0}, Case{true, false, 0}})
    {
        SCOPED_TRACE(testing::Message() << c.allowed << c.keyboardOn);
        Quelta::Profiling.SetAllowDebugConsole(c.allowed);
        Quelta::Key.SetKeyboardStatus(c.keyboardOn);
        // The count keeps growing over the process, so each case is judged by the difference.
        int before = QueltaConsoleEntity_cl::GetCreateConsoleCount();
        PushKey(SDL_SCANCODE_GRAVE, true);
        Frame(16);
        Frame(16); // held: no second console
        // The opened console takes the keyboard from the game; given back, the next key is seen.
        Quelta::Key.SetKeyboardStatus(c.keyboardOn);
        PushKey(SDL_SCANCODE_GRAVE, false);
        PushKey(SDL_SCANCODE_NONUSBACKSLASH, true);
        Frame(16);
        PushKey(SDL_SCANCODE_NONUSBACKSLASH, false);
        Frame(16);
        EXPECT_EQ(QueltaConsoleEntity_cl::GetCreateConsoleCount() - before, c.opens);
        Quelta::Key.SetKeyboardStatus(1);
        // Presses made while the console could not open are not served later.
        Quelta::Profiling.SetAllowDebugConsole(true);
        Quelta::Key.IsPressed(KGL_KEY_CONSOLE);
        Quelta::Key.IsPressed(KGL_KEY_CONSOLE2);
    }
    Quelta::Profiling.SetAllowDebugConsole(false);
}

TEST_F(MouseTest, SnapshotHotKeyAtMostOncePerSecond)
{
    PushKey(SDL_SCANCODE_LALT, true);
    PushKey(SDL_SCANCODE_F6, true);
    std::vector<float> requests;
    // Each gap has to be longer than one second, so with 100 ms frames the requests fall at about
    // 1.1 s and 2.2 s. A third would be due at about 3.3 s, after the loop has ended.
    for (int frame = 0; frame < 30; ++frame) // 3 s at 100 ms per frame
    {
        Frame(100);
        if (Quelta::Profiling.GetSnapshotState() == QelProfiling_cl::SNAPSHOT_REQUESTED)
            requests.push_back(Quelta::Timer.GetTime());
        // What the next frame's status step leaves once the snapshot is written.
        Quelta::Profiling.SetSnapshotState(QelProfiling_cl::SNAPSHOT_NONE);
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GT(requests[0], 1.0f);
    EXPECT_GT(requests[1] - requests[0], 1.0f);

    // While a snapshot is pending the request is refused, and retried with the next frame.
    ASSERT_NE(Quelta::Profiling.SavePerformanceSnapshot("Other"), 0);
    // Two seconds are more than the hot key's interval, so it is due in this frame and only the
    // pending snapshot holds it back.
    Frame(2000);
    EXPECT_EQ(Quelta::Profiling.SavePerformanceSnapshot("Other"), 0);
    Quelta::Profiling.SetSnapshotState(QelProfiling_cl::SNAPSHOT_NONE);
    // Just 16 ms later the request goes through, which shows that a refused attempt does not start
    // a new one-second wait.
    Frame(16);
    EXPECT_EQ(Quelta::Profiling.GetSnapshotState(), QelProfiling_cl::SNAPSHOT_REQUESTED);
    Quelta::Profiling.SetSnapshotState(QelProfiling_cl::SNAPSHOT_NONE);
    PushKey(SDL_SCANCODE_F6, false);
    PushKey(SDL_SCANCODE_LALT, false);
    // Delivers the two releases without running another hot key step.
    KGLProcessMessage();
}

TEST_F(MouseTest, ChartHotKeyCyclesTheResourceChart)
{
    // No manager is registered in this process: all managers, then hidden again.
    CoreResourceSystem& system = g_CoreResourceSystem;
    ASSERT_EQ(system.m_bShowChart, 0);
    PushKey(SDL_SCANCODE_LALT, true);
    PushKey(SDL_SCANCODE_F5, true);
    Frame(16);
    EXPECT_EQ(system.m_bShowChart, 1);
    EXPECT_EQ(system.m_iChartManager, -1);
    // F5 is still held and acts again in this frame, unlike the page key, which moves once per
    // press. With no manager to step through, the chart goes from all managers straight to hidden.
    Frame(16);
    EXPECT_EQ(system.m_bShowChart, 0);
    PushKey(SDL_SCANCODE_LALT, false);
    Frame(16); // without Alt: nothing
    EXPECT_EQ(system.m_bShowChart, 0);
    PushKey(SDL_SCANCODE_F5, false);
    Frame(16);
}

TEST_F(MouseTest, PageHotKeyOnePagePerPress)
{
    // The current page is global state, so the expected pages are relative to where it stands now.
    int page = Quelta::Profiling.GetCurrentPage();
    PushKey(SDL_SCANCODE_RALT, true);
    PushKey(SDL_SCANCODE_F7, true);
    Frame(16);
    EXPECT_EQ(Quelta::Profiling.GetCurrentPage(), page + 1);
    EXPECT_EQ(Quelta::Key.IsPressed(KGL_KEY_F7), 0); // hidden from the game
    Frame(16);
    Frame(16);
    EXPECT_EQ(Quelta::Profiling.GetCurrentPage(), page + 1);
    // Release and press are queued together and handled within one frame. The new press must still
    // count, although the key is down at the end of both frames.
    PushKey(SDL_SCANCODE_F7, false);
    PushKey(SDL_SCANCODE_F7, true);
    Frame(16);
    EXPECT_EQ(Quelta::Profiling.GetCurrentPage(), page + 2);
    PushKey(SDL_SCANCODE_F7, false);
    PushKey(SDL_SCANCODE_RALT, false);
    Frame(16);
    PushKey(SDL_SCANCODE_F7, true); // without Alt: no page
    Frame(16);
    PushKey(SDL_SCANCODE_F7, false);
    Frame(16);
    EXPECT_EQ(Quelta::Profiling.GetCurrentPage(), page + 2);
}

TEST_F(MouseTest, CachingHotKeysSetEveryEntityInUse)
{
    constexpr uint32_t kCapacity = 4;
    // Entry 0 and the entries above the highest entity number are there to catch stray writes. The
    // fill value 7 differs from the 0 and 1 the hot keys store, so an untouched entry can be
    // recognised.
    std::vector<uint8_t> noShadows(kCapacity + 1, 7), cacheability(kCapacity + 1, 7),
        invalid(kCapacity + 1, 7), state(kCapacity + 1, 7);
    g_iEntityTableCapacity = kCapacity;
    g_iHighestEntityNumber = 3;
    // The engine's table pointers borrow the local vectors. They are set back to null at the end,
    // before the vectors are destroyed.
    ObjectReceivesNoWorldShadows = noShadows.data();
    ObjectCacheability = cacheability.data();
    ObjectCacheInvalid = invalid.data();
    ObjectCacheState = state.data();

    PushKey(SDL_SCANCODE_LALT, true);
    PushKey(SDL_SCANCODE_F8, true);
    Frame(16);
    for (uint32_t n = 1; n <= 3; ++n)
    {
        EXPECT_EQ(noShadows[n], 1);
        EXPECT_EQ(cacheability[n], 0);
        EXPECT_EQ(invalid[n], 1);
        EXPECT_EQ(state[n], 0);
    }
    // All four tables still hold the fill value at these entries, hence the sum of 28.
    for (uint32_t n : {0u, 4u}) // no entity there
        EXPECT_EQ(noShadows[n] + cacheability[n] + invalid[n] + state[n], 4 * 7);
    PushKey(SDL_SCANCODE_F8, false);
    PushKey(SDL_SCANCODE_F9, true);
    Frame(16);
    EXPECT_EQ(cacheability[1], 1);
    EXPECT_EQ(cacheability[3], 1);
    EXPECT_EQ(cacheability[4], 7);

    // A highest number beyond the tables' capacity stays inside them.
    g_iHighestEntityNumber = 1000;
    // F9 is still held and acts once more. The range is now limited by the capacity, so entries 1
    // to 4 are written and entry 4 changes from 7 to 1. The vectors have five elements, which
    // makes 4 the last valid index.
    Frame(16);
    PushKey(SDL_SCANCODE_F9, false);
    PushKey(SDL_SCANCODE_LALT, false);
    Frame(16);
    EXPECT_EQ(cacheability[4], 1);

    // Leaves no pointer to the vectors behind and sets the entity range back to empty for later
    // tests.
    ObjectReceivesNoWorldShadows = ObjectCacheability = ObjectCacheInvalid = ObjectCacheState = nullptr;
    g_iEntityTableCapacity = g_iHighestEntityNumber = 0;
}
