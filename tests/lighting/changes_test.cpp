// Light boxes, per-frame change detection and the light-record hash.
#include "lighttest.hpp"

#include <services/qelcoreframestate.hpp>

#include <bit>
#include <string>

using namespace lighttest;

namespace
{
void ExpectBox(const BBox_t& box, BBox_t expected, const char* what)
{
    EXPECT_EQ(box.m_iMinX, expected.m_iMinX) << what;
    EXPECT_EQ(box.m_iMinY, expected.m_iMinY) << what;
    EXPECT_EQ(box.m_iMinZ, expected.m_iMinZ) << what;
    EXPECT_EQ(box.m_iMaxX, expected.m_iMaxX) << what;
    EXPECT_EQ(box.m_iMaxY, expected.m_iMaxY) << what;
    EXPECT_EQ(box.m_iMaxZ, expected.m_iMaxZ) << what;
}
} // namespace

TEST_F(LightTest, PointLightBoxes)
{
    // Static: half size = the intensity truncated, less a quarter (arithmetic shift); the position
    // is rounded to the nearest integer (halves to even).
    LightDesc desc;
    desc.position = VVertex3f(10.4f, -3.6f, 0.5f);
    desc.intensity = 100.9f; // 100 - 25 = 75
    int light = AddLight(desc);
    ExpectBox(LightSrcBox[light], {-65, -79, -75, 85, 71, 75}, "static");

    desc.intensity = 7.9f; // 7 - 1 = 6
    light = AddLight(desc);
    ExpectBox(LightSrcBox[light], {4, -10, -6, 16, 2, 6}, "small static");

    // Dynamic: the range; every bound clamped to 32,000,000.
    desc.dynamic = true;
    desc.range = 50;
    light = AddLight(desc);
    ExpectBox(LightSrcBox[light], {-40, -54, -50, 60, 46, 50}, "dynamic");
    desc.position = VVertex3f(31999990.0f, -31999990.0f, 0.0f);
    desc.range = 100;
    light = AddLight(desc);
    ExpectBox(LightSrcBox[light], {31999890, -32000000, -100, 32000000, -31999890, 100}, "clamped");

    // Numbers outside the table are ignored: entry 0 keeps what it holds, and the entry past the
    // table is not written (the sanitizer would report it).
    const BBox_t untouched = {1, 2, 3, 4, 5, 6};
    LightSrcBox[0] = untouched;
    ComputeLightBoundingBox(0);
    ComputeSpotLightBox(0);
    ExpectBox(LightSrcBox[0], untouched, "entry 0");
    ComputeLightBoundingBox(int(GetLightCapacity()) + 1);
}

TEST_F(LightTest, SpotLightBoxesFollowTheCone)
{
    // Intensity 1000 along +x, axes +y and +z: the far end (1000, 0, 0), half width 1000 x s.
    struct Case
    {
        uint8_t angle;
        int half;
    };
    const Case cases[] = {{179, 1000}, {81, 1000}, {80, 985}, {71, 985}, {70, 940}, {61, 940},
                          {60, 866},   {51, 866},  {50, 766}, {41, 766}, {40, 643}, {31, 643},
                          {30, 500},   {21, 500},  {20, 342}, {11, 342}, {10, 174}, {0, 174}};
    for (const Case& c : cases)
    {
        LightDesc desc;
        desc.type = 5;
        desc.intensity = 1000.0f;
        desc.angle = c.angle;
        int light = AddLight(desc);
        LightSrcSpotAxisU[light][1] = 16384;
        LightSrcSpotAxisV[light][2] = 16384;
        ComputeLightBoundingBox(light);
        ExpectBox(LightSrcBox[light], {0, -c.half, -c.half, 1000, c.half, c.half}, "spot");
        NumLightSlots = NumActiveLights = 0;
    }

    // Static spots use the loaded intensity, dynamic ones the current one.
    LightDesc desc;
    desc.type = 5;
    desc.intensity = 100.0f;
    desc.staticIntensity = 200.0f;
    desc.angle = 90;
    int staticSpot = AddLight(desc);
    desc.dynamic = true;
    int dynamicSpot = AddLight(desc);
    EXPECT_EQ(LightSrcBox[staticSpot].m_iMaxX, 200);
    EXPECT_EQ(LightSrcBox[dynamicSpot].m_iMaxX, 100);
}

TEST_F(LightTest, ChangesOfDynamicLights)
{
    g_FrameState.m_iFrameCounter = 10;
    g_iFirstFrameAfterCoreStart = 10;
    LightDesc desc;
    desc.dynamic = true;
    desc.position = VVertex3f(5, 0, 0);
    int light = AddLight(desc);
    LightDesc projected = desc;
    projected.type = 6;
    int type6 = AddLight(projected);

    // The previous-frame copies start at zero: a new light has changed.
    EXPECT_TRUE(HasLightSourceChanged(light));
    UpdateLightSources();
    EXPECT_EQ(LightEvalScale, 6.0f);
    EXPECT_EQ(LightSrcChangedFrame[light], 10u);
    EXPECT_EQ(LightSrcPrevPos[light].x, 5.0f);
    EXPECT_EQ(LightSrcStaticIntensity[light], 320.0f);
    EXPECT_FALSE(HasLightSourceChanged(light));
    ASSERT_EQ(NumType6Lights, 1u);
    EXPECT_EQ(Type6Lights[1], type6);
    // Projected lights are never listed as changed.
    ASSERT_EQ(NumChangedLights, 1u);
    EXPECT_EQ(ChangedLights[0], light);

    // Unchanged, it stays listed while its change is not older than the first frame after the
    // core start.
    g_FrameState.m_iFrameCounter = 11;
    UpdateLightSources();
    EXPECT_EQ(LightSrcChangedFrame[light], 10u);
    EXPECT_EQ(NumChangedLights, 1u);
    g_iFirstFrameAfterCoreStart = 11;
    UpdateLightSources();
    EXPECT_EQ(NumChangedLights, 0u);

    // Each field counts: intensity, colour, direction, type, position.
    struct Change
    {
        const char* what;
        void (*apply)(int light);
    };
    const Change changes[] = {
        {"intensity", [](int l) { LightSrcIntensity[l] = 400.0f; }},
        {"colour", [](int l) { LightSrcColor[l].g = 1; }},
        {"direction", [](int l) { LightSrcDir[l][2] = 7; }},
        {"type", [](int l) { LightSrcType[l] = 3; }},
        {"position", [](int l) { LightSrcPos[l].z = -2.0f; }},
        // A light stamped with the current frame by its object counts as changed.
        {"stamp", [](int l) { LightSrcChangedFrame[l] = g_FrameState.m_iFrameCounter; }},
    };
    for (const Change& change : changes)
    {
        ++g_FrameState.m_iFrameCounter;
        g_iFirstFrameAfterCoreStart = g_FrameState.m_iFrameCounter;
        change.apply(light);
        if (std::string(change.what) != "stamp")
        {
            EXPECT_TRUE(HasLightSourceChanged(light)) << change.what;
        }
        UpdateLightSources();
        EXPECT_FALSE(HasLightSourceChanged(light)) << change.what;
        EXPECT_EQ(LightSrcChangedFrame[light], g_FrameState.m_iFrameCounter) << change.what;
        EXPECT_EQ(NumChangedLights, 1u) << change.what;
    }
    // The box follows the light at every update.
    EXPECT_EQ(LightSrcBox[light].m_iMinZ, -1002);
}

TEST_F(LightTest, ChangesOfStaticLights)
{
    g_FrameState.m_iFrameCounter = 20;
    g_iFirstFrameAfterCoreStart = 20;
    int fixed = AddLight(LightDesc());
    LightDesc styled;
    int modifiable = AddLight(styled);
    LightSrcModifiable[modifiable] = 1;

    // Only modifiable static lights change, and only against their loaded intensity and last colour.
    LightSrcIntensity[fixed] = 10.0f;
    EXPECT_FALSE(HasLightSourceChanged(fixed));
    EXPECT_TRUE(HasLightSourceChanged(modifiable)); // the previous colour starts at zero
    UpdateLightSources();
    EXPECT_EQ(LightSrcChangedFrame[fixed], 0u);
    EXPECT_EQ(LightSrcChangedFrame[modifiable], 20u);
    EXPECT_EQ(LightSrcPrevColor[modifiable], LightSrcColor[modifiable]);
    EXPECT_FALSE(HasLightSourceChanged(modifiable));

    // A dimmed static light keeps its loaded intensity (the base of its box) and stays changed.
    LightSrcIntensity[modifiable] = 160.0f;
    for (uint32_t frame = 21; frame <= 22; ++frame)
    {
        g_FrameState.m_iFrameCounter = frame;
        UpdateLightSources();
        EXPECT_EQ(LightSrcChangedFrame[modifiable], frame);
    }
    EXPECT_EQ(LightSrcStaticIntensity[modifiable], 320.0f);
    EXPECT_EQ(LightSrcBox[modifiable].m_iMaxX, 240);

    // At frame 3 the colour is taken over first: a colour change alone is then not a change.
    LightSrcIntensity[modifiable] = 320.0f;
    LightSrcColor[modifiable].r = 7;
    g_FrameState.m_iFrameCounter = 3;
    g_iFirstFrameAfterCoreStart = 3;
    UpdateLightSources();
    EXPECT_EQ(LightSrcChangedFrame[modifiable], 22u);
    EXPECT_EQ(LightSrcPrevColor[modifiable].r, 7);
    g_FrameState.m_iFrameCounter = 4;
    LightSrcColor[modifiable].r = 8;
    UpdateLightSources();
    EXPECT_EQ(LightSrcChangedFrame[modifiable], 4u);
}

TEST_F(LightTest, UpdateWithoutActiveLightsOnlySetsTheScale)
{
    g_fHWLightIntensityFactor = 2.0f;
    NumType6Lights = 5;
    UpdateLightSources();
    EXPECT_EQ(LightEvalScale, 3.0f);
    EXPECT_EQ(NumType6Lights, 0u);
}

TEST_F(LightTest, LightRecordHash)
{
    LightSrcInfo_t info = {};
    info.position = QelVector_cl(1, 0, 0);  // 0x3F800000
    info.direction = QelVector_cl(0, 1, 0); // 0x3F800000: cancels the position
    info.intensity = 2.0f;                  // 0x40000000
    info.range = 0.0f;                      // a new record has 200
    info.specular = 1;
    info.percentage = 100;              // << 1: 0xC8
    info.color = VColorRef(1, 2, 3, 4); // 0x04030201
    info.type = 5;                      // << 9: 0xA00
    EXPECT_EQ(HashLightSrcInfo(info), 0x440308C8u);

    // The fourth floats are not part of it.
    LightSrcInfo_t other = info;
    other.position.w = 123.0f;
    other.direction.w = -5.0f;
    EXPECT_EQ(HashLightSrcInfo(other), HashLightSrcInfo(info));
    other.range = 1.0f;
    EXPECT_EQ(HashLightSrcInfo(other), 0x440308C8u ^ std::bit_cast<uint32_t>(1.0f));

    LightSrcInfo_t pair[2] = {info, other};
    EXPECT_EQ(HashLightSrcInfoArray(2, pair), std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(HashLightSrcInfoArray(0, pair), 0u);

    PrintLightSrcInfo(info);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Specular: 1, Perc: 100, ColVal: 67305985, Ty: 5"))
        << m_Capture.Dump();
}

TEST_F(LightTest, GlobalLightSetKeepsAtMostEight)
{
    LightSrcInfo_t infos[12] = {};
    for (int i = 0; i < 12; ++i)
        infos[i].intensity = float(i + 1);
    GlobalLightingInfosChanged = false;
    SetGlobalLightingInfos(12, infos);
    EXPECT_EQ(NumGlobalLightingInfos, 8);
    EXPECT_EQ(GlobalLightingInfos[7].intensity, 8.0f);
    EXPECT_EQ(GlobalLightingInfosHash, HashLightSrcInfoArray(8, infos));
    EXPECT_TRUE(GlobalLightingInfosChanged);

    SetGlobalLightingInfos(2, infos + 4);
    EXPECT_EQ(NumGlobalLightingInfos, 2);
    EXPECT_EQ(GlobalLightingInfos[0].intensity, 5.0f);
    EXPECT_EQ(GlobalLightingInfosHash, HashLightSrcInfoArray(2, infos + 4));

    SetGlobalLightingInfos(-1, infos);
    EXPECT_EQ(NumGlobalLightingInfos, 8);
}
