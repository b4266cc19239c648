// The kinds' particles as the particle pass draws them, read back as pixels: an explosion's core
// billboard and a weather streak, seen by the camera at the origin looking along +z.
#include "../effectpasses/effectpasses.hpp"
#include "particlestest.hpp"

#include <pipeline/qelcoreparticlepass.hpp>

namespace
{
using fxtest::kCentreX;
using fxtest::kCentreY;
using fxtest::ReadPixel;
using qtest::Rgb;

class KindPixels : public fxtest::EffectPassTest
{
protected:
    void SetUp() override
    {
        fxtest::EffectPassTest::SetUp();
        ptest::g_Script = ptest::RandomScript();
        ptest::g_Script.fallbackRand = 0.0f;
        pgroupkinds::g_RandomSource = {&ptest::ScriptedRand, &ptest::ScriptedRandNeg};
        m_spWhite = fxtest::MakePlainTexture({255, 255, 255});
    }
    void TearDown() override
    {
        m_spWhite = nullptr;
        pgroupkinds::g_RandomSource = {};
        fxtest::EffectPassTest::TearDown();
    }
    // A paused update (which releases a rate of -1) and the group drawn plainly.
    void UpdateAndDraw(QelParticleGroup_cl* group)
    {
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
        const int add = (value * alpha + 127) / 255;
        return {std::min(255, b.r + add), std::min(255, b.g + add), std::min(255, b.b + add)};
    }
    static bool Near(Rgb a, Rgb b)
    {
        return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
    }
    VTextureObjectPtr m_spWhite;
};

TEST_F(KindPixels, AnExplosionsCoreIsABillboardOfItsSizeAndBrightness)
{
    QelPGroupExplosion_cl::InitData_t data;
    QelPGroupExplosion_cl::GetDefaultSettings(&data);
    data.vDirection.Set(0, 0, 100);
    data.iBrightness = 120; // one core particle (two would add up)
    data.iSize = 10;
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
    EXPECT_EQ(ReadPixel(kCentreX + 15, kCentreY), Background());
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY - 15), Background());
}

TEST_F(KindPixels, AWeatherStreakRunsAlongItsVelocity)
{
    // Blown along +x, not falling: from the start at depth 100 a streak of 10 units to the right,
    // 6 units wide.
    QelPGroupWeather_cl::InitData_t data;
    QelPGroupWeather_cl::GetDefaultSettings(&data);
    data.fTop = 100.0f;
    data.fBottom = -1000.0f;
    data.fSpeed = 0.0f;
    data.fWind[0] = 300.0f;
    data.fWind[1] = 0.0f;
    data.fLength = 10.0f;
    data.fEmissionRate = -1.0f;
    RefCountedPtr<QelPGroupWeather_cl> rain =
        K_NEW QelPGroupWeather_cl(nullptr, -1.0f, 1.0f, QEL_WEATHER_VANISH, &data, nullptr);
    UpdateAndDraw(rain);
    const Rgb streak = Added(70, 200);
    for (int dx : {2, 12, 23})
        EXPECT_TRUE(Near(ReadPixel(kCentreX + dx, kCentreY), streak))
            << dx << ": " << ReadPixel(kCentreX + dx, kCentreY);
    EXPECT_TRUE(Near(ReadPixel(kCentreX + 12, kCentreY + 6), streak));
    EXPECT_EQ(ReadPixel(kCentreX - 4, kCentreY), Background());
    EXPECT_EQ(ReadPixel(kCentreX + 29, kCentreY), Background());
    EXPECT_EQ(ReadPixel(kCentreX + 12, kCentreY + 10), Background());
}
} // namespace
