// The render-loop helper in a started engine: the fill of the visible collections from the core's
// visible lists, tags, pass kinds, the stencil state and the light grid.
#include "startedengine.hpp"

#include <engine/Quelta.hpp>

#include <kesto/vlightgrid.hpp>
#include <kesto/vshaderstruct.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoremodelpass.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcorelightrelevance.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using HelperTest = qtest::StartedEngineTest<>;

// The copy keeps the entry order, so comparing it with an expected vector checks sequence as well
// as content, and it stays valid when the collection is filled again.
std::vector<unsigned int> Entries(const QelPrimitiveCollection_cl& c)
{
    return std::vector<unsigned int>(c.GetDataPtr(), c.GetDataPtr() + c.GetNumEntries());
}

// An effect of one pass whose first stage is a texture of the given kind.
RefCountedPtr<QelCompiledEffect_cl> OnePassEffect(uint8_t kind, VTextureObject* texture)
{
    QelShaderInstance_cl* const passes[] = {K_NEW QelShaderInstance_cl(&g_ShaderInstanceManager)};
    Shader_t& pass = passes[0]->m_Shader;
    pass.m_iStageCount = 1;
    // The kind matters as much as the texture: with the same cube map, a stage of kind 6 counts as
    // sampling the render target and a stage of kind 5 does not.
    pass.m_Stages[0].m_cSourceKind = kind;
    pass.m_Stages[0].m_spTexture = texture;
    return K_NEW QelCompiledEffect_cl("fx", nullptr, 0, nullptr, passes, 1, 0);
}

// The first four expectations need the state before any reset. No step here brings that state
// back, so a reset of any of these tag kinds earlier in the process would make them fail.
TEST_F(HelperTest, EveryObjectCountsAsTaggedBeforeTheFirstResetAndNoneAfterIt)
{
    // The first test of the area's process: no tag kind has been reset yet.
    ASSERT_TRUE(AllocatePrimitiveData(4));
    ASSERT_TRUE(AllocateLights(4));
    // The pre-increment takes the slot after the last one in use, and the count already covers
    // that slot when the light is constructed with its number.
    const int n = int(++NumLightSlots);
    QelLightSource_cl* light = new (0, __FILE__, __LINE__) QelLightSource_cl(n, 0, "tags");
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0));
    RefCountedPtr<QelVisibilityObject_cl> holder = K_NEW QelVisibilityObjectAABox_cl();
    // The raw pointer owns nothing; it is good only while holder keeps its reference, so it must
    // not be used after holder is set to null below.
    QelVisibilityObject_cl* object = holder.Get();
    QelRenderLoopHelper_cl& h = Quelta::RenderLoopHelper;

    EXPECT_TRUE(h.IsPrimitiveTagged(2));
    EXPECT_TRUE(h.IsLightSourceTagged(light));
    EXPECT_TRUE(h.IsEntityTagged(entity));
    EXPECT_TRUE(h.IsVisibilityObjectTagged(object));

    h.ResetPrimitiveTags();
    h.ResetLightSourceTags();
    h.ResetEntityTags();
    h.ResetVisibilityObjectTags();
    EXPECT_FALSE(h.IsPrimitiveTagged(2));
    EXPECT_FALSE(h.IsLightSourceTagged(light));
    EXPECT_FALSE(h.IsEntityTagged(entity));
    EXPECT_FALSE(h.IsVisibilityObjectTagged(object));
    h.TagPrimitive(2);
    h.TagLightSource(light);
    h.TagEntity(entity);
    h.TagVisibilityObject(object);
    EXPECT_TRUE(h.IsPrimitiveTagged(2));
    // Primitive 3 was covered by the same reset and not tagged since, so this shows that tagging 2
    // marks that one record and not its neighbour.
    EXPECT_FALSE(h.IsPrimitiveTagged(3));
    EXPECT_TRUE(h.IsLightSourceTagged(light));
    EXPECT_TRUE(h.IsEntityTagged(entity));
    EXPECT_TRUE(h.IsVisibilityObjectTagged(object));
    // A null light is reported through an assert instead of being tagged. The assert is provoked
    // on purpose, so the expected count goes up by one to account for it.
    h.TagLightSource(nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "pLight"));
    ++m_iExpectedAsserts;

    holder = nullptr;
    light->Remove();
    Quelta::Game.FreeAllEntities();
    FreePrimitiveData();
}

TEST_F(HelperTest, TheFillSortsTheVisibleListIntoItsCollections)
{
    struct Prim
    {
        // The type is looked at before the translucency: 0 drops the record, and 80 sends it to
        // the sky list even though entry 4 is also translucent and lit. Types 3 and 129 are sorted
        // by the fields below.
        int16_t type;
        uint16_t translucency;
        // For translucent primitives the split is between zero and non-zero: entries 3 and 9 carry
        // 4 and 1 and both land in the lit list, while entry 2 with 0 goes to the unlit one.
        uint8_t lit;
        uint8_t visible;
        int effect; // 0 none, 1 a plain texture, 2 samples the cube map being rendered
    };
    const Prim prims[] = {
        {3, 0, 4, 1, 0},   // 1 opaque polygon
        {3, 1, 0, 1, 0},   // 2 translucent unlit
        {3, 2, 4, 1, 0},   // 3 translucent lit
        {80, 1, 4, 1, 0},  // 4 translucent sky polygon: sky only
        {3, 0, 0, 0, 0},   // 5 disabled
        {0, 0, 0, 1, 0},   // 6 unused record
        {3, 0, 0, 1, 1},   // 7 opaque with an effect
        {3, 0, 0, 1, 2},   // 8 opaque, its effect samples the target cube map
        {129, 1, 1, 1, 1}, // 9 translucent lit patch with an effect
    };
    const uint32_t count = uint32_t(std::size(prims));
    ASSERT_TRUE(AllocatePrimitiveData(count + 4));
    NumOfWorldPolys = count;
    VTextureObjectPtr cube = K_NEW VTextureObject(nullptr, "cube", 0);
    VTextureObjectPtr plain = K_NEW VTextureObject(nullptr, "plain", 0);
    for (uint32_t n = 1; n <= count; ++n)
    {
        // Primitive numbers start at 1 because 0 stands for an empty list entry, so row n - 1 of
        // the table describes record n.
        const Prim& p = prims[n - 1];
        PrimType[n] = p.type;
        PrimTranslucency[n] = p.translucency;
        PrimLit[n] = p.lit;
        PrimVisible[n] = p.visible;
        if (p.effect)
            PrimShaderList[n] = OnePassEffect(6, p.effect == 2 ? cube.Get() : plain.Get());
    }
    // The list order, with an empty entry; the collections keep it.
    const uint32_t list[] = {9, 5, 0, 1, 8, 2, 3, 4, 6, 7};
    // The count includes entries that yield nothing. Of the ten here, 0 is empty, 5 is disabled
    // and 6 is unused, which leaves the seven primitives expected in the full list.
    NumVisiblePrimitives = uint32_t(std::size(list));
    for (uint32_t i = 0; i < NumVisiblePrimitives; ++i)
        g_VisiblePrimitives[i + 1] = list[i];
    // The target stays set for all three modes. Modes 0 and 1 still list primitive 8, so a
    // matching target alone does not leave it out; mode 2 is needed as well.
    g_pCurrentCubeMapTexture = cube.Get();

    struct Case
    {
        uint8_t mode; // render-to-texture mode
        // The lists overlap. Primitive 9 appears in the full list, in the lit one and in the one
        // with shaders; opaque, unlit, lit and sky together hold each primitive of the full list
        // once.
        std::vector<unsigned int> all, opaque, unlit, lit, sky, shaders;
    };
    const Case cases[] = {
        {0, {9, 1, 8, 2, 3, 4, 7}, {1, 8, 7}, {2}, {9, 3}, {4}, {9, 8, 7}},
        {1, {9, 1, 8, 2, 3, 4, 7}, {1, 8, 7}, {2}, {9, 3}, {4}, {9, 8, 7}},
        {2, {9, 1, 2, 3, 4, 7}, {1, 7}, {2}, {9, 3}, {4}, {9, 7}}, // a cube-map face leaves out 8
    };
    const QelRenderLoopHelper_cl& h = Quelta::RenderLoopHelper;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.mode));
        g_iRenderToTextureMode = c.mode;
        // The same helper is refilled for each case, so the exact comparisons below would also
        // catch entries left over from the case before.
        Quelta::RenderLoopHelper.FillVisibleCollections();
        EXPECT_EQ(Entries(h.GetVisiblePrimitives()), c.all);
        EXPECT_EQ(Entries(h.GetVisibleOpaquePrimitives()), c.opaque);
        EXPECT_EQ(Entries(h.GetVisibleTranslucentUnlitPrimitives()), c.unlit);
        EXPECT_EQ(Entries(h.GetVisibleTranslucentLitPrimitives()), c.lit);
        EXPECT_EQ(Entries(h.GetVisibleSkyPrimitives()), c.sky);
        EXPECT_EQ(Entries(h.GetVisiblePrimitivesWithShaders()), c.shaders);
    }
    // With the mode back at 0, the queries below show that the texture check itself does not
    // depend on the mode; only the fill combines the two.
    g_iRenderToTextureMode = 0;
    EXPECT_TRUE(h.PrimitiveUsesRenderTargetTexture(8));
    EXPECT_FALSE(h.PrimitiveUsesRenderTargetTexture(7)) << "another texture";
    EXPECT_FALSE(h.PrimitiveUsesRenderTargetTexture(1)) << "no effect";
    // A 2D stage of the same texture does not count.
    PrimShaderList[8] = OnePassEffect(5, cube.Get());
    EXPECT_FALSE(h.PrimitiveUsesRenderTargetTexture(8));

    // These globals outlive the test. The target pointer is cleared while the local reference
    // still holds the cube map, and the records drop their effects before the purge looks for
    // unused ones.
    g_pCurrentCubeMapTexture = nullptr;
    NumVisiblePrimitives = 0;
    for (uint32_t n = 1; n <= count; ++n)
        PrimShaderList[n] = nullptr;
    g_ShaderFXManager.PurgeUnused();
    FreePrimitiveData();
}

TEST_F(HelperTest, TheFillTakesTheVisibleEntitiesAndLightsInListOrder)
{
    QelBaseEntity_cl* a = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0));
    QelBaseEntity_cl* b = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0));
    ASSERT_TRUE(a && b);
    // The list starts at index 1 and names b before a, the reverse of their creation, so a fill
    // that went by entity number would give the wrong order.
    ObjectVisibleList[1] = uint16_t(b->GetNumber());
    ObjectVisibleList[2] = uint16_t(a->GetNumber());
    ObjectVisibleList[3] = 0; // an empty entry
    // The count covers the empty third entry too, which the fill must skip: three entries in, two
    // entities out.
    g_iNumVisibleEntities = 3;
    Quelta::RenderLoopHelper.FillVisibleCollections();
    // This is a reference to the helper's own collection, not a copy, which is why the check after
    // the second fill sees the new content.
    const QelEntityCollection_cl& entities = Quelta::RenderLoopHelper.GetVisibleEntities();
    EXPECT_EQ(std::vector<QelBaseEntity_cl*>(entities.GetDataPtr(),
                                             entities.GetDataPtr() + entities.GetNumEntries()),
              (std::vector<QelBaseEntity_cl*>{b, a}));
    g_iNumVisibleEntities = 0;
    Quelta::RenderLoopHelper.FillVisibleCollections();
    EXPECT_TRUE(entities.IsEmpty()) << "a refill starts empty";
    Quelta::Game.FreeAllEntities();
}

// The invalidation hook takes no arguments, so the count has to live outside the test body.
int g_iInvalidations = 0;
void CountInvalidation()
{
    ++g_iInvalidations;
}

TEST_F(HelperTest, EachChangeOfPassKindForgetsTheModelStateOnce)
{
    QelRenderLoopHelper_cl& h = Quelta::RenderLoopHelper;
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0));
    ASSERT_NE(entity, nullptr);
    // The passes that take a list get an empty one, so the pass kind and the count are checked
    // without any primitive to draw.
    QelPrimitiveCollection_cl none;
    // The fill puts the pass kind at 0 before the counting hook is installed. An invalidation it
    // may cause is therefore not counted, and the first step starts from a known kind.
    h.FillVisibleCollections();
    ASSERT_EQ(h.GetPassKind(), 0);
    g_pfnPassKindInvalidation = CountInvalidation;
    struct Step
    {
        const char* pass;
        void (*run)(QelRenderLoopHelper_cl&, QelBaseEntity_cl*, const QelPrimitiveCollection_cl&);
        int kind;
        int invalidations; // counted since the start
    };
    // The steps run in order on one helper, and each starts from the kind the previous one left.
    // From 0 the kinds run 0, 1, 1, 2, 2, 0, 0, 1, 0: five changes, hence five invalidations, and
    // none where the kind stays the same.
    const Step steps[] = {
        {"base pass", [](auto& helper, auto*, auto& c) { helper.RenderPrimitiveBasePass(c, 1); }, 0, 0},
        {"entity base", [](auto& helper, auto* e, auto&) { helper.RenderEntityBasePass(e, 0); }, 1, 1},
        {"entity base again", [](auto& helper, auto* e, auto&) { helper.RenderEntityBasePass(e, 1); }, 1, 1},
        {"entity list",
         [](auto& helper, auto* e, auto&) { helper.RenderEntityWithSurfaceShaderList(e, 0, nullptr); }, 2, 2},
        {"entity shaders",
         [](auto& helper, auto* e, auto&) { helper.RenderEntityWithShaders(e, 0, nullptr); }, 2, 2},
        {"sky", [](auto& helper, auto*, auto&) { helper.RenderSky(nullptr); }, 0, 3},
        {"surface shaders", [](auto& helper, auto*, auto& c) { helper.RenderSurfaceShaders(c, 1); }, 0, 3},
        {"entity base last", [](auto& helper, auto* e, auto&) { helper.RenderEntityBasePass(e, 0); }, 1, 4},
        {"fill", [](auto& helper, auto*, auto&) { helper.FillVisibleCollections(); }, 0, 5},
    };
    for (const Step& s : steps)
    {
        s.run(h, entity, none);
        EXPECT_EQ(h.GetPassKind(), s.kind) << s.pass;
        EXPECT_EQ(g_iInvalidations, s.invalidations) << s.pass;
    }
    // The hook is global, so the engine's own function goes back in before other tests draw
    // models.
    g_pfnPassKindInvalidation = InvalidateModelRenderStateCaches;
    Quelta::Game.FreeAllEntities();
}

TEST_F(HelperTest, TheStencilStateSelectsShadowedPixelsAndIsClearedAgain)
{
    const QelRenderLoopHelper_cl& h = Quelta::RenderLoopHelper;
    // OpenGL compares the reference with the stored value, so GL_GREATER passes where the stored
    // value is below the clear value, which marks shadow. With a reference of 128, a stored 127
    // passes and 128 does not.
    h.SetStencilShadowRenderState(1, 0);
    EXPECT_EQ(g_bStencilShadowActive, 1);
    EXPECT_TRUE(g_GL.IsEnabled(GL_STENCIL_TEST));
    // The start value of -1 makes the write mask check fail if the query writes nothing, since 0
    // is the value expected there.
    GLint func = 0, ref = 0, writeMask = -1;
    g_GL.GetIntegerv(GL_STENCIL_FUNC, &func);
    g_GL.GetIntegerv(GL_STENCIL_REF, &ref);
    g_GL.GetIntegerv(GL_STENCIL_WRITEMASK, &writeMask);
    EXPECT_EQ(func, GL_GREATER);
    EXPECT_EQ(ref, GetStencilClearValue(g_iGLStencilBits));
    EXPECT_EQ(writeMask, 0) << "nothing is written";
    h.SetStencilShadowRenderState(1, 1);
    g_GL.GetIntegerv(GL_STENCIL_FUNC, &func);
    // A second argument of 1 selects the exact complement: the reference is at most the stored
    // value, so pixels outside shadow pass and shadowed ones are rejected.
    EXPECT_EQ(func, GL_LEQUAL);
    h.SetStencilShadowRenderState(0, 0);
    EXPECT_EQ(g_bStencilShadowActive, 0);
    EXPECT_FALSE(g_GL.IsEnabled(GL_STENCIL_TEST));
}

TEST_F(HelperTest, TheBlendedQuadDarkensOnlyStencilShadowedPixelsWhenAskedTo)
{
    // The values in the table assume an 8-bit stencil buffer, where the clear value is 128; with
    // another depth the cases would not mean the same.
    ASSERT_EQ(g_iGLStencilBits, 8);
    struct Case
    {
        int stencilValue; // the whole buffer
        int stencilTest;
        // The quad multiplies the frame by its colour: 255 * 128 / 255 gives 128 where it is
        // drawn, and 255 remains where the stencil test rejects it.
        GLubyte expected; // each channel of a white frame
    };
    const Case cases[] = {
        {128, 1, 255}, // the clear value: no shadow, untouched
        {0, 1, 128},   // below the reference: in shadow, darkened
        {128, 0, 128}, // no stencil test: everywhere
    };
    QelRenderLoopHelper_cl& h = Quelta::RenderLoopHelper;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stencilValue * 10 + c.stencilTest);
        GLClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        // Both calls only set the values that the next clear uses, so they must come before
        // ClearScreenCore.
        GLClearStencil(c.stencilValue);
        ClearScreenCore(1 | 2 | 4);
        h.RenderBlendedFullScreenQuad(VColorRef(128, 128, 128, 255), c.stencilTest);
        EXPECT_EQ(g_bStencilShadowActive, 0) << "the stencil test is off again";
        GLubyte p[3] = {};
        glReadPixels(qtest::kScreenWidth / 2, qtest::kScreenHeight / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
        // A tolerance of one step allows for rounding in the blend and in the conversion to 8
        // bits.
        for (GLubyte channel : p)
            EXPECT_NEAR(channel, c.expected, 1);
    }
    GLClearStencil(GetStencilClearValue(g_iGLStencilBits));
}

TEST_F(HelperTest, TheLightGridColoursOfAnEntityAreLookedUpOnlyAfterItMoved)
{
    QelRenderLoopHelper_cl& h = Quelta::RenderLoopHelper;
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0));
    ASSERT_NE(entity, nullptr);
    // Without a grid the entity and position forms assert.
    h.TrackLightGridInfo(entity);
    h.TrackLightGridInfo(QelVector_cl(0, 0, 0));
    // The cast picks the colour overload, as a bare null would fit the entity form too. This form
    // needs no grid, so it complains about pColors instead and is not among the two counted below.
    h.TrackLightGridInfo(static_cast<const VVertex3f*>(nullptr));
    EXPECT_EQ(std::count_if(m_Capture.Messages().begin(), m_Capture.Messages().end(),
                            [](const qtest::CapturedMessage& m) {
                                return m.kind == qtest::kAssert &&
                                       m.text.find("m_spLightGrid") != std::string::npos;
                            }),
              2);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "pColors"));
    m_iExpectedAsserts += 3;

    // The colour form copies the six colours given.
    VVertex3f given[6];
    for (int i = 0; i < 6; ++i)
        given[i] = VVertex3f(float(i), float(i) + 0.5f, 2.0f);
    h.TrackLightGridInfo(given);
    // The tracked colours are a flat array of three floats each, so 3 * 5 + 1 is the second
    // component of the last colour: 5 + 0.5.
    EXPECT_EQ(TrackedLightGridColors[3 * 5 + 1], 5.5f);

    VLightGrid_cl* grid = K_NEW VLightGrid_cl();
    h.SetLightGrid(grid);
    ASSERT_EQ(h.GetLightGrid(), grid);
    // The entity records are indexed directly below, so a missing table has to end the test here.
    ASSERT_NE(ObjectLightGridInfo, nullptr);
    const int n = int(entity->GetNumber());
    // A record newer than the last move is used as it is.
    ObjectLightGridInfo[n].m_iWords[18] = ObjectPositionStamp[n] + 1;
    // An empty grid answers 0, so reading 7 back proves that the colours came from the record and
    // not from a new lookup.
    float marked = 7.0f;
    // The record stores the float's bit pattern in an integer word. A plain assignment would
    // convert 7.0 to the integer 7, whose bits read back as a tiny float.
    std::memcpy(&ObjectLightGridInfo[n].m_iWords[0], &marked, sizeof(float));
    h.TrackLightGridInfo(entity);
    EXPECT_EQ(TrackedLightGridColors[0], 7.0f);
    // After a move the empty grid answers black and the record takes the frame.
    ObjectLightGridInfo[n].m_iWords[18] = 0;
    // The record's stamp of 0 is now older than the move at 5, which forces the lookup.
    ObjectPositionStamp[n] = 5;
    h.TrackLightGridInfo(entity);
    EXPECT_EQ(TrackedLightGridColors[0], 0.0f);
    EXPECT_EQ(ObjectLightGridInfo[n].m_iWords[18], g_FrameState.m_iFrameCounter);

    h.SetLightGrid(nullptr);
    EXPECT_EQ(h.GetLightGrid(), nullptr);
    // The entity still has its record, yet the form asserts again because the grid is gone, hence
    // one more expected assert.
    h.TrackLightGridInfo(entity);
    ++m_iExpectedAsserts;
    Quelta::Game.FreeAllEntities();
}

TEST_F(HelperTest, FlaggingEntitiesStampsThemInTheContextAndTheCore)
{
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0));
    ASSERT_NE(entity, nullptr);
    const int n = int(entity->GetNumber());
    ObjectVisibleFrame[n] = 0;
    QelEntityCollection_cl entities;
    entities.AppendEntry(entity);
    // Moving the counter on keeps a stamp left from an earlier frame from passing as the one
    // written here.
    g_FrameState.m_iFrameCounter += 3;
    Quelta::RenderLoopHelper.FlagEntitiesAsVisible(entities);
    EXPECT_EQ(ObjectVisibleFrame[n], g_FrameState.m_iFrameCounter);
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext()->GetEntityVisibilityStamp(n),
              g_FrameState.m_iFrameCounter);
    Quelta::Game.FreeAllEntities();
}
// The visible visibility objects are those the current context saw in the last frame: an inactive
// object always, an active one only without hiding reasons there.
TEST_F(HelperTest, TheObjectFillTakesOnlyTheVisibilityObjectsSeenInTheLastFrame)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    ASSERT_NE(context, nullptr);
    RefCountedPtr<QelVisibilityObjectAABox_cl> inactive = K_NEW QelVisibilityObjectAABox_cl();
    RefCountedPtr<QelVisibilityObjectAABox_cl> seen = K_NEW QelVisibilityObjectAABox_cl();
    RefCountedPtr<QelVisibilityObjectAABox_cl> hidden = K_NEW QelVisibilityObjectAABox_cl();
    inactive->SetActivate(0, 0, 0);
    seen->SetActivate(1, 0, 0);
    hidden->SetActivate(1, 0, 0);
    // The hiding reasons are kept per context under the object's number, and a non-zero result
    // hides an active object. They are set before the fill because the fill reads them. The
    // inactive object gets no result, since it is listed regardless.
    context->GetVisibilityObjectRecord(int(hidden->GetNumber())).m_iResult = QEL_VISHIDDEN_AREAS;
    context->GetVisibilityObjectRecord(int(seen->GetNumber())).m_iResult = 0;
    Quelta::RenderLoopHelper.FillVisibleObjectCollections();
    const QelVisibilityObjectCollection_cl& visible = Quelta::RenderLoopHelper.GetVisibleVisibilityObjects();
    std::vector<const QelVisibilityObject_cl*> listed;
    // The fill may also list visibility objects other than these three, so the checks search for
    // each one instead of comparing the whole list.
    for (unsigned int i = 0; i < visible.GetNumEntries(); ++i)
        listed.push_back(visible.GetDataPtr()[i]);
    EXPECT_NE(std::find(listed.begin(), listed.end(), inactive.Get()), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), seen.Get()), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), hidden.Get()), listed.end());
}
} // namespace
