// The sample world's monitor on room A's south wall with a render target as its texture: the
// window shows, on the monitor's polygon, what the target's context drew in the same frame.
#include "startedengine.hpp"

#include <renderer/qelcoregl.hpp>

#include <engine/Quelta.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

namespace
{

using qtest::Rgb;

// Clears its view to the colour it holds, past the state cache.
class ClearLoop : public IQelRenderLoop_cl
{
public:
    void OnDoRenderLoop(void*) override
    {
        glClearColor(m_fColour[0], m_fColour[1], m_fColour[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        InvalidateGLStateCache();
    }
    float m_fColour[3] = {1.0f, 0.0f, 0.0f};
};

class MonitorTest : public qtest::StartedSampleWorldTest<>
{
protected:
    static Rgb WindowPixel(int x, int y)
    {
        unsigned char p[3] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
        return {int(p[0]), int(p[1]), int(p[2])};
    }
};

TEST_F(MonitorTest, TheMonitorShowsWhatTheTargetsContextDrawsThatFrame)
{
    QelSurface_cl* monitor = Quelta::World.GetWorldSurfaceByName("monitor");
    ASSERT_NE(monitor, nullptr);
    QelPBufferConfig_t config;
    config.iWidth = config.iHeight = 64;
    VTextureObjectPtr target = Quelta::TextureManager.CreatePBuffer("monitor", config, nullptr);
    ASSERT_NE(target, nullptr);
    RefCountedPtr<ClearLoop> loop = K_NEW ClearLoop();
    RefCountedPtr<QelRenderContext_cl> context =
        K_NEW QelRenderContext_cl(Quelta::Camera.GetMainCamera(), 90.0f, 0.0f, 64, 64, 5.0f, 1000.0f,
                                  QEL_RENDERFLAG_MAINCONTEXT & ~(QEL_RENDERFLAG_MESSAGES | 0x8));
    ASSERT_TRUE(context->SetRenderTarget(target));
    context->SetRenderLoop(loop);
    VTextureObjectPtr ownTexture = monitor->m_spBaseTexture;
    monitor->m_spBaseTexture = target.Get();

    // Facing the monitor (x 296 to 456, z 48 to 208) from 199 units: its middle in the window's,
    // about 13 pixels to either side.
    QelMatrix3x3_cl south;
    south.Set(QelVector_cl(0, -1, 0), QelVector_cl(1, 0, 0), QelVector_cl(0, 0, 1));
    Quelta::Camera.Set(south, QelVector_cl(376, 200, 128));
    auto frame = [&](float r, float g, float b)
    {
        loop->m_fColour[0] = r;
        loop->m_fColour[1] = g;
        loop->m_fColour[2] = b;
        Quelta::Renderer.RenderToTexture(context, 0);
        Quelta::UpdateInternalStatusPreRender();
        Quelta::RenderSceneHelper();
    };
    frame(1, 0, 0);
    const Rgb red = WindowPixel(32, 24), redWall = WindowPixel(50, 24);
    frame(0, 0, 1);
    const Rgb blue = WindowPixel(32, 24), blueWall = WindowPixel(50, 24);
    frame(0, 1, 0);
    const Rgb green = WindowPixel(28, 30);
    monitor->m_spBaseTexture = ownTexture.Get();

    // The lightmap darkens the target's colour but keeps its hue.
    EXPECT_GT(red.r, 60) << red;
    EXPECT_LT(red.g * 4, red.r) << red;
    EXPECT_LT(red.b * 4, red.r) << red;
    EXPECT_GT(blue.b, 60) << blue;
    EXPECT_LT(blue.r * 4, blue.b) << blue;
    EXPECT_LT(blue.g * 4, blue.b) << blue;
    EXPECT_GT(green.g, 60) << green;
    EXPECT_LT(green.r * 4, green.g) << green;
    EXPECT_EQ(redWall, blueWall) << "the wall beside the monitor stays as it is";
    EXPECT_NE(redWall, red);

    context->ReleaseContext();
    context = nullptr;
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
}

} // namespace
