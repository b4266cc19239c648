// The NV program back-ends against the recording layer of the GL entry points: vertex-program text
// preparation and sharing, combiner and texture-shader set-ups, the bind functions and their caches.
#include "glrecorder.hpp"
#include "messagecapture.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <pipeline/qelcorenvprograms.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/vshaderstruct.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// Programs live in a global registry while GL calls go to the recorder in m_GL. TearDown runs
// before the members are destroyed, so calls made while programs are purged still reach the
// recorder.
class NVPrograms : public testing::Test
{
protected:
    void TearDown() override
    {
        // Repeats until a pass frees nothing, so that no program stays for the next test to share.
        // The assertion count is read afterwards and covers the purge as well.
        while (g_ShaderProgramRegistry.PurgeUnused() > 0)
        {
        }
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << m_Capture.Dump();
    }

    // The text a registered vertex program of the syntax hands to glLoadProgramNV.
    std::string LoadedText(int syntax, const char* source)
    {
        // Calls from earlier registrations must go, or the count of one below would include them.
        // The source must also be new to the registry: a program with the same prepared text would
        // be shared and nothing loaded.
        m_GL.Clear();
        VString error;
        VShaderProgramBaseClass* program = RegisterProgram(syntax, source, -1, error, VSHADERPROGRAM_VERTEX);
        EXPECT_NE(program, nullptr) << error.GetSafeStr();
        EXPECT_EQ(m_GL.Count("LoadProgramNV"), 1);
        std::string text;
        for (const glrec::Call& call : m_GL.Calls())
            if (call.name == "LoadProgramNV")
                text = call.text;
        UnregisterProgram(program);
        return text;
    }

    qtest::MessageCapture m_Capture;
    glrec::RecordingGL m_GL;
};

// What $BASETRANSFORM becomes for syntax 1: the position is multiplied by the four matrix rows in
// c[8] to c[11]. These are the registers that the bind test further down sees tracking the
// modelview-projection matrix.
constexpr char kFourDP4[] = "DP4 o[HPOS].x,c[8],v[OPOS];\r\nDP4 o[HPOS].y,c[9],v[OPOS];\r\n"
                            "DP4 o[HPOS].z,c[10],v[OPOS];\r\nDP4 o[HPOS].w,c[11],v[OPOS];\r\n";

// Syntax 1 gets the four DP4 lines, syntax 2 the position-invariant option and version 1.1 in the
// header. Both replacements touch only the first occurrence, so a second $BASETRANSFORM stays in
// the text. The inserted text ends in \r\n and the source's own line break follows it, hence the
// empty line in the expected results.
TEST_F(NVPrograms, TextPreparationExpandsTheFirstBaseTransformAndAnnouncesVersion11)
{
    struct Case
    {
        int syntax;
        const char* source;
        std::string prepared;
    };
    const Case cases[] = {
        {1, "!!VP1.0\n$BASETRANSFORM\nMOV o[COL0],v[COL0];\n$BASETRANSFORM\nEND",
         std::string("!!VP1.0\n") + kFourDP4 + "\nMOV o[COL0],v[COL0];\n$BASETRANSFORM\nEND"},
        {2, "!!VP1.0\n$BASETRANSFORM\nEND", "!!VP1.1\nOPTION NV_position_invariant;\r\n\nEND"},
        {2, "!!VP1.1\nMOV o[HPOS],v[OPOS];\nEND", "!!VP1.1\nMOV o[HPOS],v[OPOS];\nEND"},
        {1, "!!VP1.0 $BASETRANSFORM", std::string("!!VP1.0 ") + kFourDP4},
        {1, "$BASETRANSFORM", kFourDP4},
        {2, "# !!VP1.0 in a comment\n!!VP1.0\nEND", "# !!VP1.1 in a comment\n!!VP1.0\nEND"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadedText(c.syntax, c.source), c.prepared) << c.source;
}

// Sharing is decided on the text after preparation, not on the source as passed in.
TEST_F(NVPrograms, ProgramsWithTheSamePreparedTextAreOne)
{
    VString error;
    VShaderProgramBaseClass* a = RegisterProgram(1, "!!VP1.0\n$BASETRANSFORM\nEND", -1, error, 1);
    ASSERT_NE(a, nullptr) << error.GetSafeStr();
    // The expansion written out by hand. It prepares to itself, so it must find the program that
    // the short form created, without another load.
    const std::string expanded = std::string("!!VP1.0\n") + kFourDP4 + "\nEND";
    EXPECT_EQ(RegisterProgram(1, expanded.c_str(), -1, error, 1), a);
    EXPECT_EQ(RegisterProgram(1, "!!VP1.0\n$BASETRANSFORM\nEND", -1, error, 1), a);
    EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 1);
    EXPECT_EQ(m_GL.Count("LoadProgramNV"), 1);
    VShaderProgramBaseClass* b = RegisterProgram(1, "!!VP1.0\nEND", -1, error, 1);
    EXPECT_NE(b, a);
    // The same source as syntax 2 prepares another text: another program.
    VShaderProgramBaseClass* c = RegisterProgram(2, "!!VP1.0\n$BASETRANSFORM\nEND", -1, error, 1);
    EXPECT_NE(c, nullptr);
    EXPECT_NE(c, a);
    // The programs a and b; c has the same source as a but counts under syntax 2.
    EXPECT_EQ(CountProgramsBySyntax(1), 2);
}

TEST_F(NVPrograms, VertexProgramCompileFailures)
{
    VString error;
    EXPECT_EQ(RegisterProgram(1, "", -1, error, 1), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "no source specified");
    // A program used without the registry keeps its message itself. Null is refused even with a
    // length of 10, and gets the same message as an empty text.
    NVVertexProgram direct;
    EXPECT_FALSE(direct.Compile(nullptr, 10, 1));
    EXPECT_STREQ(direct.GetLastError(), "no source specified");

    // With no handle to be had, registration stops with its own message. The refusal has to be
    // lifted again, or the next part would fail here and never reach the load.
    m_GL.RefuseHandles(true);
    EXPECT_EQ(RegisterProgram(1, "!!VP1.0\nEND", -1, error, 1), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "Failed to generate handle");
    m_GL.RefuseHandles(false);

    // The driver refuses the text: its error text is the message and the new object is deleted.
    m_GL.Clear();
    m_GL.FailCall("LoadProgramNV", GL_INVALID_OPERATION);
    EXPECT_EQ(RegisterProgram(1, "!!VP1.0\nBAD\nEND", -1, error, 1), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "invalid operation");
    // The failed program is unbound before it is deleted, and the registry below stays empty. The
    // 15 in the load is the measured text length for the -1 passed in: 7 + 1 + 3 + 1 + 3, without
    // the terminator.
    EXPECT_EQ(m_GL.Lines({"GenProgramsNV", "BindProgramNV", "LoadProgramNV", "DeleteProgramsNV"}),
              (Lines{"GenProgramsNV(1, 1)", "BindProgramNV(VERTEX_PROGRAM_NV, 1)",
                     "LoadProgramNV(VERTEX_PROGRAM_NV, 1, 15, \"!!VP1.0\nBAD\nEND\")",
                     "BindProgramNV(VERTEX_PROGRAM_NV, 0)", "DeleteProgramsNV(1, 1)"}));
    EXPECT_EQ(g_ShaderProgramRegistry.m_NumPrograms, 0);
    // An object that never compiled has no handle, so there is nothing to free and the call
    // returns false.
    NVVertexProgram unused;
    EXPECT_FALSE(unused.FreeHandle());
}

// Builds a small but complete set-up: two inputs feed one general combiner, whose output goes to
// the final one. Tests vary the number of combiners, the per-stage switch and later the input
// count to get set-ups that differ in a known way.
CombinerSetup_t Combiners(int general, bool perStage)
{
    CombinerSetup_t setup{};
    setup.m_iGeneralCombiners = int16_t(general);
    setup.m_bPerStageConstants = perStage ? 1 : 0;
    for (int stage = 0; stage < 8; ++stage)
        for (int k = 0; k < 4; ++k)
        {
            // The values tell stage and component apart in the recorded calls: stage 1 has 1,
            // 1.25, 1.5, 1.75 as its first colour and -1 four times as its second.
            setup.m_Constant0[stage][k] = float(stage) + 0.25f * float(k);
            setup.m_Constant1[stage][k] = -float(stage);
        }
    setup.m_iNumInputs = 2;
    setup.m_Inputs[0] = {GL_COMBINER0_NV,         GL_RGB, GL_VARIABLE_A_NV, GL_TEXTURE0_ARB,
                         GL_UNSIGNED_IDENTITY_NV, GL_RGB};
    setup.m_Inputs[1] = {GL_COMBINER0_NV,         GL_RGB, GL_VARIABLE_B_NV, GL_PRIMARY_COLOR_NV,
                         GL_UNSIGNED_IDENTITY_NV, GL_RGB};
    setup.m_iNumOutputs = 1;
    setup.m_Outputs[0] = {
        GL_COMBINER0_NV, GL_RGB, GL_SPARE0_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE, 0, 0, 0, 0};
    setup.m_iNumFinalInputs = 1;
    setup.m_FinalInputs[0] = {GL_VARIABLE_D_NV, GL_SPARE0_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB};
    return setup;
}

// Syntax 4 takes at most two general combiners and no per-stage constants; syntax 5 takes all
// three set-ups. So {2, false} registers under both, while {3, false} and {1, true} break one
// limit each and are refused as syntax 4.
TEST_F(NVPrograms, CombinerSetUpsThatNeedCombiners2FailAsSyntax4)
{
    struct Case
    {
        int general;
        bool perStage;
        bool syntax4;
    };
    for (const Case& c : {Case{2, false, true}, Case{3, false, false}, Case{1, true, false}})
    {
        const CombinerSetup_t setup = Combiners(c.general, c.perStage);
        VString error;
        VShaderProgramBaseClass* rc = RegisterProgram(4, &setup, int(sizeof(setup)), error, 2);
        EXPECT_EQ(rc != nullptr, c.syntax4) << c.general;
        if (!c.syntax4)
        {
            EXPECT_STREQ(error.GetSafeStr(), "Combiner uses combiner2 features");
        }
        VShaderProgramBaseClass* rc2 = RegisterProgram(5, &setup, int(sizeof(setup)), error, 2);
        ASSERT_NE(rc2, nullptr) << error.GetSafeStr();
        // One bit for each syntax number: 1 << 4 is 0x10 and 1 << 5 is 0x20, so syntax 5 needs its
        // own class and that of syntax 4.
        EXPECT_EQ(rc2->GetRequiredSyntaxMask(), 0x30u);
        // Byte-equal set-ups are one program.
        EXPECT_EQ(RegisterProgram(5, &setup, int(sizeof(setup)), error, 2), rc2);
        // rc is null for the set-ups that syntax 4 refused, so this call gets null in two of the
        // three rounds.
        UnregisterProgram(rc);
        UnregisterProgram(rc2);
    }
    NVCombinerProgram direct;
    CombinerSetup_t setup{};
    // The size has to match the structure exactly; a single byte less is refused.
    EXPECT_FALSE(direct.Compile(&setup, int(sizeof(setup)) - 1, 2));
    EXPECT_STREQ(direct.GetLastError(), "wrong structure size");
    const char* text = nullptr;
    int length = 0;
    // PreCompile also refuses a wrong size but gives no reason, and the message left by the failed
    // Compile is gone afterwards.
    EXPECT_FALSE(direct.PreCompile(&setup, 3, text, length, 2));
    EXPECT_EQ(direct.GetLastError(), nullptr);
    NVTextureShaderProgram shader;
    GF3PixelShaderSetup_t stages{};
    // The texture-shader class refuses a wrong size without a message, unlike Compile of the
    // combiner class.
    EXPECT_FALSE(shader.Compile(&stages, 4, 2));
    EXPECT_EQ(shader.GetLastError(), nullptr);
    EXPECT_TRUE(shader.Compile(&stages, int(sizeof(stages)), 2));
}

// The first bind sends everything. Binding the same program again sends the two constant colours
// but no wiring, and another program brings its own wiring. The order of the binds matters, as
// each result depends on what the previous one left in the cache.
TEST_F(NVPrograms, CombinerConstantsGoOutOnEveryBindTheWiringOnlyOnAChange)
{
    NVCombinerProgram one, two;
    CombinerSetup_t setup = Combiners(2, false);
    ASSERT_TRUE(one.Compile(&setup, int(sizeof(setup)), 2));
    // Changes the local structure only: the first program made its own copy in Compile and still
    // sends two inputs when bound below.
    setup.m_iNumInputs = 1;
    ASSERT_TRUE(two.Compile(&setup, int(sizeof(setup)), 2));
    Shader_t pass;
    BindCombiners(&pass, &one);
    EXPECT_EQ(m_GL.Lines(),
              (Lines{"Enable(REGISTER_COMBINERS_NV)", "CombinerParameteriNV(NUM_GENERAL_COMBINERS_NV, 2)",
                     "Disable(PER_STAGE_CONSTANTS_NV)",
                     "CombinerParameterfvNV(CONSTANT_COLOR0_NV, 0, 0.25, 0.5, 0.75)",
                     "CombinerParameterfvNV(CONSTANT_COLOR1_NV, 0, 0, 0, 0)",
                     "CombinerInputNV(COMBINER0_NV, RGB, VARIABLE_A_NV, TEXTURE0_ARB, "
                     "UNSIGNED_IDENTITY_NV, RGB)",
                     "CombinerInputNV(COMBINER0_NV, RGB, VARIABLE_B_NV, PRIMARY_COLOR_NV, "
                     "UNSIGNED_IDENTITY_NV, RGB)",
                     "CombinerOutputNV(COMBINER0_NV, RGB, SPARE0_NV, DISCARD_NV, DISCARD_NV, NONE, "
                     "NONE, FALSE, FALSE, FALSE)",
                     "FinalCombinerInputNV(VARIABLE_D_NV, SPARE0_NV, UNSIGNED_IDENTITY_NV, RGB)"}));
    m_GL.Clear();
    BindCombiners(&pass, &one);
    EXPECT_EQ(m_GL.Count("Enable"), 0);
    EXPECT_EQ(m_GL.Count("CombinerParameterfvNV"), 2);
    EXPECT_EQ(m_GL.Count("CombinerInputNV") + m_GL.Count("CombinerOutputNV") +
                  m_GL.Count("FinalCombinerInputNV"),
              0);
    BindCombiners(&pass, &two);
    EXPECT_EQ(m_GL.Count("CombinerInputNV"), 1);
    ResetCombiners();
    // The second reset finds the combiners already off and sends nothing. The count runs from the
    // last Clear, so it takes in the two binds as well as the resets.
    ResetCombiners();
    EXPECT_EQ(m_GL.Count("Disable"), 3); // two per-stage disables, one combiner disable

    // Per-stage constants: both colours of each general combiner's stage.
    NVCombiner2Program staged;
    setup = Combiners(2, true);
    ASSERT_TRUE(staged.Compile(&setup, int(sizeof(setup)), 2));
    m_GL.Clear();
    // Two general combiners with two colours each give four stage calls, in place of the two
    // shared constants. The combiners are enabled again because the reset above switched them off.
    BindCombiners(&pass, &staged);
    EXPECT_EQ(m_GL.Lines({"Enable", "CombinerStageParameterfvNV"}),
              (Lines{"Enable(REGISTER_COMBINERS_NV)", "Enable(PER_STAGE_CONSTANTS_NV)",
                     "CombinerStageParameterfvNV(COMBINER0_NV, CONSTANT_COLOR0_NV, 0, 0.25, 0.5, 0.75)",
                     "CombinerStageParameterfvNV(COMBINER0_NV, CONSTANT_COLOR1_NV, 0, 0, 0, 0)",
                     "CombinerStageParameterfvNV(COMBINER1_NV, CONSTANT_COLOR0_NV, 1, 1.25, 1.5, 1.75)",
                     "CombinerStageParameterfvNV(COMBINER1_NV, CONSTANT_COLOR1_NV, -1, -1, -1, -1)"}));
    // This reset takes back only the per-stage switch; the combiners themselves are switched off
    // by ResetCombiners.
    ResetCombiners2();
    EXPECT_EQ(m_GL.Lines({"Disable"}), (Lines{"Disable(PER_STAGE_CONSTANTS_NV)"}));
}

// The bind skips the wiring for a program that is already current. If it knew that program only by
// an address left over from a deleted object, a new program at the same address would wrongly be
// skipped. Building both in one buffer forces the addresses to be equal.
TEST_F(NVPrograms, ANewCombinerProgramWhereADeletedOneLivedGetsItsWiring)
{
    // Raw storage for one object at a time; alignas is needed because a plain byte array promises
    // no suitable alignment.
    alignas(NVCombinerProgram) unsigned char storage[sizeof(NVCombinerProgram)];
    CombinerSetup_t setup = Combiners(1, false);
    Shader_t pass;
    auto* first = ::new (storage) NVCombinerProgram;
    ASSERT_TRUE(first->Compile(&setup, int(sizeof(setup)), 2));
    BindCombiners(&pass, first);
    // Placement new has no matching delete, so the destructor is called by hand. It must run
    // before the second object is built in the same bytes.
    first->~NVCombinerProgram();
    auto* second = ::new (storage) NVCombinerProgram;
    setup.m_iNumInputs = 1;
    ASSERT_TRUE(second->Compile(&setup, int(sizeof(setup)), 2));
    m_GL.Clear();
    BindCombiners(&pass, second);
    // One input is the second program's wiring. With a stale cache entry the count would be 0.
    EXPECT_EQ(m_GL.Count("CombinerInputNV"), 1);
    second->~NVCombinerProgram();
}

TEST_F(NVPrograms, APassReachesItsProgramsSetUpAndBindsSendOnlyTheRecordsItHolds)
{
    CombinerSetup_t setup = Combiners(1, false);
    VString error;
    Shader_t pass;
    pass.m_spCombinerProgram = RegisterProgram(4, &setup, int(sizeof(setup)), error, 2);
    // The accessor returns the set-up inside the program, not a copy: the writes below change what
    // the next bind sends. Asking the same pass for a texture-shader set-up gives null, as does a
    // null pass.
    ASSERT_NE(GetCombinerSetup(&pass), nullptr);
    EXPECT_EQ(GetCombinerSetup(&pass)->m_iNumInputs, 2);
    EXPECT_EQ(GetGF3PixelShaderSetup(&pass), nullptr);
    EXPECT_EQ(GetCombinerSetup(nullptr), nullptr);
    // Counts beyond the record's arrays (a host writes the set-up) send the records there are.
    GetCombinerSetup(&pass)->m_iNumInputs = 1000;
    GetCombinerSetup(&pass)->m_iNumOutputs = -5;
    GetCombinerSetup(&pass)->m_iGeneralCombiners = 40;
    GetCombinerSetup(&pass)->m_bPerStageConstants = 1;
    BindCombiners(&pass, pass.m_spCombinerProgram);
    EXPECT_EQ(m_GL.Count("CombinerInputNV"), COMBINER_MAX_RECORDS);
    EXPECT_EQ(m_GL.Count("CombinerOutputNV"), 0);
    EXPECT_EQ(m_GL.Count("CombinerStageParameterfvNV"), 16);
    pass.m_spCombinerProgram = nullptr;
}

// One pass is given a tracked matrix, constants, a light and the light grid, so that a single bind
// sends each group. The reset then has to undo the tracking from what the cache remembers, as it
// is not handed the pass.
TEST_F(NVPrograms, AVertexProgramBindTracksSendsConstantsAndTheResetUntracksWhatItTracked)
{
    VString error;
    Shader_t pass;
    pass.m_spVertexProgram = RegisterProgram(1, "!!VP1.0\nEND", -1, error, 1);
    ASSERT_NE(pass.m_spVertexProgram.Get(), nullptr) << error.GetSafeStr();
    // Each entry stands for four registers, so index 2 means c[8] to c[11]. The value is the
    // transform for the matrix tracked there; entries left alone are sent as NONE.
    pass.m_iTrackTransform[2] = GL_IDENTITY_NV;
    pass.m_iVertexConstCount = 2;
    pass.m_VertexConst[1][0] = 7.0f;
    pass.m_cLightMode = 2;
    const float light[4] = {1, 2, 3, 1};
    std::memcpy(pass.m_TrackedLightPos, light, sizeof(light));
    pass.m_TrackedLightColor[3] = 0.5f;
    pass.m_bVPLightGrid = 1;
    // The view is global and other tests use it too, so it is saved here and put back once the
    // parameters are checked.
    const CoreView_t savedView = g_CoreView;
    g_CoreView.fEyeMatrix[12] = 10.0f; // a translation along x
    m_GL.Clear();
    BindVertexProgramNV(&pass, pass.m_spVertexProgram);
    EXPECT_EQ(m_GL.Lines({"Enable", "BindProgramNV", "TrackMatrixNV"}),
              (Lines{"Enable(VERTEX_PROGRAM_NV)", "TrackMatrixNV(VERTEX_PROGRAM_NV, 0, NONE, IDENTITY_NV)",
                     "TrackMatrixNV(VERTEX_PROGRAM_NV, 4, NONE, IDENTITY_NV)",
                     "TrackMatrixNV(VERTEX_PROGRAM_NV, 8, MODELVIEW_PROJECTION_NV, IDENTITY_NV)",
                     "TrackMatrixNV(VERTEX_PROGRAM_NV, 12, NONE, IDENTITY_NV)"}))
        << "the compile left the program bound";
    // Bit 2 for matrix index 2: 1 << 2 is 4. The reset reads this to find register 8.
    EXPECT_EQ(g_NVVertexProgramCache.iTracking, 4u);
    const Lines parameters = m_GL.Lines({"ProgramParameter4fvNV"});
    // Two constants, three light registers and six for the light grid, in that order. The second
    // constant goes to register 49, so the first sits at 48.
    ASSERT_EQ(parameters.size(), 2u + 3u + 6u);
    EXPECT_EQ(parameters[1], "ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 49, 7, 0, 0, 0)");
    EXPECT_EQ(parameters[2], "ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 28, 1, 2, 3, 1)");
    EXPECT_EQ(parameters[3], "ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 29, 0, 0, 0, 0.5)");
    // The light position (1, 2, 3) after the view's matrix: the translation by 10 along x gives
    // 11, the other components stay.
    EXPECT_EQ(parameters[4], "ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 30, 11, 2, 3, 1)");
    EXPECT_EQ(parameters[5], "ProgramParameter4fvNV(VERTEX_PROGRAM_NV, 32, 0, 0, 0, 1)");
    g_CoreView = savedView;

    m_GL.Clear();
    ResetVertexProgramNV();
    // Only the slot that was tracked is released, not all four. After that the cache is empty and
    // a second reset sends nothing.
    EXPECT_EQ(m_GL.Lines(), (Lines{"Disable(VERTEX_PROGRAM_NV)",
                                   "TrackMatrixNV(VERTEX_PROGRAM_NV, 8, NONE, IDENTITY_NV)"}));
    m_GL.Clear();
    ResetVertexProgramNV();
    EXPECT_EQ(m_GL.Lines(), Lines{});
    // The registry's tables drive it: syntax 2 programs occupy syntax 1's state and have no reset.
    EXPECT_EQ(GetProgramBindFunction(1), &BindVertexProgramNV);
    EXPECT_EQ(GetProgramResetFunction(2), nullptr);
    // Bits 1 and 2, 2 + 4 = 6: syntax 2 needs its own class and that of syntax 1.
    EXPECT_EQ(GetProgramRequiredSyntaxMask(2), 6u);
    pass.m_spVertexProgram = nullptr;
}

// Each stage in use is enabled and gets its operation, then only the parameters that this
// operation reads. A plain 2D texture needs none, the offset stage sends its input, matrix, bias
// and scale, and the reflection stage sends its eye vector.
TEST_F(NVPrograms, TextureShaderStagesSetWhatTheirOperationNeeds)
{
    GF3PixelShaderSetup_t setup{};
    setup.m_Stages[0] = {GL_TEXTURE_2D, 0, 0, 0, {0, 0, 0, 0}, 0, 0, {0, 0, 0}, 0};
    // The expected text shows OFFSET_TEXTURE_SCALE_NV for this operation because the two GL names
    // share one value.
    setup.m_Stages[1] = {
        GL_OFFSET_TEXTURE_2D_SCALE_NV, GL_TEXTURE0_ARB, 0, 0, {1, 0, 0, 1}, 0.5f, 2.0f, {0, 0, 0}, 0};
    setup.m_Stages[2] = {
        GL_DOT_PRODUCT_CONST_EYE_REFLECT_CUBE_MAP_NV, 0, 0, 0, {0, 0, 0, 0}, 0, 0, {0, 0, 1}, 0};
    // Would send a matrix if it were reached. The pass uses three units, so the bind stops after
    // stage 2 and the matrix 2, 0, 0, 2 must not appear.
    setup.m_Stages[3] = {GL_OFFSET_TEXTURE_2D_NV, 0, 0, 0, {2, 0, 0, 2}, 0, 0, {0, 0, 0}, 0};
    NVTextureShaderProgram program;
    ASSERT_TRUE(program.Compile(&setup, int(sizeof(setup)), 2));
    Shader_t pass;
    pass.m_iTextureUnitsInUse = 3; // stage 3 is not in use
    BindTextureShader(&pass, &program);
    EXPECT_EQ(
        m_GL.Lines({"Enable", "TexEnvi", "TexEnvf", "TexEnvfv"}),
        (Lines{"Enable(TEXTURE_SHADER_NV)", "TexEnvi(TEXTURE_SHADER_NV, SHADER_OPERATION_NV, TEXTURE_2D)",
               "Enable(TEXTURE_SHADER_NV)",
               "TexEnvi(TEXTURE_SHADER_NV, SHADER_OPERATION_NV, OFFSET_TEXTURE_SCALE_NV)",
               "TexEnvi(TEXTURE_SHADER_NV, PREVIOUS_TEXTURE_INPUT_NV, TEXTURE0_ARB)",
               "TexEnvfv(TEXTURE_SHADER_NV, OFFSET_TEXTURE_MATRIX_NV, 1, 0, 0, 1)",
               "TexEnvf(TEXTURE_SHADER_NV, OFFSET_TEXTURE_BIAS_NV, 0.5)",
               "TexEnvf(TEXTURE_SHADER_NV, OFFSET_TEXTURE_SCALE_NV, 2)", "Enable(TEXTURE_SHADER_NV)",
               "TexEnvi(TEXTURE_SHADER_NV, SHADER_OPERATION_NV, DOT_PRODUCT_CONST_EYE_REFLECT_CUBE_MAP_NV)",
               "TexEnvfv(TEXTURE_SHADER_NV, CONST_EYE_NV, 0, 0, 1)"}));
    const int savedUnits = g_iGLTextureUnitCount;
    // The reset goes by the number of units the card has, not by the pass, so two units give two
    // disables even though three stages were bound.
    g_iGLTextureUnitCount = 2;
    m_GL.Clear();
    ResetTextureShader();
    EXPECT_EQ(m_GL.Count("Disable"), 2);
    g_iGLTextureUnitCount = savedUnits;
}

TEST_F(NVPrograms, TheExtensionTableDecidesWhichClassesAreSupported)
{
    struct Case
    {
        // A pointer to member, so that a table row can name the one flag it switches on.
        uint8_t GLExtensions_t::*flag;
        std::vector<int> syntaxes;
    };
    const Case cases[] = {
        {&GLExtensions_t::vertex_program, {1, 2}},  {&GLExtensions_t::register_combiners, {4}},
        {&GLExtensions_t::register_combiners2, {}}, // needs register combiners too
        {&GLExtensions_t::texture_shader, {6}},     {&GLExtensions_t::vertex_shader, {3}},
    };
    for (const Case& c : cases)
    {
        // Clears all flags first, so that each round has exactly one extension. The classes read
        // the table in InitProgramClasses, which therefore has to run after each change.
        GLExtensions = GLExtensions_t{};
        GLExtensions.*c.flag = 1;
        InitProgramClasses();
        std::vector<int> supported;
        for (int i = 0; i < GetSupportedProgramSyntaxCount(); ++i)
            supported.push_back(GetSupportedProgramSyntax(i));
        EXPECT_EQ(supported, c.syntaxes);
    }
    // Adds to the flag left from the last round. Syntax 4 is now available but register_combiners2
    // is still off, so syntax 5 is refused for the missing extension and not for the three
    // combiners, which it would otherwise accept.
    GLExtensions.register_combiners = 1;
    InitProgramClasses();
    const CombinerSetup_t setup = Combiners(3, false);
    VString error;
    EXPECT_EQ(RegisterProgram(5, &setup, int(sizeof(setup)), error, 2), nullptr);
    EXPECT_STREQ(error.GetSafeStr(), "program extension not available!");
}
} // namespace
