// QelError_cl (Quelta::Error): the engine's one channel for fatal errors, warnings and system
// (progress) messages, and the collector of load-report entries.
//
// Every message is formatted printf-style into a 4096-byte buffer (a longer text is cut and marked
// "[...]"), ends in "\r\n", is kept in a 64 KB ring buffer and offered to the registered message
// callbacks. Unless a callback takes it over, it goes to the log file "Quelta.log" (opened for
// appending on first use) and the log window, as switched per kind. A fatal error then releases
// input, shows an error box, shuts the engine and the video mode down and ends the process with
// exit code -1.
//
// The service is usable before Quelta::Init (its constructor starts it) and after Quelta::DeInit
// (without the ring buffer). Messages sent while the object is not yet built or already destroyed
// go to standard error.
#pragma once

#include <kesto/dynarray.hpp>
#include <kesto/kestobase.hpp>
#include <kesto/vreport.hpp>
#include <kesto/vstring.hpp>

#include <cstdarg>
#include <type_traits>

enum QelApiMessageType_e
{
    QEL_MSGTYPE_SYSTEM = 0,
    QEL_MSGTYPE_WARNING = 1,
    QEL_MSGTYPE_FATALERROR = 2
};

// Kinds of the kind form of FatalError and the arguments each takes.
enum QelErrorType_e
{
    QEL_ERROR_UNKNOWN = 0,         // none
    QEL_ERROR_TEXT = 1,            // text (shown unchanged, without the "ERROR: " prefix)
    QEL_ERROR_FILENOTFOUND = 2,    // what, file name
    QEL_ERROR_VERSIONMISMATCH = 3, // what, current version (int), needed version (int)
    QEL_ERROR_OUTOFMEMORY = 4      // what, size in bytes (int)
};

// Groups of the load report; each becomes one entry of the report dialog listing its texts.
enum QelReportGroupType_e
{
    QEL_REPORTGROUP_FILE_NOT_FOUND = 0,
    QEL_REPORTGROUP_TEXTURE_NOT_FOUND = 1,
    QEL_REPORTGROUP_ENTITYCLASS_NOT_FOUND = 2,
    QEL_REPORTGROUP_EFFECTLIB_NOT_FOUND = 3,
    QEL_REPORTGROUP_BONE_NOT_FOUND = 4,
    QEL_REPORTGROUP_PROJECTED_TEXTURE_NOT_FOUND = 5,
    QEL_REPORTGROUP_ANIMSEQUENCE_NOT_FOUND = 6,
    QEL_REPORTGROUP_PRIMITIVE_ANIMTEXTURE_NOT_FOUND = 7,
    QEL_REPORTGROUP_BONE_ANIMTEXTURE_NOT_FOUND = 8,
    QEL_REPORTGROUP_COLORKEY_FAILED = 9,
    QEL_REPORTGROUP_MODEL_NOT_FOUND = 10,
    QEL_REPORTGROUP_BITMAP_NOT_FOUND = 11,
    QEL_REPORTGROUP_EFFECT_NOT_FOUND = 12,
    QEL_REPORTGROUP_CUBEMAP_KEY_NOT_FOUND = 13,
    QEL_REPORTGROUP_MULTIPLE_GETSEQUENCE = 14,
    QEL_REPORTGROUP_INVALID_TEXTURE_SIZE = 15,
    QEL_REPORTGROUP_INVALID_FILENAME = 16,
    QEL_REPORTGROUP_CALLBACK_NOT_FOUND = 17,
    QEL_REPORTGROUP_SURVIVING_RESOURCES = 18
};

// Kind of a single report entry: 1 warning, 2 error, every other value information.
enum QelReportEntryType_e
{
    QEL_REPORTENTRY_INFO = 0,
    QEL_REPORTENTRY_WARNING = 1,
    QEL_REPORTENTRY_ERROR = 2
};

// A message callback gets the full text (with prefix and "\r\n"). It returns non-zero to let the
// default output run; when every callback returns 0 the message is taken over (for a fatal error:
// no box, no shutdown, and the caller continues).
using QelMessageCallback_t = int (*)(const char* text, QelApiMessageType_e type, void* userData);

class ReportCollector;

// The arguments of a kind-form fatal error: texts and integers, each in the order given.
struct QelFatalErrorArgs_t
{
    const char* szTexts[2] = {};
    int iValues[2] = {};
    int iTextCount = 0;
    int iValueCount = 0;

    void Add(const char* text)
    {
        if (iTextCount < 2)
            szTexts[iTextCount++] = text;
    }
    template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
    void Add(T value)
    {
        if (iValueCount < 2)
            iValues[iValueCount++] = int(value);
    }
};

class QelError_cl
{
public:
    static constexpr int LOG_BUFFER_SIZE = 65536;
    static constexpr int MESSAGE_BUFFER_SIZE = 4096;

    // Runs Init: messages, the ring buffer and the callbacks work before the engine starts.
    QelError_cl();
    ~QelError_cl();
    QelError_cl(const QelError_cl&) = delete;
    QelError_cl& operator=(const QelError_cl&) = delete;

    // Starts the service when it is not running: default switches (only the log window) and log
    // name, a fresh ring buffer, a report collector, empty report entries. Also connects the base
    // library's messages (system messages and warnings) to this service.
    void Init();
    // Stops a running service: closes the log file, frees the ring buffer, drops the report. The
    // switches, the log name and the callbacks stay; messages still reach callbacks and outputs.
    void DeInit();
    bool IsInitialized() const { return m_bInitialized != 0; }

    // The six output switches; a non-null name replaces the log file name from the next open on.
    void SetOutput(int systemToFile, int systemToWindow, int warningToFile, int warningToWindow,
                   int fatalToFile, int fatalToWindow, const char* logFileName = nullptr);

    void SystemMessage(const char* format, ...) KESTO_PRINTF(2, 3);
    // Prefixes "WARNING: ".
    void Warning(const char* format, ...) KESTO_PRINTF(2, 3);
    // Prefixes "ERROR: " (the ring buffer keeps the text without it).
    void FatalError(const char* format, ...) KESTO_PRINTF(2, 3);
    // Builds the text from the kind and its arguments (see QelErrorType_e). A kind-form fatal error
    // raised while another one is being handled is ignored. The arguments are checked at compile
    // time (texts and integers), not read blindly as C varargs.
    template <class... Args>
    void FatalError(QelErrorType_e kind, const Args&... args)
    {
        QelFatalErrorArgs_t packed;
        (packed.Add(args), ...);
        FatalErrorOfKind(kind, packed);
    }
    void FatalErrorOfKind(QelErrorType_e kind, const QelFatalErrorArgs_t& args);

    // With a null buffer: the size to provide (65536). With another size than that: 0. Otherwise
    // fills the buffer with the ring's text, oldest first, and returns the number of characters;
    // a full wrapped ring fills all 65536 bytes without a terminator.
    int GetLogBuffer(char* buffer, int size) const;
    // Fatal errors raised so far, in both forms (also those a callback took over): readers that go
    // on after a step compare it to stop at the step's first fatal error.
    unsigned int GetFatalErrorCount() const { return m_iFatalErrorCount; }

    // 1 on success, 0 for a null callback or (add) a pair already registered / (remove) a pair not
    // registered. Callbacks are offered messages in the order of their slots; a removed slot is
    // reused by the next add.
    int AddCallback(QelMessageCallback_t callback, void* userData);
    int RemoveCallback(QelMessageCallback_t callback, void* userData);
    // The callback table by slot (a removed slot gives null), for the plug-in service, which takes
    // out the callbacks of a module before it releases it.
    unsigned int GetCallbackSlotCount() const { return m_Callbacks.GetSize(); }
    QelMessageCallback_t GetCallback(unsigned int slot, void** userData) const;

    // Offer a text to the callbacks; non-zero when the default output is to run.
    int CustomHandlerFatalError(const char* text, QelErrorType_e kind);
    int CustomHandlerWarning(const char* text);
    int CustomHandlerSystemMessage(const char* text);

    // Report entries are collected only while the status is on (the default).
    void SetReportStatus(int on) { m_bReportStatus = on ? 1 : 0; }
    int GetReportStatus() const { return m_bReportStatus; }
    void ResetReportEntries();
    // Adds a text to a group of the report; a pair already listed is ignored.
    void AddReportGroupEntry(QelReportGroupType_e group, const char* text);
    void AddReportEntry(QelReportEntryType_e type, const char* info, const char* description,
                        const char* detail);
    bool ReportHasEntries() const { return m_Report.GetReportCount() > 0; }
    int GetNumReportEntries() const { return m_Report.GetReportCount(); }
    // Turns the groups into entries and shows them as "Quelta Engine Report Dialog", releasing
    // input around the dialog, then resets the entries. With a non-zero argument nothing happens
    // while the report status is off. Returns 1 when the dialog was shown.
    int ShowReportDialog(int onlyWhenEnabled);

private:
    friend void ErrorServiceReleaseLoadMessages();
    int Dispatch(const char* text, QelApiMessageType_e type);
    void StoreInRing(const char* text);
    bool OpenLogFile(bool initLogWindow);
    void PrintToLogWindow(const char* text);
    void Output(const char* text, int toFile, int toWindow);
    void OutputFatal(const char* text);
    void EmitMessage(const char* prefix, QelApiMessageType_e type, const char* format, va_list args);

    int m_bFatalToFile = 0, m_bFatalToWindow = 1;
    int m_bWarningToFile = 0, m_bWarningToWindow = 1;
    int m_bSystemToFile = 0, m_bSystemToWindow = 1;
    int m_bLogWindowInitialized = 0;
    int m_bInFatalError = 0;  // a kind-form fatal error is being handled
    int m_bInFatalOutput = 0; // the fatal output (box, shutdown, exit) is running
    VString m_sLogFileName;
    char* m_pLogBuffer = nullptr; // LOG_BUFFER_SIZE bytes
    int m_iLogBufferPos = 0;
    int m_bLogBufferWrapped = 0;
    int m_bReportStatus = 1;
    int m_bInitialized = 0;
    unsigned int m_iFatalErrorCount = 0;
    DynArray_cl<QelMessageCallback_t> m_Callbacks;
    DynArray_cl<void*> m_CallbackUserData;
    VReport m_Report;
    ReportCollector* m_pReportCollector = nullptr;
};
