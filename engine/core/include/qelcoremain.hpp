// QelMain_cl (Quelta::Main): the core's start and stop, and the core's frame counters.
//
// The core's tables (world, surfaces, objects) come with the world subsystem; so far the start and
// stop keep the initialised flag and the stop frees the world objects together with unused
// resources until a pass frees nothing.
#pragma once

#include <cstdint>

class QelMain_cl
{
public:
    constexpr QelMain_cl() = default;

    // True when it did the start-up, false when the core was already initialised.
    bool InitCore();
    // True when it did the teardown, false when the core was not initialised.
    bool DeInit();
    bool IsInitialized() const;
};

// Set by InitCore, cleared by DeInit; also read by the video service at its shut-down.
extern bool g_bCoreInitialized;

// The engine's frame counter: +1 for every rendered context; entity, visibility and cache stamps
// compare with it unsigned. g_iCacheFrame advances with it (16-bit, wrapping); the render caches
// stamp their last use with it.
extern uint32_t g_iFrameCounter;
extern uint16_t g_iCacheFrame;
