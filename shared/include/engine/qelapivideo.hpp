// QelVideo_cl (Quelta::Video): the video service. It opens the window and the OpenGL context
// through the base library's window layer, sets the screen mode (which starts the renderer core
// and creates the main render context), presents finished frames, and leaves the video mode again
// as the last step of the engine stop.
#pragma once

#include <engine/qelapiglextensions.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vvideoconfig.hpp>

#include <cstdint>

// The hardware limits and driver strings of the current OpenGL context, read by every renderer
// start. The strings are the driver's and stay valid while the context lives.
struct GLScreenInfo_t
{
    int32_t iRedBits;
    int32_t iGreenBits;
    int32_t iBlueBits;
    int32_t iAlphaBits;
    int32_t iDepthBits;
    int32_t iStencilBits;
    int32_t iTextureUnits;
    // The texture units a fragment shader may sample: the texture units, unless the GLSL back-end
    // reports its own limit.
    int32_t iTextureImageUnits;
    int32_t iSubpixelBits;
    int32_t iMaxLights;
    const char* pszExtensions;
    const char* pszVendor;
    const char* pszVersion;
    const char* pszRenderer;
    int32_t iMaxTextureSize;
};

class QelVideo_cl
{
public:
    QelVideo_cl() = default;
    virtual ~QelVideo_cl() = default;
    QelVideo_cl(const QelVideo_cl&) = delete;
    QelVideo_cl& operator=(const QelVideo_cl&) = delete;

    // Starts the window layer; 0 when it cannot start (the service stays uninitialised), otherwise
    // the result of preparing OpenGL (1).
    int Init(const char* windowTitle, const char* windowClassName, KGLWindowHook hook);
    // Sets the mode, creates the window and the OpenGL context and starts the renderer core. 1 on
    // success; 0 when the mode cannot be set (the previous screen is restored and the current
    // configuration, viewport and renderer stay). A second mode set makes a new OpenGL context:
    // the fast geometry memory and the old main render context are released first.
    int SetMode(VVideoConfig& mode);
    // The same from values: colour depth 16 stays 16, 24 and 32 become 32 (any other asserts);
    // ignored is not used; userValue is kept in the configuration.
    int SetMode(int xRes, int yRes, long frontBufferBpp, long colorDepth, int fullscreen, int ignored,
                int userValue, long refreshRate);
    // Resizes the screen (and the main render context) keeping or switching the fullscreen flag. 0
    // when the window layer refuses; the previous settings, configuration and context size are then
    // restored, and a failed restore is fatal.
    int ChangeScreenResolution(int xRes, int yRes, long refreshRate);
    int ChangeScreenResolution(int xRes, int yRes, int fullscreen, long refreshRate);
    // Presents the frame (buffer swap); the frame's debug lines are dropped first.
    void UpdateScreen();
    // Leaves the video mode and releases the window and the OpenGL context. Fatal while the engine
    // core still runs.
    void DeInit();

    bool IsInitialized() const { return m_bInitialized; }
    // The current mode's resolution while the service is initialised, else 0.
    int GetXRes() const { return m_bInitialized ? m_CurrentConfig.m_iXRes : 0; }
    int GetYRes() const { return m_bInitialized ? m_CurrentConfig.m_iYRes : 0; }
    VVideoConfig* GetCurrentConfig() { return &m_CurrentConfig; }
    // The hardware limits of the current mode (filled at each mode set).
    GLScreenInfo_t* GetGLScreenInfo() const;
    // The texture manager's graphics side on the current OpenGL context.
    void StartTextureManagerGraphics();
    // The extensions the driver of the current mode offers (filled at each mode set).
    const GLExtensions_t& GetGLExtensions() const;

private:
    bool m_bInitialized = false;
    VVideoConfig m_CurrentConfig; // 800 x 600 until a mode is set
};
