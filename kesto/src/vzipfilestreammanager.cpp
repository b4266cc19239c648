/*
 * Serves files for reading out of one zip archive, which takes the place of a data directory in
 * slot 0. Setting the directory opens the archive and builds a sorted index of normalised entry
 * names; opening, existence and time queries all go through that index. An opened entry is
 * unpacked completely into memory, so its bytes do not depend on the archive staying open. Lookup
 * prefers the exact spelling and otherwise ignores case. Creating files always fails.
 */
#include "vfilepath.hpp"

#include <kesto/kestomessage.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestreammanager.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zip.h>

namespace
{
// An entry read into memory; the stream owns the bytes.
class VZipEntryInStream : public VMemoryInStream
{
public:
    // Data must come from malloc or realloc, since the destructor releases it with free. Ownership
    // passes here only once the object has been constructed.
    VZipEntryInStream(uint8_t* data, size_t size, const char* fileName, VFileTime time)
        : VMemoryInStream(data, size, false, fileName), m_pOwned(data)
    {
        SetTimeStamp(time);
    }
    ~VZipEntryInStream() override { std::free(m_pOwned); }

private:
    uint8_t* m_pOwned;
};

struct ZipEntry
{
    std::string m_sLower; // normalised, lower case: the lookup key
    std::string m_sName;  // normalised
    // Position in the archive, not in the sorted vector; libzip is addressed with it.
    zip_uint64_t m_iIndex;
    int64_t m_iTime;
};
} // namespace

struct VZipFileStreamManager::Impl
{
    VString m_sDirectory;
    zip_t* m_pArchive = nullptr;
    std::vector<ZipEntry> m_entries; // sorted by (lower-case name, name)

    // Also works when nothing is open. The archive was opened read-only, so it is discarded with
    // nothing to write back. Entry pointers from Find or Lookup are invalid afterwards.
    void Close()
    {
        if (m_pArchive)
            zip_discard(m_pArchive);
        m_pArchive = nullptr;
        m_entries.clear();
        m_sDirectory.Reset();
    }

    // The entry for a normalised name: the one spelled exactly so when there is one, else the first
    // that matches without regard to case.
    const ZipEntry* Find(const std::string& name) const
    {
        std::string lower = kesto::ToLower(name);
        // Needs the order set up by SetDataDirectory: equal lower-case names lie next to each
        // other. With entries "A.txt" and "a.txt", asking for "a.txt" returns the second by exact
        // match, while "A.TXT" matches neither exactly and returns "A.txt", which sorts first.
        auto first = std::lower_bound(m_entries.begin(), m_entries.end(), lower,
                                      [](const ZipEntry& entry, const std::string& key)
                                      { return entry.m_sLower < key; });
        const ZipEntry* match = nullptr;
        for (auto it = first; it != m_entries.end() && it->m_sLower == lower; ++it)
        {
            if (it->m_sName == name)
                return &*it;
            if (!match)
                match = &*it;
        }
        return match;
    }

    // Null when no archive is open, when the name fails the check, or when no entry matches.
    const ZipEntry* Lookup(const char* fileName) const
    {
        std::string name;
        if (!m_pArchive || !kesto::CheckDataName(fileName, name))
            return nullptr;
        return Find(name);
    }
};

VZipFileStreamManager::VZipFileStreamManager() : m_pImpl(new Impl) {}

VZipFileStreamManager::~VZipFileStreamManager()
{
    m_pImpl->Close();
    delete m_pImpl;
}

IVFileInStream* VZipFileStreamManager::Open(const char* fileName)
{
    const ZipEntry* entry = m_pImpl->Lookup(fileName);
    if (!entry)
        return nullptr;
    const char* archiveName = m_pImpl->m_sDirectory.GetSafeStr();
    zip_file_t* file = zip_fopen_index(m_pImpl->m_pArchive, entry->m_iIndex, 0);
    if (!file)
    {
        KestoMessage(KESTO_MSG_WARNING, "could not read '%s' from archive '%s' (%s)", fileName, archiveName,
                     zip_strerror(m_pImpl->m_pArchive));
        return nullptr;
    }
    // The directory's size is only a hint: the buffer grows with the bytes that really arrive.
    zip_stat_t info;
    zip_stat_init(&info);
    size_t capacity = 4096;
    // Clamped between 1 byte and 64 MiB: an empty entry still gets a buffer that can double, and a
    // huge stated size does not cause a huge first allocation.
    if (zip_stat_index(m_pImpl->m_pArchive, entry->m_iIndex, 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE))
        capacity = size_t(std::clamp<zip_uint64_t>(info.size, 1, zip_uint64_t(64) << 20));
    auto* data = static_cast<uint8_t*>(std::malloc(capacity));
    size_t size = 0;
    bool failed = data == nullptr;
    while (!failed)
    {
        // The end shows only when a read returns 0, which needs free room. A 3000-byte entry with
        // a correct hint fills its buffer, grows it to 6000 and then reads 0.
        if (size == capacity)
        {
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated; it is freed below.
            auto* grown = static_cast<uint8_t*>(std::realloc(data, capacity * 2));
            if (!grown)
            {
                failed = true;
                break;
            }
            data = grown;
            capacity *= 2;
        }
        zip_int64_t count = zip_fread(file, data + size, capacity - size);
        if (count < 0)
            failed = true;
        if (count <= 0)
            break;
        size += size_t(count);
    }
    // Reported before zip_fclose, since the error text belongs to the open file handle.
    if (failed)
        KestoMessage(KESTO_MSG_WARNING, "could not read '%s' from archive '%s' (%s)", fileName, archiveName,
                     zip_file_strerror(file));
    zip_fclose(file);
    if (failed)
    {
        std::free(data);
        return nullptr;
    }
    IVFileInStream* stream = K_NEW VZipEntryInStream(data, size, fileName, VFileTime{entry->m_iTime});
    // Without a stream nobody has taken over the buffer.
    if (!stream)
        std::free(data);
    return stream;
}

IVFileOutStream* VZipFileStreamManager::Create(const char* fileName, int flags)
{
    (void)fileName;
    (void)flags;
    return nullptr;
}

int VZipFileStreamManager::Exists(const char* fileName)
{
    return m_pImpl->Lookup(fileName) ? 1 : 0;
}

int VZipFileStreamManager::GetTimeStamp(const char* fileName, VFileTime& time)
{
    const ZipEntry* entry = m_pImpl->Lookup(fileName);
    if (!entry)
        return 0;
    time.m_iTime = entry->m_iTime;
    return 1;
}

// Null closes the current archive and succeeds. Any other directory replaces it only after the new
// archive has been opened and indexed, so a failed open leaves the old one in use.
bool VZipFileStreamManager::SetDataDirectory(int slot, const char* directory)
{
    if (slot != 0)
        return false;
    if (!directory)
    {
        m_pImpl->Close();
        return true;
    }
    char native[KESTO_MAX_PATH];
    // Reported when zip_open is never reached, for an empty directory or one that cannot be
    // converted to a native path.
    int error = ZIP_ER_NOENT;
    zip_t* archive = nullptr;
    if (*directory && VFileHelper::ToNativePath(native, directory))
        archive = zip_open(native, ZIP_RDONLY, &error);
    if (!archive)
    {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        KestoMessage(KESTO_MSG_WARNING, "could not open archive '%s' (%s)", directory,
                     zip_error_strerror(&details));
        zip_error_fini(&details);
        return false;
    }

    std::vector<ZipEntry> entries;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    int skipped = 0;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        // Raw asks for the stored bytes without character set conversion, so names are compared as
        // the archive holds them.
        const char* rawName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!rawName)
            continue;
        size_t length = std::strlen(rawName);
        if (length == 0 || rawName[length - 1] == '/' || rawName[length - 1] == '\\')
            continue; // a folder entry
        ZipEntry entry;
        if (kesto::NormalizeDataName(rawName, entry.m_sName) != kesto::NameCheck::Ok)
        {
            ++skipped;
            continue;
        }
        zip_stat_t info;
        zip_stat_init(&info);
        entry.m_iTime = 0;
        // Seconds become nanoseconds: 2 gives 2000000000. An entry without a usable time keeps 0.
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &info) == 0 && (info.valid & ZIP_STAT_MTIME))
            entry.m_iTime = int64_t(info.mtime) * 1000000000;
        entry.m_sLower = kesto::ToLower(entry.m_sName);
        entry.m_iIndex = zip_uint64_t(i);
        entries.push_back(std::move(entry));
    }
    if (skipped > 0)
        KestoMessage(KESTO_MSG_WARNING, "archive '%s': %d entries with absolute or climbing names ignored",
                     directory, skipped);
    // The name breaks ties, so which of several entries differing only in case is found first does
    // not depend on their order in the archive.
    std::sort(entries.begin(), entries.end(),
              [](const ZipEntry& a, const ZipEntry& b)
              { return a.m_sLower != b.m_sLower ? a.m_sLower < b.m_sLower : a.m_sName < b.m_sName; });

    // Only the old archive is closed; the new one is still held by the local variable and is
    // handed over next.
    m_pImpl->Close();
    m_pImpl->m_pArchive = archive;
    m_pImpl->m_entries = std::move(entries);
    m_pImpl->m_sDirectory = directory;
    return true;
}

const char* VZipFileStreamManager::GetDataDirectory(int slot)
{
    return slot == 0 ? m_pImpl->m_sDirectory.AsChar() : nullptr;
}
