// QelError_cl (Quelta::Error): the engine's channel for fatal errors, warnings and system messages.
#pragma once

#include <kesto/dynarray.hpp>
#include <kesto/kestobase.hpp>

#include <cstdarg>

enum QelApiMessageType_e
{
    QEL_MSGTYPE_SYSTEM = 0,
    QEL_MSGTYPE_WARNING = 1,
    QEL_MSGTYPE_FATALERROR = 2
};

enum QelErrorType_e
{
    QEL_ERROR_UNKNOWN = 0,
    QEL_ERROR_TEXT = 1,
    QEL_ERROR_FILENOTFOUND = 2,
    QEL_ERROR_VERSIONMISMATCH = 3,
    QEL_ERROR_OUTOFMEMORY = 4
};

// Returns non-zero to let the default output run, 0 to take the message over.
using QelMessageCallback_t = int (*)(const char* text, QelApiMessageType_e type, void* userData);

class QelError_cl
{
public:
    QelError_cl();
    ~QelError_cl();
    QelError_cl(const QelError_cl&) = delete;
    QelError_cl& operator=(const QelError_cl&) = delete;

    void SystemMessage(const char* format, ...) KESTO_PRINTF(2, 3);
    void Warning(const char* format, ...) KESTO_PRINTF(2, 3);
    void FatalError(const char* format, ...) KESTO_PRINTF(2, 3);
    // Every kind but 0 takes a text first; its further arguments follow (see QelErrorType_e).
    void FatalError(QelErrorType_e kind, const char* first = nullptr, ...);

    int AddCallback(QelMessageCallback_t callback, void* userData);
    int RemoveCallback(QelMessageCallback_t callback, void* userData);

private:
    // Offers the text to the callbacks; true when the default output is to run.
    bool OfferToCallbacks(const char* text, QelApiMessageType_e type);
    void Emit(const char* prefix, QelApiMessageType_e type, const char* format, va_list args);

    DynArray_cl<QelMessageCallback_t> m_Callbacks;
    DynArray_cl<void*> m_CallbackUserData;
};
