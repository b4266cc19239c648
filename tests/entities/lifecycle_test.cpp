// The entity's life: creation by class name with the hook order, numbers and their reuse, the core
// slot after initialisation, variables from text, models, components, animation, custom vertex
// deltas (with the mended faults), transform notification, Remove, Free and the weak reference.
#include "entitytest.hpp"
#include "kmobuild.hpp"
#include "modelfixtures.hpp"
#include "tempdir.hpp"

#include <engine/qelapianimation.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiskeletalanimationset.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoreshaders.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <string>
#include <vector>

using entitytest::EntityFixture;
using entitytest::MatrixNear;
using entitytest::VectorNear;

namespace
{
// Drives entities through their whole life on the core that the fixture starts, and compares the
// object's own state with the global Object... arrays, which are indexed by the entity's number. A
// recording entity class, registered under its name before the tests run, appends to one shared
// list from its hooks and its destructor, so that order can be checked as well as occurrence. The
// list outlives each test and must be emptied before a test's first entity is made. Models are
// built in memory or from a temporary folder. Refused or odd input is checked by its return value
// and by the captured messages.
std::vector<std::string> g_hooks;

// An entity class with three variables that records its hooks.
class Recorder_cl : public QelBaseEntity_cl
{
public:
    // Runs before the base class destructor, so "destroyed" is recorded while the base part of the
    // entity still exists.
    ~Recorder_cl() override { g_hooks.push_back("destroyed"); }

    LinkedList_cl<Variable*>* GetVarList() override
    {
        // Hands over this class's own static list pointer and builder. The inherited version would
        // describe the base class's variables and know nothing of a, b and c.
        return VarList_GetClassList(g_pVarList, &Recorder_cl_BuildVarList);
    }
    static void Recorder_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        // The base class's variables go into the list first, so that keys such as entityKey and
        // origin work on a recorder beside its own three.
        QelBaseEntity_cl_BuildVarList(list);
        // The offset ties the entry to a member of the object, so the type constant has to match
        // that member's C++ type: an int for QEL_VARTYPE_INT, a char pointer for
        // QEL_VARTYPE_STRING.
        VarList_Add(list, "a", "A", QEL_VARTYPE_INT, QEL_VAR_OFFSET(Recorder_cl, m_iA), "0", 0);
        VarList_Add(list, "b", "B", QEL_VARTYPE_STRING, QEL_VAR_OFFSET(Recorder_cl, m_szB), nullptr, 64);
        VarList_Add(list, "c", "C", QEL_VARTYPE_INT, QEL_VAR_OFFSET(Recorder_cl, m_iC), "0", 0);
    }
    static void Recorder_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
    {
        // Must name the same static pointer that GetVarList fills, or the list that was built
        // would not be the one torn down.
        VarList_DeInit(list, g_pVarList);
    }
    // The factory that registration stores. It returns the base type, which is why CreateRecorder
    // has to cast back.
    static VarManager_cl* Create() { return K_NEW Recorder_cl; }

    void InitFunction() override
    {
        // Number and key are recorded as they stand at this moment, which shows what creation has
        // done before the hook: an entity made with entityKey=crate in fresh tables gives "init #1
        // key crate". The Safe getter is used because appending a null char pointer to a
        // std::string is undefined.
        g_hooks.push_back("init #" + std::to_string(GetNumber()) + " key " + GetEntityKeySafe());
    }
    void DeInitFunction() override
    {
        g_hooks.push_back("deinit");
        // Remove only marks the other entity; it is not freed inside this hook. That lets a test
        // mark an entity while FreeRemovedEntities is already at work.
        if (m_pRemoveOnDeInit)
            m_pRemoveOnDeInit->Remove();
    }
    void ModelSetupFunction(QelModelInterface_cl* model) override
    {
        // Starts from a std::string because a literal and a char pointer cannot be added. For an
        // entity without a model file the name is empty, so the entry is "model setup " with its
        // trailing space.
        g_hooks.push_back(std::string("model setup ") + model->GetModelFileName());
    }

    int m_iA = 0;
    // Null until the variable b is set from text, so tests check the pointer before they compare
    // the string.
    char* m_szB = nullptr;
    int m_iC = 0;
    // Not owned, and null for no effect. The entity it names must still be alive when this one's
    // DeInitFunction runs.
    QelBaseEntity_cl* m_pRemoveOnDeInit = nullptr;
    // One list for the whole class, shared by GetVarList and the tear-down function.
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Recorder_cl::g_pVarList = nullptr;

// The constructor of this global registers the class during static initialisation, before a test
// can run. The string is the name that CreateRecorder passes to the game; a name that was not
// registered gives null and a warning, as NoSuchClass_cl does.
RegisterEntityClass g_RegisterRecorder("Recorder_cl", &Recorder_cl::Recorder_cl_BuildVarList,
                                       &Recorder_cl::Recorder_cl_DeInitVarList, &Recorder_cl::Create,
                                       "recorder", 0, "");

// Adds an empty hook list and a shortcut for making recorders to the started core.
class Lifecycle : public EntityFixture
{
protected:
    void SetUp() override
    {
        EntityFixture::SetUp();
        // Needed in each test: the fixture's TearDown frees the entities left over, and recorders
        // among them append "deinit" and "destroyed" after the previous test's last check.
        g_hooks.clear();
    }

    // Takes the variables before the model, the reverse of Create's order. The position is fixed
    // at (1, 2, 3), which the origin checks further down rely on.
    Recorder_cl* CreateRecorder(const char* variables = nullptr, const char* model = nullptr)
    {
        // The cast is unchecked and holds because the class name passed here is the one registered
        // with Recorder_cl's own factory. A null result stays null.
        return static_cast<Recorder_cl*>(Create(QelVector_cl(1, 2, 3), model, variables, "Recorder_cl"));
    }
};

// One expected slot value.
struct Row
{
    // Converts whatever number type the slot has to double, so that one table can hold them all.
    // Doubles hold 32-bit integers exactly, so 0xFFFFFFFF and 4000000000 compare without rounding.
    // Pointers do not convert and are checked apart from the table.
    template <class T>
    Row(const char* rowName, T value, double wanted) : name(rowName), actual(double(value)), expected(wanted)
    {
    }
    // Only borrowed; the rows pass string literals, which live long enough.
    const char* name;
    double actual;
    double expected;
};

// A model filled from memory and found by its name.
QelModelInterface_cl* MemoryModel(const char* name)
{
    // Returns a bare pointer, and the callers put it into a QelModelInterfacePtr at once. That
    // reference is kept for the test while entities look the model up by the same name.
    return K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
}

// Attaches a skeletal animation set of one-frame animations of these names (a leading '+' makes a
// modifier) to the model; the set, or null when it did not load.
QelSkeletalAnimationSet_cl* AttachSet(CoreModel* core, const char* fileName, std::vector<std::string> names)
{
    // Builds the file as a structure, turns it into bytes and loads those, so no file on disk is
    // needed. The order of the names matters to callers: the modifier test finds "basic" as
    // sequence 1 and "modifier" as sequence 2.
    kmobuild::KmoFile file;
    for (const std::string& name : names)
    {
        kmobuild::KmoAnimation anim;
        // For "+modifier" the flag is set and the stored name becomes "modifier"; "walk" is stored
        // as it is. An empty name is no problem, since index 0 of an empty std::string reads the
        // terminator.
        anim.modifier = name[0] == '+';
        anim.name = anim.modifier ? name.substr(1) : name;
        anim.frames.resize(1);
        file.animations.push_back(anim);
    }
    QelSkeletalAnimationSet_cl* set = qtest::LoadSkeletalSetFromBytes(fileName, kmobuild::WriteKmo(file));
    // The first test guards the second: a set that failed to load is never handed to the model.
    if (!set || !core->AddSkeletalAnimationSet(set))
        return nullptr;
    return set;
}
} // namespace

TEST_F(Lifecycle, CreationRunsTheStepsInOrderAndFreeTheHooksBeforeTheDestructor)
{
    // The key and a number are given together, so one string shows both that variables reach the
    // entity and that the key is there before InitFunction.
    Recorder_cl* entity = CreateRecorder("entityKey=crate,a=4");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->m_iA, 4);
    // The model interface is made before the number is taken; the key is set before InitFunction.
    EXPECT_EQ(g_hooks, (std::vector<std::string>{"model setup ", "init #1 key crate"}));
    EXPECT_EQ(entity->GetType(), QEL_OBJECT3D_TYPE_ENTITY);
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGet(1), entity);
    EXPECT_STREQ(entity->GetClassFullName(), "Recorder_cl");

    // Leaves out the creation hooks, so the next comparison sees only what Free causes.
    g_hooks.clear();
    // The pointer is dead after this call. The checks that follow read the hook list and the
    // entity table, not the object.
    entity->Free();
    EXPECT_EQ(g_hooks, (std::vector<std::string>{"deinit", "destroyed"}));
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGetSize(), 0u);

    // An unknown class is not fatal: the caller gets null, and the reason appears as a warning.
    EXPECT_EQ(Create(QelVector_cl(), nullptr, nullptr, "NoSuchClass_cl"), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Could not create entity of class NoSuchClass_cl"));
}

TEST_F(Lifecycle, TheBaseHooksRunOnceAndSwitchThemselvesOff)
{
    QelBaseEntity_cl* entity = Create();
    EXPECT_EQ(entity->GetThinkFunctionStatus(), 1);
    EXPECT_EQ(entity->GetPreThinkFunctionStatus(), 1);
    // The hooks are called by hand, since no frame runs here. Each base version has nothing to do
    // and sets its own OFF bit, so an entity that overrides neither need not be called again.
    entity->ThinkFunction();
    entity->PreThinkFunction();
    EXPECT_EQ(entity->GetThinkFunctionStatus(), 0);
    EXPECT_EQ(entity->GetPreThinkFunctionStatus(), 0);
    EXPECT_EQ(entity->GetStatusFlags(), QelBaseEntity_cl::STATUS_MATRIX_STAMPED |
                                            QelBaseEntity_cl::STATUS_THINK_OFF |
                                            QelBaseEntity_cl::STATUS_PRETHINK_OFF);
    entity->SetThinkFunctionStatus(1);
    // A status of 5 works like 1: a non-zero value clears the OFF bit and the number itself is not
    // kept in the flags.
    entity->SetPreThinkFunctionStatus(5);
    EXPECT_EQ(entity->GetStatusFlags(), QelBaseEntity_cl::STATUS_MATRIX_STAMPED);
}

TEST_F(Lifecycle, TheLowestFreeNumberIsTakenAndTheHighestFallsBack)
{
    // The tables are fresh in each test, so these four take the numbers 1 to 4. Freeing 2 makes it
    // the lowest free number, and the next entity gets it although 5 is free as well.
    QelBaseEntity_cl* e1 = Create();
    QelBaseEntity_cl* e2 = Create();
    QelBaseEntity_cl* e3 = Create();
    QelBaseEntity_cl* e4 = Create();
    EXPECT_EQ(e4->GetNumber(), 4u);
    e2->Free();
    QelBaseEntity_cl* again = Create();
    EXPECT_EQ(again->GetNumber(), 2u);
    e3->Free();
    // Freeing number 3 leaves the highest at 4, because the entity there still lives. Only the
    // loss of the top entity moves the mark, here from 4 down to 2, the next number in use.
    EXPECT_EQ(g_iHighestEntityNumber, 4u);
    e4->Free();
    EXPECT_EQ(g_iHighestEntityNumber, 2u) << "falls past the free slot 3";
    again->Free();
    e1->Free();
    EXPECT_EQ(g_iHighestEntityNumber, 0u);
}

TEST_F(Lifecycle, InitCoreStatusWritesTheSlotDefaults)
{
    // The position is unlike the default, so a slot that was not written would show up in the
    // ObjectPosition check.
    QelBaseEntity_cl* entity = Create(QelVector_cl(5, 6, 7));
    uint32_t n = entity->GetNumber();
    const QelCoreModelInstance& instance = ObjectModelInstance[n];
    // Read straight after creation, before a frame or a setter can change the slot. The collision
    // stamp is compared with the frame counter less one, a frame already past.
    const Row rows[] = {
        {"ObjectTranslucencyWriteToZBuffer", ObjectTranslucencyWriteToZBuffer[n], 1},
        {"ObjectAlwaysInForeground", ObjectAlwaysInForeground[n], 0},
        {"ObjectVisibleBitmask", ObjectVisibleBitmask[n], 0xFFFFFFFFu},
        {"ObjectExcludeFromVisTest", ObjectExcludeFromVisTest[n], 0},
        {"ObjectFarClipDistance", ObjectFarClipDistance[n], 0},
        {"ObjectAnimationLODDistance", ObjectAnimationLODDistance[n], 0},
        {"ObjectCacheState", ObjectCacheState[n], 0},
        {"ObjectScaleFactor", ObjectScaleFactor[n], 1.0},
        {"ObjectIsScaled", ObjectIsScaled[n], 0},
        {"ObjectVisBoxStamp", ObjectVisBoxStamp[n], 0},
        {"ObjectCacheability", ObjectCacheability[n], 0},
        {"ObjectCacheInvalid", ObjectCacheInvalid[n], 1},
        {"ObjectReceivesNoWorldShadows", ObjectReceivesNoWorldShadows[n], 1},
        {"ObjectPrimarySortingKey", ObjectPrimarySortingKey[n], 0},
        {"ObjectCastShadows", ObjectCastShadows[n], 0},
        {"ObjectCollisionStamp", ObjectCollisionStamp[n], double(g_FrameState.m_iFrameCounter - 1)},
        {"ObjectChangeStamp", ObjectChangeStamp[n], 4000000000.0},
        {"ObjectAnimChangeStamp", ObjectAnimChangeStamp[n], 4000000000.0},
        {"ObjectPositionStamp", ObjectPositionStamp[n], 4000000000.0},
        {"ObjectShaderPassFlags", ObjectShaderPassFlags[n], 0},
        {"ObjectVisAreaStamp", ObjectVisAreaStamp[n], 0},
        {"ObjectVisArea", ObjectVisArea[n], 0},
        {"ObjectExclusiveShadowLight", ObjectExclusiveShadowLight[n], 0},
        {"ObjectLODBias", ObjectLODBias[n], 0},
        {"ObjectLightInfluenceBitMask", ObjectLightInfluenceBitMask[n], 1},
        {"ambient colour", instance.m_AmbientColor.ToUInt(), 0},
        {"maximum shadow volume distance", instance.m_fMaxShadowVolumeDistance, 64000.0},
        {"model instance flags", instance.m_iFlags, 1},
    };
    // The name is streamed because all rows share this one check; without it a failure would not
    // tell which array was wrong.
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
    EXPECT_EQ(ObjectModelPtr[n], nullptr);
    EXPECT_EQ(ObjectAnimationStatus[n], nullptr);
    // A tolerance of zero asks for exact values: the position is stored, not calculated.
    EXPECT_TRUE(VectorNear(ObjectPosition[n], QelVector_cl(5, 6, 7), 0.0f));
    EXPECT_TRUE(MatrixNear(ObjectRotationMatrix[n], QelMatrix3x3_cl(), 0.0f));
    EXPECT_EQ(entity->GetStatusFlags(), QelBaseEntity_cl::STATUS_MATRIX_STAMPED);
    EXPECT_EQ(entity->GetObjectFlags(),
              uint32_t(QEL_OBJECTFLAG_POSITION_CHANGED | QEL_OBJECTFLAG_ORIENTATION_CHANGED |
                       QEL_OBJECTFLAG_NEW | QEL_OBJECTFLAG_USE_EULER_ANGLES));
    EXPECT_EQ(entity->GetLastHitTriangle(), -1);
    EXPECT_EQ(entity->GetBlockCoronaAccuracy(), QEL_TRACEACC_NONE);
    EXPECT_EQ(entity->GetTraceAccuracy(), QEL_TRACEACC_NONE);
    EXPECT_EQ(entity->GetObjectNoMatrixRenormalization(), 0);
    // Without a model file the entity has a model interface but no core model.
    EXPECT_EQ(entity->HasModel(), 0);
    // Stops the test here if the interface is null, since the next line reads through it.
    ASSERT_NE(entity->GetModelInterface(), nullptr);
    EXPECT_EQ(entity->GetModelInterface()->GetKind(), QelModelInterface_cl::KIND_NONE);
}

TEST_F(Lifecycle, VariablesComeFromCommaSeparatedPairsInTextOrder)
{
    Recorder_cl* entity = CreateRecorder();
    // The spaces around the second pair and the quotes around its value are not part of what is
    // stored: b becomes x,y and c is still found after it.
    EXPECT_EQ(entity->SetVariablesByString("a=1, b=\"x,y\" ,c=3", 0), 1);
    EXPECT_EQ(entity->m_iA, 1);
    ASSERT_NE(entity->m_szB, nullptr);
    EXPECT_STREQ(entity->m_szB, "x,y") << "a comma inside quotes stays in the value";
    EXPECT_EQ(entity->m_iC, 3);

    // An unknown key fails the result; the other pairs are still set, later pairs win.
    EXPECT_EQ(entity->SetVariablesByString("a=5,nosuch=1,c=7,a=6", 0), 0);
    EXPECT_EQ(entity->m_iA, 6);
    EXPECT_EQ(entity->m_iC, 7);
    // Empty keys or values are skipped without failing; null text is 0, empty text 1.
    EXPECT_EQ(entity->SetVariablesByString("=4,a=,,c=9", 0), 1);
    EXPECT_EQ(entity->m_iC, 9);
    EXPECT_EQ(entity->SetVariablesByString(nullptr, 0), 0);
    EXPECT_EQ(entity->SetVariablesByString("", 0), 1);

    // Special keys apply at once with applySpecial.
    EXPECT_EQ(entity->SetVariablesByString("origin=1/2/3", 0), 1);
    EXPECT_TRUE(VectorNear(entity->GetPosition(), QelVector_cl(1, 2, 3), 0.0f)) << "created there";
    // The value differs from the place of creation, so this call can tell a stored variable from
    // an applied one. It returns 1 and the entity does not move.
    EXPECT_EQ(entity->SetVariablesByString("origin=4/5/6", 0), 1);
    EXPECT_TRUE(VectorNear(entity->GetPosition(), QelVector_cl(1, 2, 3), 0.0f)) << "only the variable";
    EXPECT_EQ(entity->SetVariablesByString("origin=4/5/6,entityKey=box", 1), 1);
    EXPECT_TRUE(VectorNear(entity->GetPosition(), QelVector_cl(4, 5, 6), 0.0f));
    // Applying origin goes beyond the object: the core's position array for this number has to
    // follow as well.
    EXPECT_TRUE(VectorNear(ObjectPosition[entity->GetNumber()], QelVector_cl(4, 5, 6), 0.0f));
    EXPECT_STREQ(entity->GetEntityKey(), "box");

    // A copy, not a reference, because it is compared after the entity may have changed.
    QelMatrix3x3_cl before = entity->GetRotationMatrix();
    entity->SetVariablesByString("orientation=0/0/0", 1);
    EXPECT_TRUE(MatrixNear(entity->GetRotationMatrix(), before, 0.0f)) << "all zero angles change nothing";
    entity->SetVariablesByString("orientation=90/0/0", 1);
    QelMatrix3x3_cl turned;
    Quelta::Math.EulerToMatrix(90, 0, 0, turned);
    EXPECT_TRUE(MatrixNear(entity->GetRotationMatrix(), turned));
    entity->SetVariablesByString("scale=2/1/1", 1);
    EXPECT_EQ(entity->GetScaling().x, 2.0f);
    // The flag is 0 after creation, so a scale of 2 along one axis is enough to mark the whole
    // object as scaled.
    EXPECT_EQ(ObjectIsScaled[entity->GetNumber()], 1);
}

TEST_F(Lifecycle, AnExistingModelIsSharedAndSetUpOnlyForItsFirstEntity)
{
    qtest::TempDir folder;
    ASSERT_TRUE(folder.Write("models/Tree.k3o", qtest::TriangleModelFileText()));
    ASSERT_TRUE(Quelta::File.AddDataDirectory(folder.Path().c_str()));
    // The file is Tree.k3o, and the two requests differ from each other in slash, letter case and
    // extension. Both must come to the same model, or the second would load and set up a copy.
    Recorder_cl* first = CreateRecorder(nullptr, "models/Tree.K3O");
    Recorder_cl* second = CreateRecorder(nullptr, "models\\tree");
    EXPECT_EQ(first->GetModelInterface(), second->GetModelInterface());
    EXPECT_STREQ(first->GetModelInterface()->GetModelFileName(), "models\\Tree");
    int setups = 0;
    for (const std::string& hook : g_hooks)
        setups += hook.rfind("model setup", 0) == 0 ? 1 : 0;
    EXPECT_EQ(setups, 1);
    // Done while the folder object still exists, so the engine is not left with a search path to a
    // deleted directory.
    Quelta::File.RemoveDataDirectory(folder.Path().c_str());
}

TEST_F(Lifecycle, WorldGeometryModelsComeFromTheWorld)
{
    // One world primitive that belongs to entity model 3.
    for (int i = 0; i < WTC_ENTITYTABLE; ++i)
        WorldTableCounts[i] = 0;
    // The order counts: the counts are set first, then the values derived from them, then the
    // tables are allocated. Only after that can the entries of primitive 1 be written.
    WorldTableCounts[WTC_POLYGONS] = 1;
    RecomputeDerivedWorldCounts();
    ASSERT_TRUE(AllocateWorldTables());
    NumOfWorldPolys = 1;
    // The 3 is what links the primitive to the name WorldModel#<3> asked for below.
    PrimEntityRef[1] = 3;
    PrimBox[1] = {0, 0, 0, 4, 4, 4};
    // The world is asked for the model. The primitive has no surface and no geometry, so no model
    // can be built from it: the entity keeps no model, with warnings and no fatal error.
    m_Capture.Clear();
    Recorder_cl* entity = CreateRecorder(nullptr, "WorldModel#<3>");
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Creating Model WorldModel#<3> from World Data"))
        << m_Capture.Dump();
    EXPECT_EQ(entity->GetModelInterface(), nullptr);
    EXPECT_EQ(entity->HasModel(), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Entity model WorldModel#<3>")) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    m_Capture.Clear();
}

TEST_F(Lifecycle, ModelSetupFillsTheCoreSlotAndReleaseEmptiesIt)
{
    QelModelInterfacePtr model = MemoryModel("animated");
    CoreModel* core = model->GetModel();
    ASSERT_NE(core, nullptr);
    // The set is attached before an entity uses the model, so that the entity's setup finds "walk"
    // and can use it as its first pose.
    ASSERT_NE(AttachSet(core, "animated.kmo", {"walk"}), nullptr);
    CoreAnimSequence* walk = core->FindSkeletalAnim("walk");
    ASSERT_NE(walk, nullptr);
    // One surface with an effect: the entity gets a shader set.
    core->AllocateSurfaces(1);
    RefCountedPtr<QelCompiledEffect_cl> effect =
        K_NEW QelCompiledEffect_cl("fx", nullptr, 0, nullptr, nullptr, 0, 0);
    model->AssignEffectToSurface(0, effect);

    QelBaseEntity_cl* entity = Create(QelVector_cl(), "animated");
    uint32_t n = entity->GetNumber();
    EXPECT_EQ(entity->GetCoreModel(), core);
    EXPECT_EQ(entity->HasModel(), 1);
    ObjectAnimationStatus_t* status = ObjectAnimationStatus[n];
    ASSERT_NE(status, nullptr);
    // The new entity already has one component at full weight playing the model's only animation,
    // though no animation was started.
    EXPECT_EQ(status->m_iNumComponents, 1);
    EXPECT_EQ(status->components[0].pSkelAnim[0], walk);
    EXPECT_EQ(status->components[0].m_fWeighting, 1.0f);
    EXPECT_NE(ObjectSkeletalVertexCache[n], nullptr);
    ASSERT_NE(ObjectShaders[n], nullptr);
    EXPECT_EQ(ObjectShaders[n]->GetSurfaceEntry(0), effect.Get());

    // An empty name releases the model. All the slot's pointers must go with it, because the
    // arrays belong to the number and not to the entity.
    entity->SetModel("", nullptr);
    EXPECT_EQ(ObjectModelPtr[n], nullptr);
    EXPECT_EQ(ObjectAnimationStatus[n], nullptr);
    EXPECT_EQ(ObjectSkeletalVertexCache[n], nullptr);
    EXPECT_EQ(ObjectShaders[n], nullptr) << "the old model's shaders are not left for the next holder";

    // The model is set again so that Free meets a filled slot; after the release above it would
    // have nothing to clear.
    entity->SetModel("animated", nullptr);
    EXPECT_NE(ObjectAnimationStatus[n], nullptr);
    entity->Free();
    // The next holder of the number starts clean.
    QelBaseEntity_cl* next = Create();
    // Essential for the checks that follow: they read slot n, which says something about reuse
    // only if the new entity got that same number.
    ASSERT_EQ(next->GetNumber(), n);
    EXPECT_EQ(ObjectShaders[n], nullptr);
    EXPECT_EQ(ObjectAnimationStatus[n], nullptr);
    next->Free();
}

TEST_F(Lifecycle, ComponentsAreCreatedOnFirstUseWithClampedIndices)
{
    QelBaseEntity_cl* entity = Create();
    // The plain getter makes nothing and returns null, whereas SkeletalAnim creates the component
    // and returns a reference to it.
    EXPECT_EQ(entity->GetSkeletalAnimComponent(0), nullptr);
    QelAnimation_cl& skeletal = entity->SkeletalAnim(7);
    EXPECT_EQ(&skeletal, &entity->SkeletalAnim(3));
    EXPECT_EQ(skeletal.GetType(), QelAnimation_cl::TYPE_SKELETAL);
    EXPECT_EQ(skeletal.GetEntity(), entity);
    EXPECT_EQ(entity->MuscleAnim(-2).GetType(), QelAnimation_cl::TYPE_MUSCLE);
    // A negative index leads to the same component as index 3, so it is not raised to 0.
    EXPECT_EQ(&entity->MuscleAnim(-2), &entity->MuscleAnim(3));
    QelEventMaker_cl& maker = entity->Event(-1);
    // Event(-1) and Event(2) are the same maker, while slot 0 is still empty at the end of the
    // test. A negative index therefore lands at the upper end.
    EXPECT_EQ(&maker, &entity->Event(2));
    EXPECT_EQ(maker.GetOwner(), entity);
    EXPECT_EQ(maker.IsActive(), 0);
    EXPECT_EQ(entity->GetEventMaker(0), nullptr);
}

TEST_F(Lifecycle, AModifierWithoutABasicAnimationStopsTheSkeletalComponents)
{
    QelModelInterfacePtr model = MemoryModel("skeleton");
    QelSkeletalAnimationSet_cl* set = AttachSet(model->GetModel(), "skeleton.kmo", {"basic", "+modifier"});
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->GetAnimation("modifier")->IsModifier());
    // These numbers are what Start takes below: 1 plays the basic animation and 2 the modifier.
    ASSERT_NE(model->GetSequence(QEL_MODELANIM_SKELETAL, "basic", 1), nullptr);
    ASSERT_NE(model->GetSequence(QEL_MODELANIM_SKELETAL, "modifier", 2), nullptr);
    QelBaseEntity_cl* entity = Create(QelVector_cl(), "skeleton");
    // The key is set only so that the warning can be matched with the entity's name in it.
    entity->SetEntityKey("walker");
    ObjectAnimationStatus_t* status = ObjectAnimationStatus[entity->GetNumber()];
    // The record is fetched once and read after both calls of HandleAnimations, so the checks
    // depend on it being updated in place.
    ASSERT_NE(status, nullptr);

    // Start itself accepts a lone modifier. The refusal comes when the animations are handled,
    // which stops the component and falls back to a single one at full weight.
    ASSERT_TRUE(entity->SkeletalAnim(0).Start(2));
    EXPECT_TRUE(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_ANIMATING);
    entity->HandleAnimations(0.1f);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Playing a modifier without a basic animation is not "
                                                    "allowed (EntityKey 'walker')"));
    EXPECT_FALSE(entity->SkeletalAnim(0).IsPlaying());
    EXPECT_EQ(status->m_iNumComponents, 1) << "the rest pose component";
    EXPECT_EQ(status->components[0].m_fWeighting, 1.0f);

    m_Capture.Clear();
    // Now the basic animation runs in component 0 and the modifier in component 1, so both are
    // kept and the status holds two components without a warning.
    ASSERT_TRUE(entity->SkeletalAnim(0).Start(1));
    ASSERT_TRUE(entity->SkeletalAnim(1).Start(2));
    entity->SetObjectFlags(0);
    entity->HandleAnimations(0.1f);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0);
    EXPECT_EQ(status->m_iNumComponents, 2);
    EXPECT_TRUE(entity->SkeletalAnim(1).IsPlaying());
    // The pose changed: the transform is notified and stamped.
    EXPECT_TRUE(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_SKELETAL_CHANGED);
    EXPECT_EQ(ObjectChangeStamp[entity->GetNumber()], g_FrameState.m_iFrameCounter + 1);
}

TEST_F(Lifecycle, CustomVertexDeltasNeedAModelAndAStatusRecord)
{
    // The status record keeps this very pointer, as the m_pCustomDeltas check shows, so the array
    // has to live as long as the entity uses the deltas.
    QelObjectVertexDelta_t deltas[2] = {};
    QelBoundingBox_cl box(-1.5f, -2, 0, 2.7f, 2, 3);
    QelBaseEntity_cl* plain = Create(QelVector_cl(10, 0, 0));
    plain->SetEntityKey("plain");
    // Without a model each of the two calls warns once and changes nothing: no status flag is set
    // and no status record is made.
    plain->SetCustomMuscleAnim(deltas, 2, box, 0.5f);
    plain->SetCustomMuscleAnimWeighting(0.25f);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 2) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "SetCustomMuscleAnim: the entity has no model (EntityKey 'plain')"));
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "SetCustomMuscleAnimWeighting: the entity has no animation status"));
    EXPECT_EQ(plain->GetStatusFlags() & QelBaseEntity_cl::STATUS_VERTEXANIM_CHANGED, 0u);
    EXPECT_EQ(ObjectAnimationStatus[plain->GetNumber()], nullptr);

    QelModelInterfacePtr model = MemoryModel("face");
    QelBaseEntity_cl* face = Create(QelVector_cl(10, 0, 0), "face");
    uint32_t n = face->GetNumber();
    EXPECT_FALSE(face->HasCustomMuscleAnim());
    // A null array and a count of zero are both ignored without creating a record. The first valid
    // call creates it on demand.
    face->SetCustomMuscleAnim(nullptr, 2, box, 0.5f);
    face->SetCustomMuscleAnim(deltas, 0, box, 0.5f);
    EXPECT_EQ(ObjectAnimationStatus[n], nullptr) << "no deltas, nothing happens";
    face->SetCustomMuscleAnim(deltas, 2, box, 0.5f);
    ASSERT_NE(ObjectAnimationStatus[n], nullptr);
    EXPECT_TRUE(face->HasCustomMuscleAnim());
    EXPECT_EQ(ObjectAnimationStatus[n]->m_pCustomDeltas, deltas);
    EXPECT_EQ(ObjectAnimationStatus[n]->m_iCustomDeltaCount, 2);
    EXPECT_TRUE(face->GetStatusFlags() & QelBaseEntity_cl::STATUS_VERTEXANIM_CHANGED);
    // The box moves by the position and widens by 1, each bound truncated.
    const BBox_t& vis = ObjectVisBox[n];
    // With the entity at x = 10, the lower bound is 10 - 1.5 - 1 = 7.5, cut to 7, and the upper
    // one 10 + 2.7 + 1 = 13.7, cut to 13.
    EXPECT_EQ(vis.m_iMinX, 7);
    EXPECT_EQ(vis.m_iMinY, -3);
    EXPECT_EQ(vis.m_iMinZ, -1);
    EXPECT_EQ(vis.m_iMaxX, 13);
    EXPECT_EQ(vis.m_iMaxY, 3);
    EXPECT_EQ(vis.m_iMaxZ, 4);
    face->SetCustomMuscleAnimWeighting(0.75f);
    EXPECT_EQ(ObjectAnimationStatus[n]->m_fCustomDeltaWeight, 0.75f);
}

TEST_F(Lifecycle, MovingAnEntityStampsItsSlotAndCarriesAttachedObjects)
{
    QelBaseEntity_cl* entity = Create(QelVector_cl(0, 0, 0));
    uint32_t n = entity->GetNumber();
    QelObject3D_cl* child = K_NEW QelObject3D_cl;
    child->SetPosition(1, 0, 0);
    child->AttachToParent(entity);
    // This replaces all flags, so the Euler flag has to be given again; without it the later
    // SetOrientation would not reach the rotation matrix. The change flags from creation are
    // dropped.
    entity->SetObjectFlags(QEL_OBJECTFLAG_USE_EULER_ANGLES);
    // Creation leaves STATUS_MATRIX_STAMPED set. Clearing it makes the check below prove that the
    // move set it.
    entity->SetStatusFlags(0);

    // The child was attached one unit along x from the entity, so it goes to (1, 5, 0). No
    // separate notification is needed, unlike with a plain object as parent.
    entity->SetPosition(0, 5, 0);
    EXPECT_TRUE(VectorNear(child->GetPosition(), QelVector_cl(1, 5, 0)));
    EXPECT_EQ(ObjectPositionStamp[n], g_FrameState.m_iFrameCounter + 1);
    EXPECT_EQ(ObjectCollisionStamp[n], g_FrameState.m_iFrameCounter - 1);
    EXPECT_TRUE(VectorNear(ObjectPosition[n], QelVector_cl(0, 5, 0), 0.0f));
    EXPECT_TRUE(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_MATRIX_STAMPED);
    EXPECT_EQ(entity->IsCoreUpdateRequired(), 1);

    entity->SetOrientation(90, 0, 0);
    QelMatrix3x3_cl turned;
    Quelta::Math.EulerToMatrix(90, 0, 0, turned);
    EXPECT_TRUE(MatrixNear(ObjectRotationMatrix[n], turned));
    // The quarter turn swings the child's offset from (1, 0, 0) to (0, 1, 0), and the entity
    // stands at (0, 5, 0), hence (0, 6, 0).
    EXPECT_TRUE(VectorNear(child->GetPosition(), QelVector_cl(0, 6, 0)));

    // An entity that goes notifies first: the child detaches and lives on.
    entity->Free();
    EXPECT_EQ(child->GetParent(), nullptr);
    // The child is no entity, so the fixture's clean-up would not free it.
    delete child;
}

TEST_F(Lifecycle, RemoveMarksTheEntityAndTheFrameLoopFreesIt)
{
    Recorder_cl* entity = CreateRecorder();
    // The counted reference keeps the small target object alive. It holds no claim on the entity
    // itself, which is why the target can report null at the end.
    RefCountedPtr<VWeakRefTarget<QelBaseEntity_cl>> weak = entity->GetWeakReference();
    EXPECT_EQ(weak.Get(), entity->GetWeakReference());
    EXPECT_EQ(weak->Get(), entity);
    entity->Remove();
    EXPECT_TRUE(entity->IsRemoved());
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGet(entity->GetNumber()), entity) << "alive until freed";
    g_hooks.clear();
    // Returns how many entities were freed. The entity pointer must not be used from here on, only
    // the weak reference.
    EXPECT_EQ(Quelta::Game.FreeRemovedEntities(), 1);
    EXPECT_EQ(g_hooks, (std::vector<std::string>{"deinit", "destroyed"}));
    EXPECT_EQ(weak->Get(), nullptr) << "the target outlives the entity";
}

TEST_F(Lifecycle, AnEntityRemovedWhileTheRemovedAreFreedGoesInTheNextCall)
{
    EXPECT_EQ(Quelta::Game.FreeRemovedEntities(), 0) << "nothing marked";
    Recorder_cl* earlier = CreateRecorder();
    Recorder_cl* later = CreateRecorder();
    // The test depends on which of the two numbers is visited first, so their order is made sure
    // of before it goes on.
    ASSERT_LT(earlier->GetNumber(), later->GetNumber());
    later->m_pRemoveOnDeInit = earlier; // marked after the walk went past it
    later->Remove();
    // Only the later entity is counted. The earlier one is marked during the call but stays alive,
    // so it may still be read on the next line.
    EXPECT_EQ(Quelta::Game.FreeRemovedEntities(), 1);
    EXPECT_TRUE(earlier->IsRemoved());
    // Drops the hooks of the entity just freed, leaving only those of the second call to compare.
    g_hooks.clear();
    EXPECT_EQ(Quelta::Game.FreeRemovedEntities(), 1);
    EXPECT_EQ(g_hooks, (std::vector<std::string>{"deinit", "destroyed"}));
    EXPECT_EQ(Quelta::Game.FreeRemovedEntities(), 0);
}

TEST_F(Lifecycle, AnEntityWithoutNumberIsReportedWhenDeleted)
{
    // Made directly and not through the game, so it never receives a number or a place in the
    // entity table.
    QelBaseEntity_cl* entity = K_NEW QelBaseEntity_cl;
    EXPECT_FALSE(entity->IsListed());
    EXPECT_EQ(entity->HasModel(), 0);
    // Deleting it is allowed to finish; the missing number shows only as a captured assertion,
    // which is then cleared.
    delete entity;
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "GetNumber()>=0"));
    m_Capture.Clear();
}
