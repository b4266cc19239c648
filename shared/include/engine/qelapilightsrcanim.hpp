// Light source animations: one intensity animation and one colour animation per light, each bound to
// a light number and stepped once per frame by QelLightSource_cl::HandleAllLightSources with the
// timer's frame time.
//
// Values are integer fixed point: intensities times 32768, colour channels times 256; periods and
// timers likewise in 1/32768 s (intensity) and 1/256 s (colour). The intensity values are kept in 64
// bits, so every intensity and range a world file can hold animates without overflow; the archive
// form stores them as 32-bit values (saturated).
//
// Stop clears the pattern and the one Continue would resume; Pause clears only the running one.
#pragma once

#include <engine/qelapibitmap.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdint>

class VArchive;

class QelLightSrc_AnimIntensity_cl : public KestoObject
{
public:
    enum Type_e : int32_t
    {
        TYPE_NONE = 0, // stopped or paused
        TYPE_CANDLE = 1,
        TYPE_FLICKER = 2,
        TYPE_PULSATE = 3
    };

    explicit QelLightSrc_AnimIntensity_cl(int light);

    // Jumps to a random value in (low, high] once per period (seconds); a low of 0 counts as 1.
    void Candle(int low, int high, float period);
    // Switches between low (a low of 0 counts as 1) and high once per period.
    void Flicker(int low, int high, float period);
    // Swings between the two values, one full swing in time seconds, starting at from; stops after
    // duration seconds (a negative duration: never).
    void Pulsate(int from, int to, float time, float duration);
    void Stop();
    void Pause();
    void Continue();
    int GetType() const { return m_iType; }

    // The per-frame step with the timer's frame time, and the step for a given frame time.
    void HandleAnimation();
    void HandleAnimation(float frameTime);

    // The current value (times 32768) and the fixed-point fields, for the tests of the patterns.
    int64_t GetCurrentValue() const { return m_iCurrent; }
    int64_t GetLowValue() const { return m_iLow; }
    int64_t GetHighValue() const { return m_iHigh; }
    int GetState() const { return m_iState; }
    float GetRemainingTime() const { return m_fRemainingTime; }

    // Archive form: type, saved type, state; low, high, current, candle range, period or speed,
    // timer (32-bit each); remaining time.
    void SerializeX(VArchive& archive);

private:
    // Writes the current value into the light's core intensity and range.
    void WriteLight() const;

    int32_t m_iLight;
    int32_t m_iType = TYPE_NONE;
    int32_t m_iSavedType = TYPE_NONE;
    int32_t m_iState = 1; // 1 rising / showing low; 2 falling / showing high
    int64_t m_iLow = 0;   // times 32768
    int64_t m_iHigh = 0;
    int64_t m_iCurrent = 0;
    int64_t m_iCandleRange = 0;    // high minus low in whole units
    int64_t m_iPeriod = 0;         // candle, flicker: 1/32768 s; pulsate: value units x 32768 per second
    int64_t m_iTimer = 0;          // 1/32768 s
    float m_fRemainingTime = 0.0f; // pulsate only; negative: endless
};

class QelLightSrc_AnimColor_cl : public KestoObject
{
public:
    enum Type_e : int32_t
    {
        TYPE_NONE = 0,
        TYPE_FLICKER = 2,
        TYPE_PULSATE = 3,
        TYPE_CURVE = 4 // colour and intensity from a bitmap row
    };

    // The light at that number must exist; the curve colour and maximum intensity start from it.
    explicit QelLightSrc_AnimColor_cl(int light);
    ~QelLightSrc_AnimColor_cl() override;
    QelLightSrc_AnimColor_cl(const QelLightSrc_AnimColor_cl&) = delete;
    QelLightSrc_AnimColor_cl& operator=(const QelLightSrc_AnimColor_cl&) = delete;

    // Switches all three channels together between the two colours once per period (seconds).
    void Flicker(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                 unsigned char b2, float period);
    // Each channel swings between its two values, one full swing in its time; a channel whose time
    // is 0 or whose higher value is 0 stays where it starts.
    void Pulsate(unsigned char r1, unsigned char r2, float rTime, unsigned char g1, unsigned char g2,
                 float gTime, unsigned char b1, unsigned char b2, float bTime);
    // Runs along row 0 of the bitmap, one pass in duration seconds (0: the phase stays), starting at
    // phase (0..1): colour = curve colour x texel colour / 255, intensity = texel alpha / 255 x the
    // maximum intensity (0 for a black texel). 1 when a bitmap is set and loaded.
    int SetAnimCurve(QelBitmap_cl* bitmap, float duration, float phase);
    // Loads the bitmap file first.
    int SetAnimCurve(const char* file, float duration, float phase);
    void SetAnimMaxIntensity(float intensity) { m_fMaxIntensity = intensity; }
    void SetAnimColor(unsigned char red, unsigned char green, unsigned char blue);
    void SetAnimPhaseShift(float phase) { m_fCurvePhase = phase; }
    float GetCurrentAnimPhase() const { return m_fCurvePhase; }
    QelBitmap_cl* GetAnimCurve() const { return m_spCurve; }
    float GetAnimMaxIntensity() const { return m_fMaxIntensity; }
    void Stop();
    void Pause();
    void Continue();
    int GetType() const { return m_iType; }

    void HandleAnimation();
    void HandleAnimation(float frameTime);

    // The current value of channel 0..2 (times 256).
    int32_t GetCurrentValue(int channel) const { return m_iCurrent[channel]; }

    // Archive form: type, saved type, three states; active, low, high, current, speed, timer (three
    // 32-bit values each); from loading version 6 the curve's file name, speed, phase, maximum
    // intensity and colour.
    void SerializeX(VArchive& archive);

private:
    int32_t m_iLight;
    int32_t m_iType = TYPE_NONE;
    int32_t m_iSavedType = TYPE_NONE;
    int32_t m_iState[3] = {};
    int32_t m_iActive[3] = {};
    int32_t m_iLow[3] = {}; // times 256
    int32_t m_iHigh[3] = {};
    int32_t m_iCurrent[3] = {};
    int32_t m_iSpeed[3] = {}; // pulsate: units x 256 per second; flicker: the period in 1/256 s
    int32_t m_iTimer[3] = {}; // 1/256 s
    BitmapPtr m_spCurve;
    float m_fCurveSpeed = 0.0f; // passes per second
    float m_fCurvePhase = 0.0f; // 0..1
    float m_fMaxIntensity = 0.0f;
    uint8_t m_iCurveColor[3] = {};
};

VArchive& operator<<(VArchive& archive, QelLightSrc_AnimIntensity_cl& animation);
VArchive& operator<<(VArchive& archive, QelLightSrc_AnimIntensity_cl* animation);
VArchive& operator>>(VArchive& archive, QelLightSrc_AnimIntensity_cl& animation);
VArchive& operator>>(VArchive& archive, QelLightSrc_AnimIntensity_cl* animation);
VArchive& operator<<(VArchive& archive, QelLightSrc_AnimColor_cl& animation);
VArchive& operator<<(VArchive& archive, QelLightSrc_AnimColor_cl* animation);
VArchive& operator>>(VArchive& archive, QelLightSrc_AnimColor_cl& animation);
VArchive& operator>>(VArchive& archive, QelLightSrc_AnimColor_cl* animation);
