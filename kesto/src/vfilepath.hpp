// Internal: the one normalised form of a data name and the case-insensitive lookup of names on disk.
//
// A data name (from a data file, a world file or a console command) is relative to a data directory.
// Normalising splits it at `\` and `/`, drops empty and "." components and resolves "..". A name that
// is absolute ("/x", "\x", "C:x") or whose ".." climbs above the data directory is refused. The
// normal form joins the components with `/`; it is what every stream manager looks up.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kesto
{

enum class NameCheck
{
    Ok,
    Empty,  // nothing left after normalising ("", ".", "a/..")
    Refused // absolute or climbing out
};

NameCheck NormalizeDataName(const char* name, std::string& out);

// Normalises and warns "refused file name '%s' ..." through the message hook when refused.
// True when `out` names something that may be looked up.
bool CheckDataName(const char* name, std::string& out);

// Lower-case ASCII copy.
std::string ToLower(const std::string& text);

// `\` becomes `/`.
std::string ToSlashes(const char* path);

// Nanoseconds of a stat modification time.
int64_t FileTimeFromStat(const struct stat& info);

// Listings of folders, for resolving names without regard to case. A listing is read again when its
// folder's modification time changed since it was read.
class DirectoryListingCache
{
public:
    // The entry of `folder` (a native path) whose name equals `name`, exactly when there is one, else
    // without regard to case. False when there is none.
    bool FindEntry(const std::string& folder, const std::string& name, std::string& actual);
    // Every entry that matches without regard to case, the exact spelling first.
    bool FindEntries(const std::string& folder, const std::string& name, std::vector<std::string>& matches);

    // Resolves the normalised relative name below the native base folder component by component;
    // when several folders match a component, each is tried. A folder resolved once is remembered
    // (by its lower-case relative name): later names in it are looked up in its listing alone, and
    // the folders above it are not read again.
    bool Resolve(const std::string& base, const std::string& relative, std::string& resolved);

    void Clear()
    {
        m_listings.clear();
        m_folders.clear();
    }
    // Folder listings read (each read of a folder counts), for the tests.
    long GetListingReads() const { return m_iListingReads; }

private:
    struct Listing
    {
        int64_t m_iFolderTime = 0;
        // (lower-case name, name), sorted.
        std::vector<std::pair<std::string, std::string>> m_entries;
    };

    // The folder's listing, read again when the folder changed; with `checkTime` false a listing
    // read before is taken as it is.
    const Listing* GetListing(const std::string& folder, bool checkTime = true);
    static bool FindInListing(const Listing& listing, const std::string& name,
                              std::vector<std::string>& matches);
    bool ResolveComponents(const std::string& base, const std::string& relative, std::string& resolved);

    std::unordered_map<std::string, Listing> m_listings;
    // (base and lower-case relative folder) -> the native folder it resolved to.
    std::unordered_map<std::string, std::string> m_folders;
    long m_iListingReads = 0;
};

} // namespace kesto
