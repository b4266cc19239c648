// Messages that the base library itself raises (path refusals, archive, chunk and image failures).
// The engine's error service connects the hook at start; until then the text goes to standard error.
#pragma once

#include "kestobase.hpp"

#include <cstdarg>

enum KestoMessageKind_e
{
    KESTO_MSG_SYSTEM = 0,
    KESTO_MSG_WARNING = 1
};

using KestoMessageHandler = void (*)(int kind, const char* text);

// Installs a handler (null restores the default) and returns the previous one.
KestoMessageHandler KestoSetMessageHandler(KestoMessageHandler handler);

// True when a handler other than the default is installed.
bool KestoHasMessageHandler();

// Formats into a bounded buffer (longer texts are cut) and hands the text to the handler.
void KestoMessage(int kind, const char* format, ...) KESTO_PRINTF(2, 3);
void KestoMessageV(int kind, const char* format, va_list args);
