/*
 * Reads the text files that assign effects to surfaces and holds the result: library file names,
 * assignments, a version and linear fog. LoadKSAFile and LoadK3SFile fetch the whole file through
 * ReadWhole and hand it to ParseText, whose k3s flag selects the dialect. ParseText fills a
 * separate config and calls TakeFrom only after the last line has passed, so a failed load leaves
 * the current contents alone. The two arrays are indexed by their own counters, which go up with
 * an added entry and back to zero in Reset.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/vfilestreammanager.hpp>
#include <kesto/vshaderfxlib.hpp>
#include <kesto/vsurfacefxconfig.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

VSurfaceFXConfig::~VSurfaceFXConfig()
{
    Reset();
}

// Splits at the first bar, so later bars stay in the parameters. "Glass | a=1" gives the name
// "Glass" and the parameters " a=1" with their leading space. The entry must not point into either
// output, because both are freed before it is read.
void VSurfaceFXConfig::SplitEffectAndParam(const char* entry, VString& effectName, VString& params)
{
    effectName.Reset();
    params.Reset();
    if (!entry)
        return;
    const char* bar = std::strchr(entry, '|');
    const char* nameEnd = bar ? bar : entry + std::strlen(entry);
    while (entry < nameEnd && *entry == ' ')
        ++entry;
    while (nameEnd > entry && nameEnd[-1] == ' ')
        --nameEnd;
    effectName = VString(entry, size_t(nameEnd - entry));
    if (bar)
        params = bar + 1;
}

void VSurfaceFXConfig::AddLibFilename(const char* fileName)
{
    m_LibFiles[unsigned(m_iNumLibFiles++)] = fileName;
}

void VSurfaceFXConfig::AddSurfaceEffect(const char* surfaceName, const char* effectName, const char* params,
                                        int surfaceIndex)
{
    SurfaceFXAssignment_t& assignment = m_Assignments[unsigned(m_iNumAssignments++)];
    // The polygon key and the model file have no argument here but are set anyway, so the slot
    // keeps nothing from earlier use.
    assignment.m_bPolygonKey = false;
    assignment.m_sSurfaceName = surfaceName;
    assignment.m_sEffectName = effectName;
    assignment.m_sEffectParams = params;
    assignment.m_sModelFile.Reset();
    assignment.m_iSurfaceIndex = surfaceIndex;
}

const char* VSurfaceFXConfig::GetLibFilename(int index) const
{
    if (index < 0 || index >= m_iNumLibFiles)
        return nullptr;
    return m_LibFiles.Get(unsigned(index)).AsChar();
}

const SurfaceFXAssignment_t* VSurfaceFXConfig::GetAssignment(int index) const
{
    if (index < 0 || index >= m_iNumAssignments)
        return nullptr;
    return &m_Assignments.Get(unsigned(index));
}

void VSurfaceFXConfig::Reset()
{
    m_Assignments.Reset();
    m_LibFiles.Reset();
    m_iNumAssignments = 0;
    m_iNumLibFiles = 0;
}

// ---------------------------------------------------------------------------------------------
// Assignment files

namespace
{
// Library files larger than this are refused (they are read whole).
constexpr size_t kMaxAssignmentFileSize = size_t(64) << 20;

// A field of a line: blanks around it dropped, then the double quotes that protect commas.
VString Unquote(const VString& field)
{
    const char* text = field.GetSafeStr();
    VString out;
    char buffer[1024];
    size_t n = 0;
    for (const char* p = text; *p; ++p)
    {
        // Quotes are dropped wherever they stand: a"b,c"d becomes ab,cd.
        if (*p == '"')
            continue;
        // A full buffer is appended after 1023 characters and started again, so long fields are
        // not cut.
        if (n + 1 == sizeof(buffer))
        {
            buffer[n] = '\0';
            out += buffer;
            n = 0;
        }
        buffer[n++] = *p;
    }
    buffer[n] = '\0';
    out += buffer;
    return out;
}

bool ParseFloatField(const VString& field, float& out)
{
    const char* text = field.GetSafeStr();
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // The whole field must be a number: empty text and a remainder as in "1.5m" are refused, and
    // so are inf, nan and overflow to infinity.
    if (!text[0] || *end || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

bool ParseByteField(const VString& field, uint8_t& out)
{
    const char* text = field.GetSafeStr();
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The range is checked on the long, before narrowing, or 256 would turn into 0.
    if (!text[0] || *end || value < 0 || value > 255)
        return false;
    out = uint8_t(value);
    return true;
}
} // namespace

bool VSurfaceFXConfig::GetLinearDepthFogSetup(float& start, float& end, uint8_t& red, uint8_t& green,
                                              uint8_t& blue) const
{
    if (!m_bHasFog)
        return false;
    start = m_fFogStart;
    end = m_fFogEnd;
    red = m_FogColor[0];
    green = m_FogColor[1];
    blue = m_FogColor[2];
    return true;
}

// Copies the other config's contents and leaves it intact. It must not be this same object,
// because Reset would empty the source first.
void VSurfaceFXConfig::TakeFrom(VSurfaceFXConfig& other)
{
    Reset();
    for (int i = 0; i < other.m_iNumLibFiles; ++i)
        AddLibFilename(other.GetLibFilename(i));
    for (int i = 0; i < other.m_iNumAssignments; ++i)
        m_Assignments[unsigned(m_iNumAssignments++)] = other.m_Assignments.Get(unsigned(i));
    // Reset does not touch version and fog. They are taken over even when the parsed text set
    // neither, so values of an earlier load do not linger.
    m_iK3SMajor = other.m_iK3SMajor;
    m_iK3SMinor = other.m_iK3SMinor;
    m_bHasFog = other.m_bHasFog;
    m_fFogStart = other.m_fFogStart;
    m_fFogEnd = other.m_fFogEnd;
    std::memcpy(m_FogColor, other.m_FogColor, sizeof(m_FogColor));
}

bool VSurfaceFXConfig::ParseText(const char* text, size_t length, const char* fileName, bool k3s)
{
    const char* name = fileName ? fileName : "";
    VSurfaceFXConfig parsed;
    int lineNumber = 0;
    bool version = false;
    const char* pos = text;
    const char* endOfText = text + length;
    auto fail = [&](const char* reason, const char* detail)
    {
        KestoMessage(KESTO_MSG_WARNING, "%s, line %d: %s%s", name, lineNumber, reason, detail ? detail : "");
        return false;
    };
    while (pos < endOfText)
    {
        const char* lf = static_cast<const char*>(std::memchr(pos, '\n', size_t(endOfText - pos)));
        const char* end = lf ? lf : endOfText;
        // The line is handled as a C string from here on, so a zero byte would silently cut off
        // the rest of it.
        if (std::memchr(pos, '\0', size_t(end - pos)))
        {
            ++lineNumber;
            return fail("a line holds a zero byte", nullptr);
        }
        VString line(pos, size_t(end - pos));
        pos = lf ? lf + 1 : endOfText;
        ++lineNumber;
        const char* p = line.GetSafeStr();
        while (*p == ' ' || *p == '\t')
            ++p;
        size_t n = std::strlen(p);
        // Dropping the carriage return here makes CR LF files read like LF files.
        while (n && (p[n - 1] == '\r' || p[n - 1] == ' ' || p[n - 1] == '\t'))
            --n;
        VString trimmed(p, n);
        p = trimmed.GetSafeStr();
        if (!*p || *p == '#')
            continue;
        const char* rest = p;
        while (*rest && *rest != ' ' && *rest != '\t')
            ++rest;
        const VString keyword(p, size_t(rest - p));
        while (*rest == ' ' || *rest == '\t')
            ++rest;

        // The first line that is neither blank nor a comment must be the version. A second version
        // line falls through to the unknown keyword error, as any version line does in the other
        // dialect.
        if (k3s && !version)
        {
            if (keyword != "version")
                return fail("the file does not start with a \"version\" line", nullptr);
            int major = 0;
            int minor = 0;
            char extra = 0;
            // The %c catches anything behind the minor number: "1.2" converts two values and
            // passes, "1.2b" converts three and fails. The upper limit is what a 16-bit short
            // holds.
            if (std::sscanf(rest, "%d.%d%c", &major, &minor, &extra) != 2 || major < 0 || minor < 0 ||
                major > 32767 || minor > 32767)
                return fail("bad version ", rest);
            parsed.m_iK3SMajor = short(major);
            parsed.m_iK3SMinor = short(minor);
            version = true;
            continue;
        }
        // The name is the whole rest of the line, so blanks and commas inside it survive, and
        // quotes are not removed.
        if (keyword == "library")
        {
            if (!*rest)
                return fail("a library line needs a file name", nullptr);
            parsed.AddLibFilename(rest);
            continue;
        }
        VString fields[KSF_MAX_SPLIT_TOKENS];
        const int count = VShaderFXLib::Helper_SplitVal(rest, fields, true, true);
        if (keyword == "surface" || (!k3s && keyword == "polygon"))
        {
            // Counting surface and effect, k3s surface lines and polygon lines take at most three
            // fields. A surface line of the other dialect may add a fourth, the model file.
            const int most = k3s ? 3 : (keyword == "polygon" ? 3 : 4);
            if (count < 2 || count > most)
                return fail(
                    k3s ? "an assignment needs a surface, an effect and optional parameters"
                        : "an assignment needs a surface, an effect, optional parameters and a model file",
                    nullptr);
            const VString surface = Unquote(fields[0]);
            const VString effect = Unquote(fields[1]);
            if (surface.IsEmpty() || effect.IsEmpty())
                return fail("an assignment needs a surface and an effect name", nullptr);
            SurfaceFXAssignment_t& assignment = parsed.m_Assignments[unsigned(parsed.m_iNumAssignments++)];
            assignment.m_bPolygonKey = keyword == "polygon";
            assignment.m_sSurfaceName = surface;
            assignment.m_sEffectName = effect;
            assignment.m_sEffectParams = count > 2 ? Unquote(fields[2]) : VString();
            assignment.m_sModelFile = count > 3 ? Unquote(fields[3]) : VString();
            assignment.m_iSurfaceIndex = 0;
            continue;
        }
        if (!k3s && keyword == "fog")
        {
            float start = 0.0f;
            float endDistance = 0.0f;
            uint8_t rgb[3] = {};
            if (count != 5 || !ParseFloatField(fields[0], start) ||
                !ParseFloatField(fields[1], endDistance) || !ParseByteField(fields[2], rgb[0]) ||
                !ParseByteField(fields[3], rgb[1]) || !ParseByteField(fields[4], rgb[2]))
                return fail("fog needs two distances and red, green and blue from 0 to 255", nullptr);
            // Reached only when all five fields are good; a repeated fog line overwrites the
            // earlier one.
            parsed.m_bHasFog = true;
            parsed.m_fFogStart = start;
            parsed.m_fFogEnd = endDistance;
            std::memcpy(parsed.m_FogColor, rgb, sizeof(rgb));
            continue;
        }
        return fail("unknown keyword ", keyword.GetSafeStr());
    }
    // Text of nothing but blank lines and comments gets here without a version. The other dialect
    // accepts such text and ends up with an empty config.
    if (k3s && !version)
        return fail("the file does not start with a \"version\" line", nullptr);
    TakeFrom(parsed);
    return true;
}

namespace
{
// The whole stream in a new buffer (the caller frees it), or null when it is larger than the
// limit or memory runs out.
char* ReadWhole(IVFileInStream* stream, size_t& length)
{
    const int64_t size = stream->GetSize();
    if (size < 0 || uint64_t(size) > kMaxAssignmentFileSize)
        return nullptr;
    // The extra byte holds the terminator. The length handed back is what was really read, which
    // may be less than the size.
    char* buffer = static_cast<char*>(KestoAlloc_dbg(size_t(size) + 1, __FILE__, __LINE__));
    if (!buffer)
        return nullptr;
    length = stream->Read(buffer, size_t(size));
    buffer[length] = '\0';
    return buffer;
}
} // namespace

bool VSurfaceFXConfig::LoadKSAFile(const char* fileName, IVFileStreamManager* files)
{
    if (!fileName || !files)
        return false;
    IVFileInStream* stream = files->Open(fileName);
    if (!stream)
    {
        KestoMessage(KESTO_MSG_WARNING, "%s: assignment file not found", fileName);
        return false;
    }
    size_t length = 0;
    char* text = ReadWhole(stream, length);
    // Closed before the result is looked at, so the failure path does not leave the stream open.
    stream->Close();
    if (!text)
    {
        KestoMessage(KESTO_MSG_WARNING, "%s: assignment file cannot be read", fileName);
        return false;
    }
    const bool parsed = ParseText(text, length, fileName, false);
    KestoDealloc_dbg(text);
    return parsed;
}

// The stream stays open, and closing it is up to the caller. It should stand at its start, since
// ReadWhole asks for as many bytes as the whole stream has.
bool VSurfaceFXConfig::LoadK3SFile(IVFileInStream* stream)
{
    if (!stream)
        return false;
    const char* name = stream->GetFileName();
    size_t length = 0;
    char* text = ReadWhole(stream, length);
    if (!text)
    {
        KestoMessage(KESTO_MSG_WARNING, "%s: assignment file cannot be read", name);
        return false;
    }
    const bool parsed = ParseText(text, length, name, true);
    KestoDealloc_dbg(text);
    return parsed;
}
