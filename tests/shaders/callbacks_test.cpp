// The engine's built-in shader callbacks on pass records: texture scrolling, constants, texture
// planes, light matrices from the main camera, and fur shells.
#include "startedengine.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <renderer/qelcoreshadercallbacks.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Absolute, not relative: near 50, the largest value compared with it, neighbouring floats are
// about 4e-6 apart, so only a couple of rounding steps fit. Larger results need a wider bound.
constexpr float kTol = 1e-5f;

class ShaderCallbacks : public qtest::StartedEngineTest<>
{
protected:
    static ShaderCallbackPerTick_t Tick(const char* name)
    {
        // The table hands back a generic function pointer, so the cast has to match the table it
        // was looked up in. ASSERT macros work only in functions returning void, hence EXPECT_NE
        // in these helpers.
        auto function = reinterpret_cast<ShaderCallbackPerTick_t>(g_PerTickCallbacks.Lookup(name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }
    static ShaderCallbackPerPrimitive_t PerPrimitive(const char* name)
    {
        auto function = reinterpret_cast<ShaderCallbackPerPrimitive_t>(g_PerPrimitiveCallbacks.Lookup(name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }
    // Flat view of the vertex constants, four floats to a register: C()[4 * r + i] is
    // m_VertexConst[r][i], so C()[9] is the second value of register 2.
    float* C() { return &m_Pass.m_VertexConst[0][0]; }
    float* U() { return m_Pass.m_UserValues; }
    // The light matrix of v and w from the main camera's inverse eye matrix.
    static std::vector<float> LightMatrix(const float v[3], float w)
    {
        // Starting from a full copy keeps the elements that are not overwritten below, such as 2,
        // 6, 10 and 12, equal to the camera's own.
        const float* m = Quelta::World.GetInverseEyeMatrix();
        std::vector<float> out(m, m + 16);
        // Elements 0, 4 and 8 combine v with the camera matrix, with y and z exchanged and
        // negated. For v = (0.6, 0, 0.8) element 0 is 0.6 * m[0] - 0.8 * m[1].
        out[0] = v[0] * m[0] - v[2] * m[1] - v[1] * m[2];
        out[4] = v[0] * m[4] - v[2] * m[5] - v[1] * m[6];
        out[8] = v[0] * m[8] - v[2] * m[9] - v[1] * m[10];
        // With 1, 5 and 9 at zero the second texture coordinate no longer depends on the position;
        // element 13 alone sets it to w.
        out[1] = out[5] = out[9] = 0.0f;
        out[13] = w;
        return out;
    }
    static void ExpectMatrix(const float* actual, const std::vector<float>& expected)
    {
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(actual[i], expected[unsigned(i)], kTol) << "m" << i;
    }
    // A main camera turned about two axes, so that its inverse eye matrix has no zero rows.
    static void TurnCamera()
    {
        const float c = std::cos(0.5f), s = std::sin(0.5f);
        QelMatrix3x3_cl yaw(c, -s, 0, s, c, 0, 0, 0, 1);
        QelMatrix3x3_cl pitch(1, 0, 0, 0, c, -s, 0, s, c);
        Quelta::Camera.Set(yaw * pitch, QelVector_cl(10, 20, 30));
    }

    // GoogleTest builds a new fixture for each test, so no pass state leaks between tests. Within
    // one test, values left by earlier callbacks stay in place.
    Shader_t m_Pass;
};

TEST_F(ShaderCallbacks, FifteenAreRegisteredInOrderOnce)
{
    const char* const perTick[] = {"random_color",
                                   "scroll_advertising",
                                   "createObjlinBox",
                                   "texture0scroll2reg48",
                                   "ects_shiny_water",
                                   "diffuseRadius2reg48",
                                   "dispersion",
                                   "wobble_exp",
                                   "wobble_sin",
                                   "fake_reflection",
                                   "move_fur_ofs",
                                   "transform_lightsource",
                                   "DirectionalLightUpdate"};
    const char* const perPrimitive[] = {"furlayer", "entity_lightdir_matrix"};
    // Each count is one more than the number of names, 13 + 1 and 2 + 1, because entry 0 is
    // occupied too. The loops below therefore read from index 1.
    ASSERT_EQ(g_PerTickCallbacks.GetCount(), 14);
    ASSERT_EQ(g_PerPrimitiveCallbacks.GetCount(), 3);
    for (int i = 0; i < 13; ++i)
    {
        const char* name = nullptr;
        NamedFunction_t function = nullptr;
        ASSERT_TRUE(g_PerTickCallbacks.GetEntry(i + 1, &name, &function, nullptr));
        EXPECT_STREQ(name, perTick[i]);
        EXPECT_NE(function, nullptr);
    }
    for (int i = 0; i < 2; ++i)
    {
        const char* name = nullptr;
        ASSERT_TRUE(g_PerPrimitiveCallbacks.GetEntry(i + 1, &name, nullptr, nullptr));
        EXPECT_STREQ(name, perPrimitive[i]);
    }
    // Registering a second time must add no duplicates, so both counts have to stay as they were.
    RegisterBuiltInShaderCallbacks();
    EXPECT_EQ(g_PerTickCallbacks.GetCount(), 14);
    EXPECT_EQ(g_PerPrimitiveCallbacks.GetCount(), 3);
}

TEST_F(ShaderCallbacks, ScrollAdvertisingScrollsAQuarterThenPausesASecond)
{
    ShaderCallbackPerTick_t scroll = Tick("scroll_advertising");
    // u0 is the speed, 1 / u1 the distance of one scroll and u2 the pause in seconds. At 0.25 s a
    // tick, four ticks pause at 0, two ticks of 0.5 * 0.25 = 0.125 reach 0.25, four more pause
    // there, and two more reach 0.5.
    U()[0] = 0.5f, U()[1] = 4.0f, U()[2] = 1.0f; // u7 = 0: the cycle starts with the pause
    const float expected[] = {0, 0, 0, 0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.375f, 0.5f, 0.5f};
    for (float value : expected)
    {
        scroll(&m_Pass, 0.25f);
        EXPECT_NEAR(m_Pass.m_Stages[0].m_TexMatrix[13], value, kTol);
    }
    EXPECT_EQ(m_Pass.m_Stages[0].m_bTexMatrix, 1);

    // Steps that overshoot the countdown stop exactly at the quarter.
    Shader_t pass;
    pass.m_UserValues[0] = 0.5f, pass.m_UserValues[1] = 4.0f, pass.m_UserValues[2] = 1.0f;
    // u7 holds the distance still to scroll, so this pass starts in motion. The first step moves
    // 0.5 * 0.3 = 0.15 and leaves 0.1; the second would move 0.15 again but is cut to 0.1, ending
    // at 0.25.
    pass.m_UserValues[7] = 0.25f;
    scroll(&pass, 0.3f);
    EXPECT_NEAR(pass.m_Stages[0].m_TexMatrix[13], 0.15f, kTol);
    scroll(&pass, 0.3f);
    EXPECT_NEAR(pass.m_Stages[0].m_TexMatrix[13], 0.25f, kTol);
}

TEST_F(ShaderCallbacks, ConstantFeeders)
{
    // diffuseRadius2reg48: without a radius r = 0.001.
    Tick("diffuseRadius2reg48")(&m_Pass, 0.1f);
    EXPECT_NEAR(C()[1], 0.002f, kTol);
    EXPECT_NEAR(C()[3], 0.001f, kTol);
    // The radius is 1 / u0, here 0.25. c3 receives r and c1 receives 2r, which also explains the
    // 0.001 and 0.002 above, where u0 is still zero and the fallback radius applies.
    U()[0] = 4.0f;
    Tick("diffuseRadius2reg48")(&m_Pass, 0.1f);
    EXPECT_NEAR(C()[1], 0.5f, kTol);
    EXPECT_NEAR(C()[3], 0.25f, kTol);

    // dispersion: seven steps between u0 and u1, starting u2 steps in.
    U()[0] = 1.0f, U()[1] = 8.0f, U()[2] = 2.0f;
    Tick("dispersion")(&m_Pass, 0.1f);
    EXPECT_NEAR(C()[0], 3.0f, kTol);
    EXPECT_NEAR(C()[1], 4.0f, kTol);
    EXPECT_NEAR(C()[2], 5.0f, kTol);
    EXPECT_NEAR(C()[3], 6.0f, kTol);

    // texture0scroll2reg48 and ects_shiny_water: stage 0's scale and scroll into c0..c3.
    float* m = m_Pass.m_Stages[0].m_TexMatrix;
    // Elements 0 and 5 are the scale and 12 and 13 the translation of the texture matrix. The
    // callback copies them unchanged, so the result can be compared exactly.
    m[0] = 2.0f, m[5] = 3.0f, m[12] = 0.25f, m[13] = 0.75f;
    Tick("texture0scroll2reg48")(&m_Pass, 0.1f);
    EXPECT_EQ(m_Pass.m_iVertexConstCount, 1);
    EXPECT_EQ((std::vector<float>(C(), C() + 4)), (std::vector<float>{2.0f, 3.0f, 0.25f, 0.75f}));
    U()[0] = 0.5f;
    // c11 is the running phase: 0.75 + 0.5 * 1.0 = 1.25 wraps to 0.25. The 0.25 expected in c2 has
    // another source, the stage's translation in element 12.
    C()[11] = 0.75f;
    Tick("ects_shiny_water")(&m_Pass, 1.0f);
    EXPECT_NEAR(C()[11], 0.25f, kTol);
    EXPECT_NEAR(C()[2], 0.25f, kTol);

    // wobble_exp: c4 wraps at 1.
    U()[0] = 0.5f, U()[1] = 7.0f, U()[2] = 3.0f;
    C()[4] = 0.75f;
    Tick("wobble_exp")(&m_Pass, 1.0f);
    EXPECT_NEAR(C()[4], 0.25f, kTol);
    EXPECT_EQ(C()[5], 7.0f);
    EXPECT_EQ(C()[6], 3.0f);
    EXPECT_EQ(C()[7], -1.5f);
}

TEST_F(ShaderCallbacks, WobbleSinSeriesAtAQuarterTurn)
{
    const float k = 2.0f * 3.1415927f;
    // u0 is the rate, u1 the amplitude and u2 the phase in whole turns. One second at 0.25 brings
    // the phase to a quarter turn.
    U()[0] = 0.25f, U()[1] = 2.0f, U()[2] = 0.0f;
    Tick("wobble_sin")(&m_Pass, 1.0f);
    EXPECT_NEAR(U()[2], 0.25f, kTol);
    // At x = pi/2 the sines are 1 and the cosines 0.
    const float a1 = 2.0f * k, a2 = k * 0.5f * a1, a3 = k * 0.33333334f * a2, a4 = k * 0.25f * a3;
    const float a5 = k * 0.2f * a4, a6 = k * 0.16666667f * a5, a7 = k * 0.14285715f * a6;
    const float expected[] = {a1, 0, -a3, 0, a5, 0, -a7, 0, 0, 0.5f};
    // The bound grows with the value: a7 is about 153, where neighbouring floats are already
    // 1.5e-5 apart, more than kTol allows.
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(C()[i], expected[i], 1e-3f * (1.0f + std::fabs(expected[i]))) << "c" << i;
}

TEST_F(ShaderCallbacks, CreateObjlinBoxPlanesOfTheChosenStage)
{
    // The stage number is truncated, not rounded; rounding 2.7 would pick stage 3.
    U()[0] = 2.7f;                // stage 2
    C()[0] = 3.0f, C()[4] = 3.0f; // an empty x range: s = 1
    // The y range 1 to 5 gives a scale of 1 / 4 = 0.25 and an offset of -1 * 0.25, so the box maps
    // to 0..1. The empty x range cannot be divided by, so its scale is 1 and its offset -3.
    C()[1] = 1.0f, C()[5] = 5.0f;
    Tick("createObjlinBox")(&m_Pass, 0.1f);
    const float(&planes)[4][4] = m_Pass.m_Stages[2].m_Planes;
    EXPECT_EQ((std::vector<float>(planes[0], planes[0] + 4)), (std::vector<float>{1, 0, 0, -3}));
    EXPECT_EQ((std::vector<float>(planes[1], planes[1] + 4)), (std::vector<float>{0, 0.25f, 0, -0.25f}));
    // A stage number outside the pass changes nothing.
    Shader_t before = m_Pass;
    U()[0] = 9.0f;
    // The copy gets the same new stage number, so that IsEqual can differ only through something
    // the callback wrote.
    before.m_UserValues[0] = 9.0f;
    Tick("createObjlinBox")(&m_Pass, 0.1f);
    EXPECT_TRUE(m_Pass.IsEqual(before));
}

TEST_F(ShaderCallbacks, MoveFurOffsetWrapsAtTwoPi)
{
    // u5 is the speed and u6 the accumulated offset, which furlayer uses as the phase of its sine
    // and cosine. Seven seconds give 7 - 2 * pi = 0.71681; dropping a full turn leaves those
    // functions unchanged.
    U()[5] = 1.0f;
    for (int i = 0; i < 7; ++i)
        Tick("move_fur_ofs")(&m_Pass, 1.0f);
    EXPECT_NEAR(U()[6], 0.7168145f, kTol);
}

TEST_F(ShaderCallbacks, RandomColorKeepsAlpha)
{
    // The other channels are random and cannot be predicted, so alpha is the only one with a fixed
    // expectation.
    m_Pass.m_Color = VColorRef(1, 2, 3, 77);
    for (int i = 0; i < 4; ++i)
    {
        Tick("random_color")(&m_Pass, 0.1f);
        EXPECT_EQ(m_Pass.m_Color.a, 77);
    }
}

TEST_F(ShaderCallbacks, FakeReflectionSetsUpOnceThenFollowsTheCamera)
{
    ShaderCallbackPerTick_t reflect = Tick("fake_reflection");
    g_CoreView.fCameraPosition[0] = 100, g_CoreView.fCameraPosition[1] = 200,
    g_CoreView.fCameraPosition[2] = 300;
    // Box (x1, y1, x2, y2) = (u2, u0, u5, u3) = (0, 0, 4, 2), planes on stage 1.
    U()[2] = 0, U()[0] = 0, U()[5] = 4, U()[3] = 2, U()[9] = 1;
    reflect(&m_Pass, 0.1f);
    // a = 1 / (4 - 0) and b = -1 / (2 - 0) are the scales, giving offsets c = 0.75 and d = 0.25.
    // The axes are crossed: the first plane follows y and the second x. For the camera at (100,
    // 200) the fourth values are 200 * 0.25 + 0.75 = 50.75 and 100 * -0.125 + 0.25 = -12.25.
    const float a = 0.25f, b = -0.5f, c = 0.5f - b * 2 * 0.25f, d = 0.5f - a * 4 * 0.25f;
    // These point into the pass itself, so after the second call they show the updated planes
    // without being fetched again.
    const float* s = m_Pass.m_Stages[1].m_Planes[0];
    const float* t = m_Pass.m_Stages[1].m_Planes[1];
    // u8 marks the set-up as done; the next call then only refreshes the camera terms.
    EXPECT_EQ(U()[8], 1.0f);
    EXPECT_NEAR(s[1], b, kTol);
    EXPECT_NEAR(t[0], a, kTol);
    EXPECT_NEAR(s[3], 200 * (-0.5f * b) + c, kTol);
    EXPECT_NEAR(t[3], 100 * (-0.5f * a) + d, kTol);

    // Once set up, only the fourth values move with the camera.
    Shader_t before = m_Pass;
    g_CoreView.fCameraPosition[0] = -40, g_CoreView.fCameraPosition[1] = 8;
    reflect(&m_Pass, 0.1f);
    EXPECT_NEAR(s[3], 8 * (-0.5f * b) + c, kTol);
    EXPECT_NEAR(t[3], -40 * (-0.5f * a) + d, kTol);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(s[i], before.m_Stages[1].m_Planes[0][i]);
        EXPECT_EQ(t[i], before.m_Stages[1].m_Planes[1][i]);
    }
    EXPECT_EQ(std::memcmp(U(), before.m_UserValues, sizeof(before.m_UserValues)), 0);
}

TEST_F(ShaderCallbacks, FakeReflectionWithANarrowBoxKeepsItsPlanes)
{
    ShaderCallbackPerTick_t reflect = Tick("fake_reflection");
    g_CoreView.fCameraPosition[0] = 100, g_CoreView.fCameraPosition[1] = 200;
    // Every element has its own non-zero value, so a write to either plane would show.
    const float planes[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    std::memcpy(m_Pass.m_Stages[0].m_Planes, planes, sizeof(planes));
    // 0.5 wide in x, then 0.5 high in y.
    const float boxes[2][4] = {{0, 0, 0.5f, 2}, {0, 0, 4, 0.5f}};
    for (const auto& box : boxes)
    {
        U()[2] = box[0], U()[0] = box[1], U()[5] = box[2], U()[3] = box[3];
        reflect(&m_Pass, 0.1f);
        EXPECT_EQ(std::memcmp(m_Pass.m_Stages[0].m_Planes, planes, sizeof(planes)), 0);
        // u8 stays 0 after a refused box, so the next call tries the set-up again and the second
        // box is really examined.
        EXPECT_EQ(U()[8], 0.0f);
    }
    // With a per-primitive callback the pass is left alone.
    U()[5] = 4, U()[3] = 2;
    m_Pass.m_pPerPrimitive = PerPrimitive("furlayer");
    reflect(&m_Pass, 0.1f);
    EXPECT_EQ(U()[8], 0.0f);
}

TEST_F(ShaderCallbacks, FurLayerShellsOnAnotherDrawable)
{
    ShaderCallbackPerPrimitive_t fur = PerPrimitive("furlayer");
    // u0 is the fur length, u1 the number of shells and u6 the sway phase. Shell i of 3 sits at h
    // = i / (3 + 1), hence 0.25, 0.5 and 0.75.
    U()[0] = 2.0f, U()[1] = 3.0f, U()[6] = 0.5f;
    // The second round proves that the shell counter starts over after the closing call; otherwise
    // the first h would not be 0.25 again.
    for (int round = 0; round < 2; ++round)
    {
        for (float h : {0.25f, 0.5f, 0.75f})
        {
            // Cleared each time so that the callback has to set the flag itself for every shell.
            m_Pass.m_bReapply = 0;
            // A result of 8 comes with each shell and 4 ends the sequence, so three shells take
            // four calls.
            EXPECT_EQ(fur(2, 7, &m_Pass), 8);
            EXPECT_NEAR(C()[8], h, kTol);
            EXPECT_NEAR(C()[0], 2.0f * h, kTol);
            EXPECT_NEAR(C()[9], 1.0f - h * h, kTol);
            EXPECT_NEAR(C()[6], std::sin(4 * h + 0.5f) * 0.005f * h, kTol);
            EXPECT_NEAR(C()[7], std::cos(4 * h + 0.5f) * 0.005f * h, kTol);
            EXPECT_EQ(m_Pass.m_bReapply, 1);
        }
        EXPECT_EQ(fur(2, 7, &m_Pass), 4);
    }
}

// An entity 100 units away half-way between near (u3 = 0) and far (u4 = 200) gets half-way between
// the most (u1 = 10) and the fewest (u2 = 2) shells: truncate(0.5 x 10 + 0.5 x 2) = 6.
TEST_F(ShaderCallbacks, FurLayerCountFollowsTheEntityDistance)
{
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(100, 0, 0));
    ASSERT_NE(entity, nullptr);
    entity->SetCurrentVisBoundingBox(
        QelBoundingBox_cl(QelVector_cl(90.5f, -10, -10), QelVector_cl(109.5f, 10, 10)));
    // With the camera at the origin the distance is exactly 100, which gives the weight of 0.5.
    g_CoreView.fCameraPosition[0] = g_CoreView.fCameraPosition[1] = g_CoreView.fCameraPosition[2] = 0;
    ShaderCallbackPerPrimitive_t fur = PerPrimitive("furlayer");
    U()[0] = 1.0f, U()[1] = 10.0f, U()[2] = 2.0f, U()[3] = 0.0f, U()[4] = 200.0f;
    const int number = int(entity->GetNumber());
    for (int shell = 1; shell <= 6; ++shell)
    {
        ASSERT_EQ(fur(1, number, &m_Pass), 8) << shell;
        // Six shells divide the height by 6 + 1, so h runs from 1/7 to 6/7 and never reaches the
        // full height.
        EXPECT_NEAR(C()[8], float(shell) / 7.0f, kTol);
    }
    EXPECT_EQ(fur(1, number, &m_Pass), 4);
    // Beyond the far distance the fewest; a number that is no entity counts as another drawable.
    U()[4] = 50.0f;
    for (int shell = 0; shell < 2; ++shell)
        EXPECT_EQ(fur(1, number, &m_Pass), 8);
    EXPECT_EQ(fur(1, number, &m_Pass), 4);
    for (int shell = 0; shell < 10; ++shell)
        EXPECT_EQ(fur(1, 60000, &m_Pass), 8);
    EXPECT_EQ(fur(1, 60000, &m_Pass), 4);
}

TEST_F(ShaderCallbacks, LightMatricesFromTheMainCamera)
{
    TurnCamera();
    // The vector (3, 0, 4) has length 5, so normalizing gives exactly the (0.6, 0, 0.8) used
    // below.
    m_Pass.m_TrackedLightPos[0] = 3, m_Pass.m_TrackedLightPos[1] = 0, m_Pass.m_TrackedLightPos[2] = 4;
    m_Pass.m_TrackedLightColor[0] = 1.0f, m_Pass.m_TrackedLightColor[1] = 0.5f;
    m_Pass.m_TrackedLightColor[2] = 0.2f;
    m_Pass.m_Color.a = 9;
    // u0 ends up in element 13 of the light matrix, and u1 selects the stage for the directional
    // update.
    U()[0] = 0.75f, U()[1] = 2.0f;
    const float toLight[3] = {0.6f, 0.0f, 0.8f};

    Tick("transform_lightsource")(&m_Pass, 0.1f);
    ExpectMatrix(m_Pass.m_Stages[0].m_TexMatrix, LightMatrix(toLight, 0.75f));
    EXPECT_EQ(m_Pass.m_Stages[0].m_bTexMatrix, 1);
    // Channels are scaled by 255 and truncated: 0.5 gives 127.5 and so 127, and 0.2 gives 51.
    // Alpha is kept from the pass.
    EXPECT_EQ(m_Pass.m_Color, VColorRef(255, 127, 51, 9));

    // Without a vertex program the directional update aims stage u1 and switches stage 0 on.
    Shader_t directional = m_Pass;
    // The copy inherited the flag from transform_lightsource, so it is cleared to show that this
    // callback sets it.
    directional.m_Stages[0].m_bTexMatrix = 0;
    Tick("DirectionalLightUpdate")(&directional, 0.1f);
    ExpectMatrix(directional.m_Stages[2].m_TexMatrix, LightMatrix(toLight, 0.75f));
    EXPECT_EQ(directional.m_Stages[0].m_bTexMatrix, 1);

    // With one it feeds the direction, as it is and turned by the GL world matrix.
    Shader_t programmed = m_Pass;
    programmed.m_spVertexProgram = CreateShaderProgram(1);
    ASSERT_TRUE(programmed.m_spVertexProgram);
    Tick("DirectionalLightUpdate")(&programmed, 0.1f);
    const float* g = Quelta::World.GetGLWorldMatrix();
    // The vertex program gets the direction in which the light travels, the opposite of toLight.
    const float d[3] = {-0.6f, 0.0f, -0.8f};
    // The first register is the plain direction with u0 as its fourth value. The second is the
    // direction multiplied by the 3x3 part of the world matrix; the translation is left out
    // because a direction has no position.
    const float c[8] = {d[0],
                        d[1],
                        d[2],
                        0.75f,
                        d[0] * g[0] + d[1] * g[4] + d[2] * g[8],
                        d[0] * g[1] + d[1] * g[5] + d[2] * g[9],
                        d[0] * g[2] + d[1] * g[6] + d[2] * g[10],
                        0.75f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(programmed.m_VertexConst[i / 4][i % 4], c[i], kTol) << "c" << i;
    // This copy was taken from m_Pass, where stage 2 was never aimed. A matrix written there would
    // have put 0.75 in this element.
    EXPECT_EQ(programmed.m_Stages[2].m_TexMatrix[13], 0.0f);
    programmed.m_spVertexProgram = nullptr;

    // Per drawable: the negated light vector for anything but an entity.
    Shader_t perDrawable;
    perDrawable.m_TrackedLightPos[0] = 3, perDrawable.m_TrackedLightPos[2] = 4;
    perDrawable.m_UserValues[0] = 0.5f;
    EXPECT_EQ(PerPrimitive("entity_lightdir_matrix")(3, 1, &perDrawable), 0);
    const float away[3] = {-0.6f, 0.0f, -0.8f};
    ExpectMatrix(perDrawable.m_Stages[0].m_TexMatrix, LightMatrix(away, 0.5f));
    EXPECT_EQ(perDrawable.m_Stages[0].m_bTexMatrix, 1);
    EXPECT_EQ(perDrawable.m_bReapply, 1);

    // For an entity its position is taken off as well.
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(-3, 0, 0));
    ASSERT_NE(entity, nullptr);
    // The entity position is subtracted after the light vector is negated: (-3, 0, -3) - (-3, 0,
    // 0) = (0, 0, -3), which normalizes to (0, 0, -1). Subtracting it before the negation would
    // leave an x part.
    perDrawable.m_TrackedLightPos[0] = 3, perDrawable.m_TrackedLightPos[2] = 3;
    EXPECT_EQ(PerPrimitive("entity_lightdir_matrix")(1, int(entity->GetNumber()), &perDrawable), 0);
    const float offEntity[3] = {0.0f, 0.0f, -1.0f};
    ExpectMatrix(perDrawable.m_Stages[0].m_TexMatrix, LightMatrix(offEntity, 0.5f));
}
} // namespace
