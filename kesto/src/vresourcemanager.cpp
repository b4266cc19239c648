/*
 * Keeps resources in numbered slots, holding one reference to each, and does the work that spans
 * them: memory limit, purging, reloading changed files and debug output. Slots can be empty, so
 * m_iResourceCount is one past the last filled slot while m_iUsedCount counts the filled ones, and
 * walks must skip null. AddResource and RemoveResource keep the slots, counts and memory sum in
 * step with each other. Unloading or purging one resource can change others, so the walks read the
 * table afresh at each step. A replaceable callback at the end passes manager lists to a viewer.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/vactionmanager.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestreammanager.hpp>
#include <kesto/vresourcemanager.hpp>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace
{
// Slot numbers stay below this: surface ids carry number + 1 in their upper 16 bits.
constexpr int kMaxResources = 65535;

// Writes to output if there is one, otherwise to the message hook, so DebugOutput also works
// without an action manager.
void PrintLine(VActionManager* output, const char* format, ...) KESTO_PRINTF(2, 3);
void PrintLine(VActionManager* output, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (output)
        output->OutputV(VBROADCAST_OUTPUT, format, args);
    else
        KestoMessageV(KESTO_MSG_SYSTEM, format, args);
    va_end(args);
}
} // namespace

VResourceManager::VResourceManager(const char* name, int flags, int64_t memoryLimit)
    : m_sName(name), m_iManagerFlags(flags), m_Resources(0, nullptr), m_iMemoryLimit(memoryLimit)
{
}

// Gives back the manager's references. A resource that others still hold lives on without a
// manager.
VResourceManager::~VResourceManager()
{
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        VManagedResource* resource = m_Resources.Get(unsigned(i));
        if (!resource)
            continue;
        // The links are cut before Release, or the resource's destructor would call RemoveResource
        // on a manager that is being destroyed.
        m_Resources[unsigned(i)] = nullptr;
        resource->m_pParentManager = nullptr;
        resource->m_iNumber = -1;
        resource->Release();
    }
}

void VResourceManager::DebugOutput(VActionManager* output)
{
    PrintLine(output, "Resources of Manager '%s'", GetName());
    PrintLine(output, "Nr.\tName    \t#Ref\tMem\tLast\tStatus");
    PrintLine(output, "---------------------------------------------------------");
    int count = 0;
    int loaded = 0;
    // GetDebugOutputString may fill 512 bytes, so this must not be smaller.
    char line[512];
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        VManagedResource* resource = m_Resources.Get(unsigned(i));
        if (!resource)
            continue;
        resource->GetDebugOutputString(line, 1);
        // Numbers the filled slots in sequence, so after an empty slot the number no longer
        // matches the slot.
        PrintLine(output, "%01i.\t%s", ++count, line);
        if (resource->IsLoaded())
            ++loaded;
    }
    PrintLine(output, "Resources : %i, Loaded : %i", count, loaded);
    char usage[32];
    VStreamResource::Helper_FormatMemSize(m_iMemorySum, usage);
    if (m_iMemoryLimit >= 1)
    {
        char limit[32];
        VStreamResource::Helper_FormatMemSize(m_iMemoryLimit, limit);
        PrintLine(output, "Memory usage : %s / %s (%.1f%%)", usage, limit,
                  double(GetCurrentPercentageMemoryUsage()));
    }
    else
        PrintLine(output, "Memory usage : %s / no limit", usage);
}

// buffer must hold 512 bytes; a longer line is cut.
void VResourceManager::GetOverviewOutputString(char* buffer)
{
    std::snprintf(buffer, 512, "%s\t%d\t%d\t%lld\t", GetName(), m_iUsedCount, m_iLoadedCount,
                  static_cast<long long>(m_iMemorySum));
}

// Lists the resources still registered and returns their number, counted before any are deleted.
// The #ref shown leaves out the manager's own reference.
int VResourceManager::DumpMemoryLeaks(int deleteResources)
{
    int count = 0;
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        VManagedResource* resource = m_Resources.Get(unsigned(i));
        if (!resource)
            continue;
        ++count;
        KestoMessage(KESTO_MSG_SYSTEM, "name='%s' category='%s' #ref=%d, ptr=0x%016" PRIxPTR,
                     resource->GetFilename(), GetName(), resource->GetRefCount() - 1,
                     reinterpret_cast<uintptr_t>(resource));
    }
    if (deleteResources)
        DeleteAllResources();
    return count;
}

IVFileInStream* VResourceManager::CreateFileInStream(const char* fileName, VManagedResource* resource)
{
    (void)fileName;
    (void)resource;
    return nullptr;
}

IVFileOutStream* VResourceManager::CreateFileOutStream(const char* fileName, VManagedResource* resource)
{
    (void)fileName;
    (void)resource;
    return nullptr;
}

void VResourceManager::TickFunction(float seconds)
{
    ApplyMemoryLimit();
    OnTickFunction(seconds);
}

// A limit of 0 or less means no limit. If nothing may be unloaded, the sum stays above the limit
// until a later call.
void VResourceManager::ApplyMemoryLimit()
{
    // Least recently used first. Every step unloads one more resource, so the loop ends even when
    // an Unload keeps its memory.
    while (m_iMemoryLimit > 0 && m_iMemorySum > m_iMemoryLimit)
    {
        // Searched anew at each step, because an unload can affect other resources. With a limit
        // of 100 and a sum of 130, an oldest resource that gives back 40 leaves 90 and ends the
        // loop.
        VManagedResource* oldest = nullptr;
        for (int i = 0; i < m_iResourceCount; ++i)
        {
            VManagedResource* resource = m_Resources.Get(unsigned(i));
            // Candidates must be loaded, unlocked, allowed to unload and marked
            // VRESOURCEFLAG_FROMFILE.
            if (!resource || !resource->IsLoaded() || resource->IsLocked() ||
                !resource->IsUnloadingAllowed() || !resource->IsResourceFlagSet(VRESOURCEFLAG_FROMFILE))
                continue;
            // On equal times the lower slot is taken.
            if (!oldest || resource->GetLastTimeUsed() < oldest->GetLastTimeUsed())
                oldest = resource;
        }
        if (!oldest)
            return;
        oldest->DoUnload();
    }
}

VManagedResource* VResourceManager::GetResourceByIndex(int index) const
{
    return index >= 0 && index < m_iResourceCount ? m_Resources.Get(unsigned(index)) : nullptr;
}

// Searches slot by slot, so the lowest slot wins if two resources have the same name.
VManagedResource* VResourceManager::GetResourceByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        VManagedResource* resource = m_Resources.Get(unsigned(i));
        if (resource && VFileHelper::IsSameName(resource->GetFilename(), name))
            return resource;
    }
    return nullptr;
}

// Also checks that the slot really holds this resource, so one that was removed or belongs to
// another manager gives -1.
int VResourceManager::GetResourceIndex(const VManagedResource* resource) const
{
    if (!resource || resource->m_pParentManager != this || resource->m_iNumber < 0 ||
        m_Resources.Get(unsigned(resource->m_iNumber)) != resource)
        return -1;
    return resource->m_iNumber;
}

// Gives 0 when there is no limit, which also avoids dividing by zero. 50 bytes of 200 give 25.
float VResourceManager::GetCurrentPercentageMemoryUsage() const
{
    if (m_iMemoryLimit <= 0)
        return 0.0f;
    return float(double(m_iMemorySum) * 100.0 / double(m_iMemoryLimit));
}

// Only raises a limit that is set: 100 becomes 150 for 150 bytes, while a manager without a limit
// stays without one.
void VResourceManager::AdjustUpperLimit(int64_t bytes)
{
    if (m_iMemoryLimit > 0 && m_iMemoryLimit < bytes)
        m_iMemoryLimit = bytes;
}

// Adds the sizes up again and compares them with the running sum, without correcting it.
bool VResourceManager::ValidateMemorySum() const
{
    int64_t sum = 0;
    for (int i = 0; i < m_iResourceCount; ++i)
        if (VManagedResource* resource = m_Resources.Get(unsigned(i)))
            sum += resource->m_iMemSize;
    return sum == m_iMemorySum;
}

// Returns how many resources were purged. A null name matches all of them, and with seconds at 0
// or below the age does not matter.
int VResourceManager::PurgeUnusedResources(const char* name, float seconds)
{
    int freed = 0;
    float now = VStreamResource::GetGlobalTime();
    // A purge can release resources of lower slots; those go in the next pass of the caller.
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        VManagedResource* resource = m_Resources.Get(unsigned(i));
        if (!resource || resource->GetRefCount() > 1 || resource->IsLocked())
            continue;
        if (name && !VFileHelper::IsSameName(resource->GetFilename(), name))
            continue;
        // Keeps what was used recently: at time 100, a resource last used at 95 stays when seconds
        // is 10.
        if (seconds > 0.0f && now - resource->GetLastTimeUsed() < seconds)
            continue;
        freed += resource->Purge();
    }
    return freed;
}

int VResourceManager::ReloadModifiedResourceFiles(IVFileStreamManager* files, int restampUnloaded,
                                                  int reserved)
{
    (void)reserved;
    if (!files)
        return 0;
    int reloaded = 0;
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        VManagedResource* resource = m_Resources.Get(unsigned(i));
        // Without a valid time or a name there is nothing to compare with a file, and built
        // resources are left out by their flag.
        if (!resource || resource->IsResourceFlagSet(VRESOURCEFLAG_BUILT) ||
            !resource->GetTimeStamp().IsValid() || !*resource->GetFilename())
            continue;
        VFileTime current;
        // Any difference in time counts as a change, so a file replaced by an older copy is
        // reloaded too.
        if (!files->GetTimeStamp(resource->GetFilename(), current) || current == resource->GetTimeStamp())
            continue;
        if (!resource->IsLoaded())
        {
            // The new time marks the change as seen. Without restampUnloaded the old one stays,
            // and the next call finds the difference again.
            if (restampUnloaded)
                resource->SetTimeStamp(current);
            continue;
        }
        if (resource->IsLocked())
            continue; // picked up by a later call, once nobody holds a lock
        resource->DoUnload();
        if (resource->DoReload())
            ++reloaded;
        // Set even after a failed reload, so that a broken file is not tried again on each call
        // until it changes once more.
        resource->SetTimeStamp(current);
    }
    return reloaded;
}

// Deletes without regard to reference counts or locks, so pointers held elsewhere are invalid
// afterwards.
void VResourceManager::DeleteAllResources()
{
    for (int i = 0; i < m_iResourceCount; ++i)
    {
        VManagedResource* resource = m_Resources.Get(unsigned(i));
        if (!resource)
            continue;
        resource->OnRemoveResource();
        // Detaches the resource first, so that its destructor does not remove it a second time.
        RemoveResource(resource);
        delete resource;
    }
}

// Returns the slot, or -1 if the manager is full, in which case the resource has no parent and no
// reference was taken.
int VResourceManager::AddResource(VManagedResource* resource)
{
    unsigned int slot = m_Resources.FindFreeIndex();
    if (slot >= unsigned(kMaxResources))
    {
        VASSERT_TEXT(false, "resource manager full");
        KestoMessage(KESTO_MSG_WARNING, "resource manager '%s' is full (%d resources)", GetName(),
                     kMaxResources);
        return -1;
    }
    m_Resources[slot] = resource;
    // A freed slot may be filled again, so the count grows only if the new slot lies beyond the
    // end.
    if (int(slot) >= m_iResourceCount)
        m_iResourceCount = int(slot) + 1;
    ++m_iUsedCount;
    resource->m_pParentManager = this;
    resource->m_iNumber = int(slot);
    resource->AddRef();
    // Adds the current size and loaded state, the same amounts that RemoveResource takes off
    // again.
    m_iMemorySum += resource->m_iMemSize;
    if (resource->m_bLoaded)
        ++m_iLoadedCount;
    m_iChangedFlags |= VRESOURCECHANGED_LIST;
    return int(slot);
}

// Leaves the manager's reference to the caller: Purge releases it afterwards, while
// DeleteAllResources deletes the object outright.
void VResourceManager::RemoveResource(VManagedResource* resource)
{
    int slot = GetResourceIndex(resource);
    VASSERT_TEXT(slot >= 0, "resource not owned by this manager");
    if (slot < 0)
        return;
    m_Resources[unsigned(slot)] = nullptr;
    // Drops empty slots at the end. With slot 0 filled, 1 empty and 2 just removed, the count
    // falls from 3 to 1.
    while (m_iResourceCount > 0 && !m_Resources.Get(unsigned(m_iResourceCount - 1)))
        --m_iResourceCount;
    --m_iUsedCount;
    m_iMemorySum -= resource->m_iMemSize;
    if (resource->m_bLoaded)
        --m_iLoadedCount;
    resource->m_pParentManager = nullptr;
    resource->m_iNumber = -1;
    m_iChangedFlags |= VRESOURCECHANGED_LIST;
}

namespace
{
// Null means that no viewer is attached, and KGLUpdateResourceViewer then does nothing.
KGLResourceViewerFunc g_pResourceViewer = nullptr;
} // namespace

// Replaces the previous viewer; passing null detaches it.
void KGLSetResourceViewer(KGLResourceViewerFunc viewer)
{
    g_pResourceViewer = viewer;
}

bool KGLIsResourceViewerAttached()
{
    return g_pResourceViewer != nullptr;
}

void KGLUpdateResourceViewer(VResourceManager** managers, int count)
{
    if (g_pResourceViewer)
        g_pResourceViewer(managers, count);
}
