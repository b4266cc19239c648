// Serves the think pass of the smoke's parent entity: smoke and fire particle groups.
#include <engine/qelapipgroupsmoke.hpp>

#include <scene/qelcoreparticlekinds.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vstring.hpp>

#include <cmath>

using namespace pgroupkinds;

namespace
{
// One row of start values per gas type, copied into InitData_t by GetDefaultSettings. Brightness
// and both sizes must fit a byte, since they are cast to uint8_t there.
struct TypeSettings
{
    int radius, decay, brightness;
    float speed, growth;
    int sizeMin, sizeRange;
    float length, rate;
};
// Lighter smoke, denser smoke, fire.
constexpr TypeSettings kTypes[3] = {{7, 150, 25, 40.0f, 0.06f, 26, 10, 35.0f, 100.0f},
                                    {7, 200, 55, 65.0f, 0.03f, 22, 7, 30.0f, 100.0f},
                                    {10, 450, 100, 100.0f, -0.08f, 40, 7, 26.0f, 150.0f}};

// A type that is neither fire nor dense smoke gets the first row, so the index stays within the
// table.
const TypeSettings& SettingsOf(QelGasParticleType_e type)
{
    return kTypes[type == QEL_GAS_FIRE ? 2 : type == QEL_GAS_SMOKE_DENSE ? 1 : 0];
}
} // namespace

// Lets particles rise from a ball, a disc or a line beside the parent. The settings are made fit
// for use in place: vRelPos is turned, fSizeGrowth becomes an absolute rate and vLine a unit
// vector. Each of these steps may run only once on a record, and all of them come before the first
// CreateParticle, which reads the results.
QelPGroupSmoke_cl::QelPGroupSmoke_cl(QelBaseEntity_cl* parent, QelGasParticleType_e type, float lifeTime,
                                     float particleCount, InitData_t* data, const char* textureName)
    : QelPGroupKind_cl(lifeTime)
{
    const bool fire = type == QEL_GAS_FIRE;
    // Only the name "default", in upper or lower case, is replaced; a null name goes on to
    // SetTexture as it is.
    if (textureName && kstricmp(textureName, "default") == 0)
        textureName = fire ? "QelParticle_Fire" : "QelParticle_Smoke";
    const int count = Ftol(particleCount);
    GetDefaultSettings(&m_Data, type);
    const InitData_t defaults = m_Data;
    if (data)
        m_Data = *data;
    else
        m_Data.fEmissionRate = fire ? 1.5f * float(count) : float(count);
    // CreateParticle divides by the radius and BuildBoundingBox by the decay, so both pass through
    // DivisorOr with the type's own defaults to fall back on.
    m_Data.iRadius = DivisorOr("QelPGroupSmoke_cl", "radius", m_Data.iRadius, defaults.iRadius);
    m_Data.iEnergyDecay =
        DivisorOr("QelPGroupSmoke_cl", "energy decay", m_Data.iEnergyDecay, defaults.iEnergyDecay);
    m_bFire = fire ? 1 : 0;
    InitKind(parent, count, textureName);
    TurnByParent(m_Data.vRelPos, parent);
    if (m_iParticleCount > 0)
    {
        m_pPlaces = static_cast<double*>(
            KestoAlloc_dbg(sizeof(double) * size_t(m_iParticleCount), __FILE__, __LINE__));
        if (!m_pPlaces)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "places");
            // The loop below writes m_pPlaces for each particle, so without the array the group
            // must have no particles.
            AllocateParticles(0);
        }
    }
    // Turns growth from a share of the mean size into units a second: the first row gives 0.06 *
    // (26 + 10 / 2) = 1.86. The negative factor of fire makes its particles shrink.
    m_Data.fSizeGrowth *= float(int(m_Data.iSizeMin) + int(m_Data.iSizeRange) / 2);
    m_bDisc = m_Data.vDiscNormal.GetLength() != 0.0f ? 1 : 0;
    BuildBoundingBox();
    // No box may be built between this line and the division: with the length set and vLine still
    // at full length, BuildBoundingBox would multiply by the length twice, so that a line of 50
    // would count as 2500.
    m_fLineLength = m_Data.vLine.GetLength();
    if (m_fLineLength != 0.0f)
        m_Data.vLine /= m_fLineLength;
    for (int i = 0; i < m_iParticleCount; ++i)
    {
        // Spreads the starts evenly along the line: four particles on a length of 100 start at 0,
        // 25, 50 and 75. A renewed particle returns to its own place.
        m_pPlaces[i] = double(i) * double(m_fLineLength) / double(m_iParticleCount);
        CreateParticle(i, false);
    }
}

QelPGroupSmoke_cl::~QelPGroupSmoke_cl()
{
    if (m_pPlaces)
        KestoDealloc_dbg(m_pPlaces);
}

void QelPGroupSmoke_cl::GetDefaultSettings(InitData_t* data, QelGasParticleType_e type)
{
    if (!data)
        return;
    const TypeSettings& s = SettingsOf(type);
    data->vRelPos.Set(40.0f, 40.0f, 0.0f);
    data->iRadius = s.radius;
    data->iEnergyDecay = s.decay;
    data->iBrightness = uint8_t(s.brightness);
    data->fSpeed = s.speed;
    data->fWind[0] = data->fWind[1] = data->fWind[2] = 0.0f;
    data->fSizeGrowth = s.growth;
    data->iSizeMin = uint8_t(s.sizeMin);
    data->iSizeRange = uint8_t(s.sizeRange);
    data->fLength = s.length;
    data->vLine.Set(0.0f, 0.0f, 0.0f);
    data->fEmissionRate = s.rate;
    data->vDiscNormal.Set(0.0f, 0.0f, 0.0f);
}

void QelPGroupSmoke_cl::CreateParticle(int index, bool active)
{
    Particle_t& particle = GetParticles()[index];
    particle.m_bActive = active ? 1 : 0;
    const float radius = float(m_Data.iRadius);
    const float rx = RandNeg() * radius;
    const float ry = RandNeg() * radius;
    // On a disc z follows from x and y, which puts the offset in the disc's plane when the
    // normal's z is 1. The normal (0, 0, 1) gives a flat, level disc.
    const float rz =
        m_bDisc ? -(m_Data.vDiscNormal.x * rx) - (m_Data.vDiscNormal.y * ry) : RandNeg() * radius;
    QelVector_cl position = m_vPosition + m_Data.vRelPos + QelVector_cl(rx, ry, rz);
    if (m_fLineLength != 0.0f)
    {
        (void)Rand(); // drawn and not used, which keeps the sequence of the numbers
        position += m_Data.vLine * float(m_pPlaces[index]);
    }
    SetPositionOf(particle, position);
    // Particles near the middle last longest: the centre gives about 377, a distance of one radius
    // about 132. Values above 255 occur, so the colour takes its byte through EnergyByte.
    int energy = Ftol((1.5f - std::sqrt(rx * rx + ry * ry) / radius) * 245.0f) + 10;
    if (energy < 0)
        energy = -energy;
    SetEnergyOf(particle, energy);
    SetColourOf(particle, m_Data.iBrightness, EnergyByte(energy));
    const float rise = m_Data.fSpeed + Rand() * m_Data.fSpeed * 0.1f + m_Data.fWind[2];
    QelVector_cl velocity(m_Data.fWind[0], m_Data.fWind[1], rise);
    SetVelocityOf(particle, velocity);
    particle.m_fSize = Rand() * float(m_Data.iSizeRange) + float(m_Data.iSizeMin);
    // Normalized only after SetVelocityOf has stored the true speed; from here on the vector
    // serves just to aim the streak.
    velocity.Normalize();
    SetDirectionOf(particle, velocity * (m_Data.fLength * 0.6f + Rand() * m_Data.fLength));
    particle.m_bStretched = 1;
    particle.m_bOwnNormal = 0;
}

void QelPGroupSmoke_cl::BuildBoundingBox()
{
    // For the first row this is 40 * 255 / 150 + 7 = 75 units to each side.
    const float e = m_Data.fSpeed * 255.0f / float(m_Data.iEnergyDecay) + float(m_Data.iRadius);
    QelBoundingBox_cl box = BoxAround(m_vPosition + m_Data.vRelPos, e);
    // The line at its full length (before the first box it still has it).
    const QelVector_cl line = m_fLineLength != 0.0f ? m_Data.vLine * m_fLineLength : m_Data.vLine;
    // The line runs one way from the start point, so each axis moves only the side it points to:
    // -100 along x lowers the minimum and leaves the maximum.
    auto grow = [](float& low, float& high, float along) { (along < 0.0f ? low : high) += along; };
    grow(box.m_vMin.x, box.m_vMax.x, line.x);
    grow(box.m_vMin.y, box.m_vMax.y, line.y);
    grow(box.m_vMin.z, box.m_vMax.z, line.z);
    SetBoundingBox(box);
}

void QelPGroupSmoke_cl::SetRelPos(QelVector_cl* position)
{
    if (!position)
        return;
    m_Data.vRelPos = *position;
    TurnByParent(m_Data.vRelPos, m_pParentEntity);
    BuildBoundingBox();
}

void QelPGroupSmoke_cl::SetEnergy(int decay)
{
    if (AcceptDivisor("QelPGroupSmoke_cl::SetEnergy", "energy decay", float(decay)))
        m_Data.iEnergyDecay = decay;
}

void QelPGroupSmoke_cl::SetRadius(int radius)
{
    if (AcceptDivisor("QelPGroupSmoke_cl::SetRadius", "radius", float(radius)))
        m_Data.iRadius = radius;
}

// Expects three floats. Wind enters the velocity in CreateParticle, so particles already in the
// air keep their course until they are renewed.
void QelPGroupSmoke_cl::SetWind(float* wind)
{
    if (!wind)
        return;
    for (int i = 0; i < 3; ++i)
        m_Data.fWind[i] = wind[i];
}

bool QelPGroupSmoke_cl::Update(float dt)
{
    m_iEmitted = Emit(m_iEmitted, m_iParticleCount, m_Data.fEmissionRate, dt, m_fEmissionCarried);
    CountDown(m_fLifeTime, dt);
    // A fire past its life time keeps renewing its particles and dims as a whole instead; it ends
    // when its brightness reaches 0.
    if (m_bFire && !IsAlive(m_fLifeTime))
    {
        const int fade = WholeStep(float(m_Data.iBrightness), dt, m_fFadeCarried);
        // Stops at 0, because a byte would wrap: 2 less 3 would come out as 255, at full
        // brightness.
        m_Data.iBrightness = uint8_t(fade >= m_Data.iBrightness ? 0 : m_Data.iBrightness - fade);
    }
    const int decay = WholeStep(float(m_Data.iEnergyDecay), dt, m_fDecayCarried);
    int dead = 0;
    for (int i = 0; i < m_iEmitted; ++i)
    {
        Particle_t& particle = GetParticles()[i];
        particle.m_bActive = 1;
        SetPositionOf(particle, PositionOf(particle) + VelocityOf(particle) * dt);
        const int energy = LoseEnergy(particle, decay);
        if (energy < 1)
        {
            if (IsAlive(m_fLifeTime) || m_bFire)
                CreateParticle(i, true);
            else
                ++dead;
            continue;
        }
        SetColourOf(particle, m_Data.iBrightness, EnergyByte(energy));
        particle.m_fSize += dt * m_Data.fSizeGrowth;
    }
    // A brightness of 0 ends the group whatever its type; smoke otherwise ends when its last
    // particle is spent. A frame of no length never ends it.
    return dt > 0.0f && (m_Data.iBrightness == 0 || dead >= m_iParticleCount);
}
