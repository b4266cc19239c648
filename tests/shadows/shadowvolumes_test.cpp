// Stencil shadow volumes on the offscreen context: an occluder over a floor lit by a point light marks
// in the stencil buffer exactly the floor pixels that a ray test here finds shadowed, whether the
// occluder is made of polygons, triangle lists, a patch, a heightfield or an entity's collision mesh;
// the extrusion, the facing test, the shadow range, the stencil clear, the world vertex cache's stamp
// and the entity meshes too large for the buffers.
#include "basepassworld.hpp"
#include "messagecapture.hpp"
#include "modelfixtures.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreheightfieldrender.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshadowbuffers.hpp>
#include <renderer/qelcoreshadowvolumes.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorevisibility.hpp>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Vec = std::array<float, 3>;

// The orthographic view of the fixture ends at z = -100: the far plane, facing out, scaled by 256.
constexpr QelPlane_cl kFarPlane(0.0f, 0.0f, -256.0f, -100.0f * 256.0f);

// An axis-aligned box.
struct Box
{
    Vec min, max;
};

// Whether the segment from p to q passes through the box (slab test, open at p's end).
bool SegmentHitsBox(const Vec& p, const Vec& q, const Box& box)
{
    float enter = 1e-4f, leave = 1.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float d = q[size_t(axis)] - p[size_t(axis)];
        const float lo = box.min[size_t(axis)], hi = box.max[size_t(axis)], from = p[size_t(axis)];
        if (std::fabs(d) < 1e-9f)
        {
            if (from < lo || from > hi)
                return false;
            continue;
        }
        float t0 = (lo - from) / d, t1 = (hi - from) / d;
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return false;
    }
    return true;
}

class ShadowVolumes : public basetest::BasePassTest
{
protected:
    void SetUp() override
    {
        basetest::BasePassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_SavedFar = g_ViewPlanes[VIEWPLANE_FAR];
        m_bSavedWorld = g_RendererCore.bWorldCastsShadows;
        m_bSavedSystem = g_bShadowBuffersInSystemMemory;
        m_iSavedRange = g_RendererCore.iMaxShadowDistance;
        g_ViewPlanes[VIEWPLANE_FAR] = kFarPlane;
        g_RendererCore.bWorldCastsShadows = 1;
        g_RendererCore.iStencilShadowBufferSizes[0] = 48000;
        g_RendererCore.iStencilShadowBufferSizes[1] = 128000;
        g_iVisFrame += 10;
    }
    void TearDown() override
    {
        FreeEntities();
        FreeShadowBuffers();
        g_ViewPlanes[VIEWPLANE_FAR] = m_SavedFar;
        g_RendererCore.bWorldCastsShadows = m_bSavedWorld;
        g_bShadowBuffersInSystemMemory = m_bSavedSystem;
        g_RendererCore.iMaxShadowDistance = m_iSavedRange;
        basetest::BasePassTest::TearDown();
    }

    static uint32_t Vertex(const Vec& p)
    {
        const uint32_t v = ++VertexCounter;
        VertexPos[v] = VVertex3f(p[0], p[1], p[2]);
        VertexIdentity[v] = 0;
        return v;
    }
    // A visible world primitive over the vertices: a polygon, or the quad's two triangles as a list.
    static uint32_t Face(const std::array<uint32_t, 4>& quad, bool triangles)
    {
        const uint32_t p = ++NumOfWorldPolys;
        const uint32_t first = VertexRefCounter;
        const std::vector<uint32_t> refs =
            triangles ? std::vector<uint32_t>{quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]}
                      : std::vector<uint32_t>{quad.begin(), quad.end()};
        PrimFirstVertexRef[p] = first;
        VertexRefs[first] = uint32_t(refs.size());
        for (size_t k = 0; k < refs.size(); ++k)
            VertexRefs[first + 1 + k] = refs[k];
        VertexRefCounter = first + 1 + uint32_t(refs.size());
        PrimType[p] = 0;
        PrimListKind[p] = triangles ? PRIMLIST_TRIANGLES : PRIMLIST_FAN;
        PrimVisible[p] = 1;
        PrimLightStamp[p] = g_iVisFrame - 5;
        return p;
    }
    // The six faces of the box, counter-clockwise seen from outside: top, bottom, +x, -x, +y, -y.
    std::vector<uint32_t> AddBox(const Box& b, bool triangles)
    {
        uint32_t c[2][2][2];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k)
                    c[i][j][k] =
                        Vertex({i ? b.max[0] : b.min[0], j ? b.max[1] : b.min[1], k ? b.max[2] : b.min[2]});
        return {Face({c[0][0][1], c[1][0][1], c[1][1][1], c[0][1][1]}, triangles),
                Face({c[0][0][0], c[0][1][0], c[1][1][0], c[1][0][0]}, triangles),
                Face({c[1][0][0], c[1][1][0], c[1][1][1], c[1][0][1]}, triangles),
                Face({c[0][0][0], c[0][0][1], c[0][1][1], c[0][1][0]}, triangles),
                Face({c[0][1][0], c[0][1][1], c[1][1][1], c[1][1][0]}, triangles),
                Face({c[0][0][0], c[1][0][0], c[1][0][1], c[0][0][1]}, triangles)};
    }
    // The primitives facing the light as its visibility pass leaves them: stamped.
    static void MarkLit(const std::vector<uint32_t>& primitives)
    {
        for (uint32_t p : primitives)
            PrimLightStamp[p] = g_iVisFrame;
    }

    // Depth of the floor (the screen at z) and of the occluder's quads, drawn in plain OpenGL with
    // the renderer's depth range; the stencil at its clear value.
    void DrawDepth(float floorZ, const std::vector<std::array<Vec, 4>>& quads)
    {
        glDepthRange(g_RendererCore.fDepthOffsetEpsilon, 1.0);
        glClearStencil(GetStencilClearValue(g_GLScreenInfo.iStencilBits));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glBegin(GL_QUADS);
        glVertex3f(-10.0f, -10.0f, floorZ);
        glVertex3f(qtest::kScreenWidth + 10.0f, -10.0f, floorZ);
        glVertex3f(qtest::kScreenWidth + 10.0f, qtest::kScreenHeight + 10.0f, floorZ);
        glVertex3f(-10.0f, qtest::kScreenHeight + 10.0f, floorZ);
        for (const auto& quad : quads)
            for (const Vec& v : quad)
                glVertex3f(v[0], v[1], v[2]);
        glEnd();
        ResyncStateCache();
        g_RendererCore.bStencilCleared = 1;
    }
    std::vector<uint8_t> Stencil() const
    {
        std::vector<uint8_t> values(size_t(qtest::kScreenWidth * qtest::kScreenHeight));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, qtest::kScreenWidth, qtest::kScreenHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                     values.data());
        return values;
    }
    // Pixels whose stencil mark disagrees with the ray test, not counting those next to a pixel of
    // the other kind (a pixel of tolerance along the shadow's edges); also the shadowed count.
    void CompareWithRayTest(const std::vector<uint8_t>& stencil, const Vec& light, float floorZ,
                            const Box& occluder, const Box& footprint, int& wrong, int& shadowed)
    {
        const int w = qtest::kScreenWidth, h = qtest::kScreenHeight;
        const uint8_t clear = uint8_t(GetStencilClearValue(g_GLScreenInfo.iStencilBits));
        auto expected = [&](int x, int y)
        {
            const Vec p{float(x) + 0.5f, float(y) + 0.5f, floorZ};
            // The occluder's own pixels show its top, which faces the light.
            if (p[0] >= footprint.min[0] && p[0] <= footprint.max[0] && p[1] >= footprint.min[1] &&
                p[1] <= footprint.max[1])
                return false;
            return SegmentHitsBox(p, light, occluder);
        };
        wrong = shadowed = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const bool marked = stencil[size_t(y * w + x)] != clear;
                const bool want = expected(x, y);
                shadowed += want ? 1 : 0;
                if (marked == want)
                    continue;
                bool edge = false;
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                    edge = edge || expected(x + dx, y + dy) != want;
                if (!edge)
                    ++wrong;
            }
    }

    // An entity at the position whose model is a closed box from (-8, -8, 0) to (8, 8, 10) around it,
    // its faces counter-clockwise from outside.
    QelBaseEntity_cl* BoxEntity(const Vec& position)
    {
        if (!m_spBoxModel)
        {
            std::vector<std::array<float, 3>> corners;
            for (int i = 0; i < 8; ++i)
                corners.push_back({i & 1 ? 8.0f : -8.0f, i & 2 ? 8.0f : -8.0f, i & 4 ? 10.0f : 0.0f});
            // Corner i + 1 has x from bit 0, y from bit 1, z from bit 2.
            const std::vector<std::array<int, 3>> faces = {{5, 6, 8}, {5, 8, 7}, {1, 3, 4}, {1, 4, 2},
                                                           {2, 4, 8}, {2, 8, 6}, {1, 5, 7}, {1, 7, 3},
                                                           {3, 7, 8}, {3, 8, 4}, {1, 2, 6}, {1, 6, 5}};
            m_spBoxModel = qtest::MakeMeshModel("shadow_box", corners, faces, 14.0f,
                                                QelBoundingBox_cl(-8, -8, 0, 8, 8, 10));
        }
        QelBaseEntity_cl* entity =
            Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(position[0], position[1], position[2]),
                                      nullptr, "shadow_box", nullptr);
        return entity;
    }
    void FreeEntities()
    {
        Quelta::Game.FreeAllEntities();
        m_spBoxModel = nullptr;
        g_ModelManager.PurgeUnusedResources();
        g_CollisionMeshManager.PurgeUnusedResources();
    }

    QelModelInterfacePtr m_spBoxModel;
    QelPlane_cl m_SavedFar;
    uint8_t m_bSavedWorld = 1;
    bool m_bSavedSystem = false;
    int32_t m_iSavedRange = 0;
};

TEST_F(ShadowVolumes, AnOccluderOverAFloorMarksThePixelsTheRayTestFindsShadowed)
{
    if (g_GLScreenInfo.iStencilBits < 1)
        GTEST_SKIP() << "no stencil buffer";
    const Box cube{{20, 16, 0}, {36, 32, 10}};
    const Vec light{50, 24, 40};
    const float floorZ = -10.0f;
    const struct
    {
        const char* name;
        bool triangles;
        bool systemMemory;
    } cases[] = {{"polygons", false, true},
                 {"triangle lists", true, true},
                 {"polygons in buffer objects", false, false}};
    for (const auto& c : cases)
    {
        AllocateWorld();
        g_bShadowBuffersInSystemMemory = c.systemMemory;
        const std::vector<uint32_t> faces = AddBox(cube, c.triangles);
        // Top and +x face the light.
        const std::vector<uint32_t> casters{faces[0], faces[2]};
        MarkLit(casters);
        AllocShadowBuffers();
        DrawDepth(floorZ,
                  {{Vec{cube.min[0], cube.min[1], cube.max[2]}, Vec{cube.max[0], cube.min[1], cube.max[2]},
                    Vec{cube.max[0], cube.max[1], cube.max[2]}, Vec{cube.min[0], cube.max[1], cube.max[2]}}});
        RenderStencilShadowVolumesCore(light.data(), 1, int(casters.size()), casters.data(), 0, nullptr);
        EndFrame();
        int wrong = 0, shadowed = 0;
        CompareWithRayTest(Stencil(), light, floorZ, cube, cube, wrong, shadowed);
        EXPECT_EQ(wrong, 0) << c.name;
        EXPECT_GT(shadowed, 200) << c.name;
        // The state the renderer goes on with.
        GLint range[2] = {};
        glGetIntegerv(GL_STENCIL_TEST, range);
        EXPECT_EQ(range[0], GL_FALSE) << c.name;
        FreeShadowBuffers();
    }
}

TEST_F(ShadowVolumes, APatchOrAHeightfieldCastsThroughItsTriangleAdjacency)
{
    if (g_GLScreenInfo.iStencilBits < 1)
        GTEST_SKIP() << "no stencil buffer";
    // A flat sheet at z = 0 over a floor at z = -10, lit from above one corner and the other.
    const Box sheet{{16, 12, -0.01f}, {40, 36, 0.01f}};
    const float floorZ = -10.0f;
    for (const bool heightfield : {false, true})
    {
        AllocateWorld();
        const uint32_t caster =
            heightfield ? AddHeightfield(1, sheet.min[0], sheet.min[1], sheet.max[0], sheet.max[1])
                        : AddPatch(1, sheet.min[0], sheet.min[1], sheet.max[0], sheet.max[1]);
        BuildChunks();
        for (const Vec& light : {Vec{46, 40, 30}, Vec{10, 20, 25}})
        {
            SCOPED_TRACE(std::string(heightfield ? "heightfield" : "patch") + " lit from x " +
                         std::to_string(light[0]));
            PrimLightStamp[caster] = g_iVisFrame;
            AllocShadowBuffers();
            ++g_FrameState.m_iFrameCounter;
            DrawDepth(floorZ, {{Vec{sheet.min[0], sheet.min[1], 0}, Vec{sheet.max[0], sheet.min[1], 0},
                                Vec{sheet.max[0], sheet.max[1], 0}, Vec{sheet.min[0], sheet.max[1], 0}}});
            const unsigned int casters[] = {caster};
            RenderStencilShadowVolumesCore(light.data(), 1, 1, casters, 0, nullptr);
            EndFrame();
            int wrong = 0, shadowed = 0;
            CompareWithRayTest(Stencil(), light, floorZ, sheet, sheet, wrong, shadowed);
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(shadowed, 100);
            if (heightfield)
            {
                // The pass prepared the heightfield's triangles and their adjacency for the frame.
                const HeightfieldRecord& record = Heightfields[PrimPatchIndex[caster]];
                EXPECT_NE(record.adjacency, nullptr);
                EXPECT_EQ(record.frameStamp, g_FrameState.m_iFrameCounter);
            }
            FreeShadowBuffers();
        }
    }
}

TEST_F(ShadowVolumes, AnEntityCastsThroughItsCollisionMesh)
{
    if (g_GLScreenInfo.iStencilBits < 1)
        GTEST_SKIP() << "no stencil buffer";
    const Box cube{{20, 16, 0}, {36, 32, 10}};
    const Box none{{0, 0, 0}, {-1, -1, 0}};
    const Vec light{50, 24, 40};
    const float floorZ = -10.0f;
    g_RendererCore.iMaxShadowDistance = 0;
    const uint8_t savedShadows = g_RendererCore.bEntitiesCastShadows;
    const struct
    {
        const char* name;
        bool modelShadows; // the mesh gets its triangle adjacency
        bool drawn;        // the entity is drawn in this frame: its top is in the depth buffer
    } cases[] = {{"not drawn", true, false},
                 {"drawn, with its near cap", true, true},
                 {"without adjacency", false, false}};
    for (const auto& c : cases)
    {
        g_RendererCore.bEntitiesCastShadows = c.modelShadows;
        QelBaseEntity_cl* entity = BoxEntity({28, 24, 0});
        ASSERT_NE(entity, nullptr);
        ++g_FrameState.m_iFrameCounter;
        AllocShadowBuffers();
        std::vector<std::array<Vec, 4>> top;
        if (c.drawn)
            top = {{Vec{cube.min[0], cube.min[1], cube.max[2]}, Vec{cube.max[0], cube.min[1], cube.max[2]},
                    Vec{cube.max[0], cube.max[1], cube.max[2]}, Vec{cube.min[0], cube.max[1], cube.max[2]}}};
        ObjectVisibleFrame[entity->GetNumber()] = c.drawn ? g_FrameState.m_iFrameCounter : 0;
        DrawDepth(floorZ, top);
        QelBaseEntity_cl* const casters[] = {entity};
        RenderStencilShadowVolumesCore(light.data(), 1, 0, nullptr, 1, casters);
        EndFrame();
        int wrong = 0, shadowed = 0;
        CompareWithRayTest(Stencil(), light, floorZ, cube, c.drawn ? cube : none, wrong, shadowed);
        EXPECT_EQ(wrong, 0) << c.name;
        EXPECT_GT(shadowed, 200) << c.name;
        FreeShadowBuffers();
        FreeEntities();
    }
    g_RendererCore.bEntitiesCastShadows = savedShadows;
}

TEST_F(ShadowVolumes, AnEntityMeshTooLargeForTheBuffersIsReportedAndCastsNothing)
{
    if (g_GLScreenInfo.iStencilBits < 1)
        GTEST_SKIP() << "no stencil buffer";
    g_RendererCore.iMaxShadowDistance = 0;
    const struct
    {
        int32_t vertexSize, indexSize;
        const char* message;
    } cases[] = {
        // 10 vertex slots a buffer for the box's 8 vertex pairs.
        {40, 128000, "WARNING: Insufficient Shadow Vertex Buffer Size to compute stencil shadows for model "},
        // Half of 100 indices for 6 x 12 cap indices.
        {48000, 100, ". Current: 100, Required: 144"},
    };
    for (const auto& c : cases)
    {
        QelBaseEntity_cl* entity = BoxEntity({28, 24, 0});
        ASSERT_NE(entity, nullptr);
        g_RendererCore.iStencilShadowBufferSizes[0] = c.vertexSize;
        g_RendererCore.iStencilShadowBufferSizes[1] = c.indexSize;
        AllocShadowBuffers();
        DrawDepth(-10.0f, {});
        qtest::MessageCapture capture;
        QelBaseEntity_cl* const casters[] = {entity};
        RenderStencilShadowVolumesCore(std::array<float, 3>{50, 24, 40}.data(), 1, 0, nullptr, 1, casters);
        EndFrame();
        EXPECT_TRUE(capture.Contains(qtest::kSystem, c.message)) << c.message;
        EXPECT_TRUE(capture.Contains(qtest::kSystem, "shadow_box")) << c.message;
        const std::vector<uint8_t> stencil = Stencil();
        const uint8_t clear = uint8_t(GetStencilClearValue(g_GLScreenInfo.iStencilBits));
        EXPECT_EQ(std::count(stencil.begin(), stencil.end(), clear), std::ptrdiff_t(stencil.size()))
            << c.message;
        FreeShadowBuffers();
        FreeEntities();
    }
}

TEST_F(ShadowVolumes, TheFarCopyGoesTheExtrusionAwayOrStopsShortOfTheFarPlane)
{
    const Vec light{0, 0, 0};
    const struct
    {
        const char* name;
        QelPlane_cl far;
        Vec vertex;
        float extrusion;
        float z;
    } cases[] = {
        // Beyond the far plane already (t < 1): the full extrusion.
        {"t = 0.5", kFarPlane, {0, 0, -200}, 50.0f, -250.0f},
        // Met at t = 1.05: 0.9 x 1.05 = 0.945 of the way, nearer than the vertex.
        {"t = 1.05", kFarPlane, {0, 0, -100.0f / 1.05f}, 64000.0f, -100.0f / 1.05f * 0.945f},
        // The far plane farther than the extrusion reaches: the extrusion.
        {"beyond reach", kFarPlane, {0, 0, -10}, 1.0f, -11.0f},
        // No far plane: t is not a number, the extrusion applies.
        {"NaN", QelPlane_cl(), {0, 0, -10}, 5.0f, -15.0f},
    };
    for (const auto& c : cases)
    {
        g_ViewPlanes[VIEWPLANE_FAR] = c.far;
        float out[3] = {};
        ExtrudeShadowVertex(c.vertex.data(), light.data(), c.extrusion, out);
        EXPECT_NEAR(out[2], c.z, 1e-3f) << c.name;
        EXPECT_FLOAT_EQ(out[0], 0.0f) << c.name;
    }
}

TEST_F(ShadowVolumes, ATriangleFacesALightStrictlyInFrontOfIt)
{
    const float plane[4] = {0, 0, 1, -5}; // z = 5, facing +z
    const struct
    {
        float z;
        bool facing;
    } cases[] = {{6.0f, true}, {5.0f, false}, {4.0f, false}};
    for (const auto& c : cases)
    {
        const float light[3] = {3.0f, -2.0f, c.z};
        EXPECT_EQ(TriangleFacesLight(plane, light), c.facing) << c.z;
    }
}

TEST_F(ShadowVolumes, AHeightfieldNeighbourFacesTheLightOnlyWhenItIsThereLitAndInFront)
{
    const uint32_t primitive = AddHeightfield(1, 0, 0, 16, 16);
    const int field = PrimPatchIndex[primitive];
    DetectHeightfieldAdjacency(field);
    const HeightfieldRecord& record = Heightfields[field];
    ASSERT_NE(record.adjacency, nullptr);
    // Triangle 0's plane, and a light 5 units in front of it.
    const float* plane = record.adjacency[0].m_fPlane;
    const float light[3] = {8 + 5 * plane[0], 8 + 5 * plane[1], -plane[3] + 5 * plane[2]};
    ASSERT_TRUE(TriangleFacesLight(plane, light));
    const struct
    {
        const char* name;
        int neighbour;
        bool lit;
        bool facing;
    } cases[] = {{"lit", field, true, true},
                 {"not reached by the light", field, false, false},
                 {"no neighbour (0)", 0, true, false},
                 {"no neighbour (-1)", int(HEIGHTFIELD_NO_NEIGHBOUR), true, false},
                 {"beyond the table", 99, true, false}};
    for (const auto& c : cases)
    {
        PrimLightStamp[primitive] = c.lit ? g_iVisFrame : g_iVisFrame - 1;
        EXPECT_EQ(HeightfieldNeighbourFacesLight(field, c.neighbour, 0, light), c.facing) << c.name;
    }
    PrimLightStamp[primitive] = g_iVisFrame;
    EXPECT_FALSE(HeightfieldNeighbourFacesLight(field, field, record.indexCount / 3, light))
        << "no such triangle";
}

TEST_F(ShadowVolumes, AnEntityCastsWithinTheMaximumShadowDistance)
{
    const int entity = 1;
    g_FrameState.m_iFrameCounter += 3;
    ObjectVisBox[entity] = BBox_t{-10, 1014, -4, 10, 1034, 4}; // centre (0, 1024, 0)
    ObjectVisBoxStamp[entity] = g_FrameState.m_iFrameCounter;
    ObjectChangeStamp[entity] = 0;
    const struct
    {
        int32_t range;
        float cameraY;
        bool casts;
    } cases[] = {{1024, 0.0f, true}, {1023, 0.0f, false}, {1024, -1.0f, false}, {0, -100000.0f, true}};
    const float saved[3] = {g_CoreView.fCameraPosition[0], g_CoreView.fCameraPosition[1],
                            g_CoreView.fCameraPosition[2]};
    for (const auto& c : cases)
    {
        g_RendererCore.iMaxShadowDistance = c.range;
        g_CoreView.fCameraPosition[0] = 0.0f;
        g_CoreView.fCameraPosition[1] = c.cameraY;
        g_CoreView.fCameraPosition[2] = 0.0f;
        EXPECT_EQ(EntityInShadowRange(entity), c.casts) << c.range << " from y " << c.cameraY;
    }
    for (int i = 0; i < 3; ++i)
        g_CoreView.fCameraPosition[i] = saved[i];
}

TEST_F(ShadowVolumes, TheStencilIsClearedOnceAfterTheFramesClearAndByBits)
{
    EXPECT_EQ(GetStencilClearValue(7), 64);
    EXPECT_EQ(GetStencilClearValue(2), 1);
    EXPECT_EQ(GetStencilClearValue(8), 128);
    if (g_GLScreenInfo.iStencilBits < 1)
        GTEST_SKIP() << "no stencil buffer";
    AllocShadowBuffers();
    const uint8_t clear = uint8_t(GetStencilClearValue(g_GLScreenInfo.iStencilBits));
    // The frame's clear just ran (marked): the first call with the clear flag keeps the stencil, the
    // second clears it.
    glClearStencil(5);
    glClear(GL_STENCIL_BUFFER_BIT);
    g_RendererCore.bStencilCleared = 1;
    RenderStencilShadowVolumesCore(std::array<float, 3>{0, 0, 10}.data(), 1, 0, nullptr, 0, nullptr);
    EXPECT_EQ(Stencil()[0], 5);
    RenderStencilShadowVolumesCore(std::array<float, 3>{0, 0, 10}.data(), 1, 0, nullptr, 0, nullptr);
    EXPECT_EQ(Stencil()[0], clear);
    glClearStencil(5);
    glClear(GL_STENCIL_BUFFER_BIT);
    RenderStencilShadowVolumesCore(std::array<float, 3>{0, 0, 10}.data(), 0, 0, nullptr, 0, nullptr);
    EXPECT_EQ(Stencil()[0], 5) << "without the clear flag";
    EndFrame();
}

TEST_F(ShadowVolumes, TheVertexCacheStartsEmptyWhenItsStampWraps)
{
    const uint32_t v = Vertex({1, 2, 3}), w = Vertex({4, 5, 6});
    AllocShadowBuffers();
    ASSERT_NE(g_ShadowBuffers.pVertexCache, nullptr);
    // The stamp wraps from 65,535: v's entry was written 65,536 batches ago, at stamp 0, and w's was
    // never written (zero). Neither may count as written in this batch.
    g_ShadowBatch.iStamp = 0xFFFF;
    g_ShadowBuffers.pVertexCache[v] = {0, 40};
    g_ShadowBuffers.pVertexCache[w] = {0, 0};
    ASSERT_TRUE(BeginShadowBatch());
    EXPECT_EQ(EmitWorldShadowVertex(v), 0) << "a stale slot of an old batch";
    EXPECT_EQ(EmitWorldShadowVertex(w), 2) << "an entry never written";
    ASSERT_EQ(g_ShadowBatch.iVertexCount, 4u);
    EXPECT_FLOAT_EQ(g_ShadowBatch.pVertices[0], 1.0f);
    EXPECT_FLOAT_EQ(g_ShadowBatch.pVertices[6 + 2], 6.0f);
    EXPECT_EQ(EmitWorldShadowVertex(v), 0) << "written once per batch";
    EXPECT_EQ(g_ShadowBatch.iVertexCount, 4u);
    EndShadowBatchWrites();
}

} // namespace
