#include <engine/qelapitextureanim.hpp>

void HandleAllTextureAnimations(float frameTime)
{
    (void)frameTime;
}
