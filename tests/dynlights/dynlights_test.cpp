// The dynamic-light shader manager: the shipped library's entries, its fatal errors, the built-in
// passes, the completion of light passes and the attenuation bias.
#include "dynlightpasses.hpp"
#include "startedengine.hpp"
#include "tempdir.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <ksfwrite.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace
{
// Light tables of four slots in place of the (empty) world's, restored afterwards.
struct FakeLightTables
{
    // Swap comes first so that the slot count set here belongs to the fake. The precalculation
    // tables are then allocated again for the new count, since each light needs a record.
    FakeLightTables()
    {
        Swap();
        NumLightSlots = 3; // lights 1 to 3 of the four entries
        g_DynlightShaders.AllocDynamicLightPrecalcTables();
    }
    // Undoes the constructor in reverse: the fake count goes to 0 and the precalculation tables
    // are allocated anew while the fake is still in place, then Swap returns the world's pointers.
    ~FakeLightTables()
    {
        NumLightSlots = 0;
        g_DynlightShaders.AllocDynamicLightPrecalcTables();
        Swap();
    }
    // Exchanges each light global with its member, so one function both installs and restores.
    // While the fake is active the m_p members hold the world's pointers. A light table missing
    // from this list would make the tests write into the world's data.
    void Swap()
    {
        std::swap(NumLightSlots, m_iSlots);
        std::swap(LightSrcPos, m_pPos);
        std::swap(LightSrcDir, m_pDir);
        std::swap(LightSrcSpotAxisU, m_pAxisU);
        std::swap(LightSrcSpotAxisV, m_pAxisV);
        std::swap(LightSrcType, m_pType);
        std::swap(LightSrcIntensity, m_pIntensity);
        std::swap(LightSrcStaticIntensity, m_pStaticIntensity);
        std::swap(LightSrcRange, m_pRange);
        std::swap(LightSrcColor, m_pColor);
        std::swap(LightSrcDynamic, m_pDynamic);
        std::swap(LightSrcModifiable, m_pModifiable);
        std::swap(LightSrcSpotAngle, m_pSpotAngle);
        std::swap(LightSrcInfluenceMaskEntity, m_pMaskEntity);
        std::swap(LightSrcInfluenceMaskWorld, m_pMaskWorld);
        std::swap(LightSrcCustomEffect, m_pCustom);
        std::swap(LightSrcCustomEffect2, m_pCustom2);
        std::swap(LightSrcProjectedTexture, m_pProjected);
    }
    uint32_t m_iSlots = 0;
    VVertex3f m_Pos[4];
    // Directions and spot axes are fixed-point numbers in which 16384 stands for 1.0.
    int16_t m_Dir[4][3] = {}, m_AxisU[4][3] = {}, m_AxisV[4][3] = {};
    uint16_t m_Type[4] = {}, m_Dynamic[4] = {};
    float m_Intensity[4] = {}, m_StaticIntensity[4] = {};
    int32_t m_Range[4] = {};
    VColorRef m_Color[4];
    uint8_t m_Modifiable[4] = {}, m_SpotAngle[4] = {};
    uint32_t m_MaskEntity[4] = {}, m_MaskWorld[4] = {};
    VVertex3f* m_pPos = m_Pos;
    int16_t (*m_pDir)[3] = m_Dir;
    int16_t (*m_pAxisU)[3] = m_AxisU;
    int16_t (*m_pAxisV)[3] = m_AxisV;
    uint16_t* m_pType = m_Type;
    float* m_pIntensity = m_Intensity;
    float* m_pStaticIntensity = m_StaticIntensity;
    int32_t* m_pRange = m_Range;
    VColorRef* m_pColor = m_Color;
    uint16_t* m_pDynamic = m_Dynamic;
    uint8_t* m_pModifiable = m_Modifiable;
    uint8_t* m_pSpotAngle = m_SpotAngle;
    uint32_t* m_pMaskEntity = m_MaskEntity;
    uint32_t* m_pMaskWorld = m_MaskWorld;
    // There are no per-light arrays for custom effects and projected textures, so these globals
    // are null while the fake is active.
    RefCountedPtr<QelCompiledEffect_cl>* m_pCustom = nullptr;
    RefCountedPtr<QelCompiledEffect_cl>* m_pCustom2 = nullptr;
    VTextureObjectPtr* m_pProjected = nullptr;
};

class DynlightTest : public qtest::StartedEngineTest<>
{
protected:
    void TearDown() override
    {
        // Per-pixel lighting back on for the next test (the light tables are the world's again).
        if (!g_RendererCore.bPerPixelLighting[0] || !g_RendererCore.bPerPixelLighting[1])
            qtest::UseDynamicLightPasses(true);
        // The bias setter also switches the range cutoff, on for a positive bias, so the flag has
        // to be cleared after this call and not before it.
        g_DynlightShaders.SetPixelLightingAttenuationBias(0.05f);
        g_RendererCore.bLightRangeCutoff = 0;
        qtest::StartedEngineTest<>::TearDown();
    }
    // A dynamic light reaching the world and entities.
    static void MakeLight(int light, int type, float intensity, VColorRef color)
    {
        // The tests use type 1 for point lights and type 5 for spotlights. The function writes
        // through the globals, so it fills the fake's arrays if a FakeLightTables is alive and the
        // world's own slots otherwise.
        LightSrcType[light] = uint16_t(type);
        LightSrcIntensity[light] = intensity;
        LightSrcColor[light] = color;
        LightSrcPos[light] = VVertex3f(100.0f, 200.0f, 300.0f);
        LightSrcDir[light][0] = 0;
        LightSrcDir[light][1] = 0;
        // Straight down, (0, 0, -1), with the spot axes along x and y, so the expected cone planes
        // can be worked out by hand.
        LightSrcDir[light][2] = -16384;
        LightSrcSpotAxisU[light][0] = 16384;
        LightSrcSpotAxisV[light][1] = 16384;
        // The full cone angle in degrees; the cone's scale uses half of it, 20.
        LightSrcSpotAngle[light] = 40;
        LightSrcInfluenceMaskWorld[light] = 1;
        LightSrcInfluenceMaskEntity[light] = 1;
    }
};

// The four name lists follow the order of GetEntry's first four arguments, so an index into a list
// is also the index of the entry. Joined with underscores they give the effect's name, such as
// point_world_flat_diff.
const char* const kKinds[] = {"point", "spot"};
const char* const kTargets[] = {"world", "model"};
const char* const kSurfaces[] = {"flat", "bump"};
const char* const kTerms[] = {"diff", "spec1", "spec2", "spec3", "spec4", "spec5", "spec6", "spec7", "spec8"};

TEST_F(DynlightTest, TheShippedLibraryFillsAll144Entries)
{
    const uint16_t* version = g_DynlightShaders.GetVersion();
    EXPECT_EQ(version[0], 3);
    EXPECT_EQ(version[1] + version[2] + version[3], 0);
    // Whether the library tells opaque from transparent surfaces decides the depth state expected
    // below, so the test holds for either kind of library.
    const bool variants = g_DynlightShaders.HasTransparencyVariants();
    int filled = 0;
    for (int kind = 0; kind < 2; ++kind)
        for (int target = 0; target < 2; ++target)
            for (int surface = 0; surface < 2; ++surface)
                for (int term = 0; term < DYNLIGHT_TERMS; ++term)
                    for (int transp = 0; transp < 2; ++transp)
                    {
                        SCOPED_TRACE(std::string(kKinds[kind]) + "_" + kTargets[target] + "_" +
                                     kSurfaces[surface] + "_" + kTerms[term] + " transp " +
                                     std::to_string(transp));
                        LightShaderEntry& entry =
                            g_DynlightShaders.GetEntry(kind, target, surface, term, transp);
                        // Term 0 is diffuse light alone and takes one pass; each specular term
                        // takes a diffuse and a specular pass.
                        ASSERT_EQ(entry.m_iCount, term == 0 ? 1 : 2);
                        for (int p = 0; p < entry.m_iCount; ++p)
                        {
                            ASSERT_NE(entry.m_spShader[p].Get(), nullptr);
                            const Shader_t& pass = entry.m_spShader[p]->m_Shader;
                            EXPECT_EQ(pass.m_cDepthCompare, variants ? 4 : 5);
                            EXPECT_EQ(pass.m_fDepthBias, variants ? -1.0f : 0.0f);
                            EXPECT_EQ(pass.m_bAlphaTest, variants && transp == 1 ? 1 : 0);
                            EXPECT_EQ(pass.m_bLighting, target);
                            EXPECT_EQ(pass.m_bDepthWrite, 0);
                            EXPECT_EQ(pass.m_bBlending, 1);
                        }
                        ++filled;
                    }
    // 2 kinds x 2 targets x 2 surfaces x 9 terms x 2 transparencies = 144. The count also shows
    // that no assertion ended the loops early.
    EXPECT_EQ(filled, 144);
    // The fallback entry refers to the same instance as the built-in light pass and not to a copy.
    LightShaderEntry& fallback = g_DynlightShaders.GetFallbackEntry();
    ASSERT_EQ(fallback.m_iCount, 1);
    EXPECT_EQ(fallback.m_spShader[0].Get(), g_DynlightShaders.GetUncollapsedLightShader());
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(DynlightTest, TheLightEffectsAreInstancedWithTheirDefinitionsAndTheHostsComeBack)
{
    // Reload puts definitions of its own in place while it creates the effects. This value shows
    // whether it gives the host's back afterwards.
    g_ShaderFXManager.SetPreprocessorDefinitions("HOST");
    const std::string folder = qtest::DebugFontFolder();
    ASSERT_TRUE(Quelta::File.AddDataDirectory(folder.c_str()));
    for (const uint8_t inaccurate : {uint8_t(0), uint8_t(1)})
    {
        // The two settings are changed together and take effect at the next Reload, since the
        // definitions are applied when the effects are created.
        g_RendererCore.bInaccurateLighting = inaccurate;
        g_RendererSettings.bInaccurateLightingSecond = inaccurate;
        g_DynlightShaders.Reload();
        EXPECT_STREQ(g_ShaderFXManager.GetPreprocessorDefinitions(), "HOST");
        const bool variants = g_DynlightShaders.HasTransparencyVariants();
        struct Row
        {
            int transp;
            const char* definitions;
        };
        const Row rows[] = {{0, inaccurate ? "" : "INACCURATE"},
                            {1, variants ? (inaccurate ? "NOTRANSP" : "INACCURATE;NOTRANSP")
                                         : (inaccurate ? "" : "INACCURATE")}};
        for (const Row& row : rows)
        {
            // The parameter string is part of what identifies an effect. A library without
            // transparency variants has no such parameter, so the string stays empty and both rows
            // look for the same effect.
            char params[16] = "";
            if (variants)
                std::snprintf(params, sizeof(params), "transp=%d", row.transp);
            for (const char* name : {"point_world_flat_diff", "spot_model_bump_spec3"})
            {
                const uint8_t target = std::strstr(name, "model") ? 1 : 0;
                // The lookup needs the same name, parameters, target and definitions that Reload
                // used, so a null result means that at least one of them differs.
                QelCompiledEffect_cl* effect =
                    g_ShaderFXManager.FindCompiledEffect(name, params, target, row.definitions);
                ASSERT_NE(effect, nullptr)
                    << name << ", transp " << row.transp << ", inaccurate " << int(inaccurate);
                // An effect without definitions may return null here, which EXPECT_STREQ does not
                // treat as equal to an empty string.
                EXPECT_STREQ(effect->GetFurtherString() ? effect->GetFurtherString() : "", row.definitions);
            }
        }
    }
    g_RendererCore.bInaccurateLighting = 0;
    g_RendererSettings.bInaccurateLightingSecond = 0;
    g_ShaderFXManager.SetPreprocessorDefinitions(nullptr);
    // Creates the effects again with the normal settings and without the host's definition, for
    // the tests that follow. The folder must still be a data directory at this point, because the
    // library is read from it.
    g_DynlightShaders.Reload();
    Quelta::File.RemoveDataDirectory(folder.c_str());
}

TEST_F(DynlightTest, TheLibraryDoesNotSurviveTheWorldsUnload)
{
    // The empty world's load read the library; the next load unloads that world and reports what
    // is still held.
    Quelta::Error.ResetReportEntries();
    // A capture of its own collects just the messages of this load and of the report.
    qtest::MessageCapture capture;
    qtest::LoadEmptyWorldWithDebugFont();
    Quelta::Error.ShowReportDialog(0);
    std::string shown;
    for (const qtest::CapturedMessage& message : capture.Messages())
        shown += message.text + "\n";
    // The report names resources that are still held. The manager must have dropped its reference
    // to the library file once the passes were made, while the passes themselves stay usable.
    EXPECT_EQ(shown.find("dynlight.ksf"), std::string::npos) << shown;
    EXPECT_EQ(g_DynlightShaders.GetEntry(1, 1, 1, 8, 1).m_iCount, 2) << "the passes stay without it";
}

// Compares the text that the builder code produces with the files in the source tree, so a change
// to the builders without writing the files again fails here.
TEST_F(DynlightTest, TheCommittedLibrariesAreWhatKsfwriteWrites)
{
    EXPECT_EQ(ksfwrite::Write(ksfwrite::BuildDynlightLibrary()),
              qtest::ReadSourceText(std::string("data/base/") + ksfwrite::kDynlightLibraryFile))
        << "regenerate with: ksfwrite base data/base";
    EXPECT_EQ(ksfwrite::Write(ksfwrite::BuildEnvMapLibrary()),
              qtest::ReadSourceText(std::string("data/base/") + ksfwrite::kEnvMapLibraryFile))
        << "regenerate with: ksfwrite base data/base";
}

TEST_F(DynlightTest, AMissingOrOldLibraryIsFatalAndAFixedOneLoadsAgain)
{
    struct Case
    {
        const char* file; // null: none
        const char* fatal;
    } cases[] = {
        {nullptr, "Error loading 'dynlight.ksf'!"},
        {"ksf 2.9.255.255 any\n", "dynlight.ksf Version 3.0.0.0 or higher required!"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.fatal);
        // Drops the library still held, so that the next Reload has to look for the file again.
        g_DynlightShaders.ReleaseLibrary();
        qtest::TempDir dir;
        if (row.file)
        {
            ASSERT_TRUE(dir.Write("dynlight.ksf", row.file));
        }
        ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
        // Each Reload starts with an empty capture, so the fatal message found belongs to this
        // load; the same is done before the good load below.
        m_Capture.Clear();
        g_DynlightShaders.Reload();
        EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, row.fatal)) << m_Capture.Dump();
        // A failed load leaves the entries without passes instead of keeping those of the library
        // before it.
        EXPECT_EQ(g_DynlightShaders.GetEntry(0, 0, 0, 0, 0).m_iCount, 0);
        Quelta::File.RemoveDataDirectory(dir.Path().c_str());

        // The shipped library read again: the failed one was not kept under its name.
        const std::string folder = qtest::DebugFontFolder();
        ASSERT_TRUE(Quelta::File.AddDataDirectory(folder.c_str()));
        m_Capture.Clear();
        g_DynlightShaders.Reload();
        Quelta::File.RemoveDataDirectory(folder.c_str());
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        EXPECT_EQ(g_DynlightShaders.GetEntry(1, 1, 1, 8, 1).m_iCount, 2);
    }
    m_Capture.Clear();
}

TEST_F(DynlightTest, BuiltInPasses)
{
    QelShaderInstance_cl* light = g_DynlightShaders.GetUncollapsedLightShader();
    // Asked for light 2, whose number must come back both as the pass's light and as the source
    // number of its stage.
    QelShaderInstance_cl* spec = g_DynlightShaders.GetUncollapsedSpecShader(2);
    QelShaderInstance_cl* collapsed = g_DynlightShaders.GetCollapsedLightShader();
    QelShaderInstance_cl* shadow = g_DynlightShaders.GetShadowShader(0);
    ASSERT_TRUE(light && spec && collapsed && shadow);
    struct Row
    {
        QelShaderInstance_cl* pass;
        // The expected depth compare, blend source, blend destination, source kind of stage 0,
        // lighting and base pass flag. The three light passes share the blend pair 6 and 1; the
        // shadow pass has 0 and 5 and is the one without the base pass flag.
        int compare, src, dest, kind, model, basePass;
    } rows[] = {
        {light, 4, 6, 1, 1, 1, 1},
        {spec, 5, 6, 1, 3, 0, 1},
        {collapsed, 5, 6, 1, 1, 1, 1},
        {shadow, 4, 0, 5, 3, 0, 0},
    };
    for (const Row& row : rows)
    {
        const Shader_t& pass = row.pass->m_Shader;
        SCOPED_TRACE(row.pass->GetFilename());
        EXPECT_EQ(pass.m_cDepthCompare, row.compare);
        EXPECT_EQ(pass.m_cBlendSrc, row.src);
        EXPECT_EQ(pass.m_cBlendDest, row.dest);
        EXPECT_EQ(pass.m_Stages[0].m_cSourceKind, row.kind);
        EXPECT_EQ(pass.m_Stages[0].m_cTexEnvMode, 3);
        EXPECT_EQ(pass.m_bLighting, row.model);
        EXPECT_EQ(pass.m_bBasePass, row.basePass);
        EXPECT_EQ(pass.m_bDepthWrite, 0);
        EXPECT_EQ(pass.m_bBlending, 1);
        EXPECT_EQ(pass.m_bFog, 0);
        EXPECT_EQ(pass.m_cCullMode, 2);
        EXPECT_EQ(pass.m_iStageCount, 1);
        EXPECT_EQ(pass.m_bVertexColor, 1);
    }
    EXPECT_EQ(spec->m_Shader.m_iLightSourceNumber, 2);
    // The stages of type 3 bind the static shadow map of the light their index names.
    EXPECT_EQ(spec->m_Shader.m_Stages[0].m_iSourceNumber, 2);
    EXPECT_EQ(g_DynlightShaders.GetShadowShader(3)->m_Shader.m_Stages[0].m_iSourceNumber, 3);
    // Created once.
    EXPECT_EQ(g_DynlightShaders.GetUncollapsedLightShader(), light);
}

TEST_F(DynlightTest, TheShadowPassColourSaturates)
{
    FakeLightTables tables;
    MakeLight(1, 1, 150.0f, VColorRef(250, 200, 10));
    // For a modifiable light the colour is scaled by the current intensity over the static one,
    // here 150 / 100 = 1.5.
    LightSrcModifiable[1] = 1;
    LightSrcStaticIntensity[1] = 100.0f;
    const Shader_t& pass = g_DynlightShaders.GetShadowShader(1)->m_Shader;
    EXPECT_EQ(pass.m_iLightSourceNumber, 1);
    // ((250 / 2) + 120) x 1.5 = 367.5 and (100 + 120) x 1.5 = 330 pass 255; (5 + 120) x 1.5 = 187.5.
    EXPECT_EQ(pass.m_Color.r, 255);
    EXPECT_EQ(pass.m_Color.g, 255);
    EXPECT_EQ(pass.m_Color.b, 188);
    EXPECT_EQ(pass.m_Color.a, 255);
    // Without the flag the factor is left out: 250 / 2 + 120 = 245 and 10 / 2 + 120 = 125. The
    // colour is worked out anew each time the shader is asked for.
    LightSrcModifiable[1] = 0;
    const Shader_t& plain = g_DynlightShaders.GetShadowShader(1)->m_Shader;
    EXPECT_EQ(plain.m_Color.r, 245);
    EXPECT_EQ(plain.m_Color.b, 125);
}

TEST_F(DynlightTest, TheHighestLightNumberGetsItsRadiusShadowColourAndBox)
{
    FakeLightTables tables;
    // Light numbers start at 1, so the last valid one equals the slot count, here 3. A loop that
    // stops before the count would miss this light.
    const int last = int(NumLightSlots);
    MakeLight(last, 1, 100.0f, VColorRef(200, 100, 50));
    LightSrcDynamic[last] = 1;
    // With the range cutoff on, the radius would come from the attenuation bias and not from the
    // factor 1.9.
    g_RendererCore.bLightRangeCutoff = 0;
    g_DynlightShaders.UpdateLightRadii();
    EXPECT_EQ(LightSrcRange[last], 190) << "1.9 times its intensity";
    const Shader_t& pass = g_DynlightShaders.GetShadowShader(last)->m_Shader;
    EXPECT_EQ(pass.m_Color.r, 200 / 2 + 120);
    EXPECT_EQ(pass.m_Color.g, 100 / 2 + 120);
    EXPECT_EQ(pass.m_Color.b, 50 / 2 + 120);

    BBox_t boxes[4] = {};
    // The boxes are not among the tables that FakeLightTables exchanges, so they are replaced by
    // hand. The array lives on the stack and the old pointer must be put back before the test
    // ends.
    BBox_t* savedBoxes = std::exchange(LightSrcBox, boxes);
    LightSrcBox[last] = {0, 0, 0, 10, 20, 30};
    const int lines = g_DebugQueue.iLineCount;
    DrawLightBoundingBox(last);
    EXPECT_EQ(g_DebugQueue.iLineCount - lines, 12) << "the box's twelve edges";
    DrawLightBoundingBox(last + 1);
    EXPECT_EQ(g_DebugQueue.iLineCount - lines, 12) << "no light of the number";
    // Removes the queued lines, so that no later frame draws them.
    ResetDebugQueue();
    LightSrcBox = savedBoxes;
}

TEST_F(DynlightTest, APointLightPassGetsItsAttenuationPlanesAndColour)
{
    // Selects the passes without shader programs, whose planes, texture matrix and colour are
    // checked here. TearDown turns per-pixel lighting on again.
    qtest::UseDynamicLightPasses(false);
    FakeLightTables tables;
    MakeLight(1, 1, 400.0f, VColorRef(255, 128, 0));
    LightShaderEntry* entry = g_DynlightShaders.AssignLightShaders(1, false, false, false, nullptr, 0);
    ASSERT_EQ(entry, &g_DynlightShaders.GetEntry(0, 0, 0, 0, 0));
    const Shader_t& pass = entry->m_spShader[0]->m_Shader;
    // The planes map world space to 2 x (position - light) / intensity. With k = 0.005 the x plane
    // is (0.005, 0, 0, -0.5), which is 0 at the light's x = 100. Stage 0 takes x and y, stage 1
    // takes z.
    const float k = 2.0f / 400.0f;
    const float s[4] = {k, 0, 0, -100.0f * k}, t[4] = {0, k, 0, -200.0f * k}, tz[4] = {0, 0, k, -300.0f * k};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[0][i], s[i]);
        EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[1][i], t[i]);
        EXPECT_FLOAT_EQ(pass.m_Stages[1].m_Planes[1][i], tz[i]);
    }
    ASSERT_NE(pass.m_Stages[0].m_pTexMatrix, nullptr);
    // Elements 12 and 13 are the translation of the texture matrix. The planes are 0 at the light,
    // so the light itself falls on 0.5, the middle of the texture.
    EXPECT_EQ(pass.m_Stages[0].m_pTexMatrix[12], 0.5f);
    EXPECT_EQ(pass.m_Stages[0].m_pTexMatrix[13], 0.5f);
    // Two stages: min(255, 0.4 x (400 x 0.025)^2) = 40 times the colour / 255.
    EXPECT_EQ(pass.m_Color.r, 40);
    // 40 x 128 / 255 = 20.08, stored as 20.
    EXPECT_EQ(pass.m_Color.g, 20);
    EXPECT_EQ(pass.m_Color.b, 0);
    // The flags tell which half of the record is up to date: 2 for the world's values, and 3 once
    // a model target has had the eye space values worked out as well.
    EXPECT_EQ(g_DynlightShaders.GetPrecalcFlags(1), 2);
    const DynlightPrecalc_t* record = g_DynlightShaders.GetPrecalc(1);
    ASSERT_NE(record, nullptr);
    // Element 34 is the attenuation factor, 400 x 0.025 = 10, and the colour starts at element 31,
    // scaled so that 255 gives 1.0.
    EXPECT_FLOAT_EQ(record->m_f[34], 10.0f);
    EXPECT_FLOAT_EQ(record->m_f[31], 1.0f);

    // A model target makes the full precalculation; the frame set-up clears the flags.
    g_DynlightShaders.AssignLightShaders(1, false, true, false, nullptr, 0);
    EXPECT_EQ(g_DynlightShaders.GetPrecalcFlags(1), 3);
    ClearDynamicLightPrecalcFlags();
    EXPECT_EQ(g_DynlightShaders.GetPrecalcFlags(1), 0);
}

TEST_F(DynlightTest, ALightOfIntensityZeroLeavesItsPlanesFinite)
{
    FakeLightTables tables;
    // Both kinds divide by the intensity when their planes are built, so each is tried with 0. An
    // infinite or undefined coefficient would spoil the texture coordinates of whole surfaces.
    for (int type : {1, 5})
    {
        SCOPED_TRACE(type);
        MakeLight(1, type, 0.0f, VColorRef(255, 255, 255));
        LightShaderEntry* entry =
            g_DynlightShaders.AssignLightShaders(1, type == 5, false, false, nullptr, 0);
        // Without a pass the loops below would check nothing and the test would still succeed.
        ASSERT_GT(entry->m_iCount, 0);
        const Shader_t& pass = entry->m_spShader[0]->m_Shader;
        for (int stage = 0; stage < pass.m_iStageCount; ++stage)
            for (const auto& plane : pass.m_Stages[stage].m_Planes)
                for (float value : plane)
                    EXPECT_TRUE(std::isfinite(value)) << "stage " << stage;
    }
}

TEST_F(DynlightTest, ASpotLightPassGetsItsConeAndDirection)
{
    qtest::UseDynamicLightPasses(false);
    FakeLightTables tables;
    MakeLight(1, 5, 200.0f, VColorRef(255, 0, 0));
    LightShaderEntry* entry = g_DynlightShaders.AssignLightShaders(1, true, false, false, nullptr, 0);
    ASSERT_EQ(entry, &g_DynlightShaders.GetEntry(1, 0, 0, 0, 0));
    const Shader_t& pass = entry->m_spShader[0]->m_Shader;
    // 2 x tan(20 degrees), about 0.728, from half of the 40 degree cone.
    const float scale = 2.0f * std::tan(20.0f * 3.14159265f / 180.0f);
    EXPECT_FLOAT_EQ(g_DynlightShaders.GetPrecalc(1)->m_f[0], scale);
    // Cone planes from the spot axes, the direction plane scaled.
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[0][0], 1.0f);
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[0][3], -100.0f);
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[1][1], 1.0f);
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[3][2], -scale);
    // The distance term is minus the direction's dot product with the position: -(-1 x 300) x
    // scale. The plane is 0 at the light's height and grows downwards, along the beam.
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[3][3], 300.0f * scale);
    // Direction plane / intensity, + 1/64.
    EXPECT_FLOAT_EQ(pass.m_Stages[1].m_Planes[1][2], -scale / 200.0f);
    EXPECT_FLOAT_EQ(pass.m_Stages[1].m_Planes[1][3], 300.0f * scale / 200.0f + 0.015625f);
    EXPECT_EQ(pass.m_Stages[0].m_spTexture.Get(), g_DynlightShaders.GetAttenuationTexture());
    EXPECT_EQ(pass.m_Color.r, 255);
    EXPECT_EQ(pass.m_Color.g, 0);
    EXPECT_EQ(pass.m_Color.a, 255);
}

TEST_F(DynlightTest, AGLSLPassGetsTheLightInItsProgramConstants)
{
    if (!IsProgramSyntaxSupported(VSHADERSYNTAX_GLSL))
        GTEST_SKIP() << "the driver has no GLSL: the library's fixed-function passes are taken";
    FakeLightTables tables;
    ASSERT_TRUE(qtest::DynamicLightPassesUseGLSL());
    MakeLight(1, 1, 400.0f, VColorRef(255, 128, 0));
    MakeLight(2, 5, 200.0f, VColorRef(0, 0, 255));
    struct Case
    {
        int light;
        bool spot, model;
        int constants;
    };
    // A point light needs two constants, position and colour; a spotlight adds three cone planes,
    // which makes five. Each kind is tried on both targets, because the two read different parts
    // of the record.
    for (const Case& c :
         {Case{1, false, false, 2}, Case{1, false, true, 2}, Case{2, true, false, 5}, Case{2, true, true, 5}})
    {
        SCOPED_TRACE(std::to_string(c.light) + (c.model ? " model" : " world"));
        LightShaderEntry* entry =
            g_DynlightShaders.AssignLightShaders(c.light, c.spot, c.model, false, nullptr, 2);
        ASSERT_EQ(entry, &g_DynlightShaders.GetEntry(c.spot, c.model, 0, 2, 0));
        ASSERT_EQ(entry->m_iCount, 2);
        // The record holds the eye space position from element 1 and cone planes from 4, the world
        // space ones from 16 and 19, and the colour from 31, which both targets share.
        const float* f = g_DynlightShaders.GetPrecalc(c.light)->m_f;
        for (int p = 0; p < 2; ++p)
        {
            const Shader_t& pass = entry->m_spShader[p]->m_Shader;
            ASSERT_NE(pass.m_spFragmentProgram.Get(), nullptr);
            EXPECT_EQ(pass.m_spFragmentProgram->GetSyntax(), VSHADERSYNTAX_GLSL);
            ASSERT_EQ(pass.m_iVertexConstCount, c.constants);
            // Position in world space for the world, eye space for models; colour and attenuation.
            const float* position = c.model ? f + 1 : f + 16;
            for (int i = 0; i < 3; ++i)
                EXPECT_FLOAT_EQ(pass.m_VertexConst[DLCONST_LIGHT_POSITION][i], position[i]);
            EXPECT_EQ(pass.m_VertexConst[DLCONST_LIGHT_POSITION][3], 1.0f);
            for (int i = 0; i < 3; ++i)
                EXPECT_FLOAT_EQ(pass.m_VertexConst[DLCONST_LIGHT_COLOR][i], f[31 + i]);
            EXPECT_FLOAT_EQ(pass.m_VertexConst[DLCONST_LIGHT_COLOR][3], c.spot ? 20.0f : 10.0f);
            if (c.spot)
            {
                const float* planes = c.model ? f + 4 : f + 19;
                for (int i = 0; i < 12; ++i)
                    EXPECT_FLOAT_EQ(pass.m_VertexConst[DLCONST_CONE_PLANE_U + i / 4][i % 4], planes[i]);
                EXPECT_EQ(pass.m_Stages[0].m_spTexture.Get(), g_DynlightShaders.GetAttenuationTexture());
            }
            // The specular pass's shininess falloff, in the stage its slot names.
            if (p == 1)
            {
                // A spotlight's stage 0 already holds the attenuation texture, so its falloff goes
                // to stage 1; a point light has stage 0 free for it.
                EXPECT_EQ(pass.m_Stages[c.spot ? 1 : 0].m_spTexture.Get(),
                          g_DynlightShaders.GetShininessFalloffTexture(2));
            }
            EXPECT_EQ(pass.m_bReapply, 1);
        }
    }
}

// The world's own light table (the empty world's spare slots), whose last slot holds the highest
// light number.
TEST_F(DynlightTest, TheLightInTheTablesLastSlotGetsItsOwnPass)
{
    // No FakeLightTables here, so the capacity is that of the world's own table. Numbers start at
    // 1, which makes the capacity itself the last valid number and the place where an index or a
    // bounds check could be off by one.
    const int last = int(GetLightCapacity());
    ASSERT_GT(last, 1);
    MakeLight(last, 1, 100.0f, VColorRef(255, 255, 255));
    EXPECT_EQ(g_DynlightShaders.AssignLightShaders(last, false, false, false, nullptr, 0),
              &g_DynlightShaders.GetEntry(0, 0, 0, 0, 0));
    EXPECT_EQ(g_DynlightShaders.GetPrecalcFlags(last), 2) << "its world precalculation";
}

TEST_F(DynlightTest, SpecularLevelsAboveFourSelectSpec4)
{
    FakeLightTables tables;
    MakeLight(1, 1, 100.0f, VColorRef(255, 255, 255));
    // The level is held between 0 and 4: 6 selects term 4 and -3 selects term 0. The true argument
    // is the transparency, which becomes the last index of the entry.
    EXPECT_EQ(g_DynlightShaders.AssignLightShaders(1, false, false, true, nullptr, 6),
              &g_DynlightShaders.GetEntry(0, 0, 0, 4, 1));
    EXPECT_EQ(g_DynlightShaders.AssignLightShaders(1, false, false, false, nullptr, -3),
              &g_DynlightShaders.GetEntry(0, 0, 0, 0, 0));
}

TEST_F(DynlightTest, AttenuationBiasAndLightRadii)
{
    FakeLightTables tables;
    // The bias is held at 1, and a positive bias turns the range cutoff on. The stored radii were
    // made with another bias, so an update is due.
    g_DynlightShaders.SetPixelLightingAttenuationBias(2.0f);
    EXPECT_EQ(g_DynlightShaders.GetPixelLightingAttenuationBias(), 1.0f);
    EXPECT_EQ(g_RendererCore.bLightRangeCutoff, 1);
    EXPECT_TRUE(g_DynlightShaders.IsUpdateNeeded());
    g_DynlightShaders.UpdateLightRadii();
    EXPECT_EQ(g_fStoredAttenuationBias, -1.0f);
    // Setting the value that the radii were already made with leaves nothing to update.
    g_DynlightShaders.SetPixelLightingAttenuationBias(1.0f);
    EXPECT_FALSE(g_DynlightShaders.IsUpdateNeeded());
    EXPECT_FLOAT_EQ(ComputeLightRadiusFromIntensity(400.0f), 10.0f);
    EXPECT_EQ(ComputeLightRadiusFromIntensity(0.0001f), 0.0f);

    // NaN fails every ordered comparison, so a plain clamp would let it through. It has to end as
    // 0, which also turns the cutoff off and brings back the factor 1.9: 400 x 1.9 = 760.
    g_DynlightShaders.SetPixelLightingAttenuationBias(std::nanf(""));
    EXPECT_EQ(g_DynlightShaders.GetPixelLightingAttenuationBias(), 0.0f);
    EXPECT_EQ(g_RendererCore.bLightRangeCutoff, 0);
    EXPECT_FLOAT_EQ(ComputeLightRadiusFromIntensity(400.0f), 760.0f);

    // Dynamic lights take their radius from their intensity.
    LightSrcDynamic[2] = 1;
    LightSrcIntensity[2] = 100.0f;
    g_DynlightShaders.UpdateLightRadii();
    EXPECT_EQ(LightSrcRange[2], 190);
    EXPECT_EQ(g_fStoredAttenuationBias, 0.0f);
}
} // namespace

namespace
{
TEST_F(DynlightTest, EnvironmentMapEffectsComeFromTheirLibrary)
{
    // Without the library there is nothing.
    EXPECT_EQ(g_DynlightShaders.CreateEnvMapShaders(false, false, true, 0), nullptr);
    // The folder is added only after the first call, which had to find no library. That failed
    // attempt must not stop the library from being loaded now.
    const std::string base = qtest::SourcePath("data/base");
    ASSERT_TRUE(Quelta::File.AddDataDirectory(base.c_str()));
    struct Row
    {
        bool lightmapped, modelLighting, basePass;
        const char* effect;
        uint8_t blending, lighting;
    } rows[] = {
        {false, false, true, "envmap_basepass", 0, 0},
        {true, false, false, "envmap_lightmapped", 1, 0},
        {false, true, false, "envmap_modellight", 0, 1},
        {false, false, false, "envmap_fullbright", 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.effect);
        QelCompiledEffect_cl* effect =
            g_DynlightShaders.CreateEnvMapShaders(row.lightmapped, row.modelLighting, row.basePass, 0);
        ASSERT_NE(effect, nullptr) << m_Capture.Dump();
        EXPECT_STREQ(effect->GetFilename(), row.effect);
        ASSERT_EQ(effect->GetShaderCount(), 1);
        EXPECT_EQ(effect->GetShaderList()[0]->m_Shader.m_bBlending, row.blending);
        EXPECT_EQ(effect->GetShaderList()[0]->m_Shader.m_bLighting, row.lighting);
    }
    Quelta::File.RemoveDataDirectory(base.c_str());
    // The capture has not been cleared since the start, so this also covers the first call: a
    // missing library gives null without a warning.
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(DynlightTest, TheWallmarkPassFollowsTheWallmarksTransparency)
{
    const std::string base = qtest::SourcePath("data/base");
    ASSERT_TRUE(Quelta::File.AddDataDirectory(base.c_str()));
    WallmarkShaderInput_t wallmark;
    // The alpha is in the top byte and the red in the lowest one, so the pass must show a = 0x80
    // and r = 0x10.
    wallmark.m_iColor = 0x80402010u;
    wallmark.m_Pos[0] = 10.0f;
    wallmark.m_Pos[1] = 20.0f;
    wallmark.m_Pos[2] = 30.0f;
    wallmark.m_AxisS[0] = 1.0f;
    wallmark.m_AxisT[1] = 1.0f;
    wallmark.m_Normal[2] = 1.0f;
    wallmark.m_fScaleS = 0.5f;
    wallmark.m_fScaleT = 0.25f;
    wallmark.m_fDepth = 2.0f;
    wallmark.m_RefPoint2[2] = 28.0f;
    struct Row
    {
        int transparency;
        // The blend factors are compared only for rows with blending on, so the zeros in the rows
        // for 0 and 4 are not checked.
        uint8_t blending, src, dest, env, vertexColor;
    } rows[] = {
        {0, 0, 0, 0, 3, 1}, {4, 0, 0, 0, 3, 1}, {1, 1, 2, 7, 2, 0}, {2, 1, 6, 7, 3, 1},
        {3, 1, 6, 1, 3, 1}, {5, 1, 2, 1, 3, 1}, {8, 1, 2, 3, 2, 0},
    };
    QelShaderInstance_cl* first = nullptr;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.transparency);
        wallmark.m_iTransparency = row.transparency;
        // One instance serves all wallmarks and is written again at each call, so a pass must be
        // read or used before the next wallmark is set up.
        QelShaderInstance_cl* instance = CreateWallmarkShader(wallmark);
        ASSERT_NE(instance, nullptr);
        if (!first)
            first = instance;
        EXPECT_EQ(instance, first); // made once
        const Shader_t& pass = instance->m_Shader;
        EXPECT_EQ(pass.m_bBlending, row.blending);
        if (row.blending)
        {
            EXPECT_EQ(pass.m_cBlendSrc, row.src);
            EXPECT_EQ(pass.m_cBlendDest, row.dest);
        }
        EXPECT_EQ(pass.m_Stages[0].m_cTexEnvMode, row.env);
        EXPECT_EQ(pass.m_bVertexColor, row.vertexColor);
        EXPECT_EQ(pass.m_fDepthBias, -1.0f);
        EXPECT_EQ(pass.m_iStageCount, 2);
    }
    const Shader_t& pass = first->m_Shader;
    EXPECT_EQ(pass.m_Color.r, 0x10);
    EXPECT_EQ(pass.m_Color.a, 0x80);
    // S = axis x scale with distance minus its dot product with the position; T likewise; Q the normal.
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[0][0], 0.5f);
    // -(1 x 10) x 0.5 = -5, and for T -(1 x 20) x 0.25 = -5. Q uses the normal without a scale:
    // -(1 x 30) = -30.
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[0][3], -5.0f);
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[1][1], 0.25f);
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[1][3], -5.0f);
    EXPECT_FLOAT_EQ(pass.m_Stages[0].m_Planes[3][3], -30.0f);
    // Stage 1: normal x 0.25 / depth against the second reference point.
    EXPECT_FLOAT_EQ(pass.m_Stages[1].m_Planes[1][2], 0.125f);
    // The factor is 0.25 / 2 = 0.125, so the distance is -28 x 0.125 = -3.5 and the plane is 0 at
    // the second reference point.
    EXPECT_FLOAT_EQ(pass.m_Stages[1].m_Planes[1][3], -3.5f);
    EXPECT_NE(pass.m_Stages[1].m_spTexture.Get(), nullptr);
    Quelta::File.RemoveDataDirectory(base.c_str());
}
} // namespace
