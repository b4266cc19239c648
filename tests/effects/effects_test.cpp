// Effect libraries and effect instances: reuse keys, fallback choice under missing features, the
// host's filter and exclusion tags, shared passes, purging.
#include "effecttest.hpp"

#include <materials/qelcoreshaderregistry.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using effecttest::EffectTest;

// Most shaders here give a fallback one particular reason to be rejected: rc2 a combiner feature,
// tagged its exclusion tags, twostage and threeunits their number of stages. plain needs none of
// these and serves as the last resort, so the fallback index shows whether the first choice was
// turned down.
const char* const kLibrary = R"(shader plain
field StageCount = 1
stage 0 SourceKind = texture
stage 0 TexEnv = modulate
param Color Color
end
shader rc2
field StageCount = 1
combiners
combiner PerStageConstants = 1
end
shader tagged
field StageCount = 1
exclude bump|water
end
shader twostage
field StageCount = 2
end
shader threeunits
field StageCount = 3
end
effect Plain
fallback plain
end
effect Copy
fallback plain
end
effect Combined
fallback rc2
fallback plain
end
effect OnlyRc2
fallback rc2
end
effect Tagged
fallback tagged
fallback plain
end
effect Two
fallback twostage
end
effect Three
fallback threeunits
fallback plain
end
effect Empty
fallback
end
)";

class Effects : public EffectTest
{
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        m_pLibrary = Library("fx.ksf", kLibrary);
        // Set by hand so that passes with several stages do not depend on what the driver
        // reported.
        GLExtensions.multitexture = 1;
    }
    VShaderEffect* Fx(const char* name) { return Effect(m_pLibrary, name); }
    VShaderFXLib* m_pLibrary = nullptr;
};

TEST(GpuFeatures, WhatAPassNeeds)
{
    struct Syntax
    {
        int syntax;
        std::vector<size_t> flags;
    };
    // Each row pairs a syntax number with the indexes of the flags it must raise. Syntaxes 2 and 5
    // also raise the flag of the syntax before them, while 8 and 0 raise nothing.
    const Syntax syntaxes[] = {{1, {18}}, {2, {18, 19}}, {3, {22}},  {4, {14}}, {5, {14, 15}},
                               {6, {17}}, {7, {23}},     {10, {37}}, {8, {}},   {0, {}}};
    for (const Syntax& row : syntaxes)
    {
        // A new record for each row, because flags add up within one record.
        GpuFeatureRecord record;
        record.AddProgramSyntax(row.syntax);
        std::vector<size_t> set;
        // sizeof serves as the number of flags, which holds only while a flag takes one byte.
        for (size_t i = 0; i < sizeof(record.m_Flags); ++i)
            if (record.m_Flags[i])
                set.push_back(i);
        EXPECT_EQ(set, row.flags) << "syntax " << row.syntax;
    }

    Shader_t pass;
    // Stage count and units in use differ on purpose, so a mix-up of the two limits would show in
    // the checks below.
    pass.m_iStageCount = 4;
    pass.m_iTextureUnitsInUse = 3;
    pass.m_Stages[0].m_cSourceKind = 6;
    pass.m_Stages[1].m_cSourceKind = 10;
    pass.m_Stages[1].m_bDepthCompare = 1;
    pass.m_Stages[2].m_cTexEnvMode = 5;
    pass.m_Stages[3].m_cTexEnvMode = 7;
    pass.m_Stages[3].m_cGenMode[2] = 5;
    GpuFeatureRecord needs;
    // Everything is set beforehand to show that passing true makes AddShaderPass start from a
    // cleared record; otherwise all flags would remain in the set below.
    needs.SetAll();
    needs.AddShaderPass(pass, true);
    EXPECT_EQ(needs.m_iStageCount, 4);
    EXPECT_EQ(needs.m_iTextureUnits, 3);
    std::vector<size_t> set;
    for (size_t i = 0; i < sizeof(needs.m_Flags); ++i)
        if (needs.m_Flags[i])
            set.push_back(i);
    EXPECT_EQ(set, (std::vector<size_t>{0, 2, 3, 4, 6, 34, 39, 40}));

    GpuFeatureRecord offer;
    offer.SetAll();
    EXPECT_TRUE(needs.IsSatisfiedBy(&offer));
    // The pass needs 3 units, so an offer of 2 fails although every flag is present.
    offer.m_iTextureUnits = 2;
    EXPECT_FALSE(needs.IsSatisfiedBy(&offer));
    // Restores the unit count, so that the missing flag alone decides the next check. Flag 34 is
    // one of those the pass needs.
    offer.SetAll();
    offer.m_Flags[34] = 0;
    EXPECT_FALSE(needs.IsSatisfiedBy(&offer));
    offer.Clear();
    GpuFeatureRecord nothing;
    nothing.m_iStageCount = 0x8000; // compared signed: below every offer
    EXPECT_TRUE(nothing.IsSatisfiedBy(&offer));
}

TEST_F(Effects, TheReuseKeyIgnoresCaseAndTreatsNullAsEmpty)
{
    QelCompiledEffect_cl* first = Create(Fx("Plain"), "Color=1,2,3");
    ASSERT_NE(first, nullptr) << g_ShaderFXManager.GetLastError();
    struct Row
    {
        const char* params;
        uint8_t flag;
        const char* further;
        bool same;
    };
    // The second row differs in letter case and passes "" instead of null, yet must give the same
    // object. Each of the last three changes one part of the key: the flag, the further text or a
    // parameter value.
    const Row rows[] = {
        {"Color=1,2,3", 0, nullptr, true},  {"COLOR=1,2,3", 0, "", true},
        {"Color=1,2,3", 1, nullptr, false}, {"Color=1,2,3", 0, "x", false},
        {"Color=1,2,4", 0, nullptr, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.params) + " flag " + std::to_string(row.flag));
        QelCompiledEffect_cl* again = Create(Fx("Plain"), row.params, row.flag, row.further);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again == first, row.same);
    }
    EXPECT_EQ(Create(Fx("Plain"), nullptr), Create(Fx("Plain"), ""));
    EXPECT_EQ(Create(Fx("Plain"), nullptr, 0, "X"), Create(Fx("Plain"), nullptr, 0, "x"));
    // A pure lookup that creates nothing; the effect's name is compared without regard to case as
    // well.
    EXPECT_EQ(g_ShaderFXManager.FindCompiledEffect("PLAIN", "color=1,2,3", 0, ""), first);
    EXPECT_EQ(first->GetShaderCount(), 1);
    EXPECT_EQ(first->GetFallbackIndex(), 0);
    EXPECT_STREQ(first->GetFilename(), "Plain");
    EXPECT_EQ(Pass(first, 0).m_Color, VColorRef(1, 2, 3, 0)) << "the parameters applied";

    // Output texts: the parameter string cut to the length, -1 without one.
    char text[512];
    // Five characters of "Color=1,2,3" are asked for, so five are returned and the text is
    // terminated after "Color".
    EXPECT_EQ(first->GetAdditionalOutputString(text, 5), 5);
    EXPECT_STREQ(text, "Color");
    EXPECT_EQ(Create(Fx("Plain"), "")->GetAdditionalOutputString(text, 5), -1);
    first->GetDebugOutputString(text, 0);
    EXPECT_NE(std::strstr(text, " Color=1,2,3"), nullptr) << text;
    std::string longParams = "Color=";
    // Makes 426 characters in all, too long for the debug text, which must mark the cut with "
    // ...".
    longParams.append(420, '1');
    Create(Fx("Plain"), longParams.c_str())->GetDebugOutputString(text, 0);
    EXPECT_NE(std::strstr(text, " ..."), nullptr) << text;
}

TEST_F(Effects, AMissingFeatureTakesTheNextFallback)
{
    // Only the second combiner flag is off, so that one alone rejects rc2 and Combined moves on to
    // index 1. OnlyRc2 has nothing to move on to and fails with the reason of its last fallback.
    GLExtensions.register_combiners = 1;
    GLExtensions.register_combiners2 = 0;
    QelCompiledEffect_cl* combined = Create(Fx("Combined"));
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->GetFallbackIndex(), 1) << "register combiners 2 are missing";
    EXPECT_EQ(Create(Fx("OnlyRc2")), nullptr);
    EXPECT_STREQ(g_ShaderFXManager.GetLastError(), "GPU feature not available");

    // With the feature, the program itself is what is missing: its reason stays.
    GLExtensions.register_combiners2 = 1;
    EXPECT_EQ(Create(Fx("OnlyRc2"), "x=1"), nullptr);
    EXPECT_STREQ(g_ShaderFXManager.GetLastError(), "program extension not available!");
    EXPECT_EQ(Create(Fx("Empty")), nullptr) << "a fallback without shaders is passed over";
    EXPECT_EQ(Create(nullptr), nullptr);
}

TEST_F(Effects, ExclusionTagsRejectTheFallbackOfATaggedPass)
{
    // The host's list is split at commas and spaces and compared without regard to case, so "Bump"
    // hits the "bump" in the pass's "bump|water".
    SetShaderExclusionTagString("HighEnd, Bump");
    QelCompiledEffect_cl* tagged = Create(Fx("Tagged"));
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(tagged->GetFallbackIndex(), 1);
    QelCompiledEffect_cl* plain = Create(Fx("Plain"));
    ASSERT_NE(plain, nullptr) << "a pass without tags is never rejected by them";
    EXPECT_EQ(plain->GetFallbackIndex(), 0);

    struct Row
    {
        const char* a;
        const char* b;
        bool match;
    };
    // In "a;;b" the empty piece is skipped and the blanks around "B" are dropped. "ab" does not
    // match "a|b" because whole tags are compared. Lists made of separators alone hold no tags, so
    // two of them do not match either.
    const Row rows[] = {{"HighEnd, Bump", "bump|water", true},
                        {"a;;b", "  B ", true},
                        {"ab", "a|b", false},
                        {nullptr, "a", false},
                        {"a", "", false},
                        {"|,; ", "|", false}};
    for (const Row& row : rows)
        EXPECT_EQ(MatchExclusionTags(row.a, row.b), row.match) << (row.a ? row.a : "null") << " / " << row.b;

    // More than 256 tags: the list is cut with a warning.
    std::string many;
    // Builds t0 to t299. The first 256 tags end at t255, so t0 is still found while t299 is lost.
    for (int i = 0; i < 300; ++i)
    {
        many += 't';
        many += std::to_string(i);
        many += ' ';
    }
    m_Capture.Clear();
    EXPECT_TRUE(MatchExclusionTags(many.c_str(), "t0"));
    EXPECT_FALSE(MatchExclusionTags(many.c_str(), "t299"));
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Exclusion tags cut after")) << m_Capture.Dump();
    std::string single;
    // Repeated tags are not merged before counting: 300 times "x" passes the limit just as 300
    // different tags do.
    for (int i = 0; i < 300; ++i)
        single += "x ";
    // Cleared so that the warning found below must come from this call and not from the longer
    // list above.
    m_Capture.Clear();
    EXPECT_TRUE(MatchExclusionTags(single.c_str(), "X"));
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Exclusion tags cut after 256 tags")) << m_Capture.Dump();
}

TEST_F(Effects, TheCustomFilterRejectsWhatItForbids)
{
    // Value initialization zeroes every extension, so a filter made from it permits none of them.
    const GLExtensions_t none{};
    g_ShaderFXManager.SetCustomExtensionFilter(16, &none);
    EXPECT_EQ(Create(Fx("Two")), nullptr);
    EXPECT_STREQ(g_ShaderFXManager.GetLastError(), "GPU feature filtered out");
    EXPECT_NE(Create(Fx("Plain")), nullptr) << "a pass that needs no extension";

    // The number limits texture units, not stages, as the unchanged stage limit below shows.
    // threeunits uses 3 units and is rejected against 2, which leads Three to its second fallback.
    g_ShaderFXManager.SetCustomExtensionFilter(2, nullptr);
    EXPECT_EQ(g_ShaderFXManager.GetCustomFilter().m_iStageCount, 16) << "the stage limit keeps its value";
    QelCompiledEffect_cl* three = Create(Fx("Three"));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->GetFallbackIndex(), 1) << "3 units against 2";
    g_ShaderFXManager.RemoveCustomExtensionFilter();
    // The changed parameter gives a new reuse key. With the old one, the effect compiled under the
    // filter would be returned, still at fallback 1.
    QelCompiledEffect_cl* again = Create(Fx("Three"), "x=1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetFallbackIndex(), 0);
    EXPECT_EQ(Pass(again, 0).m_iTextureUnitsInUse, 3);
}

TEST_F(Effects, EqualPassesAreSharedAndPurgingFreesWhatNobodyHolds)
{
    QelCompiledEffect_cl* plain = Create(Fx("Plain"));
    QelCompiledEffect_cl* copy = Create(Fx("Copy"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(plain, copy);
    // The two effects have different names and hence different keys, but their passes have equal
    // contents and so resolve to one shader instance.
    EXPECT_EQ(plain->GetShaderList()[0].Get(), copy->GetShaderList()[0].Get());
    // A plain pointer that adds no reference; the instance stays alive through the compiled
    // effects that list it.
    QelShaderInstance_cl* shared = plain->GetShaderList()[0];
    EXPECT_EQ(g_ShaderInstanceManager.FindShaderInstance(shared->m_Shader), shared);
    // Passing true forces a new instance even though an equal one exists. Lookups by contents
    // still find the older one.
    QelShaderInstance_cl* fresh =
        g_ShaderInstanceManager.GetOrCreateShaderInstance(shared->m_Shader, "new", true);
    EXPECT_NE(fresh, shared);
    EXPECT_EQ(g_ShaderInstanceManager.FindShaderInstance(shared->m_Shader), shared)
        << "the first in resource order";

    // A compiled effect that something holds survives the purge; its passes too.
    RefCountedPtr<QelCompiledEffect_cl> held = copy;
    // The shared pass is not counted, since Copy is held and holds it in turn. The plain and fresh
    // pointers must not be used after this call.
    EXPECT_EQ(g_ShaderFXManager.PurgeUnused(), 1 + 1) << "Plain and the unheld new instance";
    EXPECT_EQ(g_ShaderFXManager.FindCompiledEffect("Plain", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(g_ShaderFXManager.FindCompiledEffect("Copy", nullptr, 0, nullptr), copy);
    EXPECT_EQ(g_ShaderInstanceManager.FindShaderInstance(copy->GetShaderList()[0]->m_Shader),
              copy->GetShaderList()[0].Get());
    // Gives up the only reference taken by the test, so copy must not be used after the next
    // purge.
    held = nullptr;
    // Both go in a single call because the effect is freed first; only then does its pass lose its
    // last holder and become unused.
    EXPECT_EQ(g_ShaderFXManager.PurgeUnused(), 2) << "the effect, then its pass that it held";
    EXPECT_EQ(g_ShaderInstanceManager.GetUsedResourceCount(), 0);
}

TEST_F(Effects, TheKeyHoldsTheEffectsNameNotItsLibrary)
{
    // A second effect named "Plain", whose pass differs from the first in having fog on.
    VShaderFXLib* other =
        Library("other.ksf", "shader fog\nfield Fog = on\nend\neffect Plain\nfallback fog\nend\n");
    QelCompiledEffect_cl* first = Create(Fx("Plain"));
    ASSERT_NE(first, nullptr);
    // The library is not part of the key, so two libraries with an effect of the same name share
    // whichever was compiled first for equal parameters, flag and further text.
    EXPECT_EQ(Create(Effect(other, "Plain")), first);
    EXPECT_EQ(Pass(first, 0).m_bFog, 0) << "the first library's pass";
}

TEST_F(Effects, MissingAndWrongPlatformLibrariesFailEveryTime)
{
    m_Capture.Clear();
    EXPECT_EQ(LoadShaderFXLib("nothing.ksf", 0, 1, 0), nullptr);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << "a missing file is only reported";

    ASSERT_TRUE(m_Dir.Write("win.ksf", "ksf 1.0.0.0 win32\nshader a\nend\neffect Win\nfallback a\nend\n"));
    // Taken before the attempts, to show that a rejected library does not stay registered.
    const int libraries = Quelta::Shaders.GetShaderFXLibCount();
    // Tried twice because a failed load must not be remembered as a loaded library: the second
    // attempt has to reach the platform check and warn again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        m_Capture.Clear();
        // The name is given without an extension, while the warning names win.ksf, so the loader
        // adds it.
        EXPECT_EQ(LoadShaderFXLib("win", 0, 1, 0), nullptr);
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Couldn't load 'win.ksf' : wrong platform"));
        EXPECT_EQ(Quelta::Shaders.GetShaderFXLibCount(), libraries);
    }
    // The effects of a rejected library must not become visible by name either.
    EXPECT_EQ(g_EffectLibManager.GetEffectByName("Win"), nullptr);
}

TEST_F(Effects, ProgramFailuresRejectTheFallbackWithTheirReason)
{
    // The glsl pairing rule shows first; a GLSL pass whose source does not compile is rejected with
    // the compiler's reason (on a driver without GLSL, the registry's); with the model flag its
    // (empty) alternative source is taken, and a GLSL program of no source at all is refused.
    VShaderFXLib* library =
        Library("glsl.ksf", "shader mixed\nvertexprogram glsl 4\nabcd\nfragmentprogram atifs 2\n"
                            "xy\nend\neffect Mixed\nfallback mixed\nend\n"
                            "shader glsl\nvertexprogram glsl 4\nabcd\nend\n"
                            "effect Glsl\nfallback glsl\nend\n");
    // Asked at run time, since the expected reason for the Glsl effect depends on the driver.
    const bool glsl = IsProgramSyntaxSupported(VSHADERSYNTAX_GLSL);
    // Both flags are forced on so that the feature check lets the passes through even on a driver
    // without them, and the failure comes from the programs.
    GLExtensions.fragment_shader = 1;
    GLExtensions.shader_objects = 1;
    // The pairing rule is checked before program support, so this reason is the same with or
    // without GLSL.
    EXPECT_EQ(Create(Effect(library, "Mixed")), nullptr);
    EXPECT_STREQ(g_ShaderFXManager.GetLastError(), "fragment shader must also be of type 'glsl'");
    struct Case
    {
        uint8_t flag;
        const char* reason; // null: the compiler's
    };
    // The flag selects the source: 0 takes "abcd", which reaches the compiler, and 1 takes the
    // empty alternative, which is refused before compiling.
    for (const Case& c : {Case{0, nullptr}, Case{1, "No source code specified"}})
    {
        SCOPED_TRACE(int(c.flag));
        EXPECT_EQ(Create(Effect(library, "Glsl"), nullptr, c.flag), nullptr);
        const std::string reason = g_ShaderFXManager.GetLastError();
        // Without GLSL support both flags end with the same reason, as no source is looked at.
        // With it, the compiler's wording varies by driver, so only the word "error" is searched
        // for.
        if (!glsl)
            EXPECT_EQ(reason, "program extension not available!");
        else if (c.reason)
            EXPECT_EQ(reason, c.reason);
        else
            EXPECT_NE(reason.find("error"), std::string::npos) << reason;
    }
}
} // namespace
