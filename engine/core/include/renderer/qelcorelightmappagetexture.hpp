// The texture of a lightmap page made from RGB texels in memory.
#pragma once

#include <kesto/vtextureobject.hpp>

#include <cstdint>

// A new memory texture "<dummyLitPage>" of width x height GL_RGB texels, stored as DXT1 while the
// renderer's lightmap compression switch is on, else as GL_RGB5; held by the texture manager.
VTextureObject* CreateLightmapPageTexture(int width, int height, const uint8_t* rgb);
