// Entity model rendering: models built through the construction operations, drawn by the render
// call on the offscreen context (GL errors checked after every frame) and compared with what the
// scene must show.
#include "../effectpasses/effectpasses.hpp"
#include "../skeleton/skeletontest.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <pipeline/qelcoremodelrender.hpp>
#include <renderer/qelcoremodelpass.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreelementqueues.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreskeleton.hpp>
#include <world/qelcorelightsources.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using fxtest::EffectPassTest;
using fxtest::ReadPixel;
using qtest::Rgb;
using skeletontest::MakeAnimation;
using skeletontest::Matrix;

// The single colour of the test texture. CountOf looks for exactly this value, so a pixel count of
// it tells whether a model reached the screen.
constexpr Rgb kSkin{200, 120, 40};

// A rotation about z by `degrees` around the pivot (x, y).
Matrix TurnAbout(float degrees, float x, float y)
{
    const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    // The last column moves the pivot back onto itself after the turn. For 90 degrees about (0,
    // -3), c = 0 and s = 1 give the translation (-3, -3); the pivot turns to (3, 0) and lands on
    // (0, -3) again.
    return {c, -s, 0, x - (c * x - s * y), s, c, 0, y - (s * x + c * y), 0, 0, 1, 0, 0, 0, 0, 1};
}

// m x p for a row-major matrix.
void Transform(const Matrix& m, const float p[3], float out[3])
{
    // The bottom row is left out because p counts as a point with w = 1. out must not be the same
    // array as p, since out[0] is written before the later rows read p[0].
    for (int r = 0; r < 3; ++r)
        out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
}

// Fixture that owns what the engine's global tables point at during a test: models, animation
// sequences and status objects. A test builds a model under a name, creates entities by that name,
// poses them if they have bones, and draws with Render or calls single renderer steps directly.
class ModelRenderTest : public EffectPassTest
{
protected:
    void SetUp() override
    {
        EffectPassTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so the failure has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        // Tests change detail factors, shadow levels and cache switches in this global state; the
        // copy is written back in TearDown.
        m_SavedCore = g_RendererCore;
        m_spSkin = fxtest::MakePlainTexture(kSkin);
    }
    void TearDown() override
    {
        // The global table holds raw pointers to objects owned by m_Status, so they are taken out
        // before the fixture destroys those objects.
        for (int n : m_StatusEntities)
            ObjectAnimationStatus[n] = nullptr;
        // Users go before what they use: first the entities, then the fixture's model references,
        // and then the purge can drop models nobody holds any more.
        Quelta::Game.FreeAllEntities();
        m_Models.clear();
        g_ModelManager.PurgeUnusedResources();
        m_spSkin = nullptr;
        g_RendererCore = m_SavedCore;
        // Tests that set their own budgets raise this flag; lowering it keeps their tiny budgets
        // from passing as initialised ones later.
        g_bRenderCacheBudgetsInitialized = false;
        EffectPassTest::TearDown();
    }

    // Keeps a reference in m_Models until TearDown. Callers go on with the raw CoreModel pointer
    // after the returned smart pointer is gone, which relies on that reference. The name is the
    // one to pass to Create.
    QelModelInterfacePtr NewModel(const char* name)
    {
        QelModelInterfacePtr model =
            K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
        m_Models.push_back(model);
        return model;
    }
    // The surface names no texture file; Finish puts the plain skin texture on it.
    void AddSurface(CoreModel* core, int lightingMode)
    {
        AddModelSurface(core, "skin", "", 0, 0, nullptr, nullptr, nullptr, 0.0f, nullptr, 5, lightingMode, 0,
                        0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    }
    // Call it after the vertices, polygons, surface and bones have been added, as it turns them
    // into the render arrays. The texture and the double-sided flag are then set directly on
    // surface 0; the flag makes the winding of the test triangles irrelevant. The box encloses the
    // unposed figure and the smaller quad alike.
    void Finish(CoreModel* core)
    {
        BuildModelArrays(core, false);
        core->m_pSurface[0].m_spBaseTexture = m_spSkin;
        core->m_pSurface[0].m_bDoubleSided = 1;
        core->SetBoundingBox(QelBoundingBox_cl(-4, -8, -1, 4, 8, 1));
    }

    // The figure: a strip of three quads 8 units wide from y = 8 down to y = -8 (screen down is +y):
    // rows 8 and 3 hang at the root, row -3 half at the root and half at the arm (its blend point),
    // row -8 at the arm alone.
    CoreModel* MakeFigure(const char* name)
    {
        CoreModel* core = NewModel(name)->GetModel();
        ModelCreateInfo_t info;
        info.iSurfaceCount = 1;
        info.iVertexCount = 8;
        info.iPolygonCount = 6;
        info.iBoneCount = 2;
        info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
        AllocateModelArrays(info, core);
        const float normal[3] = {0, 0, -1}, uv[2] = {0.5f, 0.5f};
        // Vertices are numbered from 1, row by row with the left one first: 1 and 2 at y = 8, 3
        // and 4 at y = 3, 5 and 6 at y = -3, 7 and 8 at y = -8. The bone lists below depend on
        // this order.
        for (float y : kRows)
            for (float x : {-4.0f, 4.0f})
            {
                const float p[3] = {x, y, 0};
                AddModelVertex(core, p, normal, uv, uv, 0, 0, 0);
            }
        AddSurface(core, 0);
        for (int quad = 0; quad < 3; ++quad)
        {
            // a is the first vertex of the quad's upper row. Quad 0 gives the triangles (1, 2, 4)
            // and (1, 4, 3), quad 2 gives (5, 6, 8) and (5, 8, 7).
            const int a = quad * 2 + 1;
            const int t1[3] = {a, a + 1, a + 3}, t2[3] = {a, a + 3, a + 2};
            AddModelPolygon(core, 3, t1, 0);
            AddModelPolygon(core, 3, t2, 0);
        }
        for (int v : {5, 6})
        {
            // The blend point repeats the vertex's own position, as both bones start from the
            // identity matrix.
            const float q[3] = {v == 5 ? -4.0f : 4.0f, kRows[2], 0};
            AddBlendPoint(core, v, 2, q);
        }
        const int32_t box[6] = {-1000, -1000, -1000, 1000, 1000, 1000};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const int rootVertices[6] = {1, 2, 3, 4, 5, 6};
        // Vertices 5 and 6 appear in both bone lists with 0.5, so the weights of every vertex add
        // up to 1.
        const float rootWeights[6] = {1, 1, 1, 1, 0.5f, 0.5f};
        AddBone(core, "root", 0, 2, 0, box, identity, 6, rootVertices, rootWeights, 0);
        const int armVertices[4] = {5, 6, 7, 8};
        const float armWeights[4] = {0.5f, 0.5f, 1, 1};
        AddBone(core, "arm", 1, 0, 0, box, identity, 4, armVertices, armWeights, 0);
        CheckBlendPoints(core);
        Finish(core);
        FixBlendWeights(core);
        return core;
    }
    // A quad of two triangles at z = 0 facing the camera, without bones.
    CoreModel* MakeQuad(const char* name, int lightingMode)
    {
        CoreModel* core = NewModel(name)->GetModel();
        ModelCreateInfo_t info;
        info.iSurfaceCount = 1;
        info.iVertexCount = 4;
        info.iPolygonCount = 2;
        info.iBoneCount = info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
        AllocateModelArrays(info, core);
        const float normal[3] = {0, 0, -1}, uv[2] = {0.5f, 0.5f};
        const float corners[4][3] = {{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
        for (const auto& p : corners)
            AddModelVertex(core, p, normal, uv, uv, 0, 0, 0);
        AddSurface(core, lightingMode);
        // Corners run round the quad, and both triangles share the diagonal from 1 to 3.
        const int t1[3] = {1, 2, 3}, t2[3] = {1, 3, 4};
        AddModelPolygon(core, 3, t1, 0);
        AddModelPolygon(core, 3, t2, 0);
        Finish(core);
        return core;
    }
    // Returns the entity number, or 0 with a recorded but non-fatal failure when creation fails.
    // The default position lies 120 units along z.
    int Create(const char* model, const QelVector_cl& position = QelVector_cl(0, 0, 120))
    {
        QelBaseEntity_cl* entity =
            Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, model, nullptr);
        EXPECT_NE(entity, nullptr);
        const int n = entity ? int(entity->GetNumber()) : 0;
        // Skinning needs a vertex cache per entity; one is supplied here if creating the entity
        // did not.
        if (n && !ObjectSkeletalVertexCache[n])
            ObjectSkeletalVertexCache[n] = K_NEW SkeletalVertexCache_t;
        return n;
    }
    // The figure's pose: the root still, the arm turned about the row at y = -3.
    void Pose(int n, float degrees)
    {
        // The status object is made once per entity and reused by later poses. It lives on the
        // heap behind a unique_ptr, so the address in the global table stays valid when m_Status
        // grows.
        if (!ObjectAnimationStatus[n])
        {
            m_Status.push_back(std::make_unique<ObjectAnimationStatus_t>());
            ObjectAnimationStatus[n] = m_Status.back().get();
            m_StatusEntities.push_back(n);
        }
        // Earlier sequences stay in m_Anims until the fixture dies, so a pointer from a previous
        // pose does not dangle. The two matrices belong to bones 1 and 2, the root and the arm.
        m_Anims.push_back(
            MakeAnimation(2, {1, 2}, {{skeletontest::Identity(), TurnAbout(degrees, 0, kRows[2])}}));
        ObjectAnimationStatus_t& status = *ObjectAnimationStatus[n];
        // After the reset a single component with one animation, both at weight 1, makes the
        // result exactly that animation's pose.
        status.Clear();
        SkeletalAnimComponent_t& c = status.components[status.m_iNumComponents++];
        c.m_fWeighting = 1.0f;
        c.pSkelAnim[0] = m_Anims.back().get();
        c.m_fWeights[0] = 1.0f;
        c.m_iNumBlendedAnims = 1;
        // Render raises the frame counter before it draws, so the stamp names the coming frame:
        // with the counter at 7 the stamp is 8, and the next Render runs as frame 8. Pose
        // therefore has to come before the Render that should show it.
        ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter + 1;
    }
    // One scene render of the entities for the pass.
    void Render(std::initializer_list<int> entities, int pass = MODELRENDER_BASE_PASS)
    {
        Clear();
        // Advanced once per call, not per entity, so that the listed entities belong to the same
        // scene render and per-frame stamps from earlier calls are out of date.
        ++g_FrameState.m_iFrameCounter;
        for (int n : entities)
            RenderEntityModel(n, pass, 0, nullptr, 0, nullptr);
        EndFrame();
    }
    // Reads the screen row by row, so two results can be compared index by index.
    static std::vector<Rgb> Screen()
    {
        std::vector<Rgb> pixels;
        for (int y = 0; y < qtest::kScreenHeight; ++y)
            for (int x = 0; x < qtest::kScreenWidth; ++x)
                pixels.push_back(ReadPixel(x, y));
        return pixels;
    }
    // Counts exact matches; a pixel that is off by one in a single channel is not counted.
    static int CountOf(const std::vector<Rgb>& pixels, Rgb colour)
    {
        int count = 0;
        for (const Rgb& p : pixels)
            count += p == colour;
        return count;
    }

    // The y values of the figure's vertex rows; zero-based vertex v lies in row v / 2, and
    // kRows[2] is also the height of the arm's pivot.
    static constexpr float kRows[4] = {8, 3, -3, -8};
    RendererCoreState m_SavedCore;
    VTextureObjectPtr m_spSkin;
    std::vector<QelModelInterfacePtr> m_Models;
    // Owns the sequences that the status components refer to by raw pointer.
    std::vector<std::unique_ptr<CoreAnimSequence>> m_Anims;
    std::vector<std::unique_ptr<ObjectAnimationStatus_t>> m_Status;
    // Numbers of the entities whose table entry TearDown must clear.
    std::vector<int> m_StatusEntities;
};

// The figure drawn by the render call against its triangles skinned here and drawn by plain
// OpenGL with the same view: the same pixels, in two poses.
TEST_F(ModelRenderTest, ASkinnedFigureMatchesTheSameTrianglesSkinnedAndDrawnByPlainGL)
{
    MakeFigure("figure");
    const int n = Create("figure");
    ASSERT_GT(n, 0);
    // Turning both ways also shows that the second pose replaces the first instead of adding to
    // it.
    for (float degrees : {30.0f, -45.0f})
    {
        Pose(n, degrees);
        Render({n});
        EXPECT_EQ(ObjectVisibleFrame[n], g_FrameState.m_iFrameCounter);
        EXPECT_EQ(ObjectTriangleCount[n], 6u);
        const std::vector<Rgb> engine = Screen();

        // The test's skinning: root rows at the entity, row -3 half turned, row -8 turned.
        const Matrix arm = TurnAbout(degrees, 0, kRows[2]);
        float world[8][3];
        for (int v = 0; v < 8; ++v)
        {
            // Same order as in MakeFigure but zero-based: even v is on the left, odd v on the
            // right.
            const float p[3] = {v % 2 ? 4.0f : -4.0f, kRows[v / 2], 0};
            float turned[3];
            Transform(arm, p, turned);
            // Weight of the arm per row. For vertex 5 at (4, -3) and 30 degrees the turned point
            // is (3.46, -1), and half of the way there is (3.73, -2).
            const float w = v < 4 ? 0.0f : v < 6 ? 0.5f : 1.0f;
            for (int r = 0; r < 3; ++r)
                world[v][r] = (1 - w) * p[r] + w * turned[r] + (r == 2 ? 120.0f : 0.0f);
        }
        Clear();
        glMatrixMode(GL_MODELVIEW);
        // Uses the view matrix the engine holds for its own render; a separately computed view
        // could shift edge pixels.
        glLoadMatrixf(g_CoreView.fEyeMatrix);
        // With texturing, lighting, blending and the alpha test off, glColor reaches the screen
        // unchanged, and without culling the winding does not matter.
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glColor3ub(uint8_t(kSkin.r), uint8_t(kSkin.g), uint8_t(kSkin.b));
        glBegin(GL_TRIANGLES);
        for (int quad = 0; quad < 3; ++quad)
        {
            const int a = quad * 2;
            // The triangles of MakeFigure with zero-based indices.
            for (int v : {a, a + 1, a + 3, a, a + 3, a + 2})
                glVertex3fv(world[v]);
        }
        glEnd();
        glEnable(GL_TEXTURE_2D);
        glColor3ub(255, 255, 255);
        // The GL calls above went past the engine's record of the GL state. Without dropping that
        // record, the Render of the next pose could skip state changes it really needs.
        InvalidateGLStateCache();
        EndFrame();
        const std::vector<Rgb> plain = Screen();

        int differing = 0;
        // A pixel counts once if any channel is more than 2 off, which leaves room for rounding in
        // the textured path.
        for (size_t i = 0; i < engine.size(); ++i)
            differing += std::abs(engine[i].r - plain[i].r) > 2 || std::abs(engine[i].g - plain[i].g) > 2 ||
                         std::abs(engine[i].b - plain[i].b) > 2;
        // Guards against two empty images passing as equal.
        EXPECT_GT(CountOf(plain, kSkin), 300) << "the figure covers part of the view";
        EXPECT_LE(differing, 3) << degrees << " degrees: at most a few edge pixels differ";
    }
}

TEST_F(ModelRenderTest, DetailValuesQuantiseAtTheStepBoundaries)
{
    struct Case
    {
        int value, step;
    };
    // Pairs such as 127 and 128 or 383 and 384 sit on both sides of a switch. Several switches are
    // halfway between steps, 1280 between 1024 and 1536 for example, but 12000 is below the middle
    // of 8192 and 16384, so the limits cannot be derived from the steps alone.
    for (const Case& c :
         {Case{1, 1}, Case{127, 1}, Case{128, 256}, Case{383, 256}, Case{384, 512}, Case{1279, 1024},
          Case{1280, 1536}, Case{2559, 2048}, Case{3584, 4096}, Case{7167, 6144}, Case{11999, 8192},
          Case{12000, 16384}, Case{23999, 16384}, Case{24000, 32000}, Case{32000, 32000}})
        EXPECT_EQ(QuantiseModelLod(c.value), c.step) << c.value;

    // A box of half size 1 at 1001 units before the camera: d = 1000 at the nearest corners; the
    // projection scale 2048 makes the value d x factor.
    MakeQuad("near", 0)->SetBoundingBox(QelBoundingBox_cl(-1, -1, -1, 1, 1, 1));
    // The distance is measured from the current camera; the origin stands in when there is no
    // context or camera.
    QelVector_cl camera(0, 0, 0);
    if (QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
        context && context->GetCamera())
        camera = context->GetCamera()->GetPosition();
    const int n = Create("near", QelVector_cl(camera.x, camera.y, camera.z + 1001.0f));
    g_CoreView.iZScaleX = 2048;
    g_RendererCore.fObjectLODFactor = 1.0f;
    struct Choice
    {
        int bias;
        bool shadow;
        int shadowLod;
        int expected;
        const char* what;
    };
    // Both bias results fit 1000 x (1 + bias / 32): 2000 quantises to 2048, and 0 is raised to 1.
    // In the shadow cases 20000 falls into the step 16384, and 6000 into 6144.
    for (const Choice& c :
         {Choice{0, false, 2, 1024, "1000 quantises to 1024"}, Choice{32, false, 2, 2048, "bias +32 doubles"},
          Choice{-32, false, 2, 1, "bias -32 gives 0, clamped to 1"},
          Choice{0, true, 0, 16384, "shadow level 0: 20000 whatever the distance"},
          Choice{0, true, 2, 6144, "shadow level 2 raises 2929 to 6000"}})
    {
        ObjectLODBias[n] = int8_t(c.bias);
        g_RendererCore.iModelShadowLOD = c.shadowLod;
        ObjectVisBoxStamp[n] = 0;
        EXPECT_EQ(ChooseModelLod(n, c.shadow), c.expected) << c.what;
    }
    // The last case left the bias at 0, where the first case gave 1024, so the 1 comes from this
    // switch.
    g_RendererCore.bObjectLODStatus[0] = 0;
    EXPECT_EQ(ChooseModelLod(n, false), 1) << "level of detail off for rendering";
}

// Vertices (1-based) of a level-of-detail model and their thresholds and collapse targets: 1 (100)
// -> 2 (300) -> 3 (kept), 4 (500) without target, 5 and 6 (10) collapsing into each other.
TEST_F(ModelRenderTest, CollapseChainsAndTheTrianglesTheyKill)
{
    CoreModel* core = NewModel("lod")->GetModel();
    ModelCreateInfo_t info;
    info.iSurfaceCount = 1;
    info.iVertexCount = 6;
    info.iPolygonCount = 3;
    info.iBoneCount = info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
    AllocateModelArrays(info, core);
    core->SetLevelOfDetail();
    // Each pair is a threshold and a 1-based target, with 0 for no target.
    const int lod[6][2] = {{100, 2}, {300, 3}, {32767, 0}, {500, 0}, {10, 6}, {10, 5}};
    const float normal[3] = {0, 0, -1}, uv[2] = {0, 0};
    for (int v = 0; v < 6; ++v)
    {
        const float p[3] = {float(v), float(v * v % 5), 0};
        AddModelVertex(core, p, normal, uv, uv, lod[v][0], lod[v][1], 0);
    }
    AddSurface(core, 0);
    const int t0[3] = {1, 2, 4}, t1[3] = {2, 3, 4}, t2[3] = {5, 6, 3};
    AddModelPolygon(core, 3, t0, 0);
    AddModelPolygon(core, 3, t1, 0);
    AddModelPolygon(core, 3, t2, 0);
    Finish(core);
    // The checks below index by the order of adding, so building must not have merged or dropped a
    // vertex.
    ASSERT_EQ(core->m_iNumVertices, 6u);
    const int n = Create("lod");
    struct Case
    {
        int detail;
        uint16_t remap[6];
        uint8_t replaced[6];
        uint8_t kill[3];
    };
    // remap holds zero-based indices. At 256 vertex 1 goes to 2, and 5 to 6, while 6 stays and so
    // ends the loop. 300 gives the same result, so a threshold must be below the detail value, not
    // equal to it. At 512 vertex 1 follows the chain through 2 to 3, and vertex 4 stays for lack
    // of a target. A triangle dies when two corners meet: (1, 2, 4) becomes (3, 3, 4).
    for (const Case& c : {Case{256, {1, 1, 2, 3, 5, 5}, {1, 0, 0, 0, 1, 0}, {1, 0, 1}},
                          Case{300, {1, 1, 2, 3, 5, 5}, {1, 0, 0, 0, 1, 0}, {1, 0, 1}},
                          Case{512, {2, 2, 2, 3, 5, 5}, {1, 1, 0, 0, 1, 0}, {1, 1, 1}},
                          Case{1, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}, {0, 0, 0}}})
    {
        ResetLodScratchPointers();
        ObjectLODChanged[n] = 1;
        // The replacement comes first; the kill flags are given no detail value and follow from
        // its result.
        BuildLodVertexReplacement(n, c.detail);
        BuildTriangleKillFlags(n);
        for (int v = 0; v < 6; ++v)
        {
            EXPECT_EQ(g_pCurrentVertexFlags[v], c.replaced[v])
                << "detail " << c.detail << " vertex " << v + 1;
            // The remap entry matters just for replaced vertices; the table's values for the
            // others are not compared.
            if (c.replaced[v])
            {
                EXPECT_EQ(g_pCurrentVertexRemap[v], c.remap[v])
                    << "detail " << c.detail << " vertex " << v + 1;
            }
        }
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(g_pCurrentKillFlags[t], c.kill[t]) << "detail " << c.detail << " triangle " << t;
    }
}

// Follows the reference count of one shared queue entry: two entities take it, a third with hidden
// bones stays outside, and releasing both users removes it.
TEST_F(ModelRenderTest, EntitiesShareQueuesByDetailValueAndHiddenBonesMakeThemPrivate)
{
    CoreModel* core = MakeFigure("figure");
    const int a = Create("figure"), b = Create("figure"), c = Create("figure");
    for (int n : {a, b, c})
        Pose(n, 0.0f);
    Render({a, b});
    ASSERT_EQ(core->m_iNumQueueCacheEntries, 1);
    EXPECT_EQ(core->m_pQueueCache[0].m_iRefCount, 2) << "one entry for both";
    EXPECT_EQ(ObjectQueueIndexList[a], ObjectQueueIndexList[b]);

    // Hidden arm: the third entity's own queues leave out the quad whose corners hang at the arm.
    HiddenBoneRecord_t* hidden = HideBone(c, 2);
    Render({c});
    EXPECT_EQ(ObjectOwnElementQueues[c], 1);
    EXPECT_EQ(core->m_pQueueCache[0].m_iRefCount, 2) << "the private queues take no reference";
    // Both triangles of the lowest quad have all corners, 5 to 8, attached to the arm, so 6 - 2 =
    // 4 remain. The middle quad stays because 3 and 4 hang at the root alone.
    EXPECT_EQ(ObjectTriangleCount[c], 4u);
    // Hidden root as well: every triangle has a root corner, the sub-queue's slot is empty.
    HiddenBoneRecord_t* root = HideBone(c, 1);
    Render({c});
    const auto* patch = static_cast<const uintptr_t*>(ObjectQueueIndexList[c]);
    ASSERT_NE(patch, nullptr);
    // The first word is the number of words that follow, and they come in pairs from index 1. The
    // second word of a pair is the queue slot, where 0 means nothing to draw. With a count of 2
    // the loop looks at patch[2] only.
    for (uintptr_t i = 1; i + 1 <= patch[0]; i += 2)
        EXPECT_EQ(patch[i + 1], 0u) << "pair " << i;
    EXPECT_EQ(ObjectTriangleCount[c], 0u);
    EXPECT_EQ(CountOf(Screen(), kSkin), 0);
    UnhideBone(root);
    UnhideBone(hidden);

    // The detail value of the last render goes along with the entity, since entries are shared per
    // detail value. The first release takes the count from 2 to 1, the second removes the entry.
    FreeElementQueues(a, int(ObjectCurrentLOD[a]));
    ASSERT_EQ(core->m_iNumQueueCacheEntries, 1);
    EXPECT_EQ(core->m_pQueueCache[0].m_iRefCount, 1);
    FreeElementQueues(b, int(ObjectCurrentLOD[b]));
    EXPECT_EQ(core->m_iNumQueueCacheEntries, 0) << "the last user frees the entry";
    EXPECT_EQ(core->m_pQueueCache, nullptr);
    Render({a});
    EXPECT_EQ(ObjectTriangleCount[a], 6u) << "built again at the next render";
}

// Eviction by age when the cache is over budget. The evicting case has to run last, because the
// other two expect all three entries to be present.
TEST_F(ModelRenderTest, TheDisplayCacheEvictsTheOldestNeverTheRecentlyDrawn)
{
    MakeQuad("quad", 0);
    const int e[3] = {Create("quad"), Create("quad"), Create("quad")};
    // Marks the budgets as set, so the values written here stay in force.
    g_bRenderCacheBudgetsInitialized = true;
    g_iRenderCacheBudget[RENDERCACHE_OBJECT] = 1 << 20;
    const uint32_t before = GetObjectDisplayCacheUsedBytes();
    for (int n : e)
        ASSERT_TRUE(AddToObjectDisplayCache(n));
    // An entry takes 4 bytes of colour for each of the quad's 4 vertices, 16 in all.
    ASSERT_EQ(GetObjectDisplayCacheUsedBytes() - before, 3u * 16u);
    const uint32_t frame = g_FrameState.m_iFrameCounter += 100;
    struct Case
    {
        uint32_t age[3];
        bool evicted[3];
        bool overflow;
        const char* what;
    };
    // Ages 0 and 1 are protected, so the first case stays over budget. Cut to 16 bits, 65536 and
    // 65537 become 0 and 1 and are protected as well. In the last case the two entries of age 5
    // tie, and one eviction is enough.
    for (const Case& c : {Case{{0, 1, 0}, {false, false, false}, true, "all drawn in the last two renders"},
                          Case{{65536, 65537, 1}, {false, false, false}, true, "ages wrap at 16 bits"},
                          Case{{5, 5, 1}, {true, false, false}, false, "equal ages: the lower slot first"}})
    {
        for (int i = 0; i < 3; ++i)
            ObjectLODFrame[e[i]] = frame - c.age[i];
        // Cleared before the call, so that finding the current cache frame here afterwards proves
        // that this call reported the overflow.
        g_iRenderCacheLastUse[RENDERCACHE_OBJECT] = CACHEFRAME_NONE;
        // One entry less than is in use, so a single eviction meets the budget.
        g_iRenderCacheBudget[RENDERCACHE_OBJECT] = GetObjectDisplayCacheUsedBytes() - 16;
        EvictObjectDisplayCache();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ObjectDisplayCache[e[i]] == nullptr, c.evicted[i]) << c.what << ", entity " << i;
        EXPECT_EQ(g_iRenderCacheLastUse[RENDERCACHE_OBJECT] == g_FrameState.m_iCacheFrame, c.overflow)
            << c.what;
    }
    EXPECT_EQ(GetObjectDisplayCacheUsedBytes() - before, 2u * 16u);
}

// Mend: a cacheable entity the full cache cannot take is not drawn, and the shared model keeps
// none of its custom bone matrices.
TEST_F(ModelRenderTest, AnEntityTheFullDisplayCacheRefusesIsNotDrawnAndLeavesNoCustomBones)
{
    CoreModel* core = MakeFigure("figure");
    const int n = Create("figure");
    Pose(n, 30.0f);
    ObjectCacheability[n] = 1;
    // Row-major like TurnAbout, where index 7 is the y translation: the arm is moved by 2 along y.
    const float lifted[16] = {1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0, 0, 0, 0, 1};
    SetCustomBoneMatrix(CreateCustomBone(n, 2), lifted, CUSTOM_MATRIX_POSTMULTIPLY_LOCAL);
    g_bRenderCacheBudgetsInitialized = true;
    // A budget equal to the present use leaves no byte for a new entry.
    g_iRenderCacheBudget[RENDERCACHE_OBJECT] = GetObjectDisplayCacheUsedBytes();
    g_RendererCore.bRenderCacheSwitch = 1;
    Render({n});
    EXPECT_EQ(ObjectDisplayCache[n], nullptr);
    EXPECT_EQ(CountOf(Screen(), kSkin), 0) << "not drawn in this scene render";
    // Index 1 is the arm, bone number 2 in the entity calls. The model is shared, so a matrix left
    // here could reach other entities that use it.
    EXPECT_EQ(core->m_pBones[1].m_pCustomMatrix, nullptr);

    // The same entity with room in the cache: it is drawn now, which ties the empty picture above
    // to the budget, and the matrix must be gone after a successful render too.
    g_iRenderCacheBudget[RENDERCACHE_OBJECT] = 1 << 20;
    Render({n});
    EXPECT_NE(ObjectDisplayCache[n], nullptr);
    EXPECT_GT(CountOf(Screen(), kSkin), 100);
    EXPECT_EQ(core->m_pBones[1].m_pCustomMatrix, nullptr);
}

// Cached colours of a vertex-lit quad under one point light straight before it: light, the
// surface's and the entity's ambient colour, saturating per channel.
TEST_F(ModelRenderTest, CachedVertexColoursFollowTheLightByHand)
{
    CoreModel* core = MakeQuad("lit", 2);
    ASSERT_TRUE(core->m_bHasLitSurfaces);
    core->m_pSurface[0].m_AmbientColor = VColorRef(10, 200, 0);
    const int n = Create("lit");
    ObjectCacheability[n] = 1;
    // The two ambient colours add up: red to 10 + 5 = 15, green to 200 + 100 = 300, which is over
    // 255 even before any light.
    ObjectModelInstance[n].m_AmbientColor = VColorRef(5, 100, 0);
    const bool savedLighting = WorldLoadedWithLighting;
    WorldLoadedWithLighting = true;
    LightSrcInfo_t light;
    light.position = QelVector_cl(0, 0, 20);
    light.intensity = 1000.0f;
    light.color = VColorRef(255, 128, 0);
    light.type = LIGHTTYPE_POINT;
    SetGlobalLightingInfos(1, &light);
    Render({n});
    const auto* colours = static_cast<const uint8_t*>(ObjectDisplayCache[n]);
    ASSERT_NE(colours, nullptr);
    for (int v = 0; v < 4; ++v)
    {
        // The corner at (+-4, +-4, 120), 100 units behind the light, normal toward it.
        const float dx = core->m_pRenderVertices[v].m_fPosition[0],
                    dy = core->m_pRenderVertices[v].m_fPosition[1];
        const float distance = std::sqrt(dx * dx + dy * dy + 100.0f * 100.0f);
        // Falloff with the inverse distance times the cosine of the angle to the normal. All
        // corners are sqrt(32 + 10000), about 100.16, from the light, so they get the same term.
        const float term = LightEvalScale * 1000.0f / distance * (100.0f / distance);
        const long b = std::lround(term);
        // Fixed-point scaling by b / 256: b = 100 would turn 255 into 99.
        const int red = int((255 * b) >> 8), green = int((128 * b) >> 8);
        EXPECT_NEAR(colours[4 * v + 0], std::min(255, red + 15), 1) << v;
        EXPECT_EQ(colours[4 * v + 1], 255) << v << ": green saturates";
        // Neither the light nor the ambient colours contain blue.
        EXPECT_EQ(colours[4 * v + 2], 0) << v;
        EXPECT_EQ(colours[4 * v + 3], 255) << v;
        (void)green;
    }
    // Unchanged lights and no force: the colours and the counter stay.
    const uint8_t counter = ObjectCacheState[n];
    ComputeModelVertexColours(n, false);
    EXPECT_EQ(ObjectCacheState[n], counter);
    const Rgb centre = ReadPixel(fxtest::kCentreX, fxtest::kCentreY);
    // A cached red of 100 would give 200 x 100 / 255, about 78.
    EXPECT_NEAR(centre.r, kSkin.r * int(colours[0]) / 255, 3) << "the texture modulated by the colours";

    // A colour surface (no texture by design) carries its colour in the cached colours.
    QelSurface_cl& surface = core->m_pSurface[0];
    surface.m_iPrimitiveType = 1;
    surface.m_spBaseTexture = nullptr;
    surface.m_Color = VColorRef(100, 50, 200);
    // White ambient fills every channel to 255, so the surface colour comes through unscaled and
    // can be compared exactly.
    surface.m_AmbientColor = VColorRef(255, 255, 255);
    // The surface was edited directly, so render state cached from its textured form has to be
    // dropped before drawing.
    InvalidateModelRenderStateCaches();
    Render({n});
    // colours still points at the entity's cache block from the first render, so the new values
    // must have been written in place.
    EXPECT_EQ(colours[0], 100);
    EXPECT_EQ(colours[1], 50);
    EXPECT_EQ(colours[2], 200);
    const Rgb colour = ReadPixel(fxtest::kCentreX, fxtest::kCentreY);
    EXPECT_NEAR(colour.r, 100, 2);
    EXPECT_NEAR(colour.g, 50, 2);
    EXPECT_NEAR(colour.b, 200, 2);
    WorldLoadedWithLighting = savedLighting;
}

// Decision: a custom vertex delta moves its vertex from the base position by weight x offset.
TEST_F(ModelRenderTest, CustomVertexDeltasAddToTheBasePosition)
{
    CoreModel* core = MakeQuad("custom", 0);
    const int n = Create("custom");
    QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(unsigned(n));
    // Vertex index 0, counted from zero, with an offset of -3 along y.
    QelObjectVertexDelta_t delta{0, {0.0f, -3.0f, 0.0f}};
    for (float weight : {1.0f, 0.5f})
    {
        // The box reaches down to y = -8 and so still encloses the corner at its furthest, y = -7.
        entity->SetCustomMuscleAnim(&delta, 1, QelBoundingBox_cl(-4, -8, -1, 4, 4, 1), weight);
        Render({n});
        // Weight 1 gives -7 and weight 0.5 gives -5.5. The second value also shows that deltas do
        // not pile up from render to render, which would give -8.5.
        EXPECT_FLOAT_EQ(core->m_pRenderVertices[0].m_fPosition[1], -4.0f - 3.0f * weight) << weight;
        EXPECT_FLOAT_EQ(core->m_pRenderVertices[1].m_fPosition[1], -4.0f) << "other vertices keep theirs";
    }
}

} // namespace
