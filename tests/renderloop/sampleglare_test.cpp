// The sample's sun seen through room C's window on the host's 640 x 480 screen: the glare's disc
// shows in the window and the blue sky still shows around it (its shells add up, and too strong a
// glare floods the whole window white).
#include <engine/Quelta.hpp>
#include <sampleworldbuild.hpp>

#include "startedengine.hpp"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using qtest::Rgb;
constexpr int kW = 640, kH = 480;

class SampleGlare : public qtest::StartedSampleWorldTest<>
{
protected:
    void BeforeStart(QelAppConfig_cl& config) override { config.m_videoConfig = VVideoConfig(kW, kH); }
    void TearDown() override
    {
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    // Runs a frame and reads the screen back, rows bottom to top; GL errors fail the test.
    std::vector<Rgb> Frame()
    {
        EXPECT_TRUE(m_spApp->Run());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return qtest::ReadScreen(kW, kH);
    }
};
} // namespace

TEST_F(SampleGlare, TheSunShowsInRoomCsWindowWithTheSkyAroundIt)
{
    // The yard's sky, its blue layer alone.
    QelBaseEntity_cl* owner = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1792, 256, 0));
    ASSERT_NE(owner, nullptr);
    auto* sky = K_NEW QelSky_cl(owner, 8);
    QelSkyLayer_cl blue;
    blue.SetTextureFile("textures/sky.tga");
    blue.SetMapping(QEL_SKY_MAPPING_CYLINDER);
    blue.SetBlending(QEL_SKY_TRANSP_NONE);
    sky->SetLayer(0, &blue);
    sky->Activate();

    const sampleworld::SunGlare& sun = sampleworld::kSunGlare;
    QelVector_cl direction(sun.direction[0], sun.direction[1], sun.direction[2]);
    K_NEW QelVolumetricGlare_cl(sun.shells, sun.textureSize, sun.diameter, uint8_t(sun.intensity), direction,
                                sun.red, sun.green, sun.blue);

    const float* view = sampleworld::kWindowView;
    const float yaw = view[3] * 3.14159265f / 180.0f;
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(std::cos(yaw), std::sin(yaw), 0.0f),
                 QelVector_cl(-std::sin(yaw), std::cos(yaw), 0.0f), QelVector_cl(0.0f, 0.0f, 1.0f));
    Quelta::Camera.Set(rotation, QelVector_cl(view[0], view[1], view[2]));

    std::vector<Rgb> frame;
    for (int i = 0; i < 5; ++i) // the glare's mask is read from the frame before
        frame = Frame();

    // The window's sky above the hills: screen columns 250..390, rows 140..200 from the top.
    int skyBlue = 0, total = 0;
    Rgb brightest{0, 0, 0};
    for (int row = 140; row <= 200; ++row)
        for (int x = 250; x <= 390; ++x)
        {
            const Rgb c = frame[size_t(kH - 1 - row) * kW + size_t(x)];
            ++total;
            skyBlue += c.b > c.r + 20 ? 1 : 0;
            if (c.r + c.g + c.b > brightest.r + brightest.g + brightest.b)
                brightest = c;
        }
    EXPECT_GE(brightest.r, 240) << "the sun's disc: " << brightest;
    EXPECT_GE(brightest.g, 220) << "the sun's disc: " << brightest;
    EXPECT_GT(skyBlue * 5, total) << "the sky shows around the sun: " << skyBlue << " of " << total
                                  << " blue";
}
