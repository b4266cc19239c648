// The view frustum of the current view, from the core's camera and projection state.
#pragma once

#include <world/qelcorevisibility.hpp>

// The camera and projection values of the current view: viewport size and halves, projection
// scales, far clip distance, render pass mode, camera rotation and position.
ViewFrustumInput_t GetCurrentViewFrustumInput();
// g_ViewPlanes for the current view.
void BuildViewFrustum();
