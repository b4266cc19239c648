// What the entity asks of the services around it: the application's physics module, the render
// contexts' per-entity results, the shadow range from the current camera, and the cameras and
// contexts that must let go of an entity that goes.
#include "entitytest.hpp"

#include <engine/qelapicamera.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiphysicsmodule.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/queltaapp.hpp>

#include <renderer/qelcorerenderer.hpp>

using entitytest::EntityFixture;

namespace
{
using Services = EntityFixture;

// Adds nothing to the interface, because the tests compare the address and do not call into the
// object.
class CountingPhysicsObject : public IQelPhysicsObject_cl
{
};

// Remembers the last request, so a test can tell a new creation from an object the entity already
// held.
class CountingPhysicsModule : public IQelPhysicsModule_cl
{
public:
    int OnInitPhysics() override { return 1; }
    int OnDeInitPhysics() override { return 1; }
    void OnWorldLoaded() override {}
    void OnRunPhysics(float) override {}
    int GetPhysicsModuleType() override { return 1; }
    // Keeps no pointer to what it returns, so an entity that hands out the same object twice must
    // have stored it itself.
    IQelPhysicsObject_cl* CreatePhysicsObject(QelBaseEntity_cl* entity, bool isStatic) override
    {
        ++m_iCreated;
        m_pLastEntity = entity;
        m_bLastStatic = isStatic;
        return K_NEW CountingPhysicsObject;
    }
    int m_iCreated = 0;
    QelBaseEntity_cl* m_pLastEntity = nullptr;
    bool m_bLastStatic = false;
};
} // namespace

TEST_F(Services, ThePhysicsObjectComesFromTheApplicationsModuleOnce)
{
    // The application is registered globally for the length of the test and unregistered in the
    // last line, before this local pointer goes out of scope.
    RefCountedPtr<QueltaApp_cl> app = K_NEW QueltaApp_cl;
    Quelta::SetApplication(app);
    QelBaseEntity_cl* e = Create();
    EXPECT_NE(e->CreatePhysicsObject(false), nullptr) << "the engine's own module makes one";

    RefCountedPtr<CountingPhysicsModule> module = K_NEW CountingPhysicsModule;
    app->SetPhysicsModule(module);
    EXPECT_EQ(e->GetPhysicsObject(), nullptr) << "the old module's objects go with it";
    // The entity lost its first object with the module switch, so this request reaches the new
    // module. The next call passes false instead of true, yet the module still shows one creation
    // and a static request: while an object is held, the argument is not forwarded.
    IQelPhysicsObject_cl* object = e->CreatePhysicsObject(true);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(e->CreatePhysicsObject(false), object) << "held and returned again";
    EXPECT_EQ(module->m_iCreated, 1);
    EXPECT_EQ(module->m_pLastEntity, e);
    EXPECT_TRUE(module->m_bLastStatic);
    EXPECT_EQ(e->GetPhysicsObject(), object);
    e->SetPhysicsObject(nullptr);
    EXPECT_EQ(e->GetPhysicsObject(), nullptr);

    // The object was cleared just before, so the entity has none to fall back on and would need a
    // module to make one.
    app->SetPhysicsModule(nullptr);
    EXPECT_EQ(e->CreatePhysicsObject(false), nullptr) << "no module, no object";
    e->Free();
    Quelta::SetApplication(nullptr);
}

TEST_F(Services, RenderContextQueriesReadTheContextsEntityResults)
{
    QelBaseEntity_cl* e = Create();
    // Kept in a local because the entity cannot be asked for its number after Free, while the last
    // checks still need it.
    const int n = int(e->GetNumber());
    RefCountedPtr<QelRenderContext_cl> context = K_NEW QelRenderContext_cl;
    EXPECT_EQ(e->HasPassedPortalTest(nullptr), 0) << "no current context";
    // The portal test compares the entity's stamp in the context with the frame marked here: 39
    // against 40 fails, 40 against 40 passes.
    context->MarkRendered(40);
    context->SetEntityVisibilityStamp(n, 39);
    EXPECT_EQ(e->HasPassedPortalTest(context), 0);
    context->SetEntityVisibilityStamp(n, 40);
    EXPECT_EQ(e->HasPassedPortalTest(context), 1);
    // The portal result alone is not enough. The answer turns to 1 once the context also holds an
    // occlusion result for this number.
    EXPECT_EQ(e->WasVisibleLastFrame(context), 0) << "not through the occlusion query";
    context->SetEntityOcclusionResult(n, 1);
    EXPECT_EQ(e->WasVisibleLastFrame(context), 1);

    // HasPassedOcclusionQuery takes no context, so it can be checked only through this global,
    // which is reset afterwards so that later tests do not see this context.
    QelRenderContext_cl::g_spCurrentContext = context;
    EXPECT_EQ(e->HasPassedOcclusionQuery(), 1);
    EXPECT_EQ(e->WasVisibleLastFrame(nullptr), 1) << "null means the current context";
    QelRenderContext_cl::g_spCurrentContext = nullptr;

    // A freed entity's number starts without the old result.
    e->Free();
    EXPECT_EQ(context->GetEntityOcclusionResult(n), 0);
    EXPECT_EQ(context->GetEntityOcclusionResult(100000), 0) << "past the end reads 0";
}

TEST_F(Services, TheShadowRangeIsMeasuredFromTheCurrentCamera)
{
    // The model must exist before the entity is created, since Create is given nothing but its
    // name.
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "rock", QelVector_cl());
    model->GetModel()->m_BoundingBox = QelBoundingBox_cl(-1, -1, -1, 1, 1, 1);
    QelBaseEntity_cl* e = Create(QelVector_cl(100, 0, 0), "rock");
    RefCountedPtr<QelRenderContext_cl> context = K_NEW QelRenderContext_cl;
    RefCountedPtr<QelContextCamera_cl> camera = K_NEW QelContextCamera_cl;
    // With the camera at the origin and the entity at x = 100, the distance is 100. A limit of 100
    // therefore still accepts the entity and a limit of 99 rejects it.
    camera->Set(QelMatrix3x3_cl(), QelVector_cl(0, 0, 0));
    context->SetCamera(camera);
    QelRenderContext_cl::g_spCurrentContext = context;
    // The limit is a global renderer setting, so the old value is put back at the end.
    const int saved = g_RendererCore.iMaxShadowDistance;

    g_RendererCore.iMaxShadowDistance = 0;
    EXPECT_EQ(e->IsInShadowRange(), 1) << "0 means no limit";
    g_RendererCore.iMaxShadowDistance = 100;
    EXPECT_EQ(e->IsInShadowRange(), 1);
    g_RendererCore.iMaxShadowDistance = 99;
    EXPECT_EQ(e->IsInShadowRange(), 0);

    g_RendererCore.iMaxShadowDistance = saved;
    QelRenderContext_cl::g_spCurrentContext = nullptr;
    context->SetCamera(nullptr);
}

TEST_F(Services, CamerasLetGoOfAnEntityThatGoes)
{
    RefCountedPtr<QelContextCamera_cl> camera = K_NEW QelContextCamera_cl;
    QelBaseEntity_cl* e = Create();
    camera->AttachToEntity(e, QelVector_cl(0, 0, 10), nullptr);
    EXPECT_EQ(camera->GetEntity(), e);
    // The camera outlives the entity here, so a pointer left in it would dangle.
    e->Free();
    EXPECT_EQ(camera->GetEntity(), nullptr);
}
