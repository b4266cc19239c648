// The kinds' particles as the particle pass draws them, read back as pixels: an explosion's core
// billboard and a weather streak, seen by the camera at the origin looking along +z.
#include "../effectpasses/effectpasses.hpp"
#include "particlestest.hpp"

#include <pipeline/qelcoreparticlepass.hpp>

#include "tempdir.hpp"
#include "texbuild.hpp"

#include <engine/qelapifile.hpp>
#include <engine/qelapipgroupelectro.hpp>

namespace
{
using fxtest::kCentreX;
using fxtest::kCentreY;
using fxtest::ReadPixel;
using qtest::Rgb;

// Pairs the off-screen drawing of the effect pass fixture with scripted random numbers, so that a
// kind makes the same particles on each run and single pixels can be compared. A test builds a
// group, hands it to UpdateAndDraw and reads pixels around the centre of the view.
class KindPixels : public fxtest::EffectPassTest
{
protected:
    void SetUp() override
    {
        fxtest::EffectPassTest::SetUp();
        ptest::g_Script = ptest::RandomScript();
        // Draws beyond the scripted ones give 0, which takes the random part out of sizes, speeds
        // and places.
        ptest::g_Script.fallbackRand = 0.0f;
        // The source is a global that the kinds draw from, so it has to be set before a group is
        // constructed; TearDown puts the default back for the tests that follow.
        pgroupkinds::g_RandomSource = {&ptest::ScriptedRand, &ptest::ScriptedRandNeg};
        m_spWhite = fxtest::MakePlainTexture({255, 255, 255});
    }
    void TearDown() override
    {
        // The reference is dropped before the base class's TearDown, so the fixture holds no
        // texture beyond that point.
        m_spWhite = nullptr;
        pgroupkinds::g_RandomSource = {};
        fxtest::EffectPassTest::TearDown();
    }
    // A paused update (which releases a rate of -1) and the group drawn plainly (in white unless
    // it keeps its own texture).
    void UpdateAndDraw(QelParticleGroup_cl* group, bool white = true)
    {
        // White texels leave the particle's own colour unchanged, so the pixel read back depends
        // on colour and alpha alone.
        if (white)
            group->SetTextureObject(m_spWhite);
        Quelta::Timer.SkipOneFrame();
        Quelta::Timer.Update();
        group->ModSysNotifyFunctionHandle();
        BeginParticleRendering();
        Clear();
        RenderParticleGroupCore(group, nullptr);
        EndParticleRendering();
        EndFrame();
    }
    // Additive: the background plus the colour times alpha.
    static Rgb Added(int value, int alpha)
    {
        const Rgb b = Background();
        // The 127 rounds to the nearest whole number: 70 at alpha 200 gives (14000 + 127) / 255 =
        // 55, and 120 at alpha 255 stays 120.
        const int add = (value * alpha + 127) / 255;
        return {std::min(255, b.r + add), std::min(255, b.g + add), std::min(255, b.b + add)};
    }
    static bool Near(Rgb a, Rgb b)
    {
        // One step per channel is allowed for the rounding of the blend.
        return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
    }
    VTextureObjectPtr m_spWhite;
};

TEST_F(KindPixels, AnExplosionsCoreIsABillboardOfItsSizeAndBrightness)
{
    QelPGroupExplosion_cl::InitData_t data;
    QelPGroupExplosion_cl::GetDefaultSettings(&data);
    // Without a parent the offset is the core's place itself: on the view axis, 100 units before
    // the camera.
    data.vDirection.Set(0, 0, 100);
    data.iBrightness = 120; // one core particle (two would add up)
    data.iSize = 10;
    // The whole group comes out in the first update, so one paused update is enough to have
    // something to draw.
    data.fEmissionRate = -1.0f;
    RefCountedPtr<QelPGroupExplosion_cl> explosion =
        K_NEW QelPGroupExplosion_cl(nullptr, 1.0f, 1, &data, nullptr);
    UpdateAndDraw(explosion);
    // Half of 10 units at depth 100: 12.8 pixels each way.
    for (int d : {-11, 0, 11})
    {
        EXPECT_TRUE(Near(ReadPixel(kCentreX + d, kCentreY), Added(120, 255)))
            << d << ": " << ReadPixel(kCentreX + d, kCentreY);
        EXPECT_TRUE(Near(ReadPixel(kCentreX, kCentreY + d), Added(120, 255))) << d;
    }
    // 15 pixels lie beyond the edge at 12.8, while the 11 tested above lie within it; together
    // they bound the size from both sides.
    EXPECT_EQ(ReadPixel(kCentreX + 15, kCentreY), Background());
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY - 15), Background());
}

TEST_F(KindPixels, AWeatherStreakRunsAlongItsVelocity)
{
    // Blown along +x, not falling: from the start at depth 100 a streak of 10 units to the right,
    // 6 units wide.
    QelPGroupWeather_cl::InitData_t data;
    QelPGroupWeather_cl::GetDefaultSettings(&data);
    // The camera looks along +z, so the height of the top is the depth at which the streak is
    // seen.
    data.fTop = 100.0f;
    data.fBottom = -1000.0f;
    // With no fall speed the wind alone sets the velocity, and the streak lies level across the
    // picture.
    data.fSpeed = 0.0f;
    data.fWind[0] = 300.0f;
    data.fWind[1] = 0.0f;
    data.fLength = 10.0f;
    data.fEmissionRate = -1.0f;
    RefCountedPtr<QelPGroupWeather_cl> rain =
        K_NEW QelPGroupWeather_cl(nullptr, -1.0f, 1.0f, QEL_WEATHER_VANISH, &data, nullptr);
    UpdateAndDraw(rain);
    // The expected grey is 70 at alpha 200, which adds 55 to each channel of the background.
    const Rgb streak = Added(70, 200);
    // At depth 100 a unit covers 2.56 pixels, so the 10 units end at 25.6: 2, 12 and 23 are on the
    // streak, and -4 and 29 below are off its two ends.
    for (int dx : {2, 12, 23})
        EXPECT_TRUE(Near(ReadPixel(kCentreX + dx, kCentreY), streak))
            << dx << ": " << ReadPixel(kCentreX + dx, kCentreY);
    // Half the width of 6 units is 7.7 pixels, so 6 is still on the streak and 10 is beside it.
    EXPECT_TRUE(Near(ReadPixel(kCentreX + 12, kCentreY + 6), streak));
    EXPECT_EQ(ReadPixel(kCentreX - 4, kCentreY), Background());
    EXPECT_EQ(ReadPixel(kCentreX + 29, kCentreY), Background());
    EXPECT_EQ(ReadPixel(kCentreX + 12, kCentreY + 10), Background());
}

TEST_F(KindPixels, TheKindsStartTheirTexturesAnimationAndDrawItsCurrentFrame)
{
    // A triggered loop of red and then green at ten frames a second, stopped until triggered.
    texbuild::TexFile file;
    // Each frame is a 4 x 4 square of one colour, 16 texels of three bytes, so the pixel at the
    // centre tells which frame was drawn.
    file.m_iWidth = file.m_iHeight = 4;
    file.m_iAnimType = ANIMTYPE_TRIGGERED_LOOP;
    file.m_iStartStatus = 0;
    file.m_iTimingMs = 100;
    for (const Rgb& c : {Rgb{255, 0, 0}, Rgb{0, 255, 0}})
    {
        std::vector<uint8_t> texels;
        for (int i = 0; i < 16; ++i)
            texels.insert(texels.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
        file.m_Frames.push_back(texels);
    }
    const std::vector<uint8_t> bytes = texbuild::WriteTex(file);
    qtest::TempDir dir;
    // The string is built from the iterator range, which keeps the zero bytes of the binary file.
    ASSERT_TRUE(dir.Write("fx/flicker.tex", std::string(bytes.begin(), bytes.end())));
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));

    QelPGroupExplosion_cl::InitData_t data;
    QelPGroupExplosion_cl::GetDefaultSettings(&data);
    data.vDirection.Set(0, 0, 100);
    data.iBrightness = 120;
    data.iSize = 10;
    data.fEmissionRate = -1.0f;
    RefCountedPtr<QelPGroupExplosion_cl> explosion =
        K_NEW QelPGroupExplosion_cl(nullptr, 1.0f, 1, &data, "fx/flicker.tex");
    RefCountedPtr<QelPGroupElectro_cl> discharge =
        K_NEW QelPGroupElectro_cl(nullptr, 1.0f, 4, nullptr, "fx/flicker.tex");
    for (QelParticleGroup_cl* group : {static_cast<QelParticleGroup_cl*>(explosion.Get()),
                                       static_cast<QelParticleGroup_cl*>(discharge.Get())})
    {
        QelTextureAnimInstance_cl* instance = group->GetTextureAnimInstance();
        ASSERT_NE(instance, nullptr);
        // The group's texture object stays the animation's first frame; the frame to draw comes
        // from the instance.
        EXPECT_EQ(instance->GetFirstFrame(), group->GetTextureObject());
        EXPECT_TRUE(instance->GetTriggerStatus()) << "started by the kind";
    }
    // Two groups with the same file hold separate instances, so moving one animation on leaves the
    // other where it was.
    EXPECT_NE(explosion->GetTextureAnimInstance(), discharge->GetTextureAnimInstance());

    UpdateAndDraw(explosion, false);
    const Rgb b = Background();
    // Red texels let only the red part of the brightness through; green and blue must still be the
    // background's.
    EXPECT_TRUE(Near(ReadPixel(kCentreX, kCentreY), (Rgb{std::min(255, b.r + 120), b.g, b.b})))
        << ReadPixel(kCentreX, kCentreY);
    // A frame lasts 0.1 s, so 0.15 falls in the middle of the second one. The paused updates
    // around it move the animation no further.
    explosion->GetTextureAnimInstance()->IncAnimPhase(0.15f);
    UpdateAndDraw(explosion, false);
    EXPECT_TRUE(Near(ReadPixel(kCentreX, kCentreY), (Rgb{b.r, std::min(255, b.g + 120), b.b})))
        << "the second frame: " << ReadPixel(kCentreX, kCentreY);
    // A still texture has no instance.
    explosion->SetTextureObject(m_spWhite);
    EXPECT_EQ(explosion->GetTextureAnimInstance(), nullptr);
    // Undoes AddDataDirectory while the temporary directory still exists.
    Quelta::File.RemoveDataDirectory(dir.Path().c_str());
}
} // namespace
