// The tools' answer to --help: any argument "--help" or "-h" prints the usage to standard output and
// exits 0, so that it is never taken for a file or folder name.
#pragma once

#include <cstdio>
#include <cstring>

namespace toolhelp
{
inline bool AsksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// The usage on standard output for --help (true: the caller exits 0), else nothing (false).
inline bool PrintHelpIfAsked(int argc, char** argv, const char* usage)
{
    if (!AsksForHelp(argc, argv))
        return false;
    std::fputs(usage, stdout);
    return true;
}

// A wrong command line: the usage on standard error; the exit code 2.
inline int UsageError(const char* usage)
{
    std::fputs(usage, stderr);
    return 2;
}
} // namespace toolhelp
