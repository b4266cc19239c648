// The light pass on a generated world of 1,024 rooms (a 32 x 32 grid of 128-unit rooms) and 100,000
// floor tiles: GetVisibleGeometryFromLight for 100 point and spot lights, with the view-relative
// culling of a camera looking along a row and with each light's whole range. Reported per light.
// Eleven rows of rooms are joined by two-way triangular doors (the portal vertex pool holds 2,047
// vertices); the lights stand in those rows.
#include "headlessengine.hpp"

#include <engine/qelapirendercollection.hpp>

#include <frame/qelcoremain.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightqueries.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

// The generated world is written straight into the engine's global tables, once, by the first
// benchmark that asks for it, and is shared by both. Rooms come first, then the doors that link
// them, then the tiles with the octree and split trees built over them, and last the lights.
// RunLights then sets the camera and the whole-range switch and queries the lights one after
// another. Rooms, planes, portals, tiles and lights are numbered from 1, and the parts agree on
// room numbers through the row-by-row order.
constexpr int kGrid = 32;  // rooms per side
constexpr int kRoom = 128; // room size
// At 100 tiles per room this fills the first 1,000 rooms; the last 24 have no tiles.
constexpr int kPolygons = 100000;
// Each row has 31 doorways with two portals of three vertices, so eleven rows take 682 portals and
// 2,046 vertices. A twelfth row would need 2,232 vertices and overrun the pool.
constexpr int kJoinedRows = 11; // rows whose neighbours are joined by doors
constexpr int kLights = 100;

// Gives the visibility area of a grid cell: column 5 in row 2 is 2 * 32 + 5 + 1 = 70. BuildRooms
// must create the rooms in this same order, or doors and lights would refer to the wrong rooms.
uint32_t RoomOf(int column, int row)
{
    return uint32_t(row * kGrid + column + 1);
}

struct World
{
    benchsupport::HeadlessEngine engine;
    // Stays false if the engine, the core or a table allocation fails, and RunLights then reports
    // an error instead of measuring.
    bool built = false;

    World()
    {
        if (!engine.Started())
            return;
        Quelta::Main.DeInit();
        if (!Quelta::Main.InitCore())
            return;
        const uint32_t areas = kGrid * kGrid;
        // Only the area count is set again. The other tables get their sizes from the explicit
        // arguments below.
        std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
        WorldTableCounts[WTC_VISAREAS] = areas;
        // Sizes follow from the layout: six planes per room, four vertices of its own per tile,
        // and five references per tile (the vertex count and four vertex numbers). The 800 portals
        // cover the 682 in use. The chain stops at the first failure.
        if (!AllocateVisAreas(areas) || !AllocateVisAreaPlanes(6 * areas) || !AllocateVisAreaPortals(800) ||
            !AllocatePrimitiveData(kPolygons) || !AllocateWorldVertices(4 * kPolygons + 16) ||
            !AllocateVertexReferences(5 * kPolygons + 16) || !AllocateLights(kLights + 1))
            return;
        // The order matters: BuildDoors writes into the area records made here, and BuildTiles
        // uses the area counter and ends by sorting the finished areas into the octree.
        BuildRooms();
        BuildDoors();
        BuildTiles();
        BuildLights();
        built = true;
    }

    void BuildRooms()
    {
        for (int row = 0; row < kGrid; ++row)
            for (int column = 0; column < kGrid; ++column)
            {
                const int x0 = column * kRoom, y0 = row * kRoom, x1 = x0 + kRoom, y1 = y0 + kRoom;
                const uint32_t area = ++VisAreaCounter;
                VisibilityAreaRecord& record = VisAreas[area];
                record.m_iFirstPlane = uint16_t(VisAreaPlaneCounter + 1);
                record.m_iPlaneCount = 6;
                // The planes face into the room, so an inside point gives a positive value on
                // each. In column 1, from x = 128 to 256, the point x = 200 gives 72 and 56 on the
                // first two.
                const QelPlane_cl planes[6] = {{1, 0, 0, -float(x0)}, {-1, 0, 0, float(x1)},
                                               {0, 1, 0, -float(y0)}, {0, -1, 0, float(y1)},
                                               {0, 0, 1, 0.0f},       {0, 0, -1, float(kRoom)}};
                for (const QelPlane_cl& p : planes)
                    VisAreaPlanes[++VisAreaPlaneCounter] = p;
                // The box is one unit larger than the room on each side, so neighbouring boxes
                // overlap and a point on a shared wall lies in both.
                record.m_Box = {x0 - 1, y0 - 1, -1, x1 + 1, y1 + 1, kRoom + 1};
            }
    }

    void AddPortal(uint32_t source, uint32_t target, const VVertex3f (&v)[3])
    {
        // Taken before the vertices are appended, so it names the first of the three.
        const uint16_t first = uint16_t(PortalVertexCounter + 1);
        for (const VVertex3f& p : v)
            PortalVertexPool[++PortalVertexCounter] = p;
        VisibilityPortalRecord& portal = VisAreaPortals[++VisAreaPortalCounter];
        portal.m_iSourceArea = uint16_t(source);
        portal.m_iTargetArea = uint16_t(target);
        portal.m_iFirstVertex = first;
        portal.m_iVertexCount = 3;
        PlaneFromPoints(PortalVertexPool[first], PortalVertexPool[first + 1], PortalVertexPool[first + 2],
                        portal.m_Plane);
    }

    // Room by room, so that each room's portals are one range: to the left, then to the right.
    void BuildDoors()
    {
        for (int row = 0; row < kJoinedRows; ++row)
            for (int column = 0; column < kGrid; ++column)
            {
                const uint32_t area = RoomOf(column, row);
                VisAreas[area].m_iFirstPortal = uint16_t(VisAreaPortalCounter + 1);
                // The door's base stays 8 units clear of the side walls and its tip 8 below the
                // ceiling. In row 0 the corners are at y = 8 and y = 120, with the tip at y = 64,
                // z = 120.
                const float y0 = float(row * kRoom + 8), y1 = float(row * kRoom + kRoom - 8);
                if (column > 0)
                {
                    const float x = float(column * kRoom);
                    AddPortal(area, area - 1,
                              {{x, y0, 0}, {x, y1, 0}, {x, (y0 + y1) * 0.5f, float(kRoom - 8)}});
                }
                if (column + 1 < kGrid)
                {
                    const float x = float((column + 1) * kRoom);
                    // The last two corners are swapped compared with the door to the left, so the
                    // two portals of one doorway lie in the same plane but face opposite ways.
                    AddPortal(area, area + 1,
                              {{x, y0, 0}, {x, (y0 + y1) * 0.5f, float(kRoom - 8)}, {x, y1, 0}});
                }
                // Works because a room's portals are added without a break: the end columns get
                // one, the columns between them two.
                VisAreas[area].m_iPortalCount =
                    uint16_t(VisAreaPortalCounter + 1 - VisAreas[area].m_iFirstPortal);
            }
    }

    // Floor tiles facing up, a 10 x 10 grid per room, room after room until 100,000.
    void BuildTiles()
    {
        std::vector<std::vector<uint32_t>> perArea(VisAreaCounter + 1);
        const float tile = float(kRoom) / 10.0f;
        for (int i = 0; i < kPolygons; ++i)
        {
            // Tile 12345 is cell 45 of room 123, which is column 27, row 3. Its corner is x = 3456
            // + 5 * 12.8 = 3520, y = 384 + 4 * 12.8 = 435.2.
            const int room = i / 100 % (kGrid * kGrid), cell = i % 100;
            const float x0 = float(room % kGrid * kRoom) + float(cell % 10) * tile;
            const float y0 = float(room / kGrid * kRoom) + float(cell / 10) * tile;
            // The height would rise by one after a full round of 102,400 tiles. With 100,000 tiles
            // the division gives 0 and all lie at z = 1.
            const float z = 1.0f + float(i / (100 * kGrid * kGrid));
            const VVertex3f v[4] = {
                {x0, y0, z}, {x0, y0 + tile, z}, {x0 + tile, y0 + tile, z}, {x0 + tile, y0, z}};
            const uint32_t prim = ++NumOfWorldPolys;
            // VertexRefCounter is the next free entry, so it is read before it is advanced, while
            // VertexCounter is the last used number and is advanced first.
            PrimFirstVertexRef[prim] = VertexRefCounter;
            VertexRefs[VertexRefCounter++] = 4;
            for (const VVertex3f& p : v)
            {
                VertexPos[++VertexCounter] = p;
                VertexRefs[VertexRefCounter++] = VertexCounter;
            }
            PrimListKind[prim] = PRIMLIST_FAN;
            PrimVisible[prim] = 1;
            PrimBox[prim] = {int32_t(std::lround(x0)),        int32_t(std::lround(y0)),        int32_t(z),
                             int32_t(std::lround(x0 + tile)), int32_t(std::lround(y0 + tile)), int32_t(z)};
            PlaneFromPoints(v[0], v[1], v[2], PrimPlane[prim]);
            // 0.7072 is just above half the square root of 2, so the sphere reaches the tile's
            // corners despite rounding.
            PrimSphere[prim] = {x0 + tile * 0.5f, y0 + tile * 0.5f, z, tile * 0.7072f};
            const uint32_t area = uint32_t(room + 1);
            PrimVisArea[prim] = uint16_t(area);
            perArea[area].push_back(prim);
        }
        // One extra entry, because the references are numbered from 1 and entry 0 stays unused.
        AreaPrimitiveRefs = static_cast<uint32_t*>(
            KestoAlloc_dbg(sizeof(uint32_t) * (size_t(kPolygons) + 1), __FILE__, __LINE__));
        AreaPrimitiveRefCounter = 0;
        for (uint32_t area = 1; area <= VisAreaCounter; ++area)
        {
            // The per-room lists are laid end to end, so a room needs only a start and a count. An
            // empty room gets count 0 and a start just past the last reference written so far, so
            // the count must be checked before the start is used.
            VisAreas[area].m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
            VisAreas[area].m_iPrimRefCount = uint32_t(perArea[area].size());
            for (uint32_t prim : perArea[area])
                AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
        }
        BBox_t world = {0, 0, -1, kGrid * kRoom, kGrid * kRoom, kRoom + 1};
        InitAreaOctree(world);
        AssignVisAreasToOctreeLeaves();
        g_VisAreaSplitConfig = {1, 384, 256};
        BuildAreaSplitTrees();
    }

    // Point lights of radius 400 and, every fourth, a 60-degree spot along +x, in the joined rows.
    void BuildLights()
    {
        std::mt19937 random(2026);
        // The ranges keep lights 8 units inside the outer walls of the joined rows and between
        // floor and ceiling, so each one falls in a room that has doors.
        std::uniform_real_distribution<float> x(8.0f, float(kGrid * kRoom - 8)),
            y(8.0f, float(kJoinedRows * kRoom - 8)), z(20.0f, 100.0f);
        for (int light = 1; light <= kLights; ++light)
        {
            const VVertex3f p(x(random), y(random), z(random));
            LightSrcPos[light] = p;
            LightSrcType[light] = light % 4 == 0 ? 5 : 1;
            LightSrcDir[light][0] = 16384;
            LightSrcSpotAngle[light] = 60;
            LightSrcRange[light] = 400;
            LightSrcBox[light] = {int(p.x) - 400, int(p.y) - 400, int(p.z) - 400,
                                  int(p.x) + 400, int(p.y) + 400, int(p.z) + 400};
            // Whole-number division finds the cell: x = 200, y = 700 is column 1, row 5, which is
            // area 162.
            LightSrcArea[light] = uint16_t(RoomOf(int(p.x) / kRoom, int(p.y) / kRoom));
        }
    }
};

World& GetWorld()
{
    // Built on the first call and kept until the program ends. A failed build is kept too, so each
    // benchmark reports it without trying again.
    static World world;
    return world;
}

// The view of a camera in the middle of row 5 looking along +x with a 90-degree field of view.
void SetView()
{
    const float cy = 5.5f * kRoom;
    // The reset sets the plane count back to zero; without it a second call would append five more
    // planes.
    g_SavedViewFrustum = FrustumStackEntry{};
    const float s = std::sqrt(0.5f);
    // Outward normals: in front of x = 100, then the sides at 45 degrees to the view axis.
    const QelPlane_cl planes[5] = {{-1, 0, 0, 100.0f},
                                   {-s, s, 0, s * (100.0f - cy)},
                                   {-s, -s, 0, s * (100.0f + cy)},
                                   {-s, 0, s, s * (100.0f - 64.0f)},
                                   {-s, 0, -s, s * (100.0f + 64.0f)}};
    for (const QelPlane_cl& p : planes)
        g_SavedViewFrustum.planes[g_SavedViewFrustum.numPlanes++] = p;
    g_vVisEye = QelVector_cl(100.0f, cy, 64.0f);
    // Everything beyond x = 100 up to the world's edge, marked with the current scene number.
    g_VisibleGeometryBox = {{100, 0, 0, kGrid * kRoom, kGrid * kRoom, kRoom}, g_iVisSceneNumber, true};
}

void RunLights(benchmark::State& state, bool wholeRange)
{
    World& world = GetWorld();
    if (!world.built)
    {
        state.SkipWithError("the generated world could not be built");
        return;
    }
    SetView();
    // A global switch read outside this function, so it is put back to false after the loop to
    // keep the runs independent.
    g_bWholeLightRange = wholeRange;
    QelPrimitiveCollection_cl found(0, 4096);
    uint64_t collected = 0;
    for (auto _ : state)
    {
        for (int light = 1; light <= kLights; ++light)
        {
            // Emptied for each light, so the number added below is what this light alone found.
            found.Clear();
            GetVisibleGeometryFromLight(light, &found, nullptr, nullptr, LIGHTCOLLECT_PRIMITIVES, false);
            collected += found.GetNumEntries();
        }
        benchmark::DoNotOptimize(found.GetDataPtr());
    }
    g_bWholeLightRange = false;
    state.SetItemsProcessed(int64_t(state.iterations()) * kLights);
    // The total runs over all iterations, so it is divided by iterations times lights. Comparing
    // this figure between the two benchmarks shows how much the view culling removes.
    state.counters["primitives per light"] =
        benchmark::Counter(double(collected) / double(state.iterations() * kLights));
}

void BM_LightPassViewCulled(benchmark::State& state)
{
    RunLights(state, false);
}
void BM_LightPassWholeRange(benchmark::State& state)
{
    RunLights(state, true);
}
BENCHMARK(BM_LightPassViewCulled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LightPassWholeRange)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
