/*
 * Saves and loads values, strings and graphs of objects as a binary stream that starts with a
 * magic number and a version. An object is written in full at its first appearance and gets the
 * next number from 1 on; later appearances store only that number, which preserves shared and
 * circular references. Writing finds numbers through a pointer hash and reading through an array,
 * so both must meet objects in the same order. The first failure sticks: from then on Write does
 * nothing and Read supplies zeros.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/varchive.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr uint32_t kNullTag = 0;
// Any tag other than these two is an object number, so kMaxObjects has to stay below this value.
constexpr uint32_t kNewObjectTag = 0xFFFFFFFFu;

// The capacity must be a power of two, because the mask stands in for a modulo: 128 slots keep the
// low 7 bits. The shifts and the multiplication bring higher bits down, as aligned pointers hardly
// differ in their lowest ones.
uint32_t HashPointer(const void* object, uint32_t capacity)
{
    uint64_t value = reinterpret_cast<uintptr_t>(object);
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return uint32_t(value) & (capacity - 1);
}
} // namespace

VArchive::VArchive(IVFileInStream* stream, VTypeManager* typeManager)
    : m_pIn(stream), m_pTypeManager(typeManager)
{
    if (!stream)
    {
        SetFailed("no input stream");
        return;
    }
    uint32_t magic = ReadValue<uint32_t>();
    uint32_t version = ReadValue<uint32_t>();
    // A stream too short for the header has already been reported, so its zero-filled values are
    // not judged.
    if (m_bFailed)
        return;
    if (magic != kMagic)
        SetFailed("not an archive (bad magic)");
    else if (version != kFormatVersion)
    {
        char reason[96];
        std::snprintf(reason, sizeof(reason), "unsupported archive format version %u (expected %u)", version,
                      kFormatVersion);
        SetFailed(reason);
    }
}

VArchive::VArchive(IVFileOutStream* stream, VTypeManager* typeManager)
    : m_pOut(stream), m_pTypeManager(typeManager)
{
    if (!stream)
    {
        SetFailed("no output stream");
        return;
    }
    // The reading constructor expects these two values in this order, ahead of everything else.
    WriteValue<uint32_t>(kMagic);
    WriteValue<uint32_t>(kFormatVersion);
}

VArchive::~VArchive()
{
    Close();
}

// Frees only the two lookup tables; the stream and the objects are left alone. The cleared
// pointers make a second call harmless, such as the one from the destructor.
void VArchive::Close()
{
    std::free(m_ppObjects);
    m_ppObjects = nullptr;
    m_iObjectCount = m_iObjectCapacity = 0;
    std::free(m_pObjectHash);
    m_pObjectHash = nullptr;
    m_iHashCapacity = 0;
}

void VArchive::SetFailed(const char* reason)
{
    // Only the first reason is kept and reported, since later failures tend to follow from it.
    if (m_bFailed)
        return;
    m_bFailed = true;
    const char* name = m_pIn ? m_pIn->GetFileName() : (m_pOut ? m_pOut->GetFileName() : "");
    std::snprintf(m_szError, sizeof(m_szError), "%s", reason);
    KestoMessage(KESTO_MSG_WARNING, "Archive '%s': %s", name ? name : "", reason);
}

void VArchive::Write(const void* data, size_t size)
{
    if (!m_pOut || m_bFailed || size == 0)
        return;
    if (m_pOut->Write(data, size) != size)
        SetFailed("write failed");
}

// Gives -1 when the amount is unknown: no input stream, a negative size or position, or a position
// past the end.
int64_t VArchive::GetBytesLeft() const
{
    if (!m_pIn)
        return -1;
    const int64_t size = m_pIn->GetSize(), position = m_pIn->GetPos();
    return size >= 0 && position >= 0 && size >= position ? size - position : -1;
}

size_t VArchive::Read(void* data, size_t size)
{
    if (size == 0)
        return 0;
    if (!m_pIn || m_bFailed)
    {
        std::memset(data, 0, size);
        return 0;
    }
    size_t got = m_pIn->Read(data, size);
    if (got != size)
    {
        // The missing part is zeroed so that callers never work with uninitialised bytes. If 8 are
        // asked for and 3 arrive, the last 5 become 0.
        std::memset(static_cast<uint8_t*>(data) + got, 0, size - got);
        SetFailed("truncated archive");
    }
    return got;
}

size_t VArchive::Read(void* data, size_t size, const char* format, int count)
{
    size_t width = KestoDescriptorSize(format);
    if (width == 0 || count <= 0)
        return 0;
    // The descriptor gives the width of one element, and the total is limited to the caller's
    // buffer: 10 elements of 12 bytes with a size of 100 read 100 bytes, not 120.
    size_t wanted = width * size_t(count);
    if (wanted > size)
        wanted = size;
    return Read(data, wanted);
}

// Stores a 32-bit length and then the bytes without a terminator, so "abc" is a 3 followed by
// three bytes. A length of -1 marks null, which keeps it distinct from an empty string.
void VArchive::WriteStringBinary(const char* text)
{
    if (!text)
    {
        WriteValue<int32_t>(-1);
        return;
    }
    size_t length = std::strlen(text);
    if (length > kMaxStringLength)
    {
        SetFailed("string too long to write");
        return;
    }
    WriteValue<int32_t>(int32_t(length));
    Write(text, length);
}

// Returns -1 for a stored null string and -2 for a failure, so callers can treat every negative
// value as "no text".
int32_t VArchive::ReadStringLength()
{
    int32_t length = ReadValue<int32_t>();
    if (m_bFailed)
        return -2;
    if (length < -1 || length > int32_t(kMaxStringLength))
    {
        SetFailed("bad string length");
        return -2;
    }
    return length;
}

// Returns the stored length, not the number of bytes kept, so a result of maxLength or more means
// that the text was cut. Null, empty and failed reads all give 0.
int VArchive::ReadStringBinary(char* buffer, int maxLength)
{
    if (buffer && maxLength > 0)
        buffer[0] = '\0';
    int32_t length = ReadStringLength();
    if (length <= 0)
        return 0;
    int32_t kept = 0;
    if (buffer && maxLength > 0)
    {
        // One byte is reserved for the terminator: with a maxLength of 4 and a stored length of
        // 10, 3 bytes are kept and 7 skipped.
        kept = length < maxLength - 1 ? length : maxLength - 1;
        Read(buffer, size_t(kept));
        buffer[kept] = '\0';
    }
    // Skip what did not fit.
    char scratch[256];
    // The stream must end up just past the string, or the next value would be read from the middle
    // of the text.
    for (int32_t rest = length - kept; rest > 0 && !m_bFailed;)
    {
        int32_t chunk = rest < int32_t(sizeof(scratch)) ? rest : int32_t(sizeof(scratch));
        Read(scratch, size_t(chunk));
        rest -= chunk;
    }
    return m_bFailed ? 0 : length;
}

// The caller owns the result and releases it with KGLFree. Null stands for a stored null string as
// well as for a failure, and m_bFailed tells the two apart.
char* VArchive::ReadStringAlloc()
{
    int32_t length = ReadStringLength();
    if (length < 0)
        return nullptr;
    // A length from the file is trusted with memory only when the stream holds that many bytes.
    int64_t remaining = m_pIn->GetSize() - m_pIn->GetPos();
    if (remaining >= 0 && int64_t(length) > remaining)
    {
        SetFailed("truncated archive");
        return nullptr;
    }
    auto* text = static_cast<char*>(KestoAlloc_dbg(size_t(length) + 1, __FILE__, __LINE__));
    if (!text)
    {
        SetFailed("out of memory reading a string");
        return nullptr;
    }
    if (Read(text, size_t(length)) != size_t(length))
    {
        // Read has already recorded the failure, so only the buffer is left to release.
        KGLFree(text);
        return nullptr;
    }
    text[length] = '\0';
    return text;
}

void VArchive::Grow(void*** table, uint32_t* capacity, uint32_t needed)
{
    if (needed <= *capacity)
        return;
    // Doubling keeps the number of reallocations low: the first table holds 64 entries, and
    // needing 65 makes it 128.
    uint32_t newCapacity = *capacity ? *capacity * 2 : 64;
    while (newCapacity < needed)
        newCapacity *= 2;
    auto** grown = static_cast<void**>(std::realloc(*table, sizeof(void*) * newCapacity));
    if (!grown)
    {
        // After a failed realloc the old table is still valid and its capacity unchanged, so Close
        // can free it.
        SetFailed("out of memory for the object table");
        return;
    }
    *table = grown;
    *capacity = newCapacity;
}

// Returns 0 for an object not yet written, which is unambiguous because numbers start at 1.
// Probing stops at an empty slot, and there always is one since the table is at most half full.
uint32_t VArchive::FindWritten(const void* object) const
{
    if (!m_iHashCapacity)
        return 0;
    for (uint32_t i = HashPointer(object, m_iHashCapacity);; i = (i + 1) & (m_iHashCapacity - 1))
    {
        if (m_pObjectHash[i].object == object)
            return m_pObjectHash[i].number;
        if (!m_pObjectHash[i].object)
            return 0;
    }
}

// Does not look for duplicates: WriteObject calls it only after FindWritten has found nothing.
void VArchive::AddWritten(const void* object, uint32_t number)
{
    // Keep the table at most half full.
    if ((m_iObjectCount + 1) * 2 > m_iHashCapacity)
    {
        // 128 slots take 64 objects. The 65th would need 130, so the table grows to 256 first.
        uint32_t newCapacity = m_iHashCapacity ? m_iHashCapacity * 2 : 128;
        auto* table = static_cast<ObjectSlot*>(std::calloc(newCapacity, sizeof(ObjectSlot)));
        if (!table)
        {
            SetFailed("out of memory for the object table");
            return;
        }
        for (uint32_t i = 0; i < m_iHashCapacity; ++i)
        {
            if (!m_pObjectHash[i].object)
                continue;
            // A slot depends on the capacity, so each entry has to be hashed again for the larger
            // table.
            uint32_t j = HashPointer(m_pObjectHash[i].object, newCapacity);
            while (table[j].object)
                j = (j + 1) & (newCapacity - 1);
            table[j] = m_pObjectHash[i];
        }
        std::free(m_pObjectHash);
        m_pObjectHash = table;
        m_iHashCapacity = newCapacity;
    }
    uint32_t j = HashPointer(object, m_iHashCapacity);
    while (m_pObjectHash[j].object)
        j = (j + 1) & (m_iHashCapacity - 1);
    m_pObjectHash[j] = {object, number};
    ++m_iObjectCount;
}

void VArchive::WriteObject(const VTypedObject* object)
{
    if (!m_pOut || m_bFailed)
        return;
    if (!object)
    {
        WriteValue<uint32_t>(kNullTag);
        return;
    }
    uint32_t number = FindWritten(object);
    // A known object is stored as its number alone, which also ends the recursion when objects
    // point at each other.
    if (number)
    {
        WriteValue<uint32_t>(number);
        return;
    }
    if (m_iObjectCount >= kMaxObjects)
    {
        SetFailed("too many objects in one archive");
        return;
    }
    // The object takes its number before its Serialize runs, so references back to it resolve.
    AddWritten(object, m_iObjectCount + 1);
    WriteValue<uint32_t>(kNewObjectTag);
    WriteStringBinary(object->GetTypeId()->m_lpszClassName);
    // Serialize serves both reading and writing and is therefore not const, so the cast is needed
    // here.
    const_cast<VTypedObject*>(object)->Serialize(*this);
}

// Null means either a stored null or a failure. A back reference returns the same pointer as
// before, so a caller that deletes what it reads must not delete a shared object twice.
VTypedObject* VArchive::ReadObject(const VType* expected)
{
    if (!m_pIn || m_bFailed)
        return nullptr;
    uint32_t tag = ReadValue<uint32_t>();
    if (m_bFailed || tag == kNullTag)
        return nullptr;
    if (tag != kNewObjectTag)
    {
        // Numbers start at 1 and slots at 0. With 4 objects read so far, a tag of 5 is refused,
        // and so is one whose object failed to load and left its slot null.
        if (tag > m_iObjectCount || !m_ppObjects[tag - 1])
        {
            SetFailed("bad object reference");
            return nullptr;
        }
        auto* object = static_cast<VTypedObject*>(m_ppObjects[tag - 1]);
        if (expected && !object->IsOfType(expected))
        {
            SetFailed("object reference of the wrong class");
            return nullptr;
        }
        return object;
    }

    char className[256];
    int length = ReadStringBinary(className, sizeof(className));
    if (m_bFailed)
        return nullptr;
    // A name of 256 bytes or more was cut by the buffer, and looking up the shortened form could
    // find the wrong class.
    VType* type = m_pTypeManager && length > 0 && length < int(sizeof(className))
                      ? m_pTypeManager->FindType(className)
                      : nullptr;
    char reason[320];
    if (!type)
    {
        std::snprintf(reason, sizeof(reason), "unknown class '%s'", className);
        SetFailed(reason);
        return nullptr;
    }
    // Checked before creation, so no object of an unwanted class is ever constructed.
    if (expected && !type->IsDerivedFrom(expected))
    {
        std::snprintf(reason, sizeof(reason), "class '%s' is not a '%s'", className,
                      expected->m_lpszClassName);
        SetFailed(reason);
        return nullptr;
    }
    if (m_iObjectCount >= kMaxObjects)
    {
        SetFailed("too many objects in one archive");
        return nullptr;
    }
    VTypedObject* object = type->CreateObject();
    if (!object)
    {
        std::snprintf(reason, sizeof(reason), "class '%s' cannot be created", className);
        SetFailed(reason);
        return nullptr;
    }
    // Room is made before the object is counted, so on failure this object is all there is to
    // undo.
    Grow(&m_ppObjects, &m_iObjectCapacity, m_iObjectCount + 1);
    if (m_bFailed)
    {
        delete object;
        return nullptr;
    }
    // The number is taken before Serialize runs, just as in WriteObject: the outer object becomes
    // 1 and one nested in it 2. Taking it afterwards would swap them and break every reference.
    uint32_t index = m_iObjectCount++;
    // Reached by index again below, because nested reads may move the table in Grow.
    m_ppObjects[index] = object;
    object->Serialize(*this);
    if (m_bFailed)
    {
        // No half-built object leaves the archive.
        m_ppObjects[index] = nullptr;
        delete object;
        return nullptr;
    }
    return object;
}

// Stored as one byte of 0 or 1, whatever size bool has on the platform.
VArchive& VArchive::operator<<(bool value)
{
    WriteValue<uint8_t>(value ? 1 : 0);
    return *this;
}
VArchive& VArchive::operator<<(char value)
{
    WriteValue<char>(value);
    return *this;
}
VArchive& VArchive::operator<<(signed char value)
{
    WriteValue<signed char>(value);
    return *this;
}
VArchive& VArchive::operator<<(unsigned char value)
{
    WriteValue<unsigned char>(value);
    return *this;
}
VArchive& VArchive::operator<<(short value)
{
    WriteValue<int16_t>(value);
    return *this;
}
VArchive& VArchive::operator<<(unsigned short value)
{
    WriteValue<uint16_t>(value);
    return *this;
}
VArchive& VArchive::operator<<(int value)
{
    WriteValue<int32_t>(value);
    return *this;
}
VArchive& VArchive::operator<<(unsigned int value)
{
    WriteValue<uint32_t>(value);
    return *this;
}
// A long takes 32 bits in the archive so that the layout is the same where long has 64. Only
// values that fit in 32 bits come back unchanged.
VArchive& VArchive::operator<<(long value)
{
    WriteValue<int32_t>(int32_t(value));
    return *this;
}
VArchive& VArchive::operator<<(unsigned long value)
{
    WriteValue<uint32_t>(uint32_t(value));
    return *this;
}
VArchive& VArchive::operator<<(float value)
{
    WriteValue<float>(value);
    return *this;
}
VArchive& VArchive::operator<<(const char* text)
{
    WriteStringBinary(text);
    return *this;
}
VArchive& VArchive::operator<<(const VString& text)
{
    WriteStringBinary(text.GetSafeStr());
    return *this;
}
// Takes three floats in the order x, y, z, which the reading operator must match.
VArchive& VArchive::operator<<(const VVertex3f& vertex)
{
    WriteValue<float>(vertex.x);
    WriteValue<float>(vertex.y);
    WriteValue<float>(vertex.z);
    return *this;
}

VArchive& VArchive::operator>>(bool& value)
{
    // Any nonzero byte reads as true.
    value = ReadValue<uint8_t>() != 0;
    return *this;
}
VArchive& VArchive::operator>>(char& value)
{
    value = ReadValue<char>();
    return *this;
}
VArchive& VArchive::operator>>(signed char& value)
{
    value = ReadValue<signed char>();
    return *this;
}
VArchive& VArchive::operator>>(unsigned char& value)
{
    value = ReadValue<unsigned char>();
    return *this;
}
VArchive& VArchive::operator>>(short& value)
{
    value = ReadValue<int16_t>();
    return *this;
}
VArchive& VArchive::operator>>(unsigned short& value)
{
    value = ReadValue<uint16_t>();
    return *this;
}
VArchive& VArchive::operator>>(int& value)
{
    value = ReadValue<int32_t>();
    return *this;
}
VArchive& VArchive::operator>>(unsigned int& value)
{
    value = ReadValue<uint32_t>();
    return *this;
}
VArchive& VArchive::operator>>(long& value)
{
    // Where long is wider, the stored 32 bits are sign-extended, so -1 stays -1.
    value = ReadValue<int32_t>();
    return *this;
}
VArchive& VArchive::operator>>(unsigned long& value)
{
    value = ReadValue<uint32_t>();
    return *this;
}
VArchive& VArchive::operator>>(float& value)
{
    value = ReadValue<float>();
    return *this;
}
// Overwrites the pointer without freeing what it held before. The new text belongs to the caller,
// who releases it with KGLFree.
VArchive& VArchive::operator>>(char*& text)
{
    text = ReadStringAlloc();
    return *this;
}
VArchive& VArchive::operator>>(VString& text)
{
    char* read = ReadStringAlloc();
    text = read;
    // The temporary buffer belongs to this operator. It is null after a stored null string or a
    // failed read.
    KGLFree(read);
    return *this;
}
VArchive& VArchive::operator>>(VVertex3f& vertex)
{
    vertex.x = ReadValue<float>();
    vertex.y = ReadValue<float>();
    vertex.z = ReadValue<float>();
    return *this;
}

VArchive& operator<<(VArchive& archive, const VTypedObject* object)
{
    archive.WriteObject(object);
    return archive;
}

VArchive& operator>>(VArchive& archive, VTypedObject*& object)
{
    // With no expected class any known type is accepted; a caller that needs a certain class can
    // pass it to ReadObject directly.
    object = archive.ReadObject(nullptr);
    return archive;
}
