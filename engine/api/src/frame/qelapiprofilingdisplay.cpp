// Serves the frame's profiling step and the render loop's profiling-info pass: the profiling pages,
// the chart, the warning icons and the debug switches of QelProfiling_cl.
#include <engine/qelapimessage.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapivideo.hpp>

#include <console/_queltaconsoleentity.hpp>
#include <frame/qelcoreprofilingdisplay.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreprofiling.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Shows profiling data on the screen in three independent forms: text pages with one element group
// each, a scrolling chart of one element, and warning icons. Opening or closing one of them leads
// to UpdateTimerSwitch, which keeps the timers running while a form needs them. On each update
// UpdateProfilingDisplay turns the cycle sums into text lines and adds one chart column;
// DrawProfilingCharts prints the chart's labels, and UpdateProfilingIcons compares the frame's
// figures with the limits below. The chart's pixel buffer and its mask belong together and are
// released as a pair.
ProfilingIcons_t g_ProfilingIcons = {};
int g_iProfilingIconMinFPS = 15;
int g_iProfilingIconMaxTriangles = 20000;

namespace
{
bool g_bAllowDebugConsole = false;

// Until the debug font gives its metrics, text is laid out on a grid of 8 x 16 pixels.
constexpr int kTextLineHeight = 16;
constexpr int kTextGlyphWidth = 8;
constexpr int kTextFont = 1;

char g_szTextLines[PROFILING_TEXT_MAX_LINES][PROFILING_TEXT_LINE_LENGTH];
int g_iTextLineCount = 0;

// The message list's line of one profiling update; the lines are kept for the tests as well.
void AddTextLine(const char* format, ...) KESTO_PRINTF(1, 2);
// Formats into a local buffer first, so longer text is cut to PROFILING_TEXT_LINE_LENGTH - 1
// characters. Once the kept list is full, further lines are not stored but still reach the message
// list.
void AddTextLine(const char* format, ...)
{
    char line[PROFILING_TEXT_LINE_LENGTH];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (g_iTextLineCount < PROFILING_TEXT_MAX_LINES)
    {
        std::memcpy(g_szTextLines[g_iTextLineCount], line, sizeof(line));
        ++g_iTextLineCount;
    }
    // The finished text goes through "%s" because it can contain percent signs, which must not be
    // read as format specifiers again.
    Quelta::Message.Add(kTextFont, "%s", line);
}

// The lines that fit on the screen in the debug font.
short GetPossibleMessageLines()
{
    return Quelta::Message.GetPossibleMaxNum(kTextFont);
}

int TextWidth(const char* text)
{
    return int(std::strlen(text)) * kTextGlyphWidth;
}

// Tries the current render context, then the main one, then the video mode's width, so a chart can
// be placed even without a context.
int CurrentContextWidth()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        context = QelRenderContext_cl::GetMainRenderContext();
    if (!context)
        return Quelta::Video.GetXRes();
    int width = 0, height = 0;
    context->GetSize(width, height);
    return width;
}

constexpr uint8_t kChartBackground[3] = {0, 0, 170};
constexpr uint8_t kChartGrid[3] = {200, 200, 200};

void SetPixel(uint8_t* pixel, const uint8_t (&colour)[3])
{
    pixel[0] = colour[0];
    pixel[1] = colour[1];
    pixel[2] = colour[2];
}

struct IconSpec_t
{
    const char* szTexture;
    float fX;
};

// Indexed by the PROFILINGICON_ values, like pMasks and the shown array in UpdateProfilingIcons,
// so the order here must match them. The x positions are 48 pixels apart, which leaves 16 between
// icons 32 wide.
constexpr IconSpec_t kIcons[PROFILINGICON_COUNT] = {
    {"PIcon_fps.tga", 32.0f},     {"PIcon_tris.tga", 80.0f},  {"PIcon_fcache.tga", 128.0f},
    {"PIcon_gcache.tga", 176.0f}, {"PIcon_fill.tga", 224.0f},
};
} // namespace

int GetProfilingTextLineCount()
{
    return g_iTextLineCount;
}

const char* GetProfilingTextLine(int index)
{
    return index >= 0 && index < g_iTextLineCount ? g_szTextLines[index] : nullptr;
}

// Must run after a change to one of the three conditions. An open chart counts through IsHidden,
// so closing the pages does not stop the timers while a chart or the icons remain.
void QelProfiling_cl::UpdateTimerSwitch()
{
    SetProfilingTimersOn(m_bHostProfiling || !IsHidden() || g_ProfilingIcons.bCreated);
}

// ---- Pages

void QelProfiling_cl::Show()
{
    // Set before NextPage is called: NextPage then takes its increment branch, from -1 to 0,
    // instead of calling Show again.
    m_bShown = 1;
    // With the flag set, NextPage opens the first page.
    if (m_iCurrentPage < 0)
        NextPage();
    // NextPage hides the display again when there are no groups, as page 0 is then already past
    // the end.
    if (!m_bShown)
        return;
    m_iSavedMaxNum = Quelta::Message.GetMaxNum();
    m_fSavedDuration = float(Quelta::Message.GetDuration());
    Quelta::Message.SetMaxNum(GetPossibleMessageLines());
    Quelta::Message.SetDuration(0.0f);
    Quelta::Message.reset();
    g_iTextLineCount = 0;
    UpdateTimerSwitch();
}

void QelProfiling_cl::Hide()
{
    // Hide also runs when the pages are closed already, and the saved limits must not then
    // overwrite the message list's current ones.
    const bool wasShown = m_bShown != 0;
    m_iCurrentPage = -1;
    m_bShown = 0;
    if (wasShown)
    {
        Quelta::Message.SetMaxNum(short(m_iSavedMaxNum));
        Quelta::Message.SetDuration(m_fSavedDuration);
    }
    Quelta::Message.reset();
    g_iTextLineCount = 0;
    UpdateTimerSwitch();
}

int QelProfiling_cl::IsHidden() const
{
    return !m_bShown && !m_pChartMask ? 1 : 0;
}

// Steps through the pages and then off: with 3 groups, repeated calls from the hidden state give
// pages 0, 1, 2, hidden, and 0 again.
void QelProfiling_cl::NextPage()
{
    if (m_bShown)
        ++m_iCurrentPage;
    else
        Show();
    if (m_bShown && m_iCurrentPage >= int(m_iNumGroups))
        Hide();
}

void QelProfiling_cl::PreviousPage()
{
    if (!m_bShown)
    {
        // Set before Show, which picks the first page itself only while the page is negative. With
        // 3 groups the calls give 2, 1, 0 and hidden.
        m_iCurrentPage = int(m_iNumGroups) - 1;
        Show();
    }
    else
        --m_iCurrentPage;
    if (m_iCurrentPage < 0)
        Hide();
}

void QelProfiling_cl::SetPage(unsigned int index)
{
    if (index >= m_iNumGroups)
        return;
    if (m_bShown)
        m_iCurrentPage = int(index);
    else
        Show();
}

void QelProfiling_cl::UpdateProfilingDisplay()
{
    // Taken ahead of the early return, so entry 351 stays the difference of the other two even
    // while nothing is displayed.
    g_iProfilingCycleSums[351] = g_iProfilingCycleSums[349] - g_iProfilingCycleSums[350];
    if (!m_bShown && !m_pChartMask && !m_bFrameRateLine && !m_bOverallPolygonsLine)
        return;
    g_iTextLineCount = 0;
    if (m_bShown && m_iCurrentPage >= 0)
    {
        Quelta::Message.reset();
        const char* group = GetGroupName(unsigned(m_iCurrentPage));
        const uint64_t frameMs = g_iProfilingCycleSums[kProfileFrame] / uint64_t(g_iProfilingCyclesPerMs);
        AddTextLine("last frame: %d ms", SaturateToInt(frameMs));
        AddTextLine("Group: %s", group ? group : "");
        for (unsigned int slot = 0; slot < m_iNumElementSlots; ++slot)
        {
            const ProfilingElementRecord* record = m_Elements.Get(slot);
            if (!record || record->m_iGroup != m_iCurrentPage)
                continue;
            const int id = record->m_iElementID;
            VASSERT_TEXT(id >= 0, "eID>=0");
            if (!IsProfilingElement(id))
                continue;
            const float percent = GetElementValueInPercentage(int(slot), nullptr);
            const float ms = GetElementValueInMs(int(slot), nullptr);
            // The maximum is raised only in updates that display the element's page; a peak while
            // another page is open is not recorded here.
            if (ms > g_fProfilingMaxValues[id])
                g_fProfilingMaxValues[id] = ms;
            const int kiloCycles = SaturateToInt(g_iProfilingCycleSums[id] / 1000);
            AddTextLine("%s : @300:%d @350:(%.1f ms, %.1f %%, %d calls); @500:max:%.1f ms", record->m_szName,
                        kiloCycles, double(ms), double(percent), SaturateToInt(g_iProfilingCallCounts[id]),
                        double(g_fProfilingMaxValues[id]));
        }
    }
    if (m_pChartMask)
        UpdateProfilingChart();
    if (m_bFrameRateLine)
    {
        const float frameTime = Quelta::Timer.GetTimeDifference();
        const float fps = frameTime > 0.0f ? 1.0f / frameTime : 0.0f;
        // A tiny frame time can give a rate beyond the int range, where the conversion would be
        // undefined, hence the limit. A frame time of 0 prints 0 fps.
        AddTextLine("Current FrameRate: %d fps", fps < float(INT_MAX) ? int(fps) : INT_MAX);
    }
    if (m_bOverallPolygonsLine)
        AddTextLine("overall polygons: %d", GetOverallPolygonCount());
}

// ---- Charts

int QelProfiling_cl::ChartSizeToPowerOfTwo(int value)
{
    // Rounds up to a power of two from 2 to 1024: 100 becomes 128 and 1 becomes 2. A value above
    // 1024 comes back unchanged.
    for (int size = 2; size <= 1024; size *= 2)
        if (size >= value)
            return size;
    return value;
}

// The second argument selects the unit throughout the chart code: 1 is frames per second, 2
// milliseconds, 3 percent.
void QelProfiling_cl::ShowChartFPS(int width, int height, int maxValue, int gridStep)
{
    ShowProfilingChart(kProfileFrame, 1, width, height, maxValue, gridStep);
}

void QelProfiling_cl::ShowChartMS(int elementID, int width, int height, int maxValue, int gridStep)
{
    ShowProfilingChart(elementID, 2, width, height, maxValue, gridStep);
}

void QelProfiling_cl::ShowChartPC(int elementID, int width, int height, int maxValue, int gridStep)
{
    ShowProfilingChart(elementID, 3, width, height, maxValue, gridStep);
}

// Sets scale and grid first, because painting the buffer needs them, then reuses or rebuilds
// buffer and mask, and last chooses the element. The columns themselves come from
// UpdateProfilingChart.
void QelProfiling_cl::ShowProfilingChart(int elementID, int kind, int width, int height, int maxValue,
                                         int gridStep)
{
    // A maximum below 1 would make the scale infinite.
    m_iChartMaxValue = maxValue < 1 ? 1 : maxValue;
    m_iChartGridStep = gridStep;
    // Pixels per unit: a height of 64 with a maximum of 40 ms gives 1.6, so 25 ms becomes a bar 40
    // pixels high.
    m_fChartScale = float(height) / float(m_iChartMaxValue);
    const int chartWidth = ChartSizeToPowerOfTwo(width < 1 ? 1 : width);
    const int chartHeight = ChartSizeToPowerOfTwo(height < 1 ? 1 : height);
    // With an unchanged size the existing buffer is only repainted, and the mask takes the new
    // pixels over at the next UpdateMask.
    if (m_pChartMask && chartWidth == m_iChartWidth && chartHeight == m_iChartHeight)
        ClearProfilingChart();
    else
    {
        // The old chart goes, the cursor stays: the chart keys step on from it.
        if (m_pChartMask)
            m_pChartMask->Release();
        m_pChartMask = nullptr;
        // The mask is let go before its pixels are freed, because it was built on this buffer.
        KestoDealloc_dbg(m_pChartPixels);
        m_pChartPixels = nullptr;
        m_iChartWidth = chartWidth;
        m_iChartHeight = chartHeight;
        m_pChartPixels = static_cast<uint8_t*>(
            KestoAlloc_dbg(size_t(chartWidth) * size_t(chartHeight) * 3, __FILE__, __LINE__));
        if (!m_pChartPixels)
            return;
        ClearProfilingChart();
        m_pChartMask = K_NEW QelScreenMask_cl(m_pChartPixels, chartWidth, chartHeight, 24);
        if (!m_pChartMask)
        {
            KestoDealloc_dbg(m_pChartPixels);
            m_pChartPixels = nullptr;
            return;
        }
        m_pChartMask->AddRef();
        m_pChartMask->SetTransparency(QEL_TRANSP_ALPHA, 0.6f);
        m_pChartMask->SetVisible(true);
        m_pChartMask->SetPos(float(CurrentContextWidth() - chartWidth), 0.0f);
    }
    m_iChartKind = kind;
    if (kind == 1)
    {
        m_iChartElementSlot = GetElementNumberByID(kProfileFrame);
        // Spreads the green byte's range over the rows: 64 rows give a step of 1020, so from the
        // bottom up the byte runs 255, 2, 6 and on to 250. Low rates stay red and high ones end
        // near yellow.
        m_iChartColorStep = 0xFF00 / m_iChartHeight;
    }
    else
    {
        m_iChartElementSlot = GetElementNumberByID(elementID);
        // The opposite direction: with 64 rows the step is -1020 and the green byte runs 0, 252,
        // 248 and down to 4, so a tall bar turns red at the top.
        m_iChartColorStep = -0xFF00 / m_iChartHeight;
    }
    UpdateTimerSwitch();
}

void QelProfiling_cl::ClearProfilingChart()
{
    if (!m_pChartPixels)
        return;
    // With a grid step of 10 and a scale of 1.6 the counter restarts at 16 and falls below zero
    // after 17 rows, so each 17th row from the bottom is a grid line. A step of 0 paints every row
    // as grid.
    const int restart = int(float(m_iChartGridStep) * m_fChartScale);
    int counter = restart;
    for (int row = m_iChartHeight - 1; row >= 0; --row)
    {
        --counter;
        const bool grid = counter < 0;
        if (grid)
            counter = restart;
        uint8_t* pixel = m_pChartPixels + size_t(row) * size_t(m_iChartWidth) * 3;
        for (int x = 0; x < m_iChartWidth; ++x, pixel += 3)
            SetPixel(pixel, grid ? kChartGrid : kChartBackground);
    }
}

// Adds one column per call: the picture moves one pixel to the left, the rightmost column is
// redrawn from the bottom up, and UpdateMask comes last so that it sees the finished column.
void QelProfiling_cl::UpdateProfilingChart()
{
    if (!m_pChartPixels || !m_pChartMask)
        return;
    const int width = m_iChartWidth;
    const size_t stride = size_t(width) * 3;
    for (int row = 0; row < m_iChartHeight; ++row)
    {
        uint8_t* line = m_pChartPixels + size_t(row) * stride;
        std::memmove(line, line + 3, stride - 3);
    }
    float value = 0.0f;
    if (m_iChartKind == 1)
    {
        const float ms = GetElementValueInMs(m_iChartElementSlot, nullptr);
        // The frame's time becomes a rate, 20 ms giving 50 fps; a time of 0 counts as the chart's
        // maximum instead of a division by zero.
        value = ms > 0.0f ? 1000.0f / ms : float(m_iChartMaxValue);
    }
    else if (m_iChartKind == 3)
        value = GetElementValueInPercentage(m_iChartElementSlot, nullptr);
    else
        value = GetElementValueInMs(m_iChartElementSlot, nullptr);
    if (value > float(m_iChartMaxValue))
        value = float(m_iChartMaxValue);
    int bar = int(value * m_fChartScale);
    if (bar > m_iChartHeight)
        bar = m_iChartHeight;
    const int restart = int(float(m_iChartGridStep) * m_fChartScale);
    // Starts as in ClearProfilingChart and runs on through both loops without a reset, so that the
    // new column's grid marks meet the painted grid lines.
    int counter = restart;
    // 32-bit arithmetic: the green byte wraps as the colour steps.
    uint32_t colour = m_iChartKind == 1 ? 0xFF00u : 0u;
    int row = m_iChartHeight - 1;
    for (int i = 0; i < bar; ++i, --row)
    {
        uint8_t* pixel = m_pChartPixels + size_t(row) * stride + size_t(width - 1) * 3;
        pixel[0] = 255;
        pixel[1] = uint8_t((colour >> 8) & 0xFF);
        pixel[2] = 0;
        if (--counter < 0)
        {
            counter = restart;
            SetPixel(pixel, kChartGrid);
        }
        colour += uint32_t(m_iChartColorStep);
    }
    for (; row >= 0; --row)
    {
        uint8_t* pixel = m_pChartPixels + size_t(row) * stride + size_t(width - 1) * 3;
        SetPixel(pixel, kChartBackground);
        if (--counter < 0)
        {
            counter = restart;
            SetPixel(pixel, kChartGrid);
        }
    }
    m_pChartMask->UpdateMask();
}

void QelProfiling_cl::HideChart()
{
    // Back to the hidden position, from which the next forward step opens the overall chart.
    m_iChartCursor = -1;
    if (m_pChartMask)
        m_pChartMask->Release();
    m_pChartMask = nullptr;
    KestoDealloc_dbg(m_pChartPixels);
    m_pChartPixels = nullptr;
    UpdateTimerSwitch();
}

void QelProfiling_cl::DrawProfilingCharts()
{
    if (!m_pChartMask)
        return;
    const char* unit = m_iChartKind == 1 ? "%d fps" : (m_iChartKind == 3 ? "%d%%" : "%d ms");
    char minLabel[32], maxLabel[32], groupLine[160], elementLine[160];
    std::snprintf(minLabel, sizeof(minLabel), unit, 0);
    std::snprintf(maxLabel, sizeof(maxLabel), unit, m_iChartMaxValue);
    const ProfilingElementRecord* record =
        m_iChartElementSlot >= 0 ? m_Elements.Get(unsigned(m_iChartElementSlot)) : nullptr;
    // Slot 0 is titled as the overall chart, with no group line. Another slot without a record
    // still prints, with empty names.
    if (m_iChartElementSlot != 0)
    {
        const char* group = record ? GetGroupName(unsigned(record->m_iGroup)) : nullptr;
        std::snprintf(groupLine, sizeof(groupLine), "group: %s", group ? group : "");
        std::snprintf(elementLine, sizeof(elementLine), "element: %s", record ? record->m_szName : "");
    }
    else
    {
        groupLine[0] = '\0';
        std::snprintf(elementLine, sizeof(elementLine), "%s", m_iChartKind == 1 ? "Overall FPS" : "Overall");
    }
    const int contextWidth = CurrentContextWidth();
    const int left = contextWidth - m_iChartWidth;
    Quelta::Message.Print(kTextFont, left, 0, "%s", maxLabel);
    Quelta::Message.Print(kTextFont, left, m_iChartHeight - kTextLineHeight, "%s", minLabel);
    Quelta::Message.Print(kTextFont, contextWidth - TextWidth(groupLine), m_iChartHeight, "%s", groupLine);
    Quelta::Message.Print(kTextFont, contextWidth - TextWidth(elementLine), m_iChartHeight + kTextLineHeight,
                          "%s", elementLine);
}

// Moves the cursor round a ring: -1 is hidden, 0 the overall chart, then the slots with the chart
// flag. With flags on slots 2 and 5, forward steps give 0, 2, 5 and hidden.
void QelProfiling_cl::StepChart(bool forward, int kind, int width, int height, int maxValue, int gridStep)
{
    // A forward step with another unit keeps an open chart's cursor, so the same element is shown
    // again in the new unit.
    const bool sameKind = m_iChartKind == 0 || m_iChartKind == kind;
    const int slots = int(m_iNumElementSlots);
    auto hasChartFlag = [this](int slot)
    {
        const ProfilingElementRecord* record = m_Elements.Get(unsigned(slot));
        return record && record->m_bChartFlag;
    };
    if (forward)
    {
        if (m_iChartCursor == -1)
            m_iChartCursor = 0;
        else if (sameKind && slots > 0)
        {
            // Stops at a flagged slot or on wrapping to 0; without the second condition a table
            // with no flags would loop forever. Reaching 0 means the round is complete and closes
            // the chart.
            do
            {
                m_iChartCursor = m_iChartCursor + 1 >= slots ? 0 : m_iChartCursor + 1;
            } while (m_iChartCursor != 0 && !hasChartFlag(m_iChartCursor));
            if (m_iChartCursor == 0)
                m_iChartCursor = -1;
        }
    }
    else
    {
        if (m_iChartCursor == 0)
            m_iChartCursor = -1;
        else if (sameKind)
        {
            // From hidden, the search starts one past the last slot, so the decrement makes the
            // last slot the first one tested. It ends at -1 when no flagged slot is left.
            if (m_iChartCursor == -1)
                m_iChartCursor = slots;
            do
                --m_iChartCursor;
            while (m_iChartCursor >= 0 && !hasChartFlag(m_iChartCursor));
        }
    }
    if (m_iChartCursor < 0)
    {
        HideChart();
        return;
    }
    const ProfilingElementRecord* record = m_Elements.Get(unsigned(m_iChartCursor));
    const int id = record ? record->m_iElementID : kProfileFrame;
    if (kind == 2)
        ShowChartMS(id, width, height, maxValue, gridStep);
    else
        ShowChartPC(id, width, height, maxValue, gridStep);
}

void QelProfiling_cl::StepChartDefault(bool forward, int kind)
{
    // An open chart of the same kind keeps its size, range and grid, which lets ShowProfilingChart
    // reuse the buffer; otherwise the defaults below apply.
    if (m_pChartMask && m_iChartKind == kind)
        StepChart(forward, kind, m_iChartWidth, m_iChartHeight, m_iChartMaxValue, m_iChartGridStep);
    else if (kind == 2)
        StepChart(forward, kind, 128, 64, 40, 10);
    else
        StepChart(forward, kind, 128, 64, 100, 20);
}

void QelProfiling_cl::NextChartMS(int width, int height, int maxValue, int gridStep)
{
    StepChart(true, 2, width, height, maxValue, gridStep);
}

void QelProfiling_cl::NextChartPC(int width, int height, int maxValue, int gridStep)
{
    StepChart(true, 3, width, height, maxValue, gridStep);
}

void QelProfiling_cl::PreviousChartMS(int width, int height, int maxValue, int gridStep)
{
    StepChart(false, 2, width, height, maxValue, gridStep);
}

void QelProfiling_cl::PreviousChartPC(int width, int height, int maxValue, int gridStep)
{
    StepChart(false, 3, width, height, maxValue, gridStep);
}

void QelProfiling_cl::NextChartMS()
{
    StepChartDefault(true, 2);
}

void QelProfiling_cl::NextChartPC()
{
    StepChartDefault(true, 3);
}

void QelProfiling_cl::PreviousChartMS()
{
    StepChartDefault(false, 2);
}

void QelProfiling_cl::PreviousChartPC()
{
    StepChartDefault(false, 3);
}

// ---- Icons

void QelProfiling_cl::EnableProfilingIcons()
{
    // A second call would overwrite the mask pointers without releasing them, so it ends here.
    if (g_ProfilingIcons.bCreated)
        return;
    for (int i = 0; i < PROFILINGICON_COUNT; ++i)
    {
        // Without a video mode there is no texture to load.
        auto* mask = g_TextureManager.IsInitialized() ? K_NEW QelScreenMask_cl(kIcons[i].szTexture)
                                                      : K_NEW
                                                        QelScreenMask_cl();
        // An icon that could not be created leaves its entry empty; the update and disable loops
        // test for that.
        if (!mask)
            continue;
        mask->AddRef();
        mask->SetPos(kIcons[i].fX, 32.0f);
        mask->SetTargetSize(32.0f, 32.0f);
        mask->SetVisible(false);
        g_ProfilingIcons.pMasks[i] = mask;
    }
    g_ProfilingIcons.bCreated = true;
    UpdateTimerSwitch();
}

void QelProfiling_cl::DisableProfilingIcons()
{
    if (!g_ProfilingIcons.bCreated)
        return;
    // Taken by reference, so that the array entry itself is cleared once its mask is released.
    for (QelScreenMask_cl*& mask : g_ProfilingIcons.pMasks)
    {
        if (mask)
        {
            mask->SetVisible(false);
            mask->Release();
        }
        mask = nullptr;
    }
    g_ProfilingIcons.bCreated = false;
    UpdateTimerSwitch();
}

void QelProfiling_cl::UpdateProfilingIcons()
{
    if (!g_ProfilingIcons.bCreated)
        return;
    const float frameTime = Quelta::Timer.GetTimeDifference();
    const float fps = frameTime > 0.0f ? 1.0f / frameTime : 0.0f;
    bool shown[PROFILINGICON_COUNT] = {};
    // The time test keeps a frame time of 0, whose fps is 0 here, from counting as slow. A frame
    // of 0.1 s gives 10 fps and shows the icon at a limit of 15; exactly 15 does not.
    shown[PROFILINGICON_FPS] = frameTime > 0.0f && fps < float(g_iProfilingIconMinFPS);
    shown[PROFILINGICON_TRIANGLES] = GetOverallPolygonCount() > g_iProfilingIconMaxTriangles;
    shown[PROFILINGICON_FASTMEMCACHE] = g_iFastGeomFailuresThisFrame != 0;
    // No render cache records a frame in which it ran out of room yet.
    shown[PROFILINGICON_GEOMETRYCACHE] = false;
    // The integer division makes this true from 501000 cycles on.
    shown[PROFILINGICON_FILLRATE] = g_iProfilingCycleSums[kProfileVideoWait] / 1000 > 500;
    for (int i = 0; i < PROFILINGICON_COUNT; ++i)
        if (g_ProfilingIcons.pMasks[i])
            g_ProfilingIcons.pMasks[i]->SetVisible(shown[i]);
}

void QelProfiling_cl::SetProfilingIconMinFPS(int fps)
{
    g_iProfilingIconMinFPS = fps;
}

void QelProfiling_cl::SetProfilingIconMaxTriangles(int count)
{
    g_iProfilingIconMaxTriangles = count;
}

// ---- Switches

void QelProfiling_cl::SetAllowDebugConsole(int on)
{
    g_bAllowDebugConsole = on == QEL_CFG_ON;
}

bool QelProfiling_cl::GetAllowDebugConsole() const
{
    return g_bAllowDebugConsole;
}

int QelProfiling_cl::OpenDebugConsole()
{
    // Refuses with 0 while not permitted. CloseDebugConsole has no such test, so a console opened
    // earlier can still be closed after the permission is gone.
    if (!g_bAllowDebugConsole)
        return 0;
    return QueltaConsoleEntity_cl::CreateConsole();
}

int QelProfiling_cl::CloseDebugConsole()
{
    return QueltaConsoleEntity_cl::CloseConsole();
}

void QelProfiling_cl::ShowObjectTriangleCounts(int on)
{
    if (on)
        g_RendererCore.iShadowDebugFlags |= 0x1u;
    else
        g_RendererCore.iShadowDebugFlags &= ~0x1u;
}

void QelProfiling_cl::ToggleObjectTriangleCounts()
{
    g_RendererCore.iShadowDebugFlags ^= 0x1u;
}

void QelProfiling_cl::SetDebugRenderFlags(int flags)
{
    // Replaces the whole word, so a setting made by ShowObjectTriangleCounts is lost unless flags
    // contains bit 0.
    g_RendererCore.iShadowDebugFlags = uint32_t(flags);
}

// Refills one global structure and hands out its address: the caller must not free it, and an
// earlier result changes with the next call.
FastMemCacheEval_t* QelProfiling_cl::EvaluateFastMemCache()
{
    FillFastMemCacheEval();
    return &g_FastMemCacheEval;
}
