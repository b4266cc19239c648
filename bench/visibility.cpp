// The camera pass on a generated grid of 32 x 32 rooms (10 or 100 polygons a room) whose eight middle
// rows have open doors all along (the world's 2,047 portal vertices hold 496 door portals), at portal culling
// accuracy 0, 2 and 4 with split trees on and off, beside a test of every primitive's sphere against the view
// frustum; and tracking 1,000 moving objects through the doors beside placing each afresh with the
// closest-area search.
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Generates a world straight into the engine's global tables, then times visibility work on it.
// Each benchmark first calls BuildGrid, which rebuilds only when its two settings change and
// otherwise leaves the tables and camera as the last run left them. The camera benchmarks then
// call BuildView, which takes its position from g_Camera, so it must come after BuildGrid. The
// visibility pass reaches the camera and reports areas through hooks that read and write g_Camera
// and g_AreaBytes. The moving-object benchmarks use the same grid but need no view.
constexpr int kGrid = 32;
constexpr float kRoom = 256.0f;

struct FakeCamera
{
    // The eye stands in column 1, row 16, which is area 16 * 32 + 1 + 1 = 514, in one of the rows
    // with doors. Its height of 100 is below the door tops at 0.8 * 256 = 204.8.
    QelVector_cl eye{1.5f * kRoom, 16.3f * kRoom, 100.0f};
    VisibilityAreaInfo_t membership;
    int area = 0;
} g_Camera;

// Indexed by area number, which starts at 1, so entry 0 belongs to no room.
std::vector<uint8_t> g_AreaBytes(kGrid* kGrid + 2, 0);

// The hooks are lambdas without captures because they must convert to plain function pointers;
// that is why the camera and the area bytes are globals.
void InstallHooks()
{
    g_VisibilityPassHooks = VisibilityPassHooks_t{};
    g_VisibilityPassHooks.pfnGetContext = [](VisibilityPassContext_t& c)
    {
        c = VisibilityPassContext_t{};
        c.vEye = g_Camera.eye;
        // The pass gets a pointer to the global record, not a copy, so the record has to outlive
        // the pass.
        c.pMembership = &g_Camera.membership;
        c.iCameraArea = g_Camera.area;
        c.iFilterMask = 1;
        return true;
    };
    // The area stored here is handed back as iCameraArea the next time the context is asked for,
    // so it carries over from pass to pass.
    g_VisibilityPassHooks.pfnSetCameraArea = [](int area) { g_Camera.area = area; };
    g_VisibilityPassHooks.pfnSetAreaVisible = [](uint32_t area, uint8_t v) { g_AreaBytes[area] = v; };
}

// Appends one four-cornered door to the portal tables and returns its index, counted from 1. The
// order of the corners decides which way the plane faces, so the caller picks the winding.
uint32_t AddPortal(uint16_t from, uint16_t to, const VVertex3f (&v)[4])
{
    const uint32_t index = ++VisAreaPortalCounter;
    VisibilityPortalRecord& portal = VisAreaPortals[index];
    portal = VisibilityPortalRecord{};
    portal.m_iSourceArea = from;
    portal.m_iTargetArea = to;
    // Taken before the loop advances the counter, so it names the first corner about to be stored.
    portal.m_iFirstVertex = uint16_t(PortalVertexCounter + 1);
    portal.m_iVertexCount = 4;
    for (const VVertex3f& p : v)
        PortalVertexPool[++PortalVertexCounter] = p;
    PlaneFromPoints(v[0], v[1], v[2], portal.m_Plane);
    return index;
}

// The grid's world, built once per polygon count and split-tree switch.
void BuildGrid(int polygonsPerRoom, bool splitTrees)
{
    // No real setting equals -1, so the first call builds. The benchmark library may call a
    // function several times to find its iteration count, and this check spares a rebuild each
    // time.
    static int s_iBuiltPolygons = -1;
    static int s_iBuiltTrees = -1;
    if (s_iBuiltPolygons == polygonsPerRoom && s_iBuiltTrees == int(splitTrees))
        return;
    s_iBuiltPolygons = polygonsPerRoom;
    s_iBuiltTrees = int(splitTrees);
    Quelta::Main.DeInit();
    Quelta::Main.InitCore();
    std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
    const uint32_t rooms = kGrid * kGrid;
    const uint32_t prims = rooms * uint32_t(polygonsPerRoom);
    AllocateVisAreas(rooms);
    AllocateVisAreaPlanes(6 * rooms);
    AllocateVisAreaPortals(4 * rooms);
    AllocatePrimitiveData(prims + 16);
    AllocateWorldVertices(4 * prims + 16);
    // Five references a polygon: its vertex count, then its four vertex indices.
    AllocateVertexReferences(5 * prims + 16);
    AllocateLights(16);
    WorldTableCounts[WTC_VISAREAS] = rooms;
    PortalVertexCounter = 0;

    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i)
        {
            const uint32_t area = ++VisAreaCounter;
            VisibilityAreaRecord& record = VisAreas[area];
            const float x0 = i * kRoom, y0 = j * kRoom, x1 = x0 + kRoom, y1 = y0 + kRoom;
            record.m_iFirstPlane = uint16_t(VisAreaPlaneCounter + 1);
            record.m_iPlaneCount = 6;
            // The normals point into the room, so a point inside gives a positive value on all
            // six. For x0 = 256 and x = 384 the first plane gives 384 - 256 = 128.
            const QelPlane_cl planes[6] = {{1, 0, 0, -x0}, {-1, 0, 0, x1},  {0, 1, 0, -y0},
                                           {0, -1, 0, y1}, {0, 0, 1, 0.0f}, {0, 0, -1, kRoom}};
            for (const QelPlane_cl& p : planes)
                VisAreaPlanes[++VisAreaPlaneCounter] = p;
            // One unit wider than the room on each side, so the boxes of neighbouring rooms
            // overlap.
            record.m_Box = {int32_t(x0) - 1, int32_t(y0) - 1, -1,
                            int32_t(x1) + 1, int32_t(y1) + 1, int32_t(kRoom) + 1};
            // Doors to the neighbours along x in the middle rows, each facing its target.
            record.m_iFirstPortal = uint16_t(VisAreaPortalCounter + 1);
            const float d0 = 0.3f * kRoom, d1 = 0.7f * kRoom, h = 0.8f * kRoom;
            // Rows 12 to 19. Each has 31 inner walls with a door each way, so 8 * 31 * 2 = 496
            // portals with 1,984 vertices.
            const bool doors = j >= kGrid / 2 - 4 && j < kGrid / 2 + 4;
            if (doors && i > 0)
                AddPortal(uint16_t(area), uint16_t(area - 1),
                          {{x0, y0 + d0, 0}, {x0, y0 + d1, 0}, {x0, y0 + d1, h}, {x0, y0 + d0, h}});
            // Wound the opposite way to the door above, so the two portals sharing a wall get
            // opposite planes.
            if (doors && i + 1 < kGrid)
                AddPortal(uint16_t(area), uint16_t(area + 1),
                          {{x1, y0 + d0, 0}, {x1, y0 + d0, h}, {x1, y0 + d1, h}, {x1, y0 + d1, 0}});
            // Gives 0 for a room without doors, 1 at either end of a door row and 2 between.
            record.m_iPortalCount = uint16_t(VisAreaPortalCounter + 1 - record.m_iFirstPortal);
        }

    // Small quads in each room, facing up, down or sideways.
    std::mt19937 random(4711);
    // The largest offset, 232, plus the quad's 16 units is 248, so each quad stays at least 8
    // units inside its room.
    std::uniform_real_distribution<float> in(8.0f, kRoom - 24.0f);
    std::uniform_int_distribution<int> facing(0, 2);
    AreaPrimitiveRefs =
        static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * (prims + 1), __FILE__, __LINE__));
    AreaPrimitiveRefCounter = 0;
    for (uint32_t area = 1; area <= rooms; ++area)
    {
        const int i = int(area - 1) % kGrid, j = int(area - 1) / kGrid;
        // A room's references must be contiguous, which holds because the quads are added room by
        // room. With 10 polygons a room, room 2 starts at reference 11.
        VisAreas[area].m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
        VisAreas[area].m_iPrimRefCount = uint32_t(polygonsPerRoom);
        for (int k = 0; k < polygonsPerRoom; ++k)
        {
            const float x = i * kRoom + in(random), y = j * kRoom + in(random), z = in(random);
            VVertex3f v[4];
            if (facing(random) == 0)
                v[0] = {x, y, z}, v[1] = {x, y + 16, z}, v[2] = {x + 16, y + 16, z}, v[3] = {x + 16, y, z};
            else if (facing(random) == 1)
                v[0] = {x, y, z}, v[1] = {x + 16, y, z}, v[2] = {x + 16, y + 16, z}, v[3] = {x, y + 16, z};
            else
                v[0] = {x, y, z}, v[1] = {x, y, z + 16}, v[2] = {x, y + 16, z + 16}, v[3] = {x, y + 16, z};
            const uint32_t prim = ++NumOfWorldPolys;
            // Points at the count, not at the first index. This counter is advanced after use,
            // whereas the vertex and polygon counters are advanced before it and so start at 1.
            PrimFirstVertexRef[prim] = VertexRefCounter;
            VertexRefs[VertexRefCounter++] = 4;
            // Starts inside out, so the first corner replaces all six limits.
            BBox_t box = {int32_t(1e9),  int32_t(1e9),  int32_t(1e9),
                          int32_t(-1e9), int32_t(-1e9), int32_t(-1e9)};
            for (const VVertex3f& p : v)
            {
                VertexPos[++VertexCounter] = p;
                VertexRefs[VertexRefCounter++] = VertexCounter;
                const BBox_t point = {int32_t(p.x), int32_t(p.y), int32_t(p.z),
                                      int32_t(p.x), int32_t(p.y), int32_t(p.z)};
                box.Expand(point);
            }
            PrimListKind[prim] = PRIMLIST_FAN;
            PrimVisible[prim] = 1;
            PrimBox[prim] = box;
            PrimVisArea[prim] = uint16_t(area);
            PlaneFromPoints(v[0], v[1], v[2], PrimPlane[prim]);
            // In all three orientations each corner is 8 units from this centre along every axis,
            // a distance of sqrt(192), about 13.86, so a radius of 14 encloses the quad.
            PrimSphere[prim] = {x + 8, y + 8, z + 8, 14.0f};
            AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
        }
    }
    BBox_t world = {-1, -1, -1, int32_t(kGrid * kRoom) + 1, int32_t(kGrid * kRoom) + 1, int32_t(kRoom) + 1};
    InitAreaOctree(world);
    AssignVisAreasToOctreeLeaves();
    // Has to be set before the split trees are built on the next line.
    g_VisAreaSplitConfig = {splitTrees ? 1 : 0, 384, 256};
    BuildAreaSplitTrees();
    InstallHooks();
    g_Camera = FakeCamera{};
    g_Camera.membership.SetPosition(g_Camera.eye);
}

void BuildView()
{
    ViewFrustumInput_t view;
    view.iWidth = 640;
    view.iHeight = 480;
    view.iHalfWidth = 320;
    view.iHalfHeight = 240;
    view.iFarClip = 32000;
    // Down the camera's row of doors, slightly turned.
    const float a = 0.02f, c = std::cos(a), s = std::sin(a);
    // The columns are the view's right, down and forward axes in world space: forward is (c, s,
    // 0), along +x and turned slightly towards +y, and down is -z.
    const float rotation[9] = {s, 0, c, -c, 0, s, 0, -1, 0};
    for (int k = 0; k < 9; ++k)
        view.fRotation[k] = rotation[k];
    view.fPosition[0] = g_Camera.eye.x;
    view.fPosition[1] = g_Camera.eye.y;
    view.fPosition[2] = g_Camera.eye.z;
    BuildViewFrustum(view);
}

void BM_DetermineVisibility(benchmark::State& state)
{
    BuildGrid(int(state.range(0)), state.range(2) != 0);
    g_iPortalCullingAccuracy = uint8_t(state.range(1));
    BuildView();
    for (auto _ : state)
    {
        // Gives each pass its own frame number, as successive real frames would have.
        ++g_FrameState.m_iFrameCounter;
        DetermineVisibility();
        benchmark::DoNotOptimize(NumVisiblePrimitives);
    }
    // Summed after the timed loop, from the bytes the hook stored.
    uint32_t reached = 0;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
        reached += g_AreaBytes[a];
    state.counters["areas"] = reached;
    state.counters["visible"] = NumVisiblePrimitives;
}

void BM_SphereInFrustumEveryPrimitive(benchmark::State& state)
{
    BuildGrid(int(state.range(0)), false);
    BuildView();
    ActivateViewFrustum();
    for (auto _ : state)
    {
        uint32_t visible = 0;
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        {
            const QelVector_cl centre(PrimSphere[p].x, PrimSphere[p].y, PrimSphere[p].z);
            visible += IsSphereInFrustum(centre, PrimSphere[p].radius, g_FrustumStack[0]) ? 1 : 0;
        }
        benchmark::DoNotOptimize(visible);
        // Overwritten on each iteration, so the last count is the one reported.
        state.counters["visible"] = visible;
    }
}

// 1,000 objects of radius 20 moving 7 units a frame along their own directions.
struct Movers
{
    std::vector<QelVector_cl> position, step;
    std::vector<VisibilityAreaInfo_t> records;
    std::vector<uint32_t> area;
    Movers()
    {
        // The fixed seed gives both moving-object benchmarks the same starting points and
        // directions.
        std::mt19937 random(99);
        std::uniform_real_distribution<float> where(40.0f, kGrid * kRoom - 40.0f), angle(0.0f, 6.2831853f);
        for (int i = 0; i < 1000; ++i)
        {
            position.push_back({where(random), where(random), 60.0f});
            const float a = angle(random);
            step.push_back({7.0f * std::cos(a), 7.0f * std::sin(a), 0.0f});
        }
        records.resize(1000);
        area.assign(1000, 0);
    }
    // Walls between rooms are ignored; only the world's outer edge turns an object back, and 30
    // units from it leaves room for the radius of 20.
    void Move(size_t i)
    {
        QelVector_cl next = position[i] + step[i];
        if (next.x < 30 || next.y < 30 || next.x > kGrid * kRoom - 30 || next.y > kGrid * kRoom - 30)
        {
            // Both axes reverse, so the object retraces its path. At x = 32 with a step of -7, 25
            // is out of range, so it goes to 39, where it was a frame earlier. Starting points lie
            // at least 40 units in, so the first move cannot cross the limit.
            step[i] = -step[i];
            next = position[i] + step[i];
        }
        position[i] = next;
    }
};

void BM_TrackMovingObjects(benchmark::State& state)
{
    BuildGrid(10, false);
    Movers movers;
    // Read below as a count in entry 0 followed by area numbers, with space for every area.
    std::vector<int> list(VisAreaCounter + 2, 0);
    for (size_t i = 0; i < 1000; ++i)
    {
        const QelVector_cl& p = movers.position[i];
        // Tracking works from a known area and position, so each object is placed once by search
        // before the timing starts.
        movers.area[i] = FindVisAreaForSphere(p.x, p.y, p.z, 20.0f);
        movers.records[i].SetPosition(p);
    }
    for (auto _ : state)
        for (size_t i = 0; i < 1000; ++i)
        {
            movers.Move(i);
            // When tracking returns 0 or lists nothing, the object keeps its previous area.
            if (TrackVisAreas(movers.records[i], movers.area[i], movers.position[i], 20.0f, true,
                              list.data()) != 0 &&
                list[0] > 0)
                movers.area[i] = uint32_t(list[1]);
            // Must follow the tracking call, which needs the record to hold the old position while
            // it is given the new one.
            movers.records[i].SetPosition(movers.position[i]);
        }
}

void BM_PlaceMovingObjectsAfresh(benchmark::State& state)
{
    BuildGrid(10, false);
    Movers movers;
    for (auto _ : state)
        for (size_t i = 0; i < 1000; ++i)
        {
            movers.Move(i);
            const QelVector_cl& p = movers.position[i];
            const BBox_t box = {int32_t(p.x - 20), int32_t(p.y - 20), int32_t(p.z - 20),
                                int32_t(p.x + 20), int32_t(p.y + 20), int32_t(p.z + 20)};
            // Uses nothing from the previous frame: the 40-unit box around the object is searched
            // for anew each time.
            movers.area[i] = FindVisAreaForBox(box, &p);
        }
}
} // namespace

BENCHMARK(BM_DetermineVisibility)
    ->ArgsProduct({{10, 100}, {0, 2, 4}, {0, 1}})
    ->ArgNames({"polys", "accuracy", "trees"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SphereInFrustumEveryPrimitive)
    ->Arg(10)
    ->Arg(100)
    ->ArgName("polys")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackMovingObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceMovingObjectsAfresh)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
