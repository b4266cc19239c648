// Serves the world load: reading the world file.
// World file front end: tokenizer, header lines, comments and the dispatch of records.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace
{
// One tokenizer per process: the world file being read.
struct WorldTokenizer
{
    IVFileInStream* m_pStream = nullptr;
    int32_t m_iBytes = 0;     // bytes in the buffer
    int32_t m_iPos = 0;       // read position in the buffer (g_Cursor holds it between calls)
    bool m_bEndOfData = true; // the stream is used up (or there is none)
    int m_iLine = 1;          // line of the next character
    bool m_bAfterCR = false;  // the last line end was a carriage return (a line feed follows it)
    int m_iFieldLine = 1;     // line on which the last field started
    bool m_bEndedRecord = true;
    bool m_bFieldCut = false;    // the last field was longer than WORLD_FIELD_MAX
    bool m_bReadPastEnd = false; // the last field was asked for after the end of the data
    char m_szField[WORLD_FIELD_MAX + 1] = {};
    const char* m_pFieldEnd = nullptr; // end of the last field, blanks cut
};

WorldTokenizer g_Tokenizer;
// The table counts as the header gave them (the tables' own counts grow by their extra slots).
uint32_t g_HeaderCounts[WTC_COUNT];
// Sixteen bytes more than a read fills: the field scan reads whole blocks, and the data is
// followed by a terminator.
uint8_t g_WorldReadBuffer[WORLD_READ_BUFFER_SIZE + 16];

using worldfile_detail::g_Cursor;

// The read position as the inline readers left it.
[[gnu::always_inline]] inline void TakeCursor()
{
    g_Tokenizer.m_iPos = int32_t(reinterpret_cast<const uint8_t*>(g_Cursor.m_pNext) - g_WorldReadBuffer);
}

// Hands the read position to the inline readers, and lets them take fields only while taking one
// changes nothing but the position: the last field ended in a comma on the line it began on.
[[gnu::always_inline]] inline void GiveCursor()
{
    const WorldTokenizer& t = g_Tokenizer;
    g_Cursor.m_pNext = reinterpret_cast<const char*>(g_WorldReadBuffer + t.m_iPos);
    const bool commaState = !t.m_bEndedRecord && !t.m_bFieldCut && !t.m_bReadPastEnd && !t.m_bAfterCR &&
                            t.m_iFieldLine == t.m_iLine;
    g_Cursor.m_pInlineEnd =
        commaState ? reinterpret_cast<const char*>(g_WorldReadBuffer + t.m_iBytes) : nullptr;
}

void FillWorldFileBuffer()
{
    WorldTokenizer& t = g_Tokenizer;
    t.m_iPos = 0;
    t.m_iBytes = 0;
    if (t.m_pStream && !t.m_bEndOfData)
    {
        size_t read = t.m_pStream->Read(g_WorldReadBuffer, WORLD_READ_BUFFER_SIZE);
        if (read < WORLD_READ_BUFFER_SIZE)
            t.m_bEndOfData = true;
        t.m_iBytes = int32_t(read > WORLD_READ_BUFFER_SIZE ? WORLD_READ_BUFFER_SIZE : read);
    }
    // The inline readers stop at it.
    g_WorldReadBuffer[t.m_iBytes] = '\0';
}

const char* LoadName()
{
    return g_WorldLoad.m_szFileName[0] ? g_WorldLoad.m_szFileName : "world file";
}

bool IsSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(unsigned char c)
{
    return unsigned(c - '0') < 10u;
}

// The characters a field run stops at: outside quotes the separators, the line ends and the quote;
// inside quotes the quote and the line ends (which still count lines).
struct StopTable
{
    bool m_bStops[256] = {};
    constexpr StopTable(bool comma)
    {
        m_bStops[uint8_t('"')] = m_bStops[uint8_t('\r')] = m_bStops[uint8_t('\n')] = true;
        m_bStops[uint8_t(',')] = comma;
    }
};
constexpr StopTable kFieldStopTable(true), kQuotedStopTable(false);
constexpr const bool* kFieldStops = kFieldStopTable.m_bStops;
constexpr const bool* kQuotedStops = kQuotedStopTable.m_bStops;

#if defined(__SSE2__)
// Bit i set where p[i] is a comma, a line end or a quote.
unsigned StopMask(const uint8_t* p)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    return unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(is(','), is('\r')), _mm_or_si128(is('\n'), is('"')))));
}
#endif

// The first comma, line end or quote from p, or end when there is none before it. Reads whole
// blocks of 16 bytes, up to 15 past end (the buffer has room for them).
const uint8_t* FindFieldStop(const uint8_t* p, const uint8_t* end)
{
#if defined(__SSE2__)
    for (; p < end; p += 16)
        if (const unsigned mask = StopMask(p))
        {
            const uint8_t* stop = p + std::countr_zero(mask);
            return stop < end ? stop : end;
        }
    return end;
#else
    while (p < end && !kFieldStops[*p])
        ++p;
    return p;
#endif
}
} // namespace

namespace worldfile_detail
{
WorldCursor g_Cursor = {reinterpret_cast<const char*>(g_WorldReadBuffer), nullptr};
} // namespace worldfile_detail

// ---------------------------------------------------------------------------------------------
// Tokenizer

bool OpenWorldFile(const char* path)
{
    if (g_Tokenizer.m_pStream)
        return false;
    IVFileInStream* stream = Quelta::File.Open(path);
    if (!stream)
    {
        g_Tokenizer.m_bEndOfData = true;
        return false;
    }
    return OpenWorldStream(stream);
}

bool OpenWorldStream(IVFileInStream* stream)
{
    WorldTokenizer& t = g_Tokenizer;
    if (t.m_pStream)
    {
        if (stream)
            stream->Close();
        return false;
    }
    t.m_pStream = stream;
    t.m_iBytes = 0;
    t.m_iPos = 0;
    t.m_bEndOfData = stream == nullptr;
    t.m_iLine = 1;
    t.m_bAfterCR = false;
    t.m_iFieldLine = 1;
    t.m_bEndedRecord = true;
    t.m_bFieldCut = false;
    t.m_bReadPastEnd = false;
    t.m_szField[0] = '\0';
    t.m_pFieldEnd = t.m_szField;
    g_WorldReadBuffer[0] = '\0';
    GiveCursor();
    return stream != nullptr;
}

void CloseWorldFile()
{
    WorldTokenizer& t = g_Tokenizer;
    if (t.m_pStream)
        t.m_pStream->Close();
    t.m_pStream = nullptr;
    t.m_iBytes = 0;
    t.m_iPos = 0;
    t.m_bEndOfData = true;
    g_WorldReadBuffer[0] = '\0';
    GiveCursor();
}

bool IsWorldFileAtEnd()
{
    TakeCursor();
    const WorldTokenizer& t = g_Tokenizer;
    return t.m_bEndOfData && t.m_iPos >= t.m_iBytes;
}

int GetWorldFieldLine()
{
    return g_Tokenizer.m_iFieldLine;
}

bool WasWorldFieldCut()
{
    return g_Tokenizer.m_bFieldCut;
}

bool DidWorldFieldEndRecord()
{
    return g_Tokenizer.m_bEndedRecord;
}

namespace
{
[[gnu::always_inline]] inline void BeginWorldField()
{
    WorldTokenizer& t = g_Tokenizer;
    t.m_iFieldLine = t.m_iLine;
    // A field asked for when the data is used up, unless a comma before it promised one.
    t.m_bReadPastEnd = t.m_bEndedRecord && t.m_bEndOfData && t.m_iPos >= t.m_iBytes;
}

// Most fields lie whole in the buffer before their comma or line end: the separator is replaced
// by the terminator and the field is left where it lies (start, length), the position moved past
// it and its line end counted. False, with nothing changed, for a field that is quoted, longer
// than WORLD_FIELD_MAX or runs to the end of the buffer.
[[gnu::always_inline]] inline bool TakeFieldInBuffer(uint8_t*& start, int& length, bool& endedByComma)
{
    WorldTokenizer& t = g_Tokenizer;
    if (t.m_iPos >= t.m_iBytes)
        return false;
    start = g_WorldReadBuffer + t.m_iPos;
    uint8_t* const end = g_WorldReadBuffer + t.m_iBytes;
    uint8_t* const stop = const_cast<uint8_t*>(FindFieldStop(start, end));
    if (stop == end || *stop == '"' || stop - start > WORLD_FIELD_MAX)
        return false;
    const uint8_t c = *stop;
    *stop = '\0';
    length = int(stop - start);
    t.m_iPos = int32_t(stop + 1 - g_WorldReadBuffer);
    endedByComma = c == ',';
    if (c == '\r')
    {
        ++t.m_iLine;
        t.m_bAfterCR = true;
    }
    else
    {
        if (c == '\n' && (stop != start || !t.m_bAfterCR))
            ++t.m_iLine;
        t.m_bAfterCR = false;
    }
    return true;
}

// The field of `length` characters at `field` (terminated) is complete: the record flags, the
// warning for a cut field, and the blanks trimmed.
const char* FinishWorldField(char* field, int length, bool cut, bool endedByComma, int* endOfRecord)
{
    WorldTokenizer& t = g_Tokenizer;
    t.m_bEndedRecord = !endedByComma;
    t.m_bFieldCut = cut;
    if (endOfRecord)
        *endOfRecord = endedByComma ? 0 : 1;
    if (cut)
        Quelta::Error.Warning("%s, line %i: a field longer than %i characters was cut to its first %i",
                              LoadName(), t.m_iFieldLine, WORLD_FIELD_MAX, WORLD_FIELD_MAX);
    while (length > 0 && field[length - 1] == ' ')
        field[--length] = '\0';
    const char* start = field;
    while (*start == ' ')
        ++start;
    t.m_pFieldEnd = field + length;
    GiveCursor();
    return start;
}
} // namespace

const char* ReadWorldField(int* endOfRecord)
{
    WorldTokenizer& t = g_Tokenizer;
    TakeCursor();
    bool endedByComma = false;
    BeginWorldField();
    uint8_t* inBuffer = nullptr;
    int inBufferLength = 0;
    if (TakeFieldInBuffer(inBuffer, inBufferLength, endedByComma))
        return FinishWorldField(reinterpret_cast<char*>(inBuffer), inBufferLength, false, endedByComma,
                                endOfRecord);

    char* field = t.m_szField;
    int length = 0;
    bool cut = false;
    bool quoted = false;
    for (;;)
    {
        if (t.m_iPos >= t.m_iBytes)
        {
            FillWorldFileBuffer();
            if (t.m_iBytes == 0)
                break; // end of the data ends the field, also inside quotes
        }
        // A run of ordinary characters is copied at once; the loop below sees only the characters
        // that end a field, count a line or switch quoting.
        const uint8_t* run = g_WorldReadBuffer + t.m_iPos;
        const uint8_t* const end = g_WorldReadBuffer + t.m_iBytes;
        const uint8_t* stop = run;
        const bool* const stops = quoted ? kQuotedStops : kFieldStops;
        while (stop < end && !stops[*stop])
            ++stop;
        if (stop != run)
        {
            const int count = int(stop - run);
            const int room = WORLD_FIELD_MAX - length;
            const int taken = count < room ? count : room;
            std::memcpy(field + length, run, size_t(taken));
            length += taken;
            cut = cut || taken < count;
            t.m_iPos += count;
            t.m_bAfterCR = false;
            continue;
        }
        char c = char(g_WorldReadBuffer[t.m_iPos++]);
        if (c == '\n')
        {
            if (!t.m_bAfterCR)
                ++t.m_iLine;
            t.m_bAfterCR = false;
            if (!quoted)
                break;
        }
        else if (c == '\r')
        {
            ++t.m_iLine;
            t.m_bAfterCR = true;
            if (!quoted)
                break;
        }
        else
        {
            t.m_bAfterCR = false;
            if (c == '"')
            {
                quoted = !quoted;
                continue;
            }
            if (c == ',' && !quoted)
            {
                endedByComma = true;
                break;
            }
        }
        if (length < WORLD_FIELD_MAX)
            field[length++] = c;
        else
            cut = true;
    }
    field[length] = '\0';
    return FinishWorldField(field, length, cut, endedByComma, endOfRecord);
}

namespace
{
// In the state GiveCursor lets the inline readers take fields in, the field from the read position
// to `stop`, a line end in the data, holding no separator, is complete: as TakeFieldInBuffer and
// FinishWorldField would leave it (blanks need no trimming for numbers and skipped fields).
void EndFieldAtLineEnd(const char* stop)
{
    WorldTokenizer& t = g_Tokenizer;
    t.m_iPos = int32_t(reinterpret_cast<const uint8_t*>(stop) + 1 - g_WorldReadBuffer);
    // In that state the last line end was no carriage return: a line feed counts a line too.
    ++t.m_iLine;
    t.m_bAfterCR = *stop == '\r';
    t.m_bEndedRecord = true;
    t.m_pFieldEnd = stop;
    GiveCursor();
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// A number field the inline readers leave: a plain number at the end of its line is taken here,
// anything else as a field (blanks need no trimming: the number parsers skip leading ones and stop
// at trailing ones).
template <class T, bool (*ParsePlain)(const char*, const char*&, T&), T (*Parse)(const char*, const char*)>
T ReadNumberField()
{
    const char* const p = g_Cursor.m_pNext;
    const char* end;
    T value;
    if (p < g_Cursor.m_pInlineEnd && ParsePlain(p, end, value) && end < g_Cursor.m_pInlineEnd &&
        IsLineEnd(*end))
    {
        EndFieldAtLineEnd(end);
        return value;
    }
    const char* field = ReadWorldField();
    return Parse(field, g_Tokenizer.m_pFieldEnd);
}

// Passes over up to `count` fields that lie whole in the buffer, are shorter than the cut and hold
// no quote, the last of them ended by a comma or a line end; returns how many it passed. Only in
// the state GiveCursor lets the inline readers take fields in, where passing a field that ends in
// a comma changes nothing but the position.
int SkipFieldsInBuffer(int count)
{
    if (!g_Cursor.m_pInlineEnd)
        return 0;
    WorldTokenizer& t = g_Tokenizer;
    const uint8_t* const end = g_WorldReadBuffer + t.m_iBytes;
    const uint8_t* fieldStart = g_WorldReadBuffer + t.m_iPos;
    int passed = 0;
    while (passed < count)
    {
        const uint8_t* const stop = FindFieldStop(fieldStart, end);
        if (stop == end || *stop == '"' || stop - fieldStart > WORLD_FIELD_MAX)
            break; // that field is left to the tokenizer
        ++passed;
        if (*stop != ',')
        {
            EndFieldAtLineEnd(reinterpret_cast<const char*>(stop));
            return passed;
        }
        fieldStart = stop + 1;
    }
    t.m_iPos = int32_t(fieldStart - g_WorldReadBuffer);
    GiveCursor();
    return passed;
}
} // namespace

namespace worldfile_detail
{
int ReadIntField()
{
    return ReadNumberField<int, ParsePlainInt, ParseWorldInt>();
}

double ReadRealField()
{
    return ReadNumberField<double, ParsePlainReal, ParseWorldReal>();
}

void SkipFields(int count)
{
    TakeCursor();
    count -= SkipFieldsInBuffer(count);
    for (int i = 0; i < count; ++i)
        ReadWorldField();
}
} // namespace worldfile_detail

namespace
{
// The empty field of the line feed after a carriage return, passed over as ReadWorldField would
// read it; false when the next character is not that line feed.
// The field in the buffer that ends at `stop` (its separator, overwritten with the terminator) is
// taken on the current line, as ReadWorldField takes a field in place.
void TakeFieldEndingAt(uint8_t* stop, bool endedRecord)
{
    WorldTokenizer& t = g_Tokenizer;
    *stop = '\0';
    t.m_iPos = int32_t(stop + 1 - g_WorldReadBuffer);
    t.m_iFieldLine = t.m_iLine;
    t.m_bReadPastEnd = false;
    t.m_bAfterCR = false;
    t.m_bEndedRecord = endedRecord;
    t.m_bFieldCut = false;
    t.m_pFieldEnd = reinterpret_cast<const char*>(stop);
    GiveCursor();
}

bool PassLineFeedAfterCR()
{
    WorldTokenizer& t = g_Tokenizer;
    TakeCursor();
    if (!t.m_bAfterCR || t.m_iPos >= t.m_iBytes || g_WorldReadBuffer[t.m_iPos] != '\n')
        return false;
    TakeFieldEndingAt(g_WorldReadBuffer + t.m_iPos, true);
    return true;
}

// The next field when it lies whole in the buffer before a comma, holds no quote and is not
// longer than WORLD_FIELD_MAX: its start (the field is not taken) and its length; null otherwise.
const char* PeekCommaField(size_t& length)
{
    WorldTokenizer& t = g_Tokenizer;
    TakeCursor();
    if (t.m_iPos >= t.m_iBytes)
        return nullptr;
    const uint8_t* const start = g_WorldReadBuffer + t.m_iPos;
    const uint8_t* const end = g_WorldReadBuffer + t.m_iBytes;
    const uint8_t* const stop = FindFieldStop(start, end);
    if (stop == end || *stop != ',' || stop - start > WORLD_FIELD_MAX)
        return nullptr;
    length = size_t(stop - start);
    return reinterpret_cast<const char*>(start);
}

// Takes the field PeekCommaField found, as ReadWorldField would take it (it holds no blanks to
// trim).
void TakePeekedField(size_t length)
{
    TakeFieldEndingAt(g_WorldReadBuffer + g_Tokenizer.m_iPos + length, false);
}
} // namespace

bool DidWorldReadPastEnd()
{
    return g_Tokenizer.m_bReadPastEnd;
}

void SkipWorldRecord()
{
    int end = DidWorldFieldEndRecord() ? 1 : 0;
    while (!end && !IsWorldFileAtEnd())
        ReadWorldField(&end);
}

// ---------------------------------------------------------------------------------------------
// Numbers

namespace
{
// Saturating accumulation of the digits at p into value (at most limit); p ends after the digits.
uint64_t AccumulateSaturating(const unsigned char*& p, const unsigned char* end, uint64_t value,
                              uint64_t limit)
{
    for (; p < end && IsDigit(*p); ++p)
    {
        const uint64_t digit = uint64_t(*p - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return value;
}

// The C library's reading of the text at p (as strtod in the C locale), for what the fast path
// leaves: hexadecimal, infinity, NaN, long mantissas and large exponents.
double ParseRealSlow(const char* p, const char* end)
{
    const char* number = p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
    }
    double value = 0.0;
    std::from_chars_result result;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        result = std::from_chars(p + 2, end, value, std::chars_format::hex);
    else
        result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        return std::strtod(number, nullptr);
    if (result.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}
} // namespace

int ParseWorldInt(const char* field, const char* end)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    const unsigned char* const stop = reinterpret_cast<const unsigned char*>(end);
    while (p < stop && IsSpace(*p))
        ++p;
    bool negative = false;
    if (p < stop && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Eighteen digits cannot overflow 64 bits; longer numbers saturate as strtol does.
    uint64_t value = 0;
    const unsigned char* const fast = stop - p > 18 ? p + 18 : stop;
    for (; p < fast && IsDigit(*p); ++p)
        value = value * 10 + uint64_t(*p - '0');
    if (p < stop && IsDigit(*p))
        value = AccumulateSaturating(p, stop, value, uint64_t(INT64_MAX) + (negative ? 1 : 0));
    // As the C library does on 64-bit systems: the long result truncated to int.
    uint64_t bits = negative ? uint64_t(0) - value : value;
    return int32_t(uint32_t(bits));
}

double ParseWorldReal(const char* field, const char* end)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    const unsigned char* const stop = reinterpret_cast<const unsigned char*>(end);
    while (p < stop && IsSpace(*p))
        ++p;
    const char* const number = reinterpret_cast<const char*>(p);
    bool negative = false;
    if (p < stop && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    // Fast path: at most 19 digits and a small power of ten. A mantissa below 2^53 and a power of
    // ten up to 1e22 are both exact doubles, so one multiplication or division rounds once, to
    // the same value the C library reads.
    uint64_t mantissa = 0;
    int digits = 0, fractionDigits = 0;
    for (; p < stop && IsDigit(*p); ++p, ++digits)
        mantissa = mantissa * 10 + uint64_t(*p - '0');
    if (p == stop && digits > 0 && digits <= 15)
    {
        // An integer of up to 15 digits: exact as a double.
        const double value = double(mantissa);
        return negative ? -value : value;
    }
    if (p < stop && *p == '.')
        for (++p; p < stop && IsDigit(*p); ++p, ++digits, ++fractionDigits)
            mantissa = mantissa * 10 + uint64_t(*p - '0');
    if (digits == 0 || digits > 19 || (p < stop && (*p == 'x' || *p == 'X')))
        return ParseRealSlow(number, end);
    int exponent = 0;
    if (p < stop && (*p == 'e' || *p == 'E'))
    {
        const unsigned char* q = p + 1;
        bool negativeExponent = false;
        if (q < stop && (*q == '+' || *q == '-'))
            negativeExponent = *q++ == '-';
        if (q < stop && IsDigit(*q))
        {
            for (; q < stop && IsDigit(*q) && exponent < 10000; ++q)
                exponent = exponent * 10 + (*q - '0');
            if (q < stop && IsDigit(*q))
                return ParseRealSlow(number, end);
            if (negativeExponent)
                exponent = -exponent;
        }
    }
    const int power = exponent - fractionDigits;
    if (mantissa > (uint64_t(1) << 53) || power < -22 || power > 22)
        return ParseRealSlow(number, end);
    double value = double(mantissa);
    value = power < 0 ? value / worldfile_detail::EXACT_POWERS_OF_TEN[-power]
                      : value * worldfile_detail::EXACT_POWERS_OF_TEN[power];
    return negative ? -value : value;
}

int WorldAtoi(const char* field)
{
    return ParseWorldInt(field, field + std::strlen(field));
}

double WorldAtof(const char* field)
{
    return ParseWorldReal(field, field + std::strlen(field));
}

// ---------------------------------------------------------------------------------------------
// Header lines

int ParseWorldVersion(const char* field)
{
    const char* equals = std::strchr(field, '=');
    const char* bracket = std::strchr(field, ']');
    const char* dot = std::strchr(field, '.');
    if (!equals || !bracket || !dot)
    {
        WorldFileFatal("Invalid Version number Information in K3D file. Must be [VNUM=X.XX].");
        return -1;
    }
    int64_t major = WorldAtoi(equals + 1);
    int64_t fraction = WorldAtoi(dot + 1);
    ptrdiff_t digits = bracket - (dot + 1);
    if (digits == 2)
        fraction *= 10;
    else if (digits == 1)
        fraction *= 100;
    int64_t version = major * 1000 + fraction;
    if (version > INT32_MAX)
        version = INT32_MAX;
    if (version < INT32_MIN)
        version = INT32_MIN;
    return int(version);
}

int32_t ParseLightChecksum(const char* field)
{
    // "[LIGHTCHECKSUM" and one separator character come first.
    if (std::strlen(field) < 15)
        return 0;
    return WorldAtoi(field + 15);
}

namespace
{
enum HeaderCount_e
{
    HEADER_ENTITIES = -1,
    HEADER_HEIGHTFIELDSHAPES = -2,
    HEADER_BEZIERSHAPES = -3
};

struct HeaderKey
{
    const char* m_szKey;
    int m_iEntry; // a WorldTableCounts entry, or a HeaderCount_e
};

const HeaderKey kHeaderKeys[] = {
    {"[NUMSURFACES=", WTC_SURFACES},
    {"[NUMVERTICES=", WTC_VERTICES},
    {"[NUMTEXTUREPLANES=", WTC_TEXTUREPLANES},
    {"[NUMPOLYGONS=", WTC_POLYGONS},
    {"[NUMPATCHES=", WTC_PATCHES},
    {"[NUMHEIGHTFIELDS=", WTC_HEIGHTFIELDS},
    {"[NUMLIGHTS=", WTC_LIGHTS},
    {"[NUMVISAREAS=", WTC_VISAREAS},
    {"[NUMVISAREAPLANES=", WTC_VISAREAPLANES},
    {"[NUMVISAREAPORTALS=", WTC_VISPORTALS},
    {"[NUMVISAREAANTIPORTALS=", WTC_VISANTIPORTALS},
    {"[NUMVERTEXREFS=", WTC_VERTEXREFS},
    {"[NUMTRILISTS=", WTC_TRILISTS},
    {"[NUMENTITIES=", HEADER_ENTITIES},
    {"[NUMHEIGHTFIELDSHAPES=", HEADER_HEIGHTFIELDSHAPES},
    {"[NUMBEZIERSHAPES=", HEADER_BEZIERSHAPES},
};
} // namespace

bool ReadWorldHeaderCounts(const char* field)
{
    const HeaderKey* key = nullptr;
    for (const HeaderKey& candidate : kHeaderKeys)
        if (std::strstr(field, candidate.m_szKey))
            key = &candidate;
    if (!key)
        return false;
    const char* equals = std::strchr(field, '=');
    uint32_t value = uint32_t(WorldAtoi(equals ? equals + 1 : ""));
    switch (key->m_iEntry)
    {
    case HEADER_ENTITIES: g_WorldLoad.m_iEntityCount = value; return true;
    case HEADER_HEIGHTFIELDSHAPES:
    case HEADER_BEZIERSHAPES:
    {
        if (key->m_iEntry == HEADER_HEIGHTFIELDSHAPES)
            g_WorldLoad.m_iHeightfieldShapeCount = value;
        else
            g_WorldLoad.m_iBezierShapeCount = value;
        uint64_t shapes = uint64_t(g_WorldLoad.m_iHeightfieldShapeCount) + g_WorldLoad.m_iBezierShapeCount;
        Quelta::World.InitShapeHashTable(shapes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(shapes));
        return true;
    }
    default: break;
    }
    if (g_WorldLoad.m_bTablesAllocated)
    {
        // The tables are sized already; a later count would let records run past them.
        Quelta::Error.Warning(
            "%s, line %i: table count '%s' after the first table-allocating record is ignored", LoadName(),
            GetWorldFieldLine(), field);
        return true;
    }
    WorldTableCounts[key->m_iEntry] = value;
    g_HeaderCounts[key->m_iEntry] = value;
    RecomputeDerivedWorldCounts();
    return true;
}

bool IsEmptyOptionalName(const char* field)
{
    return !field || !field[0] || std::strcmp(field, "0") == 0 || kstricmp(field, "[NULL]") == 0 ||
           kstricmp(field, "[NONE]") == 0;
}

char* DupOptionalName(const char* field)
{
    if (IsEmptyOptionalName(field))
        return nullptr;
    return WorldDupString(field);
}

// ---------------------------------------------------------------------------------------------
// Messages

void WorldFileFatal(const char* format, ...)
{
    g_WorldLoad.m_bFailed = true;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Quelta::Error.FatalError("%s", text);
}

bool ReportCutWorldRecord(const char* keyword, int line)
{
    if (!DidWorldReadPastEnd())
        return false;
    WorldFileFatal("K3D file %s ends inside its %s record in line %i: the file is cut short.", LoadName(),
                   keyword, line);
    return true;
}

void WorldRecordSkipped(int line, const char* keyword, const char* format, ...)
{
    char reason[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof(reason), format, args);
    va_end(args);
    Quelta::Error.Warning("%s, line %i: %s record skipped: %s", LoadName(), line, keyword, reason);
}

uint32_t NextRecordNumber(uint32_t& counter, uint32_t declared, uint32_t capacity, const char* message)
{
    if (counter + 1 > declared || counter + 1 > capacity)
    {
        WorldFileFatal("%s", message);
        return 0;
    }
    return ++counter;
}

// ---------------------------------------------------------------------------------------------
// Per-load state

void FreeWorldLoadTables()
{
    if (g_WorldLoad.m_pHMapInfo)
    {
        for (int i = 0; i < HMAPINFO_COUNT; ++i)
            g_WorldLoad.m_pHMapInfo[i].~HMapInfo_t();
        KestoDealloc_dbg(g_WorldLoad.m_pHMapInfo);
        g_WorldLoad.m_pHMapInfo = nullptr;
    }
    KestoDealloc_dbg(g_WorldLoad.m_pSurfaceMap);
    g_WorldLoad.m_pSurfaceMap = nullptr;
    g_WorldLoad.m_iSurfaceMapSize = 0;
}

void ResetWorldLoadState()
{
    FreeWorldLoadLists();
    for (int i = 0; i < WTC_ENTITYTABLE; ++i)
        WorldTableCounts[i] = g_HeaderCounts[i] = WORLD_COUNT_MISSING;
    ResetWorldCounters();
    FreeWorldLoadTables();

    WorldLoadState_t& s = g_WorldLoad;
    s.m_iEntityCount = 0;
    s.m_iHeightfieldShapeCount = 0;
    s.m_iBezierShapeCount = 0;
    s.m_iVersion = -1;
    s.m_bTablesAllocated = false;
    s.m_bFailed = false;
    s.m_iSurfaceRecords = 0;
    s.m_iPrimitiveRecords = 0;
    s.m_iPrimitiveTotal = 0;
    s.m_EffectConfig.Reset();
    s.m_GlobalAmbient = VColorRef();
    s.m_bGlobalAmbientGiven = false;
    s.m_bHeightfieldTesselationNeeded = false;
    s.m_iLightChecksum = 0;
    s.m_iEntityRecords = 0;
    s.m_iAreaPrimitiveCopies = 0;

    auto* info =
        static_cast<HMapInfo_t*>(KestoAlloc_dbg(sizeof(HMapInfo_t) * HMAPINFO_COUNT, __FILE__, __LINE__));
    if (!info)
    {
        WorldFileFatal("malloc failed (variable: %s)", "HMapInfo");
        return;
    }
    for (int i = 0; i < HMAPINFO_COUNT; ++i)
        new (&info[i]) HMapInfo_t();
    s.m_pHMapInfo = info;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

namespace
{
enum RecordFlags_e
{
    REC_ALLOCATES = 1,     // the first record of this kind allocates the world tables
    REC_NEEDS_TABLES = 2,  // needs the world tables
    REC_NEEDS_VERSION = 4, // its reader tests the version
};

struct RecordKind
{
    const char* m_szKeyword;
    void (*m_pReader)();
    unsigned int m_iFlags;
    int m_iCount; // the table count that numbers these records (WorldTableCounts), -1 for none
    size_t m_iLength = std::string_view(m_szKeyword).size();
};

constexpr RecordKind kRecordKinds[] = {
    {"SRF", ReadSurfaceRecord, REC_ALLOCATES | REC_NEEDS_VERSION, WTC_SURFACES},
    {"E", ReadTexturePlaneRecord, REC_NEEDS_TABLES, WTC_TEXTUREPLANES},
    {"D", ReadVertexRecord, REC_NEEDS_TABLES | REC_NEEDS_VERSION, WTC_VERTICES},
    {"P", ReadPolygonRecord, REC_NEEDS_TABLES | REC_NEEDS_VERSION, WTC_POLYGONS},
    {"TLS", ReadTriangleListRecord, REC_NEEDS_TABLES | REC_NEEDS_VERSION, WTC_TRILISTS},
    {"B", ReadPatchRecord, REC_NEEDS_TABLES | REC_NEEDS_VERSION, WTC_PATCHES},
    {"HMAP", ReadHeightmapRecord, REC_ALLOCATES, -1},
    {"HF", ReadHeightfieldRecord, REC_NEEDS_TABLES | REC_NEEDS_VERSION, WTC_HEIGHTFIELDS},
    {"L", ReadLightSourceRecord, REC_ALLOCATES | REC_NEEDS_VERSION, WTC_LIGHTS},
    {"EA", ReadEventAreaRecordFields, REC_ALLOCATES, -1},
    {"EPL", ReadEventAreaPlaneRecordFields, 0, -1},
    {"FXLIB", ReadEffectLibraryRecord, 0, -1},
    {"XE", ReadEntityRecord, REC_ALLOCATES, -1},
    {"NODE", ReadPathNodeRecord, REC_ALLOCATES, -1},
    {"PATH", ReadPathRecordFields, REC_ALLOCATES, -1},
    {"VISAREA", ReadVisAreaRecordFields, REC_ALLOCATES, WTC_VISAREAS},
    {"VISPLANE", ReadVisPlaneRecordFields, REC_NEEDS_TABLES, WTC_VISAREAPLANES},
    {"VISPORTAL", ReadVisPortalRecordFields, REC_NEEDS_TABLES, WTC_VISPORTALS},
    {"VISANTIPORTAL", ReadVisAntiPortalRecordFields, REC_NEEDS_TABLES, WTC_VISANTIPORTALS},
    {"WM", ReadWallmarkRecord, 0, -1},
    {"SHADOWMODEL", ReadShadowModelRecord, 0, -1},
    {"HFS", ReadHeightfieldShapeRecord, REC_NEEDS_TABLES | REC_NEEDS_VERSION, -1},
    {"BZS", ReadBezierShapeRecord, REC_NEEDS_TABLES | REC_NEEDS_VERSION, -1},
};
constexpr int kRecordKindCount = int(sizeof(kRecordKinds) / sizeof(kRecordKinds[0]));

// Records of each kind met in the file (the keyword matched, whatever its gates), for the check
// against the header's counts at the end.
uint32_t g_RecordsMet[kRecordKindCount];

// The kind whose keyword is the field (in any case), or null. Only kinds of the field's first
// letter are compared: bit k set for kRecordKinds[k] in the entry of its keyword's first letter.
constexpr std::array<uint32_t, 26> kKindsByLetter = []
{
    static_assert(kRecordKindCount <= 32);
    std::array<uint32_t, 26> kinds = {};
    for (int k = 0; k < kRecordKindCount; ++k)
        kinds[size_t(kRecordKinds[k].m_szKeyword[0] - 'A')] |= 1u << k;
    return kinds;
}();

// `length` is the field's; a terminator inside it ends the keyword, and the field itself need not
// be terminated.
const RecordKind* FindRecordKind(const char* keyword, size_t length)
{
    const unsigned letter = unsigned((keyword[0] & 0xDF) - 'A');
    if (letter >= 26)
        return nullptr;
    for (uint32_t kinds = kKindsByLetter[letter]; kinds; kinds &= kinds - 1)
    {
        const RecordKind& kind = kRecordKinds[std::countr_zero(kinds)];
        // Keywords are upper-case letters: clearing bit 5 of a character matches either case.
        const size_t keywordLength = kind.m_iLength;
        if (keywordLength != length && (keywordLength > length || keyword[keywordLength]))
            continue;
        size_t i = 1;
        while (i < keywordLength && (keyword[i] & 0xDF) == kind.m_szKeyword[i])
            ++i;
        if (i == keywordLength)
            return &kind;
    }
    return nullptr;
}

const char* HeaderKeyOf(int entry)
{
    for (const HeaderKey& key : kHeaderKeys)
        if (key.m_iEntry == entry)
            return key.m_szKey;
    return "?";
}

// A file that ends before the records its header counts is cut short (or its header is wrong):
// fatal, so that a half world never loads as an empty one.
void CheckRecordCounts()
{
    for (int i = 0; i < kRecordKindCount; ++i)
    {
        const RecordKind& kind = kRecordKinds[i];
        if (kind.m_iCount < 0)
            continue;
        const uint32_t declared = g_HeaderCounts[kind.m_iCount];
        if (declared == WORLD_COUNT_MISSING || g_RecordsMet[i] >= declared)
            continue;
        WorldFileFatal("K3D file %s holds %u %s record(s) where its header says %s%u]: the file is cut short "
                       "or its counts are wrong.",
                       LoadName(), g_RecordsMet[i], kind.m_szKeyword, HeaderKeyOf(kind.m_iCount), declared);
        return;
    }
}

bool AllocateTablesOnce()
{
    if (g_WorldLoad.m_bTablesAllocated)
        return true;
    g_WorldLoad.m_bTablesAllocated = true;
    if (!AllocateWorldTables())
    {
        g_WorldLoad.m_bFailed = true;
        return false;
    }
    return true;
}

void ReadVersionLine(const char* field)
{
    int version = ParseWorldVersion(field);
    if (g_WorldLoad.m_bFailed)
        return;
    if (version < WORLD_VERSION_MIN)
    {
        WorldFileFatal("Incompatible K3D file %s. Must be version 1.30 or higher.", LoadName());
        return;
    }
    if (version > WORLD_VERSION_MAX)
    {
        WorldFileFatal("Incompatible K3D file %s. Must be version 1.74 or lower.", LoadName());
        return;
    }
    if (version < WORLD_VERSION_OLD)
        Quelta::Error.SystemMessage("Warning: K3D file is very old. Some features will not work correctly in "
                                    "this map. Please re-export!");
    g_WorldLoad.m_iVersion = version;
}

void DispatchRecord(const RecordKind* kind)
{
    ++g_RecordsMet[kind - kRecordKinds];
    WorldLoadState_t& s = g_WorldLoad;
    int line = GetWorldFieldLine();
    if ((kind->m_iFlags & REC_NEEDS_VERSION) && s.m_iVersion < 0)
    {
        WorldFileFatal("K3D file %s has no version line [VNUM=X.XX] before its %s record in line %i.",
                       LoadName(), kind->m_szKeyword, line);
        return;
    }

    const bool isTriList = kind->m_pReader == ReadTriangleListRecord;
    const bool isShape =
        kind->m_pReader == ReadHeightfieldShapeRecord || kind->m_pReader == ReadBezierShapeRecord;
    // A closed gate consumes only the keyword.
    if (isTriList && s.m_iVersion < 1500)
        return;
    if (isShape && (!(s.m_iLoadFlags & WORLDLOAD_SHAPES) || s.m_iVersion < 1740))
        return;

    // Without entities an XE record is passed over to its line end and allocates nothing.
    if (kind->m_pReader == ReadEntityRecord && !(s.m_iLoadFlags & WORLDLOAD_ENTITIES))
    {
        SkipWorldRecord();
        return;
    }
    if ((kind->m_iFlags & REC_ALLOCATES) && !AllocateTablesOnce())
        return;
    if ((kind->m_iFlags & REC_NEEDS_TABLES) && !s.m_bTablesAllocated)
    {
        WorldFileFatal(
            "%s record in line %i of K3D file %s comes before the world tables exist: the table counts "
            "and a first SRF, HMAP, L, EA, XE, NODE, PATH or VISAREA record must precede it.",
            kind->m_szKeyword, line, LoadName());
        return;
    }
    kind->m_pReader();
    // Readers that store nothing check at the end.
    if (!s.m_bFailed)
        ReportCutWorldRecord(kind->m_szKeyword, line);
}
} // namespace

bool ReadWorldRecords()
{
    WorldLoadState_t& s = g_WorldLoad;
    std::memset(g_RecordsMet, 0, sizeof(g_RecordsMet));
    while (!s.m_bFailed && !IsWorldFileAtEnd())
    {
        if (PassLineFeedAfterCR())
            continue;
        // Most records begin with their keyword and a comma, read where it lies.
        size_t length = 0;
        if (const char* keyword = PeekCommaField(length))
            if (const RecordKind* kind = FindRecordKind(keyword, length))
            {
                TakePeekedField(length);
                DispatchRecord(kind);
                continue;
            }
        int endOfRecord = 0;
        const char* field = ReadWorldField(&endOfRecord);
        if (!field[0])
            continue;
        // A keyword is letters only: none of the lines below can be one.
        length = size_t(g_Tokenizer.m_pFieldEnd - field);
        if (const RecordKind* kind = FindRecordKind(field, length))
        {
            DispatchRecord(kind);
            continue;
        }
        if (field[0] == '[' && std::strncmp(field, "[VNUM", 5) == 0)
        {
            ReadVersionLine(field);
            continue;
        }
        if ((field[0] == '/' && field[1] == '/') || field[0] == '<')
        {
            if (!endOfRecord)
                SkipWorldRecord();
            continue;
        }
        if (field[0] == '[' && std::strncmp(field, "[LIGHTCHECKSUM", 14) == 0)
        {
            s.m_iLightChecksum = ParseLightChecksum(field);
            continue;
        }
        if (std::memchr(field, '[', length) && std::strstr(field, "[NUM"))
        {
            ReadWorldHeaderCounts(field);
            continue;
        }
        if (length >= 7 && std::strstr(field, "GLOBALS"))
        {
            int red = ReadWorldInt();
            int green = ReadWorldInt();
            int blue = ReadWorldInt();
            s.m_GlobalAmbient = VColorRef(uint8_t(red), uint8_t(green), uint8_t(blue), 0);
            s.m_bGlobalAmbientGiven = true;
        }
        // Unknown fields are passed over one by one.
    }
    if (!s.m_bFailed)
        AllocateTablesOnce();
    if (!s.m_bFailed)
        CheckRecordCounts();
    return !s.m_bFailed;
}

bool BeginWorldFileRead(IVFileInStream* stream, const char* fileName, unsigned int loadFlags)
{
    ResetWorldLoadState();
    WorldLoadState_t& s = g_WorldLoad;
    std::snprintf(s.m_szFileName, sizeof(s.m_szFileName), "%s", fileName ? fileName : "");
    VFileHelper::GetFileDir(s.m_szFileName, s.m_szDirectory);
    s.m_iLoadFlags = loadFlags;
    Quelta::World.DeleteAllShapes();
    if (s.m_bFailed)
    {
        if (stream)
            stream->Close();
        return false;
    }
    return OpenWorldStream(stream);
}

void EndWorldFileRead()
{
    CloseWorldFile();
    FreeWorldLoadTables();
    FreeWorldLoadLists();
}

bool ReadWorldFromStream(IVFileInStream* stream, const char* fileName, unsigned int loadFlags)
{
    bool ok = BeginWorldFileRead(stream, fileName, loadFlags) && ReadWorldRecords();
    if (ok)
        BuildAreaPrimitiveReferences();
    EndWorldFileRead();
    return ok && !g_WorldLoad.m_bFailed;
}
