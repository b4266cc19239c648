// Serves the console at any frame: the physics commands. They work on the physics objects of the
// engine's own physics module; an object of another module (a host's) is left alone with a warning.
#include <actions/queltaactions.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapitypedengineobject.hpp>

#include <queltaphysicsmodule/queltaphysicsobject.hpp>

namespace
{
// The engine physics object of a checked entity number, or null after the line that says why (an
// empty slot prints nothing).
QueltaPhysicsObject_cl* PhysicsObjectOf(VAction& action, int number)
{
    // CheckEntityNumber prints its own hint lines, so a refused number needs no further output
    // here. It also has to come before the cast to unsigned below, where a negative number such as
    // -1 would become a huge slot number.
    if (!CheckEntityNumber(action, number))
        return nullptr;
    // The slot can be empty, so the pointer is tested before the physics object is asked for.
    QelBaseEntity_cl* entity = EntityAt(unsigned(number));
    if (!entity)
        return nullptr;
    // An entity may exist without taking part in physics. That case gets a result line rather than
    // a warning.
    IQelPhysicsObject_cl* object = entity->GetPhysicsObject();
    if (!object)
    {
        OutputResultLine(action, "-> Entity has got no physics object !");
        return nullptr;
    }
    // The flag and accuracy setters of this file work on the concrete engine class, not on the
    // interface. The run-time cast yields null for an object of another class, where a static cast
    // would hand out a wrongly typed pointer.
    auto* own = dynamic_cast<QueltaPhysicsObject_cl*>(object);
    if (!own)
        action.PrintWarning("-> The entity's physics object belongs to another physics module !\n");
    // Null here means that the warning has been printed. Callers just skip their work on null and
    // add no message of their own.
    return own;
}

// Count >= 2 with two ints; the syntax warning otherwise.
bool ReadEntityAndValue(VAction& action, const VArgList& args, const char* syntax, int& number, int& value)
{
    // The count is tested first, so with fewer than two arguments neither IsInt is asked. The
    // entity number is argument 1 and the value is argument 2.
    if (args.GetArgCount() < 2 || !args.IsInt(1) || !args.IsInt(2))
    {
        // The text goes through "%s" so that nothing in it can be read as a format specifier. It
        // brings its own newline, unlike the texts given to OutputResultLine.
        action.PrintWarning("%s", syntax);
        return false;
    }
    // Both outputs are written on success alone; after a false return they still hold what the
    // caller put in. Neither value is range checked here: PhysicsObjectOf checks the number,
    // SetAccuracy or SetFlag the value.
    number = args.AsInt(1);
    value = args.AsInt(2);
    return true;
}

// The index is the value typed at the console, so the order here has to agree with the hint in
// SetAccuracy and with the kReports arrays of the two collision commands.
const QelCollisionAccuracy_e kAccuracies[4] = {QEL_COLACC_NONE, QEL_COLACC_AABOX, QEL_COLACC_OBOX,
                                               QEL_COLACC_POLYGONS};

// Sets the world (or object) accuracy from the console's 0 to 3 and reports it with the line of
// that value; another value changes nothing.
void SetAccuracy(VAction& action, QueltaPhysicsObject_cl& object, int value, bool world,
                 const char* const reports[4])
{
    // This test guards two array accesses below, kAccuracies[value] and reports[value], both of
    // which have four entries.
    if (value < 0 || value > 3)
    {
        OutputResultLine(action, "-> Invalid argument !");
        OutputResultLine(action, "   (0 = NONE; 1 = AABOX; 2 = OBOX; 3 = POLYGONS)");
        return;
    }
    // SetCollision takes all three settings at once, so the current ones are read first and a
    // single one is replaced. With world true and value 2, the world accuracy becomes
    // QEL_COLACC_OBOX while the object accuracy and the rotation behaviour go back as they were
    // read.
    QelCollisionAccuracy_e worldAccuracy, objectAccuracy;
    QelCollisionRotBehaviour_e rotation;
    object.GetCollision(worldAccuracy, objectAccuracy, rotation);
    if (world)
        worldAccuracy = kAccuracies[value];
    else
        objectAccuracy = kAccuracies[value];
    object.SetCollision(worldAccuracy, objectAccuracy, rotation);
    // The same index picks the report, so the line printed matches the accuracy just set.
    OutputResultLine(action, "%s", reports[value]);
}

// Sets or clears a physics flag for the status 1 or 0.
void SetFlag(VAction& action, QueltaPhysicsObject_cl& object, int status, int flag, const char* enabled,
             const char* disabled)
{
    // Values such as 2 or -1 are refused before the flags are read, so the object stays untouched.
    if (status != 0 && status != 1)
    {
        OutputResultLine(action, "-> Invalid argument !");
        return;
    }
    // The flags share one word, so it is read, changed in one place and written back whole. With
    // flags 3 and a flag of 4, status 1 gives 7; status 0 then takes 7 back to 3. Setting a flag
    // that is already set changes nothing, yet is still reported.
    const int flags = object.GetPhysFlags();
    object.SetPhysFlags(status ? flags | flag : flags & ~flag);
    OutputResultLine(action, "%s", status ? enabled : disabled);
}
} // namespace

// Fails (0) for missing or mistyped arguments. Once the arguments parse it returns 1, even when
// the entity or the value was refused and a message was all that happened. The entity is looked up
// before the value is checked, so with both wrong just the entity is reported.
int VActionPhysicsObjectCollision::Do(VArgList& args)
{
    int number = 0, value = 0;
    if (!ReadEntityAndValue(*this, args, "Syntax: VPSetObjectCollision [entity] [accuracy (0-3)]\n", number,
                            value))
        return 0;
    // One line per accuracy 0 to 3, in the order of kAccuracies; SetAccuracy indexes it without
    // knowing which command it serves.
    static const char* const kReports[4] = {
        "-> Entity object collision has been disabled",
        "-> Entity object collision has been set to axis aligned bounding box accuracy",
        "-> Entity object collision has been set to oriented bounding box accuracy",
        "-> Entity object collision has been set to polygon accuracy"};
    // The false selects the object accuracy; the world accuracy is kept.
    if (QueltaPhysicsObject_cl* object = PhysicsObjectOf(*this, number))
        SetAccuracy(*this, *object, value, false, kReports);
    return 1;
}

// The twin of VActionPhysicsObjectCollision::Do, with the same parsing and return values; it
// differs in its texts and in the accuracy it replaces.
int VActionPhysicsWorldCollision::Do(VArgList& args)
{
    int number = 0, value = 0;
    if (!ReadEntityAndValue(*this, args, "Syntax: VPSetWorldCollision [entity] [accuracy (0-3)]\n", number,
                            value))
        return 0;
    static const char* const kReports[4] = {
        "-> Entity world collision has been disabled",
        "-> Entity world collision has been set to axis aligned bounding box accuracy",
        "-> Entity world collision has been set to oriented bounding box accuracy",
        "-> Entity world collision has been set to polygon accuracy"};
    // The true selects the world accuracy, leaving the object accuracy as it is.
    if (QueltaPhysicsObject_cl* object = PhysicsObjectOf(*this, number))
        SetAccuracy(*this, *object, value, true, kReports);
    return 1;
}

// Status 1 sets the stair climbing bit and 0 clears it; the other physics flags survive because
// SetFlag rewrites one bit.
int VActionPhysicsClimbStairs::Do(VArgList& args)
{
    int number = 0, value = 0;
    if (!ReadEntityAndValue(*this, args, "Syntax: VPSetClimbStairs [entity] [status (0-1)]\n", number, value))
        return 0;
    if (QueltaPhysicsObject_cl* object = PhysicsObjectOf(*this, number))
        SetFlag(*this, *object, value, QueltaPhysicsObject_cl::PHYSFLAG_CLIMBSTAIRS,
                "-> Stair climbing has been enabled", "-> Stair climbing has been disabled");
    return 1;
}

// Works like VActionPhysicsClimbStairs::Do, on PHYSFLAG_PUSHES. A refused status or entity still
// returns 1.
int VActionPhysicsPushMovement::Do(VArgList& args)
{
    int number = 0, value = 0;
    if (!ReadEntityAndValue(*this, args, "Syntax: VPSetPushMovement [entity] [status (0-1)]\n", number,
                            value))
        return 0;
    if (QueltaPhysicsObject_cl* object = PhysicsObjectOf(*this, number))
        SetFlag(*this, *object, value, QueltaPhysicsObject_cl::PHYSFLAG_PUSHES,
                "-> Push movement has been enabled", "-> Push movement has been disabled");
    return 1;
}

// The class record that GetTypeId hands out for this action. The fields are positional, so name,
// factory and size must all belong to the same class: CreateObject allocates a
// VActionPhysicsClimbStairs, and the size is taken from that type.
VType VActionPhysicsClimbStairs::classVActionPhysicsClimbStairs = {"VActionPhysicsClimbStairs",
                                                                   &VActionPhysicsClimbStairs::CreateObject,
                                                                   int(sizeof(VActionPhysicsClimbStairs)),
                                                                   0xFFFF,
                                                                   &VAction::classVAction,
                                                                   &g_QueltaEngineModule,
                                                                   nullptr,
                                                                   0,
                                                                   {0, 0}};

// CreateObject is inherited from QelConsoleAction_cl, whose template argument makes it build this
// class.
VType VActionPhysicsObjectCollision::classVActionPhysicsObjectCollision = {
    "VActionPhysicsObjectCollision",
    &VActionPhysicsObjectCollision::CreateObject,
    int(sizeof(VActionPhysicsObjectCollision)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

// The base pointer names VAction's record directly: the template layer between the two classes has
// no record of its own.
VType VActionPhysicsPushMovement::classVActionPhysicsPushMovement = {
    "VActionPhysicsPushMovement",
    &VActionPhysicsPushMovement::CreateObject,
    int(sizeof(VActionPhysicsPushMovement)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

// When a command is added by copying a record, the name, factory and sizeof have to change
// together; the compiler accepts a mix of classes.
VType VActionPhysicsWorldCollision::classVActionPhysicsWorldCollision = {
    "VActionPhysicsWorldCollision",
    &VActionPhysicsWorldCollision::CreateObject,
    int(sizeof(VActionPhysicsWorldCollision)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};
