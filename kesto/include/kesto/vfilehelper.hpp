// VFileHelper: file-name helpers. Names keep the data files' form: `\` and `/` both separate and
// joined names use `\`; only the native calls (disk stream manager, ToNativePath) convert to `/`.
// Every function that writes a name writes at most KESTO_MAX_PATH - 1 characters and a terminator,
// so output buffers of KESTO_MAX_PATH bytes always suffice.
#pragma once

#include "kestobase.hpp"

constexpr int KESTO_MAX_PATH = 260;

class VFileHelper
{
public:
    VFileHelper() = delete;

    // Joins with one `\` between; none when the directory is null, empty or ends in a separator. An
    // absolute file is copied as it is. False (and an empty output) when the result does not fit.
    static bool CombineDirAndFile(char* out, const char* dir, const char* file);

    // Null, empty or "." gives the working directory; an absolute directory is copied; a relative one
    // is joined to the working directory. False (and an empty output) when the working directory
    // cannot be read or the result does not fit.
    static bool MakeAbsoluteDir(char* out, const char* dir);

    // A leading `/` or `\`, or a drive form "X:".
    static bool IsAbsolutePath(const char* path);

    // Native test for a regular file (host paths: absolute, or relative to the working directory).
    static bool Exists(const char* path);

    // The part after the last separator (the whole name when there is none).
    static const char* GetFilename(const char* path);
    // The part before the last separator; empty when there is none.
    static void GetFileDir(const char* path, char* out);
    // Adds the extension (with or without its dot) only when the last component has none.
    static bool AddExtension(char* out, const char* name, const char* ext);
    // `/` becomes `\`, in place.
    static void FrontToBackSlash(char* name);
    // File and resource names compare without regard to ASCII case or to the separator.
    static bool IsSameName(const char* a, const char* b);

    // For names relative to a data directory: false for an empty name, and false with the warning
    // "refused file name '%s' (absolute or outside the data directory)" for an absolute name or one
    // whose ".." climbs out of the directory.
    static bool CheckDataFileName(const char* name);

    // `\` becomes `/`, and when the name is not found as written its components are resolved without
    // regard to case. For the engine's own native calls.
    static bool ToNativePath(char* out, const char* name);
};
