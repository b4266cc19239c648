// Serves the console at any frame: the renderer commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapiconfig.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapitypedengineobject.hpp>

namespace
{
// Prints the two-line refusal shared by the commands of this file. It neither returns a status nor
// stops the command, so each caller decides how to go on afterwards.
void InvalidArgument(VAction& action, const char* hint)
{
    OutputResultLine(action, "-> Invalid argument !");
    // The hint passes through "%s" and is therefore printed literally; its leading spaces line it
    // up under the text after the arrow.
    OutputResultLine(action, "%s", hint);
}

// Turns a zero-based step into the five-step setting by a plain cast without a range check.
// Callers have to pass 0 to 4, which is why console levels 1 to 5 are checked and lowered by one
// first.
QEL_CFG_Detail5Steps Detail5(int step)
{
    return QEL_CFG_Detail5Steps(step);
}

// The three-step counterpart, equally unchecked; its callers take their steps from kSteps, where
// they run from 0 to 2.
QEL_CFG_Detail3Steps Detail3(int step)
{
    return QEL_CFG_Detail3Steps(step);
}

// The level names of the five-step settings, lowest first.
const char* const kLevelNames[] = {"very low", "low", "medium", "high", "very high"};
} // namespace

// Console level 0 means off and 1 to 5 are the detail steps, so the levels sit one above the
// zero-based steps. A non-integer argument fails with 0; an integer out of range gets the hint and
// returns 1.
int VActionRendererSetHeightfieldDetail::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VRSetHeightfieldDetail [level (0-5)]\n");
        return 0;
    }
    const int level = args.AsInt(1);
    if (level == 0)
    {
        // Switching off still needs values for the detail parameters, so the lowest step is passed
        // for both. The second switch stays on in either case.
        Quelta::Renderer.SetHeightfields(QEL_CFG_OFF, QEL_CFG_ON, Detail5(0), Detail5(0));
        OutputResultLine(*this, "-> Heightfields have been disabled");
    }
    else if (level >= 1 && level <= 5)
    {
        // One console level drives both detail parameters. Level 3 becomes step 2 for each, and
        // kLevelNames[2] reports it as "medium".
        Quelta::Renderer.SetHeightfields(QEL_CFG_ON, QEL_CFG_ON, Detail5(level - 1), Detail5(level - 1));
        OutputResultLine(*this, "-> Heightfields have been set to %s tesselation", kLevelNames[level - 1]);
    }
    else
        InvalidArgument(*this, "   (0 = off; 1-5 = tesselation level)");
    // Reached by the refused level as well: a well-formed command counts as carried out even if it
    // changed nothing.
    return 1;
}

// Unlike the heightfield and patch commands this one has no off level, so 0 is refused along with
// negatives and values above 5.
int VActionRendererSetModelDetail::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VRSetModelDetail [level (1-5)]\n");
        return 0;
    }
    const int level = args.AsInt(1);
    // The early return keeps level - 1 within 0 to 4, which both the cast in Detail5 and the index
    // into kLevelNames rely on.
    if (level < 1 || level > 5)
    {
        InvalidArgument(*this, "   (1-5 = level of detail)");
        return 1;
    }
    // Level 1 becomes step 0, "very low", and level 5 becomes step 4, "very high".
    Quelta::Renderer.SetObjectLevelOfDetail(Detail5(level - 1));
    OutputResultLine(*this, "-> Models have been set to %s level of detail", kLevelNames[level - 1]);
    return 1;
}

// Same levels and return values as VActionRendererSetModelDetail::Do, applied to the lighting of
// models.
int VActionRendererSetModelLightingDetail::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VRSetModelLightingDetail [level (1-5)]\n");
        return 0;
    }
    const int level = args.AsInt(1);
    // Checked before the subtraction below is used; level 0 would otherwise read kLevelNames[-1].
    if (level < 1 || level > 5)
    {
        InvalidArgument(*this, "   (1-5 = accuracy level)");
        return 1;
    }
    Quelta::Renderer.SetModelLightingDetail(Detail5(level - 1));
    OutputResultLine(*this, "-> Model lighting has been set to %s accuracy", kLevelNames[level - 1]);
    return 1;
}

// The size in bytes shared by the four render caches; the render cache switch stays as it is.
int VActionRendererSetGlobalRenderCacheSize::Do(VArgList& args)
{
    // A negative size is no size: refused like a missing one.
    if (!args.IsInt(1) || args.AsInt(1) < 0)
    {
        // A negative size ends here with the syntax warning and a failure, not with the invalid
        // argument lines that out-of-range levels get elsewhere in this file.
        PrintWarning("Syntax: VRSetGlobalRenderCacheSize [size]\n");
        return 0;
    }
    const int size = args.AsInt(1);
    // The renderer takes size and switch as a pair, so the switch is read from the current
    // configuration and handed back. A size of 0 is passed on like any other.
    Quelta::Renderer.ApplyConfigValuePair(size, Quelta::Config.renderCacheSwitch);
    OutputResultLine(*this, "-> Global Render Cache Size has been set");
    return 1;
}

// Spreads one console level over three settings by way of a table, because lighting and collision
// have three steps while the tesselation has five.
int VActionRendererSetPatchDetail::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VRSetPatchDetail [level (0-5)]\n");
        return 0;
    }
    // Per level: detail, lighting detail and collision accuracy.
    static const int kSteps[6][3] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 2, 2}, {4, 2, 2}};
    const int level = args.AsInt(1);
    // Has to precede the table access: kSteps has six rows, for levels 0 to 5, and no other test
    // protects the index.
    if (level < 0 || level > 5)
    {
        InvalidArgument(*this, "   (0 = off; 1-5 = tesselation level)");
        return 1;
    }
    // Level 4 picks {3, 2, 2}: detail step 3 with the highest lighting and collision steps,
    // reported as "high". Level 5 raises the detail alone, since the other two already stand at
    // their top step.
    const int* steps = kSteps[level];
    // Rows 0 and 1 are identical, so this first switch is what tells off from the lowest level.
    // The fourth parameter is off at every level.
    Quelta::Renderer.SetCurvedSurfaces(level == 0 ? QEL_CFG_OFF : QEL_CFG_ON, Detail5(steps[0]),
                                       Detail3(steps[1]), QEL_CFG_OFF, Detail3(steps[2]));
    // Level 0 needs its own branch because level - 1 would index kLevelNames with -1.
    if (level == 0)
        OutputResultLine(*this, "-> Curved surfaces have been disabled");
    else
        OutputResultLine(*this, "-> Curved surfaces have been set to %s tesselation", kLevelNames[level - 1]);
    return 1;
}

// A value other than 0 or 1 is reported, and then taken as on when it is not 0.
int VActionRendererSetShadows::Do(VArgList& args)
{
    // Both statuses are required; there is no form that changes one and keeps the other.
    if (!args.IsInt(1) || !args.IsInt(2))
    {
        PrintWarning("Syntax: VRSetShadows [modelstatus (0-1)] [worldstatus (0-1)]\n");
        return 0;
    }
    const int model = args.AsInt(1);
    const int world = args.AsInt(2);
    if ((model != 0 && model != 1) || (world != 0 && world != 1))
        InvalidArgument(*this, "   (0 = off; 1 = on)");
    const bool models = model != 0;
    const bool worldOn = world != 0;
    // Both switches go to the renderer in one call, models first and world second, in the order of
    // the console arguments.
    Quelta::Renderer.SetShadows(models ? QEL_CFG_ON : QEL_CFG_OFF, worldOn ? QEL_CFG_ON : QEL_CFG_OFF);
    // The four combinations get one line when both agree and two when they differ. The two tests
    // that require worldOn come first, so the later test of models alone means models on and world
    // off.
    if (models && worldOn)
        OutputResultLine(*this, "-> World and model shadows have been enabled");
    else if (!models && worldOn)
    {
        OutputResultLine(*this, "-> Model shadows have been disabled");
        OutputResultLine(*this, "   World shadows have been enabled");
    }
    else if (models)
    {
        OutputResultLine(*this, "-> Model shadows have been enabled");
        OutputResultLine(*this, "   World shadows have been disabled");
    }
    else
        OutputResultLine(*this, "-> World and model shadows have been disabled");
    return 1;
}

// Here a status other than 0 or 1 ends the command before the renderer is called, whereas
// VActionRendererSetShadows::Do goes on after its hint.
int VActionRendererSetShadowSilhouette::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VRSetShadowSilhouette [status (0-1)]\n");
        return 0;
    }
    const int status = args.AsInt(1);
    if (status != 0 && status != 1)
    {
        InvalidArgument(*this, "   (0 = off; 1 = on)");
        return 1;
    }
    Quelta::Renderer.SetShowShadowSilhouettes(status ? QEL_CFG_ON : QEL_CFG_OFF);
    // The chosen text is itself the format string; that works because neither text contains a
    // percent sign.
    OutputResultLine(*this, status ? "-> Shadow silhouettes have been enabled"
                                   : "-> Shadow silhouettes have been disabled");
    return 1;
}

// The record's address is what GetClassTypeId returns and, through the template base, GetTypeId.
// Its fields are filled by position, so their order must follow the declaration of VType.
VType VActionRendererSetGlobalRenderCacheSize::classVActionRendererSetGlobalRenderCacheSize = {
    "VActionRendererSetGlobalRenderCacheSize",
    &VActionRendererSetGlobalRenderCacheSize::CreateObject,
    int(sizeof(VActionRendererSetGlobalRenderCacheSize)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

// The size and the factory must name the same class, as CreateObject allocates exactly that type.
VType VActionRendererSetHeightfieldDetail::classVActionRendererSetHeightfieldDetail = {
    "VActionRendererSetHeightfieldDetail",
    &VActionRendererSetHeightfieldDetail::CreateObject,
    int(sizeof(VActionRendererSetHeightfieldDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

// VAction's record is the base here, as in all records of this file; the template class in between
// stays invisible to the run-time type chain.
VType VActionRendererSetModelDetail::classVActionRendererSetModelDetail = {
    "VActionRendererSetModelDetail",
    &VActionRendererSetModelDetail::CreateObject,
    int(sizeof(VActionRendererSetModelDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

// Defines the static member declared in the header; without this definition the class's
// GetClassTypeId would not link.
VType VActionRendererSetModelLightingDetail::classVActionRendererSetModelLightingDetail = {
    "VActionRendererSetModelLightingDetail",
    &VActionRendererSetModelLightingDetail::CreateObject,
    int(sizeof(VActionRendererSetModelLightingDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

// Names the engine's module as owner, like the other command records.
VType VActionRendererSetPatchDetail::classVActionRendererSetPatchDetail = {
    "VActionRendererSetPatchDetail",
    &VActionRendererSetPatchDetail::CreateObject,
    int(sizeof(VActionRendererSetPatchDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

// The name is a plain string that the compiler does not compare with the class, so a renamed class
// needs it changed by hand.
VType VActionRendererSetShadows::classVActionRendererSetShadows = {"VActionRendererSetShadows",
                                                                   &VActionRendererSetShadows::CreateObject,
                                                                   int(sizeof(VActionRendererSetShadows)),
                                                                   0xFFFF,
                                                                   &VAction::classVAction,
                                                                   &g_QueltaEngineModule,
                                                                   nullptr,
                                                                   0,
                                                                   {0, 0}};

// CreateObject comes from QelConsoleAction_cl and returns a new object through the VTypedObject
// base pointer.
VType VActionRendererSetShadowSilhouette::classVActionRendererSetShadowSilhouette = {
    "VActionRendererSetShadowSilhouette",
    &VActionRendererSetShadowSilhouette::CreateObject,
    int(sizeof(VActionRendererSetShadowSilhouette)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};
