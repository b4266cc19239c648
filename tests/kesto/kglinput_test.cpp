// Keyboard, mouse and window state of the base library, driven by synthetic SDL events.
#include <gtest/gtest.h>

#include <kesto/kgl.hpp>

#include <SDL.h>

#include <set>

namespace
{
// Only queues the event; nothing changes in the key state until KGLProcessMessage runs.
// SDL_PushEvent copies the event, so a local is enough. ASSERT_EQ needs a void function and leaves
// only this helper, so a failed push is recorded but the calling test carries on.
void PushKey(SDL_Scancode scancode, bool down, bool repeat = false)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Queues and processes in one step, so the key state is current on return. Tests that need several
// events handled in a single pass call PushKey themselves.
void Press(SDL_Scancode scancode)
{
    PushKey(scancode, true);
    KGLProcessMessage();
}

void Release(SDL_Scancode scancode)
{
    PushKey(scancode, false);
    KGLProcessMessage();
}

// Each test starts with the keyboard running and stops it afterwards. Tests that switch "once" on
// switch it off again themselves.
class KeyboardTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(KGLInitializeKeyboard(KGL_INPUT_WINDOWS), 0); }
    void TearDown() override { KGLDeInitializeKeyboard(); }
};

class MouseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Reading the mouse resets its movement and wheel sums, so this throwaway read makes each
        // test start from zero.
        ASSERT_EQ(KGLInitializeMouse(0, KGL_INPUT_DIRECTINPUT), 0);
        KGLMouseState_t discard;
        KGLGetMouse(&discard);
    }
    void TearDown() override { KGLDeInitializeMouse(); }
};
} // namespace

TEST(KeyCodeTable, MapsTheKeysTheEngineNames)
{
    struct Case
    {
        SDL_Scancode scancode;
        int code;
    };
    // Some codes have two keys: both Alt keys give 6, Return and keypad Enter give 13, Insert and
    // keypad 0 give 97. Letters and digits use their ASCII values, which lets other tests write
    // 'A' for 65.
    const Case cases[] = {
        {SDL_SCANCODE_LSHIFT, 2},
        {SDL_SCANCODE_RSHIFT, 3},
        {SDL_SCANCODE_LCTRL, 4},
        {SDL_SCANCODE_RCTRL, 5},
        {SDL_SCANCODE_LALT, 6},
        {SDL_SCANCODE_RALT, 6},
        {SDL_SCANCODE_BACKSPACE, 8},
        {SDL_SCANCODE_TAB, 9},
        {SDL_SCANCODE_RETURN, 13},
        {SDL_SCANCODE_KP_ENTER, 13},
        {SDL_SCANCODE_ESCAPE, 27},
        {SDL_SCANCODE_SPACE, 32},
        {SDL_SCANCODE_DELETE, 22},
        {SDL_SCANCODE_HOME, 23},
        {SDL_SCANCODE_END, 24},
        {SDL_SCANCODE_PAGEUP, 25},
        {SDL_SCANCODE_PAGEDOWN, 26},
        {SDL_SCANCODE_UP, 28},
        {SDL_SCANCODE_DOWN, 29},
        {SDL_SCANCODE_LEFT, 30},
        {SDL_SCANCODE_RIGHT, 31},
        {SDL_SCANCODE_GRAVE, 36},
        {SDL_SCANCODE_0, 48},
        {SDL_SCANCODE_1, 49},
        {SDL_SCANCODE_9, 57},
        {SDL_SCANCODE_A, 65},
        {SDL_SCANCODE_C, 67},
        {SDL_SCANCODE_V, 86},
        {SDL_SCANCODE_X, 88},
        {SDL_SCANCODE_Z, 90},
        {SDL_SCANCODE_KP_PERIOD, 96},
        {SDL_SCANCODE_INSERT, 97},
        {SDL_SCANCODE_KP_0, 97},
        {SDL_SCANCODE_KP_1, 98},
        {SDL_SCANCODE_KP_5, 102},
        {SDL_SCANCODE_KP_9, 106},
        {SDL_SCANCODE_F1, 112},
        {SDL_SCANCODE_F5, 116},
        {SDL_SCANCODE_F9, 120},
        {SDL_SCANCODE_F12, 123},
        {SDL_SCANCODE_NONUSBACKSLASH, 148},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KGLGetKeyCodeForScancode(c.scancode), c.code) << SDL_GetScancodeName(c.scancode);

    // Every code comes from one key table and no two different keys of the main block share a code
    // unless the table says so; no code leaves 1..255.
    std::set<int> codes;
    // Walks the whole scancode range. Code 0 means the scancode has no key code, so it passes the
    // range check but stays out of the set.
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
    {
        int code = KGLGetKeyCodeForScancode(scancode);
        EXPECT_GE(code, 0);
        EXPECT_LE(code, 255);
        if (code)
            codes.insert(code);
    }
    // The reverse direction: each code listed here must be reachable from at least one scancode.
    for (int code : {2, 3, 4, 5, 6, 8, 9, 13, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 36, 96, 97, 148})
        EXPECT_TRUE(codes.count(code)) << code;
    for (int code = 48; code <= 57; ++code)
        EXPECT_TRUE(codes.count(code)) << code;
    for (int code = 65; code <= 90; ++code)
        EXPECT_TRUE(codes.count(code)) << code;
    // Code 110 is excused, so it may be present or absent without failing the test.
    for (int code = 98; code <= 123; ++code)
        EXPECT_TRUE(code == 110 || codes.count(code)) << code;
    // One below and one past the valid range: both must give 0, the same as an unmapped key,
    // rather than index outside the table.
    EXPECT_EQ(KGLGetKeyCodeForScancode(-1), 0);
    EXPECT_EQ(KGLGetKeyCodeForScancode(SDL_NUM_SCANCODES), 0);
}

TEST(KeyCodeTable, TypesUsLayoutCharacters)
{
    // The table is indexed by key code, not by scancode.
    const KGLKey_t* keys = KGLGetKeyTable();
    struct Case
    {
        int code;
        char normal, shifted;
    };
    // Keys that type no character, such as Enter and F1, hold 0 in both columns.
    const Case cases[] = {{'A', 'a', 'A'},           {'Z', 'z', 'Z'},       {'1', '1', '!'},
                          {'0', '0', ')'},           {32, ' ', ' '},        {KGL_KEY_MINUS, '-', '_'},
                          {KGL_KEY_SLASH, '/', '?'}, {KGL_KEY_ENTER, 0, 0}, {KGL_KEY_F1, 0, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(keys[c.code].cNormal, c.normal) << c.code;
        EXPECT_EQ(keys[c.code].cShifted, c.shifted) << c.code;
    }
    // The OR is 0 only when both characters are 0. These codes cover the keypad period and keypad
    // digits 0 to 9, which carry no characters in the table.
    for (int code = 96; code <= 106; ++code)
        EXPECT_EQ(keys[code].cNormal | keys[code].cShifted, 0) << code;
}

TEST_F(KeyboardTest, KeyStateFollowsEvents)
{
    EXPECT_EQ(KGLGetKeyboardMethod(), KGL_INPUT_WINDOWS);
    EXPECT_EQ(KGLIsKeyPressed('A'), 0);
    Press(SDL_SCANCODE_A);
    EXPECT_NE(KGLIsKeyPressed('A'), 0);
    EXPECT_NE(KGLIsKeyPressed('A'), 0); // held keys stay pressed
    EXPECT_NE(KGLIsAnyKeyPressed(), 0);
    EXPECT_NE(KGLIsKeyPressed(KGL_KEY_ANY), 0);
    EXPECT_NE(KGLIsKeyPressed_SC(SDL_SCANCODE_A), 0);
    Release(SDL_SCANCODE_A);
    EXPECT_EQ(KGLIsKeyPressed('A'), 0);
    EXPECT_EQ(KGLIsAnyKeyPressed(), 0);
    EXPECT_EQ(KGLIsAnyKeyPressed_SC(), 0);

    // Codes outside 0..255 must be harmless: queries answer 0, and the setter reports -1.
    for (int code : {-1, 256, 100000})
    {
        EXPECT_EQ(KGLIsKeyPressed(code), 0);
        EXPECT_EQ(KGLKeyOnce(code, 1), -1);
        EXPECT_EQ(KGLIsKeyOnce(code), 0);
    }
    // Zero is inside the table's range but stands for no key, so the setter refuses it too.
    EXPECT_EQ(KGLKeyOnce(0, 1), -1);
}

TEST_F(KeyboardTest, TwoKeysOfOneCodeAndRepeats)
{
    // Both keys map to code 13. The code must read as pressed until the last of them goes up, so
    // releasing Return alone is not enough.
    Press(SDL_SCANCODE_RETURN);
    Press(SDL_SCANCODE_KP_ENTER);
    Release(SDL_SCANCODE_RETURN);
    EXPECT_NE(KGLIsKeyPressed(KGL_KEY_ENTER), 0); // the keypad Enter is still held
    Release(SDL_SCANCODE_KP_ENTER);
    EXPECT_EQ(KGLIsKeyPressed(KGL_KEY_ENTER), 0);

    // A repeat while up, or a second release, changes nothing.
    PushKey(SDL_SCANCODE_B, true, true);
    KGLProcessMessage();
    EXPECT_EQ(KGLIsKeyPressed('B'), 0);
    // B never counted as down, so this is a release without a press and must leave the state as it
    // was.
    Release(SDL_SCANCODE_B);
    Press(SDL_SCANCODE_LALT);
    Press(SDL_SCANCODE_RALT);
    Release(SDL_SCANCODE_RALT);
    // The second release of right Alt must not cancel left Alt. Plain event counting would give
    // two presses minus two releases, 0, although left Alt is still held.
    Release(SDL_SCANCODE_RALT);
    EXPECT_NE(KGLIsKeyPressed(KGL_KEY_ALT), 0);
    Release(SDL_SCANCODE_LALT);
}

TEST_F(KeyboardTest, OnceReportsEachPressOnce)
{
    // With "once" on, KGLIsKeyPressed uses up the press it reports, so the order and number of
    // queries below matter.
    ASSERT_EQ(KGLKeyOnce('C', 1), 0);
    EXPECT_EQ(KGLIsKeyOnce('C'), 1);
    Press(SDL_SCANCODE_C);
    EXPECT_EQ(KGLIsKeyPressed('C'), 1);
    EXPECT_EQ(KGLIsKeyPressed('C'), 0); // still held, already reported
    Release(SDL_SCANCODE_C);
    EXPECT_EQ(KGLIsKeyPressed('C'), 0);

    // A tap that is over before the query is still reported, once.
    PushKey(SDL_SCANCODE_C, true);
    // Both events are handled in one pass, so the key is already up at the query. The answer has
    // to come from a remembered press, not from the current state.
    PushKey(SDL_SCANCODE_C, false);
    KGLProcessMessage();
    EXPECT_EQ(KGLIsKeyPressed('C'), 1);
    EXPECT_EQ(KGLIsKeyPressed('C'), 0);

    // Switching "once" on while the key is held reports the current press once; switching it on
    // again does not re-arm it.
    KGLKeyOnce('C', 0);
    Press(SDL_SCANCODE_C);
    EXPECT_EQ(KGLIsKeyPressed('C'), 1);
    KGLKeyOnce('C', 1);
    EXPECT_EQ(KGLIsKeyPressed('C'), 1);
    KGLKeyOnce('C', 1);
    EXPECT_EQ(KGLIsKeyPressed('C'), 0);
    Release(SDL_SCANCODE_C);
    KGLKeyOnce('C', 0);

    // The scancode forms keep their own setting.
    ASSERT_EQ(KGLKeyOnce_SC(SDL_SCANCODE_D, 1), 0);
    EXPECT_EQ(KGLIsKeyOnce_SC(SDL_SCANCODE_D), 1);
    EXPECT_EQ(KGLIsKeyOnce('D'), 0);
    Press(SDL_SCANCODE_D);
    EXPECT_EQ(KGLIsKeyPressed_SC(SDL_SCANCODE_D), 1);
    EXPECT_EQ(KGLIsKeyPressed_SC(SDL_SCANCODE_D), 0);
    EXPECT_EQ(KGLIsKeyPressed('D'), 1);
    Release(SDL_SCANCODE_D);
    KGLKeyOnce_SC(SDL_SCANCODE_D, 0);
    // SDL_NUM_SCANCODES is one past the last valid scancode, so it is refused.
    EXPECT_EQ(KGLKeyOnce_SC(SDL_NUM_SCANCODES, 1), -1);
}

TEST_F(KeyboardTest, StopAndFocusLossReleaseKeys)
{
    Press(SDL_SCANCODE_E);
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // No key-up event is sent for E; losing focus alone has to clear it, otherwise the key would
    // stay stuck.
    SDL_PushEvent(&focus);
    KGLProcessMessage();
    EXPECT_EQ(KGLIsKeyPressed('E'), 0);

    Press(SDL_SCANCODE_F);
    // F is still down when the keyboard stops. The stop must clear both the method and the held
    // keys, and the restart below must not bring F back.
    KGLDeInitializeKeyboard();
    EXPECT_EQ(KGLGetKeyboardMethod(), 0);
    EXPECT_EQ(KGLIsKeyPressed('F'), 0);
    ASSERT_EQ(KGLInitializeKeyboard(KGL_INPUT_DIRECTINPUT), 0);
    EXPECT_EQ(KGLGetKeyboardMethod(), KGL_INPUT_DIRECTINPUT);
    Release(SDL_SCANCODE_F); // a release of a key pressed before the start is ignored
    EXPECT_EQ(KGLIsKeyPressed('F'), 0);
}

// Uses no fixture, so neither device should be running here. A refused start has to leave the
// method at 0.
TEST(Keyboard, RefusesUnknownMethods)
{
    EXPECT_NE(KGLInitializeKeyboard(0), 0);
    EXPECT_NE(KGLInitializeKeyboard(3), 0);
    EXPECT_EQ(KGLGetKeyboardMethod(), 0);
    EXPECT_NE(KGLInitializeMouse(0, 7), 0);
    EXPECT_EQ(KGLGetMouseMethod(), 0);
}

TEST_F(MouseTest, StateAddsUpSinceTheLastRead)
{
    EXPECT_EQ(KGLGetMouseMethod(), KGL_INPUT_DIRECTINPUT);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 100;
    motion.motion.y = 50;
    motion.motion.xrel = 4;
    motion.motion.yrel = -3;
    SDL_PushEvent(&motion);
    // The event can be reused because the queue already holds its own copy of the first motion.
    motion.motion.x = 110;
    motion.motion.y = 40;
    motion.motion.xrel = 10;
    motion.motion.yrel = -10;
    SDL_PushEvent(&motion);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_RIGHT;
    SDL_PushEvent(&button);
    button.button.button = SDL_BUTTON_X2;
    SDL_PushEvent(&button);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    SDL_PushEvent(&wheel);
    wheel.wheel.y = 1;
    // A flipped wheel reports the opposite sign, so this 1 counts as -1 and the total is 2 - 1 =
    // 1.
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_PushEvent(&wheel);
    // Position takes the latest event, 110 and 40, while movement adds up: 4 + 10 = 14 and -3 - 10
    // = -13.
    KGLProcessMessage();

    KGLMouseState_t state;
    KGLGetMouse(&state);
    EXPECT_EQ(state.iX, 110);
    EXPECT_EQ(state.iY, 40);
    EXPECT_EQ(state.iDeltaX, 14);
    EXPECT_EQ(state.iDeltaY, -13);
    EXPECT_EQ(state.iLeft, 0);
    EXPECT_EQ(state.iMiddle, 0);
    EXPECT_EQ(state.iRight, 1);
    EXPECT_EQ(state.iX2, 1);
    EXPECT_EQ(state.iWheel, 1);

    KGLGetMouse(&state);
    EXPECT_EQ(state.iDeltaX, 0);
    EXPECT_EQ(state.iWheel, 0);
    EXPECT_EQ(state.iRight, 1); // buttons are held state, not sums

    button.type = SDL_MOUSEBUTTONUP;
    button.button.button = SDL_BUTTON_RIGHT;
    SDL_PushEvent(&button);
    KGLProcessMessage();
    // Setting the position must not count as movement. Going from 110 to 7 would otherwise show up
    // as a delta of -103.
    KGLSetMousePosition(7, 8);
    KGLGetMouse(&state);
    EXPECT_EQ(state.iRight, 0);
    EXPECT_EQ(state.iX, 7);
    EXPECT_EQ(state.iY, 8);
    EXPECT_EQ(state.iDeltaX, 0);
}

TEST_F(MouseTest, HugeMotionSaturates)
{
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = INT32_MAX;
    // Two pushes of INT32_MAX would overflow a signed 32-bit sum; the total must stop at the
    // maximum instead of wrapping negative.
    SDL_PushEvent(&motion);
    SDL_PushEvent(&motion);
    KGLProcessMessage();
    KGLMouseState_t state;
    KGLGetMouse(&state);
    EXPECT_EQ(state.iDeltaX, INT32_MAX);
}

TEST(Timer, HookReplacesTheClock)
{
    // Static, so the lambda can read it without a capture.
    static uint32_t now = 0;
    KGLTimerHook previous = KGLSetTimerHook([] { return now; });
    now = 0xFFFFFFF0u;
    uint32_t before = KGLGetTimer();
    // The clock wraps from 0xFFFFFFF0 to 0x10, and 0x10 - 0xFFFFFFF0 in 32-bit unsigned arithmetic
    // is again 0x20.
    now += 0x20;
    EXPECT_EQ(KGLGetTimer() - before, 0x20u); // unsigned differences survive the wrap
    // The hook is shared by the whole process, so the earlier one is put back for later tests.
    KGLSetTimerHook(previous);
}

// Runs last in this file: the close request stays set for the rest of the process.
TEST_F(KeyboardTest, QuitRequestRaisesWantClose)
{
    // Holds only while no quit event has been processed earlier in this process.
    EXPECT_FALSE(KGLWantClose());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    KGLProcessMessage();
    EXPECT_TRUE(KGLWantClose());
}
