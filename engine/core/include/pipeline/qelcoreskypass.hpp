// The sky, corona and lens-flare passes.
#pragma once

#include <kesto/vcolorref.hpp>

class VTextureObject;

// Draws nothing when the sky's always-visible switch is off and an empty list is given; otherwise
// draws the sky (the sky primitives themselves are not drawn).
void RenderSkyPass(int count, const unsigned int* skyPrimitives);
// Draws the active sky.
void RenderSkyCore();
// The layer's scroll offsets as its texture matrix on the unit (identity for face textures).
void SetSkyLayerTextureMatrix(int layer, int unit);
// The current colour that carries the layer's intensity.
void SetSkyLayerColor(int layer);
// The coronas and lens flares of the current render context's visible lights.
void RenderCoronasCore();
void RenderLensFlaresCore();

// The slot of the lens-flare texture last bound (the textures are the texture manager's,
// g_LensFlareTextures).
struct LensFlareSlots_t
{
    int iCurrent = 0;
};
extern LensFlareSlots_t g_LensFlareSlots;

// Binds the slot's lens-flare texture on unit 0 with environment modulate.
void BindLensFlareTexture(int slot);
// One corona (light above 0) or lens-flare (light 0) sprite centred on screen point (x, y), in
// pixels from the view's top left, turned by angle degrees, in the colour with the alpha. The
// caller has identity projection and modelview matrices and the texture bound.
void DrawCoronaQuad(float x, float y, float angle, VColorRef colour, int alpha, int light);
