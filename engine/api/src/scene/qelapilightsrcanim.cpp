// Serves the frame's think pass: light-source animations.
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapilightsrcanim.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <cmath>

namespace
{
using qelmath_detail::SaturateInt32;

// Levels and timers of the intensity animation share this scale: level 200 is held as 6553600, and
// half a second is 16384 ticks.
constexpr int64_t INTENSITY_ONE = 32768; // 1.0 in the intensity fixed point
// The colour side uses 8 fraction bits, so channel value 255 is held as 65280 and a shift right by
// 8 gives 255 back.
constexpr int32_t COLOR_ONE = 256;       // 1.0 in the colour fixed point
// Speeds, steps and timers stay within this bound, far below the 64-bit range even after the
// additions of one step.
constexpr double FIXED_LIMIT = 4611686018427387904.0; // 2^62
// From this loading version on the colour animation carries its curve.
constexpr int ARCHIVE_VERSION_COLOR_CURVE = 6;

// The integer part of a value, saturated to the given bound (NaN gives 0).
int64_t IntegerPart64(double value, double limit = FIXED_LIMIT)
{
    // NaN is the one value that differs from itself. It has to be caught first, since it would
    // pass both limit checks below and reach a cast whose result is undefined.
    if (!(value == value))
        return 0;
    // Both limits are tested before the cast because converting a double outside the int64_t range
    // is undefined. Values in between are cut toward zero, so -1.5 gives -1.
    if (value >= limit)
        return int64_t(limit);
    if (value <= -limit)
        return -int64_t(limit);
    return int64_t(value);
}

// One flicker step: the timer advances by the frame's ticks; once it has passed the period the value
// switches between low and high (state 1 shows low with high next, state 2 high with low next),
// catching up on whole periods missed in one long frame. A period of 0 or less switches at every
// step that advances the timer (instead of dividing by it). Returns 0 while the period has not
// passed, else FLICKER_LOW or FLICKER_HIGH, the value to show.
constexpr int FLICKER_LOW = 1;
constexpr int FLICKER_HIGH = 2;
// T is the storage type of the timer, 64-bit for intensity and 32-bit for colour; the sums run in
// 64 bits either way. Example with period 100, state 1 and timer 0: 250 ticks hold two switches,
// high then low, so the step returns FLICKER_LOW, leaves state 1 and keeps 50 on the timer.
template <class T>
int FlickerStep(T& timer, T period, int32_t& state, int64_t ticks)
{
    int64_t t = int64_t(timer) + ticks;
    // A timer exactly equal to the period still waits; the switch comes with the next tick beyond
    // it.
    if (t <= int64_t(period))
    {
        timer = T(t);
        return 0;
    }
    if (period > 0 && t > 2 * int64_t(period))
    {
        const int64_t whole = t / int64_t(period);
        // An even number of whole periods ends on the opposite phase from a single switch, so the
        // state is flipped once before the normal switch below. An odd number lands where one
        // switch would.
        if (whole % 2 == 0)
            state = state == 1 ? 2 : 1;
        // One full period is left in t on purpose, because the last lines of the function take it
        // off again. With period 100 and t 350, whole is 3 and t becomes 150.
        t -= (whole - 1) * int64_t(period);
    }
    int shown = FLICKER_HIGH;
    if (state == 2)
    {
        shown = FLICKER_LOW;
        state = 1;
    }
    else
    {
        state = 2;
    }
    // The remainder is carried into the next period, so uneven frame times do not stretch the
    // rhythm. With no period there is nothing to carry and the timer restarts at 0.
    timer = period > 0 ? T(t - int64_t(period)) : T(0);
    return shown;
}

// One pulsate step of value between low and high: rising (state 1) mirrors an overshoot at high,
// falling (state 2) stops at low and turns.
template <class T>
void PulsateStep(T& value, int32_t& state, T low, T high, int64_t delta)
{
    // Landing exactly on high does not turn yet; the following step overshoots and is mirrored.
    // With high 100 and delta 20, a value of 90 goes to 110 and is mirrored to 90, now falling.
    if (state == 1)
    {
        int64_t next = int64_t(value) + delta;
        if (next > int64_t(high))
        {
            next = 2 * int64_t(high) - next;
            // An overshoot larger than the whole range would be mirrored below low. With low 0,
            // high 100, value 90 and delta 150, the sum 240 mirrors to -40, so the value is set to
            // low and stays in the rising state, as if it had already come back down.
            if (next < int64_t(low))
                next = low;
            else
                state = 2;
        }
        value = T(next);
        return;
    }
    int64_t next = int64_t(value) - delta;
    // There is no mirroring at this end: the part of the step that goes below low is dropped, and
    // the next step rises from low.
    if (next < int64_t(low))
    {
        next = low;
        state = 1;
    }
    value = T(next);
}

// Returns null for a negative number or one past the end of the element table, so callers have to
// check the result before using it.
QelLightSource_cl* LightAt(int number)
{
    if (number < 0 || unsigned(number) >= QelLightSource_cl::ElementManagerGetSize())
        return nullptr;
    return QelLightSource_cl::elementTable.Get(unsigned(number));
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Intensity

QelLightSrc_AnimIntensity_cl::QelLightSrc_AnimIntensity_cl(int light) : m_iLight(light) {}

// Flicker does the shared setup, so it must run first: it sets the type to flicker and the candle
// range to 0, and both are replaced afterwards.
void QelLightSrc_AnimIntensity_cl::Candle(int low, int high, float period)
{
    Flicker(low, high, period);
    m_iType = m_iSavedType = TYPE_CANDLE;
    // The range is kept in whole units, not fixed point, because the random draw supplies the
    // scale later. It is taken from m_iLow so that a low of 0, raised to 1 by Flicker, is counted:
    // Candle(0, 200, ...) gives 199.
    m_iCandleRange = int64_t(high) - m_iLow / INTENSITY_ONE;
}

// Starts at the low level with state 1, so the first switch shows high. Nothing reaches the light
// until the next HandleAnimation call.
void QelLightSrc_AnimIntensity_cl::Flicker(int low, int high, float period)
{
    m_iType = m_iSavedType = TYPE_FLICKER;
    if (low == 0)
        low = 1;
    m_iLow = int64_t(low) * INTENSITY_ONE;
    m_iHigh = int64_t(high) * INTENSITY_ONE;
    m_iCandleRange = 0;
    m_iCurrent = m_iLow;
    m_iPeriod = IntegerPart64(double(period) * double(INTENSITY_ONE));
    m_iTimer = 0;
    m_iState = 1;
}

// The bounds are sorted, while the start value and direction follow the argument order: from 200
// to 50 starts at 200 and falls. time is the length of one sweep between the bounds, and a
// negative duration runs without end.
void QelLightSrc_AnimIntensity_cl::Pulsate(int from, int to, float time, float duration)
{
    int64_t low = from <= to ? from : to;
    int64_t high = from <= to ? to : from;
    m_iState = from <= to ? 1 : 2;
    if (low == 0)
        low = 1;
    m_iCurrent = int64_t(from) * INTENSITY_ONE;
    m_iLow = low * INTENSITY_ONE;
    m_iHigh = high * INTENSITY_ONE;
    m_iCandleRange = 0;
    m_iTimer = 0;
    m_fRemainingTime = duration;
    // Value units times 32768 per second; a speed below 0 (a negative time) would never turn.
    const double speed = 1.0 / double(time) * double(high - low) * double(INTENSITY_ONE);
    // For a pulsate this field holds a speed, not a period. From 0 to 200 in 2 seconds, with low
    // raised to 1, gives 0.5 * 199 * 32768 = 3260416. A time of 0 makes the speed infinite, which
    // IntegerPart64 caps; if the range is 0 too, the NaN fails the comparison and the speed is 0.
    m_iPeriod = speed > 0.0 ? IntegerPart64(speed) : 0;
    m_iType = m_iSavedType = TYPE_PULSATE;
}

void QelLightSrc_AnimIntensity_cl::Stop()
{
    // Clearing the saved type as well makes a later Continue do nothing. The light keeps the level
    // last written to it.
    m_iType = m_iSavedType = TYPE_NONE;
}

void QelLightSrc_AnimIntensity_cl::Pause()
{
    // The saved type, timer, state and remaining time are untouched, so Continue picks up at the
    // same point.
    m_iType = TYPE_NONE;
}

void QelLightSrc_AnimIntensity_cl::Continue()
{
    m_iType = m_iSavedType;
}

void QelLightSrc_AnimIntensity_cl::HandleAnimation()
{
    HandleAnimation(Quelta::Timer.GetTimeDifference());
}

void QelLightSrc_AnimIntensity_cl::HandleAnimation(float frameTime)
{
    switch (m_iType)
    {
    case TYPE_CANDLE:
        m_iTimer += IntegerPart64(double(frameTime) * double(INTENSITY_ONE));
        if (m_iTimer > m_iPeriod)
        {
            // The surplus is dropped instead of carried, so a long frame still draws just one new
            // level. Example with high 200 and range 199: a draw of 16384 gives 6553600 - 3260416
            // = 3293184, which is level 100.5.
            m_iTimer = 0;
            // r / 32768 of the range in whole units is r times the range in the fixed point.
            m_iCurrent = m_iHigh - int64_t(Quelta::Game.GetRand()) * m_iCandleRange;
        }
        break;
    case TYPE_FLICKER:
        switch (FlickerStep(m_iTimer, m_iPeriod, m_iState,
                            IntegerPart64(double(frameTime) * double(INTENSITY_ONE))))
        {
        case FLICKER_LOW: m_iCurrent = m_iLow; break;
        case FLICKER_HIGH: m_iCurrent = m_iHigh; break;
        default: break;
        }
        break;
    case TYPE_PULSATE:
    {
        float step = frameTime;
        // A negative remaining time marks a pulsate without end, which skips the countdown.
        if (m_fRemainingTime >= 0.0f)
        {
            if (frameTime > m_fRemainingTime)
            {
                step = m_fRemainingTime;
                m_iType = TYPE_NONE; // the saved type stays: Continue resumes without end
            }
            // The full frame time is subtracted even when the step was cut short. With 0.25 left
            // and a frame of 0.5, the step is 0.25 and the rest becomes -0.25, and that negative
            // value is what makes a resumed pulsate endless.
            m_fRemainingTime -= frameTime;
        }
        PulsateStep(m_iCurrent, m_iState, m_iLow, m_iHigh, IntegerPart64(double(m_iPeriod) * double(step)));
        break;
    }
    default: return;
    }
    // Also the last step of a timed pulsate, which has just set the type to none.
    WriteLight();
}

void QelLightSrc_AnimIntensity_cl::WriteLight() const
{
    // A number outside the core light tables must not index the arrays below; the animation state
    // still advances, but no light is written.
    if (!IsCoreLightNumber(m_iLight))
        return;
    const float intensity = float(double(m_iCurrent) / double(INTENSITY_ONE));
    LightSrcIntensity[m_iLight] = intensity;
    // The range follows the intensity as a whole number: level 100.5 writes intensity 100.5 and
    // range 100.
    LightSrcRange[m_iLight] = SaturateInt32(IntegerPart64(intensity));
}

// The order of the fields is the archive format, so both branches must change together. The light
// number is not stored; it comes from the constructor.
void QelLightSrc_AnimIntensity_cl::SerializeX(VArchive& archive)
{
    if (archive.IsSaving())
    {
        // The 64-bit members are stored as 32-bit values, so levels, speeds and periods of 65536
        // or more in whole units are saved at the 32-bit maximum.
        archive << int(m_iType) << int(m_iSavedType) << int(m_iState) << SaturateInt32(m_iLow)
                << SaturateInt32(m_iHigh) << SaturateInt32(m_iCurrent) << SaturateInt32(m_iCandleRange)
                << SaturateInt32(m_iPeriod) << SaturateInt32(m_iTimer) << m_fRemainingTime;
        return;
    }
    int type = 0, saved = 0, state = 0, low = 0, high = 0, current = 0, range = 0, period = 0, timer = 0;
    archive >> type >> saved >> state >> low >> high >> current >> range >> period >> timer >>
        m_fRemainingTime;
    m_iType = type;
    m_iSavedType = saved;
    m_iState = state;
    m_iLow = low;
    m_iHigh = high;
    m_iCurrent = current;
    m_iCandleRange = range;
    m_iPeriod = period;
    m_iTimer = timer;
}

VArchive& operator<<(VArchive& archive, QelLightSrc_AnimIntensity_cl& animation)
{
    animation.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelLightSrc_AnimIntensity_cl* animation)
{
    animation->SerializeX(archive);
    return archive;
}

// Same call as for writing: the direction is decided by archive.IsSaving() inside SerializeX, not
// by the operator used.
VArchive& operator>>(VArchive& archive, QelLightSrc_AnimIntensity_cl& animation)
{
    animation.SerializeX(archive);
    return archive;
}

// Loads into an object that already exists; the pointer is dereferenced directly and nothing is
// created here.
VArchive& operator>>(VArchive& archive, QelLightSrc_AnimIntensity_cl* animation)
{
    animation->SerializeX(archive);
    return archive;
}

// ---------------------------------------------------------------------------------------------------
// Colour

QelLightSrc_AnimColor_cl::QelLightSrc_AnimColor_cl(int light) : m_iLight(light)
{
    QelLightSource_cl* source = LightAt(light);
    VASSERT_TEXT(source, "pLight");
    if (source)
        source->GetColor(m_iCurveColor[0], m_iCurveColor[1], m_iCurveColor[2]);
    // This is the full brightness that the curve animation scales by the fourth texel component.
    if (IsCoreLightNumber(light))
        m_fMaxIntensity = LightSrcStaticIntensity[light];
}

QelLightSrc_AnimColor_cl::~QelLightSrc_AnimColor_cl() = default;

void QelLightSrc_AnimColor_cl::Flicker(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2,
                                       unsigned char g2, unsigned char b2, float period)
{
    m_iType = m_iSavedType = TYPE_FLICKER;
    const unsigned char lows[3] = {r1, g1, b1};
    const unsigned char highs[3] = {r2, g2, b2};
    const int32_t ticks = SaturateInt32(IntegerPart64(double(period) * double(COLOR_ONE)));
    for (int c = 0; c < 3; ++c)
    {
        m_iLow[c] = int32_t(lows[c]) * COLOR_ONE;
        m_iHigh[c] = int32_t(highs[c]) * COLOR_ONE;
        m_iCurrent[c] = m_iLow[c];
        // For a flicker the speed field holds the period in ticks, so 0.5 seconds is stored as
        // 128.
        m_iSpeed[c] = ticks;
        m_iTimer[c] = 0;
        m_iState[c] = 1;
    }
}

// Each channel has its own bounds, direction and speed. Red from 255 to 0 in 2 seconds starts at
// 65280, falling, with speed 0.5 * 255 * 256 = 32640; after a 0.5 second step it is at 48960,
// shown as 191.
void QelLightSrc_AnimColor_cl::Pulsate(unsigned char r1, unsigned char r2, float rTime, unsigned char g1,
                                       unsigned char g2, float gTime, unsigned char b1, unsigned char b2,
                                       float bTime)
{
    const unsigned char firsts[3] = {r1, g1, b1};
    const unsigned char seconds[3] = {r2, g2, b2};
    const float times[3] = {rTime, gTime, bTime};
    for (int c = 0; c < 3; ++c)
    {
        const int32_t c1 = firsts[c], c2 = seconds[c];
        const int32_t low = c1 <= c2 ? c1 : c2;
        const int32_t high = c1 <= c2 ? c2 : c1;
        m_iState[c] = c1 <= c2 ? 1 : 2;
        m_iCurrent[c] = c1 * COLOR_ONE;
        const double speed =
            times[c] > 0.0f ? 1.0 / double(times[c]) * double(high - low) * double(COLOR_ONE) : 0.0;
        m_iSpeed[c] = SaturateInt32(IntegerPart64(speed));
        // A channel with equal bounds or a time of 0 or less gets speed 0 and is left out of the
        // stepping. It keeps its first colour, which is still written with the others.
        m_iActive[c] = (high != 0 && m_iSpeed[c] != 0) ? 1 : 0;
        m_iLow[c] = low * COLOR_ONE;
        m_iHigh[c] = high * COLOR_ONE;
        m_iTimer[c] = 0;
    }
    m_iType = m_iSavedType = TYPE_PULSATE;
}

int QelLightSrc_AnimColor_cl::SetAnimCurve(QelBitmap_cl* bitmap, float duration, float phase)
{
    m_spCurve = bitmap;
    // The speed is in curve lengths per second: a duration of 4 gives 0.25. A duration close to 0
    // would make the division blow up, so the phase is held still instead.
    m_fCurveSpeed = std::fabs(duration) > 0.0001f ? 1.0f / duration : 0.0f;
    m_fCurvePhase = phase;
    m_iType = m_iSavedType = TYPE_CURVE;
    // The type is already set to curve even when this returns 0; with a null bitmap,
    // HandleAnimation leaves the light alone.
    return (bitmap && bitmap->IsLoaded() && bitmap->GetPixelData()) ? 1 : 0;
}

int QelLightSrc_AnimColor_cl::SetAnimCurve(const char* file, float duration, float phase)
{
    return SetAnimCurve(QelBitmap_cl::LoadBitmapA(file, 1), duration, phase);
}

// This colour is multiplied with the curve's texels from the next curve step on; flicker and
// pulsate do not read it.
void QelLightSrc_AnimColor_cl::SetAnimColor(unsigned char red, unsigned char green, unsigned char blue)
{
    m_iCurveColor[0] = red;
    m_iCurveColor[1] = green;
    m_iCurveColor[2] = blue;
}

void QelLightSrc_AnimColor_cl::Stop()
{
    m_iType = m_iSavedType = TYPE_NONE;
}

void QelLightSrc_AnimColor_cl::Pause()
{
    m_iType = TYPE_NONE;
}

void QelLightSrc_AnimColor_cl::Continue()
{
    m_iType = m_iSavedType;
}

void QelLightSrc_AnimColor_cl::HandleAnimation()
{
    HandleAnimation(Quelta::Timer.GetTimeDifference());
}

void QelLightSrc_AnimColor_cl::HandleAnimation(float frameTime)
{
    // Tested before the light is looked up, so a stopped or paused animation does not assert when
    // its light no longer exists.
    if (m_iType == TYPE_NONE)
        return;
    QelLightSource_cl* light = LightAt(m_iLight);
    VASSERT_TEXT(light, "pLight");
    if (!light)
        return;
    switch (m_iType)
    {
    case TYPE_CURVE:
    {
        if (!m_spCurve)
            return;
        // The phase wraps so that the curve repeats: 0.9 plus 1 second at speed 0.25 is 1.15,
        // which continues at 0.15.
        m_fCurvePhase = std::fmod(frameTime * m_fCurveSpeed + m_fCurvePhase, 1.0f);
        QelVector_cl texel;
        m_spCurve->LookupTexelColor(texel, m_fCurvePhase, 0.0f, 1);
        const float channels[3] = {texel.x, texel.y, texel.z};
        unsigned char colour[3];
        // The texel acts as a factor from 0 to 255 on the set colour: 200 with a texel value of
        // 128 gives 100.
        for (int c = 0; c < 3; ++c)
            colour[c] = (unsigned char)(int(float(m_iCurveColor[c]) * channels[c] / 255.0f));
        light->SetColor(colour[0], colour[1], colour[2]);
        // The test is on the rounded-down result, so a very dark product also switches the
        // intensity off. Otherwise the fourth component scales it: 51 with a maximum of 400 gives
        // 80.
        if (colour[0] == 0 && colour[1] == 0 && colour[2] == 0)
            light->SetIntensity(0.0f);
        else
            light->SetIntensity(texel.w / 255.0f * m_fMaxIntensity);
        // Leaves before the shared SetColor at the end, which would overwrite the curve colour
        // with m_iCurrent, a value the curve does not update.
        return;
    }
    case TYPE_FLICKER:
    {
        // The red entries drive all three channels.
        const int shown = FlickerStep(m_iTimer[0], m_iSpeed[0], m_iState[0],
                                      IntegerPart64(double(frameTime) * double(COLOR_ONE)));
        if (shown != 0)
            for (int c = 0; c < 3; ++c)
                m_iCurrent[c] = shown == FLICKER_LOW ? m_iLow[c] : m_iHigh[c];
        break;
    }
    case TYPE_PULSATE:
        for (int c = 0; c < 3; ++c)
            if (m_iActive[c])
                PulsateStep(m_iCurrent[c], m_iState[c], m_iLow[c], m_iHigh[c],
                            IntegerPart64(double(frameTime) * double(m_iSpeed[c])));
        break;
    default: return;
    }
    // Drops the 8 fraction bits of each channel. This also runs on steps without a switch, writing
    // the same colour again.
    light->SetColor((unsigned char)((m_iCurrent[0] >> 8) & 255), (unsigned char)((m_iCurrent[1] >> 8) & 255),
                    (unsigned char)((m_iCurrent[2] >> 8) & 255));
}

void QelLightSrc_AnimColor_cl::SerializeX(VArchive& archive)
{
    // The order of this list is part of the archive format, since both saving and loading walk
    // through it.
    int32_t* groups[6] = {m_iActive, m_iLow, m_iHigh, m_iCurrent, m_iSpeed, m_iTimer};
    if (archive.IsSaving())
    {
        archive << int(m_iType) << int(m_iSavedType) << int(m_iState[0]) << int(m_iState[1])
                << int(m_iState[2]);
        for (int32_t* group : groups)
            archive << int(group[0]) << int(group[1]) << int(group[2]);
        // Just the file name of the curve is stored, not its pixels; loading fetches the bitmap
        // again by that name.
        VString file = m_spCurve ? m_spCurve->GetFilename() : "";
        archive << file << m_fCurveSpeed << m_fCurvePhase << m_fMaxIntensity << m_iCurveColor[0]
                << m_iCurveColor[1] << m_iCurveColor[2];
        return;
    }
    int type = 0, saved = 0;
    archive >> type >> saved >> m_iState[0] >> m_iState[1] >> m_iState[2];
    m_iType = type;
    m_iSavedType = saved;
    for (int32_t* group : groups)
        archive >> group[0] >> group[1] >> group[2];
    // Older archives end here for this object. Reading on would consume data that belongs to
    // whatever follows, so the curve members keep the values they had before loading.
    if (archive.GetLoadingVersion() < ARCHIVE_VERSION_COLOR_CURVE)
        return;
    VString file;
    archive >> file >> m_fCurveSpeed >> m_fCurvePhase >> m_fMaxIntensity >> m_iCurveColor[0] >>
        m_iCurveColor[1] >> m_iCurveColor[2];
    // After a failed read the name cannot be relied on, so no bitmap is loaded and m_spCurve stays
    // as it was.
    if (file.GetLength() > 0 && !archive.HasFailed())
        m_spCurve = QelBitmap_cl::LoadBitmapA(file, 1);
}

VArchive& operator<<(VArchive& archive, QelLightSrc_AnimColor_cl& animation)
{
    animation.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelLightSrc_AnimColor_cl* animation)
{
    animation->SerializeX(archive);
    return archive;
}

// As with intensity, SerializeX asks the archive for the direction, so the reading and writing
// operators have the same body.
VArchive& operator>>(VArchive& archive, QelLightSrc_AnimColor_cl& animation)
{
    animation.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelLightSrc_AnimColor_cl* animation)
{
    animation->SerializeX(archive);
    return archive;
}
