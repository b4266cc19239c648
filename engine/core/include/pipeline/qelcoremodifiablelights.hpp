// The modifiable lights pass: static lights whose intensity or colour may change at run time add
// their light again over the visible world, each primitive they reach drawn with its base texture
// and the light's static shadow map for it, blended additively where the depth equals the world's.
// The lightmaps hold no light of theirs, so dimming one darkens what it lights.
#pragma once

#include <kesto/vcolorref.hpp>

#include <cstdint>

// Over the visible collection (count primitive numbers): nothing without a lighting-information file.
// The collection is tagged (the render loop helper's primitive tags, which stay set); then every
// active light with an influenced-primitive list that is modifiable, not dynamic and brighter than
// 1.0 draws each tagged, lightmapped primitive of its list: polygons and triangle lists from their
// chunks, patches tessellated in this frame, heightfields tessellated in this frame.
void RenderModifiableLightsCore(uint32_t count, const unsigned int* primitives);

// Depth compare equal, additive blending by the colour's alpha, the shadow map on unit 1 with the
// lighting mode's combine and the base texture modulated on unit 0.
void BeginModifiableLightState();
// Texturing of units 0 and 1 and blending off, depth compare less-or-equal, the current colour white.
void EndModifiableLightState();
// The light's colour with alpha = 255 x intensity / baked intensity, rounded and at most 255 (a
// baked intensity of 0 gives 255).
VColorRef GetModifiableLightColor(int light);
// Sends GetModifiableLightColor as the current colour.
void SetModifiableLightColor(int light);
// One primitive for one light; each draws nothing when the primitive has no shadow map for the light
// or nothing ready to draw.
void RenderPolygonForModifiableLight(uint32_t primitive, int light);
void RenderHeightfieldForModifiableLight(int heightfield, int light);
void RenderPatchForModifiableLight(int patch, int light);
