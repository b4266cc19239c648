// Visibility areas at the end of a world load: the default area of a world without areas, and the
// steps that prepare the area search and the light assignment.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoreworldload.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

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
            ReportWorldLoadProgress(5, WorldLoadFraction(i, NumLightSlots));
}
