// QelPGroupWeather_cl: rain or snow, particles falling from a square area above the group position
// to a floor height, where they vanish, throw a small spark or smoke group as a splash, or lie on the
// floor and fade. A weather group is updated only while it is seen.
#pragma once

#include <engine/qelapipgroupsmoke.hpp>
#include <engine/qelapipgroupsparkle.hpp>

#include <cstdint>

// What a landing particle does.
enum QelPGroupWeatherProperty_e : int32_t
{
    QEL_WEATHER_VANISH = 0,
    QEL_WEATHER_SPARK_SPLASH = 1,
    QEL_WEATHER_SMOKE_SPLASH = 2,
    QEL_WEATHER_LIE_AND_FADE = 3
};

class QelPGroupWeather_cl : public QelPGroupKind_cl
{
public:
    struct InitData_t
    {
        int iRadius;         // half the side of the square the particles start in
        float fTop;          // start height above the group position
        float fBottom;       // floor height relative to the group position
        float fLength;       // streak length (equal to the size: billboards)
        float fSpeed;        // falling speed
        float fSize;         // particle width
        float fWind[3];      // added to the velocity
        uint8_t iBrightness; // red, green and blue
        float fEmissionRate; // particles per second (-1: all at once)
    };

    // The count is truncated; the bottom is made absolute (the group's height plus the record's).
    QelPGroupWeather_cl(QelBaseEntity_cl* parent, float lifeTime, float particleCount,
                        QelPGroupWeatherProperty_e type, InitData_t* data, const char* textureName);
    ~QelPGroupWeather_cl() override;

    // Radius 200, top 400, bottom 0, length 26, speed 300, size 6, wind (0, 30, 0), brightness 70,
    // rate 100.
    static void GetDefaultSettings(InitData_t* data);

    void SetWind(float* wind);
    void SetSpeed(float speed) { m_Data.fSpeed = speed; }
    void SetRadius(int radius) { m_Data.iRadius = radius; }
    // The floor's absolute height.
    void SetBottom(float bottom) { m_Data.fBottom = bottom; }
    // The start height above the group position.
    void SetTop(float top) { m_Data.fTop = top; }
    void SetLength(float length) { m_Data.fLength = length; }
    void SetType(QelPGroupWeatherProperty_e type) { m_eType = type; }
    void SetBrightness(unsigned char brightness) { m_Data.iBrightness = brightness; }
    int GetCreateCount() const { return int(m_fEmitted); }

    // The splashes start from the parent's place; with the follow switch set the group moves with it
    // too.
    void ModSysNotifyFunctionParentAltered(int flags) override;
    // Only while the group is seen.
    void ModSysNotifyFunctionHandle() override;

    // At most this many splashes per group and update.
    static constexpr int MAX_SPLASHES_PER_UPDATE = 5;

protected:
    bool Update(float dt) override;
    void BuildBoundingBox() override;

private:
    void CreateParticle(Particle_t& particle);
    // A splash group where the particle landed; false when none was thrown.
    bool ThrowSplash(const Particle_t& particle);

    InitData_t m_Data; // the bottom absolute
    float m_fEmitted = 0.0f;
    QelPGroupWeatherProperty_e m_eType;
    QelPGroupSparkle_cl::InitData_t m_SparkSplash;
    QelVector_cl m_vEmitterPosition; // the parent's position
    QelPGroupSmoke_cl::InitData_t m_SmokeSplash;

    // The fraction of a 1/255 s tick carried between updates, shared by all weather groups.
    inline static constinit float g_fCarriedTime = 0.0f;
};
