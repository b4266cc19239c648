/*
 * Starts and stops the SDL subsystems under the window layer, pumps events and shows or logs
 * messages. KGLInitialize takes one reference to the subsystems and KGLDeInitialize gives it back.
 * KGLProcessMessage needs only the event subsystem: it empties the queue, notes requests to close,
 * updates the input state and then calls the window hook. Hooks, title and close flag are plain
 * globals without locking.
 */
#include "kglinternal.hpp"

#include <kesto/kestomessage.hpp>
#include <kesto/kgl.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
KGLTimerHook g_pTimerHook = nullptr;
bool g_bWantClose = false;

// The window layer: running between KGLInitialize and KGLDeInitialize.
constexpr Uint32 kLayerSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER;
bool g_bLayerRunning = false;
KGLWindowHook g_pWindowHook = nullptr;
int g_iQuitBehaviour = 0;
char g_szWindowTitle[256] = "";

bool EnvironmentIs(const char* name, const char* value)
{
    const char* setting = std::getenv(name);
    return setting && std::strcmp(setting, value) == 0;
}
} // namespace

uint32_t KGLGetTimer()
{
    return g_pTimerHook ? g_pTimerHook() : SDL_GetTicks();
}

// Returns the previous hook so that a caller can put it back; passing null returns to SDL's own
// clock.
KGLTimerHook KGLSetTimerHook(KGLTimerHook hook)
{
    KGLTimerHook previous = g_pTimerHook;
    g_pTimerHook = hook;
    return previous;
}

void KGLLogInit()
{
    // Standard error needs no set-up; the call is kept so the engine's order of calls holds.
}

void KGLLogPrint(const char* text)
{
    // Printing is on by default, and only the exact value "0" turns it off.
    if (!text || EnvironmentIs("KESTO_LOG_WINDOW", "0"))
        return;
    std::fputs(text, stderr);
}

bool KGLCanShowDialogs()
{
    if (EnvironmentIs("KESTO_NO_DIALOGS", "1") || !SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    // These drivers have no visible screen, so nobody could answer a box.
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)
        return false;
    return SDL_GL_GetCurrentWindow() != nullptr || SDL_GetKeyboardFocus() != nullptr;
}

void KGLErrorMessage(const char* text, const char* caption)
{
    const char* safeText = text ? text : "";
    const char* safeCaption = caption ? caption : "";
    // If the box fails to open, control falls through and the message goes to standard error
    // instead.
    if (KGLCanShowDialogs() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, safeCaption, safeText, SDL_GetKeyboardFocus()) == 0)
        return;
    size_t length = std::strlen(safeText);
    bool endsInNewline = length > 0 && safeText[length - 1] == '\n';
    std::fprintf(stderr, "%s: %s%s", safeCaption, safeText, endsInNewline ? "" : "\n");
}

int KGLInitialize(const char* title, const char* windowClass, KGLWindowHook hook)
{
    (void)windowClass;
    // Stopping a running layer first keeps it at one reference, which a single KGLDeInitialize can
    // release.
    if (g_bLayerRunning)
        KGLDeInitialize();
    if (SDL_InitSubSystem(kLayerSubsystems) != 0)
    {
        KestoMessage(KESTO_MSG_WARNING, "KGLInitialize: the video driver could not start (%s)",
                     SDL_GetError());
        return 1;
    }
    g_bLayerRunning = true;
    g_pWindowHook = hook;
    g_bWantClose = false;
    // Titles longer than 255 bytes are cut to fit, and a null title becomes empty.
    std::snprintf(g_szWindowTitle, sizeof(g_szWindowTitle), "%s", title ? title : "");
    return 0;
}

void KGLDeInitialize()
{
    if (!g_bLayerRunning)
        return;
    g_bLayerRunning = false;
    g_pWindowHook = nullptr;
    SDL_QuitSubSystem(kLayerSubsystems);
}

bool KGLIsInitialized()
{
    return g_bLayerRunning;
}

void KGLSetQuitBehaviour(int behaviour)
{
    g_iQuitBehaviour = behaviour;
}

const char* KGLGetWindowTitle()
{
    return g_szWindowTitle;
}

bool KGLWantClose()
{
    return g_bWantClose;
}

void KGLProcessMessage()
{
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event))
    {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
            g_bWantClose = true;
        // The input state is updated first, so a hook that asks for keys or buttons sees this
        // event already applied.
        KGLInputHandleEvent(event);
        // Tested for each event, because a hook may call KGLDeInitialize and so clear the pointer.
        // The event lives on this stack frame and is valid only during the call.
        if (g_pWindowHook)
            g_pWindowHook(SDL_GL_GetCurrentWindow(), event.type, 0, reinterpret_cast<intptr_t>(&event));
    }
}

void* KGLGetCurrentWindow()
{
    return SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GL_GetCurrentWindow() : nullptr;
}

void* KGLGetCurrentContext()
{
    return SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GL_GetCurrentContext() : nullptr;
}

bool KGLMakeCurrent(void* window, void* context)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), static_cast<SDL_GLContext>(context)) == 0;
}
