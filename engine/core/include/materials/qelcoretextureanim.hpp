// The texture animations' step of the frame.
#pragma once

// Advances every texture animation instance by the frame time (seconds); once per frame.
void HandleAllTextureAnimations(float frameTime);
