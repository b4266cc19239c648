// Serves the console at any frame: the helper commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapicollisiontoolkit.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapitypedengineobject.hpp>

#include <kesto/vfilehelper.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

namespace
{
// How far the trace commands look along the camera direction.
constexpr int kTraceLength = 5000;

// Gives the kind of a world primitive as a text that starts with a space, because
// VActionHelperTraceWorld puts it directly behind "is a". The index is used for two tables without
// a range test, so it must be a valid primitive number.
const char* PrimitiveKindName(uint32_t primitive)
{
    const int type = PrimType[primitive];
    if (type >= PRIMTYPE_FIRST_PATCH && type <= PRIMTYPE_LAST_PATCH)
        return " patch";
    // This test has no upper end. Patches have been sorted out before it, so they cannot be taken
    // for a heightfield wherever their range lies.
    if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
        return " heightfield";
    // What is left is told apart by the list kind and not by the type: a fan is a single polygon,
    // the rest are triangle lists.
    return PrimListKind[primitive] == PRIMLIST_FAN ? " polygon" : " triangle list";
}
} // namespace

// Gives the start and direction shared by both trace commands and VESpawnLight. The defaults are
// written first, so both outputs are set without a camera too: the origin, looking along the
// positive x axis.
void GetCameraRay(QelVector_cl& position, QelVector_cl& direction)
{
    position = QelVector_cl(0.0f, 0.0f, 0.0f);
    direction = QelVector_cl(1.0f, 0.0f, 0.0f);
    if (const QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera())
    {
        const QelMatrix3x3_cl& rotation = camera->GetRotation();
        position = camera->GetPosition();
        // Elements 0, 3 and 6 are the components of the viewing direction. An identity rotation
        // gives (1, 0, 0), the same as the default above.
        direction = QelVector_cl(rotation[0], rotation[3], rotation[6]);
    }
}

// The world is loaded once the current frame has been rendered.
int VActionHelperLoadWorld::Do(VArgList& args)
{
    if (!args.IsString(1) || !*args.AsString(1))
    {
        PrintWarning("Syntax: VHLoadWorld [world]\n");
        return 0;
    }
    // A world file that is not there would end the game at the load: it is not asked for.
    char path[KESTO_MAX_PATH] = {};
    // Builds the file name with the k3d extension. If that fails, path is not used: the test below
    // stops before the file lookup, and the message shows the typed name instead.
    const bool named = VFileHelper::AddExtension(path, args.AsString(1), "k3d");
    if (!named || !Quelta::File.Exists(path))
    {
        // The precision limits the printed name to 200 characters, however long the input was.
        OutputResultLine(*this, "-> World file '%.200s' not found !", named ? path : args.AsString(1));
        return 0;
    }
    // Receives the name as typed, without the added extension; path only served the existence
    // test.
    Quelta::LoadWorldFromEntityCode(args.AsString(1));
    return 1;
}

// Adds a directory, in spite of the "Set" in the class name; the console syntax says
// VHAddDataDirectory as well. It returns 0 both for a wrong syntax and when the directory is not
// accepted.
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

int VActionHelperDumpEngineVersion::Do(VArgList& args)
{
    (void)args;
    // Filled by reference in the next call; the zeros give defined values to print if it leaves
    // them untouched.
    short version[4] = {0, 0, 0, 0};
    Quelta::Renderer.GetDynLightFileVersion(version[0], version[1], version[2], version[3]);
    OutputResultLine(*this, "  Quelta Version: %s", Quelta::GetVersion());
    // The shorts are promoted to int when passed as variable arguments, which is what %d expects.
    OutputResultLine(*this, "Dynlight Version: %d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    return 1;
}

// The nearest entity on the line (entities only, every trace bit), with its status box.
int VActionHelperTraceEntity::Do(VArgList& args)
{
    (void)args;
    QelVector_cl start, direction;
    GetCameraRay(start, direction);
    // The direction is scaled by the trace length, so a camera at the origin looking along x
    // traces to (5000, 0, 0).
    const QelVector_cl end = start + direction * float(kTraceLength);
    QelTraceLineInfo_t result;
    const int free =
        Quelta::CollisionToolkit.TraceLine(start, end, 0, 0xFFFFFFFFul, nullptr, nullptr, &result);
    // The result is read only when the line was not free. A hit without an entity is answered like
    // no hit at all.
    QelBaseEntity_cl* entity = free ? nullptr : result.m_pHitEntity;
    if (!entity)
    {
        OutputResultLine(*this, "-> No traceable entity found within %i units in this direction !",
                         kTraceLength);
        return 1;
    }
    OutputResultLine(*this, "-> Entity #%i found %.2f units in front of you", int(entity->GetNumber()),
                     double(result.m_fDistance));
    // Prints the same box as VEDumpStatus, so the number found here can be used directly with the
    // other entity commands.
    PrintEntityStatus(*this, entity->GetNumber(), *entity);
    return 1;
}

// The nearest visible world primitive on the line, sky excluded, found through every candidate.
int VActionHelperTraceWorld::Do(VArgList& args)
{
    (void)args;
    QelVector_cl start, direction;
    GetCameraRay(start, direction);
    const QelVector_cl end = start + direction * float(kTraceLength);
    float fraction = 0.0f;
    // Returns the primitive number and writes the position of the hit to fraction, as a share of
    // the line from start to end. A result of 0 stands for no hit.
    const uint32_t primitive = TraceNearestWorldPrimitive(
        start, end, TRACEFLAG_SKIP_SKY | TRACEFLAG_INCLUDE_NONCOLLIDABLE, fraction);
    if (primitive == 0)
    {
        OutputResultLine(*this, "-> No traceable world geometry found within %i units in this direction !",
                         kTraceLength);
        return 1;
    }
    OutputResultLine(*this, "-> Primitive #%i found %.2f units in front of you", int(primitive),
                     double(fraction * (end - start).GetLength()));
    OutputResultLine(*this, "   The primitive is a%s", PrimitiveKindName(primitive));
    return 1;
}

// Lets the engine create the command from its class record, with VAction as the base.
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

// The text is the class name and not the command as typed in the console, which is
// VHAddDataDirectory.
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
