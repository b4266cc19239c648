// Serves the console at any frame: the entity commands. Entity numbers run from 1 to the number of
// live entities; a slot in that range may be empty.
#include <actions/queltaactions.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapicollisiontoolkit.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitypedengineobject.hpp>

#include <queltaphysicsmodule/queltaphysicsobject.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Implements the console commands that list, inspect, create, change and remove entities, report
// on a model and launch a moving light. The commands that take an entity number pass it through
// CheckEntityNumber, which prints its own hint, then fetch the entity with EntityAt and still test
// for null because the slot may be empty. Table rows and the status box are put together in a
// string by AppendColumn and AppendNumber, so that the columns line up, and are sent out line by
// line. The VType records at the end tie each command class to its creator function and to the
// engine module.
unsigned int LiveEntityCount()
{
    return QelBaseEntity_cl::ElementManagerGetUsedCount();
}
} // namespace

// The entity in the slot of a number of the valid range, or null.
QelBaseEntity_cl* EntityAt(unsigned int number)
{
    // The bound here is the size of the element table, not the number of live entities, so this is
    // the looser of the two checks: it only keeps the table access in range. Number 0 passes it as
    // well; the callers in this file start at 1.
    return number < QelBaseEntity_cl::ElementManagerGetSize() ? QelBaseEntity_cl::ElementTableAt(number)
                                                              : nullptr;
}

// 1 for a number from 1 to the number of live entities; otherwise the hint and 0.
int CheckEntityNumber(VAction& action, int number)
{
    // Read once, so that the test and the hint below speak of the same count.
    const unsigned int count = LiveEntityCount();
    // With 5 live entities, 1 to 5 pass while 0 and 6 get the hint. The first half is what turns 0
    // away, since the unsigned comparison alone would accept it.
    if (number >= 1 && unsigned(number) <= count)
        return 1;
    OutputResultLine(action, "-> Invalid entity number !");
    OutputResultLine(action, "   (Try a number from 1 to %i)", int(count));
    return 0;
}

namespace
{

// Appends text as a column of exactly width characters. A longer text is cut: with dots >= 0 its
// first width - dots characters and dots '.', with dots < 0 |dots| '.' and its last characters.
void AppendColumn(std::string& line, const char* text, int width, int dots, bool alignRight)
{
    // Null is treated like an empty text, so callers can hand over a missing name or key without a
    // test of their own.
    const int length = text ? int(std::strlen(text)) : 0;
    if (length == 0)
    {
        // Even an empty column takes its full width, otherwise everything to the right of it would
        // move left.
        line.append(size_t(width), ' ');
        return;
    }
    if (length > width)
    {
        // The number of dots is limited to the width, so width - cut cannot go below zero. A
        // negative value would turn into a huge count in the size_t conversions below.
        const int cut = std::min(dots < 0 ? -dots : dots, width);
        if (dots >= 0)
        {
            // With width 19 and dots 3, a class name of 24 characters becomes its first 16
            // characters and "...".
            line.append(text, size_t(width - cut));
            line.append(size_t(cut), '.');
        }
        else
        {
            // With width 21 and dots -3, a path of 25 characters becomes "..." and its last 18,
            // copied from index 7. This keeps the end of a path, where the file name stands.
            line.append(size_t(cut), '.');
            line.append(text + (length - (width - cut)), size_t(width - cut));
        }
        // The cut text already fills the column exactly, so the padding below must not run.
        return;
    }
    // From here on length is at most width, so the padding is never negative; a text that fits
    // exactly gets none. The spaces go in front of the text or behind it, depending on the
    // alignment.
    if (alignRight)
        line.append(size_t(width - length), ' ');
    line.append(text);
    if (!alignRight)
        line.append(size_t(width - length), ' ');
}

// Formats one number and hands it to AppendColumn with 0 dots, so a number wider than its column
// loses its last characters without a mark: -12345.67 in a width of 8 becomes -12345.6. The format
// must take exactly one double.
void AppendNumber(std::string& line, const char* format, double value, int width, bool alignRight)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    AppendColumn(line, text, width, 0, alignRight);
}

// The main camera's position; the origin without a camera.
QelVector_cl GetCameraPosition()
{
    const QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    return camera ? camera->GetPosition() : QelVector_cl(0.0f, 0.0f, 0.0f);
}

// Straight-line distance, measured from the origin when there is no main camera. VEDumpNearest
// sorts by it and the table prints it, so both use the same measure.
float DistanceToCamera(const QelBaseEntity_cl& entity)
{
    return (entity.GetPosition() - GetCameraPosition()).GetLength();
}

// The name of the entity's class in the entity-class list; an entity the list did not create (its
// class id 0) gives the name of its run-time class record.
const char* ClassName(const QelBaseEntity_cl& entity)
{
    // A class id whose lookup gives no name also falls through to the run-time class record.
    if (entity.m_iClassID != 0)
        if (const char* name = Quelta::Game.GetClassNameFromID(entity.m_iClassID))
            return name;
    const VType* type = entity.GetTypeId();
    // The empty text for a missing record makes AppendColumn print a blank column.
    return type ? type->m_lpszClassName : "";
}

// The model file name, null for an entity without a model (its model has no file name).
const char* ModelName(const QelBaseEntity_cl& entity)
{
    const QelModelInterface_cl* model = entity.GetModelInterface();
    const char* name = model ? model->GetModelFileName() : nullptr;
    // A missing model, a null name and an empty name all become null, so callers have a single
    // case to test. A non-null result also proves that the entity has a model interface, which
    // PrintEntityStatus relies on.
    return name && *name ? name : nullptr;
}

// The spacing is set by hand to the widths used in PrintEntityTableRow (19, 21, 21 and 9), so a
// change of one needs the same change in the other.
void PrintEntityTableHeader(VAction& action)
{
    OutputResultLine(
        action, " Nr   | Class               | Model                 | Key                   | Distance");
    OutputResultLine(
        action, "------+---------------------+-----------------------+-----------------------+-----------");
}

void PrintEntityTableRow(VAction& action, unsigned int number, const QelBaseEntity_cl& entity)
{
    char start[32];
    // The space flag keeps a place for the sign, so 12 gives "#  12 | ". Numbers of up to three
    // digits keep the columns aligned.
    std::snprintf(start, sizeof(start), "#% 4i | ", int(number));
    std::string line = start;
    AppendColumn(line, ClassName(entity), 19, 3, false);
    line += " | ";
    const char* model = ModelName(entity);
    // Negative dots cut the front of a long path and keep the file name. The class and the key are
    // cut at the end instead.
    AppendColumn(line, model ? model : " ", 21, -3, false);
    line += " | ";
    AppendColumn(line, entity.GetEntityKey(), 21, 3, false);
    line += " | ";
    AppendNumber(line, "%.2f", double(DistanceToCamera(entity)), 9, true);
    // The line is passed as an argument and not as the format, because a percent sign in a name or
    // key would otherwise be read as a format directive.
    OutputResultLine(action, "%s", line.c_str());
}

// Three numbers of 8 characters and two separators of 3 give 30 characters, the inner width of one
// half of the status box.
void AppendVector(std::string& line, const QelVector_cl& v)
{
    AppendNumber(line, "%.2f", double(v.x), 8, true);
    line += " / ";
    AppendNumber(line, "%.2f", double(v.y), 8, true);
    line += " / ";
    AppendNumber(line, "%.2f", double(v.z), 8, true);
}

// Each name is padded to 10 characters, the inner width of the TraceAcc column, because the caller
// appends it without AppendColumn. A new name has to keep that length.
const char* TraceAccuracyName(QelTraceAccuracy_e accuracy)
{
    switch (accuracy)
    {
    case QEL_TRACEACC_NONE: return "   NONE   ";
    case QEL_TRACEACC_AABOX: return "  AABOX   ";
    case QEL_TRACEACC_OBOX: return "   OBOX   ";
    case QEL_TRACEACC_POLYGONS: return " POLYGON  ";
    }
    // Reached only by a value outside the four cases; the column then stays empty.
    return "";
}

} // namespace

// Prints the box row by row, reusing one string for the rows with variable content. It stands
// outside the unnamed namespace because VActionHelperTraceEntity prints the same box for the
// entity it hits. The borders are fixed texts, so the column widths below have to add up to them.
void PrintEntityStatus(VAction& action, unsigned int number, const QelBaseEntity_cl& entity)
{
    OutputResultLine(action, "+----------------------+");
    // Shows the entity's number next to the count of live entities, which is the upper limit that
    // CheckEntityNumber accepts.
    OutputResultLine(action, "| Entity #% 4i / #% 4i |", int(number), int(LiveEntityCount()));
    OutputResultLine(action, "+- class --------------+---------+- key --------------------------+");
    std::string line = "| ";
    AppendColumn(line, ClassName(entity), 30, 3, false);
    line += " | ";
    AppendColumn(line, entity.GetEntityKey(), 30, 3, false);
    line += " |";
    OutputResultLine(action, "%s", line.c_str());

    OutputResultLine(action, "+- model ------------------------+- owner ------------------------+");
    line = "| ";
    const char* modelName = ModelName(entity);
    // The left half is made of 25 characters for the name, 2 for " #" and 3 for the model number,
    // 30 in all. A null name gives 25 blanks.
    AppendColumn(line, modelName, 25, -3, false);
    line += " #";
    // The model interface is used without a test of its own, since a non-null name was read from
    // that interface.
    if (modelName)
        AppendNumber(line, "%.0f", double(entity.GetModelInterface()->GetNumber()), 3, false);
    else
        AppendColumn(line, nullptr, 3, 0, false);
    line += " | ";
    if (const QelBaseEntity_cl* owner = entity.GetOwner())
    {
        char text[32];
        // The number with its four trailing spaces takes 9 characters for up to three digits.
        // Together with the 21 of the owner's class name that fills the 30 of the right half.
        std::snprintf(text, sizeof(text), "#% 4i    ", int(owner->GetNumber()));
        AppendColumn(line, text, 9, 0, true);
        AppendColumn(line, ClassName(*owner), 21, 3, false);
    }
    else
        AppendColumn(line, "             -//-             ", 30, 0, false);
    line += " |";
    OutputResultLine(action, "%s", line.c_str());

    OutputResultLine(action, "+- position ---------------------+- orientation ------------------+");
    line = "| ";
    AppendVector(line, entity.GetPosition());
    line += " | ";
    AppendVector(line, entity.GetOrientation());
    line += " |";
    OutputResultLine(action, "%s", line.c_str());

    // This row has four columns of different widths instead of two halves, which is why it has its
    // own borders above and below.
    OutputResultLine(action, "+- Scale --+- Think --+- TraceAcc -+- ALOD Distance ---+");
    line = "| ";
    char scale[96];
    const VVertex3f& scaling = entity.GetScaling();
    std::snprintf(scale, sizeof(scale), "%.2f,%.2f,%.2f", double(scaling.x), double(scaling.y),
                  double(scaling.z));
    AppendColumn(line, scale, 7, 0, true);
    line += " | ";
    // Both texts are 8 characters long, so the mark for an active think function does not move the
    // columns after it.
    line += entity.GetThinkFunctionStatus() ? "    X   " : "        ";
    line += " | ";
    line += TraceAccuracyName(entity.GetTraceAccuracy());
    line += " | ";
    AppendNumber(line, "%.0f", double(entity.GetAnimationLODDistance()), 7, true);
    // The 11 blanks complete the last column: one from the separator, 7 for the distance and these
    // 11 make the 19 characters between its borders.
    line += "           |";
    OutputResultLine(action, "%s", line.c_str());
    OutputResultLine(action, "+---------+-----------+----------+------------+-------------------+");
}

// Creates an entity of the named class at the camera position, or at the origin without a camera.
// Unlike the commands that take an entity number, it also returns 0 when the arguments were fine
// but the creation failed.
int VActionEntitiesCreate::Do(VArgList& args)
{
    // The type is tested before the text is read, and an empty class name is refused like a
    // missing one.
    if (!args.IsString(1) || !*args.AsString(1))
    {
        PrintWarning("Syntax: VECreate [class] <model>\n");
        return 0;
    }
    // The model is optional; without a second argument a null pointer is passed on.
    const char* model = args.GetArgCount() >= 2 ? args.AsString(2) : nullptr;
    // The result is only tested against null. The command keeps no pointer to the new entity.
    if (!Quelta::Game.CreateEntity(args.AsString(1), GetCameraPosition(), nullptr, model, nullptr))
    {
        OutputResultLine(*this, "-> Entity could not be created !");
        return 0;
    }
    OutputResultLine(*this, "-> Entity has been created");
    return 1;
}

// Prints one row for each occupied slot. Empty slots are left out without renumbering, so the
// printed numbers can have gaps and remain the ones that the other commands expect.
int VActionEntitiesDumpAll::Do(VArgList& args)
{
    (void)args;
    PrintEntityTableHeader(*this);
    const unsigned int count = LiveEntityCount();
    for (unsigned int number = 1; number <= count; ++number)
        if (const QelBaseEntity_cl* entity = EntityAt(number))
            PrintEntityTableRow(*this, number, *entity);
    return 1;
}

// Collects distance and number of the entities first, sorts them, and prints the first rows only
// afterwards, because the nearest ones are not known before all have been measured.
int VActionEntitiesDumpNearest::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VEDumpNearest [amount]\n");
        return 0;
    }
    // The distance comes first in the pair because pairs are compared by their first member; at
    // equal distance the lower entity number wins.
    std::vector<std::pair<float, unsigned int>> nearest;
    const unsigned int count = LiveEntityCount();
    for (unsigned int number = 1; number <= count; ++number)
        if (const QelBaseEntity_cl* entity = EntityAt(number))
            nearest.emplace_back(DistanceToCamera(*entity), number);
    std::sort(nearest.begin(), nearest.end());
    PrintEntityTableHeader(*this);
    // A negative amount is raised to 0 and prints the header alone. Without this, -1 would become
    // a huge size_t in the loop and every row would be printed.
    const int amount = std::max(args.AsInt(1), 0);
    // The list size also limits the loop, so asking for 10 with 4 entities prints 4 rows. EntityAt
    // is used here without a null test because only occupied slots were collected and this method
    // removes no entity.
    for (size_t i = 0; i < nearest.size() && i < size_t(amount); ++i)
        PrintEntityTableRow(*this, nearest[i].second, *EntityAt(nearest[i].second));
    return 1;
}

// Returns 0 only for a wrong syntax. A number out of range has already been answered by the hint,
// and an empty slot prints nothing; both return 1.
int VActionEntitiesDumpStatus::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VEDumpStatus [entity]\n");
        return 0;
    }
    // Kept signed until the check has passed, so a negative input is refused before the conversion
    // to unsigned.
    const int number = args.AsInt(1);
    if (CheckEntityNumber(*this, number))
        if (const QelBaseEntity_cl* entity = EntityAt(unsigned(number)))
            PrintEntityStatus(*this, unsigned(number), *entity);
    return 1;
}

// Removes a single entity by its number, with one exception for the container entity. The test
// against it has to come before Remove, as nothing here could bring it back.
int VActionEntitiesKill::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VEKill [entity]\n");
        return 0;
    }
    const int number = args.AsInt(1);
    if (CheckEntityNumber(*this, number))
        if (QelBaseEntity_cl* entity = EntityAt(unsigned(number)))
        {
            // The container entity holds the world's objects and goes with the world only.
            if (entity == Quelta::Game.GetContainerEntity())
            {
                OutputResultLine(*this, "-> The world's container entity cannot be removed !");
                // Returns 1 although nothing was removed: the command was understood and has given
                // its answer.
                return 1;
            }
            // The pointer must not be used after this call, so the report below names no details
            // of the entity.
            entity->Remove();
            OutputResultLine(*this, "-> Entity has been removed");
        }
    return 1;
}

int VActionEntitiesSetParam::Do(VArgList& args)
{
    // The count is tested first, which makes sure that the second argument exists when it is read
    // further down. Its type is not tested; only the entity number must be an integer.
    if (args.GetArgCount() < 2 || !args.IsInt(1))
    {
        PrintWarning("Syntax: VESetParam [entity] [parameterstring]\n");
        return 0;
    }
    const int number = args.AsInt(1);
    // The hint has been printed by the check, so the command ends here as handled and not as a
    // syntax error.
    if (!CheckEntityNumber(*this, number))
        return 1;
    if (QelBaseEntity_cl* entity = EntityAt(unsigned(number)))
        entity->SetVariablesByString(args.AsString(2), 1);
    OutputResultLine(*this, "-> Entity parameters have been set");
    return 1;
}

// Checks in a fixed order: syntax, entity number, slot, accuracy. If both the entity number and
// the accuracy are out of range, only the entity number is reported.
int VActionEntitiesSetTraceAccuracy::Do(VArgList& args)
{
    if (args.GetArgCount() < 2 || !args.IsInt(1) || !args.IsInt(2))
    {
        PrintWarning("Syntax: VESetTraceAccuracy [entity] [accuracy (0-3)]\n");
        return 0;
    }
    const int number = args.AsInt(1);
    if (!CheckEntityNumber(*this, number))
        return 1;
    QelBaseEntity_cl* entity = EntityAt(unsigned(number));
    // An empty slot ends the command without any output.
    if (!entity)
        return 1;
    // Translates the console's 0 to 3 into the enumerators, so the command does not depend on
    // their numeric values. kReports runs parallel to it: 2 picks QEL_TRACEACC_OBOX here and the
    // oriented bounding box text there. A further level needs an entry in both, a wider range test
    // and a new hint.
    static const QelTraceAccuracy_e kAccuracies[] = {QEL_TRACEACC_NONE, QEL_TRACEACC_AABOX, QEL_TRACEACC_OBOX,
                                                     QEL_TRACEACC_POLYGONS};
    static const char* const kReports[] = {
        "-> Entity traceline detection has been disabled",
        "-> Entity traceline accuracy has been set to axis aligned bounding box",
        "-> Entity traceline accuracy has been set to oriented bounding box",
        "-> Entity traceline accuracy has been set to polygonal"};
    const int accuracy = args.AsInt(2);
    // Has to stand before the two table accesses below, as the number comes straight from the
    // console. A refused value leaves the entity unchanged.
    if (accuracy < 0 || accuracy > 3)
    {
        OutputResultLine(*this, "-> Invalid argument !");
        OutputResultLine(*this, "   (0 = NONE; 1 = AABOX; 2 = OBOX; 3 = POLYGONS)");
        return 1;
    }
    entity->SetTraceAccuracy(kAccuracies[accuracy]);
    OutputResultLine(*this, "%s", kReports[accuracy]);
    return 1;
}

// Models are numbered 1, 2, ... in the order of the used slots of the model resources.
int VActionEntitiesModelInfo::Do(VArgList& args)
{
    if (!args.IsInt(1))
    {
        PrintWarning("Syntax: VEModelInfo [model]\n");
        return 0;
    }
    const int number = args.AsInt(1);
    // The number of used slots, which is the highest model number; the table itself may be larger
    // and have gaps.
    const int count = int(QelModelInterface_cl::ElementManagerGetUsedCount());
    if (number < 1 || number > count)
    {
        OutputResultLine(*this, "-> Invalid model number !");
        OutputResultLine(*this, "   (Try a number from 1 to %i)", count);
        return 1;
    }
    const QelModelInterface_cl* model = nullptr;
    // Walks the whole table and counts only used slots. If slots 0 and 2 are used and slot 1 is
    // empty, model number 2 is the one in slot 2. The loop ends as soon as a model is set.
    for (unsigned int i = 0, found = 0; i < QelModelInterface_cl::ElementManagerGetSize() && !model; ++i)
        if (QelModelInterface_cl* candidate = QelModelInterface_cl::ElementManagerGet(i))
            if (int(++found) == number)
                model = candidate;
    if (!model)
        return 1;
    // Room for the surface names; the 100 passed to GetSurfaceNameList has to match this size.
    // Only the value returned by that call is printed.
    const char* surfaces[100];
    // A null name is replaced by an empty text, since passing null for %s is undefined.
    OutputResultLine(*this, "-> Filename:  %s", model->GetModelFileName() ? model->GetModelFileName() : "");
    OutputResultLine(*this, "   Polygons:  %i", model->GetNumOfPolygons());
    OutputResultLine(*this, "   Vertices:  %i", model->GetNumOfVertices());
    OutputResultLine(*this, "   Skeletal:  %i sequences", model->GetNumOfSequences(QEL_MODELANIM_SKELETAL));
    OutputResultLine(*this, "   Muscle:    %i sequences", model->GetNumOfSequences(QEL_MODELANIM_MUSCLE));
    OutputResultLine(*this, "   Surfaces:  %i", model->GetSurfaceNameList(surfaces, 100));
    return 1;
}

// A point light of the intensity as radius, carried by a helper entity that the physics module moves
// from the camera along its direction at the speed.
int VActionEntitiesSpawnLight::Do(VArgList& args)
{
    if (args.GetArgCount() < 2 || !args.IsFloat(1) || !args.IsFloat(2))
    {
        PrintWarning("Syntax: VESpawnLight [intensity] [speed]\n");
        return 0;
    }
    const float intensity = args.AsFloat(1);
    const float speed = args.AsFloat(2);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too. Infinity would pass it and needs the finite test. The speed may be zero or negative,
    // and a negative one reverses the direction of flight.
    if (!(intensity > 0.0f) || !std::isfinite(intensity) || !std::isfinite(speed))
    {
        OutputResultLine(*this, "-> Invalid argument !");
        OutputResultLine(*this, "   (intensity above 0; speed in units per second)");
        return 1;
    }
    QelVector_cl position, direction;
    // Fills both values even without a camera; the light then starts at the origin and flies along
    // the positive x axis.
    GetCameraRay(position, direction);
    // The class is looked up by this text, so renaming the helper entity class means changing it
    // here as well.
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelActionHelperEntity_cl", position);
    if (!entity)
        return 1;
    QelVector_cl offset(0.0f, 0.0f, 0.0f);
    // The entity must exist before the light, which receives it in its constructor. No pointer to
    // the light is kept, and nothing in this method frees it.
    K_NEW QelLightSource_cl(QEL_LIGHT_POINT, intensity, entity, offset, 1, nullptr);
    // The physics object of another module (a host's) is not the engine's own: it only carries.
    if (auto* object = dynamic_cast<QueltaPhysicsObject_cl*>(entity->CreatePhysicsObject(false)))
    {
        object->SetPhysFlags(0);
        // Direction times speed gives the velocity: along (1, 0, 0) a speed of 200 becomes (200,
        // 0, 0).
        object->SetCustomVelocity(direction * speed);
        object->SetCollision(QEL_COLACC_POLYGONS, QEL_COLACC_NONE, QelCollisionRotBehaviour_e(0));
    }
    // Also printed when the cast above gave null, because the light exists in that case too and
    // only the velocity has not been set.
    OutputResultLine(*this, "-> Lightsource has been spawned");
    return 1;
}

// The values are listed by position and so have to follow the member order of VType. They are
// constants and addresses only, so no other static object has to be constructed before this
// record.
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

// The name text repeats the class name by hand and has to be changed together with it; the creator
// and the size follow the class by themselves.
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

// The size comes from sizeof, so a member added to the command class needs no edit here.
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

// Describes the command only. The helper entity that it spawns has a creator of its own,
// CreateActionHelperEntityInstance.
VType VActionEntitiesSpawnLight::classVActionEntitiesSpawnLight = {"VActionEntitiesSpawnLight",
                                                                   &VActionEntitiesSpawnLight::CreateObject,
                                                                   int(sizeof(VActionEntitiesSpawnLight)),
                                                                   0xFFFF,
                                                                   &VAction::classVAction,
                                                                   &g_QueltaEngineModule,
                                                                   nullptr,
                                                                   0,
                                                                   {0, 0}};
