// The library's static objects, built at load in this order and destroyed in the reverse order.
//
// One unit holds them all: C++ fixes the order of initialisers within a unit, but not across units
// (that is the linker's). Objects defined elsewhere are either constant-initialised (the element
// tables, the class records, counters and flags), so they exist before any initialiser runs, or they
// do nothing when built or destroyed that depends on another object.
//
// Quelta::Error comes first, ahead of the order below: every registration and service may report
// through it while it is built or destroyed (the entity classes log their numbers at load, the
// plug-in service unloads modules at exit), so it exists before all of them and is destroyed after
// all of them. Its destructor closes the log; messages after that go to standard error.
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
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <actions/helper/qelactionhelperentity.hpp>
#include <actions/queltaactions.hpp>
#include <console/_queltaconsoleentity.hpp>
#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/vactionmanager.hpp>
#include <kesto/vmemorystreammanager.hpp>
#include <kesto/vtype.hpp>

QelError_cl Quelta::Error;

// 1. Entity classes #0 and #1; the first console command.
static RegisterEntityClass
    g_RegisterCubeMapHandle("CubeMapHandle_cl", &CubeMapHandle_cl::CubeMapHandle_cl_BuildVarList,
                            &CubeMapHandle_cl::CubeMapHandle_cl_DeInitVarList, &CreateCubeMapHandleInstance,
                            "use this entity to provide cube maps for the shader system", 0, "");
static RegisterEntityClass
    g_RegisterConsoleEntity("QueltaConsoleEntity_cl",
                            &QueltaConsoleEntity_cl::QueltaConsoleEntity_cl_BuildVarList,
                            &QueltaConsoleEntity_cl::QueltaConsoleEntity_cl_DeInitVarList,
                            &CreateConsoleEntityInstance, "", 0x1000, "");
V_REGISTER_CLASS(ShowReportDialogAction);
static VActionType g_Command00(&g_QueltaEngineModule, "ShowReportDialog",
                               &ShowReportDialogAction::classShowReportDialogAction, nullptr, nullptr);

// 2. The animation components' class record.
V_REGISTER_CLASS(QelAnimation_cl);

// 3., 4. The base object and the entity: class records, entity classes #2 and #3. The entity
// element table, like every element table, is constant-initialised.
V_REGISTER_CLASS(QelBase_cl);
static RegisterEntityClass g_RegisterBase("QelBase_cl", &QelBase_cl::QelBase_cl_BuildVarList,
                                          &QelBase_cl::QelBase_cl_DeInitVarList, &CreateBaseInstance, "",
                                          0x1000, "");
V_REGISTER_CLASS(QelBaseEntity_cl);
static RegisterEntityClass g_RegisterBaseEntity("QelBaseEntity_cl",
                                                &QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList,
                                                &QelBaseEntity_cl::QelBaseEntity_cl_DeInitVarList,
                                                &CreateEntityInstance, "", 0, "");

// 5., 6. The entity loader's containers: the pending definitions and the loaded entities.
QelArgList_cl g_EntityDefinitionList;
DynArray_cl<QelLoadedEntity_t> g_LoadedEntityList;

// 7. The event areas' and event makers' class records (their element table is constant-initialised).
V_REGISTER_CLASS(QelEventArea_cl);
V_REGISTER_CLASS(QelEventMaker_cl);

// 8. The memory stream manager used by Quelta::File and the resource system.
VMemoryStreamManager g_MemoryStreamManager("MemoryStreams", VRESOURCEMANAGERFLAG_VIEWER, 0);
namespace
{
// "MemoryStreams" is also a reference-counted stream manager: one permanent reference keeps a
// handle's last release from deleting the static object.
[[maybe_unused]] const bool g_bMemoryStreamsPinned = (g_MemoryStreamManager.AddRef(), true);
} // namespace

// 9. The light sources' class record (their element table is constant-initialised).
V_REGISTER_CLASS(QelLightSource_cl);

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

// 12. The model interfaces' class record (classQelModelAnimSequence_cl comes with the models).
V_REGISTER_CLASS(QelModelInterface_cl);

// 13. The mouse camera and the 3D object: class records, entity classes #4 and #5.
V_REGISTER_CLASS(QelMouseCamera_cl);
static RegisterEntityClass g_RegisterMouseCamera("QelMouseCamera_cl",
                                                 &QelMouseCamera_cl::QelMouseCamera_cl_BuildVarList,
                                                 &QelMouseCamera_cl::QelMouseCamera_cl_DeInitVarList,
                                                 &CreateMouseCameraInstance, "QelMouseCamera_cl", 0x1000, "");
V_REGISTER_CLASS(QelObject3D_cl);
static RegisterEntityClass g_RegisterObject3D("QelObject3D_cl", &QelObject3D_cl::QelObject3D_cl_BuildVarList,
                                              &QelObject3D_cl::QelObject3D_cl_DeInitVarList,
                                              &CreateObject3DInstance, "", 0x1000, "");

// 14. (Particle groups and paths come with their subsystems.)

// 15. The render-context pointers: the current, the main and the last rendered screen context.
RefCountedPtr<QelRenderContext_cl> QelRenderContext_cl::g_spCurrentContext;
RefCountedPtr<QelRenderContext_cl> QelRenderContext_cl::g_spMainRenderContext;
RefCountedPtr<QelRenderContext_cl> QelRenderContext_cl::g_spLastRenderedContext;

// 16. The effect libraries, effects and shader instances.
VResourceManager g_EffectLibManager("EffectLibs", VRESOURCEMANAGERFLAG_VIEWER, 0);
QelResourceManager_cl g_EffectManager("Effects");
QelResourceManager_cl g_ShaderInstanceManager("ShaderInstances");

// 17. (Skies and texture animations come with their subsystems.)

// 18. The typed-object root's class record; the textures (flag 8: unused textures are purged at
// the end of every world load).
V_REGISTER_CLASS(QelTypedEngineObject_cl);
VTextureManager g_TextureManager;

// 19., 20. (Visibility objects, glares, wallmarks and the render pipeline's state come with their
// subsystems.)

// 21. The console commands "Help" and, after the helper entity class #6, the other 34.
V_REGISTER_CLASS(VHelpAction);
static VActionType g_Command01(&g_QueltaEngineModule, "Help", &VHelpAction::classVHelpAction, nullptr,
                               nullptr);
static RegisterEntityClass
    g_RegisterActionHelperEntity("QelActionHelperEntity_cl",
                                 &QelActionHelperEntity_cl::QelActionHelperEntity_cl_BuildVarList,
                                 &QelActionHelperEntity_cl::QelActionHelperEntity_cl_DeInitVarList,
                                 &CreateActionHelperEntityInstance, "", 0x1000, "");
V_REGISTER_CLASS(VResourceAction);
static VActionType g_Command02(&g_QueltaEngineModule, "Resource", &VResourceAction::classVResourceAction,
                               nullptr, nullptr);
V_REGISTER_CLASS(VPurgeAction);
static VActionType g_Command03(&g_QueltaEngineModule, "Purge", &VPurgeAction::classVPurgeAction, nullptr,
                               nullptr);
V_REGISTER_CLASS(VSampleAction);
static VActionType g_Command04(&g_QueltaEngineModule, "Sample", &VSampleAction::classVSampleAction, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionPhysicsClimbStairs);
static VActionType g_Command05(&g_QueltaEngineModule, "VPSetClimbStairs",
                               &VActionPhysicsClimbStairs::classVActionPhysicsClimbStairs, nullptr, nullptr);
V_REGISTER_CLASS(VActionPhysicsObjectCollision);
static VActionType g_Command06(&g_QueltaEngineModule, "VPSetObjectCollision",
                               &VActionPhysicsObjectCollision::classVActionPhysicsObjectCollision, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionPhysicsPushMovement);
static VActionType g_Command07(&g_QueltaEngineModule, "VPSetPushMovement",
                               &VActionPhysicsPushMovement::classVActionPhysicsPushMovement, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionPhysicsWorldCollision);
static VActionType g_Command08(&g_QueltaEngineModule, "VPSetWorldCollision",
                               &VActionPhysicsWorldCollision::classVActionPhysicsWorldCollision, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionCameraSetFOV);
static VActionType g_Command09(&g_QueltaEngineModule, "VCSetFOV",
                               &VActionCameraSetFOV::classVActionCameraSetFOV, nullptr, nullptr);
V_REGISTER_CLASS(VActionCameraSetOrientation);
static VActionType g_Command10(&g_QueltaEngineModule, "VCSetOrientation",
                               &VActionCameraSetOrientation::classVActionCameraSetOrientation, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionCameraSetPosition);
static VActionType g_Command11(&g_QueltaEngineModule, "VCSetPosition",
                               &VActionCameraSetPosition::classVActionCameraSetPosition, nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesCreate);
static VActionType g_Command12(&g_QueltaEngineModule, "VECreate",
                               &VActionEntitiesCreate::classVActionEntitiesCreate, nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesDumpAll);
static VActionType g_Command13(&g_QueltaEngineModule, "VEDumpAll",
                               &VActionEntitiesDumpAll::classVActionEntitiesDumpAll, nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesDumpNearest);
static VActionType g_Command14(&g_QueltaEngineModule, "VEDumpNearest",
                               &VActionEntitiesDumpNearest::classVActionEntitiesDumpNearest, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionEntitiesDumpStatus);
static VActionType g_Command15(&g_QueltaEngineModule, "VEDumpStatus",
                               &VActionEntitiesDumpStatus::classVActionEntitiesDumpStatus, nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesKill);
static VActionType g_Command16(&g_QueltaEngineModule, "VEKill",
                               &VActionEntitiesKill::classVActionEntitiesKill, nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesModelInfo);
static VActionType g_Command17(&g_QueltaEngineModule, "VEModelInfo",
                               &VActionEntitiesModelInfo::classVActionEntitiesModelInfo, nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesSetParam);
static VActionType g_Command18(&g_QueltaEngineModule, "VESetParam",
                               &VActionEntitiesSetParam::classVActionEntitiesSetParam, nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesSetTraceAccuracy);
static VActionType g_Command19(&g_QueltaEngineModule, "VESetTraceAccuracy",
                               &VActionEntitiesSetTraceAccuracy::classVActionEntitiesSetTraceAccuracy,
                               nullptr, nullptr);
V_REGISTER_CLASS(VActionEntitiesSpawnLight);
static VActionType g_Command20(&g_QueltaEngineModule, "VESpawnLight",
                               &VActionEntitiesSpawnLight::classVActionEntitiesSpawnLight, nullptr, nullptr);
V_REGISTER_CLASS(VActionHelperDumpEngineVersion);
static VActionType g_Command21(&g_QueltaEngineModule, "VHDumpEngineVersion",
                               &VActionHelperDumpEngineVersion::classVActionHelperDumpEngineVersion, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionHelperLoadWorld);
static VActionType g_Command22(&g_QueltaEngineModule, "VHLoadWorld",
                               &VActionHelperLoadWorld::classVActionHelperLoadWorld, nullptr, nullptr);
V_REGISTER_CLASS(VActionHelperSetDataDirectory);
static VActionType g_Command23(&g_QueltaEngineModule, "VHAddDataDirectory",
                               &VActionHelperSetDataDirectory::classVActionHelperSetDataDirectory, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionHelperTraceEntity);
static VActionType g_Command24(&g_QueltaEngineModule, "VHTraceEntity",
                               &VActionHelperTraceEntity::classVActionHelperTraceEntity, nullptr, nullptr);
V_REGISTER_CLASS(VActionHelperTraceWorld);
static VActionType g_Command25(&g_QueltaEngineModule, "VHTraceWorld",
                               &VActionHelperTraceWorld::classVActionHelperTraceWorld, nullptr, nullptr);
V_REGISTER_CLASS(VActionRendererSetGlobalRenderCacheSize);
static VActionType
    g_Command26(&g_QueltaEngineModule, "VRSetGlobalRenderCacheSize",
                &VActionRendererSetGlobalRenderCacheSize::classVActionRendererSetGlobalRenderCacheSize,
                nullptr, nullptr);
V_REGISTER_CLASS(VActionRendererSetHeightfieldDetail);
static VActionType g_Command27(&g_QueltaEngineModule, "VRSetHeightfieldDetail",
                               &VActionRendererSetHeightfieldDetail::classVActionRendererSetHeightfieldDetail,
                               nullptr, nullptr);
V_REGISTER_CLASS(VActionRendererSetModelDetail);
static VActionType g_Command28(&g_QueltaEngineModule, "VRSetModelDetail",
                               &VActionRendererSetModelDetail::classVActionRendererSetModelDetail, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionRendererSetModelLightingDetail);
static VActionType
    g_Command29(&g_QueltaEngineModule, "VRSetModelLightingDetail",
                &VActionRendererSetModelLightingDetail::classVActionRendererSetModelLightingDetail, nullptr,
                nullptr);
V_REGISTER_CLASS(VActionRendererSetPatchDetail);
static VActionType g_Command30(&g_QueltaEngineModule, "VRSetPatchDetail",
                               &VActionRendererSetPatchDetail::classVActionRendererSetPatchDetail, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionRendererSetShadows);
static VActionType g_Command31(&g_QueltaEngineModule, "VRSetShadows",
                               &VActionRendererSetShadows::classVActionRendererSetShadows, nullptr, nullptr);
V_REGISTER_CLASS(VActionRendererSetShadowSilhouette);
static VActionType g_Command32(&g_QueltaEngineModule, "VRSetShadowSilhouette",
                               &VActionRendererSetShadowSilhouette::classVActionRendererSetShadowSilhouette,
                               nullptr, nullptr);
V_REGISTER_CLASS(VActionTimerForceFramerate);
static VActionType g_Command33(&g_QueltaEngineModule, "VTForceFramerate",
                               &VActionTimerForceFramerate::classVActionTimerForceFramerate, nullptr,
                               nullptr);
V_REGISTER_CLASS(VActionTimerSet);
static VActionType g_Command34(&g_QueltaEngineModule, "VTSet", &VActionTimerSet::classVActionTimerSet,
                               nullptr, nullptr);
V_REGISTER_CLASS(VActionTimerSlowMotion);
static VActionType g_Command35(&g_QueltaEngineModule, "VTSlowMotion",
                               &VActionTimerSlowMotion::classVActionTimerSlowMotion, nullptr, nullptr);

// 22. The collision meshes and the dynamic-light shaders.
QelResourceManager_cl g_CollisionMeshManager("CollisionMeshes");
QelResourceManager_cl g_DynlightShaderManager("DynlightShaders");

// 23. The static shadow maps.
QelResourceManager_cl g_ShadowMapManager("ShadowMaps");

// 24. The reflection roots: class records, entity classes #7 and #8; then the registry's exit step,
// after the last registration object: at unload the registry is gone before any registration
// object is destroyed, so none of them deregisters (or logs) anything.
V_REGISTER_CLASS(VarManager_cl);
static RegisterEntityClass g_RegisterVarManager("VarManager_cl", &VarManager_cl::VarManager_cl_BuildVarList,
                                                &VarManager_cl::VarManager_cl_DeInitVarList,
                                                &CreateVarManagerInstance, "Variable Manager", 0x1000, "");
V_REGISTER_CLASS(BaseEntity_cl);
static RegisterEntityClass g_RegisterBaseEntityRoot("BaseEntity_cl",
                                                    &BaseEntity_cl::BaseEntity_cl_BuildVarList,
                                                    &BaseEntity_cl::BaseEntity_cl_DeInitVarList,
                                                    &CreateBaseEntityInstance, "Internal Base class", 0x1400,
                                                    "");
static struct RegistryExitStep
{
    ~RegistryExitStep() { PluginManager_DeInit(); }
} g_RegistryExitStep;

// 25. The core resource system and the last managers; "ShaderIncludes" after them.
CoreResourceSystem g_CoreResourceSystem;
QelResourceManager_cl g_MeshBufferManager("MeshBuffer");
QelResourceManager_cl g_BitmapManager("Bitmaps");
QelResourceManager_cl g_ModelManager("Models");
QelResourceManager_cl g_BoneAnimSetManager("BoneAnimSets");
QelResourceManager_cl g_ShaderIncludeManager("ShaderIncludes");
