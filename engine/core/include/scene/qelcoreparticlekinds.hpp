// The rules the ready-made particle group kinds share: their random numbers, a particle's energy and
// velocity words, the life time, the carried fractions of per-second rates and the parent's
// placement.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

class QelBaseEntity_cl;

namespace pgroupkinds
{
// Where the kinds' random numbers come from: the game's generator, unless a test installs its own.
struct RandomSource_t
{
    float (*pfnRand)() = nullptr;    // 0 .. 1
    float (*pfnRandNeg)() = nullptr; // -1 .. 1
};
extern RandomSource_t g_RandomSource;

float Rand();
float RandNeg();

// Truncation toward zero; a value outside the int range gives the nearest end, not a number 0.
inline int Ftol(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return int(value);
}

// Word 0 of a particle's kind data is its energy; words 1 to 3 are its velocity.
inline int EnergyOf(const Particle_t& particle)
{
    return particle.m_iKindData[0];
}
inline void SetEnergyOf(Particle_t& particle, int energy)
{
    particle.m_iKindData[0] = energy;
}
// A living particle (energy above 0) loses the decay; the energy it is left with.
inline int LoseEnergy(Particle_t& particle, int decay)
{
    if (particle.m_iKindData[0] > 0)
        particle.m_iKindData[0] -= decay;
    return particle.m_iKindData[0];
}
// The lowest byte of the energy (an energy of 300 gives 44).
inline uint8_t EnergyByte(int energy)
{
    return uint8_t(uint32_t(energy) & 0xFFu);
}
inline QelVector_cl VelocityOf(const Particle_t& particle)
{
    return QelVector_cl(particle.GetKindFloat(1), particle.GetKindFloat(2), particle.GetKindFloat(3));
}
inline void SetVelocityOf(Particle_t& particle, const QelVector_cl& velocity)
{
    particle.SetKindFloat(1, velocity.x);
    particle.SetKindFloat(2, velocity.y);
    particle.SetKindFloat(3, velocity.z);
}
inline void SetColourOf(Particle_t& particle, uint8_t brightness, uint8_t alpha)
{
    particle.m_Color[0] = particle.m_Color[1] = particle.m_Color[2] = brightness;
    particle.m_Color[3] = alpha;
}
inline void SetPositionOf(Particle_t& particle, const QelVector_cl& position)
{
    particle.m_vPosition[0] = position.x;
    particle.m_vPosition[1] = position.y;
    particle.m_vPosition[2] = position.z;
}
inline QelVector_cl PositionOf(const Particle_t& particle)
{
    return QelVector_cl(particle.m_vPosition[0], particle.m_vPosition[1], particle.m_vPosition[2]);
}
inline void SetDirectionOf(Particle_t& particle, const QelVector_cl& direction)
{
    particle.m_vDirection[0] = direction.x;
    particle.m_vDirection[1] = direction.y;
    particle.m_vDirection[2] = direction.z;
}

// Life time in seconds: positive counts down, -1 is endless, 0 or below has ended.
constexpr float ENDLESS = -1.0f;
inline bool IsAlive(float lifeTime)
{
    return lifeTime > 0.0f || lifeTime == ENDLESS;
}
inline void CountDown(float& lifeTime, float dt)
{
    if (lifeTime > 0.0f)
        lifeTime -= dt;
}

// The whole units of rate x dt in this update; the fraction left over is carried to the next one,
// so that a per-second rate gives the same sum at any frame rate.
int WholeStep(float rate, float dt, float& carried);
// An emitted count growing by rate x dt (whole particles, the fraction carried) up to the particle
// count; a rate of -1 releases all at once. The float form keeps the fraction in the count.
int Emit(int emitted, int count, float rate, float dt, float& carried);
float Emit(float emitted, int count, float rate, float dt);

// The parent's position and rotation (the origin and identity without a parent).
QelVector_cl ParentPosition(const QelBaseEntity_cl* parent);
QelMatrix3x3_cl ParentRotation(const QelBaseEntity_cl* parent);
// The vector turned by the parent's rotation matrix (rotation x vector); unchanged without a parent.
void TurnByParent(QelVector_cl& vector, const QelBaseEntity_cl* parent);

// A box of the half size around the centre.
inline QelBoundingBox_cl BoxAround(const QelVector_cl& centre, float half)
{
    return QelBoundingBox_cl(centre.x - half, centre.y - half, centre.z - half, centre.x + half,
                             centre.y + half, centre.z + half);
}

// Refuses a value that the kind divides by: 0 gives the warning naming the operation and the value,
// and false.
bool AcceptDivisor(const char* operation, const char* what, float value);
// The value, or with that warning the fallback when it is 0.
inline int DivisorOr(const char* operation, const char* what, int value, int fallback)
{
    return AcceptDivisor(operation, what, float(value)) ? value : fallback;
}
} // namespace pgroupkinds
