// Serves effect creation: shader include files and the expansion of "#include" statements.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreshaderinclude.hpp>

#include <kesto/vfilehelper.hpp>
#include <kesto/vshaderfxlib.hpp>

#include <cstring>
#include <vector>

// Hands itself to the manager and stores the path, without reading anything: the file is opened in
// Reload, which gets the path back through GetFilename. That is why GetSection and LoadIncludeFile
// call EnsureLoaded before they use the object.
ShaderIncludeFile::ShaderIncludeFile(ShaderIncludeManager* manager, const char* path)
    : VStreamResource(manager)
{
    SetFilename(path);
}

// ParseSections appends to the slots, so Reload has to empty them first, or a second load would
// double the text. Pointers handed out earlier by GetSection must not be used after this call.
void ShaderIncludeFile::ClearSections()
{
    for (int i = 0; i < VSHADERSYNTAX_COUNT; ++i)
    {
        m_sVertex[i].Reset();
        m_sFragment[i].Reset();
    }
}

// Returns 1 once the slots are filled and 0 on failure. The file text is needed just for the
// parse: ParseSections copies what it wants into the slots, so the buffer is freed right after it,
// before the result is tested.
int ShaderIncludeFile::Reload()
{
    IVFileInStream* stream = Quelta::File.Open(GetFilename(), nullptr);
    if (!stream)
    {
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_FILE_NOT_FOUND, GetFilename());
        return 0;
    }
    const int64_t size = stream->GetSize();
    char* text =
        size >= 0 ? static_cast<char*>(KestoAlloc_dbg(size_t(size) + 1, __FILE__, __LINE__)) : nullptr;
    // A negative stream size skips the allocation and ends here too, so below this point the size
    // is zero or more and its cast to size_t cannot wrap.
    if (!text)
    {
        stream->Close();
        Quelta::Error.FatalError("malloc failed (variable: %s)", "szText");
        return 0;
    }
    const size_t read = stream->Read(text, size_t(size));
    // Terminates at the number of bytes read rather than at the file size, so a short read leaves
    // no uninitialised tail for the parser. The extra byte of the allocation holds this zero when
    // the whole file was read.
    text[read] = '\0';
    stream->Close();

    ClearSections();
    VString error;
    const bool parsed = ParseSections(text, error);
    KestoDealloc_dbg(text);
    if (!parsed)
    {
        VString info;
        info.Format("Shader include file '%s' parsing error", GetFilename());
        Quelta::Error.AddReportEntry(QEL_REPORTENTRY_ERROR, info.GetSafeStr(),
                                     "An error occurred when trying to parse the shader program include "
                                     "file.See detailed error message below.",
                                     error.GetSafeStr());
        // Slots filled before the error are emptied again, so a file that fails to parse offers
        // none of its sections.
        ClearSections();
        SetNewMemSize(0);
        return 0;
    }
    // Counts the terminator of each filled slot: sections of 10 and 20 characters give 11 + 21 =
    // 32 bytes. Empty slots add nothing.
    int64_t bytes = 0;
    for (int i = 0; i < VSHADERSYNTAX_COUNT; ++i)
    {
        if (!m_sVertex[i].IsEmpty())
            bytes += m_sVertex[i].GetLength() + 1;
        if (!m_sFragment[i].IsEmpty())
            bytes += m_sFragment[i].GetLength() + 1;
    }
    SetNewMemSize(bytes);
    return 1;
}

int ShaderIncludeFile::Unload()
{
    ClearSections();
    SetNewMemSize(0);
    return 1;
}

// Returns null with length 0 for a syntax out of range and for an empty section, so callers can
// use length without testing the pointer. The text stays owned by this object and lasts until its
// slots are cleared.
const char* ShaderIncludeFile::GetSection(int syntax, bool fragment, int& length)
{
    EnsureLoaded();
    length = 0;
    if (syntax < 0 || syntax >= VSHADERSYNTAX_COUNT)
        return nullptr;
    const VString& slot = fragment ? m_sFragment[syntax] : m_sVertex[syntax];
    if (slot.IsEmpty())
        return nullptr;
    length = slot.GetLength();
    return slot.AsChar();
}

// Copies the text between "#ifdef <syntax>" and "#endif" into the slot of that syntax. Text
// outside such a block is skipped. On failure error holds a message with the line number, and
// slots already filled stay filled, so the caller has to clear them.
bool ShaderIncludeFile::ParseSections(const char* text, VString& error)
{
    int line = 1;
    int depth = 0;
    VString* slot = nullptr;
    const char* sectionStart = nullptr;
    // An "#endif" ends the text at its line (the section is cut there); a later "#endif" for the
    // same start reads the text only up to that first cut, so it appends the inner block again.
    const char* firstCut = nullptr;
    const char* p = text;
    auto skipLine = [&]()
    {
        while (*p && *p != '\r' && *p != '\n')
            ++p;
        // Eats a whole run of line breaks, so blank lines vanish at the start of a section. The
        // line number grows on '\n' alone, which counts "\r\n" once.
        while (*p == '\r' || *p == '\n')
            if (*p++ == '\n')
                ++line;
    };
    while (*p)
    {
        const char* lineStart = p;
        // Tested at the start of a line without skipping blanks, so an indented directive is
        // treated as ordinary text.
        if (std::strncmp(p, "#ifdef", 6) == 0)
        {
            p += 6;
            while (*p == ' ')
                ++p;
            const char* nameStart = p;
            while (*p && *p != ' ' && *p != '\r' && *p != '\n')
                ++p;
            const VString name(nameStart, size_t(p - nameStart));
            if (name.IsEmpty())
            {
                error.Format("L%i: #ifdef requires syntax name in same line", line);
                return false;
            }
            // Points into name, which therefore has to live until the lookup and its error message
            // are done. A name without a colon is taken as a vertex syntax; "fs:" selects the
            // fragment names and slots, "vs:" the vertex ones.
            const char* syntaxName = name.AsChar();
            bool fragment = false;
            VString prefix;
            if (const char* colon = std::strchr(syntaxName, ':'))
            {
                prefix = VString(syntaxName, size_t(colon - syntaxName));
                if (prefix.CompareNoCase("fs") == 0)
                    fragment = true;
                else if (prefix.CompareNoCase("vs") != 0)
                {
                    error.Format("L%i: Unknown syntax prefix '%s'", line, prefix.GetSafeStr());
                    return false;
                }
                syntaxName = colon + 1;
            }
            ++depth;
            int syntax = 0;
            const VShaderEnum& names = fragment ? VShaderFXLib::g_fs_syntax : VShaderFXLib::g_vp_syntax;
            if (!names.GetEnumFromName(syntaxName, syntax) || syntax < 0 || syntax >= VSHADERSYNTAX_COUNT)
            {
                error.Format(
                    "L%i: Unknown shader program syntax '%s' (or syntax not available for %s shaders)", line,
                    syntaxName, fragment ? "fragment" : "vertex");
                return false;
            }
            slot = fragment ? &m_sFragment[syntax] : &m_sVertex[syntax];
            skipLine();
            sectionStart = p;
            firstCut = nullptr;
            continue;
        }
        if (std::strncmp(p, "#endif", 6) == 0)
        {
            if (--depth < 0)
            {
                error.Format("L%i: No matching #ifdef for #endif", line);
                return false;
            }
            if (!firstCut)
                firstCut = lineStart;
            // Appending lets several blocks for one syntax in the same file add up in file order.
            // The text runs up to the start of the "#endif" line, so it keeps its own last line
            // break.
            if (sectionStart && slot && firstCut > sectionStart)
                *slot += VString(sectionStart, size_t(firstCut - sectionStart)).GetSafeStr();
            skipLine();
            continue;
        }
        skipLine();
    }
    if (depth != 0)
    {
        error.Format("L%i: Missing #endif", line);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

ShaderIncludeFile* ShaderIncludeManager::LoadIncludeFile(const char* path)
{
    if (!path || !path[0])
        return nullptr;
    // One object serves repeated requests for a path. The cast relies on this manager holding
    // nothing but ShaderIncludeFile objects.
    ShaderIncludeFile* file = static_cast<ShaderIncludeFile*>(GetResourceByName(path));
    if (!file)
        file = new ShaderIncludeFile(this, path);
    if (!file)
        return nullptr;
    file->EnsureLoaded();
    // A file that could not be read or parsed is reported as null, although its object is not
    // deleted here.
    return file->IsLoaded() ? file : nullptr;
}

// Counterpart of the KestoAlloc_dbg call in ExpandShaderIncludes. Pass it just the text allocated
// there, not the source pointer which that method hands back when there was nothing to expand.
void ShaderIncludeManager::FreeExpandedText(const char* text)
{
    KestoDealloc_dbg(const_cast<char*>(text));
}

namespace
{
struct IncludeStatement_t
{
    size_t m_iBefore; // where the text before it starts
    size_t m_iStart;  // where "#include" starts
    size_t m_iEnd;    // one past the statement and the line breaks after it
    VString m_sName;
    bool m_bAngle;
};
} // namespace

// Has three outcomes: the same pointer when text is null or holds no include, with length
// untouched; a new buffer, to be freed with FreeExpandedText, with length set; or null with error
// filled. It first records the statements, then sums the sizes, then copies. Sections are pasted
// as they are, so an "#include" inside one is not expanded.
const char* ShaderIncludeManager::ExpandShaderIncludes(int syntax, bool fragment, const char* directory,
                                                       const char* text, int& length, VString& error)
{
    if (!text)
        return text;
    const size_t size = length < 0 ? std::strlen(text) : size_t(length);
    static constexpr char kInclude[] = "#include";
    constexpr size_t kIncludeLength = sizeof(kInclude) - 1;
    std::vector<IncludeStatement_t> statements;
    size_t from = 0;
    for (;;)
    {
        // The text need not be zero-terminated when a length is given, hence memmem with the
        // remaining size. The size test comes first to skip a remainder too short to hold the
        // word.
        const void* hit = size - from >= kIncludeLength
                              ? memmem(text + from, size - from, kInclude, kIncludeLength)
                              : nullptr;
        if (!hit)
            break;
        IncludeStatement_t statement;
        statement.m_iBefore = from;
        statement.m_iStart = size_t(static_cast<const char*>(hit) - text);
        size_t p = statement.m_iStart + kIncludeLength;
        while (p < size && text[p] == ' ')
            ++p;
        if (p >= size || (text[p] != '"' && text[p] != '<'))
        {
            error = "#include statement requires filename in quotes or <>";
            return nullptr;
        }
        statement.m_bAngle = text[p] == '<';
        const size_t nameStart = ++p;
        // The name is checked against the limit before anything is copied.
        while (p < size && text[p] != '"' && text[p] != '>' && text[p] != '\r' && text[p] != '\n' &&
               p - nameStart < size_t(SHADER_INCLUDE_MAX_NAME))
            ++p;
        if (p >= size || text[p] == '\r' || text[p] == '\n' ||
            p - nameStart >= size_t(SHADER_INCLUDE_MAX_NAME))
        {
            error = "invalid filename of missing quotes in #include statement";
            return nullptr;
        }
        statement.m_sName = VString(text + nameStart, p - nameStart);
        // Drops the rest of the line and the line breaks after it. For "A\n#include \"x\"\nB" the
        // statement starts at 2 and ends at 15, where "B" begins.
        while (p < size && text[p] != '\r' && text[p] != '\n')
            ++p;
        while (p < size && (text[p] == '\r' || text[p] == '\n'))
            ++p;
        statement.m_iEnd = p;
        from = p;
        statements.push_back(statement);
    }
    if (statements.empty())
        return text;

    std::vector<const char*> sections(statements.size());
    std::vector<int> sectionLengths(statements.size());
    // Starts with the tail after the last statement. In the example above that is 16 - 15 = 1; the
    // 2 characters before the statement and a section "S\n" bring it to 5, the length of
    // "A\nS\nB".
    size_t total = size - from;
    for (size_t i = 0; i < statements.size(); ++i)
    {
        const IncludeStatement_t& statement = statements[i];
        total += statement.m_iStart - statement.m_iBefore;
        char path[KESTO_MAX_PATH];
        // A name in angle brackets is used as written. A quoted one is joined to the directory and
        // falls back to the bare name if joining fails.
        if (statement.m_bAngle)
            kstrncpy(path, statement.m_sName.GetSafeStr(), sizeof(path));
        else if (!VFileHelper::CombineDirAndFile(path, directory, statement.m_sName.GetSafeStr()))
            kstrncpy(path, statement.m_sName.GetSafeStr(), sizeof(path));
        ShaderIncludeFile* file = LoadIncludeFile(path);
        if (!file)
        {
            error.Format("Could not open include file '%s'", path);
            return nullptr;
        }
        // A file without a section for this syntax is no error: it yields null and length 0, and
        // the statement simply disappears from the result.
        sections[i] = file->GetSection(syntax, fragment, sectionLengths[i]);
        total += size_t(sectionLengths[i]);
    }
    if (total < 1)
    {
        error = "No source code";
        return nullptr;
    }
    char* result = static_cast<char*>(KestoAlloc_dbg(total + 1, __FILE__, __LINE__));
    if (!result)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "szResult");
        return nullptr;
    }
    char* out = result;
    for (size_t i = 0; i < statements.size(); ++i)
    {
        const IncludeStatement_t& statement = statements[i];
        std::memcpy(out, text + statement.m_iBefore, statement.m_iStart - statement.m_iBefore);
        out += statement.m_iStart - statement.m_iBefore;
        // The pointer is null for a missing section, so memcpy must not be reached with it.
        if (sectionLengths[i] > 0)
        {
            std::memcpy(out, sections[i], size_t(sectionLengths[i]));
            out += sectionLengths[i];
        }
    }
    std::memcpy(out, text + from, size - from);
    out += size - from;
    *out = '\0';
    length = int(total);
    return result;
}

bool ShaderIncludeManager::ExpandShaderIncludesMultiple(int syntax, const char* directory, int count,
                                                        VSingleProgramSourceDesc_t* sources, VString& error)
{
    // Stops at the first source that fails. Sources before it keep their expanded text and their
    // flag.
    for (int i = 0; i < count && sources; ++i)
    {
        VSingleProgramSourceDesc_t& source = sources[i];
        if (!source.HasSource())
            continue;
        int length = source.m_iTextToCompileLength;
        const char* expanded = ExpandShaderIncludes(syntax, (source.m_iFlags & VSHADERPROGRAM_FRAGMENT) != 0,
                                                    directory, source.m_szTextToCompile, length, error);
        if (!expanded && source.m_szTextToCompile)
            return false;
        // A different pointer means a new buffer was allocated. The flag records that, so a source
        // whose text came back unchanged is not marked as allocated.
        if (expanded != source.m_szTextToCompile)
        {
            source.m_szTextToCompile = const_cast<char*>(expanded);
            source.m_iFlags |= VSHADERPROGRAM_TEXT_ALLOCATED;
        }
        source.m_iTextToCompileLength = length;
    }
    return true;
}
