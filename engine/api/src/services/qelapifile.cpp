// Serves every step that reads or writes a file: the file service.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <services/qelcoreupcalls.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vmemorystreammanager.hpp>

#include <cstring>
#include <unistd.h>

namespace
{
// The joined name into a buffer of 261 bytes; a name that does not fit is reported and refused.
bool JoinName(char (&out)[KESTO_MAX_PATH + 1], const char* file, const char* directory)
{
    if (VFileHelper::CombineDirAndFile(out, directory, file))
        return true;
    // Null parts are printed as empty text because %s may not be given a null pointer, and the
    // backslash appears only when a directory was passed.
    Quelta::Error.Warning("file name too long (more than %d characters): '%s%s%s'", KESTO_MAX_PATH - 1,
                          directory ? directory : "", directory ? "\\" : "", file ? file : "");
    return false;
}
} // namespace

// The smart pointers in m_spSlots drop their references here, so no slot has to be emptied
// beforehand.
QueltaFileStreamManager::~QueltaFileStreamManager() = default;

// Slots are asked in index order and the first stream wins, so a file in slot 0 hides one of the
// same name in slot 1. Empty slots are skipped.
IVFileInStream* QueltaFileStreamManager::Open(const char* fileName)
{
    // Checked once for the whole search: a refused name ends the call before any slot is asked.
    if (!VFileHelper::CheckDataFileName(fileName))
        return nullptr;
    for (RefCountedPtr<IVFileStreamManager>& slot : m_spSlots)
        if (slot.Get())
            if (IVFileInStream* stream = slot->Open(fileName))
                return stream;
    return nullptr;
}

// The file lands in the first slot whose manager returns a stream; a manager that returns null
// just passes the request on to the next slot.
IVFileOutStream* QueltaFileStreamManager::Create(const char* fileName, int flags)
{
    if (!VFileHelper::CheckDataFileName(fileName))
        return nullptr;
    for (RefCountedPtr<IVFileStreamManager>& slot : m_spSlots)
        if (slot.Get())
            if (IVFileOutStream* stream = slot->Create(fileName, flags))
                return stream;
    return nullptr;
}

int QueltaFileStreamManager::Exists(const char* fileName)
{
    if (!VFileHelper::CheckDataFileName(fileName))
        return 0;
    for (RefCountedPtr<IVFileStreamManager>& slot : m_spSlots)
        if (slot.Get() && slot->Exists(fileName))
            return 1;
    return 0;
}

// Uses the same slot order as Open. The time counts only when 1 is returned, as each slot asked
// may be handed the same variable.
int QueltaFileStreamManager::GetTimeStamp(const char* fileName, VFileTime& time)
{
    if (!VFileHelper::CheckDataFileName(fileName))
        return 0;
    for (RefCountedPtr<IVFileStreamManager>& slot : m_spSlots)
        if (slot.Get() && slot->GetTimeStamp(fileName, time))
            return 1;
    return 0;
}

bool QueltaFileStreamManager::SetDataDirectory(int slot, const char* directory)
{
    if (slot < 0 || slot >= kSlotCount)
        return false;
    if (!directory)
    {
        // Gives up the slot's reference and makes GetDataDirectory return null for it, which
        // AddDataDirectory reads as a free slot.
        m_spSlots[slot] = nullptr;
        return true;
    }
    IVFileStreamManager* manager = nullptr;
    // The ending of the text alone picks the manager; the path is not looked at first, so a folder
    // named "maps.zip" would be handled as an archive.
    if (EndsWithI(directory, ".zip") || EndsWithI(directory, ".k") || EndsWithI(directory, ".kpk"))
        manager = K_NEW VZipFileStreamManager;
    else
        manager = K_NEW VDiskFileStreamManager;
    if (!manager)
        return false;
    // Takes a reference before the manager is used, so the failing return below releases it. On
    // success the slot holds its own reference by the time this one goes.
    RefCountedPtr<IVFileStreamManager> holder(manager);
    // Each slot's manager serves a single directory, at its own index 0 whatever the slot number
    // is; GetDataDirectory reads it back from there.
    if (!manager->SetDataDirectory(0, directory))
        return false; // the holder releases the new manager; the slot stays as it was
    // Assigned only after the directory was accepted, so a failed change keeps the former manager
    // working.
    m_spSlots[slot] = manager;
    return true;
}

const char* QueltaFileStreamManager::GetDataDirectory(int slot)
{
    if (slot < 0 || slot >= kSlotCount || !m_spSlots[slot].Get())
        return nullptr;
    return m_spSlots[slot]->GetDataDirectory(0);
}

// Builds the default manager on first use, so file calls need no earlier setup.
IVFileStreamManager* QelFile_cl::GetManager()
{
    if (!m_spManager.Get())
    {
        m_spManager = K_NEW QueltaFileStreamManager;
        // FatalError comes back when a message callback takes the error over, so null can still be
        // returned and callers have to test for it.
        if (!m_spManager.Get())
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_spManager");
    }
    return m_spManager.Get();
}

// What every file call works through: none only when it could not be allocated, which asserts.
IVFileStreamManager* QelFile_cl::GetCheckedManager()
{
    IVFileStreamManager* manager = GetManager();
    VASSERT_TEXT(manager, "0 && (pMan)");
    return manager;
}

// Directories set on the former manager are not carried over. After a null, the next GetManager
// call builds a new default manager.
void QelFile_cl::SetManager(IVFileStreamManager* manager)
{
    m_spManager = manager;
}

IVFileInStream* QelFile_cl::Open(const char* file, const char* directory)
{
    IVFileStreamManager* manager = GetCheckedManager();
    char name[KESTO_MAX_PATH + 1];
    if (!manager || !JoinName(name, file, directory))
        return nullptr;
    // Files held in memory come before the data directories, and the lookup is skipped while none
    // are held. It uses the joined name, so a precached name has to match that form.
    if (g_MemoryStreamManager.GetUsedResourceCount() > 0)
        if (IVFileInStream* stream = g_MemoryStreamManager.Open(name))
            return stream;
    return manager->Open(name);
}

IVFileOutStream* QelFile_cl::Create(const char* file, const char* directory, int flags)
{
    IVFileStreamManager* manager = GetCheckedManager();
    char name[KESTO_MAX_PATH + 1];
    if (!manager || !JoinName(name, file, directory))
        return nullptr;
    return manager->Create(name, flags);
}

// Only the stream manager is asked; the memory streams that Open tries first play no part in the
// answer.
int QelFile_cl::Exists(const char* file, const char* directory)
{
    IVFileStreamManager* manager = GetCheckedManager();
    char name[KESTO_MAX_PATH + 1];
    if (!manager || !JoinName(name, file, directory))
        return 0;
    return manager->Exists(name);
}

// The name goes on as given, without JoinName. A null manager means the service's own one.
int QelFile_cl::PrecacheFile(const char* file, IVFileStreamManager* manager)
{
    if (!manager)
        manager = GetCheckedManager();
    if (!manager)
        return 0;
    return g_MemoryStreamManager.PrecacheFile(file, manager) ? 1 : 0;
}

bool QelFile_cl::AddDataDirectory(const char* directory)
{
    IVFileStreamManager* manager = GetCheckedManager();
    if (!manager)
        return false;
    // The absolute form keeps the entry independent of later working directory changes and gives
    // RemoveDataDirectory an absolute path to compare with.
    char absolute[KESTO_MAX_PATH];
    if (!VFileHelper::MakeAbsoluteDir(absolute, directory))
        return false;
    int slots = manager->GetNumDataDirectories();
    for (int i = 0; i < slots; ++i)
    {
        // The first free slot is taken, not the one after the last. If slots 0 and 1 are held and
        // 0 is removed, the next directory goes into 0 and is searched before 1.
        if (manager->GetDataDirectory(i))
            continue;
        // A folder or archive that cannot be opened leaves the slot free and fails.
        if (!manager->SetDataDirectory(i, absolute))
            return false;
        // Called once the slot holds the directory, so the receiver can already find its files.
        g_ServiceUpcalls.pfnDataDirectoryAdded();
        return true;
    }
    // Reached only when no slot is free.
    VASSERT_TEXT(false, "false");
    return false;
}

bool QelFile_cl::RemoveDataDirectory(const char* absoluteDirectory)
{
    VASSERT_TEXT(VFileHelper::IsAbsolutePath(absoluteDirectory), "VFileHelper::IsAbsolutePath(pszAbsPath)");
    IVFileStreamManager* manager = GetCheckedManager();
    if (!manager || !absoluteDirectory)
        return false;
    int slots = manager->GetNumDataDirectories();
    for (int i = 0; i < slots; ++i)
    {
        const char* held = manager->GetDataDirectory(i);
        // Empties the first match only. AddDataDirectory does not look for duplicates, so a
        // directory added twice has to be removed twice.
        if (held && VFileHelper::IsSameName(held, absoluteDirectory))
            return manager->SetDataDirectory(i, nullptr);
    }
    VASSERT_TEXT(false, "false");
    return false;
}

bool QelFile_cl::RemoveAllDataDirectories()
{
    IVFileStreamManager* manager = GetCheckedManager();
    if (!manager)
        return false;
    int slots = manager->GetNumDataDirectories();
    for (int i = 0; i < slots; ++i)
        manager->SetDataDirectory(i, nullptr);
    // The results of the single slots are ignored: true only says that there was a manager.
    return true;
}

int QelFile_cl::GetMaxDataDirectoryCount()
{
    IVFileStreamManager* manager = Quelta::File.GetCheckedManager();
    // Counts slots, empty ones included, so it is the upper bound for GetDataDirectory's index and
    // not the number in use.
    return manager ? manager->GetNumDataDirectories() : 0;
}

const char* QelFile_cl::GetDataDirectory(int slot)
{
    IVFileStreamManager* manager = Quelta::File.GetCheckedManager();
    return manager ? manager->GetDataDirectory(slot) : nullptr;
}

// The buffer behind out must hold at least KESTO_MAX_PATH bytes.
void QelFile_cl::GetAbsoluteDirectory(char* out, const char* directory)
{
    if (!out)
        return;
    // An empty text and "." both mean the working directory itself; as null they take the plain
    // copy at the end and nothing is appended.
    if (directory && (!*directory || std::strcmp(directory, ".") == 0))
        directory = nullptr;
    if (directory && VFileHelper::IsAbsolutePath(directory))
    {
        kstrncpy(out, directory, KESTO_MAX_PATH);
        return;
    }
    char workingDir[KESTO_MAX_PATH];
    // Also fails when the working directory does not fit the buffer; the caller then gets an empty
    // text.
    if (!getcwd(workingDir, sizeof(workingDir)))
    {
        out[0] = '\0';
        return;
    }
    if (directory)
        VFileHelper::CombineDirAndFile(out, workingDir, directory);
    else
        kstrncpy(out, workingDir, KESTO_MAX_PATH);
}

const char* ReadCsvField(IVFileInStream* stream, bool* endOfLine, bool* wasCut)
{
    constexpr size_t kFieldSize = 256;
    // Shared by all calls: the returned text lasts only until the next call, and two threads must
    // not read fields at the same time.
    static char field[kFieldSize];
    size_t length = 0;
    bool inQuotes = false;
    bool cut = false;
    char last = 0;
    if (stream)
    {
        char c = 0;
        while (stream->Read(&c, 1) == 1)
        {
            last = c;
            if (c == '"')
            {
                // Quotes are dropped and only switch the meaning of commas: "a,b",c gives the
                // field a,b and then c. A line break ends the field even between quotes.
                inQuotes = !inQuotes;
                continue;
            }
            if ((c == ',' && !inQuotes) || c == '\n' || c == '\r')
                break;
            // Keeps 255 characters and one byte for the terminator. The rest is still read, so the
            // next call starts at the next field.
            if (length + 1 < kFieldSize)
                field[length++] = c;
            else
                cut = true;
        }
        // Take the line feed of a CR LF pair; anything else after a lone CR stays for the next field.
        if (last == '\r')
        {
            // Remembered so that a character that is no line feed can be given back.
            int64_t position = stream->GetPos();
            char next = 0;
            if (stream->Read(&next, 1) == 1)
            {
                if (next == '\n')
                    last = next;
                else
                    stream->SetPos(position);
            }
        }
    }
    field[length] = '\0';
    if (cut)
        Quelta::Error.Warning("CSV field longer than %d characters cut: '%s...'", int(kFieldSize - 1), field);
    // Anything but a comma ends the line, the end of the data included. After "a," at the end of a
    // file, the next call returns an empty field and sets this.
    if (endOfLine)
        *endOfLine = last != ',';
    if (wasCut)
        *wasCut = cut;
    // Only spaces are trimmed, quoted ones too. With two spaces, "ab" and one space, begin is 2,
    // length drops from 5 to 4, and the result starts inside the buffer.
    size_t begin = 0;
    while (field[begin] == ' ')
        ++begin;
    // The bound against begin stops a field of blanks from being trimmed past its start; it comes
    // out empty.
    while (length > begin && field[length - 1] == ' ')
        field[--length] = '\0';
    return field + begin;
}
