// The sample world: three rooms in a row along x (A, B, C, each 512 x 512 x 256 units), joined by
// doorways with a portal in each direction, and a yard beyond room C's east wall (open ground under
// the sky, 512 high), seen through a window with a portal in each direction; a free-standing screen
// in room B that is also an antiportal, a pyramid (triangle list) and a curved patch in room A;
// five lights (static point with a corona, static spot, dynamic projected spot, a type-255 light, a dynamic
// point with a style), two entities, the mouse camera and a cube map, a closed path through the three rooms,
// two event areas and three wallmarks. The light grid covers the rooms with cells of 128 units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sampleworld
{
constexpr const char* kWorldFile = "sample.k3d";
constexpr const char* kLightGridFile = "sample.klg";
// The colour curve of the type-255 light, relative to the data folder.
constexpr const char* kCurveFolder = "curves";
constexpr const char* kCurveFile = "curves/glow.bmp";

// The sun low over the yard, the host's volumetric glare: its shells add up towards the disc's
// centre, so intensity and diameter are kept where the sky still shows around it in room C's
// window (seen from kWindowView: x, y, z and the yaw in degrees).
struct SunGlare
{
    int shells, textureSize, diameter, intensity;
    float direction[3];
    uint8_t red, green, blue;
};
constexpr SunGlare kSunGlare{16, 64, 256, 40, {1.0f, 0.08f, 0.3f}, 255, 228, 180};
constexpr float kWindowView[4] = {1290, 256, 110, 0};

// The text of the world file.
std::string BuildWorldFile();
// The bytes of the light grid file; empty when the grid cannot be built.
std::vector<uint8_t> BuildLightGridFile();
// The bytes of the colour curve: a 16 x 1 BMP of 24-bit colour, from dark blue through cyan and back.
std::vector<uint8_t> BuildCurveFile();
} // namespace sampleworld
