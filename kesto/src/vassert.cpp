/*
 * Counts failed assertions and passes each to one replaceable handler, whose result VAssert
 * returns. The default handler prints the failure, aborts if the environment asks for it, and
 * otherwise returns 1 only under a debugger.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/vassert.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// True when a debugger is attached (Linux: a non-zero TracerPid in the process status).
bool IsTraced()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof(line), status))
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

int DefaultAssertHandler(const char* sourceFile, int line, const char* expression)
{
    std::fprintf(stderr, "ASSERT: %s(%d): %s\n", sourceFile, line, expression);
    if (KestoHasMessageHandler())
        KestoMessage(KESTO_MSG_WARNING, "ASSERT: %s(%d): %s", sourceFile, line, expression);
    const char* abortSetting = std::getenv("KESTO_ASSERT_ABORT");
    if (abortSetting && abortSetting[0] == '1')
        std::abort();
    return IsTraced() ? 1 : 0;
}

KestoAssertHandler g_pAssertHandler = DefaultAssertHandler;
int g_iAssertCount = 0;
} // namespace

int VAssert(const char* sourceFile, int line, const char* expression)
{
    // Counted before the call, so the handler already sees the new count.
    ++g_iAssertCount;
    return g_pAssertHandler(sourceFile ? sourceFile : "unknown", line, expression ? expression : "");
}

// Null restores the default handler, and the default is reported as null. The returned value can
// thus be passed back later to restore the earlier state. The stored pointer stays non-null, which
// VAssert relies on.
KestoAssertHandler KestoSetAssertHandler(KestoAssertHandler handler)
{
    KestoAssertHandler previous = g_pAssertHandler;
    g_pAssertHandler = handler ? handler : DefaultAssertHandler;
    return previous == DefaultAssertHandler ? nullptr : previous;
}

int KestoGetAssertCount()
{
    return g_iAssertCount;
}

void KestoBreak()
{
    std::raise(SIGTRAP);
}
