// The sample host's report of the GPU program classes: which of them the driver supports, and what a
// program of a class it lacks answers.
#pragma once

// "queltasample: GPU program classes", one line per class with the extensions it needs and whether
// the driver has them, the answer to an NV vertex program registered from the host, and the
// fallback the dynamic-light passes of each light kind and target took.
void PrintProgramClasses();
