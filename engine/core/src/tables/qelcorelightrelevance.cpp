// Serves the render loops' light queries: the entities' light influence tables and their limits.
#include <tables/qelcorelightrelevance.hpp>

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

// Supports light queries with a clamped detail level that picks one row of a fixed limits table,
// light relevance records created on first use per entity, and marks on lights. A marking round
// starts with ResetLightSourceTags, which raises a shared tag value and so drops earlier marks
// without touching the stamps; TagLightSource and IsLightSourceTagged then write or compare stamps
// against that value. Entity and light numbers are 1-based, and numbers out of range are ignored
// or give null or false.
int g_iModelLightingDetail = 4;
uint32_t g_iModelLightingDetailFrame = 0;

namespace
{
constexpr ModelLightingDetailLimits_t kLimits[5] = {
    {1, 2, 1, 5.0f}, {2, 3, 1, 3.0f}, {2, 3, 3, 2.0f}, {3, 4, 5, 2.0f}, {3, 5, 7, 1.0f},
};

// Lights are tagged when their stamp equals the current tag value.
uint32_t g_iLightTagValue = 0;
} // namespace

LightRelevanceRecord* GetOrCreateLightRelevanceRecord(int entity, bool& created)
{
    created = false;
    if (!ObjectLightList || entity <= 0 || uint32_t(entity) > g_iEntityTableCapacity)
        return nullptr;
    LightRelevanceRecord*& record = ObjectLightList[entity];
    if (!record)
    {
        record = static_cast<LightRelevanceRecord*>(
            KestoAlloc_dbg(sizeof(LightRelevanceRecord), __FILE__, __LINE__));
        if (!record)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "pLightList");
            return nullptr;
        }
        std::memset(record, 0, sizeof(LightRelevanceRecord));
        // True only for a record that was just allocated and zeroed; an existing record and a
        // failure both leave it false.
        created = true;
    }
    return record;
}

void FreeLightRelevanceRecord(int entity)
{
    if (!ObjectLightList || entity <= 0 || uint32_t(entity) > g_iEntityTableCapacity)
        return;
    KestoDealloc_dbg(ObjectLightList[entity]);
    ObjectLightList[entity] = nullptr;
}

void SetModelLightingDetailCore(int detail)
{
    g_iModelLightingDetail = detail < 0 ? 0 : (detail > 4 ? 4 : detail);
    g_iModelLightingDetailFrame = g_FrameState.m_iFrameCounter;
}

const ModelLightingDetailLimits_t& GetModelLightingDetailLimits()
{
    // The global can also be written directly, so it is clamped again here: an index outside 0 to
    // 4 would read past kLimits.
    const int detail =
        g_iModelLightingDetail < 0 ? 0 : (g_iModelLightingDetail > 4 ? 4 : g_iModelLightingDetail);
    return kLimits[detail];
}

void ResetLightSourceTags()
{
    if (++g_iLightTagValue == 0)
    {
        // The value wrapped: old stamps could match again.
        if (LightSrcTagStamp && NumLightSlots > 0)
            std::memset(LightSrcTagStamp, 0, sizeof(uint32_t) * (size_t(NumLightSlots) + 1));
        // Cleared stamps hold 0, so counting restarts at 1 and none of them matches.
        g_iLightTagValue = 1;
    }
}

void TagLightSource(int light)
{
    if (LightSrcTagStamp && light > 0 && uint32_t(light) <= NumLightSlots)
        LightSrcTagStamp[light] = g_iLightTagValue;
}

bool IsLightSourceTagged(int light)
{
    return LightSrcTagStamp && light > 0 && uint32_t(light) <= NumLightSlots &&
           LightSrcTagStamp[light] == g_iLightTagValue;
}
