// QelPGroupExplosion_cl: an explosion, billboards flying out from a centre near the group position
// and growing while they fade. The first two particles are the core: they stay at the centre. The
// particles are released at an emission rate and made again while the group lives.
#pragma once

#include <engine/qelapipgroupkind.hpp>

#include <cstdint>

class QelPGroupExplosion_cl : public QelPGroupKind_cl
{
public:
    struct InitData_t
    {
        QelVector_cl vDirection; // the centre relative to the group position (turned by the parent)
        float fSpread;           // largest start distance from the centre per axis
        int iEnergyDecay;        // energy lost per second (0 takes the default: the box divides by it)
        int iUnused1, iUnused2;  // stored, without use
        uint8_t iBrightness;
        uint8_t iSize;
        float fSizeFactor;   // size of the flying particles against the core's
        float fGrowth;       // size growth per second, x 5000
        float fSpeed;        // flying speed
        float fEmissionRate; // particles per second (-1: all at once)
    };

    QelPGroupExplosion_cl(QelBaseEntity_cl* parent, float lifeTime, int particleCount, InitData_t* data,
                          const char* textureName);
    ~QelPGroupExplosion_cl() override;

    // (0, 0, 20), spread 2, decay 350, 200 and 55, brightness 255, size 25, size factor 0.36,
    // growth 0.06, speed 20, rate 80.
    static void GetDefaultSettings(InitData_t* data);

protected:
    bool Update(float dt) override;
    void BuildBoundingBox() override;

private:
    void CreateParticle(Particle_t& particle, bool core);

    InitData_t m_Data;            // the centre turned by the parent
    float m_fEmitted = 0.0f;      // released so far (its whole part is updated)
    float m_fDecayCarried = 0.0f; // fraction of energy decay carried to the next update
};
