// The screen masks' step of the frame status.
#pragma once

// The per-frame screen-mask hook before rendering (it has nothing to do).
void UpdateScreenMasks();
