// Serves the think pass of the discharge's parent entity: electric discharge particle groups.
#include <engine/qelapipgroupelectro.hpp>

#include <scene/qelcoreparticlekinds.hpp>

#include <engine/qelapibaseentity.hpp>

using namespace pgroupkinds;

// Spans a discharge between two points near the parent, vRelPos1 and vRelPos2, with stretched
// particles whose ends are scattered by fRadius. Update wears down their energy, lays spent ones
// anew while the group lives, and reports the end once all are spent. The offsets must be drawn
// before the closing SetRelPos, which builds the box and lays the particles again with the offsets
// they already hold.
QelPGroupElectro_cl::QelPGroupElectro_cl(QelBaseEntity_cl* parent, float lifeTime, int particleCount,
                                         InitData_t* data, const char* textureName)
    : QelPGroupKind_cl(lifeTime)
{
    if (data)
        m_Data = *data;
    else
        GetDefaultSettings(&m_Data);
    // With no particles at all, Update would meet dead >= count on its first timed frame and end
    // the group.
    InitKind(parent, particleCount < 1 ? 1 : particleCount, textureName);
    TriggerTextureAnimation();
    CreateAllParticles(true);
    SetRelPos(nullptr, nullptr, true);
}

QelPGroupElectro_cl::~QelPGroupElectro_cl() = default;

void QelPGroupElectro_cl::GetDefaultSettings(InitData_t* data)
{
    if (!data)
        return;
    data->vRelPos1.Set(0.0f, 0.0f, -10.0f);
    data->vRelPos2.Set(0.0f, 0.0f, 300.0f);
    data->fRadius = 10.0f;
    data->iEnergyDecay = 500;
    data->iEnergyBase = 150;
    data->iEnergyRange = 100;
    data->iBrightness = 255;
    data->iMediumSize = 15;
}

void QelPGroupElectro_cl::CreateAllParticles(bool newOffsets)
{
    for (int i = 0; i < m_iParticleCount; ++i)
    {
        m_iDirectionParity = uint8_t(i & 1);
        CreateParticle(GetParticles()[i], newOffsets);
    }
}

// Without newOffsets the scatter stays as it was, but size, colour and energy still start afresh,
// so a move of the parent also renews the energy of each particle.
void QelPGroupElectro_cl::CreateParticle(Particle_t& particle, bool newOffsets)
{
    particle.m_bActive = 1;
    particle.m_fSize = float(m_Data.iMediumSize);
    // The start offset lives in kind-data words 1 to 3, the end offset in the (unused) normal.
    if (newOffsets)
    {
        for (int word = 1; word <= 3; ++word)
            particle.SetKindFloat(word, RandNeg() * m_Data.fRadius);
        for (float& offset : particle.m_vNormal)
            offset = RandNeg() * m_Data.fRadius;
    }
    // VelocityOf reads back kind-data words 1 to 3, which here hold the start offset and no speed.
    const QelVector_cl a = m_vPosition + m_Data.vRelPos1 + VelocityOf(particle);
    const QelVector_cl b = m_vPosition + m_Data.vRelPos2 +
                           QelVector_cl(particle.m_vNormal[0], particle.m_vNormal[1], particle.m_vNormal[2]);
    const QelVector_cl& start = m_iDirectionParity ? b : a;
    const QelVector_cl& end = m_iDirectionParity ? a : b;
    SetPositionOf(particle, start);
    // The direction is the whole span and not a unit vector: the default points without scatter
    // give (0, 0, 310).
    SetDirectionOf(particle, end - start);
    particle.m_bStretched = 1;
    particle.m_bOwnNormal = 0;
    SetEnergyOf(particle, Ftol(Rand() * float(m_Data.iEnergyRange) + float(m_Data.iEnergyBase)));
    SetColourOf(particle, m_Data.iBrightness, 255);
}

void QelPGroupElectro_cl::SetRadius(float radius)
{
    m_Data.fRadius = radius;
    CreateAllParticles(true);
}

// A null pointer leaves its point unchanged; with both null this only rebuilds the box and lays
// the particles again at m_vPosition.
void QelPGroupElectro_cl::SetRelPos(QelVector_cl* first, QelVector_cl* second, bool rotate)
{
    const QelBaseEntity_cl* parent = rotate ? m_pParentEntity : nullptr;
    if (first)
    {
        m_Data.vRelPos1 = *first;
        TurnByParent(m_Data.vRelPos1, parent);
    }
    if (second)
    {
        m_Data.vRelPos2 = *second;
        TurnByParent(m_Data.vRelPos2, parent);
    }
    BuildBoundingBox();
    CreateAllParticles(false);
}

void QelPGroupElectro_cl::BuildBoundingBox()
{
    QelBoundingBox_cl box;
    box.Inflate(m_vPosition + m_Data.vRelPos1);
    box.Inflate(m_vPosition + m_Data.vRelPos2);
    // The ends scatter by fRadius, so the box grows by it: with the defaults and a parent at the
    // origin, z runs from -20 to 310.
    const QelVector_cl grow(m_Data.fRadius, m_Data.fRadius, m_Data.fRadius);
    SetBoundingBox(QelBoundingBox_cl(box.m_vMin - grow, box.m_vMax + grow));
}

void QelPGroupElectro_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    if (!(flags & 1) || !m_pParentEntity)
        return;
    m_vPosition = m_pParentEntity->GetPosition();
    BuildBoundingBox();
    SetRelPos(nullptr, nullptr, true);
}

bool QelPGroupElectro_cl::Update(float dt)
{
    CountDown(m_fLifeTime, dt);
    const int decay = WholeStep(float(m_Data.iEnergyDecay), dt, m_fDecayCarried);
    int dead = 0;
    for (int i = 0; i < m_iParticleCount; ++i)
    {
        Particle_t& particle = GetParticles()[i];
        const int energy = LoseEnergy(particle, decay);
        // Opacity stays at 100 or more until the energy is spent: 150 gives 175 and 1 gives 100.
        // Energies up to 311 fit the byte.
        if (energy > 0)
            particle.m_Color[3] = uint8_t(energy / 2 + 100);
        else if (!IsAlive(m_fLifeTime))
        {
            SetEnergyOf(particle, 0);
            ++dead;
        }
        else
            CreateParticle(particle, true);
    }
    return dt > 0.0f && dead >= m_iParticleCount;
}
