// The resource system (Quelta::ResourceSystem) and the engine's resource-manager base.
//
// Every loadable asset is a reference-counted resource in a resource manager. The resource system
// keeps the registered managers in slots with their display colours, ticks them once per frame,
// purges what nobody holds, reloads resources whose files changed, reports resources that survive a
// purge or are still held at shut-down, prints overviews for the console and draws the memory chart.
// Slot order is registration order, and it is the order of every pass, report and overview.
#pragma once

#include <kesto/vcolorref.hpp>
#include <kesto/vresourcemanager.hpp>

class VActionManager;

// Base of the engine's managers. Resources that open their files through slots 5 and 6 are read and
// written through the data directories (Quelta::File) and carry the file time that the reload of
// modified files compares.
class QelResourceManager_cl : public VResourceManager
{
public:
    // The engine's managers pass flags 4 (shown by the resource viewer) and no memory limit.
    explicit QelResourceManager_cl(const char* name, int flags = VRESOURCEMANAGERFLAG_VIEWER,
                                   int64_t memoryLimit = 0);
    // A registered manager that is not a system manager unregisters itself first.
    ~QelResourceManager_cl() override;

    // Sends "name='%s' category='%s' #ref=%d, ptr=0x%016..." per resource still held; with the flag
    // set, deletes them all. Returns how many.
    int DumpMemoryLeaks(int deleteResources) override;
    // Opens the file through Quelta::File and stamps the resource with the file's time.
    IVFileInStream* CreateFileInStream(const char* fileName, VManagedResource* resource) override;
    // Creates the file through Quelta::File and stamps the resource likewise.
    IVFileOutStream* CreateFileOutStream(const char* fileName, VManagedResource* resource) override;

    int IsRegistered() const { return IsManagerFlagSet(VRESOURCEMANAGERFLAG_REGISTERED) ? 1 : 0; }
    // The on-screen list of this manager's resources.
    void DebugScreenOutput() const;
};

// Stateless: every call goes to the one core resource system.
class QelResourceSystem_cl
{
public:
    // 0 for null, a nameless manager, or a name (compared without case) already registered; else
    // registers it as a non-system manager and returns 1.
    int RegisterResourceManager(QelResourceManager_cl* manager, VColorRef color);
    // 0 for a system manager or one that is not registered; else removes it and returns 1.
    int UnregisterResourceManager(QelResourceManager_cl* manager);
    // Removes every manager, system managers included. Returns how many.
    int UnregisterAllResourceManager();
    int GetResourceManagerCount();
    // Null for a free slot.
    VResourceManager* GetResourceManagerByIndex(int index);
    // The first manager of that name (without case), or null.
    VResourceManager* GetResourceManagerByName(const char* name);
    // Purges every manager until nothing more is freed, without the survivors' report.
    int PurgeAllResourceManager();
    // Reloads the resources whose files changed, for the named manager (null: all).
    int ReloadModifiedResourceFiles(const char* managerName = nullptr, int restampUnloaded = 0,
                                    int reserved = 0);
    // Shows (1) or hides the memory chart, for one manager or (null) all.
    void ShowProfilingChart(int show, VResourceManager* manager = nullptr);
    void SetUpdateResourceViewer(int update);
    void UpdateResourceViewer();
    void SetReportSurvivingResources(int report);

    // For the engine's start, stop, frame and console.
    void InitResourceSystem();
    void DeInitResourceSystem();
    // Mode 0 purges the managers without flag 8, mode 1 those with it, mode 2 all; passes repeat
    // until one frees nothing. Returns how many resources were freed.
    int PurgeResourceManagers(int mode, bool report);
    void UpdateResourceSystem(float frameTime);
    int DumpResourceLeaks(int deleteResources);
    bool PrintResourceOverview(const char* managerName, VActionManager* output);
    int PurgeResourcesByName(const char* managerName, const char* resourceName, float unusedSeconds);
    // The chart hot key: all managers, then each slot in turn, then hidden.
    void CycleResourceChart();
};
