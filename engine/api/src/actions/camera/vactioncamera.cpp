// Serves the console at any frame: the camera commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

VType VActionCameraSetFOV::classVActionCameraSetFOV = {"VActionCameraSetFOV",
                                                       &VActionCameraSetFOV::CreateObject,
                                                       int(sizeof(VActionCameraSetFOV)),
                                                       0xFFFF,
                                                       &VAction::classVAction,
                                                       &g_QueltaEngineModule,
                                                       nullptr,
                                                       0,
                                                       {0, 0}};

VType VActionCameraSetOrientation::classVActionCameraSetOrientation = {
    "VActionCameraSetOrientation",
    &VActionCameraSetOrientation::CreateObject,
    int(sizeof(VActionCameraSetOrientation)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionCameraSetPosition::classVActionCameraSetPosition = {"VActionCameraSetPosition",
                                                                 &VActionCameraSetPosition::CreateObject,
                                                                 int(sizeof(VActionCameraSetPosition)),
                                                                 0xFFFF,
                                                                 &VAction::classVAction,
                                                                 &g_QueltaEngineModule,
                                                                 nullptr,
                                                                 0,
                                                                 {0, 0}};
