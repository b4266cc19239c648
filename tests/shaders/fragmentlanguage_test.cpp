// The ATI_fragment_shader back-end and its statement language against the recording layer of the GL
// entry points: the calls each construct compiles to, the messages, the limits of the compiler's
// tables and the cached bind; and one compiled program drawing on the real context.
#define GL_GLEXT_PROTOTYPES 1

#include "glrecorder.hpp"
#include "messagecapture.hpp"
#include "startedengine.hpp"

#include <materials/qelcoreshaderregistry.hpp>
#include <pipeline/qelcoreatifragmentshader.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>

#include <kesto/vshaderstruct.hpp>

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// Fixture for the compiler tests. While a test runs, the GL entry points go to m_GL, so no driver
// is needed and handles start at 1. A test that opens its own RecordingGL records into that one
// until its scope ends.
class FragmentLanguage : public testing::Test
{
protected:
    // Runs before the members are destroyed, so GL calls made by the purge still go to m_GL.
    void TearDown() override
    {
        // The registry is global and outlives the test. Purging repeats until a pass removes
        // nothing, so that no registered program is left for the next test to find.
        while (g_ShaderProgramRegistry.PurgeUnused() > 0)
        {
        }
        // Only asserts are counted here. Fatal messages may be part of a test, as in
        // TheTablesLimitsAreFatal, which expects two of them.
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << m_Capture.Dump();
    }

    // Compiles the text as a new fragment shader; the error text, or "" on success.
    std::string Compile(const std::string& text)
    {
        // Each call uses a fresh program object, so nothing declared in one source is known to the
        // next.
        ATIFragmentShaderProgram program;
        const bool ok = program.Compile(text.c_str(), int(text.size()), VSHADERPROGRAM_FRAGMENT);
        const char* error = program.GetLastError();
        // Success and a null error must go together. A failure that leaves no message cannot pass
        // through this helper, which is why MessagesNameTheLineOfTheStatement compiles its sources
        // by itself.
        EXPECT_EQ(ok, error == nullptr) << text;
        EXPECT_EQ(ok, program.GetHandle() != 0) << "a failed compile deletes its shader";
        // The returned string is built after this call, so FreeHandle has to leave the error text
        // in place.
        program.FreeHandle();
        return error ? error : "";
    }

    // The recorded calls that define a shader's contents (of the innermost recorder).
    static Lines Ops()
    {
        // Lines keeps the order in which the calls were made, not the order of the names given
        // here: a constant set before an operation comes first in the result, though its name is
        // last in this list.
        return glrec::RecordingGL::Current()->Lines(
            {"ColorFragmentOp1ATI", "ColorFragmentOp2ATI", "ColorFragmentOp3ATI", "AlphaFragmentOp1ATI",
             "AlphaFragmentOp2ATI", "AlphaFragmentOp3ATI", "SampleMapATI", "PassTexCoordATI",
             "SetFragmentShaderConstantATI"});
    }

    // Declared before m_GL, so it is destroyed after it and still captures messages while the
    // recorder goes away.
    qtest::MessageCapture m_Capture;
    glrec::RecordingGL m_GL;
};

// Enable and Disable are in the filter though the expected list has neither: compiling and freeing
// must not switch fragment shading on or off. The alias base reads register 0, which is also the
// register that out writes.
TEST_F(FragmentLanguage, ATextureTimesThePrimaryColourIsOneMultiplyInItsShader)
{
    ASSERT_EQ(Compile("tex0 base; out = base * primary_color;"), "");
    EXPECT_EQ(m_GL.Lines({"GenFragmentShadersATI", "BindFragmentShaderATI", "BeginFragmentShaderATI",
                          "ColorFragmentOp2ATI", "EndFragmentShaderATI", "DeleteFragmentShaderATI", "Enable",
                          "Disable"}),
              (Lines{"GenFragmentShadersATI(1)", "BindFragmentShaderATI(1)", "BeginFragmentShaderATI()",
                     "ColorFragmentOp2ATI(MUL_ATI, REG_0_ATI, 0, 0, REG_0_ATI, NONE, 0, PRIMARY_COLOR_ARB, "
                     "NONE, 0)",
                     "EndFragmentShaderATI()",
                     // FreeHandle: the shader is still bound
                     "DeleteFragmentShaderATI(1)", "BindFragmentShaderATI(0)"}));
}

TEST_F(FragmentLanguage, EachConstructCompilesToItsCall)
{
    // One source and the exact calls it has to produce, in order. Calls outside the Ops filter,
    // such as the begin and end of the shader, are not compared.
    struct Case
    {
        const char* program;
        Lines ops;
    };
    // A colour call lists the target register, write mask and target modifier, then register,
    // component and modifier for each operand; alpha calls have no mask. Mask bits are r 1, g 2, b
    // 4, and 0 writes all, so gb gives 6. Operand bits are 2x 1, comp 2, negate 4, bias 8, so
    // negate_2x_bias_comp gives 15. Target values are 2x 1, half 8, quarter 16, eighth 32, clamp
    // 64, so clamp_2x gives 65.
    const Case cases[] = {
        {"tex0 t0; texsample_str(t0, coord0);", {"SampleMapATI(REG_0_ATI, TEXTURE0_ARB, SWIZZLE_STR_ATI)"}},
        // A texture alias keeps its register from the first free one.
        {"tex2 t2; vector c; c = texcoord_str(coord0); texsample_stq_dq(t2, c);",
         {"PassTexCoordATI(REG_1_ATI, TEXTURE0_ARB, SWIZZLE_STR_ATI)",
          "SampleMapATI(REG_2_ATI, REG_1_ATI, SWIZZLE_STQ_DQ_ATI)"}},
        {"vector c; c = texcoord_strq_dq(coord5);",
         {"PassTexCoordATI(REG_1_ATI, TEXTURE5_ARB, SWIZZLE_STRQ_DQ_ATI)"}},
        {"tex0 t0; out.a = t0.a;", {"AlphaFragmentOp1ATI(MOV_ATI, REG_0_ATI, 0, REG_0_ATI, ALPHA, 0)"}},
        {"out = zero;", {"ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 0, 0, NONE, NONE, 0)"}},
        {"const3 = 0.5, 0.5, 0.5, 1; out = negate_comp(const3.g);",
         {"SetFragmentShaderConstantATI(CON_3_ATI, 0.5, 0.5, 0.5, 1)",
          "ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 0, 0, CON_3_ATI, GREEN, 6)"}},
        // Write masks; "rgb" writes all colour components, an unknown suffix is ignored.
        {"vector a; out.rg = a.b;", {"ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 3, 0, REG_1_ATI, BLUE, 0)"}},
        {"vector a; out.gb = a.r;", {"ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 6, 0, REG_1_ATI, RED, 0)"}},
        {"vector a; out.rgb = a.xyz;", {"ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 0, 0, REG_1_ATI, NONE, 0)"}},
        // A bare 2x is the destination modifier; operand modifiers go with their operand.
        {"vector a; vector b; out = 2x(a + b);",
         {"ColorFragmentOp2ATI(ADD_ATI, REG_0_ATI, 0, 1, REG_1_ATI, NONE, 0, REG_2_ATI, NONE, 0)"}},
        {"vector a; vector b; out = a + bias(b);",
         {"ColorFragmentOp2ATI(ADD_ATI, REG_0_ATI, 0, 0, REG_1_ATI, NONE, 0, REG_2_ATI, NONE, 8)"}},
        {"vector a; vector b; out = quarter(2x_comp(a) - b);",
         {"ColorFragmentOp2ATI(SUB_ATI, REG_0_ATI, 0, 16, REG_1_ATI, NONE, 3, REG_2_ATI, NONE, 0)"}},
        {"vector a; vector b; a = dot3(2x_bias(a), b);",
         {"ColorFragmentOp2ATI(DOT3_ATI, REG_1_ATI, 0, 0, REG_1_ATI, NONE, 9, REG_2_ATI, NONE, 0)"}},
        {"vector a; out = clamp(dot4(a, negate_2x_bias_comp(one)));",
         {"ColorFragmentOp2ATI(DOT4_ATI, REG_0_ATI, 0, 64, REG_1_ATI, NONE, 0, 1, NONE, 15)"}},
        {"vector a; out = a * primary_color + comp(one);",
         {"ColorFragmentOp3ATI(MAD_ATI, REG_0_ATI, 0, 0, REG_1_ATI, NONE, 0, PRIMARY_COLOR_ARB, NONE, 0, 1, "
          "NONE, 2)"}},
        {"vector a; out = clamp_2x(negate(a) * a + a);",
         {"ColorFragmentOp3ATI(MAD_ATI, REG_0_ATI, 0, 65, REG_1_ATI, NONE, 4, REG_1_ATI, NONE, 0, REG_1_ATI, "
          "NONE, 0)"}},
        {"vector a; vector b; out.a = half(lerp(a.a, b, negate(primary_color)));",
         {"AlphaFragmentOp3ATI(LERP_ATI, REG_0_ATI, 8, REG_1_ATI, ALPHA, 0, REG_2_ATI, NONE, 0, "
          "PRIMARY_COLOR_ARB, NONE, 4)"}},
        {"vector a; out = cnd(a, one, zero);",
         {"ColorFragmentOp3ATI(CND_ATI, REG_0_ATI, 0, 0, REG_1_ATI, NONE, 0, 1, NONE, 0, NONE, NONE, 0)"}},
        {"vector a; out.r = eighth(cnd0(a, bias(a), a));",
         {"ColorFragmentOp3ATI(CND0_ATI, REG_0_ATI, 1, 32, REG_1_ATI, NONE, 0, REG_1_ATI, NONE, 8, "
          "REG_1_ATI, "
          "NONE, 0)"}},
        {"vector a; out.a = dot2add(a, a, one);",
         {"AlphaFragmentOp3ATI(DOT2_ADD_ATI, REG_0_ATI, 0, REG_1_ATI, NONE, 0, REG_1_ATI, NONE, 0, 1, NONE, "
          "0)"}},
        {"vector a; out.a = a * one;",
         {"AlphaFragmentOp2ATI(MUL_ATI, REG_0_ATI, 0, REG_1_ATI, NONE, 0, 1, NONE, 0)"}},
        // Constants keep their signs; a statement runs over lines, a comment to the end of its line.
        {"const0 = 1, -0.5, 0, +1;", {"SetFragmentShaderConstantATI(CON_0_ATI, 1, -0.5, 0, 1)"}},
        {"const7 =\r\n\t-2.5e1, 1., .5, 0;", {"SetFragmentShaderConstantATI(CON_7_ATI, -25, 1, 0.5, 0)"}},
        {"vector v; # out = zero;\nout = # the rest follows\n v;",
         {"ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 0, 0, REG_1_ATI, NONE, 0)"}},
    };
    // Register 0 belongs to out, and vectors are numbered from register 1 again in each source.
    // That is why the first vector is REG_1_ATI in case after case.
    for (const Case& c : cases)
    {
        // The inner recorder starts empty, so Ops returns the calls of this case alone and not
        // those of the cases before it.
        glrec::RecordingGL gl;
        EXPECT_EQ(Compile(c.program), "") << c.program;
        EXPECT_EQ(Ops(), c.ops) << c.program;
    }
}

TEST_F(FragmentLanguage, MessagesNameTheLineOfTheStatement)
{
    // A single token of 200 letters, longer than the compiler accepts as one specifier. It must
    // fail with a message of its own instead of being taken for an unknown name.
    std::string longToken(200, 'n');
    std::string longPattern = "vector a; out = a";
    // Each round adds two tokens, a plus and an operand. Thirty-two rounds add 64, which passes
    // the limit of 63 pattern characters even before the opening "out = a" is counted.
    for (int i = 0; i < 32; ++i)
        longPattern += " + a";
    longPattern += ";";
    struct Case
    {
        // A std::string, unlike in the table of the previous test, because two of the sources are
        // put together at run time.
        std::string program;
        const char* error;
    };
    const Case cases[] = {
        // tex0 reads as a texture register, which is no operand of an operation.
        {"out = tex0 * primary_color;", "line 1 : Unknown syntax"},
        {"vector v; v = 1, 1, 1, 1;", "line 1 : constant expected"},
        {"const0 = 1, 2, 3, 4, 5;", "line 1 : Too many constants"},
        {"vector v;\r\nv = v + + v;", "line 2 : Unknown syntax"},
        {"vector v;\n\n# a comment\nv = v v;", "line 4 : Unknown syntax"},
        {"vector v; out = 2x(2x(v));", "line 1 : Unknown syntax"},
        {"vector v; vector = v;", "line 1 : Unknown syntax"},
        {"vector v; v = lerp(v, v);", "line 1 : Unknown syntax"},
        {"out = " + longToken + ";", "line 1 : Too long specifiers"},
        // A statement of more than 63 pattern characters fails without a message.
        {longPattern, ""},
    };
    for (const Case& c : cases)
    {
        ATIFragmentShaderProgram program;
        EXPECT_FALSE(program.Compile(c.program.c_str(), int(c.program.size()), VSHADERPROGRAM_FRAGMENT))
            << c.program;
        // The pointer may be null after a failure without a message, and that case is compared as
        // an empty string.
        const char* error = program.GetLastError();
        EXPECT_EQ(std::string(error ? error : ""), c.error) << c.program;
    }
    // The loop never calls FreeHandle, so the counts match only if each failed compile has given
    // back the shader it generated.
    EXPECT_EQ(m_GL.Count("GenFragmentShadersATI"), m_GL.Count("DeleteFragmentShaderATI"));
    // These calls go straight to the compiler without a program object. A length of -1 has the
    // text measured up to its terminator, so "" counts as no source; a null text is refused even
    // with a positive length.
    EXPECT_FALSE(CompileFragmentLanguage("", -1));
    EXPECT_STREQ(GetShaderProgramLastError(), "No source code");
    EXPECT_FALSE(CompileFragmentLanguage(nullptr, 10));
    EXPECT_STREQ(GetShaderProgramLastError(), "No source code");
    // Text after the last ';' is no statement.
    EXPECT_EQ(Compile("out = zero; out = "), "");
}

// Vectors can use registers 1 to 31, as register 0 is taken by out. The last one must still be
// usable, and one more must be an error instead of reusing a register.
TEST_F(FragmentLanguage, ThirtyOneVectorsFillTheRegisters)
{
    std::string declarations;
    for (int i = 1; i <= 31; ++i)
        declarations += "vector v" + std::to_string(i) + ";\n";
    {
        glrec::RecordingGL gl;
        EXPECT_EQ(Compile(declarations + "out = v31;"), "");
        EXPECT_EQ(Ops(), Lines{"ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 0, 0, REG_31_ATI, NONE, 0)"});
    }
    EXPECT_EQ(Compile(declarations + "vector v32;"), "line 32 : Too many variables");
    // Texture aliases take no register of their own.
    EXPECT_EQ(Compile(declarations + "tex5 t5; out = t5;"), "");
}

TEST_F(FragmentLanguage, TheTablesLimitsAreFatal)
{
    // Gives only the result of the compile: what the test looks at beyond it are the fatal
    // messages in m_Capture, not the program's error text.
    const auto compiles = [](const std::string& text)
    {
        ATIFragmentShaderProgram program;
        return program.Compile(text.c_str(), int(text.size()), VSHADERPROGRAM_FRAGMENT);
    };
    // Aliases take no register: with the 43 built-in names, the 158th one is the 201st entry of the
    // names table.
    std::string aliases;
    // 43 built-in names and 157 aliases make 200 entries, which still fit. Using a156 in the first
    // source shows that the last entry can also be looked up.
    for (int i = 0; i < 157; ++i)
        aliases += "tex0 a" + std::to_string(i) + "; ";
    EXPECT_TRUE(compiles(aliases + "out = a156;"));
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0);
    EXPECT_FALSE(compiles(aliases + "tex0 a157;"));
    // The capture is not cleared between the two limits, so the counts add up: one fatal message
    // here and two at the end of the test.
    ASSERT_EQ(m_Capture.Count(qtest::kFatal), 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "fragment shader rule count")) << m_Capture.Dump();
    // Long names fill the 4096 bytes of the names' buffer first: 378 bytes hold the built-in names,
    // 19 names of 190 letters fit after them.
    std::string longNames;
    // Twenty names keep the table far below 200 entries, so it is the buffer that fills up and not
    // the name count. Nineteen names need 378 + 19 * 190 = 3988 bytes, or 4007 with a terminator
    // each; a twentieth passes 4096 either way.
    for (int i = 0; i < 20; ++i)
    {
        std::string name = "n" + std::to_string(i);
        // Padding with x keeps the names distinct, because the number at the front differs. At 190
        // letters they are still accepted as one token, while the 200 letters in the message test
        // are not.
        name.resize(190, 'x');
        longNames += "tex1 " + name + "; ";
        // At i == 18 the text holds nineteen names, n0 to n18, the most that fit. The same text
        // with one more name must fail after the loop.
        if (i == 18)
        {
            EXPECT_TRUE(compiles(longNames));
        }
    }
    EXPECT_FALSE(compiles(longNames));
    ASSERT_EQ(m_Capture.Count(qtest::kFatal), 2);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "fragment shader rules")) << m_Capture.Dump();
}

TEST_F(FragmentLanguage, AFailingGLCallStopsTheCompileAndDeletesTheShader)
{
    // The sum compiles to ColorFragmentOp2ATI, which now raises an error. The second statement
    // would need ColorFragmentOp1ATI, so a count of zero for that call shows that compiling
    // stopped at the first statement.
    m_GL.FailCall("ColorFragmentOp2ATI", GL_INVALID_VALUE);
    EXPECT_EQ(Compile("vector a; out = a + a; out = a;"), "invalid value");
    EXPECT_EQ(m_GL.Count("ColorFragmentOp1ATI"), 0);
    // The shader definition is closed before the shader is deleted, although the compile failed
    // halfway. Leaving it open would make later fragment shader calls land inside the definition.
    EXPECT_EQ(m_GL.Lines({"EndFragmentShaderATI", "DeleteFragmentShaderATI"}),
              (Lines{"EndFragmentShaderATI()", "DeleteFragmentShaderATI(1)"}));
    // The driver refuses the finished shader.
    m_GL.FailCall("EndFragmentShaderATI", GL_INVALID_OPERATION);
    // This source needs only ColorFragmentOp1ATI, so the failure set up for the two-operand call
    // cannot be what makes it fail.
    EXPECT_EQ(Compile("out = zero;"), "invalid operation");
    // No handle means no shader to define, so the compile ends with its own text and not with the
    // name of a GL error.
    m_GL.RefuseHandles(true);
    EXPECT_EQ(Compile("out = zero;"), "failed to generate handle");
}

TEST_F(FragmentLanguage, EqualSourcesAreOneProgram)
{
    VString error;
    const char* const text = "tex0 t; texsample_str(t, coord0); out = t * primary_color;";
    VShaderProgramBaseClass* a =
        RegisterProgram(VSHADERSYNTAX_ATI_FS, text, -1, error, VSHADERPROGRAM_FRAGMENT);
    ASSERT_NE(a, nullptr) << error.GetSafeStr();
    // An equal source returns the program already registered. That the text was not compiled again
    // shows in the count of BeginFragmentShaderATI below.
    EXPECT_EQ(RegisterProgram(VSHADERSYNTAX_ATI_FS, text, -1, error, VSHADERPROGRAM_FRAGMENT), a);
    // The name t was declared only in the first source, so it is unknown here. The failed program
    // must not stay in the registry, which is why one program is counted at the end.
    EXPECT_EQ(RegisterProgram(VSHADERSYNTAX_ATI_FS, "out = t;", -1, error, VSHADERPROGRAM_FRAGMENT), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "line 1 : Unknown syntax");
    // One for the first registration and one for the failing source; the repeated registration
    // adds none.
    EXPECT_EQ(m_GL.Count("BeginFragmentShaderATI"), 2);
    EXPECT_EQ(CountProgramsBySyntax(VSHADERSYNTAX_ATI_FS), 1);
}

TEST_F(FragmentLanguage, BindsGoThroughTheCacheAndSendThePassesConstants)
{
    ATIFragmentShaderProgram program;
    ASSERT_TRUE(program.Compile("out = const1;", -1, VSHADERPROGRAM_FRAGMENT));
    Shader_t pass;
    pass.m_iFragmentConstCount = 2;
    // Only one component is set; the other values of both constants are expected as the zeros a
    // new Shader_t holds.
    pass.m_FragmentConst[1][0] = 0.25f;
    m_GL.Clear();
    // The enable is sent once and the bind not at all, as the compile left this shader bound. The
    // constants are not cached: both go out again with the second bind, since passes sharing a
    // program can have different values.
    BindFragmentShaderATI(&pass, &program);
    BindFragmentShaderATI(&pass, &program);
    EXPECT_EQ(m_GL.Lines(),
              (Lines{"Enable(FRAGMENT_SHADER_ATI)", "SetFragmentShaderConstantATI(CON_0_ATI, 0, 0, 0, 0)",
                     "SetFragmentShaderConstantATI(CON_1_ATI, 0.25, 0, 0, 0)",
                     "SetFragmentShaderConstantATI(CON_0_ATI, 0, 0, 0, 0)",
                     "SetFragmentShaderConstantATI(CON_1_ATI, 0.25, 0, 0, 0)"}))
        << "the compile left the shader bound";
    UnbindFragmentShaderATI(&pass, &program);
    ResetFragmentShaderATI();
    EXPECT_EQ(m_GL.Lines({"BindFragmentShaderATI", "Disable"}),
              (Lines{"BindFragmentShaderATI(0)", "Disable(FRAGMENT_SHADER_ATI)"}));
    // A render-context activation: the next calls reach GL whatever was sent before.
    ResetEXTAndATIStateCaches();
    m_GL.Clear();
    // With the caches forgotten, the first reset has to send its Disable even though shading is
    // already off. The second finds the state known and sends nothing, and the bind after it must
    // send both its Enable and its shader.
    ResetFragmentShaderATI();
    ResetFragmentShaderATI();
    BindFragmentShaderATI(&pass, &program);
    EXPECT_EQ(m_GL.Lines({"BindFragmentShaderATI", "Disable", "Enable"}),
              (Lines{"Disable(FRAGMENT_SHADER_ATI)", "Enable(FRAGMENT_SHADER_ATI)",
                     "BindFragmentShaderATI(" + std::to_string(program.GetHandle()) + ")"}));
    program.FreeHandle();
}

// ---------------------------------------------------------------------------------------------------
// On the real context

class FragmentShaderOnTheContext : public qtest::StartedEngineTest<>
{
};

TEST_F(FragmentShaderOnTheContext, ACompiledProgramColoursAQuad)
{
    if (!IsProgramSyntaxSupported(VSHADERSYNTAX_ATI_FS))
        GTEST_SKIP() << "the driver has no ATI_fragment_shader";
    // Its own constant times the pass's constant 1, plus the primary colour's red in every component.
    VString error;
    // Colour and alpha are written by separate statements, because an assignment to out without a
    // suffix becomes a colour operation only.
    VShaderProgramBaseClass* program = RegisterProgram(VSHADERSYNTAX_ATI_FS,
                                                       "const0 = 1, 0.5, 0.25, 1;\n"
                                                       "vector product;\n"
                                                       "product = const0 * const1;\n"
                                                       "out = product + primary_color.r;\n"
                                                       "out.a = one;\n",
                                                       -1, error, VSHADERPROGRAM_FRAGMENT);
    ASSERT_NE(program, nullptr) << error.GetSafeStr();
    Shader_t pass;
    // A count of 2 also sends the pass's constant 0, which is all zeros. The const0 set inside the
    // shader takes precedence over it; otherwise the product would be 0 and the pixel would show
    // only the added 0.1.
    pass.m_iFragmentConstCount = 2;
    pass.m_FragmentConst[1][0] = pass.m_FragmentConst[1][1] = pass.m_FragmentConst[1][2] = 0.8f;
    pass.m_FragmentConst[1][3] = 1.0f;

    glViewport(0, 0, qtest::kScreenWidth, qtest::kScreenHeight);
    // The started engine may have left any of these states on. They are switched off so that the
    // pixel holds the output of the fragment shader alone.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    // With both matrices at identity, the corners at -1 and 1 are the corners of the viewport, so
    // the quad covers the pixel read from the middle.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    BindFragmentShaderATI(&pass, program);
    // Only the red value, 0.1, enters the result. Green differs strongly from it, so a quad drawn
    // without the program would be noticed.
    glColor4f(0.1f, 0.6f, 0.0f, 1.0f);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    UnbindFragmentShaderATI(&pass, program);
    glFinish();
    unsigned char pixel[4] = {};
    glReadPixels(qtest::kScreenWidth / 2, qtest::kScreenHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // (0.8, 0.4, 0.2) + 0.1 = (0.9, 0.5, 0.3); unshaded, the quad would be (0.1, 0.6, 0).
    EXPECT_NEAR(pixel[0], 230, 2);
    // The expected bytes are the colours times 255, rounded: 0.9 gives 229.5, 0.5 gives 127.5 and
    // 0.3 gives 76.5. The margin of 2 allows for the precision of the driver.
    EXPECT_NEAR(pixel[1], 128, 2);
    EXPECT_NEAR(pixel[2], 77, 2);
}
} // namespace
