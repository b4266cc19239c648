// The fixed-function lights read back from OpenGL, the blended full-screen quad by pixel, the
// light-pass state, the static light's primitives and the plane tests.
#include "startedengine.hpp"

#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// Fixture that runs each test with an identity eye matrix and a clean OpenGL error flag. With
// identity, the positions and directions that OpenGL hands back are the numbers the test passed
// in, so a test that wants a moved eye edits the matrix itself.
class HardwareLightTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        std::memcpy(m_SavedEye, g_CoreView.fEyeMatrix, sizeof(m_SavedEye));
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(g_CoreView.fEyeMatrix, identity, sizeof(identity));
        // glGetError returns and clears one flag per call, so the loop runs until none is left.
        // Otherwise an error raised before the test would fail the check in TearDown.
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }
    void TearDown() override
    {
        // Checked before the clean-up calls, so an error here comes from the test body or the
        // set-up after the drain.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        DisableAllHardwareLights();
        // The arrays the tests pass live on their own stack and are gone by now, so the list goes
        // back to zero entries.
        SetGlobalLightingInfos(0, nullptr);
        GLDisableLighting();
        std::memcpy(g_CoreView.fEyeMatrix, m_SavedEye, sizeof(m_SavedEye));
        qtest::StartedEngineTest<>::TearDown();
    }
    // Reads one parameter of a light. OpenGL writes four floats for colours and positions, three
    // for the spot direction and one for cut-offs, exponents and attenuations; the slots it leaves
    // alone stay zero.
    static std::array<float, 4> Light(int index, GLenum what)
    {
        std::array<float, 4> value{};
        glGetLightfv(GLenum(GL_LIGHT0 + index), what, value.data());
        return value;
    }
    // Builds a light from the values the tests vary. The rest is fixed, and the percentage of 50
    // enters the expected brightness.
    static LightSrcInfo_t Info(int type, float x, float intensity, VColorRef colour, uint8_t specular,
                               float cone)
    {
        LightSrcInfo_t info{};
        info.position = QelVector_cl(x, 20.0f, 30.0f);
        info.direction = QelVector_cl(0.0f, 0.0f, -1.0f);
        info.intensity = intensity;
        info.range = 100.0f;
        info.spotAngle = cone;
        info.specular = specular;
        info.percentage = 50;
        info.color = colour;
        info.type = type;
        return info;
    }
    float m_SavedEye[16];
};

TEST_F(HardwareLightTest, ThreeGlobalLightsProgramThreeGLLights)
{
    // A light left on from before goes; one that was never on stays untouched.
    const float p[3] = {0, 0, 0}, d[3] = {0, 0, -1}, white[4] = {1, 1, 1, 1};
    SetHardwareLight(5, 1, p, d, white, true, 0.0f, 0.0f);
    ASSERT_TRUE(glIsEnabled(GL_LIGHT5));

    const LightSrcInfo_t infos[3] = {Info(1, 10.0f, 100.0f, VColorRef(255, 128, 0, 255), 1, 0.0f),
                                     Info(5, 11.0f, 100.0f, VColorRef(0, 255, 0, 255), 0, 40.0f),
                                     Info(6, 12.0f, 100.0f, VColorRef(255, 255, 255, 255), 1, 40.0f)};
    SetGlobalLightingInfos(3, infos);
    SetupHardwareLights();
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));

    // base = 1.5 x 4 x 100 x 50 x 0.01 = 300 (x 4 for the spot); colour = byte x base / 65536.
    const float base = 300.0f / 65536.0f;
    EXPECT_EQ(Light(0, GL_POSITION), (std::array<float, 4>{10.0f, 20.0f, 30.0f, 1.0f}));
    // 255 x 300 / 65536 is about 1.17. OpenGL keeps light colours unclamped, so a value above 1
    // reads back as it was set.
    const auto diffuse0 = Light(0, GL_DIFFUSE);
    EXPECT_FLOAT_EQ(diffuse0[0], 255.0f * base);
    EXPECT_FLOAT_EQ(diffuse0[1], 128.0f * base);
    EXPECT_FLOAT_EQ(diffuse0[2], 0.0f);
    EXPECT_FLOAT_EQ(diffuse0[3], 1.0f);
    EXPECT_EQ(Light(0, GL_SPECULAR), diffuse0);
    // With the linear factor at 1 and the other two at 0, brightness falls as 1 / distance: a
    // tenth at 10 units.
    EXPECT_EQ(Light(0, GL_LINEAR_ATTENUATION)[0], 1.0f);
    EXPECT_EQ(Light(0, GL_CONSTANT_ATTENUATION)[0], 0.0f);
    EXPECT_EQ(Light(0, GL_QUADRATIC_ATTENUATION)[0], 0.0f);
    // 180 is OpenGL's value for a light without a cone.
    EXPECT_EQ(Light(0, GL_SPOT_CUTOFF)[0], 180.0f);

    // The spot: cut-off half the cone, exponent 16, black specular without its flag.
    EXPECT_FLOAT_EQ(Light(1, GL_DIFFUSE)[1], 255.0f * 4.0f * base);
    EXPECT_EQ(Light(1, GL_SPOT_CUTOFF)[0], 20.0f);
    EXPECT_EQ(Light(1, GL_SPOT_EXPONENT)[0], 16.0f);
    // OpenGL turns the direction by the modelview matrix when it is set; under identity it comes
    // back unchanged.
    const auto direction = Light(1, GL_SPOT_DIRECTION);
    EXPECT_FLOAT_EQ(direction[2], -1.0f);
    EXPECT_EQ(Light(1, GL_SPECULAR), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));

    // A projected light is set as a point light.
    EXPECT_EQ(Light(2, GL_SPOT_CUTOFF)[0], 180.0f);
    // The cone of 40 passed for this light has no effect, and the spot's factor of 4 is missing
    // too.
    EXPECT_FLOAT_EQ(Light(2, GL_DIFFUSE)[0], 255.0f * base);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(glIsEnabled(GLenum(GL_LIGHT0 + i)) != 0, i < 3) << "light " << i;
    // The engine's own flag must agree with OpenGL, where the loop has just found light 5 off.
    EXPECT_EQ(g_bHardwareLightEnabled[5], 0);
}

TEST_F(HardwareLightTest, PositionsAreGivenInWorldSpaceAndSetUpOnlyWhenFlagged)
{
    // The eye matrix moves everything by -5 along x.
    g_CoreView.fEyeMatrix[12] = -5.0f;
    const LightSrcInfo_t info = Info(1, 10.0f, 100.0f, VColorRef(255, 255, 255, 255), 1, 0.0f);
    SetGlobalLightingInfos(1, &info);
    SetupHardwareLights();
    // 10 - 5 = 5: OpenGL stores the position in eye space, transformed at the moment it is set.
    EXPECT_EQ(Light(0, GL_POSITION), (std::array<float, 4>{5.0f, 20.0f, 30.0f, 1.0f}));

    // Nothing changed: the lights are not programmed again.
    g_CoreView.fEyeMatrix[12] = 0.0f;
    // A changed eye matrix alone does not cause a new set-up. Programming the light again would
    // give 10 here, so the old 5 shows the call was skipped.
    SetupHardwareLights();
    EXPECT_EQ(Light(0, GL_POSITION)[0], 5.0f);
    // Switching all off flags the next set-up.
    DisableAllHardwareLights();
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    SetupHardwareLights();
    EXPECT_EQ(Light(0, GL_POSITION)[0], 10.0f);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
}

TEST_F(HardwareLightTest, TheBlendedFullScreenQuadMultipliesTheFrame)
{
    // The scissor test would confine the clear to its rectangle, and pixels outside it would keep
    // old colours.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(200.0f / 255.0f, 100.0f / 255.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    // Red 0x80, green 0xFF, blue 0x40.
    RenderBlendedFullScreenQuadCore(0xFF40FF80u);
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount, triangles + 2);
    std::vector<uint8_t> pixels(size_t(qtest::kScreenWidth) * qtest::kScreenHeight * 4);
    glReadPixels(0, 0, qtest::kScreenWidth, qtest::kScreenHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Frame times colour, by channel: 200 x 128 / 255 = 100, 100 x 255 / 255 = 100 and 255 x 64 /
    // 255 = 64. The tolerance of 1 allows for rounding, and ASSERT stops at the first bad pixel
    // instead of reporting thousands.
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        ASSERT_NEAR(pixels[i], 100, 1) << "pixel " << i / 4;
        ASSERT_NEAR(pixels[i + 1], 100, 1) << "pixel " << i / 4;
        ASSERT_NEAR(pixels[i + 2], 64, 1) << "pixel " << i / 4;
    }
    // The quad must leave depth testing, depth writes and blending in this state for whatever is
    // drawn next.
    GLint depthFunc = 0, depthMask = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    EXPECT_EQ(depthMask, GL_TRUE);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(HardwareLightTest, LightPassCullAndAlpha)
{
    Shader_t pass;
    pass.m_cCullMode = 2;
    SetLightPassCullAndAlpha(&pass, true);
    EXPECT_EQ(pass.m_cCullMode, 0);
    // The alpha test depends on whether the shaders have transparency variants, so the expectation
    // follows that answer.
    const bool variants = g_DynlightShaders.HasTransparencyVariants();
    EXPECT_EQ(pass.m_bAlphaTest, variants ? 1 : 0);
    if (variants)
    {
        EXPECT_EQ(pass.m_fAlphaRef, g_RendererCore.fAlphaTestThreshold);
    }
    // The same shader is reused, so this shows that false undoes what true set.
    SetLightPassCullAndAlpha(&pass, false);
    EXPECT_EQ(pass.m_cCullMode, 2);
    EXPECT_EQ(pass.m_bAlphaTest, 0);
}

// Callback for the collector: the untyped pointer must be the address of a std::vector<int>, as no
// check is made.
void Append(void* collection, int primitive)
{
    static_cast<std::vector<int>*>(collection)->push_back(primitive);
}

// Swaps global tables for local arrays, which must be put back before the function returns. The
// checks are therefore EXPECT, since a failed ASSERT would leave early and the globals would point
// into a dead stack frame.
TEST_F(HardwareLightTest, StaticLightPrimitivesAndPlaneTests)
{
    // Tables of four primitives and two lights in place of the empty world's.
    BBox_t boxes[4] = {};
    // Light 2 is the table's highest number.
    uint32_t stamps[4] = {}, masks[3] = {0, 0, 1};
    int16_t surfaces[4] = {};
    uint32_t* lists[3] = {};
    uint32_t list[] = {4, 3, 1, 2, 99}; // 99 lies beyond the primitive table
    lists[2] = list;
    BBox_t* savedBoxes = std::exchange(PrimBox, boxes);
    uint32_t* savedStamps = std::exchange(PrimVisStamp, stamps);
    int16_t* savedSurfaces = std::exchange(PrimSurface, surfaces);
    uint32_t** savedLists = std::exchange(LightSrcAffectedPrimitives, lists);
    uint32_t* savedMasks = std::exchange(LightSrcInfluenceMaskWorld, masks);
    const uint32_t savedPolys = std::exchange(NumOfWorldPolys, 3u);
    const uint32_t savedSlots = std::exchange(NumLightSlots, 2u);
    // A primitive counts as visible when its stamp equals the current frame number. Primitive 2
    // carries the previous frame's, so the visible-only row drops it and keeps 3 and 1 in list
    // order.
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    PrimVisStamp[1] = frame;
    PrimVisStamp[2] = frame - 1;
    PrimVisStamp[3] = frame;
    struct Row
    {
        bool specularOnly, visibleOnly;
        std::vector<int> expected;
    } rows[] = {
        {false, false, {3, 1, 2}},
        {false, true, {3, 1}},
    };
    for (const Row& row : rows)
    {
        std::vector<int> got;
        CollectPrimitivesAffectedByStaticLight(2, Append, &got, row.specularOnly, row.visibleOnly);
        EXPECT_EQ(got, row.expected) << row.specularOnly << row.visibleOnly;
    }
    // No influence on the world, or no light of the number: nothing.
    LightSrcInfluenceMaskWorld[2] = 0;
    std::vector<int> none;
    CollectPrimitivesAffectedByStaticLight(2, Append, &none, false, false);
    // Set back to 1 before the next call. Light 3 exceeds the slot count of 2, and the local
    // arrays end at index 2.
    LightSrcInfluenceMaskWorld[2] = 1;
    CollectPrimitivesAffectedByStaticLight(3, Append, &none, false, false);
    EXPECT_TRUE(none.empty());

    // Box corner tests: the box (0..10, 0..10, 0..10) against x = 5 facing +x and x = 20.
    PrimBox[1] = {0, 0, 0, 10, 10, 10};
    // A corner is in front when normal · corner + d is above zero. At x = 10 this plane gives 10 -
    // 5 = 5, while the next gives 10 - 20 = -10 at best.
    EXPECT_TRUE(PrimitiveBoxHasCornerInFront(1, QelPlane_cl{1.0f, 0.0f, 0.0f, -5.0f}));
    EXPECT_FALSE(PrimitiveBoxHasCornerInFront(1, QelPlane_cl{1.0f, 0.0f, 0.0f, -20.0f}));
    // A corner exactly on the plane is not in front.
    EXPECT_FALSE(PrimitiveBoxHasCornerInFront(1, QelPlane_cl{1.0f, 0.0f, 0.0f, -10.0f}));

    PrimBox = savedBoxes;
    PrimVisStamp = savedStamps;
    PrimSurface = savedSurfaces;
    LightSrcAffectedPrimitives = savedLists;
    LightSrcInfluenceMaskWorld = savedMasks;
    NumOfWorldPolys = savedPolys;
    NumLightSlots = savedSlots;
}
} // namespace
