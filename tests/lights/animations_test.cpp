// Light source animations: each pattern's sequence of values over frames of a fixed length against
// hand-computed values, the colour curve from a bitmap in memory and from a file, large intensities,
// and the archive forms.
#include "lightsfixture.hpp"
#include "memoryarchive.hpp"
#include "tempdir.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapilightsrcanim.hpp>

#include <kesto/kgl.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <string>
#include <vector>

namespace
{
using Animations = lightstest::LightsFixture;

// The core intensity after each step of the given frame time.
std::vector<float> Steps(QelLightSrc_AnimIntensity_cl& animation, int light, float frameTime, int count)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
    {
        animation.HandleAnimation(frameTime);
        values.push_back(LightSrcIntensity[light]);
    }
    return values;
}

// A 32-bit uncompressed TGA of one row (top row first), texels as red, green, blue, alpha.
std::string OneRowTga(const std::vector<VColorRef>& texels)
{
    std::string file(18, '\0');
    file[2] = 2; // true colour
    file[12] = char(texels.size());
    file[14] = 1;    // height
    file[16] = 32;   // bits per pixel
    file[17] = 0x28; // top-left origin, 8 alpha bits
    for (const VColorRef& t : texels)
    {
        file.push_back(char(t.b));
        file.push_back(char(t.g));
        file.push_back(char(t.r));
        file.push_back(char(t.a));
    }
    return file;
}

template <class Fn>
std::vector<uint8_t> Write(Fn fn)
{
    VTypeManager types;
    return qtest::WriteArchive(&types, fn);
}

template <class Fn>
void Read(const std::vector<uint8_t>& bytes, int version, Fn fn)
{
    VTypeManager types;
    EXPECT_TRUE(qtest::ReadArchive(bytes, &types, version, fn));
}
} // namespace

TEST_F(Animations, FlickerSwitchesOncePerPeriodAndCatchesUpOnLongFrames)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    const int n = light->GetNumber();
    QelLightSrc_AnimIntensity_cl& flicker = light->IntensityAnimation();
    flicker.Flicker(0, 10, 0.5f);
    EXPECT_EQ(flicker.GetLowValue(), 32768) << "a low of 0 is 1";
    // Quarter seconds: the timer passes the half-second period at every second step after the first.
    EXPECT_EQ(Steps(flicker, n, 0.25f, 7), (std::vector<float>{1, 1, 10, 10, 1, 1, 10}));
    EXPECT_EQ(LightSrcRange[n], 10) << "the range is the intensity's integer part";

    // One frame of two seconds (four periods) lands where four switches from 1 land.
    flicker.Flicker(0, 10, 0.5f);
    EXPECT_EQ(Steps(flicker, n, 2.0f, 1), (std::vector<float>{1}));
    EXPECT_EQ(Steps(flicker, n, 1.5f, 1), (std::vector<float>{10})) << "three periods: three switches from 1";

    // A period of 0 switches at every step that advances the time (it never divides by it).
    flicker.Flicker(1, 5, 0.0f);
    EXPECT_EQ(Steps(flicker, n, 0.1f, 3), (std::vector<float>{5, 1, 5}));
    EXPECT_EQ(Steps(flicker, n, 0.0f, 1), (std::vector<float>{5}));
}

TEST_F(Animations, PulsateSwingsBetweenItsValues)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    const int n = light->GetNumber();
    QelLightSrc_AnimIntensity_cl& pulse = light->IntensityAnimation();
    // From 10 down to 2 at 8 units a second, then up again, the overshoot at 10 mirrored; endless.
    pulse.Pulsate(10, 2, 1.0f, -1.0f);
    EXPECT_EQ(Steps(pulse, n, 0.25f, 11), (std::vector<float>{8, 6, 4, 2, 2, 4, 6, 8, 10, 8, 6}));
    EXPECT_EQ(pulse.GetType(), QelLightSrc_AnimIntensity_cl::TYPE_PULSATE);

    // From 0 (below its low of 1) up at 4.5 a second for 3 seconds: 4.5, 9, 13.5 mirrored to 6.5;
    // the fourth step finds no time left and stops where it is.
    pulse.Pulsate(0, 10, 2.0f, 3.0f);
    EXPECT_EQ(Steps(pulse, n, 1.0f, 4), (std::vector<float>{4.5f, 9.0f, 6.5f, 6.5f}));
    EXPECT_EQ(pulse.GetType(), 0);
    EXPECT_LT(pulse.GetRemainingTime(), 0.0f);
    pulse.Continue();
    EXPECT_EQ(Steps(pulse, n, 1.0f, 2), (std::vector<float>{2.0f, 1.0f})) << "resumed without end, down to 1";

    // A step longer than the time left uses only the time left, and the light shows where it ends.
    pulse.Pulsate(2, 10, 1.0f, 0.5f);
    EXPECT_EQ(Steps(pulse, n, 2.0f, 1), (std::vector<float>{6})) << "half a second up from 2";
    EXPECT_EQ(pulse.GetType(), 0) << "stopped in its first step";
    EXPECT_EQ(pulse.GetCurrentValue(), int64_t(6 * 32768));
    EXPECT_EQ(LightSrcRange[n], 6);

    pulse.Continue();
    pulse.Pause();
    EXPECT_EQ(Steps(pulse, n, 1.0f, 1), (std::vector<float>{6})) << "paused: not written";
    pulse.Stop();
    pulse.Continue();
    EXPECT_EQ(pulse.GetType(), 0) << "Stop clears what Continue would resume";
}

TEST_F(Animations, ACandleStaysBetweenItsValues)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    const int n = light->GetNumber();
    QelLightSrc_AnimIntensity_cl& candle = light->IntensityAnimation();
    candle.Candle(2, 8, 0.1f);
    EXPECT_EQ(candle.GetType(), QelLightSrc_AnimIntensity_cl::TYPE_CANDLE);
    // It starts at its low value; every new value lies above low and at most high.
    candle.HandleAnimation(0.06f);
    float previous = LightSrcIntensity[n];
    EXPECT_EQ(previous, 2.0f);
    int changes = 0;
    for (int i = 1; i < 200; ++i)
    {
        candle.HandleAnimation(0.06f);
        const float value = LightSrcIntensity[n];
        EXPECT_GT(value, 2.0f);
        EXPECT_LE(value, 8.0f);
        EXPECT_EQ(LightSrcRange[n], int(value));
        if (i % 2 == 0)
            EXPECT_EQ(value, previous) << "no new value before the period has passed";
        else if (value != previous)
            ++changes;
        previous = value;
    }
    EXPECT_GT(changes, 50);

    // With the generator seeded, the first new value is high - r x range: 8 x 32768 - 16838 x 6.
    KGLSRand(1);
    candle.Candle(2, 8, 0.1f);
    EXPECT_EQ(Steps(candle, n, 0.06f, 2), (std::vector<float>{2.0f, 161116.0f / 32768.0f}));
}

TEST_F(Animations, LargeIntensitiesAnimateWithoutOverflow)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    const int n = light->GetNumber();
    QelLightSrc_AnimIntensity_cl& animation = light->IntensityAnimation();
    // 100000 times 32768 does not fit 32 bits.
    animation.Flicker(1, 100000, 0.5f);
    EXPECT_EQ(Steps(animation, n, 0.75f, 1), (std::vector<float>{100000.0f}));
    EXPECT_EQ(LightSrcRange[n], 100000);

    animation.Pulsate(0, 2000000000, 1.0f, -1.0f);
    animation.HandleAnimation(0.5f);
    EXPECT_NEAR(LightSrcIntensity[n], 1.0e9f, 1.0e3f);
    animation.HandleAnimation(0.75f);
    EXPECT_NEAR(LightSrcIntensity[n], 1.5e9f, 1.0e3f) << "mirrored at the top";

    animation.Candle(1, 2000000000, 0.0f);
    animation.HandleAnimation(0.1f);
    EXPECT_GT(LightSrcIntensity[n], 1.0f);
    EXPECT_LE(LightSrcIntensity[n], 2.0e9f);

    // A world light of a very high intensity gets its style preset.
    QelLightSource_cl* bright = AddWorldLight(QelVector_cl(), 1.0e9f, 1);
    ASSERT_NE(bright->GetIntensityAnimation(), nullptr);
    EXPECT_NEAR(double(bright->GetIntensityAnimation()->GetHighValue()), 1.0e9 * 32768, 1.0e3 * 32768);
    bright->GetIntensityAnimation()->HandleAnimation(0.25f);
    EXPECT_GT(LightSrcIntensity[bright->GetNumber()], 0.0f);
}

TEST_F(Animations, ColourFlickerAndPulsate)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    const int n = light->GetNumber();
    QelLightSrc_AnimColor_cl& colour = light->ColorAnimation();
    colour.Flicker(10, 20, 30, 200, 100, 50, 0.5f);
    std::vector<VColorRef> shown;
    for (int i = 0; i < 5; ++i)
    {
        colour.HandleAnimation(0.25f);
        shown.push_back(LightSrcColor[n]);
    }
    const VColorRef low(10, 20, 30, 0), high(200, 100, 50, 0);
    EXPECT_EQ(shown, (std::vector<VColorRef>{low, low, high, high, low}));

    // Red rises 255 a second, green falls 200 a second from 100, blue's two values are equal (speed
    // 0), and a channel whose values are both 0 or whose time is 0 stays where it starts.
    colour.Pulsate(0, 255, 1.0f, 100, 0, 0.5f, 50, 50, 1.0f);
    colour.HandleAnimation(0.25f);
    EXPECT_EQ(colour.GetCurrentValue(0), 16320);
    EXPECT_EQ(colour.GetCurrentValue(1), 12800);
    EXPECT_EQ(LightSrcColor[n], VColorRef(63, 50, 50, 0));
    colour.HandleAnimation(0.25f);
    EXPECT_EQ(LightSrcColor[n], VColorRef(127, 0, 50, 0)) << "green stops at 0 and turns";
    colour.Pulsate(0, 0, 1.0f, 30, 90, 0.0f, 7, 9, 1.0f);
    colour.HandleAnimation(0.5f);
    EXPECT_EQ(colour.GetCurrentValue(0), 0);
    EXPECT_EQ(colour.GetCurrentValue(1), 30 * 256);
    EXPECT_EQ(colour.GetCurrentValue(2), 8 * 256);
}

TEST_F(Animations, TheColourCurveReadsARowOfABitmap)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 80.0f, nullptr);
    const int n = light->GetNumber();
    BitmapPtr curve = K_NEW QelBitmap_cl("<curve>", 4, 1);
    VColorRef* texels = curve->GetPixelData();
    texels[0] = VColorRef(255, 0, 0, 255);
    texels[1] = VColorRef(0, 255, 0, 128);
    texels[2] = VColorRef(0, 0, 0, 255);
    texels[3] = VColorRef(255, 255, 255, 0);
    QelLightSrc_AnimColor_cl& colour = light->ColorAnimation();
    EXPECT_EQ(colour.GetAnimMaxIntensity(), 80.0f) << "from the light's initial intensity";

    // A duration of 0 keeps the phase: a quarter along the curve is texel 1.
    EXPECT_EQ(colour.SetAnimCurve(curve, 0.0f, 0.0f), 1);
    colour.SetAnimPhaseShift(0.25f);
    colour.SetAnimColor(200, 200, 200);
    colour.HandleAnimation(1.0f);
    EXPECT_EQ(colour.GetCurrentAnimPhase(), 0.25f);
    EXPECT_EQ(LightSrcColor[n], VColorRef(0, 200, 0, 0));
    EXPECT_FLOAT_EQ(LightSrcIntensity[n], 128.0f / 255.0f * 80.0f);

    // Texel 0: alpha 255 gives the full maximum intensity; texel 2 is black and switches it off.
    colour.SetAnimPhaseShift(0.0f);
    colour.SetAnimMaxIntensity(60.0f);
    colour.HandleAnimation(0.0f);
    EXPECT_EQ(LightSrcColor[n], VColorRef(200, 0, 0, 0));
    EXPECT_FLOAT_EQ(LightSrcIntensity[n], 60.0f);
    colour.SetAnimPhaseShift(0.5f);
    colour.HandleAnimation(0.0f);
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);

    // Half a pass per second: between texels the colour is filtered.
    EXPECT_EQ(colour.SetAnimCurve(curve, 2.0f, 0.0f), 1);
    colour.HandleAnimation(0.0625f); // phase 1/32: an eighth of the way from texel 0 to texel 1
    EXPECT_EQ(colour.GetCurrentAnimPhase(), 0.03125f);
    EXPECT_EQ(LightSrcColor[n], VColorRef(175, 25, 0, 0));
    colour.HandleAnimation(2.0f);
    EXPECT_EQ(colour.GetCurrentAnimPhase(), 0.03125f) << "one whole pass later";
    EXPECT_EQ(colour.SetAnimCurve(static_cast<QelBitmap_cl*>(nullptr), 1.0f, 0.0f), 0);
    colour.HandleAnimation(1.0f);
    EXPECT_EQ(LightSrcColor[n], VColorRef(175, 25, 0, 0)) << "no bitmap, no step";
}

TEST_F(Animations, TheCurveBitmapComesFromADataFile)
{
    qtest::TempDir data;
    ASSERT_TRUE(
        data.Write("curves/fire.tga", OneRowTga({VColorRef(255, 128, 0, 255), VColorRef(0, 0, 255, 51)})));
    ASSERT_TRUE(Quelta::File.AddDataDirectory(data.Path().c_str()));
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 100.0f, nullptr);
    const int n = light->GetNumber();
    QelLightSrc_AnimColor_cl& colour = light->ColorAnimation();
    EXPECT_EQ(colour.SetAnimCurve("curves\\FIRE.tga", 1.0f, 0.5f), 1);
    ASSERT_NE(colour.GetAnimCurve(), nullptr);
    EXPECT_EQ(colour.GetAnimCurve()->GetWidth(), 2);
    colour.HandleAnimation(0.0f);
    EXPECT_EQ(LightSrcColor[n], VColorRef(0, 0, 255, 0));
    EXPECT_FLOAT_EQ(LightSrcIntensity[n], 20.0f);
    EXPECT_EQ(QelBitmap_cl::LoadBitmapA("curves\\FIRE.tga", 1), colour.GetAnimCurve()) << "read once";

    // The colour form keeps the curve by its file name.
    const std::vector<uint8_t> bytes = Write([&](VArchive& archive) { colour.SerializeX(archive); });
    QelLightSource_cl* copy = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 10.0f, nullptr);
    Read(bytes, 11, [&](VArchive& archive) { copy->ColorAnimation().SerializeX(archive); });
    EXPECT_EQ(copy->GetColorAnimation()->GetAnimCurve(), colour.GetAnimCurve());
    EXPECT_EQ(copy->GetColorAnimation()->GetCurrentAnimPhase(), 0.5f);
    EXPECT_EQ(copy->GetColorAnimation()->GetAnimMaxIntensity(), 100.0f);
    // Version 5 has no curve: the constructor's values stay.
    QelLightSource_cl* older = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 30.0f, nullptr);
    Read(bytes, 5, [&](VArchive& archive) { older->ColorAnimation().SerializeX(archive); });
    EXPECT_EQ(older->GetColorAnimation()->GetType(), QelLightSrc_AnimColor_cl::TYPE_CURVE);
    EXPECT_EQ(older->GetColorAnimation()->GetAnimCurve(), nullptr);
    EXPECT_EQ(older->GetColorAnimation()->GetAnimMaxIntensity(), 30.0f);

    // A file that is not there: no curve, a warning and a report entry.
    m_Capture.Clear();
    EXPECT_EQ(colour.SetAnimCurve("curves/lost.tga", 1.0f, 0.0f), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "curves/lost.tga")) << m_Capture.Dump();
    light->DisableColorAnimations();
    copy->DisableColorAnimations();
    Quelta::File.RemoveAllDataDirectories();
}

TEST_F(Animations, TheIntensityFormRoundTrips)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    QelLightSrc_AnimIntensity_cl& pulse = light->IntensityAnimation();
    pulse.Pulsate(3, 9, 1.5f, 4.0f);
    pulse.HandleAnimation(0.5f);
    pulse.Pause();
    const std::vector<uint8_t> bytes = Write([&](VArchive& archive) { pulse.SerializeX(archive); });
    EXPECT_EQ(bytes.size(), 8u + 9 * 4 + 4);
    QelLightSource_cl* other = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    Read(bytes, 11, [&](VArchive& archive) { other->IntensityAnimation().SerializeX(archive); });
    QelLightSrc_AnimIntensity_cl& read = other->IntensityAnimation();
    EXPECT_EQ(read.GetType(), 0);
    read.Continue();
    EXPECT_EQ(read.GetType(), QelLightSrc_AnimIntensity_cl::TYPE_PULSATE);
    EXPECT_EQ(read.GetCurrentValue(), pulse.GetCurrentValue());
    EXPECT_EQ(read.GetRemainingTime(), 3.5f);
    read.HandleAnimation(0.5f);
    pulse.Continue();
    pulse.HandleAnimation(0.5f);
    EXPECT_EQ(read.GetCurrentValue(), pulse.GetCurrentValue()) << "the read animation goes on the same way";
}
