// The renderer settings on a headless engine of 640 x 480 pixels: the field of view and its
// completion, the clip distances, reverse culling, every setter's record bytes and core value,
// render-to-texture jobs and the depth read-back.
#include "startedengine.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreheightfields.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
using qtest::kAssert;
using qtest::kFatal;
using qtest::kWarning;

// Starts the engine for each test with a fixed screen size, so angles, projection values and pixel
// counts can be written as constants. The tests set values through the public renderer and then
// read the same state from the core globals and the configuration record. Those globals are
// shared, which is why several tests put a changed value back before they end.
class RendererTest : public qtest::StartedEngineTest<>
{
protected:
    // The size has to be in the configuration before the engine starts, because the main view and
    // its 4:3 ratio come from it.
    void BeforeStart(QelAppConfig_cl& config) override
    {
        config.m_videoConfig.m_iXRes = 640;
        config.m_videoConfig.m_iYRes = 480;
    }
    QelRenderer_cl& R() { return Quelta::Renderer; }
    // Can be null when there is no main context, so the first test asserts it before using
    // anything that depends on it.
    QelRenderContext_cl* Main() { return QelRenderContext_cl::GetMainRenderContext(); }
};

TEST_F(RendererTest, MainViewOf640x480WithFov90And0CompletesTheVerticalAngle)
{
    ASSERT_NE(Main(), nullptr);
    float h = 0, v = 0;
    // GetFOV returns the angles as they were given, where 0 means "derive this one". GetFinalFOV
    // returns the completed pair.
    R().GetFOV(h, v);
    EXPECT_FLOAT_EQ(h, 90.0f);
    EXPECT_FLOAT_EQ(v, 0.0f);
    R().GetFinalFOV(h, v);
    EXPECT_FLOAT_EQ(h, 90.0f);
    // The vertical angle follows from the ratio of the sides: 2 * atan(tan(45 degrees) * 480 /
    // 640) = 2 * atan(0.75) = 73.7398 degrees.
    EXPECT_NEAR(v, 73.7398f, 1e-4f);
    // The global perspective values, and the integer perspective the core camera makes of them in
    // single precision (double precision would give 319 vertically).
    EXPECT_NEAR(g_CoreView.fGlobalPerspective[0], 160.0f, 1e-3f);
    // Perspective is 160 divided by the tangent of half the angle: 160 / 1 = 160 horizontally and
    // 160 / 0.75 = 213.3333 vertically.
    EXPECT_NEAR(g_CoreView.fGlobalPerspective[1], 213.3333f, 1e-3f);
    EXPECT_EQ(g_CoreCamera.fHorizontalFactor, g_CoreView.fGlobalPerspective[0]);
    EXPECT_EQ(g_CoreCamera.fVerticalFactor, g_CoreView.fGlobalPerspective[1]);
    // The core camera's screen size is filled in by hand, as UpdateCameraProjectionConstants works
    // from these globals together with the two factors.
    g_CoreCamera.iScreenWidth = 640;
    g_CoreCamera.iScreenHeight = 480;
    UpdateCameraProjectionConstants();
    // Both scales come out equal, which means square pixels: 640 * 160 / 320 = 320 and 480 *
    // 213.3333 / 320 = 320.
    EXPECT_EQ(g_CoreCamera.iScaleX, 320);
    EXPECT_EQ(g_CoreCamera.iScaleY, 320);
}

TEST_F(RendererTest, FovCompletionFollowsTheAspectRatioOfTheViewport)
{
    // One view size, the two angles as given, and the two angles expected after completion.
    struct Case
    {
        int viewWidth, viewHeight;
        float h, v;
        float finalH, finalV;
    };
    // 4:3 and 3:4 views; a zero vertical angle: the given one applies to the longer side; a zero
    // horizontal angle: to the shorter side.
    const Case cases[] = {
        {640, 480, 90, 0, 90, 73.7398f},  {640, 480, 0, 90, 106.2602f, 90}, {360, 480, 90, 0, 73.7398f, 90},
        {360, 480, 0, 90, 90, 106.2602f}, {640, 480, 60, 50, 60, 50},
    };
    // Setting the viewport runs the completion with the angles stored just before, so each case
    // needs both calls in this order.
    for (const Case& c : cases)
    {
        // For 360 x 480 with 90 and 0, the 90 goes to the longer, vertical side and the horizontal
        // angle becomes 2 * atan(360 / 480) = 73.7398. With 0 and 90 it goes to the shorter side
        // and the vertical angle becomes 2 * atan(480 / 360) = 106.2602. Two nonzero angles, such
        // as 60 and 50, stay as they are.
        R().SetFOV(c.h, c.v);
        ASSERT_TRUE(R().SetViewport(0, 0, c.viewWidth, c.viewHeight));
        float h = 0, v = 0;
        R().GetFOV(h, v);
        // The angles given must survive completion unchanged. If the derived angle overwrote the
        // zero, the next viewport change would no longer derive anything.
        EXPECT_FLOAT_EQ(h, c.h);
        EXPECT_FLOAT_EQ(v, c.v);
        R().GetFinalFOV(h, v);
        EXPECT_NEAR(h, c.finalH, 1e-3f) << c.viewWidth << " " << c.h << " " << c.v;
        EXPECT_NEAR(v, c.finalV, 1e-3f) << c.viewWidth << " " << c.h << " " << c.v;
        // The core's perspective values are made from the completed angles, not from the given
        // ones; a zero angle would have no finite perspective.
        EXPECT_NEAR(g_CoreView.fGlobalPerspective[0], QelRenderer_cl::AngleXToPerspective(c.finalH), 1e-2f);
        EXPECT_NEAR(g_CoreView.fGlobalPerspective[1], QelRenderer_cl::AngleXToPerspective(c.finalV), 1e-2f);
    }
    // The completion runs again with the stored angles whenever the screen viewport is set.
    R().SetFOV(90, 0);
    // The view is now 240 wide and 480 high, with no new SetFOV for this size. The stored 90 goes
    // to the longer, vertical side.
    SetScreenViewport(640, 480, 240, 480, 0, 0);
    float h = 0, v = 0;
    R().GetFinalFOV(h, v);
    // Half of the vertical angle has tangent 1 and the width is half the height, so the horizontal
    // angle is 2 * atan(0.5), about 53.13 degrees.
    EXPECT_NEAR(h, 2.0f * std::atan(0.5f) * 180.0f / 3.1415927f, 1e-3f);
    EXPECT_FLOAT_EQ(v, 90.0f);
}

TEST_F(RendererTest, PerspectiveAndAnglesConvert)
{
    float x = 0, y = 0;
    // The last argument is width divided by height. Perspective 160 gives 90 degrees, and dividing
    // the tangent 1 by 1.3333 gives 0.75 and thus 73.7398 degrees.
    QelRenderer_cl::PerspectiveToAngles(160, x, y, 1.3333334f);
    EXPECT_NEAR(x, 90.0f, 1e-4f);
    EXPECT_NEAR(y, 73.7398f, 1e-3f);
    EXPECT_NEAR(QelRenderer_cl::AngleXToPerspective(90), 160.0f, 1e-3f);
    // Half of 60 degrees is pi / 6, so the expected value is 160 / tan(30 degrees), about 277.13.
    // A narrower angle gives a larger perspective.
    EXPECT_NEAR(QelRenderer_cl::AngleXToPerspective(60), 160.0f / std::tan(3.1415927f / 6.0f), 1e-3f);

    // SetPerspective(160): 90 degrees horizontally, the vertical angle from the aspect.
    R().SetFOV(60, 60);
    // The angles were both 60 before this, so the vertical zero read further down can only come
    // from SetPerspective. A value of 100 goes first, so that the later 160 is a real change in
    // the record.
    R().SetPerspective(100);
    EXPECT_EQ(Quelta::Config.perspective, 100);
    EXPECT_EQ(R().GetPerspective(), 100);
    R().SetPerspective(160);
    float h = 0, v = 0;
    // Read from the main context and then through the renderer: both must report the same pair,
    // with the vertical angle left at 0 to be derived.
    Main()->GetFOV(h, v);
    EXPECT_NEAR(h, 90.0f, 1e-4f);
    EXPECT_FLOAT_EQ(v, 0.0f);
    R().GetFOV(h, v);
    EXPECT_NEAR(h, 90.0f, 1e-4f);
    EXPECT_FLOAT_EQ(v, 0.0f);
    EXPECT_EQ(Quelta::Config.perspective, 160);
}

TEST_F(RendererTest, ClipDistancesReachTheCoreByTheRenderDepthRule)
{
    R().SetNearPlane(10.0f);
    EXPECT_FLOAT_EQ(R().GetNearPlane(), 10.0f);
    EXPECT_FLOAT_EQ(g_CoreView.fNearClip, 10.0f);
    // Moving the near plane leaves the far distance alone; 32000 is the depth in force since the
    // start.
    EXPECT_EQ(g_CoreView.iRenderDepth, 32000);

    // The flag is cleared by hand before each call whose effect on it is checked, as the setters
    // only raise it.
    g_CoreView.bRenderDepthChanged = 0;
    R().SetRenderDepth(50000);
    // The far plane and the render depth are one value: setting the depth moves the far plane, and
    // the near plane keeps its 10.
    EXPECT_FLOAT_EQ(R().GetFarPlane(), 50000.0f);
    EXPECT_FLOAT_EQ(R().GetNearPlane(), 10.0f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 50000);
    EXPECT_EQ(Quelta::Config.renderDepth, 50000);
    EXPECT_EQ(g_CoreView.bRenderDepthChanged, 1);
    // The same depth again changes nothing.
    g_CoreView.bRenderDepthChanged = 0;
    // The fraction is cut off before the comparison, so 50000.7 counts as the current 50000 and
    // the change flag stays down. Rounding would give 50001 and raise it.
    R().SetFarPlane(50000.7f);
    EXPECT_EQ(g_CoreView.bRenderDepthChanged, 0);

    // Above the limit: clamped with the warning.
    R().SetRenderDepth(200000000);
    EXPECT_EQ(g_CoreView.iRenderDepth, 160000000);
    // The record gets the clamped value too, so core and record agree after an excessive request.
    EXPECT_EQ(Quelta::Config.renderDepth, 160000000);
    EXPECT_TRUE(
        m_Capture.Contains(kWarning, "Tried to set RenderDepth beyond limit! Clamped to 160000000 units!"));
}

TEST_F(RendererTest, AFarPlaneBeyondTheIntegerRangeSaturatesToTheLimit)
{
    R().SetRenderDepth(40000);
    // A known, ordinary depth first. Otherwise a limit value left in the core could make the
    // checks below pass without the call.
    ASSERT_EQ(g_CoreView.iRenderDepth, 40000);
    // Drops earlier messages, so the warning found below belongs to the call under test.
    m_Capture.Clear();
    // 1e12 does not fit a 32-bit integer, and converting such a float is undefined in C++. The
    // limit therefore has to apply before the conversion, not to its result.
    Main()->SetClipPlanes(5.0f, 1e12f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 160000000);
    EXPECT_EQ(Quelta::Config.renderDepth, 160000000);
    EXPECT_TRUE(m_Capture.Contains(kWarning, "Tried to set RenderDepth beyond limit!"));
    // 3e9 is above the largest signed 32-bit value, 2147483647, but would still fit an unsigned
    // one, so it covers a second way to get the conversion wrong.
    R().SetFarPlane(3e9f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 160000000);
}

TEST_F(RendererTest, ReverseCullModeIsTheMainContextsFlagAndReachesTheCore)
{
    // The flags in force before, so the checks prove that only bit 0x200 changes and all the
    // others are kept.
    const int flags = Main()->GetRenderFlags();
    R().SetReverseCullMode(1);
    EXPECT_EQ(Main()->GetRenderFlags(), flags | 0x200);
    // The getter returns the masked bit itself, 0x200, not 1. Callers may test it for nonzero but
    // must not compare it with 1, while the core value below is a plain 0 or 1.
    EXPECT_EQ(R().GetReverseCullMode(), 0x200);
    EXPECT_TRUE(g_bReverseCulling);
    EXPECT_EQ(g_CoreView.bReverseCull, 1);
    R().SetReverseCullMode(0);
    EXPECT_EQ(Main()->GetRenderFlags(), flags & ~0x200);
    EXPECT_EQ(R().GetReverseCullMode(), 0);
    EXPECT_FALSE(g_bReverseCulling);
    EXPECT_EQ(g_CoreView.bReverseCull, 0);
}

// The record bytes at a QelConfig3_t offset.
std::vector<uint8_t> RecordBytes(int offset, int size)
{
    // Looks at the global record as plain bytes, so the tests pin the layout independently of
    // member names. Nothing is checked here: offset plus size must stay inside the record.
    const uint8_t* record = reinterpret_cast<const uint8_t*>(&Quelta::Config);
    return std::vector<uint8_t>(record + offset, record + offset + size);
}
template <class T>
std::vector<uint8_t> Bytes(T value)
{
    std::vector<uint8_t> out(sizeof(T));
    // Copies the value's memory as it is, so the bytes have the machine's own order, the same as
    // in the record they are compared with.
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// One expected stretch of the record: where it starts and the exact bytes it must hold. The length
// of the vector decides how much is compared.
struct RecordValue
{
    int offset;
    std::vector<uint8_t> bytes;
};
// The three helpers differ in type and so in width: four bytes for an integer or a float, two for
// a 16-bit value.
RecordValue I32(int offset, int32_t value)
{
    return {offset, Bytes(value)};
}
// Two bytes only. The lens flare row checks offsets 328 and 330, which lie next to each other, so
// a four-byte comparison at 328 would also take in the neighbour.
RecordValue I16(int offset, int16_t value)
{
    return {offset, Bytes(value)};
}
RecordValue F32(int offset, float value)
{
    return {offset, Bytes(value)};
}

// One line of the table below. The setter and the core check are functions so that they run when
// the loop reaches the row, not when the table is built.
struct SetterRow
{
    const char* name;
    std::function<void()> set;
    // May be empty for a setter that has no place in the record, as with
    // SetHeightfieldForceFixStepTesselation. Then only the core check counts.
    std::vector<RecordValue> record;
    std::function<bool()> core;
};

// The rows run on one engine and build on each other, so a new row belongs where the values it
// relies on are already set, and a moved row may break one further down.
TEST_F(RendererTest, EachConfigurationBackedSetterWritesItsRecordBytesAndItsCoreValue)
{
    QelRenderer_cl& r = R();
    // The lambdas capture this and the renderer by reference. That holds because the table is used
    // up inside this function.
    RendererCoreState& c = g_RendererCore;
    // Rows on texture compression expect different values depending on the extension table.
    // Without S3TC the core stays uncompressed and the dependent switch goes into the record as 0
    // even when asked for.
    const bool s3tc = GLExtensions.texture_compression_s3tc != 0;
    // Record and core often differ on purpose. SetHardwareLineMode(5) records 5 while the core
    // stays 0; an intensity of 0.5 becomes the factor 1 / 0.5 = 2 in the core, and -3 becomes 0 in
    // both. SetSurfaceManipulations records 100 twice but hands 5 and 6 to the core, and the
    // one-argument row after it still finds the 5. The "SetCoronas off" row likewise finds the
    // scale 128 from the row before it.
    const std::vector<SetterRow> rows = {
        {"SetVisibility",
         [&] { r.SetVisibility(QEL_CFG_ON); },
         {I32(100, 1)},
         [&] { return c.bVisibility == 1 && r.GetVisibility() == QEL_CFG_ON; }},
        {"area splitting",
         [&] { r.ApplyVisibilityConfig(0, 500, 300); },
         {I32(104, 0), I32(108, 500), I32(112, 300)},
         [&] { return c.iVisAreaSplit[0] == 0 && c.iVisAreaSplit[1] == 500 && c.iVisAreaSplit[2] == 300; }},
        {"SetOctreeLeafSize",
         [&] { r.SetOctreeLeafSize(2048); },
         {I32(120, 2048)},
         [&] { return c.iOctreeLeafSize == 2048; }},
        {"SetSortTranslucentPrimitives",
         [&] { r.SetSortTranslucentPrimitives(QEL_CFG_OFF); },
         {I32(40, 0)},
         [&] { return c.bSortTranslucent == 0; }},
        {"SetPortalCullingAccuracy",
         [&] { r.SetPortalCullingAccuracy(QEL_D5_MEDIUM); },
         {I32(116, 2)},
         [&] { return c.iPortalCullingAccuracy == 2; }},
        {"SetObjectLevelOfDetail",
         [&] { r.SetObjectLevelOfDetail(QEL_D5_LOW); },
         {I32(64, 1)},
         [&] { return c.fObjectLODFactor == 1.5f; }},
        {"SetTextureDetail",
         [&] { r.SetTextureDetail(QEL_TEXDETAIL_LOW); },
         {I32(60, 0)},
         [&] { return c.iTextureDetail == 0 && g_TextureManager.GetTextureDetail() == 2; }},
        {"SetShadows",
         [&] { r.SetShadows(QEL_CFG_OFF, QEL_CFG_ON); },
         {I32(176, 0), I32(180, 1)},
         [&] { return r.GetEntitiesCastShadows() == 0 && r.GetWorldCastsShadows() == 1; }},
        {"shadow settings",
         [&] { r.ApplyShadowConfig(QEL_CFG_ON, QEL_CFG_OFF, 7, 900, QEL_D5_LOW); },
         {I32(176, 1), I32(180, 0), I32(196, 7), I32(200, 900), I32(204, 1)},
         [&] { return c.iMaxShadowDistance == 900 && c.iModelShadowLOD == 1 && c.bWorldCastsShadows == 0; }},
        {"SetMaxShadowDistance",
         [&] { r.SetMaxShadowDistance(1000); },
         {I32(200, 1000)},
         [&] { return c.iMaxShadowDistance == 1000; }},
        {"shadow receivers",
         [&] { r.ApplyConfigSwitchPair(QEL_CFG_ON, QEL_CFG_OFF); },
         {I32(188, 1), I32(184, 0)},
         [&] { return r.GetShadowsOnWorldEnabled() == 2 && r.GetShadowsOnEntitiesEnabled() == 0; }},
        {"shadow texture values",
         [&] { r.ApplyShadowExtraConfig(3, 77); },
         {I32(220, 3), I32(224, 77)},
         [&] { return c.iShadowExtraValue == 77; }},
        {"SetAllowModelSelfShadowing",
         [&] { r.SetAllowModelSelfShadowing(QEL_CFG_OFF); },
         {I32(192, 0)},
         [&] { return r.GetAllowModelSelfShadowing() == QEL_CFG_OFF; }},
        {"SetShowShadowSilhouettes",
         [&] { r.SetShowShadowSilhouettes(QEL_CFG_ON); },
         {I32(236, 1)},
         [&] { return (c.iShadowDebugFlags & 0x80) != 0; }},
        {"SetStencilShadowBufferSizes",
         [&] { r.SetStencilShadowBufferSizes(11, 22); },
         {I32(264, 11), I32(268, 22)},
         [&] { return c.iStencilShadowBufferSizes[0] == 11 && c.iStencilShadowBufferSizes[1] == 22; }},
        {"SetHardwareStencilBuffer",
         [&] { r.SetHardwareStencilBuffer(QEL_CFG_OFF); },
         {I32(344, 0)},
         [&] { return c.bStencilBuffer == 0; }},
        {"SetAnimInterpolation",
         [&] { r.SetAnimInterpolation(QEL_CFG_OFF, QEL_CFG_ON); },
         {I32(48, 0), I32(52, 1)},
         [&] { return c.bAnimInterpolation[0] == 0 && c.bAnimInterpolation[1] == 1; }},
        {"SetVideoWait",
         [&] { r.SetVideoWait(QEL_CFG_ON, QEL_CFG_OFF); },
         {I32(428, 1), I32(432, 0)},
         [&] { return c.bVerticalSync == 1 && c.bFinishAfterSetup == 0; }},
        {"SetProceduralTextures",
         [&] { r.SetProceduralTextures(QEL_CFG_OFF); },
         {I32(448, 0)},
         [&] { return c.bProceduralTextures == 0; }},
        {"SetHeightfields",
         [&] { r.SetHeightfields(QEL_CFG_OFF, QEL_CFG_OFF, QEL_D5_LOW, QEL_D5_MEDIUM); },
         {I32(156, 0), I32(160, 0), I32(164, 1), I32(168, 2)},
         [&] {
             // Two switches and two detail levels go in. The levels arrive as numbers, low as 1
             // and medium as 2, in the same form as in the record.
             return c.bHeightfields == 0 && c.iHeightfieldDetail == 1 && c.iHeightfieldCollisionAccuracy == 2;
         }},
        {"SetHeightfieldForceFixStepTesselation",
         [&] { r.SetHeightfieldForceFixStepTesselation(QEL_CFG_ON); },
         {},
         [&] { return g_RendererSettings.bHeightfieldForceFixStepTesselation == 1; }},
        {"tessellation cache size",
         [&] { r.ApplyConfigValue(4096); },
         {I32(84, 4096)},
         [&] { return TesselationCacheBudget == 4096u; }},
        {"render cache sizes",
         [&] { r.ApplyConfigValuePair(0x2000, QEL_CFG_ON); },
         {I32(92, 0x2000), I32(96, 1)},
         [&] { return c.bRenderCacheSwitch == 1; }},
        {"SetCurvedSurfaces",
         [&] { r.SetCurvedSurfaces(QEL_CFG_OFF, QEL_D5_VERYHIGH, QEL_D3_MEDIUM, QEL_CFG_ON, QEL_D3_LOW); },
         {I32(136, 0), I32(140, 4), I32(144, 1), I32(148, 1), I32(152, 0)},
         [&]
         { return c.bCurvedSurfaces == 0 && CurvedSurfaceDetailLevel == 4 && CurveCollisionAccuracy == 0; }},
        {"SetSpecularity",
         [&] { r.SetSpecularity(QEL_CFG_OFF, QEL_D3_LOW, 7); },
         {I32(244, 0), I16(248, 7)},
         [&] { return c.bSpecularity == 0 && c.iSpecularityDetail == 3; }},
        {"SetBumpmap", [&] { r.SetBumpmap(QEL_CFG_OFF); }, {I32(256, 0)}, [&] { return c.bBumpmap == 0; }},
        {"SetPerformSpecularPassForStaticLights",
         [&] { r.SetPerformSpecularPassForStaticLights(QEL_CFG_ON); },
         {I32(252, 1)},
         [&] { return c.bSpecularPassForStaticLights == 1; }},
        {"SetCollapsedGLLighting",
         [&] { r.SetCollapsedGLLighting(QEL_CFG_ON, QEL_CFG_OFF); },
         {I32(420, 1), I32(424, 0)},
         [&] { return r.GetCollapsedGLLightingOnModels() == 1 && r.GetCollapsedGLLightingOnWorld() == 0; }},
        {"SetPerPixelLighting",
         [&] { r.SetPerPixelLighting(QEL_CFG_OFF, QEL_CFG_ON); },
         {I32(272, 1), I32(276, 0)},
         [&] { return c.bPerPixelLighting[0] == 1 && c.bPerPixelLighting[1] == 0; }},
        {"SetGlobalHWLightIntensityAdjustment",
         [&] { r.SetGlobalHWLightIntensityAdjustment(0.5f); },
         {F32(240, 0.5f)},
         [&] { return c.fHWLightIntensityFactor == 2.0f; }},
        {"SetGlobalHWLightIntensityAdjustment negative",
         [&] { r.SetGlobalHWLightIntensityAdjustment(-3.0f); },
         {F32(240, 0.0f)},
         [&] { return c.fHWLightIntensityFactor == 0.0f; }},
        {"SetModelSortingCriterion",
         [&] { r.SetModelSortingCriterion(3); },
         {I32(44, 3)},
         [&] { return c.iModelSortingCriterion == 3; }},
        {"SetDepthOffsetEpsilon",
         [&] { r.SetDepthOffsetEpsilon(0.01f); },
         {F32(376, 0.01f)},
         [&] { return c.fDepthOffsetEpsilon == 0.01f; }},
        {"SetCheckForGLErrors",
         [&] { r.SetCheckForGLErrors(QEL_CFG_OFF); },
         {I32(392, 0)},
         [&] { return c.bCheckGLErrors == 0; }},
        {"switch before the GL error check",
         [&] { r.ApplyConfigSwitch(QEL_CFG_OFF); },
         {I32(388, 0)},
         [&] { return c.bConfigSwitch == 0; }},
        {"SetHardwareLineMode stores other values only",
         [&] { r.SetHardwareLineMode(QEL_CFG_OnOff(5)); },
         {I32(360, 5)},
         [&] { return c.bHardwareLineMode == 0; }},
        {"SetHardwareMipmapping",
         [&] { r.SetHardwareMipmapping(QEL_CFG_OFF); },
         {I32(340, 0)},
         [&] { return c.bHardwareMipmapsDisabled == 1 && g_TextureManager.m_iHardwareMipmapsDisabled == 1; }},
        {"SetHardware_useTextureCompression",
         [&] { r.SetHardware_useTextureCompression(QEL_CFG_ON); },
         {I32(332, 1)},
         [&] { return g_TextureManager.GetCompressionMode() == (s3tc ? 2 : 0); }},
        {"SetHardware_useTextureCompression off",
         [&] { r.SetHardware_useTextureCompression(QEL_CFG_OFF); },
         {I32(332, 0)},
         [&] { return g_TextureManager.GetCompressionMode() == 0; }},
        {"texture compression switch",
         [&] { r.ApplyTextureCompressionConfig(QEL_CFG_ON); },
         {I32(332, 1)},
         [&] { return c.bTextureCompression == (s3tc ? 1 : 0); }},
        {"compression-dependent switch",
         [&] { r.ApplyCompressionDependentSwitch(QEL_CFG_ON); },
         {I32(336, s3tc ? 1 : 0)},
         [&] { return c.bCompressionDependentSwitch == (s3tc ? 1 : 0); }},
        {"SetHardware_useBumpmapCompression",
         [&] { r.SetHardware_useBumpmapCompression(QEL_CFG_ON); },
         {I32(500, 1)},
         [&] { return c.bBumpmapCompression == 1; }},
        {"SetFastGeomMemory after the video mode",
         [&] { r.SetFastGeomMemory(QEL_CFG_OFF, QEL_CFG_FastGeomMemType(2), 100); },
         {I32(364, 1), I32(368, 4), I32(372, 0x800000)},
         [&] { return c.bFastGeomMemory == 1 && c.iFastGeomMemSize == 0x800000; }},
        {"SetGlobalMaxSizes",
         [&] { r.SetGlobalMaxSizes(1, 2, 3, 4, 5); },
         {I32(464, 1), I32(468, 100), I32(472, 2), I32(476, 3), I32(480, 4), I32(484, 5)},
         [&] { return c.iMaxSizes[0] == 1 && c.iMaxSizes[3] == 4 && c.iMaxSizes[4] == 5; }},
        {"SetInaccurateLighting",
         [&] { r.SetInaccurateLighting(QEL_CFG_ON); },
         {I32(504, 1)},
         [&] { return c.bInaccurateLighting == 1 && g_RendererSettings.bInaccurateLightingSecond == 1; }},
        {"SetPatchTesselationScheme 1",
         [&] { r.SetPatchTesselationScheme(QEL_CFG_PatchTesselationScheme(1)); },
         {I32(492, 1)},
         [&] { return c.iPatchTesselationScheme == 1; }},
        {"SetPatchTesselationScheme 2",
         [&] { r.SetPatchTesselationScheme(QEL_CFG_PatchTesselationScheme(2)); },
         {I32(492, 2)},
         [&] { return c.iPatchTesselationScheme == 0; }},
        {"SetAllowModelsHWLightingFallback",
         [&] { r.SetAllowModelsHWLightingFallback(QEL_CFG_OFF); },
         {I32(496, 0)},
         [&] { return c.bHWLightingFallback == 0; }},
        {"SetScreenBlanking",
         [&] { r.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(1, 2, 3, 4)); },
         {I32(28, 1), I32(32, 1), {36, {1, 2, 3}}},
         [&]
         { return c.eClearScreenMode == QEL_CLEARSCREEN_COLOR && c.blankingColor == VColorRef(1, 2, 3); }},
        {"SetSurfaceManipulations",
         [&] { r.SetSurfaceManipulations(QEL_CFG_OFF, 5, 6); },
         {I32(124, 0), I32(128, 100), I32(132, 100)},
         [&] { return c.bSurfaceManipulations == 0 && c.iSurfaceManipulationValues[1] == 6; }},
        {"SetSurfaceManipulations switch only",
         [&] { r.SetSurfaceManipulations(QEL_CFG_OFF); },
         {I32(124, 0)},
         [&] { return c.bSurfaceManipulations == 0 && c.iSurfaceManipulationValues[0] == 5; }},
        {"SetLightingMode",
         [&] { EXPECT_EQ(r.SetLightingMode(QEL_LIGHTINGMODE_DEFAULT), 1); },
         {I32(172, 0)},
         [&] { return r.GetActiveLightingMode() == 3 && r.GetLightingMode() == 0; }},
        {"SetCoronaUseBackBufferReadBack",
         [&] { r.SetCoronaUseBackBufferReadBack(QEL_CFG_OFF); },
         {I32(296, 0)},
         [&] { return c.bCoronaReadBack == 0; }},
        {"SetCoronas",
         [&] { r.SetCoronas(QEL_CFG_ON, 9, 30, 0.5f, 3, QEL_CFG_OFF); },
         {I32(292, 1), I16(300, 30), F32(304, 0.5f), I16(308, 3), I32(312, 0)},
         [&]
         {
             // The record keeps the scale as the float 0.5, the core as a whole number in units of
             // 1/256: 0.5 * 256 = 128.
             return c.iCoronaMinIntensity == 30 && c.iCoronaScale == 128 && c.iCoronaRadius == 3 &&
                    c.bCoronaRotation == 0 && r.GetCoronas() == 1;
         }},
        {"SetCoronas off",
         [&] { r.SetCoronas(QEL_CFG_OFF); },
         {I32(292, 0)},
         [&] { return r.GetCoronas() == 0 && c.iCoronaScale == 128; }},
        {"SetLensFlares",
         [&] { r.SetLensFlares(QEL_CFG_ON, 40, 2.0f, 6, 10); },
         {I32(316, 1), I16(320, 40), F32(324, 2.0f), I16(328, 6), I16(330, 10)},
         [&]
         {
             // The same conversion as for coronas: 2.0 * 256 = 512. The count of 10 stays in the
             // record, where the one-argument call in the next row picks it up again.
             return c.iLensFlareMinIntensity == 40 && c.iLensFlareScale == 512 && c.iLensFlareRadius == 6 &&
                    c.iLensFlareCount == 10 && r.GetLensFlares() == 1;
         }},
        {"SetLensFlares from the record",
         [&] { r.SetLensFlares(QEL_CFG_OFF); },
         {I32(316, 0)},
         [&] { return r.GetLensFlares() == 0 && c.iLensFlareCount == 10; }},
    };
    for (const SetterRow& row : rows)
    {
        // The setter runs once, and then both sides are checked before the next row can change
        // them.
        row.set();
        for (const RecordValue& value : row.record)
            EXPECT_EQ(RecordBytes(value.offset, int(value.bytes.size())), value.bytes)
                << row.name << " at +" << value.offset;
        // Names the row on failure, since every row fails at this same line.
        EXPECT_TRUE(row.core()) << row.name;
    }
    // No row may warn, even where a value is altered on the way, such as the negative intensity.
    // The dump shows what was said if one does.
    EXPECT_EQ(m_Capture.Count(kWarning), 0) << m_Capture.Dump();
}

TEST_F(RendererTest, CoreOnlySettingsKeepTheirRules)
{
    QelRenderer_cl& r = R();
    RendererCoreState& c = g_RendererCore;
    // The switch can only come on where the driver has occlusion queries, so the expected value is
    // taken from the extension table.
    const int occlusion = GLExtensions.occlusion_query ? 1 : 0;
    r.SetUseHardwareOcclusion(QEL_CFG_ON);
    EXPECT_EQ(r.GetUseHardwareOcclusion(), occlusion);
    // The flag hides the switch without clearing it: the getter reports 0 while the stored value
    // still has what was set. Both have to be looked at to tell "off" from "suspended".
    r.SetUseHardwareOcclusionFlags(1);
    EXPECT_EQ(r.GetUseHardwareOcclusion(), 0);
    EXPECT_EQ(g_RendererSettings.bHardwareOcclusion[0], occlusion);
    r.SetUseHardwareOcclusion(QEL_CFG_OFF);
    EXPECT_EQ(g_RendererSettings.bHardwareOcclusion[0], 0);

    int a = -1, b = -1;
    // Any nonzero status is reduced to 1, so the 5 reads back as 1 and the 0 stays 0.
    r.SetObjectLevelOfDetailStatus(0, 5);
    r.GetObjectLevelOfDetailStatus(a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);

    // Cleared first, so that the frame number found afterwards was written by the setter.
    g_RendererSettings.iLightingChangeFrame = 0;
    r.SetModelLightingDetail(QEL_D5_HIGH);
    EXPECT_EQ(g_RendererSettings.iModelLightingDetail, 3);
    EXPECT_EQ(g_RendererSettings.iLightingChangeFrame, g_FrameState.m_iFrameCounter);

    r.SetMaxAnisotropy(4.0f);
    EXPECT_FLOAT_EQ(r.GetMaxAnisotropy(), 4.0f);
    EXPECT_FLOAT_EQ(g_TextureManager.GetMaxAnisotropy(), 4.0f);
    // The bias is limited to the range -8 to 8: 12 becomes 8 and -9 becomes -8, without a refusal.
    r.SetTextureLODBias(12.0f);
    EXPECT_FLOAT_EQ(r.GetTextureLODBias(), 8.0f);
    r.SetTextureLODBias(-9.0f);
    EXPECT_FLOAT_EQ(r.GetTextureLODBias(), -8.0f);

    // A refused size returns 0 and leaves the former one, here 4. The 6 is accepted, so a size
    // need not be a power of two, while 3 is refused and so is 16 for lens flares, which stay at
    // 8.
    EXPECT_EQ(r.SetCoronaCheckBlockSize(3), 0);
    EXPECT_EQ(r.GetCoronaCheckBlockSize(), 4);
    EXPECT_EQ(r.SetCoronaCheckBlockSize(6), 1);
    EXPECT_EQ(r.GetCoronaCheckBlockSize(), 6);
    EXPECT_EQ(r.SetLensFlareCheckBlockSize(16), 0);
    EXPECT_EQ(r.GetLensFlareCheckBlockSize(), 8);

    // Starting from -1 shows that the zeros read below were written by the getter.
    int in = -1, out = -1;
    // Times must lie between 0 and 32767, the largest signed 16-bit value. A pair with one bad
    // value is refused whole: the 5 is not kept when the -1 fails.
    EXPECT_EQ(r.SetCoronaGlowTime(-1, 5), 0);
    EXPECT_EQ(r.SetLensFlareGlowTime(10, 40000), 0);
    r.GetCoronaGlowTime(in, out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    // The upper limit itself is still valid.
    EXPECT_EQ(r.SetCoronaGlowTime(10, 32767), 1);
    r.GetCoronaGlowTime(in, out);
    EXPECT_EQ(in, 10);
    EXPECT_EQ(out, 32767);

    int on = -1;
    float start = -1, end = -1;
    // The start lies behind the end, so the call returns 0 and both distances stay 0. The switch
    // nevertheless reads as on afterwards, so the return value speaks only for the distances.
    EXPECT_EQ(r.SetCoronaFadeOutDistance(QEL_CFG_ON, 100, 50), 0);
    r.GetCoronaFadeOutDistance(on, start, end);
    EXPECT_EQ(on, 1);
    EXPECT_FLOAT_EQ(start, 0.0f);
    EXPECT_FLOAT_EQ(end, 0.0f);
    EXPECT_EQ(r.SetLensFlareFadeOutDistance(QEL_CFG_ON, 10, 20), 1);
    r.GetLensFlareFadeOutDistance(on, start, end);
    EXPECT_EQ(on, 1);
    EXPECT_FLOAT_EQ(end, 20.0f);
    // A start equal to the end is refused too, for both, and the distances before stay.
    EXPECT_EQ(r.SetLensFlareFadeOutDistance(QEL_CFG_ON, 30, 30), 0);
    r.GetLensFlareFadeOutDistance(on, start, end);
    EXPECT_FLOAT_EQ(start, 10.0f);
    EXPECT_FLOAT_EQ(end, 20.0f);
    // A valid pair first, so the refused 60 to 60 below has something to leave untouched.
    EXPECT_EQ(r.SetCoronaFadeOutDistance(QEL_CFG_ON, 40, 60), 1);
    EXPECT_EQ(r.SetCoronaFadeOutDistance(QEL_CFG_ON, 60, 60), 0);
    r.GetCoronaFadeOutDistance(on, start, end);
    EXPECT_FLOAT_EQ(start, 40.0f);
    EXPECT_FLOAT_EQ(end, 60.0f);

    EXPECT_EQ(r.EnableCoronaDistanceScale(QEL_CFG_ON), 1);
    EXPECT_EQ(r.IsCoronaDistanceScaleEnabled(), 1);
    // Any value but 1 is not taken as on here: 2 is accepted with a return value of 1, yet the
    // switch reads 0.
    EXPECT_EQ(r.EnableCoronaDistanceScale(QEL_CFG_OnOff(2)), 1);
    EXPECT_EQ(r.IsCoronaDistanceScaleEnabled(), 0);

    r.SetAmbientLightColor(VColorRef(10, 20, 30, 255));
    EXPECT_EQ(r.GetAmbientLightColor(), VColorRef(10, 20, 30, 255));
    // The ambient and the default light colour are the same value under two getters, so changing
    // one changes the other.
    EXPECT_EQ(r.GetDefaultLightColor(), VColorRef(10, 20, 30, 255));

    // 16 is taken, while 24 is ignored without a message and leaves the 16 in place.
    r.SetInternalTextureColorBits(16);
    r.SetInternalTextureColorBits(24);
    EXPECT_EQ(g_TextureManager.GetInternalColorBits(), 16);

    // Limited to the range 0 to 1 at both ends: 2 becomes 1 and -1 becomes 0.
    r.SetPixelLightingAttenuationBias(2.0f);
    EXPECT_FLOAT_EQ(r.GetPixelLightingAttenuationBias(), 1.0f);
    r.SetPixelLightingAttenuationBias(-1.0f);
    EXPECT_FLOAT_EQ(r.GetPixelLightingAttenuationBias(), 0.0f);

    // These two switches treat odd values differently. A 2 reads back as 0 here, whereas the 7
    // given to the texel shift below reads back as 1.
    r.SetAccurateFakeShadows(2);
    EXPECT_EQ(r.GetAccurateFakeShadows(), 0);
    r.SetUseOpenGLTexelShift(7);
    EXPECT_EQ(r.GetUseOpenGLTexelShift(), 1);

    r.SetCacheTimeoutFrames(10);
    EXPECT_EQ(r.GetCacheTimeoutFrames(), 10u);
    // Too small a timeout is refused and the 10 stays.
    r.SetCacheTimeoutFrames(1);
    EXPECT_EQ(r.GetCacheTimeoutFrames(), 10u);
    // Tells the fixture that one assertion belongs to this test, so that it does not count as a
    // failure.
    m_iExpectedAsserts = 1;

    r.SetHardware_useLighting(QEL_CFG_ON);
    EXPECT_TRUE(m_Capture.Contains(kWarning, "SetHardware_useLighting is no longer supported."));

    // Goes straight to OpenGL, so the result is read back from there and not from a renderer
    // variable.
    r.SetPolygonZOffset(1.0f, 2.0f);
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_FLOAT_EQ(factor, 1.0f);
    EXPECT_FLOAT_EQ(units, 2.0f);
    // Values this close to zero count as no offset, and the polygon offset is switched off rather
    // than set to a tiny amount.
    r.SetPolygonZOffset(0.00005f, 0.0f);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    (void)c;
}

TEST_F(RendererTest, UnknownAndUnsupportedLightingModesWarnAndKeepTheActiveMode)
{
    // A mode the core does not know is refused before it: a warning, no assertion, nothing stored.
    const QEL_CFG_LightingMode before = Quelta::Config.lightingMode;
    // 11 is 3 with bit 8 added, so dropping that bit still leaves an unknown mode. -1 covers a
    // value below the range.
    for (const int unknown : {3, 5, 11, -1})
    {
        EXPECT_EQ(R().SetLightingMode(QEL_CFG_LightingMode(unknown)), 0) << unknown;
        // The message carries the mode as it was given, so each of the four refusals is found
        // separately.
        EXPECT_TRUE(m_Capture.Contains(kWarning, "Unknown lighting mode " + std::to_string(unknown)));
    }
    EXPECT_EQ(Quelta::Config.lightingMode, before);
    // After four refusals the active mode is still 3, the one in force before the loop.
    EXPECT_EQ(R().GetActiveLightingMode(), 3);
    // Known modes may still be missing on this driver. Mode 4 and mode 2 need the texture combine
    // extension, and the expectations below follow it.
    const int expected = GLExtensions.texture_env_combine ? 1 : 0;
    EXPECT_EQ(R().SetLightingMode(QEL_CFG_LightingMode(4)), expected);
    // The number asked for and the active one are different scales: mode 4 makes 7 active and mode
    // 2 makes 6. A refused mode leaves 3.
    EXPECT_EQ(R().GetActiveLightingMode(), expected ? 7 : 3);
    // Bit 8 is ignored: 10 is mode 2.
    EXPECT_EQ(R().SetLightingMode(QEL_CFG_LightingMode(10)), expected);
    EXPECT_EQ(R().GetActiveLightingMode(), expected ? 6 : 3);
    // Only a driver without the extension gives this warning, so on others there is nothing to
    // look for.
    if (!expected)
    {
        EXPECT_TRUE(m_Capture.Contains(kWarning, "Lighting mode is not supported"));
    }
}

TEST_F(RendererTest, TheRecordsCompressionSwitchesFollowTheExtensionTable)
{
    // The start applied the record before the video mode and again once the table was filled.
    const uint8_t s3tc = GLExtensions.texture_compression_s3tc;
    EXPECT_EQ(g_RendererCore.bTextureCompression, s3tc);
    // The record keeps what was asked for even when the core could not turn it on.
    EXPECT_EQ(Quelta::Config.useTextureCompression, QEL_CFG_ON);

    // Switched on in the record first, so that forcing it off further down is a visible change.
    Quelta::Config.compressionDependentSwitch = QEL_CFG_ON;
    GLExtensions.texture_compression_s3tc = 1;
    // The extension table was changed by hand just before, so both branches are tested whatever
    // the driver offers. The function reads the record and the table and sets the core switches
    // again.
    ReapplyTextureCompressionSwitches();
    EXPECT_EQ(g_RendererCore.bTextureCompression, 1);
    EXPECT_EQ(g_RendererCore.bCompressionDependentSwitch, 1);
    EXPECT_EQ(Quelta::Config.compressionDependentSwitch, QEL_CFG_ON);
    // Without S3TC: the core switch is off, the dependent switch forced off in core and record.
    GLExtensions.texture_compression_s3tc = 0;
    ReapplyTextureCompressionSwitches();
    EXPECT_EQ(g_RendererCore.bTextureCompression, 0);
    // The two switches are not handled alike: the main one stays on in the record, the dependent
    // one is overwritten there. If the extension came back, a further call would restore only the
    // main one.
    EXPECT_EQ(Quelta::Config.useTextureCompression, QEL_CFG_ON);
    EXPECT_EQ(g_RendererCore.bCompressionDependentSwitch, 0);
    EXPECT_EQ(Quelta::Config.compressionDependentSwitch, QEL_CFG_OFF);
    // The table is global, so the driver's real value goes back in before anything else reads it.
    GLExtensions.texture_compression_s3tc = s3tc;
}

TEST_F(RendererTest, FiveArgumentLensFlaresKeepAtMost63Flares)
{
    // 100 flares are cut to 63 with a warning, and the rest of the call still takes effect.
    R().SetLensFlares(QEL_CFG_ON, 20, 1.4f, 4, 100);
    EXPECT_EQ(g_RendererCore.iLensFlareCount, 63);
    // The record must get 63 and not 100, because the one-argument form reads the count from there
    // and treats more than 63 as fatal.
    EXPECT_EQ(Quelta::Config.lensFlareShort3, 63);
    EXPECT_TRUE(m_Capture.Contains(kWarning, "Too many flares defined"));
    // 63 is the highest count allowed and passes unchanged.
    R().SetLensFlares(QEL_CFG_ON, 20, 1.4f, 4, 63);
    EXPECT_EQ(g_RendererCore.iLensFlareCount, 63);
}

TEST_F(RendererTest, OneArgumentLensFlaresWithTooManyFlaresInTheRecordIsFatal)
{
    // Written straight into the record, past the setter that would have cut it. 64 is the first
    // count above the limit.
    Quelta::Config.lensFlareShort3 = 64;
    R().SetLensFlares(QEL_CFG_ON);
    EXPECT_TRUE(m_Capture.Contains(kFatal, "Too many flares defined!"));
    // A valid count again, so that a later one-argument call does not raise the fatal error a
    // second time.
    Quelta::Config.lensFlareShort3 = 8;
}

// Adds two small textures and a destination for each. Everything that refers to them has to be
// released before the base fixture shuts the engine down.
class RenderToTextureTest : public RendererTest
{
protected:
    void SetUp() override
    {
        // The base comes first, as the textures need a running engine and its texture manager.
        RendererTest::SetUp();
        for (int i = 0; i < 2; ++i)
        {
            // Wider than high, 64 x 32, so a mix-up of width and height shows. The names turn up
            // in the warnings some tests look for.
            m_spTextures[i] = g_TextureManager.CreateEmpty2DTexture(i ? "rtt1" : "rtt0", 64, 32);
            m_Dest[i].pTexture = m_spTextures[i];
            // Visible after the last job run.
            m_spTextures[i]->SetTextureVisible(g_FrameState.m_iRenderToTextureQueueFrame + 1);
        }
    }
    void TearDown() override
    {
        // Waiting jobs hold references to the textures, so they go first; a failed test may have
        // left some.
        FreeRenderToTextureJobs();
        // Making a texture a render target leaves an OpenGL name on a texture that counts as
        // unloaded, which nothing deletes; the test lets go of it itself.
        for (VTextureObjectPtr& texture : m_spTextures)
            if (texture->m_handle)
            {
                // Unbinding comes while the handle still names the texture. Once the name is
                // deleted, OpenGL may give it to another texture.
                g_TextureManager.UnbindFromAllUnits(texture);
                glDeleteTextures(1, &texture->m_handle);
                // A stale handle could later address a different texture that received the same
                // name, so it is cleared at once.
                texture->m_handle = 0;
            }
        // Drops the test's own references while the engine is still up.
        m_spTextures[0] = m_spTextures[1] = nullptr;
        RendererTest::TearDown();
    }
    VTextureObjectPtr m_spTextures[2];
    QelTextureManipulationData_t m_Dest[2];
    // Horizontal and vertical angle in the renderer's usual form, with the 0 left to be derived.
    const float m_Fov[2] = {90.0f, 0.0f};
};

TEST_F(RenderToTextureTest, JobsTakeOneSlotPerTargetAndRunAtTheNextSceneRendering)
{
    QelRenderer_cl& r = R();
    const QelMatrix3x3_cl rotation;
    const QelVector_cl position(1, 2, 3);
    RenderToTextureJobs_t& jobs = g_RenderToTextureJobs;

    // A destination without a texture is refused and leaves no job.
    QelTextureManipulationData_t none;
    EXPECT_EQ(r.RenderToTexture(none, position, rotation, m_Fov, 5, 100, 0), 0);
    QelTextureManipulationData_t byHost = m_Dest[0];
    byHost.eUpdateMode = QEL_PROCTEX_UPDATE_BYHOST;
    EXPECT_EQ(r.RenderToTexture(byHost, position, rotation, m_Fov, 5, 100, 0), 0);
    // Visible exactly at the frame of the last run is not enough: the texture must have been seen
    // after it. SetUp marks it one frame later for that reason.
    m_spTextures[1]->SetTextureVisible(g_FrameState.m_iRenderToTextureQueueFrame);
    EXPECT_EQ(r.RenderToTexture(m_Dest[1], position, rotation, m_Fov, 5, 100, 0), 0);
    // Made from the texture just marked as not seen. The query mode further down gets a job for it
    // all the same, so this mode skips the visibility check.
    QelTextureManipulationData_t query = m_Dest[1];
    query.eUpdateMode = QEL_PROCTEX_UPDATE_QUERY;
    // None of the three refusals may leave a half-filled slot behind.
    EXPECT_EQ(jobs.iCount, 0);

    // Culling is switched on only around the scheduling, to show that a job keeps the state of
    // that moment and not the one in force when it runs.
    r.SetReverseCullMode(1);
    EXPECT_EQ(r.RenderToTexture(m_Dest[0], position, rotation, m_Fov, 50, 20, 0), 1);
    r.SetReverseCullMode(0);
    ASSERT_EQ(jobs.iCount, 1);
    EXPECT_EQ(jobs.pJobs[0]->spTexture.Get(), m_spTextures[0].Get());
    EXPECT_FLOAT_EQ(jobs.pJobs[0]->fNearClip, 50.0f);
    // The far distance 20 lies in front of the near one at 50, so it is moved to near + 1 = 51 to
    // keep the range from being empty.
    EXPECT_FLOAT_EQ(jobs.pJobs[0]->fFarClip, 51.0f);
    EXPECT_EQ(jobs.pJobs[0]->bReverseCull, 1);
    EXPECT_EQ(jobs.pJobs[0]->vPosition.y, 2.0f);
    // The same texture again reuses its slot; another texture and a context take new ones.
    EXPECT_EQ(r.RenderToTexture(m_Dest[0], position, rotation, m_Fov, 5, 100, 0), 1);
    EXPECT_EQ(jobs.iCount, 1);
    // The second request rewrites the whole slot, including the culling state, which is off by
    // now.
    EXPECT_EQ(jobs.pJobs[0]->bReverseCull, 0);
    EXPECT_EQ(r.RenderToTexture(query, position, rotation, m_Fov, 5, 100, 0), 1);
    // Asked for twice, but a context also takes one slot. With the two textures that makes three
    // jobs.
    EXPECT_EQ(r.RenderToTexture(Main(), 0), 1);
    EXPECT_EQ(r.RenderToTexture(Main(), 0), 1);
    ASSERT_EQ(jobs.iCount, 3);
    EXPECT_EQ(jobs.pJobs[2]->pContext, Main());
    // A job has either a texture or a context as its target.
    EXPECT_FALSE(jobs.pJobs[2]->spTexture);
    // At once (flag 2): nothing is scheduled.
    EXPECT_EQ(r.RenderToTexture(m_Dest[0], position, rotation, m_Fov, 2), 1);
    EXPECT_EQ(r.RenderToTexture(Main(), 2), 1);
    EXPECT_EQ(jobs.iCount, 3);

    // Counted while the waiting job holds one reference, so running the queue must bring it down
    // by exactly one.
    const int references = m_spTextures[0]->GetRefCount();
    // Moves the frame counter on, so the run gets a new frame number that lies after the texture's
    // last visible frame.
    g_FrameState.m_iFrameCounter += 5;
    ProcessRenderToTextureQueue();
    EXPECT_EQ(jobs.iCount, 0);
    // The slots stay allocated after the run and only the count goes to zero, so the next jobs
    // need no new memory.
    EXPECT_EQ(jobs.iCapacity, 3);
    EXPECT_EQ(g_FrameState.m_iRenderToTextureQueueFrame, g_FrameState.m_iFrameCounter);
    EXPECT_EQ(m_spTextures[0]->GetRefCount(), references - 1);
    EXPECT_FALSE(g_bReverseCulling);
    // The texture was visible before this run, not after it: no job until it is seen again.
    EXPECT_EQ(r.RenderToTexture(m_Dest[0], position, rotation, m_Fov, 5, 100, 0), 0);
    // One frame after the run makes the texture count as seen again, and the same request is
    // accepted.
    m_spTextures[0]->SetTextureVisible(g_FrameState.m_iFrameCounter + 1);
    EXPECT_EQ(r.RenderToTexture(m_Dest[0], position, rotation, m_Fov, 5, 100, 0), 1);
    EXPECT_EQ(jobs.iCount, 1);
    EXPECT_EQ(jobs.iCapacity, 3);
}

TEST_F(RenderToTextureTest, AMipmappedTargetBecomesAPlainRenderTargetFirst)
{
    VTextureObject* texture = m_spTextures[0];
    // The flag and the filter together make the texture count as mipmapped. The assertion after
    // them makes sure the test starts from that state.
    texture->SetLoadFlags(texture->GetLoadFlags() | VTEXFLAG_MIPMAPS);
    texture->SetFiltering(VTEXFILTER_LINEAR, VTEXFILTER_LINEAR_MIPMAP_LINEAR);
    ASSERT_TRUE(texture->HasMipMaps());
    const QelMatrix3x3_cl rotation;
    // The request succeeds despite the mipmaps: the texture is changed, a warning names it, and
    // the job is scheduled as usual.
    EXPECT_EQ(R().RenderToTexture(m_Dest[0], QelVector_cl(), rotation, m_Fov, 5, 100, 0), 1);
    EXPECT_TRUE(m_Capture.Contains(kWarning, "tried to render to a texture with mipmaps ('rtt0')"));
    EXPECT_FALSE(texture->HasMipMaps());
    EXPECT_EQ(g_RenderToTextureJobs.iCount, 1);

    VTextureObject* copied = m_spTextures[1];
    copied->SetLoadFlags(copied->GetLoadFlags() | VTEXFLAG_MIPMAPS);
    copied->SetFiltering(VTEXFILTER_LINEAR, VTEXFILTER_LINEAR_MIPMAP_LINEAR);
    // Copying has its own message but the same effect on the texture. The second texture is used
    // because the first has lost its mipmaps by now.
    EXPECT_EQ(R().CopyToTexture(m_Dest[1], 0, 0, 0), 1);
    EXPECT_TRUE(m_Capture.Contains(kWarning, "tried to copy to a texture with mipmaps ('rtt1')"));
    EXPECT_FALSE(copied->HasMipMaps());
}

TEST_F(RenderToTextureTest, CopyToTextureChecksTheTextureAndClampsTheRectangle)
{
    QelRenderer_cl& r = R();
    // Has no texture, so there is nothing to copy into and the call returns 0.
    QelTextureManipulationData_t none;
    EXPECT_EQ(r.CopyToTexture(none, 0, 0, 0), 0);
    EXPECT_EQ(r.CopyToTexture(m_Dest[0], 0, 0, 0), 1);
    EXPECT_EQ(r.CopyToTexture(m_Dest[0], 0, 0, 0, 16, 0), 0);
    // The zero width just before is refused silently; only an oversized rectangle gets a warning.
    EXPECT_EQ(m_Capture.Count(kWarning), 0);
    // A rectangle 100 wide for a texture of 64 is cut to 64 and the copy still goes ahead.
    EXPECT_EQ(r.CopyToTexture(m_Dest[0], 0, 0, 100, 16, 0), 1);
    EXPECT_TRUE(m_Capture.Contains(
        kWarning, "tried to copy to a texture with insufficient width (texture: 64, rectangle: 100)"));
    // The copy gives the texture the size it copied.
    EXPECT_EQ(m_spTextures[0]->GetTextureWidth(), 64);
    EXPECT_EQ(m_spTextures[0]->GetTextureHeight(), 16);
    // Uses the other texture, which is still 32 high. The first is only 16 high after its copy,
    // and the message would show that number.
    EXPECT_EQ(r.CopyToTexture(m_Dest[1], 0, 0, 8, 40, 0), 1);
    EXPECT_TRUE(m_Capture.Contains(
        kWarning, "tried to copy to a texture with insufficient height (texture: 32, rectangle: 40)"));
}

// The stored depth of a point at view depth z with the core's clip distances.
float StoredDepth(float z)
{
    // Depth is stored by the reciprocal of the distance, as a perspective projection does: 0 at
    // the near distance and 1 at the far one. With near 10, far 1000 and z 100 it gives (0.1 -
    // 0.01) / (0.1 - 0.001) = 0.909, so most of the range lies close to the viewer.
    const float n = g_CoreView.fNearClip, f = float(g_CoreView.iRenderDepth);
    return (1.0f / n - 1.0f / z) / (1.0f / n - 1.0f / f);
}

// Depth buffer: far everywhere, and a view depth of 100 in the lower half of the screen (OpenGL
// rows 0 to 239).
void DrawDepthStep()
{
    // glClear leaves the depth buffer alone while depth writes are masked, so they are turned on
    // first.
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // The scissor limits glClear as well, so the second clear touches only the lower 240 rows and
    // draws the step without any geometry.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 640, 240);
    glClearDepth(StoredDepth(100.0f));
    glClear(GL_DEPTH_BUFFER_BIT);
    // Left on, the scissor would cut off later clears, and the clear depth goes back to 1 for the
    // same reason.
    glDisable(GL_SCISSOR_TEST);
    glClearDepth(1.0);
}

TEST_F(RendererTest, DepthReadBackCountsThePixelsBeyondTheDepthAroundTheScreenPoint)
{
    // The step lies at the middle of the screen, so each block below is either wholly on one side
    // or split in a known way.
    DrawDepthStep();
    // One entry per pixel of the block, so the array must hold the block size squared.
    bool results[8 * 8];
    // Centred on the step (y from the top): the upper four rows lie far, the lower four at 100.
    EXPECT_EQ(R().GetZBufferReadback(320, 240, 8, 1000.0f, results), 32);
    // The results run from the bottom row up, like OpenGL rows, although the y argument counts
    // from the top. Rows 4 to 7 are therefore the upper, far half and hold true.
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(results[row * 8 + column], row >= 4) << row << " " << column;
    // The count as a share of the block: 32 of 64 pixels.
    EXPECT_FLOAT_EQ(R().GetZBufferReadbackIntensity(320, 240, 8, 1000.0f), 0.5f);
    // At a depth of 50 both sides of the step lie beyond, so the whole block of 64 counts.
    EXPECT_EQ(R().GetZBufferReadback(320, 240, 8, 50.0f), 64);
    // 400 from the top is in the lower half, where everything is at 100 and so nearer than 1000.
    EXPECT_EQ(R().GetZBufferReadback(100, 400, 8, 1000.0f), 0);
    // In the far half all pixels count: 16 * 16 = 256.
    EXPECT_EQ(R().GetZBufferReadback(100, 100, 16, 1000.0f), 256);
    // A block half off the screen counts only its pixels on the screen.
    EXPECT_EQ(R().GetZBufferReadback(0, 100, 8, 1000.0f), 32);
    // The centre is 60 pixels to the right of a screen 640 wide, so no pixel of the block is left
    // to count.
    EXPECT_EQ(R().GetZBufferReadback(700, 100, 8, 1000.0f), 0);
    EXPECT_EQ(R().GetZBufferReadback(100, -20, 8, 1000.0f), 0);
    // Blocks partly or wholly off the screen are ordinary input and raise no assertion, unlike a
    // bad block size.
    EXPECT_EQ(m_Capture.Count(kAssert), 0);
}

TEST_F(RendererTest, DepthReadBackRefusesBadBlockSizes)
{
    DrawDepthStep();
    // A block size of 6 or 0 is refused with the result 0. The spot lies in the far half, where a
    // valid size would have given a nonzero count.
    EXPECT_EQ(R().GetZBufferReadback(100, 100, 6, 1000.0f), 0);
    EXPECT_EQ(R().GetZBufferReadback(100, 100, 0, 1000.0f), 0);
    // Above 32: clamped to 32.
    EXPECT_EQ(R().GetZBufferReadback(100, 100, 64, 1000.0f), 32 * 32);
    // One assertion for each of the three calls, as the clamped size of 64 raises one as well as
    // the two refused sizes.
    m_iExpectedAsserts = 3;
}

} // namespace
