// The sample host's modifiable light: glow_B in room B is a static light with a colour curve, which
// makes it modifiable, so its light is not in the lightmaps; the modifiable lights pass adds it over the
// lightmapped floor with its shadow maps. Dimmed at run time, the floor it lights gets darker.
#include "sample_modifiable.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// The mean of the middle of the kept frame (room B's floor under the light in this view).
double FloorBrightness(const SampleFrameLoop& frameLoop)
{
    int width = 0, height = 0;
    const std::vector<uint8_t>& frame = frameLoop.GetLastFrame(width, height);
    if (frame.empty() || width <= 0 || height <= 0)
        return 0.0;
    double sum = 0.0;
    int count = 0;
    for (int y = height / 3; y < 2 * height / 3; ++y)
        for (int x = width / 3 * 3; x < 2 * width / 3 * 3; ++x, ++count)
            sum += frame[size_t(y) * size_t(width) * 3 + size_t(x)];
    return count > 0 ? sum / count : 0.0;
}
} // namespace

void RunModifiableLightSample(SampleFrameLoop& frameLoop)
{
    QelLightSource_cl* light = Quelta::Game.SearchLightSource("glow_B");
    if (!light)
    {
        std::printf("queltasample: no modifiable light in room B\n");
        return;
    }
    // In room B, looking along +x and 50 degrees down at the floor under the glow light.
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    if (!camera)
        return;
    const float pitch = 50.0f * 3.14159265f / 180.0f, c = std::cos(pitch), s = std::sin(pitch);
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(c, 0.0f, -s), QelVector_cl(0.0f, 1.0f, 0.0f), QelVector_cl(s, 0.0f, c));
    camera->Set(rotation, QelVector_cl(760, 128, 200));
    camera->ReComputeVisibility();
    // The light's colour curve holds still, so that the two frames differ by the intensity alone.
    light->DisableColorAnimations();
    const float intensity = light->GetIntensity();
    frameLoop.Run(2);
    const double full = FloorBrightness(frameLoop);
    light->SetIntensity(intensity * 0.25f);
    frameLoop.Run(2);
    const double dimmed = FloorBrightness(frameLoop);
    const bool written = frameLoop.WriteLastFrame("frame-dimmed.png");
    light->SetIntensity(intensity);
    std::printf(
        "queltasample: modifiable light glow_B at intensity %g: room B's floor %.1f; dimmed to %g: %.1f "
        "(%s); %s\n",
        double(intensity), full, double(intensity * 0.25f), dimmed, dimmed < full ? "darker" : "NOT darker",
        written ? "written to frame-dimmed.png" : "frame-dimmed.png not written");
}
