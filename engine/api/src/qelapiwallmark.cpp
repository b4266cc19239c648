/*
 * Provides the per-frame wallmark step, which does no work.
 */
#include <engine/qelapiwallmark.hpp>

void QelWallmark_cl::HandleAllWallmarks(float frameTime)
{
    (void)frameTime;
}
