// The sample host's modifiable light: room B's glow light drawn at its baked intensity and again
// dimmed ("frame-dimmed.png"), with the brightness of room B's floor under it in both.
#pragma once

class SampleFrameLoop;

// Runs the two views of room B and writes the dimmed one.
void RunModifiableLightSample(SampleFrameLoop& frameLoop);
