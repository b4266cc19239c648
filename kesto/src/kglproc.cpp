// Entry points of the current OpenGL context, the window-system entry points the renderer asks for,
// and the Abort, Retry, Ignore box.
#include "kglinternal.hpp"

#include <kesto/kgl.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Holds the text behind the pointer that WglGetExtensionsString returns. The next call rebuilds
// it, so callers must not keep the old pointer.
std::string g_sWglExtensions;

// Derives the list from what the current OpenGL context supports at the time of the call, so it
// can differ between contexts. Each name ends in a space.
const char* WglGetExtensionsString(void* window)
{
    (void)window;
    g_sWglExtensions.clear();
    if (!SDL_GL_GetCurrentContext())
        return "";
    if (SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object") ||
        SDL_GL_ExtensionSupported("GL_EXT_framebuffer_object"))
    {
        // The names for rendering to a texture depend on framebuffer objects; the depth and
        // rectangle variants each need a texture extension as well.
        g_sWglExtensions += "WGL_ARB_pixel_format WGL_ARB_pbuffer WGL_ARB_render_texture ";
        if (SDL_GL_ExtensionSupported("GL_ARB_depth_texture"))
            g_sWglExtensions += "WGL_NV_render_depth_texture ";
        if (SDL_GL_ExtensionSupported("GL_ARB_texture_rectangle") ||
            SDL_GL_ExtensionSupported("GL_EXT_texture_rectangle"))
            g_sWglExtensions += "WGL_NV_render_texture_rectangle ";
    }
    // The interval can be set when setting the current one again succeeds.
    if (SDL_GL_SetSwapInterval(SDL_GL_GetSwapInterval()) == 0)
        g_sWglExtensions += "WGL_EXT_swap_control ";
    return g_sWglExtensions.c_str();
}

int WglSwapInterval(int interval)
{
    // SDL reports success as 0, while callers of the wgl function expect a nonzero value.
    return SDL_GL_SetSwapInterval(interval) == 0 ? 1 : 0;
}

int WglGetSwapInterval()
{
    return SDL_GL_GetSwapInterval();
}
} // namespace

void* KGLGetProcAddress(const char* name)
{
    if (!name || !SDL_WasInit(SDL_INIT_VIDEO))
        return nullptr;
    // Names starting with "wgl" are never passed on to SDL. One that is not emulated here gives
    // null, which tells the renderer that it is absent.
    if (std::strncmp(name, "wgl", 3) == 0)
    {
        if (std::strcmp(name, "wglGetExtensionsStringARB") == 0)
            return reinterpret_cast<void*>(&WglGetExtensionsString);
        if (std::strcmp(name, "wglSwapIntervalEXT") == 0)
            return reinterpret_cast<void*>(&WglSwapInterval);
        if (std::strcmp(name, "wglGetSwapIntervalEXT") == 0)
            return reinterpret_cast<void*>(&WglGetSwapInterval);
        return nullptr;
    }
    return SDL_GL_GetProcAddress(name);
}

int KGLAskAbortRetryIgnore(const char* text, const char* caption)
{
    if (!KGLCanShowDialogs())
        return KGL_BOX_ABORT;
    // Return and Escape both choose Ignore, whereas a box that cannot be shown counts as Abort.
    const SDL_MessageBoxButtonData buttons[] = {
        {0, KGL_BOX_ABORT, "Abort"},
        {0, KGL_BOX_RETRY, "Retry"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, KGL_BOX_IGNORE,
         "Ignore"},
    };
    SDL_MessageBoxData data = {};
    data.flags = SDL_MESSAGEBOX_ERROR;
    data.title = caption ? caption : "";
    data.message = text ? text : "";
    data.numbuttons = 3;
    data.buttons = buttons;
    int answer = KGL_BOX_ABORT;
    // SDL sets a negative answer when the box is closed without a button being chosen.
    if (SDL_ShowMessageBox(&data, &answer) != 0 || answer < 0)
        return KGL_BOX_ABORT;
    return answer;
}

bool KGLIsDebuggerAttached()
{
    // Linux describes the process in this file. On a system without it the open fails and the
    // answer is false.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof(line), status))
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            int pid = 0;
            // The number is the process id of the tracer, and 0 means none: "TracerPid: 0" gives
            // false and "TracerPid: 1234" gives true.
            attached = std::sscanf(line + 10, "%d", &pid) == 1 && pid != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}
