/*
 * Shuts video down by clearing the initialised flag alone.
 */
#include <engine/qelapivideo.hpp>

void QelVideo_cl::DeInit()
{
    m_bInitialized = false;
}
