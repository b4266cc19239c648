// World primitive queries on a generated world of 1,024 areas (a 32 x 32 grid of rooms) and
// 100,000 polygons lying in their rooms: 10,000 random box queries and 10,000 random line traces
// (first hit and nearest hit) through the areas and split trees, against the same tests over
// every primitive. Reported per query, with the ratios and the number of answers that differ.
#include "headlessengine.hpp"

#include <frame/qelcoremain.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/kestomemory.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kGrid = 32;
constexpr int kRoom = 512;
constexpr uint32_t kAreas = kGrid * kGrid;
constexpr uint32_t kPolygons = 100000;
constexpr int kQueries = 10000;

uint32_t AddRoom(int x0, int y0)
{
    const uint32_t area = ++VisAreaCounter;
    VisibilityAreaRecord& record = VisAreas[area];
    record.m_iFirstPlane = uint16_t(VisAreaPlaneCounter + 1);
    record.m_iPlaneCount = 6;
    const int x1 = x0 + kRoom, y1 = y0 + kRoom;
    const QelPlane_cl planes[6] = {{1, 0, 0, -float(x0)}, {-1, 0, 0, float(x1)}, {0, 1, 0, -float(y0)},
                                   {0, -1, 0, float(y1)}, {0, 0, 1, 0.0f},       {0, 0, -1, float(kRoom)}};
    for (const QelPlane_cl& p : planes)
        VisAreaPlanes[++VisAreaPlaneCounter] = p;
    record.m_Box = {x0 - 1, y0 - 1, -1, x1 + 1, y1 + 1, kRoom + 1};
    return area;
}

// A quad of the four vertices, collidable and visible.
uint32_t AddQuad(const VVertex3f (&v)[4])
{
    const uint32_t prim = ++NumOfWorldPolys;
    PrimFirstVertexRef[prim] = VertexRefCounter;
    VertexRefs[VertexRefCounter++] = 4;
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    for (const VVertex3f& p : v)
    {
        VertexPos[++VertexCounter] = p;
        VertexRefs[VertexRefCounter++] = VertexCounter;
        const int x = int(std::lround(p.x)), y = int(std::lround(p.y)), z = int(std::lround(p.z));
        box.Expand({x, y, z, x, y, z});
    }
    PrimBox[prim] = box;
    PrimListKind[prim] = PRIMLIST_FAN;
    PrimVisible[prim] = 1;
    PrimCollisionFlags[prim] = 1;
    PrimCullMode[prim] = prim % 2 ? 1 : 0;
    PlaneFromPoints(v[0], v[1], v[2], PrimPlane[prim]);
    return prim;
}

bool BuildWorld()
{
    std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
    WorldTableCounts[WTC_VISAREAS] = kAreas;
    if (!AllocateVisAreas(kAreas + 16) || !AllocateVisAreaPlanes(6 * kAreas + 16) ||
        !AllocateVisAreaPortals(16) || !AllocatePrimitiveData(kPolygons + 16) ||
        !AllocateWorldVertices(4 * kPolygons + 16) || !AllocateVertexReferences(5 * kPolygons + 16) ||
        !AllocateLights(16))
        return false;
    std::vector<std::vector<uint32_t>> areaPrims(kAreas + 1);
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx)
            AddRoom(gx * kRoom, gy * kRoom);
    std::mt19937 random(4711);
    auto uniform = [&](int lo, int hi) { return float(std::uniform_int_distribution<int>(lo, hi)(random)); };
    for (uint32_t i = 0; i < kPolygons; ++i)
    {
        const uint32_t area = 1 + i % kAreas;
        const int gx = int(area - 1) % kGrid, gy = int(area - 1) / kGrid;
        const float s = uniform(4, 64);
        const float x = uniform(gx * kRoom + 2, (gx + 1) * kRoom - 70);
        const float y = uniform(gy * kRoom + 2, (gy + 1) * kRoom - 70);
        const float z = uniform(2, kRoom - 70);
        uint32_t prim;
        switch (i % 3)
        {
        case 0: // a wall facing -x
            prim = AddQuad({{x, y, z}, {x, y + s, z}, {x, y + s, z + s}, {x, y, z + s}});
            break;
        case 1: // a floor facing +z
            prim = AddQuad({{x, y, z}, {x, y + s, z}, {x + s, y + s, z}, {x + s, y, z}});
            break;
        default: // a slanted quad
            prim = AddQuad({{x, y, z}, {x + s, y, z + s}, {x + s, y + s, z + s}, {x, y + s, z}});
            break;
        }
        PrimVisArea[prim] = uint16_t(area);
        areaPrims[area].push_back(prim);
    }
    AreaPrimitiveRefs =
        static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * (kPolygons + 1), __FILE__, __LINE__));
    AreaPrimitiveRefCounter = 0;
    for (uint32_t area = 1; area <= kAreas; ++area)
    {
        VisAreas[area].m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
        VisAreas[area].m_iPrimRefCount = uint32_t(areaPrims[area].size());
        for (uint32_t prim : areaPrims[area])
            AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
    }
    InitAreaOctree({-1, -1, -1, kGrid * kRoom + 1, kGrid * kRoom + 1, kRoom + 1});
    AssignVisAreasToOctreeLeaves();
    g_VisAreaSplitConfig = {1, 384, 256};
    BuildAreaSplitTrees();
    return true;
}

// The polygon test of the trace, over one primitive.
bool PolygonHit(uint32_t p, const QelVector_cl& from, const QelVector_cl& to, float& t)
{
    const QelPlane_cl& plane = PrimPlane[p];
    const float dS = plane.GetDistance(from), dE = plane.GetDistance(to);
    if (PrimCullMode[p] == 0 ? (dS < 0 || (dS > 0 && dE > 0)) : ((dS < 0 && dE < 0) || (dS > 0 && dE > 0)))
        return false;
    const QelVector_cl dir = to - from;
    const float den = plane.nx * dir.x + plane.ny * dir.y + plane.nz * dir.z;
    if (den == 0.0f)
        return false;
    t = -dS / den;
    if (t < 0.0f || t > 1.0f)
        return false;
    const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[p]];
    for (uint32_t i = 2; i + 1 <= refs[0]; ++i)
        if (IsPointInTriangle(from + dir * t, VertexPos[refs[1]], VertexPos[refs[i]], VertexPos[refs[i + 1]],
                              plane))
            return true;
    return false;
}

struct Segment
{
    QelVector_cl from, to;
};
} // namespace

int main()
{
    benchsupport::HeadlessEngine engine;
    if (!engine.Started())
    {
        std::fprintf(stderr, "bench_worldqueries: the engine did not start\n");
        return 1;
    }
    // A fresh core for the generated tables.
    Quelta::Main.DeInit();
    Quelta::Main.InitCore();
    if (!BuildWorld())
    {
        std::fprintf(stderr, "bench_worldqueries: the tables could not be allocated\n");
        return 1;
    }

    std::mt19937 random(99);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    constexpr int kWorld = kGrid * kRoom;
    std::vector<BBox_t> boxes(kQueries);
    for (BBox_t& b : boxes)
    {
        const int x = uniform(0, kWorld), y = uniform(0, kWorld), z = uniform(0, kRoom), s = uniform(16, 256);
        b = {x, y, z, x + s, y + s, z + s};
    }
    std::vector<Segment> segments(kQueries);
    for (Segment& s : segments)
    {
        const float x = float(uniform(0, kWorld)), y = float(uniform(0, kWorld)),
                    z = float(uniform(1, kRoom - 1));
        const float dx = float(uniform(-1000, 1000)), dy = float(uniform(-1000, 1000)),
                    dz = float(uniform(-200, 200));
        s.from = QelVector_cl(x, y, z);
        s.to = QelVector_cl(std::clamp(x + dx, 1.0f, float(kWorld - 1)),
                            std::clamp(y + dy, 1.0f, float(kWorld - 1)),
                            std::clamp(z + dz, 1.0f, float(kRoom - 1)));
    }

    std::vector<int> list(4097);
    long found = 0, bruteFound = 0;
    Clock::time_point start = Clock::now();
    for (const BBox_t& b : boxes)
    {
        GetPrimitivesInBox(b, list.data(), 4096, 0);
        found += list[0];
    }
    const double boxTime = Seconds(start);
    start = Clock::now();
    for (const BBox_t& b : boxes)
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
            bruteFound += PrimBox[p].Overlaps(b);
    const double bruteBoxTime = Seconds(start);

    // First hit.
    int hits = 0, bruteHits = 0;
    g_iLastTraceHitPrimitive = 0;
    start = Clock::now();
    for (const Segment& s : segments)
        hits += TraceWorldPrimitives(s.from, s.to, 0) ? 1 : 0;
    const double traceTime = Seconds(start);
    start = Clock::now();
    for (const Segment& s : segments)
    {
        float t = 0.0f;
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
            if (PolygonHit(p, s.from, s.to, t))
            {
                ++bruteHits;
                break;
            }
    }
    const double bruteTraceTime = Seconds(start);

    // Nearest hit.
    std::vector<uint32_t> nearest(kQueries), bruteNearest(kQueries);
    g_TraceLineState.m_bNearestMode = true;
    start = Clock::now();
    for (int q = 0; q < kQueries; ++q)
    {
        ResetNearestTraceHit();
        TraceWorldPrimitives(segments[size_t(q)].from, segments[size_t(q)].to, 0);
        nearest[size_t(q)] = g_TraceLineState.m_iNearestPrimitive;
    }
    const double nearestTime = Seconds(start);
    g_TraceLineState.m_bNearestMode = false;
    start = Clock::now();
    for (int q = 0; q < kQueries; ++q)
    {
        float best = TRACE_NO_HIT_FRACTION, t = 0.0f;
        uint32_t hit = 0;
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
            if (PolygonHit(p, segments[size_t(q)].from, segments[size_t(q)].to, t) && t < best)
            {
                best = t;
                hit = p;
            }
        bruteNearest[size_t(q)] = hit;
    }
    const double bruteNearestTime = Seconds(start);
    int differ = 0;
    for (int q = 0; q < kQueries; ++q)
        differ += nearest[size_t(q)] != bruteNearest[size_t(q)];

    const double us = 1e6 / kQueries;
    std::printf("world of %u areas, %u polygons, %d queries of each kind\n", VisAreaCounter, NumOfWorldPolys,
                kQueries);
    std::printf("box query:     %.2f us per query (%ld found), every primitive %.2f us (%ld), ratio %.1f\n",
                boxTime * us, found, bruteBoxTime * us, bruteFound, bruteBoxTime / boxTime);
    std::printf("trace, first:  %.2f us per query (%d hit), every primitive %.2f us (%d), ratio %.1f\n",
                traceTime * us, hits, bruteTraceTime * us, bruteHits, bruteTraceTime / traceTime);
    std::printf("trace, nearest: %.2f us per query, every primitive %.2f us, ratio %.1f, %d answers differ\n",
                nearestTime * us, bruteNearestTime * us, bruteNearestTime / nearestTime, differ);
    return (found == bruteFound && hits == bruteHits && differ == 0) ? 0 : 1;
}
