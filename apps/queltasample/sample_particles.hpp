// The sample host's particle groups: a fire with smoke in room C and rain in the yard beyond its
// window, each shown in a frame of its own ("frame-fire.png", "frame-rain.png").
#pragma once

class SampleFrameLoop;

// Lights the fire, starts the rain and runs and writes the two frames.
void RunParticleSample(SampleFrameLoop& frameLoop);

// (main.cpp) Places the main camera at X, Y, Z (place[0..2]) looking along the yaw place[3], in
// degrees about +z.
void PlaceMainCamera(const float place[4]);
