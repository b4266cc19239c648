// Serves the visibility passes: the per-area assignment lists of lights and visibility objects,
// built through a shared node pool, and the static light assignment at the end of a world load.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreloadprogress.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <cstring>
#include <vector>

AssignmentNode g_AssignmentNodes[ASSIGNMENT_NODE_SLOTS];
uint32_t g_iAssignmentNodeCounter = 0;
uint32_t g_iStaticAreaLightRefCount = 0;
uint32_t g_iAreaLightRefCount = 0;

bool AddToAssignmentList(uint32_t item, uint16_t& head, uint16_t& tail)
{
    if (g_iAssignmentNodeCounter + 1 >= ASSIGNMENT_NODE_SLOTS)
    {
        Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "Maximum Assignment List Size exceeded!",
                                 int(g_iAssignmentNodeCounter + 1), int(ASSIGNMENT_NODE_SLOTS));
        return false;
    }
    const uint32_t node = ++g_iAssignmentNodeCounter;
    g_AssignmentNodes[node].m_iItem = item;
    g_AssignmentNodes[node].m_iNext = 0;
    if (head == 0)
        head = uint16_t(node);
    else
        g_AssignmentNodes[tail].m_iNext = node;
    tail = uint16_t(node);
    return true;
}

bool CompactAssignmentList(uint16_t& first, uint16_t& count, uint16_t* out, uint32_t& running, uint32_t limit)
{
    if (first == 0)
    {
        count = 0;
        return true;
    }
    const uint32_t head = first;
    const uint32_t start = running + 1;
    uint32_t n = 0;
    bool ok = true;
    for (uint32_t node = head; node != 0; node = g_AssignmentNodes[node].m_iNext)
    {
        if (running + 1 > limit)
        {
            ok = false;
            break;
        }
        out[++running] = uint16_t(g_AssignmentNodes[node].m_iItem);
        ++n;
    }
    first = uint16_t(start);
    count = uint16_t(n);
    return ok;
}

namespace
{
uint32_t AreaLightRefLimit()
{
    return 8 * GetLightCapacity();
}

// Ends a pass cut short by a fatal error that a callback took over: no area keeps a half-built range.
void ClearPairs(uint16_t VisibilityAreaRecord::*first, uint16_t VisibilityAreaRecord::*count)
{
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
    {
        VisAreas[a].*first = 0;
        VisAreas[a].*count = 0;
    }
}

// Compacts one pair of every area into AreaLightRefs; false (pairs emptied) after "Too many visible
// lights.".
bool CompactLightPairs(uint16_t VisibilityAreaRecord::*first, uint16_t VisibilityAreaRecord::*count)
{
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
    {
        VisibilityAreaRecord& area = VisAreas[a];
        if (!CompactAssignmentList(area.*first, area.*count, AreaLightRefs, g_iAreaLightRefCount,
                                   AreaLightRefLimit()))
        {
            ClearPairs(first, count);
            Quelta::Error.FatalError("Too many visible lights.");
            return false;
        }
    }
    return true;
}
} // namespace

void AssignStaticLightsToVisAreas()
{
    g_iAreaLightRefCount = 0;
    g_iStaticAreaLightRefCount = 0;
    g_iAssignmentNodeCounter = 0;
    if (!VisAreas)
        return;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
        VisAreas[a].m_iStaticLightFirst = VisAreas[a].m_iStaticLightCount = 0;
    for (uint32_t light = 1; light <= NumLightSlots; ++light)
    {
        if (light % 20 == 0)
            ReportWorldLoadProgress(WORLDLOAD_PHASE_FLARES, WorldLoadFraction(light, NumLightSlots));
        if (!LightSrcPos || light > GetLightCapacity())
            continue;
        if ((LightSrcIntensity[light] <= 0.0f && LightSrcStaticIntensity[light] <= 0.0f) ||
            LightSrcDynamic[light])
            continue;
        const VVertex3f& p = LightSrcPos[light];
        CollectAreasInLightRange(QelVector_cl(p.x, p.y, p.z), LightSrcStaticIntensity[light], StartAreaList,
                                 1);
        LightSrcArea[light] = StartAreaList[0] > 0 ? StartAreaList[1] : 0;
        for (uint32_t i = 1; i <= StartAreaList[0]; ++i)
        {
            VisibilityAreaRecord& area = VisAreas[StartAreaList[i]];
            if (!AddToAssignmentList(light, area.m_iStaticLightFirst, area.m_iStaticLightCount))
            {
                ClearPairs(&VisibilityAreaRecord::m_iStaticLightFirst,
                           &VisibilityAreaRecord::m_iStaticLightCount);
                return;
            }
        }
    }
    if (!AreaLightRefs)
        return;
    if (CompactLightPairs(&VisibilityAreaRecord::m_iStaticLightFirst,
                          &VisibilityAreaRecord::m_iStaticLightCount))
        g_iStaticAreaLightRefCount = g_iAreaLightRefCount;
    else
        g_iAreaLightRefCount = 0;
}

void AddObjectToVisArea(uint32_t object, uint32_t areaId)
{
    if (areaId == 0 || !VisAreas || areaId > VisAreaCounter)
        return;
    VisibilityAreaRecord& area = VisAreas[areaId];
    if (!area.m_piVisObjects || area.m_iVisObjectCount >= area.m_iVisObjectCapacity)
    {
        const uint64_t capacity = area.m_piVisObjects ? uint64_t(area.m_iVisObjectCapacity) + 512 : 512;
        if (capacity <= area.m_iVisObjectCapacity || capacity > 0xFFFFFFFFull - 1)
        {
            Quelta::Error.FatalError(
                "Tried to resize dynamic world array to invalid value! in line %i of file %s", __LINE__,
                "engine/core/src/qelcorevisibility");
            return;
        }
        auto* grown = static_cast<uint32_t*>(AllocWorldTableBlock(sizeof(uint32_t) * (capacity + 1)));
        if (!grown)
            return;
        if (area.m_piVisObjects)
            std::memcpy(grown, area.m_piVisObjects, sizeof(uint32_t) * area.m_iVisObjectCount);
        KestoDealloc_dbg(area.m_piVisObjects);
        area.m_piVisObjects = grown;
        area.m_iVisObjectCapacity = uint32_t(capacity);
    }
    area.m_piVisObjects[area.m_iVisObjectCount++] = object;
}

void FreeVisAreaObjectList(uint32_t areaId)
{
    if (!VisAreas || areaId > GetVisAreaCapacity())
        return;
    VisibilityAreaRecord& area = VisAreas[areaId];
    KestoDealloc_dbg(area.m_piVisObjects);
    area.m_piVisObjects = nullptr;
    area.m_iVisObjectCount = 0;
    area.m_iVisObjectCapacity = 0;
}

bool TestAndClearLightRecompute(uint32_t light)
{
    if (!LightSrcRecomputeVisibility || light == 0 || light > GetLightCapacity())
        return false;
    const bool set = LightSrcRecomputeVisibility[light] != 0;
    LightSrcRecomputeVisibility[light] = 0;
    return set;
}

int TrackLightVisAreas(uint32_t light, uint32_t startArea, int* list)
{
    list[0] = 0;
    VisibilityAreaInfo_t* record = GetLightTrackingRecord(light, 0);
    if (!record)
        return 0;
    const VVertex3f& p = LightSrcPos[light];
    return TrackVisAreas(*record, startArea, QelVector_cl(p.x, p.y, p.z), 1.0f, false, list);
}

void AssignDynamicLightsToVisAreas()
{
    g_iAreaLightRefCount = g_iStaticAreaLightRefCount;
    g_iAssignmentNodeCounter = 0;
    if (!VisAreas || !LightSrcPos || !AreaLightRefs)
        return;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
        VisAreas[a].m_iDynLightFirst = VisAreas[a].m_iDynLightCount = 0;
    std::vector<int> walk(size_t(VisAreaCounter) + 2, 0);
    for (uint32_t light = 1; light <= NumLightSlots && light <= GetLightCapacity(); ++light)
    {
        if (!(LightSrcIntensity[light] > 0.0f) || !LightSrcDynamic[light])
            continue;
        const VVertex3f& p = LightSrcPos[light];
        uint32_t area = LightSrcArea[light];
        const bool recompute = TestAndClearLightRecompute(light);
        if (area == 0 || area > VisAreaCounter || recompute ||
            IsSphereOutsideAreaBox(VisAreas[area].m_Box, p.x, p.y, p.z, 2.0f))
            area = FindVisAreaForSphere(p.x, p.y, p.z, 2.0f);
        if (TrackLightVisAreas(light, area, walk.data()) != 0 && walk[0] > 0)
            area = uint32_t(walk[1]);
        LightSrcArea[light] = uint16_t(area);
        CollectAreasInRangeFromArea(area, QelVector_cl(p.x, p.y, p.z), float(LightSrcRange[light]),
                                    StartAreaList, 0);
        for (uint32_t i = 1; i <= StartAreaList[0]; ++i)
        {
            VisibilityAreaRecord& record = VisAreas[StartAreaList[i]];
            if (!AddToAssignmentList(light, record.m_iDynLightFirst, record.m_iDynLightCount))
            {
                ClearPairs(&VisibilityAreaRecord::m_iDynLightFirst, &VisibilityAreaRecord::m_iDynLightCount);
                return;
            }
        }
    }
    if (!CompactLightPairs(&VisibilityAreaRecord::m_iDynLightFirst, &VisibilityAreaRecord::m_iDynLightCount))
        g_iAreaLightRefCount = g_iStaticAreaLightRefCount;
}
