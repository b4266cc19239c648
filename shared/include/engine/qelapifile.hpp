// QelFile_cl (Quelta::File): the engine's file service. Every data file is read and written through
// it, by a name relative to the data directories.
//
// Search order for Open: the precached files of "MemoryStreams" first (while it holds any), then the
// data-directory slots 0 to 9 of the file stream manager in slot order, so the slot decides, not the
// order of adding. A slot is a folder, or a zip archive when its name ends in ".zip", ".k" or ".kpk"
// (any case). Names accept `\` and `/`, are resolved without regard to case when not found as
// written, and may not be absolute or climb out of the data directories (refused with a warning).
#pragma once

#include <engine/qelapismartptr.hpp>

#include <kesto/vfilestreammanager.hpp>

// The engine's stream manager: ten data-directory slots, each a folder or an archive manager of its
// own, asked in slot order.
class QueltaFileStreamManager : public IVFileStreamManager
{
public:
    static constexpr int kSlotCount = 10;

    QueltaFileStreamManager() = default;
    ~QueltaFileStreamManager() override;

    const char* GetName() override { return "QueltaFileStreamManager"; }
    IVFileInStream* Open(const char* fileName) override;
    IVFileOutStream* Create(const char* fileName, int flags = 0) override;
    int Exists(const char* fileName) override;
    int GetTimeStamp(const char* fileName, VFileTime& time) override;
    int GetNumDataDirectories() override { return kSlotCount; }
    // False for a slot outside 0..9 and when the folder or archive cannot be opened (the slot then
    // stays as it was); null frees the slot.
    bool SetDataDirectory(int slot, const char* directory) override;
    const char* GetDataDirectory(int slot) override;

private:
    RefCountedPtr<IVFileStreamManager> m_spSlots[kSlotCount];
};

class QelFile_cl
{
public:
    QelFile_cl() = default;
    QelFile_cl(const QelFile_cl&) = delete;
    QelFile_cl& operator=(const QelFile_cl&) = delete;

    // The directory, when given, is joined in front of the file name.
    IVFileInStream* Open(const char* file, const char* directory = nullptr);
    IVFileOutStream* Create(const char* file, const char* directory = nullptr, int flags = 0);
    int Exists(const char* file, const char* directory = nullptr);
    // Reads the file into "MemoryStreams" through `manager` (null: this service's manager). 1 when it
    // was cached.
    int PrecacheFile(const char* file, IVFileStreamManager* manager = nullptr);

    // Puts the directory (made absolute) into the first free slot. False when no slot is free or the
    // folder or archive cannot be opened.
    bool AddDataDirectory(const char* directory);
    // Frees the slot holding the absolute directory (compared without regard to case or separator).
    bool RemoveDataDirectory(const char* absoluteDirectory);
    bool RemoveAllDataDirectories();
    static int GetMaxDataDirectoryCount();
    static const char* GetDataDirectory(int slot);
    // The absolute form of the directory into a buffer of 260 bytes ("." or empty: the working
    // directory); empty when the working directory cannot be read.
    void GetAbsoluteDirectory(char* out, const char* directory);

    // Replaces the manager (null drops it; the next use creates a fresh one with empty slots).
    void SetManager(IVFileStreamManager* manager);
    // The manager, created on first use.
    IVFileStreamManager* GetManager();

private:
    IVFileStreamManager* GetCheckedManager();

    RefCountedPtr<IVFileStreamManager> m_spManager;
};

// Reads one comma-separated field: a double quote toggles quoting and is dropped; a comma outside
// quotes, a line feed, a carriage return (with the line feed after it) or the end of the stream ends
// the field. Leading and trailing spaces are cut. The text stays valid until the next call; a field
// longer than 255 characters is cut with a warning. When given, *endOfLine becomes false after a
// comma and true at a line end or the end of the stream; *wasCut tells whether the field was cut.
const char* ReadCsvField(IVFileInStream* stream, bool* endOfLine = nullptr, bool* wasCut = nullptr);
