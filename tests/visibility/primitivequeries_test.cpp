// Box, sweep, line and point queries on the world primitives through the areas and split trees.
#include "roomworld.hpp"

#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <frame/qelcoremain.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace
{
using vistest::RoomWorldTest;

// Element 0 of a query list holds the count and the entries start at index 1, so {2, 5, 9, -7}
// becomes {5, 9}. The count must not exceed the entries the list has room for, since the copy
// trusts it.
std::vector<int> Listed(const std::vector<int>& list)
{
    return std::vector<int>(list.begin() + 1, list.begin() + 1 + list[0]);
}

// Fixture that adds trace state, wall and floor builders and list-reading wrappers to the room
// world. Tests add rooms first, then primitives, and then call BuildAreaStructures before any
// query. The trace settings are globals, so they are reset around each test.
class PrimitiveQueries : public RoomWorldTest
{
protected:
    // Runs the base setup first and then puts the trace globals into first-hit mode with no hit
    // table and no remembered hit. A hit left by an earlier test would otherwise name a primitive
    // of another world.
    void SetUp() override
    {
        RoomWorldTest::SetUp();
        g_TraceLineState.m_bNearestMode = false;
        g_TraceLineState.m_bTraceInfoTable = false;
        ResetNearestTraceHit();
        g_iLastTraceHitPrimitive = 0;
    }
    void TearDown() override
    {
        // The tracer and the hit table are dropped before the base class tears down the world, so
        // a later test starts without a tracer unless it installs one.
        SetMeshTrace(nullptr);
        g_TraceLineState.m_bNearestMode = false;
        g_TraceLineState.m_bTraceInfoTable = false;
        FreeTraceLineInfos();
        RoomWorldTest::TearDown();
    }

    // A collidable, visible polygon: an axis-aligned square in the plane x = X facing -x (one-sided
    // unless twoSided).
    uint32_t WallX(float x, float y0, float y1, float z0, float z1, std::initializer_list<uint32_t> areas,
                   bool twoSided = false)
    {
        // Wound so that PlaneFromPoints gives the normal (-1, 0, 0).
        const uint32_t prim = AddPolygon({{x, y0, z0}, {x, y1, z0}, {x, y1, z1}, {x, y0, z1}}, areas);
        // Flag 1 makes the wall collidable under collision mask 1. Tests that need a wall the
        // queries should pass over change this entry afterwards.
        PrimCollisionFlags[prim] = 1;
        // Cull mode 0 refuses a line that starts behind the plane, while mode 1 lets it hit from
        // either side.
        PrimCullMode[prim] = twoSided ? 1 : 0;
        return prim;
    }
    // A horizontal square at height z, normal +z.
    uint32_t FloorZ(float z, float x0, float x1, float y0, float y1, std::initializer_list<uint32_t> areas)
    {
        const uint32_t prim = AddPolygon({{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}}, areas);
        PrimCollisionFlags[prim] = 1;
        return prim;
    }
    // A triangle list over a box, traced through the installed mesh tracer.
    uint32_t TriangleList(const BBox_t& box, std::initializer_list<uint32_t> areas)
    {
        // The first two points are opposite corners of the box, so the bounds of the three points
        // are exactly the given box. The triangle itself does not matter, because the fake tracer
        // decides hits by number.
        const uint32_t prim = AddPolygon({{float(box.m_iMinX), float(box.m_iMinY), float(box.m_iMinZ)},
                                          {float(box.m_iMaxX), float(box.m_iMaxY), float(box.m_iMaxZ)},
                                          {float(box.m_iMinX), float(box.m_iMaxY), float(box.m_iMaxZ)}},
                                         areas);
        // The list kind sends the primitive to the mesh tracer instead of the polygon test, so the
        // plane computed from the three points is replaced by a default one.
        PrimListKind[prim] = PRIMLIST_TRIANGLES;
        PrimPlane[prim] = QelPlane_cl();
        PrimCollisionFlags[prim] = 1;
        return prim;
    }

    // Two rooms side by side along x, a door at x = 1000.
    void TwoRooms()
    {
        // The rooms become areas 1 and 2 in the order they are added, and the door below refers to
        // them by those numbers.
        AddRoom(0, 0, 0, 1000, 1000, 1000);
        AddRoom(1000, 0, 0, 2000, 1000, 1000);
        AddDoorX(1, 2, 1000, 400, 600, 0, 300);
    }

    // Runs the box query on a buffer with one slot for the count, max slots for entries and one
    // guard. With max = 3 the buffer has 5 elements and the guard -7 sits at index 4. A negative
    // max is treated as 0 when sizing the buffer, so the cast to size_t cannot wrap.
    std::vector<int> Box(const BBox_t& box, int max = 64, uint8_t check = 0)
    {
        std::vector<int> list(size_t(std::max(max, 0)) + 2, -7);
        GetPrimitivesInBox(box, list.data(), max, check);
        EXPECT_EQ(list[size_t(std::max(max, 0)) + 1], -7) << "written beyond the maximum";
        return Listed(list);
    }
    // Same buffer and guard scheme as Box. The extent holds six numbers, the three minimum offsets
    // followed by the three maximum offsets of the moving box.
    std::vector<int> Sweep(std::initializer_list<int> from, std::initializer_list<int> to,
                           std::initializer_list<int> extent, int max = 64, uint8_t check = 0)
    {
        std::vector<int> list(size_t(std::max(max, 0)) + 2, -7);
        GetRelevantPrimitivesForSweep(from.begin(), to.begin(), list.data(), extent.begin(), max, check);
        EXPECT_EQ(list[size_t(std::max(max, 0)) + 1], -7) << "written beyond the maximum";
        return Listed(list);
    }
};

// A mesh tracer that hits every triangle list whose box the line meets, at a fraction set per
// primitive.
std::vector<float> g_MeshFractions;
// Lets a test tell a tracer that was asked and missed from one that was not asked at all.
int g_iMeshTraceCalls = 0;
// Looks up the fraction by the number it is handed: the primitive number for a triangle list, the
// patch index for a patch. A number outside the table or a negative fraction is a miss and leaves
// the output untouched.
bool FakeMeshTrace(MeshTraceKind_e, int number, const QelVector_cl&, const QelVector_cl&, const BBox_t&,
                   float& fraction)
{
    ++g_iMeshTraceCalls;
    if (number < 0 || size_t(number) >= g_MeshFractions.size() || g_MeshFractions[size_t(number)] < 0.0f)
        return false;
    fraction = g_MeshFractions[size_t(number)];
    return true;
}
} // namespace

// Checks how a wall referenced by two areas is counted. Box, sweep and trace visit both areas but
// must take the wall once, while the near-point search lists it once for each area, so its result
// holds the same number twice.
TEST_F(PrimitiveQueries, APrimitiveSharedByTwoAreasIsReportedOncePerQueryButOncePerAreaNearAPoint)
{
    TwoRooms();
    // A wall in the doorway, referenced by both rooms; its surface takes wallmarks.
    const uint32_t shared = WallX(1000, 100, 900, 0, 900, {1, 2});
    WallX(500, 100, 900, 0, 900, {1});
    // The near-point search lists only primitives whose surface has m_bManipsAllowed set, so the
    // shared wall needs a real surface. Surface 1 is set up by hand, and the counter is raised to
    // cover it.
    ASSERT_TRUE(AllocateSurfaces(4));
    SurfaceCounter = 1;
    WorldSurfaces[1].m_bManipsAllowed = 1;
    PrimSurface[shared] = 1;
    // The first pass runs without split trees and the second with them; both must give the same
    // answers.
    for (bool split : {false, true})
    {
        BuildAreaStructures(split);
        EXPECT_EQ(Box({900, 0, 0, 1100, 1000, 1000}), std::vector<int>{int(shared)}) << split;
        EXPECT_EQ(Sweep({900, 500, 100}, {1100, 500, 100}, {-5, -5, -5, 5, 5, 5}),
                  std::vector<int>{int(shared)});
        // A nearest trace through the doorway tests the shared wall once: one hit in the table.
        g_TraceLineState.m_bNearestMode = true;
        g_TraceLineState.m_bTraceInfoTable = true;
        // The table keeps its entries between traces, so without this reset the second pass would
        // count 2 hits instead of 1.
        g_TraceLineState.m_iTraceInfoCount = 0;
        ResetNearestTraceHit();
        TraceWorldPrimitives(QelVector_cl(900, 500, 100), QelVector_cl(1100, 500, 100), 0);
        g_TraceLineState.m_bNearestMode = false;
        EXPECT_EQ(g_TraceLineState.m_iTraceInfoCount, 1u);
        EXPECT_EQ(g_TraceLineState.m_iNearestPrimitive, shared);

        std::vector<int> near(MAX_NEAR_POINT_PRIMITIVES + 1, 0);
        const float point[3] = {1000, 500, 100};
        FindPrimitivesNearPoint(point, 10, 20, near.data());
        EXPECT_EQ(Listed(near), (std::vector<int>{int(shared), int(shared)}));
    }
}

// Checks that a full list stops the query in both area layouts. The maxima lie around the 40
// floors: 39 must cut one off, while 40 and 41 must both return 40.
TEST_F(PrimitiveQueries, FullListsStopAtTheirMaximum)
{
    AddRoom(0, 0, 0, 4000, 4000, 1000);
    // Floors over the whole room: small ones go deep into the split tree, the flat range stays
    // empty once the tree is built.
    for (int i = 0; i < 40; ++i)
        FloorZ(10, float(i * 100), float(i * 100 + 50), 10, 60, {1});
    for (bool split : {false, true})
    {
        BuildAreaStructures(split);
        const BBox_t all = {-10, -10, -10, 4010, 4010, 1010};
        for (int max : {0, 1, 3, 39, 40, 41})
        {
            EXPECT_EQ(int(Box(all, max).size()), std::min(max, 40)) << max << split;
            // The sweep falls from z = 100 to z = 0, so its ends lie on opposite sides of the
            // plane z = 10 that all floors share. That is enough for a polygon to be taken, even
            // for the first floor, where the line is still about 90 units above it.
            EXPECT_EQ(int(Sweep({0, 30, 100}, {4000, 30, 0}, {-1, -1, -1, 1, 1, 1}, max).size()),
                      std::min(max, 40))
                << max << split;
        }
        // A list of maximum 0 takes nothing, and the queries say so.
        int list[2] = {-7, -7};
        // The count is still written as 0, so a caller may read element 0 after a false result,
        // but the element behind it stays as it was.
        const int from[3] = {0, 30, 100}, to[3] = {4000, 30, 0}, extent[6] = {-1, -1, -1, 1, 1, 1};
        EXPECT_FALSE(GetPrimitivesInBox(all, list, 0, 0));
        EXPECT_FALSE(GetRelevantPrimitivesForSweep(from, to, list, extent, 0, 0));
        EXPECT_EQ(list[0], 0);
        EXPECT_EQ(list[1], -7);
    }
}

// With the check on, a box query takes only primitives whose collision flags match the global
// mask. The two walls stand one unit apart with flags 1 and 2, so the box reaches both and the
// mask alone decides.
TEST_F(PrimitiveQueries, ABoxQueryWithTheCollisionCheckTakesCollidablePrimitivesAndLeavesOthersUnstamped)
{
    TwoRooms();
    const uint32_t solid = WallX(1000, 100, 900, 0, 900, {1, 2});
    const uint32_t ghost = WallX(999, 100, 900, 0, 900, {1, 2});
    PrimCollisionFlags[ghost] = 2;
    BuildAreaStructures(false);
    const BBox_t box = {900, 0, 0, 1100, 1000, 1000};
    EXPECT_EQ(Box(box, 64, 1), std::vector<int>{int(solid)});
    // Only a primitive that passes the check may carry the current stamp. Stamping before the
    // check would mark the rejected wall as already handled by this query.
    EXPECT_NE(PrimQueryStamp[ghost], g_iPrimQueryStamp);
    EXPECT_EQ(PrimQueryStamp[solid], g_iPrimQueryStamp);
    g_iPrimCollisionMask = 2;
    EXPECT_EQ(Box(box, 64, 1), std::vector<int>{int(ghost)});
    // Restores the mask the fixture's walls are built for. The query below has the check off, so
    // it returns both walls whatever their flags are.
    g_iPrimCollisionMask = 1;
    EXPECT_EQ(Box(box, 64, 0), (std::vector<int>{int(solid), int(ghost)}));
}

// Covers the side rule and the limits of the hit fraction on a wall whose plane distance is 500 -
// x. From x = 400 to 600 the distances are 100 and -100, giving t = 0.5. Ending at 500 gives t =
// 1, which still counts, while ending at 499 leaves both ends in front and misses. A start on the
// plane has distance 0 and hits at t = 0, wherever the line ends, if the point lies in the
// polygon.
TEST_F(PrimitiveQueries, TraceSidesAndFractions)
{
    AddRoom(0, 0, 0, 1000, 1000, 1000);
    // A one-sided wall at x = 500 facing -x.
    const uint32_t front = WallX(500, 100, 900, 100, 900, {1});
    BuildAreaStructures(false);
    struct Case
    {
        QelVector_cl from, to;
        bool hit;
        const char* what;
    } const cases[] = {
        {{400, 500, 500}, {600, 500, 500}, true, "through the front"},
        {{600, 500, 500}, {400, 500, 500}, false, "from behind"},
        {{500, 500, 500}, {400, 500, 500}, true, "starting on the plane, ending in front"},
        {{500, 500, 500}, {600, 500, 500}, true, "starting on the plane, ending behind"},
        {{500, 50, 500}, {600, 50, 500}, false, "starting on the plane beside the polygon"},
        {{400, 500, 500}, {500, 500, 500}, true, "t exactly 1"},
        {{400, 500, 500}, {499, 500, 500}, false, "ends before the plane"},
        {{400, 950, 500}, {600, 950, 500}, false, "beside the polygon"},
    };
    for (const Case& c : cases)
    {
        // Cleared for each row, so the number read below comes from this trace and not from the
        // row before. It also keeps an earlier hit from being tested first.
        g_iLastTraceHitPrimitive = 0;
        EXPECT_EQ(TraceWorldPrimitives(c.from, c.to, 0) != 0, c.hit) << c.what;
        EXPECT_EQ(g_iLastTraceHitPrimitive, c.hit ? front : 0u) << c.what;
    }
}

// Each row changes one property of the same wall and traces with its flags. The areas are not
// rebuilt between rows, so type, translucency, collision and visibility have to be read at trace
// time.
TEST_F(PrimitiveQueries, TraceFlagsChooseThePrimitives)
{
    AddRoom(0, 0, 0, 1000, 1000, 1000);
    const uint32_t wall = WallX(500, 100, 900, 100, 900, {1});
    BuildAreaStructures(false);
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and receive the
        // wall's number as an argument.
        void (*set)(uint32_t);
        int flags;
        bool hit;
    } const cases[] = {
        {"plain", [](uint32_t) {}, 0, true},
        {"sky", [](uint32_t p) { PrimType[p] = PRIMTYPE_SKY; }, 0, true},
        {"sky skipped", [](uint32_t p) { PrimType[p] = PRIMTYPE_SKY; }, TRACEFLAG_SKIP_SKY, false},
        {"translucent", [](uint32_t p) { PrimTranslucency[p] = 1; }, 0, true},
        {"translucent skipped", [](uint32_t p) { PrimTranslucency[p] = 1; }, TRACEFLAG_SKIP_TRANSLUCENT,
         false},
        {"collidable skipped", [](uint32_t) {}, TRACEFLAG_SKIP_COLLIDABLE | TRACEFLAG_INCLUDE_NONCOLLIDABLE,
         false},
        {"not collidable", [](uint32_t p) { PrimCollisionFlags[p] = 0; }, 0, false},
        {"not collidable included", [](uint32_t p) { PrimCollisionFlags[p] = 0; },
         TRACEFLAG_INCLUDE_NONCOLLIDABLE, true},
        {"invisible", [](uint32_t p) { PrimVisible[p] = 0; }, 0, false},
        {"invisible included", [](uint32_t p) { PrimVisible[p] = 0; }, TRACEFLAG_INCLUDE_INVISIBLE, true},
    };
    for (const Case& c : cases)
    {
        // Every property a row can change goes back to its default first; otherwise the wall made
        // invisible or not collidable in one row would spoil the next.
        PrimType[wall] = 0;
        PrimTranslucency[wall] = 0;
        PrimCollisionFlags[wall] = 1;
        PrimVisible[wall] = 1;
        c.set(wall);
        EXPECT_EQ(TraceWorldPrimitives(QelVector_cl(400, 500, 500), QelVector_cl(600, 500, 500), c.flags) !=
                      0,
                  c.hit)
            << c.what;
    }
}

// A line lying in the plane has distance 0 at both ends, so the two-sided side test does not
// refuse it. Normal times direction is 0 as well, which would make the fraction 0 / 0, and such a
// line must count as a miss although it runs across the polygon.
TEST_F(PrimitiveQueries, ATraceInThePlaneOfATwoSidedPolygonIsNoHit)
{
    AddRoom(0, 0, 0, 1000, 1000, 1000);
    const uint32_t wall = WallX(500, 100, 900, 100, 900, {1}, true);
    BuildAreaStructures(false);
    EXPECT_FALSE(TraceWorldPrimitives(QelVector_cl(500, 50, 500), QelVector_cl(500, 950, 500), 0));
    EXPECT_EQ(g_iLastTraceHitPrimitive, 0u);

    // Repeated in nearest mode, where the result is read from the trace state: neither the table
    // nor the nearest hit may change.
    g_TraceLineState.m_bNearestMode = true;
    g_TraceLineState.m_bTraceInfoTable = true;
    TraceWorldPrimitives(QelVector_cl(500, 50, 500), QelVector_cl(500, 950, 500), 0);
    EXPECT_EQ(g_TraceLineState.m_iTraceInfoCount, 0u);
    EXPECT_EQ(g_TraceLineState.m_iNearestPrimitive, 0u);
    // Crossing it still hits, from either side.
    TraceWorldPrimitives(QelVector_cl(600, 500, 500), QelVector_cl(400, 500, 500), 0);
    EXPECT_EQ(g_TraceLineState.m_iNearestPrimitive, wall);
    EXPECT_FLOAT_EQ(g_TraceLineState.m_fNearestFraction, 0.5f);
}

TEST_F(PrimitiveQueries, NearestModeTakesTheNearestOfEveryCandidate)
{
    AddRoom(0, 0, 0, 2000, 1000, 1000);
    const uint32_t far = WallX(1500, 100, 900, 100, 900, {1});
    const uint32_t list = TriangleList({800, 400, 400, 820, 600, 600}, {1});
    const uint32_t nearWall = WallX(300, 100, 900, 100, 900, {1});
    BuildAreaStructures(false);
    SetMeshTrace(FakeMeshTrace);
    // Primitive numbers start at 1, hence the extra element. Every entry begins as a miss, and
    // only the list gets a fraction.
    g_MeshFractions.assign(NumOfWorldPolys + 1, -1.0f);
    g_MeshFractions[list] = 0.4f;

    g_TraceLineState.m_bNearestMode = true;
    g_TraceLineState.m_bTraceInfoTable = true;
    const QelVector_cl from(0, 500, 500), to(2000, 500, 500);
    // In nearest mode the return value is false even with a hit; the answer is in the nearest
    // primitive and its fraction.
    EXPECT_FALSE(TraceWorldPrimitives(from, to, 0));
    EXPECT_EQ(g_TraceLineState.m_iNearestPrimitive, nearWall);
    EXPECT_FLOAT_EQ(g_TraceLineState.m_fNearestFraction, 0.15f);
    // Both polygon hits went to the table, the list's hit is only the mesh tracer's.
    ASSERT_EQ(g_TraceLineState.m_iTraceInfoCount, 2u);
    std::set<uint32_t> tabled;
    for (uint32_t i = 0; i < 2; ++i)
    {
        const QelTraceLineInfo_t& info = g_TraceLineState.m_pTraceInfos[i];
        EXPECT_EQ(info.m_bDetected, 1);
        EXPECT_EQ(info.m_iHitKind, TRACEHIT_WORLD_POLYGON);
        EXPECT_FLOAT_EQ(info.m_fFraction, info.m_iPrimitive == far ? 0.75f : 0.15f);
        tabled.insert(info.m_iPrimitive);
    }
    EXPECT_EQ(tabled, (std::set<uint32_t>{far, nearWall}));

    // Without the near wall the triangle list, nearer than the far wall, wins; whatever order the
    // candidates come in.
    PrimCollisionFlags[nearWall] = 0;
    // The kept fraction of 0.15 would beat the list's 0.4, so the nearest hit has to be reset
    // before another trace.
    ResetNearestTraceHit();
    TraceWorldPrimitives(from, to, 0);
    EXPECT_EQ(g_TraceLineState.m_iNearestPrimitive, list);
    EXPECT_FLOAT_EQ(g_TraceLineState.m_fNearestFraction, 0.4f);
    EXPECT_EQ(g_TraceLineState.m_iMeshTracePrimitive, list);

    // First-hit mode: the list answers at once.
    g_TraceLineState.m_bNearestMode = false;
    // First-hit mode may answer with any candidate that is hit, so the far wall is switched off
    // too and the list is the only one left.
    PrimCollisionFlags[far] = 0;
    EXPECT_TRUE(TraceWorldPrimitives(from, to, 0));
    EXPECT_EQ(g_iLastTraceHitPrimitive, list);
}

// Two meshes fill the same box, one a triangle list and one a patch. Without a tracer neither can
// be hit, and with one the patch must be asked for by its patch index, not its primitive number.
TEST_F(PrimitiveQueries, MeshesAreNotHitUntilATracerIsInstalled)
{
    AddRoom(0, 0, 0, 1000, 1000, 1000);
    TriangleList({400, 400, 400, 600, 600, 600}, {1});
    const uint32_t patch = TriangleList({400, 400, 400, 600, 600, 600}, {1});
    PrimType[patch] = PRIMTYPE_FIRST_PATCH;
    BuildAreaStructures(false);
    EXPECT_FALSE(TraceWorldPrimitives(QelVector_cl(0, 500, 500), QelVector_cl(1000, 500, 500), 0));
    SetMeshTrace(FakeMeshTrace);
    g_MeshFractions.assign(8, -1.0f);
    // Only the patch's index gets a fraction, so the triangle list in the same place stays a miss
    // and the hit can be told apart.
    g_MeshFractions[size_t(PrimPatchIndex[patch])] = 0.5f;
    g_iMeshTraceCalls = 0;
    // Only a line that reaches a mesh's box asks the tracer.
    EXPECT_FALSE(TraceWorldPrimitives(QelVector_cl(0, 100, 500), QelVector_cl(1000, 100, 500), 0));
    EXPECT_EQ(g_iMeshTraceCalls, 0);
    EXPECT_TRUE(TraceWorldPrimitives(QelVector_cl(0, 500, 500), QelVector_cl(1000, 500, 500), 0));
    EXPECT_EQ(g_iLastTraceHitPrimitive, patch);
    PrimType[patch] = 0;
}

// First-hit traces try the last hit primitive before searching the areas, so the answer need not
// be the nearest one: the second trace crosses the wall at 300 and still reports the one at 1500.
// That remembered number must not outlive the world.
TEST_F(PrimitiveQueries, TheLastHitIsTestedFirstAndForgottenAtTeardown)
{
    AddRoom(0, 0, 0, 2000, 1000, 1000);
    WallX(300, 100, 900, 100, 900, {1});
    const uint32_t later = WallX(1500, 100, 900, 100, 900, {1});
    BuildAreaStructures(false);
    // A trace hitting only the later wall makes it the last hit ...
    EXPECT_TRUE(TraceWorldPrimitives(QelVector_cl(1000, 500, 500), QelVector_cl(2000, 500, 500), 0));
    EXPECT_EQ(g_iLastTraceHitPrimitive, later);
    // ... which a trace through both walls answers with first.
    EXPECT_TRUE(TraceWorldPrimitives(QelVector_cl(0, 500, 500), QelVector_cl(2000, 500, 500), 0));
    EXPECT_EQ(g_iLastTraceHitPrimitive, later);
    g_TraceLineState.m_bTraceInfoTable = true;
    // Gives the table an entry, so the checks after DeInit show that it was really freed and not
    // just unused.
    AppendTraceLineInfo({1, TRACEHIT_WORLD_POLYGON, 0.5f, later, QelPlane_cl()});
    Quelta::Main.DeInit();
    EXPECT_EQ(g_iLastTraceHitPrimitive, 0u);
    EXPECT_EQ(g_TraceLineState.m_iTraceInfoCount, 0u);
    EXPECT_EQ(g_TraceLineState.m_pTraceInfos, nullptr);
    // Brings the core up again so that the fixture's TearDown runs on an initialised core.
    Quelta::Main.InitCore();
}

// The six line numbers are the start point and the full, unnormalised direction. The box grows by
// 1 plus the margin, and a face counts only if the line crosses strictly inside its edges. At y =
// 201 the line runs on the face of the box grown by 1 and misses; margin 1 moves that face to 202
// and it touches. The diagonal from (0, 10, 20) meets the face x = 99 at (99, 109, 119), inside
// it. A line without direction is decided by whether its point is inside.
TEST_F(PrimitiveQueries, LinesTouchBoxesOnlyThroughTheFacesOfTheAxesTheyMoveAlong)
{
    const BBox_t box = {100, 100, 100, 200, 200, 200};
    struct Case
    {
        // The segment's length is not a limit: the row ending at x = 10 still touches a box that
        // begins at 100. A caller that needs the segment itself has to test further.
        float line[6];
        int start[3], end[3];
        uint32_t margin;
        bool touched;
        const char* what;
    } const cases[] = {
        {{0, 150, 150, 400, 0, 0}, {0, 150, 150}, {400, 150, 150}, 0, true, "along x through the box"},
        {{0, 250, 150, 400, 0, 0}, {0, 250, 150}, {400, 250, 150}, 0, false, "along x beside the box"},
        {{0, 201, 150, 400, 0, 0}, {0, 201, 150}, {400, 201, 150}, 0, false, "on the grown face: strict"},
        {{0, 201, 150, 400, 0, 0}, {0, 201, 150}, {400, 201, 150}, 1, true, "inside a margin"},
        {{0, 150, 150, 10, 0, 0}, {0, 150, 150}, {10, 150, 150}, 0, true, "beyond the segment"},
        {{150, 150, 150, 0, 0, 0}, {150, 150, 150}, {150, 150, 150}, 0, true, "a point inside"},
        {{150, 150, 0, 0, 0, 0}, {150, 150, 0}, {150, 150, 0}, 0, false, "a point outside"},
        {{0, 10, 20, 300, 300, 300}, {0, 10, 20}, {300, 310, 320}, 0, true, "a diagonal"},
        {{0, 0, 0, 300, 300, 300}, {0, 0, 0}, {300, 300, 300}, 0, false, "through the corners only"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoesLineTouchBox(c.line, c.start, c.end, box, c.margin), c.touched) << c.what;
}

// Polygons are judged by their plane and meshes by their box. A sweep that stops 20 units in front
// of the wall takes it with a radius of 21 but not 20, so the comparison is strict.
TEST_F(PrimitiveQueries, SweepsTakePolygonsWithinTheRadiusAndMeshesByTheGrownBox)
{
    AddRoom(0, 0, 0, 2000, 1000, 1000);
    const uint32_t wall = WallX(500, 100, 900, 100, 900, {1});
    const uint32_t list = TriangleList({800, 400, 400, 820, 600, 600}, {1});
    BuildAreaStructures(false);
    // Crossing the wall's plane; stopping 20 short of it, taken only within the box's radius.
    EXPECT_EQ(Sweep({400, 500, 500}, {600, 500, 500}, {-10, -10, -10, 10, 10, 10}),
              std::vector<int>{int(wall)});
    EXPECT_TRUE(Sweep({400, 500, 500}, {480, 500, 500}, {0, 0, 0, 20, 0, 0}).empty());
    EXPECT_EQ(Sweep({400, 500, 500}, {480, 500, 500}, {0, 0, 0, 21, 0, 0}), std::vector<int>{int(wall)});
    EXPECT_TRUE(Sweep({400, 500, 500}, {480, 500, 500}, {0, 0, 0, 0, 0, 0}).empty());
    // The mesh is reached only when its box grown by the extent meets the line.
    EXPECT_EQ(Sweep({700, 390, 500}, {900, 390, 500}, {-20, -20, -20, 20, 20, 20}),
              std::vector<int>{int(list)});
    // The mesh box begins at y = 400 and grows by 20 to 380, so the line at y = 390 above reaches
    // it and this one at 350 does not.
    EXPECT_TRUE(Sweep({700, 350, 500}, {900, 350, 500}, {-20, -20, -20, 20, 20, 20}).empty());
}

// Floors lie 1, 3, 1020 and 1030 units above the point, so the ones listed show how far the search
// reaches. Sizes of 0.2 and 0.1 still reach the floor at 1, so there is a lower limit; 5000
// reaches 1020 but not 1030, so the upper limit lies between them.
TEST_F(PrimitiveQueries, NearPointHalfSizesAreClamped)
{
    AddRoom(0, 0, 0, 4000, 4000, 4000);
    ASSERT_TRUE(AllocateSurfaces(4));
    SurfaceCounter = 2;
    WorldSurfaces[1].m_bManipsAllowed = 1;
    const uint32_t close = FloorZ(1001, 1000, 1010, 1000, 1010, {1});
    const uint32_t mid = FloorZ(1003, 1000, 1010, 1000, 1010, {1});
    const uint32_t far = FloorZ(2020, 1000, 1010, 1000, 1010, {1});
    const uint32_t beyond = FloorZ(2030, 1000, 1010, 1000, 1010, {1});
    const uint32_t plain = FloorZ(1001, 1000, 1010, 1000, 1010, {1});
    for (uint32_t p : {close, mid, far, beyond})
        PrimSurface[p] = 1;
    // This floor lies at the same height as the closest one but uses surface 2, which does not
    // allow manips, so it must be missing from every list.
    PrimSurface[plain] = 2;
    BuildAreaStructures(true);
    const float point[3] = {1005, 1005, 1000};
    std::vector<int> list(MAX_NEAR_POINT_PRIMITIVES + 1, 0);
    FindPrimitivesNearPoint(point, 0.2f, 0.1f, list.data());
    EXPECT_EQ(Listed(list), std::vector<int>{int(close)});
    FindPrimitivesNearPoint(point, 2.6f, 1.0f, list.data());
    EXPECT_EQ(std::set<int>(list.begin() + 1, list.begin() + 1 + list[0]),
              (std::set<int>{int(close), int(mid)}));
    FindPrimitivesNearPoint(point, 1.0f, 1000.0f, list.data());
    EXPECT_EQ(list[0], 2);
    FindPrimitivesNearPoint(point, 1.0f, 5000.0f, list.data());
    EXPECT_EQ(list[0], 3);
}

// All 600 floors lie at heights 100 to 149, within 100 units of the point at 120, so only the
// maximum can end the list. The buffer has one element more than count and entries need, as a
// guard.
TEST_F(PrimitiveQueries, NearPointListsStopAt510)
{
    AddRoom(0, 0, 0, 1000, 1000, 1000);
    ASSERT_TRUE(AllocateSurfaces(4));
    SurfaceCounter = 1;
    WorldSurfaces[1].m_bManipsAllowed = 1;
    for (int i = 0; i < 600; ++i)
        PrimSurface[FloorZ(float(100 + (i % 50)), 400, 600, 400, 600, {1})] = 1;
    BuildAreaStructures(true);
    std::vector<int> list(MAX_NEAR_POINT_PRIMITIVES + 2, -7);
    const float point[3] = {500, 500, 120};
    FindPrimitivesNearPoint(point, 100, 100, list.data());
    EXPECT_EQ(list[0], MAX_NEAR_POINT_PRIMITIVES);
    EXPECT_EQ(list[MAX_NEAR_POINT_PRIMITIVES + 1], -7);
}

// A generated world of rooms in a grid whose walls and floors lie in their rooms: the queries
// through areas and split trees find what a test of every primitive finds.
TEST_F(PrimitiveQueries, QueriesEqualTestsOfEveryPrimitive)
{
    // Four cubes of 1000 units in a row along x, so areas 1 to 4 cover x from 0 to 4000.
    constexpr int kRooms = 4, kSize = 1000;
    for (int ix = 0; ix < kRooms; ++ix)
        AddRoom(ix * kSize, 0, 0, (ix + 1) * kSize, kSize, kSize);
    for (int ix = 0; ix + 1 < kRooms; ++ix)
        AddDoorX(uint16_t(ix + 1), uint16_t(ix + 2), float((ix + 1) * kSize), 200, 800, 0, 600);
    // The fixed seed gives the same world and queries on each run of one build, so a failing query
    // number can be looked up again.
    std::mt19937 random(7);
    auto coord = [&](int lo, int hi) { return float(std::uniform_int_distribution<int>(lo, hi)(random)); };
    for (int i = 0; i < 1500; ++i)
    {
        const uint32_t room = uint32_t(i % kRooms) + 1;
        // A start of at most 60 below the far wall plus a size of at most 50 keeps each primitive
        // inside its room: in room 2, x0 lies in 1005 to 1940 and the end at 1990 or less. Each
        // primitive is referenced by one area only, so one that stuck out could be missed from the
        // next room.
        const float x0 = coord(int(room - 1) * kSize + 5, int(room) * kSize - 60);
        const float y0 = coord(5, kSize - 60), z0 = coord(5, kSize - 60);
        const float s = coord(2, 50);
        uint32_t prim;
        if (i % 3 == 0)
            prim = WallX(x0, y0, y0 + s, z0, z0 + s, {room}, i % 2 == 0);
        else if (i % 3 == 1)
            prim = FloorZ(z0, x0, x0 + s, y0, y0 + s, {room});
        else
        {
            // A slanted triangle, so planes that are not parallel to an axis and boxes larger than
            // the polygon's own surface are tested too.
            prim = AddPolygon({{x0, y0, z0}, {x0 + s, y0, z0 + s}, {x0, y0 + s, z0 + s * 0.5f}}, {room});
            PrimCollisionFlags[prim] = 1;
        }
        (void)prim;
    }
    BuildAreaStructures(true);

    auto bruteBox = [](const BBox_t& box)
    {
        std::set<int> found;
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
            if (PrimBox[p].Overlaps(box))
                found.insert(int(p));
        return found;
    };
    // The nearest polygon hit of a segment, by the same polygon test.
    auto bruteNearest = [](const QelVector_cl& from, const QelVector_cl& to, float& best)
    {
        uint32_t nearest = 0;
        best = TRACE_NO_HIT_FRACTION;
        const QelVector_cl dir = to - from;
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        {
            const QelPlane_cl& plane = PrimPlane[p];
            const float dS = plane.GetDistance(from), dE = plane.GetDistance(to);
            // A one-sided polygon refuses a start behind it, and a start in front with the end in
            // front as well. A two-sided one refuses only when both ends lie strictly on the same
            // side.
            if (PrimCullMode[p] == 0 ? (dS < 0 || (dS > 0 && dE > 0))
                                     : ((dS < 0 && dE < 0) || (dS > 0 && dE > 0)))
                continue;
            const float den = plane.nx * dir.x + plane.ny * dir.y + plane.nz * dir.z;
            if (den == 0.0f)
                continue;
            const float t = -dS / den;
            // The comparison with best keeps the first of two equal fractions, that is, the lower
            // primitive number.
            if (t < 0.0f || t > 1.0f || t >= best)
                continue;
            // Element 0 is the vertex count and the vertex numbers follow. The polygon is split
            // into a fan around its first vertex, so a square is tested as the triangles 1-2-3 and
            // 1-3-4.
            const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[p]];
            for (uint32_t i = 2; i + 1 <= refs[0]; ++i)
                if (IsPointInTriangle(from + dir * t, VertexPos[refs[1]], VertexPos[refs[i]],
                                      VertexPos[refs[i + 1]], plane))
                {
                    best = t;
                    nearest = p;
                    break;
                }
        }
        return nearest;
    };

    int hits = 0;
    for (int q = 0; q < 300; ++q)
    {
        // Query boxes may start up to 100 units outside the rooms, so empty results and boxes that
        // reach in only partly are compared too.
        const float x = coord(-100, kRooms * kSize + 100), y = coord(-100, kSize + 100),
                    z = coord(-100, kSize + 100);
        const int s = int(coord(1, 300));
        const BBox_t box = {int(x), int(y), int(z), int(x) + s, int(y) + s, int(z) + s};
        // The maximum is well above the 1500 primitives, so the list cannot be cut short and the
        // comparison with the full test is fair.
        const std::vector<int> found = Box(box, 4096);
        EXPECT_EQ(std::set<int>(found.begin(), found.end()), bruteBox(box)) << q;
        // A set hides repeats, so the sizes are compared as well to show that no primitive was
        // listed twice.
        EXPECT_EQ(std::set<int>(found.begin(), found.end()).size(), found.size()) << q;

        const QelVector_cl from(coord(10, kRooms * kSize - 10), coord(10, kSize - 10), coord(10, kSize - 10));
        const QelVector_cl to(coord(10, kRooms * kSize - 10), coord(10, kSize - 10), coord(10, kSize - 10));
        float best = 0.0f;
        // The full test ignores doors, so the trace must also find primitives where a segment
        // passes between rooms outside a doorway.
        const uint32_t expected = bruteNearest(from, to, best);
        g_TraceLineState.m_bNearestMode = true;
        ResetNearestTraceHit();
        TraceWorldPrimitives(from, to, 0);
        g_TraceLineState.m_bNearestMode = false;
        EXPECT_EQ(g_TraceLineState.m_iNearestPrimitive, expected) << q;
        if (expected)
        {
            ++hits;
            EXPECT_FLOAT_EQ(g_TraceLineState.m_fNearestFraction, best) << q;
        }
        // First-hit mode may stop at another primitive than the nearest, so only hit or miss is
        // compared here.
        EXPECT_EQ(TraceWorldPrimitives(from, to, 0) != 0, expected != 0) << q;
    }
    // Guards against a world in which nearly all segments miss, where the comparisons above would
    // pass without testing much.
    EXPECT_GT(hits, 30);
}
