// QelKey_cl (Quelta::Key): the keyboard, over the base library's key codes (1..255, 0 = any key).
// The _SC forms take scancodes and go straight to the base library.
//
// The game can switch keyboard input off (SetKeyboardStatus): it then reads no key, and the
// single-hit settings it makes are kept aside and applied when input comes back.
#pragma once

#include <cstdint>

class QelKey_cl
{
public:
    // Starts the keyboard with an input method (1 or 2); 0 on success. Makes the console keys
    // single-hit.
    long Init(long method);
    void DeInit();

    // 0 while keyboard input is off. The debug hot keys F6 to F8 (117..119) read as up while Alt
    // (6) is held, so that the game does not see them.
    int IsPressed(long key);
    int IsPressed_SC(long scancode);

    // A single-hit key reports each press once.
    long SetSingleHit(long key, int on);
    int IsSingleHit(long key);
    long SetSingleHit_SC(long scancode, int on);
    int IsSingleHit_SC(long scancode);
    void ToggleSingleHit(long key);

    long GetMethod();

    void SetKeyboardStatus(int on);
    int GetKeyboardStatus() const { return m_bKeyboardStatus; }

private:
    int m_bKeyboardStatus = 1;
    uint8_t m_SavedSingleHit[256] = {}; // per key code, while keyboard input is off
};
