/*
 * Formats messages and passes them to one replaceable handler. The handler pointer is never null,
 * as a null argument selects the default, which writes to stderr.
 */
#include <kesto/kestomessage.hpp>

#include <cstdarg>
#include <cstdio>

namespace
{
void DefaultMessageHandler(int kind, const char* text)
{
    std::fprintf(stderr, "%s%s\n", kind == KESTO_MSG_WARNING ? "WARNING: " : "", text);
}

KestoMessageHandler g_pMessageHandler = DefaultMessageHandler;
} // namespace

KestoMessageHandler KestoSetMessageHandler(KestoMessageHandler handler)
{
    KestoMessageHandler previous = g_pMessageHandler;
    g_pMessageHandler = handler ? handler : DefaultMessageHandler;
    // The default is reported as null, so passing the result back later restores the earlier state
    // in either case.
    return previous == DefaultMessageHandler ? nullptr : previous;
}

bool KestoHasMessageHandler()
{
    return g_pMessageHandler != DefaultMessageHandler;
}

void KestoMessage(int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KestoMessageV(kind, format, args);
    va_end(args);
}

void KestoMessageV(int kind, const char* format, va_list args)
{
    // Longer messages are cut to 4095 characters.
    char buffer[4096];
    if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    g_pMessageHandler(kind, buffer);
}
