/*
 * Turns data names into one normal form and finds their real spelling on disk. CheckDataName
 * filters a name first; Resolve then takes the normal form, tries the folder remembered for it and
 * falls back to a component by component search. Both ways end in GetListing, which reads a folder
 * once and keeps its names sorted in lower case. Clear drops listings and remembered folders
 * together.
 */
#include "vfilepath.hpp"

#include <kesto/kestomessage.hpp>
#include <kesto/vfilehelper.hpp>

#include <algorithm>
#include <dirent.h>

namespace kesto
{

NameCheck NormalizeDataName(const char* name, std::string& out)
{
    out.clear();
    if (!name || !*name)
        return NameCheck::Empty;
    if (VFileHelper::IsAbsolutePath(name))
        return NameCheck::Refused;
    // Counts the components now in `out`. A ".." at depth 0 would leave the data directory:
    // "a/../../b" goes from 1 to 0 and is refused at the second "..".
    size_t depth = 0;
    const char* p = name;
    while (*p)
    {
        const char* begin = p;
        while (*p && *p != '/' && *p != '\\')
            ++p;
        size_t length = size_t(p - begin);
        if (*p)
            ++p;
        if (length == 0 || (length == 1 && begin[0] == '.'))
            continue;
        if (length == 2 && begin[0] == '.' && begin[1] == '.')
        {
            if (depth == 0)
                return NameCheck::Refused;
            --depth;
            // Removes the last component with its slash. "a/b/../c" grows to "a/b", shrinks to "a"
            // and ends as "a/c"; without a slash the whole text goes.
            size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        if (!out.empty())
            out.push_back('/');
        out.append(begin, length);
        ++depth;
    }
    return out.empty() ? NameCheck::Empty : NameCheck::Ok;
}

bool CheckDataName(const char* name, std::string& out)
{
    switch (NormalizeDataName(name, out))
    {
    case NameCheck::Ok: return true;
    // An empty name fails quietly, and just a refused one reaches the warning below.
    case NameCheck::Empty: return false;
    case NameCheck::Refused: break;
    }
    KestoMessage(KESTO_MSG_WARNING, "refused file name '%s' (absolute or outside the data directory)", name);
    return false;
}

std::string ToLower(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

std::string ToSlashes(const char* path)
{
    std::string native(path ? path : "");
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

int64_t FileTimeFromStat(const struct stat& info)
{
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
}

const DirectoryListingCache::Listing* DirectoryListingCache::GetListing(const std::string& folder,
                                                                        bool checkTime)
{
    // Skips even the stat, so a remembered listing may be out of date. The caller has to ask again
    // with the check when a name is missing.
    if (!checkTime)
    {
        auto known = m_listings.find(folder);
        if (known != m_listings.end())
            return &known->second;
    }
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        // A folder that has gone must not keep answering from its old listing.
        m_listings.erase(folder);
        return nullptr;
    }
    int64_t folderTime = FileTimeFromStat(info);
    auto found = m_listings.find(folder);
    if (found != m_listings.end() && found->second.m_iFolderTime == folderTime)
        return &found->second;

    DIR* handle = opendir(folder.c_str());
    if (!handle)
        return nullptr;
    ++m_iListingReads;
    Listing listing;
    listing.m_iFolderTime = folderTime;
    while (dirent* entry = readdir(handle))
    {
        std::string entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        // std::move is just a cast, so ToLower still reads the full name; the text is moved out
        // later, inside emplace_back.
        listing.m_entries.emplace_back(ToLower(entryName), std::move(entryName));
    }
    closedir(handle);
    // FindInListing searches with lower_bound, which needs this order.
    std::sort(listing.m_entries.begin(), listing.m_entries.end());
    // The returned pointer leads into m_listings. Adding other folders does not move it, but Clear
    // or erasing this folder ends its life.
    Listing& stored = m_listings[folder];
    stored = std::move(listing);
    return &stored;
}

bool DirectoryListingCache::FindInListing(const Listing& listing, const std::string& name,
                                          std::vector<std::string>& matches)
{
    matches.clear();
    std::string lower = ToLower(name);
    // Paired with an empty name, the key sorts before every entry of the same lower-case name, so
    // the search starts at the first of them.
    auto first = std::lower_bound(listing.m_entries.begin(), listing.m_entries.end(),
                                  std::make_pair(lower, std::string()));
    for (auto it = first; it != listing.m_entries.end() && it->first == lower; ++it)
    {
        // Looking up "Readme" among "README" and "Readme" first collects "README", then puts
        // "Readme" in front of it. FindEntry takes the front.
        if (it->second == name)
            matches.insert(matches.begin(), it->second);
        else
            matches.push_back(it->second);
    }
    return !matches.empty();
}

bool DirectoryListingCache::FindEntries(const std::string& folder, const std::string& name,
                                        std::vector<std::string>& matches)
{
    matches.clear();
    const Listing* listing = GetListing(folder);
    return listing && FindInListing(*listing, name, matches);
}

bool DirectoryListingCache::FindEntry(const std::string& folder, const std::string& name, std::string& actual)
{
    std::vector<std::string> matches;
    if (!FindEntries(folder, name, matches))
        return false;
    actual = matches.front();
    return true;
}

bool DirectoryListingCache::Resolve(const std::string& base, const std::string& relative,
                                    std::string& resolved)
{
    const size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    std::string key = base;
    // A path cannot contain a zero character, so it divides the two parts clearly: base "a" with
    // folder "bc" and base "ab" with folder "c" get different keys.
    key.push_back('\0');
    key += ToLower(slash == std::string::npos ? std::string() : relative.substr(0, slash));
    auto known = m_folders.find(key);
    if (known != m_folders.end())
    {
        // The folder's names as read before; a name they lack reads the folder again, as it may
        // have changed since.
        std::vector<std::string> matches;
        const Listing* listing = GetListing(known->second, false);
        // The remembered names are tried first without touching the disk. FindEntries checks the
        // folder's time and reads it again if that changed. If both fail, the full search below
        // may still find the name in a folder of another case.
        if ((listing && FindInListing(*listing, name, matches)) || FindEntries(known->second, name, matches))
        {
            resolved = known->second + "/" + matches.front();
            return true;
        }
    }
    if (!ResolveComponents(base, relative, resolved))
        return false;
    // Remembers the folder part alone, so after "maps/a.dat" a request for "MAPS/b.dat" starts
    // from the same entry.
    m_folders[key] = resolved.substr(0, resolved.rfind('/'));
    return true;
}

bool DirectoryListingCache::ResolveComponents(const std::string& base, const std::string& relative,
                                              std::string& resolved)
{
    // Depth first: folders that differ only in case are all searched, the exact spelling first.
    size_t end = relative.find('/');
    std::string component = relative.substr(0, end);
    std::vector<std::string> matches;
    if (!FindEntries(base, component, matches))
        return false;
    // Suppose "maps" and "Maps" both exist and only "Maps" holds a.dat. For "maps/a.dat" the
    // search enters "maps", fails there and goes on with "Maps". `resolved` is written on success
    // alone, so failed branches leave no trace in it.
    for (const std::string& actual : matches)
    {
        std::string path = base;
        if (path.empty() || path.back() != '/')
            path.push_back('/');
        path += actual;
        if (end == std::string::npos)
        {
            resolved = path;
            return true;
        }
        if (ResolveComponents(path, relative.substr(end + 1), resolved))
            return true;
    }
    return false;
}

} // namespace kesto
