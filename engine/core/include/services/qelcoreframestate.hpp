// The engine-wide frame state: the frame counters every area stamps its records with and the flags
// of the core's life, the world and the frame in progress. One record, g_FrameState, constant-
// initialised to all zero, so it holds its values before any start-up code runs.
#pragma once

#include <cstdint>

struct QelFrameState_t
{
    // The engine's frame counter (32-bit, compared unsigned with the stamps of the entity, primitive
    // and light tables): advanced by 1 for every rendered context (Quelta::RenderSceneHelper and
    // Quelta::RenderScreenMasks) and by 2 at each world teardown (QelMain_cl::DeInit), so no stamp
    // of an old world matches.
    uint32_t m_iFrameCounter = 0;
    // The frame counter at the last run of the render-to-texture queue (32-bit); written by
    // ProcessRenderToTextureQueue.
    uint32_t m_iRenderToTextureQueueFrame = 0;
    // Triangles drawn in the current frame (signed 32-bit); set to 0 by the profiling step and by
    // Quelta::RenderScreenMasks, read by the statistics update.
    int32_t m_iFrameTriangleCount = 0;
    // The light sources' scene steps since the frame counters last advanced (int); reset with the
    // counters, advanced before each UpdateLightSources of the frame's scene step.
    int m_iLightUpdateCounter = 0;
    // The 16-bit companion of the frame counter, the render caches' stamp: advances with it, by 1
    // and by 2 (wrapping at 16 bits, stepping over CACHEFRAME_NONE), through AdvanceCacheFrame.
    uint16_t m_iCacheFrame = 0;
    // The core is initialised: set by QelMain_cl::InitCore, cleared by QelMain_cl::DeInit; also read
    // by the video service at its shut-down.
    bool m_bCoreInitialized = false;
    // A world is loaded: set at the first step of every load (the empty world included), cleared by
    // Quelta::DeInit. Quelta::RenderSceneHelper draws nothing while it is clear.
    bool m_bWorldLoaded = false;
    // The frame's first rendered context is still to come: set by
    // Quelta::UpdateInternalStatusPreRender, cleared by the next Quelta::RenderSceneHelper, which then
    // runs the render-to-texture queue.
    bool m_bFirstRenderOfFrame = false;
    // Set while a render-to-texture renders the scene into a texture; the queue does not run then.
    bool m_bRenderToTextureInProgress = false;
    // The first frame after a core start is still to come: set by QelMain_cl::InitCore, cleared by
    // the first scene step after it (RenderSceneCore), which records that frame's counter as the
    // reference of the light change detection (g_iFirstFrameAfterCoreStart).
    bool m_bFirstFrameAfterCoreStart = false;
    // Counts the core starts (QelMain_cl::InitCore); every world load starts the core afresh.
    // Warnings given once per world compare it with the count at their last report.
    uint32_t m_iCoreStartCount = 0;
};

extern QelFrameState_t g_FrameState;

// The cache frame no frame has: the cache frame steps over it, so a render cache whose stamp still
// holds it (its value before the first use) counts as used in no frame.
constexpr uint16_t CACHEFRAME_NONE = 0xFFFF;

// g_FrameState.m_iCacheFrame advanced by `steps`, wrapping at 16 bits and stepping over
// CACHEFRAME_NONE.
void AdvanceCacheFrame(unsigned int steps);

// A warning given at most once per world: First() is true the first time it is asked after each
// core start (so after each world load), false after that until the next start.
struct QelOncePerWorld_t
{
    uint32_t m_iReportedAt = 0; // the core start count at the last report, plus 1; 0 for none
    bool First()
    {
        if (m_iReportedAt == g_FrameState.m_iCoreStartCount + 1)
            return false;
        m_iReportedAt = g_FrameState.m_iCoreStartCount + 1;
        return true;
    }
};
