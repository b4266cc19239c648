// QelVideo_cl (Quelta::Video): the video service. It opens the window and the OpenGL context
// through the base library's window layer, sets the screen mode (which starts the renderer core
// and creates the main render context), presents finished frames, and leaves the video mode again
// as the last step of the engine stop.
#pragma once

#include <engine/qelapiglextensions.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vvideoconfig.hpp>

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
    // success; 0 when the mode cannot be set (the previous screen is restored).
    int SetMode(VVideoConfig& mode);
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
    // The extensions the driver of the current mode offers (filled at each mode set).
    const GLExtensions_t& GetGLExtensions() const;

private:
    bool m_bInitialized = false;
    VVideoConfig m_CurrentConfig; // 800 x 600 until a mode is set
};
