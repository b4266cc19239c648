// Serves the visibility passes: the per-area assignment lists of lights and visibility objects,
// built through a shared node pool, and the static light assignment at the end of a world load.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreloadprogress.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>
#include <vector>

// Sorts lights, coronas, entities and visibility objects into the visibility areas they reach. All
// but the visibility objects go through one node pool: a pass zeroes the node counter, chains
// items per area, then turns the chains into ranges, so its chains mean nothing once another pass
// begins. While chains are built, an area's first/count pair holds the head and tail node instead.
// Static light references fill the front of AreaLightRefs and the dynamic pass rewrites what
// follows them, so the static assignment has to run first. Visibility objects use growable arrays
// per area instead.
AssignmentNode g_AssignmentNodes[ASSIGNMENT_NODE_SLOTS];
// Index of the last node handed out. It is incremented before use, so node 0 is never given to an
// item and 0 can mean both "empty list" and "end of chain".
uint32_t g_iAssignmentNodeCounter = 0;
// Last index in AreaLightRefs that belongs to the static lights. With 300 static references the
// dynamic pass starts writing at 301 each time it runs.
uint32_t g_iStaticAreaLightRefCount = 0;
uint32_t g_iAreaLightRefCount = 0;

// Appends one item in constant time by linking it behind the tail node. Both head and tail must be
// 0 before the first call for a list, and the caller has to stop its pass when this returns false.
bool AddToAssignmentList(uint32_t item, uint16_t& head, uint16_t& tail)
{
    // The last usable node is ASSIGNMENT_NODE_SLOTS - 1, because the pool is indexed from 1. The
    // check runs before anything is written, so a refused item leaves head, tail and counter as
    // they were.
    if (g_iAssignmentNodeCounter + 1 >= ASSIGNMENT_NODE_SLOTS)
    {
        Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "Maximum Assignment List Size exceeded!",
                                 int(g_iAssignmentNodeCounter + 1), int(ASSIGNMENT_NODE_SLOTS));
        return false;
    }
    const uint32_t node = ++g_iAssignmentNodeCounter;
    g_AssignmentNodes[node].m_iItem = item;
    // Nodes are reused from pass to pass, so the old link has to be cleared or the chain would run
    // on into nodes of an earlier pass.
    g_AssignmentNodes[node].m_iNext = 0;
    if (head == 0)
        head = uint16_t(node);
    else
        g_AssignmentNodes[tail].m_iNext = node;
    tail = uint16_t(node);
    return true;
}

// Copies a chain into consecutive entries of out and turns the pair from head/tail into first
// index/count. With running at 10 and a chain of three items, entries 11 to 13 are written, first
// becomes 11, count 3 and running 13. The array is filled from index 1, so out needs room for
// limit + 1 entries.
bool CompactAssignmentList(uint16_t& first, uint16_t& count, uint16_t* out, uint32_t& running, uint32_t limit)
{
    if (first == 0)
    {
        // For an empty list first stays 0 and running does not move, so the area takes no space in
        // the array.
        count = 0;
        return true;
    }
    const uint32_t head = first;
    const uint32_t start = running + 1;
    uint32_t n = 0;
    bool ok = true;
    for (uint32_t node = head; node != 0; node = g_AssignmentNodes[node].m_iNext)
    {
        // With limit 12 and running at 10, a chain of three writes entries 11 and 12 and then
        // stops. The pair describes the two items that fitted, and the false result tells the
        // caller that the range is incomplete.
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
    // The limit is shared by static and dynamic references and averages eight areas per light
    // slot. With a capacity of 1000 lights, 7900 static references leave room for 100 dynamic
    // ones.
    return 8 * GetLightCapacity();
}

// Ends a pass cut short by a fatal error that a callback took over: no area keeps a half-built range.
void ClearPairs(uint16_t VisibilityAreaRecord::*first, uint16_t VisibilityAreaRecord::*count)
{
    // The pair is chosen through member pointers, so the same loop serves the static, dynamic,
    // corona and entity fields. Area 0 means "no area", hence the start at 1.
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
            // At this point earlier areas hold finished ranges while later ones still hold node
            // indices. Emptying the pair in every area keeps a reader from taking a node index for
            // an array index.
            ClearPairs(first, count);
            Quelta::Error.FatalError("Too many visible lights.");
            return false;
        }
    }
    return true;
}
} // namespace

// Chains each static light into the areas found within its range, then compacts the chains from
// the start of AreaLightRefs. The resulting count becomes the base from which
// AssignDynamicLightsToVisAreas appends.
void AssignStaticLightsToVisAreas()
{
    // The counters are zeroed before the early return, so a world without areas leaves no static
    // base behind from the previous one.
    g_iAreaLightRefCount = 0;
    g_iStaticAreaLightRefCount = 0;
    g_iAssignmentNodeCounter = 0;
    if (!VisAreas)
        return;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
        VisAreas[a].m_iStaticLightFirst = VisAreas[a].m_iStaticLightCount = 0;
    for (uint32_t light = 1; light <= NumLightSlots; ++light)
    {
        // Progress is reported at lights 20, 40, 60 and so on. The test comes before the skips
        // below, so unused slots also move the bar forward.
        if (light % 20 == 0)
            ReportWorldLoadProgress(WORLDLOAD_PHASE_FLARES, WorldLoadFraction(light, NumLightSlots));
        if (!LightSrcPos || light > GetLightCapacity())
            continue;
        // A light is left out when neither intensity is positive, or when it is dynamic and so
        // belongs to AssignDynamicLightsToVisAreas.
        if ((LightSrcIntensity[light] <= 0.0f && LightSrcStaticIntensity[light] <= 0.0f) ||
            LightSrcDynamic[light])
            continue;
        const VVertex3f& p = LightSrcPos[light];
        CollectAreasInLightRange(QelVector_cl(p.x, p.y, p.z), LightSrcStaticIntensity[light], StartAreaList,
                                 1);
        // StartAreaList holds its length in entry 0 and the areas from entry 1. The first area
        // found becomes the light's home area; 0 records that none was found.
        LightSrcArea[light] = StartAreaList[0] > 0 ? StartAreaList[1] : 0;
        for (uint32_t i = 1; i <= StartAreaList[0]; ++i)
        {
            VisibilityAreaRecord& area = VisAreas[StartAreaList[i]];
            // The count field serves as the tail of the chain here and only becomes a real count
            // in CompactLightPairs.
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

// Appends an object index to the area's own array, growing it when full. Area 0 and areas beyond
// the counter are ignored, so callers can pass the result of a failed area search. Nothing is
// checked for duplicates, and existing entries are kept.
void AddObjectToVisArea(uint32_t object, uint32_t areaId)
{
    if (areaId == 0 || !VisAreas || areaId > VisAreaCounter)
        return;
    VisibilityAreaRecord& area = VisAreas[areaId];
    if (!area.m_piVisObjects || area.m_iVisObjectCount >= area.m_iVisObjectCapacity)
    {
        // The array starts at 512 entries and grows by 512, so the 513th object raises it to 1024.
        // The sum is made in 64 bits so that it cannot wrap before the range check below.
        const uint64_t capacity = area.m_piVisObjects ? uint64_t(area.m_iVisObjectCapacity) + 512 : 512;
        if (capacity <= area.m_iVisObjectCapacity || capacity > 0xFFFFFFFFull - 1)
        {
            Quelta::Error.FatalError(
                "Tried to resize dynamic world array to invalid value! in line %i of file %s", __LINE__,
                "engine/core/src/qelcorevisibility");
            return;
        }
        auto* grown = static_cast<uint32_t*>(AllocWorldTableBlock(sizeof(uint32_t) * (capacity + 1)));
        // If the allocation fails, the old array and its count stay in use and only this object is
        // left out.
        if (!grown)
            return;
        // Only the used entries are copied, and this has to happen before the old block is
        // released.
        if (area.m_piVisObjects)
            std::memcpy(grown, area.m_piVisObjects, sizeof(uint32_t) * area.m_iVisObjectCount);
        KestoDealloc_dbg(area.m_piVisObjects);
        area.m_piVisObjects = grown;
        area.m_iVisObjectCapacity = uint32_t(capacity);
    }
    area.m_piVisObjects[area.m_iVisObjectCount++] = object;
}

// Accepts area numbers up to the table capacity, not just up to VisAreaCounter, so records outside
// the current count can be released too. With pointer, count and capacity cleared, the next
// AddObjectToVisArea starts again with a block of 512.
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

// Reads a one-shot request: the flag is cleared as it is read, so a second call for the same light
// returns false until the flag is set again.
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
    // The list length is zeroed before the record lookup, so a caller may read list[0] even when
    // the light has no tracking record.
    list[0] = 0;
    VisibilityAreaInfo_t* record = GetLightTrackingRecord(light, 0);
    if (!record)
        return 0;
    const VVertex3f& p = LightSrcPos[light];
    return TrackVisAreas(*record, startArea, QelVector_cl(p.x, p.y, p.z), 1.0f, false, list);
}

int TrackCoronaVisAreas(uint32_t light, uint32_t startArea, int* list)
{
    list[0] = 0;
    // Record 1 of the light is used here and record 0 in TrackLightVisAreas, so the corona and the
    // light itself are followed independently of each other.
    VisibilityAreaInfo_t* record = GetLightTrackingRecord(light, 1);
    if (!record)
        return 0;
    const VVertex3f& p = LightSrcPos[light];
    return TrackVisAreas(*record, startArea, QelVector_cl(p.x, p.y, p.z), 0.0f, false, list);
}

// Refreshes the home area of each lit dynamic light, collects the areas in its range and appends
// the resulting references behind the static ones.
void AssignDynamicLightsToVisAreas()
{
    // Rewinding to the static count discards the dynamic references of the previous run while
    // leaving the static ranges untouched.
    g_iAreaLightRefCount = g_iStaticAreaLightRefCount;
    g_iAssignmentNodeCounter = 0;
    if (!VisAreas || !LightSrcPos || !AreaLightRefs)
        return;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
        VisAreas[a].m_iDynLightFirst = VisAreas[a].m_iDynLightCount = 0;
    // Entry 0 takes the number of areas and the areas follow from entry 1, which is why the buffer
    // is larger than VisAreaCounter.
    std::vector<int> walk(size_t(VisAreaCounter) + 2, 0);
    for (uint32_t light = 1; light <= NumLightSlots && light <= GetLightCapacity(); ++light)
    {
        // Written as a negated comparison so that a NaN intensity is skipped along with zero and
        // negative ones.
        if (!(LightSrcIntensity[light] > 0.0f) || !LightSrcDynamic[light])
            continue;
        const VVertex3f& p = LightSrcPos[light];
        uint32_t area = LightSrcArea[light];
        // Read into a variable first: inside the condition below, short-circuiting could skip the
        // call and leave the request pending for a later pass.
        const bool recompute = TestAndClearLightRecompute(light);
        // The stored area is kept as the starting point while it is a valid number, no recompute
        // was requested and a sphere of radius 2 around the light still touches the area's box.
        // Otherwise the area is searched anew.
        if (area == 0 || area > VisAreaCounter || recompute ||
            IsSphereOutsideAreaBox(VisAreas[area].m_Box, p.x, p.y, p.z, 2.0f))
            area = FindVisAreaForSphere(p.x, p.y, p.z, 2.0f);
        // When the tracking walk reports areas, its first entry replaces the starting area;
        // without a result the starting area stands.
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

// Entries are used from index 1, so ReferencedObjectCounter is also the index of the last valid
// entry. Blocks are allocated with one entry more than CurrentReferencedObjectsSize to make room
// for the unused entry 0.
uint16_t* ReferencedObjects = nullptr;
uint32_t ReferencedObjectCounter = 0;
uint32_t CurrentReferencedObjectsSize = 0;

bool TestAndClearEntityRecompute(uint32_t entity)
{
    if (!ObjectRecomputeVisibility || entity == 0 || entity > g_iEntityTableCapacity)
        return false;
    const bool set = ObjectRecomputeVisibility[entity] != 0;
    ObjectRecomputeVisibility[entity] = 0;
    return set;
}

int TrackEntityVisAreas(uint32_t entity, uint32_t startArea, int* list)
{
    list[0] = 0;
    VisibilityAreaInfo_t* record = GetEntityTrackingRecord(entity);
    // The capacity test has to come before the table read, since an entity number beyond it would
    // index past ObjectModelPtr.
    const CoreModel* model = entity <= g_iEntityTableCapacity ? ObjectModelPtr[entity] : nullptr;
    if (!record || !model)
        return 0;
    return TrackVisAreas(*record, startArea, ObjectPosition[entity],
                         model->m_fRadius * ObjectScaleFactor[entity], true, list);
}

namespace
{
// Appends to the entity array, growing it by 2,048 entries when it is one entry from full.
bool AppendReferencedObject(uint16_t entity)
{
    if (!ReferencedObjects || ReferencedObjectCounter + 1 >= CurrentReferencedObjectsSize)
    {
        // The first block is sized from the entity table. With 1000 entities the array grows to
        // 3048 on the 1000th append, because 999 + 1 already reaches the size.
        const uint64_t size = ReferencedObjects
                                  ? uint64_t(CurrentReferencedObjectsSize) + 2048
                                  : uint64_t(g_iEntityTableCapacity > 0 ? g_iEntityTableCapacity : 1);
        auto* grown = static_cast<uint16_t*>(AllocWorldTableBlock(sizeof(uint16_t) * (size + 1)));
        if (!grown)
            return false;
        // The whole old block is copied, including the unused entry 0, so indices handed out
        // earlier stay valid.
        if (ReferencedObjects)
            std::memcpy(grown, ReferencedObjects,
                        sizeof(uint16_t) * (size_t(CurrentReferencedObjectsSize) + 1));
        KestoDealloc_dbg(ReferencedObjects);
        ReferencedObjects = grown;
        CurrentReferencedObjectsSize = uint32_t(size);
    }
    // Checked again after growing, because a first block of size 1 still gives 0 + 1 >= 1. The
    // append is then refused.
    if (ReferencedObjectCounter + 1 >= CurrentReferencedObjectsSize)
    {
        VASSERT_TEXT(false, "ReferencedObjectCounter<CurrentReferencedObjectsSize");
        return false;
    }
    ReferencedObjects[++ReferencedObjectCounter] = entity;
    return true;
}

bool AddEntityToArea(uint32_t entity, uint32_t area)
{
    // Belonging to no area is not an error, so this returns true. False is kept for an exhausted
    // node pool, which ends the whole pass.
    if (area == 0 || area > VisAreaCounter)
        return true;
    return AddToAssignmentList(entity, VisAreas[area].m_iEntityFirst, VisAreas[area].m_iEntityCount);
}
} // namespace

// Places entities into areas in two stages: chains through the node pool first, then one
// contiguous range per area in ReferencedObjects. An entity that spans several areas appears once
// in the range of each area its walk reports.
void AssignObjectsToVisAreas(uint32_t filterMask)
{
    ReferencedObjectCounter = 0;
    g_iAssignmentNodeCounter = 0;
    if (!VisAreas || !ObjectModelPtr)
        return;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
        VisAreas[a].m_iEntityFirst = VisAreas[a].m_iEntityCount = 0;
    std::vector<int> walk(size_t(VisAreaCounter) + 2, 0);
    const uint32_t last =
        g_iHighestEntityNumber < g_iEntityTableCapacity ? g_iHighestEntityNumber : g_iEntityTableCapacity;
    for (uint32_t e = 1; e <= last; ++e)
    {
        const CoreModel* model = ObjectModelPtr[e];
        // The radius test uses the unscaled model radius, so the entity's scale does not influence
        // whether it takes part.
        if (!model || ObjectExcludeFromVisTest[e] || (ObjectVisibleBitmask[e] & filterMask) == 0 ||
            model->m_fRadius < 1.0f || model->m_iNumPolygons == 0)
            continue;
        const QelVector_cl& p = ObjectPosition[e];
        const float radius = model->m_fRadius * ObjectScaleFactor[e];
        bool ok = true;
        // The stored area is reused when the entity last changed before it was last placed and it
        // lay in a single area. With change stamp 40 and area stamp 41 the walk is skipped; with
        // both at 41 it is repeated. Entities in two or more areas are always walked again, since
        // only the first of their areas is stored.
        if (ObjectChangeStamp[e] < ObjectVisAreaStamp[e] && ObjectVisAreaState[e] < 2)
            ok = AddEntityToArea(e, ObjectVisArea[e]);
        else
        {
            uint32_t area = ObjectVisArea[e];
            // Fetched ahead of the condition so that the request is consumed even when an earlier
            // test already forces a new search.
            const bool recompute = TestAndClearEntityRecompute(e);
            if (area == 0 || area > VisAreaCounter || recompute ||
                IsSphereOutsideAreaBox(VisAreas[area].m_Box, p.x, p.y, p.z, radius))
                area = FindVisAreaForBox(ComputeAnimatedBoundingBox(int(e)), &p);
            const int result = TrackEntityVisAreas(e, area, walk.data());
            ObjectVisAreaStamp[e] = g_FrameState.m_iFrameCounter;
            // Without a list from the walk the entity goes into its starting area alone, and state
            // 1 lets later passes take the short path.
            if (result == 0 || walk[0] == 0)
            {
                ObjectVisAreaState[e] = 1;
                ObjectVisArea[e] = uint16_t(area);
                ok = AddEntityToArea(e, area);
            }
            else
            {
                // The state stores how many areas were reported, and the first becomes the home
                // area from which the next walk starts.
                ObjectVisAreaState[e] = uint8_t(walk[0]);
                ObjectVisArea[e] = uint16_t(walk[1]);
                for (int i = 1; i <= walk[0] && ok; ++i)
                    ok = AddEntityToArea(e, uint32_t(walk[i]));
            }
        }
        if (!ok)
        {
            ClearPairs(&VisibilityAreaRecord::m_iEntityFirst, &VisibilityAreaRecord::m_iEntityCount);
            return;
        }
    }
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
    {
        VisibilityAreaRecord& area = VisAreas[a];
        if (area.m_iEntityFirst == 0)
            continue;
        // With five entries already in the array and three entities in this area, the range
        // becomes first 6, count 3.
        const uint32_t first = ReferencedObjectCounter + 1;
        uint32_t n = 0;
        for (uint32_t node = area.m_iEntityFirst; node != 0; node = g_AssignmentNodes[node].m_iNext, ++n)
            if (!AppendReferencedObject(uint16_t(g_AssignmentNodes[node].m_iItem)))
            {
                // Areas converted so far and areas still holding chains are emptied together, so
                // no pair refers to the abandoned array contents.
                ReferencedObjectCounter = 0;
                ClearPairs(&VisibilityAreaRecord::m_iEntityFirst, &VisibilityAreaRecord::m_iEntityCount);
                return;
            }
        area.m_iEntityFirst = uint16_t(first);
        area.m_iEntityCount = uint16_t(n);
    }
}

// Resets pointer, counter and size together, so the next append allocates a first block again
// instead of growing from a stale size.
void FreeReferencedObjects()
{
    KestoDealloc_dbg(ReferencedObjects);
    ReferencedObjects = nullptr;
    ReferencedObjectCounter = 0;
    CurrentReferencedObjectsSize = 0;
}

namespace
{
// The box rounded per component, each bound to a range whose sums cannot overflow (an empty or
// unset box gives a box no area touches).
BBox_t RoundedObjectBox(const QelBoundingBox_cl& box)
{
    auto r = [](float v) -> int32_t
    {
        // A NaN fails the comparison, enters this branch and becomes 0, because v < 0 is false for
        // it too. Two values at the upper bound add up to 2000000000, which still fits in an
        // int32_t; 12.6 becomes 13.
        if (!(v > -1.0e9f))
            return v < 0.0f ? -1000000000 : 0;
        if (v > 1.0e9f)
            return 1000000000;
        return int32_t(std::lround(v));
    };
    return {r(box.m_vMin.x), r(box.m_vMin.y), r(box.m_vMin.z),
            r(box.m_vMax.x), r(box.m_vMax.y), r(box.m_vMax.z)};
}
} // namespace

// Returns every registered object to the unplaced state: tracking restarts at the centre of its
// box and no area is remembered. The zero area count also keeps AssignVisibilityObjectsToVisAreas
// from taking its short path for the object.
void ResetVisibilityObjectAreas()
{
    const unsigned int count = QelVisibilityObject_cl::ElementManagerGetSize();
    const unsigned int tableSize = QelVisibilityObject_cl::elementTable.GetSize();
    for (unsigned int i = 0; i < count && i < tableSize; ++i)
    {
        QelVisibilityObject_cl* object = QelVisibilityObject_cl::elementTable.Get(i);
        if (!object)
            continue;
        VisibilityAreaInfo_t& record = object->GetVisibilityAreaInfo();
        record.SetPosition(object->GetBoundingBox().GetCenter());
        const int none[1] = {0};
        record.SetAreaIDs(-1, none);
        record.m_iMoved = 0;
        object->m_iAreaID = 0;
        object->m_iAreaCount = 0;
        object->ReComputeVisibility();
    }
}

int TrackVisibilityObjectVisAreas(QelVisibilityObject_cl& object, uint32_t startArea, int* list)
{
    const QelBoundingBox_cl& box = *object.GetBoundingBoxPtr();
    return TrackVisAreas(object.GetVisibilityAreaInfo(), startArea, box.GetCenter(), box.GetRadius(), true,
                         list);
}

// Appends objects to the areas they touch, storing the element table index that
// MarkVisibleAreaVisibilityObjects later looks up. The arrays are not emptied here, so entries
// already in them remain.
void AssignVisibilityObjectsToVisAreas()
{
    if (!VisAreas)
        return;
    std::vector<int> walk(size_t(VisAreaCounter) + 2, 0);
    const unsigned int count = QelVisibilityObject_cl::ElementManagerGetSize();
    const unsigned int tableSize = QelVisibilityObject_cl::elementTable.GetSize();
    for (unsigned int i = 0; i < count && i < tableSize; ++i)
    {
        QelVisibilityObject_cl* object = QelVisibilityObject_cl::elementTable.Get(i);
        if (!object || !(object->m_iTestFlags & 0x4))
            continue;
        // An unmoved object in exactly one area keeps it without a walk. With several areas only
        // the first is stored, so the walk is needed to list the others again.
        if (!object->m_bRecompute && !object->m_bMoved && object->m_iAreaCount == 1)
        {
            AddObjectToVisArea(i, object->m_iAreaID);
            continue;
        }
        object->m_bMoved = 0;
        const QelBoundingBox_cl& floatBox = object->GetBoundingBox();
        // A box never set (or not finite) is in no area.
        if (!(floatBox.m_vMin.x <= floatBox.m_vMax.x && floatBox.m_vMin.y <= floatBox.m_vMax.y &&
              floatBox.m_vMin.z <= floatBox.m_vMax.z && std::isfinite(floatBox.GetRadius())))
        {
            object->m_iAreaID = 0;
            object->m_iAreaCount = 0;
            continue;
        }
        const BBox_t box = RoundedObjectBox(floatBox);
        uint32_t area = object->m_iAreaID;
        // The old area remains the starting point only while the rounded box still meets that
        // area's box and no recompute is pending.
        if (area == 0 || area > VisAreaCounter || object->m_bRecompute ||
            AreIntBoxesDisjoint(box, VisAreas[area].m_Box))
        {
            area = FindVisAreaForBox(box, nullptr);
            object->m_iAreaID = uint16_t(area);
            // A fresh placement walks from where the object is now.
            VisibilityAreaInfo_t& record = object->GetVisibilityAreaInfo();
            record.SetPosition(floatBox.GetCenter());
            record.m_iCurrentArea = -1;
            record.m_iMoved = 0;
        }
        object->m_bRecompute = 0;
        const int result = TrackVisibilityObjectVisAreas(*object, area, walk.data());
        if (result == 0 || walk[0] == 0)
        {
            // An object in no area is placed afresh at its next pass.
            object->m_iAreaCount = area != 0 ? 1 : 0;
            AddObjectToVisArea(i, area);
        }
        else
        {
            // The first reported area is kept as the starting point for the next walk, while the
            // object is entered in each area of the list.
            object->m_iAreaID = uint16_t(walk[1]);
            object->m_iAreaCount = uint16_t(walk[0]);
            for (int k = 1; k <= walk[0]; ++k)
                AddObjectToVisArea(i, uint32_t(walk[k]));
        }
    }
}

// Chains lights with a bright enough corona or lens flare into the areas found by their own
// tracking record, then replaces each chain by a running number and a count.
void AssignCoronasToVisAreas()
{
    const VisibilityPassContext_t& settings = g_VisPassContext;
    if (!VisAreas || !LightSrcPos || !LightSrcCoronaArea || !(settings.bCoronas || settings.bLensFlares))
        return;
    g_iAssignmentNodeCounter = 0;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
        VisAreas[a].m_iCoronaFirst = VisAreas[a].m_iCoronaCount = 0;
    std::vector<int> walk(size_t(VisAreaCounter) + 2, 0);
    for (uint32_t light = 1; light <= NumLightSlots && light <= GetLightCapacity(); ++light)
    {
        const float intensity = LightSrcIntensity[light];
        // Corona and flare have separate intensity thresholds, and one of them is enough. A light
        // of intensity 50 with minimums of 60 and 40 is taken only if it has a lens flare.
        const bool corona = LightSrcCorona[light] && intensity >= float(settings.iCoronaMinIntensity);
        const bool flare = LightSrcLensFlare[light] && intensity >= float(settings.iLensFlareMinIntensity);
        if (!corona && !flare)
            continue;
        const VVertex3f& p = LightSrcPos[light];
        uint32_t area = LightSrcCoronaArea[light];
        if (area == 0 || area > VisAreaCounter ||
            IsSphereOutsideAreaBox(VisAreas[area].m_Box, p.x, p.y, p.z, 1.0f))
            area = FindVisAreaForSphere(p.x, p.y, p.z, 1.0f);
        const int result = TrackCoronaVisAreas(light, area, walk.data());
        bool ok = true;
        if (result == 0 || walk[0] == 0)
        {
            if (area != 0)
                ok = AddToAssignmentList(light, VisAreas[area].m_iCoronaFirst, VisAreas[area].m_iCoronaCount);
        }
        else
        {
            area = uint32_t(walk[1]);
            for (int k = 1; k <= walk[0] && ok; ++k)
                ok = AddToAssignmentList(light, VisAreas[walk[k]].m_iCoronaFirst,
                                         VisAreas[walk[k]].m_iCoronaCount);
        }
        // The area is stored even when the pool ran out, so the next pass still starts from the
        // newest position.
        LightSrcCoronaArea[light] = uint16_t(area);
        if (!ok)
        {
            ClearPairs(&VisibilityAreaRecord::m_iCoronaFirst, &VisibilityAreaRecord::m_iCoronaCount);
            return;
        }
    }
    // The corona ranges count lights; they index no shared array.
    uint32_t running = 0;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
    {
        VisibilityAreaRecord& record = VisAreas[a];
        if (record.m_iCoronaFirst == 0)
            continue;
        uint32_t n = 0;
        for (uint32_t node = record.m_iCoronaFirst; node != 0; node = g_AssignmentNodes[node].m_iNext)
            ++n;
        // The sum counts a light once per area it is in. With a capacity of 1000, 990 so far and
        // 12 in this area, 1002 exceeds the limit and all corona pairs are emptied.
        if (running + n > GetLightCapacity())
        {
            ClearPairs(&VisibilityAreaRecord::m_iCoronaFirst, &VisibilityAreaRecord::m_iCoronaCount);
            Quelta::Error.FatalError("Too many coronas visible.");
            return;
        }
        record.m_iCoronaFirst = uint16_t(running + 1);
        record.m_iCoronaCount = uint16_t(n);
        running += n;
    }
}

// The box reaches halfSize to either side of the centre, so a value of 5 draws a cube with edges
// of 10. Without a registered hook nothing is queued.
void DrawDebugCube(const QelVector_cl& centre, float halfSize)
{
    if (!g_VisibilityPassHooks.pfnQueueDebugBox)
        return;
    const uint8_t cyan[4] = {0, 255, 255, 255};
    const QelVector_cl half(halfSize, halfSize, halfSize);
    g_VisibilityPassHooks.pfnQueueDebugBox(centre - half, centre + half, cyan, 1.0f);
}
