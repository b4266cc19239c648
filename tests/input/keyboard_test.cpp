// The keyboard service over synthetic key events.
#include "inputtestsupport.hpp"

using namespace inputtest;

namespace
{
// Drives the global keyboard object with synthetic key events and checks what its queries answer.
// A key change is first queued by PushKey and takes effect once KGLProcessMessage has run, so the
// helpers here do both and a query right after them sees the new state. The fixture has the
// keyboard started before each test body and stops it afterwards.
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

using KeyboardTest = InputTest;
} // namespace

TEST_F(KeyboardTest, StartMakesTheConsoleKeysSingleHit)
{
    // The fixture has already started the keyboard with the other method. Clearing the capture
    // after the stop makes sure the message found below comes from this second start.
    Quelta::Key.DeInit();
    m_Capture.Clear();
    ASSERT_EQ(Quelta::Key.Init(KGL_INPUT_DIRECTINPUT), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Initialising keyboard"));
    EXPECT_EQ(Quelta::Key.GetMethod(), KGL_INPUT_DIRECTINPUT);
    EXPECT_EQ(Quelta::Key.IsSingleHit(KGL_KEY_CONSOLE), 1);
    EXPECT_EQ(Quelta::Key.IsSingleHit(KGL_KEY_CONSOLE2), 1);
    EXPECT_EQ(Quelta::Key.IsSingleHit('A'), 0);
    Quelta::Key.DeInit();
    EXPECT_NE(Quelta::Key.Init(5), 0); // an unknown method fails and is reported to the caller
    Quelta::Key.DeInit();
    ASSERT_EQ(Quelta::Key.Init(KGL_INPUT_WINDOWS), 0);
}

TEST_F(KeyboardTest, HotKeysAreHiddenWhileAltIsHeld)
{
    Press(SDL_SCANCODE_F7);
    Press(SDL_SCANCODE_F5);
    EXPECT_NE(Quelta::Key.IsPressed(KGL_KEY_F7), 0);
    Press(SDL_SCANCODE_LALT);
    // F7 is still held down here; only the answer changes. It reads as pressed again once Alt is
    // released, without a new key event.
    EXPECT_EQ(Quelta::Key.IsPressed(KGL_KEY_F7), 0);
    EXPECT_NE(Quelta::Key.IsPressed(KGL_KEY_F5), 0); // not one of the hidden keys
    EXPECT_NE(Quelta::Key.IsPressed(KGL_KEY_ANY), 0);
    Release(SDL_SCANCODE_LALT);
    EXPECT_NE(Quelta::Key.IsPressed(KGL_KEY_F7), 0);
    Release(SDL_SCANCODE_F7);
    Release(SDL_SCANCODE_F5);
    EXPECT_EQ(Quelta::Key.IsPressed(KGL_KEY_ANY), 0);
    EXPECT_EQ(Quelta::Key.IsPressed(-5), 0);
    // A code wider than 32 bits must read as not pressed, as the negative one does.
    EXPECT_EQ(Quelta::Key.IsPressed(1L << 40), 0);
}

TEST_F(KeyboardTest, SingleHitSettingsWaitWhileInputIsOff)
{
    // Set while input is on, so B is part of what gets saved, whereas A is set afterwards and
    // reaches the saved settings alone.
    Quelta::Key.SetSingleHit('B', 1);
    Quelta::Key.SetKeyboardStatus(0);
    EXPECT_EQ(Quelta::Key.GetKeyboardStatus(), 0);
    EXPECT_EQ(Quelta::Key.IsSingleHit('B'), 1); // saved when input went off

    EXPECT_EQ(Quelta::Key.SetSingleHit('A', 1), 0);
    EXPECT_EQ(Quelta::Key.IsSingleHit('A'), 1);
    EXPECT_EQ(KGLIsKeyOnce('A'), 0); // only the saved byte changed
    // Clears B in the saved settings only; the restore further down then brings back A as single
    // hit and B as normal.
    Quelta::Key.SetSingleHit('B', 0);

    Press(SDL_SCANCODE_A);
    EXPECT_EQ(Quelta::Key.IsPressed('A'), 0); // input is off
    Release(SDL_SCANCODE_A);

    Quelta::Key.SetKeyboardStatus(1);
    EXPECT_EQ(KGLIsKeyOnce('A'), 1);
    EXPECT_EQ(KGLIsKeyOnce('B'), 0);
    Press(SDL_SCANCODE_A);
    EXPECT_EQ(Quelta::Key.IsPressed('A'), 1);
    // The first query used up the hit, so the key reads 0 although it is still down.
    EXPECT_EQ(Quelta::Key.IsPressed('A'), 0);
    Release(SDL_SCANCODE_A);

    Quelta::Key.ToggleSingleHit('A');
    EXPECT_EQ(Quelta::Key.IsSingleHit('A'), 0);
    Quelta::Key.SetSingleHit_SC(SDL_SCANCODE_G, 1);
    EXPECT_EQ(Quelta::Key.IsSingleHit_SC(SDL_SCANCODE_G), 1);
    Press(SDL_SCANCODE_G);
    EXPECT_EQ(Quelta::Key.IsPressed_SC(SDL_SCANCODE_G), 1);
    EXPECT_EQ(Quelta::Key.IsPressed_SC(SDL_SCANCODE_G), 0);
    // Scancode 0 still answers 1 while G is held, even though G's own hit has been used up.
    EXPECT_EQ(Quelta::Key.IsPressed_SC(0), 1);
    Release(SDL_SCANCODE_G);
    Quelta::Key.SetSingleHit_SC(SDL_SCANCODE_G, 0);
}
