// Resources: reference-counted objects owned by a resource manager.
//
// VRefCounter <- VResource (the resource flag word) <- VManagedResource <- VStreamResource.
// A managed resource carries one reference from its manager from construction until it is purged, so a
// count of 1 means unused and "used" means above 1. Nothing is freed when a count drops to one:
// purging frees what nobody holds, by releasing the manager's reference.
#pragma once

#include "vfilestream.hpp"
#include "vrefcounter.hpp"
#include "vstring.hpp"

class VResourceManager;

// Resource flags the library interprets.
enum VResourceFlag_e
{
    VRESOURCEFLAG_FROMFILE = 0x100, // Reload rebuilds it from its file: the memory policy may unload it
    VRESOURCEFLAG_BUILT = 0x200     // nothing on disk behind it: the reload of modified files skips it
};

class VResource : public VRefCounter
{
public:
    void SetResourceFlag(int flag) { m_iResourceFlags |= flag; }
    void RemoveResourceFlag(int flag) { m_iResourceFlags &= ~flag; }
    int GetResourceFlags() const { return m_iResourceFlags; }
    bool IsResourceFlagSet(int flag) const { return (m_iResourceFlags & flag) != 0; }

protected:
    int m_iResourceFlags = 0;
};

// The virtual slots are in this order: deleting destructor, Reload, Unload, SetNewMemSize, DoReload,
// DoUnload, GetAdditionalOutputString, GetDebugOutputString, OnAddResource, OnRemoveResource.
class VManagedResource : public VResource
{
public:
    // Takes the manager's first free slot, and the manager adds its reference. A null manager makes a
    // plain reference-counted object (count 0).
    explicit VManagedResource(VResourceManager* manager);
    VManagedResource(const VManagedResource&) = delete;
    VManagedResource& operator=(const VManagedResource&) = delete;
    // Leaves the manager when still listed.
    ~VManagedResource() override;

    // Builds the resource's data; non-zero on success. The default has nothing to build.
    virtual int Reload() { return 1; }
    // Frees the resource's data; non-zero on success.
    virtual int Unload() { return 1; }
    // Memory held, in bytes; keeps the manager's sum exact.
    virtual void SetNewMemSize(int64_t bytes);
    // Reload through the manager (ReloadSingleResource); a non-zero result marks it loaded.
    virtual int DoReload();
    // Unload through the manager (UnloadSingleResource); marks it unloaded.
    virtual int DoUnload();
    // Extra text for the debug line: its length, or -1 for none.
    virtual int GetAdditionalOutputString(char* buffer, int length)
    {
        (void)buffer;
        (void)length;
        return -1;
    }
    // "name\tcount-1\tsize\tlast use\tstatus" into a buffer of at least 512 bytes; with a non-zero
    // detail flag the additional text follows after a tab.
    virtual void GetDebugOutputString(char* buffer, int detail);
    virtual void OnAddResource() {}
    virtual void OnRemoveResource() {}

    // Releases a reference; the last one deletes the resource (the destructor leaves the manager).
    using VRefCounter::Release;

    VResourceManager* GetParentManager() const { return m_pParentManager; }
    // The manager slot (below 65535), or -1 when not managed.
    int GetNumber() const { return m_iNumber; }

    void SetFilename(const char* name) { m_sFilename = name; }
    const char* GetFilename() const { return m_sFilename.GetSafeStr(); }

    int64_t GetMemSize() const { return m_iMemSize; }

    bool IsLoaded() const { return m_bLoaded; }
    // Marks it loaded without calling Reload (data built by the caller).
    void FlagAsLoaded() { SetLoadedState(true); }
    // Loads it when needed; true when loaded. Counts as a use.
    bool EnsureLoaded();
    // Unloads it unless unloading is disabled or it is locked.
    void EnsureUnloaded();
    void EnableUnloading() { m_bUnloadingAllowed = true; }
    void DisableUnloading() { m_bUnloadingAllowed = false; }
    bool IsUnloadingAllowed() const { return m_bUnloadingAllowed; }

    // Counted locks. A lock loads an unloaded resource; a locked resource is neither unloaded nor purged.
    void AddLock();
    void ReleaseLock();
    int GetLockCount() const { return m_iLockCount; }
    bool IsLocked() const { return m_iLockCount > 0; }

    // Frees the resource when nobody but the manager holds it and no lock is held: it is unloaded,
    // OnRemoveResource runs, it leaves its slot and the manager's reference is released. 1 when freed;
    // a resource without a manager is never purged (its holders own it).
    int Purge();

    // The time of the file it was read from (0 = none).
    void SetTimeStamp(IVFileInStream* stream);
    void SetTimeStamp(VFileTime time) { m_fileTime = time; }
    VFileTime GetTimeStamp() const { return m_fileTime; }
    // Resource time (seconds) of the last EnsureLoaded or lock; construction counts as one.
    float GetLastTimeUsed() const { return m_fLastTimeUsed; }
    void UpdateTimeStamp();

private:
    friend class VResourceManager;

    void SetLoadedState(bool loaded);

    VResourceManager* m_pParentManager = nullptr;
    int m_iNumber = -1;
    VString m_sFilename;
    int64_t m_iMemSize = 0;
    VFileTime m_fileTime;
    float m_fLastTimeUsed = 0.0f;
    int m_iLockCount = 0;
    bool m_bLoaded = false;
    bool m_bUnloadingAllowed = true;
};

// Adds no data: the resource clock and the memory-size format live here.
class VStreamResource : public VManagedResource
{
public:
    explicit VStreamResource(VResourceManager* manager) : VManagedResource(manager) {}

    // Advances the resource clock (seconds), once per frame.
    static void IncGlobalTime(float seconds);
    static float GetGlobalTime();
    static void ResetGlobalTime();
    // "%d Bytes", "%.1f KB" or "%.1f MB"; `out` holds at least 32 bytes.
    static void Helper_FormatMemSize(int64_t bytes, char* out);
};
