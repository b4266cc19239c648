// Serves the console at any frame: the timer commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

VType VActionTimerForceFramerate::classVActionTimerForceFramerate = {
    "VActionTimerForceFramerate",
    &VActionTimerForceFramerate::CreateObject,
    int(sizeof(VActionTimerForceFramerate)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionTimerSet::classVActionTimerSet = {"VActionTimerSet",
                                               &VActionTimerSet::CreateObject,
                                               int(sizeof(VActionTimerSet)),
                                               0xFFFF,
                                               &VAction::classVAction,
                                               &g_QueltaEngineModule,
                                               nullptr,
                                               0,
                                               {0, 0}};

VType VActionTimerSlowMotion::classVActionTimerSlowMotion = {"VActionTimerSlowMotion",
                                                             &VActionTimerSlowMotion::CreateObject,
                                                             int(sizeof(VActionTimerSlowMotion)),
                                                             0xFFFF,
                                                             &VAction::classVAction,
                                                             &g_QueltaEngineModule,
                                                             nullptr,
                                                             0,
                                                             {0, 0}};
