// Test support: a scratch folder below the test's working folder, removed with everything in it when
// the object goes.
#pragma once

#include <cstdint>
#include <string>

namespace qtest
{

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path, with `/`.
    const std::string& Path() const { return m_sPath; }
    std::string operator/(const std::string& relative) const { return m_sPath + "/" + relative; }

    // Writes the file (relative, `/` separated), making its folders. True on success.
    bool Write(const std::string& relative, const std::string& content) const;
    bool MakeFolder(const std::string& relative) const;
    // Sets the file's modification time (seconds and nanoseconds since the epoch).
    bool SetTime(const std::string& relative, int64_t seconds, long nanoseconds = 0) const;

private:
    std::string m_sPath;
};

// Reads a whole native file; empty when it cannot be read.
std::string ReadNativeFile(const std::string& path);

} // namespace qtest
