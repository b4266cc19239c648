// VStreamHelper: the library's binary strings on plain file streams, in the archive's string form:
// an i32 length (-1 = null) followed by the bytes, without a terminator.
#pragma once

#include "vfilestream.hpp"

class VStreamHelper
{
public:
    VStreamHelper() = delete;

    // The longest string either direction accepts (the archive's limit).
    static constexpr int32_t kMaxStringLength = 16 * 1024 * 1024;

    // Writes the text (null allowed); false when a write falls short or the text is too long.
    static bool WriteStringBinary(IVFileOutStream* stream, const char* text);
    // Reads one string into a new block that the caller frees with KGLFree; a stored null gives null.
    // A short read, a bad length or one beyond the stream's remaining bytes gives null and sets
    // *failed (when given); nothing is left allocated then.
    static char* ReadStringBinary(IVFileInStream* stream, bool* failed = nullptr);
    // Reads one string into a buffer of maxLength bytes: at most maxLength - 1 characters are kept
    // and terminated, the rest is skipped. Returns the stored length (0 for null or empty), or -1
    // for a short read or a bad length (the buffer then holds an empty text).
    static int ReadStringBinary(IVFileInStream* stream, char* buffer, int maxLength);
};
