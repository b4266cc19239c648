// Light evaluation at a point against hand-computed values. Unless a case says otherwise: a light of
// intensity 320 and colour (200, 100, 50) at the origin, the scale 8 and the point (10, 0, 0), so a
// point term is 8 x 320 / 10 = 256 and adds colour x 256 / 256. Terms go through the processor's
// inverse square root estimate (relative error up to 3.7e-4, not the same on every processor), so
// each expected value lies clear of a rounding step by more than that.
#include "lighttest.hpp"

#include <vector>

using namespace lighttest;

namespace
{
const QelVector_cl kPoint(10, 0, 0);

struct Rgb
{
    int r, g, b;
};

void ExpectColor(const uint8_t color[3], Rgb expected, const char* what)
{
    EXPECT_EQ(color[0], expected.r) << what;
    EXPECT_EQ(color[1], expected.g) << what;
    EXPECT_EQ(color[2], expected.b) << what;
}

void ExpectColor(const int color[3], Rgb expected, const char* what)
{
    EXPECT_EQ(color[0], expected.r) << what;
    EXPECT_EQ(color[1], expected.g) << what;
    EXPECT_EQ(color[2], expected.b) << what;
}

LightDesc Light(int type, uint8_t angle = 60)
{
    LightDesc desc;
    desc.type = type;
    desc.angle = angle;
    return desc;
}
} // namespace

TEST_F(LightTest, StaticLightKindsWithoutANormal)
{
    struct Case
    {
        const char* what;
        LightDesc light;
        QelVector_cl point;
        Rgb expected;
    };
    // Spot at 120 degrees seen 53.13 degrees off its axis (c = 0.6): fall-off
    // (0.6 - cos 61) / (1 - cos 61) = 0.22359, term 57.24, colour x 57 / 256. On the axis of a spot
    // of 178 degrees the fall-off is (c - cos 90) / 1 = 1.
    const Case cases[] = {
        {"point", Light(1), kPoint, {200, 100, 50}},
        {"point-like", Light(255), kPoint, {200, 100, 50}},
        {"directional (no normal: as a point)", Light(3), kPoint, {200, 100, 50}},
        {"spot on its axis", Light(5, 178), kPoint, {200, 100, 50}},
        {"spot off its axis", Light(5, 120), QelVector_cl(6, 8, 0), {44, 22, 11}},
        {"spot outside its cone", Light(5, 60), QelVector_cl(6, 8, 0), {0, 0, 0}},
        {"spot behind", Light(5, 60), QelVector_cl(-10, 0, 0), {0, 0, 0}},
        {"spot of 180 degrees (half angle beyond 89)", Light(5, 180), kPoint, {0, 0, 0}},
        {"projected", Light(6), kPoint, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        NumLightSlots = NumActiveLights = 0;
        AddLight(c.light);
        int color[3];
        EvaluateStaticLightAtPoint(c.point, color, false);
        ExpectColor(color, c.expected, c.what);
    }
}

TEST_F(LightTest, StaticEvaluationCullsByBoxAndClampsAtWhite)
{
    int light = AddLight(Light(1));
    // Half size 320 - 320 / 4 = 240: a point on the box face is inside (term 10.67 rounds to 11).
    EXPECT_EQ(LightSrcBox[light].m_iMaxX, 240);
    int color[3];
    EvaluateStaticLightAtPoint(QelVector_cl(240, 0, 0), color, false);
    ExpectColor(color, {8, 4, 2}, "on the face");
    EvaluateStaticLightAtPoint(QelVector_cl(240.6f, 0, 0), color, false);
    ExpectColor(color, {0, 0, 0}, "rounded past the face");

    // Dynamic lights and lights that are not active do not count.
    LightDesc dynamic = Light(1);
    dynamic.dynamic = true;
    AddLight(dynamic);
    LightDesc inactive = Light(1);
    inactive.active = false;
    AddLight(inactive);
    EvaluateStaticLightAtPoint(kPoint, color, false);
    ExpectColor(color, {200, 100, 50}, "one static light");

    // Sums beyond 255 stay without stopAtWhite and are clamped with it.
    AddLight(Light(1));
    EvaluateStaticLightAtPoint(kPoint, color, false);
    ExpectColor(color, {400, 200, 100}, "two static lights");
    EvaluateStaticLightAtPoint(kPoint, color, true);
    ExpectColor(color, {255, 200, 100}, "clamped at white");

    WorldLoadedWithLighting = false;
    EvaluateStaticLightAtPoint(kPoint, color, true);
    ExpectColor(color, {10, 20, 30}, "without lighting information");
}

TEST_F(LightTest, DynamicLightsAndBrightness)
{
    LightDesc dynamic = Light(1);
    dynamic.dynamic = true;
    dynamic.range = 100;
    int light = AddLight(dynamic);
    EXPECT_EQ(LightSrcBox[light].m_iMinX, -100);
    uint8_t color[3];
    EvaluateDynamicLightAtPoint(kPoint, color);
    ExpectColor(color, {200, 100, 50}, "dynamic point");
    EvaluateDynamicLightAtPoint(QelVector_cl(150, 0, 0), color);
    ExpectColor(color, {0, 0, 0}, "outside the range");

    // 255 counts only in the evaluation with a normal.
    LightDesc pointLike = dynamic;
    pointLike.type = 255;
    pointLike.color = VColorRef(50, 50, 50, 255);
    AddLight(pointLike);
    EvaluateDynamicLightAtPoint(kPoint, color);
    ExpectColor(color, {200, 100, 50}, "255 without a normal");
    EvaluateDynamicLightAtPointNormal(kPoint, QelVector_cl(-1, 0, 0), color);
    ExpectColor(color, {250, 150, 100}, "255 with a normal");
    EvaluateDynamicLightAtPointNormal(kPoint, QelVector_cl(1, 0, 0), color);
    ExpectColor(color, {0, 0, 0}, "facing away");

    // Brightness: static (the second light) plus dynamic, clamped per channel.
    AddLight(Light(1));
    uint8_t r = 0, g = 0, b = 0;
    EvaluateBrightnessAtPoint(kPoint, r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 200);
    EXPECT_EQ(b, 100);
    WorldLoadedWithLighting = false;
    EvaluateBrightnessAtPoint(kPoint, r, g, b);
    EXPECT_EQ(r, 210);
    EXPECT_EQ(g, 120);
    EXPECT_EQ(b, 80);
}

TEST_F(LightTest, ExtendedEvaluationFlags)
{
    // f = 256 / 255 for the base light: colour x 1.003922.
    const float f = 256.0f / 255.0f;
    struct Case
    {
        const char* what;
        LightDesc light;
        int flags;
        const QelVector_cl* normal;
        int count;
        float r, g, b, w;
    };
    const QelVector_cl towardLight(-1, 0, 0), sideways(0, 1, 0), away(1, 0, 0);
    LightDesc dynamic = Light(1);
    dynamic.dynamic = true;
    LightDesc dim = Light(1);
    dim.intensity = 0.00005f;
    LightDesc far = Light(1);
    far.staticIntensity = 10000.0f;
    LightDesc directionalBack = Light(3);
    directionalBack.direction[0] = -16384;
    // Spots of 90 degrees turned off the point: c = 15729 / 16384 = 0.960022 and 13107 / 16384 =
    // 0.799988, c^16 = 0.520594 and 0.028141, f = 4 x 256 x c^16 / 255 = 2.090540 and 0.113004.
    LightDesc spotTurned16 = Light(5, 90);
    spotTurned16.direction[0] = 15729;
    spotTurned16.direction[1] = 4588;
    LightDesc spotTurned37 = Light(5, 90);
    spotTurned37.direction[0] = 13107;
    spotTurned37.direction[1] = 9830;
    const Case cases[] = {
        {"static", Light(1), 0x4, nullptr, 1, 200 * f, 100 * f, 50 * f, 1},
        {"static without flag 4", Light(1), 0x8, nullptr, 0, 0, 0, 0, 1},
        {"dynamic", dynamic, 0x8, nullptr, 1, 200 * f, 100 * f, 50 * f, 1},
        {"dynamic without flag 8", dynamic, 0x4, nullptr, 0, 0, 0, 0, 1},
        {"one light at most its colour", Light(1), 0x204, nullptr, 1, 200, 100, 50, 1},
        {"normalised", Light(1), 0x404, nullptr, 1, 255, 127.5f, 63.75f, 200 * f / 255},
        {"point-like gives nothing", Light(255), 0xC, nullptr, 0, 0, 0, 0, 1},
        {"projected gives nothing", Light(6), 0xC, nullptr, 0, 0, 0, 0, 1},
        {"normal toward the light", Light(1), 0x204, &towardLight, 1, 200, 100, 50, 1},
        {"normal across", Light(1), 0x204, &sideways, 0, 0, 0, 0, 1},
        {"normal away", Light(1), 0x204, &away, 0, 0, 0, 0, 1},
        {"directional, normal against it", Light(3), 0x204, &towardLight, 1, 200, 100, 50, 1},
        {"directional, normal along it", directionalBack, 0x204, &towardLight, 0, 0, 0, 0, 1},
        // 4 x 256 x c^16 with c = 1 for a spot of 90 degrees on its axis: f = 1024 / 255.
        {"spot with a normal", Light(5, 90), 0x4, &towardLight, 1, 200 * 4 * f, 100 * 4 * f, 50 * 4 * f, 1},
        {"spot with a normal, clamped", Light(5, 90), 0x204, &towardLight, 1, 200, 100, 50, 1},
        {"spot with a normal, 16 degrees off its axis", spotTurned16, 0x4, &towardLight, 1, 418.108f,
         209.054f, 104.527f, 1},
        {"spot with a normal, 37 degrees off its axis", spotTurned37, 0x4, &towardLight, 1, 22.601f, 11.300f,
         5.650f, 1},
        {"too dim", dim, 0xC, nullptr, 0, 0, 0, 0, 1},
        // Term 8 x 320 / 3000 = 0.85: below 1/255 after the division by 255.
        {"below 1/255", far, 0xC, nullptr, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        NumLightSlots = NumActiveLights = 0;
        AddLight(c.light);
        QelVector_cl point = c.light.staticIntensity > 0 ? QelVector_cl(3000, 0, 0) : kPoint;
        QelVector_cl color(9, 9, 9);
        EXPECT_EQ(EvaluateLightingAtPointEx(point, 0.0f, color, c.flags, c.normal), c.count) << c.what;
        // c^16 of the spot raises the estimate's error to about 0.7 %.
        EXPECT_NEAR(color.x, c.r, 0.1f + 0.01f * c.r) << c.what;
        EXPECT_NEAR(color.y, c.g, 0.1f + 0.01f * c.g) << c.what;
        EXPECT_NEAR(color.z, c.b, 0.1f + 0.01f * c.b) << c.what;
        EXPECT_NEAR(color.w, c.w, 1e-3f) << c.what;
    }
}

TEST_F(LightTest, ExtendedEvaluationSkipsExcludedAndMaskedLights)
{
    int light = AddLight(Light(1));
    QelVector_cl color;
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x7, nullptr), 1);
    LightSrcInfluenceMaskEntity[light] = 0;
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x5, nullptr), 0);
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x6, nullptr), 1);
    LightSrcInfluenceMaskWorld[light] = 0;
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x6, nullptr), 0);
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x4, nullptr), 1);
    LightSrcExcluded[light] = 1;
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x4, nullptr), 0);

    // Every slot counts, listed as active or not.
    LightDesc inactive = Light(1);
    inactive.active = false;
    AddLight(inactive);
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x4, nullptr), 1);
}

TEST_F(LightTest, ExtendedEvaluationAmbientStopAndNormalise)
{
    QelVector_cl color;
    // No light in range, flag 0x400 without 0x800: nothing, and the fourth float 0.
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x40C, nullptr), 0);
    EXPECT_EQ(color.x, 0.0f);
    EXPECT_EQ(color.w, 0.0f);

    // The default colour starts the sum with 0x800 and the ambient switch.
    EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x80C, nullptr);
    EXPECT_EQ(color.x, 0.0f);
    g_bDefaultLightColorAsAmbient = true;
    EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x80C, nullptr);
    EXPECT_EQ(color.x, 10.0f);
    EXPECT_EQ(color.z, 30.0f);
    EXPECT_EQ(color.w, 1.0f);
    // Normalised: the largest channel becomes 255, the scale goes to the fourth float.
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0xC0C, nullptr), 0);
    EXPECT_NEAR(color.x, 85.0f, 1e-3f);
    EXPECT_NEAR(color.y, 170.0f, 1e-3f);
    EXPECT_NEAR(color.z, 255.0f, 1e-3f);
    EXPECT_NEAR(color.w, 30.0f / 255.0f, 1e-6f);

    // Three lights of (200, 200, 200) with 0x100: the loop stops after the second.
    for (int i = 0; i < 3; ++i)
    {
        LightDesc grey = Light(1);
        grey.color = VColorRef(200, 200, 200, 255);
        AddLight(grey);
    }
    g_bDefaultLightColorAsAmbient = false;
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x30C, nullptr), 2);
    EXPECT_EQ(color.x, 255.0f);
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0x20C, nullptr), 3);
    EXPECT_EQ(color.x, 600.0f);

    // Without lighting information: 0 and black, whatever the flags.
    WorldLoadedWithLighting = false;
    g_bDefaultLightColorAsAmbient = true;
    EXPECT_EQ(EvaluateLightingAtPointEx(kPoint, 0.0f, color, 0xFFF, nullptr), 0);
    EXPECT_EQ(color.x, 0.0f);
    EXPECT_EQ(color.w, 1.0f);
}

namespace
{
struct TraceCall
{
    QelVector_cl start, end;
    uint32_t worldFlags, entityFlags;
};
std::vector<TraceCall> g_TraceCalls;
int g_iTraceResult = 1;

int RecordingTrace(const QelVector_cl& start, const QelVector_cl& end, uint32_t worldFlags,
                   uint32_t entityFlags)
{
    g_TraceCalls.push_back({start, end, worldFlags, entityFlags});
    return g_iTraceResult;
}
} // namespace

TEST_F(LightTest, ShadowFlagsTraceFromThePointTowardTheLight)
{
    LightDesc light = Light(1);
    light.position = VVertex3f(0, 0, 4);
    light.intensity = 400; // |(10, 0, -4)| is not 10: only the trace is checked here
    AddLight(light);
    SetLightShadowTrace(RecordingTrace);
    g_TraceCalls.clear();
    g_iTraceResult = 1;

    struct Case
    {
        int flags;
        uint32_t world, entity;
    };
    const Case cases[] = {{0x20004, 0xFFFFFFFFu, 0},
                          {0x10004, 0, 0xFFFFFFFFu},
                          {0x30004, 0xFFFFFFFFu, 0xFFFFFFFFu},
                          {0x40004, 0, 0}};
    QelVector_cl color;
    for (const Case& c : cases)
    {
        g_TraceCalls.clear();
        EXPECT_EQ(EvaluateLightingAtPointEx(QelVector_cl(3, 0, 0), 2.5f, color, c.flags, nullptr), 1);
        ASSERT_EQ(g_TraceCalls.size(), 1u);
        // The start moves 2.5 units from (3, 0, 0) toward (0, 0, 4): along (-0.6, 0, 0.8).
        EXPECT_NEAR(g_TraceCalls[0].start.x, 1.5f, 1e-5f);
        EXPECT_NEAR(g_TraceCalls[0].start.z, 2.0f, 1e-5f);
        EXPECT_EQ(g_TraceCalls[0].end.z, 4.0f);
        EXPECT_EQ(g_TraceCalls[0].worldFlags, c.world) << std::hex << c.flags;
        EXPECT_EQ(g_TraceCalls[0].entityFlags, c.entity) << std::hex << c.flags;
    }

    g_iTraceResult = 0;
    color.Set(1, 1, 1);
    EXPECT_EQ(EvaluateLightingAtPointEx(QelVector_cl(3, 0, 0), 2.5f, color, 0x20004, nullptr), 0);
    EXPECT_EQ(color.x, 0.0f);

    g_TraceCalls.clear();
    EXPECT_EQ(EvaluateLightingAtPointEx(QelVector_cl(3, 0, 0), 2.5f, color, 0x4, nullptr), 1);
    EXPECT_TRUE(g_TraceCalls.empty());

    // Until the collision toolkit's trace is installed, nothing blocks a light.
    SetLightShadowTrace(nullptr);
    EXPECT_EQ(EvaluateLightingAtPointEx(QelVector_cl(3, 0, 0), 2.5f, color, 0x30004, nullptr), 1);
}

TEST_F(LightTest, GlobalLightSetWithANormal)
{
    LightSrcInfo_t infos[3] = {};
    infos[0].position = QelVector_cl(0, 0, 0);
    infos[0].direction = QelVector_cl(1, 0, 0);
    infos[0].intensity = 320;
    infos[0].color = VColorRef(200, 100, 50, 255);
    infos[0].type = 1;
    infos[1] = infos[0];
    infos[1].type = 255; // nothing here
    // A spot of 89.6 degrees counts as 90: half angle 45; on its axis 4 x 8 x 352 / 10 x c^16 = 1126
    // (within 0.7 %), which adds 3 x 1126 / 256 = 13.
    infos[2] = infos[0];
    infos[2].type = 5;
    infos[2].intensity = 352;
    infos[2].spotAngle = 89.6f;
    infos[2].color = VColorRef(3, 3, 3, 255);
    SetGlobalLightingInfos(3, infos);

    uint8_t color[3];
    EvaluateLightInfosAtPoint(kPoint, QelVector_cl(-1, 0, 0), color);
    ExpectColor(color, {213, 113, 63}, "point and spot");
    // 0.6 is below cos 45 (the spot's half angle), and the point term is 256 x s with s = 1.
    EvaluateLightInfosAtPoint(QelVector_cl(6, 8, 0), QelVector_cl(-0.6f, -0.8f, 0), color);
    ExpectColor(color, {200, 100, 50}, "off the spot's axis");

    g_bDefaultLightColorAsAmbient = true;
    EvaluateLightInfosAtPoint(kPoint, QelVector_cl(0, 0, 1), color);
    ExpectColor(color, {10, 20, 30}, "ambient start");
    g_bDefaultLightColorAsAmbient = false;
    WorldLoadedWithLighting = false;
    EvaluateLightInfosAtPoint(QelVector_cl(6, 8, 0), QelVector_cl(-0.6f, -0.8f, 0), color);
    ExpectColor(color, {210, 120, 80}, "default colour added without lighting information");
}

TEST_F(LightTest, LightListWithWeightsAndDirections)
{
    int point = AddLight(Light(1));
    int pointLike = AddLight(Light(255));
    uint8_t color[3];
    const int one[] = {point};
    const float half[] = {0.5f};
    EvaluateLightListAtPoint(kPoint, QelVector_cl(-1, 0, 0), 1, one, half, color, nullptr);
    ExpectColor(color, {100, 50, 25}, "half weight");

    const int both[] = {point, pointLike, 99};
    const float weights[] = {0.5f, 0.5f, 1.0f};
    EvaluateLightListAtPoint(kPoint, QelVector_cl(-1, 0, 0), 3, both, weights, color, nullptr);
    ExpectColor(color, {200, 100, 50}, "255 counts; a number outside the table is passed over");

    // With directions: 320 x 8 x attenuation 0.1 x weight 1 x -(n . dir) = 256.
    const float directions[] = {0.1f, 1, 0, 0, 0, 0, 0};
    const float full[] = {1.0f};
    EvaluateLightListAtPoint(kPoint, QelVector_cl(-1, 0, 0), 1, one, full, color, directions);
    ExpectColor(color, {200, 100, 50}, "direction record");
    EvaluateLightListAtPoint(kPoint, QelVector_cl(1, 0, 0), 1, one, full, color, directions);
    ExpectColor(color, {0, 0, 0}, "normal along the direction");
}

TEST_F(LightTest, SpotFalloffTable)
{
    // The half angle indexes cos((h + 1) degrees).
    EXPECT_NEAR(SpotFalloffTable.m_fCos[0], 0.9998477f, 1e-6f);
    EXPECT_NEAR(SpotFalloffTable.m_fCos[89], 0.0f, 1e-6f);
    EXPECT_NEAR(SpotFalloffTable.m_fInvOneMinusCos[59], 2.0f, 1e-5f);
    EXPECT_NEAR(SpotFalloff(0.75f, 118), 0.5f, 1e-5f); // h = 59: (0.75 - 0.5) x 2
    EXPECT_EQ(SpotFalloff(0.25f, 118), 0.0f);
    EXPECT_EQ(SpotFalloff(1.0f, 180), 0.0f);
    EXPECT_EQ(SpotFalloff(1.0f, -2), 0.0f);
    EXPECT_NEAR(SpotFalloff(1.0f, 0), 1.0f, 1e-4f);
}
