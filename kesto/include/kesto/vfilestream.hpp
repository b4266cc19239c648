// File stream interfaces and the library's memory streams.
// Streams are allocated objects; Close releases them.
#pragma once

#include "kestomemory.hpp"

// A file's modification time: nanoseconds since the epoch (or a zip entry's time). 0 = unknown.
struct VFileTime
{
    int64_t m_iTime = 0;

    bool operator==(const VFileTime& other) const { return m_iTime == other.m_iTime; }
    bool operator!=(const VFileTime& other) const { return m_iTime != other.m_iTime; }
    bool operator<(const VFileTime& other) const { return m_iTime < other.m_iTime; }
    bool IsValid() const { return m_iTime != 0; }
};

class IVFileInStream : public KestoObject
{
public:
    ~IVFileInStream() override = default;

    // Bytes read; a short read means the end of the stream.
    virtual size_t Read(void* buffer, size_t size) = 0;
    virtual bool IsEOF() = 0;
    virtual int64_t GetSize() = 0;
    // Absolute positions from the start of the stream.
    virtual bool SetPos(int64_t position) = 0;
    virtual int64_t GetPos() = 0;
    // Releases the stream; it must not be used afterwards.
    virtual void Close() { delete this; }
    virtual VFileTime GetTimeStamp() { return {}; }
    virtual const char* GetFileName() const { return ""; }

    // Reads little-endian fields described by letters: "c" 8, "s" 16, "i" and "f" 32 bits; a count before
    // a letter repeats it ("6i", "ississ"); the whole descriptor is read `repeat` times. At most `size`
    // bytes go into the buffer. Returns the bytes read.
    size_t Read(void* buffer, size_t size, const char* descriptor, int repeat = 1);
};

class IVFileOutStream : public KestoObject
{
public:
    ~IVFileOutStream() override = default;

    // Releases the stream after flushing it.
    virtual void Close() { delete this; }
    // Bytes written; a short write is a failure.
    virtual size_t Write(const void* buffer, size_t size) = 0;
    virtual const char* GetFileName() const { return ""; }
};

// Total byte width of a field descriptor ("6i" = 24), or 0 when it is malformed.
size_t KestoDescriptorSize(const char* descriptor);

// Reads from memory. With copy false the caller keeps the bytes alive while the stream lives.
class VMemoryInStream : public IVFileInStream
{
public:
    VMemoryInStream(const void* data, size_t size, bool copy = true, const char* fileName = nullptr);
    ~VMemoryInStream() override;

    size_t Read(void* buffer, size_t size) override;
    using IVFileInStream::Read;
    bool IsEOF() override { return m_iPos >= m_iSize; }
    int64_t GetSize() override { return int64_t(m_iSize); }
    bool SetPos(int64_t position) override;
    int64_t GetPos() override { return int64_t(m_iPos); }
    VFileTime GetTimeStamp() override { return m_timeStamp; }
    void SetTimeStamp(VFileTime time) { m_timeStamp = time; }
    const char* GetFileName() const override { return m_szFileName; }
    // The bytes the stream reads (GetSize of them), for readers that take them in place.
    const uint8_t* GetData() const { return m_pData; }

private:
    const uint8_t* m_pData = nullptr;
    bool m_bOwned = false;
    size_t m_iSize = 0;
    size_t m_iPos = 0;
    VFileTime m_timeStamp;
    char m_szFileName[260] = {};
};

// Collects written bytes in memory.
class VMemoryOutStream : public IVFileOutStream
{
public:
    VMemoryOutStream() = default;
    ~VMemoryOutStream() override;

    // Keeps the data: the caller reads it before or instead of closing.
    void Close() override {}
    size_t Write(const void* buffer, size_t size) override;

    const uint8_t* GetData() const { return m_pData; }
    size_t GetSize() const { return m_iSize; }
    void Clear() { m_iSize = 0; }
    // Fails every write after the first `bytes` (test hook for short writes); -1 = never.
    void SetWriteLimit(int64_t bytes) { m_iWriteLimit = bytes; }

private:
    uint8_t* m_pData = nullptr;
    size_t m_iSize = 0;
    size_t m_iCapacity = 0;
    int64_t m_iWriteLimit = -1;
};
