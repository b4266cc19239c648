// The console commands run through the action manager of the started engine: per command line its
// result, the lines it prints (warnings marked "! ") and what it changed in the engine; the commands
// whose services do not exist yet answer so and fail.
#include "apptestsupport.hpp"

#include "tempdir.hpp"

#include <renderer/qelcorerenderersettings.hpp>

#include <queltaphysicsmodule/queltaphysicsobject.hpp>

#include <kesto/vactionmanager.hpp>
#include <kesto/vbroadcaster.hpp>

#include <functional>

using namespace apptest;

namespace
{
using Lines = std::vector<std::string>;

// Exact comparison with no tolerance, so it suits matrices that were left alone or came out of the
// same calculation. One element that is NaN makes a matrix differ even from itself.
bool SameMatrix(const QelMatrix3x3_cl& a, const QelMatrix3x3_cl& b)
{
    for (int i = 0; i < 9; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// A command line, its result and printed lines, what to set up before and what to check after.
struct CommandCase
{
    // Handed to the action manager as it stands, quotation marks included, and also used as the
    // label of a failure in this case.
    std::string line;
    // 1 does not mean that the argument was accepted. "VTForceFramerate -5" prints that its
    // argument is invalid and still answers 1, while a missing or unreadable argument gives the
    // syntax warning and 0.
    int result;
    // The whole output in order. The vectors are compared as a unit, so one line too many fails as
    // well, and an empty list demands that nothing was printed.
    Lines lines;
    // Runs after the reset and before the command, so it can set a value that the command is then
    // expected to change or to keep.
    std::function<void()> before; // may be empty
    // Runs after the result and the lines were compared, even when those comparisons failed, and
    // may print or run a frame without disturbing them.
    std::function<void()> check;  // may be empty
};

// A world text in which each count is zero. SetUp writes it as a.k3d, which gives "VHLoadWorld a"
// a file to find.
const char* const kEmptyWorld = "[VNUM=1.74]\n[NUMSURFACES=0]\n[NUMVERTICES=0]\n[NUMTEXTUREPLANES=0]\n"
                                "[NUMPOLYGONS=0]\n[NUMPATCHES=0]\n[NUMHEIGHTFIELDS=0]\n[NUMLIGHTS=0]\n"
                                "[NUMVISAREAS=0]\n[NUMVISAREAPLANES=0]\n[NUMVISAREAPORTALS=0]\n"
                                "[NUMVISAREAANTIPORTALS=0]\n[NUMVERTEXREFS=0]\n[NUMTRILISTS=0]\n";

// Adds three things to the started engine: a receiver that collects what the commands print, a
// temporary directory with a world file, and a runner for tables of cases. The engine's services
// are global objects, so what one case changes is still there for the next one unless a reset or
// the case itself sets it again.
class ConsoleCommands : public HookedEngineTest
{
protected:
    void SetUp() override
    {
        // Comes first because it starts the engine, whose action manager and broadcaster are used
        // right after it.
        HookedEngineTest::SetUp();
        // The callback is in place before the receiver joins the broadcaster, so no message can
        // reach a receiver that has nowhere to put it.
        m_Receiver.SetCallback(&ConsoleCommands::Receive, this);
        Quelta::GetActionManager()->GetBroadcaster().Add(&m_Receiver);
        // A failed write ends SetUp here and GoogleTest skips the test body, but TearDown still
        // runs. The directory is not yet a data directory of the engine; the test that needs it
        // adds it by command.
        ASSERT_TRUE(m_Data.Write("a.k3d", kEmptyWorld));
    }
    void TearDown() override
    {
        // The broadcaster was given the address of a member of this fixture. It has to let go of
        // it before the engine shuts down and the fixture is destroyed, or later messages would go
        // to a dead object.
        Quelta::GetActionManager()->GetBroadcaster().Remove(&m_Receiver);
        // Drops the temporary path that a test may have added, so that a later test does not
        // search a directory that belongs to this one.
        Quelta::File.RemoveAllDataDirectories();
        HookedEngineTest::TearDown();
    }

    // Static because the receiver takes a plain function and a pointer; self is the fixture that
    // SetUp passed along with it.
    static void Receive(void* self, int kind, const char* text)
    {
        // Warnings get the mark "! " and other kinds are stored without one. The text is not
        // trimmed, which is why the expected syntax warnings end in a line break while the
        // ordinary lines do not.
        static_cast<ConsoleCommands*>(self)->m_Lines.push_back((kind == VBROADCAST_WARNING ? "! " : "") +
                                                               std::string(text));
    }

    // Runs one command line and returns its result. The lines are cleared first, so afterwards
    // m_Lines holds the output of this command alone; a test that wants to compare two outputs
    // must copy the first.
    int Execute(const std::string& line)
    {
        m_Lines.clear();
        return Quelta::GetActionManager()->Execute(VString(line.c_str()), 0, 0);
    }

    // The timer as every world load leaves it, its first frame taken: real time, no slow motion.
    static void ResetTimer()
    {
        // Needed because a case may leave the timer disabled, as "VTSet 0" does.
        Quelta::Timer.Enable();
        Quelta::Timer.Init();
        // Takes the first frame here, so that the next StepTimer measures its own 50 ms and
        // nothing from before.
        Quelta::Timer.Update();
    }
    // The step of one frame after 50 ms of the clock.
    static float StepTimer()
    {
        // The clock has to move before the update, which reads it. 50 ms differs from the 33 ms of
        // a forced 30 frames per second and from the 30 ms of a disabled timer, so the returned
        // step tells which mode is active.
        g_iFakeNow += 50;
        Quelta::Timer.Update();
        return Quelta::Timer.GetTimeDifference();
    }

    // Each case in turn, reset first when a reset is given.
    void RunCases(const std::vector<CommandCase>& cases, const std::function<void()>& reset = nullptr)
    {
        // The order of a table matters: without a reset, a case starts from what the earlier ones
        // left behind, and several checks rely on that to show that a refused command changed
        // nothing.
        for (const CommandCase& c : cases)
        {
            // Names the command line in each failure message, since all cases share the same
            // expectations below.
            SCOPED_TRACE(c.line);
            if (reset)
                reset();
            // After the reset, which would otherwise undo this setup. "VTForceFramerate 0", for
            // example, first needs a timer forced to 30.
            if (c.before)
                c.before();
            // Execute clears the collected lines, so whatever the setup step printed does not
            // count against the case.
            EXPECT_EQ(Execute(c.line), c.result);
            EXPECT_EQ(m_Lines, c.lines);
            if (c.check)
                c.check();
        }
    }

    // Registered by address from SetUp to TearDown, so it must stay in place for that whole time.
    VReceiver m_Receiver;
    // Filled by Receive, cleared by Execute and compared by the tests.
    Lines m_Lines;
    // Holds a.k3d for the length of one test.
    qtest::TempDir m_Data;
};

// Each case starts from a freshly reset timer, so these cases do not depend on one another. The
// steps are measured on the hand-stepped clock and therefore come out the same on any machine.
TEST_F(ConsoleCommands, TimerCommands)
{
    // The expected step for 30 frames per second is 0.033 s and not 0.0333 s: 1000 / 30 is taken
    // as 33 whole milliseconds.
    const std::vector<CommandCase> cases = {
        {"VTForceFramerate 30",
         1,
         {"-> Timer has been forced to a framerate"},
         nullptr,
         [] { EXPECT_FLOAT_EQ(StepTimer(), 0.033f); }},
        {"VTForceFramerate 0",
         1,
         {"-> Timer is not forced to a framerate anymore"},
         [] { Quelta::Timer.ForceFrameRate(30); },
         []
         {
             // The clock has moved by 50 ms here too, but the first update after forcing ends
             // yields no time; the next one measures normally again.
             EXPECT_FLOAT_EQ(StepTimer(), 0.0f) << "back to real time without a jump";
             EXPECT_FLOAT_EQ(StepTimer(), 0.05f);
         }},
        {"VTForceFramerate -5",
         1,
         {"-> Invalid argument !", "   (0 = not forced; 1 or more = frames per second)"},
         nullptr,
         [] { EXPECT_FLOAT_EQ(StepTimer(), 0.05f); }},
        {"VTForceFramerate", 0, {"! Syntax: VActionTimerForceFramerate [fps]\n"}, nullptr, nullptr},
        {"VTForceFramerate fast",
         0,
         {"! Syntax: VActionTimerForceFramerate [fps]\n"},
         nullptr,
         [] { EXPECT_FLOAT_EQ(StepTimer(), 0.05f); }},
        {"VTSet 0",
         1,
         {"-> Timer has been disabled"},
         nullptr,
         []
         {
             EXPECT_TRUE(Quelta::Timer.IsDisabled());
             // Shows that the clock is ignored: it moved by 50 ms, yet the step is 0.03 s.
             EXPECT_FLOAT_EQ(StepTimer(), 0.03f) << "a disabled timer steps by 30 ms";
         }},
        {"VTSet 1",
         1,
         {"-> Timer has been enabled"},
         [] { Quelta::Timer.Disable(); },
         [] { EXPECT_FALSE(Quelta::Timer.IsDisabled()); }},
        {"VTSet 2",
         1,
         {"-> Invalid argument !", "   (0 = Disable; 1 = Enable)"},
         nullptr,
         [] { EXPECT_FALSE(Quelta::Timer.IsDisabled()); }},
        {"VTSet on", 0, {"! Syntax: VActionTimerSet [status (0-1)]\n"}, nullptr, nullptr},
        {"VTSlowMotion 25",
         1,
         {"-> Slowmotion has been enabled"},
         nullptr,
         []
         {
             EXPECT_EQ(Quelta::Timer.GetSlowMotion(), QEL_CFG_ON);
             // The command takes a percentage and the timer a factor: 25 / 100 = 0.25.
             EXPECT_FLOAT_EQ(Quelta::Timer.GetSlowMotionTimeScale(), 0.25f);
             // 50 ms at a quarter of the speed are 12.5 ms. The tolerance of 1.1 ms accepts both
             // 12 and 13 ms, so the test does not depend on how the half millisecond is rounded.
             EXPECT_NEAR(StepTimer(), 0.0125f, 0.0011f);
         }},
        {"VTSlowMotion 100",
         1,
         {"-> Slowmotion has been disabled"},
         [] { Quelta::Timer.SetSlowMotion(QEL_CFG_ON); },
         [] { EXPECT_EQ(Quelta::Timer.GetSlowMotion(), QEL_CFG_OFF); }},
        // A scale that is not positive leaves the timer's own.
        {"VTSlowMotion 0",
         1,
         {"-> Slowmotion has been enabled"},
         nullptr,
         []
         {
             // A percentage of 0 still switches slow motion on; it does not stop time.
             EXPECT_EQ(Quelta::Timer.GetSlowMotion(), QEL_CFG_ON);
             // 0.5 is the factor found after a reset. It is neither 0 / 100 nor the 0.25 of the
             // earlier case, which shows that the reset restores the factor as well.
             EXPECT_FLOAT_EQ(Quelta::Timer.GetSlowMotionTimeScale(), 0.5f);
         }},
        {"VTSlowMotion -40",
         1,
         {"-> Slowmotion has been enabled"},
         nullptr,
         [] { EXPECT_FLOAT_EQ(Quelta::Timer.GetSlowMotionTimeScale(), 0.5f); }},
        {"VTSlowMotion half",
         0,
         {"! Syntax: VActionTimerSlowMotion [speedpercentage]\n"},
         nullptr,
         [] { EXPECT_EQ(Quelta::Timer.GetSlowMotion(), QEL_CFG_OFF); }},
    };
    // Passing the reset makes it run before each case, so a forced, disabled or slowed timer does
    // not leak into the next one.
    RunCases(cases, ResetTimer);
    // The reset runs before a case and not after it, so the timer, which is global, is put back
    // once more after the last one.
    ResetTimer();
}

// No reset is passed here, so the cases build on each other: the data directory is added before
// the world in it is asked for, and the checks after refused values look for what an earlier case
// or the setup step stored.
TEST_F(ConsoleCommands, HelperCameraRendererAndResourceCommands)
{
    // A copy that the command lines are built from. The first case puts it in quotation marks and
    // the second appends a directory that does not exist.
    const std::string dataPath = m_Data.Path();
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    // The camera lambdas below use this pointer without a test of their own, so the test must stop
    // here when it is null.
    ASSERT_NE(camera, nullptr);
    QelMatrix3x3_cl turned;
    // The expected rotation comes from the engine's own conversion of the same three angles, which
    // lets SameMatrix compare it exactly.
    Quelta::Math.EulerToMatrix(90.0f, 0.0f, 0.0f, turned);
    // Static: the lambdas of the table use it without capturing it.
    static QelConfig3_t& config = Quelta::Config;
    // Commands that should leave something alone are given a recognisable start value first, such
    // as the position (4, 5, 6), so that an unwanted change to zero would show.
    const std::vector<CommandCase> cases = {
        {"VHAddDataDirectory \"" + dataPath + "\"",
         1,
         {"-> Data directory has been added"},
         nullptr,
         [] { EXPECT_TRUE(Quelta::File.Exists("a.k3d")); }},
        {"VHAddDataDirectory " + dataPath + "/nowhere",
         0,
         {"-> Data directory could not be added !"},
         nullptr,
         nullptr},
        {"VHAddDataDirectory", 0, {"! Syntax: VHAddDataDirectory [path]\n"}, nullptr, nullptr},
        // The world comes at the end of the frame.
        {"VHLoadWorld a",
         1,
         {},
         nullptr,
         [this]
         {
             // Directly after the command the world must not have changed yet: the request is
             // carried out by the frame that follows.
             EXPECT_STRNE(Quelta::World.GetWorldName(), "a");
             ASSERT_TRUE(Frame());
             EXPECT_STREQ(Quelta::World.GetWorldName(), "a");
         }},
        {"VHLoadWorld", 0, {"! Syntax: VHLoadWorld [world]\n"}, nullptr, nullptr},
        // A world that is not there is not asked for: the running world stays.
        {"VHLoadWorld nosuchworld",
         0,
         {"-> World file 'nosuchworld.k3d' not found !"},
         nullptr,
         [this]
         {
             // A frame is run even though the command failed. Without it, a load that had been
             // queued by mistake would go unnoticed.
             ASSERT_TRUE(Frame());
             EXPECT_STREQ(Quelta::World.GetWorldName(), "a");
         }},
        {"VCSetPosition 1 2.5 -3",
         1,
         {},
         [camera] { camera->Set(QelMatrix3x3_cl(), QelVector_cl()); },
         [camera]
         {
             EXPECT_EQ(camera->GetPosition(), QelVector_cl(1.0f, 2.5f, -3.0f));
             // The setup step set an identity rotation, so anything but identity here means that
             // the command touched more than the position.
             EXPECT_TRUE(SameMatrix(camera->GetRotation(), QelMatrix3x3_cl())) << "the rotation stays";
         }},
        {"VCSetOrientation 90 0 0",
         1,
         {},
         [camera] { camera->Set(QelMatrix3x3_cl(), QelVector_cl(4, 5, 6)); },
         [camera, turned]
         {
             EXPECT_TRUE(SameMatrix(camera->GetRotation(), turned));
             EXPECT_EQ(camera->GetPosition(), QelVector_cl(4, 5, 6)) << "the position stays";
         }},
        {"VCSetOrientation 90 0", 0, {"! Syntax: VCSetOrientation [yaw] [pitch] [roll]\n"}, nullptr, nullptr},
        {"VCSetPosition 1 two 3", 0, {"! Syntax: VCSetPosition [x] [y] [z]\n"}, nullptr, nullptr},
        // Numbers that are no finite value leave the camera where it is.
        {"VCSetPosition nan 0 0",
         1,
         {"-> Invalid argument !", "   (finite numbers)"},
         [camera] { camera->Set(QelMatrix3x3_cl(), QelVector_cl(4, 5, 6)); },
         [camera] { EXPECT_EQ(camera->GetPosition(), QelVector_cl(4, 5, 6)); }},
        {"VCSetOrientation 0 1e39 0",
         1,
         {"-> Invalid argument !", "   (finite numbers)"},
         [camera] { camera->Set(QelMatrix3x3_cl(), QelVector_cl(4, 5, 6)); },
         [camera] { EXPECT_TRUE(SameMatrix(camera->GetRotation(), QelMatrix3x3_cl())); }},
        {"VRSetModelDetail 2",
         1,
         {"-> Models have been set to low level of detail"},
         nullptr,
         [] { EXPECT_EQ(config.objectLevelOfDetail, QEL_D5_LOW); }},
        {"VRSetModelDetail 6",
         1,
         {"-> Invalid argument !", "   (1-5 = level of detail)"},
         [] { config.objectLevelOfDetail = QEL_D5_HIGH; },
         [] { EXPECT_EQ(config.objectLevelOfDetail, QEL_D5_HIGH); }},
        {"VRSetHeightfieldDetail 0",
         1,
         {"-> Heightfields have been disabled"},
         nullptr,
         [] { EXPECT_EQ(config.heightfields, QEL_CFG_OFF); }},
        {"VRSetHeightfieldDetail 5",
         1,
         {"-> Heightfields have been set to very high tesselation"},
         nullptr,
         []
         {
             // The case before switched heightfields off, so a level from 1 to 5 must also switch
             // them on again.
             EXPECT_EQ(config.heightfields, QEL_CFG_ON);
             EXPECT_EQ(config.heightfieldDetail, QEL_D5_VERYHIGH);
             // One level drives two settings, the drawn detail and the collision accuracy, and
             // both have to follow it.
             EXPECT_EQ(config.heightfieldCollisionAccurary, QEL_D5_VERYHIGH);
         }},
        {"VRSetHeightfieldDetail -1",
         1,
         {"-> Invalid argument !", "   (0 = off; 1-5 = tesselation level)"},
         nullptr,
         [] { EXPECT_EQ(config.heightfields, QEL_CFG_ON); }},
        {"VRSetPatchDetail 3",
         1,
         {"-> Curved surfaces have been set to medium tesselation"},
         nullptr,
         []
         {
             // Level 3 goes to the five-step curve detail and also to two settings with three
             // steps, where it becomes their medium. Curved surfaces are switched on along with
             // it.
             EXPECT_EQ(config.curvedSurfaces, QEL_CFG_ON);
             EXPECT_EQ(config.curveDetail, QEL_D5_MEDIUM);
             EXPECT_EQ(config.curveLightingDetail, QEL_D3_MEDIUM);
             EXPECT_EQ(config.curveCollisionAccuracy, QEL_D3_MEDIUM);
         }},
        {"VRSetPatchDetail 0",
         1,
         {"-> Curved surfaces have been disabled"},
         nullptr,
         [] { EXPECT_EQ(config.curvedSurfaces, QEL_CFG_OFF); }},
        {"VRSetPatchDetail 9",
         1,
         {"-> Invalid argument !", "   (0 = off; 1-5 = tesselation level)"},
         nullptr,
         [] { EXPECT_EQ(config.curvedSurfaces, QEL_CFG_OFF); }},
        // An invalid value is reported, then taken as on when it is not 0.
        {"VRSetShadows 2 0",
         1,
         {"-> Invalid argument !", "   (0 = off; 1 = on)", "-> Model shadows have been enabled",
          "   World shadows have been disabled"},
         nullptr,
         []
         {
             // The 2 was reported as invalid and still counts as on, because it is not 0.
             EXPECT_EQ(config.modelShadows, QEL_CFG_ON);
             EXPECT_EQ(config.worldShadows, QEL_CFG_OFF);
         }},
        {"VRSetShadows 0 0",
         1,
         {"-> World and model shadows have been disabled"},
         nullptr,
         [] { EXPECT_EQ(config.modelShadows, QEL_CFG_OFF); }},
        {"VRSetShadows 1",
         0,
         {"! Syntax: VRSetShadows [modelstatus (0-1)] [worldstatus (0-1)]\n"},
         nullptr,
         nullptr},
        {"VRSetShadowSilhouette 1",
         1,
         {"-> Shadow silhouettes have been enabled"},
         nullptr,
         [] { EXPECT_EQ(config.showShadowSilhouettes, QEL_CFG_ON); }},
        {"VRSetShadowSilhouette 3",
         1,
         {"-> Invalid argument !", "   (0 = off; 1 = on)"},
         nullptr,
         [] { EXPECT_EQ(config.showShadowSilhouettes, QEL_CFG_ON); }},
        {"Purge nosuch", 1, {"Purged 0 resources in manager 'nosuch'"}, nullptr, nullptr},
        {"Purge nosuch a.tga",
         1,
         {"Purged 0 resources with name 'a.tga' in manager 'nosuch'"},
         nullptr,
         nullptr},
        {"Purge \"\" a.tga", 1, {"Purged 0 resources with name 'a.tga' in all managers"}, nullptr, nullptr},
        {"Purge Textures a.tga soon",
         0,
         {"! Syntax: Purge <manager> <resource> <seconds unused>\n"},
         nullptr,
         nullptr},
        {"ShowReportDialog", 1, {"No reports!"}, nullptr, nullptr},
        // The dialog is shown (headless: logged) and the report emptied.
        {"ShowReportDialog",
         1,
         {},
         [] { Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_FILE_NOT_FOUND, "missing.tga"); },
         [] { EXPECT_EQ(Quelta::Error.ShowReportDialog(0), 0) << "the report was emptied"; }},
    };
    RunCases(cases);
}

// A physics object of another module than the engine's own.
class ForeignPhysicsObject : public IQelPhysicsObject_cl
{
};

// The physics commands on the engine's own physics objects, the entity trace and the model report.
TEST_F(ConsoleCommands, PhysicsTraceAndModelCommands)
{
    // Placed 300 units along x for the trace at the end of the test; the other two entities stay
    // at the origin.
    QelBaseEntity_cl* withObject =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(300, 0, 0), nullptr, nullptr, nullptr);
    QelBaseEntity_cl* without =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0), nullptr, nullptr, nullptr);
    QelBaseEntity_cl* foreign =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0), nullptr, nullptr, nullptr);
    // The numbers, lambdas and command lines below need all three entities, so the test stops if
    // one is missing.
    ASSERT_TRUE(withObject && without && foreign);
    // The engine's own object, made by its module.
    auto* object = dynamic_cast<QueltaPhysicsObject_cl*>(withObject->CreatePhysicsObject(false));
    // The cast gives null when no object was made or when it is of another class, and the flag and
    // collision checks would then have nothing to read.
    ASSERT_NE(object, nullptr);
    // Gives the entity an object that has the interface but not the engine's class. The command
    // has to tell the two apart before it uses any member of the engine's own class.
    foreign->SetPhysicsObject(K_NEW ForeignPhysicsObject());
    // Commands address entities by number. The numbers are read from the entities because they
    // depend on what already exists in the started engine.
    const std::string n = std::to_string(withObject->GetNumber());
    const std::string none = std::to_string(without->GetNumber());
    const std::string other = std::to_string(foreign->GetNumber());
    // Checks both accuracies at once, so a command for one of them that also changed the other
    // would fail. The pointer is captured by value, which lets the table hold copies of this
    // lambda.
    const auto collisionIs = [object](QelCollisionAccuracy_e world, QelCollisionAccuracy_e objects)
    {
        // GetCollision fills three references, so r has to be passed although no case looks at it.
        QelCollisionAccuracy_e w, o;
        QelCollisionRotBehaviour_e r;
        object->GetCollision(w, o, r);
        EXPECT_EQ(w, world);
        EXPECT_EQ(o, objects);
    };
    // The command counts from 0 to 3, but its 3 stands for QEL_COLACC_POLYGONS, whose value is 7.
    // The typed number must therefore not be cast straight to the enumeration.
    const Lines badAccuracy = {"-> Invalid argument !", "   (0 = NONE; 1 = AABOX; 2 = OBOX; 3 = POLYGONS)"};
    // The state carries over from case to case. Object accuracy stays at the axis-aligned box once
    // it is set, while the world accuracy goes from the oriented box to none. The physics flags go
    // from 0 to 8, then 8 | 32 = 40, then 32 when bit 8 is cleared; the invalid value 2 leaves
    // them at 32.
    const std::vector<CommandCase> cases = {
        {"VPSetObjectCollision " + n + " 3",
         1,
         {"-> Entity object collision has been set to polygon accuracy"},
         nullptr,
         [collisionIs] { collisionIs(QEL_COLACC_NONE, QEL_COLACC_POLYGONS); }},
        {"VPSetObjectCollision " + n + " 1",
         1,
         {"-> Entity object collision has been set to axis aligned bounding box accuracy"},
         nullptr,
         [collisionIs] { collisionIs(QEL_COLACC_NONE, QEL_COLACC_AABOX); }},
        {"VPSetObjectCollision " + n + " 4", 1, badAccuracy, nullptr,
         [collisionIs] { collisionIs(QEL_COLACC_NONE, QEL_COLACC_AABOX); }},
        {"VPSetWorldCollision " + n + " 2",
         1,
         {"-> Entity world collision has been set to oriented bounding box accuracy"},
         nullptr,
         [collisionIs] { collisionIs(QEL_COLACC_OBOX, QEL_COLACC_AABOX); }},
        // Polygons are no world accuracy: the object keeps the oriented box.
        {"VPSetWorldCollision " + n + " 3",
         1,
         {"-> Entity world collision has been set to polygon accuracy"},
         nullptr,
         [collisionIs] { collisionIs(QEL_COLACC_OBOX, QEL_COLACC_AABOX); }},
        {"VPSetWorldCollision " + n + " 0",
         1,
         {"-> Entity world collision has been disabled"},
         nullptr,
         [collisionIs] { collisionIs(QEL_COLACC_NONE, QEL_COLACC_AABOX); }},
        {"VPSetClimbStairs " + n + " 1",
         1,
         {"-> Stair climbing has been enabled"},
         nullptr,
         [object] { EXPECT_EQ(object->GetPhysFlags(), 8); }},
        {"VPSetPushMovement " + n + " 1",
         1,
         {"-> Push movement has been enabled"},
         nullptr,
         [object] { EXPECT_EQ(object->GetPhysFlags(), 8 | 32); }},
        {"VPSetClimbStairs " + n + " 0",
         1,
         {"-> Stair climbing has been disabled"},
         nullptr,
         [object] { EXPECT_EQ(object->GetPhysFlags(), 32); }},
        {"VPSetPushMovement " + n + " 2",
         1,
         {"-> Invalid argument !"},
         nullptr,
         [object] { EXPECT_EQ(object->GetPhysFlags(), 32); }},
        {"VPSetPushMovement " + n + " 0", 1, {"-> Push movement has been disabled"}, nullptr, nullptr},
        {"VPSetClimbStairs " + none + " 1", 1, {"-> Entity has got no physics object !"}, nullptr, nullptr},
        // Another module's object is not taken for the engine's own.
        {"VPSetClimbStairs " + other + " 1",
         1,
         {"! -> The entity's physics object belongs to another physics module !\n"},
         nullptr,
         nullptr},
        {"VPSetWorldCollision 0 1",
         1,
         {"-> Invalid entity number !", "   (Try a number from 1 to " +
                                            std::to_string(QelBaseEntity_cl::ElementManagerGetUsedCount()) +
                                            ")"},
         nullptr,
         nullptr},
        {"VPSetClimbStairs " + n,
         0,
         {"! Syntax: VPSetClimbStairs [entity] [status (0-1)]\n"},
         nullptr,
         nullptr},
        {"VPSetObjectCollision x 1",
         0,
         {"! Syntax: VPSetObjectCollision [entity] [accuracy (0-3)]\n"},
         nullptr,
         nullptr},
        {"VEModelInfo 0",
         1,
         {"-> Invalid model number !",
          "   (Try a number from 1 to " + std::to_string(QelModelInterface_cl::ElementManagerGetUsedCount()) +
              ")"},
         nullptr,
         nullptr},
        {"VEModelInfo", 0, {"! Syntax: VEModelInfo [model]\n"}, nullptr, nullptr},
        // Looking along -x from the origin: nothing there.
        {"VHTraceEntity",
         1,
         {"-> No traceable entity found within 5000 units in this direction !"},
         [] { Quelta::Camera.Set(QelMatrix3x3_cl(-1, 0, 0, 0, -1, 0, 0, 0, 1), QelVector_cl(-100, 0, 0)); },
         nullptr},
    };
    RunCases(cases);

    // Along +x the box of the first entity is hit 290 units ahead, and its status box follows.
    const QelBoundingBox_cl box(QelVector_cl(-10, -10, -10), QelVector_cl(10, 10, 10));
    // The box reaches 10 units to each side of the entity at x = 300, so its near face lies at x =
    // 290, which is the distance the trace must report from the origin.
    withObject->SetCustomTraceBBox(&box);
    // The trace tests the custom box, so the accuracy is set to the axis-aligned box explicitly.
    withObject->SetTraceAccuracy(QEL_TRACEACC_AABOX);
    Quelta::Camera.Set(QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), QelVector_cl(0, 0, 0));
    EXPECT_EQ(Execute("VHTraceEntity"), 1);
    ASSERT_EQ(m_Lines.size(), 12u);
    EXPECT_EQ(m_Lines[0], "-> Entity #" + n + " found 290.00 units in front of you");
    EXPECT_EQ(m_Lines[1], "+----------------------+");
    EXPECT_EQ(m_Lines[11], "+---------+-----------+----------+------------+-------------------+");
}

// The field of view, the engine version, the model lighting detail, the render cache size and the
// spawned light: each through its service, bad arguments refused without a change.
TEST_F(ConsoleCommands, FieldOfViewVersionLightingCacheAndLightCommands)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetMainRenderContext();
    ASSERT_NE(context, nullptr);
    // The start values of -1 match no expected angle, so a GetFOV that filled nothing in would
    // fail the check.
    const auto fovIs = [context](float x, float y)
    {
        float fovX = -1.0f, fovY = -1.0f;
        context->GetFOV(fovX, fovY);
        EXPECT_FLOAT_EQ(fovX, x);
        EXPECT_FLOAT_EQ(fovY, y);
    };
    // Both angles are set to 90, which makes a refused command visible: it leaves 90 and 90, while
    // an accepted one sets the vertical angle to 0.
    const auto fovReset = [context] { context->SetFOV(90.0f, 90.0f); };
    // Both ends are excluded: 179.5 is accepted, 180 and 0 are refused.
    const Lines badFov = {"-> Invalid argument !", "   (0 < fov < 180)"};
    short dyn[4] = {0, 0, 0, 0};
    // The version is asked from the renderer and not written into the test, so a new version
    // number does not break the expected line.
    Quelta::Renderer.GetDynLightFileVersion(dyn[0], dyn[1], dyn[2], dyn[3]);
    const std::string dynLine = "Dynlight Version: " + std::to_string(dyn[0]) + "." + std::to_string(dyn[1]) +
                                "." + std::to_string(dyn[2]) + "." + std::to_string(dyn[3]);
    // Static: the lambdas of the table use it without capturing it.
    static QelConfig3_t& config = Quelta::Config;
    // Reads the renderer's own settings, which shows that the command reached the renderer. A
    // refused level is checked against the high level that the last accepted command set.
    const auto lightingIs = [](int detail) { EXPECT_EQ(g_RendererSettings.iModelLightingDetail, detail); };
    const QelVector_cl cameraAt(10.0f, 20.0f, 30.0f);
    // With the identity rotation the camera looks along +x, which gives the spawned light a known
    // direction of flight.
    const auto placeCamera = [cameraAt] { Quelta::Camera.Set(QelMatrix3x3_cl(), cameraAt); };
    // Counts taken before the table, since the started engine already holds objects of its own;
    // the checks compare against these and not against fixed numbers.
    const unsigned int entitiesBefore = QelBaseEntity_cl::ElementManagerGetUsedCount();
    const unsigned int lightsBefore = QelLightSource_cl::ElementManagerGetUsedCount();
    // Shows that a refused command created neither an entity nor a light, not even one half of the
    // pair.
    const auto nothingSpawned = [entitiesBefore, lightsBefore]
    {
        EXPECT_EQ(QelBaseEntity_cl::ElementManagerGetUsedCount(), entitiesBefore);
        EXPECT_EQ(QelLightSource_cl::ElementManagerGetUsedCount(), lightsBefore);
    };
    // The successful "VESpawnLight" has to stay behind the refused ones: nothing removes its
    // entity and its light, so the unchanged counts hold only up to that point.
    const std::vector<CommandCase> cases = {
        // The horizontal angle; the vertical one (0) follows from the aspect ratio.
        {"VCSetFOV 60", 1, {}, fovReset, [fovIs] { fovIs(60.0f, 0.0f); }},
        {"VCSetFOV 179.5", 1, {}, fovReset, [fovIs] { fovIs(179.5f, 0.0f); }},
        {"VCSetFOV 180", 1, badFov, fovReset, [fovIs] { fovIs(90.0f, 90.0f); }},
        {"VCSetFOV 0", 1, badFov, fovReset, [fovIs] { fovIs(90.0f, 90.0f); }},
        {"VCSetFOV -30", 1, badFov, fovReset, [fovIs] { fovIs(90.0f, 90.0f); }},
        {"VCSetFOV wide", 0, {"! Syntax: VCSetFOV [fov]\n"}, fovReset, [fovIs] { fovIs(90.0f, 90.0f); }},
        {"VCSetFOV", 0, {"! Syntax: VCSetFOV [fov]\n"}, nullptr, nullptr},
        {"VHDumpEngineVersion",
         1,
         {std::string("  Quelta Version: ") + Quelta::GetVersion(), dynLine},
         nullptr,
         nullptr},
        {"VRSetModelLightingDetail 1",
         1,
         {"-> Model lighting has been set to very low accuracy"},
         nullptr,
         [lightingIs] { lightingIs(QEL_D5_VERYLOW); }},
        {"VRSetModelLightingDetail 4",
         1,
         {"-> Model lighting has been set to high accuracy"},
         nullptr,
         [lightingIs] { lightingIs(QEL_D5_HIGH); }},
        {"VRSetModelLightingDetail 0",
         1,
         {"-> Invalid argument !", "   (1-5 = accuracy level)"},
         nullptr,
         [lightingIs] { lightingIs(QEL_D5_HIGH); }},
        {"VRSetModelLightingDetail 6",
         1,
         {"-> Invalid argument !", "   (1-5 = accuracy level)"},
         nullptr,
         [lightingIs] { lightingIs(QEL_D5_HIGH); }},
        {"VRSetModelLightingDetail high",
         0,
         {"! Syntax: VRSetModelLightingDetail [level (1-5)]\n"},
         nullptr,
         [lightingIs] { lightingIs(QEL_D5_HIGH); }},
        {"VRSetGlobalRenderCacheSize 100000",
         1,
         {"-> Global Render Cache Size has been set"},
         [] { config.renderCacheSwitch = QEL_CFG_ON; },
         []
         {
             EXPECT_EQ(config.renderCacheSize, 100000);
             // The setup step switched it on. Setting a size must not switch the cache off.
             EXPECT_EQ(config.renderCacheSwitch, QEL_CFG_ON) << "the switch stays";
         }},
        // A negative size is refused with the syntax warning.
        {"VRSetGlobalRenderCacheSize -1",
         0,
         {"! Syntax: VRSetGlobalRenderCacheSize [size]\n"},
         nullptr,
         [] { EXPECT_EQ(config.renderCacheSize, 100000); }},
        {"VRSetGlobalRenderCacheSize big",
         0,
         {"! Syntax: VRSetGlobalRenderCacheSize [size]\n"},
         nullptr,
         [] { EXPECT_EQ(config.renderCacheSize, 100000); }},
        {"VESpawnLight 0 10",
         1,
         {"-> Invalid argument !", "   (intensity above 0; speed in units per second)"},
         placeCamera,
         nothingSpawned},
        {"VESpawnLight 200",
         0,
         {"! Syntax: VESpawnLight [intensity] [speed]\n"},
         placeCamera,
         nothingSpawned},
        {"VESpawnLight 200 fast",
         0,
         {"! Syntax: VESpawnLight [intensity] [speed]\n"},
         placeCamera,
         nothingSpawned},
        // A point light of radius 200 on a helper entity at the camera.
        {"VESpawnLight 200 10",
         1,
         {"-> Lightsource has been spawned"},
         placeCamera,
         [entitiesBefore, lightsBefore, cameraAt]
         {
             // A failed assertion inside a lambda leaves just the lambda, so the rest of this
             // check is skipped but the test goes on.
             ASSERT_EQ(QelBaseEntity_cl::ElementManagerGetUsedCount(), entitiesBefore + 1);
             ASSERT_EQ(QelLightSource_cl::ElementManagerGetUsedCount(), lightsBefore + 1);
             QelLightSource_cl* light = nullptr;
             // The table can have empty slots, hence the null test. The loop ends at the first
             // light that is attached to an entity, and the lights without one are passed over.
             for (unsigned int i = 0; i < QelLightSource_cl::ElementManagerGetSize() && !light; ++i)
                 if (QelLightSource_cl* l = QelLightSource_cl::ElementTableAt(i); l && l->GetEntity())
                     light = l;
             ASSERT_NE(light, nullptr);
             EXPECT_EQ(light->GetType(), QEL_LIGHT_POINT);
             EXPECT_FLOAT_EQ(light->GetIntensity(), 200.0f);
             EXPECT_EQ(light->GetPos(), cameraAt);
             // The light hangs on a helper entity, and it is this entity that the physics module
             // moves; the light has no velocity of its own to check.
             QelBaseEntity_cl* carrier = light->GetEntity();
             EXPECT_EQ(carrier->m_iClassID, Quelta::Game.GetClassID("QelActionHelperEntity_cl"));
             EXPECT_EQ(carrier->GetPosition(), cameraAt);
             EXPECT_TRUE(carrier->GetThinkFunctionStatus());
             // The engine's physics module moves it along the camera direction at the speed.
             auto* object = dynamic_cast<QueltaPhysicsObject_cl*>(carrier->GetPhysicsObject());
             ASSERT_NE(object, nullptr);
             // With no flag set, neither the gravity nor the friction flag applies to the carrier.
             EXPECT_EQ(object->GetPhysFlags(), 0);
             // The camera direction (1, 0, 0) times the speed of 10 units per second.
             EXPECT_EQ(object->GetCustomVelocity(), QelVector_cl(10.0f, 0.0f, 0.0f));
             QelCollisionAccuracy_e world, objects;
             QelCollisionRotBehaviour_e rotation;
             object->GetCollision(world, objects, rotation);
             EXPECT_EQ(world, QEL_COLACC_OBOX) << "polygons against the world become the oriented box";
             EXPECT_EQ(objects, QEL_COLACC_NONE);
         }},
    };
    RunCases(cases);
    fovReset();
}

// Entities 1 (the world's container, at the camera), 2 (50 units away) and 3 (5 units away, with a
// key longer than its column).
TEST_F(ConsoleCommands, EntityCommands)
{
    // The dumped distances are measured from the camera. At the origin they follow from right
    // triangles: (30, 40, 0) is 50 units away and (3, 4, 0) is 5.
    Quelta::Camera.Set(QelMatrix3x3_cl(), QelVector_cl(0, 0, 0));
    QelBaseEntity_cl* far = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(30, 40, 0));
    // Created after the far entity on purpose of the order: by number it comes last, by distance
    // it comes before the far one, so the two dump commands must list them differently.
    QelBaseEntity_cl* near = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(3, 4, 0), nullptr,
                                                       nullptr, "entityKey=a_rather_long_entity_key_name");
    ASSERT_TRUE(far && near);
    // The rows and command lines below contain the numbers 2 and 3 as text, so the test stops when
    // the engine handed out others.
    ASSERT_EQ(far->GetNumber(), 2u);
    ASSERT_EQ(near->GetNumber(), 3u);
    const std::string header =
        " Nr   | Class               | Model                 | Key                   | Distance";
    const std::string rule =
        "------+---------------------+-----------------------+-----------------------+-----------";
    // The key column holds 21 characters. A longer key is cut to its first 18 and "..." is added.
    const std::string row1 =
        "#   1 | QelBaseEntity_cl    |                       | OsmarinContainerEn... |      0.00";
    const std::string row2 =
        "#   2 | QelBaseEntity_cl    |                       |                       |     50.00";
    // The key has 29 characters and is cut here, while the status box of "VEDumpStatus 3" has room
    // for all of them.
    const std::string row3 =
        "#   3 | QelBaseEntity_cl    |                       | a_rather_long_enti... |      5.00";
    // The upper limit is the number of entities in use. It remains 3 after "VEKill 2", because a
    // removed entity is freed by a later frame and no frame runs here.
    const Lines invalidNumber = {"-> Invalid entity number !", "   (Try a number from 1 to 3)"};
    // "VEDumpNearest 10" asks for more than there are and lists all three; with 0 just the two
    // header lines remain. The entity is created last, since the count of 4 would no longer fit
    // the limit in invalidNumber.
    const std::vector<CommandCase> cases = {
        {"VEDumpAll", 1, {header, rule, row1, row2, row3}, nullptr, nullptr},
        {"VEDumpNearest 10", 1, {header, rule, row1, row3, row2}, nullptr, nullptr},
        {"VEDumpNearest 2", 1, {header, rule, row1, row3}, nullptr, nullptr},
        {"VEDumpNearest 0", 1, {header, rule}, nullptr, nullptr},
        {"VEDumpNearest", 0, {"! Syntax: VEDumpNearest [amount]\n"}, nullptr, nullptr},
        {"VEDumpStatus 3",
         1,
         {"+----------------------+", "| Entity #   3 / #   3 |",
          "+- class --------------+---------+- key --------------------------+",
          "| QelBaseEntity_cl               | a_rather_long_entity_key_name  |",
          "+- model ------------------------+- owner ------------------------+",
          "|                           #    |              -//-              |",
          "+- position ---------------------+- orientation ------------------+",
          "|     3.00 /     4.00 /     0.00 |     0.00 /     0.00 /     0.00 |",
          "+- Scale --+- Think --+- TraceAcc -+- ALOD Distance ---+",
          "| 1.00,1. |     X    |   AABOX    |       0           |",
          "+---------+-----------+----------+------------+-------------------+"},
         [near] { near->SetTraceAccuracy(QEL_TRACEACC_AABOX); },
         nullptr},
        {"VEDumpStatus 4", 1, invalidNumber, nullptr, nullptr},
        {"VEDumpStatus 0", 1, invalidNumber, nullptr, nullptr},
        {"VEDumpStatus x", 0, {"! Syntax: VEDumpStatus [entity]\n"}, nullptr, nullptr},
        {"VESetTraceAccuracy 3 3",
         1,
         {"-> Entity traceline accuracy has been set to polygonal"},
         nullptr,
         [near] { EXPECT_EQ(near->GetTraceAccuracy(), QEL_TRACEACC_POLYGONS); }},
        {"VESetTraceAccuracy 3 0",
         1,
         {"-> Entity traceline detection has been disabled"},
         nullptr,
         [near] { EXPECT_EQ(near->GetTraceAccuracy(), QEL_TRACEACC_NONE); }},
        {"VESetTraceAccuracy 3 4",
         1,
         {"-> Invalid argument !", "   (0 = NONE; 1 = AABOX; 2 = OBOX; 3 = POLYGONS)"},
         [near] { near->SetTraceAccuracy(QEL_TRACEACC_OBOX); },
         [near] { EXPECT_EQ(near->GetTraceAccuracy(), QEL_TRACEACC_OBOX) << "unchanged"; }},
        {"VESetTraceAccuracy 9 1", 1, invalidNumber, nullptr, nullptr},
        {"VESetTraceAccuracy 3",
         0,
         {"! Syntax: VESetTraceAccuracy [entity] [accuracy (0-3)]\n"},
         nullptr,
         nullptr},
        {"VESetParam 2 entityKey=crate",
         1,
         {"-> Entity parameters have been set"},
         nullptr,
         [far] { EXPECT_STREQ(far->GetEntityKey(), "crate"); }},
        {"VESetParam 3", 0, {"! Syntax: VESetParam [entity] [parameterstring]\n"}, nullptr, nullptr},
        {"VESetParam -1 entityKey=x", 1, invalidNumber, nullptr, nullptr},
        {"VEKill 2",
         1,
         {"-> Entity has been removed"},
         nullptr,
         [far] { EXPECT_TRUE(far->IsRemoved()) << "freed later by the frame"; }},
        {"VEKill 4", 1, invalidNumber, nullptr, nullptr},
        // The world's container entity stays: it goes with the world.
        {"VEKill 1",
         1,
         {"-> The world's container entity cannot be removed !"},
         nullptr,
         [] { EXPECT_FALSE(Quelta::Game.GetContainerEntity()->IsRemoved()); }},
        {"VEKill two", 0, {"! Syntax: VEKill [entity]\n"}, nullptr, nullptr},
        {"VECreate", 0, {"! Syntax: VECreate [class] <model>\n"}, nullptr, nullptr},
        {"VECreate NoSuchClass_cl", 0, {"-> Entity could not be created !"}, nullptr, nullptr},
        {"VECreate QelBaseEntity_cl",
         1,
         {"-> Entity has been created"},
         nullptr,
         [] { EXPECT_EQ(QelBaseEntity_cl::ElementManagerGetUsedCount(), 4u); }},
    };
    RunCases(cases);
}

// Names and sizes of the loaded resources vary, so the checks look at the frame of the report and
// not at its figures.
TEST_F(ConsoleCommands, ResourceOverviewAndFullPurge)
{
    EXPECT_EQ(Execute("Resource"), 1);
    // Guards the fixed indexes and the access to the last two lines below.
    ASSERT_GE(m_Lines.size(), 6u);
    EXPECT_EQ(m_Lines[0], "Resource Manager Overview");
    EXPECT_EQ(m_Lines[2], std::string(57, '-'));
    // rfind with start position 0 can match at the beginning alone, so this tests for a prefix and
    // leaves the number behind it open.
    EXPECT_EQ(m_Lines[m_Lines.size() - 2].rfind("Overall resources : ", 0), 0u);
    EXPECT_EQ(m_Lines.back().rfind("Overall memory usage : ", 0), 0u);
    // A copy, because the next Execute clears m_Lines.
    const Lines overview = m_Lines;
    EXPECT_EQ(Execute("Resource nosuchmanager"), 1);
    EXPECT_EQ(m_Lines, overview) << "an unknown manager gets the overview";
    EXPECT_EQ(Execute("Resource textures"), 1);
    ASSERT_FALSE(m_Lines.empty());
    EXPECT_NE(m_Lines[0], "Resource Manager Overview") << "a known manager reports itself";

    // Purging comes last: it may free resources, and the two overviews above are equal only while
    // nothing has been freed between them.
    EXPECT_EQ(Execute("Purge"), 1);
    ASSERT_EQ(m_Lines.size(), 1u);
    EXPECT_EQ(m_Lines[0].rfind("Purged ", 0), 0u);
    // The number of purged resources depends on what was loaded, so the text on both sides of it
    // is checked separately.
    EXPECT_NE(m_Lines[0].find(" resources in all managers"), std::string::npos);
}

// The answers of "Sample" are not fixed in advance, so its checks compare the printed line with
// the returned value, and tell a refused command from a result of 0 by the warning it prints.
TEST_F(ConsoleCommands, HelpAndSample)
{
    EXPECT_EQ(Execute("help"), 1);
    // The exact length of the help text. A command that adds or drops a help line needs this
    // number changed too.
    ASSERT_EQ(m_Lines.size(), 55u);
    EXPECT_EQ(m_Lines[0], "Camera Actions");
    EXPECT_EQ(m_Lines.back(),
              "Scroll up and down in this console with the \"Page Up\", \"Page Down\" keys !");

    // Stored before the comparison, since either 0 or 1 is allowed and the printed line has to
    // name the same value.
    const int result = Execute("Sample 3 -o");
    ASSERT_TRUE(result == 0 || result == 1);
    EXPECT_EQ(m_Lines, Lines{"The result is " + std::to_string(result)});
    // Just the acceptance of the long flag is tested here: a result that is not negative and a
    // single printed line.
    EXPECT_GE(Execute("Sample 3 --only"), 0);
    EXPECT_EQ(m_Lines.size(), 1u) << "the long form of the flag";
    // The 0 alone could also be a valid answer, so the warning in the next check is what proves
    // the refusal.
    EXPECT_EQ(Execute("Sample x -o"), 0);
    EXPECT_EQ(m_Lines, Lines{"! The first parameter needs to be the entity number;\n"});
    EXPECT_EQ(Execute("Sample 3"), 0);
    EXPECT_EQ(m_Lines, Lines{"! At least one flag needs to be specified;\n"});
}
} // namespace
