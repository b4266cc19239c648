// The shader system in a started engine: no program class is supported on the real GL yet, and
// effect libraries load through the engine's files.
#include "startedengine.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>

#include "glrecorder.hpp"
#include "ksfwrite.hpp"
#include "sourcefiles.hpp"
#include "tempdir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
class ShadersInEngine : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        m_sSample = qtest::SourcePath("data/sample");
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_sSample.c_str()));
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str()));
        // The dynamic-light library that every world load reads.
        ASSERT_TRUE(Quelta::File.AddDataDirectory(qtest::DebugFontFolder().c_str()));
    }
    void TearDown() override
    {
        g_EffectLibManager.ReleaseLib(nullptr);
        Quelta::File.RemoveDataDirectory(qtest::DebugFontFolder().c_str());
        Quelta::File.RemoveDataDirectory(m_Dir.Path().c_str());
        Quelta::File.RemoveDataDirectory(m_sSample.c_str());
        qtest::StartedEngineTest<>::TearDown();
    }
    std::string m_sSample;
    qtest::TempDir m_Dir;
};

TEST_F(ShadersInEngine, TheRealContextSupportsTheClassesOfItsExtensions)
{
    // Mesa offers GLSL and, in its compatibility profile, ATI_fragment_shader; none of the NV or
    // EXT_vertex_shader families.
    const bool glsl =
        IsExtensionSupported("GL_ARB_shader_objects") && IsExtensionSupported("GL_ARB_vertex_shader") &&
        IsExtensionSupported("GL_ARB_fragment_shader") && IsExtensionSupported("GL_ARB_shading_language_100");
    const bool ati = IsExtensionSupported("GL_ATI_fragment_shader");
    EXPECT_EQ(GetSupportedProgramSyntaxCount(), int(glsl) + int(ati));
    EXPECT_EQ(GLExtensions.shader_objects, glsl ? 1 : 0);
    for (int syntax : SHADER_PROGRAM_CLASS_IDS)
    {
        SCOPED_TRACE(syntax);
        const bool expected = syntax == VSHADERSYNTAX_GLSL     ? glsl
                              : syntax == VSHADERSYNTAX_ATI_FS ? ati
                                                               : false;
        EXPECT_EQ(IsProgramSyntaxSupported(syntax), expected);
        if (expected)
            continue;
        VString error;
        EXPECT_EQ(RegisterProgram(syntax, "void main(){}", -1, error, VSHADERPROGRAM_VERTEX), nullptr);
        EXPECT_STREQ(error.GetSafeStr(), "program extension not available!");
    }
    if (glsl)
    {
        const GLScreenInfo_t* info = Quelta::Video.GetGLScreenInfo();
        GLint units = 0;
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS_ARB, &units);
        EXPECT_EQ(info->iTextureImageUnits, units);
    }
}

TEST_F(ShadersInEngine, LibrariesLoadWarnAndAreReused)
{
    VShaderFXLib* sample = LoadShaderFXLib("shaders/sample", 0, 1, 0);
    ASSERT_NE(sample, nullptr) << m_Capture.Dump();
    EXPECT_STREQ(sample->GetFilename(), "shaders\\sample.ksf");
    EXPECT_EQ(LoadShaderFXLib("SHADERS\\SAMPLE.KSF", 0, 0, 0), sample);
    // The only one: the dynamic-light library that every world load reads goes after the load.
    EXPECT_EQ(Quelta::Shaders.GetShaderFXLibCount(), 1);
    EXPECT_EQ(Quelta::Shaders.GetShaderFXLibByIndex(0), sample);
    EXPECT_NE(FindEffectByName("Sample_Wall"), nullptr);

    m_Capture.Clear();
    EXPECT_EQ(LoadShaderFXLib("missing.ksf", 0, 1, 0), nullptr);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0);
    EXPECT_EQ(FindEffectByName("nothing"), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Could not find effect nothing !"));

    ASSERT_TRUE(m_Dir.Write("bad.ksf", "ksf 1.0.0.0 any\nshader a\nfield Fog = maybe\nend\n"));
    EXPECT_EQ(LoadShaderFXLib("bad", 0, 1, 0), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "Couldn't load 'bad.ksf' : bad.ksf, line 3: field Fog: bad value"))
        << m_Capture.Dump();
    ASSERT_TRUE(m_Dir.Write("other.ksf", "ksf 1.0.0.0 win32\n"));
    EXPECT_EQ(LoadShaderFXLib("other.ksf", 0, 1, 0), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Couldn't load 'other.ksf' : wrong platform"));
    EXPECT_EQ(Quelta::Shaders.GetShaderFXLibCount(), 1); // the other platform's is released
}

TEST_F(ShadersInEngine, TheSampleWorldLoadsItsLibrary)
{
    Quelta::LoadWorld("sample.k3d");
    ASSERT_GT(Quelta::World.GetWorldSurfaceCount(), 0) << m_Capture.Dump();
    // The world's library; the dynamic-light library went once its passes were made.
    ASSERT_EQ(Quelta::Shaders.GetShaderFXLibCount(), 1);
    EXPECT_EQ(Quelta::Shaders.GetShaderFXLibByIndex(0)->GetNumEffects(), 3);
    EXPECT_FALSE(m_Capture.Contains(qtest::kWarning, "Could not find effect")) << m_Capture.Dump();
    // The wall's first fallback needs an NV vertex program and register combiners, which Mesa lacks;
    // its second is a GLSL program, the third fixed-function passes.
    const QelSurface_cl* wall = nullptr;
    for (int i = 0; i < Quelta::World.GetWorldSurfaceCount(); ++i)
        if (std::string(Quelta::World.GetWorldSurface(i)->GetName()) == "wall")
            wall = Quelta::World.GetWorldSurface(i);
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(wall->m_spEffect.Get(), nullptr);
    EXPECT_STREQ(wall->m_spEffect->GetFilename(), "sample_wall");
    EXPECT_EQ(wall->m_spEffect->GetFallbackIndex(), IsProgramSyntaxSupported(VSHADERSYNTAX_GLSL) ? 1 : 2);
    const VShaderFXLib* library = Quelta::Shaders.GetShaderFXLibByIndex(0);
    EXPECT_EQ(Quelta::Shaders.CreateShaderInstance(
                  library->GetShaderByIndex(library->FindShaderIndex("wall_nv")), nullptr, 0, 0),
              nullptr);
    EXPECT_STREQ(Quelta::Shaders.GetLastCreateEffectError(), "GPU feature not available");
    Quelta::LoadWorld(nullptr);
}

// The text the recording layer shows for a call with these floats last.
std::string WithFloats(const char* head, const float* values, int count)
{
    std::string line = head;
    for (int i = 0; i < count; ++i)
    {
        char number[32];
        std::snprintf(number, sizeof(number), ", %g", double(values[i]) + 0.0); // -0 shows as 0
        line += number;
    }
    return line + ")";
}

// The per-scene values of the program back-ends come from the main context's camera, the core's eye
// matrix, the timer and the attenuation bias (the recording layer stands in for the extensions).
TEST_F(ShadersInEngine, PerSceneProgramValuesComeFromTheMainContextsCamera)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    ASSERT_NE(main, nullptr);
    main->Activate();
    ASSERT_EQ(QelRenderContext_cl::GetCurrentContext(), main);
    QelContextCamera_cl* camera = main->GetCamera();
    ASSERT_NE(camera, nullptr);
    QelMatrix3x3_cl turn;
    turn.Set(0, -1, 0, 1, 0, 0, 0, 0, 1);
    camera->Set(turn, QelVector_cl(10.0f, 20.0f, 30.0f));
    QelMatrix4x4_cl inverse;
    camera->GetInverseEyeMatrix(inverse);
    const float* m = inverse.GetFloatPtr();
    const float* e = g_CoreView.fEyeMatrix;
    const float row1[4] = {m[1], m[5], m[9], m[13]};
    const float row2[4] = {e[2], e[6], e[10], e[14]};
    const float times[4] = {Quelta::Timer.GetTime(), Quelta::Timer.GetTimeDifference(), 0, 0};
    const float bias[4] = {2, g_fStoredAttenuationBias, 0, 0};

    glrec::RecordingGL gl;
    RunProgramPerFrameUpdates();
    const std::vector<std::string> nv = gl.Lines({"ProgramParameter4fvNV"});
    ASSERT_EQ(nv.size(), 11u);
    EXPECT_EQ(nv[1], WithFloats("ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 17", row1, 4));
    EXPECT_EQ(nv[6], WithFloats("ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 22", row2, 4));
    EXPECT_EQ(nv[8], "ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 24, 10, 20, 30, 1)");
    EXPECT_EQ(nv[9], WithFloats("ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 25", times, 4));
    EXPECT_EQ(nv[10], WithFloats("ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 26", bias, 4));
    // The first per-scene update makes the global array (#1 to #96).
    EXPECT_EQ(gl.Lines({"GenSymbolsEXT"}),
              std::vector<std::string>{"GenSymbolsEXT(VECTOR_EXT, INVARIANT_EXT, FULL_RANGE_EXT, 96) -> #1"});

    // The matrices a program made (iEM #98, PJ #100) get their values from then on.
    EXTVertexShaderProgram program;
    ASSERT_TRUE(program.Compile("vector t; t = iEM * inPos; t = PJ * t;", -1, VSHADERPROGRAM_VERTEX));
    gl.Clear();
    RunProgramPerFrameUpdates();
    EXPECT_EQ(gl.Lines({"SetInvariantEXT", "GenSymbolsEXT"}),
              (std::vector<std::string>{
                  WithFloats("SetInvariantEXT(#98, FLOAT", m, 16),
                  WithFloats("SetInvariantEXT(#100, FLOAT", main->GetProjectionMatrixPtr(), 16),
                  "SetInvariantEXT(#25, FLOAT, 10, 20, 30, 1)",
                  WithFloats("SetInvariantEXT(#26, FLOAT", times, 4)}));
    program.FreeHandle();
}
} // namespace
