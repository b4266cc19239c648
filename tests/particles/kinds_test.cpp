// The ready-made particle group kinds: their particles as they are made and moved, with scripted
// random numbers and forced frame rates; emission at any frame rate; the ends of their lives; the
// setters that refuse what would be divided by; and an update through a parent's think pass.
#include "particlestest.hpp"

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using ptest::g_Script;
using ptest::ParticleTest;

int EnergyOf(const Particle_t& particle)
{
    // The kinds tested here keep a particle's energy in the first kind value, as a full int. The
    // alpha byte is derived from it and can differ, as with 377, whose alpha is 121.
    return particle.m_iKindData[0];
}

// The kinds' groups in the element table.
template <class Kind>
int CountGroupsOfKind()
{
    int count = 0;
    // The table holds groups of every kind, and the cast gives null for another kind as well as
    // for an empty entry. Callers compare the counts before and after a step.
    for (unsigned int i = 0; i < QelParticleGroup_cl::ElementManagerGetSize(); ++i)
        if (dynamic_cast<Kind*>(QelParticleGroup_cl::elementTable.Get(i)))
            ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Electric discharge

TEST_F(ParticleTest, ADischargeRunsBetweenItsPointsAndItsAlphaIsHalfTheEnergyPlus100)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(100, 200, 300));
    QelPGroupElectro_cl::InitData_t data;
    QelPGroupElectro_cl::GetDefaultSettings(&data);
    data.iEnergyBase = 250;
    // A range of 0 leaves no random part, so the energy is exactly the base.
    data.iEnergyRange = 0;
    RefCountedPtr<QelPGroupElectro_cl> single = K_NEW QelPGroupElectro_cl(entity, -1.0f, 0, &data, nullptr);
    EXPECT_EQ(single->GetParticleCount(), 1) << "at least one particle";
    PausedFrame();
    single->ModSysNotifyFunctionHandle();
    EXPECT_EQ(EnergyOf(single->GetParticles()[0]), 250);
    // 250 / 2 + 100 = 225.
    EXPECT_EQ(single->GetParticles()[0].m_Color[3], 225);
    single->SetEnergy(1, 0);
    // The new energy reaches a particle when it is made, so the radius is set after it to have the
    // particle made anew.
    single->SetRadius(10.0f); // makes the particles again
    PausedFrame();
    single->ModSysNotifyFunctionHandle();
    // 1 / 2 is 0 in whole numbers, which leaves the 100 as the lowest alpha.
    EXPECT_EQ(single->GetParticles()[0].m_Color[3], 100);

    // Without jitter the first particle runs from the first point to the second, the next back.
    RefCountedPtr<QelPGroupElectro_cl> pair = K_NEW QelPGroupElectro_cl(entity, -1.0f, 2, nullptr, nullptr);
    const Particle_t* p = pair->GetParticles();
    // The default points lie 10 below and 300 above the parent: at height 300 that gives 290 and
    // 600, a distance of 310.
    EXPECT_EQ(PositionOf(p[0]), QelVector_cl(100, 200, 290));
    EXPECT_EQ(QelVector_cl(p[0].m_vDirection[0], p[0].m_vDirection[1], p[0].m_vDirection[2]),
              QelVector_cl(0, 0, 310));
    EXPECT_EQ(PositionOf(p[1]), QelVector_cl(100, 200, 600));
    EXPECT_EQ(p[1].m_vDirection[2], -310.0f);
    EXPECT_TRUE(p[0].m_bStretched && p[0].m_bActive && !p[0].m_bOwnNormal);
    float box[6];
    ASSERT_EQ(pair->GetBoundingBox(box[0], box[1], box[2], box[3], box[4], box[5]), 1);
    // Minimum first, then maximum. The box spans both points widened by 10 on each side: 290 - 10
    // = 280 and 600 + 10 = 610 on z.
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{90, 190, 280, 110, 210, 610}));

    // It follows its parent.
    entity->SetPosition(QelVector_cl(0, 0, 0));
    EXPECT_EQ(pair->GetPosition(), QelVector_cl(0, 0, 0));
    // The particles are fetched again after the move, and the first one starts 10 below the
    // parent's new place.
    EXPECT_EQ(PositionOf(pair->GetParticles()[0]), QelVector_cl(0, 0, -10));
}

// ---------------------------------------------------------------------------------------------
// Explosion

TEST_F(ParticleTest, AnExplosionReleasesByItsRateAndItsCoreStaysAtTheCentre)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    QelPGroupExplosion_cl::InitData_t data;
    QelPGroupExplosion_cl::GetDefaultSettings(&data);
    data.fEmissionRate = -1.0f;
    RefCountedPtr<QelPGroupExplosion_cl> all = K_NEW QelPGroupExplosion_cl(entity, 1.0f, 10, &data, nullptr);
    // Particles exist from the constructor on but stay inactive until an update releases them.
    EXPECT_EQ(ActiveCount(*all), 0);
    Step(all, 60);
    EXPECT_EQ(ActiveCount(*all), 10) << "a rate of -1 releases all in the first update";

    RefCountedPtr<QelPGroupExplosion_cl> rated =
        K_NEW QelPGroupExplosion_cl(entity, 1.0f, 10, nullptr, nullptr);
    // The null settings stand for the kind's defaults, a rate of 80: 0.05 s x 80 = 4 particles.
    Step(rated, 20); // 0.05 s at 80 a second
    EXPECT_EQ(ActiveCount(*rated), 4);

    // With the game's random numbers: flying particles start within the spread of the centre per
    // axis and leave it; the two core particles never move.
    UseScript(false);
    RefCountedPtr<QelPGroupExplosion_cl> random =
        K_NEW QelPGroupExplosion_cl(entity, 1.0f, 50, &data, nullptr);
    const QelVector_cl centre(0, 0, 20);
    // The count starts at 2 because the first two particles are the core, which is checked
    // separately below.
    for (int i = 2; i < 50; ++i)
    {
        const QelVector_cl d = PositionOf(random->GetParticles()[i]) - centre;
        EXPECT_TRUE(std::fabs(d.x) <= 2.0f && std::fabs(d.y) <= 2.0f && std::fabs(d.z) <= 2.0f) << i;
    }
    for (int frame = 0; frame < 10; ++frame)
        Step(random, 60);
    EXPECT_EQ(PositionOf(random->GetParticles()[0]), centre);
    EXPECT_EQ(PositionOf(random->GetParticles()[1]), centre);
    // After ten frames a flying particle must have left the cube of 2 units in which it started.
    EXPECT_GT((PositionOf(random->GetParticles()[2]) - centre).GetLength(), 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Sparks

TEST_F(ParticleTest, ASparkAtTheFloorBouncesAndEveryRatioThSparkFliesAway)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 100));
    QelPGroupSparkle_cl::InitData_t data;
    QelPGroupSparkle_cl::GetDefaultSettings(&data);
    // Starting at the floor makes the first update a bounce for every spark, so one step is enough
    // to see it.
    data.vRelPos.Set(0, 0, 0); // the sparks start on the floor
    data.fEmissionRate = -1.0f;
    data.iDownVsAwayRatio = 0; // counts as 255
    // Each random direction component becomes 0.5; normalised, each is 1 / sqrt(3), or 115.5 at
    // speed 200.
    g_Script.fallbackRandNeg = 0.5f;
    RefCountedPtr<QelPGroupSparkle_cl> sparks =
        K_NEW QelPGroupSparkle_cl(entity, -1.0f, 600.0f, &data, nullptr);
    // Away: (0.5, 0.5, 0.5) at speed 200 and z 1.2 times that; down: a fifth sideways, falling.
    const float away = 200.0f / std::sqrt(3.0f);
    // 600 sparks reach past two multiples of 255, which shows that the ratio repeats and is not
    // applied to the first spark alone.
    for (int i = 0; i < 600; ++i)
    {
        const QelVector_cl v = VelocityOf(sparks->GetParticles()[i]);
        // Away sparks have z = 115.5 x 1.2 = 138.6; the others have z = -115.5 and 115.5 / 5 =
        // 23.1 sideways.
        const bool isAway = i == 0 || i == 255 || i == 510;
        EXPECT_NEAR(v.z, isAway ? away * 1.2f : -away, 1e-3f) << i;
        EXPECT_NEAR(v.x, isAway ? away : away / 5.0f, 1e-3f) << i;
    }
    // A hundred frames a second makes a step of 0.01 s, in which gravity takes 3 from z.
    Step(sparks, 100);
    // Exactly at the floor: z times -0.33, then gravity for 0.01 s.
    EXPECT_NEAR(VelocityOf(sparks->GetParticles()[0]).z, -0.33f * away * 1.2f - 3.0f, 1e-3f);
    // The falling spark turns upwards: 0.33 x 115.5 - 3 = 35.1. Its sideways speed shrinks by the
    // same 0.33, from 23.1 to 7.6.
    EXPECT_NEAR(VelocityOf(sparks->GetParticles()[1]).z, 0.33f * away - 3.0f, 1e-3f);
    EXPECT_NEAR(VelocityOf(sparks->GetParticles()[1]).x, 0.33f * away / 5.0f, 1e-3f);
}

TEST_F(ParticleTest, AGroupWhoseParticlesAreDeadGoesOnlyInAFrameThatTakesTime)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    QelPGroupSparkle_cl::InitData_t data;
    QelPGroupSparkle_cl::GetDefaultSettings(&data);
    // With base and range both 0 each spark has no energy left as soon as it is made, so the group
    // has nothing living from the start.
    data.iEnergyBase = data.iEnergyRange = 0; // born dead
    data.fEmissionRate = -1.0f;
    // The reference held here keeps the group readable after it has left the list, which the last
    // check relies on.
    RefCountedPtr<QelPGroupSparkle_cl> sparks = K_NEW QelPGroupSparkle_cl(entity, 0.0f, 8.0f, &data, nullptr);
    PausedFrame();
    sparks->ModSysNotifyFunctionHandle();
    EXPECT_TRUE(sparks->IsListed()) << "a paused frame keeps it";
    // The first update with a frame time above zero is the one that removes the group.
    Step(sparks, 60);
    EXPECT_FALSE(sparks->IsListed());
}

// ---------------------------------------------------------------------------------------------
// Emission and decay at any frame rate

TEST_F(ParticleTest, EachKindEmitsItsRateInASecondAtThirtyAHundredAndThreeHundredFrames)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    // One row for each kind: how to make a group that emits 100 a second and has room for 1000, so
    // it can't run out within the second, and how to read the number it has emitted.
    struct Kind
    {
        const char* name;
        std::function<QelParticleGroup_cl*()> make;
        std::function<int(QelParticleGroup_cl*)> emitted;
    };
    const Kind kinds[] = {
        {"sparks",
         [&]
         {
             QelPGroupSparkle_cl::InitData_t data;
             QelPGroupSparkle_cl::GetDefaultSettings(&data);
             return K_NEW QelPGroupSparkle_cl(entity, -1.0f, 1000.0f, &data, nullptr);
         },
         [](QelParticleGroup_cl* g) { return static_cast<QelPGroupSparkle_cl*>(g)->GetCreateCount(); }},
        {"smoke",
         [&]
         {
             QelPGroupSmoke_cl::InitData_t data;
             QelPGroupSmoke_cl::GetDefaultSettings(&data, QEL_GAS_SMOKE_LIGHT);
             return K_NEW QelPGroupSmoke_cl(entity, QEL_GAS_SMOKE_LIGHT, -1.0f, 1000.0f, &data, nullptr);
         },
         [](QelParticleGroup_cl* g) { return static_cast<QelPGroupSmoke_cl*>(g)->GetCreateCount(); }},
        {"explosion",
         [&]
         {
             QelPGroupExplosion_cl::InitData_t data;
             QelPGroupExplosion_cl::GetDefaultSettings(&data);
             // The explosion's default is 80 a second; 100 makes it fit the expectation shared by
             // all rows.
             data.fEmissionRate = 100.0f;
             data.iEnergyDecay = 100; // no particle dies (and waits inactive) within the second
             return K_NEW QelPGroupExplosion_cl(entity, -1.0f, 1000, &data, nullptr);
         },
         [](QelParticleGroup_cl* g) { return ActiveCount(*g); }},
        {"weather",
         [&]
         { return K_NEW QelPGroupWeather_cl(entity, -1.0f, 1000.0f, QEL_WEATHER_VANISH, nullptr, nullptr); },
         [](QelParticleGroup_cl* g) { return static_cast<QelPGroupWeather_cl*>(g)->GetCreateCount(); }},
    };
    for (const Kind& kind : kinds)
        for (int fps : {30, 100, 300})
        {
            // A new group for each frame rate, so that counts and carried fractions start at zero.
            RefCountedPtr<QelParticleGroup_cl> group = kind.make();
            // Frame times are whole milliseconds: 33, 10 and 3. That makes 30, 100 and 333 frames,
            // or 990, 1000 and 999 ms in all.
            const int frameMs = 1000 / fps;
            const int frames = 1000 / frameMs;
            for (int f = 0; f < frames; ++f)
                Step(group, fps);
            // The expectation follows the time that really passed: 99 at 30 frames a second, 100
            // at 100 and 99.9 at 300.
            const float expected = 100.0f * float(frames * frameMs) / 1000.0f;
            // The tolerance of one particle covers the fraction not yet emitted.
            EXPECT_NEAR(float(kind.emitted(group)), expected, 1.0f) << kind.name << " at " << fps;
        }
}

TEST_F(ParticleTest, ParticlesLoseTheirEnergyDecayPerSecondAtThreeHundredFrames)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    QelPGroupSmoke_cl::InitData_t data;
    QelPGroupSmoke_cl::GetDefaultSettings(&data, QEL_GAS_SMOKE_LIGHT); // 150 a second
    data.fEmissionRate = -1.0f;
    RefCountedPtr<QelPGroupSmoke_cl> smoke =
        K_NEW QelPGroupSmoke_cl(entity, QEL_GAS_SMOKE_LIGHT, -1.0f, 1.0f, &data, nullptr);
    // The scripted numbers fix the starting energy, so the loss can be measured against it.
    ASSERT_EQ(EnergyOf(smoke->GetParticles()[0]), 377);
    // A frame of 3 ms takes 150 x 0.003 = 0.45 of the energy. Rounded to whole numbers each frame
    // that would be no loss at all, so the remainder has to be kept between updates.
    for (int f = 0; f < 300; ++f) // 0.9 s
        Step(smoke, 300);
    // 150 a second for 0.9 s takes 135 and leaves 242.
    EXPECT_NEAR(float(EnergyOf(smoke->GetParticles()[0])), 377.0f - 135.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Smoke and fire

TEST_F(ParticleTest, SmokeAndFireTakeTheirTexturesAndTheEnergyFallsFromTheCentreToTheRim)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    // The name "default", in whatever case, selects the texture of the gas type; another name is
    // loaded as given, even where it doesn't match the type.
    struct Case
    {
        QelGasParticleType_e type;
        const char* name;
        const char* loaded;
    } const cases[] = {{QEL_GAS_FIRE, "default", "QelParticle_Fire"},
                       {QEL_GAS_SMOKE_LIGHT, "default", "QelParticle_Smoke"},
                       {QEL_GAS_SMOKE_DENSE, "Default", "QelParticle_Smoke"},
                       {QEL_GAS_FIRE, "QelParticle_Rain", "QelParticle_Rain"}};
    for (const Case& c : cases)
    {
        RefCountedPtr<QelPGroupSmoke_cl> smoke =
            K_NEW QelPGroupSmoke_cl(entity, c.type, 1.0f, 1.0f, nullptr, c.name);
        ASSERT_NE(smoke->GetTextureObject(), nullptr);
        EXPECT_STREQ(smoke->GetTextureObject()->GetPathName(), c.loaded) << c.name;
    }

    // The first particle at the emitter's centre, the second on its rim (distance = radius).
    g_Script.randNeg = {0, 0, 0, 1, 0, 0};
    RefCountedPtr<QelPGroupSmoke_cl> smoke =
        K_NEW QelPGroupSmoke_cl(entity, QEL_GAS_SMOKE_LIGHT, 1.0f, 2.0f, nullptr, nullptr);
    const Particle_t* p = smoke->GetParticles();
    EXPECT_EQ(EnergyOf(p[0]), 377);
    // 377 - 256 = 121, whereas the rim's 132 fits into the byte as it is.
    EXPECT_EQ(p[0].m_Color[3], 121) << "the energy's low byte";
    EXPECT_EQ(EnergyOf(p[1]), 132);
    EXPECT_EQ(p[1].m_Color[3], 132);
    // 40 + 7 = 47 on x.
    EXPECT_EQ(PositionOf(p[1]), QelVector_cl(47, 40, 0));
    EXPECT_FALSE(p[0].m_bActive);

    // A line source of 100 units and 4 particles: places 0, 25, 50 and 75 along it.
    QelPGroupSmoke_cl::InitData_t data;
    QelPGroupSmoke_cl::GetDefaultSettings(&data, QEL_GAS_SMOKE_LIGHT);
    data.vLine.Set(0, 100, 0);
    RefCountedPtr<QelPGroupSmoke_cl> line =
        K_NEW QelPGroupSmoke_cl(entity, QEL_GAS_SMOKE_LIGHT, 1.0f, 4.0f, &data, nullptr);
    // The places are i x 100 / 4 from the emitter's centre, so the far end of the line at 100 gets
    // no particle of its own.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PositionOf(line->GetParticles()[i]), QelVector_cl(40, 40.0f + 25.0f * float(i), 0)) << i;
    float box[6];
    ASSERT_EQ(line->GetBoundingBox(box[0], box[1], box[2], box[3], box[4], box[5]), 1);
    // speed 40 x 255 / decay 150 + radius 7 = 75 around (40, 40, 0), the line's 100 added to max y.
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{-35, -35, -75, 115, 215, 75}));
}

TEST_F(ParticleTest, FireWithoutLifeTimeKeepsBurningWhileItFadesOutAndThenGoes)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    // The fire runs for many frames with the game's random numbers, because what is checked is its
    // course as a whole and not single values.
    UseScript(false);
    RefCountedPtr<QelPGroupSmoke_cl> fire =
        K_NEW QelPGroupSmoke_cl(entity, QEL_GAS_FIRE, 0.0f, 20.0f, nullptr, nullptr);
    int lastBrightness = 100, frames = 0, livingAtTwoSeconds = 0;
    // The limit of 600 frames ends the loop even if the fire never goes; the check after it then
    // fails instead of the test hanging.
    for (; fire->IsListed() && frames < 60 * 10; ++frames)
    {
        Step(fire, 60);
        for (int i = 0; i < fire->GetParticleCount(); ++i)
        {
            const Particle_t& particle = fire->GetParticles()[i];
            if (particle.m_bActive && EnergyOf(particle) > 0)
            {
                // The last value is shared by all particles, so none may be brighter than one seen
                // before it, in this frame or an earlier one. A particle made again therefore has
                // to take the faded brightness, not the full one.
                EXPECT_LE(particle.m_Color[0], lastBrightness) << "frame " << frames;
                lastBrightness = particle.m_Color[0];
                // Frame 120 is counted once per living particle, so the total can be compared with
                // the group's 20.
                if (frames == 120)
                    ++livingAtTwoSeconds;
            }
        }
    }
    EXPECT_FALSE(fire->IsListed()) << "faded to 0 and went, last brightness " << lastBrightness;
    EXPECT_GT(frames, 60 * 3) << "from 100 it takes some seconds";
    EXPECT_EQ(livingAtTwoSeconds, 20) << "its particles are made again while it fades";
}

TEST_F(ParticleTest, TheSettersRefuseARadiusOrAnEnergyDecayOfZero)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    RefCountedPtr<QelPGroupSmoke_cl> smoke =
        K_NEW QelPGroupSmoke_cl(entity, QEL_GAS_SMOKE_LIGHT, 1.0f, 4.0f, nullptr, nullptr);
    // Both values are refused with a warning and leave the old ones in force: the radius of 7 and
    // the decay of 150.
    smoke->SetRadius(0);
    smoke->SetEnergy(0);
    QelVector_cl place(0, 0, 0);
    smoke->SetRelPos(&place); // rebuilds the box
    float box[6];
    ASSERT_EQ(smoke->GetBoundingBox(box[0], box[1], box[2], box[3], box[4], box[5]), 1);
    // The new place is the origin, so the greatest x is the reach alone: 40 x 255 / 150 + 7 = 68 +
    // 7 = 75. The decay is the divisor here, which is why it can't be zero.
    EXPECT_EQ(box[3], 40.0f * 255.0f / 150.0f + 7.0f) << "decay and radius as they were";
    RefCountedPtr<QelPGroupSparkle_cl> sparks =
        K_NEW QelPGroupSparkle_cl(entity, 1.0f, 4.0f, nullptr, nullptr);
    // The first argument is the decay; the base and range of 10 don't save the call from being
    // refused.
    sparks->SetEnergy(0, 10, 10);
    // One warning for each of the three refused calls.
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 3) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "QelPGroupSmoke_cl::SetRadius: radius 0 refused"));

    // A record with a zero decay takes the kind's own.
    QelPGroupSmoke_cl::InitData_t data;
    QelPGroupSmoke_cl::GetDefaultSettings(&data, QEL_GAS_SMOKE_LIGHT);
    // Unlike the setters, the constructor replaces the zero by the default decay of 150.
    data.iEnergyDecay = 0;
    RefCountedPtr<QelPGroupSmoke_cl> recorded =
        K_NEW QelPGroupSmoke_cl(entity, QEL_GAS_SMOKE_LIGHT, 1.0f, 4.0f, &data, nullptr);
    ASSERT_EQ(recorded->GetBoundingBox(box[0], box[1], box[2], box[3], box[4], box[5]), 1);
    // This group keeps its default place at x = 40, so the box ends at 40 + 68 + 7 = 115.
    EXPECT_EQ(box[3], 40.0f + 40.0f * 255.0f / 150.0f + 7.0f);
}

// ---------------------------------------------------------------------------------------------
// Weather

TEST_F(ParticleTest, WeatherFallsFromItsTopAsBillboardsOrStreaks)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(10, 20, 30));
    UseScript(false);
    RefCountedPtr<QelPGroupWeather_cl> rain =
        K_NEW QelPGroupWeather_cl(entity, -1.0f, 200.0f, QEL_WEATHER_VANISH, nullptr, nullptr);
    for (int i = 0; i < 200; ++i)
    {
        const Particle_t& p = rain->GetParticles()[i];
        // The parent's height of 30 plus the default top of 400.
        EXPECT_EQ(p.m_vPosition[2], 430.0f) << "the top above the group";
        // The area reaches 200 to each side of the parent, whose place is (10, 20).
        EXPECT_TRUE(std::fabs(p.m_vPosition[0] - 10.0f) <= 200.0f &&
                    std::fabs(p.m_vPosition[1] - 20.0f) <= 200.0f);
        const QelVector_cl v = VelocityOf(p);
        EXPECT_TRUE(v.y >= 0.0f && v.y <= 60.0f) << v.y;
        // The fall speed is the base of 300 plus a random part of up to as much again.
        EXPECT_TRUE(v.z <= -300.0f && v.z >= -600.0f) << v.z;
        EXPECT_TRUE(p.m_bStretched);
        // The streak's length is fixed at 26, whatever the particle's speed.
        EXPECT_NEAR(QelVector_cl(p.m_vDirection[0], p.m_vDirection[1], p.m_vDirection[2]).GetLength(), 26.0f,
                    1e-3f);
    }
    QelPGroupWeather_cl::InitData_t data;
    QelPGroupWeather_cl::GetDefaultSettings(&data);
    // A particle that is as long as it is wide has no direction to show, so it is drawn as a
    // billboard.
    data.fLength = data.fSize;
    RefCountedPtr<QelPGroupWeather_cl> snow =
        K_NEW QelPGroupWeather_cl(entity, -1.0f, 10.0f, QEL_WEATHER_VANISH, &data, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(snow->GetParticles()[i].m_bStretched) << "billboards";
}

TEST_F(ParticleTest, WeatherFallsAtItsSpeedAtThreeHundredFrames)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    QelPGroupWeather_cl::InitData_t data;
    QelPGroupWeather_cl::GetDefaultSettings(&data);
    // Without wind the drop moves on z alone.
    data.fWind[1] = 0.0f;
    data.fTop = 300.0f;
    data.fEmissionRate = -1.0f;
    g_Script.fallbackRand = 0.0f; // falling at exactly the speed
    RefCountedPtr<QelPGroupWeather_cl> rain =
        K_NEW QelPGroupWeather_cl(entity, -1.0f, 1.0f, QEL_WEATHER_VANISH, &data, nullptr);
    // The frames are 3 ms long, and 100 of them make the 0.3 s.
    for (int f = 0; f < 100; ++f) // 0.3 s
        Step(rain, 300);
    // 300 a second for 0.3 s is a fall of 90. A single frame is worth 0.9, more than the
    // tolerance, so one frame lost or moved twice would show.
    EXPECT_NEAR(rain->GetParticles()[0].m_vPosition[2], 300.0f - 90.0f, 0.5f);
}

TEST_F(ParticleTest, AWeatherGroupThrowsAtMostFiveSplashesAnUpdateWhereItsParticlesLand)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(100, 0, 50));
    // The quarter turn would send a splash placed in the parent's own axes to another side; the
    // start checked below rules that out.
    entity->SetOrientation(QelVector_cl(90, 0, 0)); // splashes still land where the drops do
    QelPGroupWeather_cl::InitData_t data;
    QelPGroupWeather_cl::GetDefaultSettings(&data);
    data.fTop = 0.0f; // the drops start on the floor
    data.fEmissionRate = -1.0f;
    g_Script.fallbackRand = 0.9f;    // every landing drop may splash
    // 0.5 of the area's 200 is 100 on x, and 0 leaves y at the parent's.
    g_Script.randNeg = {0.5f, 0.0f}; // the first drop at x + 100
    RefCountedPtr<QelPGroupWeather_cl> rain =
        K_NEW QelPGroupWeather_cl(entity, -1.0f, 50.0f, QEL_WEATHER_SPARK_SPLASH, &data, nullptr);
    // Taken before the step, so that groups already in the table don't count as splashes.
    const int before = CountGroupsOfKind<QelPGroupSparkle_cl>();
    Step(rain, 60);
    // All 50 drops land in this one update, but only five may throw a splash.
    EXPECT_EQ(CountGroupsOfKind<QelPGroupSparkle_cl>() - before, 5);
    // The first splash's sparks start 8 above the first drop.
    QelPGroupSparkle_cl* first = nullptr;
    // The lowest entry in the table that holds sparks is taken as the first splash.
    for (unsigned int i = 0; i < QelParticleGroup_cl::ElementManagerGetSize() && !first; ++i)
        first = dynamic_cast<QelPGroupSparkle_cl*>(QelParticleGroup_cl::elementTable.Get(i));
    ASSERT_NE(first, nullptr);
    const QelVector_cl start = PositionOf(first->GetParticles()[0]);
    // The parent's 100 plus the drop's 100; on z it is the landing height of 50 plus 8.
    EXPECT_NEAR(start.x, 200.0f, 1e-3f);
    EXPECT_NEAR(start.y, 0.0f, 1e-3f);
    EXPECT_NEAR(start.z, 58.0f, 1e-3f);
    // The splashes live a tenth of a second, let their sparks die and go by themselves.
    rain->Hide();
    Quelta::Timer.ForceFrameRate(10);
    // Twenty frames at ten a second give two seconds. The whole application runs here, since the
    // test holds no references through which to step the splashes.
    for (int f = 0; f < 20; ++f)
        ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(CountGroupsOfKind<QelPGroupSparkle_cl>(), before);
}

TEST_F(ParticleTest, LyingParticlesFadeTwoHundredFiftyFiveTicksASecondWithoutFlashingUp)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    QelPGroupWeather_cl::InitData_t data;
    QelPGroupWeather_cl::GetDefaultSettings(&data);
    // The flake starts on the floor and so lies down in the first update.
    data.fTop = 0.0f;
    data.fEmissionRate = -1.0f;
    RefCountedPtr<QelPGroupWeather_cl> snow =
        K_NEW QelPGroupWeather_cl(entity, 0.0f, 1.0f, QEL_WEATHER_LIE_AND_FADE, &data, nullptr);
    // At 30 frames a second (33 ms: 8 or 9 ticks a frame) the last frame takes more than is left.
    Step(snow, 30);
    // The reference points into the group's particles and stays readable to the end because the
    // test holds the group.
    const Particle_t& flake = snow->GetParticles()[0];
    EXPECT_TRUE(flake.m_bStretched && flake.m_bOwnNormal) << "it lies flat";
    // The normal points straight up, so the flake is drawn in the plane of the floor.
    EXPECT_EQ(flake.m_vNormal[2], 1.0f);
    // A lying flake stretches 0.7 of its size of 6 along its direction, 4.2 units.
    EXPECT_EQ(flake.m_vDirection[0], 6.0f * 0.7f);
    int lastAlpha = 255, frames = 0;
    for (; snow->IsListed() && frames < 100; ++frames)
    {
        Step(snow, 30);
        // Alpha is a byte: with 3 left and 8 taken, -5 would wrap to 251 and the flake would flash
        // up just before it goes. The energy has to stop at 0 instead.
        EXPECT_LE(flake.m_Color[3], lastAlpha) << "frame " << frames;
        lastAlpha = flake.m_Color[3];
        if (frames == 14)
        {
            // 15 frames of 33 ms are 0.495 s, after which about 129 of the 255 are left; the
            // tolerance of 9 is one frame's loss.
            EXPECT_NEAR(float(EnergyOf(flake)), 255.0f - 255.0f * 0.495f, 9.0f) << "after 15 frames";
        }
    }
    EXPECT_FALSE(snow->IsListed());
    // 255 ticks at 255 a second last one second, which is about 30 frames of 33 ms.
    EXPECT_NEAR(float(frames), 1.0f / 0.033f, 2.0f) << "a second to fade";
}

// ---------------------------------------------------------------------------------------------
// Through the frame

TEST_F(ParticleTest, TheParentsThinkPassUpdatesItsGroups)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    RefCountedPtr<QelPGroupSparkle_cl> sparks =
        K_NEW QelPGroupSparkle_cl(entity, -1.0f, 100.0f, nullptr, nullptr);
    // The application's own frames drive the group here through its parent, where the other tests
    // update it directly. At 50 a second a frame lasts 20 ms, so ten make 0.2 s.
    Quelta::Timer.ForceFrameRate(50);
    for (int f = 0; f < 10; ++f)
        ASSERT_TRUE(m_spApp->Run());
    // 100 a second for 0.2 s is 20 sparks, give or take two.
    EXPECT_NEAR(float(sparks->GetCreateCount()), 100.0f * 0.2f, 2.0f);
    sparks->Hide();
    // Read after hiding, so that the next frame alone is measured.
    const int emitted = sparks->GetCreateCount();
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(sparks->GetCreateCount(), emitted) << "a hidden group is not updated";
}
} // namespace
