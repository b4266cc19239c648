#include "kglinternal.hpp"

#include <kesto/kestomessage.hpp>
#include <kesto/vvideo.hpp>

#include <dlfcn.h>
#include <link.h>

namespace
{
SDL_Window* g_pWindow = nullptr;
SDL_GLContext g_pContext = nullptr;

// The OpenGL driver libraries that context creation loaded stay mapped for the life of the
// process: drivers keep process-wide state that does not survive being unloaded and loaded again
// (a second engine start), and unloading them at exit hides their allocations from leak checks.
int PinLoadedObject(dl_phdr_info* info, size_t, void*)
{
    if (info->dlpi_name && info->dlpi_name[0])
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

void CloseWindow()
{
    if (g_pContext)
    {
        SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(g_pContext);
        g_pContext = nullptr;
    }
    if (g_pWindow)
    {
        SDL_DestroyWindow(g_pWindow);
        g_pWindow = nullptr;
    }
}
} // namespace

int VVideo::InitializeOpenGL()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return 0;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    return 1;
}

void VVideo::DeInitializeOpenGL()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_GL_ResetAttributes();
}

bool VVideo::InitializeScreen(VVideoConfig& mode)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
    {
        KestoMessage(KESTO_MSG_WARNING, "InitializeScreen: the window layer is not running");
        return false;
    }
    if (mode.m_iXRes <= 0 || mode.m_iYRes <= 0)
    {
        KestoMessage(KESTO_MSG_WARNING, "InitializeScreen: invalid screen size %d x %d", mode.m_iXRes,
                     mode.m_iYRes);
        return false;
    }
    // The running mode stays until the new one exists: its context is current, so the new context
    // joins its share group.
    SDL_Window* const oldWindow = g_pWindow;
    SDL_GLContext const oldContext = g_pContext;
    if (oldContext)
        SDL_GL_MakeCurrent(oldWindow, oldContext);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, oldContext ? 1 : 0);
    int bits = mode.m_iColorDepth == 16 ? 5 : 8;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, bits);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, mode.m_iColorDepth == 16 ? 6 : 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, bits);
    Uint32 flags = SDL_WINDOW_OPENGL | (mode.m_bFullscreen ? SDL_WINDOW_FULLSCREEN : 0);
    SDL_Window* window = SDL_CreateWindow(mode.m_sWindowTitle.GetSafeStr(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, mode.m_iXRes, mode.m_iYRes, flags);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!context)
    {
        KestoMessage(KESTO_MSG_WARNING,
                     window ? "InitializeScreen: no OpenGL context (%s)" : "InitializeScreen: no window (%s)",
                     SDL_GetError());
        if (window)
            SDL_DestroyWindow(window);
        if (oldContext)
            SDL_GL_MakeCurrent(oldWindow, oldContext);
        return false;
    }
    CloseWindow();
    g_pWindow = window;
    g_pContext = context;
    SDL_GL_MakeCurrent(g_pWindow, g_pContext);
    dl_iterate_phdr(PinLoadedObject, nullptr);
    return true;
}

void VVideo::RestoreScreen(int restoreMode)
{
    // A refused mode never touched the running window, which keeps its settings.
    (void)restoreMode;
}

bool VVideo::ChangeScreenSettings(VVideoConfig& mode)
{
    if (!g_pWindow || mode.m_iXRes <= 0 || mode.m_iYRes <= 0)
        return false;
    if (SDL_SetWindowFullscreen(g_pWindow, mode.m_bFullscreen ? SDL_WINDOW_FULLSCREEN : 0) != 0)
        return false;
    SDL_SetWindowSize(g_pWindow, mode.m_iXRes, mode.m_iYRes);
    return true;
}

void VVideo::Present(VVideoConfig& mode)
{
    (void)mode;
    if (g_pWindow)
        SDL_GL_SwapWindow(g_pWindow);
}

void VVideo::DeInitializeScreen(VVideoConfig& mode)
{
    (void)mode;
    CloseWindow();
}

void* VVideo::GetWindow()
{
    return g_pWindow;
}

void* VVideo::GetContext()
{
    return g_pContext;
}
