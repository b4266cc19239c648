// VResourceManager: owns managed resources in numbered slots, keeps their memory sum and applies a
// memory limit. Resource names compare without regard to case or separator.
#pragma once

#include "dynarray.hpp"
#include "vcolorref.hpp"
#include "vresource.hpp"

class IVFileStreamManager;
class VActionManager;

// Manager flags the engine uses.
enum VResourceManagerFlag_e
{
    VRESOURCEMANAGERFLAG_VIEWER = 0x4,           // handed to the resource viewer
    VRESOURCEMANAGERFLAG_PURGEGROUP = 0x8,       // purge group (the engine's purge modes 0 and 1)
    VRESOURCEMANAGERFLAG_PURGED = 0x20000000,    // took part in the last purge pass
    VRESOURCEMANAGERFLAG_REGISTERED = 0x40000000 // registered with the engine's resource system
};

// Bits of GetChangedFlags.
enum VResourceChange_e
{
    VRESOURCECHANGED_LIST = 1,   // a resource was added or removed
    VRESOURCECHANGED_LOADED = 2, // a resource was loaded or unloaded
    VRESOURCECHANGED_MEMORY = 4  // a memory size changed
};

// The virtual slots are in this order: deleting destructor, OnTickFunction, DebugOutput,
// GetOverviewOutputString, DumpMemoryLeaks, CreateFileInStream, CreateFileOutStream,
// UnloadSingleResource, ReloadSingleResource.
class VResourceManager
{
public:
    // A memory limit of 0 means none.
    VResourceManager(const char* name, int flags, int64_t memoryLimit);
    VResourceManager(const VResourceManager&) = delete;
    VResourceManager& operator=(const VResourceManager&) = delete;
    // Resources still listed leave the manager; those nobody else holds are deleted, the others
    // live on unmanaged until their last reference goes.
    virtual ~VResourceManager();

    virtual void OnTickFunction(float seconds) { (void)seconds; }
    // The resource list, through the action manager (or the message hook when there is none).
    virtual void DebugOutput(VActionManager* output);
    // "name\tused\tloaded\tbytes\t" into a buffer of at least 512 bytes.
    virtual void GetOverviewOutputString(char* buffer);
    // Lists every resource still held; with the flag set, deletes them all. Returns how many.
    virtual int DumpMemoryLeaks(int deleteResources);
    // Streams for a resource's file; the library's managers have none.
    virtual IVFileInStream* CreateFileInStream(const char* fileName, VManagedResource* resource);
    virtual IVFileOutStream* CreateFileOutStream(const char* fileName, VManagedResource* resource);
    virtual int UnloadSingleResource(VManagedResource* resource) { return resource->Unload(); }
    virtual int ReloadSingleResource(VManagedResource* resource) { return resource->Reload(); }

    const char* GetName() const { return m_sName.GetSafeStr(); }

    int GetManagerFlags() const { return m_iManagerFlags; }
    void SetManagerFlag(int flag) { m_iManagerFlags |= flag; }
    void RemoveManagerFlag(int flag) { m_iManagerFlags &= ~flag; }
    bool IsManagerFlagSet(int flag) const { return (m_iManagerFlags & flag) != 0; }
    void SetSystemManagerFlag(bool system = true) { m_bSystemManager = system; }
    bool IsSystemManager() const { return m_bSystemManager; }
    void SetDisplayColor(VColorRef color) { m_displayColor = color; }
    VColorRef GetDisplayColor() const { return m_displayColor; }

    // Applies the memory policy, then OnTickFunction.
    void TickFunction(float seconds);

    // Slots, free ones included: one more than the highest slot in use.
    int GetResourceCount() const { return m_iResourceCount; }
    int GetUsedResourceCount() const { return m_iUsedCount; }
    int GetLoadedResourceCount() const { return m_iLoadedCount; }
    // Null for a free slot or an index out of range.
    VManagedResource* GetResourceByIndex(int index) const;
    VManagedResource* GetResourceByName(const char* name) const;
    // The slot of a resource this manager owns, else -1.
    int GetResourceIndex(const VManagedResource* resource) const;

    int64_t GetCurrentMemoryUsage() const { return m_iMemorySum; }
    int64_t GetMemoryLimit() const { return m_iMemoryLimit; }
    void SetMemoryLimit(int64_t bytes) { m_iMemoryLimit = bytes; }
    // Percent of the limit in use; 0 without a limit.
    float GetCurrentPercentageMemoryUsage() const;
    // Raises a non-zero limit to at least `bytes`.
    void AdjustUpperLimit(int64_t bytes);
    // True when the stored sum equals the sum of the resources' sizes.
    bool ValidateMemorySum() const;

    int GetChangedFlags() const { return m_iChangedFlags; }
    void ResetChangedFlags() { m_iChangedFlags = 0; }

    // Frees every resource with count 1 and no lock, in slot order. Returns how many.
    int PurgeUnusedResources() { return PurgeUnusedResources(nullptr, 0.0f); }
    // The same, only for resources of that name (null: all) and, with seconds above 0, unused for at
    // least that much resource time.
    int PurgeUnusedResources(const char* name, float seconds);

    // Reloads the loaded resources whose file time (through `files`) differs from the stored one.
    // With restampUnloaded set, unloaded resources only take the new time. Locked resources and
    // resources flagged VRESOURCEFLAG_BUILT are left alone. Returns how many were reloaded.
    int ReloadModifiedResourceFiles(IVFileStreamManager* files, int restampUnloaded, int reserved);

    // Deletes every resource, referenced or not (the leak dump at shut-down).
    void DeleteAllResources();

private:
    friend class VManagedResource;

    int AddResource(VManagedResource* resource);
    void RemoveResource(VManagedResource* resource);
    void ApplyMemoryLimit();

    VString m_sName;
    int m_iManagerFlags;
    bool m_bSystemManager = false;
    VColorRef m_displayColor;
    DynArray_cl<VManagedResource*> m_Resources;
    int m_iResourceCount = 0;
    int m_iUsedCount = 0;
    int m_iLoadedCount = 0;
    int64_t m_iMemorySum = 0;
    int64_t m_iMemoryLimit;
    int m_iChangedFlags = 0;
};

// The external resource viewer: a function that is handed the managers that changed since the
// last update. None is attached at start; KGLUpdateResourceViewer does nothing without one.
using KGLResourceViewerFunc = void (*)(VResourceManager** managers, int count);
void KGLSetResourceViewer(KGLResourceViewerFunc viewer); // null detaches
bool KGLIsResourceViewerAttached();
void KGLUpdateResourceViewer(VResourceManager** managers, int count);
