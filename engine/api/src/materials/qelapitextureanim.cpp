// Serves the frame's texture animation step: animated texture instances.
#include <materials/qelcoretextureanim.hpp>

void HandleAllTextureAnimations(float frameTime)
{
    (void)frameTime;
}
