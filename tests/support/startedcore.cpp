/*
 * Restarts the core before a test and stops it afterwards. Assertions are counted after the stop
 * and AfterCoreStop, so those raised while stopping count as well.
 */
#include "startedcore.hpp"

#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <services/qelcoreresourcesystem.hpp>

namespace qtest
{

bool StartedCoreTest::RestartCore()
{
    // Entities go first, so that models only they held can be purged.
    Quelta::Game.FreeAllEntities();
    g_ModelManager.PurgeUnusedResources();
    Quelta::Main.DeInit();
    return Quelta::Main.InitCore();
}

void StartedCoreTest::SetUp()
{
    ASSERT_TRUE(RestartCore());
    // Messages of the restart itself are dropped.
    m_Capture.Clear();
}

void StartedCoreTest::TearDown()
{
    Quelta::Main.DeInit();
    AfterCoreStop();
    EXPECT_EQ(m_Capture.Count(kAssert), m_iExpectedAsserts) << m_Capture.Dump();
}

} // namespace qtest
