// QelProfiling_cl (Quelta::Profiling): the profiling service. Element ids 0 .. 4095 are timed with
// start and stop calls (the engine's own ids below 2048, GetFreeElementID hands out the rest); named
// groups of element records are the pages of the on-screen display. Besides the pages: a scrolling
// chart of one element, five warning icons, the frame-rate and polygon lines, the debug console's
// switch, the renderer's debug render flags and performance snapshots.
#pragma once

#include <engine/qelapiconfig.hpp>

#include <kesto/dynarray.hpp>

#include <cstdint>

class QelScreenMask_cl;
struct FastMemCacheEval_t;

// One registration of an element id on a page; the same id may be registered several times.
struct ProfilingElementRecord
{
    char m_szName[128];   // at most 127 characters
    int m_iElementID;     // 0 .. 4095
    int m_iGroup;         // the group current when it was added, -1 for none
    uint8_t m_bChartFlag; // the chart keys step through the elements with this flag
};

class QelProfiling_cl
{
public:
    enum SnapshotState_e
    {
        SNAPSHOT_NONE = 0,
        SNAPSHOT_REQUESTED = 1,
        SNAPSHOT_WRITING = 2
    };

    // Registers groups 1 to 18 with their elements and calibrates the cycle counter.
    QelProfiling_cl();
    ~QelProfiling_cl();
    QelProfiling_cl(const QelProfiling_cl&) = delete;
    QelProfiling_cl& operator=(const QelProfiling_cl&) = delete;

    // ---- Timers

    // Bracket a measured stretch of element id 0 .. 4095 (other ids are ignored): the core sums the
    // processor cycles and counts the calls per frame, while profiling is on.
    void StartElementProfiling(int element);
    void StopElementProfiling(int element);
    // The host's profiling switch, off at start. Profiling is on while the host turns it on, a page
    // or a chart is shown or the warning icons exist; while it is off the timers read nothing (the
    // frame's per-entity passes then cost no more than their hooks) and the tables stay 0.
    void SetProfilingEnabled(bool on);
    bool IsProfilingEnabled() const;

    // ---- Registry

    // Appends a group (the name copied; null stays null) and makes it current for AddElement.
    void AddGroup(const char* name);
    // Adds a record of the id to the current group (name cut to 127 characters, chart flag = the
    // low byte); returns its slot. An id above 4095 is refused with an assertion (-1).
    int AddElement(int elementID, const char* name, int chartFlag);
    // 2048, 2049, ... 4094, then -1.
    int GetFreeElementID();
    // Frees the first record of the id (hiding the chart when it shows that record).
    void RemoveElement(int elementID);
    // Frees the group's records and name; the later groups move down one place, so that every page
    // keeps its elements.
    void RemoveGroup(int groupIndex);

    int GetNumOfGroups() const { return int(m_iNumGroups); }
    // Null past the group count.
    const char* GetGroupName(unsigned int index) const;
    // Null group: the slot count (empty slots included); else the group's record count (found
    // without case).
    int GetNumOfElements(const char* group) const;
    int GetElementNumberByID(int elementID) const;
    int GetElementGroupNumber(unsigned int slot) const;
    // Element lookups: with a null group the index is a slot, else the position in the group.
    int GetElementID(int index, const char* group) const;
    const char* GetElementName(int index, const char* group) const;
    // The frame's cycles (saturated to INT_MAX), calls, milliseconds, and whole percent of element
    // 256; 0 when not found.
    int GetElementValue(int index, const char* group) const;
    int GetElementCallCounter(int index, const char* group) const;
    float GetElementValueInMs(int index, const char* group) const;
    float GetElementValueInPercentage(int index, const char* group) const;
    int GetNumCyclesPerMS() const;
    void ResetProfilingMaxValues();
    // The polygons drawn in the current frame.
    int GetOverallPolygonCount() const;

    // ---- Pages

    void Show();
    void Hide();
    // 1 when neither a page nor a chart is shown.
    int IsHidden() const;
    void NextPage();
    void PreviousPage();
    void SetPage(unsigned int index);
    void DisplayFrameRate(int on) { m_bFrameRateLine = on; }
    void ToggleFrameRate() { m_bFrameRateLine = !m_bFrameRateLine; }
    void ToggleOverallPolygons() { m_bOverallPolygonsLine = !m_bOverallPolygonsLine; }
    int GetCurrentPage() const { return m_iCurrentPage; }
    // Once per frame, before the tables are cleared: the page text, the chart and the status lines.
    void UpdateProfilingDisplay();

    // ---- Charts (a bar chart in the top right corner, scrolling by one column a frame)

    void ShowChartFPS(int width, int height, int maxValue, int gridStep);
    void ShowChartMS(int elementID, int width, int height, int maxValue, int gridStep);
    void ShowChartPC(int elementID, int width, int height, int maxValue, int gridStep);
    // Step through the elements with the chart flag; past the ends the chart is hidden. Without
    // arguments: the shown chart's size when it is of that kind, else 128 x 64 with maximum 40 and
    // grid 10 (milliseconds) or maximum 100 and grid 20 (percent).
    void NextChartMS(int width, int height, int maxValue, int gridStep);
    void NextChartPC(int width, int height, int maxValue, int gridStep);
    void PreviousChartMS(int width, int height, int maxValue, int gridStep);
    void PreviousChartPC(int width, int height, int maxValue, int gridStep);
    void NextChartMS();
    void NextChartPC();
    void PreviousChartMS();
    void PreviousChartPC();
    void HideChart();
    void UpdateProfilingChart();
    // The chart's labels, by the render loop's profiling-info pass.
    void DrawProfilingCharts();

    // The chart's state, read by the tests and the snapshot.
    const uint8_t* GetChartPixels() const { return m_pChartPixels; }
    int GetChartWidth() const { return m_iChartWidth; }
    int GetChartHeight() const { return m_iChartHeight; }
    int GetChartKind() const { return m_iChartKind; }
    int GetChartCursor() const { return m_iChartCursor; }
    const QelScreenMask_cl* GetChartMask() const { return m_pChartMask; }
    static int ChartSizeToPowerOfTwo(int value);

    // ---- Warning icons

    void EnableProfilingIcons();
    void DisableProfilingIcons();
    void UpdateProfilingIcons();
    void SetProfilingIconMinFPS(int fps);
    void SetProfilingIconMaxTriangles(int count);

    // ---- Switches

    // Whether the console keys may open the in-game console: on exactly for QEL_CFG_ON.
    void SetAllowDebugConsole(int on);
    bool GetAllowDebugConsole() const;
    int OpenDebugConsole();
    int CloseDebugConsole();
    // Bit 0x1 of the renderer's debug render flags: the per-object triangle counts.
    void ShowObjectTriangleCounts(int on);
    void ToggleObjectTriangleCounts();
    void SetDebugRenderFlags(int flags);
    // The fast geometry memory's evaluation, filled anew.
    FastMemCacheEval_t* EvaluateFastMemCache();

    // ---- Performance snapshots

    // Requests a snapshot for the next frame's pre-render update under the base name (copied): 0
    // while one is requested or being written, or for a null name; 1 when accepted.
    int SavePerformanceSnapshot(const char* baseName);
    // Writes the requested snapshot: the text file "<base name><n>.txt" with the first n whose file
    // does not exist yet, and its three screenshots "<base name><n>-Normal.JPG", "-Portal.JPG" and
    // "-WireFrame.JPG". 0 without a base name or when the file cannot be created, else 1.
    int WritePerformanceSnapshot();
    SnapshotState_e GetSnapshotState() const { return m_eSnapshotState; }
    void SetSnapshotState(SnapshotState_e state) { m_eSnapshotState = state; }

private:
    void RegisterProfilingElements();
    // The records of a group in slot order: the slot of the position-th one, -1 when none.
    int FindElementSlot(int index, const char* group) const;
    const ProfilingElementRecord* FindElement(int index, const char* group) const;
    int FindGroup(const char* group) const;
    // Profiling is on while the host, a page, a chart or the icons need it.
    void UpdateTimerSwitch();

    void ShowProfilingChart(int elementID, int kind, int width, int height, int maxValue, int gridStep);
    void ClearProfilingChart();
    void StepChart(bool forward, int kind, int width, int height, int maxValue, int gridStep);
    void StepChartDefault(bool forward, int kind);

    unsigned int m_iNumElementSlots = 0;
    unsigned int m_iNumGroups = 0;
    DynArray_cl<ProfilingElementRecord*> m_Elements;
    DynArray_cl<char*> m_GroupNames;
    int m_bShown = 0;
    int m_bFrameRateLine = 0;
    int m_bOverallPolygonsLine = 0;
    int m_iCurrentPage = -1;
    int m_iSavedMaxNum = 0;
    float m_fSavedDuration = 0.0f;
    QelScreenMask_cl* m_pChartMask = nullptr;
    uint8_t* m_pChartPixels = nullptr;
    int m_iChartWidth = 0;
    int m_iChartHeight = 0;
    int m_iChartElementSlot = 0;
    int m_iChartColorStep = 0;
    float m_fChartScale = 0.0f;
    int m_iChartMaxValue = 0;
    int m_iChartGridStep = 0;
    int m_iChartKind = 0;
    int m_iChartCursor = -1;
    char* m_pszSnapshotBaseName = nullptr;

    bool m_bHostProfiling = false;
    SnapshotState_e m_eSnapshotState = SNAPSHOT_NONE;
};
