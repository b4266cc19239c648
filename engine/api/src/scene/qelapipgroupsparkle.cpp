// Serves the think pass of the sparks' parent entity: spark particle groups.
#include <engine/qelapipgroupsparkle.hpp>

#include <scene/qelcoreparticlekinds.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <kesto/kestomemory.hpp>

using namespace pgroupkinds;

QelPGroupSparkle_cl::QelPGroupSparkle_cl(QelBaseEntity_cl* parent, float lifeTime, float particleCount,
                                         InitData_t* data, const char* textureName)
{
    InitData_t settings;
    GetDefaultSettings(&settings);
    const int defaultDecay = settings.iEnergyDecay;
    if (data)
        settings = *data;
    m_vRelPos = settings.vRelPos;
    for (int i = 0; i < 3; ++i)
        m_iGravity[i] = settings.iGravity[i];
    m_iEnergyDecay = AcceptDivisor("QelPGroupSparkle_cl", "energy decay", float(settings.iEnergyDecay))
                         ? settings.iEnergyDecay
                         : defaultDecay;
    m_iEnergyBase = settings.iEnergyBase;
    m_iEnergyRange = settings.iEnergyRange;
    m_iBrightness = settings.iBrightness;
    m_fSpeed = settings.fSpeed;
    m_iSize = settings.iSize;
    m_fBounceFactor = settings.fBounceFactor;
    m_iDownVsAwayRatio = settings.iDownVsAwayRatio ? settings.iDownVsAwayRatio : 255;
    m_fEmissionRate = settings.fEmissionRate;

    const int count = Ftol(particleCount);
    Init(parent, KIND_TYPE_ID, count);
    SetTransparencyType(3);
    m_vPosition = ParentPosition(parent);
    m_fBottom = m_vPosition.z + settings.fBottom;
    SetTexture(textureName);
    TurnByParent(m_vRelPos, parent);
    m_fLifeTime = lifeTime;
    if (m_iParticleCount > 0)
    {
        m_pTrailLengths =
            static_cast<float*>(KestoAlloc_dbg(sizeof(float) * size_t(m_iParticleCount), __FILE__, __LINE__));
        if (!m_pTrailLengths)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "trail lengths");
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
    SetPositionOf(particle, m_vPosition + m_vRelPos);
    QelVector_cl v;
    v.x = RandNeg();
    v.y = RandNeg();
    v.z = RandNeg();
    if (index % m_iDownVsAwayRatio == 0)
    {
        // Away: anywhere, a little faster upward.
        v.SetLength(m_fSpeed);
        v.z *= 1.2f;
    }
    else
    {
        // Down: slow sideways, falling.
        v.Normalize();
        v.x *= m_fSpeed / 5.0f;
        v.y *= m_fSpeed / 5.0f;
        v.z *= m_fSpeed;
        if (v.z > 1.0f)
            v.z = -v.z;
    }
    SetVelocityOf(particle, v);
    const int energy = Ftol(Rand() * float(m_iEnergyRange) + float(m_iEnergyBase));
    SetEnergyOf(particle, energy);
    SetColourOf(particle, m_iBrightness, EnergyByte(energy));
    const float size = float(m_iSize);
    particle.m_fSize = size + RandNeg() * size * 0.1f;
    m_pTrailLengths[index] = particle.m_fSize * 1.9f;
    particle.m_bStretched = 1;
    particle.m_bOwnNormal = 0;
    particle.m_bActive = active ? 1 : 0;
}

void QelPGroupSparkle_cl::SetRelPos(QelVector_cl* position)
{
    if (!position)
        return;
    m_vRelPos = *position;
    TurnByParent(m_vRelPos, m_pParentEntity);
}

void QelPGroupSparkle_cl::SetGravity(int* gravity)
{
    if (!gravity)
        return;
    for (int i = 0; i < 3; ++i)
        m_iGravity[i] = gravity[i];
}

void QelPGroupSparkle_cl::SetEnergy(int decay, int base, int range)
{
    if (!AcceptDivisor("QelPGroupSparkle_cl::SetEnergy", "energy decay", float(decay)))
        return;
    m_iEnergyDecay = decay;
    m_iEnergyBase = base;
    m_iEnergyRange = range;
}

void QelPGroupSparkle_cl::BuildBoundingBox()
{
    SetBoundingBox(BoxAround(m_vPosition + m_vRelPos,
                             float(m_iEnergyBase + m_iEnergyRange) * m_fSpeed / float(m_iEnergyDecay)));
}

void QelPGroupSparkle_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    if (!(flags & 1) || !m_iFollowParent || !m_pParentEntity)
        return;
    m_vPosition = m_pParentEntity->GetPosition();
    BuildBoundingBox();
}

void QelPGroupSparkle_cl::ModSysNotifyFunctionHandle()
{
    RunUpdate(*this, [this] { return Update(Quelta::Timer.GetTimeDifference()); });
}

bool QelPGroupSparkle_cl::Update(float dt)
{
    m_iEmitted = Emit(m_iEmitted, m_iParticleCount, m_fEmissionRate, dt, m_fEmissionCarried);
    CountDown(m_fLifeTime, dt);
    const int decay = WholeStep(float(m_iEnergyDecay), dt, m_fDecayCarried);
    const QelVector_cl gravity =
        QelVector_cl(float(m_iGravity[0]), float(m_iGravity[1]), float(m_iGravity[2]));
    int dead = 0;
    for (int i = 0; i < m_iEmitted; ++i)
    {
        Particle_t& particle = GetParticles()[i];
        particle.m_bActive = 1;
        QelVector_cl velocity = VelocityOf(particle);
        float& trail = m_pTrailLengths[i];
        if (particle.m_vPosition[2] <= m_fBottom)
        {
            velocity.x *= m_fBounceFactor;
            velocity.y *= m_fBounceFactor;
            velocity.z *= -m_fBounceFactor;
            trail -= (1.0f - m_fBounceFactor) * trail;
        }
        velocity += gravity * dt;
        SetVelocityOf(particle, velocity);
        QelVector_cl step = velocity * dt;
        SetPositionOf(particle, PositionOf(particle) + step);
        trail += dt;
        step.SetLength(trail);
        SetDirectionOf(particle, step);
        int energy = EnergyOf(particle);
        if (energy > 0)
        {
            energy -= decay;
            SetEnergyOf(particle, energy);
        }
        if (energy < 1)
        {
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
