// Keyboard and mouse over SDL events, and the one table that maps SDL scancodes to key codes.
#include "kglinternal.hpp"

#include <kesto/kgl.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
// ---------------------------------------------------------------------------------------------------
// The key-code table

struct ScancodeKey_t
{
    SDL_Scancode scancode;
    uint8_t code;
    char cNormal;
    char cShifted;
};

// Keys outside the runs of digits, letters, function keys and keypad digits (built below).
constexpr ScancodeKey_t kNamedKeys[] = {
    {SDL_SCANCODE_LSHIFT, KGL_KEY_LSHIFT, 0, 0},
    {SDL_SCANCODE_RSHIFT, KGL_KEY_RSHIFT, 0, 0},
    {SDL_SCANCODE_LCTRL, KGL_KEY_LCTRL, 0, 0},
    {SDL_SCANCODE_RCTRL, KGL_KEY_RCTRL, 0, 0},
    {SDL_SCANCODE_LALT, KGL_KEY_ALT, 0, 0},
    {SDL_SCANCODE_RALT, KGL_KEY_ALT, 0, 0},
    {SDL_SCANCODE_BACKSPACE, KGL_KEY_BACKSPACE, 0, 0},
    {SDL_SCANCODE_TAB, KGL_KEY_TAB, 0, 0},
    {SDL_SCANCODE_RETURN, KGL_KEY_ENTER, 0, 0},
    {SDL_SCANCODE_KP_ENTER, KGL_KEY_ENTER, 0, 0},
    {SDL_SCANCODE_PAUSE, KGL_KEY_PAUSE, 0, 0},
    {SDL_SCANCODE_CAPSLOCK, KGL_KEY_CAPSLOCK, 0, 0},
    {SDL_SCANCODE_DELETE, KGL_KEY_DELETE, 0, 0},
    {SDL_SCANCODE_HOME, KGL_KEY_HOME, 0, 0},
    {SDL_SCANCODE_END, KGL_KEY_END, 0, 0},
    {SDL_SCANCODE_PAGEUP, KGL_KEY_PAGEUP, 0, 0},
    {SDL_SCANCODE_PAGEDOWN, KGL_KEY_PAGEDOWN, 0, 0},
    {SDL_SCANCODE_ESCAPE, KGL_KEY_ESCAPE, 0, 0},
    {SDL_SCANCODE_UP, KGL_KEY_UP, 0, 0},
    {SDL_SCANCODE_DOWN, KGL_KEY_DOWN, 0, 0},
    {SDL_SCANCODE_LEFT, KGL_KEY_LEFT, 0, 0},
    {SDL_SCANCODE_RIGHT, KGL_KEY_RIGHT, 0, 0},
    {SDL_SCANCODE_SPACE, KGL_KEY_SPACE, ' ', ' '},
    {SDL_SCANCODE_GRAVE, KGL_KEY_CONSOLE, '`', '~'},
    {SDL_SCANCODE_PRINTSCREEN, KGL_KEY_PRINTSCREEN, 0, 0},
    {SDL_SCANCODE_LGUI, KGL_KEY_LGUI, 0, 0},
    {SDL_SCANCODE_RGUI, KGL_KEY_RGUI, 0, 0},
    {SDL_SCANCODE_APPLICATION, KGL_KEY_MENU, 0, 0},
    {SDL_SCANCODE_KP_PERIOD, KGL_KEY_KP_PERIOD, 0, 0},
    {SDL_SCANCODE_INSERT, KGL_KEY_INSERT, 0, 0},
    {SDL_SCANCODE_KP_0, KGL_KEY_INSERT, 0, 0},
    {SDL_SCANCODE_KP_MULTIPLY, KGL_KEY_KP_MULTIPLY, '*', '*'},
    {SDL_SCANCODE_KP_PLUS, KGL_KEY_KP_PLUS, '+', '+'},
    {SDL_SCANCODE_KP_MINUS, KGL_KEY_KP_MINUS, '-', '-'},
    {SDL_SCANCODE_KP_DIVIDE, KGL_KEY_KP_DIVIDE, '/', '/'},
    {SDL_SCANCODE_NUMLOCKCLEAR, KGL_KEY_NUMLOCK, 0, 0},
    {SDL_SCANCODE_SCROLLLOCK, KGL_KEY_SCROLLLOCK, 0, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, KGL_KEY_CONSOLE2, '\\', '|'},
    {SDL_SCANCODE_SEMICOLON, KGL_KEY_SEMICOLON, ';', ':'},
    {SDL_SCANCODE_EQUALS, KGL_KEY_EQUALS, '=', '+'},
    {SDL_SCANCODE_COMMA, KGL_KEY_COMMA, ',', '<'},
    {SDL_SCANCODE_MINUS, KGL_KEY_MINUS, '-', '_'},
    {SDL_SCANCODE_PERIOD, KGL_KEY_PERIOD, '.', '>'},
    {SDL_SCANCODE_SLASH, KGL_KEY_SLASH, '/', '?'},
    {SDL_SCANCODE_LEFTBRACKET, KGL_KEY_LEFTBRACKET, '[', '{'},
    {SDL_SCANCODE_BACKSLASH, KGL_KEY_BACKSLASH, '\\', '|'},
    {SDL_SCANCODE_NONUSHASH, KGL_KEY_BACKSLASH, '\\', '|'},
    {SDL_SCANCODE_RIGHTBRACKET, KGL_KEY_RIGHTBRACKET, ']', '}'},
    {SDL_SCANCODE_APOSTROPHE, KGL_KEY_APOSTROPHE, '\'', '"'},
};

// Both directions of the mapping. In codeOfScancode a 0 means that the scancode has no key code,
// and in keys a pair of zeros means that the code types no character.
struct KeyTables_t
{
    // Indexed by SDL scancode, while keys below is indexed by key code, so the two indices must
    // not be mixed up.
    std::array<uint8_t, SDL_NUM_SCANCODES> codeOfScancode{};
    std::array<KGLKey_t, 256> keys{};
};

// Evaluated while compiling, so an index outside either array breaks the build instead of writing
// past the end. Several scancodes may give one code, but a scancode added twice would keep the
// later code.
constexpr KeyTables_t BuildKeyTables()
{
    KeyTables_t tables;
    auto add = [&tables](int scancode, int code, char normal, char shifted)
    {
        tables.codeOfScancode[size_t(scancode)] = uint8_t(code);
        KGLKey_t& key = tables.keys[size_t(code)];
        // The first pair of characters given for a code stays. SDL_SCANCODE_BACKSLASH and
        // SDL_SCANCODE_NONUSHASH share KGL_KEY_BACKSLASH, for example, and the second one adds
        // only its scancode.
        if (key.cNormal == 0 && key.cShifted == 0)
            key = {normal, shifted};
    };
    // Indexed by digit, hence the shifted 0 comes first: digit 1 gives '!' and digit 9 gives '('.
    constexpr char kDigitsShifted[] = ")!@#$%^&*(";
    for (int digit = 0; digit <= 9; ++digit)
    {
        // SDL numbers this row 1 to 9 and then 0, so 0 needs its own case. Digit 3 gives
        // SDL_SCANCODE_1 + 2, which is SDL_SCANCODE_3.
        int scancode = digit == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + digit - 1;
        add(scancode, '0' + digit, char('0' + digit), kDigitsShifted[digit]);
    }
    // Letter codes are the uppercase ASCII values: letter 2 gets code 'C' (67) and types 'c', or
    // 'C' when shifted.
    for (int letter = 0; letter < 26; ++letter)
        add(SDL_SCANCODE_A + letter, 'A' + letter, char('a' + letter), char('A' + letter));
    for (int f = 0; f < 12; ++f)
        add(SDL_SCANCODE_F1 + f, KGL_KEY_F1 + f, 0, 0);
    // F13 to F24 form a separate run of scancodes, but their key codes follow on directly from
    // KGL_KEY_F12.
    for (int f = 0; f < 12; ++f)
        add(SDL_SCANCODE_F13 + f, KGL_KEY_F12 + 1 + f, 0, 0);
    // The keypad digits type nothing: the keypad doubles as the cursor block.
    for (int digit = 1; digit <= 9; ++digit)
        add(SDL_SCANCODE_KP_1 + digit - 1, KGL_KEY_KP_1 + digit - 1, 0, 0);
    // Keypad 0 is left out of the loop above because it comes from this list, where it shares
    // KGL_KEY_INSERT with the Insert key.
    for (const ScancodeKey_t& key : kNamedKeys)
        add(key.scancode, key.code, key.cNormal, key.cShifted);
    return tables;
}

constexpr KeyTables_t kKeyTables = BuildKeyTables();

// ---------------------------------------------------------------------------------------------------
// Keyboard state

struct KeyboardState_t
{
    int iMethod = 0; // 0 while not initialised
    // Per scancode and per key code: held, "once" switched on, a press not yet reported.
    uint8_t scanDown[SDL_NUM_SCANCODES] = {};
    uint8_t scanOnce[SDL_NUM_SCANCODES] = {};
    // Set on every new press, whether "once" is on or not; KGLKeyOnce_SC sets it afresh when the
    // mode is switched on.
    uint8_t scanPending[SDL_NUM_SCANCODES] = {};
    uint8_t codeHeld[256] = {}; // number of held scancodes that map to the code
    uint8_t codeOnce[256] = {};
    // Set only when codeHeld rises from 0 to 1, so a second key with the same code is no new
    // press.
    uint8_t codePending[256] = {};
};
// OnKey keeps the scancode view and the key-code view in step. Their pending flags are separate,
// so taking a press through one view leaves it unreported in the other.
KeyboardState_t g_Keyboard;

// Position and buttons hold the latest value, whereas the deltas and the wheel add up until
// KGLGetMouse takes them.
struct MouseState_t
{
    int iMethod = 0;
    KGLMouseState_t state = {};
    bool bWarpPending = false; // the motion event of our own warp carries no delta
    int iWarpX = 0, iWarpY = 0;
};
MouseState_t g_Mouse;

// Both methods run on the same SDL events, and the chosen value is only stored and reported back.
// Since 0 marks a device as not initialised, neither constant may be 0.
bool IsValidMethod(int method)
{
    return method == KGL_INPUT_WINDOWS || method == KGL_INPUT_DIRECTINPUT;
}

// SDL_SCANCODE_UNKNOWN is 0, which leaves 0 free to mean "any key" in KGLIsKeyPressed_SC.
bool IsValidScancode(int scancode)
{
    return scancode > SDL_SCANCODE_UNKNOWN && scancode < SDL_NUM_SCANCODES;
}

// Code 0 stands for "no code" in the scancode table, and 255 is the last index of the arrays kept
// per code.
bool IsValidCode(int code)
{
    return code >= 1 && code <= 255;
}

// Adds in 64 bits and then clamps, so INT32_MAX plus 5 stays INT32_MAX instead of wrapping to a
// negative number. Callers pass steps that fit in 32 bits or just over.
int32_t SaturatingAdd(int32_t a, int64_t b)
{
    int64_t sum = int64_t(a) + b;
    if (sum > INT32_MAX)
        return INT32_MAX;
    if (sum < INT32_MIN)
        return INT32_MIN;
    return int32_t(sum);
}

// Reports a "once" press a single time.
int TakePending(uint8_t& pending)
{
    int pressed = pending;
    pending = 0;
    return pressed;
}

// Clears both views together, because the counts in codeHeld must match the keys marked in
// scanDown. Pending presses stay, so a "once" key struck just before the focus went is still
// reported.
void ReleaseAllKeys()
{
    std::memset(g_Keyboard.scanDown, 0, sizeof(g_Keyboard.scanDown));
    std::memset(g_Keyboard.codeHeld, 0, sizeof(g_Keyboard.codeHeld));
}

void DropPendingPresses()
{
    std::memset(g_Keyboard.scanPending, 0, sizeof(g_Keyboard.scanPending));
    std::memset(g_Keyboard.codePending, 0, sizeof(g_Keyboard.codePending));
}

void ReleaseAllButtons()
{
    KGLMouseState_t& state = g_Mouse.state;
    state.iLeft = state.iMiddle = state.iRight = state.iX1 = state.iX2 = 0;
}

// Turns key events into changes of state for both views. Auto-repeat is dropped, since a held key
// must not count as a series of presses.
void OnKey(const SDL_KeyboardEvent& key, bool down)
{
    int scancode = key.keysym.scancode;
    if (!g_Keyboard.iMethod || key.repeat || !IsValidScancode(scancode))
        return;
    // An event that changes nothing must not touch the counts. Suppose left Alt is held while the
    // focus is lost, and right Alt is pressed afterwards: the late release of left Alt would
    // otherwise lower the count from 1 to 0 with right Alt still down.
    if (bool(g_Keyboard.scanDown[scancode]) == down)
        return;
    g_Keyboard.scanDown[scancode] = down;
    int code = kKeyTables.codeOfScancode[size_t(scancode)];
    if (down)
    {
        g_Keyboard.scanPending[scancode] = 1;
        // Left Alt and then right Alt take the count to 1 and 2 but leave a single pending press.
        // Releasing one of them brings it back to 1, so KGL_KEY_ALT still reads as held.
        if (code && g_Keyboard.codeHeld[code]++ == 0)
            g_Keyboard.codePending[code] = 1;
    }
    else if (code && g_Keyboard.codeHeld[code] > 0)
    {
        --g_Keyboard.codeHeld[code];
    }
}

void OnMouseButton(const SDL_MouseButtonEvent& button, bool down)
{
    KGLMouseState_t& state = g_Mouse.state;
    int32_t value = down ? 1 : 0;
    switch (button.button)
    {
    case SDL_BUTTON_LEFT: state.iLeft = value; break;
    case SDL_BUTTON_MIDDLE: state.iMiddle = value; break;
    case SDL_BUTTON_RIGHT: state.iRight = value; break;
    case SDL_BUTTON_X1: state.iX1 = value; break;
    case SDL_BUTTON_X2: state.iX2 = value; break;
    default: break;
    }
}

void OnMouseMotion(const SDL_MouseMotionEvent& motion)
{
    KGLMouseState_t& state = g_Mouse.state;
    state.iX = motion.x;
    state.iY = motion.y;
    // The position is already stored at this point, so a warp moves the pointer without adding a
    // delta. Motion that ends elsewhere still counts in full, and the flag waits until an event
    // lands exactly on the target.
    if (g_Mouse.bWarpPending && motion.x == g_Mouse.iWarpX && motion.y == g_Mouse.iWarpY)
    {
        g_Mouse.bWarpPending = false;
        return;
    }
    state.iDeltaX = SaturatingAdd(state.iDeltaX, motion.xrel);
    state.iDeltaY = SaturatingAdd(state.iDeltaY, motion.yrel);
}

// SDL counts the starts of a subsystem, so keyboard and mouse each hold a reference of their own
// and each gives back one when it shuts down.
int StartEvents()
{
    return SDL_InitSubSystem(SDL_INIT_EVENTS) == 0 ? 0 : 1;
}
} // namespace

void KGLInputHandleEvent(const SDL_Event& event)
{
    // Mouse events are filtered here, whereas OnKey checks the keyboard's method itself.
    bool mouseOn = g_Mouse.iMethod != 0;
    switch (event.type)
    {
    case SDL_KEYDOWN: OnKey(event.key, true); break;
    case SDL_KEYUP: OnKey(event.key, false); break;
    case SDL_MOUSEMOTION:
        if (mouseOn)
            OnMouseMotion(event.motion);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (mouseOn)
            OnMouseButton(event.button, event.type == SDL_MOUSEBUTTONDOWN);
        break;
    case SDL_MOUSEWHEEL:
        if (mouseOn)
        {
            // A flipped wheel reports the opposite sign, which is turned back here. Widening
            // before the negation keeps even INT32_MIN from overflowing.
            int64_t steps = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -int64_t(event.wheel.y)
                                                                            : int64_t(event.wheel.y);
            g_Mouse.state.iWheel = SaturatingAdd(g_Mouse.state.iWheel, steps);
        }
        break;
    case SDL_WINDOWEVENT:
        // Releases that happen while another window has the focus never arrive.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
        {
            // Without this, a key or button let go in another window would read as held until it
            // was pressed and released again.
            ReleaseAllKeys();
            ReleaseAllButtons();
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Keyboard

int KGLInitializeKeyboard(int method)
{
    if (!IsValidMethod(method))
        return 1;
    // Only the first start takes a reference to the event subsystem. Changing the method while
    // running takes none, which keeps the single SDL_QuitSubSystem in KGLDeInitializeKeyboard in
    // balance.
    if (!g_Keyboard.iMethod && StartEvents() != 0)
        return 1;
    g_Keyboard.iMethod = method;
    return 0;
}

void KGLDeInitializeKeyboard()
{
    if (!g_Keyboard.iMethod)
        return;
    // The "once" switches are not reset, so they still apply after the keyboard is initialised
    // again.
    g_Keyboard.iMethod = 0;
    ReleaseAllKeys();
    DropPendingPresses();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

int KGLGetKeyboardMethod()
{
    return g_Keyboard.iMethod;
}

// With "once" on, reading uses up the press: the first call gives 1 and later calls give 0 until
// the key has been released and struck again. With it off, the result is simply whether the key is
// held.
int KGLIsKeyPressed(int code)
{
    if (code == KGL_KEY_ANY)
        return KGLIsAnyKeyPressed();
    if (!IsValidCode(code))
        return 0;
    if (g_Keyboard.codeOnce[code])
        return TakePending(g_Keyboard.codePending[code]);
    return g_Keyboard.codeHeld[code] ? 1 : 0;
}

// Looks at held keys only and uses up no pending press. Keys without a key code go unnoticed here,
// though KGLIsAnyKeyPressed_SC does see them.
int KGLIsAnyKeyPressed()
{
    for (int code = 1; code <= 255; ++code)
        if (g_Keyboard.codeHeld[code])
            return 1;
    return 0;
}

int KGLKeyOnce(int code, int on)
{
    if (!IsValidCode(code))
        return -1;
    uint8_t wanted = on ? 1 : 0;
    // Switching on starts from the present state: a key that is held counts as one unreported
    // press, and an old press that has ended is forgotten. Repeating the call while the mode is on
    // keeps a waiting press.
    if (wanted && !g_Keyboard.codeOnce[code])
        g_Keyboard.codePending[code] = g_Keyboard.codeHeld[code] ? 1 : 0;
    g_Keyboard.codeOnce[code] = wanted;
    return 0;
}

int KGLIsKeyOnce(int code)
{
    return IsValidCode(code) ? g_Keyboard.codeOnce[code] : 0;
}

int KGLIsKeyPressed_SC(int scancode)
{
    // Has to come before the range check, which rejects 0.
    if (scancode == 0)
        return KGLIsAnyKeyPressed_SC();
    if (!IsValidScancode(scancode))
        return 0;
    if (g_Keyboard.scanOnce[scancode])
        return TakePending(g_Keyboard.scanPending[scancode]);
    return g_Keyboard.scanDown[scancode];
}

int KGLIsAnyKeyPressed_SC()
{
    for (int scancode = 1; scancode < SDL_NUM_SCANCODES; ++scancode)
        if (g_Keyboard.scanDown[scancode])
            return 1;
    return 0;
}

int KGLKeyOnce_SC(int scancode, int on)
{
    if (!IsValidScancode(scancode))
        return -1;
    uint8_t wanted = on ? 1 : 0;
    // scanDown holds just 0 or 1 and can be copied as it is, unlike the count in codeHeld.
    if (wanted && !g_Keyboard.scanOnce[scancode])
        g_Keyboard.scanPending[scancode] = g_Keyboard.scanDown[scancode];
    g_Keyboard.scanOnce[scancode] = wanted;
    return 0;
}

int KGLIsKeyOnce_SC(int scancode)
{
    return IsValidScancode(scancode) ? g_Keyboard.scanOnce[scancode] : 0;
}

// Gives 0 both for a scancode out of range and for one that has no key code.
int KGLGetKeyCodeForScancode(int scancode)
{
    return IsValidScancode(scancode) ? kKeyTables.codeOfScancode[size_t(scancode)] : 0;
}

// Points at 256 constant entries indexed by key code. They last as long as the program and must
// not be freed.
const KGLKey_t* KGLGetKeyTable()
{
    return kKeyTables.keys.data();
}

// ---------------------------------------------------------------------------------------------------
// Mouse

int KGLInitializeMouse(int value, int method)
{
    (void)value;
    if (!IsValidMethod(method))
        return 1;
    // As with the keyboard, only the first start takes a reference to the event subsystem.
    if (!g_Mouse.iMethod && StartEvents() != 0)
        return 1;
    g_Mouse.iMethod = method;
    return 0;
}

void KGLDeInitializeMouse()
{
    if (!g_Mouse.iMethod)
        return;
    g_Mouse.iMethod = 0;
    ReleaseAllButtons();
    // The last position is kept; only movement, wheel and buttons are cleared.
    g_Mouse.state.iDeltaX = g_Mouse.state.iDeltaY = g_Mouse.state.iWheel = 0;
    g_Mouse.bWarpPending = false;
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

int KGLGetMouseMethod()
{
    return g_Mouse.iMethod;
}

void KGLGetMouse(KGLMouseState_t* state)
{
    if (!state)
        return;
    *state = g_Mouse.state;
    // Movement is handed out once, so a second call with no events in between gets zero deltas.
    // Two independent readers would therefore split the movement between them.
    g_Mouse.state.iDeltaX = g_Mouse.state.iDeltaY = g_Mouse.state.iWheel = 0;
}

void KGLSetMousePosition(int x, int y)
{
    // Stored even when there is no window to warp in, so KGLGetMouse gives the new position at
    // once.
    g_Mouse.state.iX = x;
    g_Mouse.state.iY = y;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    if (SDL_Window* window = SDL_GetMouseFocus())
    {
        // The target is noted before the warp so that OnMouseMotion can recognise the event it
        // causes.
        g_Mouse.bWarpPending = true;
        g_Mouse.iWarpX = x;
        g_Mouse.iWarpY = y;
        SDL_WarpMouseInWindow(window, x, y);
    }
}

// A null text empties the clipboard text. The result is 0 on success and -1 on failure.
int KGLSetClipboardText(const char* text)
{
    return SDL_SetClipboardText(text ? text : "") == 0 ? 0 : -1;
}

// Returns the number of bytes copied, without the terminator. With a size of 4 and "hello" on the
// clipboard, the buffer gets "hel" and the result is 3.
int KGLGetClipboardText(char* buffer, int size)
{
    if (!buffer || size < 1)
        return 0;
    buffer[0] = '\0';
    if (!SDL_HasClipboardText())
        return 0;
    char* text = SDL_GetClipboardText();
    if (!text)
        return 0;
    const size_t length = std::min(std::strlen(text), size_t(size - 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    // SDL allocated the text, so SDL has to free it.
    SDL_free(text);
    return int(length);
}
