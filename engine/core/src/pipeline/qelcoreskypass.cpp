// Serves the render loop's sky, corona and lens-flare passes.
#include <pipeline/qelcoreskypass.hpp>

void RenderSkyPass(int count, const unsigned int* skyPrimitives)
{
    (void)count;
    (void)skyPrimitives;
}

void RenderSkyCore() {}

void RenderCoronasCore() {}

void RenderLensFlaresCore() {}
