// QelVideo_cl (Quelta::Video): the video service, which opens the window and the OpenGL context and
// leaves them again at the end of the engine stop.
#pragma once

#include <kesto/vvideoconfig.hpp>

class QelVideo_cl
{
public:
    QelVideo_cl() = default;
    virtual ~QelVideo_cl() = default;
    QelVideo_cl(const QelVideo_cl&) = delete;
    QelVideo_cl& operator=(const QelVideo_cl&) = delete;

    // Whether a video mode is set up.
    bool IsInitialized() const { return m_bInitialized; }
    // Leaves the video mode; the last step of the engine stop.
    void DeInit();

private:
    bool m_bInitialized = false;
    VVideoConfig m_CurrentConfig; // 800 x 600 until a mode is set
};
