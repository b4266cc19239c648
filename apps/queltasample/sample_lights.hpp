// The sample host's report of a light moved at run time.
#pragma once

class IQelApp_cl;

// After the frames: room C's projector is moved into room A, one frame runs so that the light update
// and the area tracking take the new place, and the primitives its whole range reaches are printed.
void PrintMovedProjector(IQelApp_cl& application);
