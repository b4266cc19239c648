// The sample host's model output.
#pragma once

class SampleFrameLoop;

// Loads the sample's skeletal animation files (models/*.kmo of the sample folder) and prints for
// each its animations, frames and bones, then the loaded models (PrintSampleModels).
void PrintSampleAnimations();
// Prints each loaded model: vertices, polygons, surfaces, bones and sequences.
void PrintSampleModels();
// Shows the sample figure's model in a frame of its own ("frame-models.png"): until the engine
// draws entity models, the host draws the triangles the model interface copies out, placed by the
// entity and coloured by their surfaces.
void RunModelSample(SampleFrameLoop& frameLoop);
