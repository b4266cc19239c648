// Serves the console at any frame: the helper commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitypedengineobject.hpp>

// The world is loaded once the current frame has been rendered.
int VActionHelperLoadWorld::Do(VArgList& args)
{
    if (!args.IsString(1) || !*args.AsString(1))
    {
        PrintWarning("Syntax: VHLoadWorld [world]\n");
        return 0;
    }
    Quelta::LoadWorldFromEntityCode(args.AsString(1));
    return 1;
}

int VActionHelperSetDataDirectory::Do(VArgList& args)
{
    if (!args.IsString(1) || !*args.AsString(1))
    {
        PrintWarning("Syntax: VHAddDataDirectory [path]\n");
        return 0;
    }
    if (!Quelta::File.AddDataDirectory(args.AsString(1)))
    {
        OutputResultLine(*this, "-> Data directory could not be added !");
        return 0;
    }
    OutputResultLine(*this, "-> Data directory has been added");
    return 1;
}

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
