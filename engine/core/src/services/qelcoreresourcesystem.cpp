// Serves the engine's start and stop and every frame's resource tick: the core resource system.
#include <services/qelcoregloballisteners.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <services/qelcoreupcalls.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>

#include <kesto/vactionmanager.hpp>
#include <kesto/vmemorystreammanager.hpp>
#include <kesto/vresourcemanager.hpp>

#include <cstdarg>
#include <cstdio>

namespace
{
// Keeps the engine's resource managers in numbered slots and does the work that spans them:
// ticking, purging, reloading, leak dumps, overviews, and feeding the viewer and the memory chart.
// The slot number ties the parts together, since the manager, its stored state and the chart
// selection all use it. m_iNumManager is one past the highest slot in use, so gaps can lie below
// it and the loops must allow for null. InitResourceSystem registers the system managers,
// UpdateResourceSystem then runs once per tick, and DeInitResourceSystem empties the slots again.
// Text for the screen goes through replaceable functions that do nothing by default.
bool NoVideo()
{
    return false;
}
// Leaves width and height untouched, so a caller may read them only after a true result.
bool NoContext(int* width, int* height)
{
    (void)width;
    (void)height;
    return false;
}
void NoPrint(int font, int x, int y, const char* text)
{
    (void)font;
    (void)x;
    (void)y;
    (void)text;
}

ResourceScreenOutput_t g_ScreenOutput = {NoVideo, NoContext, NoPrint};
} // namespace

// Prints to the given output or, when that is null, to the engine's system messages. Text beyond
// 1023 characters is cut off.
void ResourcePrint(VActionManager* output, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // A negative result means that formatting failed and the buffer cannot be relied on, so an
    // empty line is printed instead.
    if (written < 0)
        text[0] = '\0';
    // The finished text goes on as an argument of "%s", so a percent sign in a resource name is
    // not taken for a format a second time.
    if (output)
        output->Print("%s", text);
    else
        Quelta::Error.SystemMessage("%s", text);
}

// The defaults -1 and -1.0f are the same values Store writes for an index without a resource.
ResourceManagerState::ResourceManagerState() : m_RefCounts(0, -1), m_LastTimesUsed(0, -1.0f) {}

// The cheap tests come first: changed flags or another resource count settle the answer without a
// walk over the resources. Past them the counts are equal, so the indices of both sides can be
// compared one to one.
bool ResourceManagerState::Differs(const VResourceManager* manager) const
{
    if (manager->GetChangedFlags() != 0 || manager->GetResourceCount() != m_iResourceCount)
        return true;
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        const VManagedResource* resource = manager->GetResourceByIndex(i);
        if (!resource)
            continue;
        // Comparing the floats exactly is fine here, because the stored time is a plain copy of
        // the resource's value and not a computed one.
        if (resource->GetRefCount() != m_RefCounts.Get(unsigned(i)) ||
            resource->GetLastTimeUsed() != m_LastTimesUsed.Get(unsigned(i)))
            return true;
    }
    return false;
}

// Takes the manager's present state as the new base for Differs. This also clears the manager's
// changed flags, so they report only what happens after this call.
void ResourceManagerState::Store(VResourceManager* manager)
{
    manager->ResetChangedFlags();
    m_iResourceCount = manager->GetResourceCount();
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        const VManagedResource* resource = manager->GetResourceByIndex(i);
        m_RefCounts[unsigned(i)] = resource ? resource->GetRefCount() : -1;
        m_LastTimesUsed[unsigned(i)] = resource ? resource->GetLastTimeUsed() : -1.0f;
    }
}

// Does not look whether the manager already has a slot; InitResourceSystem asks FindManager first
// for that reason. The result is always 1.
int CoreResourceSystem::RegisterManager(VResourceManager* manager, VColorRef color, bool system)
{
    if (system)
        manager->SetSystemManagerFlag();
    unsigned int slot = m_Managers.FindFreeIndex();
    // Filling a gap leaves the bound alone: with slots 0, 1 and 3 in use it stays 4 when slot 2 is
    // taken, while taking slot 4 raises it to 5.
    if (int(slot) >= m_iNumManager)
        m_iNumManager = int(slot) + 1;
    // The display colour is made opaque, whatever alpha the caller passed.
    color.a = 255;
    m_Managers[slot] = manager;
    manager->SetDisplayColor(color);
    // ClearSlot deletes the state along with the manager's entry, so a free slot should have none
    // left.
    VASSERT_TEXT(m_pStoreState.Get(slot) == nullptr, "m_pStoreState[iIndex]==0");
    delete m_pStoreState.Get(slot);
    m_pStoreState[slot] = K_NEW ResourceManagerState;
    manager->SetManagerFlag(VRESOURCEMANAGERFLAG_REGISTERED);
    DropLegendFrames();
    return 1;
}

// Returns 0 for null or a manager that is not registered. The other managers keep their slots, so
// slot numbers held elsewhere, such as m_iChartManager, still mean the same manager.
int CoreResourceSystem::UnregisterManager(VResourceManager* manager)
{
    int slot = FindManager(manager);
    if (slot < 0)
        return 0;
    ClearSlot(unsigned(slot));
    // Takes off all empty slots at the end, not just one: with slot 1 already empty, removing slot
    // 2 lowers the bound from 3 to 1.
    while (m_iNumManager > 0 && !m_Managers.Get(unsigned(m_iNumManager - 1)))
        --m_iNumManager;
    DropLegendFrames();
    return 1;
}

int CoreResourceSystem::UnregisterAllManagers()
{
    int removed = 0;
    for (int i = 0; i < m_iNumManager; ++i)
    {
        if (!m_Managers.Get(unsigned(i)))
            continue;
        ClearSlot(unsigned(i));
        ++removed;
    }
    // Set only after the loop, which uses it as its bound.
    m_iNumManager = 0;
    DropLegendFrames();
    return removed;
}

// The slot must hold a manager, since it is called through without a test. The manager itself is
// not deleted, only its entry and its stored state. Adjusting m_iNumManager and dropping the
// legend are left to the caller.
void CoreResourceSystem::ClearSlot(unsigned int slot)
{
    m_Managers.Get(slot)->RemoveManagerFlag(VRESOURCEMANAGERFLAG_REGISTERED);
    m_Managers[slot] = nullptr;
    delete m_pStoreState.Get(slot);
    m_pStoreState[slot] = nullptr;
}

// A valid index can still give null, because slots below m_iNumManager may be empty.
VResourceManager* CoreResourceSystem::GetManagerByIndex(int index) const
{
    VASSERT_TEXT(index >= 0 && index < m_iNumManager, "iIndex>=0 && iIndex<m_iNumManager");
    if (index < 0 || index >= m_iNumManager)
        return nullptr;
    return m_Managers.Get(unsigned(index));
}

VResourceManager* CoreResourceSystem::GetManagerByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        if (manager && kstricmp(manager->GetName(), name) == 0)
            return manager;
    }
    return nullptr;
}

int CoreResourceSystem::FindManager(const VResourceManager* manager) const
{
    // Without this test null would match the first empty slot and pass for a registered manager.
    if (!manager)
        return -1;
    for (int i = 0; i < m_iNumManager; ++i)
        if (m_Managers.Get(unsigned(i)) == manager)
            return i;
    return -1;
}

void CoreResourceSystem::InitResourceSystem()
{
    AddGlobalListenerEntry(this);
    for (int i = 0; i < g_iSystemResourceManagerCount; ++i)
    {
        const SystemResourceManager_t& entry = g_SystemResourceManagers[i];
        // Skips managers that already have a slot, so a repeated call does not register them
        // twice.
        if (FindManager(entry.m_pManager) < 0)
            RegisterManager(entry.m_pManager, VColorRef::FromUInt(entry.m_iColor), true);
    }
    g_ServiceUpcalls.pfnSetResourceChartVisible(*this, false);
}

void CoreResourceSystem::DeInitResourceSystem()
{
    UnregisterAllManagers();
    RemoveGlobalListenerEntry(this);
}

void CoreResourceSystem::ReportSurvivingResource(const char* text)
{
    // One entry of the report group "One or more resources survived unloading the world".
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_SURVIVING_RESOURCES, text);
}

// Mode 0 purges only managers outside the purge group, mode 1 only those in it, and other values
// purge all of them. Returns the number of resources freed over all passes.
int CoreResourceSystem::PurgeResourceManagers(int mode, bool report)
{
    bool reportSurvivors = report && m_bReportSurvivingResources;
    int total = 0;
    // Freeing a resource can release the last reference to one in a manager already visited, so
    // passes repeat until one frees nothing. Passes that free 5, 2 and 0 end the loop with a total
    // of 7.
    for (;;)
    {
        int freed = 0;
        for (int i = 0; i < m_iNumManager; ++i)
        {
            VResourceManager* manager = m_Managers.Get(unsigned(i));
            if (!manager)
                continue;
            VASSERT_TEXT(manager->ValidateMemorySum(), "pManager->ValidateMemorySum()");
            // Cleared before the mode test, so that after the loop the flag marks just the
            // managers this call has purged; the survivor report below goes by it.
            manager->RemoveManagerFlag(VRESOURCEMANAGERFLAG_PURGED);
            bool inGroup = manager->IsManagerFlagSet(VRESOURCEMANAGERFLAG_PURGEGROUP);
            if ((mode == 0 && inGroup) || (mode == 1 && !inGroup))
                continue;
            manager->SetManagerFlag(VRESOURCEMANAGERFLAG_PURGED);
            freed += manager->PurgeUnusedResources();
            VASSERT_TEXT(manager->ValidateMemorySum(), "pManager->ValidateMemorySum()");
        }
        total += freed;
        if (freed == 0)
            break;
    }
    if (reportSurvivors)
    {
        char text[512];
        for (int i = 0; i < m_iNumManager; ++i)
        {
            VResourceManager* manager = m_Managers.Get(unsigned(i));
            if (!manager || !manager->IsManagerFlagSet(VRESOURCEMANAGERFLAG_PURGED))
                continue;
            for (int r = 0; r < manager->GetResourceCount(); ++r)
            {
                VManagedResource* resource = manager->GetResourceByIndex(r);
                if (!resource)
                    continue;
                // The count shown is one lower than GetRefCount, so 3 references appear as #2.
                // Longer texts are cut to fit the buffer.
                std::snprintf(text, sizeof(text), "%s (%s), #%i", resource->GetFilename(), manager->GetName(),
                              resource->GetRefCount() - 1);
                ReportSurvivingResource(text);
            }
        }
    }
    if (m_bUpdateResourceViewer)
        UpdateResourceViewer();
    return total;
}

// A null name stands for all managers; a name that matches none gives 0.
int CoreResourceSystem::ReloadModifiedResourceFiles(const char* managerName, int restampUnloaded,
                                                    int reserved)
{
    IVFileStreamManager* files = Quelta::File.GetManager();
    int reloaded = 0;
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        if (manager && (!managerName || kstricmp(manager->GetName(), managerName) == 0))
            reloaded += manager->ReloadModifiedResourceFiles(files, restampUnloaded, reserved);
    }
    return reloaded;
}

// Ticks the managers first, so the chart and the viewer show the state after this frame's work.
void CoreResourceSystem::UpdateResourceSystem(float frameTime)
{
    auto validate = [](VResourceManager* manager)
    {
        if (manager->ValidateMemorySum())
            return;
        Quelta::Error.Warning("Memory amount validation failed for resource manager '%s'",
                              manager->GetName());
        VASSERT_TEXT(false, "0 && \"ValidateMemorySum failed. Please check log.\"");
    };
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        if (!manager)
            continue;
        // Checking on both sides of the tick tells where a wrong sum arose: a failure here came
        // from outside the tick, one only at the second check from the tick itself.
        validate(manager);
        manager->TickFunction(frameTime);
        validate(manager);
    }
    if (m_bShowChart)
        g_ServiceUpcalls.pfnDrawResourceChart(*this, frameTime);
    if (m_bUpdateResourceViewer)
        UpdateResourceViewer();
    // The time moves on last, so the ticks, the chart and the viewer above all run before the
    // step.
    VStreamResource::IncGlobalTime(frameTime);
}

void CoreResourceSystem::UpdateResourceViewer()
{
    // The check compares every resource of every shown manager with its stored state: without a
    // viewer nobody would get the result. The states stay as they were, so a viewer attached later
    // is first handed every manager that changed since.
    if (!KGLIsResourceViewerAttached())
        return;
    int count = 0;
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        if (!manager || !manager->IsManagerFlagSet(VRESOURCEMANAGERFLAG_VIEWER))
            continue;
        ResourceManagerState* state = m_pStoreState.Get(unsigned(i));
        // RegisterManager creates a state for every slot it fills, so a manager without one is
        // unexpected; it is skipped.
        VASSERT_TEXT(state, "pOldState");
        if (!state || !state->Differs(manager))
            continue;
        // Stored as soon as the manager is listed, so the next check finds only newer changes.
        state->Store(manager);
        m_ViewerList[unsigned(count++)] = manager;
    }
    // Only the first count pointers belong to this call; the list is reused and may hold older
    // ones behind them. The call is made even when count is 0.
    KGLUpdateResourceViewer(m_ViewerList.GetDataPtr(), count);
}

int CoreResourceSystem::DumpResourceLeaks(int deleteResources)
{
    Quelta::Error.SystemMessage("Dump resources...");
    int total = 0;
    for (int i = 0; i < m_iNumManager; ++i)
        if (VResourceManager* manager = m_Managers.Get(unsigned(i)))
            total += manager->DumpMemoryLeaks(deleteResources);
    if (total < 1)
        Quelta::Error.SystemMessage("...no resource leaks.");
    else
        Quelta::Error.Warning("%i resource leaks! (see list above)", total);
    return total;
}

// A name that is null or unknown does not fail but leads to the overview of all managers, so the
// result is true either way.
bool CoreResourceSystem::PrintResourceOverview(const char* managerName, VActionManager* output)
{
    if (VResourceManager* manager = GetManagerByName(managerName))
    {
        manager->DebugOutput(output);
        return true;
    }
    ResourcePrint(output, "Resource Manager Overview");
    ResourcePrint(output, "Name    \tRes\tLoaded\tMemory\t");
    ResourcePrint(output, "---------------------------------------------------------");
    int resources = 0;
    int loaded = 0;
    int64_t memory = 0;
    char line[512];
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        if (!manager)
            continue;
        manager->GetOverviewOutputString(line);
        ResourcePrint(output, "%s", line);
        resources += manager->GetUsedResourceCount();
        loaded += manager->GetLoadedResourceCount();
        memory += manager->GetCurrentMemoryUsage();
    }
    ResourcePrint(output, " ");
    ResourcePrint(output, "Overall resources : %i, Loaded : %i", resources, loaded);
    // The cast matches %lld on platforms where int64_t is long and not long long.
    ResourcePrint(output, "Overall memory usage : %lld Bytes", static_cast<long long>(memory));
    return true;
}

// Makes a single pass, unlike PurgeResourceManagers: what becomes unused through this purge in a
// manager already visited stays until a later call.
int CoreResourceSystem::PurgeResourcesByName(const char* managerName, const char* resourceName,
                                             float unusedSeconds)
{
    int freed = 0;
    for (int i = 0; i < m_iNumManager; ++i)
    {
        VResourceManager* manager = m_Managers.Get(unsigned(i));
        if (manager && (!managerName || kstricmp(manager->GetName(), managerName) == 0))
            freed += manager->PurgeUnusedResources(resourceName, unusedSeconds);
    }
    return freed;
}

void CoreResourceSystem::ReleaseRegistry()
{
    DropLegendFrames();
    // Runs over the whole array and not just up to m_iNumManager; deleting the null of an empty
    // slot does nothing.
    for (unsigned int i = 0; i < m_pStoreState.GetSize(); ++i)
        delete m_pStoreState.Get(i);
    // Left registered (no orderly shut-down): leave the listener table quietly.
    if (IsListed())
        ElementManagerRemove();
}

// Called whenever the set of managers changes. Pointer and count are cleared together, so no
// reader finds a count without its frames.
void CoreResourceSystem::DropLegendFrames()
{
    KestoDealloc_dbg(m_LegendFrameList.pMasks);
    m_LegendFrameList.pMasks = nullptr;
    m_LegendFrameList.iMaskCount = 0;
}

// ---------------------------------------------------------------------------------------------------
// The memory chart: its screen output and which managers it shows. Its drawing sits in the pipeline
// area (pipeline/qelcoreresourcechart.cpp), reached through the upcalls.

void CoreResourceSystem::SetScreenOutput(const ResourceScreenOutput_t& output)
{
    g_ScreenOutput.pfnIsVideoInitialized =
        output.pfnIsVideoInitialized ? output.pfnIsVideoInitialized : NoVideo;
    g_ScreenOutput.pfnGetContextSize = output.pfnGetContextSize ? output.pfnGetContextSize : NoContext;
    g_ScreenOutput.pfnPrint = output.pfnPrint ? output.pfnPrint : NoPrint;
}

const ResourceScreenOutput_t& CoreResourceSystem::GetScreenOutput()
{
    return g_ScreenOutput;
}

void CoreResourceSystem::ScreenPrint(int font, int x, int y, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (written < 0)
        text[0] = '\0';
    g_ScreenOutput.pfnPrint(font, x, y, text);
}

// Only the value 1 shows the chart. A manager that is not registered leaves the earlier selection
// as it was, since the result of the selection is not used.
void CoreResourceSystem::ShowProfilingChart(int show, VResourceManager* manager)
{
    g_ServiceUpcalls.pfnSetResourceChartVisible(*this, show == 1);
    SelectResourceChartManager(manager);
}

// Slot -1 means that no single manager is selected. A redraw is asked for only when the selection
// really changes; an unknown manager changes nothing and gives false.
bool CoreResourceSystem::SelectResourceChartManager(VResourceManager* manager)
{
    if (!manager)
    {
        if (m_iChartManager != -1)
            m_bChartRedraw = 1;
        m_iChartManager = -1;
        return true;
    }
    int slot = FindManager(manager);
    if (slot < 0)
        return false;
    if (slot != m_iChartManager)
        m_bChartRedraw = 1;
    m_iChartManager = slot;
    return true;
}

// Steps from hidden to the chart without a selection, then through the slots, and back to hidden.
// With two slots, and the upcall keeping m_bShowChart in step, the calls give -1, 0, 1 and then
// hidden.
void CoreResourceSystem::CycleResourceChart()
{
    m_bChartRedraw = 1;
    if (!m_bShowChart)
    {
        m_iChartManager = -1;
        g_ServiceUpcalls.pfnSetResourceChartVisible(*this, true);
        return;
    }
    // Counts slots, not managers, so an empty slot gets its turn too.
    if (++m_iChartManager >= m_iNumManager)
    {
        m_iChartManager = -1;
        g_ServiceUpcalls.pfnSetResourceChartVisible(*this, false);
    }
}
