// What the world file's record readers share: number conversions and RecordReader, which reads the
// fields of one record in order and collects the first reason to skip it, so that a bad record is
// read whole, reported once with its line and then left out.
#pragma once

#include <world/qelcoreworldfile.hpp>

#include <kesto/kestobase.hpp>

#include <cfloat>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace worldrec
{
constexpr size_t NAME_SIZE = WORLD_FIELD_MAX + 1;
// Entries of one shader list of a primitive or surface record.
constexpr int MAX_SHADER_LIST = 32;

// Reals narrowed to float stay finite; NaN stays NaN.
inline float ToFloat(double value)
{
    if (value > FLT_MAX)
        return FLT_MAX;
    if (value < -FLT_MAX)
        return -FLT_MAX;
    return float(value);
}

// Truncation toward zero into [low, high]; NaN gives 0.
inline int TruncateClamped(double value, int low, int high)
{
    if (!(value == value))
        return 0;
    if (value <= double(low))
        return low;
    if (value >= double(high))
        return high;
    return int(value);
}

// Rounding to the nearest integer into [low, high]; NaN gives 0.
inline int RoundClamped(double value, int low, int high)
{
    return TruncateClamped(value < 0.0 ? value - 0.5 : value + 0.5, low, high);
}

inline void CopyName(char* out, const char* field)
{
    std::snprintf(out, NAME_SIZE, "%s", field);
}

class RecordReader
{
public:
    explicit RecordReader(const char* keyword) : m_szKeyword(keyword), m_iLine(GetWorldFieldLine())
    {
        m_szReason[0] = '\0';
    }

    int Int() { return ReadWorldInt(); }
    float Real() { return ToFloat(ReadWorldReal()); }
    double RealDouble() { return ReadWorldReal(); }
    const char* Name() { return ReadWorldField(); }
    // An optional name into out; false when the field names nothing.
    bool OptionalName(char* out)
    {
        const char* field = ReadWorldField();
        if (IsEmptyOptionalName(field))
        {
            out[0] = '\0';
            return false;
        }
        CopyName(out, field);
        return true;
    }
    void Skip(int count) { SkipWorldFields(count); }

    // Marks the record bad (the first reason is reported); reading goes on.
    void Reject(const char* format, ...) KESTO_PRINTF(2, 3)
    {
        if (m_bRejected)
            return;
        m_bRejected = true;
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_szReason, sizeof(m_szReason), format, args);
        va_end(args);
    }
    // A record that cannot be read on (a list length out of range): marks it bad and passes over
    // the rest of its line.
    void Abandon(const char* reason)
    {
        Reject("%s", reason);
        SkipWorldRecord();
    }
    bool IsRejected() const { return m_bRejected; }
    // The first reason the record was marked bad for ("" when none).
    const char* Reason() const { return m_szReason; }

    // False (after the fatal error) when the data ended before the record's last field.
    bool Complete() { return !g_WorldLoad.m_bFailed && !ReportCutWorldRecord(m_szKeyword, m_iLine); }

    // True when the record may be stored; otherwise the warning that names its line.
    bool Accept()
    {
        if (!Complete())
            return false;
        if (!m_bRejected)
            return true;
        WorldRecordSkipped(m_iLine, m_szKeyword, "%s", m_szReason);
        return false;
    }

    // Reads a shader list pair (count, effect entries, count, texture entries); their entries are
    // not kept. False when a count is out of range (the record is then abandoned).
    bool ShaderLists()
    {
        for (int list = 0; list < 2; ++list)
        {
            int count = Int();
            if (count < 0 || count > MAX_SHADER_LIST)
            {
                char reason[128];
                std::snprintf(reason, sizeof(reason), "shader list of %i entries (0 to %i allowed)", count,
                              MAX_SHADER_LIST);
                Abandon(reason);
                return false;
            }
            Skip(count);
        }
        return true;
    }

    const char* Keyword() const { return m_szKeyword; }
    int Line() const { return m_iLine; }

private:
    const char* m_szKeyword;
    int m_iLine;
    bool m_bRejected = false;
    char m_szReason[384]; // set by the first Reject
};
} // namespace worldrec
