// Serves every step of the frame and the load: the frame state.
#include <services/qelcoreframestate.hpp>

constinit QelFrameState_t g_FrameState = {};

void AdvanceCacheFrame(unsigned int steps)
{
    for (unsigned int i = 0; i < steps; ++i)
    {
        g_FrameState.m_iCacheFrame = uint16_t(g_FrameState.m_iCacheFrame + 1);
        if (g_FrameState.m_iCacheFrame == CACHEFRAME_NONE)
            g_FrameState.m_iCacheFrame = 0;
    }
}
