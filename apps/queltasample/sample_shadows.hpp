// The sample host's stencil shadow: the figure stands in room A under the lamp, whose light is baked
// into the lightmaps, and casts a stencil shadow volume on room A's floor ("frame-shadow.png").
#pragma once

class SampleFrameLoop;

// Places a second figure in room A, looks down at its shadow, compares a floor pixel inside the
// shadow with one beside it and removes the figure again.
void RunStencilShadowSample(SampleFrameLoop& frameLoop);
