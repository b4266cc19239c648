// The application frame: the host's way into the engine.
//
// A host implements IQelApp_cl or takes the ready-made QueltaApp_cl. It calls InitEngine once to
// start the engine and open the video mode, loads a world (Quelta::LoadWorld), calls Run once per
// frame until it returns false, and calls DeInitEngine to stop. InitEngine and DeInitEngine are
// counted: only the first start and the last stop do the work.
//
// Each application owns a scene (IQelScene_cl, by default QueltaScene_cl) and may own a physics
// module (by default the engine's QueltaPhysicsModule_cl). Run drives one frame: the scene's update
// pass, one render pass per render context in use, the finishing pass and the buffer swap. The
// update pass fixes the order in which every per-frame service of the engine runs (see
// QueltaScene_cl::OnUpdateScene).
#pragma once

#include <engine/qelapiconfig.hpp>
#include <engine/qelapiphysicsmodule.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/vrefcounter.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vvideoconfig.hpp>

class IQelRenderLoop_cl;
class QelBaseEntity_cl;

// Application flags of QelAppConfig_cl.
enum QelAppInitFlags_e
{
    QEL_APPINIT_FULLSCREEN = 1,  // the video mode is set full screen
    QEL_APPINIT_INPUT = 2,       // keyboard and mouse start with the engine and stop with it
    QEL_APPINIT_DIRECTINPUT = 4, // input method 2 instead of 1 (both behave the same here)
};

// The start-up record of an application: its flags, the video mode and the engine configuration.
class QelAppConfig_cl
{
public:
    // The engine configuration is the default record.
    QelAppConfig_cl(int width = 800, int height = 600,
                    int flags = QEL_APPINIT_INPUT | QEL_APPINIT_DIRECTINPUT)
        : m_iFlags(flags), m_videoConfig(width, height)
    {
    }

    int m_iFlags;
    // InitEngine writes its full-screen switch (never clears it) and its window title.
    VVideoConfig m_videoConfig;
    QelConfig3_t m_engineConfig;
};

// The scene: what Run calls each frame.
class IQelScene_cl : public VRefCounter
{
public:
    ~IQelScene_cl() override = default;

    // Once per render context in use (or once with no context activated when none is in use).
    virtual void OnRenderScene() = 0;
    virtual void OnUpdateScene() = 0;
    virtual void OnFinishScene() = 0;
};

// The engine's scene. Its update pass runs, in this order: the timer, callback list 3, shader
// animation (while animating or playing; otherwise a zero step), the game's message queue,
// freeing of removed entities, the listeners' ticks (animating or playing), the pre-think pass
// (playing), the message queue again, the physics module's step (playing), the think pass
// (playing) with light-source handling, the entity update pass (always), particle groups
// (animating or playing), the engine status before rendering and callback list 4.
class QueltaScene_cl : public IQelScene_cl
{
public:
    QueltaScene_cl() = default;
    ~QueltaScene_cl() override = default;

    // Quelta::RenderSceneHelper.
    void OnRenderScene() override;
    void OnUpdateScene() override;
    // Quelta::UpdateInternalStatusPostRender.
    void OnFinishScene() override;

    // Each entity pass reads the entity count once: entities created during a pass are first
    // visited by the next one.
    // Per entity: its pre-think hook (unless switched off), its active event makers (once it has
    // lived a frame) and its animations.
    void RunPreThink(float frameTime);
    // The application's physics module, if there is one.
    void RunPhysics(float frameTime);
    // Per entity: its think hook (unless switched off) and the notification of its attached
    // objects; then the light sources.
    void RunThink(float frameTime);
    // Per entity: a removed one is freed; the others bring the core up to date and lose the
    // frame's change flags.
    void RunUpdateLoop();
};

class IQelApp_cl : public VRefCounter
{
public:
    // The own start-up record (800 x 600, input on), no quit request, a new QueltaScene_cl and a
    // new QueltaPhysicsModule_cl (started).
    IQelApp_cl();
    // Stops and lets go of the physics module and the scene.
    ~IQelApp_cl() override;

    // A loading status of the world loader: 1 start, 2 progress, 4 finished (100 %), and further
    // kinds of the lighting loader.
    virtual void OnLoadWorldStatus(int status, float percentage, const char* text) = 0;
    // An entity of that class, or null.
    virtual QelBaseEntity_cl* OnCreateEntity(const char* className) = 0;
    // Null uses the application's own record.
    virtual bool InitEngine(QelAppConfig_cl* config = nullptr) = 0;
    virtual void DeInitEngine() = 0;
    virtual bool IsInitialized() const = 0;
    virtual void OnInitEngine() = 0;
    virtual void OnDeInitEngine() = 0;
    // Starts keyboard and mouse; false when input was already initialised.
    virtual bool InitInput() = 0;
    // Stops keyboard and mouse; false when input was not initialised.
    virtual bool DeInitInput() = 0;
    virtual bool IsInputInitialized() = 0;
    // One frame; false once the application wants to quit.
    virtual bool Run() = 0;

    // Null installs a new QueltaScene_cl.
    void SetSceneNode(IQelScene_cl* scene);
    IQelScene_cl* GetSceneNode() const { return m_spSceneNode; }
    // Stops the module held (OnDeInitPhysics), holds the new one and starts it: its OnInitPhysics
    // result, or true for null.
    bool SetPhysicsModule(IQelPhysicsModule_cl* module);
    IQelPhysicsModule_cl* GetPhysicsModule() const { return m_spPhysicsModule; }

    // Marks the quit request; the host sees it as the false result of the next Run.
    void Quit() { m_bWantsToQuit = 1; }
    // The quit request, or the window was asked to close.
    bool WantsToQuit() const;

    // The render loop of the main render context (asserts that it exists).
    IQelRenderLoop_cl* GetRenderLoop() const;
    void SetRenderLoop(IQelRenderLoop_cl* renderLoop);

protected:
    QelAppConfig_cl m_appConfig;
    uint8_t m_bWantsToQuit;
    RefCountedPtr<IQelScene_cl> m_spSceneNode;
    RefCountedPtr<IQelPhysicsModule_cl> m_spPhysicsModule;
};

class QueltaApp_cl : public IQelApp_cl
{
public:
    QueltaApp_cl() = default;
    // Asserts that the engine is stopped and no render context is in use.
    ~QueltaApp_cl() override;

    // Status 4 (the world load finished) tells the physics module; other kinds do nothing.
    void OnLoadWorldStatus(int status, float percentage, const char* text) override;
    // Creation by class name through the entity-class registry; an unknown class is a warning, a
    // report entry and null.
    QelBaseEntity_cl* OnCreateEntity(const char* className) override;
    // The first call starts the engine (Quelta::Init), the window layer and the video mode, input
    // when the flags ask for it, and puts the main render context into context slot 0; later calls
    // only count. False when the video mode cannot be set (the engine is then stopped again).
    bool InitEngine(QelAppConfig_cl* config = nullptr) override;
    // Only the call that brings the count back to 0 stops the engine: the context slots, input,
    // Quelta::DeInit and the video mode.
    void DeInitEngine() override;
    bool IsInitialized() const override { return m_iInitializeCount > 0; }
    void OnInitEngine() override {}
    void OnDeInitEngine() override {}
    bool InitInput() override;
    bool DeInitInput() override;
    bool IsInputInitialized() override { return m_bInputInitialized != 0; }
    bool Run() override;

protected:
    VString m_sAppName = "Quelta Application"; // the window title
    int32_t m_iInitializeCount = 0;
    int32_t m_iInitFlags = 0;
    uint8_t m_bInputInitialized = 0;
};
