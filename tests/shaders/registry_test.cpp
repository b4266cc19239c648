// The named-function registries and the GPU program registry, with a fake program back-end.
#include "messagecapture.hpp"
#include "tempdir.hpp"

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <kesto/vshaderstruct.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
void TickA(Shader_t*, float) {}

TEST(NamedFunctionRegistry, NamesAreExactAndRegisteredOnce)
{
    NamedFunctionRegistry registry("none");
    EXPECT_EQ(registry.GetCount(), 1);
    const NamedFunction_t tick = reinterpret_cast<NamedFunction_t>(&TickA);
    EXPECT_TRUE(RegisterNamedFunction(registry, "Scroll", tick, nullptr));
    // The name alone decides: the second Scroll is refused although its function differs, and the
    // Lookup below still gives the first one's tick.
    EXPECT_FALSE(RegisterNamedFunction(registry, "Scroll", nullptr, nullptr));
    EXPECT_TRUE(RegisterNamedFunction(registry, "scroll", nullptr, "label"));
    EXPECT_FALSE(RegisterNamedFunction(registry, nullptr, tick, nullptr));
    EXPECT_EQ(registry.GetCount(), 3);
    EXPECT_EQ(registry.Lookup("Scroll"), tick);
    EXPECT_EQ(registry.Lookup("none"), nullptr);
    EXPECT_EQ(registry.Find("none", true), 0);
    EXPECT_EQ(registry.Find("SCROLL", false), -1);
    EXPECT_EQ(registry.Find("", true), -1);
    const char* name = nullptr;
    const char* description = nullptr;
    NamedFunction_t function = nullptr;
    // Entries keep the order of registration, so index 2 is scroll, after none (0) and Scroll (1).
    EXPECT_TRUE(registry.GetEntry(2, &name, &function, &description));
    EXPECT_STREQ(name, "scroll");
    EXPECT_STREQ(description, "label");
    // The valid indexes end at count - 1, here 2. A refused call leaves the output untouched,
    // which is why name still reads scroll afterwards.
    EXPECT_FALSE(registry.GetEntry(-1, &name, nullptr, nullptr));
    EXPECT_FALSE(registry.GetEntry(3, &name, nullptr, nullptr));
    EXPECT_STREQ(name, "scroll");
    // The engine's four registries start with their default entries.
    EXPECT_EQ(g_PerTickCallbacks.Find("none", false), 0);
    EXPECT_EQ(g_TextureModifiers.Find("nomodifier", false), 0);
}

// A program back-end that compiles any text but one holding "FAIL"; equal texts are one program.
struct FakeLog
{
    std::vector<std::string> compiled;
    int freedHandles = 0;
    int perFrame = 0;
    int resets = 0;
    std::vector<int> vertexConstants;
    // Constructed minus destroyed fakes; TearDown expects 0, so a program that the registry or a
    // pass does not release shows up as a failure.
    int alive = 0;
};
// Global because the fake's state functions are captureless lambdas handed out as plain function
// pointers, with no object to write to. SetUp replaces it by a fresh log before a test.
FakeLog g_Log;
// SetUp does not reset this one, so a test that sets it has to clear it again before later tests
// register programs.
bool g_bFactoryFails = false;

class FakeProgram : public VShaderProgramBaseClass
{
public:
    FakeProgram(int syntax, uint8_t flags) : VShaderProgramBaseClass(uint8_t(syntax), flags)
    {
        ++g_Log.alive;
    }
    ~FakeProgram() override { --g_Log.alive; }
    // Copies the text into m_sPrepared and returns a pointer into that copy, which holds until
    // FreeSource or the next PreCompile. A negative length means the text ends at its null.
    // Includes are not touched here, so an expanded text in the log is the work of the registering
    // code.
    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut, int) override
    {
        const char* text = static_cast<const char*>(source);
        m_sPrepared = std::string(text, length < 0 ? std::strlen(text) : size_t(length));
        textOut = m_sPrepared.c_str();
        lengthOut = int(m_sPrepared.size());
        // Taken from the prepared text and kept after FreeSource, so IsSameProgram can still
        // compare a program whose text is gone.
        m_iChecksum = Helper_GetUniqueChecksum(textOut, lengthOut);
        return true;
    }
    void FreeSource() override { m_sPrepared.clear(); }
    bool Compile(const void* text, int length, int) override
    {
        const std::string compiled(static_cast<const char*>(text), size_t(length));
        g_Log.compiled.push_back(compiled);
        m_sError = compiled.find("FAIL") != std::string::npos ? "fake compile error" : "";
        return m_sError.empty();
    }
    bool PreCompileMultiple(int count, VSingleProgramSourceDesc_t* sources) override
    {
        std::string all;
        for (int i = 0; i < count; ++i)
        {
            sources[i].m_szTextToCompile = const_cast<char*>(sources[i].m_szSource);
            sources[i].m_iTextToCompileLength = sources[i].m_iSourceLength;
            all += sources[i].m_szSource;
        }
        m_iChecksum = Helper_GetUniqueChecksum(all.c_str(), -1);
        return true;
    }
    // Joins the sources, closing each with a bar, into one text: vertex and fragment become
    // vertex|fragment|. One call thus logs one entry, and FAIL in one source fails the whole set.
    bool CompileMultiple(int count, VSingleProgramSourceDesc_t* sources) override
    {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += std::string(sources[i].m_szTextToCompile, size_t(sources[i].m_iTextToCompileLength)) + "|";
        return Compile(all.c_str(), int(all.size()), 0);
    }
    const char* GetLastError() override { return m_sError.empty() ? nullptr : m_sError.c_str(); }
    bool FreeHandle() override
    {
        ++g_Log.freedHandles;
        return true;
    }
    bool IsSameProgram(VShaderProgramBaseClass* other) override
    {
        return static_cast<FakeProgram*>(other)->m_iChecksum == m_iChecksum;
    }
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override
    {
        *bind = nullptr;
        *unbind = nullptr;
        *reset = [] { ++g_Log.resets; };
    }
    int IsSupported() override { return 1; }
    // Logs the register and drops the values. The null fragment setter is the case of a syntax
    // without one, which SetFragmentProgramConstant has to skip.
    void GetSetConstFunctionPointers(VShaderProgramConstFunc_t* vertex,
                                     VShaderProgramConstFunc_t* fragment) override
    {
        *vertex = [](int reg, const float*) { g_Log.vertexConstants.push_back(reg); };
        *fragment = nullptr;
    }
    void GetPerFrameUpdateFunc(VShaderProgramResetFunc_t* perFrame) override
    {
        *perFrame = [] { ++g_Log.perFrame; };
    }

private:
    std::string m_sPrepared;
    std::string m_sError;
    uint32_t m_iChecksum = 0;
};

// Syntax 1 expands includes, syntax 4 does not; syntax 10 takes several sources.
VShaderProgramBaseClass* CreateFake(int syntax)
{
    if (g_bFactoryFails)
        return nullptr;
    // Syntax 4 alone gets no flags; 10 expands as 1 does, which the test of several sources
    // depends on.
    return new FakeProgram(syntax, syntax == 4 ? 0 : VSHADERPROGRAMFLAG_EXPAND_INCLUDES);
}

class ProgramRegistry : public testing::Test
{
protected:
    void SetUp() override
    {
        // No extension of an engine started earlier in the process: only the fakes are supported.
        m_SavedExtensions = GLExtensions;
        GLExtensions = GLExtensions_t{};
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str()));
        // The line is guarded by vp10, so the same file gives SHARED to syntax 1 and nothing to
        // syntax 10.
        ASSERT_TRUE(m_Dir.Write("fx/common.inc", "#ifdef vp10\nSHARED\n#endif\n"));
        SetShaderIncludeFolder("fx");
        g_Log = FakeLog();
    }
    // Order matters: the factories go first, InitProgramClasses then takes the fakes out of the
    // supported set, and the purge runs before the counts are checked. The saved GLExtensions
    // return last.
    void TearDown() override
    {
        for (int syntax : {1, 4, 10})
            SetShaderProgramFactory(syntax, nullptr);
        InitProgramClasses();
        SetShaderIncludeFolder(nullptr);
        while (g_ShaderProgramRegistry.PurgeUnused() > 0)
        {
        }
        EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 0);
        EXPECT_EQ(g_Log.alive, 0);
        Quelta::File.RemoveDataDirectory(m_Dir.Path().c_str());
        GLExtensions = m_SavedExtensions;
    }
    void UseFakes()
    {
        for (int syntax : {1, 4, 10})
            SetShaderProgramFactory(syntax, &CreateFake);
        // The supported syntaxes are worked out here, so the factories have to be set before this
        // call.
        InitProgramClasses();
    }

    GLExtensions_t m_SavedExtensions{};
    qtest::TempDir m_Dir;
    qtest::MessageCapture m_Capture;
};

TEST_F(ProgramRegistry, WithoutBackEndsNoSyntaxIsSupported)
{
    InitProgramClasses();
    EXPECT_EQ(GetSupportedProgramSyntaxCount(), 0);
    for (int syntax : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 15, 16})
    {
        VString error;
        EXPECT_EQ(RegisterProgram(syntax, "!!VP1.0\nEND", -1, error, VSHADERPROGRAM_VERTEX), nullptr);
        EXPECT_STREQ(error.GetSafeStr(), "program extension not available!") << syntax;
    }
    // Unsupported classes can still be created. In the mask, bit n stands for syntax n: 2 gives
    // 0x6 (bits 1 and 2), 5 gives 0x30 (bits 4 and 5), and the others give their own bit.
    for (int syntax : SHADER_PROGRAM_CLASS_IDS)
    {
        VShaderProgramBaseClass* program = CreateShaderProgram(syntax);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->GetSyntax(), syntax);
        EXPECT_EQ(program->IsSupported(), 0);
        // Vertex programs 1.1 and combiners 2 occupy the state of the family's first syntax too.
        EXPECT_EQ(program->GetRequiredSyntaxMask(), syntax == 2 ? 0x6u : syntax == 5 ? 0x30u : 1u << syntax);
        delete program;
    }
    EXPECT_EQ(CreateShaderProgram(8), nullptr);
    EXPECT_EQ(CreateShaderProgram(11), nullptr);
}

TEST_F(ProgramRegistry, EqualProgramsAreSharedAndIncludesExpandByTheClassFlag)
{
    UseFakes();
    EXPECT_EQ(GetSupportedProgramSyntaxCount(), 3);
    EXPECT_EQ(GetSupportedProgramSyntax(2), 10);
    VString error;
    // A quoted name is looked up in the folder set by SetShaderIncludeFolder, here fx; the
    // angle-bracket form used further down spells the folder out.
    const char* text = "#include \"common.inc\"\nMOV";
    VShaderProgramBaseClass* a = RegisterProgram(1, text, -1, error, VSHADERPROGRAM_VERTEX);
    ASSERT_NE(a, nullptr) << error.GetSafeStr();
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_EQ(RegisterProgram(1, text, -1, error, VSHADERPROGRAM_VERTEX), a);
    EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 1);
    EXPECT_EQ(CountProgramsBySyntax(1), 1);
    // RegisterProgram hands out a bare pointer without taking a reference for the caller; whoever
    // needs the program past a purge has to hold it.
    EXPECT_EQ(a->GetRefCount(), 1); // only the registry's
    VShaderProgramBaseClass* raw = RegisterProgram(4, text, -1, error, VSHADERPROGRAM_FRAGMENT);
    ASSERT_NE(raw, nullptr);
    // Two compiles for three registrations: the repeated text was found before Compile was
    // reached.
    ASSERT_EQ(g_Log.compiled.size(), 2u);
    EXPECT_EQ(g_Log.compiled[0], "SHARED\nMOV");
    EXPECT_EQ(g_Log.compiled[1], text);
    EXPECT_EQ(RegisterProgram(1, "FAIL", -1, error, VSHADERPROGRAM_VERTEX), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "fake compile error");
    EXPECT_EQ(RegisterProgram(1, "#include \"gone.inc\"", -1, error, VSHADERPROGRAM_VERTEX), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "Could not open include file 'fx\\gone.inc'");
    // Still a and raw: a failed compile or a missing include leaves no entry.
    EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 2);
    g_bFactoryFails = true;
    EXPECT_EQ(RegisterProgram(1, "x", -1, error, VSHADERPROGRAM_VERTEX), nullptr);
    g_bFactoryFails = false;
    EXPECT_STREQ(error.GetSafeStr(), "Unknown syntax!");
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 1); // "pNew"
}

TEST_F(ProgramRegistry, MultipleSourcesFreeTheirExpandedTexts)
{
    UseFakes();
    VSingleProgramSourceDesc_t sources[2];
    sources[0].m_szSource = "#include <fx/common.inc>\nvertex";
    sources[0].m_iSourceLength = int(std::strlen(sources[0].m_szSource));
    sources[0].m_iFlags = VSHADERPROGRAM_VERTEX;
    sources[1].m_szSource = "fragment";
    sources[1].m_iSourceLength = 8;
    sources[1].m_iFlags = VSHADERPROGRAM_FRAGMENT;
    VString error;
    ASSERT_NE(RegisterProgramMultiple(10, 2, sources, error), nullptr) << error.GetSafeStr();
    ASSERT_EQ(g_Log.compiled.size(), 1u);
    EXPECT_EQ(g_Log.compiled[0], "vertex|fragment|"); // syntax 10 has no section in the file
    sources[0].m_szSource = "#include <fx/common.inc>\nFAIL";
    sources[0].m_iSourceLength = int(std::strlen(sources[0].m_szSource));
    EXPECT_EQ(RegisterProgramMultiple(10, 2, sources, error), nullptr);
    // After the failed compile too, no descriptor may claim an allocated text or point at one: the
    // pointer is null or back at the source.
    for (const VSingleProgramSourceDesc_t& source : sources)
    {
        EXPECT_FALSE(source.m_iFlags & VSHADERPROGRAM_TEXT_ALLOCATED);
        EXPECT_TRUE(source.m_szTextToCompile == nullptr || source.m_szTextToCompile == source.m_szSource);
    }
}

TEST_F(ProgramRegistry, PurgeFreesUnheldProgramsAndShrinksTheCount)
{
    UseFakes();
    VString error;
    VShaderProgramBaseClass* programs[3];
    for (int i = 0; i < 3; ++i)
        programs[i] = RegisterProgram(1, std::to_string(i).c_str(), -1, error, VSHADERPROGRAM_VERTEX);
    EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 3);
    {
        Shader_t pass;
        pass.m_spVertexProgram = programs[1];
        EXPECT_EQ(g_ShaderProgramRegistry.PurgeUnused(), 2);
        // The count is the end of the used slots, not the number of programs: cutting the tail
        // slot takes it from 3 to 2, while the hole at 0 stays and is offered by
        // GetFreeProgramSlot.
        EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 2);
        EXPECT_EQ(g_Log.freedHandles, 2);
        EXPECT_EQ(GetFreeProgramSlot(), 0);
    }
    // With the pass gone slot 1 is freed, and the hole below it is cut along, so the count falls
    // from 2 to 0.
    EXPECT_EQ(g_ShaderProgramRegistry.PurgeUnused(), 1);
    EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 0);
}

TEST_F(ProgramRegistry, UnregisterLeavesAPassThatHoldsTheProgramValid)
{
    UseFakes();
    VString error;
    VShaderProgramBaseClass* program = RegisterProgram(1, "held", -1, error, VSHADERPROGRAM_VERTEX);
    ASSERT_NE(program, nullptr);
    {
        Shader_t pass;
        pass.m_spVertexProgram = program;
        // Drops the registry's reference at once, even with a pass holding the program; the object
        // lives until the pass releases it at the end of this block.
        EXPECT_TRUE(UnregisterProgram(program));
        EXPECT_EQ(CountProgramsBySyntax(1), 0);
        EXPECT_EQ(pass.m_spVertexProgram->GetSyntax(), 1); // still alive for the pass
        EXPECT_EQ(g_Log.alive, 1);
    }
    EXPECT_EQ(g_Log.alive, 0);
    EXPECT_FALSE(UnregisterProgram(nullptr));
}

TEST_F(ProgramRegistry, ConstantsAndPerFrameCallsReachEverySupportedSyntax)
{
    UseFakes();
    SetVertexProgramConstant(70, 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(g_Log.vertexConstants, (std::vector<int>{70, 70, 70}));
    SetFragmentProgramConstant(3, 1.0f, 2.0f, 3.0f, 4.0f); // no fragment setters: nothing happens
    RunProgramPerFrameUpdates();
    EXPECT_EQ(g_Log.perFrame, 3);
    ResetAllProgramStates();
    EXPECT_EQ(g_Log.resets, 3);
    // Marks syntax 4 as in use by hand, so the reset reaches 1 and 10 alone: 3 + 2 = 5.
    g_ShaderProgramRegistry.m_iSyntaxesInUse = 1u << 4;
    ResetUnusedProgramStates();
    g_ShaderProgramRegistry.m_iSyntaxesInUse = 0;
    EXPECT_EQ(g_Log.resets, 5);
    EXPECT_EQ(GetProgramRequiredSyntaxMask(10), 1u << 10);
}
} // namespace
