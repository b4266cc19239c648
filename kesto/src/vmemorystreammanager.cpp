/*
 * Serves files out of memory. PrecacheFile reads a whole file from another stream manager into a
 * resource, and Open then hands out streams over those bytes. Cached files are found by their
 * normalised name, so different spellings that normalise alike reach the same one. An open stream
 * holds a reference to its resource, which keeps the bytes alive while they are read. Nothing can
 * be written here, and there are no data directories.
 */
#include "vfilepath.hpp"

#include <kesto/vmemorystreammanager.hpp>

#include <cstdlib>

namespace
{
// One cached file: its bytes, its time and the finished loading handle.
class VMemoryStreamResource : public VManagedResource
{
public:
    // Takes over data, which must come from malloc because the destructor uses free. The base
    // constructor has already registered the resource, so SetNewMemSize below also reaches the
    // manager's memory sum.
    VMemoryStreamResource(VResourceManager* manager, uint8_t* data, size_t size)
        : VManagedResource(manager), m_pData(data), m_iSize(size)
    {
        m_spLoadingThread = K_NEW VLoadingThread;
        SetResourceFlag(VRESOURCEFLAG_BUILT); // cannot be read again: no hot reload
        DisableUnloading();
        FlagAsLoaded();
        SetNewMemSize(int64_t(size));
    }
    ~VMemoryStreamResource() override { std::free(m_pData); }

    // The bytes stay until the cached file is purged.
    int Unload() override { return 1; }

    const uint8_t* GetData() const { return m_pData; }
    size_t GetSize() const { return m_iSize; }
    VLoadingThread* GetLoadingThread() const { return m_spLoadingThread; }

private:
    uint8_t* m_pData;
    size_t m_iSize;
    VSmartPtr<VLoadingThread> m_spLoadingThread;
};

// Reads the cached bytes and holds the cached file until it is closed.
class VCachedFileInStream : public VMemoryInStream
{
public:
    VCachedFileInStream(VMemoryStreamResource* resource, const char* fileName)
        : VMemoryInStream(resource->GetData(), resource->GetSize(), false, fileName), m_pResource(resource)
    {
        // Purge refuses a resource with more than one reference, so the cached file cannot be
        // purged under an open stream.
        m_pResource->AddRef();
        SetTimeStamp(resource->GetTimeStamp());
    }
    ~VCachedFileInStream() override { m_pResource->Release(); }

private:
    VMemoryStreamResource* m_pResource;
};
} // namespace

VMemoryStreamManager::VMemoryStreamManager(const char* name, int flags, int64_t memoryLimit)
    : VResourceManager(name, flags, memoryLimit)
{
}

VMemoryStreamManager::~VMemoryStreamManager() = default;

// A name that cannot be normalised counts as not cached.
VManagedResource* VMemoryStreamManager::Find(const char* fileName) const
{
    std::string name;
    if (kesto::NormalizeDataName(fileName, name) != kesto::NameCheck::Ok)
        return nullptr;
    return GetResourceByName(name.c_str());
}

// A file already cached is returned without asking source, so a later change to it is not picked
// up. A null result means that the name was refused, the file could not be opened, or memory ran
// out.
VLoadingThread* VMemoryStreamManager::PrecacheFile(const char* fileName, IVFileStreamManager* source)
{
    std::string name;
    if (!kesto::CheckDataName(fileName, name))
        return nullptr;
    if (auto* cached = static_cast<VMemoryStreamResource*>(GetResourceByName(name.c_str())))
        return cached->GetLoadingThread();
    if (!source)
        return nullptr;
    IVFileInStream* stream = source->Open(fileName);
    if (!stream)
        return nullptr;
    // The reported size is only a first guess, since the loop reads until Read returns 0. A
    // 100-byte file fills its first buffer, which then doubles to 200 before the last Read finds
    // the end.
    int64_t expected = stream->GetSize();
    size_t capacity = expected > 0 ? size_t(expected) : 4096;
    auto* data = static_cast<uint8_t*>(std::malloc(capacity));
    size_t size = 0;
    while (data)
    {
        // There must be room before each Read: a request for 0 bytes would return 0 and look like
        // the end of the file.
        if (size == capacity)
        {
            auto* grown = static_cast<uint8_t*>(std::realloc(data, capacity * 2));
            if (!grown)
            {
                // A failed realloc leaves the old block allocated. Setting data to null reports
                // the failure after the stream has been closed.
                std::free(data);
                data = nullptr;
                break;
            }
            data = grown;
            capacity *= 2;
        }
        size_t count = stream->Read(data + size, capacity - size);
        if (count == 0)
            break;
        size += count;
    }
    // Has to be fetched before Close, after which the stream is not touched again.
    VFileTime time = stream->GetTimeStamp();
    stream->Close();
    if (!data)
        return nullptr;
    auto* cached = K_NEW VMemoryStreamResource(this, data, size);
    if (!cached)
    {
        // Without a resource to own them, the bytes are still this method's to free.
        std::free(data);
        return nullptr;
    }
    cached->SetFilename(name.c_str());
    cached->SetTimeStamp(time);
    return cached->GetLoadingThread();
}

IVFileInStream* VMemoryStreamManager::Open(const char* fileName)
{
    auto* cached = static_cast<VMemoryStreamResource*>(Find(fileName));
    if (!cached)
        return nullptr;
    // Sets the time of last use and not the file's time, so a purge by age spares files opened
    // recently.
    cached->UpdateTimeStamp();
    return K_NEW VCachedFileInStream(cached, fileName);
}

IVFileOutStream* VMemoryStreamManager::Create(const char* fileName, int flags)
{
    (void)fileName;
    (void)flags;
    return nullptr;
}

int VMemoryStreamManager::Exists(const char* fileName)
{
    return Find(fileName) ? 1 : 0;
}

// Gives the time recorded when the file was cached, even if the source has changed since. If the
// file is not cached, time stays as it was.
int VMemoryStreamManager::GetTimeStamp(const char* fileName, VFileTime& time)
{
    VManagedResource* cached = Find(fileName);
    if (!cached)
        return 0;
    time = cached->GetTimeStamp();
    return 1;
}

bool VMemoryStreamManager::SetDataDirectory(int slot, const char* directory)
{
    (void)slot;
    (void)directory;
    return false;
}

const char* VMemoryStreamManager::GetDataDirectory(int slot)
{
    (void)slot;
    return nullptr;
}
