// The sample host's terrain: the yard's heightfield seen from above ("frame-terrain.png").
#pragma once

class SampleFrameLoop;

// Places the main camera over the yard's heightfield looking across its hills, runs frames, writes
// "frame-terrain.png" and prints the heightfield's level, render data, cache and tessellation file.
void RunTerrainSample(SampleFrameLoop& frameLoop);
