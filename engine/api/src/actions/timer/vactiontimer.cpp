// Serves the console at any frame: the timer commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapitypedengineobject.hpp>

// Passes a frame rate on to the timer, with 0 as the value that lifts the forcing. A missing or
// non-integer argument fails; a negative one is refused with the hint and returns 1.
int VActionTimerForceFramerate::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VActionTimerForceFramerate [fps]\n");
        return 0;
    }
    const int fps = args.AsInt(1);
    if (fps < 0)
    {
        OutputResultLine(*this, "-> Invalid argument !");
        OutputResultLine(*this, "   (0 = not forced; 1 or more = frames per second)");
        return 1;
    }
    // Zero takes the same call as a real rate, so no separate reset is needed; just the report
    // tells the two apart.
    Quelta::Timer.ForceFrameRate(fps);
    OutputResultLine(*this, fps != 0 ? "-> Timer has been forced to a framerate"
                                     : "-> Timer is not forced to a framerate anymore");
    return 1;
}

// The switch serves as range check and dispatch in one: values other than 0 and 1 fall to the
// default, which leaves the timer alone, and the command still returns 1.
int VActionTimerSet::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VActionTimerSet [status (0-1)]\n");
        return 0;
    }
    switch (args.AsInt(1))
    {
    case 1:
        Quelta::Timer.Enable();
        OutputResultLine(*this, "-> Timer has been enabled");
        break;
    case 0:
        Quelta::Timer.Disable();
        OutputResultLine(*this, "-> Timer has been disabled");
        break;
    default:
        OutputResultLine(*this, "-> Invalid argument !");
        OutputResultLine(*this, "   (0 = Disable; 1 = Enable)");
        break;
    }
    return 1;
}

// A scale of exactly 1 (100 percent) is real time; any other switches slow motion on, and the timer
// keeps its previous scale for one that is not positive.
int VActionTimerSlowMotion::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VActionTimerSlowMotion [speedpercentage]\n");
        return 0;
    }
    // The cast comes before the division, so 50 gives 0.5; dividing the integers would give 0.
    const float scale = float(args.AsInt(1)) / 100.0f;
    // Comparing floats exactly works here because 100 / 100 is exactly 1, while the neighbours 99
    // and 101 give about 0.99 and 1.01. Percentages above 100 take this branch too: 150 asks for a
    // scale of 1.5.
    if (scale != 1.0f)
    {
        // The scale is set before the switch, so slow motion does not start with an older scale.
        Quelta::Timer.SetSlowMotionTimeScale(scale);
        Quelta::Timer.SetSlowMotion(QEL_CFG_ON);
        OutputResultLine(*this, "-> Slowmotion has been enabled");
    }
    else
    {
        // Returning to real time flips the switch alone; no new scale is handed to the timer.
        Quelta::Timer.SetSlowMotion(QEL_CFG_OFF);
        OutputResultLine(*this, "-> Slowmotion has been disabled");
    }
    return 1;
}

// The class record behind GetTypeId, filled by position. The name, the factory and the size have
// to describe the same class.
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

// The factory is the CreateObject of the template base, instantiated for VActionTimerSet.
VType VActionTimerSet::classVActionTimerSet = {"VActionTimerSet",
                                               &VActionTimerSet::CreateObject,
                                               int(sizeof(VActionTimerSet)),
                                               0xFFFF,
                                               &VAction::classVAction,
                                               &g_QueltaEngineModule,
                                               nullptr,
                                               0,
                                               {0, 0}};

// Like the other two records it derives from VAction's record and belongs to the engine's module.
VType VActionTimerSlowMotion::classVActionTimerSlowMotion = {"VActionTimerSlowMotion",
                                                             &VActionTimerSlowMotion::CreateObject,
                                                             int(sizeof(VActionTimerSlowMotion)),
                                                             0xFFFF,
                                                             &VAction::classVAction,
                                                             &g_QueltaEngineModule,
                                                             nullptr,
                                                             0,
                                                             {0, 0}};
