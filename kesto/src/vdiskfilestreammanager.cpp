/*
 * Opens, creates and queries files below one data directory, matching names without regard to
 * letter case. SetDataDirectory has to succeed first, because the file calls give null or 0 while
 * m_sDirectory is empty. A name goes through CheckDataName, and its normalised form is tried as
 * spelled before the listing cache in Impl is asked for another spelling. The streams handed out
 * own their FILE and keep their own copy of the name, so they do not refer back to the manager.
 */
#include "vfilepath.hpp"

#include <kesto/kestomessage.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestreammanager.hpp>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace
{
// Takes over an open FILE and closes it on destruction. Size and time are those seen at opening,
// so a file that grows later still reports the old size and SetPos refuses positions beyond it.
class VDiskFileInStream : public IVFileInStream
{
public:
    VDiskFileInStream(FILE* file, const struct stat& info, const char* fileName)
        : m_pFile(file), m_iSize(int64_t(info.st_size)), m_time{kesto::FileTimeFromStat(info)}
    {
        kstrncpy(m_szFileName, fileName, sizeof(m_szFileName));
    }
    ~VDiskFileInStream() override { std::fclose(m_pFile); }

    size_t Read(void* buffer, size_t size) override
    {
        if (size == 0)
            return 0;
        size_t count = std::fread(buffer, 1, size, m_pFile);
        // A short count means the end or a read error, and both set the flag. A read that stops
        // exactly at the end leaves it unset, and IsEOF then finds the end by comparing the
        // position with m_iSize.
        if (count < size)
            m_bEOF = true;
        return count;
    }
    using IVFileInStream::Read;
    bool IsEOF() override { return m_bEOF || GetPos() >= m_iSize; }
    int64_t GetSize() override { return m_iSize; }
    bool SetPos(int64_t position) override
    {
        // A position equal to the size is accepted and makes IsEOF true straight away. A refused
        // position leaves the end flag as it was.
        if (position < 0 || position > m_iSize || fseeko(m_pFile, off_t(position), SEEK_SET) != 0)
            return false;
        m_bEOF = false;
        return true;
    }
    int64_t GetPos() override { return int64_t(ftello(m_pFile)); }
    VFileTime GetTimeStamp() override { return m_time; }
    const char* GetFileName() const override { return m_szFileName; }

private:
    FILE* m_pFile;
    int64_t m_iSize;
    VFileTime m_time;
    bool m_bEOF = false;
    char m_szFileName[260];
};

class VDiskFileOutStream : public IVFileOutStream
{
public:
    VDiskFileOutStream(FILE* file, const char* fileName) : m_pFile(file)
    {
        kstrncpy(m_szFileName, fileName, sizeof(m_szFileName));
    }
    ~VDiskFileOutStream() override { std::fclose(m_pFile); }

    size_t Write(const void* buffer, size_t size) override
    {
        return size ? std::fwrite(buffer, 1, size, m_pFile) : 0;
    }
    const char* GetFileName() const override { return m_szFileName; }

private:
    FILE* m_pFile;
    char m_szFileName[260];
};

// Tells a name that was not found from other failures such as denied access. Just the former is
// worth a search for another spelling. ENOTDIR counts too: "maps" may be a plain file while the
// wanted folder is "Maps".
bool IsMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}
} // namespace

struct VDiskFileStreamManager::Impl
{
    VString m_sDirectory;  // as given
    std::string m_sNative; // with `/`, case resolved
    kesto::DirectoryListingCache m_listings;

    // The native path of an existing regular file for the normalised name, opened for reading.
    FILE* OpenExisting(const std::string& relative, struct stat& info, std::string& path)
    {
        // The exact spelling comes first, so a correctly spelled name costs one fopen and reads no
        // folder listing.
        path = m_sNative + "/" + relative;
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
        {
            // errno has to be tested before any other library call can overwrite it, which is why
            // IsMissing stands first in the condition.
            if (!IsMissing(errno) || !m_listings.Resolve(m_sNative, relative, path))
                return nullptr;
            file = std::fopen(path.c_str(), "rb");
            if (!file && IsMissing(errno))
            {
                // The remembered names no longer hold (a file or folder renamed): read them again.
                m_listings.Clear();
                if (m_listings.Resolve(m_sNative, relative, path))
                    file = std::fopen(path.c_str(), "rb");
            }
            if (!file)
                return nullptr;
        }
        // fopen for reading can succeed on a folder, so the type is checked as well. Using fstat
        // on the open handle makes size and time describe the very file that will be read, even if
        // the path is replaced meanwhile.
        if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        {
            std::fclose(file);
            return nullptr;
        }
        return file;
    }

    bool StatExisting(const std::string& relative, struct stat& info)
    {
        std::string path = m_sNative + "/" + relative;
        // Follows the same steps as OpenExisting without opening the file, so Exists can be true
        // for a file that Open may not read.
        if (stat(path.c_str(), &info) != 0)
        {
            if (!IsMissing(errno) || !m_listings.Resolve(m_sNative, relative, path))
                return false;
            if (stat(path.c_str(), &info) != 0)
            {
                // As in OpenExisting: remembered names that no longer hold are read again.
                m_listings.Clear();
                if (!IsMissing(errno) || !m_listings.Resolve(m_sNative, relative, path) ||
                    stat(path.c_str(), &info) != 0)
                    return false;
            }
        }
        return S_ISREG(info.st_mode);
    }
};

VDiskFileStreamManager::VDiskFileStreamManager() : m_pImpl(new Impl) {}

VDiskFileStreamManager::~VDiskFileStreamManager()
{
    delete m_pImpl;
}

IVFileInStream* VDiskFileStreamManager::Open(const char* fileName)
{
    std::string relative;
    if (m_pImpl->m_sDirectory.IsEmpty() || !kesto::CheckDataName(fileName, relative))
        return nullptr;
    struct stat info;
    std::string path;
    FILE* file = m_pImpl->OpenExisting(relative, info, path);
    if (!file)
        return nullptr;
    // The stream owns the FILE from here on. If no stream could be allocated, nobody else would
    // close it, hence the fclose below.
    IVFileInStream* stream = K_NEW VDiskFileInStream(file, info, fileName);
    if (!stream)
        std::fclose(file);
    return stream;
}

IVFileOutStream* VDiskFileStreamManager::Create(const char* fileName, int flags)
{
    (void)flags;
    std::string relative;
    if (m_pImpl->m_sDirectory.IsEmpty() || !kesto::CheckDataName(fileName, relative))
        return nullptr;
    // Walk the folders: reuse an existing one of any letter case, make the missing ones.
    std::string path = m_pImpl->m_sNative;
    std::string actual;
    size_t start = 0;
    for (;;)
    {
        // For "maps/new/a.dat" the rounds handle "maps", "new" and "a.dat". The first two must end
        // up as folders, and the last becomes the path to open.
        size_t end = relative.find('/', start);
        bool last = end == std::string::npos;
        std::string component = relative.substr(start, last ? std::string::npos : end - start);
        std::string next = path + "/" + component;
        struct stat info;
        // The listing is consulted when the exact spelling does not exist. This applies to the
        // file name too: creating "a.dat" beside an existing "A.DAT" overwrites that file instead
        // of adding a second one that differs only in case.
        if (stat(next.c_str(), &info) != 0 && m_pImpl->m_listings.FindEntry(path, component, actual))
            next = path + "/" + actual;
        if (last)
        {
            path = next;
            break;
        }
        // EEXIST is tolerated because another process may create the folder between stat and
        // mkdir.
        if (stat(next.c_str(), &info) != 0 && mkdir(next.c_str(), 0777) != 0 && errno != EEXIST)
        {
            KestoMessage(KESTO_MSG_WARNING, "could not create folder '%s' for '%s'", next.c_str(), fileName);
            m_pImpl->m_listings.Clear();
            return nullptr;
        }
        path = next;
        start = end + 1;
    }
    // Folders may have been made above and a file is about to be, so the remembered names are
    // dropped and the next lookup reads the disk again.
    m_pImpl->m_listings.Clear();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return nullptr;
    IVFileOutStream* stream = K_NEW VDiskFileOutStream(file, fileName);
    if (!stream)
        std::fclose(file);
    return stream;
}

int VDiskFileStreamManager::Exists(const char* fileName)
{
    std::string relative;
    if (m_pImpl->m_sDirectory.IsEmpty() || !kesto::CheckDataName(fileName, relative))
        return 0;
    struct stat info;
    return m_pImpl->StatExisting(relative, info) ? 1 : 0;
}

int VDiskFileStreamManager::GetTimeStamp(const char* fileName, VFileTime& time)
{
    std::string relative;
    if (m_pImpl->m_sDirectory.IsEmpty() || !kesto::CheckDataName(fileName, relative))
        return 0;
    struct stat info;
    if (!m_pImpl->StatExisting(relative, info))
        return 0;
    // The caller's time is written on success alone; the returns of 0 above leave it untouched.
    time.m_iTime = kesto::FileTimeFromStat(info);
    return 1;
}

bool VDiskFileStreamManager::SetDataDirectory(int slot, const char* directory)
{
    if (slot != 0)
        return false;
    // This happens before the new directory is checked. A refused directory therefore leaves the
    // previous one in force, with just its cached names lost.
    m_pImpl->m_listings.Clear();
    if (!directory)
    {
        m_pImpl->m_sDirectory.Reset();
        m_pImpl->m_sNative.clear();
        return true;
    }
    char native[KESTO_MAX_PATH];
    struct stat info;
    if (!*directory || !VFileHelper::ToNativePath(native, directory) || stat(native, &info) != 0 ||
        !S_ISDIR(info.st_mode))
    {
        KestoMessage(KESTO_MSG_WARNING, "data directory '%s' is not a folder that can be read", directory);
        return false;
    }
    m_pImpl->m_sDirectory = directory;
    m_pImpl->m_sNative = native;
    // Lookups append "/" and the relative name, so trailing slashes are removed: "/data//" becomes
    // "/data". The size test keeps a lone "/" from turning into an empty text.
    while (m_pImpl->m_sNative.size() > 1 && m_pImpl->m_sNative.back() == '/')
        m_pImpl->m_sNative.pop_back();
    return true;
}

const char* VDiskFileStreamManager::GetDataDirectory(int slot)
{
    return slot == 0 ? m_pImpl->m_sDirectory.AsChar() : nullptr;
}
