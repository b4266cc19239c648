// Shader include files and the expansion of "#include" statements.
#include "messagecapture.hpp"
#include "tempdir.hpp"

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// The include manager is a member of a global registry, so these tests share it; private to each
// test is only the temporary directory. While that directory is registered as a data directory, a
// name such as inc/a.inc resolves to the file the test wrote there.
class ShaderIncludes : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str())); }
    void TearDown() override
    {
        // The registry outlives the fixture, so the directory has to be unregistered here, while
        // m_Dir still exists to give its path, and the include files no longer in use are purged
        // before the next test writes its own.
        Quelta::File.RemoveDataDirectory(m_Dir.Path().c_str());
        g_ShaderProgramRegistry.m_IncludeManager.PurgeUnusedResources();
    }

    // Expands the source with one include file of that name and content; the result, or "ERROR: "
    // and the reason.
    std::string Expand(const std::string& file, const std::string& content, const std::string& source,
                       int syntax, bool fragment, int* length = nullptr)
    {
        // An empty name writes nothing; the source then sees only files that earlier calls in the
        // same test have left in the directory.
        if (!file.empty())
        {
            EXPECT_TRUE(m_Dir.Write("inc/" + file, content));
        }
        // Goes in as the length of the source and comes back as the length of the result, which is
        // why the text below is built from pointer and size.
        int size = int(source.size());
        VString error;
        const char* result = g_ShaderProgramRegistry.m_IncludeManager.ExpandShaderIncludes(
            syntax, fragment, "inc", source.c_str(), size, error);
        if (!result)
            return "ERROR: " + std::string(error.GetSafeStr());
        std::string text(result, size_t(size));
        if (length)
            *length = size;
        // The manager returns the source pointer itself when it replaced nothing, and an allocated
        // text otherwise. Only the allocated one may be freed, and text has copied it by then. The
        // SAME: mark separates an untouched source from a copy with equal characters.
        if (result != source.c_str())
            ShaderIncludeManager::FreeExpandedText(result);
        else
            text = "SAME:" + text;
        return text;
    }

    qtest::TempDir m_Dir;
    qtest::MessageCapture m_Capture;
};

// A statement is replaced together with the rest of its line and the line breaks after it, by the
// section for the syntax and stage asked for. With e.inc the text after the closing quote is
// \r\n\n\nmain; the breaks go, the section brings its own, and VS\nmain remains.
TEST_F(ShaderIncludes, ExpansionCases)
{
    // Syntax 10 picks vs:glsl or fs:glsl by the stage, syntax 2 picks vp11. The first #ifdef
    // carries two blanks and trailing words, so the cases expecting VS also show that neither
    // disturbs the name.
    const std::string common = "#ifdef  vs:glsl more words\nVS\n#endif\n#ifdef fs:glsl\nFS\n#endif\n"
                               "#ifdef vp11\n\n\nVP11\n#endif\n";
    struct Case
    {
        const char* name;
        std::string file, content, source;
        int syntax;
        bool fragment;
        std::string expected;
    } cases[] = {
        {"no include: the same text", "", "", "void main(){}", 10, false, "SAME:void main(){}"},
        {"vertex section", "a.inc", common, "#include \"a.inc\"\nmain", 10, false, "VS\nmain"},
        {"fragment section", "b.inc", common, "#include \"b.inc\"\nmain", 10, true, "FS\nmain"},
        {"blank lines after #ifdef are dropped", "c.inc", common, "#include \"c.inc\"\nx", 2, false,
         "VP11\nx"},
        {"another syntax gets nothing", "d.inc", common, "a\n#include \"d.inc\"\nb", 1, false, "a\nb"},
        {"line breaks after the statement vanish", "e.inc", common, "#include \"e.inc\"\r\n\n\nmain", 10,
         false, "VS\nmain"},
        {"text before the statement on its line stays", "f.inc", common, "  // #include \"f.inc\" x\nmain",
         10, false, "  // VS\nmain"},
        {"angle brackets use the name as written", "g.inc", common, "#include <inc/g.inc>\nmain", 10, false,
         "VS\nmain"},
        {"a quote closed by an angle bracket", "h.inc", common, "#include \"h.inc>\nmain", 10, false,
         "VS\nmain"},
        {"includes in include files stay", "i.inc", "#ifdef vs:glsl\n#include \"x\"\n#endif\n",
         "#include \"i.inc\"\nmain", 10, false, "#include \"x\"\nmain"},
        {"blocks of one slot are joined", "j.inc", "#ifdef glsl\nA\n#endif\nskip\n#ifdef glsl\nB\n#endif\n",
         "#include \"j.inc\"", 10, false, "A\nB\n"},
        {"#ifdef without a blank", "k.inc", "#ifdefglsl\nK\n#endif\n", "#include \"k.inc\"", 10, false,
         "K\n"},
        {"a nested #endif repeats the inner block", "l.inc", "#ifdef glsl\n#ifdef vp10\nIN\n#endif\n#endif\n",
         "#include \"l.inc\"", 1, false, "IN\nIN\n"},
        {"no quotes", "", "", "#include a.inc\n", 10, false,
         "ERROR: #include statement requires filename in quotes or <>"},
        {"name runs to the line end", "", "", "#include \"a.inc\nmain", 10, false,
         "ERROR: invalid filename of missing quotes in #include statement"},
        {"name runs to the end of the text", "", "", "#include \"a.inc", 10, false,
         "ERROR: invalid filename of missing quotes in #include statement"},
        {"a name of 260 characters", "", "", "#include \"" + std::string(260, 'n') + "\"", 10, false,
         "ERROR: invalid filename of missing quotes in #include statement"},
        {"a name of 10000 characters", "", "", "#include \"" + std::string(10000, 'n') + "\"", 10, false,
         "ERROR: invalid filename of missing quotes in #include statement"},
        {"a missing file", "", "", "#include \"missing.inc\"", 10, false,
         "ERROR: Could not open include file 'inc\\missing.inc'"},
        {"only an empty section", "m.inc", common, "#include \"m.inc\"\n", 7, true, "ERROR: No source code"},
    };
    // Each case that writes a file uses a name of its own, so no case can meet content that
    // another one stored under the same name.
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.file, c.content, c.source, c.syntax, c.fragment), c.expected) << c.name;

    // The outer block of the nested file gets nothing of its own.
    EXPECT_EQ(Expand("", "", "#include \"l.inc\"", 10, false), "ERROR: No source code");
    // a.inc is still there from the table above. The source has 21 characters; the result is three
    // for the section and four for main, so the length must change from 21 to 7.
    int length = 0;
    EXPECT_EQ(Expand("", "", "#include \"a.inc\"\nmain", 10, false, &length), "VS\nmain");
    EXPECT_EQ(length, 7);
}

// Sections are parsed straight from memory, with no manager and no file on disk. The number after
// L is the line where the parser stopped: a missing #endif is noticed at the end of the text, so
// "#ifdef glsl\nx\n" gives L3, the empty line after the last break.
TEST_F(ShaderIncludes, ParseErrorsNameTheLine)
{
    struct Case
    {
        const char* text;
        // An empty string means that the parse must succeed. The last case does so with FS in
        // capitals, so the case of the prefix does not matter, while rc without a prefix counts as
        // a vertex section and is refused.
        const char* error;
    } cases[] = {
        {"#endif\n", "L1: No matching #ifdef for #endif"},
        {"x\n#ifdef glsl", "L2: Missing #endif"},
        {"#ifdef glsl\nx\n", "L3: Missing #endif"},
        {"\n#ifdef \nx\n#endif\n", "L2: #ifdef requires syntax name in same line"},
        {"#ifdef ps:glsl\n#endif\n", "L1: Unknown syntax prefix 'ps'"},
        {"\n\n#ifdef fs:vp10\n#endif\n",
         "L3: Unknown shader program syntax 'vp10' (or syntax not available for fragment shaders)"},
        {"#ifdef rc\n#endif\n",
         "L1: Unknown shader program syntax 'rc' (or syntax not available for vertex shaders)"},
        {"#ifdef FS:rc\nok\n#endif\n", ""},
    };
    for (const Case& c : cases)
    {
        // A new file object and a new error string for each case keep sections and messages of one
        // text out of the next.
        ShaderIncludeFile file(nullptr, "memory.inc");
        VString error;
        EXPECT_EQ(file.ParseSections(c.text, error), c.error[0] == '\0') << c.text;
        EXPECT_STREQ(error.GetSafeStr(), c.error) << c.text;
    }
}

TEST_F(ShaderIncludes, FilesAreSharedAndABadFileIsReportedAndNotLoaded)
{
    ASSERT_TRUE(m_Dir.Write("inc/bad.inc", "#ifdef glsl\nno end\n"));
    ASSERT_TRUE(m_Dir.Write("inc/good.inc", "#ifdef glsl\nA\n#endif\n"));
    ShaderIncludeManager& manager = g_ShaderProgramRegistry.m_IncludeManager;
    // The report list is global and may already hold entries, so the test compares against the
    // count before the load.
    const int entries = Quelta::Error.GetNumReportEntries();
    EXPECT_EQ(manager.LoadIncludeFile("inc/bad.inc"), nullptr);
    EXPECT_EQ(Quelta::Error.GetNumReportEntries(), entries + 1); // the parse error, kind 2
    EXPECT_EQ(manager.LoadIncludeFile("inc/none.inc"), nullptr);
    ShaderIncludeFile* good = manager.LoadIncludeFile("inc/good.inc");
    ASSERT_NE(good, nullptr);
    // The lookup ignores case and takes a backslash for a slash: the same object comes back, not a
    // second load.
    EXPECT_EQ(manager.LoadIncludeFile("INC\\GOOD.INC"), good);
    // Two characters, A and the line break, and the terminator make three bytes.
    EXPECT_EQ(good->GetMemSize(), 3);
    int length = 0;
    EXPECT_STREQ(good->GetSection(10, false, length), "A\n");
    // A section without a prefix belongs to the vertex stage, so the fragment stage has none and
    // gets null with length 0.
    EXPECT_EQ(good->GetSection(10, true, length), nullptr);
    EXPECT_EQ(length, 0);
    Quelta::Error.ResetReportEntries();
}

TEST_F(ShaderIncludes, MultipleSourcesGetAllocatedTextsMarked)
{
    ASSERT_TRUE(m_Dir.Write("inc/multi.inc", "#ifdef glsl\nV\n#endif\n#ifdef fs:glsl\nF\n#endif\n"));
    const char* vertex = "#include \"multi.inc\"\nv";
    const char* fragment = "#include \"multi.inc\"\nf";
    const char* plain = "p";
    VSingleProgramSourceDesc_t sources[3];
    const char* texts[3] = {vertex, fragment, plain};
    const int flags[3] = {VSHADERPROGRAM_VERTEX, VSHADERPROGRAM_FRAGMENT, VSHADERPROGRAM_FRAGMENT};
    for (int i = 0; i < 3; ++i)
    {
        sources[i].m_szSource = texts[i];
        sources[i].m_iSourceLength = int(std::strlen(texts[i]));
        sources[i].m_iFlags = flags[i];
        // The text to compile starts out as the source itself. Expansion replaces it only where
        // there is something to expand, so the third entry must keep this very pointer.
        sources[i].m_szTextToCompile = const_cast<char*>(texts[i]);
        sources[i].m_iTextToCompileLength = sources[i].m_iSourceLength;
    }
    VString error;
    ASSERT_TRUE(
        g_ShaderProgramRegistry.m_IncludeManager.ExpandShaderIncludesMultiple(10, "inc", 3, sources, error));
    EXPECT_EQ(std::string(sources[0].m_szTextToCompile, size_t(sources[0].m_iTextToCompileLength)), "V\nv");
    EXPECT_EQ(std::string(sources[1].m_szTextToCompile, size_t(sources[1].m_iTextToCompileLength)), "F\nf");
    EXPECT_EQ(sources[2].m_szTextToCompile, plain);
    EXPECT_TRUE(sources[0].m_iFlags & VSHADERPROGRAM_TEXT_ALLOCATED);
    EXPECT_FALSE(sources[2].m_iFlags & VSHADERPROGRAM_TEXT_ALLOCATED);
    // The flag is the only record of ownership: without it the pointer is still the caller's
    // literal, which must not be freed.
    for (VSingleProgramSourceDesc_t& source : sources)
        if (source.m_iFlags & VSHADERPROGRAM_TEXT_ALLOCATED)
            ShaderIncludeManager::FreeExpandedText(source.m_szTextToCompile);
}
} // namespace
