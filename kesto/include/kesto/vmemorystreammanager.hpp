// VMemoryStreamManager: files precached into memory and served from there. It is both a file stream
// manager (Open, Exists, GetTimeStamp; it has no data directories and cannot create files) and a
// resource manager whose resources are the cached files, so purging frees them.
#pragma once

#include "vfilestreammanager.hpp"
#include "vresourcemanager.hpp"

// The handle a precache gives back. There is one thread, so precaching happens at once: the handle is
// always finished. It belongs to the cached file.
class VLoadingThread : public VRefCounter
{
public:
    bool IsFinished() const { return true; }
};

class VMemoryStreamManager : public IVFileStreamManager, public VResourceManager
{
public:
    VMemoryStreamManager(const char* name, int flags, int64_t memoryLimit);
    ~VMemoryStreamManager() override;

    // Reads the file through `source` into memory (once: a file already cached keeps its bytes).
    // Null when the name is refused or the source does not have the file.
    VLoadingThread* PrecacheFile(const char* fileName, IVFileStreamManager* source);

    const char* GetName() override { return VResourceManager::GetName(); }
    // A stream over the cached bytes, or null. The stream holds the cached file while it is open.
    IVFileInStream* Open(const char* fileName) override;
    IVFileOutStream* Create(const char* fileName, int flags = 0) override;
    int Exists(const char* fileName) override;
    int GetTimeStamp(const char* fileName, VFileTime& time) override;
    int GetNumDataDirectories() override { return 0; }
    bool SetDataDirectory(int slot, const char* directory) override;
    const char* GetDataDirectory(int slot) override;

private:
    VManagedResource* Find(const char* fileName) const;
};
