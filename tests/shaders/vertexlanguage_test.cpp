// The EXT_vertex_shader back-end and its statement language against the recording layer of the GL
// entry points: the calls each construct compiles to, the messages, the limits of the compiler's
// tables, the shared invariants and the bind and constant functions.
#include "glrecorder.hpp"
#include "messagecapture.hpp"

#include <materials/qelcoreshaderregistry.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>

#include <kesto/vshaderstruct.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

class VertexLanguage : public testing::Test
{
protected:
    // Frees registered programs here, while m_GL still exists: releasing a shader makes GL calls,
    // and the recorder is destroyed with the fixture's members afterwards.
    void TearDown() override
    {
        while (g_ShaderProgramRegistry.PurgeUnused() > 0)
        {
        }
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << m_Capture.Dump();
    }

    // Compiles the text as a new vertex shader; the error text, or "" on success.
    std::string Compile(const std::string& text)
    {
        EXTVertexShaderProgram program;
        const bool ok = program.Compile(text.c_str(), int(text.size()), VSHADERPROGRAM_VERTEX);
        const char* error = program.GetLastError();
        EXPECT_EQ(ok, error == nullptr) << text;
        // The program is local and unregistered, so its handle is freed here; tests that read the
        // whole log see this as the closing delete and bind of 0.
        program.FreeHandle();
        return error ? error : "";
    }

    // The recorded calls that build a shader's operations (of the innermost recorder).
    static Lines Ops()
    {
        return glrec::RecordingGL::Current()->Lines({"ShaderOp1EXT", "ShaderOp2EXT", "ShaderOp3EXT",
                                                     "SwizzleEXT", "WriteMaskEXT", "InsertComponentEXT",
                                                     "ExtractComponentEXT", "SetLocalConstantEXT"});
    }

    qtest::MessageCapture m_Capture;
    glrec::RecordingGL m_GL;
};

TEST_F(VertexLanguage, TheTransformOfThePositionIsOneMatrixMultiply)
{
    // Ids follow the order of the names as written, destination first: outPos #1, MVPJ #2, inPos
    // #3. The multiply writes straight to the output, without a temporary or a move.
    ASSERT_EQ(Compile("outPos = MVPJ * inPos;"), "");
    EXPECT_EQ(m_GL.Lines(),
              (Lines{"GenVertexShadersEXT(1)", "BindVertexShaderEXT(1)", "BeginVertexShaderEXT()",
                     "BindParameterEXT(OUTPUT_VERTEX_EXT) -> #1", "BindParameterEXT(MVP_MATRIX_EXT) -> #2",
                     "BindParameterEXT(CURRENT_VERTEX_EXT) -> #3",
                     "ShaderOp2EXT(OP_MULTIPLY_MATRIX_EXT, #1, #2, #3)", "EndVertexShaderEXT()",
                     // FreeHandle
                     "DeleteVertexShaderEXT(1)", "BindVertexShaderEXT(0)"}));
}

// Every statement after "float s; vector t;" (s is #1, t is #2; the built-ins a statement names
// are bound in the order they are written, then the temporaries are made).
TEST_F(VertexLanguage, EachConstructCompilesToItsCalls)
{
    struct Case
    {
        const char* statement;
        Lines ops;
    };
    // In the first case inPos is #3, inNrml #4 and the masked sum needs the temporary #5. A
    // swizzle in plain order costs no call. A short one is filled with x, so yx becomes Y, X, X,
    // X; capitals negate, q and 0 read as zero, 1 as one, and a fifth letter is ignored. For t =
    // c25 + inTex3 the array's 96 elements start at #3, so c25 is 3 + 25 = #28 and inTex3 comes
    // after #98 as #99.
    const Case cases[] = {
        // Masks and swizzles.
        {"t.xy = inPos + inNrml;",
         {"ShaderOp2EXT(OP_ADD_EXT, #5, #3, #4)", "WriteMaskEXT(#2, #5, TRUE, TRUE, FALSE, FALSE)"}},
        {"t.xy = inPos.xy;", {"WriteMaskEXT(#2, #3, TRUE, TRUE, FALSE, FALSE)"}},
        {"t.yw = inPos.xyzw;", {"WriteMaskEXT(#2, #3, FALSE, TRUE, FALSE, TRUE)"}},
        {"t.xy = inPos.yx;",
         {"SwizzleEXT(#5, #3, Y_EXT, X_EXT, X_EXT, X_EXT)", "ShaderOp1EXT(OP_MOV_EXT, #4, #5)",
          "WriteMaskEXT(#2, #4, TRUE, TRUE, FALSE, FALSE)"}},
        {"t = inPos.xq;",
         {"SwizzleEXT(#4, #3, X_EXT, ZERO_EXT, X_EXT, X_EXT)", "ShaderOp1EXT(OP_MOV_EXT, #2, #4)"}},
        {"t = inNrml.0YW1i;",
         {"SwizzleEXT(#4, #3, ZERO_EXT, NEGATIVE_Y_EXT, NEGATIVE_W_EXT, ONE_EXT)",
          "ShaderOp1EXT(OP_MOV_EXT, #2, #4)"}},
        // Extract and insert.
        {"s = inPos.y;", {"ExtractComponentEXT(#1, #3, 1)"}},
        {"t.z = s;", {"InsertComponentEXT(#2, #1, 2)"}},
        {"t = s;", {"ShaderOp1EXT(OP_MOV_EXT, #2, #1)"}},
        {"t.xw = s;", {"ShaderOp1EXT(OP_MOV_EXT, #3, #1)", "WriteMaskEXT(#2, #3, TRUE, FALSE, FALSE, TRUE)"}},
        // Operations, operands in the order written.
        {"t = -inPos;", {"ShaderOp1EXT(OP_NEGATE_EXT, #2, #3)"}},
        {"s = dot3(inPos, inNrml);", {"ShaderOp2EXT(OP_DOT3_EXT, #1, #3, #4)"}},
        {"t = dot4(inPos, inNrml);", {"ShaderOp2EXT(OP_DOT4_EXT, #2, #3, #4)"}},
        {"t = s * inPos;", {"ShaderOp2EXT(OP_MUL_EXT, #2, #1, #3)"}},
        {"s = s;", {"ShaderOp1EXT(OP_MOV_EXT, #1, #1)"}},
        {"t = inPos * s + inNrml;", {"ShaderOp3EXT(OP_MADD_EXT, #2, #3, #1, #4)"}},
        {"t = frac(inPos);", {"ShaderOp1EXT(OP_FRAC_EXT, #2, #3)"}},
        {"t = max(inPos, s);", {"ShaderOp2EXT(OP_MAX_EXT, #2, #3, #1)"}},
        {"s = min(s, s);", {"ShaderOp2EXT(OP_MIN_EXT, #1, #1, #1)"}},
        {"t = setge(s, inPos);", {"ShaderOp2EXT(OP_SET_GE_EXT, #2, #1, #3)"}},
        {"t = setlt(inPos, inNrml);", {"ShaderOp2EXT(OP_SET_LT_EXT, #2, #3, #4)"}},
        {"t = clamp(inPos, s, inNrml);", {"ShaderOp3EXT(OP_CLAMP_EXT, #2, #3, #1, #4)"}},
        {"t = floor(s);", {"ShaderOp1EXT(OP_FLOOR_EXT, #2, #1)"}},
        {"t = round(inPos);", {"ShaderOp1EXT(OP_ROUND_EXT, #2, #3)"}},
        {"s = exp2(s);", {"ShaderOp1EXT(OP_EXP_BASE_2_EXT, #1, #1)"}},
        {"s = log2(s);", {"ShaderOp1EXT(OP_LOG_BASE_2_EXT, #1, #1)"}},
        {"s = power(s, attenuationBias);", {"ShaderOp2EXT(OP_POWER_EXT, #1, #1, #3)"}},
        {"s = rcp(s);", {"ShaderOp1EXT(OP_RECIP_EXT, #1, #1)"}},
        {"s = rsq(s);", {"ShaderOp1EXT(OP_RECIP_SQRT_EXT, #1, #1)"}},
        {"t = s - inPos;", {"ShaderOp2EXT(OP_SUB_EXT, #2, #1, #3)"}},
        {"t = cross(inPos, inNrml);", {"ShaderOp2EXT(OP_CROSS_PRODUCT_EXT, #2, #3, #4)"}},
        {"t = MV * inNrml;", {"ShaderOp2EXT(OP_MULTIPLY_MATRIX_EXT, #2, #3, #4)"}},
        // The index first, then the indexed name (the global array holds #3 to #98).
        {"t = globalArray[s];", {"ShaderOp2EXT(OP_INDEX_EXT, #2, #1, #3)"}},
        {"t = c25 + inTex3;", {"ShaderOp2EXT(OP_ADD_EXT, #2, #28, #99)"}},
        // Statements span lines; tabs are blanks.
        {"t\r\n\t=\r\n inPos;", {"ShaderOp1EXT(OP_MOV_EXT, #2, #3)"}},
        // Constants keep their signs.
        {"const vector k = 1, -0.5, 0, 2e1;", {"SetLocalConstantEXT(#3, FLOAT, 1, -0.5, 0, 20)"}},
        {"const float k = -3;", {"SetLocalConstantEXT(#3, FLOAT, -3)"}},
    };
    for (const Case& c : cases)
    {
        // A fresh recorder per case restarts the ids, so s is #1 and t is #2 again. The two cases
        // with the global array both expect it at #3: shared symbols may not carry over from one
        // recorder to the next.
        glrec::RecordingGL gl;
        EXPECT_EQ(Compile(std::string("float s; vector t; ") + c.statement), "") << c.statement;
        EXPECT_EQ(Ops(), c.ops) << c.statement;
    }
}

TEST_F(VertexLanguage, BuiltInsAreBoundOnFirstUseOnly)
{
    // Repeating outTex1 = inTex3 adds no bind, as a name keeps its id for the whole shader.
    // lightIntensity has no GL parameter behind it: it is made as a scalar invariant.
    ASSERT_EQ(Compile("outTex1 = inTex3; outCol1 = inCol; outTex1 = inTex3; outFog = lightIntensity;"), "");
    EXPECT_EQ(m_GL.Lines({"BindParameterEXT", "BindTextureUnitParameterEXT", "GenSymbolsEXT"}),
              (Lines{"BindParameterEXT(OUTPUT_TEXTURE_COORD1_EXT) -> #1",
                     "BindTextureUnitParameterEXT(TEXTURE3_ARB, CURRENT_TEXTURE_COORDS) -> #2",
                     "BindParameterEXT(OUTPUT_COLOR1_EXT) -> #3", "BindParameterEXT(CURRENT_COLOR) -> #4",
                     "BindParameterEXT(OUTPUT_FOG_EXT) -> #5",
                     "GenSymbolsEXT(SCALAR_EXT, INVARIANT_EXT, FULL_RANGE_EXT, 1) -> #6"}));
    EXPECT_EQ(g_VertexShaderEXTInvariants.iLightIntensity, 6u);
}

TEST_F(VertexLanguage, DeclarationsMakeLocalsAndConstants)
{
    ASSERT_EQ(Compile("float s; vector t; const vector k = 1, -0.5, 0, 2;"), "");
    EXPECT_EQ(m_GL.Lines({"GenSymbolsEXT", "SetLocalConstantEXT"}),
              (Lines{"GenSymbolsEXT(SCALAR_EXT, LOCAL_EXT, FULL_RANGE_EXT, 1) -> #1",
                     "GenSymbolsEXT(VECTOR_EXT, LOCAL_EXT, FULL_RANGE_EXT, 1) -> #2",
                     "GenSymbolsEXT(VECTOR_EXT, LOCAL_CONSTANT_EXT, FULL_RANGE_EXT, 1) -> #3",
                     "SetLocalConstantEXT(#3, FLOAT, 1, -0.5, 0, 2)"}));
}

TEST_F(VertexLanguage, MessagesNameTheLineOfTheStatement)
{
    struct Case
    {
        const char* program;
        const char* error;
    };
    const Case cases[] = {
        {"vector t; t = t * 2;", "Line number 1:\nSyntax Error"},
        {"float s; s = inPos;", "Line number 1:\nIllegal type conversion"},
        {"float s; s = inPos.Y;", "Line number 1:\nIllegal type conversion"},
        {"float s; s = inPos.yx;", "Line number 1:\nIllegal type conversion"},
        {"vector inPos;", "Line number 1:\nSyntax Error"},
        {"vector t;\r\nvector t;", "Line number 2:\nSyntax Error"},
        {"vector t;\r\n\r\nt = t *\r\n 2;", "Line number 4:\nSyntax Error"},
        {"vector t;\n\nt = q;", "Line number 3:\nSyntax Error"},
        {"matrix m;", "Line number 1:\nSyntax Error"},
        {"t = inPos;", "Line number 1:\nSyntax Error"},
        {"vector t; t = Inpos;", "Line number 1:\nSyntax Error"},
        {"float s; s = s + 1;", "Line number 1:\nSyntax Error"},
        {"const vector k = 1, 2, 3;", "Line number 1:\nSyntax Error"},
        // A keyword where the statement needs a name.
        {"vector t; vector = inPos;", "Line number 1:\nSyntax Error"},
        {"vector t; t = float + inPos;", "Line number 1:\nSyntax Error"},
        {"", "no source specified"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Compile(c.program), c.error) << c.program;
    // Called directly, the language gives its own message; through the program class an empty text
    // is refused with "no source specified" instead.
    EXPECT_FALSE(CompileVertexLanguage("", -1));
    EXPECT_STREQ(GetShaderProgramLastError(), "No source code");
    // Text after the last ';' is no statement.
    EXPECT_EQ(Compile("vector t; t = inPos"), "");
}

TEST_F(VertexLanguage, ACommentDropsTheStatementBegunBeforeIt)
{
    for (const char* newline : {"\r\n", "\n", "\r"})
    {
        glrec::RecordingGL gl;
        const std::string program = std::string("vector t;") + newline + "t = inNrml # half a statement" +
                                    newline + "  t = inPos; # done" + newline + "t = t * 2;";
        EXPECT_EQ(Compile(program), "Line number 4:\nSyntax Error") << "the statement after the comment line";
        EXPECT_EQ(Ops(), Lines{"ShaderOp1EXT(OP_MOV_EXT, #1, #2)"});
        EXPECT_EQ(gl.Lines({"BindParameterEXT"}), Lines{"BindParameterEXT(CURRENT_VERTEX_EXT) -> #2"});
    }
}

TEST_F(VertexLanguage, AFailingGLCallStopsTheCompileAndDeletesTheShader)
{
    // The recorder makes this call raise a GL error, whose text becomes the message; the following
    // negate must then produce no ShaderOp1EXT.
    m_GL.FailCall("ShaderOp2EXT", GL_INVALID_VALUE);
    EXPECT_EQ(Compile("vector t; t = inPos + inNrml; t = -t;"), "invalid value");
    EXPECT_EQ(m_GL.Count("ShaderOp1EXT"), 0);
    // The begun shader is still ended, and across the failed compile and the helper's FreeHandle
    // it is deleted exactly once.
    EXPECT_EQ(m_GL.Lines({"EndVertexShaderEXT", "DeleteVertexShaderEXT"}),
              (Lines{"EndVertexShaderEXT()", "DeleteVertexShaderEXT(1)"}));
    // The driver refuses the finished shader.
    m_GL.FailCall("EndVertexShaderEXT", GL_INVALID_OPERATION);
    EXPECT_EQ(Compile("outPos = inPos;"), "invalid operation");
    m_GL.RefuseHandles(true);
    EXPECT_EQ(Compile("outPos = inPos;"), "failed to generate handle");
}

TEST_F(VertexLanguage, ProgramNamesShareTwoHundredSymbolsAndANameBuffer)
{
    // The 129 built-in names leave 71 symbols: a 72nd declaration is made but not named.
    std::string declarations;
    // 200 - 129 = 71, so v0 to v70 are named and v71 is the one too many. Declaring it passes
    // without a message; the error comes when a statement uses the name.
    for (int i = 0; i < 72; ++i)
        declarations += "float v" + std::to_string(i) + "; ";
    EXPECT_EQ(Compile(declarations + "v70 = v0;"), "");
    EXPECT_EQ(Compile(declarations + "v71 = v0;"), "Line number 1:\nSyntax Error");
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0);

    // 613 of the 2048 bytes hold the built-in names; 35 names of 40 letters fit after them.
    std::string longNames;
    // A name takes its letters and the ending null: 613 + 35 * 41 = 2048 fills the buffer exactly,
    // and the 36th would need 2048 + 41 = 2089, the figure in the message. 36 names stay below the
    // 71 free symbols, so the other limit plays no part.
    for (int i = 0; i < 36; ++i)
    {
        std::string name = "n" + std::to_string(i);
        name.resize(40, 'x');
        longNames += "float " + name + "; ";
    }
    EXPECT_EQ(Compile(longNames), "Unknown error");
    ASSERT_EQ(m_Capture.Count(qtest::kFatal), 1);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kFatal, "vertex program variable list(Current: 2048; Needed: 2089 )"))
        << m_Capture.Dump();
}

TEST_F(VertexLanguage, SharedInvariantsAreMadeOnceAndForgottenAtTheRegistryStart)
{
    const std::string program = "vector t; t = PJ * inPos; t = iEM * t; t = WM * t; t.x = attenuationBias;";
    ASSERT_EQ(Compile(program), "");
    const Lines invariants = m_GL.Lines({"GenSymbolsEXT"});
    EXPECT_EQ(invariants.size(), 5u) << "t, PJ, iEM, WM and the bias";
    // Clears the log but not the id counter: the first compile used #1 to #6 (five symbols and
    // inPos), so the one new symbol, t, becomes #7.
    m_GL.Clear();
    ASSERT_EQ(Compile(program), "");
    EXPECT_EQ(m_GL.Lines({"GenSymbolsEXT"}),
              Lines{"GenSymbolsEXT(VECTOR_EXT, LOCAL_EXT, FULL_RANGE_EXT, 1) -> #7"});
    // A new renderer start may come with a new GL context: every shared invariant is made again.
    InitProgramClasses();
    m_GL.Clear();
    ASSERT_EQ(Compile(program), "");
    EXPECT_EQ(m_GL.Lines({"GenSymbolsEXT"}).size(), 5u);
}

TEST_F(VertexLanguage, EqualSourcesAreOneProgram)
{
    VString error;
    VShaderProgramBaseClass* a =
        RegisterProgram(3, "outPos = MVPJ * inPos;", -1, error, VSHADERPROGRAM_VERTEX);
    ASSERT_NE(a, nullptr) << error.GetSafeStr();
    EXPECT_EQ(RegisterProgram(3, "outPos = MVPJ * inPos;", -1, error, VSHADERPROGRAM_VERTEX), a);
    EXPECT_EQ(RegisterProgram(3, "outPos = inPos;", -1, error, VSHADERPROGRAM_VERTEX)->GetSyntax(), 3);
    EXPECT_EQ(RegisterProgram(3, "outPos = MVPJ + inPos;", -1, error, VSHADERPROGRAM_VERTEX), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "Line number 1:\nSyntax Error");
    // Three for four registrations: the duplicate began none, and the failed MVPJ + inPos began
    // one although it is not registered, hence the count of 2 below.
    EXPECT_EQ(m_GL.Count("BeginVertexShaderEXT"), 3);
    EXPECT_EQ(CountProgramsBySyntax(3), 2);
}

TEST_F(VertexLanguage, BindsGoThroughTheCacheAndSendConstantsOnceTheGlobalArrayExists)
{
    // Not registered, so the test frees the handle at its end. The ids that matter below: outPos
    // #1, MVPJ #2, inPos #3, outFog #4, lightIntensity #5.
    EXTVertexShaderProgram program;
    ASSERT_TRUE(
        program.Compile("outPos = MVPJ * inPos; outFog = lightIntensity;", -1, VSHADERPROGRAM_VERTEX));
    Shader_t pass;
    pass.m_iVertexConstCount = 1;
    pass.m_VertexConst[0][2] = 3.0f;
    pass.m_cLightMode = 1;
    pass.m_TrackedLightColor[3] = 0.5f;
    m_GL.Clear();
    // The first bind enables the mode and the second finds it cached. The light intensity is sent
    // both times, as this value is not cached.
    BindVertexShaderEXT(&pass, &program);
    BindVertexShaderEXT(&pass, &program);
    EXPECT_EQ(m_GL.Lines(), (Lines{"Enable(VERTEX_SHADER_EXT)", "SetInvariantEXT(#5, FLOAT, 0.5)",
                                   "SetInvariantEXT(#5, FLOAT, 0.5)"}))
        << "the compile left the shader bound; no global array yet";
    // The first reset disables and the second has nothing left to do. With the caches forgotten
    // the state counts as unknown, so the third disables again: 2 in total.
    ResetVertexShaderEXT();
    ResetVertexShaderEXT();
    ResetEXTAndATIStateCaches();
    ResetVertexShaderEXT();
    EXPECT_EQ(m_GL.Count("Disable"), 2);

    // The constant setter makes the global array (#6 to #101).
    const float value[4] = {1, 2, 3, 4};
    // The elements run from 0 to 95; 96 and -1 are ignored, so the count stays at the two sends of
    // the earlier binds.
    SetVertexConstantEXT(96, value);
    SetVertexConstantEXT(-1, value);
    EXPECT_EQ(m_GL.Count("SetInvariantEXT"), 2);
    // Element n is #6 + n, so 70 is #76.
    SetVertexConstantEXT(70, value);
    EXPECT_EQ(m_GL.Lines({"GenSymbolsEXT", "SetInvariantEXT"}).back(),
              "SetInvariantEXT(#76, FLOAT, 1, 2, 3, 4)");
    // Makes the next bind send the enable and the shader again; with the array in place the
    // constants now follow. #54 is 6 + 48, the pass's first constant with its third component 3;
    // #35 is 6 + 29 and carries the tracked light colour with 0.5 in the last component.
    ResetEXTAndATIStateCaches();
    m_GL.Clear();
    BindVertexShaderEXT(&pass, &program);
    EXPECT_EQ(m_GL.Lines(),
              (Lines{"Enable(VERTEX_SHADER_EXT)", "BindVertexShaderEXT(1)",
                     "SetInvariantEXT(#54, FLOAT, 0, 0, 3, 0)", "SetInvariantEXT(#34, FLOAT, 0, 0, 0, 0)",
                     "SetInvariantEXT(#35, FLOAT, 0, 0, 0, 0.5)", "SetInvariantEXT(#36, FLOAT, 0, 0, 0, 0)",
                     "SetInvariantEXT(#5, FLOAT, 0.5)"}));
    // Light-grid colours: elements 32 to 37.
    m_GL.Clear();
    const VVertex3f colours[6] = {};
    // Six colours go to 6 + 32 = #38 up to #43. They have three components, and the fourth is sent
    // as 1.
    EXPECT_TRUE(program.TrackLightGridInfo(&pass, colours));
    EXPECT_EQ(m_GL.Lines().front(), "SetInvariantEXT(#38, FLOAT, 0, 0, 0, 1)");
    EXPECT_EQ(m_GL.Count("SetInvariantEXT"), 6);
    // The per-scene update needs the main render context, which is not there.
    m_GL.Clear();
    UpdateVertexShaderEXTPerFrame();
    EXPECT_EQ(m_GL.Lines(), Lines{});
    UnbindVertexShaderEXT(&pass, &program);
    EXPECT_EQ(m_GL.Lines(), (Lines{"BindVertexShaderEXT(0)", "Disable(VERTEX_SHADER_EXT)"}));
    program.FreeHandle();
}
} // namespace
