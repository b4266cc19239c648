// The collision toolkit's surface manipulations on the sample world: wallmarks on room B's wall
// (x = 1024, facing -x) by render method, their names and opacity, their removal by kind with the
// world file's wallmarks kept, and wallmark placement tracing through the toolkit.
#include <engine/Quelta.hpp>

#include <pipeline/qelcorewallmarks.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ToolkitWallmarks : public qtest::StartedSampleWorldTest<>
{
protected:
    void TearDown() override
    {
        Quelta::Renderer.SetSurfaceManipulations(QEL_CFG_ON);
        Quelta::CollisionToolkit.SetTraceLineSettings(128);
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    // A wallmark on room B's wall at (y, z), the impact point 0.7 units in front of it, seen from 100
    // units away, of half size 20 (10 near the doorway's edge).
    static QelWallmark_cl* OnTheWall(float y, float z, QEL_SurfaceManip_RenderMethod method,
                                     const char* texture = "textures/emblem.tga", float opacity = 1.0f)
    {
        const float size = y < 200.0f ? 10.0f : 20.0f;
        return Quelta::CollisionToolkit.ManipulateWorldSurface3(
            QelVector_cl(1023.3f, y, z), QelVector_cl(923.3f, y, z), texture, size, 4.0f, 0.0f,
            QEL_SURFMANIP_DRAW_ALPHA, opacity, -1.0f, 0.0f, 0, method);
    }
    static int Count(QEL_SurfaceManip_RenderMethod method)
    {
        int n = 0;
        for (unsigned int i = 0; i < QelWallmark_cl::ElementManagerGetSize(); ++i)
            if (QelWallmark_cl* w = QelWallmark_cl::ElementTableAt(i))
                n += w->IsWallmarkType(method) ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F(ToolkitWallmarks, TheRenderMethodChoosesTheKindOfWallmark)
{
    // Method 255 at a flat spot: a particle; beside the doorway the flat test fails and it projects.
    QelWallmark_cl* flat = OnTheWall(440, 200, QEL_SURFMANIP_ANY);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->GetWallmarkType(), QEL_SURFMANIP_PARTICLE);
    EXPECT_EQ(flat->GetTransparencyType(), 2) << "draw type 4 is alpha blending";
    QelWallmark_cl* edge = OnTheWall(180, 80, QEL_SURFMANIP_ANY);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->GetWallmarkType(), QEL_SURFMANIP_PROJECTED);
    // Method 2 never projects; method 1 always does, at a flat spot too.
    EXPECT_EQ(OnTheWall(180, 80, QEL_SURFMANIP_PARTICLE), nullptr);
    QelWallmark_cl* projected = OnTheWall(440, 200, QEL_SURFMANIP_PROJECTED);
    ASSERT_NE(projected, nullptr);
    EXPECT_EQ(projected->GetWallmarkType(), QEL_SURFMANIP_PROJECTED);
    // ManipulateWorldSurface2 is method 1.
    QelWallmark_cl* second = Quelta::CollisionToolkit.ManipulateWorldSurface2(
        QelVector_cl(1023.3f, 470, 120), QelVector_cl(923.3f, 470, 120), "textures/emblem.tga", 20.0f, 4.0f,
        0.0f, QEL_SURFMANIP_DRAW_ALPHA, 1.0f, -1.0f, 0.0f, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetWallmarkType(), QEL_SURFMANIP_PROJECTED);

    // Nothing without the switch or a name.
    EXPECT_EQ(OnTheWall(440, 120, QEL_SURFMANIP_ANY, nullptr), nullptr);
    Quelta::Renderer.SetSurfaceManipulations(QEL_CFG_OFF);
    EXPECT_EQ(OnTheWall(440, 120, QEL_SURFMANIP_ANY), nullptr);
    EXPECT_EQ(OnTheWall(440, 120, QEL_SURFMANIP_PROJECTED), nullptr);
}

TEST_F(ToolkitWallmarks, ANameWithoutADotTakesTexAndTheOpacityBecomesTheAlpha)
{
    QelWallmark_cl* plain = OnTheWall(440, 200, QEL_SURFMANIP_PARTICLE, "textures/scorch", 0.5f);
    ASSERT_NE(plain, nullptr);
    const auto* particle = dynamic_cast<QelParticleWallmark_cl*>(plain);
    ASSERT_NE(particle, nullptr);
    EXPECT_EQ(std::string(particle->GetGroup()->GetTextureName()), "textures/scorch.TEX");
    EXPECT_EQ(plain->GetAlpha(), 127) << "0.5 x 255 truncated";

    struct Case
    {
        float opacity;
        int alpha;
    };
    for (const Case c : {Case{2.0f, 255}, Case{-1.0f, 0}, Case{1.0f, 255}, Case{0.999f, 254}})
    {
        QelWallmark_cl* w = OnTheWall(440, 120, QEL_SURFMANIP_PARTICLE, "textures/emblem.tga", c.opacity);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetAlpha(), c.alpha) << c.opacity;
    }
    // Method 1 loads the texture itself: a name that loads nothing makes nothing.
    EXPECT_EQ(OnTheWall(440, 200, QEL_SURFMANIP_PROJECTED, "textures/nosuchtexture"), nullptr);
}

TEST_F(ToolkitWallmarks, RemovalGoesByKindAndKeepsTheWorldFilesWallmarksUnlessForced)
{
    const int worldFile = Count(QEL_SURFMANIP_ANY);
    ASSERT_GE(worldFile, 1) << "the sample's wall carries the world file's wallmarks";
    ASSERT_NE(OnTheWall(440, 200, QEL_SURFMANIP_PARTICLE), nullptr);
    ASSERT_NE(OnTheWall(440, 120, QEL_SURFMANIP_PROJECTED), nullptr);
    EXPECT_EQ(Count(QEL_SURFMANIP_ANY), worldFile + 2);

    EXPECT_EQ(Quelta::CollisionToolkit.RemoveWorldSurfaceManipulations(QEL_SURFMANIP_PARTICLE, 0), 1);
    EXPECT_EQ(Count(QEL_SURFMANIP_PARTICLE), 0);
    EXPECT_EQ(Count(QEL_SURFMANIP_ANY), worldFile + 1);
    EXPECT_EQ(Quelta::CollisionToolkit.RemoveWorldSurfaceManipulations(QEL_SURFMANIP_PARTICLE, 0), 0);
    // The projected one goes; the world file's stay.
    EXPECT_EQ(Quelta::CollisionToolkit.RemoveWorldSurfaceManipulations(QEL_SURFMANIP_ANY, 0), 1);
    EXPECT_EQ(Count(QEL_SURFMANIP_ANY), worldFile);
    EXPECT_EQ(Quelta::CollisionToolkit.RemoveWorldSurfaceManipulations(QEL_SURFMANIP_PROJECTED, 0), 0);
    EXPECT_EQ(Quelta::CollisionToolkit.RemoveWorldSurfaceManipulations(QEL_SURFMANIP_PROJECTED, 1), 1);
    EXPECT_EQ(Count(QEL_SURFMANIP_ANY), 0);
}

TEST_F(ToolkitWallmarks, PlacementTracesThroughTheToolkitsTraceLine)
{
    // The surface a wallmark's trace meets is the toolkit's nearest world hit.
    const QelVector_cl from(923.3f, 440, 200), to(1123.3f, 440, 200);
    WallmarkSurfaceHit_t hit;
    ASSERT_TRUE(TraceWallmarkSurface(from, to, hit));
    QelTraceLineInfo_t info;
    ASSERT_EQ(Quelta::CollisionToolkit.TraceLine(from, to, 1, 0, nullptr, nullptr, &info), 0);
    EXPECT_EQ(hit.iPrimitive, info.m_iPrimitive);
    EXPECT_NEAR(hit.vPoint.x, 1024.0f, 1e-3f);
    EXPECT_NEAR(hit.fDistance, 100.7f, 1e-3f);
    EXPECT_EQ(hit.plane.nx, -1.0f);

    // So the toolkit's settings reach placement: tracing only non-collidable primitives, the
    // collidable wall is not met and no wallmark is placed on it.
    Quelta::CollisionToolkit.SetTraceLineSettings(128 | QEL_TRACESET_WORLD_ONLY_NONCOLLIDABLE);
    EXPECT_FALSE(TraceWallmarkSurface(from, to, hit));
    Quelta::CollisionToolkit.SetTraceLineSettings(128);
    EXPECT_TRUE(TraceWallmarkSurface(from, to, hit));
}
