// The services' calls up the stack. A service that must reach into a higher area calls it through
// this record; the frame area defines it with the higher areas' functions
// (frame/qelcoreservicelinks.cpp). It is constant-initialised, so it holds them before any static
// object is built.
#pragma once

class CoreResourceSystem;

struct ServiceUpcalls_t
{
    // A fatal error's last step before the exit, after the engine stop: leaves the video mode.
    void (*pfnLeaveVideoMode)();
    // A console key in the per-frame input step: opens the in-game console.
    int (*pfnOpenConsole)();
    // The caching hot keys of the input step: every entity in use gets the same cache settings
    // (on: cacheable).
    void (*pfnSetEntityCaching)(bool on);
    // The resource memory chart draws into a bitmap shown through screen masks, so its code sits
    // in the pipeline area: showing or hiding it (CoreResourceSystem::SetResourceChartVisible) and
    // drawing one frame of it (DrawResourceChart).
    void (*pfnSetResourceChartVisible)(CoreResourceSystem& system, bool visible);
    void (*pfnDrawResourceChart)(CoreResourceSystem& system, float frameTime);
    // A data directory was added: the texture manager loads its missing-texture replacement again,
    // so that the replacement follows the data directories.
    void (*pfnDataDirectoryAdded)();
    // The file name of the texture that stands in for missing ones (the load report names it).
    const char* (*pfnGetMissingTextureReplacementName)();
};

extern const ServiceUpcalls_t g_ServiceUpcalls;
