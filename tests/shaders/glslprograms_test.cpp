// The GLSL back-end on the offscreen context: compiling and linking through the registry, the
// uniforms a bind sets (read back from the program), the samplers of the pass's stages, the
// compiler's and linker's messages, and binding and resetting through the state flag.
#define GL_GLEXT_PROTOTYPES 1

#include "startedengine.hpp"

#include <materials/qelcoreshaderregistry.hpp>
#include <pipeline/qelcoreglslprograms.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vshaderstruct.hpp>

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace
{
// Counting stand-ins for two entry points; the real ones stay reachable.
QelGLProc_t g_RealUseProgram = nullptr;
QelGLProc_t g_RealObjectParameteriv = nullptr;
// Counts the calls that let go of the current program, those with handle 0. SetUp clears it, as
// globals keep their value from test to test.
int g_iUseProgramZero = 0;
// While true, the driver seems to have no log for an object, which brings out the back-end's own
// error texts.
bool g_bHideInfoLogs = false;

// Has the calling convention of a GL entry point because the back-end calls it through the g_GL
// table.
void GLAPIENTRY CountingUseProgram(GLhandleARB program)
{
    if (program == 0)
        ++g_iUseProgramZero;
    // The call is passed on in either case, so the real current program stays what the back-end
    // believes it to be.
    CallGLProc<PFNGLUSEPROGRAMOBJECTARBPROC>(g_RealUseProgram, program);
}

void GLAPIENTRY LoglessObjectParameteriv(GLhandleARB object, GLenum name, GLint* value)
{
    // Only the question for the log's length is answered here. The compile and link status still
    // comes from the driver, so a failure is still seen as one.
    if (g_bHideInfoLogs && name == GL_OBJECT_INFO_LOG_LENGTH_ARB)
    {
        *value = 0;
        return;
    }
    CallGLProc<PFNGLGETOBJECTPARAMETERIVARBPROC>(g_RealObjectParameteriv, object, name, value);
}

// Runs the back-end against the real driver, with two entries of g_GL replaced for the length of
// each test. The Program helpers go through the registry, and Floats and Int read back what a bind
// has set.
class GLSLPrograms : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the code below would go on with an engine that did not start.
        if (HasFatalFailure())
            return;
        if (!IsProgramSyntaxSupported(VSHADERSYNTAX_GLSL))
            GTEST_SKIP() << "the driver has no GLSL";
        g_RealUseProgram = g_GL.glUseProgramObjectARB;
        g_RealObjectParameteriv = g_GL.glGetObjectParameterivARB;
        g_GL.glUseProgramObjectARB = reinterpret_cast<QelGLProc_t>(&CountingUseProgram);
        g_GL.glGetObjectParameterivARB = reinterpret_cast<QelGLProc_t>(&LoglessObjectParameteriv);
        g_iUseProgramZero = 0;
        g_bHideInfoLogs = false;
    }
    void TearDown() override
    {
        if (g_RealUseProgram)
        {
            // Lets go of the program a test left bound, so that the purge below does not delete a
            // program still in use.
            ResetGLSLProgram();
            g_GL.glUseProgramObjectARB = g_RealUseProgram;
            g_GL.glGetObjectParameterivARB = g_RealObjectParameteriv;
            g_RealUseProgram = g_RealObjectParameteriv = nullptr;
        }
        // Repeats until nothing more is removed, while the engine still runs and its GL context
        // can take the deletes.
        while (g_ShaderProgramRegistry.PurgeUnused() > 0)
        {
        }
        // Catches a GL error that a test caused without checking for it. This has to come before
        // the base TearDown, which ends the engine.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        qtest::StartedEngineTest<>::TearDown();
    }

    // A program of the vertex source and, when given, the fragment source; null with the reason.
    GLSLProgram* Program(const char* vertex, const char* fragment, VString& error)
    {
        VSingleProgramSourceDesc_t sources[2];
        int count = 0;
        // A null text is skipped and count only grows for a source that is present, so a program
        // with a vertex stage alone is registered with one source.
        for (const char* text : {vertex, fragment})
        {
            if (!text)
                continue;
            sources[count].m_szSource = text;
            sources[count].m_iSourceLength = int(std::strlen(text));
            // The stage is told by comparing pointers, not text. Passing the same pointer for both
            // stages would mark both as vertex sources.
            sources[count].m_iFlags = text == vertex ? VSHADERPROGRAM_VERTEX : VSHADERPROGRAM_FRAGMENT;
            ++count;
        }
        // The cast relies on the GLSL class giving GLSLProgram objects. A null result stays null
        // through it.
        return static_cast<GLSLProgram*>(RegisterProgramMultiple(VSHADERSYNTAX_GLSL, count, sources, error));
    }
    // Reports a failure with the driver's message but does not end the test, so callers check the
    // result for null before using it.
    GLSLProgram* Program(const char* vertex, const char* fragment)
    {
        VString error;
        GLSLProgram* program = Program(vertex, fragment, error);
        EXPECT_NE(program, nullptr) << error.GetSafeStr();
        return program;
    }

    // Sixteen values hold a mat4, the largest uniform read here; for a smaller one the rest stay
    // 0. The location has to be valid, as GL raises an error for -1 and TearDown would report it.
    static std::array<float, 16> Floats(const GLSLProgram* program, int location)
    {
        std::array<float, 16> values{};
        glGetUniformfv(program->GetProgramHandle(), location, values.data());
        return values;
    }
    static int Int(const GLSLProgram* program, int location)
    {
        // Starts at -1, which is no texture unit, so a read that fails cannot pass for unit 0.
        GLint value = -1;
        glGetUniformiv(program->GetProgramHandle(), location, &value);
        return value;
    }
};

// The smallest vertex stage that links, for tests whose interest lies in the fragment stage or in
// the binding.
constexpr const char* kTransform = "void main() { gl_Position = ftransform(); }\n";

TEST_F(GLSLPrograms, AVertexStageAloneLeavesTheFragmentUniformsOut)
{
    GLSLProgram* program =
        Program("uniform vec4 VertexConstReg48;\n"
                "uniform vec4 VertexConstReg0;\n"
                "void main() { gl_Position = ftransform() + VertexConstReg48 + VertexConstReg0; }\n",
                nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(program->GetVertexShaderHandle(), 0u);
    EXPECT_EQ(program->GetFragmentShaderHandle(), 0u);
    const GLSLProgram::Locations_t& l = program->GetLocations();
    ASSERT_GE(l.iVertexConst[0], 0);
    // The source names only register 48, which is slot 0 of the locations. The other fifteen slots
    // must say -1 for "not in this program".
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(l.iVertexConst[i], -1) << i;
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(l.iFragmentConst[i], -1) << i;
        EXPECT_EQ(l.iSampler2D[i], -1) << i;
        EXPECT_EQ(l.iSampler2DShadow[i], -1) << i;
        EXPECT_EQ(l.iSamplerCube[i], -1) << i;
    }
    // The pass's first vertex constant reaches VertexConstReg48; VertexConstReg0 is not one of ours.
    const GLint zeroLocation = glGetUniformLocation(program->GetProgramHandle(), "VertexConstReg0");
    ASSERT_GE(zeroLocation, 0);
    Shader_t pass;
    // The pass brings two vertex constants, eight fragment constants and eight texture stages,
    // while the program has a place for just one of them. The bind must pass over the rest without
    // causing a GL error.
    pass.m_iVertexConstCount = 2;
    pass.m_VertexConst[0][0] = 1.5f;
    pass.m_VertexConst[0][3] = -2.0f;
    pass.m_VertexConst[1][0] = 9.0f;
    pass.m_iFragmentConstCount = 8;
    pass.m_iTextureUnitsInUse = 8;
    BindGLSLProgram(&pass, program);
    EXPECT_TRUE(GLSLProgramInUse);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::array<float, 16> first = Floats(program, l.iVertexConst[0]);
    EXPECT_EQ(first[0], 1.5f);
    EXPECT_EQ(first[3], -2.0f);
    // A new program's uniforms start at 0, so this stays 0 only if neither of the pass's constants
    // was written to the register the engine does not use.
    EXPECT_EQ(Floats(program, zeroLocation)[0], 0.0f);
}

TEST_F(GLSLPrograms, ThePassesStagesSetTheirSamplersOnly)
{
    GLSLProgram* program =
        Program(kTransform, "uniform sampler2D texture0_2D;\n"
                            "uniform sampler2D texture1_2D;\n"
                            "uniform samplerCube texture1_Cube;\n"
                            "uniform sampler2D texture2_2D;\n"
                            "uniform sampler2D texture3_2D;\n"
                            "void main()\n"
                            "{\n"
                            "    vec2 c = gl_TexCoord[0].xy;\n"
                            "    gl_FragColor = texture2D(texture0_2D, c) + texture2D(texture1_2D, c) +\n"
                            "        textureCube(texture1_Cube, vec3(c, 1.0)) + texture2D(texture2_2D, c) +\n"
                            "        texture2D(texture3_2D, c);\n"
                            "}\n");
    ASSERT_NE(program, nullptr);
    const GLSLProgram::Locations_t& l = program->GetLocations();
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(l.iSampler2D[i], 0) << i;
    ASSERT_GE(l.iSamplerCube[1], 0);
    // Unit 3's sampler holds 7 from before: a pass of three stages leaves it.
    CallGLProc<PFNGLUSEPROGRAMOBJECTARBPROC>(g_RealUseProgram, program->GetProgramHandle());
    // glUniform1i writes to the current program, so the program is made current first. This goes
    // through the saved entry point and leaves the back-end's in-use flag alone.
    glUniform1i(l.iSampler2D[3], 7);
    Shader_t pass;
    pass.m_iTextureUnitsInUse = 3;
    BindGLSLProgram(&pass, program);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The samplers of units 1 and 2 would read 0 if they had not been set. Unit 0 alone would not
    // show it, since 0 is also the starting value.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Int(program, l.iSampler2D[i]), i) << i;
    EXPECT_EQ(Int(program, l.iSampler2D[3]), 7);
    // One unit under two names: both get its number.
    EXPECT_EQ(Int(program, l.iSamplerCube[1]), 1);
}

TEST_F(GLSLPrograms, TheTrackedLightTheCameraAndTheMatricesReachTheirUniforms)
{
    GLSLProgram* program = Program("uniform vec3 LightPos;\n"
                                   "uniform vec3 LightPosEye;\n"
                                   "uniform vec3 EyePos;\n"
                                   "uniform mat4 WorldMatrix;\n"
                                   "uniform mat4 InverseEyeMatrix;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    gl_Position = WorldMatrix * InverseEyeMatrix * gl_Vertex +\n"
                                   "        vec4(LightPos + LightPosEye + EyePos, 0.0);\n"
                                   "}\n",
                                   "uniform vec3 LightColor;\n"
                                   "uniform float LightIntensity;\n"
                                   "uniform vec4 FragmentConstReg2;\n"
                                   "void main() { gl_FragColor = vec4(LightColor * LightIntensity, 1.0) + "
                                   "FragmentConstReg2; }\n");
    ASSERT_NE(program, nullptr);
    const GLSLProgram::Locations_t& l = program->GetLocations();
    Shader_t pass;
    // A light mode other than 0 marks the pass as tracking a light. Only then are the light
    // uniforms set, as the last part of the test shows.
    pass.m_cLightMode = 2;
    // The fourth component of the colour is the intensity: LightColor gets the first three values
    // and LightIntensity the 3.0.
    const float position[4] = {10.0f, 20.0f, 30.0f, 1.0f}, colour[4] = {0.25f, 0.5f, 1.0f, 3.0f};
    std::memcpy(pass.m_TrackedLightPos, position, sizeof(position));
    std::memcpy(pass.m_TrackedLightColor, colour, sizeof(colour));
    // Register 2 is the third constant, so the count has to be at least 3 for the bind to reach
    // it.
    pass.m_iFragmentConstCount = 3;
    pass.m_FragmentConst[2][1] = 0.75f;
    // An eye matrix that moves by (1, 2, 3); a visibility camera position.
    float saved[16];
    std::memcpy(saved, g_CoreView.fEyeMatrix, sizeof(saved));
    // Elements 12 to 14 hold the translation, as GL stores matrices by columns. The light at (10,
    // 20, 30) is moved by (1, 2, 3), so LightPosEye is expected to be (11, 22, 33) while LightPos
    // stays in world space.
    g_CoreView.fEyeMatrix[12] = 1.0f;
    g_CoreView.fEyeMatrix[13] = 2.0f;
    g_CoreView.fEyeMatrix[14] = 3.0f;
    g_vVisEye = QelVector_cl(5.0f, 6.0f, 7.0f);
    BindGLSLProgram(&pass, program);
    // Put back straight after the bind, before any check that could end the test early and leave
    // the moved matrix to the engine.
    std::memcpy(g_CoreView.fEyeMatrix, saved, sizeof(saved));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // An ASSERT inside the lambda leaves only the lambda. One missing uniform is reported by its
    // name and the others are still checked.
    const auto expect3 = [&](int location, float x, float y, float z, const char* what)
    {
        ASSERT_GE(location, 0) << what;
        const std::array<float, 16> v = Floats(program, location);
        EXPECT_EQ(v[0], x) << what;
        EXPECT_EQ(v[1], y) << what;
        EXPECT_EQ(v[2], z) << what;
    };
    expect3(l.iLightPos, 10.0f, 20.0f, 30.0f, "LightPos");
    expect3(l.iLightPosEye, 11.0f, 22.0f, 33.0f, "LightPosEye");
    expect3(l.iLightColor, 0.25f, 0.5f, 1.0f, "LightColor");
    expect3(l.iEyePos, 5.0f, 6.0f, 7.0f, "EyePos");
    EXPECT_EQ(Floats(program, l.iLightIntensity)[0], 3.0f);
    EXPECT_EQ(Floats(program, l.iFragmentConst[2])[1], 0.75f);
    const float* world = Quelta::World.GetGLWorldMatrix();
    const std::array<float, 16> worldUniform = Floats(program, l.iWorldMatrix);
    // Compared element by element in memory order, so a matrix sent with the transpose flag would
    // show up here.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(worldUniform[size_t(i)], world[i]) << "not transposed: element " << i;
    const float* inverse = Quelta::World.GetInverseEyeMatrix();
    const std::array<float, 16> inverseUniform = Floats(program, l.iInverseEyeMatrix);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inverseUniform[size_t(i)], inverse[i]) << "element " << i;

    // Without a tracked light the light uniforms keep what they had.
    pass.m_cLightMode = 0;
    // A value that differs from the earlier 10, so the check below can tell an upload from a
    // uniform left as it was.
    pass.m_TrackedLightPos[0] = 99.0f;
    BindGLSLProgram(&pass, program);
    EXPECT_EQ(Floats(program, l.iLightPos)[0], 10.0f);
}

TEST_F(GLSLPrograms, APassTrackingTheLightGridSetsTheFirstSixLights)
{
    GLSLProgram* program = Program(kTransform, nullptr);
    ASSERT_NE(program, nullptr);
    // Six lights with three colour components each. The array belongs to the engine, so its
    // contents are kept and put back after the bind.
    float saved[18];
    std::memcpy(saved, TrackedLightGridColors, sizeof(saved));
    // Gives each component its own value: light i gets red 0.05 * 3i and blue 0.05 * (3i + 2), so
    // light 5 has 0.75 and 0.85. Mixed-up lights or components would be noticed.
    for (int i = 0; i < 18; ++i)
        TrackedLightGridColors[i] = 0.05f * float(i);
    Shader_t pass;
    pass.m_iSummaryFlags = SHADER_SUMMARY_FP_LIGHTGRID;
    // Cleared first, so that the 1 found at the end must come from the bind. The bind overwrites
    // GL's light colours, so the engine's own lights have to be sent again.
    g_bHardwareLightsDirty = 0;
    BindGLSLProgram(&pass, program);
    std::memcpy(TrackedLightGridColors, saved, sizeof(saved));
    for (int i = 0; i < 6; ++i)
    {
        // Starts at zero, so the alpha of 1 checked below has to come from GL. The grid array
        // holds no alpha.
        GLfloat diffuse[4] = {};
        glGetLightfv(GLenum(GL_LIGHT0 + i), GL_DIFFUSE, diffuse);
        EXPECT_FLOAT_EQ(diffuse[0], 0.05f * float(3 * i)) << i;
        EXPECT_FLOAT_EQ(diffuse[2], 0.05f * float(3 * i + 2)) << i;
        EXPECT_EQ(diffuse[3], 1.0f);
    }
    EXPECT_EQ(g_bHardwareLightsDirty, 1) << "the fixed-function lights are set up again";
}

TEST_F(GLSLPrograms, ResettingTwiceLetsGoOfTheProgramOnce)
{
    GLSLProgram* program = Program(kTransform, nullptr);
    ASSERT_NE(program, nullptr);
    Shader_t pass;
    BindGLSLProgram(&pass, program);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program->GetProgramHandle());
    // The second reset and the unbind find no program in use and must not call GL again; only the
    // first one lets go.
    ResetGLSLProgram();
    ResetGLSLProgram();
    UnbindGLSLProgram(&pass, program);
    // Binding passes a handle other than 0 and is not counted, so this number is the resets and
    // the unbind taken together.
    EXPECT_EQ(g_iUseProgramZero, 1);
    EXPECT_FALSE(GLSLProgramInUse);
    // The flag is only the back-end's own record. Asking GL shows that the program was really let
    // go.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(GLSLPrograms, CompileAndLinkFailuresReportTheDriversLogOrTheirOwnText)
{
    // The undeclared name makes the compile of the stage fail, so the linker is never reached.
    const char* const broken = "void main() { gl_Position = undeclared; }\n";
    // Each stage compiles, as f is declared. It has no body, so the failure comes at the link.
    const char* const unresolved = "void f();\nvoid main() { f(); gl_FragColor = vec4(1.0); }\n";
    struct Case
    {
        const char* vertex;
        const char* fragment;
        bool hideLogs;
        const char* expected; // null: the driver's log, which is not empty
    };
    const Case cases[] = {
        {broken, nullptr, false, nullptr},
        {broken, nullptr, true, "Unknown GLSL compiling error"},
        {kTransform, unresolved, false, nullptr},
        {kTransform, unresolved, true, "GLSL linking error"},
    };
    // The engine's start compiled the programs of the dynamic-light library.
    const int programs = g_ShaderProgramRegistry.m_NumPrograms;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.fragment ? "link" : "compile") + (c.hideLogs ? " without a log" : ""));
        // Set for each case before compiling, as the cases alternate between showing and hiding
        // the log.
        g_bHideInfoLogs = c.hideLogs;
        VString error;
        EXPECT_EQ(Program(c.vertex, c.fragment, error), nullptr);
        if (c.expected)
            EXPECT_STREQ(error.GetSafeStr(), c.expected);
        else
        {
            // The wording of the log is the driver's own, so the test only asks that there is one
            // and that it is neither of the fallback texts.
            EXPECT_FALSE(error.IsEmpty());
            EXPECT_STRNE(error.GetSafeStr(), "Unknown GLSL compiling error");
            EXPECT_STRNE(error.GetSafeStr(), "GLSL linking error");
        }
    }
    g_bHideInfoLogs = false;
    VString error;
    // An empty text is still passed on as a source, with length 0, and is refused for having no
    // code.
    EXPECT_EQ(Program("", nullptr, error), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "No source code specified");
    EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, programs) << "no failed program stays";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLSLPrograms, EqualSourcesShareOneProgramAndFreeHandleDeletesItsObjects)
{
    // The engine's start may have registered GLSL programs already, so the test compares with this
    // count and not with a fixed number.
    const int programs = CountProgramsBySyntax(VSHADERSYNTAX_GLSL);
    GLSLProgram* a = Program(kTransform, "void main() { gl_FragColor = vec4(1.0); }\n");
    GLSLProgram* b = Program(kTransform, "void main() { gl_FragColor = vec4(1.0); }\n");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(CountProgramsBySyntax(VSHADERSYNTAX_GLSL), programs + 1);
    // Kept because FreeHandle sets the program's own handle to 0, and the old number is needed to
    // ask GL whether the object is gone.
    const GLuint handle = a->GetProgramHandle();
    EXPECT_TRUE(glIsProgram(handle));
    EXPECT_TRUE(a->FreeHandle());
    EXPECT_EQ(a->GetProgramHandle(), 0u);
    EXPECT_EQ(a->GetVertexShaderHandle(), 0u);
    // GL puts off deleting a program that is current. This one was never bound, so it is gone at
    // once.
    EXPECT_FALSE(glIsProgram(handle));
    // The locations go back to -1 with the handle, so none of them can be taken for a place in a
    // later program.
    EXPECT_EQ(a->GetLocations().iVertexConst[0], -1);
}

// A uniform under one of the engine's names but of another type would make its bind call a GL
// error, which the error check turns into a fatal error: it is left out with a warning instead.
TEST_F(GLSLPrograms, AUniformOfAnotherTypeIsLeftOutWithAWarning)
{
    // Each uniform has the other's type: LightPos is a vec4 where the engine sends a vec3, and
    // VertexConstReg48 a vec3 where it sends a vec4. The program itself is valid and must still
    // register.
    GLSLProgram* program =
        Program("uniform vec4 LightPos;\n"
                "uniform vec3 VertexConstReg48;\n"
                "void main() { gl_Position = ftransform() + LightPos + vec4(VertexConstReg48, 0.0); }\n",
                nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetLocations().iLightPos, -1);
    EXPECT_EQ(program->GetLocations().iVertexConst[0], -1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "GLSL uniform 'LightPos' is not of type vec3"))
        << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "GLSL uniform 'VertexConstReg48' is not of type vec4"));
    Shader_t pass;
    // The pass tracks a light and has one vertex constant, so the bind would send both values if
    // their locations had been kept.
    pass.m_cLightMode = 1;
    pass.m_iVertexConstCount = 1;
    BindGLSLProgram(&pass, program);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
}
} // namespace
