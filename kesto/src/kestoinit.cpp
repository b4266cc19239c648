/*
 * Counts nested init and deinit calls, resetting the global resource time only when the count
 * rises from zero. An unmatched deinit leaves it at zero.
 */
#include <kesto/kestoinit.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vresource.hpp>

namespace
{
int g_iInitCount = 0;
} // namespace

void KestoInit()
{
    if (g_iInitCount++ == 0)
        VStreamResource::ResetGlobalTime();
}

void KestoDeInit()
{
    VASSERT_TEXT(g_iInitCount > 0, "KestoDeInit without KestoInit");
    if (g_iInitCount > 0)
        --g_iInitCount;
}

bool KestoIsInitialized()
{
    return g_iInitCount > 0;
}

int KestoGetInitCount()
{
    return g_iInitCount;
}
