/*
 * Builds small worlds of box-shaped rooms directly in the global world tables. Rooms, doors and
 * polygons are added first, each taking the next number from a table counter, while m_AreaPrims
 * collects which primitives each room refers to. BuildAreaStructures then turns these into portal
 * ranges, reference ranges, the octree and, when asked, split trees. Numbering starts at 1, which
 * lets 0 stand for no area.
 */
#include "roomworld.hpp"

#include <algorithm>

namespace vistest
{

void RoomWorldTest::SetUp()
{
    VisibilityTest::SetUp();
    ASSERT_TRUE(AllocateVisAreas(64));
    ASSERT_TRUE(AllocateVisAreaPlanes(6 * 64));
    ASSERT_TRUE(AllocateVisAreaPortals(160));
    ASSERT_TRUE(AllocatePrimitiveData(2048));
    ASSERT_TRUE(AllocateWorldVertices(8192));
    ASSERT_TRUE(AllocateVertexReferences(16384));
    ASSERT_TRUE(AllocateLights(32));
    WorldTableCounts[WTC_VISAREAS] = 48;
    // Indexed by area number, so 64 rooms need 65 lists.
    m_AreaPrims.assign(65, {});
    g_VisAreaSplitConfig = {1, 384, 256};
}

uint32_t RoomWorldTest::AddRoom(int minX, int minY, int minZ, int maxX, int maxY, int maxZ)
{
    const uint32_t area = ++VisAreaCounter;
    VisibilityAreaRecord& record = VisAreas[area];
    record.m_iFirstPlane = uint16_t(VisAreaPlaneCounter + 1);
    record.m_iPlaneCount = 6;
    // The normals point into the room: with minX = 100 the first plane gives x - 100, which is
    // positive at x = 150 and negative at x = 50.
    const QelPlane_cl planes[6] = {{1, 0, 0, -float(minX)}, {-1, 0, 0, float(maxX)}, {0, 1, 0, -float(minY)},
                                   {0, -1, 0, float(maxY)}, {0, 0, 1, -float(minZ)}, {0, 0, -1, float(maxZ)}};
    for (const QelPlane_cl& p : planes)
        VisAreaPlanes[++VisAreaPlaneCounter] = p;
    // Rooms sharing a wall get overlapping boxes: with the wall at x = 1000 one box ends at 1001
    // and the other begins at 999.
    record.m_Box = {minX - 1, minY - 1, minZ - 1, maxX + 1, maxY + 1, maxZ + 1};
    return area;
}

uint32_t RoomWorldTest::AddDoorX(uint16_t a, uint16_t b, float x, float y0, float y1, float z0, float z1,
                                 bool bothWays)
{
    // Wound so that the plane through the first three vertices faces the target.
    const uint32_t ab = AddPortal(a, b, {{x, y0, z0}, {x, y0, z1}, {x, y1, z1}, {x, y1, z0}});
    // The way back uses the same corners in reverse order, which turns its plane round to face
    // room a.
    if (bothWays)
        AddPortal(b, a, {{x, y0, z0}, {x, y1, z0}, {x, y1, z1}, {x, y0, z1}});
    return ab;
}

void RoomWorldTest::FinishRooms()
{
    for (uint32_t area = 1; area <= VisAreaCounter; ++area)
    {
        VisibilityAreaRecord& record = VisAreas[area];
        record.m_iFirstPortal = 0;
        record.m_iPortalCount = 0;
        // Only the first match sets the start; later ones just raise the count. Doors 1-2 and 2-3
        // give portals with sources 1, 2, 2, 3, so room 2 gets first portal 2 and count 2.
        for (uint32_t p = 1; p <= VisAreaPortalCounter; ++p)
            if (VisAreaPortals[p].m_iSourceArea == area)
            {
                if (record.m_iPortalCount == 0)
                    record.m_iFirstPortal = uint16_t(p);
                ++record.m_iPortalCount;
            }
    }
}

uint32_t RoomWorldTest::AddPolygon(const std::vector<VVertex3f>& vertices,
                                   std::initializer_list<uint32_t> areas)
{
    const uint32_t prim = AddPrimitive(vertices);
    PrimListKind[prim] = PRIMLIST_FAN;
    PrimVisible[prim] = 1;
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    for (const VVertex3f& v : vertices)
    {
        // Boxes hold integers, so coordinates are rounded to the nearest: 12.5 becomes 13 and
        // -12.5 becomes -13.
        const BBox_t point = {int32_t(std::lround(v.x)), int32_t(std::lround(v.y)),
                              int32_t(std::lround(v.z)), int32_t(std::lround(v.x)),
                              int32_t(std::lround(v.y)), int32_t(std::lround(v.z))};
        box.Expand(point);
    }
    PrimBox[prim] = box;
    if (vertices.size() >= 3)
        PlaneFromPoints(vertices[0], vertices[1], vertices[2], PrimPlane[prim]);
    for (uint32_t area : areas)
        m_AreaPrims[area].push_back(prim);
    // Areas {2} make room 2 the owner, while {1, 2} or an empty list store 0.
    PrimVisArea[prim] = areas.size() == 1 ? uint16_t(*areas.begin()) : 0;
    return prim;
}

void RoomWorldTest::FinishReferences()
{
    KestoDealloc_dbg(AreaPrimitiveRefs);
    size_t total = 0;
    for (const auto& list : m_AreaPrims)
        total += list.size();
    // One element more than there are references, because the ranges start at 1.
    AreaPrimitiveRefs =
        static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * (total + 1), __FILE__, __LINE__));
    AreaPrimitiveRefCounter = 0;
    for (uint32_t area = 1; area <= VisAreaCounter; ++area)
    {
        // A room without primitives gets count 0 and the same first index as the room after it, so
        // the index means nothing without the count.
        VisAreas[area].m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
        VisAreas[area].m_iPrimRefCount = uint32_t(m_AreaPrims[area].size());
        for (uint32_t prim : m_AreaPrims[area])
            AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
    }
}

void RoomWorldTest::BuildAreaStructures(bool splitTrees)
{
    FinishRooms();
    FinishReferences();
    BBox_t world = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                    WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    for (uint32_t area = 1; area <= VisAreaCounter; ++area)
        world.Expand(VisAreas[area].m_Box);
    InitAreaOctree(world);
    AssignVisAreasToOctreeLeaves();
    // Set on each call, so a test can rebuild the same world with and without trees.
    g_VisAreaSplitConfig.m_bSplitTrees = splitTrees ? 1 : 0;
    BuildAreaSplitTrees();
}

} // namespace vistest
