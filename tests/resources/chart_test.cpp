// The resource memory chart: pixels, scroll, auto-scale, legend, labels and the hot key.
#include "messagecapture.hpp"
#include "testresource.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapiscreenmask.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One call of the print callback, kept so that tests can check the position and the words of each
// text.
struct PrintedText
{
    int font, x, y;
    std::string text;
};

// The three callbacks below receive no user pointer, so they share their state with the tests
// through these globals. SetUp resets them, since a test may leave them changed.
std::vector<PrintedText> g_printed;
bool g_bVideo = true;
bool g_bContext = true;

bool VideoIsSet()
{
    return g_bVideo;
}
bool ContextSize(int* width, int* height)
{
    *width = 1024;
    *height = 768;
    // The size is filled in even when the answer is false, so a caller that ignores the result
    // still computes with 1024 x 768.
    return g_bContext;
}
void RecordPrint(int font, int x, int y, const char* text)
{
    g_printed.push_back({font, x, y, text});
}

// Returns the first exact match, or null. The pointer leads into g_printed, so it is good only
// until the next print or the next Draw, which clears the list.
const PrintedText* FindText(const std::string& text)
{
    for (const PrintedText& printed : g_printed)
        if (printed.text == text)
            return &printed;
    return nullptr;
}

constexpr VColorRef kBackground(0, 0, 0, 100);
// The background with 40 less alpha: 100 - 40 = 60.
constexpr VColorRef kGrid(0, 0, 0, 60);

// Registers three managers whose order fixes their slots: textures 0, models 1, empty 2. Tests
// compare m_iChartManager with these numbers, where -1 means all managers.
class Chart : public testing::Test
{
protected:
    void SetUp() override
    {
        g_printed.clear();
        g_bVideo = true;
        g_bContext = true;
        // The screen output is static, shared by every CoreResourceSystem, so the earlier one is
        // saved here and put back in TearDown.
        m_previousOutput = CoreResourceSystem::GetScreenOutput();
        CoreResourceSystem::SetScreenOutput({VideoIsSet, ContextSize, RecordPrint});
        m_system.RegisterManager(&m_textures, VColorRef(255, 0, 0), false);
        m_system.RegisterManager(&m_models, VColorRef(0, 0, 255), false);
        m_system.RegisterManager(&m_empty, VColorRef(0, 255, 0), false);
    }
    void TearDown() override
    {
        // The chart objects go first, because their textures can be purged only once the masks no
        // longer use them.
        m_system.DeleteResourceChartObjects();
        m_system.UnregisterAllManagers();
        CoreResourceSystem::SetScreenOutput(m_previousOutput);
        // The chart's masks made textures: the legend's plain white one and the chart's own.
        g_TextureManager.ReleaseSpecialTextures();
        g_TextureManager.PurgeUnusedTextures();
    }

    // A loaded resource of that many bytes.
    static void Hold(VResourceManager& manager, int64_t bytes)
    {
        // No pointer is kept and nothing here takes a reference, so the resource is reached
        // through its manager and goes when that manager purges unused resources. It must be
        // loaded for its bytes to count in the chart.
        auto* resource = new TestResource(&manager, "r", bytes);
        resource->EnsureLoaded();
    }

    // Row 0 is the top row in memory and each row has 512 texels, so a height y above the bottom
    // is row 255 - y.
    VColorRef Pixel(int x, int row) { return m_system.m_spProfileBitmap->GetPixelData()[row * 512 + x]; }
    // The column drawn last. The position counts down as the chart scrolls, so the column moves
    // right: position 0 is column 511, 511 is column 0 and 510.5 is column 1.
    int Column() const { return 511 - int(m_system.m_fChartPosition); }
    void Draw(float seconds)
    {
        // Emptied before each frame, so FindText sees only the texts of the latest draw.
        g_printed.clear();
        m_system.DrawResourceChart(seconds);
    }

    ResourceScreenOutput_t m_previousOutput{};
    QelResourceManager_cl m_textures{"ChartTextures"};
    QelResourceManager_cl m_models{"ChartModels"};
    QelResourceManager_cl m_empty{"ChartEmpty"};
    // Declared last and therefore destroyed first, while the managers it was given still exist.
    CoreResourceSystem m_system;
};

TEST_F(Chart, ShowingCreatesTheObjects)
{
    m_system.ShowProfilingChart(1, nullptr);
    ASSERT_NE(m_system.m_spProfileBitmap.Get(), nullptr);
    ASSERT_NE(m_system.m_pProfilingMask, nullptr);
    ASSERT_NE(m_system.m_pLegendMask, nullptr);
    EXPECT_STREQ(m_system.m_spProfileBitmap->GetFilename(), "<ProfilingChart>");
    EXPECT_EQ(m_system.m_spProfileBitmap->GetWidth(), 512);
    QelScreenMask_cl* mask = m_system.m_pProfilingMask;
    // The mask points at the bitmap's own texels and holds no copy, so the bitmap has to live as
    // long as the mask.
    EXPECT_EQ(mask->GetSourcePixels(), m_system.m_spProfileBitmap->GetPixelData());
    EXPECT_EQ(mask->GetBitsPerPixel(), 32);
    float x = 0, y = 0;
    mask->GetPos(x, y);
    // (1024 - 512 - 160) * 0.5 = 176, and below (768 - 256) * 0.2 = 102.4. The label and legend
    // positions in the later test build on these two.
    EXPECT_FLOAT_EQ(x, (1024 - 512 - 160) * 0.5f);
    EXPECT_FLOAT_EQ(y, (768 - 256) * 0.2f);
    int wrapU = 0, wrapV = 0;
    mask->GetWrapping(wrapU, wrapV);
    // Wrapping is on across and off downwards, because only the horizontal texture position
    // scrolls past the bitmap's edge.
    EXPECT_EQ(wrapU, 1);
    EXPECT_EQ(wrapV, 0);
    EXPECT_EQ(mask->GetFiltering(), 0);
    EXPECT_EQ(mask->GetTransparencyType(), QEL_TRANSP_ALPHA);
    EXPECT_FLOAT_EQ(mask->GetTransparencyAlpha(), 1.0f);
    EXPECT_FALSE(mask->GetUseOpenGLTexelShift());
    EXPECT_TRUE(mask->IsVisible());
    EXPECT_EQ(m_system.m_pLegendMask->GetFrameLists(), &m_system.m_LegendFrameList);
    // One mask for the chart and one for the legend. The count covers every screen mask in the
    // program, so a mask left over from another test would break it.
    EXPECT_EQ(QelScreenMask_cl::ElementManagerGetUsedCount(), 2u);

    // Hiding keeps both masks, unlike the world unload below, which deletes them.
    m_system.SetResourceChartVisible(false);
    EXPECT_FALSE(mask->IsVisible());
    EXPECT_FALSE(m_system.m_pLegendMask->IsVisible());

    // A world unload drops the objects; the next world load brings them back while shown.
    m_system.SetResourceChartVisible(true);
    m_system.UnloadWorld();
    EXPECT_EQ(m_system.m_pProfilingMask, nullptr);
    EXPECT_EQ(m_system.m_spProfileBitmap.Get(), nullptr);
    EXPECT_EQ(QelScreenMask_cl::ElementManagerGetUsedCount(), 0u);
    m_system.NewWorldLoaded();
    EXPECT_NE(m_system.m_pProfilingMask, nullptr);
}

TEST_F(Chart, NoObjectsWithoutAVideoModeOrContext)
{
    g_bVideo = false;
    m_system.ShowProfilingChart(1, nullptr);
    EXPECT_EQ(m_system.m_spProfileBitmap.Get(), nullptr);
    qtest::MessageCapture capture;
    // The chart still counts as shown although nothing was created, so the update tries to draw it
    // and asserts on each object it misses.
    m_system.UpdateResourceSystem(0.1f);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "m_spProfileBitmap"));
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "m_pProfilingMask"));

    capture.Clear();
    g_bVideo = true;
    g_bContext = false;
    // With a video mode set, showing the chart again creates what was missing. The lost context is
    // asserted but does not stop the creation.
    m_system.SetResourceChartVisible(true);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "pContext != 0"));
    EXPECT_NE(m_system.m_pProfilingMask, nullptr);
}

TEST_F(Chart, ColumnStacksTheManagersBottomUp)
{
    // The scale starts at 4096 bytes per pixel, so textures fill heights 0 to 9 and models the
    // five above them, 10 to 14. Height 15 is already background.
    Hold(m_textures, 10 * 4096);
    Hold(m_models, 5 * 4096);
    m_system.ShowProfilingChart(1, nullptr);
    Draw(0.05f);
    EXPECT_FLOAT_EQ(m_system.m_fChartPosition, 0.0f) << "the redraw restarts the scroll";
    const int x = Column();
    ASSERT_EQ(x, 511);
    // y counts from the bottom row (row 255); grid rows (y multiple of 32) lose 40 of alpha.
    EXPECT_EQ(Pixel(x, 255), VColorRef(255, 0, 0, 215));
    EXPECT_EQ(Pixel(x, 254), VColorRef(255, 0, 0, 255));
    EXPECT_EQ(Pixel(x, 255 - 9), VColorRef(255, 0, 0, 255));
    EXPECT_EQ(Pixel(x, 255 - 10), VColorRef(0, 0, 255, 255));
    EXPECT_EQ(Pixel(x, 255 - 14), VColorRef(0, 0, 255, 255));
    EXPECT_EQ(Pixel(x, 255 - 15), kBackground);
    // A drawn column counts its grid from the bottom, so height 32 is memory row 223. The cleared
    // area counts from the top, where the nearest line is row 224.
    EXPECT_EQ(Pixel(x, 255 - 32), kGrid);
    // The cleared area: grid on memory rows that are multiples of 32.
    EXPECT_EQ(Pixel(100, 0), kGrid);
    EXPECT_EQ(Pixel(100, 1), kBackground);
    EXPECT_EQ(Pixel(100, 224), kGrid);

    // One manager: its band alone, from the bottom.
    m_system.SelectResourceChartManager(&m_models);
    Draw(0.05f);
    EXPECT_EQ(Pixel(Column(), 255 - 4), VColorRef(0, 0, 255, 255));
    EXPECT_EQ(Pixel(Column(), 255 - 5), kBackground);
}

TEST_F(Chart, AFreeSlotBetweenManagersIsPassedOver)
{
    Hold(m_textures, 4 * 4096);
    Hold(m_empty, 4 * 4096);
    // Leaves slot 1 free without moving m_empty down from slot 2, so the drawing has to step over
    // a hole.
    m_system.UnregisterManager(&m_models);
    m_system.ShowProfilingChart(1, nullptr);
    Draw(0.05f);
    EXPECT_EQ(Pixel(511, 255 - 3), VColorRef(255, 0, 0, 255));
    EXPECT_EQ(Pixel(511, 255 - 4), VColorRef(0, 255, 0, 255));
    EXPECT_EQ(Pixel(511, 255 - 8), kBackground);
    // A shown slot that is free draws all managers.
    m_system.m_iChartManager = 1;
    Draw(0.05f);
    // 2 * 4 * 4096 = 32768 bytes, which is 32.0 KB.
    EXPECT_TRUE(FindText("Overall : Resources:2 Loaded:2 Memory:32.0 KB"));
}

TEST_F(Chart, ScrollMovesAtMostOneColumnPerFrame)
{
    m_system.ShowProfilingChart(1, nullptr);
    Draw(0.016f);
    // The chart scrolls 20 columns a second, so 0.2 s would be 4 columns but is limited to 1, as a
    // larger step would leave undrawn columns behind. From 0 the position wraps round to 511.
    Draw(0.2f);
    EXPECT_FLOAT_EQ(m_system.m_fChartPosition, 511.0f) << "moved by 1.0, not 4.0";
    EXPECT_EQ(Column(), 0);
    Draw(0.025f);
    EXPECT_FLOAT_EQ(m_system.m_fChartPosition, 510.5f);
    const QelMaskFrame_t& frame = m_system.m_ChartFrame;
    // The frame starts at texel 2.5 and is 512 wide, so it runs past the bitmap's right edge and
    // relies on the horizontal wrapping.
    EXPECT_FLOAT_EQ(frame.fTexX, 512.0f - 510.5f + 1.0f);
    EXPECT_FLOAT_EQ(frame.fTexWidth, 512.0f);
    EXPECT_FLOAT_EQ(frame.fWidth, 512.0f);
    EXPECT_EQ(m_system.m_pProfilingMask->GetFrameLists(), &m_system.m_ChartFrameList);
    Draw(-1.0f);
    EXPECT_FLOAT_EQ(m_system.m_fChartPosition, 510.5f) << "a negative frame time does not scroll back";
}

TEST_F(Chart, ALowBarHalvesTheScaleEveryFrameAfterThreeSeconds)
{
    Hold(m_textures, 10 * 4096); // 10 pixels at 4096 bytes per pixel
    m_system.ShowProfilingChart(1, nullptr);
    for (int frame = 0; frame < 3; ++frame)
        Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 4096) << "exactly 3 s is not more than 3 s";
    // The fourth second passes the limit, and 10 pixels at 4096 become 20 at 2048. That is no
    // longer low, so the next frame leaves the scale alone.
    Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 2048) << "20 pixels now";
    Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 2048);

    m_textures.PurgeUnusedResources(); // nothing left: halves on every frame down to 1
    // From 2048 it takes 11 halvings to reach 1, so 20 frames also show that the scale stays at 1
    // and does not fall to 0.
    for (int frame = 0; frame < 20; ++frame)
        Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 1);
}

TEST_F(Chart, AHighBarDoublesTheScaleUntilItDrops)
{
    // 236 pixels of the 256 at the starting scale, which counts as too high. One doubling brings
    // the bar down to 118.
    Hold(m_textures, 236 * 4096);
    m_system.ShowProfilingChart(1, nullptr);
    for (int frame = 0; frame < 3; ++frame)
        Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 4096);
    Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 8192);
    // The scale change clears the bitmap (the column of the second frame is gone) and keeps the
    // position: the fourth frame's column shows the bar at its new height.
    EXPECT_EQ(Pixel(0, 155), kBackground);
    // Four draws put the position at 0, 511, 510 and 509, and 511 - 509 = 2.
    EXPECT_EQ(Column(), 2);
    EXPECT_EQ(Pixel(2, 255 - 100), VColorRef(255, 0, 0, 255));
    EXPECT_EQ(Pixel(2, 255 - 118), kBackground);
    Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 8192);

    Hold(m_textures, int64_t(1) << 40); // far above any scale: stops short of overflowing
    // Even at 1 << 30 the bar would be over 1024 pixels, so only the range of int ends the
    // doubling. From 8192 that takes 17 of the 40 frames.
    for (int frame = 0; frame < 40; ++frame)
        Draw(1.0f);
    EXPECT_EQ(m_system.m_iChartScale, 1 << 30) << "the last doubling that still fits";
}

TEST_F(Chart, LabelsLegendAndSummary)
{
    Hold(m_textures, 3 * 1024);
    Hold(m_textures, 1024);
    m_system.ShowProfilingChart(1, nullptr);
    Draw(0.05f);
    const float maskX = (1024 - 512 - 160) * 0.5f;
    const float maskY = (768 - 256) * 0.2f;
    // 256 rows of 4096 bytes make 1 MB over the full height, and the five labels mark its quarters
    // from the bottom up.
    const char* labels[] = {"0 Bytes", "256.0 KB", "512.0 KB", "768.0 KB", "1.0 MB"};
    for (int i = 0; i <= 4; ++i)
    {
        const PrintedText* label = FindText(labels[i]);
        ASSERT_NE(label, nullptr) << labels[i];
        EXPECT_EQ(label->font, 1);
        EXPECT_EQ(label->x, int(maskX + 512 + 4));
        // The sum is made in float and cut to int at the end: the lowest label is at 102.4 + 256 -
        // 7 = 351.4, so 351, and the highest at 95.
        EXPECT_EQ(label->y, int(maskY + 256 - (256 * i) / 4 - 7));
    }
    // All managers: only those holding memory appear.
    ASSERT_EQ(m_system.m_LegendFrameList.iMaskCount, 1);
    const QelMaskFrame_t& square = m_system.m_LegendFrameList.pMasks[0];
    EXPECT_FLOAT_EQ(square.fPosX, 512 + maskX + 50 + 2);
    EXPECT_FLOAT_EQ(square.fPosY, 256 + maskY - 18 + 2);
    EXPECT_FLOAT_EQ(square.fWidth, 12.0f);
    // One texel of the plain white texture is stretched over the 12 pixel square. The colour comes
    // from the frame itself, which is why bOwnColor has to be set.
    EXPECT_FLOAT_EQ(square.fTexWidth, 1.0f);
    EXPECT_EQ(square.iColor, VColorRef(255, 0, 0, 255));
    EXPECT_EQ(square.bOwnColor, 1);
    const PrintedText* entry = FindText("ChartTextures (4.0 KB)");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->x, int(512 + maskX + 50 + 20));
    EXPECT_EQ(entry->y, int(256 + maskY - 18 + 2));
    const PrintedText* summary = FindText("Overall : Resources:2 Loaded:2 Memory:4.0 KB");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->x, int(maskX + 24));
    EXPECT_EQ(summary->y, int(maskY + 256 + 4));

    // One manager: exactly one entry, even without memory.
    ASSERT_TRUE(m_system.SelectResourceChartManager(&m_empty));
    Draw(0.05f);
    EXPECT_EQ(m_system.m_LegendFrameList.iMaskCount, 1);
    // Picked by hand, a manager is listed even at 0 bytes, and the summary gives its name in
    // quotes instead of "Overall".
    EXPECT_TRUE(FindText("ChartEmpty (0 Bytes)"));
    EXPECT_TRUE(FindText("'ChartEmpty' : Resources:0 Loaded:0 Memory:0 Bytes"));
}

TEST_F(Chart, SelectingAnUnregisteredManagerChangesNothing)
{
    m_system.ShowProfilingChart(1, &m_models);
    // Drawing carries out the pending redraw and clears the flag, so a later 1 must come from a
    // selection.
    Draw(0.05f);
    EXPECT_EQ(m_system.m_iChartManager, 1);
    EXPECT_EQ(m_system.m_bChartRedraw, 0);
    // Never registered, so it has no slot: the call returns false and must leave both the
    // selection and the redraw flag as they were.
    QelResourceManager_cl stranger("Stranger");
    EXPECT_FALSE(m_system.SelectResourceChartManager(&stranger));
    EXPECT_EQ(m_system.m_iChartManager, 1);
    EXPECT_EQ(m_system.m_bChartRedraw, 0);
    EXPECT_TRUE(m_system.SelectResourceChartManager(&m_models));
    EXPECT_EQ(m_system.m_bChartRedraw, 0) << "the same slot needs no redraw";
    // Null is a valid choice that means all managers. It returns true, and as the slot changes
    // from 1 to -1 it asks for a redraw.
    EXPECT_TRUE(m_system.SelectResourceChartManager(nullptr));
    EXPECT_EQ(m_system.m_iChartManager, -1);
    EXPECT_EQ(m_system.m_bChartRedraw, 1);
}

TEST_F(Chart, LegendFramesFollowTheManagerList)
{
    m_system.ShowProfilingChart(1, nullptr);
    Draw(0.05f);
    ASSERT_NE(m_system.m_LegendFrameList.pMasks, nullptr);
    QelResourceManager_cl extra("Extra");
    // The legend frames are made by Draw for the managers of that moment, so a change of the list
    // throws them away and the next Draw makes new ones.
    m_system.RegisterManager(&extra, VColorRef(), false);
    EXPECT_EQ(m_system.m_LegendFrameList.pMasks, nullptr) << "dropped when a manager comes";
    Draw(0.05f);
    ASSERT_NE(m_system.m_LegendFrameList.pMasks, nullptr);
    // This also has to happen before the local manager goes out of scope, or TearDown would still
    // find it registered.
    m_system.UnregisterManager(&extra);
    EXPECT_EQ(m_system.m_LegendFrameList.pMasks, nullptr) << "and when one goes";

    qtest::MessageCapture capture;
    // The frames were just dropped, so this Draw must allocate them again and meets the failure.
    // The call with 0 afterwards lets later allocations work.
    KestoFailNextAllocations(1);
    Draw(0.05f);
    KestoFailNextAllocations(0);
    EXPECT_TRUE(capture.Contains(qtest::kFatal, "malloc failed (variable: m_LegendFrameList.pMasks)"))
        << capture.Dump();
}

TEST_F(Chart, TheHotKeyCyclesFromHiddenThroughEverySlotBackToHidden)
{
    // A system of its own, so that the fixture's three managers do not add to the number of
    // presses.
    CoreResourceSystem system;
    QelResourceManager_cl managers[13] = {
        QelResourceManager_cl("c0"), QelResourceManager_cl("c1"),  QelResourceManager_cl("c2"),
        QelResourceManager_cl("c3"), QelResourceManager_cl("c4"),  QelResourceManager_cl("c5"),
        QelResourceManager_cl("c6"), QelResourceManager_cl("c7"),  QelResourceManager_cl("c8"),
        QelResourceManager_cl("c9"), QelResourceManager_cl("c10"), QelResourceManager_cl("c11"),
        QelResourceManager_cl("c12")};
    for (QelResourceManager_cl& manager : managers)
        system.RegisterManager(&manager, VColorRef(), false);
    int presses = 0;
    std::vector<int> shown;
    do
    {
        system.CycleResourceChart();
        ++presses;
        // Hidden is noted as -2 because -1 already stands for all managers. The limit of 100
        // presses ends the loop should the chart never hide.
        shown.push_back(system.m_bShowChart ? system.m_iChartManager : -2);
    } while (system.m_bShowChart && presses < 100);
    // One press for all managers, 13 for the slots 0 to 12 and one to hide: 1 + 13 + 1 = 15. Entry
    // 0 is therefore -1 and entry 13 is slot 12.
    EXPECT_EQ(presses, 15);
    EXPECT_EQ(shown.front(), -1) << "all managers first";
    EXPECT_EQ(shown[13], 12);
    system.DeleteResourceChartObjects();
    // The managers were declared after the system and are destroyed before it, so it has to let go
    // of them here.
    system.UnregisterAllManagers();
}

} // namespace
