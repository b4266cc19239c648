// Serves the stored forms of the engine's records on plain streams: binary strings.
#include "kesto/vstreamhelper.hpp"

#include <cstring>

// Writes the byte count as four little-endian bytes, then the characters without a terminator.
// "abc" becomes 03 00 00 00 61 62 63, an empty string four zero bytes, and null the length -1 (FF
// FF FF FF), so the last two stay distinct.
bool VStreamHelper::WriteStringBinary(IVFileOutStream* stream, const char* text)
{
    if (!stream)
        return false;
    const size_t length = text ? std::strlen(text) : 0;
    if (length > size_t(kMaxStringLength))
        return false;
    const int32_t stored = text ? int32_t(length) : -1;
    uint8_t header[4];
    for (int i = 0; i < 4; ++i)
        header[i] = uint8_t(uint32_t(stored) >> (8 * i));
    if (stream->Write(header, sizeof(header)) != sizeof(header))
        return false;
    return length == 0 || stream->Write(text, length) == length;
}

// Returns a terminated buffer that the caller owns. Null comes back both for a stored null and for
// an error, and only the failed flag tells them apart.
char* VStreamHelper::ReadStringBinary(IVFileInStream* stream, bool* failed)
{
    auto fail = [failed]() -> char*
    {
        if (failed)
            *failed = true;
        return nullptr;
    };
    if (failed)
        *failed = false;
    if (!stream)
        return fail();
    uint8_t header[4];
    if (stream->Read(header, sizeof(header)) != sizeof(header))
        return fail();
    const int32_t length = int32_t(uint32_t(header[0]) | uint32_t(header[1]) << 8 |
                                   uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24);
    if (length == -1)
        return nullptr;
    if (length < -1 || length > kMaxStringLength)
        return fail();
    // A length from the file is trusted with memory only when the stream holds that many bytes.
    const int64_t remaining = stream->GetSize() - stream->GetPos();
    // A negative remainder skips this test; the read below still fails on a short stream.
    if (remaining >= 0 && int64_t(length) > remaining)
        return fail();
    auto* text = static_cast<char*>(KestoAlloc_dbg(size_t(length) + 1, __FILE__, __LINE__));
    if (!text)
        return fail();
    if (length > 0 && stream->Read(text, size_t(length)) != size_t(length))
    {
        KGLFree(text);
        return fail();
    }
    text[length] = '\0';
    return text;
}

// Returns the full stored length, which may exceed what the buffer received, or -1 on failure with
// the buffer emptied. A stored null reads as an empty string of length 0.
int VStreamHelper::ReadStringBinary(IVFileInStream* stream, char* buffer, int maxLength)
{
    if (buffer && maxLength > 0)
        buffer[0] = '\0';
    if (!stream)
        return -1;
    uint8_t header[4];
    if (stream->Read(header, sizeof(header)) != sizeof(header))
        return -1;
    const int32_t length = int32_t(uint32_t(header[0]) | uint32_t(header[1]) << 8 |
                                   uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24);
    if (length == -1)
        return 0;
    if (length < -1 || length > kMaxStringLength)
        return -1;
    // One byte is kept for the terminator: a stored length of 10 with maxLength 8 keeps 7
    // characters and leaves 3 to skip. Without a usable buffer the whole string is skipped.
    const int32_t kept = buffer && maxLength > 0 ? (length < maxLength - 1 ? length : maxLength - 1) : 0;
    if (kept > 0 && stream->Read(buffer, size_t(kept)) != size_t(kept))
    {
        buffer[0] = '\0';
        return -1;
    }
    if (buffer && maxLength > 0)
        buffer[kept] = '\0';
    // What did not fit is read past.
    char scratch[256];
    // The stream has to end up just behind the string, where the next record begins.
    for (int32_t rest = length - kept; rest > 0;)
    {
        const int32_t chunk = rest < int32_t(sizeof(scratch)) ? rest : int32_t(sizeof(scratch));
        if (stream->Read(scratch, size_t(chunk)) != size_t(chunk))
        {
            if (buffer && maxLength > 0)
                buffer[0] = '\0';
            return -1;
        }
        rest -= chunk;
    }
    return length;
}
