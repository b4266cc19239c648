// VString, the library's string: one pointer wide, empty when the pointer is null.
// Text is bytes: no locale and no encoding conversion.
#pragma once

#include "kestobase.hpp"

class VString
{
public:
    VString() = default;
    VString(const char* text) { Assign(text); }
    VString(const char* text, size_t length) { Assign(text, length); }
    VString(const VString& other) { Assign(other.m_pString); }
    VString(VString&& other) noexcept : m_pString(other.m_pString) { other.m_pString = nullptr; }
    ~VString() { Reset(); }

    VString& operator=(const VString& other)
    {
        if (this != &other)
            Assign(other.m_pString);
        return *this;
    }
    VString& operator=(VString&& other) noexcept;
    VString& operator=(const char* text)
    {
        Assign(text);
        return *this;
    }
    VString& operator+=(const char* text);

    // printf-style; a result longer than 64 KB is cut.
    void Format(const char* format, ...) KESTO_PRINTF(2, 3);

    // Null when empty.
    const char* AsChar() const { return m_pString; }
    // Never null.
    const char* GetSafeStr() const { return m_pString ? m_pString : ""; }
    operator const char*() const { return GetSafeStr(); }

    int GetLength() const;
    bool IsEmpty() const { return m_pString == nullptr; }
    void Reset();

    // Exact comparison; an empty string equals "".
    bool operator==(const VString& other) const { return Equals(other.m_pString); }
    bool operator!=(const VString& other) const { return !Equals(other.m_pString); }
    bool operator==(const char* text) const { return Equals(text); }
    bool operator!=(const char* text) const { return !Equals(text); }
    // ASCII comparison ignoring case: < 0, 0 or > 0.
    int CompareNoCase(const char* text) const;

private:
    void Assign(const char* text);
    void Assign(const char* text, size_t length);
    bool Equals(const char* text) const;

    char* m_pString = nullptr;
};
static_assert(sizeof(VString) == sizeof(void*), "VString is one pointer wide");

// Copies at most bound - 1 characters and terminates (bound > 0). Returns dst.
char* kstrncpy(char* dst, const char* src, size_t bound);
// ASCII case-insensitive comparison, null-safe (null sorts as "").
int kstricmp(const char* a, const char* b);
int kstrnicmp(const char* a, const char* b, size_t count);
// True when text ends with suffix, ignoring ASCII case.
bool EndsWithI(const char* text, const char* suffix);
