// Serves the console at any frame: the entity commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

VType VActionEntitiesCreate::classVActionEntitiesCreate = {"VActionEntitiesCreate",
                                                           &VActionEntitiesCreate::CreateObject,
                                                           int(sizeof(VActionEntitiesCreate)),
                                                           0xFFFF,
                                                           &VAction::classVAction,
                                                           &g_QueltaEngineModule,
                                                           nullptr,
                                                           0,
                                                           {0, 0}};

VType VActionEntitiesDumpAll::classVActionEntitiesDumpAll = {"VActionEntitiesDumpAll",
                                                             &VActionEntitiesDumpAll::CreateObject,
                                                             int(sizeof(VActionEntitiesDumpAll)),
                                                             0xFFFF,
                                                             &VAction::classVAction,
                                                             &g_QueltaEngineModule,
                                                             nullptr,
                                                             0,
                                                             {0, 0}};

VType VActionEntitiesDumpNearest::classVActionEntitiesDumpNearest = {
    "VActionEntitiesDumpNearest",
    &VActionEntitiesDumpNearest::CreateObject,
    int(sizeof(VActionEntitiesDumpNearest)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionEntitiesDumpStatus::classVActionEntitiesDumpStatus = {"VActionEntitiesDumpStatus",
                                                                   &VActionEntitiesDumpStatus::CreateObject,
                                                                   int(sizeof(VActionEntitiesDumpStatus)),
                                                                   0xFFFF,
                                                                   &VAction::classVAction,
                                                                   &g_QueltaEngineModule,
                                                                   nullptr,
                                                                   0,
                                                                   {0, 0}};

VType VActionEntitiesKill::classVActionEntitiesKill = {"VActionEntitiesKill",
                                                       &VActionEntitiesKill::CreateObject,
                                                       int(sizeof(VActionEntitiesKill)),
                                                       0xFFFF,
                                                       &VAction::classVAction,
                                                       &g_QueltaEngineModule,
                                                       nullptr,
                                                       0,
                                                       {0, 0}};

VType VActionEntitiesModelInfo::classVActionEntitiesModelInfo = {"VActionEntitiesModelInfo",
                                                                 &VActionEntitiesModelInfo::CreateObject,
                                                                 int(sizeof(VActionEntitiesModelInfo)),
                                                                 0xFFFF,
                                                                 &VAction::classVAction,
                                                                 &g_QueltaEngineModule,
                                                                 nullptr,
                                                                 0,
                                                                 {0, 0}};

VType VActionEntitiesSetParam::classVActionEntitiesSetParam = {"VActionEntitiesSetParam",
                                                               &VActionEntitiesSetParam::CreateObject,
                                                               int(sizeof(VActionEntitiesSetParam)),
                                                               0xFFFF,
                                                               &VAction::classVAction,
                                                               &g_QueltaEngineModule,
                                                               nullptr,
                                                               0,
                                                               {0, 0}};

VType VActionEntitiesSetTraceAccuracy::classVActionEntitiesSetTraceAccuracy = {
    "VActionEntitiesSetTraceAccuracy",
    &VActionEntitiesSetTraceAccuracy::CreateObject,
    int(sizeof(VActionEntitiesSetTraceAccuracy)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionEntitiesSpawnLight::classVActionEntitiesSpawnLight = {"VActionEntitiesSpawnLight",
                                                                   &VActionEntitiesSpawnLight::CreateObject,
                                                                   int(sizeof(VActionEntitiesSpawnLight)),
                                                                   0xFFFF,
                                                                   &VAction::classVAction,
                                                                   &g_QueltaEngineModule,
                                                                   nullptr,
                                                                   0,
                                                                   {0, 0}};
