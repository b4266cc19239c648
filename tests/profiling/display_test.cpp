// The profiling pages, the chart, the warning icons and the debug switches.
#include <engine/Quelta.hpp>

#include <frame/qelcoreprofilingdisplay.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// The global service with its display hidden, chart and icons gone and the tables cleared after
// each test.
class ProfilingDisplay : public testing::Test
{
protected:
    // The tests share one global service, so whatever one leaves switched on would reach the next.
    // Some tests have already hidden the chart or the icons, and these calls then repeat that.
    void TearDown() override
    {
        QelProfiling_cl& profiling = Quelta::Profiling;
        profiling.Hide();
        profiling.HideChart();
        profiling.DisableProfilingIcons();
        profiling.DisplayFrameRate(0);
        if (overallPolygons)
            profiling.ToggleOverallPolygons();
        profiling.ResetProfilingMaxValues();
        ResetProfilingTables();
    }

    std::string Line(int index) const
    {
        const char* line = GetProfilingTextLine(index);
        return line ? line : "<none>";
    }

    // Set by a test that has switched the polygon line on. TearDown must know the state because it
    // can merely toggle: without this flag it would switch the line on after the tests that never
    // used it.
    bool overallPolygons = false;
};

struct Rgb
{
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Pixels lie row by row from the top, three bytes each with no padding: at width 64, x 63 and y 1
// give byte (64 + 63) * 3 = 381. Nothing is bounds-checked here, so a chart must be shown and x
// and y must lie inside it.
Rgb ChartPixel(const QelProfiling_cl& profiling, int x, int y)
{
    const uint8_t* pixel = profiling.GetChartPixels() + (size_t(y) * profiling.GetChartWidth() + x) * 3;
    return {pixel[0], pixel[1], pixel[2]};
}
} // namespace

TEST_F(ProfilingDisplay, PagesStepThroughTheGroups)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    const int groups = profiling.GetNumOfGroups();
    ASSERT_EQ(profiling.IsHidden(), 1);
    profiling.NextPage();
    EXPECT_EQ(profiling.GetCurrentPage(), 0);
    EXPECT_EQ(profiling.IsHidden(), 0);
    // Page 0 is open already, so groups - 1 steps reach the last page; one more closes the display
    // instead of wrapping round to page 0.
    for (int i = 1; i < groups; ++i)
        profiling.NextPage();
    EXPECT_EQ(profiling.GetCurrentPage(), groups - 1);
    profiling.NextPage();
    EXPECT_EQ(profiling.IsHidden(), 1);
    EXPECT_EQ(profiling.GetCurrentPage(), -1);

    profiling.PreviousPage();
    EXPECT_EQ(profiling.GetCurrentPage(), groups - 1);
    profiling.Hide();
    profiling.SetPage(5); // a hidden display opens at the first page
    EXPECT_EQ(profiling.GetCurrentPage(), 0);
    profiling.SetPage(5);
    EXPECT_EQ(profiling.GetCurrentPage(), 5);
    profiling.SetPage(unsigned(groups));
    EXPECT_EQ(profiling.GetCurrentPage(), 5);
    profiling.SetPage(0);
    profiling.PreviousPage();
    EXPECT_EQ(profiling.IsHidden(), 1);
}

TEST_F(ProfilingDisplay, ShowAndHideKeepTheMessageSettings)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    // Show replaces the message settings and Hide puts the earlier ones back, so known values go
    // in first. The fraction of the duration is lost on the way: 3.75 returns as 3.0.
    Quelta::Message.SetMaxNum(7);
    Quelta::Message.SetDuration(3.75f);
    profiling.Show();
    EXPECT_EQ(Quelta::Message.GetDuration(), 0.0f); // page lines never expire
    profiling.Hide();
    EXPECT_EQ(Quelta::Message.GetMaxNum(), 7);
    EXPECT_EQ(Quelta::Message.GetDuration(), 3.0f); // whole seconds
}

TEST_F(ProfilingDisplay, ThePageListsItsGroupsElements)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    // Table values are built as multiples of the measured cycles per millisecond, so the expected
    // milliseconds hold at whatever rate the counter runs.
    const uint64_t perMs = uint64_t(profiling.GetNumCyclesPerMS());
    profiling.NextPage(); // "main"
    // Element 256 is the whole frame and the base of the percentages: 5 ms of 20 ms gives the 25.0
    // % expected for 257. The tables are written directly, without running a timer.
    g_iProfilingCycleSums[256] = 20 * perMs;
    g_iProfilingCycleSums[257] = 5 * perMs;
    g_iProfilingCallCounts[257] = 3;
    g_iProfilingCycleSums[349] = 900;
    g_iProfilingCycleSums[350] = 400;
    profiling.UpdateProfilingDisplay();
    EXPECT_EQ(g_iProfilingCycleSums[351], 500u); // portalization: 349 minus 350
    ASSERT_EQ(GetProfilingTextLineCount(), 2 + 11);
    EXPECT_EQ(Line(0), "last frame: 20 ms");
    EXPECT_EQ(Line(1), "Group: main");
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "  overall rendering time : @300:%d @350:(5.0 ms, 25.0 %%, 3 calls); @500:max:5.0 ms",
                  int(5 * perMs / 1000));
    EXPECT_EQ(Line(3), expected);
    EXPECT_EQ(Line(12).rfind("render context switches : @300:0 @350:(0.0 ms, 0.0 %, 0 calls)", 0), 0u)
        << Line(12);

    // The maximum stays when the next frame is shorter.
    g_iProfilingCycleSums[257] = perMs;
    profiling.UpdateProfilingDisplay();
    // Updating the display does not clear the tables, so the 20 ms frame and the 3 calls still
    // stand: 1 ms of 20 ms is 5.0 %.
    EXPECT_NE(Line(3).find("(1.0 ms, 5.0 %, 3 calls); @500:max:5.0 ms"), std::string::npos) << Line(3);
}

TEST_F(ProfilingDisplay, TheFrameStepReadsThenClearsTheFrame)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    profiling.SetPage(0);
    Quelta::UpdateProfiling(); // element 256 starts here
    // These entries are written between the two steps because a step clears the tables; set before
    // the first one, they would be gone when the page is read.
    g_iProfilingCycleSums[257] = 123;
    g_iProfilingCallCounts[257] = 4;
    g_FrameState.m_iFrameTriangleCount = 77;
    Quelta::UpdateProfiling();
    // The page read the frame before the tables were cleared.
    EXPECT_NE(Line(3).find("4 calls"), std::string::npos) << Line(3);
    EXPECT_NE(Line(2).find("1 calls"), std::string::npos) << Line(2); // 256, stopped once
    EXPECT_EQ(g_iProfilingCycleSums[257], 0u);
    EXPECT_EQ(g_iProfilingCallCounts[257], 0u);
    EXPECT_EQ(g_iProfilingCallCounts[256], 0u);
    EXPECT_EQ(profiling.GetOverallPolygonCount(), 0);
    profiling.Hide();
}

TEST_F(ProfilingDisplay, StatusLinesWhileThePagesAreHidden)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    profiling.DisplayFrameRate(1);
    // Repeating the update shows that a frame replaces the previous text; if lines were appended,
    // the count would grow to 3.
    for (int frame = 0; frame < 3; ++frame)
    {
        profiling.UpdateProfilingDisplay();
        ASSERT_EQ(GetProfilingTextLineCount(), 1);
        EXPECT_EQ(Line(0).rfind("Current FrameRate: ", 0), 0u) << Line(0);
        EXPECT_EQ(Line(0).substr(Line(0).size() - 4), " fps");
    }
    profiling.ToggleFrameRate();
    profiling.ToggleOverallPolygons();
    overallPolygons = true;
    profiling.UpdateProfilingDisplay();
    ASSERT_EQ(GetProfilingTextLineCount(), 1);
    EXPECT_EQ(Line(0), "overall polygons: " + std::to_string(profiling.GetOverallPolygonCount()));
}

TEST_F(ProfilingDisplay, ChartSizesAndTheFrameRateBar)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    for (auto [asked, built] : {std::pair{1, 2}, {2, 2}, {3, 4}, {100, 128}, {1024, 1024}, {1025, 1025}})
        EXPECT_EQ(QelProfiling_cl::ChartSizeToPowerOfTwo(asked), built) << asked;
    profiling.ShowChartMS(257, 100, 50, 40, 10);
    EXPECT_EQ(profiling.GetChartWidth(), 128);
    EXPECT_EQ(profiling.GetChartHeight(), 64);
    EXPECT_EQ(profiling.IsHidden(), 0);

    // Height 64, maximum 60: a 10 ms frame is 100 fps, cut to 60, which fills all 64 rows.
    profiling.ShowChartFPS(64, 64, 60, 1000);
    ASSERT_EQ(profiling.GetChartWidth(), 64);
    ASSERT_NE(profiling.GetChartMask(), nullptr);
    g_iProfilingCycleSums[256] = 10 * uint64_t(profiling.GetNumCyclesPerMS());
    profiling.UpdateProfilingChart();
    // The newest sample is drawn in the rightmost column, 63. Green changes along the bar, so the
    // loop compares red and blue alone.
    for (int y = 0; y < 64; ++y)
    {
        const Rgb pixel = ChartPixel(profiling, 63, y);
        EXPECT_EQ(pixel.r, 255) << "row " << y;
        EXPECT_EQ(pixel.b, 0) << "row " << y;
    }
    EXPECT_EQ(ChartPixel(profiling, 63, 63), (Rgb{255, 0xFF, 0})); // the ramp starts at full green
    EXPECT_EQ(ChartPixel(profiling, 62, 10), (Rgb{0, 0, 170}));    // the rest is background

    // A 25 ms frame is 40 fps: 42 rows of bar, the column scrolls left by one.
    g_iProfilingCycleSums[256] = 25 * uint64_t(profiling.GetNumCyclesPerMS());
    profiling.UpdateProfilingChart();
    EXPECT_EQ(ChartPixel(profiling, 62, 0).r, 255);
    // 40 / 60 * 64 is 42.67, cut to 42 rows counted up from row 63: row 22 is the top of the bar
    // and row 21 is background.
    EXPECT_EQ(ChartPixel(profiling, 63, 63 - 41).r, 255);
    EXPECT_EQ(ChartPixel(profiling, 63, 63 - 42), (Rgb{0, 0, 170}));
}

TEST_F(ProfilingDisplay, ChartGridLines)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    // Scale 64 / 40 = 1.6: a grid line every 16 rows from the bottom.
    profiling.ShowChartMS(257, 128, 64, 40, 10);
    int gridRows = 0;
    for (int y = 0; y < 64; ++y)
        if (ChartPixel(profiling, 0, y) == (Rgb{200, 200, 200}))
        {
            ++gridRows;
            // A line takes a row of its own after 16 clear ones, which makes the period 17: 63 - y
            // is 16, 33 and 50, so the lines are rows 47, 30 and 13. The next would need 67,
            // beyond the 64 rows.
            EXPECT_EQ((63 - y) % 17, 16) << y;
        }
    EXPECT_EQ(gridRows, 3);
}

TEST_F(ProfilingDisplay, ChartKeysKeepTheShownSize)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    // With no chart shown, the first step lands on slot 0 and takes the size given here; the next
    // call has no arguments and keeps 256 by 32.
    profiling.NextChartMS(256, 32, 20, 5);
    ASSERT_EQ(profiling.GetChartCursor(), 0);
    profiling.NextChartMS();
    EXPECT_EQ(profiling.GetChartCursor(), 1);
    EXPECT_EQ(profiling.GetChartWidth(), 256);
    EXPECT_EQ(profiling.GetChartHeight(), 32);
    // The other kind shows the same element with its own defaults.
    profiling.NextChartPC();
    EXPECT_EQ(profiling.GetChartCursor(), 1);
    EXPECT_EQ(profiling.GetChartKind(), 3);
    EXPECT_EQ(profiling.GetChartWidth(), 128);
    profiling.PreviousChartPC();
    EXPECT_EQ(profiling.GetChartCursor(), 0);
    profiling.PreviousChartPC();
    EXPECT_EQ(profiling.GetChartCursor(), -1);
    EXPECT_EQ(profiling.GetChartMask(), nullptr);
    // Backward from none starts at the last flagged record.
    profiling.PreviousChartPC();
    EXPECT_EQ(profiling.GetElementID(profiling.GetChartCursor(), nullptr), 630);
}

TEST_F(ProfilingDisplay, RemovingTheChartsElementHidesTheChart)
{
    // A separate service object, so that removing element 4 leaves the global registry, which
    // other tests read, as it was.
    QelProfiling_cl profiling;
    profiling.ShowChartMS(4, 64, 32, 10, 5);
    ASSERT_NE(profiling.GetChartMask(), nullptr);
    profiling.RemoveElement(4);
    EXPECT_EQ(profiling.GetChartMask(), nullptr);
    EXPECT_EQ(profiling.GetChartPixels(), nullptr);
}

TEST_F(ProfilingDisplay, IconsFollowTheirThresholds)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    profiling.EnableProfilingIcons();
    profiling.EnableProfilingIcons(); // once
    ASSERT_TRUE(g_ProfilingIcons.bCreated);
    const float x[] = {32, 80, 128, 176, 224};
    for (int i = 0; i < PROFILINGICON_COUNT; ++i)
    {
        QelScreenMask_cl* mask = g_ProfilingIcons.pMasks[i];
        ASSERT_NE(mask, nullptr);
        float px = 0, py = 0;
        mask->GetPos(px, py);
        EXPECT_EQ(px, x[i]);
        EXPECT_EQ(py, 32.0f);
        float width = 0, height = 0;
        mask->GetTargetSize(width, height);
        EXPECT_EQ(width, 32.0f);
        EXPECT_EQ(height, 32.0f);
        EXPECT_FALSE(mask->IsVisible());
    }
    EXPECT_TRUE(profiling.IsProfilingEnabled()); // the fill-rate icon reads element 352

    QelScreenMask_cl* fill = g_ProfilingIcons.pMasks[PROFILINGICON_FILLRATE];
    // The two sums differ by one cycle and fall on either side of the limit. The second update
    // also proves that a visible icon goes away again.
    g_iProfilingCycleSums[352] = 501000;
    profiling.UpdateProfilingIcons();
    EXPECT_TRUE(fill->IsVisible());
    g_iProfilingCycleSums[352] = 500999;
    profiling.UpdateProfilingIcons();
    EXPECT_FALSE(fill->IsVisible());

    QelScreenMask_cl* fastMem = g_ProfilingIcons.pMasks[PROFILINGICON_FASTMEMCACHE];
    g_iFastGeomFailuresThisFrame = 1;
    profiling.UpdateProfilingIcons();
    EXPECT_TRUE(fastMem->IsVisible());
    g_iFastGeomFailuresThisFrame = 0;

    // A limit of -1 lies below a count of 0, so the icon shows even when nothing has been drawn.
    profiling.SetProfilingIconMaxTriangles(-1);
    profiling.UpdateProfilingIcons();
    EXPECT_TRUE(g_ProfilingIcons.pMasks[PROFILINGICON_TRIANGLES]->IsVisible());
    profiling.SetProfilingIconMaxTriangles(20000);

    profiling.DisableProfilingIcons();
    EXPECT_FALSE(g_ProfilingIcons.bCreated);
    for (QelScreenMask_cl* mask : g_ProfilingIcons.pMasks)
        EXPECT_EQ(mask, nullptr);
    EXPECT_FALSE(profiling.IsProfilingEnabled());
}

TEST_F(ProfilingDisplay, DebugSwitches)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    const bool allowed = profiling.GetAllowDebugConsole();
    // Just the value 1 allows the console; other non-zero values such as 2 and -1 read back as
    // false.
    for (auto [value, expected] : {std::pair{1, true}, {0, false}, {2, false}, {-1, false}})
    {
        profiling.SetAllowDebugConsole(value);
        EXPECT_EQ(profiling.GetAllowDebugConsole(), expected) << value;
    }
    profiling.SetAllowDebugConsole(allowed);

    const uint32_t flags = g_RendererCore.iShadowDebugFlags;
    profiling.SetDebugRenderFlags(0x280);
    // The triangle counts use bit 0 alone: 0x280 becomes 0x281 and returns to 0x280, with the
    // other bits kept.
    profiling.ShowObjectTriangleCounts(1);
    EXPECT_EQ(g_RendererCore.iShadowDebugFlags, 0x281u);
    profiling.ToggleObjectTriangleCounts();
    EXPECT_EQ(g_RendererCore.iShadowDebugFlags, 0x280u);
    profiling.ToggleObjectTriangleCounts();
    profiling.ShowObjectTriangleCounts(0);
    EXPECT_EQ(g_RendererCore.iShadowDebugFlags, 0x280u);
    g_RendererCore.iShadowDebugFlags = flags;

    FastMemCacheEval_t* eval = profiling.EvaluateFastMemCache();
    EXPECT_EQ(eval, &g_FastMemCacheEval);
}
