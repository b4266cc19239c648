// Test support for the particle groups: the engine started headless with the empty world and
// data/base as a data folder (the kinds' textures), the kinds' random numbers from a script, frames of
// the engine's timer at a forced rate, and parent entities.
#pragma once

#include "startedengine.hpp"

#include <scene/qelcoreparticlekinds.hpp>

#include <engine/Quelta.hpp>

#include <gtest/gtest.h>

#include <deque>

namespace ptest
{
// Each call takes the next scripted number, or the fallback once the script is used up.
struct RandomScript
{
    std::deque<float> rand, randNeg;
    float fallbackRand = 0.5f, fallbackRandNeg = 0.0f;
};
inline RandomScript g_Script;

inline float ScriptedRand()
{
    if (g_Script.rand.empty())
        return g_Script.fallbackRand;
    const float value = g_Script.rand.front();
    g_Script.rand.pop_front();
    return value;
}
inline float ScriptedRandNeg()
{
    if (g_Script.randNeg.empty())
        return g_Script.fallbackRandNeg;
    const float value = g_Script.randNeg.front();
    g_Script.randNeg.pop_front();
    return value;
}

class ParticleTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Quelta::File.AddDataDirectory(qtest::SourcePath("data/base").c_str()));
        g_Script = RandomScript();
        UseScript(true);
    }
    void TearDown() override
    {
        UseScript(false);
        Quelta::Timer.ForceFrameRate(0);
        Quelta::File.RemoveDataDirectory(qtest::SourcePath("data/base").c_str());
        qtest::StartedEngineTest<>::TearDown();
    }
    // The script, or the game's own generator.
    static void UseScript(bool on)
    {
        pgroupkinds::g_RandomSource.pfnRand = on ? &ScriptedRand : nullptr;
        pgroupkinds::g_RandomSource.pfnRandNeg = on ? &ScriptedRandNeg : nullptr;
    }
    // One timer update of 1000 / fps ms (rounded down), as a frame at that rate measures it.
    static void Frame(int fps)
    {
        Quelta::Timer.ForceFrameRate(fps);
        Quelta::Timer.Update();
    }
    // A timer update that measures no time.
    static void PausedFrame()
    {
        Quelta::Timer.SkipOneFrame();
        Quelta::Timer.Update();
    }
    // A frame at the rate for the group alone, as its parent's think pass runs it.
    static void Step(QelParticleGroup_cl* group, int fps)
    {
        Frame(fps);
        group->ModSysNotifyFunctionHandle();
    }
    static QelBaseEntity_cl* Entity(const QelVector_cl& position)
    {
        return Quelta::Game.CreateEntity("QelBaseEntity_cl", position);
    }
    static int ActiveCount(const QelParticleGroup_cl& group)
    {
        int active = 0;
        for (int i = 0; i < group.GetParticleCount(); ++i)
            active += group.GetParticles()[i].m_bActive ? 1 : 0;
        return active;
    }
    static QelVector_cl PositionOf(const Particle_t& particle) { return pgroupkinds::PositionOf(particle); }
    static QelVector_cl VelocityOf(const Particle_t& particle) { return pgroupkinds::VelocityOf(particle); }
};
} // namespace ptest
