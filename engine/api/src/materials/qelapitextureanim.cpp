#include <materials/qelcoretextureanim.hpp>

void HandleAllTextureAnimations(float frameTime)
{
    (void)frameTime;
}
