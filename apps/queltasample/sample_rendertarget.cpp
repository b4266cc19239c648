// The sample host's render targets: a 256 x 256 render target drawn into by a second render context
// whose camera stands in room C, shown as a screen mask over the view of room A; then the portals
// outlined by the renderer's visibility debug switch.
#include "sample_rendertarget.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
QelMatrix3x3_cl Yaw(float degrees)
{
    const float a = degrees * 3.14159265f / 180.0f;
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(std::cos(a), std::sin(a), 0.0f), QelVector_cl(-std::sin(a), std::cos(a), 0.0f),
                 QelVector_cl(0.0f, 0.0f, 1.0f));
    return rotation;
}

// The mean red, green and blue of a rectangle of the kept frame (x, y from the bottom left).
void MeanColour(const SampleFrameLoop& frameLoop, int x0, int y0, int w, int h, double rgb[3])
{
    int width = 0, height = 0;
    const std::vector<uint8_t>& frame = frameLoop.GetLastFrame(width, height);
    rgb[0] = rgb[1] = rgb[2] = 0.0;
    int count = 0;
    for (int y = y0; y < y0 + h && y < height; ++y)
        for (int x = x0; x < x0 + w && x < width; ++x, ++count)
            for (int c = 0; c < 3; ++c)
                rgb[c] += frame[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)];
    if (count > 0)
        for (int c = 0; c < 3; ++c)
            rgb[c] /= count;
}

void RunMonitor(SampleFrameLoop& frameLoop)
{
    QelPBufferConfig_t config; // 256 x 256, depth and stencil
    VTextureObjectPtr target = Quelta::TextureManager.CreatePBuffer("monitor", config, nullptr);
    if (!target)
    {
        std::printf("queltasample: no render target could be made; frame-monitor.png not written\n");
        return;
    }
    // The second context: its camera in room C, looking along +x at the window in the east wall.
    RefCountedPtr<QelContextCamera_cl> cameraC = K_NEW QelContextCamera_cl();
    cameraC->Set(Yaw(10.0f), QelVector_cl(1090, 200, 120));
    cameraC->ReComputeVisibility();
    RefCountedPtr<QelRenderContext_cl> context =
        K_NEW QelRenderContext_cl(cameraC, 90.0f, 0.0f, 256, 256, 5.0f, 32000.0f,
                                  QEL_RENDERFLAG_MAINCONTEXT & ~(QEL_RENDERFLAG_MESSAGES | 0x8));
    context->SetRenderTarget(target);

    // The main camera in room A, looking at its south wall; the monitor in the frame's bottom right
    // (the second context draws neither screen masks nor messages).
    Quelta::Camera.Set(Yaw(-60.0f), QelVector_cl(200, 300, 128));
    const int xRes = Quelta::Video.GetXRes(), yRes = Quelta::Video.GetYRes();
    const int size = yRes / 2;
    RefCountedPtr<QelScreenMask_cl> monitor = K_NEW QelScreenMask_cl();
    monitor->SetTextureObject(target);
    monitor->SetPos(float(xRes - size - 16), float(yRes - size - 16));
    monitor->SetTargetSize(float(size), float(size));
    // The context renders at the start of each frame's scene.
    for (int frame = 0; frame < 3; ++frame)
    {
        Quelta::Renderer.RenderToTexture(context, 0);
        frameLoop.Run(1);
    }
    const bool written = frameLoop.WriteLastFrame("frame-monitor.png");
    double rgb[3];
    MeanColour(frameLoop, xRes - size - 16 + size / 4, 16 + size / 4, size / 2, size / 2, rgb);
    std::printf("queltasample: room C rendered into a %d x %d render target by a second context, shown in "
                "room A's view: mean colour (%.0f, %.0f, %.0f); %s\n",
                target->GetTextureWidth(), target->GetTextureHeight(), rgb[0], rgb[1], rgb[2],
                written ? "written to frame-monitor.png" : "frame-monitor.png not written");
    monitor = nullptr;
    context->ReleaseContext();
    context = nullptr;
}

void RunPortalOutlines(SampleFrameLoop& frameLoop)
{
    // Room A towards the doorway into room B, with the portals outlined.
    Quelta::Camera.Set(Yaw(0.0f), QelVector_cl(150, 256, 128));
    Quelta::Renderer.SetVisibility(QEL_CFG_ON);
    frameLoop.Run(2);
    Quelta::Renderer.SetVisibility(QEL_CFG_OFF);
    const bool written = frameLoop.WriteLastFrame("frame-debug.png");
    std::printf("queltasample: portals outlined (white into an area, red into none); %s\n",
                written ? "written to frame-debug.png" : "frame-debug.png not written");
}
} // namespace

void RunRenderTargetSample(SampleFrameLoop& frameLoop)
{
    RunMonitor(frameLoop);
    RunPortalOutlines(frameLoop);
}
