// The frame state that every step of the frame and of the load stamps with or checks.
#include <services/qelcoreframestate.hpp>

constinit QelFrameState_t g_FrameState = {};
