// World primitive queries on a generated world of 1,024 areas (a 32 x 32 grid of rooms) and
// 100,000 polygons lying in their rooms: 10,000 random box queries and 10,000 random line traces
// (first hit and nearest hit) through the areas and split trees, against the same tests over
// every primitive. Reported per query, with the ratios and the number of answers that differ.
#include "headlessengine.hpp"
#include "roomgrid.hpp"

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
// Spread in turn over 1,024 areas, this gives 98 polygons to each of the first 672 areas and 97 to
// the others.
constexpr uint32_t kPolygons = 100000;
constexpr int kQueries = 10000;

// Creates the rooms first, then the polygons, and hands the per-area lists to FinishAreas at the
// end. Slot 0 of the lists stays empty because area numbers start at 1.
bool BuildWorld()
{
    if (!roomgrid::AllocateRoomGrid(kGrid, kRoom, kPolygons, 4))
        return false;
    std::vector<std::vector<uint32_t>> areaPrims(kAreas + 1);
    std::mt19937 random(4711);
    // Draws whole numbers, which floats of this size hold exactly.
    auto uniform = [&](int lo, int hi) { return float(std::uniform_int_distribution<int>(lo, hi)(random)); };
    for (uint32_t i = 0; i < kPolygons; ++i)
    {
        // For i = 1030 the area is 7, at gx = 6 and gy = 0.
        const uint32_t area = 1 + i % kAreas;
        const int gx = int(area - 1) % kGrid, gy = int(area - 1) / kGrid;
        const float s = uniform(4, 64);
        // The margins keep each polygon inside its room whatever its size. For gx = 6 the room
        // spans 3072 to 3584 and x lies between 3074 and 3514, so even a 64 unit quad ends at
        // 3578.
        const float x = uniform(gx * kRoom + 2, (gx + 1) * kRoom - 70);
        const float y = uniform(gy * kRoom + 2, (gy + 1) * kRoom - 70);
        const float z = uniform(2, kRoom - 70);
        const uint8_t twoSided = (NumOfWorldPolys + 1) % 2 ? 1 : 0;
        uint32_t prim;
        switch (i % 3)
        {
        case 0: // a wall facing -x
        {
            const VVertex3f v[4] = {{x, y, z}, {x, y + s, z}, {x, y + s, z + s}, {x, y, z + s}};
            prim = roomgrid::AddPolygon(v, 4, twoSided, uint16_t(area));
            break;
        }
        case 1: // a floor facing +z
        {
            const VVertex3f v[4] = {{x, y, z}, {x, y + s, z}, {x + s, y + s, z}, {x + s, y, z}};
            prim = roomgrid::AddPolygon(v, 4, twoSided, uint16_t(area));
            break;
        }
        default: // a slanted quad
        {
            const VVertex3f v[4] = {{x, y, z}, {x + s, y, z + s}, {x + s, y + s, z + s}, {x, y + s, z}};
            prim = roomgrid::AddPolygon(v, 4, twoSided, uint16_t(area));
            break;
        }
        }
        areaPrims[area].push_back(prim);
    }
    // The box reaches one unit beyond the grid on every side: -1 to 16385 in x and y, -1 to 513 in
    // z.
    return roomgrid::FinishAreas(areaPrims, {-1, -1, -1, kGrid * kRoom + 1, kGrid * kRoom + 1, kRoom + 1});
}

// The polygon test of the trace, over one primitive.
bool PolygonHit(uint32_t p, const QelVector_cl& from, const QelVector_cl& to, float& t)
{
    const QelPlane_cl& plane = PrimPlane[p];
    const float dS = plane.GetDistance(from), dE = plane.GetDistance(to);
    // With cull mode 0 the segment must start on or in front of the plane and must not end in
    // front of it. Other modes accept a crossing from either side and reject only when both ends
    // lie strictly on the same side.
    if (PrimCullMode[p] == 0 ? (dS < 0 || (dS > 0 && dE > 0)) : ((dS < 0 && dE < 0) || (dS > 0 && dE > 0)))
        return false;
    const QelVector_cl dir = to - from;
    const float den = plane.nx * dir.x + plane.ny * dir.y + plane.nz * dir.z;
    // A segment lying in the plane passes the side test with both distances 0, and this stops the
    // division by zero.
    if (den == 0.0f)
        return false;
    // The denominator equals dE - dS: with dS = 10 and dE = -30 it is -40, so t = 0.25, a quarter
    // of the way along.
    t = -dS / den;
    if (t < 0.0f || t > 1.0f)
        return false;
    // The first entry is the vertex count and the vertex numbers follow. The polygon is tested as
    // a fan around its first vertex, so a quad gives the triangles 1-2-3 and 1-3-4.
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
    // Needs the running core from the restart above.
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
        // A box may stick out of the world by up to 256 units, as only its lower corner is drawn
        // from within.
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
        // The end point is held at least one unit inside the outer walls, floor and ceiling, so a
        // trace near the border can be shorter than drawn.
        s.to = QelVector_cl(std::clamp(x + dx, 1.0f, float(kWorld - 1)),
                            std::clamp(y + dy, 1.0f, float(kWorld - 1)),
                            std::clamp(z + dz, 1.0f, float(kRoom - 1)));
    }

    // Entry 0 receives the count, so the list is one larger than the limit of 4,096 passed to the
    // query.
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
        // The first hit in number order ends the search, so a miss costs the full 100,000 tests.
        // The two methods may stop at different primitives, which is why only the number of hits
        // is compared.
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
    // The mode is a global switch read by the same trace function. It has to be set for this block
    // only and is turned off again after it.
    g_TraceLineState.m_bNearestMode = true;
    start = Clock::now();
    for (int q = 0; q < kQueries; ++q)
    {
        // The nearest hit is kept in global state between calls, so without this reset a query
        // could report the hit of an earlier one.
        ResetNearestTraceHit();
        TraceWorldPrimitives(segments[size_t(q)].from, segments[size_t(q)].to, 0);
        nearest[size_t(q)] = g_TraceLineState.m_iNearestPrimitive;
    }
    const double nearestTime = Seconds(start);
    g_TraceLineState.m_bNearestMode = false;
    start = Clock::now();
    for (int q = 0; q < kQueries; ++q)
    {
        // The strict comparison lets the lowest primitive number win a tie. Numbers start at 1, so
        // 0 means no hit.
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

    // Turns the total seconds into microseconds per query: the factor is 100, so 0.05 s in total
    // is 5 us each.
    const double us = 1e6 / kQueries;
    std::printf("world of %u areas, %u polygons, %d queries of each kind\n", VisAreaCounter, NumOfWorldPolys,
                kQueries);
    std::printf("box query:     %.2f us per query (%ld found), every primitive %.2f us (%ld), ratio %.1f\n",
                boxTime * us, found, bruteBoxTime * us, bruteFound, bruteBoxTime / boxTime);
    std::printf("trace, first:  %.2f us per query (%d hit), every primitive %.2f us (%d), ratio %.1f\n",
                traceTime * us, hits, bruteTraceTime * us, bruteHits, bruteTraceTime / traceTime);
    std::printf("trace, nearest: %.2f us per query, every primitive %.2f us, ratio %.1f, %d answers differ\n",
                nearestTime * us, bruteNearestTime * us, bruteNearestTime / nearestTime, differ);
    // The exit code reflects agreement of the answers only: equal box counts, equal hit counts and
    // the same nearest primitive for each trace. The timings do not affect it.
    return (found == bruteFound && hits == bruteHits && differ == 0) ? 0 : 1;
}
