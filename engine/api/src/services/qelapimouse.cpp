// Serves the frame's input step: the mouse and the event pump.
#include <engine/qelapierror.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapitimer.hpp>

#include <services/qelcoreupcalls.hpp>

#include <cmath>
#include <cstring>

namespace
{
int ClampToInt(double value)
{
    return QelTruncateToInt32(value);
}

int ClampToInt(long value)
{
    return value < INT32_MIN ? INT32_MIN : (value > INT32_MAX ? INT32_MAX : int(value));
}
} // namespace

long QelMouse_cl::Init(long value, long method)
{
    Quelta::Error.SystemMessage("Initialising mouse");
    m_fLastSnapshotTime = 0.0f;
    m_iMethod = ClampToInt(method);
    m_iInitValue = ClampToInt(value);
    m_bCaptured = true;
    return KGLInitializeMouse(m_iInitValue, m_iMethod);
}

void QelMouse_cl::DeInit()
{
    KGLDeInitializeMouse();
    m_bCaptured = false;
}

void QelMouse_cl::Release()
{
    if (m_bCaptured)
        DeInit();
}

void QelMouse_cl::Capture()
{
    if (!m_bCaptured)
        Init(m_iInitValue, m_iMethod);
}

void QelMouse_cl::Handle()
{
    KGLProcessMessage();
    m_PrevState = m_State;
    KGLGetMouse(&m_State);

    if (Quelta::Profiling.GetAllowDebugConsole() && Quelta::Key.GetKeyboardStatus())
    {
        // Both keys are read, so that a press of each is consumed.
        bool console = Quelta::Key.IsPressed(KGL_KEY_CONSOLE) != 0;
        bool console2 = Quelta::Key.IsPressed(KGL_KEY_CONSOLE2) != 0;
        if (console || console2)
            g_ServiceUpcalls.pfnOpenConsole(); // the console sits above the services
    }

    // The hot keys read the base library directly: the keyboard service hides them from the game.
    if (!KGLIsKeyPressed(KGL_KEY_ALT))
        return;
    if (KGLIsKeyPressed(KGL_KEY_F5))
        Quelta::ResourceSystem.CycleResourceChart();
    if (KGLIsKeyPressed(KGL_KEY_F6))
    {
        float now = Quelta::Timer.GetTime();
        if (m_fLastSnapshotTime + 1.0f < now &&
            Quelta::Profiling.SavePerformanceSnapshot("PerformanceSnapshot"))
            m_fLastSnapshotTime = now;
    }
    if (KGLIsKeyPressed(KGL_KEY_F7))
    {
        Quelta::Key.SetSingleHit(KGL_KEY_F7, 1);
        KGLIsKeyPressed(KGL_KEY_F7); // consumes the press
        Quelta::Profiling.NextPage();
    }
    // The entity tables sit above the services: reached through the upcall.
    if (KGLIsKeyPressed(KGL_KEY_F8))
        g_ServiceUpcalls.pfnSetEntityCaching(false);
    if (KGLIsKeyPressed(KGL_KEY_F9))
        g_ServiceUpcalls.pfnSetEntityCaching(true);
}

bool QelMouse_cl::HasChanged() const
{
    return std::memcmp(&m_PrevState, &m_State, sizeof(m_State)) != 0;
}

void QelMouse_cl::SetPosition(float x, float y)
{
    m_State.iX = ClampToInt(double(x));
    m_State.iY = ClampToInt(double(y));
    KGLSetMousePosition(m_State.iX, m_State.iY);
}

long QelMouse_cl::GetMethod()
{
    return KGLGetMouseMethod();
}
