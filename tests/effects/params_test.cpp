// Pass finishing and effect parameter strings: (alias, code, string) -> the fields they set.
#include "effecttest.hpp"

#include <functional>
#include <string>

namespace
{
using effecttest::EffectTest;

// One table row that Run turns into a list entry, a pass and a check. The alias, code and
// switchValue make the list entry, while params is the text parsed against it. check must be set
// before Run gets the row, because Run calls it without testing it; before may stay empty.
struct ParamRow
{
    const char* alias;
    uint32_t code;
    // Used when the string names the alias as a switch, without a value: "/Fog" gives 1 with "1"
    // here and 0 with "". A value in the string wins, so "Fog=off" gives 0 even with "1" here.
    const char* switchValue;
    const char* params;
    std::function<void(Shader_t&)> before;
    std::function<void(const Shader_t&)> check;
};

class Params : public EffectTest
{
protected:
    // Builds a new list and a new pass for each row, so no row sees a field that an earlier one
    // set, and the order of the table does not matter.
    static void Run(const ParamRow& row)
    {
        // Many rows share the same kind of check, so the trace with alias and string tells which
        // row failed.
        SCOPED_TRACE(std::string(row.alias) + " " + row.params);
        VShaderParamList list;
        list.Add(row.code, row.alias, row.switchValue);
        Shader_t pass;
        // A nullptr in the table makes an empty std::function, which tests false here; calling it
        // would throw.
        if (row.before)
            row.before(pass);
        ApplyEffectParameters(pass, row.params, &list, "fx.ksf");
        row.check(pass);
    }
};

TEST_F(Params, EachCodeSetsItsField)
{
    // The alpha of 77 shows that a colour of three values leaves alpha alone, whereas a fourth
    // value, as in "300,-5,7,9", sets it to 9.
    auto keepAlpha = [](Shader_t& p) { p.m_Color.a = 77; };
    // Two kinds of row store the opposite of the text: NoBase=off gives m_bNoBasePass 1, and F3=0
    // gives m_bFurther[2] 1. Colour components are clamped to 0..255, so 300 becomes 255 and -5
    // becomes 0.
    const ParamRow rows[] = {
        {"Color", 0x10002200, "", " Color = 1 , 2 , 3 ; ", keepAlpha,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Color, VColorRef(1, 2, 3, 77)); }},
        {"Color", 0x10002200, "", "color=1,2,3", keepAlpha,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Color, VColorRef(1, 2, 3, 77)); }},
        {"Color", 0x10002200, "", "Color=300,-5,7,9", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Color, VColorRef(255, 0, 7, 9)); }},
        {"A", 0x10002204, "", "A=300", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_Color.a, 255); }},
        {"C", 0x10002205, "", "C=7", keepAlpha,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Color, VColorRef(7, 7, 7, 77)); }},
        {"C2", 0x10002305, "", "C2=9", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_Color2.g, 9); }},
        {"Fog", 0x10000300, "1", "/Fog", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_bFog, 1); }},
        {"Fog", 0x10000300, "", "/Fog", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_bFog, 0); }},
        {"Fog", 0x10000300, "1", "Fog=off", [](Shader_t& p) { p.m_bFog = 1; },
         [](const Shader_t& p) { EXPECT_EQ(p.m_bFog, 0); }},
        {"Blend", 0x10000a00, "", "Blend=srcalpha,invsrcalpha", nullptr,
         [](const Shader_t& p)
         {
             // One code takes both factors, source first, and the names are stored as numbers.
             // Code 0x10000a01 in the next row sets the destination alone.
             EXPECT_EQ(p.m_cBlendSrc, 6);
             EXPECT_EQ(p.m_cBlendDest, 7);
         }},
        {"Dest", 0x10000a01, "", "Dest=one", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_cBlendDest, 1); }},
        {"NoBase", 0x10002100, "", "NoBase=off", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_bNoBasePass, 1); }},
        {"NoBase", 0x10002100, "", "NoBase=on", [](Shader_t& p) { p.m_bNoBasePass = 1; },
         [](const Shader_t& p) { EXPECT_EQ(p.m_bNoBasePass, 0); }},
        {"F3", 0x10002b00, "", "F3=0", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_bFurther[2], 1); }},
        {"Cmp", 0x10000500, "", "Cmp=sideways", [](Shader_t& p) { p.m_cDepthCompare = 4; },
         [](const Shader_t& p) { EXPECT_EQ(p.m_cDepthCompare, 0) << "an unknown value is 0"; }},
        {"Order", 0x10000600, "", "Order=postbasepass", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_cOrder, 2); }},
        {"Ref", 0x10000920, "", "Ref=0.25", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_fAlphaRef, 0.25f); }},
        {"Bias", 0x10002600, "", "Bias=-0.5", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_fDepthBias, -0.5f); }},
        {"Dist", 0x10002800, "", "Dist=300", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_iNearFarDistance, 300); }},
        {"Cull", 0x10002400, "", "Cull=back", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_cCullMode, 2); }},
        {"L", 0x10001600, "", "L=255,0,127.5,255", [](Shader_t& p) { p.m_cLightMode = 2; },
         [](const Shader_t& p)
         {
             // The pass starts in light mode 2, so the 1 must come from the colour. The components
             // are divided by 255: 255 gives 1.0 and 127.5 gives 0.5.
             EXPECT_EQ(p.m_cLightMode, 1) << "a light colour makes the light fixed";
             EXPECT_FLOAT_EQ(p.m_TrackedLightColor[0], 1.0f);
             EXPECT_FLOAT_EQ(p.m_TrackedLightColor[2], 0.5f);
         }},
        {"P", 0x10001500, "", "P=1,2,3", nullptr,
         [](const Shader_t& p)
         {
             // A position also makes the light fixed, but its values are stored unscaled.
             EXPECT_EQ(p.m_cLightMode, 1);
             EXPECT_EQ(p.m_TrackedLightPos[2], 3.0f);
         }},
        {"N", 0x10001702, "", "N=5", nullptr,
         [](const Shader_t& p)
         {
             // This code takes a bare number and selects light mode 2.
             EXPECT_EQ(p.m_cLightMode, 2);
             EXPECT_EQ(p.m_iLightSourceNumber, 5);
         }},
        {"R", 0x10001701, "", "R=#7", nullptr,
         [](const Shader_t& p)
         {
             // The number follows a '#' here. The same code with "nolight" sets light mode 0
             // instead.
             EXPECT_EQ(p.m_cLightMode, 2);
             EXPECT_EQ(p.m_iLightSourceNumber, 7);
         }},
        {"R", 0x10001701, "", "R=nolight", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_cLightMode, 0); }},
        {"Mode", 0x10001700, "", "Mode=camera", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_cLightMode, 4); }},
        {"Track", 0x10001400, "", "Track=inverse", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_iTrackTransform[2], 0x862B) << "GL_INVERSE_NV"; }},
        // Counts are clamped to what the record holds.
        {"S", 0x10002000, "", "S=99", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_iStageCount, 8); }},
        {"S", 0x10002000, "", "S=-3", nullptr, [](const Shader_t& p) { EXPECT_EQ(p.m_iStageCount, 0); }},
        {"V", 0x10000f00, "", "V=40", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_iVertexConstCount, 16); }},
        {"Fc", 0x10006001, "", "Fc=9", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_iFragmentConstCount, 8); }},
        {"C3", 0x10001803, "", "C3=1,2", [](Shader_t& p) { p.m_VertexConst[3][2] = 9.0f; },
         [](const Shader_t& p)
         {
             // Only two values are given, so component 2 keeps the 9 set beforehand.
             EXPECT_EQ(p.m_VertexConst[3][1], 2.0f);
             EXPECT_EQ(p.m_VertexConst[3][2], 9.0f) << "missing values are left";
         }},
        {"F1", 0x10007001, "", "F1=255,51", [](Shader_t& p) { p.m_bFragmentConstScale = 1; },
         [](const Shader_t& p)
         {
             // With m_bFragmentConstScale set, values are divided by 255, so 51 becomes 0.2. The
             // next row leaves the flag alone and keeps 255 as it is.
             EXPECT_FLOAT_EQ(p.m_FragmentConst[1][0], 1.0f);
             EXPECT_FLOAT_EQ(p.m_FragmentConst[1][1], 0.2f);
         }},
        {"F1", 0x10007001, "", "F1=255", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_FragmentConst[1][0], 255.0f); }},
        {"U5", 0x10003005, "", "U5=2.5", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_UserValues[5], 2.5f); }},
        {"U", 0x10004000, "", "U=1,2,3", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_UserValues[2], 3.0f); }},
        // Stage codes: the stage is the code's low byte.
        {"Scroll", 0x20000d01, "", "Scroll=0.5,0", nullptr,
         [](const Shader_t& p)
         {
             // Code 0x20000d01 ends in 01, hence stage 1. A scroll that is not zero switches the
             // texture matrix on; the next row shows that an all-zero scroll leaves it off.
             EXPECT_EQ(p.m_Stages[1].m_Scroll[0], 0.5f);
             EXPECT_EQ(p.m_Stages[1].m_bTexMatrix, 1);
         }},
        {"Scroll", 0x20000d01, "", "Scroll=0,0,0", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[1].m_bTexMatrix, 0); }},
        {"Scale", 0x20001100, "", "Scale=2", nullptr,
         [](const Shader_t& p)
         {
             // The scales lie on the diagonal at 0, 5 and 10. One value scales the first axis
             // only, and the missing ones count as 1, since a 0 would flatten the texture
             // coordinates.
             EXPECT_EQ(p.m_Stages[0].m_TexMatrix[0], 2.0f);
             EXPECT_EQ(p.m_Stages[0].m_TexMatrix[5], 1.0f);
             EXPECT_EQ(p.m_Stages[0].m_TexMatrix[10], 1.0f);
             EXPECT_EQ(p.m_Stages[0].m_bTexMatrix, 1);
         }},
        {"Move", 0x20001202, "", "Move=3", [](Shader_t& p) { p.m_Stages[2].m_TexMatrix[13] = 5.0f; },
         [](const Shader_t& p)
         {
             // The translation sits in elements 12 to 14, as in OpenGL's column order. The 5 set
             // beforehand shows that a missing value is written as 0 and not skipped, unlike the
             // vertex constants.
             EXPECT_EQ(p.m_Stages[2].m_TexMatrix[12], 3.0f);
             EXPECT_EQ(p.m_Stages[2].m_TexMatrix[13], 0.0f) << "missing translations are 0";
         }},
        {"Matrix", 0x20001007, "", "Matrix=1,2,3", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[7].m_TexMatrix[2], 3.0f); }},
        {"SC", 0x20000400, "", "SC=300,1", nullptr,
         [](const Shader_t& p)
         {
             // Stage colours are clamped like pass colours: 300 is stored as 255.
             EXPECT_EQ(p.m_Stages[0].m_Color[0], 255);
             EXPECT_EQ(p.m_Stages[0].m_Color[1], 1);
         }},
        {"Gen", 0x20000503, "", "Gen=spheremap", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[3].m_cGenMode[0], 3); }},
        {"Kind", 0x20000200, "", "Kind=cubemap", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[0].m_cSourceKind, 6); }},
        {"Num", 0x20000104, "", "Num=70000", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[4].m_iSourceNumber, 70000 & 0xFFFF); }},
        {"Rot", 0x20003200, "", "Rot=on", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[0].m_bRotation, 1); }},
        {"Angle", 0x20003500, "", "Angle=45", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[0].m_fRotAngle, 45.0f); }},
        {"Centre", 0x20003100, "", "Centre=0.5", nullptr,
         [](const Shader_t& p) { EXPECT_EQ(p.m_Stages[0].m_RotCenter[0], 0.5f); }},
    };
    // Source numbers are masked and not clamped: Num=70000 keeps its low 16 bits, 70000 - 65536 =
    // 4464.
    for (const ParamRow& row : rows)
        Run(row);
}

TEST_F(Params, CodesThatApplyNothingChangeNothing)
{
    // The reference for IsEqual: a default pass that nothing is applied to, so a change to a
    // compared field shows up.
    const Shader_t fresh;
    const ParamRow rows[] = {
        {"X", 0x10000c00, "", "X=1", nullptr, nullptr},     {"X", 0x10006000, "", "X=1", nullptr, nullptr},
        {"X", 0x10005000, "", "X=1,2,3", nullptr, nullptr}, // needs a register-combiner program
        {"X", 0x20004100, "", "X=1", nullptr, nullptr},     // needs a texture-shader program
        {"X", 0x20000d09, "", "X=1,1,1", nullptr, nullptr}, // a stage past the eight
        {"X", 0x10002200, "", "Y=1,2", nullptr, nullptr},   // a name no alias has
        {"X", 0x10002200, "", "X", nullptr, nullptr},       // no value
        {"X", 0x10002200, "", "=1;;", nullptr, nullptr},    // no name
        {"X", 0x30000000, "", "X=1", nullptr, nullptr},     // no code
    };
    // The row is copied because the table is const and holds no check; the shared one is filled in
    // before Run calls it.
    for (ParamRow row : rows)
    {
        row.check = [&](const Shader_t& p) { EXPECT_TRUE(p.IsEqual(fresh)); };
        Run(row);
    }
    Shader_t pass;
    ShaderParsedParam_t param;
    const float values[3] = {1, 1, 1};
    // The stage functions are called directly from here on, with the stage as an argument of its
    // own, so its bounds can be tested apart from the low byte of a code.
    param.m_iCode = 0x20000d00;
    param.m_iCount = 3;
    // The parameter holds only a pointer to the values, so the array has to live as long as the
    // calls below.
    param.m_pFloats = values;
    // Stages 0 to 7 exist: 8 and -1 are refused, and 7 is the last one that works.
    EXPECT_FALSE(ApplyStageParameter(pass, 8, param));
    EXPECT_FALSE(ApplyStageParameter(pass, -1, param));
    EXPECT_TRUE(ApplyStageParameter(pass, 7, param));
    EXPECT_EQ(pass.m_Stages[7].m_Scroll[2], 1.0f);
    param.m_iCount = 0;
    // True means the code is known, not that a field was changed.
    EXPECT_TRUE(ApplyPassParameter(pass, ShaderParsedParam_t{0, 0x10002200})) << "no value to apply";
}

// Alias lookup ignores case, so "BOTH" finds the entries "Both" and "both" and sets fog and
// lighting together.
TEST_F(Params, SeveralParametersWithOneAliasAllApplyAndLongTextsAreCut)
{
    VShaderParamList list;
    list.Add(0x10000300, "Both", "");
    list.Add(0x10000200, "both", "");
    Shader_t pass;
    ApplyEffectParameters(pass, "BOTH=on", &list);
    EXPECT_EQ(pass.m_bFog, 1);
    EXPECT_EQ(pass.m_bLighting, 1);

    // The capture is emptied before each call whose messages are checked, so an earlier warning
    // cannot satisfy the test.
    m_Capture.Clear();
    const std::string longName(300, 'n');
    ApplyEffectParameters(pass, (longName + "=1;Both=off").c_str(), &list);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "cut to 255 name and 1023 value characters"))
        << m_Capture.Dump();
    EXPECT_EQ(pass.m_bFog, 0) << "the pair after the cut one still applies";

    m_Capture.Clear();
    ApplyEffectParameters(pass, "Both=sometimes", &list, "lib.ksf");
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "Unknown value 'sometimes' of effect parameter 'Both' in 'lib.ksf'"))
        << m_Capture.Dump();
}

// FinalizeShaderPass turns the declared stages into what rendering uses: it resolves generation
// modes, counts texture units and gathers the summary flags.
TEST_F(Params, FinishingAPass)
{
    Shader_t pass;
    pass.m_iStageCount = 4;
    pass.m_Stages[0].m_cGenMode[0] = 13;
    pass.m_Stages[0].m_cGenMode[1] = 8;
    pass.m_Stages[1].m_cGenMode[2] = 2;
    pass.m_Stages[1].m_cSourceKind = 3;
    pass.m_Stages[2].m_bStageOff = 1;
    pass.m_Stages[3].m_bStageOff = 1;
    pass.m_bVPLightGrid = 1;
    pass.m_bFPLightGrid = 1;
    FinalizeShaderPass(pass);
    EXPECT_EQ(pass.m_bFinished, 1);
    EXPECT_EQ(pass.m_bStaticTexture, 0) << "a light-source stage";
    // Four stages are declared and the last two are marked off, which leaves 2 units.
    EXPECT_EQ(pass.m_iTextureUnitsInUse, 2);
    EXPECT_EQ(pass.m_Stages[0].m_cGenMode[0], 8) << "13 becomes 8";
    // The mode left unset in stage 0 becomes 10, while the one in stage 1, whose source kind is 3,
    // becomes 11. The meaning of 0 thus depends on the source kind.
    EXPECT_EQ(pass.m_Stages[0].m_cGenMode[2], 10);
    EXPECT_EQ(pass.m_Stages[1].m_cGenMode[0], 11) << "0 of a numbered source";
    EXPECT_EQ(pass.m_iSummaryFlags, 0x1u | 0x200u)
        << "no bit for the 13, none for light grids without programs";
    EXPECT_EQ(pass.m_bVPLightGrid, 0);

    Shader_t shaderTexture;
    shaderTexture.m_iStageCount = 1;
    // Kind 7 without a texture falls back to the plain white texture and becomes kind 5, so the
    // stage still has something to bind.
    shaderTexture.m_Stages[0].m_cSourceKind = 7;
    m_Capture.Clear();
    FinalizeShaderPass(shaderTexture);
    EXPECT_EQ(shaderTexture.m_Stages[0].m_cSourceKind, 5);
    EXPECT_EQ(shaderTexture.m_Stages[0].m_spTexture.Get(), g_TextureManager.GetPlainWhiteTexture());
    EXPECT_EQ(shaderTexture.m_bStaticTexture, 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Replaced by plain white texture"));

    Shader_t tooMany;
    // A pass has eight stages, so a count of 12 must be cut before it is used to index them.
    tooMany.m_iStageCount = 12;
    FinalizeShaderPass(tooMany);
    EXPECT_EQ(tooMany.m_iTextureUnitsInUse, 8);
}
} // namespace
