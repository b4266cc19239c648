// The sample host's entity models: a second figure of the sample model walks in room A, drawn by the
// engine's model rendering; after the main frames the host writes two frames of it a few frames
// apart.
#pragma once

class SampleFrameLoop;

// Before the main frames: the figure "figure_A" in room A, in the camera's view, walking.
void PlaceSampleFigure();
// Two frames of the figure from beside it: frame-figure-1.png and, four frames later,
// frame-figure-2.png, with the walk's phase in each.
void RunFigureSample(SampleFrameLoop& frameLoop);
