// VArgList: the arguments of a console command line.
//
// Tokens are separated by blanks and tabs. Double quotes group a token and are removed (there are no
// escapes; an unterminated quote runs to the end of the line). The first token is the command name;
// the arguments after it are numbered from 1. A token longer than 259 characters is cut to 259, with
// a warning.
//   IsInt:    the whole token is an optionally signed decimal, or 0x hex.
//   IsFloat:  the whole token parses as a floating-point number in the C locale (ints count too).
//   IsString: the argument exists.
// A flag is "-<short>", "--<long>" or "-<long>"; a token that is a number ("-5") is no flag. Flags
// count as arguments.
#pragma once

#include "kestobase.hpp"

constexpr int VARGLIST_MAX_TOKEN = 259;

class VArgList
{
public:
    VArgList() = default;
    explicit VArgList(const char* line) { Parse(line); }
    ~VArgList();
    VArgList(const VArgList&) = delete;
    VArgList& operator=(const VArgList&) = delete;

    // Splits a command line; false when it holds no token at all.
    bool Parse(const char* line);

    // The command name; empty when the line held none.
    const char* GetCommand() const { return m_iTokenCount > 0 ? Token(0) : ""; }
    int GetArgCount() const { return m_iTokenCount > 0 ? m_iTokenCount - 1 : 0; }

    bool IsInt(int index) const;
    bool IsFloat(int index) const;
    bool IsString(int index) const { return index >= 1 && index < m_iTokenCount; }
    // 0 when the argument is missing or not of that type.
    int AsInt(int index) const;
    float AsFloat(int index) const;
    // Empty when the argument is missing.
    const char* AsString(int index) const { return IsString(index) ? Token(index) : ""; }

    // Position of the flag in its short or long form, 0 when it is absent.
    int GetFlagIndex(const char* shortName, const char* longName) const;

private:
    const char* Token(int index) const { return m_pText + m_pOffsets[index]; }
    void Reset();

    char* m_pText = nullptr;   // the tokens, each ending in a terminator
    int* m_pOffsets = nullptr; // start of each token in m_pText
    int m_iTokenCount = 0;
};

// Number parsing in the C locale, whatever the process's locale is. Same contract as strtod/strtof.
double KestoStrToDouble(const char* text, char** end);
float KestoStrToFloat(const char* text, char** end);
