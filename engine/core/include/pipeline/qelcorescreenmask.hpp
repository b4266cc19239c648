// The screen masks' step of the frame status, the render loop's screen-mask passes and the renderer
// core's drawing of one screen mask (its own render state or its effect's passes).
#pragma once

#include <engine/qelapirendercollection.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelScreenMask_cl;
class QelTextureAnimInstance_cl;
struct Shader_t;

// The per-frame screen-mask hook before rendering (it has nothing to do).
void UpdateScreenMasks();

// The all-masks pass: every listed mask with a texture whose visible bits meet the filter mask,
// higher orders first, after the matrices are reset.
void RenderScreenMasksCore(unsigned int filterMask);
// The masks given, in their order, each with a texture, whatever their visible bits (filter all
// bits); a null entry asserts "pMask".
void RenderScreenMaskListCore(int count, QelScreenMask_cl* const* masks);
// The pass keeps the masks it is drawing from frame to frame; a mask that goes while they are drawn
// (a pass callback may release one) leaves the pass's list.
struct ScreenMaskPass_t
{
    QelScreenMaskCollection_cl masks;
    bool bDrawing = false;
};
extern ScreenMaskPass_t g_ScreenMaskPass;
void ForgetScreenMaskInPass(const QelScreenMask_cl* mask);
// The sort of the passes: a higher order first (compared, not subtracted).
bool ScreenMaskDrawnBefore(const QelScreenMask_cl* a, const QelScreenMask_cl* b);

// Draws one screen mask in screen pixels: with an effect its passes enabled in the current render
// context, else its texture (the current frame of an animated one) on unit 0 modulated by its
// colour, its render state applied unless the last drawn mask applied the same one. Frames are drawn
// where their visible bits meet `filterBits`. The caller has reset the matrices
// (ResetScreenMaskMatrices).
void RenderScreenMaskCore(QelScreenMask_cl* mask, uint32_t filterBits);
// One pass of a mask's effect: its transparency, callback, fog, colour and texture stages, then the
// quads, again while the callback asks for it.
void RenderScreenMaskShaderPass(Shader_t* pass, QelScreenMask_cl* mask, bool flip, uint32_t filterBits);
// The quads of a screen mask with the bound textures: its own rectangle, or one quad per frame
// record of at least one texel and pixel in each size whose visible bits meet the filter. Texture
// coordinates go to the pass's stages (unit 0 without a pass). `flip`: the texture is upside down
// (rendered or copied from the screen). A null colour pointer sends no colour (the pass's stays).
void DrawScreenMaskQuads(const QelScreenMask_cl& mask, const VColorRef* colour, bool flip,
                         const Shader_t* pass, uint32_t filterBits);

// What the mask's texture gives: the frame of its animation that is current, or itself.
VTextureObject* GetScreenMaskFrameTexture(const QelScreenMask_cl& mask);
// An animation instance of an animated texture for a mask; null for a still one.
QelTextureAnimInstance_cl* CreateScreenMaskAnimInstance(VTextureObject* texture);
// Copies the rectangle of the frame into the texture (made when null) in the format, read from the
// back buffer; false when there is no texture afterwards (a first copy that was refused).
bool CopyFrontBufferToMaskTexture(VTextureObjectPtr& texture, int x, int y, int width, int height,
                                  unsigned int format, unsigned int flags);
