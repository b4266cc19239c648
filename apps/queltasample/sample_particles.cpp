// The sample host's particle groups: a fire with smoke above it in room C, under the flickering
// light, and rain with splashes in the yard beyond room C's window (open ground under the sky, until
// the yard gets a heightfield). The fire is seen from inside room C ("frame-fire.png"), the rain
// through the window ("frame-rain.png"). The frames run at a forced 30 frames a second, so that the
// fire and the rain have the same age whatever the machine.
#include "sample_particles.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <cstdio>

namespace
{
constexpr int kFramesPerSecond = 30;
constexpr int kFireFrames = 45; // 1.5 s
constexpr int kRainFrames = 60; // 2 s: the first drops have reached the ground

int ActiveParticles(const QelParticleGroup_cl& group)
{
    int active = 0;
    for (int i = 0; i < group.GetParticleCount(); ++i)
        active += group.GetParticles()[i].m_bActive ? 1 : 0;
    return active;
}

int CountSplashes()
{
    int splashes = 0;
    for (unsigned int i = 0; i < QelParticleGroup_cl::ElementManagerGetSize(); ++i)
        if (dynamic_cast<QelPGroupSparkle_cl*>(QelParticleGroup_cl::elementTable.Get(i)))
            ++splashes;
    return splashes;
}

} // namespace

void RunParticleSample(SampleFrameLoop& frameLoop)
{
    QelBaseEntity_cl* hearth = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1400, 400, 0));
    QelBaseEntity_cl* yard = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1792, 256, 0));
    if (!hearth || !yard)
    {
        std::printf("queltasample: no entities for the particle groups\n");
        return;
    }
    // The groups belong to their entities (nobody holds them): they stay with the world. The fire on
    // the floor; dense smoke rising from above its flames.
    QelPGroupSmoke_cl::InitData_t fire;
    QelPGroupSmoke_cl::GetDefaultSettings(&fire, QEL_GAS_FIRE);
    fire.vRelPos.Set(0, 0, 0);
    fire.fEmissionRate = 90.0f;
    QelPGroupSmoke_cl* flames = K_NEW QelPGroupSmoke_cl(hearth, QEL_GAS_FIRE, -1.0f, 60.0f, &fire, "default");
    QelPGroupSmoke_cl::InitData_t smoke;
    QelPGroupSmoke_cl::GetDefaultSettings(&smoke, QEL_GAS_SMOKE_DENSE);
    smoke.vRelPos.Set(0, 0, 70);
    smoke.iRadius = 12;
    smoke.fEmissionRate = 40.0f;
    QelPGroupSmoke_cl* fumes =
        K_NEW QelPGroupSmoke_cl(hearth, QEL_GAS_SMOKE_DENSE, -1.0f, 50.0f, &smoke, "default");
    // Rain over the yard, falling from below its top onto the ground, where drops splash.
    QelPGroupWeather_cl::InitData_t weather;
    QelPGroupWeather_cl::GetDefaultSettings(&weather);
    weather.iRadius = 200; // drops drifting sideways stay out of room C
    weather.fTop = 480.0f;
    weather.fSpeed = 350.0f;
    weather.fSize = 3.0f;
    weather.fLength = 30.0f;
    weather.iBrightness = 120;
    weather.fEmissionRate = 400.0f;
    QelPGroupWeather_cl* rain = K_NEW QelPGroupWeather_cl(yard, -1.0f, 800.0f, QEL_WEATHER_SPARK_SPLASH,
                                                          &weather, "QelParticle_Rain");

    Quelta::Timer.ForceFrameRate(kFramesPerSecond);
    // Inside room C, looking at the fire in its far corner.
    const float fireView[4] = {1150, 230, 110, 34};
    PlaceMainCamera(fireView);
    frameLoop.Run(kFireFrames);
    const bool fireWritten = frameLoop.WriteLastFrame("frame-fire.png");
    std::printf("queltasample: fire in room C: %d flames and %d smoke particles; %s\n",
                ActiveParticles(*flames), ActiveParticles(*fumes),
                fireWritten ? "written to frame-fire.png" : "frame-fire.png not written");
    // Near room C's window, looking out into the yard.
    const float rainView[4] = {1400, 256, 128, 0};
    PlaceMainCamera(rainView);
    frameLoop.Run(kRainFrames);
    const bool rainWritten = frameLoop.WriteLastFrame("frame-rain.png");
    std::printf("queltasample: rain in the yard: %d drops falling, %d splashes; %s\n", ActiveParticles(*rain),
                CountSplashes(), rainWritten ? "written to frame-rain.png" : "frame-rain.png not written");
    Quelta::Timer.ForceFrameRate(0);
}
