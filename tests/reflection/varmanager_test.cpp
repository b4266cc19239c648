// Reflected objects: the entity base's variables, inheritance order of the class lists, setting
// and reading by name, defaults, owned strings and the archive form.
#include <engine/qelapientityclass.hpp>
#include <engine/qelapivarmanager.hpp>

#include "messagecapture.hpp"

#include <kesto/kestomemory.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Two levels below the entity base; the second redeclares "origin".
class Soldier_cl : public BaseEntity_cl
{
public:
    // Officer_cl doesn't override this pair, so both classes read and write the one static pointer
    // declared in Soldier_cl.
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override
    {
        // The class's own static pointer and builder go in together. The builder runs when there
        // is no list yet, and later calls return the list already built.
        return VarList_GetClassList(g_pVarList, &Soldier_cl_BuildVarList);
    }
    static void Soldier_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        // The base builder runs first on the same list, so inherited variables keep their
        // positions (0 to 4) in front of the ones added here. Moving this call down would change
        // every index and the result of a lookup by name.
        BaseEntity_cl_BuildVarList(list);
        // The entry holds the member's offset, so one list serves all objects of the class. The
        // default is text, "100", and setDefaults turns it into the integer 100.
        VarList_Add(list, "health", "Health", QEL_VARTYPE_INT, QEL_VAR_OFFSET(Soldier_cl, m_iHealth), "100",
                    0);
        VarList_Add(list, "speed", "Speed", QEL_VARTYPE_FLOAT, QEL_VAR_OFFSET(Soldier_cl, m_fSpeed), "2.5",
                    0);
    }
    // Works on this class's static pointer and leaves it null, which makes the next GetVarList
    // build a new list.
    static void Soldier_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }

    int m_iHealth = 0;
    float m_fSpeed = 0.0f;
    // Static, so this is shared by all Soldier_cl objects and, through inheritance, by Officer_cl
    // objects too.
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    // Officer_cl declares a pointer of the same name that hides this one. Without it, both classes
    // would share one list, and whichever was built first would decide the variables of both.
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Soldier_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* Soldier_cl::g_pVarList = nullptr;

class Officer_cl : public Soldier_cl
{
public:
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &Officer_cl_BuildVarList);
    }
    static void Officer_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        Soldier_cl_BuildVarList(list);
        // For an enum the last argument carries a pointer to the comma-separated labels, cast to
        // an integer. The stored value is the label's position from zero: lieutenant 0, captain 1,
        // major 2. The string is a literal, so the pointer stays valid as long as the program
        // runs.
        VarList_Add(list, "rank", "Rank", QEL_VARTYPE_ENUM, QEL_VAR_OFFSET(Officer_cl, m_iRank), "major",
                    reinterpret_cast<intptr_t>("lieutenant,captain,major"));
        // Differs from the inherited "origin" only in case and points at another member. It is
        // appended as a ninth entry and replaces nothing, so the list then holds both.
        VarList_Add(list, "ORIGIN", "Redeclared", QEL_VARTYPE_INTVECTOR,
                    QEL_VAR_OFFSET(Officer_cl, m_iOwnOrigin), nullptr, 0);
    }
    static void Officer_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }

    int m_iRank = 0;
    int m_iOwnOrigin[3] = {};
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Officer_cl::g_pVarList = nullptr;

// Collects names in list order, which lets a test compare the whole inheritance order in one
// expression.
std::vector<std::string> Names(VarManager_cl& object)
{
    std::vector<std::string> names;
    for (int i = 0; i < object.getNumVariables(); ++i)
        names.push_back(object.getVariableByIndex(i)->name);
    return names;
}

std::string Get(VarManager_cl& object, const char* name)
{
    // The buffer has the engine's own text size, since getVariable receives no length and writes
    // the value as text into it.
    char out[QEL_VARIABLE_TEXT_BUFFER];
    // A failed lookup gives a marker text, so a test can tell an unknown variable from one whose
    // value is the empty string.
    if (!object.getVariable(name, out))
        return "<none>";
    return out;
}
} // namespace

TEST(BaseEntity, DeclaresTheFiveEntityVariables)
{
    BaseEntity_cl entity;
    // An assertion that stops the test, because the loop below dereferences five entries without
    // checking for null.
    ASSERT_EQ(Names(entity),
              (std::vector<std::string>{"origin", "orientation", "scale", "entityKey", "modelFile"}));
    const struct
    {
        int type;
        const char* description;
        const char* defaultValue;
        intptr_t extra;
    } expected[] = {{QEL_VARTYPE_FLOATVECTOR, "Origin", nullptr, 0},
                    {QEL_VARTYPE_FLOATVECTOR, "Orientation", nullptr, 0},
                    {QEL_VARTYPE_FLOATVECTOR, "Scale", "1/1/1", 0},
                    {QEL_VARTYPE_STRING, "Entity key", nullptr, 32},
                    {QEL_VARTYPE_MODELFILE, "Model file name", nullptr, 0}};
    for (int i = 0; i < 5; ++i)
    {
        Variable* variable = entity.getVariableByIndex(i);
        EXPECT_EQ(variable->type, expected[i].type);
        EXPECT_STREQ(variable->description, expected[i].description);
        EXPECT_STREQ(variable->defaultValue, expected[i].defaultValue);
        EXPECT_EQ(variable->extra, expected[i].extra);
    }
    // An index one past the end and a negative index both give null instead of reading outside the
    // list.
    EXPECT_EQ(entity.getVariableByIndex(5), nullptr);
    EXPECT_EQ(entity.getVariableByIndex(-1), nullptr);
    // The root class declares no variables, so counting them on a plain VarManager_cl gives zero.
    VarManager_cl root;
    EXPECT_EQ(root.getNumVariables(), 0);
}

TEST(BaseEntity, SettingByNameFollowsTheTypeRules)
{
    BaseEntity_cl entity;
    // Gives the scale its declared default "1/1/1", the starting point for the partial change that
    // follows.
    entity.setDefaults();
    EXPECT_EQ(Get(entity, "scale"), "1.000/1.000/1.000");
    EXPECT_TRUE(entity.setVariable("scale", "2"));
    EXPECT_EQ(Get(entity, "scale"), "2.000/1.000/1.000") << "only the first component changes";
    EXPECT_TRUE(entity.setVariable("scale", "1/2/3"));
    EXPECT_EQ(entity.m_vScale, VVertex3f(1, 2, 3));

    // Names are matched without regard to case: "ORIGIN" sets the member that is read back below
    // as "origin".
    EXPECT_TRUE(entity.setVariable("ORIGIN", "1.5/2/-3"));
    EXPECT_EQ(Get(entity, "origin"), "1.500/2.000/-3.000");
    EXPECT_EQ(entity.m_vOrigin, VVertex3f(1.5f, 2, -3));

    EXPECT_TRUE(entity.setVariable("entitykey", "door_01"));
    EXPECT_STREQ(entity.m_szEntityKey, "door_01");
    // An empty text is stored as a null pointer, not as an empty heap string. Reading it back
    // still succeeds and gives "", so the lookup result differs from that of an unknown name.
    EXPECT_TRUE(entity.setVariable("entityKey", ""));
    EXPECT_EQ(entity.m_szEntityKey, nullptr);
    EXPECT_EQ(Get(entity, "entityKey"), "");

    // "health" belongs to Soldier_cl, so a plain entity refuses it. A null name is refused in the
    // same way.
    EXPECT_FALSE(entity.setVariable("health", "5"));
    EXPECT_FALSE(entity.setVariable(nullptr, "5"));
    EXPECT_EQ(Get(entity, "nothing"), "<none>");

    EXPECT_TRUE(entity.setVariable("modelFile", "Models\\crate.k3o"));
    // Frees the strings the entity owns and nulls the pointers, so the variable can be set again
    // and the destructor has no stale pointer to free.
    entity.FreeOwnedData();
    EXPECT_EQ(entity.m_szModelFile, nullptr);
    EXPECT_TRUE(entity.setVariable("modelFile", "kept until the destructor frees it"));
}

TEST(VarManager, ListsHoldInheritedVariablesFirst)
{
    Officer_cl officer;
    EXPECT_EQ(Names(officer), (std::vector<std::string>{"origin", "orientation", "scale", "entityKey",
                                                        "modelFile", "health", "speed", "rank", "ORIGIN"}));
    Soldier_cl soldier;
    // Five entity variables plus health and speed. Building the officer's list first must not add
    // rank to this one.
    EXPECT_EQ(soldier.getNumVariables(), 7);
    EXPECT_NE(soldier.GetVarList(), officer.GetVarList()) << "each class has its own list";

    officer.setDefaults();
    EXPECT_EQ(officer.m_iHealth, 100);
    EXPECT_FLOAT_EQ(officer.m_fSpeed, 2.5f);
    EXPECT_EQ(Get(officer, "rank"), "major");
    // Both the name and the label match without regard to case. "CAPTAIN" is the second label, so
    // the member becomes 1.
    EXPECT_TRUE(officer.setVariable("Rank", "CAPTAIN"));
    EXPECT_EQ(officer.m_iRank, 1);

    // A redeclared name is found at the inherited position first.
    EXPECT_TRUE(officer.setVariable("origin", "4/5/6"));
    // The search stops at position 0, the entity's vector, and never gets to "ORIGIN" at position
    // 8. The officer's own array therefore keeps its zeros.
    EXPECT_EQ(officer.m_vOrigin, VVertex3f(4, 5, 6));
    EXPECT_EQ(officer.m_iOwnOrigin[0], 0);

    // The assigned list is only stored and returned.
    LinkedList_cl<Variable*>* assigned = officer.GetVarList();
    EXPECT_EQ(officer.SetAssignedVarList(assigned), assigned);
    EXPECT_EQ(soldier.GetAssignedVarList(), assigned) << "Officer_cl shares Soldier_cl's assigned pointer";
    // The pointer is static and outlives this test, so it is put back to null for whatever runs
    // next.
    officer.SetAssignedVarList(nullptr);
}

TEST(VarManager, DeInitFreesTheClassListAndTheNextUseRebuildsIt)
{
    Soldier_cl soldier;
    LinkedList_cl<Variable*>* first = soldier.GetVarList();
    ASSERT_NE(first, nullptr);
    // The list argument may be null here: the class's static pointer is what gets freed and
    // cleared.
    Soldier_cl::Soldier_cl_DeInitVarList(nullptr);
    EXPECT_EQ(Soldier_cl::g_pVarList, nullptr);
    EXPECT_EQ(soldier.getNumVariables(), 7);
}

TEST(VarManager, LoadingFromAnArchiveRestoresTheClassIdAndResetsEveryVariable)
{
    // The archive needs the engine module's classes registered here to create objects from their
    // stored types.
    VTypeManager types;
    ASSERT_TRUE(types.RegisterModule(&g_QueltaEngineModule));
    VMemoryOutStream out;
    {
        BaseEntity_cl entity;
        entity.m_iClassID = 5;
        // Values that differ from the defaults, so that the checks after loading can tell a reset
        // variable from a restored one.
        entity.setVariable("scale", "2/2/2");
        entity.setVariable("origin", "7/8/9");
        entity.setVariable("entityKey", "saved");
        VarManager_cl root;
        root.m_iClassID = 3;
        VArchive archive(&out, &types);
        // The casts select the archive's operator for typed objects, which stores the type along
        // with the object. Reading must follow the same order, entity first and root second.
        archive << static_cast<const VTypedObject*>(&entity) << static_cast<const VTypedObject*>(&root);
        archive.Close();
    }
    VMemoryInStream in(out.GetData(), out.GetSize(), false);
    VArchive archive(&in, &types);
    BaseEntity_cl* entity = nullptr;
    VarManager_cl* root = nullptr;
    archive >> entity >> root;
    EXPECT_FALSE(archive.HasFailed()) << archive.GetError();
    ASSERT_NE(entity, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(entity->GetTypeId(), &BaseEntity_cl::classBaseEntity_cl);
    EXPECT_EQ(entity->m_iClassID, 5);
    // The saved scale was 2/2/2, but only the class id is in the archive. Loading applies the
    // defaults, so 1/1/1 comes back.
    EXPECT_EQ(entity->m_vScale, VVertex3f(1, 1, 1));
    EXPECT_EQ(entity->m_vOrigin, VVertex3f(0, 0, 0));
    EXPECT_EQ(entity->m_szEntityKey, nullptr);
    EXPECT_EQ(root->GetTypeId(), &VarManager_cl::classVarManager_cl);
    EXPECT_EQ(root->m_iClassID, 3);
    // Reading created both objects on the heap and the test owns them. They go before the module
    // that holds their classes is unregistered.
    delete entity;
    delete root;
    types.UnregisterModule(&g_QueltaEngineModule);
}

// Loading into an object that holds heap strings frees them before the defaults go in.
TEST(VarManager, LoadingFreesTheStringsTheObjectHeld)
{
    VMemoryOutStream out;
    {
        VArchive archive(&out, nullptr);
        archive << int(4); // the class id, all the archive form holds
        archive.Close();
    }
    BaseEntity_cl entity;
    // Counted after the entity exists and before it holds strings, so the difference is exactly
    // the two strings.
    const size_t blocksBefore = KestoGetLiveBlockCount();
    entity.setVariable("entityKey", "held");
    entity.setVariable("modelFile", "held.model");
    ASSERT_EQ(KestoGetLiveBlockCount(), blocksBefore + 2);

    VMemoryInStream in(out.GetData(), out.GetSize(), false);
    VArchive archive(&in, nullptr);
    // Called directly, because the stream holds a bare integer with no type information in front
    // of it. That is also why neither archive needs a type manager.
    entity.Serialize(archive);
    EXPECT_FALSE(archive.HasFailed()) << archive.GetError();
    EXPECT_EQ(entity.m_iClassID, 4);
    EXPECT_EQ(entity.m_szEntityKey, nullptr);
    EXPECT_EQ(entity.m_szModelFile, nullptr);
    EXPECT_EQ(KestoGetLiveBlockCount(), blocksBefore) << "the two strings are freed, not dropped";
}

TEST(VarManager, ClassRecords)
{
    EXPECT_STREQ(VarManager_cl::classVarManager_cl.m_lpszClassName, "VarManager_cl");
    EXPECT_EQ(VarManager_cl::classVarManager_cl.m_wFlags, 1u);
    EXPECT_EQ(VarManager_cl::classVarManager_cl.m_pBaseClass,
              &QelTypedEngineObject_cl::classQelTypedEngineObject_cl);
    EXPECT_EQ(BaseEntity_cl::classBaseEntity_cl.m_pBaseClass, &VarManager_cl::classVarManager_cl);
    EXPECT_EQ(BaseEntity_cl::classBaseEntity_cl.m_nObjectSize, int(sizeof(BaseEntity_cl)));
    EXPECT_EQ(BaseEntity_cl::classBaseEntity_cl.m_pModule, &g_QueltaEngineModule);
    // Creates an object from the class record alone. The caller owns it and deletes it through the
    // base pointer.
    VTypedObject* created = BaseEntity_cl::classBaseEntity_cl.CreateObject();
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsOfType(&VarManager_cl::classVarManager_cl));
    delete created;
}

TEST(VarManager, LiveObjectsAreListed)
{
    // Walks the live list from its head and counts afresh on each call, so it shows the list as it
    // is at that moment.
    auto count = []
    {
        int n = 0;
        for (VarManager_cl* object = VarManager_cl::GetFirstLiveObject(); object;
             object = object->GetNextLiveObject())
            ++n;
        return n;
    };
    // Tests compare against this number rather than zero, as other objects may be alive already.
    int before = count();
    auto* a = new BaseEntity_cl;
    {
        Officer_cl b;
        auto* c = new VarManager_cl;
        EXPECT_EQ(count(), before + 3);
        // The newest object is at the head of the list.
        EXPECT_EQ(VarManager_cl::GetFirstLiveObject(), c);
        delete a; // from the middle of the list
        EXPECT_EQ(count(), before + 2);
        delete c;
    }
    // Leaving the block destroyed the officer, whose destructor took it off the list just as the
    // two deletes did for the others.
    EXPECT_EQ(count(), before);
}
