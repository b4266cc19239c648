// The sample host's screen-space light effects and its mesh-buffer object: lens flares at room A's
// lamp (beside its corona), the banner of "banner.kmb" hanging in room B, and a sun glare seen
// through room C's window in a frame of its own ("frame-glare.png").
#pragma once

class SampleFrameLoop;

// Before the first frame: the lamp's lens flares, the banner and the glare.
void AddSampleEffects();
// Prints what the last frames drew of them: the lamp's corona and flare values, the banner's
// object and whether it was drawn.
void PrintSampleEffects();
// Looks out of room C's window at the glare and writes the frame.
void RunGlareSample(SampleFrameLoop& frameLoop);
