/*
 * Joins, splits, compares and resolves path texts that may use either kind of slash. Functions
 * that build a path write into a caller's buffer, which must hold KESTO_MAX_PATH bytes; a result
 * that does not fit gives an empty text, never a cut one. ToNativePath is where a path is matched
 * against the real spelling on disk, and Exists relies on it before asking for the file's type.
 */
#include "vfilepath.hpp"

#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Copies when the whole text fits in KESTO_MAX_PATH; otherwise writes an empty text.
bool CopyFitting(char* out, const char* text, size_t length)
{
    // A length equal to KESTO_MAX_PATH is already too long, since the terminator needs a byte.
    // memmove is used below because callers may pass the same buffer as source and target.
    if (length >= size_t(KESTO_MAX_PATH))
    {
        out[0] = '\0';
        return false;
    }
    std::memmove(out, text, length);
    out[length] = '\0';
    return true;
}
} // namespace

bool VFileHelper::CombineDirAndFile(char* out, const char* dir, const char* file)
{
    if (!out)
        return false;
    if (!file)
        file = "";
    size_t fileLength = std::strlen(file);
    // An absolute file replaces the folder altogether, so nothing is joined in that case.
    if (!dir || !*dir || IsAbsolutePath(file))
        return CopyFitting(out, file, fileLength);
    size_t dirLength = std::strlen(dir);
    bool needSeparator = !IsSeparator(dir[dirLength - 1]);
    size_t total = dirLength + (needSeparator ? 1 : 0) + fileLength;
    if (total >= size_t(KESTO_MAX_PATH))
    {
        out[0] = '\0';
        return false;
    }
    // `out` may be `file`: place the file part first.
    std::memmove(out + total - fileLength, file, fileLength);
    // For "data" and "a.txt" the total is 4 + 1 + 5 = 10, so the file part sits at offset 5 and
    // the folder fills 0 to 3. The file part always lands behind the folder's length, which lets
    // `out` be `dir` as well.
    std::memmove(out, dir, dirLength);
    if (needSeparator)
        out[dirLength] = '\\';
    out[total] = '\0';
    return true;
}

bool VFileHelper::MakeAbsoluteDir(char* out, const char* dir)
{
    if (!out)
        return false;
    if (dir && *dir && std::strcmp(dir, ".") != 0 && IsAbsolutePath(dir))
        return CopyFitting(out, dir, std::strlen(dir));
    // A separate buffer keeps `dir` intact until it is joined, even when the caller passed it as
    // `out`.
    char workingDir[KESTO_MAX_PATH];
    if (!getcwd(workingDir, sizeof(workingDir)))
    {
        out[0] = '\0';
        return false;
    }
    if (!dir || !*dir || std::strcmp(dir, ".") == 0)
        return CopyFitting(out, workingDir, std::strlen(workingDir));
    return CombineDirAndFile(out, workingDir, dir);
}

bool VFileHelper::IsAbsolutePath(const char* path)
{
    if (!path || !*path)
        return false;
    if (IsSeparator(path[0]))
        return true;
    char c = path[0];
    // A letter and a colon are enough, so "C:x" counts as absolute. Reading path[1] is within the
    // text because path[0] is not the terminator.
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

bool VFileHelper::Exists(const char* path)
{
    if (!path || !*path)
        return false;
    char native[KESTO_MAX_PATH];
    if (!ToNativePath(native, path))
        return false;
    struct stat info;
    // Folders give false, as do devices: the path has to lead to a regular file.
    return stat(native, &info) == 0 && S_ISREG(info.st_mode);
}

bool VFileHelper::CheckDataFileName(const char* name)
{
    std::string normalised;
    return kesto::CheckDataName(name, normalised);
}

const char* VFileHelper::GetFilename(const char* path)
{
    if (!path)
        return nullptr;
    // The result points into `path` and is not a copy. A path ending in a separator, such as
    // "maps/", gives an empty name.
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p))
            last = p + 1;
    return last;
}

void VFileHelper::GetFileDir(const char* path, char* out)
{
    if (!out)
        return;
    if (!path)
    {
        out[0] = '\0';
        return;
    }
    const char* name = GetFilename(path);
    // The separator is left out: "maps/a.dat" gives "maps". Both "a.dat" and "/a.dat" give an
    // empty text.
    size_t length = name > path ? size_t(name - path - 1) : 0;
    CopyFitting(out, path, length);
}

bool VFileHelper::AddExtension(char* out, const char* name, const char* ext)
{
    if (!out)
        return false;
    if (!name)
        name = "";
    size_t nameLength = std::strlen(name);
    // The dot is searched in the last component alone, so "maps.old/town" still receives an
    // extension while "town.dat" is copied unchanged.
    const char* last = GetFilename(name);
    bool hasExtension = std::strchr(last, '.') != nullptr;
    if (hasExtension || !ext || !*ext)
        return CopyFitting(out, name, nameLength);
    if (*ext == '.')
        ++ext;
    size_t extLength = std::strlen(ext);
    size_t total = nameLength + 1 + extLength;
    if (total >= size_t(KESTO_MAX_PATH))
    {
        out[0] = '\0';
        return false;
    }
    std::memmove(out, name, nameLength);
    out[nameLength] = '.';
    // `out` may be `name`, but `ext` must not overlap the target, since it is copied last and with
    // memcpy.
    std::memcpy(out + nameLength + 1, ext, extLength);
    out[total] = '\0';
    return true;
}

void VFileHelper::FrontToBackSlash(char* name)
{
    if (!name)
        return;
    for (char* p = name; *p; ++p)
        if (*p == '/')
            *p = '\\';
}

bool VFileHelper::ToNativePath(char* out, const char* name)
{
    if (!out)
        return false;
    std::string native = kesto::ToSlashes(name);
    struct stat info;
    // A path that exists as written, apart from its slashes, is kept, and folders are read only
    // when this stat fails.
    if (!native.empty() && stat(native.c_str(), &info) != 0)
    {
        // Resolve from the root or the working directory, one component at a time; a component that
        // cannot be found ends the resolution and the rest stays as written.
        bool absolute = native[0] == '/';
        std::string resolved = absolute ? "" : ".";
        kesto::DirectoryListingCache listings;
        std::string actual;
        size_t start = absolute ? 1 : 0;
        while (start < native.size())
        {
            size_t end = native.find('/', start);
            if (end == std::string::npos)
                end = native.size();
            std::string component(native, start, end - start);
            bool special = component.empty() || component == "." || component == "..";
            // An empty `resolved` stands for the root, so that appending "/" and a name gives "/x"
            // and not "//x". Components "." and ".." are kept as they are and not looked up.
            if (!special &&
                !listings.FindEntry(resolved.empty() ? std::string("/") : resolved, component, actual))
            {
                resolved.push_back('/');
                resolved.append(native, start, std::string::npos);
                break;
            }
            if (!component.empty())
            {
                resolved.push_back('/');
                resolved.append(special ? component : actual);
            }
            start = end + 1;
        }
        // Relative paths were built from ".", so "data/a.dat" is now "./data/a.dat" and loses its
        // first two characters.
        if (absolute)
            native = resolved.empty() ? std::string("/") : resolved;
        else
            native.assign(resolved, resolved.size() >= 2 ? 2 : resolved.size(), std::string::npos);
    }
    return CopyFitting(out, native.c_str(), native.size());
}

bool VFileHelper::IsSameName(const char* a, const char* b)
{
    // Two null names are the same, while null and an empty text are not.
    if (!a || !b)
        return a == b;
    for (;; ++a, ++b)
    {
        char ca = *a == '\\' ? '/' : *a;
        char cb = *b == '\\' ? '/' : *b;
        if (ca >= 'A' && ca <= 'Z')
            ca = char(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = char(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        // Both texts end here together, as ca and cb were just found equal; a shorter text has
        // already failed the comparison above.
        if (!ca)
            return true;
    }
}
