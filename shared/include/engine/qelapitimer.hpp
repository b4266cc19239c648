// QelTimer_cl (Quelta::Timer): the frame timer. Each Update measures the time since the previous
// one from the base library's millisecond clock, or steps by a fixed amount when the timer is
// disabled (30 ms) or a frame rate is forced; slow motion scales the step. The reported frame time
// is limited; the accumulated time is not.
#pragma once

#include <engine/qelapiconfig.hpp>

#include <cstdint>

class QelTimer_cl
{
public:
    // Runs Init.
    QelTimer_cl();

    // Restarts from the current tick: time 0, no forced rate, slow motion off (scale 0.5), limit
    // 1 s. The next Update reports no elapsed time. Every world load calls it.
    void Init();
    // Once per frame.
    void Update();

    float GetTimeDifference() const { return m_fTimeDifference; } // seconds of the last frame
    float GetTime() const { return m_fTime; }                     // accumulated seconds
    float GetMaxTimeDifference() const { return m_fMaxTimeDifference; }
    int IsDisabled() const { return m_bDisabled; }
    // Seconds of the clock since the time counted from 0 (see SetTime).
    float GetTickCount() const;

    void SetTime(float seconds);
    // The next Update reports no elapsed time.
    void SkipOneFrame() { m_bSkipFrame = 1; }
    // Disabled, every Update steps by exactly 30 ms whatever the real time.
    void Disable() { m_bDisabled = 1; }
    void Enable();
    // Steps by 1000 / fps ms (rounded toward zero); 0 returns to real time without a jump. A
    // negative rate is refused with a warning.
    void ForceFrameRate(int fps);

    void SetMaxTimeDifference(float seconds) { m_fMaxTimeDifference = seconds; }
    void SetSlowMotion(QEL_CFG_OnOff on) { m_bSlowMotion = on; }
    QEL_CFG_OnOff GetSlowMotion() const { return m_bSlowMotion; }
    // Kept only when positive.
    void SetSlowMotionTimeScale(float scale);
    float GetSlowMotionTimeScale() const { return m_fSlowMotionScale; }

private:
    int m_bSkipFrame;
    int m_bDisabled;
    float m_fTickScale;     // seconds per tick
    uint32_t m_iLastTick;   // tick reached by the last Update
    uint32_t m_iStartTick;  // tick at which the time counts from 0
    int m_iForcedFrameTime; // ms, 0 for none
    float m_fTime;          // m_dTime as float
    float m_fTimeDifference;
    float m_fMaxTimeDifference;
    float m_fSlowMotionScale;
    QEL_CFG_OnOff m_bSlowMotion;
    // The accumulated time in seconds. Kept in double: a float of a day's seconds has steps of 8 ms,
    // so single frames would no longer add up.
    double m_dTime;
};
