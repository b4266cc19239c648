// The lighting-information file of a world (the world file's name with the extension "lit"):
// lightmap pages, static shadow maps and the primitives each static light reaches.
#pragma once

// Loads the world's lighting information; true when it was read. The file's forms are not read yet:
// every world loads without lighting information (the light evaluation then answers the default
// light colour).
bool LoadLitFile(const char* worldName);
