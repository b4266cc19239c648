// VVideoConfig: the window layer's record of one screen mode. It copies member by member.
#pragma once

#include "vstring.hpp"

class VVideoConfig
{
public:
    VVideoConfig(int xRes = 800, int yRes = 600) : m_iXRes(xRes), m_iYRes(yRes) {}

    int m_iXRes;                // horizontal resolution in pixels
    int m_iYRes;                // vertical resolution in pixels
    int m_iRefreshRate = 0;     // Hz, 0 for the display's default
    int m_iFrontBufferBpp = 32; // bits per pixel of the front buffer
    int m_iColorDepth = 32;     // 16 or 32
    // The fields below up to the title carry fixed values of the integer mode set; they are kept
    // and not interpreted.
    bool m_bDepthFlag = true;
    int m_iSecondBpp = 32; // a second bits-per-pixel field, set like the front buffer's
    bool m_bFlagA = false;
    int m_iValueA = 1;
    int m_iRestoreMode = 0; // handed to the screen restore after a failed mode set
    bool m_bFlagB = false;
    bool m_bFullscreen = false;
    VString m_sWindowTitle;
    bool m_bFlagC = true;
    int m_iValueB = 0;
    int m_iUserValue = 0; // the mode set's own value, kept for the caller
    int m_iValueC = 0;
};
