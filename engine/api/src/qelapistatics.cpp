// The engine's service objects, defined in one unit so that they are built in this order at load
// and destroyed in the reverse order at unload.
#include <engine/qelapianimation.hpp>
#include <engine/qelapibase.hpp>
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicallback.hpp>
#include <engine/qelapieditormanager.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapipluginmanager.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <qelcoremain.hpp>

RefCountedPtr<IQelApp_cl> Quelta::m_spApplication;

// The engine plug-in kind is built before the plug-in service, so that the service's destruction
// still finds the loaded modules.
QelEnginePluginType_cl g_EnginePluginType;
QelPluginManager_cl Quelta::Plugins;
QelEditorManager_cl Quelta::Editor;
QelWorld_cl Quelta::World;
QelProfiling_cl Quelta::Profiling;
QelVideo_cl Quelta::Video;
QelGame_cl Quelta::Game;
QelMath_cl Quelta::Math;
QelCallbackManager_cl Quelta::Callbacks;
QelError_cl Quelta::Error;
QelFile_cl Quelta::File;
// No state of its own: it forwards to the core resource system.
QelResourceSystem_cl Quelta::ResourceSystem;
QelSystem_cl Quelta::System;
// Services of their own that log nothing when built or destroyed.
QelTimer_cl Quelta::Timer;
QelKey_cl Quelta::Key;
QelMouse_cl Quelta::Mouse;
QelStatistics_cl Quelta::Statistics;
// Constant-initialised core state: it exists before any initialiser runs.
constinit QelMain_cl Quelta::Main;

V_REGISTER_CLASS(QelTypedEngineObject_cl);

// Entity classes of the engine, registered in their fixed numbering: #0 CubeMapHandle_cl,
// #1 QueltaConsoleEntity_cl, #2 QelBase_cl, #3 QelBaseEntity_cl, #4 QelMouseCamera_cl,
// #5 QelObject3D_cl, #6 QelActionHelperEntity_cl, #7 VarManager_cl, #8 BaseEntity_cl. A class's
// registration (and its class record) goes in its place in this list; plug-in classes follow.
V_REGISTER_CLASS(QelAnimation_cl);
V_REGISTER_CLASS(QelBase_cl);
static RegisterEntityClass g_RegisterQelBase("QelBase_cl", &QelBase_cl::QelBase_cl_BuildVarList,
                                             &QelBase_cl::QelBase_cl_DeInitVarList, &CreateBaseInstance, "",
                                             0x1000, "");
V_REGISTER_CLASS(QelBaseEntity_cl);
static RegisterEntityClass g_RegisterQelBaseEntity("QelBaseEntity_cl",
                                                   &QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList,
                                                   &QelBaseEntity_cl::QelBaseEntity_cl_DeInitVarList,
                                                   &CreateEntityInstance, "", 0x1000, "");
V_REGISTER_CLASS(QelEventArea_cl);
V_REGISTER_CLASS(QelEventMaker_cl);
V_REGISTER_CLASS(QelModelInterface_cl);
V_REGISTER_CLASS(QelObject3D_cl);
static RegisterEntityClass g_RegisterQelObject3D("QelObject3D_cl",
                                                 &QelObject3D_cl::QelObject3D_cl_BuildVarList,
                                                 &QelObject3D_cl::QelObject3D_cl_DeInitVarList,
                                                 &CreateObject3DInstance, "", 0x1000, "");
V_REGISTER_CLASS(VarManager_cl);
static RegisterEntityClass g_RegisterVarManager("VarManager_cl", &VarManager_cl::VarManager_cl_BuildVarList,
                                                &VarManager_cl::VarManager_cl_DeInitVarList,
                                                &CreateVarManagerInstance, "Variable Manager", 0x1000, "");
V_REGISTER_CLASS(BaseEntity_cl);
static RegisterEntityClass g_RegisterBaseEntity("BaseEntity_cl", &BaseEntity_cl::BaseEntity_cl_BuildVarList,
                                                &BaseEntity_cl::BaseEntity_cl_DeInitVarList,
                                                &CreateBaseEntityInstance, "Internal Base class", 0x1400, "");

// The registry's exit step, after the last registration object: at unload the registry is gone
// before any registration object is destroyed, so none of them deregisters (or logs) anything.
static struct RegistryExitStep
{
    ~RegistryExitStep() { PluginManager_DeInit(); }
} g_RegistryExitStep;
