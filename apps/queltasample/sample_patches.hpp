// The sample host's report of the world's curved patches.
#pragma once

// For each patch: its primitive and key, curvature class, the steps of its four edges, its
// tessellation (grid, sample vertices, strip), cull planes and collision triangles.
void PrintPatches();
