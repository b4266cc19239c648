// The patches as the world load makes them: the evaluation against a direct Bernstein sum, the
// shared edges with their signed ids and level steps, the steps' distance table, the curvature class
// and step bounds, the bounding box, the cull planes and the collision split instructions.
#include "patchworld.hpp"

#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <world/qelcoreterrainqueries.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapisurface.hpp>

#include <cmath>
#include <random>

namespace
{
using namespace patchtest;

double Length(const Point& p)
{
    return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

ControlNet RandomNet(std::mt19937& random, double range)
{
    std::uniform_real_distribution<double> coordinate(-range, range);
    ControlNet net;
    for (Point& p : net)
        p = Point{coordinate(random), coordinate(random), coordinate(random)};
    return net;
}

using PatchEvaluation = PatchTest;
using PatchEdges = PatchTest;
using PatchCullPlanes = PatchTest;
using PatchSplitInstructions = PatchTest;

TEST_F(PatchEvaluation, PointsAndNormalsMatchADirectBernsteinSum)
{
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> parameter(0.0, 1.0);
    for (int n = 0; n < 8; ++n)
    {
        const ControlNet net = RandomNet(random, 500.0);
        const int patch = AddPatch(net);
        ASSERT_GT(patch, 0);
        // The corners and borders take the shortcuts of u or v at 0 and 1.
        std::vector<std::pair<double, double>> at = {{0, 0},   {1, 0},   {0, 1},  {1, 1},
                                                     {0, 0.3}, {1, 0.7}, {0.4, 1}};
        for (int i = 0; i < 40; ++i)
            at.push_back({parameter(random), parameter(random)});
        for (const auto& [u, v] : at)
        {
            QelVector_cl p;
            EvaluatePatchPoint(p, float(u), float(v), patch);
            const Point expected = Bernstein(net, u, v);
            EXPECT_NEAR(p.x, expected.x, 0.05) << n << " at " << u << "," << v;
            EXPECT_NEAR(p.y, expected.y, 0.05) << n << " at " << u << "," << v;
            EXPECT_NEAR(p.z, expected.z, 0.05) << n << " at " << u << "," << v;

            Point du, dv;
            BernsteinTangents(net, u, v, du, dv);
            const Point cross{du.y * dv.z - du.z * dv.y, du.z * dv.x - du.x * dv.z,
                              du.x * dv.y - du.y * dv.x};
            const double length = Length(cross);
            float normal[4];
            if (length < 1.0)
                continue;
            ASSERT_TRUE(EvaluatePatchNormal(normal, float(u), float(v), patch));
            EXPECT_NEAR(normal[0], cross.x / length, 1e-3) << n << " at " << u << "," << v;
            EXPECT_NEAR(normal[1], cross.y / length, 1e-3);
            EXPECT_NEAR(normal[2], cross.z / length, 1e-3);
            EXPECT_EQ(normal[3], 0.0f);
        }
    }
    // A net collapsed into one point has no normal anywhere.
    ControlNet point;
    point.fill(Point{5, 5, 5});
    float normal[4];
    EXPECT_FALSE(EvaluatePatchNormal(normal, 0.5f, 0.5f, AddPatch(point)));
}

TEST_F(PatchEvaluation, SecondDerivativesFollowTheBorderAndInnerLines)
{
    // z = 30 u^2 along every row, x = 90 v^3 along every column: d2P/du2 = 60 and d2P/dv2 = 540 v.
    const ControlNet net = Net(0, 0, 90, [](int, int c) { return c >= 2 ? (c == 2 ? 10.0 : 30.0) : 0.0; });
    ControlNet bent = net;
    for (int k = 0; k < 16; ++k)
        bent[k].x = k / 4 == 3 ? 90.0 : 0.0;
    const int patch = AddPatch(bent);
    for (int line : {4, 5, 6, 7})
    {
        QelVector_cl d;
        EvaluatePatchSecondDerivative(d, 0.25f, line, patch);
        EXPECT_NEAR(d.z, 60.0f, 1e-3) << line;
    }
    for (int line : {0, 3})
    {
        QelVector_cl d;
        EvaluatePatchSecondDerivative(d, 0.5f, line, patch);
        EXPECT_NEAR(d.x, 270.0f, 1e-2) << line;
        EXPECT_NEAR(d.z, 0.0f, 1e-3) << line;
    }
    // The chord over [0, 1] of z = 30 u^2 leaves it by 30 / 4 in the middle.
    EXPECT_NEAR(ComputeChordDeviation(0.5f, 0.5f, 4, patch), 7.5f, 1e-3);
}

TEST_F(PatchEvaluation, FlatnessPlaneNormalControlNormalsAndTheBoxThatHoldsTheSurface)
{
    const int flat = AddPatch(Net(0, 0, 90, [](int, int) { return 7.0; }));
    EXPECT_EQ(BezierPatches[flat].m_bFlat, 1);
    const uint32_t primitive = BezierPatches[flat].m_iPrimitive;
    EXPECT_FLOAT_EQ(PrimPlane[primitive].nz, 1.0f);
    for (int k = 0; k < 16; ++k)
    {
        const VertexNormal_t& n = VertexNormal[GetPatchControlVertex(flat, k)];
        EXPECT_EQ(n.x, 0) << k;
        EXPECT_EQ(n.z, 127) << k;
    }
    QelVector_cl normal;
    EvaluatePatchNormalAndTangent(normal, nullptr, 0.3f, 0.6f, flat);
    EXPECT_FLOAT_EQ(normal.z, 1.0f);

    // The far border rises: the box holds it (both borders sampled) and rounds outward.
    const int rising = AddPatch(Net(-10.3, 0, 90, [](int r, int) { return r == 3 ? 100.4 : -3.7; }));
    EXPECT_EQ(BezierPatches[rising].m_bFlat, 0);
    const BBox_t& box = PrimBox[BezierPatches[rising].m_iPrimitive];
    EXPECT_EQ(box.m_iMinX, -11);
    EXPECT_EQ(box.m_iMinZ, -4);
    EXPECT_EQ(box.m_iMaxZ, 101);
    EXPECT_EQ(box.m_iMaxY, 90);
}

TEST_F(PatchEdges, ASharedBorderInTheOtherOrderIsOneEdgeWithANegativeId)
{
    // B's first column is A's last, run the other way (B's rows are A's upside down).
    const ControlNet a = Hump(0, 0, 90, 20);
    const std::array<uint32_t, 16> va = AddVertices(a);
    std::array<uint32_t, 16> vb;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            vb[r * 4 + c] =
                c == 0 ? va[(3 - r) * 4 + 3] : AddVertex(Point{90.0 + 30.0 * c, 90.0 - 30.0 * r, 0});
    const int pa = AddPatch(va), pb = AddPatch(vb);
    EXPECT_EQ(PatchEdgeCounter, 7u);
    const uint32_t shared = BezierPatches[pa].m_iEdge[3];
    EXPECT_EQ(BezierPatches[pb].m_iEdge[2], shared);
    EXPECT_TRUE(IsPatchOnEdge(pa, int(shared)));
    EXPECT_TRUE(IsPatchOnEdge(pb, int(shared)));
    EXPECT_FALSE(IsPatchOnEdge(pa, int(BezierPatches[pb].m_iEdge[3])));
    EXPECT_EQ(BezierPatchEdges[shared].m_iAdjacentCount, 2u);
    EXPECT_FALSE(IsPatchSideReversed(pa, 3));
    EXPECT_TRUE(IsPatchSideReversed(pb, 2));

    // The signed ids themselves: the same order again +n, the other order -n.
    const uint32_t side[4] = {va[3], va[7], va[11], va[15]};
    const uint32_t reversed[4] = {va[15], va[11], va[7], va[3]};
    EXPECT_EQ(RegisterPatchEdge(side, pa, 3), int(shared));
    EXPECT_EQ(RegisterPatchEdge(reversed, pb, 2), -int(shared));
    EXPECT_EQ(BezierPatchEdges[shared].m_iAdjacentCount, 2u) << "each patch is listed once";
    // Measured by both patches, the edge keeps the finer steps of the two.
    EXPECT_LT(BezierPatchEdges[shared].m_fLevelStep[0], 1.0f);
}

TEST_F(PatchEdges, AnEighthPatchOnAnEdgeWarnsAndKeepsSeven)
{
    const uint32_t vertices[4] = {1, 2, 3, 4};
    for (int patch = 1; patch <= 7; ++patch)
        RegisterPatchEdge(vertices, patch, 0);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
    EXPECT_EQ(RegisterPatchEdge(vertices, 8, 0), 1);
    EXPECT_TRUE(m_Capture.Contains(
        qtest::kWarning,
        "Too many adjacent patch edges in patch 8. Tesselation and Shadowing might be erroneous."))
        << m_Capture.Dump();
    EXPECT_EQ(BezierPatchEdges[1].m_iAdjacentCount, 7u);
    EXPECT_FALSE(IsPatchOnEdge(8, 1));
    EXPECT_TRUE(IsPatchOnEdge(7, 1));
}

TEST_F(PatchEdges, StepsByDistanceLevelAndSampleCount)
{
    // Index to level at the table's boundaries.
    const int levels[][2] = {{0, 0},  {1, 0},  {2, 1},  {4, 1},  {5, 2},  {8, 2},  {9, 3},  {12, 3},
                             {13, 4}, {20, 4}, {21, 5}, {32, 5}, {33, 6}, {48, 6}, {49, 7}, {65, 7}};
    for (const auto& entry : levels)
        EXPECT_EQ(PatchDistanceIndexLevel(entry[0]), entry[1]) << entry[0];

    // Detail 3 (factor 1.5): the nearer end 10 units away gives index 15 (level 4), 40 units 60
    // (level 7), 100 units 150, capped at 65 (level 7).
    const int patch = AddPatch(Net(0, 0, 300, [](int, int) { return 0.0; }));
    const uint32_t edge = BezierPatches[patch].m_iEdge[0];
    SetLevelSteps(patch, 0, {0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f});
    const VVertex3f end = VertexPos[BezierPatchEdges[edge].m_iVertex[3]];
    struct Case
    {
        double distance;
        float step;
    } const cases[] = {{10, 0.25f}, {40, 0.4f}, {100, 0.4f}, {0, 0.05f}};
    for (const Case& c : cases)
    {
        SetCamera(end.x + c.distance, end.y, end.z);
        EXPECT_FLOAT_EQ(ComputePatchEdgeLod(int(edge)), c.step) << c.distance;
    }
    // A step below the detail level's smallest is raised to it (0.03125 at detail 3).
    BezierPatchEdges[edge].m_fLevelStep[0] = 0.01f;
    SetCamera(end.x, end.y, end.z);
    EXPECT_FLOAT_EQ(ComputePatchEdgeLod(int(edge)), 0.03125f);

    // Samples along an edge: the single-precision sums of the step below 1.0, plus the end.
    const std::pair<float, uint32_t> counts[] = {
        {1.0f, 2}, {0.5f, 3}, {0.25f, 5}, {0.3f, 5}, {0.020833f, 50}};
    for (const auto& [step, count] : counts)
        EXPECT_EQ(PatchEdgeSampleCount(step), count) << step;
    SetPatchEdgeStep(patch, 0, 0.3f);
    EXPECT_EQ(BezierPatchEdges[edge].m_iSampleCount, 5u);
    EXPECT_FLOAT_EQ(BezierPatchEdges[edge].m_fStep, 0.3f);
}

TEST_F(PatchEdges, AFixedEdgeKeepsTheFixedLevelsStepWhateverTheDistance)
{
    // Class 5: the inner lines bend just enough for level 0 to halve the step (0.5), no other level.
    const int patch = AddPatch(Hump(0, 0, 90, 1.0), 5);
    const BezierPatchEdge& edge = BezierPatchEdges[BezierPatches[patch].m_iEdge[0]];
    EXPECT_FLOAT_EQ(edge.m_fLevelStep[0], 0.5f);
    EXPECT_FLOAT_EQ(edge.m_fLevelStep[1], 1.0f);
    EXPECT_EQ(edge.m_bFixed, 1);
    SetCamera(0, 0, 1);
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    EXPECT_FLOAT_EQ(edge.m_fStep, 1.0f) << "scheme 2 takes the fixed level (1 at detail 3) close up";
    // Scheme 0 measures the distance: level 0 at the edge's end.
    g_RendererCore.iPatchTesselationScheme = 0;
    BezierPatchEdges[BezierPatches[patch].m_iEdge[0]].m_fStep = 0.0f;
    SetCamera(0, 0, 0);
    NextFrame();
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    EXPECT_FLOAT_EQ(edge.m_fStep, 0.5f);
}

int g_iRenderFlags = 0;
int RenderFlags()
{
    return g_iRenderFlags;
}

TEST_F(PatchEdges, OnlyAContextWithTheDetailFlagMovesAChosenStep)
{
    const int patch = AddPatch(Hump(0, 0, 300, 200), 0);
    g_RendererCore.iPatchTesselationScheme = 0;
    auto* const saved = g_MainContextHooks.pfnGetCurrentRenderFlags;
    g_MainContextHooks.pfnGetCurrentRenderFlags = &RenderFlags;
    const BezierPatchEdge& edge = BezierPatchEdges[BezierPatches[patch].m_iEdge[0]];
    struct Step
    {
        int flags;
        double distance;
        bool sameStep;
    } const steps[] = {
        {0, 1, false},         // first use: chosen close up
        {0, 5000, true},       // without the flag kept
        {0x1000, 5000, false}, // with it coarser far away
        {0x1000, 1, false},    // and finer again
    };
    float last = 0.0f;
    for (const Step& s : steps)
    {
        g_iRenderFlags = s.flags;
        SetCamera(-s.distance, 0, 0);
        NextFrame();
        const WorldVertex_t* before = BezierPatches[patch].m_pSampleVertices;
        ASSERT_TRUE(PreparePatchTesselation(patch, true));
        EXPECT_EQ(edge.m_fStep == last, s.sameStep) << s.flags << " at " << s.distance;
        EXPECT_EQ(BezierPatches[patch].m_pSampleVertices == before, s.sameStep)
            << "rebuilt only for a new step";
        last = edge.m_fStep;
    }
    g_MainContextHooks.pfnGetCurrentRenderFlags = saved;
}

TEST_F(PatchEdges, ACurvatureClassOutsideTheTableIsClampedWithAWarning)
{
    const std::pair<int, int> cases[] = {{8, 5}, {-1, 0}, {6, 5}, {127, 5}, {0, 0}, {5, 5}};
    for (const auto& [given, used] : cases)
    {
        m_Capture.Clear();
        const int patch = AddPatch(Hump(0, 0, 90, 10), given);
        EXPECT_EQ(BezierPatches[patch].m_iCurvatureClass, used) << given;
        EXPECT_EQ(m_Capture.Count(qtest::kWarning), given == used ? 0 : 1) << m_Capture.Dump();
        if (given != used)
        {
            const std::string text = "curvature class " + std::to_string(given) + " is outside 0..5, " +
                                     std::to_string(used) + " is used.";
            EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, text)) << m_Capture.Dump();
        }
        AllocateWorld(8);
    }
}

TEST_F(PatchEdges, AHighlyCurvedPatchStaysWithinTheGridTables)
{
    // Bent so far that every halving still deviates: the steps stop at 1/64, 65 samples.
    const int patch = AddPatch(Hump(0, 0, 100, 1e6), 0);
    for (uint32_t edge : BezierPatches[patch].m_iEdge)
        EXPECT_FLOAT_EQ(BezierPatchEdges[edge].m_fLevelStep[0], 1.0f / 64.0f);
    // Scheme 1 takes the fixed level unraised: level 0 at detail 4.
    g_RendererCore.iPatchTesselationScheme = 1;
    CurvedSurfaceDetailLevel = 4;
    ASSERT_TRUE(PreparePatchTesselation(patch, true));
    EXPECT_EQ(BezierPatches[patch].m_iGridColumns, 65);
    EXPECT_EQ(BezierPatches[patch].m_iGridRows, 65);
    EXPECT_EQ(BezierPatches[patch].m_iSampleVertexCount, 4u * 65 + 63u * 63);
}

// The camera of the visibility pass at p; whether the patch is culled from there.
bool CulledFrom(int patch, double x, double y, double z)
{
    g_vVisEye = QelVector_cl(float(x), float(y), float(z));
    return IsPatchCulledFromCamera(patch);
}

TEST_F(PatchCullPlanes, AFlatPatchKeepsOnePlaneAndACameraOnItIsCulled)
{
    const int patch = AddPatch(Net(0, 0, 90, [](int, int) { return 10.0; }));
    const BezierPatchRecord& record = BezierPatches[patch];
    ASSERT_EQ(record.m_iCullPlaneCount, 1) << "sixteen equal candidates collapse into the first";
    EXPECT_FLOAT_EQ(record.cullplanes[0].nz, 256.0f);
    EXPECT_FLOAT_EQ(record.cullplanes[0].d, -2560.0f);
    EXPECT_TRUE(CulledFrom(patch, 45, 45, 10)) << "on the plane counts as behind";
    EXPECT_TRUE(CulledFrom(patch, 500, -300, 5));
    EXPECT_FALSE(CulledFrom(patch, 45, 45, 10.01));
    // A double-sided surface is never culled.
    WorldSurfaces[1].m_bDoubleSided = 1;
    EXPECT_FALSE(CulledFrom(patch, 45, 45, 5));
    WorldSurfaces[1].m_bDoubleSided = 0;
    EXPECT_TRUE(CulledFrom(patch, 45, 45, 5));
}

TEST_F(PatchCullPlanes, ACollapsedBorderGetsNoPlanes)
{
    // Corners 0 and 3 within 1.0 of each other on every axis.
    ControlNet net = Hump(0, 0, 90, 30);
    net[3] = Point{0.5, -0.5, 0.9};
    const int patch = AddPatch(net);
    EXPECT_TRUE(HasCollapsedPatchEdge(patch));
    EXPECT_EQ(BezierPatches[patch].m_iCullPlaneCount, 0);
    EXPECT_FALSE(CulledFrom(patch, 45, 45, -1000));
}

TEST_F(PatchCullPlanes, EverySampledPointLiesOnOrInFrontOfEveryPlane)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> height(-60.0, 60.0);
    for (int n = 0; n < 6; ++n)
    {
        const ControlNet net = Net(0, 0, 256, [&](int, int) { return height(random); });
        const int patch = AddPatch(net);
        const BezierPatchRecord& record = BezierPatches[patch];
        ASSERT_GE(record.m_iCullPlaneCount, 1);
        ASSERT_LE(record.m_iCullPlaneCount, 16);
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
            {
                const Point p = Bernstein(net, i * 0.125, j * 0.125);
                for (int k = 0; k < record.m_iCullPlaneCount; ++k)
                {
                    const QelPlane_cl& plane = record.cullplanes[k];
                    EXPECT_GE(plane.nx * p.x + plane.ny * p.y + plane.nz * p.z + plane.d, -0.5)
                        << n << "," << k;
                }
            }
        // Far above the patch the camera sees its front; far below only its back.
        EXPECT_FALSE(CulledFrom(patch, 128, 128, 5000)) << n;
        EXPECT_TRUE(CulledFrom(patch, 128, 128, -5000)) << n;
    }
}

TEST_F(PatchCullPlanes, PolygonsAreClippedToTheirPartBehindAPlane)
{
    PatchPolygon_t quad;
    MakePlaneQuad(QelPlane_cl(0, 0, 2, -10), quad);
    ASSERT_EQ(quad.count, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(quad.z[i], 5.0f) << "solved for the dominant axis";
    EXPECT_FLOAT_EQ(quad.x[1], 20000.0f);
    EXPECT_FLOAT_EQ(quad.y[1], -20000.0f);
    // Behind x < 100: the square keeps its left part, with two new corners on the plane.
    ASSERT_TRUE(SplitPatchPolygon(quad, QelPlane_cl(1, 0, 0, -100)));
    EXPECT_EQ(quad.count, 4);
    for (int i = 0; i < quad.count; ++i)
        EXPECT_LE(quad.x[i], 100.0f);
    // Wholly in front: nothing remains and the polygon stays as it was.
    const PatchPolygon_t before = quad;
    EXPECT_FALSE(SplitPatchPolygon(quad, QelPlane_cl(1, 0, 0, 30000)));
    EXPECT_EQ(quad.count, before.count);
    EXPECT_EQ(quad.x[0], before.x[0]);
    PatchPolygon_t none;
    MakePlaneQuad(QelPlane_cl(0, 0, 0, 1), none);
    EXPECT_EQ(none.count, 0);
}

// Replays a stream as the collision mesh builder does: regions and their leaves.
struct Replay
{
    const uint8_t* stream;
    uint32_t next = 1;
    int leaves = 0;
    int splitsU = 0, splitsV = 0;
    float narrowest = 1.0f;
    void Region(float ua, float ub, float va, float vb)
    {
        const bool u = ReadSplitInstructionBit(stream, next++);
        const bool v = ReadSplitInstructionBit(stream, next++);
        splitsU += u ? 1 : 0;
        splitsV += v ? 1 : 0;
        const float um = (ua + ub) / 2, vm = (va + vb) / 2;
        if (u && v)
        {
            Region(ua, um, va, vm), Region(ua, um, vm, vb), Region(um, ub, va, vm), Region(um, ub, vm, vb);
            return;
        }
        if (u)
        {
            Region(ua, um, va, vb), Region(um, ub, va, vb);
            return;
        }
        if (v)
        {
            Region(ua, ub, va, vm), Region(ua, ub, vm, vb);
            return;
        }
        ++leaves;
        narrowest = std::min({narrowest, ub - ua, vb - va});
    }
};

TEST_F(PatchSplitInstructions, AFlatPatchIsOneLeafAndABentOneSplitsAlongItsBend)
{
    const int flat = AddPatch(Net(0, 0, 256, [](int, int) { return 0.0; }));
    ASSERT_NE(BezierPatches[flat].m_pSplitInstructions, nullptr);
    EXPECT_EQ(BezierPatches[flat].m_pSplitInstructions[0], 0);
    EXPECT_EQ(BezierPatches[flat].m_iCollisionTriangleCount, 2);

    // Bent along u only (a ridge across the rows): splits along u, never along v, and no region
    // narrower than 0.125 at high accuracy.
    const ControlNet ridge = Net(0, 0, 256, [](int, int c) { return c == 1 || c == 2 ? 150.0 : 0.0; });
    const int bent = AddPatch(ridge);
    Replay replay{BezierPatches[bent].m_pSplitInstructions};
    replay.Region(0, 1, 0, 1);
    EXPECT_TRUE(ReadSplitInstructionBit(replay.stream, 1)) << "the first pair is (1, 0)";
    EXPECT_FALSE(ReadSplitInstructionBit(replay.stream, 2));
    EXPECT_GT(replay.splitsU, 0);
    EXPECT_EQ(replay.splitsV, 0);
    EXPECT_EQ(2 * replay.leaves, BezierPatches[bent].m_iCollisionTriangleCount);
    EXPECT_GE(replay.narrowest, 0.125f);

    // Low accuracy tolerates more: fewer leaves.
    CurveCollisionAccuracy = 0;
    const int coarse = AddPatch(ridge);
    EXPECT_LT(BezierPatches[coarse].m_iCollisionTriangleCount, BezierPatches[bent].m_iCollisionTriangleCount);
    Replay low{BezierPatches[coarse].m_pSplitInstructions};
    low.Region(0, 1, 0, 1);
    EXPECT_EQ(2 * low.leaves, BezierPatches[coarse].m_iCollisionTriangleCount);
    EXPECT_GE(low.narrowest, 0.25f);
}

} // namespace
