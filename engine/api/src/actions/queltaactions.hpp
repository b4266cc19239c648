// The console action classes: one class per console command, each with its run-time class record
// (base record VAction's, the engine's module, flag word 0xFFFF) and a static accessor. What each
// command does is the console's; until the console exists, every command answers that it is not
// available and reports failure.
#pragma once

#include <kesto/kestomemory.hpp>
#include <kesto/vaction.hpp>
#include <kesto/varglist.hpp>

// Base of the actions whose commands are not available yet.
template <class Derived>
class QelPendingAction_cl : public VAction
{
public:
    VType* GetTypeId() const override { return Derived::GetClassTypeId(); }
    int Do(VArgList& args) override
    {
        Print("%s: this command is not available yet", args.GetCommand());
        return 0;
    }
    static VTypedObject* CreateObject() { return K_NEW Derived; }
};

// The console's own commands: "ShowReportDialog", "Help", "Resource", "Purge", "Sample".
class ShowReportDialogAction : public QelPendingAction_cl<ShowReportDialogAction>
{
public:
    static VType* GetClassTypeId() { return &classShowReportDialogAction; }
    static VType classShowReportDialogAction;
};

class VHelpAction : public QelPendingAction_cl<VHelpAction>
{
public:
    static VType* GetClassTypeId() { return &classVHelpAction; }
    static VType classVHelpAction;
};

class VResourceAction : public QelPendingAction_cl<VResourceAction>
{
public:
    static VType* GetClassTypeId() { return &classVResourceAction; }
    static VType classVResourceAction;
};

class VPurgeAction : public QelPendingAction_cl<VPurgeAction>
{
public:
    static VType* GetClassTypeId() { return &classVPurgeAction; }
    static VType classVPurgeAction;
};

class VSampleAction : public QelPendingAction_cl<VSampleAction>
{
public:
    static VType* GetClassTypeId() { return &classVSampleAction; }
    static VType classVSampleAction;
};

// The physics commands.
class VActionPhysicsClimbStairs : public QelPendingAction_cl<VActionPhysicsClimbStairs>
{
public:
    static VType* GetClassTypeId() { return &classVActionPhysicsClimbStairs; }
    static VType classVActionPhysicsClimbStairs;
};

class VActionPhysicsObjectCollision : public QelPendingAction_cl<VActionPhysicsObjectCollision>
{
public:
    static VType* GetClassTypeId() { return &classVActionPhysicsObjectCollision; }
    static VType classVActionPhysicsObjectCollision;
};

class VActionPhysicsPushMovement : public QelPendingAction_cl<VActionPhysicsPushMovement>
{
public:
    static VType* GetClassTypeId() { return &classVActionPhysicsPushMovement; }
    static VType classVActionPhysicsPushMovement;
};

class VActionPhysicsWorldCollision : public QelPendingAction_cl<VActionPhysicsWorldCollision>
{
public:
    static VType* GetClassTypeId() { return &classVActionPhysicsWorldCollision; }
    static VType classVActionPhysicsWorldCollision;
};

// The camera commands.
class VActionCameraSetFOV : public QelPendingAction_cl<VActionCameraSetFOV>
{
public:
    static VType* GetClassTypeId() { return &classVActionCameraSetFOV; }
    static VType classVActionCameraSetFOV;
};

class VActionCameraSetOrientation : public QelPendingAction_cl<VActionCameraSetOrientation>
{
public:
    static VType* GetClassTypeId() { return &classVActionCameraSetOrientation; }
    static VType classVActionCameraSetOrientation;
};

class VActionCameraSetPosition : public QelPendingAction_cl<VActionCameraSetPosition>
{
public:
    static VType* GetClassTypeId() { return &classVActionCameraSetPosition; }
    static VType classVActionCameraSetPosition;
};

// The entities commands.
class VActionEntitiesCreate : public QelPendingAction_cl<VActionEntitiesCreate>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesCreate; }
    static VType classVActionEntitiesCreate;
};

class VActionEntitiesDumpAll : public QelPendingAction_cl<VActionEntitiesDumpAll>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesDumpAll; }
    static VType classVActionEntitiesDumpAll;
};

class VActionEntitiesDumpNearest : public QelPendingAction_cl<VActionEntitiesDumpNearest>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesDumpNearest; }
    static VType classVActionEntitiesDumpNearest;
};

class VActionEntitiesDumpStatus : public QelPendingAction_cl<VActionEntitiesDumpStatus>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesDumpStatus; }
    static VType classVActionEntitiesDumpStatus;
};

class VActionEntitiesKill : public QelPendingAction_cl<VActionEntitiesKill>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesKill; }
    static VType classVActionEntitiesKill;
};

class VActionEntitiesModelInfo : public QelPendingAction_cl<VActionEntitiesModelInfo>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesModelInfo; }
    static VType classVActionEntitiesModelInfo;
};

class VActionEntitiesSetParam : public QelPendingAction_cl<VActionEntitiesSetParam>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesSetParam; }
    static VType classVActionEntitiesSetParam;
};

class VActionEntitiesSetTraceAccuracy : public QelPendingAction_cl<VActionEntitiesSetTraceAccuracy>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesSetTraceAccuracy; }
    static VType classVActionEntitiesSetTraceAccuracy;
};

class VActionEntitiesSpawnLight : public QelPendingAction_cl<VActionEntitiesSpawnLight>
{
public:
    static VType* GetClassTypeId() { return &classVActionEntitiesSpawnLight; }
    static VType classVActionEntitiesSpawnLight;
};

// The helper commands.
class VActionHelperDumpEngineVersion : public QelPendingAction_cl<VActionHelperDumpEngineVersion>
{
public:
    static VType* GetClassTypeId() { return &classVActionHelperDumpEngineVersion; }
    static VType classVActionHelperDumpEngineVersion;
};

class VActionHelperLoadWorld : public QelPendingAction_cl<VActionHelperLoadWorld>
{
public:
    static VType* GetClassTypeId() { return &classVActionHelperLoadWorld; }
    static VType classVActionHelperLoadWorld;
};

class VActionHelperSetDataDirectory : public QelPendingAction_cl<VActionHelperSetDataDirectory>
{
public:
    static VType* GetClassTypeId() { return &classVActionHelperSetDataDirectory; }
    static VType classVActionHelperSetDataDirectory;
};

class VActionHelperTraceEntity : public QelPendingAction_cl<VActionHelperTraceEntity>
{
public:
    static VType* GetClassTypeId() { return &classVActionHelperTraceEntity; }
    static VType classVActionHelperTraceEntity;
};

class VActionHelperTraceWorld : public QelPendingAction_cl<VActionHelperTraceWorld>
{
public:
    static VType* GetClassTypeId() { return &classVActionHelperTraceWorld; }
    static VType classVActionHelperTraceWorld;
};

// The renderer commands.
class VActionRendererSetGlobalRenderCacheSize
    : public QelPendingAction_cl<VActionRendererSetGlobalRenderCacheSize>
{
public:
    static VType* GetClassTypeId() { return &classVActionRendererSetGlobalRenderCacheSize; }
    static VType classVActionRendererSetGlobalRenderCacheSize;
};

class VActionRendererSetHeightfieldDetail : public QelPendingAction_cl<VActionRendererSetHeightfieldDetail>
{
public:
    static VType* GetClassTypeId() { return &classVActionRendererSetHeightfieldDetail; }
    static VType classVActionRendererSetHeightfieldDetail;
};

class VActionRendererSetModelDetail : public QelPendingAction_cl<VActionRendererSetModelDetail>
{
public:
    static VType* GetClassTypeId() { return &classVActionRendererSetModelDetail; }
    static VType classVActionRendererSetModelDetail;
};

class VActionRendererSetModelLightingDetail
    : public QelPendingAction_cl<VActionRendererSetModelLightingDetail>
{
public:
    static VType* GetClassTypeId() { return &classVActionRendererSetModelLightingDetail; }
    static VType classVActionRendererSetModelLightingDetail;
};

class VActionRendererSetPatchDetail : public QelPendingAction_cl<VActionRendererSetPatchDetail>
{
public:
    static VType* GetClassTypeId() { return &classVActionRendererSetPatchDetail; }
    static VType classVActionRendererSetPatchDetail;
};

class VActionRendererSetShadows : public QelPendingAction_cl<VActionRendererSetShadows>
{
public:
    static VType* GetClassTypeId() { return &classVActionRendererSetShadows; }
    static VType classVActionRendererSetShadows;
};

class VActionRendererSetShadowSilhouette : public QelPendingAction_cl<VActionRendererSetShadowSilhouette>
{
public:
    static VType* GetClassTypeId() { return &classVActionRendererSetShadowSilhouette; }
    static VType classVActionRendererSetShadowSilhouette;
};

// The timer commands.
class VActionTimerForceFramerate : public QelPendingAction_cl<VActionTimerForceFramerate>
{
public:
    static VType* GetClassTypeId() { return &classVActionTimerForceFramerate; }
    static VType classVActionTimerForceFramerate;
};

class VActionTimerSet : public QelPendingAction_cl<VActionTimerSet>
{
public:
    static VType* GetClassTypeId() { return &classVActionTimerSet; }
    static VType classVActionTimerSet;
};

class VActionTimerSlowMotion : public QelPendingAction_cl<VActionTimerSlowMotion>
{
public:
    static VType* GetClassTypeId() { return &classVActionTimerSlowMotion; }
    static VType classVActionTimerSlowMotion;
};
