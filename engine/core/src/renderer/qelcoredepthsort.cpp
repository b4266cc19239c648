// Serves the frame's render step: the depth sorts of the visible entities and translucent primitives.
#include <renderer/qelcoredepthsort.hpp>

#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivector.hpp>

#include <services/qelcoreprofiling.hpp>

#include <algorithm>
#include <cmath>

// Orders the visible entities and the translucent primitives by depth and rewrites their lists in
// place. Entries are copied into a sort table with computed keys, sorted, and copied back, so the
// tables must exist beforehand and hold the whole list. Entities are ordered by the criterion bits
// in g_RendererCore, translucent primitives from far to near. Both read the camera position from
// g_CoreView, which must be current.
void SortDepthEntries(ObjectDepthSortEntry_t* entries, int count, bool descending)
{
    if (!entries || count < 2)
        return;
    // Swapping the arguments for the descending case reverses key and distance together and keeps
    // the strict ordering std::sort requires.
    auto ascending = [](const ObjectDepthSortEntry_t& a, const ObjectDepthSortEntry_t& b)
    { return a.m_iKey != b.m_iKey ? a.m_iKey < b.m_iKey : a.m_iDistance < b.m_iDistance; };
    if (descending)
        std::sort(entries, entries + count,
                  [&](const ObjectDepthSortEntry_t& a, const ObjectDepthSortEntry_t& b)
                  { return ascending(b, a); });
    else
        std::sort(entries, entries + count, ascending);
}

// Puts the largest key, the farthest primitive, first. Equal keys fall back to the low 16 bits of
// the primitive number, so the order does not depend on how std::sort treats ties, except between
// numbers that share those bits.
void SortTranslucentEntries(PrimSortEntry_t* entries, int count)
{
    if (!entries || count < 2)
        return;
    std::sort(entries, entries + count,
              [](const PrimSortEntry_t& a, const PrimSortEntry_t& b)
              {
                  if (a.m_iKey != b.m_iKey)
                      return a.m_iKey > b.m_iKey;
                  return (a.m_iPrimitive & 0xFFFF) > (b.m_iPrimitive & 0xFFFF);
              });
}

// The criterion is a bit mask: 1 adds the model key, 2 uses distance and sorts descending, 4 uses
// distance without reversing the order, and 8 adds the primary key. Keys outrank distance. At 0
// the list keeps its order.
void SortObjectsByDepth()
{
    const uint8_t criterion = g_RendererCore.iModelSortingCriterion;
    if (criterion == 0)
        return;
    Quelta::Profiling.StartElementProfiling(kProfileSortObjects);
    if (!ObjectDepthSortTable)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Object Depth Sorting Table", 0);
        Quelta::Profiling.StopElementProfiling(kProfileSortObjects);
        return;
    }
    const CoreView_t& view = g_CoreView;
    const QelVector_cl camera(view.fCameraPosition[0], view.fCameraPosition[1], view.fCameraPosition[2]);
    // The third row of the fixed-point rotation is the viewing direction, with 16384 standing for
    // 1.0.
    const QelVector_cl forward(float(view.iCameraRotation[6]) / 16384.0f,
                               float(view.iCameraRotation[7]) / 16384.0f,
                               float(view.iCameraRotation[8]) / 16384.0f);
    const int count = int(g_iNumVisibleEntities);
    for (int i = 0; i < count; ++i)
    {
        // The visible list starts at index 1, the sort table at 0.
        const uint16_t entity = ObjectVisibleList[i + 1];
        ObjectDepthSortEntry_t& entry = ObjectDepthSortTable[i];
        entry.m_iKey = 0;
        entry.m_iEntity = entity;
        entry.m_iDistance = 0;
        if (criterion & 6)
        {
            // Depth along the viewing direction, not straight-line distance. The clamp fits it
            // into 16 bits: an entity behind the camera gets 0, one at 70000 gets 65535.
            const float along = (ObjectPosition[entity] - camera).Dot(forward);
            const float clamped = along < 0.0f ? 0.0f : along > 65535.0f ? 65535.0f : along;
            entry.m_iDistance = uint16_t(std::lround(clamped));
        }
        if (criterion & 1)
            entry.m_iKey += GetEntityModelSortKey(entity);
        // Multiplying by 2 to the power 24 places the primary key above the model key, as long as
        // the latter stays below 16777216.
        if ((criterion & 8) && ObjectPrimarySortingKey)
            entry.m_iKey += int32_t(ObjectPrimarySortingKey[entity]) * 16777216;
    }
    SortDepthEntries(ObjectDepthSortTable, count, (criterion & 2) != 0);
    for (int i = 0; i < count; ++i)
        ObjectVisibleList[i + 1] = ObjectDepthSortTable[i].m_iEntity;
    Quelta::Profiling.StopElementProfiling(kProfileSortObjects);
}

namespace
{
void SortTranslucentList(uint32_t* entries, int count)
{
    const CoreView_t& view = g_CoreView;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t primitive = uint32_t(entries[i]);
        const BBox_t& box = PrimBox[primitive];
        // Measures from the camera to the centre of the primitive's box: a box from 100 to 300
        // with the camera at 50 gives 150 on that axis. The length is rounded to whole units, so
        // close neighbours can tie.
        const double dx = (double(box.m_iMinX) + box.m_iMaxX) * 0.5 - view.fCameraPosition[0];
        const double dy = (double(box.m_iMinY) + box.m_iMaxY) * 0.5 - view.fCameraPosition[1];
        const double dz = (double(box.m_iMinZ) + box.m_iMaxZ) * 0.5 - view.fCameraPosition[2];
        PrimSortBuffer[i].m_iKey = uint32_t(std::llround(std::sqrt(dx * dx + dy * dy + dz * dz)));
        PrimSortBuffer[i].m_iPrimitive = primitive;
    }
    SortTranslucentEntries(PrimSortBuffer, count);
    for (int i = 0; i < count; ++i)
        entries[i] = PrimSortBuffer[i].m_iPrimitive;
}
} // namespace

void SortTranslucentPatches(uint32_t* unlit, int unlitCount, uint32_t* lit, int litCount)
{
    if (unlitCount <= 0 && litCount <= 0)
        return;
    Quelta::Profiling.StartElementProfiling(kProfileSortTranslucent);
    // The sort table holds one entry per world primitive, as many as a list can hold.
    const int capacity = int(GetPrimitiveCapacity());
    // Both lists use the same buffer one after the other, so each count is checked by itself and
    // not their sum.
    if (!PrimSortBuffer || unlitCount > capacity || litCount > capacity)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Translucent Patch Depth Sorting Table", 0);
        Quelta::Profiling.StopElementProfiling(kProfileSortTranslucent);
        return;
    }
    if (unlit && unlitCount > 0)
        SortTranslucentList(unlit, unlitCount);
    if (lit && litCount > 0)
        SortTranslucentList(lit, litCount);
    Quelta::Profiling.StopElementProfiling(kProfileSortTranslucent);
}
