/*
 * Guards core start-up and shutdown with one global flag: a second InitCore, or a DeInit without a
 * preceding InitCore, returns false and changes nothing.
 */
#include "qelcoremain.hpp"

#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>

bool g_bCoreInitialized = false;
uint32_t g_iFrameCounter = 0;
uint16_t g_iCacheFrame = 0;

bool QelMain_cl::InitCore()
{
    if (g_bCoreInitialized)
        return false;
    g_bCoreInitialized = true;
    return true;
}

bool QelMain_cl::DeInit()
{
    if (!g_bCoreInitialized)
        return false;
    // World objects may hold resources and resources world objects: repeat until a pass frees
    // nothing.
    for (;;)
    {
        bool freedObjects = Quelta::Game.FreeAllWorldObjects();
        int freedResources = Quelta::ResourceSystem.PurgeResourceManagers(0, true);
        if (!freedObjects && freedResources == 0)
            break;
    }
    // Cleared only after the loop, so IsInitialized still answers true while objects and resources
    // are being freed.
    g_bCoreInitialized = false;
    return true;
}

bool QelMain_cl::IsInitialized() const
{
    return g_bCoreInitialized;
}
