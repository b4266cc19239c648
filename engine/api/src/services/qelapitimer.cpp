// Serves the frame's first step: the frame timer.
#include <engine/qelapierror.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <kesto/kgl.hpp>

#include <cmath>

namespace
{
// Turns KGLGetTimer ticks into a frame step and an accumulated time. Update measures from
// m_iLastTick to a target tick: the current tick, a fixed step while disabled, or a forced step.
// It then applies slow motion, adds the step to the double total and derives the float values from
// it. Init and Enable set m_bSkipFrame, so the next Update starts from the current tick and does
// not count the gap.
constexpr uint32_t kDisabledStep = 30; // ms
} // namespace

QelTimer_cl::QelTimer_cl()
{
    Init();
}

void QelTimer_cl::Init()
{
    m_bSkipFrame = 1;
    m_bDisabled = 0;
    m_fTickScale = 1.0f / 1000.0f;
    m_iLastTick = KGLGetTimer();
    m_iStartTick = m_iLastTick;
    m_iForcedFrameTime = 0;
    m_fTime = 0.0f;
    m_dTime = 0.0;
    m_fTimeDifference = 0.0f;
    m_fMaxTimeDifference = 1.0f;
    m_fSlowMotionScale = 0.5f;
    m_bSlowMotion = QEL_CFG_OFF;
}

void QelTimer_cl::Update()
{
    uint32_t now = KGLGetTimer();
    if (m_bSkipFrame)
    {
        m_iLastTick = now;
        m_bSkipFrame = 0;
    }
    uint32_t target = now;
    if (m_bDisabled)
        target = m_iLastTick + kDisabledStep;
    else if (m_iForcedFrameTime)
        target = m_iLastTick + uint32_t(m_iForcedFrameTime);
    int32_t step = int32_t(target - m_iLastTick);
    // Only the step is scaled: at 0.5, 33 ticks count as 16, yet the full target becomes the last
    // tick, so slowed time is not caught up later.
    if (m_bSlowMotion == QEL_CFG_ON)
        step = QelTruncateToInt32(double(uint32_t(target - m_iLastTick)) * double(m_fSlowMotionScale));
    // The frame time comes from the whole ticks of the step, not from the difference of two large
    // accumulated times, so it stays exact however long the timer runs.
    const double seconds = double(step) * double(m_fTickScale);
    m_dTime += seconds;
    m_fTime = float(m_dTime);
    if (step > 0)
        m_iLastTick = target;
    m_fTimeDifference = float(seconds);
    // The cap limits the frame difference alone; a 1500 ms step still adds 1.5 to m_fTime.
    if (m_fTimeDifference > m_fMaxTimeDifference)
        m_fTimeDifference = m_fMaxTimeDifference;
}

float QelTimer_cl::GetTickCount() const
{
    return float(KGLGetTimer() - m_iStartTick) * 0.001f;
}

void QelTimer_cl::SetTime(float seconds)
{
    m_fTime = seconds;
    m_dTime = double(seconds);
    m_iLastTick = KGLGetTimer();
    m_iStartTick = m_iLastTick - uint32_t(QelTruncateToInt32(double(seconds) * 1000.0));
}

void QelTimer_cl::Enable()
{
    m_bDisabled = 0;
    m_bSkipFrame = 1;
}

void QelTimer_cl::ForceFrameRate(int fps)
{
    if (fps < 0)
    {
        Quelta::Error.Warning("ForceFrameRate: invalid frame rate %d, the timer is unchanged", fps);
        return;
    }
    if (fps == 0)
    {
        m_iForcedFrameTime = 0;
        m_bSkipFrame = 1;
        return;
    }
    // Whole milliseconds: 60 fps gives 16.
    m_iForcedFrameTime = 1000 / fps;
}

void QelTimer_cl::SetSlowMotionTimeScale(float scale)
{
    if (scale > 0.0f)
        m_fSlowMotionScale = scale;
}
