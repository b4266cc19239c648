// Serves the start after a video-mode set and the frame's render step: the renderer core.
#include <renderer/qelcorerenderer.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapiworld.hpp>

RendererCoreState g_RendererCore;
MainContextHooks_t g_MainContextHooks;

namespace
{
float g_fClearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
} // namespace

void InitOpenGLRenderer()
{
    LogOpenGLInit();
    Quelta::Error.SystemMessage("Setting initial Renderer States");
    Quelta::Error.SystemMessage("Vendor: %s", GLGetVendorString());
    Quelta::Error.SystemMessage("Renderer: %s", GLGetRendererString());
    Quelta::Error.SystemMessage("Driver Version: %s", GLGetVersionString());
    GLClearDepth(1.0);
    GLEnableDepthTest();
    GLDepthFunc(4);
    SetPerspectiveHintNicest();
    GLDisableCullFace();
    g_iGLStencilBits = GLGetStencilBits();
    InitGLExtensions();
    g_TextureManager.m_numTexUnits = g_iGLTextureUnitCount < 8 ? g_iGLTextureUnitCount : 8;
    g_TextureManager.SetCompressionMode(GLExtensions.texture_compression_s3tc ? 2 : 0);
    g_TextureManager.SetHardwareMipmapsDisabled(g_RendererCore.bHardwareMipmapsDisabled);
    g_TextureManager.SetNoPalettedTextures(!GLExtensions.paletted_texture);
    // Blocks of an earlier context do not carry over to this one.
    DeInitFastGeometryMemory();
    if (g_RendererCore.bFastGeomMemory)
        InitFastGeometryMemory();
    ResetGLStateCache();
    InitProgramClasses();
    if (g_MainContextHooks.pfnCreate)
        g_MainContextHooks.pfnCreate();
}

void StartTextureManager()
{
    const int setting = g_RendererCore.iTextureDetail;
    const CPUfeatures_t* cpu = Quelta::System.GetCPUInfo();
    g_TextureManager.Init(1.0f,
                          setting == 0   ? 2
                          : setting == 1 ? 1
                                         : 0,
                          1 << 28, 0, 8, cpu && cpu->bHasMMX, cpu && cpu->bHasISSE);
    g_TextureManager.LoadMissingTextureReplacement("Editor\\textures\\missing.tga");
}

void ProcessRenderToTextureQueue()
{
    g_FrameState.m_iRenderToTextureQueueFrame = g_FrameState.m_iFrameCounter;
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
    GLClearColor(g_fClearColor[0], g_fClearColor[1], g_fClearColor[2], g_fClearColor[3]);
}

void GetClearColor(float rgba[4])
{
    for (int i = 0; i < 4; ++i)
        rgba[i] = g_fClearColor[i];
}

void ClearScreenCore(int flags)
{
    SetDepthMask(1);
    if (flags & 7)
        ClearBuffers(flags);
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

void AllocShadowBuffers() {}
