// Serves the frame's profiling step: the resource memory chart.
// The resource memory chart: a bitmap that receives one pixel column per frame with the memory of
// the registered managers stacked bottom-up in their display colours (or of one selected manager),
// shown through a screen mask, with scale labels, a legend and a summary line.
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiscreenmask.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vresourcemanager.hpp>

#include <cmath>

namespace
{
// Draws a scrolling memory chart by writing one pixel column per call into a bitmap that a screen
// mask displays. Making the chart visible creates the bitmap and masks, unloading the world drops
// them, and loading a world applies the remembered visibility again. Drawing sums the managers'
// memory, moves the scroll position, adapts the scale, writes the column and rebuilds labels and
// legend. The scroll position links the mask's texture offset with the column being written, so
// both must derive from the same value.
constexpr VColorRef kBackground(0, 0, 0, 100);
constexpr VColorRef kGrid(0, 0, 0, 60);
constexpr int kGridPeriod = 32;
// Taken from the background's alpha of 100 this gives 60, the alpha of the grid rows that a full
// refill draws, so both kinds of grid row match.
constexpr uint8_t kGridAlphaDrop = 40;
} // namespace

// The system's life and its world-load notices sit with the chart: it holds the chart's bitmap and
// masks, and the notices only show, hide and drop them.
CoreResourceSystem::CoreResourceSystem()
    : m_Managers(16, nullptr), m_pStoreState(16, nullptr), m_ViewerList(0, nullptr)
{
    // The list points at a member of this object, so a draw only has to update the frame's fields
    // before handing the list to the mask.
    m_ChartFrameList.iMaskCount = 1;
    m_ChartFrameList.pMasks = &m_ChartFrame;
}

CoreResourceSystem::~CoreResourceSystem()
{
    DeleteResourceChartObjects();
    ReleaseRegistry();
}

// Unloading a world deletes the chart objects but keeps the visibility flag, so this call builds
// them again if the chart was showing.
void CoreResourceSystem::NewWorldLoaded()
{
    SetResourceChartVisible(m_bShowChart != 0);
}

void CoreResourceSystem::UnloadWorld()
{
    DeleteResourceChartObjects();
}

// Hiding keeps the bitmap and masks for the next time. Showing also requests a redraw, because
// columns from before the pause would not join up with new ones. The masks can still be null here,
// as creation gives up while video is not initialized.
void CoreResourceSystem::SetResourceChartVisible(bool visible)
{
    m_bShowChart = visible ? 1 : 0;
    if (visible)
    {
        CreateResourceChartObjects();
        m_bChartRedraw = 1;
    }
    if (m_pProfilingMask)
        m_pProfilingMask->SetVisible(visible);
    if (m_pLegendMask)
        m_pLegendMask->SetVisible(visible);
}

// Each object is made only if it is missing, so repeated calls are harmless and a call after a
// partial failure continues where the last one stopped. The bitmap must come first, because the
// chart mask is built from its pixels.
void CoreResourceSystem::CreateResourceChartObjects()
{
    if (!GetScreenOutput().pfnIsVideoInitialized())
        return;
    const int width = m_iChartWidth;
    const int height = m_iChartHeight;
    if (!m_spProfileBitmap.Get())
    {
        QelBitmap_cl* bitmap = K_NEW QelBitmap_cl("<ProfilingChart>", width, height);
        if (!bitmap)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_spProfileBitmap");
            return;
        }
        m_spProfileBitmap = bitmap;
    }
    if (!m_pProfilingMask)
    {
        m_pProfilingMask = K_NEW QelScreenMask_cl(m_spProfileBitmap->GetPixelData(), width, height, 32);
        if (!m_pProfilingMask)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pProfilingMask");
            return;
        }
        // This reference is the one that DeleteResourceChartObjects releases.
        m_pProfilingMask->AddRef();
        // Horizontal wrapping is what makes the scroll work: the texture offset moves through the
        // bitmap while the frame stays a full chart wide, so it reads past the right edge and
        // continues at the left.
        m_pProfilingMask->SetWrapping(1, 0);
        m_pProfilingMask->SetFiltering(0);
        int contextWidth = 0;
        int contextHeight = 0;
        bool hasContext = GetScreenOutput().pfnGetContextSize(&contextWidth, &contextHeight);
        VASSERT_TEXT(hasContext, "pContext != 0");
        // A 512 by 256 chart in a 1280 by 720 context lands at x = (1280 - 512 - 160) / 2 = 304
        // and y = 464 * 0.2 = 92.8.
        if (hasContext)
            m_pProfilingMask->SetPos(float(contextWidth - width - 160) * 0.5f,
                                     float(contextHeight - height) * 0.2f);
        m_pProfilingMask->SetTransparency(QEL_TRANSP_ALPHA, 1.0f);
        m_pProfilingMask->SetUseOpenGLTexelShift(0);
        m_fChartPosition = 0.0f;
    }
    if (!m_pLegendMask)
    {
        // The plain white texture; the frames carry the colours.
        m_pLegendMask = K_NEW QelScreenMask_cl();
        if (!m_pLegendMask)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pLegendMask");
            return;
        }
        m_pLegendMask->AddRef();
        m_pLegendMask->SetTextureObject(g_TextureManager.GetPlainWhiteTexture());
        m_pLegendMask->SetFrames(&m_LegendFrameList, 1);
    }
}

// The masks go before the bitmap whose pixels the chart mask was built on. Clearing the pointers
// lets a later create call start afresh and makes a second delete do nothing.
void CoreResourceSystem::DeleteResourceChartObjects()
{
    if (m_pProfilingMask)
        m_pProfilingMask->Release();
    if (m_pLegendMask)
        m_pLegendMask->Release();
    m_pProfilingMask = nullptr;
    m_pLegendMask = nullptr;
    m_spProfileBitmap = nullptr;
}

// The stride counts pixels, not bytes. A period of 32 puts the period colour on rows 0, 32, 64 and
// so on; a period of 0 or less gives a plain fill.
void CoreResourceSystem::FillChartRows(VColorRef* pixels, int width, int height, int stride, VColorRef color,
                                       VColorRef periodColor, int period)
{
    for (int row = 0; row < height; ++row)
    {
        VColorRef fill = period > 0 && row % period == 0 ? periodColor : color;
        VColorRef* pixel = pixels + size_t(row) * size_t(stride);
        for (int x = 0; x < width; ++x)
            pixel[x] = fill;
    }
}

void CoreResourceSystem::DrawResourceChart(float frameTime)
{
    VASSERT_TEXT(m_spProfileBitmap.Get(), "m_spProfileBitmap");
    VASSERT_TEXT(m_pProfilingMask, "m_pProfilingMask");
    if (!m_spProfileBitmap.Get() || !m_pProfilingMask)
        return;
    QelBitmap_cl* bitmap = m_spProfileBitmap.Get();
    VColorRef* pixels = bitmap->GetPixelData();
    if (!pixels)
        return;
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();

    // The shown manager: one slot, or all.
    VResourceManager* shown = nullptr;
    // An index outside the registered slots, or one whose slot is empty, leaves this null, and the
    // chart then shows all managers together.
    if (m_iChartManager >= 0 && m_iChartManager < m_iNumManager)
        shown = m_Managers.Get(unsigned(m_iChartManager));
    int64_t totalMemory = 0;
    int usedCount = 0;
    int loadedCount = 0;
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        if (!manager || (shown && manager != shown))
            continue;
        totalMemory += manager->GetCurrentMemoryUsage();
        usedCount += manager->GetUsedResourceCount();
        loadedCount += manager->GetLoadedResourceCount();
    }

    // Scroll by at most one column per frame.
    float step = frameTime * 20.0f;
    // Written as a negated test so that a NaN frame time also becomes 0, as a negative one does.
    if (!(step > 0.0f))
        step = 0.0f;
    // At 20 columns per second the limit applies to frames longer than 0.05 s. Without it the
    // position could jump over a column, which would keep its old content.
    if (step > 1.0f)
        step = 1.0f;
    // The position runs downwards, and adding the width first keeps the fmod argument from going
    // negative. With a width of 512, position 0 and a step of 0.25 give 511.75, which selects
    // column 0 below; as the position falls, the column moves right.
    m_fChartPosition = std::fmod(float(width) + m_fChartPosition - step, float(width));
    float maskX = 0.0f;
    float maskY = 0.0f;
    m_pProfilingMask->GetPos(maskX, maskY);
    // The offset places the newest column near the mask's right edge: at position 511.75 the view
    // starts at 1.25, and column 0 appears there by wrapping.
    m_ChartFrame.fTexX = float(width) - m_fChartPosition + 1.0f;
    m_ChartFrame.fTexY = 0.0f;
    m_ChartFrame.fTexWidth = float(width);
    m_ChartFrame.fTexHeight = float(height);
    m_ChartFrame.fPosX = maskX;
    m_ChartFrame.fPosY = maskY;
    m_ChartFrame.fWidth = float(width);
    m_ChartFrame.fHeight = float(height);
    m_ChartFrame.iColor = VColorRef(255, 255, 255, 255);
    m_pProfilingMask->SetFrames(&m_ChartFrameList, 1);

    // Auto-scale: the timers keep running after a change, so the scale moves on every frame while
    // the bar stays out of range.
    int64_t barHeight = totalMemory / m_iChartScale;
    m_fLowScaleTimer = barHeight < 20 ? m_fLowScaleTimer + frameTime : 0.0f;
    m_fHighScaleTimer = barHeight >= height - 20 ? m_fHighScaleTimer + frameTime : 0.0f;
    bool scaleChanged = false;
    // The scale changes after more than three seconds out of range. Halving requires a scale above
    // 1, so it cannot reach 0, and doubling stops before the integer would overflow.
    if (m_fLowScaleTimer > 3.0f && m_iChartScale > 1)
    {
        m_iChartScale /= 2;
        scaleChanged = true;
    }
    if (m_fHighScaleTimer > 3.0f && m_iChartScale <= INT32_MAX / 2)
    {
        m_iChartScale *= 2;
        scaleChanged = true;
    }

    // Old columns were drawn at the old scale and would mislead beside new ones, so a scale change
    // wipes them too. Only a requested redraw resets the scroll position.
    if (m_bChartRedraw || scaleChanged)
    {
        FillChartRows(pixels, width, height, width, kBackground, kGrid, kGridPeriod);
        if (m_bChartRedraw)
            m_fChartPosition = 0.0f;
        m_bChartRedraw = 0;
    }

    // One column, bottom-up: each manager's band reaches up to its running total.
    int column = (width - 1) - int(m_fChartPosition);
    column = column < 0 ? 0 : (column >= width ? width - 1 : column);
    int slot = -1;
    auto nextManager = [&]()
    {
        // A selected manager is the only band, so the stack ends after it.
        if (shown)
            return static_cast<VResourceManager*>(nullptr);
        for (++slot; slot < m_iNumManager; ++slot)
            if (VResourceManager* manager = m_Managers.Get(unsigned(slot)))
                return manager;
        return static_cast<VResourceManager*>(nullptr);
    };
    VResourceManager* current = shown ? shown : nextManager();
    int64_t runningTotal = current ? current->GetCurrentMemoryUsage() : 0;
    // Kept signed, because the column is written upwards from the bottom row with negative
    // offsets.
    const ptrdiff_t rowStep = bitmap->GetRowBytes() / ptrdiff_t(sizeof(VColorRef));
    VColorRef* bottom = bitmap->GetTexel(column, height - 1, 2);
    for (int y = 0; y < height && bottom; ++y)
    {
        // A loop, since one row may pass several small managers. At a scale of 1024, managers of
        // 2048, 512 and 1024 bytes have running totals of 2, 2 and 3 rows: the first fills rows 0
        // and 1, the second gets none, the third fills row 2. Summing bytes before dividing keeps
        // rounding from adding up.
        while (current && y >= runningTotal / m_iChartScale)
        {
            current = nextManager();
            if (current)
                runningTotal += current->GetCurrentMemoryUsage();
        }
        VColorRef color = current ? current->GetDisplayColor() : kBackground;
        // Grid rows stay visible across the bands by being more transparent; an alpha of 40 or
        // less becomes 0 instead of wrapping round.
        if (y % kGridPeriod == 0)
            color.a = color.a > kGridAlphaDrop ? uint8_t(color.a - kGridAlphaDrop) : 0;
        bottom[-ptrdiff_t(y) * rowStep] = color;
    }

    // Scale labels: 0, 1/4, 1/2, 3/4 and all of the chart's height.
    char memory[32];
    for (int i = 0; i <= 4; ++i)
    {
        // The height is widened to 64 bits before multiplying, as large scales would overflow an
        // int. With a height of 256 and a scale of 1024, the label for i = 1 stands for 65536
        // bytes.
        VStreamResource::Helper_FormatMemSize(int64_t(height) * i * m_iChartScale / 4, memory);
        ScreenPrint(1, int(maskX + float(width) + 4.0f), int(maskY + float(height - (height * i) / 4 - 7)),
                    "%s", memory);
    }

    // Legend: one square and line per manager shown (all: those holding memory).
    if (!m_LegendFrameList.pMasks)
    {
        // With no managers one record is still requested, so the allocation size is never 0.
        int records = m_iNumManager > 0 ? m_iNumManager : 1;
        m_LegendFrameList.pMasks = static_cast<QelMaskFrame_t*>(
            KestoAlloc_dbg(sizeof(QelMaskFrame_t) * size_t(records), __FILE__, __LINE__));
        if (!m_LegendFrameList.pMasks)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_LegendFrameList.pMasks");
            return;
        }
    }
    float startX = float(width) + maskX + 50.0f;
    float startY = float(height) + maskY - 18.0f;
    // The legend is rebuilt on every draw, and the count doubles as the index of the next record.
    m_LegendFrameList.iMaskCount = 0;
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        // A selected manager keeps its legend line even when it holds no memory.
        if (!manager || (shown ? manager != shown : manager->GetCurrentMemoryUsage() < 1))
            continue;
        QelMaskFrame_t& record = m_LegendFrameList.pMasks[m_LegendFrameList.iMaskCount];
        // The array comes from a raw allocation, so the whole record is reset before single fields
        // are set.
        record = QelMaskFrame_t();
        record.fTexX = 0.0f;
        record.fTexY = 0.0f;
        record.fTexWidth = 1.0f;
        record.fTexHeight = 1.0f;
        record.fPosX = startX + 2.0f;
        record.fPosY = startY + 2.0f;
        record.fWidth = 12.0f;
        record.fHeight = 12.0f;
        record.iColor = manager->GetDisplayColor();
        record.bOwnColor = 1;
        VStreamResource::Helper_FormatMemSize(manager->GetCurrentMemoryUsage(), memory);
        ScreenPrint(1, int(startX + 20.0f), int(startY + 2.0f), "%s (%s)", manager->GetName(), memory);
        // Entries stack upwards from the chart's bottom edge, 16 pixels apart for squares 12
        // pixels high.
        startY -= 16.0f;
        ++m_LegendFrameList.iMaskCount;
    }

    VStreamResource::Helper_FormatMemSize(totalMemory, memory);
    int summaryX = int(maskX + 24.0f);
    int summaryY = int(maskY + float(height) + 4.0f);
    if (shown)
        ScreenPrint(1, summaryX, summaryY, "'%s' : Resources:%i Loaded:%i Memory:%s", shown->GetName(),
                    usedCount, loadedCount, memory);
    else
        ScreenPrint(1, summaryX, summaryY, "Overall : Resources:%i Loaded:%i Memory:%s", usedCount,
                    loadedCount, memory);

    // Comes last, when the refill and the new column are already in the bitmap.
    m_pProfilingMask->UpdateMask();
}
