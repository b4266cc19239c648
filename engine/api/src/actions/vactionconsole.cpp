// Serves the console at any frame: the console's own commands and the text output of every command.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>

#include <kesto/vactionmanager.hpp>

#include <cstdarg>

// Gives the engine's console its simple actions: each Do reads its parameters from the VArgList,
// starting at index 1, calls one engine service and prints what came of it. A Do returns 1 for
// success and 0 for rejected input, save the sample action, which returns its random result. Each
// class is described by a static VType record that holds its name, its CreateObject factory, its
// size and VAction as its base. The last function names the action classes defined elsewhere so
// that their records are linked in too.
void OutputResultLine(VAction& action, const char* format, ...)
{
    VActionManager* manager = action.GetActionManager();
    // This check has to stay ahead of va_start: an early return after it would skip va_end and
    // leave the argument list open.
    if (!manager)
        return;
    va_list args;
    va_start(args, format);
    // The format is expanded by OutputV, not here. Text from outside, such as a name typed by the
    // user, therefore belongs in an argument behind "%s" and not in the format itself.
    manager->OutputV(VBROADCAST_OUTPUT, format, args);
    va_end(args);
}

namespace
{
// The help text, one line each; the groups are those of the command families.
const char* const kHelpLines[] = {
    "Camera Actions",
    "--------------",
    "VCSetFOV [fov]",
    "VCSetPosition [x] [y] [z]",
    "VCSetOrientation [yaw] [pitch] [roll]",
    " ",
    "Entity Actions",
    "--------------",
    "VECreate [class] <model>",
    "VEDumpAll",
    "VEDumpNearest [amount]",
    "VEDumpStatus [entity]",
    "VEKill [entity]",
    "VESetParam [entity] [parameterstring]",
    "VESpawnLight [intensity] [speed]",
    "VESetTraceAccuracy [entity] [accuracy (0-3)]",
    " ",
    "Helper Actions",
    "--------------",
    "VHDumpEngineVersion",
    "VHLoadWorld [world]",
    "VHAddDataDirectory [path]",
    "VHTraceEntity",
    "VHTraceWorld",
    " ",
    "Physics Actions",
    "---------------",
    "VPSetClimbStairs [entity] [status (0-1)]",
    "VPSetObjectCollision [entity] [accuracy (0-3)]",
    "VPSetPushMovement [entity] [status (0-1)]",
    "VPSetWorldCollision [entity] [accuracy (0-3)]",
    " ",
    "Renderer Actions",
    "----------------",
    "VRSetGlobalRenderCacheSize [size]",
    "VRSetHeightfieldDetail [level (0-5)]",
    "VRSetModelDetail [level (1-5)]",
    "VRSetModelLightingDetail [level (1-5)]",
    "VRSetPatchDetail [level (0-5)]",
    "VRSetShadows [modelstatus (0-1)] [worldstatus (0-1)]",
    "VRSetShadowSilhouette [status (0-1)]",
    " ",
    "Timer Actions",
    "-------------",
    "VTForceFramerate [fps]",
    "VTSet [status (0-1)]",
    "VTSlowMotion [speedpercentage]",
    " ",
    "Console Commands",
    "----------------",
    "Clear",
    "Save",
    "Exit",
    " ",
    "Scroll up and down in this console with the \"Page Up\", \"Page Down\" keys !",
};

// A text argument, or null when it is absent or empty.
const char* OptionalName(const VArgList& args, int index)
{
    // AsString has to give a readable string even for an absent argument, since its first
    // character is read without a null check. Callers use the null result as "no filter given".
    const char* text = args.AsString(index);
    return *text ? text : nullptr;
}
} // namespace

// Having no reports counts as a normal outcome: a zero from ShowReportDialog only prints the
// message, and the action still returns 1.
int ShowReportDialogAction::Do(VArgList& args)
{
    (void)args;
    if (!Quelta::Error.ShowReportDialog(0))
        OutputResultLine(*this, "No reports!");
    return 1;
}

int VHelpAction::Do(VArgList& args)
{
    (void)args;
    // The line goes in as an argument to "%s", so a percent sign in a help text would be printed
    // as it stands instead of being read as a conversion.
    for (const char* line : kHelpLines)
        Print("%s", line);
    return 1;
}

// The optional first argument names one manager; null asks for the overview without a name. The
// action manager is handed over as the target for the printed text, and the outcome is reduced to
// 1 or 0.
int VResourceAction::Do(VArgList& args)
{
    return Quelta::ResourceSystem.PrintResourceOverview(OptionalName(args, 1), GetActionManager()) ? 1 : 0;
}

// Takes up to three optional arguments: manager, resource and seconds unused. A missing or empty
// name becomes null and widens the purge, so no arguments at all means all resources in all
// managers. The same two null tests pick the closing message, and the action returns 1 even when
// the count is 0.
int VPurgeAction::Do(VArgList& args)
{
    const char* manager = OptionalName(args, 1);
    const char* resource = OptionalName(args, 2);
    float unusedSeconds = 0.0f;
    // An absent time keeps the 0.0 default. One that is present but not a number ends the action
    // here, before anything has been purged.
    if (OptionalName(args, 3))
    {
        if (!args.IsFloat(3))
        {
            PrintWarning("Syntax: Purge <manager> <resource> <seconds unused>\n");
            return 0;
        }
        unusedSeconds = args.AsFloat(3);
    }
    const int count = Quelta::ResourceSystem.PurgeResourcesByName(manager, resource, unusedSeconds);
    if (manager && resource)
        Print("Purged %i resources with name '%s' in manager '%s'", count, resource, manager);
    else if (manager)
        Print("Purged %i resources in manager '%s'", count, manager);
    else if (resource)
        Print("Purged %i resources with name '%s' in all managers", count, resource);
    else
        Print("Purged %i resources in all managers", count);
    return 1;
}

// Shows how an action checks its input: an integer as first argument, then the flag "o" or "only",
// each with its own warning and a return of 0. Since the random result is returned as well, a 0
// from here can mean a rejected call or simply a drawn 0.
int VSampleAction::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("The first parameter needs to be the entity number;\n");
        return 0;
    }
    // A zero from GetFlagIndex is read as "flag absent".
    if (!args.GetFlagIndex("o", "only"))
    {
        PrintWarning("At least one flag needs to be specified;\n");
        return 0;
    }
    // The remainder of the division by 2 is the result: a random 8 gives 0, a random 5 gives 1.
    const int result = Quelta::Game.GetRand() % 2;
    Print("The result is %d", result);
    return result;
}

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

// Here the record carries the class name, unlike the one above, which carries the command's name.
// The initialisers go by position, so their order has to follow the members of VType.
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

// Calling GetClassTypeId for each class makes this unit refer to the units that define them. A
// linker that takes only referenced objects from a static library then keeps those units and their
// static records. The array itself is not read afterwards. A new action class in another unit
// needs a line here for the same reason; the five classes above need none, because a call to this
// function already brings in their unit.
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
