/*
 * Keeps a file-local count of console requests, raised by CreateConsole and never reset.
 */
#include "_queltaconsoleentity.hpp"

namespace
{
int g_iCreateConsoleCount = 0;
} // namespace

void QueltaConsoleEntity_cl::CreateConsole()
{
    ++g_iCreateConsoleCount;
}

int QueltaConsoleEntity_cl::GetCreateConsoleCount()
{
    return g_iCreateConsoleCount;
}
