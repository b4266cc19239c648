// Fixture of the light-source tests: a started core with entity tables and a light table for a world
// of ten lights plus five run-time lights (the maximum light number is 15), and helpers that place
// world lights the way the world reader does.
#pragma once

#include "startedcore.hpp"
#include "tempdir.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <gtest/gtest.h>

#include "nearmatch.hpp"

#include <cmath>
#include <cstring>

namespace lightstest
{

constexpr int kWorldLights = 10;
constexpr int kExtraLights = 5;
constexpr int kMaxLightNumber = kWorldLights + kExtraLights;

using qtest::VectorNear;

class LightsFixture : public qtest::StartedCoreTest
{
protected:
    qtest::TempDir m_Textures;

    void SetUp() override
    {
        StartedCoreTest::SetUp();
        // The corona and slide textures the tests name; any other name is missing and gets the
        // plain white replacement.
        static const char kTga[] = "\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\x20"
                                   "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";
        ASSERT_TRUE(m_Textures.Write("mainlens", std::string(kTga, sizeof(kTga) - 1)));
        ASSERT_TRUE(m_Textures.Write("slide.tga", std::string(kTga, sizeof(kTga) - 1)));
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Textures.Path().c_str()));
        g_TextureManager.LoadMissingTextureReplacement(nullptr);
        ASSERT_TRUE(AllocateLights(kWorldLights + kExtraLights + 16));
        m_iSavedFrame = g_FrameState.m_iFrameCounter;
        m_Capture.Clear();
    }
    void TearDown() override
    {
        QelLightSource_cl::ElementManagerDeleteAll();
        QelLightSource_cl::ResetFirstDynamicNumber();
        Quelta::Game.FreeAllEntities();
        for (int slot = 0; slot < QelFile_cl::GetMaxDataDirectoryCount(); ++slot)
        {
            const char* held = QelFile_cl::GetDataDirectory(slot);
            if (held && m_Textures.Path() == held)
                Quelta::File.RemoveDataDirectory(held);
        }
        StartedCoreTest::TearDown();
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), m_iExpectedFatals) << m_Capture.Dump();
    }
    void AfterCoreStop() override { g_FrameState.m_iFrameCounter = m_iSavedFrame; }

    // The core entry the world reader fills for a light of the file (intensity times 1.9), then
    // its light object.
    QelLightSource_cl* AddWorldLight(const QelVector_cl& position, float intensity, int style = 0,
                                     bool dynamic = false, const char* key = "world")
    {
        const int n = int(++NumLightSlots);
        LightSrcPos[n] = VVertex3f(position.x, position.y, position.z);
        LightSrcIntensity[n] = intensity * QelLightSource_cl::STATIC_INTENSITY_FACTOR;
        LightSrcRange[n] = int32_t(std::lround(LightSrcIntensity[n]));
        LightSrcStaticIntensity[n] = LightSrcIntensity[n];
        LightSrcColor[n] = VColorRef(200, 100, 50);
        LightSrcType[n] = QEL_LIGHT_POINT;
        LightSrcDynamic[n] = dynamic ? 1 : 0;
        LightSrcModifiable[n] = uint8_t(style);
        return new (0, __FILE__, __LINE__) QelLightSource_cl(n, style, key);
    }
    void AddWorld()
    {
        for (int i = 0; i < kWorldLights; ++i)
            AddWorldLight(QelVector_cl(float(i) * 100.0f, 0, 0), 300.0f);
    }
    QelBaseEntity_cl* CreateEntity(const QelVector_cl& position)
    {
        return Quelta::Game.CreateEntity("QelBaseEntity_cl", position);
    }

    int m_iExpectedFatals = 0;
    uint32_t m_iSavedFrame = 0;
};

} // namespace lightstest
