// Serves every step: fatal errors, warnings, system messages and the log.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/queltaapp.hpp>

#include <services/qelcoreloadmessages.hpp>
#include <services/qelcorereportcollector.hpp>
#include <services/qelcoreupcalls.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/kestomessage.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr char kDefaultLogFileName[] = "Quelta.log";
constexpr char kCutMarker[] = "[...]";
constexpr char kEmptyLogText[] = "The log buffer is empty, no log messages have been stored!";
constexpr char kReportDialogTitle[] = "Quelta Engine Report Dialog";
constexpr size_t kMessageSize = QelError_cl::MESSAGE_BUFFER_SIZE;
constexpr size_t kRingSize = QelError_cl::LOG_BUFFER_SIZE;

// The log file handle is one for the whole engine.
FILE* g_pLogFile = nullptr;

// Whether Quelta::Error may be used: static objects built before it or destroyed after it may
// still send messages, which then go to standard error.
enum ServiceState_e
{
    SERVICE_NOT_BUILT,
    SERVICE_ALIVE,
    SERVICE_DESTROYED
};
constinit ServiceState_e g_eServiceState = SERVICE_NOT_BUILT;

// System messages and warnings of the library's load, held back from the outputs until the engine
// starts (services/qelcoreloadmessages.hpp): entries of a type byte and the text with its
// terminator, one after the other.
constinit bool g_bLibraryLoading = true;
constinit char* g_pHeldMessages = nullptr;
constinit size_t g_iHeldSize = 0;
constinit size_t g_iHeldCapacity = 0;

void HoldMessage(QelApiMessageType_e type, const char* text)
{
    const size_t length = std::strlen(text) + 1;
    if (g_iHeldSize + 1 + length > g_iHeldCapacity)
    {
        const size_t capacity = std::max(g_iHeldCapacity * 2, g_iHeldSize + 1 + length + 1024);
        auto* grown = static_cast<char*>(KestoAlloc_dbg(capacity, __FILE__, __LINE__));
        if (!grown)
            return; // out of memory at load: the ring keeps the message
        if (g_pHeldMessages)
            std::memcpy(grown, g_pHeldMessages, g_iHeldSize);
        KestoDealloc_dbg(g_pHeldMessages);
        g_pHeldMessages = grown;
        g_iHeldCapacity = capacity;
    }
    g_pHeldMessages[g_iHeldSize++] = char(type);
    std::memcpy(g_pHeldMessages + g_iHeldSize, text, length);
    g_iHeldSize += length;
}

void FreeHeldMessages()
{
    KestoDealloc_dbg(g_pHeldMessages);
    g_pHeldMessages = nullptr;
    g_iHeldSize = g_iHeldCapacity = 0;
}

const char* Safe(const char* text)
{
    return text ? text : "";
}

// Writes prefix, formatted text and "\r\n" into a MESSAGE_BUFFER_SIZE buffer. A text that does not
// fit is cut and ends in the cut marker. Returns the length.
size_t FormatLineV(char* out, const char* prefix, const char* format, va_list args)
{
    size_t prefixLength = std::strlen(prefix);
    std::memcpy(out, prefix, prefixLength);
    const size_t room = kMessageSize - prefixLength - 3; // text before "\r\n" and the terminator
    size_t bodyLength = 0;
    int written = std::vsnprintf(out + prefixLength, room + 1, format, args);
    if (written > 0)
    {
        bodyLength = size_t(written);
        if (bodyLength > room)
        {
            bodyLength = room;
            std::memcpy(out + prefixLength + room - (sizeof(kCutMarker) - 1), kCutMarker,
                        sizeof(kCutMarker) - 1);
        }
    }
    std::memcpy(out + prefixLength + bodyLength, "\r\n", 3);
    return prefixLength + bodyLength + 2;
}

size_t FormatLine(char* out, const char* prefix, const char* format, ...) KESTO_PRINTF(3, 4);
size_t FormatLine(char* out, const char* prefix, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t length = FormatLineV(out, prefix, format, args);
    va_end(args);
    return length;
}

// The text of a kind-form fatal error; missing arguments read as empty texts and zeros.
void BuildKindText(char* out, QelErrorType_e kind, const QelFatalErrorArgs_t& args)
{
    const char* text0 = Safe(args.szTexts[0]);
    const char* text1 = Safe(args.szTexts[1]);
    switch (kind)
    {
    case QEL_ERROR_UNKNOWN: FormatLine(out, "ERROR: ", "Unknown fatal Error"); break;
    case QEL_ERROR_TEXT: FormatLine(out, "", "%s", text0); break;
    case QEL_ERROR_FILENOTFOUND: FormatLine(out, "ERROR: ", "%s file not found: %s", text0, text1); break;
    case QEL_ERROR_VERSIONMISMATCH:
        FormatLine(out, "ERROR: ", "%s(Current: %d; Needed: %d )", text0, args.iValues[0], args.iValues[1]);
        break;
    case QEL_ERROR_OUTOFMEMORY:
        FormatLine(out, "ERROR: ", "Could not allocate memory for %s (%d Bytes)", text0, args.iValues[0]);
        break;
    default: FormatLine(out, "", "%s", ""); break;
    }
}

// A message while the service does not exist: standard error, and a fatal error still ends the
// process.
void WriteUnserved(const char* text, bool fatal)
{
    std::fputs(text, stderr);
    if (fatal)
    {
        std::fflush(stderr);
        std::_Exit(-1);
    }
}

void OnKestoMessage(int kind, const char* text)
{
    if (kind == KESTO_MSG_WARNING)
        Quelta::Error.Warning("%s", Safe(text));
    else
        Quelta::Error.SystemMessage("%s", Safe(text));
}
} // namespace

QelError_cl::QelError_cl()
{
    g_eServiceState = SERVICE_ALIVE;
    Init();
}

QelError_cl::~QelError_cl()
{
    g_eServiceState = SERVICE_DESTROYED;
    FreeHeldMessages();
    DeInit();
    if (g_pLogFile) // reopened by a message after DeInit
    {
        std::fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
    KestoMessageHandler current = KestoSetMessageHandler(nullptr);
    if (current && current != OnKestoMessage)
        KestoSetMessageHandler(current);
}

void QelError_cl::Init()
{
    if (m_bInitialized)
        return;
    m_bFatalToFile = 0;
    m_bFatalToWindow = 1;
    m_bWarningToFile = 0;
    m_bWarningToWindow = 1;
    m_bSystemToFile = 0;
    m_bSystemToWindow = 1;
    m_bLogWindowInitialized = 0;
    m_bInFatalError = 0;
    m_sLogFileName = kDefaultLogFileName;
    if (!m_pLogBuffer)
    {
        m_pLogBuffer = static_cast<char*>(KestoAlloc_dbg(kRingSize, __FILE__, __LINE__));
        if (m_pLogBuffer)
            std::memset(m_pLogBuffer, 0, kRingSize);
    }
    m_iLogBufferPos = 0;
    m_bLogBufferWrapped = 0;
    m_bReportStatus = 1;
    if (!m_pReportCollector)
        m_pReportCollector = K_NEW ReportCollector();
    ResetReportEntries();
    m_bInitialized = 1;
    KestoSetMessageHandler(OnKestoMessage);
}

void QelError_cl::DeInit()
{
    if (!m_bInitialized)
        return;
    if (g_pLogFile)
    {
        std::fflush(g_pLogFile);
        std::fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
    KestoDealloc_dbg(m_pLogBuffer);
    m_pLogBuffer = nullptr;
    m_bLogWindowInitialized = 0;
    ResetReportEntries();
    delete m_pReportCollector;
    m_pReportCollector = nullptr;
    m_bInitialized = 0;
}

void QelError_cl::SetOutput(int systemToFile, int systemToWindow, int warningToFile, int warningToWindow,
                            int fatalToFile, int fatalToWindow, const char* logFileName)
{
    m_bSystemToFile = systemToFile;
    m_bSystemToWindow = systemToWindow;
    m_bWarningToFile = warningToFile;
    m_bWarningToWindow = warningToWindow;
    m_bFatalToFile = fatalToFile;
    m_bFatalToWindow = fatalToWindow;
    if (logFileName)
        m_sLogFileName = logFileName;
}

// ---------------------------------------------------------------------------------------------------
// Messages

void QelError_cl::EmitMessage(const char* prefix, QelApiMessageType_e type, const char* format, va_list args)
{
    char text[kMessageSize];
    FormatLineV(text, prefix, format, args);
    if (g_eServiceState != SERVICE_ALIVE)
    {
        WriteUnserved(text, type == QEL_MSGTYPE_FATALERROR);
        return;
    }
    switch (type)
    {
    case QEL_MSGTYPE_SYSTEM:
        StoreInRing(text);
        if (g_bLibraryLoading)
            HoldMessage(type, text);
        else if (CustomHandlerSystemMessage(text))
            Output(text, m_bSystemToFile, m_bSystemToWindow);
        break;
    case QEL_MSGTYPE_WARNING:
        StoreInRing(text);
        if (g_bLibraryLoading)
            HoldMessage(type, text);
        else if (CustomHandlerWarning(text))
            Output(text, m_bWarningToFile, m_bWarningToWindow);
        break;
    case QEL_MSGTYPE_FATALERROR:
        StoreInRing(text + std::strlen(prefix));
        if (CustomHandlerFatalError(text, QEL_ERROR_TEXT))
            OutputFatal(text);
        return;
    }
    if (g_pLogFile)
        std::fflush(g_pLogFile);
}

void QelError_cl::SystemMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EmitMessage("", QEL_MSGTYPE_SYSTEM, format, args);
    va_end(args);
}

void QelError_cl::Warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EmitMessage("WARNING: ", QEL_MSGTYPE_WARNING, format, args);
    va_end(args);
}

void QelError_cl::FatalError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EmitMessage("ERROR: ", QEL_MSGTYPE_FATALERROR, format, args);
    va_end(args);
}

void QelError_cl::FatalErrorOfKind(QelErrorType_e kind, const QelFatalErrorArgs_t& args)
{
    if (g_eServiceState == SERVICE_ALIVE && m_bInFatalError)
        return;
    char text[kMessageSize];
    BuildKindText(text, kind, args);
    if (g_eServiceState != SERVICE_ALIVE)
    {
        WriteUnserved(text, true);
        return;
    }
    // The guard covers this call only: a fatal error that a callback took over does not silence
    // the ones that follow.
    m_bInFatalError = 1;
    StoreInRing(text);
    if (CustomHandlerFatalError(text, kind))
        OutputFatal(text);
    m_bInFatalError = 0;
}

// ---------------------------------------------------------------------------------------------------
// Messages of the library's load

void ErrorServiceEndLibraryLoad()
{
    g_bLibraryLoading = false;
}

void ErrorServiceReleaseLoadMessages()
{
    g_bLibraryLoading = false;
    if (!g_pHeldMessages || g_eServiceState != SERVICE_ALIVE)
        return;
    // Taken first: a callback may send messages of its own.
    char* held = g_pHeldMessages;
    const size_t size = g_iHeldSize;
    g_pHeldMessages = nullptr;
    g_iHeldSize = g_iHeldCapacity = 0;
    QelError_cl& service = Quelta::Error;
    for (size_t at = 0; at < size;)
    {
        const auto type = QelApiMessageType_e(held[at]);
        const char* text = held + at + 1;
        at += 1 + std::strlen(text) + 1;
        if (type == QEL_MSGTYPE_WARNING)
        {
            if (service.CustomHandlerWarning(text))
                service.Output(text, service.m_bWarningToFile, service.m_bWarningToWindow);
        }
        else if (service.CustomHandlerSystemMessage(text))
            service.Output(text, service.m_bSystemToFile, service.m_bSystemToWindow);
    }
    if (g_pLogFile)
        std::fflush(g_pLogFile);
    KestoDealloc_dbg(held);
}

// ---------------------------------------------------------------------------------------------------
// Ring buffer

void QelError_cl::StoreInRing(const char* text)
{
    if (!m_pLogBuffer)
        return;
    char stored[kMessageSize + 1];
    size_t length = strnlen(text, kMessageSize - 1);
    std::memcpy(stored, text, length);
    if (length == 0 || stored[length - 1] != '\n')
        stored[length++] = '\n';
    size_t position = size_t(m_iLogBufferPos);
    if (position + length <= kRingSize)
    {
        std::memcpy(m_pLogBuffer + position, stored, length);
        position += length;
    }
    else
    {
        size_t toEnd = kRingSize - position;
        std::memcpy(m_pLogBuffer + position, stored, toEnd);
        std::memcpy(m_pLogBuffer, stored + toEnd, length - toEnd);
        position = length - toEnd;
        m_bLogBufferWrapped = 1;
    }
    m_iLogBufferPos = int(position);
}

int QelError_cl::GetLogBuffer(char* buffer, int size) const
{
    if (!buffer)
        return LOG_BUFFER_SIZE;
    if (size != LOG_BUFFER_SIZE)
        return 0;
    std::memset(buffer, 0, kRingSize);
    if (!m_pLogBuffer)
    {
        std::memcpy(buffer, kEmptyLogText, sizeof(kEmptyLogText) - 1);
        return int(sizeof(kEmptyLogText) - 1);
    }
    size_t position = size_t(m_iLogBufferPos);
    if (!m_bLogBufferWrapped)
    {
        std::memcpy(buffer, m_pLogBuffer, position);
        return int(position);
    }
    std::memcpy(buffer, m_pLogBuffer + position, kRingSize - position);
    std::memcpy(buffer + (kRingSize - position), m_pLogBuffer, position);
    return LOG_BUFFER_SIZE;
}

// ---------------------------------------------------------------------------------------------------
// Callbacks

int QelError_cl::AddCallback(QelMessageCallback_t callback, void* userData)
{
    if (!callback || g_eServiceState != SERVICE_ALIVE)
        return 0;
    for (unsigned int i = 0; i < m_Callbacks.GetSize(); ++i)
        if (m_Callbacks.Get(i) == callback && m_CallbackUserData.Get(i) == userData)
            return 0;
    unsigned int slot = m_Callbacks.FindFreeIndex();
    m_Callbacks[slot] = callback;
    m_CallbackUserData[slot] = userData;
    return 1;
}

int QelError_cl::RemoveCallback(QelMessageCallback_t callback, void* userData)
{
    if (!callback || g_eServiceState != SERVICE_ALIVE)
        return 0;
    for (unsigned int i = 0; i < m_Callbacks.GetSize(); ++i)
    {
        if (m_Callbacks.Get(i) == callback && m_CallbackUserData.Get(i) == userData)
        {
            m_Callbacks[i] = nullptr;
            m_CallbackUserData[i] = nullptr;
            return 1;
        }
    }
    return 0;
}

QelMessageCallback_t QelError_cl::GetCallback(unsigned int slot, void** userData) const
{
    if (userData)
        *userData = m_CallbackUserData.Get(slot);
    return m_Callbacks.Get(slot);
}

// With no callback ever registered (an empty table) the default output runs; otherwise it runs when
// at least one callback asks for it, so a table whose callbacks were all removed keeps warnings and
// system messages from every output. A fatal error that no callback is left to take over still
// gets its output: nobody could stop the process otherwise. Slots are read by index, so a callback
// may add or remove callbacks while it runs.
int QelError_cl::Dispatch(const char* text, QelApiMessageType_e type)
{
    if (m_Callbacks.GetSize() == 0)
        return 1;
    bool anyCallback = false;
    int runDefault = 0;
    for (unsigned int i = 0; i < m_Callbacks.GetSize(); ++i)
    {
        QelMessageCallback_t callback = m_Callbacks.Get(i);
        if (!callback)
            continue;
        anyCallback = true;
        if (callback(text, type, m_CallbackUserData.Get(i)))
            runDefault = 1;
    }
    if (!anyCallback && type == QEL_MSGTYPE_FATALERROR)
        return 1;
    return runDefault;
}

int QelError_cl::CustomHandlerFatalError(const char* text, QelErrorType_e kind)
{
    (void)kind;
    return Dispatch(text, QEL_MSGTYPE_FATALERROR);
}

int QelError_cl::CustomHandlerWarning(const char* text)
{
    return Dispatch(text, QEL_MSGTYPE_WARNING);
}

int QelError_cl::CustomHandlerSystemMessage(const char* text)
{
    return Dispatch(text, QEL_MSGTYPE_SYSTEM);
}

// ---------------------------------------------------------------------------------------------------
// Outputs

// A file that cannot be opened is not reported: the write is skipped and the open retried with the
// next message.
bool QelError_cl::OpenLogFile(bool initLogWindow)
{
    if (!g_pLogFile)
    {
        g_pLogFile = std::fopen(m_sLogFileName.GetSafeStr(), "ab");
        if (initLogWindow)
            KGLLogInit();
    }
    return g_pLogFile != nullptr;
}

void QelError_cl::PrintToLogWindow(const char* text)
{
    if (!m_bLogWindowInitialized)
    {
        KGLLogInit();
        m_bLogWindowInitialized = 1;
    }
    KGLLogPrint(text);
}

void QelError_cl::Output(const char* text, int toFile, int toWindow)
{
    if (toFile && OpenLogFile(true))
        std::fwrite(text, 1, std::strlen(text), g_pLogFile);
    if (toWindow)
        PrintToLogWindow(text);
}

void QelError_cl::OutputFatal(const char* text)
{
    if (m_bFatalToFile && OpenLogFile(false))
    {
        std::fwrite(text, 1, std::strlen(text), g_pLogFile);
        std::fflush(g_pLogFile);
    }
    if (m_bFatalToWindow)
        PrintToLogWindow(text);
    // A fatal error raised by the shutdown below is logged, and the first one finishes the exit.
    if (m_bInFatalOutput)
        return;
    m_bInFatalOutput = 1;
    {
        // An application is only asked when one is set: a fatal error creates none.
        RefCountedPtr<IQelApp_cl> application = Quelta::HasApplication() ? Quelta::GetApplication() : nullptr;
        if (application && application->IsInputInitialized())
            application->DeInitInput(); // so that the box can be answered
        KGLErrorMessage(text, "Error");
#ifdef NDEBUG
        // A release build reports the error and nothing more: the stop below runs while the
        // application still holds its objects, so its leak checks would only add noise.
        KestoSetAssertHandler([](const char*, int, const char*) { return 0; });
#else
        if (VAssert(__FILE__, __LINE__, "0"))
            KestoBreak();
#endif
        Quelta::DeInit();
        // The video mode belongs to the renderer, above the services: left through the upcall.
        g_ServiceUpcalls.pfnLeaveVideoMode();
    }
    std::exit(-1);
}

// ---------------------------------------------------------------------------------------------------
// Report

void QelError_cl::ResetReportEntries()
{
    if (!m_bReportStatus)
        return;
    m_Report.Reset();
    if (m_pReportCollector)
        m_pReportCollector->Reset();
}

void QelError_cl::AddReportGroupEntry(QelReportGroupType_e group, const char* text)
{
    if (!m_bReportStatus)
        return;
    VASSERT_TEXT(m_pReportCollector, "m_pReportCollector");
    if (m_pReportCollector)
        m_pReportCollector->AddGroupEntry(group, text);
}

void QelError_cl::AddReportEntry(QelReportEntryType_e type, const char* info, const char* description,
                                 const char* detail)
{
    if (!m_bReportStatus)
        return;
    int kind = (type == QEL_REPORTENTRY_WARNING || type == QEL_REPORTENTRY_ERROR) ? int(type) : 0;
    VReportEntry* entry = VReportEntry::CreateNewEntry(kind);
    if (!entry)
        return;
    entry->SetInfoStr(info);
    entry->SetDescrStr(description);
    entry->SetDetailStr(detail);
    m_Report.AddEntry(entry);
}

int QelError_cl::ShowReportDialog(int onlyWhenEnabled)
{
    if (onlyWhenEnabled && !m_bReportStatus)
        return 0;
    if (m_pReportCollector)
        m_pReportCollector->BuildReport(m_Report);
    if (m_Report.GetReportCount() < 1)
        return 0;
    {
        RefCountedPtr<IQelApp_cl> application = Quelta::HasApplication() ? Quelta::GetApplication() : nullptr;
        bool inputWasInitialized = application && application->IsInputInitialized();
        if (inputWasInitialized)
            application->DeInitInput();
        m_Report.ShowDialog(kReportDialogTitle, 0);
        if (inputWasInitialized)
            application->InitInput();
    }
    ResetReportEntries();
    return 1;
}
