// QelPGroupElectro_cl: an electric discharge, stretched flickering particles between two points
// relative to the group position, each end jittered by a radius. The discharge always follows its
// parent entity. Particles lose energy per second and are made again while the group lives; alpha is
// half the energy plus 100.
#pragma once

#include <engine/qelapipgroupkind.hpp>

#include <cstdint>

class QelPGroupElectro_cl : public QelPGroupKind_cl
{
public:
    struct InitData_t
    {
        QelVector_cl vRelPos1; // first end point, relative to the group position
        QelVector_cl vRelPos2; // second end point
        float fRadius;         // random jitter of both end points per axis
        int iEnergyDecay;      // energy lost per second (0 keeps the particles alive)
        int iEnergyBase;       // new energy = base + random x range
        int iEnergyRange;
        uint8_t iBrightness; // red, green and blue of every particle
        uint8_t iMediumSize; // particle width
    };

    // At least one particle, whatever the count; the group takes the parent's position.
    QelPGroupElectro_cl(QelBaseEntity_cl* parent, float lifeTime, int particleCount, InitData_t* data,
                        const char* textureName);
    ~QelPGroupElectro_cl() override;

    // (0, 0, -10), (0, 0, 300), radius 10, decay 500, base 150, range 100, brightness 255, size 15.
    static void GetDefaultSettings(InitData_t* data);

    // Makes every particle again with new random offsets.
    void SetRadius(float radius);
    // A null pointer keeps that point; with rotate (and a parent) the given points are turned by the
    // parent's rotation. The box is rebuilt and the particles made again with their offsets.
    void SetRelPos(QelVector_cl* first, QelVector_cl* second, bool rotate);
    void SetBrightness(unsigned char brightness) { m_Data.iBrightness = brightness; }
    void SetMediumSize(unsigned char size) { m_Data.iMediumSize = size; }
    void SetEnergy(int base, int range)
    {
        m_Data.iEnergyBase = base;
        m_Data.iEnergyRange = range;
    }

    // A moved parent takes the group and both end points along, whatever the follow switch says.
    void ModSysNotifyFunctionParentAltered(int flags) override;

protected:
    bool Update(float dt) override;
    void BuildBoundingBox() override;

private:
    void CreateAllParticles(bool newOffsets);
    void CreateParticle(Particle_t& particle, bool newOffsets);

    InitData_t m_Data;
    uint8_t m_iDirectionParity = 0; // 1: a particle runs from the second point to the first
    float m_fDecayCarried = 0.0f;   // fraction of energy decay carried to the next update
};
