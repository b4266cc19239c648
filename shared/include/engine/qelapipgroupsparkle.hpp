// QelPGroupSparkle_cl: sparks, stretched particles thrown from a point near the group position under
// gravity, bouncing off a floor height. Every ratio-th spark flies away in all directions, the
// others mostly fall. The sparks are released at an emission rate and made again while the group
// lives.
#pragma once

#include <engine/qelapipgroupkind.hpp>

#include <cstdint>

class QelPGroupSparkle_cl : public QelPGroupKind_cl
{
public:
    struct InitData_t
    {
        QelVector_cl vRelPos; // emitter point relative to the group position (turned by the parent)
        float fBottom;        // floor height relative to the group's height
        int iGravity[3];      // units per second squared
        int iEnergyDecay;     // energy lost per second (0 takes the default: the box divides by it)
        int iEnergyBase;      // new energy = base + random x range
        int iEnergyRange;
        uint8_t iBrightness;
        float fSpeed;
        uint8_t iSize;
        float fBounceFactor;      // share of the speed kept by a bounce
        uint8_t iDownVsAwayRatio; // every ratio-th spark flies away (0 counts as 255)
        float fEmissionRate;      // sparks per second (-1: all at once)
    };

    // The count is truncated; the floor is the group's height plus the record's bottom.
    QelPGroupSparkle_cl(QelBaseEntity_cl* parent, float lifeTime, float particleCount, InitData_t* data,
                        const char* textureName);
    ~QelPGroupSparkle_cl() override;

    // (0, 20, 50), bottom 0, gravity (0, 0, -300), decay 400, base 200, range 45, brightness 250,
    // speed 200, size 5, bounce factor 0.33, ratio 2, rate 100.
    static void GetDefaultSettings(InitData_t* data);

    // Turned by the parent's rotation.
    void SetRelPos(QelVector_cl* position);
    // The floor's absolute height.
    void SetBottom(float bottom) { m_Data.fBottom = bottom; }
    void SetGravity(int* gravity);
    // A decay of 0 is refused with a warning (nothing changes).
    void SetEnergy(int decay, int base, int range);
    void SetBrightness(unsigned char brightness) { m_Data.iBrightness = brightness; }
    void SetSpeed(float speed) { m_Data.fSpeed = speed; }
    void SetSize(unsigned char size) { m_Data.iSize = size; }
    void SetBounceFactor(float factor) { m_Data.fBounceFactor = factor; }
    void SetDownVsAwayRatio(char ratio) { m_Data.iDownVsAwayRatio = uint8_t(ratio ? ratio : char(-1)); }
    int GetCreateCount() const { return m_iEmitted; }

protected:
    bool Update(float dt) override;
    void BuildBoundingBox() override;

private:
    void CreateSpark(int index, bool active);

    InitData_t m_Data;                // the relative position turned by the parent, the bottom absolute
    float* m_pTrailLengths = nullptr; // one per spark, owned
    int m_iEmitted = 0;
    float m_fEmissionCarried = 0.0f; // fraction of a spark carried to the next update
    float m_fDecayCarried = 0.0f;    // fraction of energy decay carried to the next update
};
