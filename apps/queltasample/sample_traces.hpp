// The sample host's trace into the figure.
#pragma once

// Traces a line into the head of room B's figure on its collision mesh and prints what it hit: the
// distance, the model surface, its texture coordinates there and the bone nearest to the hit point.
void PrintFigureTrace();
