// QelMouse_cl (Quelta::Mouse): the mouse, and the per-frame input step (Handle) that pumps the
// window messages and serves the console keys and the engine's debug hot keys.
#pragma once

#include <kesto/kgl.hpp>

class QelMouse_cl
{
public:
    // Starts the mouse with a value (passed on, 0 from the engine) and an input method (1 or 2);
    // 0 on success.
    long Init(long value, long method);
    void DeInit();
    // DeInit when captured; Capture starts it again with the values of the last Init.
    void Release();
    void Capture();
    bool IsCaptured() const { return m_bCaptured; }

    // Once per frame: the message pump, the new mouse state, and then
    //  - the console keys (36, 148) open the in-game console while it is allowed and the keyboard
    //    is on;
    //  - with Alt (6) held: F6 (117) requests a performance snapshot, at most one per second of
    //    timer time; F7 (118, single hit) shows the next profiling page; F8 (119) switches entity
    //    caching off and F9 (120) on again.
    void Handle();
    // Whether the state read by the last Handle differs from the one before.
    bool HasChanged() const;

    float GetX() const { return float(m_State.iX); }
    float GetY() const { return float(m_State.iY); }
    float GetDeltaX() const { return float(m_State.iDeltaX); }
    float GetDeltaY() const { return float(m_State.iDeltaY); }
    void GetPosition(float& x, float& y) const
    {
        x = GetX();
        y = GetY();
    }
    int IsLeftButtonPressed() const { return m_State.iLeft; }
    int IsMiddleButtonPressed() const { return m_State.iMiddle; }
    int IsRightButtonPressed() const { return m_State.iRight; }

    // Truncated toward zero.
    void SetPosition(float x, float y);
    long GetMethod();

private:
    KGLMouseState_t m_PrevState = {};
    KGLMouseState_t m_State = {};
    float m_fLastSnapshotTime = 0.0f; // timer seconds of the last accepted snapshot request
    int m_iMethod = 0;
    int m_iInitValue = 0;
    bool m_bCaptured = false;
};
