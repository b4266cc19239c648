// Serves the think pass of the explosion's parent entity: explosion particle groups.
#include <engine/qelapipgroupexplosion.hpp>

#include <scene/qelcoreparticlekinds.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

using namespace pgroupkinds;

namespace
{
// The first particles of an explosion are its core.
constexpr int kCoreParticles = 2;
} // namespace

QelPGroupExplosion_cl::QelPGroupExplosion_cl(QelBaseEntity_cl* parent, float lifeTime, int particleCount,
                                             InitData_t* data, const char* textureName)
{
    InitData_t settings;
    if (data)
        settings = *data;
    else
        GetDefaultSettings(&settings);
    m_vDirection = settings.vDirection;
    m_fSpread = settings.fSpread;
    m_iEnergyDecay = settings.iEnergyDecay;
    if (!AcceptDivisor("QelPGroupExplosion_cl", "energy decay", float(m_iEnergyDecay)))
    {
        InitData_t defaults;
        GetDefaultSettings(&defaults);
        m_iEnergyDecay = defaults.iEnergyDecay;
    }
    m_iUnused1 = settings.iUnused1;
    m_iUnused2 = settings.iUnused2;
    m_iBrightness = settings.iBrightness;
    m_iSize = settings.iSize;
    m_fSizeFactor = settings.fSizeFactor;
    m_fGrowth = settings.fGrowth;
    m_fSpeed = settings.fSpeed;
    m_fEmissionRate = settings.fEmissionRate;

    Init(parent, KIND_TYPE_ID, particleCount);
    SetTransparencyType(3);
    m_vPosition = ParentPosition(parent);
    SetTexture(textureName);
    // (A texture animation would be started here; textures have none yet.)
    TurnByParent(m_vDirection, parent);
    m_fLifeTime = lifeTime;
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

void QelPGroupExplosion_cl::CreateParticle(Particle_t& particle, bool core)
{
    particle.m_bActive = 0;
    const float size = float(m_iSize);
    particle.m_fSize = size + RandNeg() * size * 0.1f;
    if (!core)
        particle.m_fSize *= m_fSizeFactor;
    const QelVector_cl centre = m_vPosition + m_vDirection;
    if (core)
    {
        SetPositionOf(particle, centre);
        SetVelocityOf(particle, QelVector_cl(0.0f, 0.0f, 0.0f));
    }
    else
    {
        QelVector_cl offset;
        offset.x = RandNeg() * m_fSpread;
        offset.y = RandNeg() * m_fSpread;
        offset.z = RandNeg() * m_fSpread;
        SetPositionOf(particle, centre + offset);
        offset.Normalize();
        SetVelocityOf(particle, offset * m_fSpeed);
    }
    SetEnergyOf(particle, 255);
    SetColourOf(particle, m_iBrightness, 255);
    particle.m_bStretched = 0;
    particle.m_bOwnNormal = 0;
}

void QelPGroupExplosion_cl::BuildBoundingBox()
{
    SetBoundingBox(
        BoxAround(m_vPosition + m_vDirection, m_fSpread + m_fSpeed * 55.0f / float(m_iEnergyDecay)));
}

void QelPGroupExplosion_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    if (!(flags & 1) || !m_iFollowParent || !m_pParentEntity)
        return;
    m_vPosition = m_pParentEntity->GetPosition();
    BuildBoundingBox();
}

void QelPGroupExplosion_cl::ModSysNotifyFunctionHandle()
{
    RunUpdate(*this, [this] { return Update(Quelta::Timer.GetTimeDifference()); });
}

bool QelPGroupExplosion_cl::Update(float dt)
{
    CountDown(m_fLifeTime, dt);
    const float count = float(m_iParticleCount);
    if (m_fEmissionRate == -1.0f)
        m_fEmitted = count;
    else if (m_fEmitted < count)
        m_fEmitted += dt * m_fEmissionRate;
    if (m_fEmitted > count)
        m_fEmitted = count;
    const int decay = WholeStep(float(m_iEnergyDecay), dt, m_fDecayCarried);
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
        int energy = EnergyOf(particle);
        if (energy > 0)
        {
            energy -= decay;
            SetEnergyOf(particle, energy);
        }
        if (energy < 1)
        {
            if (IsAlive(m_fLifeTime))
                CreateParticle(particle, i < kCoreParticles);
            else
                ++dead;
            continue;
        }
        particle.m_Color[3] = uint8_t(energy);
        particle.m_fSize += dt * m_fGrowth * 5000.0f;
    }
    return dt > 0.0f && dead >= m_iParticleCount;
}
