// Generated worlds for the world-query and trace benchmarks: square rooms on a grid, each a
// visibility area of six inward planes, with polygons written straight into the world tables and
// referenced by the room they lie in; then the area octree and split trees.
#pragma once

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <cstring>
#include <vector>

namespace roomgrid
{

// The tables for the areas and polygons of up to verticesPerPolygon vertices each; false when memory
// runs out.
inline bool AllocateTables(uint32_t areas, uint32_t polygons, uint32_t verticesPerPolygon)
{
    std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
    WorldTableCounts[WTC_VISAREAS] = areas;
    return AllocateVisAreas(areas + 16) && AllocateVisAreaPlanes(6 * areas + 16) &&
           AllocateVisAreaPortals(16) && AllocatePrimitiveData(polygons + 16) &&
           AllocateWorldVertices(verticesPerPolygon * polygons + 16) &&
           AllocateVertexReferences((verticesPerPolygon + 1) * polygons + 16) && AllocateLights(16);
}

// The room over x0..x0 + size, y0..y0 + size, 0..size.
inline uint32_t AddRoom(int x0, int y0, int size)
{
    const uint32_t area = ++VisAreaCounter;
    VisibilityAreaRecord& record = VisAreas[area];
    record.m_iFirstPlane = uint16_t(VisAreaPlaneCounter + 1);
    record.m_iPlaneCount = 6;
    const int x1 = x0 + size, y1 = y0 + size;
    const QelPlane_cl planes[6] = {{1, 0, 0, -float(x0)}, {-1, 0, 0, float(x1)}, {0, 1, 0, -float(y0)},
                                   {0, -1, 0, float(y1)}, {0, 0, 1, 0.0f},       {0, 0, -1, float(size)}};
    for (const QelPlane_cl& p : planes)
        VisAreaPlanes[++VisAreaPlaneCounter] = p;
    record.m_Box = {x0 - 1, y0 - 1, -1, x1 + 1, y1 + 1, size + 1};
    return area;
}

// A collidable, visible polygon of the vertices in the area.
inline uint32_t AddPolygon(const VVertex3f* v, uint32_t count, uint8_t twoSided, uint16_t area)
{
    const uint32_t prim = ++NumOfWorldPolys;
    PrimFirstVertexRef[prim] = VertexRefCounter;
    VertexRefs[VertexRefCounter++] = count;
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    for (uint32_t i = 0; i < count; ++i)
    {
        const VVertex3f& p = v[i];
        VertexPos[++VertexCounter] = p;
        VertexRefs[VertexRefCounter++] = VertexCounter;
        const int x = int(std::lround(p.x)), y = int(std::lround(p.y)), z = int(std::lround(p.z));
        box.Expand({x, y, z, x, y, z});
    }
    PrimBox[prim] = box;
    PrimListKind[prim] = PRIMLIST_FAN;
    PrimVisible[prim] = 1;
    PrimCollisionFlags[prim] = 1;
    PrimCullMode[prim] = twoSided;
    PrimVisArea[prim] = area;
    PlaneFromPoints(v[0], v[1], v[2], PrimPlane[prim]);
    return prim;
}

// The tables and the grid x grid rooms of the given size, numbered row by row from 1.
inline bool AllocateRoomGrid(int grid, int room, uint32_t polygons, uint32_t verticesPerPolygon)
{
    if (!AllocateTables(uint32_t(grid * grid), polygons, verticesPerPolygon))
        return false;
    for (int gy = 0; gy < grid; ++gy)
        for (int gx = 0; gx < grid; ++gx)
            AddRoom(gx * room, gy * room, room);
    return true;
}

// The areas' primitive references (per area, index = area), the octree over the world box and the
// split trees.
inline bool FinishAreas(const std::vector<std::vector<uint32_t>>& areaPrims, const BBox_t& worldBox)
{
    size_t total = 0;
    for (const auto& prims : areaPrims)
        total += prims.size();
    AreaPrimitiveRefs =
        static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * (total + 1), __FILE__, __LINE__));
    if (!AreaPrimitiveRefs)
        return false;
    AreaPrimitiveRefCounter = 0;
    for (uint32_t area = 1; area < areaPrims.size(); ++area)
    {
        VisAreas[area].m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
        VisAreas[area].m_iPrimRefCount = uint32_t(areaPrims[area].size());
        for (uint32_t prim : areaPrims[area])
            AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
    }
    InitAreaOctree(worldBox);
    AssignVisAreasToOctreeLeaves();
    g_VisAreaSplitConfig = {1, 384, 256};
    BuildAreaSplitTrees();
    return true;
}

} // namespace roomgrid
