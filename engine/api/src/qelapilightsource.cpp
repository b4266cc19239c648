#include <engine/qelapilightsource.hpp>

#include "qelcoreprofiling.hpp"

void QelLightSource_cl::HandleAllLightSources(float frameTime)
{
    (void)frameTime;
    StartProfilingTimer(176);
    StopProfilingTimer(176);
}
