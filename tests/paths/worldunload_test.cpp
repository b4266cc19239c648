// Paths across a world unload in a started engine: the sweep deletes the paths nobody holds and
// leaves a path that the host holds through a handle to that handle.
#include <engine/Quelta.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using PathsAtWorldUnload = qtest::StartedEngineTest<>;
} // namespace

TEST_F(PathsAtWorldUnload, AHeldPathOutlivesTheWorldAndGoesWithItsLastHandle)
{
    RefCountedPtr<QelPath_cl> held = K_NEW QelPath_cl(1, 0, "held");
    held->AddPathNode(K_NEW QelPathNode_cl(QelVector_cl(0, 0, 0)));
    held->AddPathNode(K_NEW QelPathNode_cl(QelVector_cl(10, 0, 0)));
    K_NEW QelPath_cl(1, 0, "loose");
    ASSERT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 2u);

    Quelta::LoadWorld(nullptr);
    EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 1u) << "the loose path went with the world";
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_NEAR(held->GetLen(), 10.0f, 1e-3f);
    EXPECT_STREQ(held->GetKey(), "held");

    held = nullptr;
    EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 0u);
}
