// The sample host's stencil shadow: a figure placed in room A casts a shadow volume from its
// collision mesh, in its pose, for lamp_A (a static light that casts shadows), and the shadow pass of
// static lights darkens room A's lightmapped floor inside it. The probe is the pixel the shadow
// darkens most (against a frame with the figure casting no shadow); its neighbour outside is the
// nearest pixel the shadow leaves as it was.
#include "sample_shadows.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// The figure's place in room A, beyond the lamp from the room's middle, and the camera above it.
const QelVector_cl kFigurePlace(380, 330, 0);
const QelVector_cl kCameraPlace(430, 370, 236);

int Brightness(const std::vector<uint8_t>& frame, size_t pixel)
{
    return frame[pixel * 3] + frame[pixel * 3 + 1] + frame[pixel * 3 + 2];
}

// The floor's tiles are green; the walls, the rug and the lamp's corona are not.
bool FloorLike(const std::vector<uint8_t>& frame, size_t pixel)
{
    const int r = frame[pixel * 3], g = frame[pixel * 3 + 1], b = frame[pixel * 3 + 2];
    return g > r + 5 && g > b + 5;
}
} // namespace

void RunStencilShadowSample(SampleFrameLoop& frameLoop)
{
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    QelBaseEntity_cl* figure = camera ? Quelta::Game.CreateEntity("QelBaseEntity_cl", kFigurePlace, nullptr,
                                                                  "models\\figure.k3o", nullptr)
                                      : nullptr;
    if (!figure || !figure->GetModelInterface())
    {
        std::printf("queltasample: the figure did not load: no stencil shadow\n");
        if (figure)
            figure->Remove();
        return;
    }
    // Looking almost straight down at the floor beyond the figure.
    const float pitch = 85.0f * 3.14159265f / 180.0f, c = std::cos(pitch), s = std::sin(pitch);
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(c, 0.0f, -s), QelVector_cl(0.0f, 1.0f, 0.0f), QelVector_cl(s, 0.0f, c));
    camera->Set(rotation, kCameraPlace);
    camera->ReComputeVisibility();

    figure->SetCastShadows(0);
    frameLoop.Run(2);
    int width = 0, height = 0;
    const std::vector<uint8_t> without = frameLoop.GetLastFrame(width, height);
    figure->SetCastShadows(1);
    frameLoop.Run(2);
    const std::vector<uint8_t>& with = frameLoop.GetLastFrame(width, height);
    const bool written = frameLoop.WriteLastFrame("frame-shadow.png");
    figure->Remove();

    const size_t pixels = size_t(width) * size_t(height);
    if (with.size() != pixels * 3 || without.size() != with.size() || pixels == 0)
    {
        std::printf("queltasample: no frames of the figure's shadow\n");
        return;
    }
    auto drop = [&](size_t i) { return Brightness(without, i) - Brightness(with, i); };
    // The probe lies on the floor inside the shadow, its eight neighbours darkened too, and below the
    // top 45 % of the frame, where the profiling page and the frame-rate chart change from frame to
    // frame (rows of the kept frame run bottom to top).
    auto inside = [&](size_t i)
    {
        const int x = int(i % size_t(width)), y = int(i / size_t(width));
        if (x < 1 || y < 1 || x >= width - 1 || y >= height * 55 / 100)
            return false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (drop(size_t(y + dy) * size_t(width) + size_t(x + dx)) <= 30)
                    return false;
        return true;
    };
    size_t probe = 0;
    int darkest = 0, darkened = 0;
    for (size_t i = 0; i < pixels; ++i)
    {
        const bool below = i / size_t(width) < size_t(height * 55 / 100);
        darkened += below && FloorLike(without, i) && drop(i) > 30 ? 1 : 0;
        if (drop(i) > darkest && FloorLike(without, i) && inside(i))
            darkest = drop(i), probe = i;
    }
    // The nearest floor pixel (within 40 of the probe) the shadow leaves unchanged.
    const int px = int(probe % size_t(width)), py = int(probe / size_t(width));
    int best = -1, nx = 0, ny = 0;
    for (int y = std::max(0, py - 40); y < std::min(height, py + 41); ++y)
        for (int x = std::max(0, px - 40); x < std::min(width, px + 41); ++x)
        {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const int d = (x - px) * (x - px) + (y - py) * (y - py);
            if (Brightness(without, i) == Brightness(with, i) && FloorLike(with, i) && (best < 0 || d < best))
                best = d, nx = x, ny = y;
        }
    const int shadowed = Brightness(with, probe) / 3;
    const int beside = best >= 0 ? Brightness(with, size_t(ny) * size_t(width) + size_t(nx)) / 3 : -1;
    std::printf("queltasample: the figure in room A casts a stencil shadow: %d floor pixel(s) darkened; "
                "probe (%d, %d) %d, its neighbour outside (%d, %d) %d (%s); %s\n",
                darkened, px, height - 1 - py, shadowed, nx, height - 1 - ny, beside,
                darkened > 0 && best >= 0 && shadowed < beside ? "darker" : "NOT darker",
                written ? "written to frame-shadow.png" : "frame-shadow.png not written");
}
