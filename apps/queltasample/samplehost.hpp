// The sample host's pieces that its feature files share with main.cpp.
#pragma once

class IQelApp_cl;

// Writes the frame the last Run presented (the front buffer) as a PNG file; false when it cannot.
bool WriteLastFrame(const char* fileName);
// Places the main camera at X, Y, Z (place[0..2]) looking along the yaw place[3] (degrees about +z).
void PlaceMainCamera(const float place[4]);

// The particle groups of the sample: a fire with smoke in room C and rain in the yard beyond its
// window, each shown in a frame of its own ("frame-fire.png", "frame-rain.png").
void RunParticleSample(IQelApp_cl& application);
