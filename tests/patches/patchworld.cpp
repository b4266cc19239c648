/*
 * Builds Bezier control nets, evaluates them in double precision as a reference, and sets up the
 * world tables in which tests create patches. SetUp saves the engine settings before replacing
 * them with fixed values and allocating tables; AfterCoreStop puts the saved values back. A net
 * becomes a patch by way of numbered world vertices and a patch primitive over them. Once a patch
 * is tessellated, its triangle strip can be read back as corner positions.
 */
#include "patchworld.hpp"

#include "patchprimitive.hpp"

#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <engine/qelapisurface.hpp>

namespace patchtest
{

namespace
{
// The four weights sum to 1 for every t, so a flat net stays flat. At t = 0.5 they are 1/8, 3/8,
// 3/8 and 1/8.
void Weights(double t, double w[4])
{
    const double s = 1.0 - t;
    w[0] = s * s * s;
    w[1] = 3.0 * t * s * s;
    w[2] = 3.0 * t * t * s;
    w[3] = t * t * t;
}

// Derivatives of the four cubic Bernstein polynomials.
void WeightDerivatives(double t, double w[4])
{
    const double s = 1.0 - t;
    // These sum to 0. At t = 0 they are -3, 3, 0, 0, so the tangent there is three times the step
    // from the first control point to the second.
    w[0] = -3.0 * s * s;
    w[1] = 3.0 * s * s - 6.0 * t * s;
    w[2] = 6.0 * t * s - 3.0 * t * t;
    w[3] = 3.0 * t * t;
}

// The u weights go with columns and the v weights with rows. Plain weights in both give a point;
// derivative weights in one direction give the tangent along it.
Point Sum(const ControlNet& net, const double wu[4], const double wv[4])
{
    Point p{0, 0, 0};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const double w = wu[c] * wv[r];
            p.x += w * net[r * 4 + c].x;
            p.y += w * net[r * 4 + c].y;
            p.z += w * net[r * 4 + c].z;
        }
    return p;
}
} // namespace

ControlNet Net(double x0, double y0, double size, const std::function<double(int, int)>& height)
{
    ControlNet net;
    // Even spacing in thirds makes x and y linear in u and v: size 90 puts the columns at 0, 30,
    // 60 and 90, so u = 0.5 lands at 45.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            net[r * 4 + c] = Point{x0 + size * c / 3.0, y0 + size * r / 3.0, height(r, c)};
    return net;
}

ControlNet Hump(double x0, double y0, double size, double bulge)
{
    // The surface stays below the bulge: at the centre the inner weights add up to (3/8 + 3/8)² =
    // 9/16, so a bulge of 10 gives a height of 5.625.
    return Net(x0, y0, size,
               [bulge](int r, int c) { return r > 0 && r < 3 && c > 0 && c < 3 ? bulge : 0.0; });
}

Point Bernstein(const ControlNet& net, double u, double v)
{
    double wu[4], wv[4];
    Weights(u, wu);
    Weights(v, wv);
    return Sum(net, wu, wv);
}

void BernsteinTangents(const ControlNet& net, double u, double v, Point& du, Point& dv)
{
    double wu[4], wv[4], du4[4], dv4[4];
    Weights(u, wu);
    Weights(v, wv);
    WeightDerivatives(u, du4);
    WeightDerivatives(v, dv4);
    du = Sum(net, du4, wv);
    dv = Sum(net, wu, dv4);
}

void PatchTest::SetUp()
{
    qtest::StartedCoreTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it must be checked here
    // before going on.
    if (HasFatalFailure())
        return;
    m_iSavedDetail = CurvedSurfaceDetailLevel;
    m_iSavedAccuracy = CurveCollisionAccuracy;
    m_bSavedLimit = g_RendererCore.bRenderCacheSwitch;
    m_bSavedShadows = g_RendererCore.bWorldCastsShadows;
    m_iSavedScheme = g_RendererCore.iPatchTesselationScheme;
    m_iSavedBudget = g_iRenderCacheBudget[RENDERCACHE_PATCH];
    for (int i = 0; i < 3; ++i)
        m_fSavedCamera[i] = g_CoreView.fCameraPosition[i];
    CurvedSurfaceDetailLevel = 3;
    CurveCollisionAccuracy = 2;
    g_RendererCore.bRenderCacheSwitch = 0;
    g_RendererCore.bWorldCastsShadows = 1;
    g_RendererCore.iPatchTesselationScheme = 2;
    g_iRenderCacheBudget[RENDERCACHE_PATCH] = 4194304;
    AllocateWorld(8);
}

void PatchTest::AfterCoreStop()
{
    CurvedSurfaceDetailLevel = m_iSavedDetail;
    CurveCollisionAccuracy = m_iSavedAccuracy;
    g_RendererCore.bRenderCacheSwitch = m_bSavedLimit;
    g_RendererCore.bWorldCastsShadows = m_bSavedShadows;
    g_RendererCore.iPatchTesselationScheme = m_iSavedScheme;
    g_iRenderCacheBudget[RENDERCACHE_PATCH] = m_iSavedBudget;
    for (int i = 0; i < 3; ++i)
        g_CoreView.fCameraPosition[i] = m_fSavedCamera[i];
    EXPECT_EQ(g_iPatchCacheUsedBytes, 0u) << "every tessellation goes with the world";
}

void PatchTest::AllocateWorld(uint32_t patches)
{
    // Earlier tables go first, so a test can call this again for another size; patch and vertex
    // numbers from before are then void.
    FreeWorldTables();
    ASSERT_TRUE(AllocatePrimitiveData(64 + 16));
    // Room is counted as if patches shared nothing: 8 patches get 16 * 8 + 16 = 144 vertices.
    ASSERT_TRUE(AllocateWorldVertices(16 * patches + 16));
    ASSERT_TRUE(AllocateVertexReferences(17 * patches + 16));
    ASSERT_TRUE(AllocateSurfaces(2));
    ASSERT_TRUE(AllocatePatches(patches + 16));
    ASSERT_TRUE(AllocatePatchEdges(4 * patches + 16));
    WorldTableCounts[WTC_PATCHES] = patches;
    SurfaceCounter = 2;
    NumOfWorldPolys = 0;
    VertexCounter = 0;
    VertexRefCounter = 1;
    PatchCounter = 0;
    PatchEdgeCounter = 0;
}

uint32_t PatchTest::AddVertex(const Point& p)
{
    // Incrementing first makes 1 the first vertex number. The caller must stay within the room
    // AllocateWorld reserved.
    const uint32_t v = ++VertexCounter;
    VertexPos[v] = VVertex3f(float(p.x), float(p.y), float(p.z));
    return v;
}

std::array<uint32_t, 16> PatchTest::AddVertices(const ControlNet& net)
{
    std::array<uint32_t, 16> vertices;
    for (int k = 0; k < 16; ++k)
        vertices[k] = AddVertex(net[k]);
    return vertices;
}

// Patches meet along an edge by being given the same vertex numbers, in either order along it.
int PatchTest::AddPatch(const std::array<uint32_t, 16>& vertices, int curvatureClass, int type)
{
    const uint32_t p = qtest::AddPatchPrimitive(vertices.data(), 1, type);
    const int patch = CreateBezierPatch(p, 0, curvatureClass);
    PrimPatchIndex[p] = int16_t(patch);
    return patch;
}

int PatchTest::AddPatch(const ControlNet& net, int curvatureClass, int type)
{
    // Each call makes 16 new vertices, even where positions coincide with existing ones; use the
    // other overload to share them.
    return AddPatch(AddVertices(net), curvatureClass, type);
}

void PatchTest::NextFrame()
{
    ++g_FrameState.m_iFrameCounter;
    AdvanceCacheFrame(1);
}

void PatchTest::SetCamera(double x, double y, double z)
{
    g_CoreView.fCameraPosition[0] = float(x);
    g_CoreView.fCameraPosition[1] = float(y);
    g_CoreView.fCameraPosition[2] = float(z);
}

void PatchTest::SetLevelSteps(int patch, int side, const std::array<float, 8>& steps)
{
    // Edge records are shared, so the steps also apply to any neighbour on this edge.
    BezierPatchEdge& edge = BezierPatchEdges[BezierPatches[patch].m_iEdge[side]];
    for (int i = 0; i < 8; ++i)
        edge.m_fLevelStep[i] = steps[i];
    // Only the first and last steps decide: eight steps of 0.125 count as fixed, but 0.125 rising
    // to 0.25 does not.
    edge.m_bFixed = steps[0] >= 0.25f || steps[0] == steps[7] ? 1 : 0;
}

std::vector<PatchTest::Triangle> PatchTest::StripTriangles(int patch)
{
    std::vector<Triangle> out;
    const BezierPatchRecord& record = BezierPatches[patch];
    if (!record.m_pIndices)
        return out;
    // Entry 0 holds the number of indices and the strip follows it.
    const uint16_t* strip = record.m_pIndices + 1;
    const uint32_t n = record.m_pIndices[0];
    // Each index from the third on closes a triangle with the two before it, so 5 indices give up
    // to 3. Corners stay in strip order, so the winding alternates.
    for (uint32_t i = 2; i < n; ++i)
    {
        const uint16_t a = strip[i - 2], b = strip[i - 1], c = strip[i];
        if (a == b || b == c || a == c)
            continue;
        Triangle t;
        const uint16_t corners[3] = {a, b, c};
        for (int k = 0; k < 3; ++k)
        {
            const WorldVertex_t& v = record.m_pSampleVertices[corners[k]];
            t.p[k] = {v.x, v.y, v.z};
        }
        // Two corners at one position (a border sample shared by two grid positions) make no triangle.
        if (t.p[0] == t.p[1] || t.p[1] == t.p[2] || t.p[0] == t.p[2])
            continue;
        out.push_back(t);
    }
    return out;
}

} // namespace patchtest
