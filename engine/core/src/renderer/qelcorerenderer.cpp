#include <renderer/qelcorerenderer.hpp>

#include <frame/qelcoremain.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vassert.hpp>

#include <GL/gl.h>

RendererCoreState g_RendererCore;
int32_t g_iFrameTriangleCount = 0;
bool g_bRenderToTextureInProgress = false;
uint32_t g_iRenderToTextureQueueFrame = 0;

namespace
{
float g_fClearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};

const char* DriverString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}
} // namespace

void InitOpenGLRenderer()
{
    Quelta::Error.SystemMessage("Initializing OpenGL rendering subsystem");
    Quelta::Error.SystemMessage("Setting initial Renderer States");
    Quelta::Error.SystemMessage("Vendor: %s", DriverString(GL_VENDOR));
    Quelta::Error.SystemMessage("Renderer: %s", DriverString(GL_RENDERER));
    Quelta::Error.SystemMessage("Driver Version: %s", DriverString(GL_VERSION));
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glDisable(GL_CULL_FACE);
    QelRenderContext_cl::CreateMainRenderContext();
}

void ProcessRenderToTextureQueue()
{
    g_iRenderToTextureQueueFrame = g_iFrameCounter;
}

void SetClearColor()
{
    const RendererCoreState& core = g_RendererCore;
    const QelWorld_cl& world = Quelta::World;
    if (world.IsDepthFogEnabled() && core.eClearScreenMode == QEL_CLEARSCREEN_FOGCOLOR)
    {
        const VColorRef fogColor = world.GetFogColor();
        g_fClearColor[0] = fogColor.r / 256.0f;
        g_fClearColor[1] = fogColor.g / 256.0f;
        g_fClearColor[2] = fogColor.b / 256.0f;
        g_fClearColor[3] = 0.25f;
    }
    else if (core.eClearScreenMode == QEL_CLEARSCREEN_COLOR ||
             core.eClearScreenMode == QEL_CLEARSCREEN_FOGCOLOR)
    {
        g_fClearColor[0] = core.blankingColor.r / 255.0f;
        g_fClearColor[1] = core.blankingColor.g / 255.0f;
        g_fClearColor[2] = core.blankingColor.b / 255.0f;
        g_fClearColor[3] = 1.0f;
    }
    else
    {
        g_fClearColor[0] = g_fClearColor[1] = g_fClearColor[2] = 4.0f / 128.0f;
        g_fClearColor[3] = 0.25f;
    }
    glClearColor(g_fClearColor[0], g_fClearColor[1], g_fClearColor[2], g_fClearColor[3]);
}

void GetClearColor(float rgba[4])
{
    for (int i = 0; i < 4; ++i)
        rgba[i] = g_fClearColor[i];
}

void ClearScreenCore(int flags)
{
    glDepthMask(GL_TRUE);
    GLbitfield mask = 0;
    if (flags & 1)
        mask |= GL_COLOR_BUFFER_BIT;
    if (flags & 2)
        mask |= GL_STENCIL_BUFFER_BIT;
    if (flags & 4)
        mask |= GL_DEPTH_BUFFER_BIT;
    if (mask)
        glClear(mask);
}

void ClearFrameBuffers()
{
    int flags = 4;
    if (g_RendererCore.bScreenBlanking)
        flags |= 1;
    if (g_RendererCore.bStencilBuffer)
    {
        flags |= 2;
        g_RendererCore.bStencilCleared = 1;
    }
    ClearScreenCore(flags);
}

void ComputeProjectionConstants() {}

void RenderSceneCore()
{
    Quelta::Profiling.StartElementProfiling(261);
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context, "pContext");
    if (context)
    {
        QelRenderContext_cl::ApplyPendingContextSwitch();
        SetClearColor();
        Quelta::Profiling.StartElementProfiling(265);
        if (IQelRenderLoop_cl* renderLoop = context->GetRenderLoop())
            renderLoop->OnDoRenderLoop(nullptr);
        Quelta::Profiling.StopElementProfiling(265);
    }
    Quelta::Profiling.StopElementProfiling(261);
}

void AllocShadowBuffers() {}
