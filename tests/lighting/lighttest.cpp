/*
 * Puts the global light tables and settings at known values around each test and fills light slots
 * by hand. SetUp has to come before AddLight, which writes straight into the global arrays and
 * raises their counters. AfterCoreStop then resets globals that would otherwise carry over into
 * the next test.
 */
#include "lighttest.hpp"

#include <frame/qelcoremain.hpp>
#include <services/qelcoreframestate.hpp>

#include <kesto/vlightgrid.hpp>

#include <cstring>

namespace lighttest
{

void LightTest::SetUp()
{
    StartedCoreTest::SetUp();
    std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
    ASSERT_TRUE(AllocateLights(16));
    m_iSavedFrameCounter = g_FrameState.m_iFrameCounter;
    WorldLoadedWithLighting = true;
    LightEvalScale = 8.0f;
    g_fHWLightIntensityFactor = 4.0f;
    g_DefaultLightColor = VColorRef(10, 20, 30, 255);
    g_bDefaultLightColorAsAmbient = false;
    g_iFirstFrameAfterCoreStart = 0;
    // Last, so that a test sees only messages logged after the setup.
    m_Capture.Clear();
}

void LightTest::AfterCoreStop()
{
    g_FrameState.m_iFrameCounter = m_iSavedFrameCounter;
    WorldLoadedWithLighting = false;
    LightEvalScale = 8.0f;
    g_DefaultLightColor = VColorRef(255, 255, 255, 255);
    g_iFirstFrameAfterCoreStart = 0;
    SetLightShadowTrace(nullptr);
    SetGlobalLightingInfos(0, nullptr);
    SetWorldLightGrid(nullptr);
}

int LightTest::AddLight(const LightDesc& desc)
{
    // Counted up before use: from a count of 0 the first light gets number 1.
    int light = int(++NumLightSlots);
    if (desc.active)
        ActiveLights[++NumActiveLights] = int16_t(light);
    LightSrcPos[light] = desc.position;
    LightSrcType[light] = uint16_t(desc.type);
    LightSrcIntensity[light] = desc.intensity;
    // Any negative value means "same as intensity"; an explicit 0 stays 0.
    LightSrcStaticIntensity[light] = desc.staticIntensity < 0.0f ? desc.intensity : desc.staticIntensity;
    LightSrcColor[light] = desc.color;
    LightSrcDynamic[light] = desc.dynamic ? 1 : 0;
    LightSrcRange[light] = desc.range;
    for (int i = 0; i < 3; ++i)
    {
        LightSrcDir[light][i] = desc.direction[i];
        LightSrcSpotAxisU[light][i] = desc.spotAxisU[i];
        LightSrcSpotAxisV[light][i] = desc.spotAxisV[i];
    }
    LightSrcSpotAngle[light] = desc.angle;
    LightSrcInfluenceMaskEntity[light] = 1;
    LightSrcInfluenceMaskWorld[light] = 1;
    // Needs the position, intensity and range stored above.
    ComputeLightBoundingBox(light);
    return light;
}

} // namespace lighttest
