/*
 * Puts a started core into a known state for heightfield tests and turns the resulting geometry
 * back into integer grid triangles that can be checked exactly. SetUp saves the global settings,
 * overrides them and allocates empty world tables; AfterCoreStop writes the saved values back. A
 * test then makes a heightmap from a height function, adds fields over it, and prepares them for a
 * frame. The triangle readers convert render data or decoded levels to heightmap coordinates,
 * which the crack check takes as plain lists, so triangles of adjoining fields can be joined and
 * tested together.
 */
#include "heightfieldworld.hpp"

#include "heightfieldprimitive.hpp"

#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <engine/qelapisurface.hpp>

#include <cmath>
#include <map>
#include <set>

namespace hftest
{
int HeightfieldTest::s_iRenderFlags = 0x1000;

std::vector<uint8_t> Texels8(int width, int height, const std::function<int(int, int)>& value)
{
    std::vector<uint8_t> texels(size_t(width) * size_t(height));
    // Rows are stored one after another without padding. The cast keeps the low 8 bits, so a value
    // function has to stay within 0..255 or its heights wrap.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            texels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(value(x, y));
    return texels;
}

std::vector<uint8_t> Texels16(int width, int height, const std::function<int(int, int)>& value)
{
    std::vector<uint8_t> texels(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const int v = value(x, y);
            // Low byte first: 0x7F40 is stored as 0x40, 0x7F.
            texels[2 * (size_t(y) * size_t(width) + size_t(x))] = uint8_t(v);
            texels[2 * (size_t(y) * size_t(width) + size_t(x)) + 1] = uint8_t(v >> 8);
        }
    return texels;
}

void HeightfieldTest::SetUp()
{
    qtest::StartedCoreTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be tested
    // here before the core's globals are touched.
    if (HasFatalFailure())
        return;
    // The saves come before the first override below; a setting read after its override would be
    // "restored" to the test's value.
    m_bSavedOption = g_RendererCore.bHeightfieldsOption;
    m_bSavedLimit = g_RendererCore.bRenderCacheSwitch;
    m_iSavedDetail = g_RendererCore.iHeightfieldDetail;
    m_iSavedZScale = g_CoreView.iZScaleX;
    m_iSavedRenderBudget = g_iRenderCacheBudget[RENDERCACHE_HEIGHTFIELD];
    m_bSavedBudgetsInitialized = g_bRenderCacheBudgetsInitialized;
    m_iSavedTessBudget = TesselationCacheBudget;
    m_iSavedLimitChanges = HeightfieldLevelChangeLimit;
    m_pSavedFlags = g_MainContextHooks.pfnGetCurrentRenderFlags;
    for (int i = 0; i < 3; ++i)
        m_fSavedCamera[i] = g_CoreView.fCameraPosition[i];
    g_RendererCore.bHeightfieldsOption = 1;
    g_RendererCore.bRenderCacheSwitch = 0;
    g_RendererCore.iHeightfieldDetail = 4;
    g_CoreView.iZScaleX = 256;
    g_bRenderCacheBudgetsInitialized = true;
    g_iRenderCacheBudget[RENDERCACHE_HEIGHTFIELD] = 16 * 1024 * 1024;
    TesselationCacheBudget = 524288;
    HeightfieldLevelChangeLimit = 255;
    // The flags are static and keep what an earlier test left in them, so they are reset for each
    // test.
    s_iRenderFlags = 0x1000;
    // The hook is a plain function pointer, so the lambda can't capture the fixture and reads the
    // static instead. A test may therefore change s_iRenderFlags at any time, and the next call
    // reports the new value.
    g_MainContextHooks.pfnGetCurrentRenderFlags = [] { return s_iRenderFlags; };
    AllocateWorld(8);
}

void HeightfieldTest::AfterCoreStop()
{
    // These globals outlive the fixture. Each setting overridden in SetUp needs its counterpart
    // here, or it leaks into the tests that follow.
    g_RendererCore.bHeightfieldsOption = m_bSavedOption;
    g_RendererCore.bRenderCacheSwitch = m_bSavedLimit;
    g_RendererCore.iHeightfieldDetail = m_iSavedDetail;
    g_CoreView.iZScaleX = m_iSavedZScale;
    g_iRenderCacheBudget[RENDERCACHE_HEIGHTFIELD] = m_iSavedRenderBudget;
    g_bRenderCacheBudgetsInitialized = m_bSavedBudgetsInitialized;
    TesselationCacheBudget = m_iSavedTessBudget;
    HeightfieldLevelChangeLimit = m_iSavedLimitChanges;
    g_MainContextHooks.pfnGetCurrentRenderFlags = m_pSavedFlags;
    for (int i = 0; i < 3; ++i)
        g_CoreView.fCameraPosition[i] = m_fSavedCamera[i];
}

void HeightfieldTest::AllocateWorld(uint32_t heightfields)
{
    // Dropping the old tables first lets a test call this again for another number of fields.
    // Vertex and heightfield numbers from before the call are void afterwards.
    FreeWorldTables();
    ASSERT_TRUE(AllocatePrimitiveData(64 + 16));
    // Four corners per field plus 16 spare: 8 fields get 48 vertices. AddVertex does no bounds
    // check, so tests that add vertices of their own live off this spare room.
    ASSERT_TRUE(AllocateWorldVertices(4 * heightfields + 16));
    ASSERT_TRUE(AllocateVertexReferences(5 * heightfields + 16));
    ASSERT_TRUE(AllocateSurfaces(2));
    ASSERT_TRUE(AllocateHeightfields(heightfields + 16));
    WorldTableCounts[WTC_HEIGHTFIELDS] = heightfields;
    SurfaceCounter = 2;
    WorldSurfaces[2].m_iLightingMode = 2;
    NumOfWorldPolys = 0;
    VertexCounter = 0;
    VertexRefCounter = 1;
    HeightfieldCount = 0;
}

uint32_t HeightfieldTest::AddVertex(const Vec3& p)
{
    // Incremented before use, so the first vertex is number 1. Number 0 stays free to mean "not
    // yet made" in FieldDesc::cornerVertex.
    const uint32_t v = ++VertexCounter;
    VertexPos[v] = VVertex3f(p.x, p.y, p.z);
    return v;
}

int HeightfieldTest::AddHeightfield(FieldDesc& desc, VTextureObject* heightmap)
{
    // Only corners still at 0 get a new vertex, and the numbers are written back into desc.
    // Corners that already have a number keep it, which is how two fields come to share vertices.
    for (int k = 0; k < 4; ++k)
        if (!desc.cornerVertex[k])
            desc.cornerVertex[k] = AddVertex(desc.corner[k]);
    const uint32_t p = qtest::AddHeightfieldPrimitive(desc.cornerVertex, desc.type == 141 ? 2 : 1, desc.type);
    const int32_t origin[2] = {desc.rect[0], desc.rect[1]}, end[2] = {desc.rect[2], desc.rect[3]};
    const uint32_t heightfield =
        CreateHeightfield(p, desc.heightScale, desc.fixedStep, desc.lodBias, heightmap, origin, end,
                          desc.texCoords, desc.fixedLod, 0, 0, desc.halfResolution, 0, desc.buildNow);
    // Links the primitive back to its heightfield; the table holds 16-bit entries, so the number
    // must fit in int16_t.
    PrimPatchIndex[p] = int16_t(heightfield);
    return int(heightfield);
}

FieldDesc HeightfieldTest::RightOf(const FieldDesc& left)
{
    FieldDesc right;
    right.corner[0] = {64, 0, 0}, right.corner[1] = {64, 64, 0}, right.corner[2] = {128, 64, 0},
    right.corner[3] = {128, 0, 0};
    // The left field's corners 3 (64,0) and 2 (64,64) become corners 0 and 1 here. `left` must
    // already have gone through AddHeightfield: before that its numbers are 0, and the new field
    // would get separate vertices at the same positions.
    right.cornerVertex[0] = left.cornerVertex[3];
    right.cornerVertex[1] = left.cornerVertex[2];
    // Grid column 16 belongs to both fields, so their border points have equal coordinates. The
    // rows stay at the default 0..16.
    right.rect[0] = 16, right.rect[2] = 32;
    return right;
}

VTextureObject* HeightfieldTest::Heightmap8(const std::string& name, int width, int height,
                                            const std::function<int(int, int)>& value, bool wrapped)
{
    return qtest::MakeHeightmapTexture(name.c_str(), width, height, 1, Texels8(width, height, value),
                                       wrapped);
}

void HeightfieldTest::NextFrame()
{
    ++g_FrameState.m_iFrameCounter;
    AdvanceCacheFrame(1);
    HeightfieldLevelChangeCount = 0;
}

void HeightfieldTest::SetCamera(float x, float y, float z)
{
    g_CoreView.fCameraPosition[0] = x;
    g_CoreView.fCameraPosition[1] = y;
    g_CoreView.fCameraPosition[2] = z;
}

void HeightfieldTest::Prepare(int heightfield)
{
    SelectHeightfieldLod(heightfield);
    BuildHeightfieldRenderCache(heightfield);
}

std::vector<HeightfieldTest::GridTriangle> HeightfieldTest::RenderTriangles(int heightfield)
{
    std::vector<GridTriangle> out;
    const HeightfieldRecord& record = Heightfields[heightfield];
    if (!record.triangleIndices || !record.gridCoords)
        return out;
    // Written as t + 2 < indexCount because the count is unsigned: indexCount - 2 would wrap for
    // an empty list.
    for (uint32_t t = 0; t + 2 < record.indexCount; t += 3)
    {
        GridTriangle triangle;
        for (int k = 0; k < 3; ++k)
        {
            // gridCoords holds two floats per vertex; rounding them to integers lets corners be
            // compared exactly.
            const uint16_t v = record.triangleIndices[t + uint32_t(k)];
            triangle.p[k] = {int32_t(std::lround(record.gridCoords[2 * v])),
                             int32_t(std::lround(record.gridCoords[2 * v + 1]))};
        }
        out.push_back(triangle);
    }
    return out;
}

std::vector<HeightfieldTest::GridTriangle> HeightfieldTest::LevelTriangles(int heightfield)
{
    std::vector<GridTriangle> out;
    const HeightfieldRecord& record = Heightfields[heightfield];
    // currentLod indexes triangleCount below, so a value outside the levels has to be turned away
    // first.
    if (!record.levelTriangles || record.currentLod >= HEIGHTFIELD_LEVELS)
        return out;
    // Points per row, one more than the steps: columns 0..16 give 17. Point number 20 is then
    // column 20 % 17 = 3, row 20 / 17 = 1, and in a field starting at column 16 it becomes (19,
    // 1).
    const int32_t row = record.gridRect[2] - record.gridRect[0] + 1;
    for (uint32_t t = 0; t < record.triangleCount[record.currentLod]; ++t)
    {
        GridTriangle triangle;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t n = record.levelTriangles[3 * t + uint32_t(k)];
            triangle.p[k] = {record.gridRect[0] + int32_t(n % uint32_t(row)),
                             record.gridRect[1] + int32_t(n / uint32_t(row))};
        }
        out.push_back(triangle);
    }
    return out;
}

namespace
{
using Point = std::array<int32_t, 2>;

// True when p lies strictly between a and b on their segment.
bool StrictlyInside(Point a, Point b, Point p)
{
    // Zero when the three points are collinear. For a = (0,0), b = (4,2), p = (2,1) it is 4 * 1 -
    // 2 * 2 = 0.
    const int64_t cross = int64_t(b[0] - a[0]) * (p[1] - a[1]) - int64_t(b[1] - a[1]) * (p[0] - a[0]);
    if (cross != 0 || p == a || p == b)
        return false;
    // Collinear points may still lie beyond the ends: (6,3) also gives 0 for that segment, but its
    // x exceeds 4.
    return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
           p[1] <= std::max(a[1], b[1]);
}
} // namespace

// Three checks complement each other. The area alone would miss a gap offset by an equal overlap,
// which the edge counts expose; the corner test names the point where a long edge meets two
// shorter ones.
void ExpectCrackFree(const std::vector<HeightfieldTest::GridTriangle>& triangles, int32_t x0, int32_t y0,
                     int32_t x1, int32_t y1)
{
    std::map<std::pair<Point, Point>, int> edges;
    std::set<Point> corners;
    int64_t twiceArea = 0;
    for (const auto& t : triangles)
    {
        // Twice the area keeps the sum in integers, and the absolute value makes winding
        // irrelevant. A 16 x 16 rectangle expects 512.
        twiceArea += std::llabs(int64_t(t.p[1][0] - t.p[0][0]) * (t.p[2][1] - t.p[0][1]) -
                                int64_t(t.p[2][0] - t.p[0][0]) * (t.p[1][1] - t.p[0][1]));
        for (int k = 0; k < 3; ++k)
        {
            Point a = t.p[k], b = t.p[(k + 1) % 3];
            corners.insert(a);
            // Neighbouring triangles may run along their common edge in opposite directions;
            // ordering the ends gives both the same key.
            if (b < a)
                std::swap(a, b);
            ++edges[{a, b}];
        }
    }
    EXPECT_EQ(twiceArea, 2 * int64_t(x1 - x0) * (y1 - y0)) << "the triangles cover the grid once";
    for (const auto& [edge, count] : edges)
    {
        const auto& [a, b] = edge;
        // An edge counts as border only if it runs along one of the rectangle's sides; one that
        // merely touches a side with an end is interior and needs two triangles.
        const bool border =
            (a[0] == b[0] && (a[0] == x0 || a[0] == x1)) || (a[1] == b[1] && (a[1] == y0 || a[1] == y1));
        if (border)
            EXPECT_EQ(count, 1) << "(" << a[0] << "," << a[1] << ")-(" << b[0] << "," << b[1] << ")";
        else
            EXPECT_EQ(count, 2) << "(" << a[0] << "," << a[1] << ")-(" << b[0] << "," << b[1] << ")";
        // Tests each distinct edge against all corners, so the cost grows with their product; this
        // suits small test grids.
        for (const Point& p : corners)
            EXPECT_FALSE(StrictlyInside(a, b, p)) << "T-junction at (" << p[0] << "," << p[1] << ")";
    }
}

int Rough(int x, int y)
{
    // Unsigned arithmetic wraps by definition, so the heights repeat exactly from run to run. The
    // remainder is 0..60: (0,0) gives 100, (1,0) gives 121 and (0,1) gives 160.
    return 100 + int((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) % 61u);
}

} // namespace hftest
