// The sample world data/sample/sample.k3d with its light grid: the generator makes the committed
// files again, and the engine loads them without a warning into the expected areas, portals,
// primitives, lights, entities, path, event areas and wallmark.
#include "sampleworldbuild.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include "startedengine.hpp"

#include <kesto/vlightgrid.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Compares the sample world, as built by the generator and as loaded by the engine, with values
// written out by hand. One test works on files alone; the others start from a fresh fixture with
// the world loaded and read it through the engine's interface or straight from the core tables.
// Those tables and primitive numbers count from 1, while surfaces, path nodes and wallmarks count
// from 0. The helper gives the signed distance of a point from a plane, positive on the side the
// normal points to, which is how the area and portal tests decide where a plane faces. A change to
// the generator usually means new numbers here too.
float Distance(const QelPlane_cl& plane, float x, float y, float z)
{
    return plane.nx * x + plane.ny * y + plane.nz * z + plane.d;
}

// The engine started headless with data/base and data/sample as its data folders and the sample
// world loaded.
class SampleWorld : public qtest::StartedSampleWorldTest<>
{
};
} // namespace

TEST(SampleWorldFiles, TheGeneratorMakesTheCommittedFilesAgain)
{
    const std::string world = sampleworld::BuildWorldFile();
    const std::vector<uint8_t> committedWorld = qtest::ReadSourceFile("data/sample/sample.k3d");
    // Compared as one boolean, so a mismatch prints the hint below instead of the bytes of both
    // files.
    EXPECT_TRUE(std::vector<uint8_t>(world.begin(), world.end()) == committedWorld)
        << "regenerate with: sampleworldwrite data/sample";
    const std::vector<uint8_t> grid = sampleworld::BuildLightGridFile();
    // Needed before the comparison: an empty build would count as equal to an empty read.
    ASSERT_FALSE(grid.empty());
    EXPECT_TRUE(grid == qtest::ReadSourceFile("data/sample/sample.klg"));
    EXPECT_TRUE(sampleworld::BuildCurveFile() == qtest::ReadSourceFile("data/sample/curves/glow.bmp"));
}

TEST_F(SampleWorld, LoadsWithoutAWarningAndFinishesWithTheDebugFont)
{
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    // The 38 "polygons" are primitives of all four kinds, 35 + 1 + 1 + 1, as the test of the
    // primitives counts them.
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kSystem, "World contains 172 vertices, 38 polygons, 1 patches, 5 lights"))
        << m_Capture.Dump();
    EXPECT_STREQ(Quelta::World.GetWorldName(), "sample");
    EXPECT_TRUE(Quelta::DebugFont.HasTexture()) << "the load ends with the debug font";
    EXPECT_TRUE(Quelta::File.Exists("allyouneed.kfn")) << "the font the load ends with is in data/base";
    // A few frames run on the loaded world.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(SampleWorld, FramesAndTheUnloadLeaveTheReportEmpty)
{
    // The frames light specular surfaces with the dynamic lights; the unload purges the resources.
    Quelta::Error.ResetReportEntries();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_spApp->Run());
    // Created after the frames, so it holds just the messages of the unload and of the report that
    // follows.
    qtest::MessageCapture capture;
    // A null name unloads the current world without loading another. It has to come before the
    // report, which would otherwise miss what the purge adds.
    Quelta::LoadWorld(nullptr);
    Quelta::Error.ShowReportDialog(0);
    std::string shown;
    // Joined into one text, so each search below covers all messages and a failure can print the
    // whole report.
    for (const qtest::CapturedMessage& message : capture.Messages())
        shown += message.text + "\n";
    EXPECT_EQ(shown.find("Callback function(s) not available"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("survived unloading the world"), std::string::npos) << shown;
}

TEST_F(SampleWorld, PrimitivesSurfacesAndTheWorldBox)
{
    ASSERT_EQ(Quelta::World.GetNumOfPrimitives(), 38);
    // Indexed by the primitive type value. The four counts checked below add up to 38, so no
    // primitive is of another type.
    int kinds[6] = {};
    for (int i = 1; i <= 38; ++i)
        ++kinds[Quelta::World.GetPrimitiveType(i)];
    EXPECT_EQ(kinds[QEL_PRIMITIVE_POLYGON], 35);
    EXPECT_EQ(kinds[QEL_PRIMITIVE_TRIANGLELIST], 1);
    EXPECT_EQ(kinds[QEL_PRIMITIVE_BEZIERPATCH], 1);
    EXPECT_EQ(kinds[QEL_PRIMITIVE_HEIGHTFIELD], 1);

    ASSERT_EQ(Quelta::World.GetWorldSurfaceCount(), 7);
    const char* names[7] = {"floor", "wall", "ceiling", "screen", "stone", "rug", "terrain"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(Quelta::World.GetWorldSurface(i)->GetName(), names[i]);
    EXPECT_TRUE(Quelta::World.GetWorldSurfaceByName("screen")->m_bDoubleSided);

    float lo[3], hi[3];
    Quelta::World.GetWorldExtensions(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    // Four areas of 512 units side by side give the length of 2048. As vectors, all six numbers
    // are compared and printed together.
    EXPECT_EQ((std::vector<float>{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]}),
              (std::vector<float>{0, 0, 0, 2048, 512, 256}));
    QelVector_cl boxMin, boxMax;
    ASSERT_TRUE(Quelta::World.GetPrimitiveBoundingBox("pyramid", boxMin, boxMax));
    EXPECT_EQ(boxMin.x, 208.0f);
    EXPECT_EQ(boxMax.z, 96.0f);
    EXPECT_STREQ(Quelta::World.GetPrimitiveSurfaceUserDataByKey("screen"), "screen");
}

// The textures lie along the faces: on every polygon (all of them axis-aligned) the texture
// coordinates change along each edge as the position does along the face's two axes, one repeat
// every 128 units, so floor tiles run square to the walls and bricks stay level.
TEST_F(SampleWorld, TextureCoordinatesFollowEachFace)
{
    for (int prim = 1; prim <= Quelta::World.GetNumOfPrimitives(); ++prim)
    {
        // The triangle list, the patch and the height field are left out, which leaves the 35
        // polygons.
        if (Quelta::World.GetPrimitiveType(prim) != QEL_PRIMITIVE_POLYGON)
            continue;
        SCOPED_TRACE(prim);
        const QelPlane_cl& plane = PrimPlane[prim];
        // Absolute values let a floor and a ceiling, or two opposite walls, take the same branch.
        const float n[3] = {std::fabs(plane.nx), std::fabs(plane.ny), std::fabs(plane.nz)};
        // Floors and ceilings: u along x, v along y; walls: u along their horizontal axis, v along z.
        const bool level = n[2] > 0.99f, acrossX = n[0] > 0.99f;
        ASSERT_TRUE(level || acrossX || n[1] > 0.99f) << "axis-aligned";
        // The first entry of a primitive's run is its vertex count and the vertex numbers come
        // after it, so they are read from first + 1 on.
        const uint32_t first = PrimFirstVertexRef[prim], count = VertexRefs[first];
        for (uint32_t i = 1; i <= count; ++i)
        {
            // The modulo closes the outline: with four vertices, i = 4 gives 4 % 4 + 1 = 1, so the
            // last edge runs from the fourth vertex back to the first.
            const uint32_t a = VertexRefs[first + i], b = VertexRefs[first + (i % count) + 1];
            const VVertex3f d = VertexPos[b] - VertexPos[a];
            // Coordinates are stored with 1024 to one repeat, and a repeat covers 128 units. A
            // difference of 2048 is two repeats and becomes 256, directly comparable with the
            // edge's length along that axis.
            const float du = (VertexU[b] - VertexU[a]) / 1024.0f * 128.0f;
            const float dv = (VertexV[b] - VertexV[a]) / 1024.0f * 128.0f;
            // The condition groups as (level || !acrossX). A wall whose normal lies along x runs
            // along y, so it alone takes d.y. The differences keep their sign, so a mirrored
            // texture fails as well.
            EXPECT_FLOAT_EQ(du, level || !acrossX ? d.x : d.y) << "edge " << i;
            EXPECT_FLOAT_EQ(dv, level ? d.y : d.z) << "edge " << i;
        }
    }
}

TEST_F(SampleWorld, FourAreasJoinedByPortalsThatFaceTheirTargets)
{
    ASSERT_EQ(Quelta::World.GetNumVisibilityAreas(), 4);
    ASSERT_EQ(VisAreaCounter, 4u);
    for (uint32_t area = 1; area <= 4; ++area)
    {
        const VisibilityAreaRecord& record = VisAreas[area];
        EXPECT_EQ(record.m_iPlaneCount, 6u) << area;
        // The box widened by 1, and every plane faces the area's centre.
        EXPECT_EQ(record.m_Box.m_iMinX, int32_t(area - 1) * 512 - 1) << area;
        // For area 2 the box runs from 511 to 1025. Neighbouring boxes therefore overlap by two
        // units around the wall between them.
        EXPECT_EQ(record.m_Box.m_iMaxX, int32_t(area) * 512 + 1) << area;
        // The middle of the area along x, for example 1.5 * 512 = 768 for area 2. The 256 and 128
        // below are half the world's depth and height.
        const float cx = (float(area) - 0.5f) * 512.0f;
        for (int p = 0; p < record.m_iPlaneCount; ++p)
            EXPECT_GT(Distance(VisAreaPlanes[record.m_iFirstPlane + p], cx, 256, 128), 0.0f) << area;
    }
    // Each area owns its primitives: the pyramid and the rug the first, the screen the second, the
    // east wall around the window the third, the ground and the wall's outside the yard.
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(28), 1);
    EXPECT_STREQ(Quelta::World.GetPrimitiveKey(19), "screen");
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(19), 2);
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(29), 1);
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(30), 3);
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(33), 4);
    EXPECT_STREQ(Quelta::World.GetPrimitiveKey(37), "ground_D");
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(37), 4);
    EXPECT_STREQ(Quelta::World.GetPrimitiveKey(38), "terrain_D");
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(38), 4);

    // Each of the three openings is stored twice, once per direction, and one anti-portal makes
    // seven.
    ASSERT_EQ(VisAreaPortalCounter, 7u);
    struct Expected
    {
        // The row with target 0xFFFF and no key is the anti-portal of area 2, which leads to no
        // other area.
        int source, target;
        const char* key;
    } const expected[7] = {{1, 2, "door_AB"}, {2, 1, "door_AB"},  {2, 3, "door_BC"}, {2, 0xFFFF, nullptr},
                           {3, 2, "door_BC"}, {3, 4, "window_C"}, {4, 3, "window_C"}};
    for (int i = 0; i < 7; ++i)
    {
        // Records start at 1, so row i of the table belongs to portal i + 1.
        const VisibilityPortalRecord& portal = VisAreaPortals[i + 1];
        EXPECT_EQ(portal.m_iSourceArea, expected[i].source) << i;
        EXPECT_EQ(portal.m_iTargetArea, expected[i].target) << i;
        EXPECT_EQ(portal.m_iVertexCount, 4u) << i;
        // The anti-portal stops here, because a centre computed from 0xFFFF would be no place in
        // the world.
        if (!expected[i].key)
        {
            EXPECT_EQ(portal.m_pKey, nullptr);
            continue;
        }
        EXPECT_STREQ(portal.m_pKey, expected[i].key) << i;
        const float targetCentre = (float(expected[i].target) - 0.5f) * 512.0f;
        const float sourceCentre = (float(expected[i].source) - 0.5f) * 512.0f;
        // The target's centre must lie in front of the plane and the source's behind it. The two
        // records of one door therefore have planes facing opposite ways.
        EXPECT_GT(Distance(portal.m_Plane, targetCentre, 256, 80), 0.0f) << "portal " << i + 1;
        EXPECT_LT(Distance(portal.m_Plane, sourceCentre, 256, 80), 0.0f) << "portal " << i + 1;
    }
    // The anti-portal is counted apart from the two real portals. Area 2 owns records 2 to 4, with
    // the anti-portal last.
    EXPECT_EQ(VisAreas[2].m_iPortalCount, 2u);
    EXPECT_EQ(VisAreas[2].m_iAntiPortalCount, 1u);
    EXPECT_EQ(VisAreas[2].m_iFirstAntiPortal, 4u);
    // Both directions carry the same key, so one door counts as two portals.
    EXPECT_EQ(Quelta::Game.GetNumOfVisPortals("door_AB"), 2);
    EXPECT_EQ(Quelta::Game.GetVisPortalStatus("door_BC"), 1) << "the doors start open";
}

TEST_F(SampleWorld, LightsOfEachKind)
{
    struct Expected
    {
        const char* key;
        int coreType;
        bool dynamic;
        int style;
    } const expected[] = {{"lamp_A", 1, false, 0},
                          {"spot_B", 5, false, 0},
                          {"glow_B", 255, false, 19}, // a colour curve makes the style 19
                          {"projector_C", 6, true, 0},
                          {"flicker_C", 1, true, 1}};
    // Together with the five lookups below, this shows that no light beyond the listed ones was
    // created.
    EXPECT_EQ(QelLightSource_cl::ElementManagerGetUsedCount(), 5u);
    for (const Expected& e : expected)
    {
        QelLightSource_cl* light = Quelta::Game.SearchLightSource(e.key);
        ASSERT_NE(light, nullptr) << e.key;
        // The core type sits in a table indexed by light number, while the other properties are
        // asked of the light object.
        EXPECT_EQ(LightSrcType[light->GetNumber()], e.coreType) << e.key;
        EXPECT_EQ(light->IsDynamic() != 0, e.dynamic) << e.key;
        EXPECT_EQ(light->GetStyle(), e.style) << e.key;
    }
    EXPECT_EQ(Quelta::Game.SearchLightSource("spot_B")->GetSpotlightAngle(), 60);
    unsigned char r = 0, g = 0, b = 0;
    Quelta::Game.SearchLightSource("flicker_C")->GetColor(r, g, b);
    // Widened to int so that a failure prints numbers and not characters.
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 131, 0}));
    EXPECT_STREQ(Quelta::Game.SearchLightSource("lamp_A")->GetCoronaTextureFileName(), "mainlens.tex");
    EXPECT_STREQ(Quelta::Game.SearchLightSource("projector_C")->GetProjectedTextureFileName(),
                 "textures/grate.tga");
    EXPECT_NE(Quelta::Game.SearchLightSource("glow_B")->GetColorAnimation(), nullptr)
        << "its colour curve loaded";

    // The light grid: warm light from above in the first room, cool in the third.
    VLightGrid_cl* grid = GetWorldLightGrid();
    ASSERT_NE(grid, nullptr);
    // One colour per direction. The mask 0x3F has its six low bits set and so asks for all six
    // directions; index 4 is the light from above and index 5 that from below.
    VVertex3f warm[VLIGHTGRID_DIRECTIONS], cool[VLIGHTGRID_DIRECTIONS];
    grid->GetColorsAtPositionI(VVertex3f(256, 256, 128), warm, 0x3F);
    grid->GetColorsAtPositionI(VVertex3f(1280, 256, 128), cool, 0x3F);
    // Warm means more red (x) than blue (z), and cool the reverse. Comparing the channels with
    // each other leaves the exact brightness free to change.
    EXPECT_GT(warm[4].x, warm[4].z);
    EXPECT_LT(cool[4].x, cool[4].z);
    EXPECT_GT(warm[4].x, warm[5].x) << "more light from above than from below";
}

TEST_F(SampleWorld, EntitiesWithTheirKeyValuesThePathTheEventAreasAndTheWallmark)
{
    EXPECT_EQ(Quelta::Game.CountEntities(), 6) << "five from the file and the world's container";
    QelBaseEntity_cl* crateA = Quelta::Game.SearchEntity("crate_A");
    ASSERT_NE(crateA, nullptr);
    // The entities' models are read from the sample's model files.
    ASSERT_NE(crateA->GetModelInterface(), nullptr);
    // The interface was checked first, because it has to exist before it can be asked for its
    // model.
    EXPECT_NE(crateA->GetModelInterface()->GetModel(), nullptr);
    QelBaseEntity_cl* figure = Quelta::Game.SearchEntity("figure_B");
    ASSERT_NE(figure, nullptr);
    ASSERT_NE(figure->GetModelInterface(), nullptr);
    EXPECT_EQ(figure->GetModelInterface()->GetNumOfBones(), 12);
    EXPECT_EQ(crateA->GetPosition(), QelVector_cl(128, 128, 0));
    EXPECT_FLOAT_EQ(crateA->m_vOrientation.x, 30.0f);
    QelBaseEntity_cl* crateC = Quelta::Game.SearchEntity("crate_C");
    ASSERT_NE(crateC, nullptr);
    EXPECT_EQ(crateC->GetScaling().x, 2.0f);
    QelBaseEntity_cl* camera = Quelta::Game.SearchEntity("camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->IsOfType(QelMouseCamera_cl::GetClassTypeId()));
    EXPECT_EQ(camera->GetPosition(), QelVector_cl(64, 256, 96));
    // A static_cast checks nothing at run time, so both asserts below must pass before the cube
    // map's own members are read.
    auto* cubeMap = static_cast<CubeMapHandle_cl*>(Quelta::Game.SearchEntity("cubemap_B"));
    ASSERT_NE(cubeMap, nullptr);
    ASSERT_TRUE(cubeMap->IsOfType(CubeMapHandle_cl::GetClassTypeId()));
    EXPECT_EQ(cubeMap->m_iSize, 32);
    EXPECT_EQ(cubeMap->m_bUpdate, 1);
    EXPECT_FLOAT_EQ(cubeMap->m_fUpdateInterval, 0.5f);

    ASSERT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 1u);
    QelPath_cl* path = Quelta::Game.SearchPathA("patrol");
    ASSERT_NE(path, nullptr);
    // The closing node counts too: node 4 is the same object as node 0, so the five entries are at
    // most four different nodes.
    EXPECT_EQ(path->GetPathNodeCount(), 5);
    EXPECT_EQ(path->IsClosed(), 1);
    EXPECT_EQ(path->GetPathNode(1)->GetPos(), QelVector_cl(768, 96, 64));
    EXPECT_EQ(path->GetPathNode(0), path->GetPathNode(4)) << "the first node closes the path";

    EXPECT_EQ(QelEventArea_cl::ElementManagerGetUsedCount(), 2u);
    QelEventArea_cl* trigger = Quelta::Game.SearchEventArea("trigger_C");
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->GetNumberOfPlanes(), 6);
    EXPECT_FLOAT_EQ(trigger->GetPointDistance(QelVector_cl(1280, 256, 64)), 64.0f) << "inside";
    EXPECT_LT(trigger->GetPointDistance(QelVector_cl(256, 256, 64)), 0.0f) << "outside";
    // The same key also names a pair of portals. Event areas are looked up by themselves, so the
    // two do not collide.
    ASSERT_NE(Quelta::Game.SearchEventArea("door_AB"), nullptr);

    // The world file's wallmarks: projected ones of their textures, the scorch of room A first.
    ASSERT_EQ(QelWallmark_cl::ElementManagerGetUsedCount(), 3u);
    const char* textures[3] = {"textures/scorch.tga", "textures/emblem.tga", "textures/emblem.tga"};
    for (unsigned int i = 0; i < 3; ++i)
    {
        // The dynamic_cast gives null for a wallmark of another kind, so the assert below checks
        // the type as well as the presence.
        auto* wallmark = dynamic_cast<QelProjectedWallmark_cl*>(QelWallmark_cl::ElementManagerGet(i));
        ASSERT_NE(wallmark, nullptr) << i;
        EXPECT_TRUE(wallmark->IsFromWorldFile());
        ASSERT_NE(wallmark->GetTexture(), nullptr);
        EXPECT_STREQ(wallmark->GetTexture()->GetPathName(), textures[i]);
        EXPECT_FALSE(wallmark->GetTexture()->IsMissing());
    }
}

TEST_F(SampleWorld, TheSurfaceTexturesLoadWithNoneMissing)
{
    EXPECT_EQ(Quelta::Error.ShowReportDialog(0), 0) << "no missing-texture entry: " << m_Capture.Dump();
    // The rug's DDS: DXT1 blocks of all seven levels, uploaded as they are.
    VTextureObject* rug = g_TextureManager.FindTextureByName("textures/rug.dds", true);
    ASSERT_NE(rug, nullptr);
    EXPECT_FALSE(rug->IsMissing());
    EXPECT_TRUE(rug->IsCompressed());
    // A DXT1 block covers 4 x 4 texels in 8 bytes, and a smaller level still takes one whole
    // block. From 64 x 64 down that is 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 2744.
    EXPECT_EQ(rug->GetInternalSize(), 2744);
    // The screen's four-image .tex: an animation of four frames.
    VTextureObject* screen = g_TextureManager.FindTextureByName("textures/screen.tex", true);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->IsMissing());
    // An assert, because the animation info is used without a null check on the next line.
    ASSERT_TRUE(screen->IsAnimated());
    EXPECT_EQ(screen->GetTextureAnimInfo()->GetFrameCount(), 4);
}
