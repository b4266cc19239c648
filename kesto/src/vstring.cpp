/*
 * Implements an owning C string plus copy and compare helpers that tolerate null. A null m_pString
 * stands for the empty string, so readers go through GetSafeStr or test the pointer first. Assign
 * and += build the new text in its own block and free the old one afterwards, which lets the
 * source overlap the string being changed. Lengths are not stored but counted on demand.
 */
#include <kesto/vstring.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

VString& VString::operator=(VString&& other) noexcept
{
    if (this != &other)
    {
        Reset();
        m_pString = other.m_pString;
        other.m_pString = nullptr;
    }
    return *this;
}

void VString::Assign(const char* text)
{
    Assign(text, text ? std::strlen(text) : 0);
}

// Null text, zero length and a failed allocation all leave the string empty. The text need not be
// terminated.
void VString::Assign(const char* text, size_t length)
{
    // The source may point into this string, so copy before freeing.
    char* copy = nullptr;
    if (text && length > 0)
    {
        copy = static_cast<char*>(std::malloc(length + 1));
        if (copy)
        {
            std::memcpy(copy, text, length);
            copy[length] = '\0';
        }
    }
    std::free(m_pString);
    m_pString = copy;
}

VString& VString::operator+=(const char* text)
{
    if (!text || !*text)
        return *this;
    size_t oldLength = m_pString ? std::strlen(m_pString) : 0;
    size_t addLength = std::strlen(text);
    char* joined = static_cast<char*>(std::malloc(oldLength + addLength + 1));
    // Out of memory keeps the old text here, unlike in Assign.
    if (!joined)
        return *this;
    if (oldLength)
        std::memcpy(joined, m_pString, oldLength);
    std::memcpy(joined + oldLength, text, addLength + 1);
    std::free(m_pString);
    m_pString = joined;
    return *this;
}

void VString::Format(const char* format, ...)
{
    constexpr size_t kMaxFormatted = 65536;
    char stackBuffer[512];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass for long text needs its own copy.
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, args);
    va_end(args);
    if (needed < 0)
    {
        va_end(copy);
        Reset();
        return;
    }
    if (static_cast<size_t>(needed) < sizeof(stackBuffer))
    {
        va_end(copy);
        Assign(stackBuffer, static_cast<size_t>(needed));
        return;
    }
    // Text of 512 characters or more goes through the heap and is cut to at most 65535 characters
    // plus the terminator.
    size_t size =
        static_cast<size_t>(needed) + 1 < kMaxFormatted ? static_cast<size_t>(needed) + 1 : kMaxFormatted;
    char* heapBuffer = static_cast<char*>(std::malloc(size));
    if (heapBuffer)
    {
        std::vsnprintf(heapBuffer, size, format, copy);
        Assign(heapBuffer, std::strlen(heapBuffer));
        std::free(heapBuffer);
    }
    va_end(copy);
}

int VString::GetLength() const
{
    return m_pString ? static_cast<int>(std::strlen(m_pString)) : 0;
}

void VString::Reset()
{
    std::free(m_pString);
    m_pString = nullptr;
}

bool VString::Equals(const char* text) const
{
    return std::strcmp(GetSafeStr(), text ? text : "") == 0;
}

int VString::CompareNoCase(const char* text) const
{
    return kstricmp(GetSafeStr(), text);
}

// The bound counts the terminator: "hello" with bound 4 gives "hel". A null src gives an empty
// dst.
char* kstrncpy(char* dst, const char* src, size_t bound)
{
    if (!dst || bound == 0)
        return dst;
    size_t i = 0;
    if (src)
        for (; i + 1 < bound && src[i]; ++i)
            dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

int kstricmp(const char* a, const char* b)
{
    return strcasecmp(a ? a : "", b ? b : "");
}

int kstrnicmp(const char* a, const char* b, size_t count)
{
    return strncasecmp(a ? a : "", b ? b : "", count);
}

bool EndsWithI(const char* text, const char* suffix)
{
    if (!text || !suffix)
        return false;
    size_t textLength = std::strlen(text);
    size_t suffixLength = std::strlen(suffix);
    // An empty suffix matches any text. The length test keeps the pointer from starting before the
    // text.
    return suffixLength <= textLength && strcasecmp(text + textLength - suffixLength, suffix) == 0;
}
