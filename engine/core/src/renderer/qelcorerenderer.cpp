// Serves the start after a video-mode set and the frame's render step: the renderer core.
#include <renderer/qelcorerenderer.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderersettings.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapiworld.hpp>

// Sets up the OpenGL renderer for a new context and clears the frame. InitOpenGLRenderer is the
// main path: it sets the first states, reads the driver's limits into g_GLScreenInfo, loads the
// extensions and only then makes the choices that depend on them, such as texture compression and
// fast geometry memory. StartTextureManager uses the limits read there, so it has to come later.
// For each frame, SetClearColor picks the background colour and ClearFrameBuffers selects the
// buffers to clear.
RendererCoreState g_RendererCore;
MainContextHooks_t g_MainContextHooks;
GLScreenInfo_t g_GLScreenInfo = {};
// Entry i holds 1 / i, so entry 4 is 0.25; valid indices are 0 to 2047.
float g_fReciprocalTable[2048] = {};
float g_fTextureDetailScale = 1.0f;

namespace
{
float g_fClearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
} // namespace

int GetStencilClearValue(int stencilBits)
{
    // From 3 bits up this is half the value range, which leaves equal room to count up and down: 8
    // bits give 128. Smaller depths have entries of their own, so a plain shift would not match
    // the table.
    static constexpr int kStencilClear[17] = {0,   0,   1,    4,    8,    16,   32,    64,   128,
                                              256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    if (stencilBits < 0)
        return 0;
    // Depths above 16 bits use the 16-bit entry, 32768.
    return kStencilClear[stencilBits > 16 ? 16 : stencilBits];
}

void BuildReciprocalTable()
{
    // Entry 0 is never written: it stays 0.
    for (int i = 1; i < 2048; ++i)
        g_fReciprocalTable[i] = 1.0f / float(i);
}

void SetInitialRendererStates()
{
    Quelta::Error.SystemMessage("Setting initial Renderer States");
    Quelta::Error.SystemMessage("Vendor: %s", GLGetVendorString());
    Quelta::Error.SystemMessage("Renderer: %s", GLGetRendererString());
    Quelta::Error.SystemMessage("Driver Version: %s", GLGetVersionString());
    GLClearDepth(1.0);
    // Until the limits are read, the stencil count of the previous start (0 on the first).
    if (g_RendererCore.bStencilBuffer)
        GLClearStencil(GetStencilClearValue(g_GLScreenInfo.iStencilBits));
    GLEnableDepthTest();
    SetDepthFunc(4);
    SetPerspectiveHintNicest();
    const VColorRef& ambient = g_RendererCore.lightModelAmbient;
    SetLightModelAmbient(ambient.ToUInt());
    DisableCulling();
    // Once more past the cache, whatever its shadows hold from an earlier context.
    GLEnableDepthTest();
    GLDepthFunc(4);
    if (g_RendererCore.bStencilBuffer)
    {
        GLStencilFunc(2, 0, 0);
        SetStencilOp(1, 1, 1);
        GLDisableStencilTest();
    }
}

// Fills g_GLScreenInfo from the current context, so it must run again whenever the context
// changes.
void QueryHardwareCaps()
{
    GLScreenInfo_t& info = g_GLScreenInfo;
    info.pszVendor = GLGetVendorString();
    info.pszRenderer = GLGetRendererString();
    info.pszVersion = GLGetVersionString();
    info.pszExtensions = GLGetExtensionsString();
    info.iMaxLights = GLGetMaxLights();
    info.iSubpixelBits = GLGetSubpixelBits();
    info.iMaxTextureSize = GLGetMaxTextureSize();
    info.iTextureUnits = GLGetMaxTextureUnits();
    // A starting value only; the program back-ends started later by InitOpenGLRenderer may set
    // another.
    info.iTextureImageUnits = info.iTextureUnits;
    info.iAlphaBits = GLGetAlphaBits();
    info.iDepthBits = GLGetDepthBits();
    info.iStencilBits = GLGetStencilBits();
    GLGetColorBits(info.iRedBits, info.iGreenBits, info.iBlueBits);
    g_iGLStencilBits = info.iStencilBits;
}

void ReleaseFastGeometryForNewContext()
{
    // The patches' strips keep element buffers of this context.
    FreeAllPatchTesselations();
    DeInitFastGeometryMemory();
}

// Sets fill mode and depth test first and invalidates the state cache last, so that the cache does
// not go on relying on values from before.
void ReapplyBaseRenderState()
{
    if (g_RendererCore.bHardwareLineMode)
        GLPolygonModeLine();
    else
        GLPolygonModeFill();
    GLEnableDepthTest();
    InvalidateGLStateCache();
}

void InitOpenGLRenderer()
{
    LogOpenGLInit();
    SetInitialRendererStates();
    BuildReciprocalTable();
    QueryHardwareCaps();
    InitGLExtensions();
    // The record's compression switches, now that the extension table says whether S3TC exists.
    ReapplyTextureCompressionSwitches();
    // The GPU program back-ends; the GLSL one may set the texture image units.
    InitProgramClasses();
    // The hook is optional. It runs once the extensions and program back-ends are ready, but
    // before the texture manager's options are set.
    if (g_MainContextHooks.pfnCreate)
        g_MainContextHooks.pfnCreate();
    // At most 8 units are used: a driver with 16 gives 8, one with 4 gives 4.
    g_TextureManager.m_numTexUnits = g_iGLTextureUnitCount < 8 ? g_iGLTextureUnitCount : 8;
    // Blocks of an earlier context do not carry over to this one.
    DeInitFastGeometryMemory();
    if (g_RendererCore.bFastGeomMemory)
        InitFastGeometryMemory();
    // Texture options from the driver's features and the configuration.
    g_TextureManager.SetCompressionMode(
        GLExtensions.texture_compression_s3tc && Quelta::Config.useTextureCompression ? 2 : 0);
    g_TextureManager.SetHardwareMipmapsDisabled(g_RendererCore.bHardwareMipmapsDisabled);
    g_TextureManager.SetNoPalettedTextures(!GLExtensions.paletted_texture);
    // The render-state cache to its start values (lighting off, the texture units reset).
    ResetGLStateCache();
}

// Needs QueryHardwareCaps to have run, because it passes on the texture unit count.
void StartTextureManager()
{
    const int setting = g_RendererCore.iTextureDetail;
    const CPUfeatures_t* cpu = Quelta::System.GetCPUInfo();
    g_TextureManager.Init(g_TextureManager.m_fMaxAnisotropy,
                          setting == 0   ? 2
                          : setting == 1 ? 1
                                         : 0,
                          1 << 28, 0, g_GLScreenInfo.iTextureUnits, cpu && cpu->bHasMMX,
                          cpu && cpu->bHasISSE);
    g_TextureManager.LoadMissingTextureReplacement("Editor\\textures\\missing.tga");
}

// Chooses between fog colour, blanking colour and a fixed dark grey, and keeps the result for
// GetClearColor.
void SetClearColor()
{
    const RendererCoreState& core = g_RendererCore;
    const QelWorld_cl& world = Quelta::World;
    if (world.IsDepthFogEnabled() && core.eClearScreenMode == QEL_CLEARSCREEN_FOGCOLOR)
    {
        const VColorRef fogColor = world.GetFogColor();
        // Divided by 256, so a full component of 255 gives about 0.996 here, while the blanking
        // colour below reaches exactly 1.0.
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
        // 4 / 128 is 0.03125 for each component.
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
    // OpenGL clears the depth buffer only while depth writes are on, so the mask is set first, and
    // it stays on afterwards.
    SetDepthMask(1);
    if (flags & 7)
        ClearBuffers(flags);
}

void ClearFrameBuffers()
{
    // Bit 4 is always set; screen blanking adds 1 and a stencil buffer adds 2, so both together
    // give 7.
    int flags = 4;
    if (g_RendererCore.bScreenBlanking)
        flags |= 1;
    if (g_RendererCore.bStencilBuffer)
    {
        flags |= 2;
        // Records that the stencil buffer was included in this clear.
        g_RendererCore.bStencilCleared = 1;
    }
    ClearScreenCore(flags);
}

void AllocShadowBuffers() {}
