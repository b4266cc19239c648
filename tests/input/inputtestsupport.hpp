// Shared by the input tests: a hand-stepped clock and synthetic SDL events.
#pragma once

#include <gtest/gtest.h>

#include <engine/qelapikey.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <messagecapture.hpp>

#include <kesto/kgl.hpp>

#include <SDL.h>

namespace inputtest
{

inline uint32_t g_iFakeNow = 1000;

inline uint32_t FakeClock()
{
    return g_iFakeNow;
}

inline void PushKey(SDL_Scancode scancode, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
}

// Starts keyboard and mouse as the application frame does, on a clock the test steps.
class InputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pPreviousClock = KGLSetTimerHook(FakeClock);
        g_iFakeNow = 1000;
        ASSERT_EQ(Quelta::Key.Init(KGL_INPUT_WINDOWS), 0);
        ASSERT_EQ(Quelta::Mouse.Init(0, KGL_INPUT_WINDOWS), 0);
        Quelta::Timer.Init();
        m_Capture.Clear();
    }
    void TearDown() override
    {
        Quelta::Mouse.DeInit();
        Quelta::Key.DeInit();
        KGLSetTimerHook(m_pPreviousClock);
    }

    // One frame of the engine's input: the timer, then the mouse's per-frame step.
    void Frame(uint32_t advanceMs)
    {
        g_iFakeNow += advanceMs;
        Quelta::Timer.Update();
        Quelta::Mouse.Handle();
    }

    qtest::MessageCapture m_Capture;
    KGLTimerHook m_pPreviousClock = nullptr;
};

} // namespace inputtest
