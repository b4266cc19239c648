// The sample host's model output.
#pragma once

// Loads the sample's skeletal animation files (models/*.kmo of the sample folder) and prints for
// each its animations, frames and bones.
void PrintSampleAnimations();
