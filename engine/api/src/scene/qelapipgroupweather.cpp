// Serves the think pass of the weather's parent entity: rain and snow particle groups and their
// splashes.
#include <engine/qelapipgroupweather.hpp>

#include <scene/qelcoreparticlekinds.hpp>

#include <engine/qelapibaseentity.hpp>

using namespace pgroupkinds;

namespace
{
// Fading lying particles lose 255 energy a second, in whole ticks.
constexpr float kTicksPerSecond = 255.0f;
// Splashes: how long they live, how many particles they have, how high above the floor they start.
constexpr float kSplashLifeTime = 0.1f;
// A float because the group's constructor takes one. At the record's rate of 300 a second, 20
// sparks are out in about 0.07 s, within the splash's life time.
constexpr float kSparkSplashCount = 20.0f;
constexpr float kSmokeSplashCount = 10.0f;
constexpr float kSplashLift = 8.0f;
} // namespace

// Drops particles from fTop above the group to a floor at fBottom, where they lie and fade, splash
// or vanish, depending on m_eType. InitKind must come first, as it sets m_vPosition for the floor
// and the particles. The two splash records are filled once here, from the final m_Data, and
// ThrowSplash copies them for each splash.
QelPGroupWeather_cl::QelPGroupWeather_cl(QelBaseEntity_cl* parent, float lifeTime, float particleCount,
                                         QelPGroupWeatherProperty_e type, InitData_t* data,
                                         const char* textureName)
    : QelPGroupKind_cl(lifeTime)
{
    InitKind(parent, Ftol(particleCount), textureName);
    if (data)
        m_Data = *data;
    else
        GetDefaultSettings(&m_Data);
    // The floor comes in relative to the parent's height and is kept as a world height, which
    // later moves of the parent do not change.
    m_Data.fBottom += m_vPosition.z;
    m_eType = type;
    for (int i = 0; i < m_iParticleCount; ++i)
        CreateParticle(GetParticles()[i]);
    // Kept apart from m_vPosition, which stays behind when the group does not follow its parent;
    // ThrowSplash needs the parent's real place.
    m_vEmitterPosition = ParentPosition(parent);

    QelPGroupSparkle_cl::InitData_t& spark = m_SparkSplash;
    spark.vRelPos.Set(0.0f, 0.0f, 0.0f);
    spark.fBottom = 0.0f;
    spark.iGravity[0] = spark.iGravity[1] = 0;
    spark.iGravity[2] = -250;
    spark.iEnergyDecay = 300;
    spark.iEnergyBase = 200;
    spark.iEnergyRange = 45;
    spark.iBrightness = 50;
    spark.fSpeed = 50.0f;
    // Splashes scale with the weather's particles: size 6 gives sparks of size 3, and smoke with a
    // smallest size of 12, a range of 7 and a length of 10.8.
    spark.iSize = uint8_t(Ftol(m_Data.fSize * 0.5f));
    spark.fBounceFactor = 0.33f;
    spark.iDownVsAwayRatio = 2;
    spark.fEmissionRate = 300.0f;

    QelPGroupSmoke_cl::InitData_t& smoke = m_SmokeSplash;
    smoke.vRelPos.Set(0.0f, 0.0f, 0.0f);
    smoke.iRadius = 3;
    smoke.iEnergyDecay = 200;
    smoke.iBrightness = 15;
    smoke.fSpeed = 15.0f;
    smoke.fWind[0] = smoke.fWind[1] = smoke.fWind[2] = 0.0f;
    smoke.fSizeGrowth = 0.08f;
    smoke.iSizeMin = uint8_t(Ftol(m_Data.fSize * 2.0f));
    smoke.iSizeRange = uint8_t(Ftol(float(smoke.iSizeMin) * 0.6f));
    smoke.fLength = m_Data.fSize * 1.8f;
    smoke.vLine.Set(0.0f, 0.0f, 0.0f);
    smoke.fEmissionRate = 30.0f;
    // A normal other than zero makes the smoke group start its particles on a disc; this one makes
    // it level, like the floor.
    smoke.vDiscNormal.Set(0.0f, 0.0f, 1.0f);

    BuildBoundingBox();
}

QelPGroupWeather_cl::~QelPGroupWeather_cl() = default;

void QelPGroupWeather_cl::GetDefaultSettings(InitData_t* data)
{
    if (!data)
        return;
    data->iRadius = 200;
    data->fTop = 400.0f;
    data->fBottom = 0.0f;
    data->fLength = 26.0f;
    data->fSpeed = 300.0f;
    data->fSize = 6.0f;
    data->fWind[0] = 0.0f;
    data->fWind[1] = 30.0f;
    data->fWind[2] = 0.0f;
    data->iBrightness = 70;
    data->fEmissionRate = 100.0f;
}

// Places the particle at the top with full energy, but inactive; Update switches it on once its
// index is released, or in the next frame if it was renewed there.
void QelPGroupWeather_cl::CreateParticle(Particle_t& particle)
{
    particle.m_bActive = 0;
    const float radius = float(m_Data.iRadius);
    QelVector_cl position;
    position.x = m_vPosition.x + RandNeg() * radius;
    position.y = m_vPosition.y + RandNeg() * radius;
    position.z = m_vPosition.z + m_Data.fTop;
    SetPositionOf(particle, position);
    SetColourOf(particle, m_Data.iBrightness, 200);
    SetEnergyOf(particle, 255);
    const float speed = m_Data.fSpeed;
    QelVector_cl velocity;
    velocity.x = RandNeg() * speed * 0.1f + m_Data.fWind[0];
    velocity.y = RandNeg() * speed * 0.1f + m_Data.fWind[1];
    // The fall is at least fSpeed before wind and varies upward from there: a draw of 0.5 at speed
    // 300 gives -450.
    velocity.z = -(Rand() + 1.0f) * speed + m_Data.fWind[2];
    SetVelocityOf(particle, velocity);
    particle.m_fSize = m_Data.fSize;
    // Equal length and size ask for a plain particle without a streak; otherwise the streak points
    // along the fall and is fLength long.
    if (m_Data.fLength == m_Data.fSize)
    {
        particle.m_bStretched = 0;
        SetDirectionOf(particle, QelVector_cl(0.0f, 0.0f, 0.0f));
    }
    else
    {
        velocity.SetLength(m_Data.fLength);
        SetDirectionOf(particle, velocity);
        particle.m_bStretched = 1;
    }
    // Must be cleared for a renewed particle: Update takes a set flag to mean that it already lies
    // on the floor, and would fade it there without laying it down.
    particle.m_bOwnNormal = 0;
}

// Expects three floats. Only particles created afterwards take the new wind, as the velocity is
// fixed in CreateParticle.
void QelPGroupWeather_cl::SetWind(float* wind)
{
    if (!wind)
        return;
    for (int i = 0; i < 3; ++i)
        m_Data.fWind[i] = wind[i];
}

void QelPGroupWeather_cl::BuildBoundingBox()
{
    SetBoundingBox(BoxAround(m_vPosition, float(m_Data.iRadius)));
}

// The parent's place is recorded even when the group does not follow, because splashes are placed
// relative to the parent. Only a following group moves its own centre and box.
void QelPGroupWeather_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    if (!(flags & 1) || !m_pParentEntity)
        return;
    m_vEmitterPosition = m_pParentEntity->GetPosition();
    if (!m_iFollowParent)
        return;
    m_vPosition = m_vEmitterPosition;
    BuildBoundingBox();
}

// While the group is not visible Update does not run, so neither motion nor life time goes on. The
// base call may remove the group, so nothing may follow it here.
void QelPGroupWeather_cl::ModSysNotifyFunctionHandle()
{
    if (IsVisible())
        QelPGroupKind_cl::ModSysNotifyFunctionHandle();
}

// Returns true only if a splash was made, so that Update charges its budget for real splashes
// alone. The new group is not kept here: it belongs to the same parent and ends through its own
// Update. For a particle at height 0 under an unturned parent at 100, the start is 0 - 100 + 8 =
// -92.
bool QelPGroupWeather_cl::ThrowSplash(const Particle_t& particle)
{
    // The splash groups turn their start by the parent's rotation: hand them the place turned back,
    // so that they start where the particle landed.
    QelVector_cl start = PositionOf(particle) - m_vEmitterPosition + QelVector_cl(0.0f, 0.0f, kSplashLift);
    if (m_pParentEntity)
        start *= m_pParentEntity->GetRotationMatrix();
    QelParticleGroup_cl* splash = nullptr;
    if (m_eType == QEL_WEATHER_SPARK_SPLASH)
    {
        // Works on a copy, so the prepared record keeps its zero start for the next splash.
        QelPGroupSparkle_cl::InitData_t record = m_SparkSplash;
        record.vRelPos = start;
        splash = K_NEW QelPGroupSparkle_cl(m_pParentEntity, kSplashLifeTime, kSparkSplashCount, &record,
                                           "QelParticle_Rain");
    }
    else
    {
        QelPGroupSmoke_cl::InitData_t record = m_SmokeSplash;
        record.vRelPos = start;
        splash = K_NEW QelPGroupSmoke_cl(m_pParentEntity, QEL_GAS_SMOKE_DENSE, kSplashLifeTime,
                                         kSmokeSplashCount, &record, "default");
    }
    if (!splash)
        return false;
    QelBoundingBox_cl box;
    // Replaces the box the splash built for itself with that of the whole weather group, if there
    // is one.
    if (GetBoundingBox(box.m_vMin.x, box.m_vMin.y, box.m_vMin.z, box.m_vMax.x, box.m_vMax.y, box.m_vMax.z))
        splash->SetBoundingBox(box);
    return true;
}

bool QelPGroupWeather_cl::Update(float dt)
{
    // Whole ticks of 1/255 s for the fading; the rest carries over. Motion, emission and life time
    // take the frame time itself.
    const float t = dt + g_fCarriedTime;
    // A frame of 0.009 s gives 2.295, so 2 ticks, and about 0.0012 s is carried. Without the
    // carry, frames shorter than a tick might never fade anything.
    const int ticks = Ftol(t * kTicksPerSecond);
    g_fCarriedTime = t - float(ticks) / kTicksPerSecond;
    if (g_fCarriedTime < 0.0f)
        g_fCarriedTime = 0.0f;

    m_fEmitted = Emit(m_fEmitted, m_iParticleCount, m_Data.fEmissionRate, dt);
    CountDown(m_fLifeTime, dt);

    // Caps the groups one frame can create when many particles land together.
    int splashes = MAX_SPLASHES_PER_UPDATE;
    int dead = 0;
    const int updated = Ftol(m_fEmitted);
    for (int i = 0; i < updated; ++i)
    {
        Particle_t& particle = GetParticles()[i];
        particle.m_bActive = 1;
        // A particle on the floor no longer moves, so one that lies there fades in place.
        if (particle.m_vPosition[2] > m_Data.fBottom)
            SetPositionOf(particle, PositionOf(particle) + VelocityOf(particle) * dt);
        bool counted = false;
        if (particle.m_vPosition[2] <= m_Data.fBottom)
        {
            particle.m_vPosition[2] = m_Data.fBottom;
            if (m_eType == QEL_WEATHER_LIE_AND_FADE)
            {
                // The flag tells the first frame on the floor from the later ones: first the
                // particle is laid flat, facing up, and from the next frame on it fades. Full
                // energy of 255 takes about a second.
                if (!particle.m_bOwnNormal)
                {
                    const float side = particle.m_fSize * 0.7f;
                    SetDirectionOf(particle, QelVector_cl(side, side, 0.0f));
                    particle.m_vNormal[0] = particle.m_vNormal[1] = 0.0f;
                    particle.m_vNormal[2] = 1.0f;
                    particle.m_bStretched = 1;
                    particle.m_bOwnNormal = 1;
                }
                else if (EnergyOf(particle) < 1)
                {
                    SetEnergyOf(particle, 0);
                    counted = true;
                }
                else
                {
                    // Stops at 0: a negative energy's low byte would flash the particle up.
                    const int energy = EnergyOf(particle) > ticks ? EnergyOf(particle) - ticks : 0;
                    SetEnergyOf(particle, energy);
                    particle.m_Color[3] = EnergyByte(energy);
                }
            }
            else
            {
                // ThrowSplash stands last because it creates a group, so the cheaper conditions
                // must all hold first. The energy test keeps a landed particle from splashing
                // again, as its energy is set to 0 just below.
                if ((m_eType == QEL_WEATHER_SPARK_SPLASH || m_eType == QEL_WEATHER_SMOKE_SPLASH) &&
                    splashes > 0 && EnergyOf(particle) > 1 && Rand() >= 0.7f && ThrowSplash(particle))
                    --splashes;
                particle.m_bActive = 0;
                SetEnergyOf(particle, 0);
                counted = true;
            }
        }
        // While the group lives, a spent particle goes back to the top at once and does not count
        // as dead. Afterwards it stays on the floor and is counted anew in each frame.
        if (EnergyOf(particle) < 1 && IsAlive(m_fLifeTime))
        {
            CreateParticle(particle);
            counted = false;
        }
        if (counted)
            ++dead;
    }
    // Particles not yet released are never counted, so the group ends only after all have been
    // released and spent.
    return dead == m_iParticleCount;
}
