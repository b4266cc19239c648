/*
 * Sizes and reads binary fields described by short format texts, and provides streams that read
 * from and write to memory. The read overload with a descriptor turns it into a byte count and
 * passes that to the stream's plain Read. The input stream either copies its data or refers to the
 * caller's, while the output stream owns a buffer that grows as it is written.
 */
#include <kesto/vfilestream.hpp>
#include <kesto/vstring.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

// Adds up a count and a width for each field: "3f2s" is 3 * 4 + 2 * 2 = 16 bytes. An unknown
// letter, or digits with no letter after them, makes the whole result 0.
size_t KestoDescriptorSize(const char* descriptor)
{
    if (!descriptor)
        return 0;
    size_t total = 0;
    const char* p = descriptor;
    while (*p)
    {
        size_t count = 1;
        if (std::isdigit(static_cast<unsigned char>(*p)))
        {
            count = 0;
            while (std::isdigit(static_cast<unsigned char>(*p)))
            {
                count = count * 10 + size_t(*p - '0');
                // Tested after each digit, so a long run of digits is rejected before count can
                // overflow.
                if (count > 0xFFFFFF)
                    return 0;
                ++p;
            }
        }
        size_t width = 0;
        switch (*p)
        {
        case 'c': width = 1; break;
        case 's': width = 2; break;
        case 'i':
        case 'f': width = 4; break;
        default: return 0;
        }
        total += count * width;
        ++p;
    }
    return total;
}

size_t IVFileInStream::Read(void* buffer, size_t size, const char* descriptor, int repeat)
{
    size_t width = KestoDescriptorSize(descriptor);
    if (width == 0 || repeat <= 0)
        return 0;
    size_t wanted = width * size_t(repeat);
    // The cut is made in bytes, so a buffer that is too small can end in the middle of a field.
    if (wanted > size)
        wanted = size;
    // The library's fields are little-endian, as is the machine: the bytes are the values.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "big-endian hosts need field swapping here");
    return Read(buffer, wanted);
}

VMemoryInStream::VMemoryInStream(const void* data, size_t size, bool copy, const char* fileName)
{
    if (copy && size > 0)
    {
        auto* owned = static_cast<uint8_t*>(std::malloc(size));
        if (owned)
        {
            std::memcpy(owned, data, size);
            m_pData = owned;
            m_bOwned = true;
            m_iSize = size;
        }
    }
    else if (data)
    {
        // Just the pointer is kept, so the caller's memory must outlive the stream.
        m_pData = static_cast<const uint8_t*>(data);
        m_iSize = size;
    }
    kstrncpy(m_szFileName, fileName ? fileName : "<memory>", sizeof(m_szFileName));
}

VMemoryInStream::~VMemoryInStream()
{
    if (m_bOwned)
        std::free(const_cast<uint8_t*>(m_pData));
}

size_t VMemoryInStream::Read(void* buffer, size_t size)
{
    // This cannot wrap around, because Read and SetPos keep m_iPos at or below m_iSize.
    size_t available = m_iSize - m_iPos;
    size_t count = size < available ? size : available;
    if (count)
        std::memcpy(buffer, m_pData + m_iPos, count);
    m_iPos += count;
    return count;
}

bool VMemoryInStream::SetPos(int64_t position)
{
    // The sign is tested first, as a negative value would turn into a huge one in the cast.
    if (position < 0 || uint64_t(position) > m_iSize)
        return false;
    m_iPos = size_t(position);
    return true;
}

VMemoryOutStream::~VMemoryOutStream()
{
    std::free(m_pData);
}

size_t VMemoryOutStream::Write(const void* buffer, size_t size)
{
    if (m_iWriteLimit >= 0)
    {
        // A negative limit means none. With a limit of 10 and 8 bytes stored, a write of 5 stores
        // 2 and returns 2.
        size_t room = m_iSize < size_t(m_iWriteLimit) ? size_t(m_iWriteLimit) - m_iSize : 0;
        if (size > room)
            size = room;
    }
    if (m_iSize + size > m_iCapacity)
    {
        size_t capacity = m_iCapacity ? m_iCapacity : 256;
        // With 200 bytes stored in 256, a write of 400 needs 600, so the capacity doubles to 512
        // and then 1024.
        while (capacity < m_iSize + size)
            capacity *= 2;
        // The result goes into a separate variable because a failed realloc leaves the old block
        // valid. The data written so far is kept and still freed by the destructor.
        auto* data = static_cast<uint8_t*>(std::realloc(m_pData, capacity));
        if (!data)
            return 0;
        m_pData = data;
        m_iCapacity = capacity;
    }
    if (size)
        std::memcpy(m_pData + m_iSize, buffer, size);
    m_iSize += size;
    return size;
}
