/*
 * Creates a uniquely named scratch folder, fills it on request and deletes the whole tree in the
 * destructor. The members build their paths from the folder made in the constructor, and Write
 * creates missing parent folders first. Failures come back as false or an empty string.
 */
#include "tempdir.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qtest
{
namespace
{
// A nonzero result from remove stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return std::remove(path);
}

bool MakeFolders(const std::string& path)
{
    // Starts at 1 to skip the leading slash: "/a/b/c" makes "/a", then "/a/b". Failures are
    // ignored here, since the parents usually exist; the last step decides.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
    return mkdir(path.c_str(), 0777) == 0 || access(path.c_str(), F_OK) == 0;
}
} // namespace

TempDir::TempDir()
{
    char cwd[4096];
    std::string base = getcwd(cwd, sizeof(cwd)) ? cwd : "/tmp";
    // mkdtemp replaces the X characters in place.
    std::string pattern = base + "/scratch.XXXXXX";
    if (char* made = mkdtemp(pattern.data()))
        m_sPath = made;
}

TempDir::~TempDir()
{
    // Depth-first order empties a folder before removing it; FTW_PHYS removes symbolic links
    // without following them.
    if (!m_sPath.empty())
        nftw(m_sPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool TempDir::Write(const std::string& relative, const std::string& content) const
{
    std::string path = m_sPath + "/" + relative;
    size_t slash = path.rfind('/');
    if (!MakeFolders(path.substr(0, slash)))
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose runs even after a short write, and its result matters because buffered bytes may only
    // reach the file then.
    return std::fclose(file) == 0 && written;
}

bool TempDir::MakeFolder(const std::string& relative) const
{
    return MakeFolders(m_sPath + "/" + relative);
}

bool TempDir::SetTime(const std::string& relative, int64_t seconds, long nanoseconds) const
{
    struct timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    return utimensat(AT_FDCWD, (m_sPath + "/" + relative).c_str(), times, 0) == 0;
}

std::string ReadNativeFile(const std::string& path)
{
    std::string content;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return content;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        content.append(buffer, count);
    std::fclose(file);
    return content;
}

} // namespace qtest
