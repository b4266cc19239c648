// Shared by the library's SDL units; not part of the interface.
#pragma once

#include <SDL.h>

// Applies one event to the keyboard and mouse state (KGLProcessMessage calls it for every event).
void KGLInputHandleEvent(const SDL_Event& event);
