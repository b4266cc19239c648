// Drives the zip stream manager with arbitrary archive bytes: open the archive, then look up, stamp,
// open, read and seek every entry it lists (and case and separator variants of the names).
#include <engine/qelapismartptr.hpp>

#include <kesto/kestomessage.hpp>
#include <kesto/vfilestreammanager.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace
{
void Silent(int, const char*) {}

// Results are ignored because a name may well be absent or its entry damaged; a name that fails to
// open has still gone through both lookups.
void Exercise(IVFileStreamManager& manager, const std::string& name)
{
    VFileTime time;
    manager.Exists(name.c_str());
    manager.GetTimeStamp(name.c_str(), time);
    IVFileInStream* stream = manager.Open(name.c_str());
    if (!stream)
        return;
    char buffer[4096];
    int64_t size = stream->GetSize();
    // Reads to the end or to the first error, so the seek to size / 2 below normally goes
    // backwards: for 10000 bytes, from 10000 to 5000.
    while (stream->Read(buffer, sizeof(buffer)) > 0)
    {
    }
    stream->IsEOF();
    stream->SetPos(size / 2);
    stream->Read(buffer, 16, "ics");
    stream->Close();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int s_iFile = -1;
    if (s_iFile < 0)
    {
        KestoSetMessageHandler(Silent);
        // One memory file serves every run; its /proc/self/fd path lets the manager and libzip
        // each open it by name.
        s_iFile = memfd_create("fuzz.zip", 0);
        if (s_iFile < 0)
            return 0;
    }
    // Truncating first keeps the tail of a longer earlier input from staying behind the new bytes.
    if (ftruncate(s_iFile, 0) != 0 || pwrite(s_iFile, data, size, 0) != ssize_t(size))
        return 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", s_iFile);

    RefCountedPtr<IVFileStreamManager> manager = new VZipFileStreamManager;
    if (!manager->SetDataDirectory(0, path))
        return 0;

    // The names the archive lists, read independently of the manager.
    std::vector<std::string> names = {"a.txt", "A.TXT", "dir\\b.bin", "../x", "/abs"};
    int error = 0;
    if (zip_t* archive = zip_open(path, ZIP_RDONLY, &error))
    {
        zip_int64_t count = zip_get_num_entries(archive, 0);
        // The cap of 64 bounds a run at 5 fixed names, 64 listed ones and 64 variants. Names are
        // copied, since libzip's strings die with the archive.
        for (zip_int64_t i = 0; i < count && i < 64; ++i)
            if (const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW))
                names.emplace_back(name);
        zip_discard(archive);
    }
    // Taken before the loop appends to names, or the variants would breed variants without end.
    // Index 5 skips the fixed names.
    size_t listed = names.size();
    for (size_t i = 5; i < listed; ++i)
    {
        std::string variant = names[i];
        for (char& c : variant)
        {
            // "dir/b.txt" becomes "DIR\B.TXT".
            if (c == '/')
                c = '\\';
            else if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        }
        names.push_back(variant);
    }
    for (const std::string& name : names)
        Exercise(*manager, name);
    manager->SetDataDirectory(0, nullptr);
    return 0;
}
