/*
 * Splits a command line into tokens and reads them as text, integers, floats or flags. Parse
 * copies the unquoted tokens one after another into a single buffer and records where each one
 * starts; the query methods then work on those stored tokens and convert them again at each call.
 * Numbers must fill the whole token, and floats are read in the "C" locale, so the process locale
 * has no influence on them.
 */
#include <kesto/kestomemory.hpp>
#include <kesto/kestomessage.hpp>
#include <kesto/varglist.hpp>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace
{
locale_t CLocale()
{
    // Created on the first call and kept for the life of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Optional sign, then decimal digits or 0x and hex digits; the value saturates at the int range.
bool ParseInt(const char* text, int* value)
{
    const char* c = text;
    bool negative = false;
    if (*c == '+' || *c == '-')
        negative = *c++ == '-';
    int base = 10;
    if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X'))
    {
        base = 16;
        c += 2;
    }
    // A lone sign or a bare "0x" has no digits and is refused.
    if (!*c)
        return false;
    long long result = 0;
    for (; *c; ++c)
    {
        int digit;
        if (*c >= '0' && *c <= '9')
            digit = *c - '0';
        else if (base == 16 && *c >= 'a' && *c <= 'f')
            digit = *c - 'a' + 10;
        else if (base == 16 && *c >= 'A' && *c <= 'F')
            digit = *c - 'A' + 10;
        else
            return false;
        // Past this bound further digits are checked but no longer added, so the multiplication
        // cannot overflow. The value is then far outside the int range already and gets clamped
        // below: "99999999999" gives INT_MAX, "-0x10" gives -16.
        if (result <= LLONG_MAX / 32)
            result = result * base + digit;
    }
    if (negative)
        result = -result;
    if (value)
        *value = result > INT_MAX ? INT_MAX : (result < INT_MIN ? INT_MIN : int(result));
    return true;
}

bool ParseFloat(const char* text, double* value)
{
    // strtod would skip leading white space, so a quoted token such as " 1" is turned away here.
    if (!*text || IsBlank(*text))
        return false;
    char* end = nullptr;
    double result = KestoStrToDouble(text, &end);
    // Text left after the number, as in "1.5x", makes the whole token a non-number.
    if (end == text || *end)
        return false;
    if (value)
        *value = result;
    return true;
}
} // namespace

double KestoStrToDouble(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

float KestoStrToFloat(const char* text, char** end)
{
    return strtof_l(text, end, CLocale());
}

VArgList::~VArgList()
{
    Reset();
}

void VArgList::Reset()
{
    KestoDealloc_dbg(m_pText);
    KestoDealloc_dbg(m_pOffsets);
    m_pText = nullptr;
    m_pOffsets = nullptr;
    m_iTokenCount = 0;
}

// Returns false for a null line, a line without tokens and a failed allocation; the previous
// tokens are gone in each case. Quotes group blanks and are dropped, even in mid-token: a"b c"d
// becomes one token, ab cd. A pair of quotes alone gives an empty token, and a missing closing
// quote extends the token to the end of the line.
bool VArgList::Parse(const char* line)
{
    Reset();
    if (!line)
        return false;
    size_t length = std::strlen(line);
    // Every token is at most as long as the line and takes one terminator; there are at most
    // length / 2 + 1 tokens.
    m_pText = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    m_pOffsets = static_cast<int*>(KestoAlloc_dbg(sizeof(int) * (length / 2 + 1), __FILE__, __LINE__));
    if (!m_pText || !m_pOffsets)
    {
        Reset();
        return false;
    }
    size_t out = 0;
    const char* c = line;
    for (;;)
    {
        while (IsBlank(*c))
            ++c;
        if (!*c)
            break;
        size_t start = out;
        size_t tokenLength = 0;
        bool quoted = false;
        bool cut = false;
        for (; *c && (quoted || !IsBlank(*c)); ++c)
        {
            if (*c == '"')
            {
                quoted = !quoted;
                continue;
            }
            // The rest of an overlong token is consumed without being stored, so it does not turn
            // up as a further token. Quotes are still tracked meanwhile.
            if (tokenLength == size_t(VARGLIST_MAX_TOKEN))
            {
                cut = true;
                continue;
            }
            m_pText[out++] = *c;
            ++tokenLength;
        }
        m_pText[out++] = '\0';
        if (cut)
            KestoMessage(KESTO_MSG_WARNING, "command argument %i cut to %i characters: '%.40s...'",
                         m_iTokenCount, VARGLIST_MAX_TOKEN, m_pText + start);
        m_pOffsets[m_iTokenCount++] = int(start);
    }
    return m_iTokenCount > 0;
}

bool VArgList::IsInt(int index) const
{
    return IsString(index) && ParseInt(Token(index), nullptr);
}

bool VArgList::IsFloat(int index) const
{
    return IsString(index) && ParseFloat(Token(index), nullptr);
}

// 0 stands for a missing or non-integer token as well as for a real zero; IsInt tells them apart.
// "1.5" gives 0, not 1.
int VArgList::AsInt(int index) const
{
    int value = 0;
    if (!IsString(index) || !ParseInt(Token(index), &value))
        return 0;
    return value;
}

float VArgList::AsFloat(int index) const
{
    double value = 0.0;
    if (!IsString(index) || !ParseFloat(Token(index), &value))
        return 0.0f;
    return float(value);
}

// The search starts at 1, which leaves 0 free to mean that the flag was not found. The long name
// matches after one dash or two, the short name after one only.
int VArgList::GetFlagIndex(const char* shortName, const char* longName) const
{
    for (int i = 1; i < m_iTokenCount; ++i)
    {
        const char* token = Token(i);
        // A token such as "-5" is a negative number, not a flag.
        if (token[0] != '-' || ParseFloat(token, nullptr))
            continue;
        const char* name = token[1] == '-' ? token + 2 : token + 1;
        if (token[1] != '-' && shortName && *shortName && std::strcmp(name, shortName) == 0)
            return i;
        if (longName && *longName && std::strcmp(name, longName) == 0)
            return i;
    }
    return 0;
}
