// Serves the engine's start, every frame (Run) and the stop: the application frame.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/queltaapp.hpp>

#include <queltaphysicsmodule/queltaphysicsmodule.hpp>
#include <services/qelcoreloadprogress.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

// ---------------------------------------------------------------------------------------------------
// IQelApp_cl

IQelApp_cl::IQelApp_cl()
    : m_appConfig(800, 600, QEL_APPINIT_INPUT | QEL_APPINIT_DIRECTINPUT), m_bWantsToQuit(0)
{
    // Null asks for the default scene, so a scene is in place from construction on.
    SetSceneNode(nullptr);
    SetPhysicsModule(K_NEW QueltaPhysicsModule_cl());
}

IQelApp_cl::~IQelApp_cl()
{
    // Goes through the setter so that the module gets OnDeInitPhysics; merely releasing the
    // pointer here would skip that call.
    SetPhysicsModule(nullptr);
}

// Null never gets stored: it is replaced by a new QueltaScene_cl. Run relies on this and uses the
// scene without a null test.
void IQelApp_cl::SetSceneNode(IQelScene_cl* scene)
{
    if (!scene)
        scene = K_NEW QueltaScene_cl();
    m_spSceneNode = scene;
}

bool IQelApp_cl::SetPhysicsModule(IQelPhysicsModule_cl* module)
{
    // The new module is held before the old one is let go, so that setting the held module again
    // keeps it alive.
    RefCountedPtr<IQelPhysicsModule_cl> previous = m_spPhysicsModule;
    // The held module is shut down even when the same one is set again; it is then initialised
    // anew below.
    if (previous)
        previous->OnDeInitPhysics();
    m_spPhysicsModule = module;
    // Lets go of the old module before the new one initialises. If OnInitPhysics reports failure,
    // the method returns false but the new module stays installed.
    previous = nullptr;
    if (!module)
        return true;
    return module->OnInitPhysics() != 0;
}

bool IQelApp_cl::WantsToQuit() const
{
    // Either source is enough: the application's own flag or a request to close the window.
    return m_bWantsToQuit || KGLWantClose();
}

IQelRenderLoop_cl* IQelApp_cl::GetRenderLoop() const
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    VASSERT_TEXT(main != nullptr, "QelRenderContext_cl::GetMainRenderContext()!=0");
    return main ? main->GetRenderLoop() : nullptr;
}

void IQelApp_cl::SetRenderLoop(IQelRenderLoop_cl* renderLoop)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    VASSERT_TEXT(main != nullptr, "QelRenderContext_cl::GetMainRenderContext()!=0");
    if (main)
        main->SetRenderLoop(renderLoop);
}

// ---------------------------------------------------------------------------------------------------
// QueltaApp_cl

QueltaApp_cl::~QueltaApp_cl()
{
    // Each successful InitEngine needs its DeInitEngine before the application ends; the last of
    // those also empties the context slots, which the second check expects.
    VASSERT_TEXT(m_iInitializeCount == 0, "m_iInitializeCount==0");
    VASSERT_TEXT(Quelta::Contexts.GetUsedContextMask() == 0, "Quelta::Contexts.GetUsedContextMask()==0");
}

void QueltaApp_cl::OnLoadWorldStatus(int status, float percentage, const char* text)
{
    (void)percentage;
    (void)text;
    // Only the finished status matters here: the physics module is told once the world is
    // complete.
    if (status == WORLDLOAD_STATUS_FINISHED && m_spPhysicsModule)
        m_spPhysicsModule->OnWorldLoaded();
}

// Returns null for a class that is unknown, that is no entity class or that yields no instance, so
// callers must test the result.
QelBaseEntity_cl* QueltaApp_cl::OnCreateEntity(const char* className)
{
    if (!PluginManager_GetPlugin(className))
    {
        Quelta::Error.Warning(
            "CreateEntity: Could not create entity of class %s, entity class is not registered",
            className ? className : "");
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_ENTITYCLASS_NOT_FOUND, className);
        return nullptr;
    }
    VarManager_cl* instance = PluginManager_CreateInstance(className);
    // The cast at the end is unchecked, so the type has to be proven here; an instance of another
    // type is deleted rather than returned.
    if (instance && !instance->IsOfType(QelBaseEntity_cl::GetClassTypeId()))
    {
        // Classes such as VarManager_cl are registered too, but they are no entities.
        Quelta::Error.Warning("CreateEntity: class %s is not an entity class", className);
        delete instance;
        return nullptr;
    }
    if (instance)
        Quelta::Error.SystemMessage("Creating entity: %s", className);
    return static_cast<QelBaseEntity_cl*>(instance);
}

// Calls are counted: the first one starts the engine, later ones only raise the count and ignore
// their config. A null config selects the application's own.
bool QueltaApp_cl::InitEngine(QelAppConfig_cl* config)
{
    if (!config)
        config = &m_appConfig;
    if (m_iInitializeCount != 0)
    {
        VASSERT_TEXT(m_iInitializeCount == 0, "m_iInitializeCount==0");
        ++m_iInitializeCount;
        return true;
    }
    Quelta::Error.SystemMessage("Initializing engine");
    Quelta::Init(&config->m_engineConfig);
    Quelta::Video.Init(m_sAppName.GetSafeStr(), "QueltaApp_cl", nullptr);
    config->m_videoConfig.m_sWindowTitle = m_sAppName;
    // The title and this setting are written into the config passed in, so the caller's object
    // changes. The flag can only turn fullscreen on; without it the video config's own value
    // stands.
    if (config->m_iFlags & QEL_APPINIT_FULLSCREEN)
        config->m_videoConfig.m_bFullscreen = true;
    if (!Quelta::Video.SetMode(config->m_videoConfig))
    {
        Quelta::Error.FatalError(QEL_ERROR_TEXT, "Unable to initialize video mode!");
        // A message callback took the fatal error over: leave the engine stopped, so that a later
        // InitEngine can start it again.
        Quelta::DeInit();
        Quelta::Video.DeInit();
        return false;
    }
    // Kept so that DeInitEngine decides about input by the flags used at the start, even if the
    // config changes later.
    m_iInitFlags = config->m_iFlags;
    if (m_iInitFlags & QEL_APPINIT_INPUT)
        InitInput();
    Quelta::Contexts.SetContext(0, QelRenderContext_cl::GetMainRenderContext());
    Quelta::Error.SystemMessage("Engine initialized");
    OnInitEngine();
    // Raised last, so a failed start leaves it at 0; it is also still 0 while OnInitEngine runs.
    ++m_iInitializeCount;
    return true;
}

void QueltaApp_cl::DeInitEngine()
{
    // A surplus call returns before the decrement, so the count does not go below 0.
    if (m_iInitializeCount < 1)
    {
        Quelta::Error.SystemMessage("Too many calls to engine deinitialize");
        VASSERT_TEXT(m_iInitializeCount >= 0, "m_iInitializeCount>=0");
        return;
    }
    // Only the call that matches the first InitEngine stops the engine: after two starts the count
    // goes from 2 to 1 and returns here, then from 1 to 0 and goes on.
    if (--m_iInitializeCount != 0)
        return;
    Quelta::Error.SystemMessage("Deinitializing engine");
    // The hook runs first, while contexts, input and engine are still up; the rest is then taken
    // down, with video last as in the failure path of InitEngine.
    OnDeInitEngine();
    for (int i = 0; i < QelContext_cl::SLOT_COUNT; ++i)
        Quelta::Contexts.SetContext(i, nullptr);
    if (m_iInitFlags & QEL_APPINIT_INPUT)
        DeInitInput();
    // Quelta::DeInit lets go of the engine's reference on this application, which may end it: nothing
    // below touches the object.
    Quelta::DeInit();
    Quelta::Video.DeInit();
    Quelta::Error.SystemMessage("Engine Deinitialized");
}

// A device that fails to start is only logged: the result is still true and input counts as
// initialised. False means that it already was.
bool QueltaApp_cl::InitInput()
{
    if (m_bInputInitialized)
    {
        VASSERT_TEXT(false, "0 && (!m_bInputInitialized)");
        return false;
    }
    if (m_iInitFlags & QEL_APPINIT_DIRECTINPUT)
    {
        Quelta::Error.SystemMessage("Initializing Direct Input");
        if (Quelta::Key.Init(KGL_INPUT_DIRECTINPUT) != 0)
            Quelta::Error.SystemMessage("DInput keyboard failed");
        if (Quelta::Mouse.Init(0, KGL_INPUT_DIRECTINPUT) != 0)
            Quelta::Error.SystemMessage("DInput mouse failed");
    }
    else
    {
        Quelta::Error.SystemMessage("Initializing Windows Input");
        if (Quelta::Key.Init(KGL_INPUT_WINDOWS) != 0)
            Quelta::Error.SystemMessage("Windows keyboard failed");
        if (Quelta::Mouse.Init(0, KGL_INPUT_WINDOWS) != 0)
            Quelta::Error.SystemMessage("Windows mouse failed");
    }
    m_bInputInitialized = 1;
    return true;
}

bool QueltaApp_cl::DeInitInput()
{
    if (!m_bInputInitialized)
    {
        VASSERT_TEXT(false, "0 && (m_bInputInitialized)");
        return false;
    }
    Quelta::Error.SystemMessage("Deinitializing input");
    Quelta::Key.DeInit();
    Quelta::Mouse.DeInit();
    m_bInputInitialized = 0;
    return true;
}

bool QueltaApp_cl::Run()
{
    // The frame holds its own reference: a callback that installs another scene must not free
    // this one while its passes still run. The new scene runs from the next frame on.
    RefCountedPtr<IQelScene_cl> scene = m_spSceneNode;
    scene->OnUpdateScene();
    QelContext_cl& contexts = Quelta::Contexts;
    if (contexts.GetUsedContextMask() == 0)
        scene->OnRenderScene();
    else
    {
        // Mask and order are read once, so a change made by a callback while rendering takes
        // effect in the next frame. The contexts themselves are looked up slot by slot.
        const uint32_t renderMask = contexts.GetRenderMask();
        const bool reverse = contexts.IsReverseRenderOrder();
        for (int n = 0; n < QelContext_cl::SLOT_COUNT; ++n)
        {
            // In reverse order n = 0 gives the last slot and the final n gives slot 0.
            int slot = reverse ? QelContext_cl::SLOT_COUNT - 1 - n : n;
            QelRenderContext_cl* context = contexts.GetContext(slot);
            // Bit number slot of the mask enables the slot: slot 3 is drawn only if bit value 8 is
            // set.
            if (!context || !(renderMask & (1u << slot)))
                continue;
            context->Activate();
            scene->OnRenderScene();
        }
    }
    scene->OnFinishScene();
    Quelta::Video.UpdateScreen();
    // The quit test comes after the screen update, so the last frame is still finished and shown;
    // false tells the caller to stop.
    return !WantsToQuit();
}
