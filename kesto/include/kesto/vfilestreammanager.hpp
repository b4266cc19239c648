// File stream managers: file access by name. A manager holds one or more data directories and opens,
// creates and tests files by names relative to them. The library's two directory kinds are a folder
// (VDiskFileStreamManager) and a zip archive (VZipFileStreamManager); each holds exactly one
// directory, its directory 0.
//
// Names: `\` and `/` both separate; a name not found as written is resolved without regard to case,
// component by component. Names are relative to the data directory: an absolute name, or one whose
// ".." climbs out of the directory, is refused with the warning "refused file name '%s' (absolute or
// outside the data directory)", for reading and for writing.
#pragma once

#include "vfilestream.hpp"
#include "vrefcounter.hpp"
#include "vstring.hpp"

// Reference counted; allocated through KestoObject. The virtual slots are in this order.
class IVFileStreamManager : public VRefCounter
{
public:
    ~IVFileStreamManager() override = default;

    virtual const char* GetName() = 0;
    // A stream to read, or null when no directory has the file.
    virtual IVFileInStream* Open(const char* fileName) = 0;
    // A stream to write (flags 0 creates or truncates), or null.
    virtual IVFileOutStream* Create(const char* fileName, int flags = 0) = 0;
    // Non-zero when the file exists (a folder does not count).
    virtual int Exists(const char* fileName) = 0;
    // Non-zero when the file exists; then `time` holds its modification time.
    virtual int GetTimeStamp(const char* fileName, VFileTime& time) = 0;
    virtual int GetNumDataDirectories() = 0;
    // Null frees the slot. False when the slot does not exist or the directory cannot be used.
    virtual bool SetDataDirectory(int slot, const char* directory) = 0;
    // The directory of the slot, or null for a free or missing slot.
    virtual const char* GetDataDirectory(int slot) = 0;
};

// A folder on disk.
class VDiskFileStreamManager : public IVFileStreamManager
{
public:
    VDiskFileStreamManager();
    ~VDiskFileStreamManager() override;

    const char* GetName() override { return "VDiskFileStreamManager"; }
    IVFileInStream* Open(const char* fileName) override;
    // Makes missing folders inside the data directory; reuses existing ones of another letter case.
    IVFileOutStream* Create(const char* fileName, int flags = 0) override;
    int Exists(const char* fileName) override;
    int GetTimeStamp(const char* fileName, VFileTime& time) override;
    int GetNumDataDirectories() override { return 1; }
    // Fails (with a warning) when the folder does not exist.
    bool SetDataDirectory(int slot, const char* directory) override;
    const char* GetDataDirectory(int slot) override;

private:
    struct Impl;
    Impl* m_pImpl;
};

// A zip archive, read through libzip. Entry names match without regard to case or separator. Open
// reads the whole entry into memory (so deflated entries have a size and can seek). Archives are
// read-only: Create gives null. Stored and deflated entries are read; encrypted ones fail.
class VZipFileStreamManager : public IVFileStreamManager
{
public:
    VZipFileStreamManager();
    ~VZipFileStreamManager() override;

    const char* GetName() override { return "VZipFileStreamManager"; }
    IVFileInStream* Open(const char* fileName) override;
    IVFileOutStream* Create(const char* fileName, int flags = 0) override;
    int Exists(const char* fileName) override;
    int GetTimeStamp(const char* fileName, VFileTime& time) override;
    int GetNumDataDirectories() override { return 1; }
    // Fails (with a warning) when the archive is missing, corrupt, truncated or not a zip.
    bool SetDataDirectory(int slot, const char* directory) override;
    const char* GetDataDirectory(int slot) override;

private:
    struct Impl;
    Impl* m_pImpl;
};
