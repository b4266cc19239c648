// Serves the library's load and exit: every static object, built in order.
// The library's static objects, built at load in this order and destroyed in the reverse order.
//
// One unit holds them all: C++ fixes the order of initialisers within a unit, but not across units
// (that is the linker's). Objects defined elsewhere are constant-initialised and need nothing at
// exit (the class records, counters and flags), so they exist before any initialiser runs; no other
// unit of the library has an initialiser.
//
// Quelta::Error comes next, after the element tables and the lower areas' state (0. below) and ahead
// of the numbered order: every registration and service may report through it while it is built or
// destroyed (the entity classes log their numbers at load, the plug-in service unloads modules at
// exit), so it exists before all of them and is destroyed after all of them. Its destructor closes
// the log; messages after that go to standard error.
#include <engine/qelapianimation.hpp>
#include <engine/qelapibase.hpp>
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicallback.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapicollisiontoolkit.hpp>
#include <engine/qelapiconfig.hpp>
#include <engine/qelapicubemaphandle.hpp>
#include <engine/qelapidisplay.hpp>
#include <engine/qelapieditormanager.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapientityloader.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapimodelanimsequence.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapimousecamera.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapipluginmanager.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitexturemanager.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivarmanager.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/qelapivisibility.hpp>
#include <engine/qelapivolumetricglare.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <actions/helper/qelactionhelperentity.hpp>
#include <actions/queltaactions.hpp>
#include <console/_queltaconsoleentity.hpp>
#include <frame/qelcoremain.hpp>
#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoreparticlepass.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <pipeline/qelcorescreenmask.hpp>
#include <pipeline/qelcorevisibilitypasshooks.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <services/qelcoreloadmessages.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/vactionmanager.hpp>
#include <kesto/vmemorystreammanager.hpp>
#include <kesto/vtype.hpp>

// ---------------------------------------------------------------------------------------------------
// 0. Ahead of everything, Quelta::Error included: the element tables and the lower areas' state that
// is computed at load or has a destructor. The tables are constant-initialised and this state needs
// none of the objects below, so all of it exists first and goes last: the objects below may clear a
// table slot or touch this state until they are destroyed. Among themselves the order matters to
// none (their destructors free storage and release the light grid, nothing more). Defined here and in
// no other unit, so that no unit that merely uses them builds or destroys them.
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapisky.hpp>
#include <engine/qelapitexanimgroup.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapivisibilityobject.hpp>
#include <engine/qelapivolumetricglare.hpp>
#include <engine/qelapiwallmark.hpp>

#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoreshadowvolumes.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcoreshadowmaps.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/vlightgrid.hpp>

template <>
constinit DynArray_cl<QelGlobalListener_cl*> QelElementManager_cl<QelGlobalListener_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelTextureAnimInstance_cl*>
    QelElementManager_cl<QelTextureAnimInstance_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelBaseEntity_cl*> QelElementManager_cl<QelBaseEntity_cl*>::elementTable{};
RefCountedPtr<VLightGrid_cl> g_spWorldLightGrid;
const SpotFalloffTable_t SpotFalloffTable = BuildSpotFalloffTable();
WorldLoadState_t g_WorldLoad;
template <>
constinit DynArray_cl<QelWallmark_cl*> QelElementManager_cl<QelWallmark_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelContextCamera_cl*> QelElementManager_cl<QelContextCamera_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelRenderContext_cl*> QelElementManager_cl<QelRenderContext_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelScreenMask_cl*> QelElementManager_cl<QelScreenMask_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelSky_cl*> QelElementManager_cl<QelSky_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelLightSource_cl*> QelElementManager_cl<QelLightSource_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelEventArea_cl*> QelElementManager_cl<QelEventArea_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelMeshBufferObject_cl*> QelElementManager_cl<QelMeshBufferObject_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelParticleGroup_cl*> QelElementManager_cl<QelParticleGroup_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelAnimTexGroup_cl*> QelElementManager_cl<QelAnimTexGroup_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelVisibilityObject_cl*> QelElementManager_cl<QelVisibilityObject_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelVolumetricGlare_cl*> QelElementManager_cl<QelVolumetricGlare_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelPath_cl*> QelElementManager_cl<QelPath_cl*>::elementTable{};
template <>
constinit DynArray_cl<QelPathNode_cl*> QelElementManager_cl<QelPathNode_cl*>::elementTable{};
DebugQueue_t g_DebugQueue;
// ---------------------------------------------------------------------------------------------------

QelError_cl Quelta::Error;

// The registrations (class records, entity classes, console commands) are rows of their areas'
// tables, <area>/qel<area>registrations.inc. A table has one section per step below that holds rows
// of its area; the step includes it with QELTA_STATICS_STEP set to its number, so the rows are built
// at their place in the order.
//
// A class record: the class's type, collected into the engine module.
#define QELTA_CLASS_RECORD(Class) V_REGISTER_CLASS(Class);
// An entity class, numbered in the order of registration; its variable lists are the class's own.
#define QELTA_ENTITY_CLASS(Class, create, description, flags)                                                \
    static RegisterEntityClass g_Register##Class(#Class, &Class::Class##_BuildVarList,                       \
                                                 &Class::Class##_DeInitVarList, &create, description, flags, \
                                                 "");
// A console command of the engine module, after its class record.
#define QELTA_CONSOLE_COMMAND(name, Class)                                                                   \
    V_REGISTER_CLASS(Class);                                                                                 \
    static VActionType g_Command##Class(&g_QueltaEngineModule, name, &Class::class##Class, nullptr, nullptr);

// 1. Entity classes #0 and #1; the first console command.
#define QELTA_STATICS_STEP 1
// #0, the cube-map handle.
#include <scene/qelsceneregistrations.inc>
// #1, the console entity.
#include <console/qelconsoleregistrations.inc>
// "ShowReportDialog".
#include <actions/qelactionsregistrations.inc>
#undef QELTA_STATICS_STEP

// 2. The animation components' class record.
#define QELTA_STATICS_STEP 2
#include <scene/qelsceneregistrations.inc>
#undef QELTA_STATICS_STEP

// 3., 4. The base object and the entity: class records, entity classes #2 and #3. The entity
// element table, like every element table, is constant-initialised.
#define QELTA_STATICS_STEP 3
#include <scene/qelsceneregistrations.inc>
#undef QELTA_STATICS_STEP

// 5., 6. The entity loader's containers: the pending definitions and the loaded entities.
QelArgList_cl g_EntityDefinitionList;
DynArray_cl<QelLoadedEntity_t> g_LoadedEntityList;

// 7. The event areas' and event makers' class records (their element table is constant-initialised).
#define QELTA_STATICS_STEP 7
#include <scene/qelsceneregistrations.inc>
#undef QELTA_STATICS_STEP

// 8. The memory stream manager used by Quelta::File and the resource system.
VMemoryStreamManager g_MemoryStreamManager("MemoryStreams", VRESOURCEMANAGERFLAG_VIEWER, 0);
namespace
{
// "MemoryStreams" is also a reference-counted stream manager: one permanent reference keeps a
// handle's last release from deleting the static object.
[[maybe_unused]] const bool g_bMemoryStreamsPinned = (g_MemoryStreamManager.AddRef(), true);
} // namespace

// 9. The light sources' class record (their element table is constant-initialised).
#define QELTA_STATICS_STEP 9
#include <scene/qelsceneregistrations.inc>
#undef QELTA_STATICS_STEP

// 10. The module record's clean-up, the action and type managers, the application pointer.
static VModuleCleanup g_QueltaModuleCleanup(&g_QueltaEngineModule);
VActionManager Quelta::m_ActionManager;
VTypeManager Quelta::m_TypeManager;
RefCountedPtr<IQelApp_cl> Quelta::m_spApplication;

// 11. The engine plug-in kind, built before the plug-in service so that the service's destruction
// still finds the loaded modules; then the service objects.
QelEnginePluginType_cl g_EnginePluginType;
QelPluginManager_cl Quelta::Plugins;
QelEditorManager_cl Quelta::Editor;
QelWorld_cl Quelta::World;
QelPhysics_cl Quelta::Physics;
QelMessage_cl Quelta::Message;
QelProfiling_cl Quelta::Profiling;
QelFont_cl Quelta::DebugFont;
QelRenderer_cl Quelta::Renderer;
QelCamera_cl Quelta::Camera;
QelConfig3_t Quelta::Config;
QelDisplay_cl Quelta::Display;
QelVideo_cl Quelta::Video;
QelGame_cl Quelta::Game;
QelCollisionToolkit_cl Quelta::CollisionToolkit;
QelMath_cl Quelta::Math;
QelContext_cl Quelta::Contexts;
QelCallbackManager_cl Quelta::Callbacks;
// (Quelta::Error is defined first, above.)
QelTextureManager_cl Quelta::TextureManager;
QelFile_cl Quelta::File;
QelVisibility_cl Quelta::Visibility;
QelRenderLoopHelper_cl Quelta::RenderLoopHelper;
// Further services, which log nothing when built or destroyed.
QelResourceSystem_cl Quelta::ResourceSystem; // no state of its own: it forwards to the core
QelSystem_cl Quelta::System;
QelShaders_cl Quelta::Shaders;
QelMain_cl Quelta::Main;
QelTimer_cl Quelta::Timer;
QelKey_cl Quelta::Key;
QelMouse_cl Quelta::Mouse;
QelStatistics_cl Quelta::Statistics;

// 12. The model interfaces' class record.
#define QELTA_STATICS_STEP 12
#include <models/qelmodelsregistrations.inc>
#undef QELTA_STATICS_STEP

// 13. The mouse camera and the 3D object: class records, entity classes #4 and #5.
#define QELTA_STATICS_STEP 13
// The mouse camera, then the 3D object.
#include <physicsmodule/qelphysicsmoduleregistrations.inc>
#include <scene/qelsceneregistrations.inc>
#undef QELTA_STATICS_STEP

// 14. The hook through which particle groups and skies reach their entities, the particle pass's
// lists and the screen-mask pass's list. (Paths come with their subsystem.)
namespace
{
[[maybe_unused]] const bool g_bParticleGroupEntityHooks = (InstallParticleGroupEntityHooks(), true);
} // namespace
ParticlePassLists_t g_ParticlePassLists;
ScreenMaskPass_t g_ScreenMaskPass;

// 15. The render-context pointers: the current, the main and the last rendered screen context, and
// the render interface; then the hooks through which the renderer core reaches the main context and
// the context cameras reach the entities they follow.
RefCountedPtr<QelRenderContext_cl> QelRenderContext_cl::g_spCurrentContext;
RefCountedPtr<QelRenderContext_cl> QelRenderContext_cl::g_spMainRenderContext;
RefCountedPtr<QelRenderContext_cl> QelRenderContext_cl::g_spLastRenderedContext;
QelRenderInterface_cl QelRenderContext_cl::g_RenderInterface;
namespace
{
[[maybe_unused]] const bool g_bMainContextHooks = (InstallMainContextHooks(), true);
[[maybe_unused]] const bool g_bCameraEntityHooks = (InstallCameraEntityHooks(), true);
[[maybe_unused]] const bool g_bVisibilityPassHooks = (InstallVisibilityPassHooks(), true);
[[maybe_unused]] const bool g_bShadowCasterHooks = (InstallShadowCasterHooks(), true);
} // namespace

// 16. The effect libraries, effects and shader instances (the default shader list); the shader
// texture list; the three callback registries; the GPU program registry with its include files
// ("ShaderIncludes"), which must be purged before exit, and the program back-ends' last error.
ShaderFXLibManager g_EffectLibManager;
ShaderFXManager g_ShaderFXManager;
ShaderInstanceManager g_ShaderInstanceManager("ShaderInstances");
ShaderTextureList g_ShaderTextureList;
NamedFunctionRegistry g_PerTickCallbacks("none");
NamedFunctionRegistry g_PerPrimitiveCallbacks("none");
NamedFunctionRegistry g_PerRenderSceneCallbacks("none");
ShaderProgramRegistry g_ShaderProgramRegistry;
VString ShaderProgramLastError;

// 17. (Skies and texture animations come with their subsystems.)

// 18. The typed-object root's class record; the textures (flag 8: unused textures are purged at
// the end of every world load).
#define QELTA_STATICS_STEP 18
#include <services/qelservicesregistrations.inc>
#undef QELTA_STATICS_STEP
VTextureManager g_TextureManager;

// 19. The glares' class record (their element table and those of visibility objects and wallmarks
// are constant-initialised).
#define QELTA_STATICS_STEP 19
#include <pipeline/qelpipelineregistrations.inc>
#undef QELTA_STATICS_STEP

// 20. (The render pipeline's state comes with its subsystems.)

// 21. The console commands "Help" and, after the helper entity class #6, the other 34.
#define QELTA_STATICS_STEP 21
#include <actions/qelactionsregistrations.inc>
#undef QELTA_STATICS_STEP

// 22. The collision meshes and the dynamic-light shaders.
QelResourceManager_cl g_CollisionMeshManager("CollisionMeshes");
ShaderInstanceManager g_DynlightShaderManager("DynlightShaders");
DynlightShaderManager g_DynlightShaders;

// 23. The texture modifiers' registry; the static shadow maps.
NamedFunctionRegistry g_TextureModifiers("nomodifier");
StaticShadowMapManager g_ShadowMapManager; // "ShadowMaps"

// 24. The reflection roots: class records, entity classes #7 and #8; then the registry's exit step,
// after the last registration object: at unload the registry is gone before any registration
// object is destroyed, so none of them deregisters (or logs) anything.
#define QELTA_STATICS_STEP 24
#include <pluginmanager/qelpluginmanagerregistrations.inc>
#undef QELTA_STATICS_STEP
static struct RegistryExitStep
{
    ~RegistryExitStep() { PluginManager_DeInit(); }
} g_RegistryExitStep;

// 25. The core resource system and the last managers.
CoreResourceSystem g_CoreResourceSystem;
QelResourceManager_cl g_MeshBufferManager("MeshBuffer");
QelResourceManager_cl g_BitmapManager("Bitmaps");
QelResourceManager_cl g_ModelManager("Models");
QelResourceManager_cl g_BoneAnimSetManager("BoneAnimSets");

// 26. The end of the load: messages sent from here on go out as they come; those held back so far
// go out when the engine starts.
static struct LibraryLoadEnd
{
    LibraryLoadEnd() { ErrorServiceEndLibraryLoad(); }
} g_LibraryLoadEnd;

// The skeleton evaluation's bone matrix table (identity matrices until the first evaluation).
#include <models/qelcoremodelanimation.hpp>
alignas(16) QelMatrix4x4_cl g_BoneMatrices[BONE_MATRIX_TABLE_SIZE];
