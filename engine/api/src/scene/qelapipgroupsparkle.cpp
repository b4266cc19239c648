// Serves the think pass of the sparks' parent entity: spark particle groups.
#include <engine/qelapipgroupsparkle.hpp>

#include <scene/qelcoreparticlekinds.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>

using namespace pgroupkinds;

// Throws sparks that fall, bounce on a floor and leave streaks as long as their entry in
// m_pTrailLengths. InitKind comes before the floor is set, since it supplies m_vPosition, and the
// trail array must exist before the first CreateSpark, which writes to it.
QelPGroupSparkle_cl::QelPGroupSparkle_cl(QelBaseEntity_cl* parent, float lifeTime, float particleCount,
                                         InitData_t* data, const char* textureName)
    : QelPGroupKind_cl(lifeTime)
{
    GetDefaultSettings(&m_Data);
    const int defaultDecay = m_Data.iEnergyDecay;
    if (data)
        m_Data = *data;
    m_Data.iEnergyDecay = DivisorOr("QelPGroupSparkle_cl", "energy decay", m_Data.iEnergyDecay, defaultDecay);
    // CreateSpark takes the index modulo this ratio, so 0 must not remain. With 255, sparks 0,
    // 255, 510 and so on fly away and the others fall.
    if (!m_Data.iDownVsAwayRatio)
        m_Data.iDownVsAwayRatio = 255;
    InitKind(parent, Ftol(particleCount), textureName);
    // fBottom comes in relative to the parent's height and is a world height from here on: -20
    // under a parent at 100 becomes 80. It stays there when the parent moves.
    m_Data.fBottom += m_vPosition.z;
    TurnByParent(m_Data.vRelPos, parent);
    if (m_iParticleCount > 0)
    {
        m_pTrailLengths =
            static_cast<float*>(KestoAlloc_dbg(sizeof(float) * size_t(m_iParticleCount), __FILE__, __LINE__));
        if (!m_pTrailLengths)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "trail lengths");
            // CreateSpark and Update index the trail array by spark, so without it the group must
            // have no sparks.
            AllocateParticles(0);
        }
    }
    for (int i = 0; i < m_iParticleCount; ++i)
        CreateSpark(i, false);
    BuildBoundingBox();
}

QelPGroupSparkle_cl::~QelPGroupSparkle_cl()
{
    if (m_pTrailLengths)
        KestoDealloc_dbg(m_pTrailLengths);
}

void QelPGroupSparkle_cl::GetDefaultSettings(InitData_t* data)
{
    if (!data)
        return;
    data->vRelPos.Set(0.0f, 20.0f, 50.0f);
    data->fBottom = 0.0f;
    data->iGravity[0] = 0;
    data->iGravity[1] = 0;
    data->iGravity[2] = -300;
    data->iEnergyDecay = 400;
    data->iEnergyBase = 200;
    data->iEnergyRange = 45;
    data->iBrightness = 250;
    data->fSpeed = 200.0f;
    data->iSize = 5;
    data->fBounceFactor = 0.33f;
    data->iDownVsAwayRatio = 2;
    data->fEmissionRate = 100.0f;
}

void QelPGroupSparkle_cl::CreateSpark(int index, bool active)
{
    Particle_t& particle = GetParticles()[index];
    SetPositionOf(particle, m_vPosition + m_Data.vRelPos);
    QelVector_cl v;
    v.x = RandNeg();
    v.y = RandNeg();
    v.z = RandNeg();
    // With the default ratio of 2, even sparks fly away and odd ones fall; a ratio of 1 sends all
    // of them away.
    if (index % m_Data.iDownVsAwayRatio == 0)
    {
        // Away: anywhere, a little faster upward.
        v.SetLength(m_Data.fSpeed);
        v.z *= 1.2f;
    }
    else
    {
        // Down: slow sideways, falling.
        v.Normalize();
        v.x *= m_Data.fSpeed / 5.0f;
        v.y *= m_Data.fSpeed / 5.0f;
        v.z *= m_Data.fSpeed;
        // Turns rising sparks downward; a rise of at most 1 is left alone. At speed 200 the
        // sideways parts are scaled by only 40.
        if (v.z > 1.0f)
            v.z = -v.z;
    }
    SetVelocityOf(particle, v);
    const int energy = Ftol(Rand() * float(m_Data.iEnergyRange) + float(m_Data.iEnergyBase));
    SetEnergyOf(particle, energy);
    SetColourOf(particle, m_Data.iBrightness, EnergyByte(energy));
    const float size = float(m_Data.iSize);
    particle.m_fSize = size + RandNeg() * size * 0.1f;
    // A spark of size 5 starts with a streak of 9.5, which Update then shortens at bounces and
    // lengthens with time.
    m_pTrailLengths[index] = particle.m_fSize * 1.9f;
    particle.m_bStretched = 1;
    particle.m_bOwnNormal = 0;
    particle.m_bActive = active ? 1 : 0;
}

// Takes the place in the parent's own axes and turns it once. Sparks in flight stay where they
// are; those created later start from the new place.
void QelPGroupSparkle_cl::SetRelPos(QelVector_cl* position)
{
    if (!position)
        return;
    m_Data.vRelPos = *position;
    TurnByParent(m_Data.vRelPos, m_pParentEntity);
}

// Expects three whole numbers. Update reads them each frame, so sparks already in flight feel the
// change too.
void QelPGroupSparkle_cl::SetGravity(int* gravity)
{
    if (!gravity)
        return;
    for (int i = 0; i < 3; ++i)
        m_Data.iGravity[i] = gravity[i];
}

// A decay that AcceptDivisor refuses leaves all three values as they were. Base and range matter
// to sparks created later, the decay to all released ones from the next Update.
void QelPGroupSparkle_cl::SetEnergy(int decay, int base, int range)
{
    if (!AcceptDivisor("QelPGroupSparkle_cl::SetEnergy", "energy decay", float(decay)))
        return;
    m_Data.iEnergyDecay = decay;
    m_Data.iEnergyBase = base;
    m_Data.iEnergyRange = range;
}

void QelPGroupSparkle_cl::BuildBoundingBox()
{
    // The reach of a spark at its start speed for its longest life: the defaults give (200 + 45) *
    // 200 / 400 = 122.5.
    SetBoundingBox(BoxAround(m_vPosition + m_Data.vRelPos, float(m_Data.iEnergyBase + m_Data.iEnergyRange) *
                                                               m_Data.fSpeed / float(m_Data.iEnergyDecay)));
}

bool QelPGroupSparkle_cl::Update(float dt)
{
    m_iEmitted = Emit(m_iEmitted, m_iParticleCount, m_Data.fEmissionRate, dt, m_fEmissionCarried);
    CountDown(m_fLifeTime, dt);
    const int decay = WholeStep(float(m_Data.iEnergyDecay), dt, m_fDecayCarried);
    const QelVector_cl gravity =
        QelVector_cl(float(m_Data.iGravity[0]), float(m_Data.iGravity[1]), float(m_Data.iGravity[2]));
    int dead = 0;
    for (int i = 0; i < m_iEmitted; ++i)
    {
        Particle_t& particle = GetParticles()[i];
        particle.m_bActive = 1;
        QelVector_cl velocity = VelocityOf(particle);
        float& trail = m_pTrailLengths[i];
        if (particle.m_vPosition[2] <= m_Data.fBottom)
        {
            // With a factor of 0.33 a fall of 100 becomes a rise of 33, and the streak shrinks to
            // a third as well, 9.5 to about 3.1.
            velocity.x *= m_Data.fBounceFactor;
            velocity.y *= m_Data.fBounceFactor;
            velocity.z *= -m_Data.fBounceFactor;
            trail -= (1.0f - m_Data.fBounceFactor) * trail;
        }
        // Gravity is added before the step is taken, so the spark moves by this frame's velocity
        // and not the last one's.
        velocity += gravity * dt;
        SetVelocityOf(particle, velocity);
        QelVector_cl step = velocity * dt;
        SetPositionOf(particle, PositionOf(particle) + step);
        trail += dt;
        // Only after the move may the step be stretched to the streak's length; done earlier, the
        // spark would jump by that length.
        step.SetLength(trail);
        SetDirectionOf(particle, step);
        const int energy = LoseEnergy(particle, decay);
        if (energy < 1)
        {
            // Renewed as active, since this spark is already released; the ones made by the
            // constructor wait for Emit.
            if (IsAlive(m_fLifeTime))
                CreateSpark(i, true);
            else
                ++dead;
            continue;
        }
        particle.m_Color[3] = EnergyByte(energy);
    }
    return dt > 0.0f && dead >= m_iParticleCount;
}
