// The sample host's sky and wallmarks: a sky of two layers (blue and drifting clouds) seen
// through room C's window, the world file's wallmarks on room B's wall and one the host makes on
// room B's floor, shown from room B looking through the doorway ("frame-roomc.png").
#pragma once

class SampleFrameLoop;

// Makes the sky and the wallmark, and runs and writes the frame.
void RunSkySample(SampleFrameLoop& frameLoop);
