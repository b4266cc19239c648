// The four render caches' shared byte budget and its rebalancing. Each cache stamps its last use
// with g_FrameState.m_iCacheFrame; once per rendered context the budgets flow, 128 KB per cache, from the
// caches that were idle in the frame to those that were used.
#pragma once

#include <cstdint>

enum RenderCache_e
{
    RENDERCACHE_OBJECT = 0,       // the object display cache (models)
    RENDERCACHE_PATCH = 1,        // the curved-patch cache
    RENDERCACHE_HEIGHTFIELD = 2,  // the heightfield render cache
    RENDERCACHE_POLYGONCHUNK = 3, // the world polygon chunk cache
    RENDERCACHE_COUNT = 4
};

// The step by which a budget moves.
constexpr uint32_t RENDERCACHE_BUDGET_STEP = 0x20000;

// Bytes shared by the four caches, set from the configuration's renderCacheSize.
extern uint32_t g_iRenderCacheSize;
// The total the last rebalancing saw.
extern uint32_t g_iLastRenderCacheSize;
extern uint32_t g_iRenderCacheBudget[RENDERCACHE_COUNT];
// g_FrameState.m_iCacheFrame at each cache's last use, written by the caches; CACHEFRAME_NONE
// before the first use.
extern uint16_t g_iRenderCacheLastUse[RENDERCACHE_COUNT];
// The budgets were given their first values (once per process).
extern bool g_bRenderCacheBudgetsInitialized;

// Each budget := a quarter of the total (rounded down); the total is remembered.
void ResetRenderCacheBudgets();
// Run once per rendered context, after g_FrameState.m_iCacheFrame has advanced.
void RebalanceRenderCacheBudgets();
