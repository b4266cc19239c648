// Test fixture for the core light sources: a started core with a light table, lights placed by hand
// and the light settings at known values.
#pragma once

#include "startedcore.hpp"

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <gtest/gtest.h>

namespace lighttest
{

// One light of the table. Static lights take their box from the intensity (half size 3/4 of it),
// dynamic ones from the range.
struct LightDesc
{
    VVertex3f position = {0, 0, 0};
    int type = 1;
    float intensity = 320.0f;
    float staticIntensity = -1.0f; // -1: the intensity
    VColorRef color = {200, 100, 50, 255};
    bool dynamic = false;
    int range = 1000;
    int16_t direction[3] = {16384, 0, 0};
    int16_t spotAxisU[3] = {0, 16384, 0}; // spot lights: the axes across the direction
    int16_t spotAxisV[3] = {0, 0, 16384};
    uint8_t angle = 60;
    bool active = true;
};

class LightTest : public qtest::StartedCoreTest
{
protected:
    void SetUp() override;
    void AfterCoreStop() override;

    // Fills the next light slot (listed as active unless the description says otherwise), with its box.
    int AddLight(const LightDesc& desc);

    uint32_t m_iSavedFrameCounter = 0;
};

} // namespace lighttest
