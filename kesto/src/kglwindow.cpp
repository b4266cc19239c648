#include "kglinternal.hpp"

#include <kesto/kgl.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
KGLTimerHook g_pTimerHook = nullptr;
bool g_bWantClose = false;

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
    if (!text || EnvironmentIs("KESTO_LOG_WINDOW", "0"))
        return;
    std::fputs(text, stderr);
}

bool KGLCanShowDialogs()
{
    if (EnvironmentIs("KESTO_NO_DIALOGS", "1") || !SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)
        return false;
    return SDL_GL_GetCurrentWindow() != nullptr || SDL_GetKeyboardFocus() != nullptr;
}

void KGLErrorMessage(const char* text, const char* caption)
{
    const char* safeText = text ? text : "";
    const char* safeCaption = caption ? caption : "";
    if (KGLCanShowDialogs() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, safeCaption, safeText, SDL_GetKeyboardFocus()) == 0)
        return;
    size_t length = std::strlen(safeText);
    bool endsInNewline = length > 0 && safeText[length - 1] == '\n';
    std::fprintf(stderr, "%s: %s%s", safeCaption, safeText, endsInNewline ? "" : "\n");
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
        KGLInputHandleEvent(event);
    }
}
