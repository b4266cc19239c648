// Serves the think pass of the explosion's parent entity: explosion particle groups.
#include <engine/qelapipgroupexplosion.hpp>

#include <scene/qelcoreparticlekinds.hpp>

using namespace pgroupkinds;

namespace
{
// The first particles of an explosion are its core.
constexpr int kCoreParticles = 2;
} // namespace

// Bursts from a point beside the parent: two resting core particles and smaller ones that fly
// outward, released bit by bit by Update. InitKind has to run first, since it sets m_vPosition and
// the particle count, and vDirection must be turned before the particles and the box use it as
// their centre.
QelPGroupExplosion_cl::QelPGroupExplosion_cl(QelBaseEntity_cl* parent, float lifeTime, int particleCount,
                                             InitData_t* data, const char* textureName)
    : QelPGroupKind_cl(lifeTime)
{
    GetDefaultSettings(&m_Data);
    const int defaultDecay = m_Data.iEnergyDecay;
    if (data)
        m_Data = *data;
    // BuildBoundingBox divides by the decay, so the value passes through DivisorOr, with the
    // default saved before the caller's record replaced it.
    m_Data.iEnergyDecay =
        DivisorOr("QelPGroupExplosion_cl", "energy decay", m_Data.iEnergyDecay, defaultDecay);
    InitKind(parent, particleCount, textureName);
    TriggerTextureAnimation();
    TurnByParent(m_Data.vDirection, parent);
    for (int i = 0; i < m_iParticleCount; ++i)
        CreateParticle(GetParticles()[i], i < kCoreParticles);
    BuildBoundingBox();
}

QelPGroupExplosion_cl::~QelPGroupExplosion_cl() = default;

void QelPGroupExplosion_cl::GetDefaultSettings(InitData_t* data)
{
    if (!data)
        return;
    data->vDirection.Set(0.0f, 0.0f, 20.0f);
    data->fSpread = 2.0f;
    data->iEnergyDecay = 350;
    data->iUnused1 = 200;
    data->iUnused2 = 55;
    data->iBrightness = 255;
    data->iSize = 25;
    data->fSizeFactor = 0.36f;
    data->fGrowth = 0.06f;
    data->fSpeed = 20.0f;
    data->fEmissionRate = 80.0f;
}

// Leaves the particle inactive; Update switches it on when its index is reached, so a particle
// renewed there shows again from the next frame.
void QelPGroupExplosion_cl::CreateParticle(Particle_t& particle, bool core)
{
    particle.m_bActive = 0;
    const float size = float(m_Data.iSize);
    particle.m_fSize = size + RandNeg() * size * 0.1f;
    // With the defaults a core particle is about 25 in size and another about 25 * 0.36 = 9.
    if (!core)
        particle.m_fSize *= m_Data.fSizeFactor;
    const QelVector_cl centre = m_vPosition + m_Data.vDirection;
    if (core)
    {
        SetPositionOf(particle, centre);
        SetVelocityOf(particle, QelVector_cl(0.0f, 0.0f, 0.0f));
    }
    else
    {
        QelVector_cl offset;
        offset.x = RandNeg() * m_Data.fSpread;
        offset.y = RandNeg() * m_Data.fSpread;
        offset.z = RandNeg() * m_Data.fSpread;
        SetPositionOf(particle, centre + offset);
        // Normalized only after it has served as the offset, so the particle flies straight away
        // from the centre at fSpeed, however near it started.
        offset.Normalize();
        SetVelocityOf(particle, offset * m_Data.fSpeed);
    }
    SetEnergyOf(particle, 255);
    SetColourOf(particle, m_Data.iBrightness, 255);
    particle.m_bStretched = 0;
    particle.m_bOwnNormal = 0;
}

void QelPGroupExplosion_cl::BuildBoundingBox()
{
    SetBoundingBox(BoxAround(m_vPosition + m_Data.vDirection,
                             m_Data.fSpread + m_Data.fSpeed * 55.0f / float(m_Data.iEnergyDecay)));
}

bool QelPGroupExplosion_cl::Update(float dt)
{
    CountDown(m_fLifeTime, dt);
    m_fEmitted = Emit(m_fEmitted, m_iParticleCount, m_Data.fEmissionRate, dt);
    const int decay = WholeStep(float(m_Data.iEnergyDecay), dt, m_fDecayCarried);
    const int updated = Ftol(m_fEmitted);
    int dead = 0;
    for (int i = 0; i < updated; ++i)
    {
        Particle_t& particle = GetParticles()[i];
        particle.m_bActive = 1;
        if (i >= kCoreParticles)
        {
            const QelVector_cl step = VelocityOf(particle) * dt;
            SetPositionOf(particle, PositionOf(particle) + step);
        }
        const int energy = LoseEnergy(particle, decay);
        if (energy < 1)
        {
            // The life time was counted down at the top of this pass, so a particle spent in the
            // frame in which it ends is not renewed.
            if (IsAlive(m_fLifeTime))
                CreateParticle(particle, i < kCoreParticles);
            else
                ++dead;
            continue;
        }
        particle.m_Color[3] = uint8_t(energy);
        // With the default growth this adds 0.06 * 5000 = 300 a second.
        particle.m_fSize += dt * m_Data.fGrowth * 5000.0f;
    }
    // Only released particles can be counted as dead, so the group stays until the last one has
    // been released and spent.
    return dt > 0.0f && dead >= m_iParticleCount;
}
