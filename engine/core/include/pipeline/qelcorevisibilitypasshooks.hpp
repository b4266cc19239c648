// The render context's side of the camera visibility pass (world/qelcorevisibility.hpp): the
// current context, its camera, its area, entity, portal and corona records and the renderer settings
// the pass reads.
#pragma once

// Sets g_VisibilityPassHooks; once, when the library loads.
void InstallVisibilityPassHooks();
