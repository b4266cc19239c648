/*
 * Reads a line-based shader library text into m_Lib, with program sources embedded as blocks of
 * counted bytes. Run pulls lines with NextLine and sends each to a parser chosen by state: first
 * the version line, then the open shader, the open effect, or the top level. m_pShader and
 * m_pEffect mark the open item, and an "end" line clears them. NextLine and ReadBlock share the
 * cursor m_pPos and the counter m_iLine, so a block must be read straight after its keyword line.
 * Field lines find type, offset and count in tables, and StoreValues writes the bytes. The first
 * error ends the parse through Fail.
 */
#include <kesto/vshadercodes.hpp>

#include "vshaderfxlibparse.hpp"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

// Splits off the first word of `text` into `word` (at most size - 1 characters); returns the rest
// after the blanks that follow it, or null when the word does not fit.
const char* TakeWord(const char* text, char* word, size_t size)
{
    // An empty or blank text yields an empty word and a non-null result, so callers that need a
    // word must test for it separately. On a null result the buffer is not written.
    text = SkipBlanks(text);
    size_t n = 0;
    while (text[n] && !IsBlank(text[n]))
        ++n;
    // One byte is kept for the terminator: with size 4, "abc" fits and "abcd" is refused rather
    // than cut short.
    if (n >= size)
        return nullptr;
    std::memcpy(word, text, n);
    word[n] = '\0';
    return SkipBlanks(text + n);
}

// "= values": the text after the equals sign and its blanks, or null without one.
const char* AfterEquals(const char* text)
{
    text = SkipBlanks(text);
    if (*text != '=')
        return nullptr;
    return SkipBlanks(text + 1);
}

// Accepts an optional sign, then decimal or 0x digits, and needs the whole text to be used up. The
// magnitude may reach 0xFFFFFFFF, so results run from -4294967295 to 4294967295 and callers must
// apply their own narrower range.
bool ParseInt64(const char* text, int64_t& out)
{
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        base = 16;
        p += 2;
    }
    // Parsing into an unsigned type makes from_chars refuse a second minus sign, so "--5" fails
    // instead of becoming 5.
    uint64_t value = 0;
    const char* end = p + std::strlen(p);
    auto result = std::from_chars(p, end, value, base);
    // The p == end test refuses text with no digits, such as "", "-" or "0x"; the result.ptr test
    // refuses trailing characters, as in "12a".
    if (result.ec != std::errc() || result.ptr != end || p == end || value > 0xFFFFFFFFull)
        return false;
    out = negative ? -int64_t(value) : int64_t(value);
    return true;
}

bool ParseFloat(const char* text, float& out)
{
    const char* end = text + std::strlen(text);
    if (text == end)
        return false;
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    const char* p = text[0] == '+' ? text + 1 : text;
    auto result = std::from_chars(p, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// An integer or a name of the enumeration.
bool ParseIntOrEnum(const char* text, const VShaderEnum* enumeration, int64_t& out)
{
    int value = 0;
    // Names are tried before numbers, so text that is in the enumeration takes the enumeration's
    // value. A null enumeration leaves just the number form.
    if (enumeration && enumeration->GetEnumFromName(text, value))
    {
        out = value;
        return true;
    }
    return ParseInt64(text, out);
}

// Converts one token and writes it at `field` with the width of `type`. The field is written after
// the range check has passed, so a refused value leaves its old content in place.
bool StoreValue(uint8_t* field, VShaderFieldType_e type, const char* text, const VShaderEnum* enumeration)
{
    int64_t value = 0;
    switch (type)
    {
    case VSHADERFIELD_F32:
    {
        float f = 0.0f;
        if (!ParseFloat(text, f))
            return false;
        // The target is a raw byte pointer into some structure, so memcpy is used to avoid relying
        // on its alignment or declared type.
        std::memcpy(field, &f, 4);
        return true;
    }
    case VSHADERFIELD_U8:
        if (!ParseIntOrEnum(text, enumeration, value) || value < 0 || value > 255)
            return false;
        *field = uint8_t(value);
        return true;
    case VSHADERFIELD_U16:
    {
        if (!ParseIntOrEnum(text, enumeration, value) || value < 0 || value > 65535)
            return false;
        const uint16_t v = uint16_t(value);
        std::memcpy(field, &v, 2);
        return true;
    }
    case VSHADERFIELD_I32:
    case VSHADERFIELD_U32:
    {
        // Signed and unsigned fields share one range, from the lowest int32 to the highest uint32.
        // Both are stored as the same 32 bits: -1 and 4294967295 each end up as 0xFFFFFFFF.
        if (!ParseIntOrEnum(text, enumeration, value) || value < -2147483648LL || value > 0xFFFFFFFFLL)
            return false;
        const uint32_t v = uint32_t(value);
        std::memcpy(field, &v, 4);
        return true;
    }
    default: return false;
    }
}

// Parses "v, v, ..." into `count` consecutive fields of one type; at least one value, at most
// `count`. False names the value in `bad`.
bool StoreValues(uint8_t* base, VShaderFieldType_e type, int count, const char* text,
                 const VShaderEnum* enumeration, VString& bad, bool exact = false)
{
    VString tokens[KSF_MAX_SPLIT_TOKENS];
    const int n = VShaderFXLib::Helper_SplitVal(text, tokens, true, false);
    // With `exact` the lower bound rises from 1 to `count`. For a count of 4, two values pass
    // normally but fail when exact, and five fail either way.
    if (n < (exact ? count : 1) || n > count)
    {
        if (exact)
            bad.Format("%d values where %d are needed", n, count);
        else
            bad.Format("%d values where 1 to %d are allowed", n, count);
        return false;
    }
    // Fields are packed by type width, so the third F32 value lands at byte 8. Fields past the
    // last given value keep what they held, and values ahead of a bad one are already stored when
    // it fails.
    for (int i = 0; i < n; ++i)
        if (!StoreValue(base + size_t(i) * VShaderField_GetWidth(type), type, tokens[i].GetSafeStr(),
                        enumeration))
        {
            bad.Format("bad value '%s'", tokens[i].GetSafeStr());
            return false;
        }
    return true;
}

// Builds the key for the shader and effect name maps, which makes names unique and found
// regardless of case: "Sky" and "SKY" share one key. Just the ASCII letters are folded,
// independent of the locale.
std::string LowerName(const char* name)
{
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool VShaderFXLibParser::Fail(const char* format, ...)
{
    // Longer messages are cut to 399 characters by vsnprintf, which still terminates the text.
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text goes through "%s" because it may quote names from the input, and a percent
    // sign in one of those must not be taken as a format. The constant false result lets callers
    // write "return Fail(...)".
    KsfSetLastError(m_iLine, "%s", text);
    return false;
}

bool VShaderFXLibParser::NextLine()
{
    // Text that ends in a line feed gives no extra empty line, since the cursor is then already at
    // the end. A last line without a line feed is still returned.
    if (m_pPos >= m_pEnd)
        return false;
    const char* start = m_pPos;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', size_t(m_pEnd - start)));
    const char* end = lf ? lf : m_pEnd;
    m_pPos = lf ? lf + 1 : m_pEnd;
    ++m_iLine;
    // One carriage return before the line end is dropped, so both LF and CR LF files parse alike.
    if (end > start && end[-1] == '\r')
        --end;
    // Checked on the raw bytes, because the parsers work on C strings and would silently stop at a
    // zero byte.
    m_bZeroByte = std::memchr(start, '\0', size_t(end - start)) != nullptr;
    m_sLine = VString(start, size_t(end - start));
    return true;
}

bool VShaderFXLibParser::Run()
{
    while (NextLine())
    {
        const char* line = m_sLine.GetSafeStr();
        if (m_bZeroByte)
            return Fail("a line holds a zero byte");
        const char* p = SkipBlanks(line);
        // Blank and # lines are skipped inside shaders and effects too, and before the version
        // line. Program blocks are not affected, since ReadBlock takes them by byte count.
        if (!*p || *p == '#')
            continue;
        char keyword[32];
        const char* rest = TakeWord(p, keyword, sizeof(keyword));
        if (!rest)
            return Fail("unknown keyword");
        if (!m_bHeader)
        {
            if (std::strcmp(keyword, "ksf") != 0)
                return Fail("the file does not start with a \"ksf\" version line");
            if (!ParseHeader(rest))
                return false;
            m_bHeader = true;
            continue;
        }
        // An open item takes every keyword until its "end". Because "shader" and "effect" are
        // handled further down, neither can start inside another, and at most one of the two
        // pointers is set.
        if (m_pShader)
        {
            if (!ParseShaderLine(keyword, rest))
                return false;
            continue;
        }
        if (m_pEffect)
        {
            if (!ParseEffectLine(keyword, rest))
                return false;
            continue;
        }
        if (std::strcmp(keyword, "constant") == 0)
        {
            if (!ParseConstant(rest))
                return false;
        }
        else if (std::strcmp(keyword, "shader") == 0)
        {
            if (!*rest)
                return Fail("a shader needs a name");
            // The map stores the count before the append, which is the index the new shader will
            // have in m_Lib.m_Shaders. Fallback lines look it up later, so the order of that list
            // must not change.
            if (!m_ShaderNames.emplace(LowerName(rest), m_Lib.GetNumShaders()).second)
                return Fail("a second shader named '%s'", rest);
            // ParseEffectLine narrows shader indexes to int16_t; this limit keeps the highest
            // index at 32766.
            if (m_Lib.GetNumShaders() >= 32767)
                return Fail("more than 32767 shaders");
            m_pShader = new VSingleShader;
            if (!m_pShader)
                return Fail("out of memory");
            m_pShader->m_sName = rest;
            // The shader joins the library before its body is parsed. From here m_pShader is just
            // a second pointer to it, which "end" resets without deleting anything.
            m_Lib.m_Shaders.Append(m_pShader);
        }
        else if (std::strcmp(keyword, "effect") == 0)
        {
            if (!*rest)
                return Fail("an effect needs a name");
            if (!m_EffectNames.emplace(LowerName(rest), m_Lib.GetNumEffects()).second)
                return Fail("a second effect named '%s'", rest);
            m_pEffect = new VShaderEffect(&m_Lib, rest);
            if (!m_pEffect)
                return Fail("out of memory");
            m_Lib.m_Effects.Append(m_pEffect);
        }
        else
            return Fail("unknown keyword '%s'", keyword);
    }
    // Reached when the text held nothing but blank and # lines, or nothing at all.
    if (!m_bHeader)
        return Fail("the file does not start with a \"ksf\" version line");
    if (m_pShader)
        return Fail("shader '%s' has no \"end\"", m_pShader->GetName());
    if (m_pEffect)
        return Fail("effect '%s' has no \"end\"", m_pEffect->GetEffectName());
    return true;
}

// Reads "a.b.c.d platform". Each number goes through ParseInt64, so a hexadecimal part such as
// 0x10 is accepted as well.
bool VShaderFXLibParser::ParseHeader(const char* rest)
{
    char version[64];
    const char* platform = TakeWord(rest, version, sizeof(version));
    if (!platform || !*platform)
        return Fail("the version line needs four version numbers and a platform tag");
    const char* p = version;
    for (int i = 0; i < 4; ++i)
    {
        char number[16];
        size_t n = 0;
        // A part stops at 15 characters. A longer one then fails the separator test below, because
        // the next character is neither a dot nor the end.
        while (p[n] && p[n] != '.' && n < sizeof(number) - 1)
        {
            number[n] = p[n];
            ++n;
        }
        number[n] = '\0';
        int64_t value = 0;
        // The first three parts must be followed by a dot and the fourth by the end of the word,
        // so "1.2.3" and "1.2.3.4.5" are both refused.
        if (!ParseInt64(number, value) || value < 0 || value > 65535 || (i < 3 && p[n] != '.') ||
            (i == 3 && p[n] != '\0'))
            return Fail("bad version number '%s' (four numbers 0 to 65535 separated by dots)", version);
        m_Lib.m_iVersion[i] = uint16_t(value);
        p += n + (i < 3 ? 1 : 0);
    }
    m_Lib.m_sPlatform = platform;
    // Another platform tag is not a parse error; it just sets the flag, and the rest of the text
    // is still parsed.
    m_Lib.m_bWrongPlatform =
        (std::strcmp(platform, "any") == 0 || std::strcmp(platform, "linux-gl") == 0) ? 0 : 1;
    return true;
}

bool VShaderFXLibParser::ParseConstant(const char* rest)
{
    char regText[16];
    const char* after = TakeWord(rest, regText, sizeof(regText));
    int64_t reg = 0;
    if (!after || !ParseInt64(regText, reg) || reg < KSF_FIRST_GLOBAL_REGISTER ||
        reg >= KSF_FIRST_GLOBAL_REGISTER + KSF_NUM_GLOBAL_REGISTERS)
        return Fail("constant register '%s' is not 64 to 95", regText);
    const char* values = AfterEquals(after);
    if (!values)
        return Fail("constant %d needs \"= values\"", int(reg));
    const int index = int(reg) - KSF_FIRST_GLOBAL_REGISTER;
    // Values are gathered in a zeroed local first. Components left out become 0, so "= 1, 2" gives
    // 1, 2, 0, 0, and a bad value leaves the library's constant as it was.
    float vector[4] = {};
    VString bad;
    if (!StoreValues(reinterpret_cast<uint8_t*>(vector), VSHADERFIELD_F32, 4, values, nullptr, bad))
        return Fail("constant %d: %s", int(reg), bad.GetSafeStr());
    std::memcpy(m_Lib.m_Constants[index], vector, sizeof(vector));
    // Each register has one mask bit counted from the first register: with the first at 64,
    // register 66 has index 2 and sets bit value 4.
    m_Lib.m_iConstantMask |= 1u << index;
    return true;
}

// Takes `length` raw bytes from the cursor, which NextLine has left at the start of the line after
// the keyword. The bytes may contain line feeds and lines that look like keywords or comments.
bool VShaderFXLibParser::ReadBlock(const char* countText, VString& out)
{
    int64_t length = 0;
    if (!ParseInt64(countText, length) || length < 0)
        return Fail("bad program length '%s'", countText);
    // Compared with the bytes that remain before anything is read. The error still carries the
    // keyword's line number, since m_iLine has not moved yet.
    if (length > m_pEnd - m_pPos)
        return Fail("the program of %lld bytes runs past the end of the file",
                    static_cast<long long>(length));
    out = VString(m_pPos, size_t(length));
    ++m_iLine; // the block starts on the next line
    if (size_t(out.GetLength()) != size_t(length))
        return Fail("a program holds a zero byte");
    for (const char* p = m_pPos; p < m_pPos + length; ++p)
        if (*p == '\n')
            ++m_iLine;
    m_pPos += length;
    // The block ends with its own line end.
    if (m_pPos < m_pEnd && *m_pPos == '\r')
        ++m_pPos;
    // The line end is not part of the counted length, so even a program of length 0 needs one
    // unless the text ends there. Any other character here usually means the length is wrong.
    if (m_pPos < m_pEnd)
    {
        if (*m_pPos != '\n')
            return Fail("a program is not followed by a line end");
        ++m_pPos;
    }
    // m_iLine is the block's last line, which its line end closed: the next line counts itself.
    return true;
}

// Reads "alias code[:stage] value", where the code is a number or a table name and the value is
// the rest of the line, which may be empty.
bool VShaderFXLibParser::ParseParam(const char* rest)
{
    char alias[256];
    char codeText[64];
    const char* after = TakeWord(rest, alias, sizeof(alias));
    if (!after || !alias[0])
        return Fail("a parameter needs an alias and a code");
    const char* switchValue = TakeWord(after, codeText, sizeof(codeText));
    if (!switchValue || !codeText[0])
        return Fail("parameter '%s' needs a code", alias);
    // The colon is overwritten with a terminator, which splits the buffer in two: codeText then
    // holds the code alone and colon + 1 the stage.
    char* colon = std::strchr(codeText, ':');
    int stage = -1;
    if (colon)
    {
        *colon = '\0';
        int64_t s = 0;
        if (!ParseInt64(colon + 1, s) || s < 0 || s >= SHADER_MAX_STAGES)
            return Fail("parameter '%s': stage '%s' is not 0 to 7", alias, colon + 1);
        stage = int(s);
    }
    uint32_t code = 0;
    int64_t number = 0;
    if (ParseInt64(codeText, number))
        code = uint32_t(number);
    else
    {
        // Pass names are searched before stage names, so a name present in both gives the pass
        // code. A row whose code is 0 is reported as unknown.
        const VShaderCodeInfo_t* row = VShaderCodeTable_FindName(codeText, false);
        if (!row)
            row = VShaderCodeTable_FindName(codeText, true);
        if (!row || row->m_iCode == 0)
            return Fail("parameter '%s': unknown code '%s'", alias, codeText);
        code = row->m_iCode;
    }
    if (stage >= 0)
    {
        // A stage can be added just to codes with 2 in the top four bits and an empty low byte,
        // because the stage is ORed into that byte: 0x20000100 with ":3" becomes 0x20000103.
        // Without a colon the code stays as it is, the same as ":0".
        if ((code & 0xF0000000u) != 0x20000000u || (code & 0xFFu) != 0)
            return Fail("parameter '%s': a stage is given for a code that is no stage code", alias);
        code |= uint32_t(stage);
    }
    if (!m_pShader->m_Params.Add(code, alias, switchValue))
        return Fail("out of memory");
    return true;
}

bool VShaderFXLibParser::ParseCombiner(const char* rest)
{
    CombinerSetup_t& setup = m_pShader->m_CombinerSetup;
    char field[32];
    const char* after = TakeWord(rest, field, sizeof(field));
    if (!after)
        return Fail("unknown combiner field");
    VString bad;
    // Appends one record made of `values` consecutive fields of one type, so the record structure
    // must begin with exactly that layout. Each line adds a record, and the count selects the
    // slot.
    auto records = [&](int16_t& count, void* array, size_t recordSize, VShaderFieldType_e type,
                       int values) -> bool
    {
        const char* text = AfterEquals(after);
        if (!text)
            return Fail("combiner %s needs \"= values\"", field);
        if (count >= COMBINER_MAX_RECORDS)
            return Fail("more than %d combiner %s records", COMBINER_MAX_RECORDS, field);
        uint8_t* record = static_cast<uint8_t*>(array) + size_t(count) * recordSize;
        if (!StoreValues(record, type, values, text, nullptr, bad, true))
            return Fail("combiner %s: %s", field, bad.GetSafeStr());
        // Counted after all values are stored, so a failed line never adds a half-filled record to
        // the count.
        ++count;
        return true;
    };
    if (std::strcmp(field, "GeneralCombiners") == 0 || std::strcmp(field, "PerStageConstants") == 0)
    {
        const char* text = AfterEquals(after);
        int64_t value = 0;
        if (!text || !ParseInt64(text, value) || value < 0 || value > 8)
            return Fail("combiner %s needs \"= n\" with n from 0 to 8", field);
        // The two names differ in their first letter. PerStageConstants accepts the same 0 to 8
        // but is reduced to 0 or 1.
        if (field[0] == 'G')
            setup.m_iGeneralCombiners = int16_t(value);
        else
            setup.m_bPerStageConstants = uint8_t(value != 0);
        return true;
    }
    if (std::strcmp(field, "Constant0") == 0 || std::strcmp(field, "Constant1") == 0)
    {
        char stageText[16];
        const char* values = TakeWord(after, stageText, sizeof(stageText));
        int64_t stage = 0;
        if (!values || !ParseInt64(stageText, stage) || stage < 0 || stage > 7)
            return Fail("combiner %s needs a stage 0 to 7", field);
        values = AfterEquals(values);
        // Character 8 is the final digit of "Constant0" or "Constant1". Values go straight into
        // the setup, so components left out keep their earlier content, unlike the global
        // constants, where they become 0.
        float* target = field[8] == '0' ? setup.m_Constant0[stage] : setup.m_Constant1[stage];
        if (!values ||
            !StoreValues(reinterpret_cast<uint8_t*>(target), VSHADERFIELD_F32, 4, values, nullptr, bad))
            return Fail("combiner %s: %s", field, values ? bad.GetSafeStr() : "needs \"= values\"");
        return true;
    }
    if (std::strcmp(field, "Input") == 0)
        return records(setup.m_iNumInputs, setup.m_Inputs, sizeof(CombinerInput_t), VSHADERFIELD_U32, 6);
    if (std::strcmp(field, "Output") == 0)
    {
        // Seven words, then three bytes.
        const char* text = AfterEquals(after);
        if (!text)
            return Fail("combiner Output needs \"= values\"");
        if (setup.m_iNumOutputs >= COMBINER_MAX_RECORDS)
            return Fail("more than %d combiner Output records", COMBINER_MAX_RECORDS);
        VString tokens[KSF_MAX_SPLIT_TOKENS];
        if (VShaderFXLib::Helper_SplitVal(text, tokens, true, false) != 10)
            return Fail("combiner Output needs 10 values");
        CombinerOutput_t& out = setup.m_Outputs[setup.m_iNumOutputs];
        // Output mixes widths, so it can't use the shared `records` path. These arrays fix the
        // order of the values on the line: tokens 0 to 6 go to the words and 7 to 9 to the bytes.
        uint32_t* words[7] = {&out.m_iStage,     &out.m_iPortion, &out.m_iABOutput, &out.m_iCDOutput,
                              &out.m_iSumOutput, &out.m_iScale,   &out.m_iBias};
        for (int i = 0; i < 7; ++i)
            if (!StoreValue(reinterpret_cast<uint8_t*>(words[i]), VSHADERFIELD_U32, tokens[i].GetSafeStr(),
                            nullptr))
                return Fail("combiner Output: bad value '%s'", tokens[i].GetSafeStr());
        uint8_t* bytes[3] = {&out.m_bABDotProduct, &out.m_bCDDotProduct, &out.m_bMuxSum};
        for (int i = 0; i < 3; ++i)
            if (!StoreValue(bytes[i], VSHADERFIELD_U8, tokens[7 + i].GetSafeStr(), nullptr))
                return Fail("combiner Output: bad value '%s'", tokens[7 + i].GetSafeStr());
        ++setup.m_iNumOutputs;
        return true;
    }
    if (std::strcmp(field, "FinalInput") == 0)
        return records(setup.m_iNumFinalInputs, setup.m_FinalInputs, sizeof(CombinerFinalInput_t),
                       VSHADERFIELD_U32, 4);
    return Fail("unknown combiner field '%s'", field);
}

bool VShaderFXLibParser::ParseTextureShader(const char* rest)
{
    char stageText[16];
    char field[32];
    const char* after = TakeWord(rest, stageText, sizeof(stageText));
    int64_t stage = 0;
    if (!after || !ParseInt64(stageText, stage) || stage < 0 || stage > 7)
        return Fail("tsstage needs a stage 0 to 7");
    after = TakeWord(after, field, sizeof(field));
    if (!after)
        return Fail("unknown texture-shader field");
    // The table row supplies name, offset, type, count and enumeration, so a new field needs a
    // table row and no change here. Names must match exactly, including case.
    for (int i = 0; i < VShaderTextureShaderFields_GetCount(); ++i)
    {
        const VShaderSetupField_t& f = *VShaderTextureShaderFields_Get(i);
        if (std::strcmp(f.m_szName, field) == 0)
        {
            const char* values = AfterEquals(after);
            VString bad;
            uint8_t* base =
                reinterpret_cast<uint8_t*>(&m_pShader->m_TextureShaderSetup.m_Stages[stage]) + f.m_iOffset;
            if (!values || !StoreValues(base, f.m_eType, f.m_iCount, values, f.m_pEnum, bad))
                return Fail("tsstage %s: %s", field, values ? bad.GetSafeStr() : "needs \"= values\"");
            return true;
        }
    }
    return Fail("unknown texture-shader field '%s'", field);
}

bool VShaderFXLibParser::ParseShaderLine(const char* keyword, const char* rest)
{
    VSingleShader& shader = *m_pShader;
    if (std::strcmp(keyword, "end") == 0)
    {
        // Closes the shader; it remains in the library and the following lines are top-level
        // again.
        m_pShader = nullptr;
        return true;
    }
    if (std::strcmp(keyword, "field") == 0 || std::strcmp(keyword, "stage") == 0)
    {
        const bool isStage = keyword[0] == 's';
        int64_t stage = 0;
        const char* p = rest;
        if (isStage)
        {
            char stageText[16];
            p = TakeWord(p, stageText, sizeof(stageText));
            if (!p || !ParseInt64(stageText, stage) || stage < 0 || stage >= SHADER_MAX_STAGES)
                return Fail("stage number is not 0 to 7");
        }
        char name[64];
        p = TakeWord(p, name, sizeof(name));
        const VShaderCodeInfo_t* row = p ? VShaderCodeTable_FindName(name, isStage) : nullptr;
        // A row with a negative offset has no place in the template and is treated as unknown. The
        // name is printed only if it fit the buffer, since otherwise `name` was never filled.
        if (!row || row->m_iOffset < 0)
            return Fail("unknown %s field '%s'", isStage ? "stage" : "pass", p ? name : "");
        const char* values = AfterEquals(p);
        if (!values)
            return Fail("field %s needs \"= values\"", name);
        // Row offsets count from the start of one stage for "stage" lines and from the start of
        // the whole template for "field" lines, so the base must match the flag used in the
        // lookup.
        uint8_t* base = isStage ? reinterpret_cast<uint8_t*>(&shader.m_Template.m_Stages[stage])
                                : reinterpret_cast<uint8_t*>(&shader.m_Template);
        VString bad;
        if (!StoreValues(base + row->m_iOffset, row->m_eFieldType, row->m_iFieldCount, values, row->m_pEnum,
                         bad))
            return Fail("field %s: %s", name, bad.GetSafeStr());
        return true;
    }
    if (std::strcmp(keyword, "texture") == 0)
    {
        char stageText[16];
        const char* p = TakeWord(rest, stageText, sizeof(stageText));
        int64_t stage = 0;
        if (!p || !ParseInt64(stageText, stage) || stage < 0 || stage >= SHADER_MAX_STAGES)
            return Fail("texture stage is not 0 to 7");
        const char* expression = AfterEquals(p);
        if (!expression)
            return Fail("texture %d needs \"= expression\"", int(stage));
        shader.m_sStageTexture[stage] = expression;
        return true;
    }
    if (std::strcmp(keyword, "vertexprogram") == 0 || std::strcmp(keyword, "fragmentprogram") == 0)
    {
        const bool vertex = keyword[0] == 'v';
        char syntaxName[32];
        char length[32];
        const char* p = TakeWord(rest, syntaxName, sizeof(syntaxName));
        p = p ? TakeWord(p, length, sizeof(length)) : nullptr;
        // Text after the length is refused. A missing length passes this test as an empty word and
        // is then refused by ReadBlock.
        if (!p || *p)
            return Fail("%s needs a syntax name and a length", keyword);
        int syntax = 0;
        const VShaderEnum& names = vertex ? VShaderFXLib::g_vp_syntax : VShaderFXLib::g_fs_syntax;
        // The syntax must be given by name; numbers are not tried here, unlike in enumerated
        // fields.
        if (!names.GetEnumFromName(syntaxName, syntax))
            return Fail("unknown %s program syntax '%s'", vertex ? "vertex" : "fragment", syntaxName);
        if (vertex)
        {
            shader.m_iVertexSyntax = syntax;
            shader.m_bHasVertexProgram = 1;
            return ReadBlock(length, shader.m_sVertexSource);
        }
        shader.m_iFragmentSyntax = syntax;
        shader.m_bHasFragmentProgram = 1;
        return ReadBlock(length, shader.m_sFragmentSource);
    }
    if (std::strcmp(keyword, "altvertexprogram") == 0)
    {
        char length[32];
        const char* p = TakeWord(rest, length, sizeof(length));
        if (!p || *p)
            return Fail("altvertexprogram needs a length");
        return ReadBlock(length, shader.m_sVertexSourceAlt);
    }
    if (std::strcmp(keyword, "noalternative") == 0)
    {
        shader.m_bNoAlternative = 1;
        return true;
    }
    if (std::strcmp(keyword, "combiners") == 0)
    {
        // The flag comes from this line alone: "combiner" lines fill the setup without setting it.
        // The "textureshader" and "tsstage" lines work the same way.
        shader.m_bHasCombiners = 1;
        return true;
    }
    if (std::strcmp(keyword, "combiner") == 0)
        return ParseCombiner(rest);
    if (std::strcmp(keyword, "textureshader") == 0)
    {
        shader.m_bHasTextureShader = 1;
        return true;
    }
    if (std::strcmp(keyword, "tsstage") == 0)
        return ParseTextureShader(rest);
    // These keywords store the rest of the line unparsed, and a repeated line replaces the earlier
    // text. An empty rest is accepted.
    if (std::strcmp(keyword, "pertick") == 0)
        shader.m_sPerTickCallback = rest;
    else if (std::strcmp(keyword, "perprimitive") == 0)
        shader.m_sPerPrimitiveCallback = rest;
    else if (std::strcmp(keyword, "perrenderscene") == 0)
        shader.m_sPerRenderSceneCallback = rest;
    else if (std::strcmp(keyword, "light") == 0)
        shader.m_sLightSourceRef = rest;
    else if (std::strcmp(keyword, "exclude") == 0)
        shader.m_sExclusionTags = rest;
    else if (std::strcmp(keyword, "param") == 0)
        return ParseParam(rest);
    else
        return Fail("unknown keyword '%s' in shader '%s'", keyword, shader.GetName());
    return true;
}

bool VShaderFXLibParser::ParseEffectLine(const char* keyword, const char* rest)
{
    if (std::strcmp(keyword, "end") == 0)
    {
        m_pEffect = nullptr;
        return true;
    }
    if (std::strcmp(keyword, "fallback") != 0)
        return Fail("unknown keyword '%s' in effect '%s'", keyword, m_pEffect->GetEffectName());
    // Each "fallback" line adds a separate fallback to the effect, in file order. A line without
    // names gives one with no shaders.
    VEffectFallback* fallback = m_pEffect->AddFallback();
    if (!fallback)
        return Fail("out of memory");
    // Names are split here rather than through Helper_SplitVal: a fallback may list up to 256.
    const char* p = rest;
    int count = 0;
    // Splits at commas and trims blanks on both sides, so "a , b" gives "a" and "b". A comma at
    // the very end adds no name, but an empty name between commas fails, since Run never registers
    // an empty shader name.
    while (*p)
    {
        const char* comma = std::strchr(p, ',');
        const char* end = comma ? comma : p + std::strlen(p);
        const char* from = SkipBlanks(p);
        const char* to = end;
        while (to > from && IsBlank(to[-1]))
            --to;
        VString name(from, size_t(to - from));
        const auto found = m_ShaderNames.find(LowerName(name.GetSafeStr()));
        const int index = found == m_ShaderNames.end() ? -1 : found->second;
        // Shaders enter the map when their "shader" line is read, so an effect can name just those
        // that come before it in the text.
        if (index < 0)
            return Fail("effect '%s' names no shader '%s'", m_pEffect->GetEffectName(), name.GetSafeStr());
        if (++count > KSF_MAX_FALLBACK_SHADERS)
            return Fail("a fallback of more than %d shaders", KSF_MAX_FALLBACK_SHADERS);
        if (!fallback->AddShaderIndex(int16_t(index)))
            return Fail("out of memory");
        p = comma ? comma + 1 : end;
    }
    return true;
}
