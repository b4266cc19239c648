#include "lighttest.hpp"

#include <engine/qelapiquelta.hpp>

#include <qelcoremain.hpp>

#include <kesto/vlightgrid.hpp>

#include <cstring>

namespace lighttest
{

void LightTest::SetUp()
{
    Quelta::Main.DeInit();
    ASSERT_TRUE(Quelta::Main.InitCore());
    std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
    ASSERT_TRUE(AllocateLights(16));
    m_iSavedFrameCounter = g_iFrameCounter;
    WorldLoadedWithLighting = true;
    LightEvalScale = 8.0f;
    g_fHWLightIntensityFactor = 4.0f;
    g_DefaultLightColor = VColorRef(10, 20, 30, 255);
    g_bDefaultLightColorAsAmbient = false;
    g_iFirstFrameAfterCoreStart = 0;
    m_Capture.Clear();
}

void LightTest::TearDown()
{
    Quelta::Main.DeInit();
    g_iFrameCounter = m_iSavedFrameCounter;
    WorldLoadedWithLighting = false;
    LightEvalScale = 8.0f;
    g_DefaultLightColor = VColorRef(255, 255, 255, 255);
    g_iFirstFrameAfterCoreStart = 0;
    SetLightShadowTrace(nullptr);
    SetGlobalLightingInfos(0, nullptr);
    SetWorldLightGrid(nullptr);
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), m_iExpectedAsserts) << m_Capture.Dump();
}

int LightTest::AddLight(const LightSpec& spec)
{
    int light = int(++NumLightSlots);
    if (spec.active)
        ActiveLights[++NumActiveLights] = int16_t(light);
    LightSrcPos[light] = spec.position;
    LightSrcType[light] = uint16_t(spec.type);
    LightSrcIntensity[light] = spec.intensity;
    LightSrcStaticIntensity[light] = spec.staticIntensity < 0.0f ? spec.intensity : spec.staticIntensity;
    LightSrcColor[light] = spec.color;
    LightSrcDynamic[light] = spec.dynamic ? 1 : 0;
    LightSrcRange[light] = spec.range;
    for (int i = 0; i < 3; ++i)
    {
        LightSrcDir[light][i] = spec.direction[i];
        LightSrcSpotAxisU[light][i] = spec.spotAxisU[i];
        LightSrcSpotAxisV[light][i] = spec.spotAxisV[i];
    }
    LightSrcSpotAngle[light] = spec.angle;
    LightSrcInfluenceMaskEntity[light] = 1;
    LightSrcInfluenceMaskWorld[light] = 1;
    ComputeLightBoundingBox(light);
    return light;
}

} // namespace lighttest
