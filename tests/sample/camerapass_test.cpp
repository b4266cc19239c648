// The camera pass in the sample world's frames: the areas the main camera reaches from a position
// and a yaw, the antiportal that hides door BC, a closed door, and the visible lists it fills.
#include <engine/Quelta.hpp>

#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
class SampleCameraPass : public qtest::StartedSampleWorldTest<>
{
protected:
    // Places the main camera (yaw in degrees about +z, 0 along +x), runs a frame and gives the areas
    // the main context reached.
    std::set<int> Reached(float x, float y, float z, float yaw)
    {
        QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
        const float a = yaw * 3.14159265f / 180.0f;
        QelMatrix3x3_cl rotation;
        rotation.Set(QelVector_cl(std::cos(a), std::sin(a), 0), QelVector_cl(-std::sin(a), std::cos(a), 0),
                     QelVector_cl(0, 0, 1));
        camera->Set(rotation, QelVector_cl(x, y, z));
        camera->ReComputeVisibility();
        EXPECT_TRUE(m_spApp->Run());
        std::set<int> reached;
        QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
        for (uint32_t area = 1; area <= VisAreaCounter; ++area)
            if (main->GetAreaVisible(int(area)))
                reached.insert(int(area));
        return reached;
    }
};
} // namespace

TEST_F(SampleCameraPass, TheMainCameraReachesTheRoomsInView)
{
    ASSERT_EQ(VisAreaCounter, 4u);
    struct Case
    {
        float x, y, z, yaw;
        std::set<int> reached;
        int cameraArea;
    } const cases[] = {
        {256, 256, 128, 0, {1, 2}, 1},    // the antiportal in room 2 hides door BC
        {600, 100, 128, 0, {2, 3, 4}, 2}, // beside the antiportal door BC shows, and room C's window
        {600, 256, 128, 0, {2}, 2},       // straight behind it: nothing further
        {900, 450, 128, 180, {1, 2}, 2},  // looking back through door AB
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Reached(c.x, c.y, c.z, c.yaw), c.reached) << c.x << "," << c.y << " yaw " << c.yaw;
        EXPECT_EQ(Quelta::Camera.GetMainCamera()->GetVisAreaID(), c.cameraArea);
    }
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(SampleCameraPass, ClosingDoorABKeepsTheCameraInItsRoom)
{
    int portals[8] = {};
    ASSERT_EQ(FindVisPortalsByKey("door_AB", portals, 8), 2u);
    for (int i = 1; i <= portals[0]; ++i)
        ASSERT_TRUE(SetVisPortalStatus(uint32_t(portals[i]), 1));
    EXPECT_EQ(Reached(256, 256, 128, 0), (std::set<int>{1}));
    for (int i = 1; i <= portals[0]; ++i)
        ASSERT_TRUE(SetVisPortalStatus(uint32_t(portals[i]), 0));
    EXPECT_EQ(Reached(256, 256, 128, 0), (std::set<int>{1, 2})) << "opened, it counts in the next pass";
}

TEST_F(SampleCameraPass, TheVisibleListsHoldWhatTheReachedRoomsShow)
{
    Reached(256, 256, 128, 0);
    ASSERT_GT(NumVisiblePrimitives, 0u) << "the main camera sees its room";
    for (uint32_t i = 1; i <= NumVisiblePrimitives; ++i)
    {
        const uint32_t prim = g_VisiblePrimitives[i];
        EXPECT_EQ(PrimVisStamp[prim], g_iVisSceneNumber);
        // Its render chunk is stamped with the scene too.
        if (PrimChunk[prim] != 0)
        {
            EXPECT_EQ(PolygonChunks[PrimChunk[prim]].visibleFrame, g_iVisSceneNumber) << "primitive " << prim;
        }
        if (i > 1)
        {
            EXPECT_LT(g_VisiblePrimitives[i - 1], prim) << "sorted, each once";
        }
    }
    // The lights of rooms 1 and 2 in view, none of room 3 alone.
    std::set<int> lights;
    for (uint32_t i = 1; i <= g_iNumVisibleLights; ++i)
        lights.insert(g_VisibleLights[i]);
    EXPECT_TRUE(lights.count(Quelta::Game.SearchLightSource("lamp_A")->GetNumber()));
    // Turned to the back wall of room 1, room 2's contents drop out.
    const uint32_t ahead = NumVisiblePrimitives;
    Reached(256, 256, 128, 180);
    EXPECT_LT(NumVisiblePrimitives, ahead);
    EXPECT_GT(NumVisiblePrimitives, 0u);
}

TEST_F(SampleCameraPass, AreaHandlesReadWhatTheCameraPassLeft)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    // Rooms 3 and 4 seen first, then only rooms 1 and 2: rooms 3 and 4 keep the time of the earlier
    // pass.
    ASSERT_EQ(Reached(600, 100, 128, 0), (std::set<int>{2, 3, 4}));
    const float before = QelVisibilityArea_cl(3).GetLastTimeVisible();
    EXPECT_EQ(before, VisAreas[3].m_fLastTimeVisible);
    ASSERT_EQ(Reached(256, 256, 128, 0), (std::set<int>{1, 2}));
    const float now = VisAreas[1].m_fLastTimeVisible;
    struct Case
    {
        unsigned int area;
        int visible;
        float lastTime;
    } const cases[] = {{1, 1, now}, {2, 1, now}, {3, 0, before}, {4, 0, before}, {5, 0, 0.0f}};
    for (const Case& c : cases)
    {
        const QelVisibilityArea_cl handle(c.area);
        EXPECT_EQ(handle.IsVisible(main), c.visible) << c.area;
        EXPECT_EQ(handle.GetLastTimeVisible(), c.lastTime) << c.area;
    }
    EXPECT_GT(now, before) << "the later pass stamps a later time";
    EXPECT_EQ(QelVisibilityArea_cl(3).IsVisible(main), 0);
}
