// Serves the frame's render step: the render caches' byte budget.
#include <renderer/qelcorerendercache.hpp>

#include <services/qelcoreframestate.hpp>

// Divides one byte total, g_iRenderCacheSize, among the render caches and shifts the shares
// towards those that need them. A cache short of space stamps g_iRenderCacheLastUse with the
// current cache frame, as EvictOldChunks does, and RebalanceRenderCacheBudgets moves budget to it
// from the others. g_iLastRenderCacheSize is the total the budgets were last fitted to, which
// shows whether the setting has grown or shrunk since.
uint32_t g_iRenderCacheSize = 0x1000000;
uint32_t g_iLastRenderCacheSize = 0;
uint32_t g_iRenderCacheBudget[RENDERCACHE_COUNT] = {};
uint16_t g_iRenderCacheLastUse[RENDERCACHE_COUNT] = {CACHEFRAME_NONE, CACHEFRAME_NONE, CACHEFRAME_NONE,
                                                     CACHEFRAME_NONE};
bool g_bRenderCacheBudgetsInitialized = false;

// Equal shares: with four caches, 16777216 bytes give 4194304 each.
void ResetRenderCacheBudgets()
{
    for (uint32_t& budget : g_iRenderCacheBudget)
        budget = g_iRenderCacheSize / RENDERCACHE_COUNT;
    g_iLastRenderCacheSize = g_iRenderCacheSize;
}

namespace
{
// Summed in 64 bits so that large budgets cannot overflow.
uint64_t BudgetSum()
{
    uint64_t sum = 0;
    for (uint32_t budget : g_iRenderCacheBudget)
        sum += budget;
    return sum;
}

// After the total was reduced: every budget above one step loses a step per round until the sum
// fits, stopping also when no budget can shrink further.
void ShrinkToTotal()
{
    while (BudgetSum() > g_iRenderCacheSize)
    {
        bool shrunk = false;
        for (uint32_t& budget : g_iRenderCacheBudget)
        {
            if (BudgetSum() <= g_iRenderCacheSize)
                break;
            // Only budgets above one step shrink, so the subtraction cannot reach 0 or wrap.
            if (budget > RENDERCACHE_BUDGET_STEP)
            {
                budget -= RENDERCACHE_BUDGET_STEP;
                shrunk = true;
            }
        }
        if (!shrunk)
            break;
    }
}
} // namespace

void RebalanceRenderCacheBudgets()
{
    if (!g_bRenderCacheBudgetsInitialized)
    {
        g_bRenderCacheBudgetsInitialized = true;
        ResetRenderCacheBudgets();
    }
    if (g_iLastRenderCacheSize > g_iRenderCacheSize)
    {
        ShrinkToTotal();
        g_iLastRenderCacheSize = g_iRenderCacheSize;
    }
    uint32_t used = 0;
    for (uint16_t stamp : g_iRenderCacheLastUse)
        if (stamp == g_FrameState.m_iCacheFrame)
            ++used;
    // Also avoids dividing by zero below. A raised total stays pending, because
    // g_iLastRenderCacheSize has not been updated yet.
    if (used == 0)
        return;
    uint32_t free = 0;
    if (g_iLastRenderCacheSize < g_iRenderCacheSize)
    {
        free = g_iRenderCacheSize - g_iLastRenderCacheSize;
        g_iLastRenderCacheSize = g_iRenderCacheSize;
    }
    for (int i = 0; i < RENDERCACHE_COUNT; ++i)
    {
        if (g_iRenderCacheLastUse[i] != g_FrameState.m_iCacheFrame &&
            g_iRenderCacheBudget[i] > RENDERCACHE_BUDGET_STEP)
        {
            g_iRenderCacheBudget[i] -= RENDERCACHE_BUDGET_STEP;
            free += RENDERCACHE_BUDGET_STEP;
        }
    }
    // The division rounds down: 1000 free bytes for three caches give 333 each, and 1 byte is not
    // handed out.
    const uint32_t share = free / used;
    for (int i = 0; i < RENDERCACHE_COUNT; ++i)
        if (g_iRenderCacheLastUse[i] == g_FrameState.m_iCacheFrame)
            g_iRenderCacheBudget[i] += share;
}
