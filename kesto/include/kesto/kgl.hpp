// The library's window-state, input, timer, log-window and error-box functions, over SDL2.
//
// One input path serves both input methods: 1 (window messages) and 2 (DirectInput) are accepted
// and behave the same. Keyboard and mouse state changes only inside KGLProcessMessage, which drains
// the SDL event queue; nothing needs a window, so headless runs feed events with SDL_PushEvent.
#pragma once

#include "kestobase.hpp"

// ---------------------------------------------------------------------------------------------------
// Timer

// Milliseconds of a monotonic clock; unsigned 32-bit, so differences stay right across the wrap.
uint32_t KGLGetTimer();

// Replaces the clock behind KGLGetTimer (null restores SDL's); returns the previous hook or null.
// Lets tests step time by hand.
using KGLTimerHook = uint32_t (*)();
KGLTimerHook KGLSetTimerHook(KGLTimerHook hook);

// ---------------------------------------------------------------------------------------------------
// Random numbers

// The 15-bit generator every engine use of random numbers shares: 0..32767 per call. The state steps
// as state * 1103515245 + 12345 (mod 2^32); the result is bits 16..30 of the new state. The state is
// 1 until the first KGLSRand.
int KGLRand();
void KGLSRand(uint32_t seed);

// ---------------------------------------------------------------------------------------------------
// Log window, error box, dialogs

// The log window is standard error. KESTO_LOG_WINDOW=0 silences it.
void KGLLogInit();
void KGLLogPrint(const char* text);

// Shows an error box and waits for it to be closed, when dialogs are possible; otherwise writes
// "caption: text" to standard error and returns at once.
void KGLErrorMessage(const char* text, const char* caption);

// True when a real window exists and dialogs are allowed: never under the "offscreen" and "dummy"
// video drivers, nor with KESTO_NO_DIALOGS=1.
bool KGLCanShowDialogs();

// ---------------------------------------------------------------------------------------------------
// Window layer and window state

// Called with every event the message pump takes: (window, SDL event type, 0, the SDL_Event*).
using KGLWindowHook = void (*)(void* window, unsigned message, unsigned wParam, intptr_t lParam);

// Starts the window layer (SDL's video, event and timer subsystems) for a window with this title;
// the class name is accepted and not used. 0 on success, non-zero when SDL cannot start (the
// reason goes to the message hook as a warning). Clears the close request of an earlier window.
int KGLInitialize(const char* title, const char* windowClass, KGLWindowHook hook);
// Stops what KGLInitialize started; does nothing when the layer is not running.
void KGLDeInitialize();
bool KGLIsInitialized();
// 0: closing the window only raises KGLWantClose (the engine's setting). Other values are kept
// and behave the same: the layer never ends the process on its own.
void KGLSetQuitBehaviour(int behaviour);
// The title given to KGLInitialize.
const char* KGLGetWindowTitle();

// True once the window was asked to close (or the process got a quit request). Stays set until the
// next KGLInitialize.
bool KGLWantClose();

// The message pump: drains pending events into the keyboard, mouse and close state and hands each
// to the window hook. Does nothing while SDL's event subsystem is not running.
void KGLProcessMessage();

// The window and OpenGL context current on this thread (SDL_Window*, SDL_GLContext), null for none,
// and switching between them. These stand in for the device-context and render-context handles.
void* KGLGetCurrentWindow();
void* KGLGetCurrentContext();
// False when SDL cannot make the pair current.
bool KGLMakeCurrent(void* window, void* context);

// The address of an OpenGL or window-system entry point of the current context, or null. The
// window-system names the renderer asks for are served by the layer itself over SDL:
// "wglGetExtensionsStringARB" (const char* (void* window)) lists WGL_ARB_pixel_format,
// WGL_ARB_pbuffer and WGL_ARB_render_texture when the context has framebuffer objects (with
// WGL_NV_render_depth_texture and WGL_NV_render_texture_rectangle for depth and rectangle textures),
// and WGL_EXT_swap_control when the swap interval can be set; "wglSwapIntervalEXT" (int (int)) and
// "wglGetSwapIntervalEXT" (int ()) set and read it. Other WGL names give null.
void* KGLGetProcAddress(const char* name);

// The answers of KGLAskAbortRetryIgnore.
enum KGLBoxAnswer_e
{
    KGL_BOX_ABORT = 3,
    KGL_BOX_RETRY = 4,
    KGL_BOX_IGNORE = 5
};
// Shows a box with Abort, Retry and Ignore buttons and returns the answer; Abort when no dialog
// can be shown (KGLCanShowDialogs) or the box fails.
int KGLAskAbortRetryIgnore(const char* text, const char* caption);
// True while a debugger is attached to the process.
bool KGLIsDebuggerAttached();

// ---------------------------------------------------------------------------------------------------
// Keyboard. Key codes are 1..255, 0 meaning "any key"; the _SC forms take SDL scancodes.

enum KGLInputMethod_e
{
    KGL_INPUT_WINDOWS = 1,
    KGL_INPUT_DIRECTINPUT = 2
};

// The key codes with a fixed key. Digits and letters are their ASCII codes ('0'..'9', 'A'..'Z');
// docs/platform.md lists every code.
enum KGLKeyCode_e
{
    KGL_KEY_ANY = 0,
    KGL_KEY_LSHIFT = 2,
    KGL_KEY_RSHIFT = 3,
    KGL_KEY_LCTRL = 4,
    KGL_KEY_RCTRL = 5,
    KGL_KEY_ALT = 6, // either Alt key: the modifier of the engine's hot keys
    KGL_KEY_BACKSPACE = 8,
    KGL_KEY_TAB = 9,
    KGL_KEY_ENTER = 13, // main and keypad Enter
    KGL_KEY_PAUSE = 19,
    KGL_KEY_CAPSLOCK = 20,
    KGL_KEY_DELETE = 22,
    KGL_KEY_HOME = 23,
    KGL_KEY_END = 24,
    KGL_KEY_PAGEUP = 25,
    KGL_KEY_PAGEDOWN = 26,
    KGL_KEY_ESCAPE = 27,
    KGL_KEY_UP = 28,
    KGL_KEY_DOWN = 29,
    KGL_KEY_LEFT = 30,
    KGL_KEY_RIGHT = 31,
    KGL_KEY_SPACE = 32,
    KGL_KEY_CONSOLE = 36, // the key left of "1"
    KGL_KEY_PRINTSCREEN = 44,
    KGL_KEY_LGUI = 91,
    KGL_KEY_RGUI = 92,
    KGL_KEY_MENU = 93,
    KGL_KEY_KP_PERIOD = 96, // keypad "." (Delete)
    KGL_KEY_INSERT = 97,    // Insert and keypad 0
    KGL_KEY_KP_1 = 98,      // keypad 1..9 are 98..106
    KGL_KEY_KP_9 = 106,
    KGL_KEY_KP_MULTIPLY = 107,
    KGL_KEY_KP_PLUS = 108,
    KGL_KEY_KP_MINUS = 109,
    KGL_KEY_KP_DIVIDE = 111,
    KGL_KEY_F1 = 112, // F1..F12 are 112..123, F13..F24 are 124..135
    KGL_KEY_F5 = 116,
    KGL_KEY_F6 = 117,
    KGL_KEY_F7 = 118,
    KGL_KEY_F8 = 119,
    KGL_KEY_F9 = 120,
    KGL_KEY_F12 = 123,
    KGL_KEY_F24 = 135,
    KGL_KEY_NUMLOCK = 144,
    KGL_KEY_SCROLLLOCK = 145,
    KGL_KEY_CONSOLE2 = 148, // the ISO key beside the left Shift
    KGL_KEY_SEMICOLON = 186,
    KGL_KEY_EQUALS = 187,
    KGL_KEY_COMMA = 188,
    KGL_KEY_MINUS = 189,
    KGL_KEY_PERIOD = 190,
    KGL_KEY_SLASH = 191,
    KGL_KEY_LEFTBRACKET = 219,
    KGL_KEY_BACKSLASH = 220,
    KGL_KEY_RIGHTBRACKET = 221,
    KGL_KEY_APOSTROPHE = 222
};

// 0 on success; non-zero for a method other than 1 or 2 or when SDL's events cannot start.
int KGLInitializeKeyboard(int method);
void KGLDeInitializeKeyboard();
// The method given to the running keyboard, 0 while it is not initialised.
int KGLGetKeyboardMethod();

// Non-zero while the key is down; 0 for codes outside 0..255 (0 asks for any key). A key set to
// "once" reports each physical press a single time, even a press released before the query.
int KGLIsKeyPressed(int code);
int KGLIsAnyKeyPressed();
// Switches "once" for a code (1..255); 0 on success, -1 for an invalid code. Switching it on while
// the key is held lets the current press be reported once.
int KGLKeyOnce(int code, int on);
int KGLIsKeyOnce(int code);

int KGLIsKeyPressed_SC(int scancode);
int KGLIsAnyKeyPressed_SC();
int KGLKeyOnce_SC(int scancode, int on);
int KGLIsKeyOnce_SC(int scancode);

// The key code an SDL scancode maps to, 0 for none.
int KGLGetKeyCodeForScancode(int scancode);

// Characters a key types on a US layout; 0 types nothing.
struct KGLKey_t
{
    char cNormal;
    char cShifted;
};
// 256 records, indexed by key code.
const KGLKey_t* KGLGetKeyTable();

// The system clipboard, text only. KGLSetClipboardText returns 0 on success; KGLGetClipboardText
// copies at most size - 1 bytes of the clipboard's text into the buffer, zero-terminated, and returns
// the number copied (0 when the clipboard holds no text or cannot be read).
int KGLSetClipboardText(const char* text);
int KGLGetClipboardText(char* buffer, int size);

// ---------------------------------------------------------------------------------------------------
// Mouse

// 12 x int32. Positions in window pixels; deltas and the wheel add up what happened since the
// previous KGLGetMouse; buttons are 1 while held.
struct KGLMouseState_t
{
    int32_t iX, iY;
    int32_t iDeltaX, iDeltaY;
    int32_t iLeft, iMiddle, iRight;
    int32_t iWheel;
    int32_t iX1, iX2;
    int32_t iReserved[2];
};
static_assert(sizeof(KGLMouseState_t) == 48, "the mouse record is 12 32-bit values");

// 0 on success; the value is accepted and not used. The cursor is neither grabbed nor hidden.
int KGLInitializeMouse(int value, int method);
void KGLDeInitializeMouse();
int KGLGetMouseMethod();
// Fills the record and starts new delta and wheel sums.
void KGLGetMouse(KGLMouseState_t* state);
// Moves the pointer (within the focused window, if any) without producing a delta.
void KGLSetMousePosition(int x, int y);
