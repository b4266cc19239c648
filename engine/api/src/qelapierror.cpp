/*
 * Formats system messages, warnings and fatal errors, and offers each to the registered callbacks
 * before falling back to stderr. The public methods differ in prefix and type and meet in Emit,
 * which asks OfferToCallbacks whether the default handling should run. A fatal error ends the
 * process only in that default handling. If a callback suppresses it, FatalError returns, so
 * callers need to be ready to carry on.
 */
#include <engine/qelapierror.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

QelError_cl::QelError_cl() : m_Callbacks(0, nullptr), m_CallbackUserData(0, nullptr) {}

QelError_cl::~QelError_cl() = default;

int QelError_cl::AddCallback(QelMessageCallback_t callback, void* userData)
{
    if (!callback)
        return 0;
    // Callback and user data share one slot number across the two arrays, and that pairing is what
    // RemoveCallback and OfferToCallbacks rely on.
    unsigned int slot = m_Callbacks.FindFreeIndex();
    m_Callbacks[slot] = callback;
    m_CallbackUserData[slot] = userData;
    return 1;
}

int QelError_cl::RemoveCallback(QelMessageCallback_t callback, void* userData)
{
    for (unsigned int i = 0; i < m_Callbacks.GetSize(); ++i)
    {
        if (m_Callbacks.Get(i) == callback && m_CallbackUserData.Get(i) == userData)
        {
            // The slot is emptied, not closed up, so the other entries keep their indices even if
            // a callback removes itself while OfferToCallbacks is looping.
            m_Callbacks[i] = nullptr;
            m_CallbackUserData[i] = nullptr;
            return 1;
        }
    }
    return 0;
}

// Every callback gets the message, even after an earlier one has returned false; a single false is
// enough to suppress the default handling.
bool QelError_cl::OfferToCallbacks(const char* text, QelApiMessageType_e type)
{
    bool runDefault = true;
    for (unsigned int i = 0; i < m_Callbacks.GetSize(); ++i)
        if (QelMessageCallback_t callback = m_Callbacks.Get(i))
            if (!callback(text, type, m_CallbackUserData.Get(i)))
                runDefault = false;
    return runDefault;
}

void QelError_cl::Emit(const char* prefix, QelApiMessageType_e type, const char* format, va_list args)
{
    char text[4096];
    size_t used = size_t(std::snprintf(text, sizeof(text), "%s", prefix));
    // The 2 bytes held back, with the terminator vsnprintf writes itself, leave room for the 3
    // bytes of "\r\n" and its terminator. Longer messages are cut off.
    int written = std::vsnprintf(text + used, sizeof(text) - used - 2, format, args);
    if (written < 0)
        written = 0;
    used = std::strlen(text);
    std::memcpy(text + used, "\r\n", 3);
    if (OfferToCallbacks(text, type))
    {
        std::fputs(text, stderr);
        if (type == QEL_MSGTYPE_FATALERROR)
            std::exit(-1);
    }
}

void QelError_cl::SystemMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit("", QEL_MSGTYPE_SYSTEM, format, args);
    va_end(args);
}

void QelError_cl::Warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit("WARNING: ", QEL_MSGTYPE_WARNING, format, args);
    va_end(args);
}

void QelError_cl::FatalError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit("ERROR: ", QEL_MSGTYPE_FATALERROR, format, args);
    va_end(args);
}

// The arguments after kind must match it exactly: one string for QEL_ERROR_TEXT, a string and then
// an int for QEL_ERROR_OUTOFMEMORY. Other kinds read none.
void QelError_cl::FatalError(QelErrorType_e kind, ...)
{
    va_list args;
    // clang warns about va_start after an enum parameter (it could be promoted); this enum is an int
    // and the variadic arguments come from the register save area, not from its address.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, kind);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    char text[1024] = {};
    switch (kind)
    {
    case QEL_ERROR_TEXT: std::snprintf(text, sizeof(text), "%s", va_arg(args, const char*)); break;
    case QEL_ERROR_OUTOFMEMORY:
    {
        const char* name = va_arg(args, const char*);
        int size = va_arg(args, int);
        std::snprintf(text, sizeof(text), "Could not allocate memory for %s (%d Bytes)", name, size);
        break;
    }
    default: std::snprintf(text, sizeof(text), "Unknown fatal Error"); break;
    }
    va_end(args);
    // Passing the text through "%s" keeps any percent signs in it from being read as format codes.
    FatalError("%s", text);
}
