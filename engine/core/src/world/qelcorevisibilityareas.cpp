// Serves the world load's end: visibility areas.
// Visibility areas at the end of a world load: the area primitive references of the VISAREA
// records, the default area of a world without areas, and the steps that prepare the area search and
// the light assignment.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreloadprogress.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

void BuildAreaPrimitiveReferences()
{
    WorldLoadState_t& load = g_WorldLoad;
    KestoDealloc_dbg(AreaPrimitiveRefs);
    AreaPrimitiveRefs = nullptr;
    const uint32_t total = load.m_iAreaPrimitiveCount;
    AreaPrimitiveRefCounter = 0;
    if (total > 0 && VisAreas)
    {
        const size_t bytes = sizeof(uint32_t) * (size_t(total) + 1);
        AreaPrimitiveRefs = static_cast<uint32_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
        if (!AreaPrimitiveRefs)
        {
            load.m_bFailed = true;
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "referenced poly array", int(bytes));
            return;
        }
        std::memset(AreaPrimitiveRefs, 0, bytes);
        // PrimVisArea is 0 from the load; 0xFFFF marks a primitive that a second area lists.
        constexpr uint16_t kSeveral = 0xFFFF;
        for (uint32_t area = 1; area <= VisAreaCounter; ++area)
        {
            const AreaPrimitiveList_t list = load.m_AreaPrimitiveLists.Get(area);
            VisibilityAreaRecord& record = VisAreas[area];
            record.m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
            uint32_t kept = 0, dropped = 0, firstDropped = 0;
            for (uint32_t i = 0; i < list.m_iCount; ++i)
            {
                const uint32_t prim = load.m_AreaPrimitives.Get(list.m_iFirst + i);
                if (prim < 1 || prim > NumOfWorldPolys)
                {
                    if (dropped++ == 0)
                        firstDropped = prim;
                    continue;
                }
                AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
                ++kept;
                if (PrimVisArea[prim] == 0)
                    PrimVisArea[prim] = uint16_t(area);
                else if (PrimVisArea[prim] != area)
                    PrimVisArea[prim] = kSeveral;
            }
            record.m_iPrimRefCount = kept;
            if (dropped)
                Quelta::Error.Warning("%s, line %i: VISAREA record lists %u primitive number(s) outside the "
                                      "primitives 1 to %u (the first: %u); they are dropped",
                                      load.m_szFileName, list.m_iLine, dropped, NumOfWorldPolys,
                                      firstDropped);
        }
        for (uint32_t prim = 1; prim <= NumOfWorldPolys; ++prim)
            if (PrimVisArea[prim] == kSeveral)
                PrimVisArea[prim] = 0;
    }
    load.m_AreaPrimitives.Reset();
    load.m_AreaPrimitiveLists.Reset();
    load.m_iAreaPrimitiveCount = 0;
}

void CreateDefaultVisArea()
{
    BBox_t box = {-32000000, -32000000, -32000000, 32000000, 32000000, 32000000};
    if (NumOfWorldPolys > 0)
    {
        box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
               WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
        for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
            box.Expand(PrimBox[i]);
    }
    if (!VisAreas || GetVisAreaCapacity() < 1 || GetVisAreaPlaneCapacity() < 6)
    {
        Quelta::Error.FatalError("The world tables have no room for the default visibility area.");
        return;
    }
    VisAreaPlaneCounter = 6;
    VisAreaCounter = 1;
    VisAreaPortalCounter = 0;
    PortalVertexCounter = 0;
    OctreeNodeCounter = 0;
    VisibilityAreaRecord& area = VisAreas[1];
    area = VisibilityAreaRecord();
    area.m_iPlaneCount = 6;
    area.m_iFirstPlane = 1;
    area.m_iFirstPortal = 1;
    area.m_Box = box;
    const float distance = 3.2e7f;
    VisAreaPlanes[1] = QelPlane_cl(1.0f, 0.0f, 0.0f, distance);
    VisAreaPlanes[2] = QelPlane_cl(-1.0f, 0.0f, 0.0f, distance);
    VisAreaPlanes[3] = QelPlane_cl(0.0f, 1.0f, 0.0f, distance);
    VisAreaPlanes[4] = QelPlane_cl(0.0f, -1.0f, 0.0f, distance);
    VisAreaPlanes[5] = QelPlane_cl(0.0f, 0.0f, 1.0f, distance);
    VisAreaPlanes[6] = QelPlane_cl(0.0f, 0.0f, -1.0f, distance);
    InitAreaOctree(box);
    AssignVisAreasToOctreeLeaves();

    if (!AreaPrimitiveRefs)
    {
        size_t bytes = sizeof(uint32_t) * (size_t(NumOfWorldPolys) + 1);
        AreaPrimitiveRefs = static_cast<uint32_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
        if (!AreaPrimitiveRefs)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "referenced poly array", int(bytes));
            return;
        }
        std::memset(AreaPrimitiveRefs, 0, bytes);
        AreaPrimitiveRefCounter = 0;
    }
    area.m_iFirstPrimRef = 1;
    area.m_iPrimRefCount = NumOfWorldPolys;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
    {
        AreaPrimitiveRefs[i] = i;
        PrimVisArea[i] = 1;
    }
    AreaPrimitiveRefCounter = NumOfWorldPolys;

    AssignStaticLightsToVisAreas();
    BuildAreaSplitTrees();
}

void InitAreaOctree(const BBox_t& worldBox)
{
    (void)worldBox;
}

void AssignVisAreasToOctreeLeaves() {}

void BuildAreaSplitTrees() {}

void AssignStaticLightsToVisAreas()
{
    for (uint32_t i = 1; i <= NumLightSlots; ++i)
        if (i % 20 == 0)
            ReportWorldLoadProgress(WORLDLOAD_PHASE_FLARES, WorldLoadFraction(i, NumLightSlots));
}
