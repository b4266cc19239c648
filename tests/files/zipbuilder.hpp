// Builds zip archives for the tests with libzip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtest
{

struct ZipTestEntry
{
    std::string name; // as stored, any separators
    std::string data;
    bool store = false;      // stored instead of deflated
    bool encrypt = false;    // traditional PKWARE encryption, password "secret"
    int64_t mtime = 1000000; // seconds since the epoch
};

// True when the archive was written.
bool BuildZip(const std::string& path, const std::vector<ZipTestEntry>& entries);

} // namespace qtest
