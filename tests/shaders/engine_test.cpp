// The shader system in a started engine: no program class is supported on the real GL yet, and
// effect libraries load through the engine's files.
#include "startedengine.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>

#include "ksfwrite.hpp"
#include "sourcefiles.hpp"
#include "tempdir.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST_F(ShadersInEngine, NoProgramClassIsSupportedOnTheRealContext)
{
    EXPECT_EQ(GetSupportedProgramSyntaxCount(), 0);
    for (int syntax : SHADER_PROGRAM_CLASS_IDS)
    {
        EXPECT_FALSE(IsProgramSyntaxSupported(syntax));
        VString error;
        EXPECT_EQ(RegisterProgram(syntax, "void main(){}", -1, error, VSHADERPROGRAM_VERTEX), nullptr);
        EXPECT_STREQ(error.GetSafeStr(), "program extension not available!");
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
    Quelta::LoadWorld(nullptr);
}
} // namespace
