// The model pass on a core model built through the construction operations: a quad of two
// triangles per surface, drawn from its render vertices through the entity tables, read back as
// pixels and OpenGL state.
#include "effectpasses.hpp"

#include <materials/qelcoretextureanim.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <pipeline/qelcoremodelrender.hpp>
#include <renderer/qelcoremodelpass.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitextureanim.hpp>

#include <kesto/vshaderstruct.hpp>

#include <memory>
#include <vector>

namespace
{
using fxtest::EffectPassTest;
using fxtest::kCentreX;
using fxtest::kCentreY;
using fxtest::ReadPixel;
using gltest::CountingGL;
using gltest::GetInt;
using gltest::IsOn;
using qtest::Rgb;

// The index list of one surface: two triangles over four vertices from `first` on, counter-clockwise
// on the screen (the front faces).
struct QuadList
{
    ModelIndexList_t header{2, 0, 0};
    uint16_t indices[6];
    explicit QuadList(uint16_t first)
        : indices{first, uint16_t(first + 3), uint16_t(first + 2),
                  first, uint16_t(first + 2), uint16_t(first + 1)}
    {
    }
};
static_assert(offsetof(QuadList, indices) == sizeof(ModelIndexList_t), "the indices follow the header");

// Both quads: what block 0 of the render queue draws.
struct BothQuadsList
{
    ModelIndexList_t header{4, 0, 0};
    uint16_t indices[12] = {0, 3, 2, 0, 2, 1, 4, 7, 6, 4, 6, 5};
};

// A model of two surfaces, each a quad of half size 5 in the object's x-y plane (surface 1 the
// same quad again), built through the construction operations and drawn by entity m_iEntity placed
// at (0, 0, 100) before the camera. The index lists stand in the slots of the render queue, where
// the element queues put an entity's lists; the pass draws what the slots hold.
class ModelPassTest : public EffectPassTest
{
protected:
    void SetUp() override
    {
        EffectPassTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_GT(g_iEntityTableCapacity, 2u);
        ASSERT_NE(ObjectModelPtr, nullptr);
        m_iEntity = int(g_iEntityTableCapacity) - 1;
        m_spModel =
            K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "modelpass", QelVector_cl());
        m_Model = m_spModel->GetModel();
        ASSERT_NE(m_Model, nullptr);
        ModelCreateInfo_t info;
        info.iSurfaceCount = 2;
        info.iVertexCount = 8;
        info.iPolygonCount = 4;
        info.iBoneCount = info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
        AllocateModelArrays(info, m_Model);
        const float corners[4][2] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
        const float normal[3] = {0, 0, -1};
        for (int copy = 0; copy < 2; ++copy)
            for (const auto& c : corners)
            {
                const float position[3] = {c[0], c[1], 0};
                const float uv[2] = {c[0] > 0 ? 1.0f : 0.0f, c[1] > 0 ? 1.0f : 0.0f};
                ASSERT_GT(AddModelVertex(m_Model, position, normal, uv, uv, 0, 0, 0), 0);
            }
        for (int surface = 0; surface < 2; ++surface)
        {
            const char* name = surface ? "second" : "first";
            ASSERT_EQ(AddModelSurface(m_Model, name, "", 0, 0, nullptr, nullptr, nullptr, 0.0f, nullptr, 5, 0,
                                      0, 0, 0, nullptr, 0, 0, 1, nullptr, 0, nullptr),
                      surface);
            const int first = surface * 4 + 1;
            const int a[3] = {first, first + 3, first + 2}, b[3] = {first, first + 2, first + 1};
            ASSERT_GE(AddModelPolygon(m_Model, 3, a, surface), 0);
            ASSERT_GE(AddModelPolygon(m_Model, 3, b, surface), 0);
        }
        BuildModelArrays(m_Model, false);
        ASSERT_NE(m_Model->m_pRenderQueue, nullptr);
        m_spTexture = fxtest::MakePlainTexture({200, 120, 40});
        m_spWhite = fxtest::MakePlainTexture({255, 255, 255});
        m_spLightmap = fxtest::MakePlainTexture({128, 128, 128});
        for (int i = 0; i < 2; ++i)
            Surface(i).m_spBaseTexture = m_spTexture;
        SetBlockList(0, &m_AllList.header);
        SetSurfaceList(0, &m_Lists[0].header);
        SetSurfaceList(1, &m_Lists[1].header);

        const int e = m_iEntity;
        ObjectModelPtr[e] = m_Model;
        ObjectRotationMatrix[e] = QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1);
        ObjectPosition[e] = QelVector_cl(0.0f, 0.0f, 100.0f);
        ObjectIsScaled[e] = 0;
        ObjectScaleFactor[e] = 1.0f;
        ObjectCacheability[e] = 0;
        ObjectDisplayCache[e] = nullptr;
        ObjectTranslucencyWriteToZBuffer[e] = 0;
        InvalidateModelRenderStateCaches();
        DisableBlending();
        DisableAlphaTest();
        SetDepthFunc(4);
    }
    void TearDown() override
    {
        if (m_iEntity)
        {
            ObjectModelPtr[m_iEntity] = nullptr;
            ObjectDisplayCache[m_iEntity] = nullptr;
            ObjectIsScaled[m_iEntity] = 0;
            ObjectCacheability[m_iEntity] = 0;
        }
        InvalidateModelRenderStateCaches();
        m_Model = nullptr;
        m_spModel = nullptr;
        m_spTexture = m_spWhite = m_spLightmap = nullptr;
        // Client state back to what the other passes start from.
        for (int unit = 1; unit >= 0; --unit)
        {
            SetClientActiveTextureUnit(unit);
            DisableTexCoordArray();
        }
        DisableVertexArray();
        DisableNormalArray();
        DisableColorArray();
        DisableTexture2D(1);
        SetActiveTextureUnit(0);
        EffectPassTest::TearDown();
    }
    // Clears and draws the entity for the pass kind from the lists in the render queue's slots.
    void Draw(int kind)
    {
        Clear();
        SetMatrixMode(3);
        DrawEntityModelPasses(m_iEntity, kind, 0, nullptr, 0, nullptr);
        EndFrame();
    }
    QelSurface_cl& Surface(int i) { return m_Model->m_pSurface[i]; }
    // The index block slot of block b of the render queue (0: every triangle, then the surfaces).
    RenderQueueEntry_t& BlockSlot(int b)
    {
        RenderQueueEntry_t* block = m_Model->m_pRenderQueue + 2;
        for (int i = 0; i < b; ++i)
            block += 2 + block[1];
        return block[4];
    }
    void SetBlockList(int b, ModelIndexList_t* list)
    {
        BlockSlot(b) = reinterpret_cast<RenderQueueEntry_t>(list);
    }
    // The surface blocks follow in the order of first use here.
    void SetSurfaceList(int surface, ModelIndexList_t* list) { SetBlockList(surface + 1, list); }
    ModelIndexList_t* SurfaceList(int surface)
    {
        return reinterpret_cast<ModelIndexList_t*>(BlockSlot(surface + 1));
    }

    int m_iEntity = 0;
    QuadList m_Lists[2] = {QuadList(0), QuadList(4)};
    BothQuadsList m_AllList;
    VTextureObjectPtr m_spTexture, m_spWhite, m_spLightmap;
    QelModelInterfacePtr m_spModel;
    CoreModel* m_Model = nullptr;
};

// Half size 5 at depth 100: 12.8 pixels either side of the centre.
constexpr int kInside = 10, kOutside = 16;

TEST_F(ModelPassTest, TheTexturedPassShowsTheSurfaceTextureWhereTheEntityStands)
{
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    Draw(2);
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount - triangles, 4);
    for (int dx : {-kInside, 0, kInside})
        EXPECT_EQ(ReadPixel(kCentreX + dx, kCentreY + kInside), (Rgb{200, 120, 40})) << dx;
    EXPECT_EQ(ReadPixel(kCentreX + kOutside, kCentreY), Background());

    // Moved 8 units to the right, the quad moves 20 pixels.
    ObjectPosition[m_iEntity] = QelVector_cl(8.0f, 0.0f, 100.0f);
    Draw(2);
    EXPECT_EQ(ReadPixel(kCentreX + 20, kCentreY), (Rgb{200, 120, 40}));
    EXPECT_EQ(ReadPixel(kCentreX - kInside, kCentreY), Background());
}

// The entity's list of its model's animated textures: one entry for the texture both surfaces
// share, whose instance chooses the frame the textured pass shows.
TEST_F(ModelPassTest, AnAnimatedSurfaceTextureShowsTheFrameOfTheEntitysInstance)
{
    VTextureObject* frames[2] = {m_spTexture.Get(), m_spWhite.Get()};
    RefCountedPtr<QelTextureAnimInstance_cl> made =
        QelTextureAnimInstance_cl::CreateNewTextureAnim(frames, 2, ANIMTYPE_MANUAL, 0.5f, 0);
    ASSERT_NE(made.Get(), nullptr);
    BuildObjectTextureAnimList(m_iEntity);
    ASSERT_NE(ObjectTaListEntryTable[m_iEntity], nullptr);
    EXPECT_EQ(ObjectTaListEntryTable[m_iEntity][0].m_iCount, 1) << "one entry for the shared texture";
    QelTextureAnimInstance_cl* instance = GetObjectTextureAnimInstance(m_iEntity, m_spTexture);
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance, made.Get()) << "the entity's own instance";
    EXPECT_EQ(GetObjectTextureAnimInstance(m_iEntity, m_spWhite), nullptr);
    Draw(2);
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{200, 120, 40}));
    instance->SetAnimPhase(1.5f);
    Draw(2);
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{255, 255, 255})) << "frame 1";
    FreeObjectTextureAnimList(m_iEntity);
    EXPECT_EQ(ObjectTaListEntryTable[m_iEntity], nullptr);
    Draw(2);
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{200, 120, 40})) << "without a list, frame 0";
}

TEST_F(ModelPassTest, TheDepthPrePassDrawsUntexturedWhite)
{
    Draw(1);
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{255, 255, 255}));
    EXPECT_FALSE(IsOn(GL_NORMAL_ARRAY));
    EXPECT_FALSE(IsOn(GL_COLOR_ARRAY));
    EXPECT_TRUE(IsOn(GL_CULL_FACE));
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GL_BACK);
}

TEST_F(ModelPassTest, AScaledEntityScalesItsModelAboutItsOrigin)
{
    ObjectIsScaled[m_iEntity] = 1;
    ObjectScaleFactor[m_iEntity] = 2.0f;
    Draw(2);
    EXPECT_EQ(ReadPixel(kCentreX + kOutside + 4, kCentreY), (Rgb{200, 120, 40}));
    EXPECT_EQ(ReadPixel(kCentreX + 28, kCentreY), Background());
    EXPECT_TRUE(IsOn(GL_NORMALIZE));

    // The scene's scaling vector, where it is installed, scales each axis on its own.
    g_ModelPassHooks.pfnGetEntityScaling = [](int, float s[3])
    {
        s[0] = 2.0f, s[1] = 1.0f, s[2] = 1.0f;
        return true;
    };
    Draw(2);
    g_ModelPassHooks.pfnGetEntityScaling = nullptr;
    EXPECT_EQ(ReadPixel(kCentreX + kOutside + 4, kCentreY), (Rgb{200, 120, 40}));
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY + kOutside + 4), Background());
}

TEST_F(ModelPassTest, ASurfaceSetUpLastTimeOnlyRefreshesItsArrays)
{
    Clear();
    SetMatrixMode(3);
    SetModelVertexArrays(m_iEntity);
    LoadEntityModelMatrix(m_iEntity);
    RenderEntityBasePass(m_iEntity, &Surface(0), MODELPASS_TEXTURED, nullptr);
    {
        CountingGL counting;
        RenderEntityBasePass(m_iEntity, &Surface(0), MODELPASS_TEXTURED, nullptr);
        EXPECT_EQ(counting.Count("BindTexture"), 0) << counting.Dump();
        EXPECT_EQ(counting.Count("TexEnvi"), 0) << counting.Dump();
        EXPECT_EQ(counting.Count("TexCoordPointer"), 1) << "the base coordinates are set again";
        counting.Reset();
        // Surface 1 has no texture of its own set up yet: it is set up in full.
        Surface(1).m_spBaseTexture = m_spWhite;
        RenderEntityBasePass(m_iEntity, &Surface(1), MODELPASS_TEXTURED, nullptr);
        EXPECT_EQ(counting.Count("BindTexture"), 1) << counting.Dump();
    }
    DrawModelIndexList(m_iEntity, SurfaceList(1));
    EndFrame();
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{255, 255, 255}));
}

TEST_F(ModelPassTest, ALightmappedSurfaceModulatesAndTheNextUnlitOneSwitchesUnitOneOff)
{
    Surface(0).m_iLightingMode = 4;
    Surface(0).m_spLightmap = m_spLightmap;
    // The second surface: unlit, drawn over the first.
    Draw(2);
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{200, 120, 40})) << "the unlit surface is drawn last";
    EXPECT_FALSE(fxtest::Texture2DOn(1)) << "unit 1 is off again";

    // The lightmapped surface alone: base texture x lightmap (0.5).
    SetSurfaceList(1, nullptr);
    Draw(2);
    const Rgb lit = ReadPixel(kCentreX, kCentreY);
    EXPECT_NEAR(lit.r, 100, 2);
    EXPECT_NEAR(lit.g, 60, 2);
    EXPECT_NEAR(lit.b, 20, 2);
    EXPECT_TRUE(fxtest::Texture2DOn(1));
}

TEST_F(ModelPassTest, TranslucentSurfacesTestAlphaAtTheModelOrGlobalReference)
{
    Surface(0).m_iTransparencyType = 3;
    SetSurfaceList(1, nullptr);
    struct Case
    {
        float modelReference;
        float expected;
    };
    for (const Case& c : {Case{-1.0f, g_RendererCore.fAlphaTestThreshold}, Case{0.6f, 0.6f}})
    {
        m_Model->m_fCustomAlphaThreshold = c.modelReference;
        InvalidateModelRenderStateCaches();
        Draw(2);
        EXPECT_TRUE(IsOn(GL_ALPHA_TEST));
        EXPECT_FLOAT_EQ(gltest::GetFloat(GL_ALPHA_TEST_REF), c.expected);
        EXPECT_TRUE(IsOn(GL_BLEND));
        EXPECT_EQ(GetInt(GL_BLEND_SRC), GL_ONE);
        EXPECT_EQ(GetInt(GL_BLEND_DST), GL_ONE);
        EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_FALSE) << "translucency writes no depth";
    }
    // Additive over the background: the sum, saturated.
    const Rgb pixel = ReadPixel(kCentreX, kCentreY);
    EXPECT_EQ(pixel, (Rgb{251, 222, 193}));
}

TEST_F(ModelPassTest, ACacheableVertexLitEntityTakesItsCachedColoursWithoutNormals)
{
    Surface(0).m_iLightingMode = 2;
    Surface(0).m_spBaseTexture = m_spWhite;
    SetSurfaceList(1, nullptr);
    std::vector<uint8_t> colours(m_Model->m_iNumVertices * 4);
    for (size_t i = 0; i < m_Model->m_iNumVertices; ++i)
        colours[i * 4 + 0] = 0, colours[i * 4 + 1] = 200, colours[i * 4 + 2] = 10, colours[i * 4 + 3] = 255;
    ObjectCacheability[m_iEntity] = 1;
    ObjectDisplayCache[m_iEntity] = colours.data();
    Draw(2);
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{0, 200, 10}));
    EXPECT_TRUE(IsOn(GL_COLOR_ARRAY));
    EXPECT_FALSE(IsOn(GL_NORMAL_ARRAY));
    EXPECT_FALSE(IsOn(GL_LIGHTING));
}

// The light-model ambient of a vertex-lit surface: the surface's ambient plus the entity's, each
// channel saturating at 255.
TEST_F(ModelPassTest, AVertexLitSurfacesAmbientSaturatesPerChannel)
{
    Surface(0).m_iLightingMode = 2;
    Surface(0).m_AmbientColor = VColorRef(200, 20, 0);
    SetSurfaceList(1, nullptr);
    ASSERT_NE(ObjectModelInstance, nullptr);
    const VColorRef saved = ObjectModelInstance[m_iEntity].m_AmbientColor;
    ObjectModelInstance[m_iEntity].m_AmbientColor = VColorRef(100, 30, 0);
    Draw(2);
    ObjectModelInstance[m_iEntity].m_AmbientColor = saved;
    float ambient[4] = {};
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    EXPECT_FLOAT_EQ(ambient[0], 1.0f) << "200 + 100 saturates";
    EXPECT_NEAR(ambient[1], 50.0f / 255.0f, 1e-6f);
    EXPECT_FLOAT_EQ(ambient[2], 0.0f);
    EXPECT_FALSE(IsOn(GL_COLOR_ARRAY));
    EXPECT_TRUE(IsOn(GL_NORMAL_ARRAY));
}

TEST_F(ModelPassTest, AShaderPassSetsTheStageCoordinatesFromTheirSource)
{
    Shader_t pass;
    pass.m_bDepthWrite = 1;
    pass.m_bVertexColor = 0;
    pass.m_Color = VColorRef(255, 255, 255, 255);
    pass.m_iStageCount = 2;
    pass.m_iTextureUnitsInUse = 2;
    pass.m_Stages[0].m_cTexEnvMode = 3;
    pass.m_Stages[0].m_cGenMode[0] = 10; // base coordinates
    pass.m_Stages[0].m_cSourceKind = 1;  // the surface's base texture
    pass.m_Stages[1].m_cTexEnvMode = 3;
    pass.m_Stages[1].m_cGenMode[0] = 11; // second coordinates
    pass.m_Stages[1].m_cSourceKind = 5;  // the stage's own texture
    pass.m_Stages[1].m_spTexture = m_spWhite;
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 1; c < 4; ++c)
            pass.m_Stages[stage].m_cGenMode[c] = 255;
    Clear();
    SetMatrixMode(3);
    SetModelVertexArrays(m_iEntity);
    LoadEntityModelMatrix(m_iEntity);
    RenderModelSurfaceFixedFunction(m_iEntity, &Surface(0), &pass);
    SetModelVertexArrays(m_iEntity);
    DrawModelIndexList(m_iEntity, SurfaceList(0));
    EndFrame();
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{200, 120, 40}));
    auto pointer = [](int unit)
    {
        glClientActiveTexture(GLenum(GL_TEXTURE0 + unit));
        void* p = nullptr;
        glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &p);
        const bool on = IsOn(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
        return on ? p : nullptr;
    };
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m_Model->m_pRenderVertices);
    EXPECT_EQ(pointer(0), base + 16);
    EXPECT_EQ(pointer(1), base + 24);
    EXPECT_EQ(pointer(2), nullptr);
    ResetShaderPassState();
    EndFrame();
}

// With the vertex-colour switch the pass colour becomes the current colour; without it the current
// colour stays as it was.
TEST_F(ModelPassTest, TheVertexColourSwitchMakesThePassColourTheCurrentColour)
{
    for (const uint8_t vertexColour : {uint8_t(1), uint8_t(0)})
    {
        Shader_t pass;
        pass.m_bDepthWrite = 1;
        pass.m_bVertexColor = vertexColour;
        pass.m_Color = VColorRef(255, 0, 0, 255);
        pass.m_iStageCount = 1;
        pass.m_iTextureUnitsInUse = 1;
        pass.m_Stages[0].m_cTexEnvMode = 3;
        pass.m_Stages[0].m_cGenMode[0] = 10;
        pass.m_Stages[0].m_cSourceKind = 1;
        for (int c = 1; c < 4; ++c)
            pass.m_Stages[0].m_cGenMode[c] = 255;
        Clear();
        GLColor4ub(255, 255, 255, 255);
        SetMatrixMode(3);
        SetModelVertexArrays(m_iEntity);
        LoadEntityModelMatrix(m_iEntity);
        RenderModelSurfaceFixedFunction(m_iEntity, &Surface(0), &pass);
        SetModelVertexArrays(m_iEntity);
        DrawModelIndexList(m_iEntity, SurfaceList(0));
        EndFrame();
        EXPECT_EQ(ReadPixel(kCentreX, kCentreY), vertexColour ? (Rgb{200, 0, 0}) : (Rgb{200, 120, 40}))
            << "switch " << int(vertexColour);
        ResetShaderPassState();
        EndFrame();
    }
}

TEST_F(ModelPassTest, AnEmptyIndexListDrawsNothing)
{
    ModelIndexList_t empty{0, 0, 0};
    CountingGL counting;
    DrawModelIndexList(m_iEntity, &empty);
    DrawModelIndexList(m_iEntity, nullptr);
    EXPECT_EQ(counting.Total(), 0) << counting.Dump();
}

} // namespace
