// Test support: heightmap textures made from texels in memory and heightfield primitives in world
// tables that the test allocated.
#pragma once

#include <cstdint>
#include <vector>

class VTextureObject;

namespace qtest
{
// The heightmap texture of that name (made when there is none) made a heightmap of width x height texels of
// `bytes` bytes each (1 to 4) holding a copy of the texels (row by row, little-endian); clamped addressing
// unless `wrapped`. The texture manager keeps it.
VTextureObject* MakeHeightmapTexture(const char* name, int width, int height, int bytes,
                                     const std::vector<uint8_t>& texels, bool wrapped = false);
// The next primitive (NumOfWorldPolys + 1) of the heightfield type on the surface, visible, over the
// four corner vertex numbers (appended to the vertex references), with the surface's lighting mode as
// its lit flag; its number. The caller creates its heightfield record.
uint32_t AddHeightfieldPrimitive(const uint32_t corners[4], int surface, int type);
} // namespace qtest
