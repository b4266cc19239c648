// Serves the console at any frame: the console's own commands and the text output of every command.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

#include <engine/qelapiquelta.hpp>

// The record of "ShowReportDialog" is named after its command.

VType ShowReportDialogAction::classShowReportDialogAction = {"ShowReportDialog",
                                                             &ShowReportDialogAction::CreateObject,
                                                             int(sizeof(ShowReportDialogAction)),
                                                             0xFFFF,
                                                             &VAction::classVAction,
                                                             &g_QueltaEngineModule,
                                                             nullptr,
                                                             0,
                                                             {0, 0}};

VType VHelpAction::classVHelpAction = {"VHelpAction",
                                       &VHelpAction::CreateObject,
                                       int(sizeof(VHelpAction)),
                                       0xFFFF,
                                       &VAction::classVAction,
                                       &g_QueltaEngineModule,
                                       nullptr,
                                       0,
                                       {0, 0}};

VType VResourceAction::classVResourceAction = {"VResourceAction",
                                               &VResourceAction::CreateObject,
                                               int(sizeof(VResourceAction)),
                                               0xFFFF,
                                               &VAction::classVAction,
                                               &g_QueltaEngineModule,
                                               nullptr,
                                               0,
                                               {0, 0}};

VType VPurgeAction::classVPurgeAction = {"VPurgeAction",
                                         &VPurgeAction::CreateObject,
                                         int(sizeof(VPurgeAction)),
                                         0xFFFF,
                                         &VAction::classVAction,
                                         &g_QueltaEngineModule,
                                         nullptr,
                                         0,
                                         {0, 0}};

VType VSampleAction::classVSampleAction = {"VSampleAction",
                                           &VSampleAction::CreateObject,
                                           int(sizeof(VSampleAction)),
                                           0xFFFF,
                                           &VAction::classVAction,
                                           &g_QueltaEngineModule,
                                           nullptr,
                                           0,
                                           {0, 0}};

void LinkConsoleActionClasses()
{
    VType* const records[] = {
        VActionPhysicsClimbStairs::GetClassTypeId(),
        VActionPhysicsObjectCollision::GetClassTypeId(),
        VActionPhysicsPushMovement::GetClassTypeId(),
        VActionPhysicsWorldCollision::GetClassTypeId(),
        VActionCameraSetFOV::GetClassTypeId(),
        VActionCameraSetOrientation::GetClassTypeId(),
        VActionCameraSetPosition::GetClassTypeId(),
        VActionEntitiesCreate::GetClassTypeId(),
        VActionEntitiesDumpAll::GetClassTypeId(),
        VActionEntitiesDumpNearest::GetClassTypeId(),
        VActionEntitiesDumpStatus::GetClassTypeId(),
        VActionEntitiesKill::GetClassTypeId(),
        VActionEntitiesModelInfo::GetClassTypeId(),
        VActionEntitiesSetParam::GetClassTypeId(),
        VActionEntitiesSetTraceAccuracy::GetClassTypeId(),
        VActionEntitiesSpawnLight::GetClassTypeId(),
        VActionHelperDumpEngineVersion::GetClassTypeId(),
        VActionHelperLoadWorld::GetClassTypeId(),
        VActionHelperSetDataDirectory::GetClassTypeId(),
        VActionHelperTraceEntity::GetClassTypeId(),
        VActionHelperTraceWorld::GetClassTypeId(),
        VActionRendererSetGlobalRenderCacheSize::GetClassTypeId(),
        VActionRendererSetHeightfieldDetail::GetClassTypeId(),
        VActionRendererSetModelDetail::GetClassTypeId(),
        VActionRendererSetModelLightingDetail::GetClassTypeId(),
        VActionRendererSetPatchDetail::GetClassTypeId(),
        VActionRendererSetShadows::GetClassTypeId(),
        VActionRendererSetShadowSilhouette::GetClassTypeId(),
        VActionTimerForceFramerate::GetClassTypeId(),
        VActionTimerSet::GetClassTypeId(),
        VActionTimerSlowMotion::GetClassTypeId(),
    };
    (void)records;
}
