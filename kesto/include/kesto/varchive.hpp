// VArchive: the library's serialisation archive over a file stream.
//
// Format (little-endian): the magic "KSAR" and a u32 format version (1), then the items in the order
// the caller wrote them with their fixed widths; `long` is stored as 32 bits; a string is an i32
// length (-1 = null) followed by its bytes. An object reference is a u32 tag: 0 = null,
// 0xFFFFFFFF = a new object followed by its class name and its Serialize data, any other value =
// the 1-based number of an object already in this archive.
//
// Reading problems (truncation, a wrong header, an unknown class, a bad number) put the archive in a
// failed state: the problem is reported once through the message hook, and every later read gives
// zeros and null objects. The loading version is the caller's: it is 1 ("none set") until
// SetLoadingVersion, and the archive does not store it.
#pragma once

#include "vfilestream.hpp"
#include "vstring.hpp"
#include "vtype.hpp"
#include "vvertex.hpp"

class VArchive
{
public:
    static constexpr uint32_t kMagic = 0x5241534Bu; // "KSAR" as read from the file
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr uint32_t kMaxStringLength = 16u * 1024u * 1024u;
    static constexpr uint32_t kMaxObjects = 1u << 20;

    // Loading: reads and checks the header.
    VArchive(IVFileInStream* stream, VTypeManager* typeManager);
    // Saving: writes the header.
    VArchive(IVFileOutStream* stream, VTypeManager* typeManager);
    virtual ~VArchive();
    VArchive(const VArchive&) = delete;
    VArchive& operator=(const VArchive&) = delete;

    // Ends the archive; the stream stays the caller's.
    void Close();
    // Loading: the bytes the stream holds after the read position, so that a count read from the
    // archive can be checked before memory is taken for it; -1 when saving or when unknown.
    int64_t GetBytesLeft() const;

    bool IsLoading() const { return m_pIn != nullptr; }
    bool IsSaving() const { return m_pOut != nullptr; }
    int GetLoadingVersion() const { return m_iLoadingVersion; }
    void SetLoadingVersion(int version) { m_iLoadingVersion = version; }
    VTypeManager* GetTypeManager() const { return m_pTypeManager; }

    bool HasFailed() const { return m_bFailed; }
    const char* GetError() const { return m_szError; }
    // Enters the failed state and reports the text (only the first failure is reported).
    void SetFailed(const char* reason);

    // Raw bytes.
    void Write(const void* data, size_t size);
    virtual size_t Read(void* data, size_t size);
    // Reads `count` values of the widths in `format` ("c" 8, "s" 16, "i"/"f" 32 bits) into at most
    // `size` bytes.
    size_t Read(void* data, size_t size, const char* format, int count);

    // Strings: the binary form. ReadStringBinary copies into the buffer (cut to maxLength - 1) and
    // returns the stored length, 0 for null or empty.
    void WriteStringBinary(const char* text);
    int ReadStringBinary(char* buffer, int maxLength);
    // Reads a string into a new block (KGLFree), or null.
    char* ReadStringAlloc();

    // Objects.
    // Objects this archive has read or written so far (a reference to an earlier one adds none).
    uint32_t GetObjectCount() const { return m_iObjectCount; }
    void WriteObject(const VTypedObject* object);
    // Creates the object from its class record and runs its Serialize. Gives null for a null
    // reference, and null with the failed state for an unknown class, a class that does not derive
    // from `expected`, a bad number or an object whose reading failed (that object is deleted).
    VTypedObject* ReadObject(const VType* expected);

    VArchive& operator<<(bool value);
    VArchive& operator<<(char value);
    VArchive& operator<<(signed char value);
    VArchive& operator<<(unsigned char value);
    VArchive& operator<<(short value);
    VArchive& operator<<(unsigned short value);
    VArchive& operator<<(int value);
    VArchive& operator<<(unsigned int value);
    VArchive& operator<<(long value);
    VArchive& operator<<(unsigned long value);
    VArchive& operator<<(float value);
    VArchive& operator<<(const char* text);
    VArchive& operator<<(const VString& text);
    VArchive& operator<<(const VVertex3f& vertex);

    VArchive& operator>>(bool& value);
    VArchive& operator>>(char& value);
    VArchive& operator>>(signed char& value);
    VArchive& operator>>(unsigned char& value);
    VArchive& operator>>(short& value);
    VArchive& operator>>(unsigned short& value);
    VArchive& operator>>(int& value);
    VArchive& operator>>(unsigned int& value);
    VArchive& operator>>(long& value);
    VArchive& operator>>(unsigned long& value);
    VArchive& operator>>(float& value);
    // Allocates the text (release with KGLFree); null stays null.
    VArchive& operator>>(char*& text);
    VArchive& operator>>(VString& text);
    VArchive& operator>>(VVertex3f& vertex);

private:
    template <class T>
    void WriteValue(T value)
    {
        Write(&value, sizeof(value));
    }
    template <class T>
    T ReadValue()
    {
        T value{};
        if (Read(&value, sizeof(value)) != sizeof(value))
            value = T{};
        return value;
    }
    // Reads a string length and checks it; -2 on failure.
    int32_t ReadStringLength();
    void Grow(void*** table, uint32_t* capacity, uint32_t needed);

    IVFileInStream* m_pIn = nullptr;
    IVFileOutStream* m_pOut = nullptr;
    VTypeManager* m_pTypeManager = nullptr;
    int m_iLoadingVersion = 1;
    bool m_bFailed = false;
    char m_szError[256] = {};

    // Loading: objects by number - 1. Saving: objects in the order they were written.
    void** m_ppObjects = nullptr;
    uint32_t m_iObjectCount = 0;
    uint32_t m_iObjectCapacity = 0;
    // Saving: open-addressed hash of object pointer -> number, so each write is constant time.
    struct ObjectSlot
    {
        const void* object;
        uint32_t number;
    };
    ObjectSlot* m_pObjectHash = nullptr;
    uint32_t m_iHashCapacity = 0;
    uint32_t FindWritten(const void* object) const;
    void AddWritten(const void* object, uint32_t number);
};

// Writes an object reference (null allowed): the object once, then its number.
VArchive& operator<<(VArchive& archive, const VTypedObject* object);
// Reads a reference of any typed object.
VArchive& operator>>(VArchive& archive, VTypedObject*& object);
