// The sample host's terrain: the yard beyond room C's window holds a heightfield of 129 x 129 points
// (its heightmap and grass from texwrite, its lightmap from litwrite). A camera over it, looking east
// across the hills and down, shows it lit and textured ("frame-terrain.png"); the host prints the
// level each heightfield draws, its render data and the tessellation cache, and whether the world's
// heightfield tessellation file was read or written by this run.
#include "sample_terrain.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

// Heightfields have no interface of their own: the host reads the core's tables.
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <cmath>
#include <cstdio>

namespace
{
constexpr int kTerrainFrames = 4;

// The main camera at (x, y, z), turned by `yaw` degrees from +x and tilted `pitch` degrees down.
void PlaceTiltedCamera(float x, float y, float z, float yaw, float pitch)
{
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    if (!camera)
        return;
    const float a = yaw * 3.14159265f / 180.0f, p = pitch * 3.14159265f / 180.0f;
    const float ca = std::cos(a), sa = std::sin(a), cp = std::cos(p), sp = std::sin(p);
    QelMatrix3x3_cl rotation;
    // Forward, left and up: forward tilted down, up tilted forward by the same angle.
    rotation.Set(QelVector_cl(ca * cp, sa * cp, -sp), QelVector_cl(-sa, ca, 0.0f),
                 QelVector_cl(ca * sp, sa * sp, cp));
    camera->Set(rotation, QelVector_cl(x, y, z));
    camera->ReComputeVisibility();
}
} // namespace

void RunTerrainSample(SampleFrameLoop& frameLoop)
{
    if (HeightfieldCount == 0)
    {
        std::printf("queltasample: the world holds no heightfield\n");
        return;
    }
    // Above the yard by room C's wall, looking east over the hills.
    PlaceTiltedCamera(1560.0f, 200.0f, 190.0f, 10.0f, 22.0f);
    frameLoop.Run(kTerrainFrames);
    const bool written = frameLoop.WriteLastFrame("frame-terrain.png");
    for (uint32_t h = 1; h <= HeightfieldCount; ++h)
    {
        const HeightfieldRecord& record = Heightfields[h];
        const uint32_t primitive = record.primitive;
        const char* key = primitive <= NumOfWorldPolys && PrimKey[primitive] ? PrimKey[primitive] : "";
        const unsigned level = record.currentLod;
        std::printf(
            "queltasample: heightfield %u (primitive %u, %s): %d x %d points, level %u of 8 (%u triangles "
            "at level 0, %u at level 7), render data of %u vertices and %u triangles%s\n",
            h, primitive, key, record.gridRect[2] - record.gridRect[0] + 1,
            record.gridRect[3] - record.gridRect[1] + 1, level, record.triangleCount[0],
            record.triangleCount[7], record.vertexCount, record.indexCount / 3,
            record.lightmapped ? ", lightmapped" : "");
    }
    std::printf("queltasample: heightfield tessellation cache: %u of %u bytes\n", TesselationCacheUsedBytes,
                TesselationCacheBudget);
    std::printf("queltasample: heightfield tessellation file sample.hft %s; terrain %s\n",
                HeightfieldTesselationFileExists("sample") ? "present (read on later loads)" : "missing",
                written ? "written to frame-terrain.png" : "frame-terrain.png not written");
}
