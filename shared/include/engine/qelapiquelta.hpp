// Quelta: the static service class. Every engine-wide service is a static member, built before the
// first engine call and reached as Quelta::<Service> everywhere; include the header of a service to
// use it. Quelta also starts and stops the engine, loads worlds and runs the per-frame status steps
// around rendering.
//
// A host normally drives all of this through its application object (IQelApp_cl): InitEngine runs
// Init, each Run the scene's passes, DeInitEngine runs DeInit. A host without the application frame
// may call Init and DeInit itself.
#pragma once

#include <engine/qelapismartptr.hpp>

class IQelApp_cl;
class QelCallbackManager_cl;
class QelCamera_cl;
class QelCollisionToolkit_cl;
class QelContext_cl;
class QelDisplay_cl;
class QelEditorManager_cl;
class QelError_cl;
class QelFile_cl;
class QelFont_cl;
class QelGame_cl;
class QelKey_cl;
class QelMain_cl;
class QelMath_cl;
class QelMessage_cl;
class QelMouse_cl;
class QelPhysics_cl;
class QelPluginManager_cl;
class QelProfiling_cl;
class QelRenderLoopHelper_cl;
class QelRenderer_cl;
class QelResourceSystem_cl;
class QelShaders_cl;
class QelStatistics_cl;
class QelSystem_cl;
class QelTextureManager_cl;
class QelTimer_cl;
class QelVideo_cl;
class QelVisibility_cl;
class QelWorld_cl;
class VActionManager;
class VArchive;
class VTypeManager;
struct QelConfig3_t;
struct QelConfigSimple_t;

class Quelta
{
public:
    Quelta() = delete;

    // The service objects, in the order in which they are built at load (Quelta::Error excepted,
    // which exists before all of them and outlives them).
    static QelPluginManager_cl Plugins;
    static QelEditorManager_cl Editor;
    static QelWorld_cl World;
    static QelPhysics_cl Physics;
    static QelMessage_cl Message;
    static QelProfiling_cl Profiling;
    static QelFont_cl DebugFont;
    static QelRenderer_cl Renderer;
    static QelCamera_cl Camera;
    // The engine's working copy of the configuration: the defaults until Init copies the host's
    // record, then kept up to date by the renderer's setters. DeInit does not reset it.
    static QelConfig3_t Config;
    static QelDisplay_cl Display;
    static QelVideo_cl Video;
    static QelGame_cl Game;
    static QelCollisionToolkit_cl CollisionToolkit;
    static QelMath_cl Math;
    static QelContext_cl Contexts;
    static QelCallbackManager_cl Callbacks;
    static QelError_cl Error;
    static QelTextureManager_cl TextureManager;
    static QelFile_cl File;
    static QelVisibility_cl Visibility;
    static QelRenderLoopHelper_cl RenderLoopHelper;

    // Further services, built after those.
    static QelResourceSystem_cl ResourceSystem;
    static QelSystem_cl System;
    static QelShaders_cl Shaders;
    static QelMain_cl Main; // the core's start and stop (engine-internal)
    static QelTimer_cl Timer;
    static QelKey_cl Key;
    static QelMouse_cl Mouse;
    static QelStatistics_cl Statistics;

    // Starts the engine once: the base library, the error service and log, the resource system,
    // the renderer defaults and shaders, the core, the configuration (checked and copied into
    // Config, then applied to the renderer), procedural textures and the entity-class registry,
    // then callback list 5. A second Init asserts and does nothing; a null record is fatal.
    static void Init(QelConfig3_t* config);
    // Checks the short record (version 1, 92 bytes; fatal otherwise), widens it into a version-3
    // record and starts with that.
    static void Init(QelConfigSimple_t* config);
    // Stops the engine: the world and its objects, the resources (with the leak report), the
    // shaders, the error service, the base library and the render contexts; releases the
    // application.
    static void DeInit();
    static bool IsInitialized() { return m_bInitialized; }

    // "PC-5, 0, 0, 0".
    static const char* GetVersion();
    // The archive version the engine writes (11).
    static int GetArchiveVersion();
    // False for a loading version of 1 (none set) and for any version above 11.
    static bool IsValidArchive(const VArchive& archive);

    // The application the engine works for. GetApplication creates a QueltaApp_cl when none is
    // set. The engine holds one reference, dropped by DeInit.
    static void SetApplication(IQelApp_cl* application);
    static IQelApp_cl* GetApplication();
    // Whether an application is set (asking does not create one).
    static bool HasApplication() { return m_spApplication.Get() != nullptr; }

    // The engine's own action manager (console commands) and type manager (class records).
    static VActionManager* GetActionManager();
    static VTypeManager* GetTypeManager();

    // Loads a world (with its entities) now.
    static void LoadWorld(const char* fileName);
    // Loads a world at the end of the current frame, so that an entity may ask for it from its own
    // hooks; a later call in the same frame replaces the name, null cancels it.
    static void LoadWorldFromEntityCode(const char* fileName);
    // Re-reads the entities (flag 0x40: the old ones are freed first) and paths (0x20: the old ones
    // are deleted first) of a world file.
    static void ReloadWorld(const char* fileName, int flags);
    // The first and the last step of every world load (QelWorld_cl::LoadWorldEx).
    static void BeginWorldLoad();
    static void EndWorldLoad();

    // The scene's per-frame steps (QueltaScene_cl): the status before rendering (end of the update
    // pass), the rendering of the current context, the status after rendering (finishing pass) and
    // the profiling frame step (end of the update pass).
    static void UpdateInternalStatusPreRender();
    static void RenderSceneHelper();
    static void UpdateInternalStatusPostRender();
    static void UpdateProfiling();
    // A frame that draws only overlays; a host calls it instead of Run, for instance during a load.
    static void RenderScreenMasks();

    // Engine-internal: the check and copy of a host's record into the target (false when it was
    // refused: the target then keeps what it held), the widening of a short record, and the
    // application of Config to the renderer (engine start and every world load).
    static bool CheckAndCopyConfig(const QelConfig3_t* source, QelConfig3_t* target);
    static void WidenSimpleConfig(const QelConfigSimple_t& simple, QelConfig3_t& out);
    static void ApplyRendererConfig();

private:
    // The size of the main render context, and the display's viewport in it.
    static int DefineViewport(int x, int y, int width, int height);
    static void DefineViewport();
    static void InitLibraryPath();

    static bool m_bInitialized;
    static RefCountedPtr<IQelApp_cl> m_spApplication;
    static VActionManager m_ActionManager;
    static VTypeManager m_TypeManager;
    static char m_szLibraryPath[1024]; // "unknown\n" until the first Init
    static char* m_pszPendingWorld;    // heap copy, or null
};

// Calls the class-record accessor of each of the console action classes of the command families, so
// that all of them are linked into a host; it has no other effect.
void LinkConsoleActionClasses();
