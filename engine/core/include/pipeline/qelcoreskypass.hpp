// The sky, corona and lens-flare passes.
#pragma once

// Draws nothing when the sky's always-visible switch is off and an empty list is given; otherwise
// draws the sky (the sky primitives themselves are not drawn).
void RenderSkyPass(int count, const unsigned int* skyPrimitives);
// Draws the active sky.
void RenderSkyCore();
// The coronas and lens flares of the current render context's visible lights.
void RenderCoronasCore();
void RenderLensFlaresCore();
