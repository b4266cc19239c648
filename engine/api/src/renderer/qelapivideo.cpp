// Serves the engine's start and stop and the frame's buffer swap: the video service.
#include <engine/qelapidisplay.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapivideo.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vvideo.hpp>

// Brings up the window layer and OpenGL, sets and changes the screen mode, presents each frame and
// shuts everything down again. Init comes first: SetMode tries a screen only once m_bInitialized
// is set. m_CurrentConfig holds the accepted mode, which resolution changes, presenting and
// shutdown all read. SetMode puts up a new screen and starts the renderer and textures on it,
// while ChangeScreenResolution alters the running screen and goes back to the old settings when
// the new ones are refused.
int QelVideo_cl::Init(const char* windowTitle, const char* windowClassName, KGLWindowHook hook)
{
    int result = KGLInitialize(windowTitle, windowClassName, hook);
    if (result != 0)
        return 0;
    m_bInitialized = true;
    KGLSetQuitBehaviour(0);
    // A nonzero result has already returned, so the value logged here is 0, which is the window
    // layer's success code.
    Quelta::Error.SystemMessage("Initialising video driver: %d", result);
    return VVideo::InitializeOpenGL();
}

int QelVideo_cl::SetMode(VVideoConfig& mode)
{
    // The new mode is tried first: a refused one leaves the running screen, its OpenGL context, the
    // main render context and the fast geometry as they were. The window layer's new context shares
    // the textures and buffer objects of the old one.
    const bool replacing = m_bInitialized && VVideo::GetContext() != nullptr;
    // Without a successful Init no screen is tried, and the call ends in the same failure path as
    // a refused mode.
    const bool set = m_bInitialized && VVideo::InitializeScreen(mode);
    Quelta::Error.SystemMessage("Setting screen mode to x:%d / y:%d / frontbuffer bpp:%d / refresh:%d",
                                mode.m_iXRes, mode.m_iYRes, mode.m_iFrontBufferBpp, mode.m_iRefreshRate);
    Quelta::Error.SystemMessage(mode.m_bFullscreen ? "Screen Mode is fullscreen" : "Screen Mode is windowed");
    if (!set)
    {
        VVideo::RestoreScreen(mode.m_iRestoreMode);
        return 0;
    }
    // The flag was read before InitializeScreen ran, so it tells whether an older context existed.
    // The first mode set has nothing to release.
    if (replacing)
    {
        // The renderer starts again on the new context, with a main render context of its own.
        ReleaseFastGeometryForNewContext();
        if (g_MainContextHooks.pfnRelease)
            g_MainContextHooks.pfnRelease();
    }
    // Stored only after success, so after a refusal UpdateScreen and DeInit still work with the
    // configuration of the running screen.
    m_CurrentConfig = mode;
    Quelta::Display.DefineViewport(mode.m_iXRes, mode.m_iYRes, mode.m_iXRes, mode.m_iYRes, 0, 0);
    InitOpenGLRenderer();
    StartTextureManagerGraphics();
    return 1;
}

int QelVideo_cl::SetMode(int xRes, int yRes, long frontBufferBpp, long colorDepth, int fullscreen,
                         int ignored, int userValue, long refreshRate)
{
    (void)ignored;
    VVideoConfig mode;
    mode.m_iXRes = xRes;
    mode.m_iYRes = yRes;
    mode.m_iRefreshRate = int(refreshRate);
    mode.m_iFrontBufferBpp = int(frontBufferBpp);
    mode.m_iSecondBpp = int(frontBufferBpp);
    mode.m_bFullscreen = fullscreen != 0;
    VASSERT(colorDepth == 16 || colorDepth == 24 || colorDepth == 32);
    // Only 16 stays 16; a depth of 24 or 32 is stored as 32.
    mode.m_iColorDepth = colorDepth == 16 ? 16 : 32;
    mode.m_bDepthFlag = true;
    mode.m_bFlagA = false;
    mode.m_iValueA = 1;
    mode.m_iRestoreMode = 0;
    mode.m_bFlagB = false;
    mode.m_bFlagC = true;
    mode.m_iValueB = 0;
    mode.m_iUserValue = userValue;
    mode.m_iValueC = 0;
    return SetMode(mode);
}

int QelVideo_cl::ChangeScreenResolution(int xRes, int yRes, long refreshRate)
{
    // Keeps the present windowed or fullscreen state and changes only size and refresh rate.
    return ChangeScreenResolution(xRes, yRes, m_CurrentConfig.m_bFullscreen ? 1 : 0, refreshRate);
}

int QelVideo_cl::ChangeScreenResolution(int xRes, int yRes, int fullscreen, long refreshRate)
{
    int oldWidth = 0, oldHeight = 0;
    // Remembers whether an old size was really read, so that the way back below never sets the
    // context to the 0 x 0 defaults.
    const bool context = g_MainContextHooks.pfnGetSize && g_MainContextHooks.pfnGetSize(oldWidth, oldHeight);
    if (context && g_MainContextHooks.pfnSetSize)
        g_MainContextHooks.pfnSetSize(xRes, yRes);
    // m_CurrentConfig is changed in place before the attempt, so this copy is the only record of
    // the old settings.
    VVideoConfig saved = m_CurrentConfig;
    m_CurrentConfig.m_iXRes = xRes;
    m_CurrentConfig.m_iYRes = yRes;
    m_CurrentConfig.m_iRefreshRate = int(refreshRate);
    m_CurrentConfig.m_bFullscreen = fullscreen != 0;
    if (VVideo::ChangeScreenSettings(m_CurrentConfig))
    {
        Quelta::Display.DefineViewport(xRes, yRes, xRes, yRes, 0, 0);
        return 1;
    }
    if (!VVideo::ChangeScreenSettings(saved))
    {
        Quelta::Error.FatalError("Could not switch to new screen mode, and can't restore previous one!");
        return 0;
    }
    // The old screen is back: so are its configuration and the main context's size.
    m_CurrentConfig = saved;
    if (context && g_MainContextHooks.pfnSetSize)
        g_MainContextHooks.pfnSetSize(oldWidth, oldHeight);
    // The old screen works again, but the caller still gets 0 because the requested mode was not
    // set.
    return 0;
}

void QelVideo_cl::UpdateScreen()
{
    Quelta::Profiling.StartElementProfiling(kProfileUpdateScreen);
    ResetDebugQueue();
    VVideo::Present(m_CurrentConfig);
    Quelta::Profiling.StopElementProfiling(kProfileUpdateScreen);
}

void QelVideo_cl::DeInit()
{
    // The core has to be shut down before the video service, as the steps below take away its
    // context, geometry memory and textures.
    if (g_FrameState.m_bCoreInitialized)
        Quelta::Error.FatalError("Illegal operation: video deinitialized before quelta!");
    m_bInitialized = false;
    // The renderer's buffer objects go with the context.
    DeInitFastGeometryMemory();
    g_TextureManager.DeInit();
    VVideo::DeInitializeScreen(m_CurrentConfig);
    KGLDeInitialize();
    VVideo::DeInitializeOpenGL();
}

GLScreenInfo_t* QelVideo_cl::GetGLScreenInfo() const
{
    return &g_GLScreenInfo;
}

const GLExtensions_t& QelVideo_cl::GetGLExtensions() const
{
    return GLExtensions;
}

void QelVideo_cl::StartTextureManagerGraphics()
{
    StartTextureManager();
}
