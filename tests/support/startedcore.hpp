// Test support: a core started afresh for each test and stopped after it, as the world, light,
// visibility, entity and game tests need it without a whole started engine.
#pragma once

#include "messagecapture.hpp"

#include <gtest/gtest.h>

namespace qtest
{

// Before the test every entity and every model that nothing holds is freed and the core is stopped
// and started again, so the tables come back fresh (the entity tables at capacity 32); after it the
// core is stopped. The capture records from before the start and starts empty; an assertion the test
// does not announce in m_iExpectedAsserts fails it.
class StartedCoreTest : public testing::Test
{
protected:
    void SetUp() override;
    // Stops the core, then AfterCoreStop, then checks the assertions.
    void TearDown() override;
    // What a fixture restores once the core is stopped (the stop moves the frame counters on).
    virtual void AfterCoreStop() {}

    // Frees the entities and the unused models, stops the core and starts it; true when it started.
    static bool RestartCore();

    MessageCapture m_Capture;
    int m_iExpectedAsserts = 0;
};

} // namespace qtest
