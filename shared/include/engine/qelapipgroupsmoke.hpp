// QelPGroupSmoke_cl: rising smoke or fire, stretched particles from an emitter point near the group
// position (or along a line from it), spread per axis or in a disc across a direction. Smoke ends
// when its life time has run out and its particles have died; fire keeps making its particles and,
// once its life time has run out, fades its brightness and goes when it reaches 0.
#pragma once

#include <engine/qelapipgroupkind.hpp>

#include <cstdint>

// 0 and 1: lighter and denser smoke; 2: fire.
enum QelGasParticleType_e : int32_t
{
    QEL_GAS_SMOKE_LIGHT = 0,
    QEL_GAS_SMOKE_DENSE = 1,
    QEL_GAS_FIRE = 2
};

class QelPGroupSmoke_cl : public QelPGroupKind_cl
{
public:
    struct InitData_t
    {
        QelVector_cl vRelPos;     // emitter point relative to the group position (turned by the parent)
        int iRadius;              // spread of the emitter per axis (not 0)
        int iEnergyDecay;         // energy lost per second (not 0)
        uint8_t iBrightness;      // red, green and blue
        float fSpeed;             // rising speed
        float fWind[3];           // added to the velocity (z to the rising speed)
        float fSizeGrowth;        // size change per second, per unit of mean size
        uint8_t iSizeMin;         // smallest particle size
        uint8_t iSizeRange;       // random size added
        float fLength;            // base length of the stretched particles
        QelVector_cl vLine;       // direction and length of a line source (zero: a point source)
        float fEmissionRate;      // particles per second (-1: all at once)
        QelVector_cl vDiscNormal; // when not zero, the spread lies across this direction
    };

    // The count is truncated. A texture name "default" takes "QelParticle_Smoke" (smoke) or
    // "QelParticle_Fire" (fire). Without a record the type's settings are used, the emission rate
    // being the particle count (fire: 1.5 times it).
    QelPGroupSmoke_cl(QelBaseEntity_cl* parent, QelGasParticleType_e type, float lifeTime,
                      float particleCount, InitData_t* data, const char* textureName);
    ~QelPGroupSmoke_cl() override;

    // The settings of the type (a rate of 100, or 150 for fire).
    static void GetDefaultSettings(InitData_t* data, QelGasParticleType_e type);

    // Turned by the parent's rotation; the box is rebuilt.
    void SetRelPos(QelVector_cl* position);
    // The energy decay; 0 is refused with a warning (nothing changes).
    void SetEnergy(int decay);
    // 0 is refused with a warning (nothing changes).
    void SetRadius(int radius);
    void SetBrightness(unsigned char brightness) { m_Data.iBrightness = brightness; }
    void SetSpeed(float speed) { m_Data.fSpeed = speed; }
    void SetWind(float* wind);
    // The size change per second as it is (not per unit of mean size).
    void SetSizeStretch(float growth) { m_Data.fSizeGrowth = growth; }
    void SetSize(char minimum, char range)
    {
        m_Data.iSizeMin = uint8_t(minimum);
        m_Data.iSizeRange = uint8_t(range);
    }
    void SetLength(float length) { m_Data.fLength = length; }
    int GetCreateCount() const { return m_iEmitted; }

protected:
    bool Update(float dt) override;
    void BuildBoundingBox() override;

private:
    void CreateParticle(int index, bool active);

    // The relative position turned by the parent, the size growth per second, the line's unit
    // direction once the first box is built.
    InitData_t m_Data;
    double* m_pPlaces = nullptr; // per particle, its place along the line (owned)
    int m_iEmitted = 0;
    float m_fLineLength = 0.0f;
    uint8_t m_bFire = 0;
    int m_bDisc = 0;
    float m_fEmissionCarried = 0.0f; // fraction of a particle carried to the next update
    float m_fDecayCarried = 0.0f;    // fraction of energy decay carried to the next update
    float m_fFadeCarried = 0.0f;     // fraction of fire brightness carried to the next update
};
