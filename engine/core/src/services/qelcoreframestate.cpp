// Serves every step of the frame and the load: the frame state.
#include <services/qelcoreframestate.hpp>

constinit QelFrameState_t g_FrameState = {};
