// Serves the engine's start and stop and the frame's buffer swap: the video service.
#include <engine/qelapidisplay.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivideo.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>

#include <kesto/vvideo.hpp>

int QelVideo_cl::Init(const char* windowTitle, const char* windowClassName, KGLWindowHook hook)
{
    int result = KGLInitialize(windowTitle, windowClassName, hook);
    if (result != 0)
        return 0;
    m_bInitialized = true;
    KGLSetQuitBehaviour(0);
    Quelta::Error.SystemMessage("Initialising video driver: %d", result);
    return VVideo::InitializeOpenGL();
}

int QelVideo_cl::SetMode(VVideoConfig& mode)
{
    bool set = m_bInitialized && VVideo::InitializeScreen(mode);
    Quelta::Error.SystemMessage("Setting screen mode to x:%d / y:%d / frontbuffer bpp:%d / refresh:%d",
                                mode.m_iXRes, mode.m_iYRes, mode.m_iFrontBufferBpp, mode.m_iRefreshRate);
    Quelta::Error.SystemMessage(mode.m_bFullscreen ? "Screen Mode is fullscreen" : "Screen Mode is windowed");
    if (!set)
    {
        VVideo::RestoreScreen(mode.m_iRestoreMode);
        return 0;
    }
    m_CurrentConfig = mode;
    Quelta::Display.DefineViewport(mode.m_iXRes, mode.m_iYRes, mode.m_iXRes, mode.m_iYRes, 0, 0);
    StartTextureManager();
    InitOpenGLRenderer();
    return 1;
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

const GLExtensions_t& QelVideo_cl::GetGLExtensions() const
{
    return GLExtensions;
}
