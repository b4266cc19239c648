/*
 * Runs the life of a resource: registering with a manager, loading, unloading, locking and
 * purging. The manager holds one reference itself, so a count of 1 means that nobody else uses the
 * resource. Changes of loaded state and memory size go through methods that keep the manager's
 * totals in step. A shared clock, moved on by IncGlobalTime, supplies the times of last use.
 */
#include <kesto/vresource.hpp>
#include <kesto/vresourcemanager.hpp>

#include <cstdio>
#include <cstring>

namespace
{
float g_fResourceTime = 0.0f;
} // namespace

// AddResource sets the parent and takes the manager's reference. This runs while the base is being
// constructed, so no override of a derived class can be reached from here.
VManagedResource::VManagedResource(VResourceManager* manager) : m_fLastTimeUsed(g_fResourceTime)
{
    if (manager && manager->AddResource(this) >= 0)
        OnAddResource();
}

// Covers a resource deleted while still registered. Purge and the manager clear m_pParentManager
// first, so it is not removed twice.
VManagedResource::~VManagedResource()
{
    if (m_pParentManager)
        m_pParentManager->RemoveResource(this);
}

// The manager's sum moves by the difference, so it must be updated before m_iMemSize is
// overwritten: going from 100 to 250 adds 150.
void VManagedResource::SetNewMemSize(int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (m_pParentManager)
    {
        m_pParentManager->m_iMemorySum += bytes - m_iMemSize;
        if (bytes != m_iMemSize)
            m_pParentManager->m_iChangedFlags |= VRESOURCECHANGED_MEMORY;
    }
    m_iMemSize = bytes;
}

// A failed reload leaves the loaded state as it was.
int VManagedResource::DoReload()
{
    int result = m_pParentManager ? m_pParentManager->ReloadSingleResource(this) : Reload();
    if (result)
        SetLoadedState(true);
    return result;
}

// The resource counts as unloaded whatever Unload returns; ApplyMemoryLimit depends on this to
// come to an end.
int VManagedResource::DoUnload()
{
    int result = m_pParentManager ? m_pParentManager->UnloadSingleResource(this) : Unload();
    SetLoadedState(false);
    return result;
}

// buffer must have room for 512 bytes. The reference count is printed without the manager's own
// reference.
void VManagedResource::GetDebugOutputString(char* buffer, int detail)
{
    constexpr size_t kSize = 512;
    char memory[32];
    VStreamResource::Helper_FormatMemSize(m_iMemSize, memory);
    const char* status = IsLocked() ? "locked" : (m_bLoaded ? "loaded" : "unloaded");
    int written = std::snprintf(buffer, kSize, "%s\t%d\t%s\t%.1f\t%s", GetFilename(), m_iRefCount - 1, memory,
                                double(m_fLastTimeUsed), status);
    // snprintf returns the length it wanted, so a large value means that the line was cut. Going
    // on needs room for a tab, one character and the zero.
    if (!detail || written < 0 || size_t(written) + 2 >= kSize)
        return;
    char extra[kSize];
    if (GetAdditionalOutputString(extra, int(kSize) - 1) < 0)
        return;
    extra[kSize - 1] = '\0';
    buffer[written] = '\t';
    kstrncpy(buffer + written + 1, extra, kSize - size_t(written) - 1);
}

// Acts only on a real change, so repeated calls do not shift the manager's count of loaded
// resources.
void VManagedResource::SetLoadedState(bool loaded)
{
    if (loaded == m_bLoaded)
        return;
    m_bLoaded = loaded;
    if (m_pParentManager)
    {
        m_pParentManager->m_iLoadedCount += loaded ? 1 : -1;
        m_pParentManager->m_iChangedFlags |= VRESOURCECHANGED_LOADED;
    }
}

// Counts as a use even if nothing has to be loaded. The result is false if the reload failed.
bool VManagedResource::EnsureLoaded()
{
    UpdateTimeStamp();
    if (!m_bLoaded)
        DoReload();
    return m_bLoaded;
}

void VManagedResource::EnsureUnloaded()
{
    if (m_bLoaded && m_bUnloadingAllowed && m_iLockCount == 0)
        DoUnload();
}

void VManagedResource::AddLock()
{
    // Locked before loading, so EnsureUnloaded and the memory limit already pass over the resource
    // while it loads.
    ++m_iLockCount;
    EnsureLoaded();
}

void VManagedResource::ReleaseLock()
{
    VASSERT_TEXT(m_iLockCount > 0, "m_iLockCount>0");
    if (m_iLockCount > 0)
        --m_iLockCount;
}

// Returns 1 if the manager gave the resource up, and 0 if a lock or another holder keeps it.
int VManagedResource::Purge()
{
    // Without a manager there is no manager's reference to give back: the holders own it.
    if (!m_pParentManager || m_iRefCount > 1 || m_iLockCount > 0)
        return 0;
    if (m_bLoaded)
        DoUnload();
    OnRemoveResource();
    // Must come before Release, as it clears the parent that the destructor looks at. No member
    // may be used after Release.
    m_pParentManager->RemoveResource(this);
    Release(); // the manager's reference: deletes the resource
    return 1;
}

void VManagedResource::SetTimeStamp(IVFileInStream* stream)
{
    if (stream)
        m_fileTime = stream->GetTimeStamp();
}

void VManagedResource::UpdateTimeStamp()
{
    m_fLastTimeUsed = g_fResourceTime;
}

void VStreamResource::IncGlobalTime(float seconds)
{
    g_fResourceTime += seconds;
}

float VStreamResource::GetGlobalTime()
{
    return g_fResourceTime;
}

void VStreamResource::ResetGlobalTime()
{
    g_fResourceTime = 0.0f;
}

// out must hold 32 bytes. 1023 gives "1023 Bytes" and 1536 gives "1.5 KB".
void VStreamResource::Helper_FormatMemSize(int64_t bytes, char* out)
{
    constexpr size_t kSize = 32;
    if (bytes < 1024)
        std::snprintf(out, kSize, "%lld Bytes", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(out, kSize, "%.1f KB", double(bytes) / 1024.0);
    else
        std::snprintf(out, kSize, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
}
