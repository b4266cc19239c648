// Serves the console at any frame: the helper commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

VType VActionHelperDumpEngineVersion::classVActionHelperDumpEngineVersion = {
    "VActionHelperDumpEngineVersion",
    &VActionHelperDumpEngineVersion::CreateObject,
    int(sizeof(VActionHelperDumpEngineVersion)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionHelperLoadWorld::classVActionHelperLoadWorld = {"VActionHelperLoadWorld",
                                                             &VActionHelperLoadWorld::CreateObject,
                                                             int(sizeof(VActionHelperLoadWorld)),
                                                             0xFFFF,
                                                             &VAction::classVAction,
                                                             &g_QueltaEngineModule,
                                                             nullptr,
                                                             0,
                                                             {0, 0}};

VType VActionHelperSetDataDirectory::classVActionHelperSetDataDirectory = {
    "VActionHelperSetDataDirectory",
    &VActionHelperSetDataDirectory::CreateObject,
    int(sizeof(VActionHelperSetDataDirectory)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionHelperTraceEntity::classVActionHelperTraceEntity = {"VActionHelperTraceEntity",
                                                                 &VActionHelperTraceEntity::CreateObject,
                                                                 int(sizeof(VActionHelperTraceEntity)),
                                                                 0xFFFF,
                                                                 &VAction::classVAction,
                                                                 &g_QueltaEngineModule,
                                                                 nullptr,
                                                                 0,
                                                                 {0, 0}};

VType VActionHelperTraceWorld::classVActionHelperTraceWorld = {"VActionHelperTraceWorld",
                                                               &VActionHelperTraceWorld::CreateObject,
                                                               int(sizeof(VActionHelperTraceWorld)),
                                                               0xFFFF,
                                                               &VAction::classVAction,
                                                               &g_QueltaEngineModule,
                                                               nullptr,
                                                               0,
                                                               {0, 0}};
