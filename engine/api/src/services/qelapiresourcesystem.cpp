// Serves the engine's start and stop and every frame's resource tick: the resource system.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <cinttypes>

// Connects resource managers with the engine's file, error and screen output, and passes the
// public resource system calls on to g_CoreResourceSystem. The manager methods walk their
// resources by index and skip empty entries; the stream methods also stamp the resource with the
// file's time. Most of the system methods only forward, while registering and unregistering a
// single manager first check whether the request is allowed. A registered manager that is not a
// system manager takes itself out of the system when it is destroyed.
QelResourceManager_cl::QelResourceManager_cl(const char* name, int flags, int64_t memoryLimit)
    : VResourceManager(name, flags, memoryLimit)
{
}

// Unregisters while the object is still whole, so that the system is not left with a pointer to a
// destroyed manager.
QelResourceManager_cl::~QelResourceManager_cl()
{
    if (!IsSystemManager() && IsRegistered())
        Quelta::ResourceSystem.UnregisterResourceManager(this);
}

// Logs each resource still held and returns how many there were. The count is taken before the
// optional deletion, so it reports what was found and not what remains.
int QelResourceManager_cl::DumpMemoryLeaks(int deleteResources)
{
    int count = 0;
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        VManagedResource* resource = GetResourceByIndex(i);
        if (!resource)
            continue;
        ++count;
        // The printed count leaves out one reference: a GetRefCount of 3 appears as #ref=2.
        Quelta::Error.SystemMessage("name='%s' category='%s' #ref=%d, ptr=0x%016" PRIxPTR,
                                    resource->GetFilename(), GetName(), resource->GetRefCount() - 1,
                                    reinterpret_cast<uintptr_t>(resource));
    }
    if (deleteResources)
        DeleteAllResources();
    return count;
}

// Returns null if the file cannot be opened, and then leaves the resource's time stamp alone. The
// resource may be null when no stamp is wanted.
IVFileInStream* QelResourceManager_cl::CreateFileInStream(const char* fileName, VManagedResource* resource)
{
    IVFileInStream* stream = Quelta::File.Open(fileName);
    if (stream && resource)
        resource->SetTimeStamp(stream);
    return stream;
}

IVFileOutStream* QelResourceManager_cl::CreateFileOutStream(const char* fileName, VManagedResource* resource)
{
    IVFileOutStream* stream = Quelta::File.Create(fileName, nullptr, 0);
    if (stream && resource)
    {
        // The new file's time; writing it changes the time again, which a later reload check sees.
        VFileTime time;
        // The time is looked up by file name through the stream manager. Without a manager, or if
        // the lookup fails, the resource keeps its old stamp and the stream is still returned.
        if (IVFileStreamManager* files = Quelta::File.GetManager();
            files && files->GetTimeStamp(fileName, time))
            resource->SetTimeStamp(time);
    }
    return stream;
}

// Prints one row per resource, with y carrying the position down the screen. The title is at 20
// and the rows start at 54; three rows end at 90, which puts the totals at 94 and the memory line
// at 106.
void QelResourceManager_cl::DebugScreenOutput() const
{
    constexpr int kX = 40;
    int y = 20;
    CoreResourceSystem::ScreenPrint(1, kX, y, "Resources of Manager '%s'", GetName());
    y += 14;
    CoreResourceSystem::ScreenPrint(1, kX, y, "Nr.\tName    \t#Ref\tMem\tLast\tStatus");
    y += 10;
    CoreResourceSystem::ScreenPrint(1, kX, y, "---------------------------------------------------------");
    y += 10;
    int count = 0;
    int loaded = 0;
    char line[512];
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        VManagedResource* resource = GetResourceByIndex(i);
        if (!resource)
            continue;
        // Numbers the rows by resources found, so a printed number can be lower than the
        // resource's index would suggest.
        ++count;
        resource->GetDebugOutputString(line, 1);
        CoreResourceSystem::ScreenPrint(1, kX, y, "%01i.\t%s", count, line);
        y += 12;
        if (resource->IsLoaded())
            ++loaded;
    }
    y += 4;
    CoreResourceSystem::ScreenPrint(1, kX, y, "Resources : %i, Loaded : %i", count, loaded);
    y += 12;
    char usage[32];
    VStreamResource::Helper_FormatMemSize(GetCurrentMemoryUsage(), usage);
    // A limit below 1 means no limit, so no percentage is printed for it.
    if (GetMemoryLimit() >= 1)
    {
        char limit[32];
        VStreamResource::Helper_FormatMemSize(GetMemoryLimit(), limit);
        CoreResourceSystem::ScreenPrint(1, kX, y, "Memory usage : %s / %s (%.1f%%)", usage, limit,
                                        double(GetCurrentPercentageMemoryUsage()));
    }
    else
        CoreResourceSystem::ScreenPrint(1, kX, y, "Memory usage : %s / no limit", usage);
}

// Returns 0 for a null manager, an empty name or a name already registered. Names have to be
// unique because managers are also looked up by name.
int QelResourceSystem_cl::RegisterResourceManager(QelResourceManager_cl* manager, VColorRef color)
{
    if (!manager || !*manager->GetName() || g_CoreResourceSystem.GetManagerByName(manager->GetName()))
        return 0;
    return g_CoreResourceSystem.RegisterManager(manager, color, false);
}

// Refuses system managers and managers that are not registered, returning 0 for both.
int QelResourceSystem_cl::UnregisterResourceManager(QelResourceManager_cl* manager)
{
    VASSERT_TEXT(manager, "pManager");
    if (!manager || manager->IsSystemManager() || !manager->IsRegistered())
        return 0;
    return g_CoreResourceSystem.UnregisterManager(manager);
}

// Does not make the checks of UnregisterResourceManager; which managers go is left to the core.
int QelResourceSystem_cl::UnregisterAllResourceManager()
{
    return g_CoreResourceSystem.UnregisterAllManagers();
}

int QelResourceSystem_cl::GetResourceManagerCount()
{
    return g_CoreResourceSystem.GetManagerCount();
}

VResourceManager* QelResourceSystem_cl::GetResourceManagerByIndex(int index)
{
    return g_CoreResourceSystem.GetManagerByIndex(index);
}

VResourceManager* QelResourceSystem_cl::GetResourceManagerByName(const char* name)
{
    return g_CoreResourceSystem.GetManagerByName(name);
}

// Uses a fixed mode of 2 without a report; PurgeResourceManagers lets the caller choose both.
int QelResourceSystem_cl::PurgeAllResourceManager()
{
    return g_CoreResourceSystem.PurgeResourceManagers(2, false);
}

int QelResourceSystem_cl::ReloadModifiedResourceFiles(const char* managerName, int restampUnloaded,
                                                      int reserved)
{
    return g_CoreResourceSystem.ReloadModifiedResourceFiles(managerName, restampUnloaded, reserved);
}

void QelResourceSystem_cl::ShowProfilingChart(int show, VResourceManager* manager)
{
    g_CoreResourceSystem.ShowProfilingChart(show, manager);
}

// Only the value 1 switches this on; any other number, such as 2 or -1, switches it off.
void QelResourceSystem_cl::SetUpdateResourceViewer(int update)
{
    g_CoreResourceSystem.SetUpdateResourceViewer(update == 1);
}

void QelResourceSystem_cl::UpdateResourceViewer()
{
    g_CoreResourceSystem.UpdateResourceViewer();
}

// As with the viewer switch, any value other than 1 counts as off.
void QelResourceSystem_cl::SetReportSurvivingResources(int report)
{
    g_CoreResourceSystem.SetReportSurvivingResources(report == 1);
}

void QelResourceSystem_cl::InitResourceSystem()
{
    g_CoreResourceSystem.InitResourceSystem();
}

void QelResourceSystem_cl::DeInitResourceSystem()
{
    g_CoreResourceSystem.DeInitResourceSystem();
}

int QelResourceSystem_cl::PurgeResourceManagers(int mode, bool report)
{
    return g_CoreResourceSystem.PurgeResourceManagers(mode, report);
}

void QelResourceSystem_cl::UpdateResourceSystem(float frameTime)
{
    g_CoreResourceSystem.UpdateResourceSystem(frameTime);
}

int QelResourceSystem_cl::DumpResourceLeaks(int deleteResources)
{
    return g_CoreResourceSystem.DumpResourceLeaks(deleteResources);
}

bool QelResourceSystem_cl::PrintResourceOverview(const char* managerName, VActionManager* output)
{
    return g_CoreResourceSystem.PrintResourceOverview(managerName, output);
}

int QelResourceSystem_cl::PurgeResourcesByName(const char* managerName, const char* resourceName,
                                               float unusedSeconds)
{
    return g_CoreResourceSystem.PurgeResourcesByName(managerName, resourceName, unusedSeconds);
}

void QelResourceSystem_cl::CycleResourceChart()
{
    g_CoreResourceSystem.CycleResourceChart();
}
