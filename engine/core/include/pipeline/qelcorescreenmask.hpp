// The screen masks' step of the frame status, and the renderer core's drawing of one screen mask.
#pragma once

#include <kesto/vcolorref.hpp>

#include <cstdint>

class QelScreenMask_cl;

// The per-frame screen-mask hook before rendering (it has nothing to do).
void UpdateScreenMasks();

// Draws one screen mask in screen pixels: its texture on unit 0 modulated by its colour, its render
// state applied unless the last drawn mask applied the same one. Frame lists are drawn where their
// filter bits meet `filterBits`. The caller has reset the matrices (ResetScreenMaskMatrices).
void RenderScreenMaskCore(QelScreenMask_cl* mask, uint32_t filterBits);
// The quads of a screen mask with the bound textures: its own rectangle, or one quad per active
// frame record of at least one texel and pixel in each size. Texture coordinates go to units
// 0 .. unitCount - 1. `flip`: the texture is upside down (rendered or copied from the screen).
void DrawScreenMaskQuads(const QelScreenMask_cl& mask, VColorRef colour, bool flip, int unitCount,
                         uint32_t filterBits);
