// The console action classes: one class per console command, each with its run-time class record
// (base record VAction's, the engine's module, flag word 0xFFFF) and a static accessor; each command
// is carried out through its engine service. Missing or mistyped arguments get the command's syntax
// warning and fail; a value out of range gets "-> Invalid argument !" with a hint, changes nothing
// and succeeds.
#pragma once

#include <kesto/kestobase.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vaction.hpp>
#include <kesto/varglist.hpp>

// A result line of a command ("-> ..." and its continuation lines). It goes to the action
// manager's receivers, the console among them; without a receiver the manager logs it.
void OutputResultLine(VAction& action, const char* format, ...) KESTO_PRINTF(2, 3);

class QelBaseEntity_cl;
// Shared by the entity, helper and physics commands: the entity in the slot of a number (null for
// an empty slot or one beyond the table), the check of a number against the live entities (1, or the
// hint lines and 0) and the status box of an entity.
QelBaseEntity_cl* EntityAt(unsigned int number);
int CheckEntityNumber(VAction& action, int number);
void PrintEntityStatus(VAction& action, unsigned int number, const QelBaseEntity_cl& entity);

class QelVector_cl;
// The main camera's position and direction (the first column of its rotation); the origin and the
// x axis without a camera.
void GetCameraRay(QelVector_cl& position, QelVector_cl& direction);

// Base of the actions that carry their command out: Do is the class's own.
template <class Derived>
class QelConsoleAction_cl : public VAction
{
public:
    VType* GetTypeId() const override { return Derived::GetClassTypeId(); }
    static VTypedObject* CreateObject() { return K_NEW Derived; }
};

// The console's own commands: "ShowReportDialog", "Help", "Resource", "Purge", "Sample".
class ShowReportDialogAction : public QelConsoleAction_cl<ShowReportDialogAction>
{
public:
    int Do(VArgList& args) override;
    // The dialog cannot be taken back or shown again from the history.
    int Redo(VArgList& args) override
    {
        (void)args;
        return 0;
    }
    int Undo(VArgList& args) override
    {
        (void)args;
        return 0;
    }
    int IsUndoable() override { return 0; }
    static VType* GetClassTypeId() { return &classShowReportDialogAction; }
    static VType classShowReportDialogAction;
};

class VHelpAction : public QelConsoleAction_cl<VHelpAction>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVHelpAction; }
    static VType classVHelpAction;
};

class VResourceAction : public QelConsoleAction_cl<VResourceAction>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVResourceAction; }
    static VType classVResourceAction;
};

class VPurgeAction : public QelConsoleAction_cl<VPurgeAction>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVPurgeAction; }
    static VType classVPurgeAction;
};

class VSampleAction : public QelConsoleAction_cl<VSampleAction>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVSampleAction; }
    static VType classVSampleAction;
};

// The physics commands.
class VActionPhysicsClimbStairs : public QelConsoleAction_cl<VActionPhysicsClimbStairs>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionPhysicsClimbStairs; }
    static VType classVActionPhysicsClimbStairs;
};

class VActionPhysicsObjectCollision : public QelConsoleAction_cl<VActionPhysicsObjectCollision>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionPhysicsObjectCollision; }
    static VType classVActionPhysicsObjectCollision;
};

class VActionPhysicsPushMovement : public QelConsoleAction_cl<VActionPhysicsPushMovement>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionPhysicsPushMovement; }
    static VType classVActionPhysicsPushMovement;
};

class VActionPhysicsWorldCollision : public QelConsoleAction_cl<VActionPhysicsWorldCollision>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionPhysicsWorldCollision; }
    static VType classVActionPhysicsWorldCollision;
};

// The camera commands.
class VActionCameraSetFOV : public QelConsoleAction_cl<VActionCameraSetFOV>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionCameraSetFOV; }
    static VType classVActionCameraSetFOV;
};

class VActionCameraSetOrientation : public QelConsoleAction_cl<VActionCameraSetOrientation>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionCameraSetOrientation; }
    static VType classVActionCameraSetOrientation;
};

class VActionCameraSetPosition : public QelConsoleAction_cl<VActionCameraSetPosition>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionCameraSetPosition; }
    static VType classVActionCameraSetPosition;
};

// The entities commands.
class VActionEntitiesCreate : public QelConsoleAction_cl<VActionEntitiesCreate>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesCreate; }
    static VType classVActionEntitiesCreate;
};

class VActionEntitiesDumpAll : public QelConsoleAction_cl<VActionEntitiesDumpAll>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesDumpAll; }
    static VType classVActionEntitiesDumpAll;
};

class VActionEntitiesDumpNearest : public QelConsoleAction_cl<VActionEntitiesDumpNearest>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesDumpNearest; }
    static VType classVActionEntitiesDumpNearest;
};

class VActionEntitiesDumpStatus : public QelConsoleAction_cl<VActionEntitiesDumpStatus>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesDumpStatus; }
    static VType classVActionEntitiesDumpStatus;
};

class VActionEntitiesKill : public QelConsoleAction_cl<VActionEntitiesKill>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesKill; }
    static VType classVActionEntitiesKill;
};

class VActionEntitiesModelInfo : public QelConsoleAction_cl<VActionEntitiesModelInfo>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesModelInfo; }
    static VType classVActionEntitiesModelInfo;
};

class VActionEntitiesSetParam : public QelConsoleAction_cl<VActionEntitiesSetParam>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesSetParam; }
    static VType classVActionEntitiesSetParam;
};

class VActionEntitiesSetTraceAccuracy : public QelConsoleAction_cl<VActionEntitiesSetTraceAccuracy>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesSetTraceAccuracy; }
    static VType classVActionEntitiesSetTraceAccuracy;
};

class VActionEntitiesSpawnLight : public QelConsoleAction_cl<VActionEntitiesSpawnLight>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionEntitiesSpawnLight; }
    static VType classVActionEntitiesSpawnLight;
};

// The helper commands.
class VActionHelperDumpEngineVersion : public QelConsoleAction_cl<VActionHelperDumpEngineVersion>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionHelperDumpEngineVersion; }
    static VType classVActionHelperDumpEngineVersion;
};

class VActionHelperLoadWorld : public QelConsoleAction_cl<VActionHelperLoadWorld>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionHelperLoadWorld; }
    static VType classVActionHelperLoadWorld;
};

class VActionHelperSetDataDirectory : public QelConsoleAction_cl<VActionHelperSetDataDirectory>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionHelperSetDataDirectory; }
    static VType classVActionHelperSetDataDirectory;
};

class VActionHelperTraceEntity : public QelConsoleAction_cl<VActionHelperTraceEntity>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionHelperTraceEntity; }
    static VType classVActionHelperTraceEntity;
};

class VActionHelperTraceWorld : public QelConsoleAction_cl<VActionHelperTraceWorld>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionHelperTraceWorld; }
    static VType classVActionHelperTraceWorld;
};

// The renderer commands.
class VActionRendererSetGlobalRenderCacheSize
    : public QelConsoleAction_cl<VActionRendererSetGlobalRenderCacheSize>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionRendererSetGlobalRenderCacheSize; }
    static VType classVActionRendererSetGlobalRenderCacheSize;
};

class VActionRendererSetHeightfieldDetail : public QelConsoleAction_cl<VActionRendererSetHeightfieldDetail>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionRendererSetHeightfieldDetail; }
    static VType classVActionRendererSetHeightfieldDetail;
};

class VActionRendererSetModelDetail : public QelConsoleAction_cl<VActionRendererSetModelDetail>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionRendererSetModelDetail; }
    static VType classVActionRendererSetModelDetail;
};

class VActionRendererSetModelLightingDetail
    : public QelConsoleAction_cl<VActionRendererSetModelLightingDetail>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionRendererSetModelLightingDetail; }
    static VType classVActionRendererSetModelLightingDetail;
};

class VActionRendererSetPatchDetail : public QelConsoleAction_cl<VActionRendererSetPatchDetail>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionRendererSetPatchDetail; }
    static VType classVActionRendererSetPatchDetail;
};

class VActionRendererSetShadows : public QelConsoleAction_cl<VActionRendererSetShadows>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionRendererSetShadows; }
    static VType classVActionRendererSetShadows;
};

class VActionRendererSetShadowSilhouette : public QelConsoleAction_cl<VActionRendererSetShadowSilhouette>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionRendererSetShadowSilhouette; }
    static VType classVActionRendererSetShadowSilhouette;
};

// The timer commands.
class VActionTimerForceFramerate : public QelConsoleAction_cl<VActionTimerForceFramerate>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionTimerForceFramerate; }
    static VType classVActionTimerForceFramerate;
};

class VActionTimerSet : public QelConsoleAction_cl<VActionTimerSet>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionTimerSet; }
    static VType classVActionTimerSet;
};

class VActionTimerSlowMotion : public QelConsoleAction_cl<VActionTimerSlowMotion>
{
public:
    int Do(VArgList& args) override;
    static VType* GetClassTypeId() { return &classVActionTimerSlowMotion; }
    static VType classVActionTimerSlowMotion;
};
