// VChunkFile: a file of tagged chunks, read by handing each chunk to a handler and written chunk by
// chunk.
//
// Format (little-endian): the magic "KCHK" and a u32 container version (1), then chunks until the end
// of the file. A chunk is its four identifier characters in reading order, a u32 payload length and
// the payload. Chunks are not nested. A string is an i32 length (-1 = null) followed by its bytes.
//
// Reading: Open checks the header; ParseFile hands every chunk to OnStartChunk, whose typed reads stay
// inside that chunk; what the handler leaves unread is skipped. A chunk is delivered only when all
// its declared bytes are in the file, and a read is all or nothing: a read that would pass the end of
// the chunk reads nothing and fails the file. Problems set an error code, enter the failed state and
// reach OnError once; the default OnError and OnWarning report through the library's message hook.
//
// Writing: Create writes the header; each chunk is collected in memory between StartChunk and
// EndChunk and written whole at EndChunk, so the output stream needs no seek.
#pragma once

#include "vfilestream.hpp"
#include "vfilestreammanager.hpp"

// A chunk identifier from its four characters, the first in the most significant byte.
#define VCHUNKID(a, b, c, d)                                                                                 \
    ((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |             \
     uint32_t(uint8_t(d)))

enum VChunkFileState_e
{
    VCHUNKFILE_CLOSED = 0,
    VCHUNKFILE_LOADING = 1,
    VCHUNKFILE_SAVING = 2,
    VCHUNKFILE_INCHUNK = 3,
    VCHUNKFILE_FAILED = 4
};

enum VChunkFileError_e
{
    VCHUNKERR_NONE = 0,
    VCHUNKERR_NOFILE = 1,         // the file could not be opened or created
    VCHUNKERR_NOTCHUNKFILE = 2,   // shorter than the header, or another magic
    VCHUNKERR_VERSION = 3,        // a container version this library does not read
    VCHUNKERR_CHUNKHEADER = 4,    // fewer than 8 bytes left where a chunk header begins
    VCHUNKERR_TRUNCATEDCHUNK = 5, // a chunk length passing the end of the file
    VCHUNKERR_BEYONDCHUNK = 6,    // a read passing the end of the current chunk
    VCHUNKERR_BADSTRING = 7,      // a string length below -1
    VCHUNKERR_STREAM = 8,         // the stream failed to read, seek or write
    VCHUNKERR_USAGE = 9,          // a call in the wrong mode (a read while writing, a nested chunk, ...)
    VCHUNKERR_MEMORY = 10,        // a chunk buffer could not grow
    VCHUNKERR_USER = 11           // SetError from the file's user
};

class VChunkFile
{
public:
    static constexpr uint32_t kMagic = 0x4B48434Bu; // "KCHK" as read from the file
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr int kHeaderSize = 8;
    static constexpr int kChunkHeaderSize = 8;

    VChunkFile() = default;
    // Closes an open file without calling the hooks.
    virtual ~VChunkFile();
    VChunkFile(const VChunkFile&) = delete;
    VChunkFile& operator=(const VChunkFile&) = delete;

    // The hooks, in this slot order after the destructor. Start/finish loading run around
    // ParseFile, start saving at Create, finish saving at Close of a file being written.
    virtual void OnStartSaving() {}
    virtual void OnFinishSaving() {}
    virtual void OnStartLoading() {}
    virtual void OnFinishLoading() {}
    // A chunk to handle; false stops the parse. The default handles nothing.
    virtual bool OnStartChunk(uint32_t chunkID, int32_t chunkLength);
    // After every chunk whose handler returned true while the file had not failed; the chunk is
    // still current, so what it left unread can still be read.
    virtual void OnEndChunk(uint32_t chunkID);
    virtual void OnError(const char* message);
    virtual void OnWarning(const char* message);

    // Reading. False (with the error) for a missing file or one that is not a chunk file.
    bool Open(const char* fileName, IVFileStreamManager* manager);
    // The same over a stream, which the file takes over (Close closes it); `name` is for messages.
    bool Open(IVFileInStream* stream, const char* name);
    // True when the end of the file was reached with no failure; false when the file failed or a
    // handler stopped the parse.
    bool ParseFile();

    // Writing. False (with the error) when the file cannot be created or the header not written.
    bool Create(const char* fileName, IVFileStreamManager* manager);
    // The same over a stream, which the file takes over (Close closes it).
    bool Create(IVFileOutStream* stream, const char* name);
    // Begins a chunk; a chunk already open is an error (chunks are not nested).
    bool StartChunk(uint32_t chunkID);
    // Writes the open chunk to the stream.
    bool EndChunk();

    // Ends reading or writing and closes the stream. A chunk still open while writing is written
    // first. The failed state stays until the next Open or Create.
    void Close();

    bool IsLoading() const { return m_bLoading; }
    int GetState() const { return m_iState; }
    bool HasFailed() const { return m_iState == VCHUNKFILE_FAILED; }
    int GetErrorCode() const { return m_iError; }
    // The first error's text, empty without one.
    const char* GetError() const { return m_szError; }
    const char* GetFilename() const { return m_szFileName; }

    // Enters the failed state (code VCHUNKERR_USER) and calls OnError. Only the first error counts.
    void SetError(const char* message);

    // The current chunk while reading or writing (0 outside one) and, while reading, its unread bytes.
    uint32_t GetCurrentChunkID() const { return m_bInChunk ? m_iChunkID : 0; }
    int64_t GetChunkBytesLeft() const { return m_bInChunk && m_bLoading ? m_iChunkEnd - m_iPos : 0; }

    // Typed reads inside a chunk: `count` values into the address, true when all were read. The
    // count is checked against the chunk before anything is read.
    bool ReadInt(int32_t* value, int count = 1);
    bool ReadFloat(float* value, int count = 1);
    bool ReadChar(char* value, int count = 1);
    // Raw bytes: `size` or, when they would pass the chunk's end, 0 and the failed state.
    size_t Read(void* buffer, size_t size);
    // A string into the buffer, cut to bufferSize - 1 characters (with a warning; the rest is
    // skipped) and terminated. Null and empty read as "". True when the whole string was read.
    bool ReadString(char* buffer, int bufferSize);

    // Writes into the open chunk; each leaves the file failed when it cannot write.
    bool WriteInt(int32_t value);
    bool WriteFloat(float value);
    bool WriteChar(char value);
    // Null writes the null string.
    bool WriteString(const char* text);
    bool Write(const void* data, size_t size);

private:
    void Fail(int code, const char* format, ...) KESTO_PRINTF(3, 4);
    bool CheckRead(size_t size);
    // count little-endian 32-bit words, checked against the chunk first.
    bool ReadWords(uint32_t* words, int count);
    size_t StreamRead(void* buffer, size_t size);
    void ReleaseStreams();
    void Reset();
    const char* ChunkName(uint32_t chunkID, char out[5]) const;

    IVFileInStream* m_pIn = nullptr;
    IVFileOutStream* m_pOut = nullptr;
    int m_iState = VCHUNKFILE_CLOSED;
    int m_iError = VCHUNKERR_NONE;
    bool m_bLoading = false;
    bool m_bInChunk = false;
    uint32_t m_iChunkID = 0;
    // Reading: position in the stream, end of the current chunk, size of the stream.
    int64_t m_iPos = 0;
    int64_t m_iChunkEnd = 0;
    int64_t m_iSize = 0;
    // Writing: the open chunk's payload.
    uint8_t* m_pBuffer = nullptr;
    size_t m_iBufferSize = 0;
    size_t m_iBufferCapacity = 0;
    char m_szError[256] = {};
    char m_szFileName[260] = {};
};
