/*
 * Reads and writes files made of a short header followed by flat chunks, each with an ID, a length
 * and a payload. For reading, Open checks the header and ParseFile hands each chunk to the virtual
 * hooks, which fetch the payload through the Read methods. For writing, Create is followed by
 * StartChunk, Write calls and EndChunk for each chunk, then Close. One state variable guards the
 * order of calls, and the first failure is kept and blocks further reads and writes until Reset.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/vchunkfile.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Lowest byte first, whatever the byte order of the machine: 01 02 00 00 gives 513.
uint32_t LoadU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

void StoreU32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

// Chunk payloads are delivered with an i32 length.
constexpr int64_t kMaxChunkLength = 0x7FFFFFFF;
} // namespace

// Only releases: no hook runs and a chunk still being written is dropped, so a writer has to call
// Close first.
VChunkFile::~VChunkFile()
{
    ReleaseStreams();
}

// Closes streams supplied by the caller as well as those from a manager. State and error text are
// left alone, so they can still be queried after Close.
void VChunkFile::ReleaseStreams()
{
    if (m_pIn)
        m_pIn->Close();
    if (m_pOut)
        m_pOut->Close();
    m_pIn = nullptr;
    m_pOut = nullptr;
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_iBufferSize = m_iBufferCapacity = 0;
    m_bInChunk = false;
}

// Runs at the start of each Open and Create, so one object can serve several files in turn and an
// earlier failure is forgotten.
void VChunkFile::Reset()
{
    ReleaseStreams();
    m_iState = VCHUNKFILE_CLOSED;
    m_iError = VCHUNKERR_NONE;
    m_szError[0] = '\0';
    m_szFileName[0] = '\0';
    m_bLoading = false;
    m_iChunkID = 0;
    m_iPos = m_iChunkEnd = m_iSize = 0;
}

// The highest byte comes first: 0x41424344 gives "ABCD". Unprintable bytes become '?', which keeps
// damaged IDs readable in messages.
const char* VChunkFile::ChunkName(uint32_t chunkID, char out[5]) const
{
    for (int i = 0; i < 4; ++i)
    {
        char c = char(chunkID >> (24 - 8 * i));
        out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    out[4] = '\0';
    return out;
}

void VChunkFile::Fail(int code, const char* format, ...)
{
    // The first error wins; later ones are usually its consequences. As the state changes before
    // OnError is called, an error raised inside that hook ends here too.
    if (m_iState == VCHUNKFILE_FAILED)
        return;
    m_iState = VCHUNKFILE_FAILED;
    m_iError = code;
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_szError, sizeof(m_szError), format, args);
    va_end(args);
    OnError(m_szError);
}

void VChunkFile::SetError(const char* message)
{
    // Passed as an argument, so percent signs in the message are not taken as a format.
    Fail(VCHUNKERR_USER, "%s", message ? message : "");
}

// By default a chunk is accepted unread, and ParseFile then skips its payload.
bool VChunkFile::OnStartChunk(uint32_t, int32_t)
{
    return true;
}

void VChunkFile::OnEndChunk(uint32_t) {}

void VChunkFile::OnError(const char* message)
{
    KestoMessage(KESTO_MSG_WARNING, "chunk file '%s': %s", m_szFileName, message);
}

void VChunkFile::OnWarning(const char* message)
{
    KestoMessage(KESTO_MSG_WARNING, "chunk file '%s': %s", m_szFileName, message);
}

// Reading

bool VChunkFile::Open(const char* fileName, IVFileStreamManager* manager)
{
    // A file that does not open fails in the stream form, with its name.
    return Open((manager && fileName) ? manager->Open(fileName) : nullptr, fileName);
}

// Chunk data may begin in the middle of a stream: reading starts at its current position, and all
// offsets count from the start of the stream. After a failure the stream stays held until Close,
// Reset or the destructor.
bool VChunkFile::Open(IVFileInStream* stream, const char* name)
{
    Reset();
    std::snprintf(m_szFileName, sizeof(m_szFileName), "%s", name ? name : "");
    if (!stream)
    {
        Fail(VCHUNKERR_NOFILE, "file not found");
        return false;
    }
    m_pIn = stream;
    m_bLoading = true;
    m_iState = VCHUNKFILE_LOADING;
    m_iSize = stream->GetSize();
    m_iPos = stream->GetPos();
    if (m_iSize < 0 || m_iPos < 0)
    {
        Fail(VCHUNKERR_STREAM, "the stream has no size");
        return false;
    }
    uint8_t header[kHeaderSize];
    if (m_iSize - m_iPos < kHeaderSize || StreamRead(header, kHeaderSize) != kHeaderSize)
    {
        Fail(VCHUNKERR_NOTCHUNKFILE, "not a chunk file (shorter than its 8-byte header)");
        return false;
    }
    if (LoadU32(header) != kMagic)
    {
        Fail(VCHUNKERR_NOTCHUNKFILE, "not a chunk file (it does not start with KCHK)");
        return false;
    }
    uint32_t version = LoadU32(header + 4);
    if (version != kFormatVersion)
    {
        Fail(VCHUNKERR_VERSION, "container version %u (this library reads version %u)", version,
             kFormatVersion);
        return false;
    }
    return true;
}

// Reads go through here so that m_iPos keeps step with the stream, also after a short read.
size_t VChunkFile::StreamRead(void* buffer, size_t size)
{
    size_t got = m_pIn->Read(buffer, size);
    m_iPos += int64_t(got);
    return got;
}

// Returns true only if the chunks end exactly at the end of the file. A hook that returns false
// also makes the result false, but without an error. OnFinishLoading follows OnStartLoading in
// every case, even after a failure.
bool VChunkFile::ParseFile()
{
    if (!m_bLoading || m_iState != VCHUNKFILE_LOADING)
    {
        if (m_iState != VCHUNKFILE_FAILED)
            Fail(VCHUNKERR_USAGE, "ParseFile without a file open for reading");
        return false;
    }
    OnStartLoading();
    bool reachedEnd = false;
    while (m_iState == VCHUNKFILE_LOADING)
    {
        int64_t left = m_iSize - m_iPos;
        if (left == 0)
        {
            reachedEnd = true;
            break;
        }
        int64_t offset = m_iPos;
        uint8_t header[kChunkHeaderSize];
        if (left < kChunkHeaderSize)
        {
            Fail(VCHUNKERR_CHUNKHEADER, "truncated chunk header: %lld bytes at offset %lld", (long long)left,
                 (long long)offset);
            break;
        }
        if (StreamRead(header, kChunkHeaderSize) != kChunkHeaderSize)
        {
            Fail(VCHUNKERR_STREAM, "read failed at offset %lld", (long long)offset);
            break;
        }
        // The ID is stored highest byte first, the length lowest byte first.
        uint32_t chunkID = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                           (uint32_t(header[2]) << 8) | uint32_t(header[3]);
        int64_t length = int64_t(LoadU32(header + 4));
        // The whole payload must be present before the chunk is handed over.
        if (length > m_iSize - m_iPos || length > kMaxChunkLength)
        {
            char name[5];
            Fail(VCHUNKERR_TRUNCATEDCHUNK,
                 "truncated chunk: '%s' at offset %lld declares %lld bytes, %lld are left",
                 ChunkName(chunkID, name), (long long)offset, (long long)length,
                 (long long)(m_iSize - m_iPos));
            break;
        }
        m_iChunkID = chunkID;
        // The first payload of a file that starts at offset 0 begins at 16; with a length of 100
        // the chunk ends at 116.
        m_iChunkEnd = m_iPos + length;
        m_bInChunk = true;
        // Must be set before the hook runs, because CheckRead allows reads in this state only.
        m_iState = VCHUNKFILE_INCHUNK;
        bool goOn = OnStartChunk(chunkID, int32_t(length));
        if (goOn && m_iState == VCHUNKFILE_INCHUNK)
            OnEndChunk(chunkID);
        m_bInChunk = false;
        // The hook may have failed or closed the file. The input stream can be null by then, so
        // the loop ends before using it again.
        if (m_iState != VCHUNKFILE_INCHUNK)
            break;
        m_iState = VCHUNKFILE_LOADING;
        // Skip what the handler left unread.
        if (m_iPos != m_iChunkEnd)
        {
            // In the example above, a hook that read 40 bytes leaves m_iPos at 56, and the seek
            // moves it to 116.
            if (!m_pIn->SetPos(m_iChunkEnd))
            {
                Fail(VCHUNKERR_STREAM, "seek to offset %lld failed", (long long)m_iChunkEnd);
                break;
            }
            m_iPos = m_iChunkEnd;
        }
        // Checked after the skip, so the stream stands at the next chunk header and another
        // ParseFile call continues from there.
        if (!goOn)
            break;
    }
    OnFinishLoading();
    return reachedEnd && m_iState == VCHUNKFILE_LOADING;
}

// Tests a request before any byte is read: 16 bytes wanted with 12 left fails the file and leaves
// the stream where it is.
bool VChunkFile::CheckRead(size_t size)
{
    if (m_iState != VCHUNKFILE_INCHUNK || !m_bLoading)
    {
        if (m_iState != VCHUNKFILE_FAILED)
            Fail(VCHUNKERR_USAGE, "read outside a chunk being read");
        return false;
    }
    int64_t left = m_iChunkEnd - m_iPos;
    // A huge size turns negative in the first comparison; the second one catches it.
    if (int64_t(size) > left || size > size_t(kMaxChunkLength))
    {
        char name[5];
        Fail(VCHUNKERR_BEYONDCHUNK, "read beyond end of chunk: %llu bytes wanted in '%s', %lld are left",
             (unsigned long long)size, ChunkName(m_iChunkID, name), (long long)left);
        return false;
    }
    return true;
}

// All or nothing: the result is either the full size or 0. A size of 0 also returns 0, without an
// error.
size_t VChunkFile::Read(void* buffer, size_t size)
{
    if (size == 0 || !CheckRead(size))
        return 0;
    if (StreamRead(buffer, size) != size)
    {
        Fail(VCHUNKERR_STREAM, "read failed at offset %lld", (long long)m_iPos);
        return 0;
    }
    return size;
}

// A count of 0 succeeds even with a null pointer. A negative count, or null with a positive count,
// returns false without failing the file.
bool VChunkFile::ReadWords(uint32_t* words, int count)
{
    if (count <= 0 || !words)
        return count == 0;
    if (!CheckRead(size_t(count) * 4))
        return false;
    uint8_t bytes[4];
    for (int i = 0; i < count; ++i)
    {
        if (StreamRead(bytes, 4) != 4)
        {
            Fail(VCHUNKERR_STREAM, "read failed at offset %lld", (long long)m_iPos);
            return false;
        }
        words[i] = LoadU32(bytes);
    }
    return true;
}

bool VChunkFile::ReadInt(int32_t* value, int count)
{
    static_assert(sizeof(int32_t) == sizeof(uint32_t));
    return ReadWords(reinterpret_cast<uint32_t*>(value), count);
}

bool VChunkFile::ReadFloat(float* value, int count)
{
    if (count <= 0 || !value)
        return count == 0;
    // Checks the whole request first, so that one too long for the chunk fails before any value is
    // stored. ReadWords then checks each block again.
    if (!CheckRead(size_t(count) * 4))
        return false;
    // The words go through a buffer: a float's bits are copied, never read through another type.
    for (int done = 0; done < count;)
    {
        uint32_t words[64];
        // 150 values are read in blocks of 64, 64 and 22.
        const int step = count - done < 64 ? count - done : 64;
        if (!ReadWords(words, step))
            return false;
        std::memcpy(value + done, words, size_t(step) * 4);
        done += step;
    }
    return true;
}

// Reads raw bytes and adds no terminator.
bool VChunkFile::ReadChar(char* value, int count)
{
    if (count <= 0 || !value)
        return count == 0;
    return Read(value, size_t(count)) == size_t(count);
}

// A string is an int32 length followed by its bytes, without a terminator. Length -1, written for
// a null pointer, and length 0 both give an empty string, so the reader cannot tell them apart.
// Without a buffer the string is skipped.
bool VChunkFile::ReadString(char* buffer, int bufferSize)
{
    if (buffer && bufferSize > 0)
        buffer[0] = '\0';
    int32_t length = 0;
    if (!ReadInt(&length))
        return false;
    if (length < -1)
    {
        Fail(VCHUNKERR_BADSTRING, "bad string length %d", length);
        return false;
    }
    if (length <= 0)
        return true;
    if (!CheckRead(size_t(length)))
        return false;
    size_t kept = 0;
    if (buffer && bufferSize > 0)
    {
        // One place is reserved for the terminator. A 10-byte string and a buffer of 8 give 7
        // bytes kept and 3 skipped, with a warning but a true result.
        kept = size_t(length) < size_t(bufferSize - 1) ? size_t(length) : size_t(bufferSize - 1);
        if (Read(buffer, kept) != kept)
            return false;
        buffer[kept] = '\0';
    }
    if (kept < size_t(length))
    {
        // The bytes are known to be in the chunk: skip them.
        int64_t target = m_iPos + int64_t(size_t(length) - kept);
        if (!m_pIn->SetPos(target))
        {
            Fail(VCHUNKERR_STREAM, "seek to offset %lld failed", (long long)target);
            return false;
        }
        m_iPos = target;
        char message[128];
        std::snprintf(message, sizeof(message), "a string of %d bytes was cut to %d", length, int(kept));
        OnWarning(message);
    }
    return true;
}

// Writing

bool VChunkFile::Create(const char* fileName, IVFileStreamManager* manager)
{
    return Create((manager && fileName) ? manager->Create(fileName, 0) : nullptr, fileName);
}

// The file header goes straight to the stream. The state is already set for saving when
// OnStartSaving runs, so that hook may write chunks itself.
bool VChunkFile::Create(IVFileOutStream* stream, const char* name)
{
    Reset();
    std::snprintf(m_szFileName, sizeof(m_szFileName), "%s", name ? name : "");
    if (!stream)
    {
        Fail(VCHUNKERR_NOFILE, "file cannot be created");
        return false;
    }
    m_pOut = stream;
    m_iState = VCHUNKFILE_SAVING;
    uint8_t header[kHeaderSize];
    StoreU32(header, kMagic);
    StoreU32(header + 4, kFormatVersion);
    if (stream->Write(header, kHeaderSize) != size_t(kHeaderSize))
    {
        Fail(VCHUNKERR_STREAM, "write failed");
        return false;
    }
    OnStartSaving();
    return m_iState == VCHUNKFILE_SAVING;
}

// Nothing reaches the stream yet: the length precedes the payload and is known only at EndChunk.
// The buffer is emptied but keeps its capacity for the next chunk.
bool VChunkFile::StartChunk(uint32_t chunkID)
{
    if (m_iState != VCHUNKFILE_SAVING || m_bLoading)
    {
        if (m_iState == VCHUNKFILE_INCHUNK && !m_bLoading)
            Fail(VCHUNKERR_USAGE, "a chunk started inside another (chunks are not nested)");
        else if (m_iState != VCHUNKFILE_FAILED)
            Fail(VCHUNKERR_USAGE, "StartChunk without a file open for writing");
        return false;
    }
    m_iChunkID = chunkID;
    m_iBufferSize = 0;
    m_bInChunk = true;
    m_iState = VCHUNKFILE_INCHUNK;
    return true;
}

bool VChunkFile::EndChunk()
{
    if (m_iState != VCHUNKFILE_INCHUNK || m_bLoading)
    {
        if (m_iState != VCHUNKFILE_FAILED)
            Fail(VCHUNKERR_USAGE, "EndChunk without an open chunk");
        return false;
    }
    // The layout mirrors ParseFile: ID 0x41424344 with 5 payload bytes gives 41 42 43 44 05 00 00
    // 00.
    uint8_t header[kChunkHeaderSize];
    header[0] = uint8_t(m_iChunkID >> 24);
    header[1] = uint8_t(m_iChunkID >> 16);
    header[2] = uint8_t(m_iChunkID >> 8);
    header[3] = uint8_t(m_iChunkID);
    StoreU32(header + 4, uint32_t(m_iBufferSize));
    m_bInChunk = false;
    m_iState = VCHUNKFILE_SAVING;
    // An empty chunk consists of its header alone.
    if (m_pOut->Write(header, kChunkHeaderSize) != size_t(kChunkHeaderSize) ||
        (m_iBufferSize > 0 && m_pOut->Write(m_pBuffer, m_iBufferSize) != m_iBufferSize))
    {
        Fail(VCHUNKERR_STREAM, "write failed");
        return false;
    }
    m_iBufferSize = 0;
    return true;
}

// Appends to the chunk buffer in memory; stream errors therefore show up in EndChunk, not here.
bool VChunkFile::Write(const void* data, size_t size)
{
    if (m_iState != VCHUNKFILE_INCHUNK || m_bLoading)
    {
        if (m_iState != VCHUNKFILE_FAILED)
            Fail(VCHUNKERR_USAGE, "write outside a chunk being written");
        return false;
    }
    if (size == 0)
        return true;
    // Written as a subtraction so that the sum cannot overflow. The buffer size never exceeds the
    // limit, so the difference does not wrap either.
    if (size > size_t(kMaxChunkLength) - m_iBufferSize)
    {
        Fail(VCHUNKERR_USAGE, "chunk larger than %lld bytes", (long long)kMaxChunkLength);
        return false;
    }
    size_t needed = m_iBufferSize + size;
    if (needed > m_iBufferCapacity)
    {
        // Doubling keeps the number of reallocations low for many small writes: from 256, a need
        // of 1000 bytes leads to 1024.
        size_t capacity = m_iBufferCapacity ? m_iBufferCapacity : 256;
        while (capacity < needed)
            capacity *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(m_pBuffer, capacity));
        // A failed realloc leaves the old block valid and still held by m_pBuffer, so
        // ReleaseStreams frees it later.
        if (!grown)
        {
            Fail(VCHUNKERR_MEMORY, "out of memory for a chunk of %llu bytes", (unsigned long long)needed);
            return false;
        }
        m_pBuffer = grown;
        m_iBufferCapacity = capacity;
    }
    std::memcpy(m_pBuffer + m_iBufferSize, data, size);
    m_iBufferSize = needed;
    return true;
}

bool VChunkFile::WriteInt(int32_t value)
{
    uint8_t bytes[4];
    StoreU32(bytes, uint32_t(value));
    return Write(bytes, 4);
}

bool VChunkFile::WriteFloat(float value)
{
    uint32_t bits;
    // Copies the bits unchanged, as ReadFloat does in the other direction.
    std::memcpy(&bits, &value, 4);
    uint8_t bytes[4];
    StoreU32(bytes, bits);
    return Write(bytes, 4);
}

bool VChunkFile::WriteChar(char value)
{
    return Write(&value, 1);
}

bool VChunkFile::WriteString(const char* text)
{
    if (!text)
        return WriteInt(-1);
    size_t length = std::strlen(text);
    // Checked before the length is narrowed to int32. The length field takes 4 bytes of the chunk
    // as well, and Write enforces the limit for the total.
    if (length > size_t(kMaxChunkLength))
    {
        Fail(VCHUNKERR_USAGE, "string too long to write");
        return false;
    }
    return WriteInt(int32_t(length)) && Write(text, length);
}

// For a writer, finishes the file before the streams go: EndChunk still needs both the buffer and
// the output stream. A failed state is kept, so the caller can check for errors after closing.
void VChunkFile::Close()
{
    if (m_pOut && !m_bLoading)
    {
        if (m_iState == VCHUNKFILE_INCHUNK)
            EndChunk();
        // Runs after the open chunk is ended, so the hook can add final chunks of its own. One it
        // leaves open is ended by the check that follows.
        if (m_iState == VCHUNKFILE_SAVING)
            OnFinishSaving();
        if (m_iState == VCHUNKFILE_INCHUNK)
            EndChunk();
    }
    ReleaseStreams();
    if (m_iState != VCHUNKFILE_FAILED)
        m_iState = VCHUNKFILE_CLOSED;
    m_bLoading = false;
}
