/*
 * Enters each light source in the element table under its given number and takes it out again on
 * destruction.
 */
#include <engine/qelapilightsource.hpp>

#include "qelcoreprofiling.hpp"

#include <kesto/vassert.hpp>

QelLightSource_cl::QelLightSource_cl(int number, int style, const char* key) : m_iStyle(style), m_sKey(key)
{
    VASSERT_TEXT(number >= 1, "iLightNumber>=1");
    // A number below 1 or an occupied slot leaves the light unlisted, which the destructor checks
    // for.
    if (number < 1 || ElementTableAt(unsigned(number)))
        return;
    m_iListIndex = unsigned(number);
    ElementManagerSetAt(unsigned(number), this);
}

QelLightSource_cl::~QelLightSource_cl()
{
    if (IsListed())
        ElementManagerRemove();
}

void QelLightSource_cl::HandleAllLightSources(float frameTime)
{
    (void)frameTime;
    StartProfilingTimer(176);
    StopProfilingTimer(176);
}
