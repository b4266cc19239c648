// The entity loader: the "key=value" splitter, the text list, and the two passes over a small set of
// definitions with their progress reports.
#include <engine/Quelta.hpp>

#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>

#include "startedcore.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Feeds small entity definitions to the loader and checks what comes out against one shared trace.
// Define() queues a class name with its texts in the pending list, CreateAllLoadedEntities() turns
// that list into entities, and InitAllLoadedEntities() then calls their InitFunctions. Crate_cl
// adds a trace line when it is initialized, LoaderApp one for a class request or a status report,
// so comparing the vector checks the order as well as the content. The trace is global: a test
// clears it before the pass it wants to look at.
std::vector<std::string> g_Trace;

// A minimal entity with one variable of its own. It needs the static variable list, its builder
// and the registration below before a definition can create it by name and fill it from text.
class Crate_cl : public QelBaseEntity_cl
{
public:
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &Crate_cl_BuildVarList);
    }
    static void Crate_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        // The base class's variables go in first; without this call the list would hold x alone.
        QelBaseEntity_cl_BuildVarList(list);
        // Binds the name "x" to m_iX by its offset, which is how a text such as "x=1" ends up in
        // the member.
        VarList_Add(list, "x", "", QEL_VARTYPE_INT, QEL_VAR_OFFSET(Crate_cl, m_iX), "0", 0);
    }
    static void Crate_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }
    static VarManager_cl* Create() { return K_NEW Crate_cl; }
    void InitFunction() override
    {
        // The line is written before the kill below, so the trace shows the killer's own init
        // first. An entity without a key leaves "init " with nothing behind it.
        g_Trace.push_back("init " + std::string(GetEntityKeySafe()));
        if (m_pFreeOnInit)
        {
            // Runs while InitAllLoadedEntities() is still walking its list, which is the situation
            // the last test is after. Clearing the pointer keeps a second init from freeing the
            // same entity again.
            m_pFreeOnInit->Free();
            m_pFreeOnInit = nullptr;
        }
    }
    int m_iX = 0;
    QelBaseEntity_cl* m_pFreeOnInit = nullptr; // frees another entity from its InitFunction
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Crate_cl::g_pVarList = nullptr;
// Registers the class during static initialization, before a test can run. Definitions must use
// the registered name "LoaderCrate_cl", not the C++ name.
RegisterEntityClass g_RegisterCrate("LoaderCrate_cl", &Crate_cl::Crate_cl_BuildVarList,
                                    &Crate_cl::Crate_cl_DeInitVarList, &Crate_cl::Create, "loader test", 0,
                                    "");

// The application records the load status and the classes it is asked for.
class LoaderApp : public QueltaApp_cl
{
public:
    void OnLoadWorldStatus(int status, float percentage, const char* text) override
    {
        // One decimal turns the percentage into text that can be compared exactly, and a null text
        // is shown as "-" because passing null to %s is undefined.
        char line[96];
        std::snprintf(line, sizeof(line), "%d %.1f %s", status, double(percentage), text ? text : "-");
        g_Trace.push_back(line);
    }
    QelBaseEntity_cl* OnCreateEntity(const char* className) override
    {
        // Traced before the base class tries to create the entity, so a class that cannot be
        // created leaves its line too.
        g_Trace.push_back(std::string("create ") + className);
        return QueltaApp_cl::OnCreateEntity(className);
    }
};

class Loader : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        StartedCoreTest::SetUp();
        m_spApp = K_NEW LoaderApp();
        Quelta::SetApplication(m_spApp);
        g_Trace.clear();
        m_Capture.Clear();
    }
    void TearDown() override
    {
        // Both lists are emptied before the entities are freed, so that neither still refers to
        // one of them. The application is unset before the last reference held here is dropped.
        g_EntityDefinitionList.Reset();
        g_LoadedEntityList.Reset();
        Quelta::Game.FreeAllEntities();
        Quelta::SetApplication(nullptr);
        m_spApp = nullptr;
        StartedCoreTest::TearDown();
    }
    static void Define(const char* className, std::initializer_list<const char*> texts)
    {
        // A definition takes one entry for the class, one for each text and one for the end: two
        // texts make 4 entries, none makes 2.
        AddPendingEntityClass(className);
        for (const char* text : texts)
            AddPendingEntityVariable(text);
        EndPendingEntity();
    }

    RefCountedPtr<LoaderApp> m_spApp;
};

TEST(Splitter, KeyValueCases)
{
    // The first equals sign outside quotes splits the text. Blanks vanish from the whole key but
    // only from the ends of the value, and quotes are dropped while protecting what they enclose.
    const struct
    {
        const char* input;
        const char* key;
        const char* value;
    } cases[] = {
        {"my key = some value", "mykey", "some value"},
        {"name=\"a=b, c\"", "name", "a=b, c"},
        {"\" k \"=v", "k", "v"},
        {"flag", "flag", ""},
        {"=5", "", "5"},
        {"a=b=c", "a", "b=c"},
        {"tab\tkey=\tv\t", "tab\tkey", "\tv\t"}, // only blanks count as white space
        {"  spaced  =  out  ", "spaced", "out"},
        {"", "", ""},
        {"\"unterminated=x", "unterminated=x", ""},
    };
    for (const auto& c : cases)
    {
        // Neither part can be longer than the input, so its length plus a terminator is enough.
        // The '#' filling makes a forgotten terminator show up in the comparison.
        std::vector<char> key(std::strlen(c.input) + 1, '#'), value(std::strlen(c.input) + 1, '#');
        SplitKeyValueAssignment(c.input, key.data(), value.data());
        EXPECT_STREQ(key.data(), c.key) << c.input;
        EXPECT_STREQ(value.data(), c.value) << c.input;
    }
    qtest::MessageCapture capture;
    char key[4] = "k", value[4] = "v";
    // The buffers start with text in them, so the empty results prove that a null input still
    // writes both outputs.
    SplitKeyValueAssignment(nullptr, key, value);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "input"));
    EXPECT_STREQ(key, "");
    EXPECT_STREQ(value, "");
}

TEST(ArgList, GrowthKeepsTheTexts)
{
    QelArgList_cl list;
    EXPECT_STREQ(list.AsString(0), "");
    EXPECT_EQ(list.GetArgPtr(0), nullptr);
    // Fills the list to exactly its capacity of 2048; the next entry doubles it.
    for (int i = 0; i < 2048; ++i)
        ASSERT_TRUE(list.Add(std::to_string(i).c_str()));
    EXPECT_EQ(list.GetArgCapacity(), 2048);
    ASSERT_TRUE(list.Add(nullptr)); // the 2049th entry
    EXPECT_EQ(list.GetArgCapacity(), 4096);
    EXPECT_EQ(list.AsString(2048), nullptr) << "a null entry stays null";
    EXPECT_STREQ(list.AsString(1234), "1234");
    EXPECT_STREQ(list.AsString(-1), "");
    EXPECT_STREQ(list.AsString(list.GetArgCount()), "");
    EXPECT_EQ(list.GetArgPtr(list.GetArgCount()), nullptr);
    EXPECT_EQ(*list.GetArgPtr(7), list.AsString(7));

    // A pool of 8192 bytes that cannot take a 10-character text grows to 11 plus twice its size.
    QelArgList_cl pool;
    // With its terminator this text takes 8181 of 8192 bytes and leaves 11, just what the second
    // text needs with its own. The pool grows even so, to 11 + 2 * 8192 = 16395.
    EXPECT_TRUE(pool.Add(std::string(8180, 'a').c_str()));
    EXPECT_EQ(pool.GetPoolSize(), 8192);
    EXPECT_TRUE(pool.Add("0123456789"));
    EXPECT_EQ(pool.GetPoolSize(), 16395);
    // The first text must read the same after the growth, or its entry would still point into the
    // old pool.
    EXPECT_EQ(std::string(pool.AsString(0)), std::string(8180, 'a'));
    EXPECT_STREQ(pool.AsString(1), "0123456789");
    pool.Reset();
    EXPECT_EQ(pool.GetArgCount(), 0);
    EXPECT_EQ(pool.GetPoolSize(), 16395) << "the memory is kept";
}

TEST_F(Loader, TwoPassesWithProgress)
{
    // One text may carry several assignments separated by commas. The two definitions take 4 and 2
    // entries.
    Define("LoaderCrate_cl", {"x=1", "entityKey=first,origin=1/2/3"});
    Define("LoaderCrate_cl", {});
    ASSERT_EQ(g_EntityDefinitionList.GetArgCount(), 6);
    g_Trace.clear();
    // The reports fit 75 + 15 * fraction: 4/6 gives 85.0 and 6/6 gives 90.0.
    CreateAllLoadedEntities();
    // Six entries: past the first definition's end the pass is at 4 of 6, past the second at 6.
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"create LoaderCrate_cl", "2 85.0 Creating entities",
                                                 "create LoaderCrate_cl", "2 90.0 Creating entities"}));
    EXPECT_EQ(g_EntityDefinitionList.GetArgCount(), 0) << "the pending list is emptied";
    auto* first = static_cast<Crate_cl*>(Quelta::Game.SearchEntity("first"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_iX, 1);
    EXPECT_EQ(first->GetPosition().y, 2.0f) << "placed at its reflected origin";
    EXPECT_EQ(Quelta::Game.CountEntities(), 2);
    ASSERT_EQ(g_LoadedEntityList.GetSize() >= 2, true);

    g_Trace.clear();
    InitAllLoadedEntities();
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"init first", "2 90.0 Initializing entities", "init "}))
        << "the second pass, with progress at slot 0";
    EXPECT_EQ(g_LoadedEntityList.GetSize(), 0u) << "the loaded list lets go of its storage";
}

TEST_F(Loader, ProgressAsTheEdgeCasesGiveIt)
{
    // Class A with x=1, then class B without texts: five entries, so 3/5 and then 5/5.
    Define("LoaderCrate_cl", {"x=1"});
    Define("QelBaseEntity_cl", {});
    g_Trace.clear();
    CreateAllLoadedEntities();
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"create LoaderCrate_cl", "2 84.0 Creating entities",
                                                 "create QelBaseEntity_cl", "2 90.0 Creating entities"}));
    // Empties the loaded list, so that the 25 entities below start at slot 0.
    InitAllLoadedEntities();

    // 25 loaded entities report at slots 0 and 20 only: fractions 0 and 0.8.
    for (int i = 0; i < 25; ++i)
        CreateEntityFromDefinition("LoaderCrate_cl", nullptr);
    g_Trace.clear();
    // This pass fits 90 + 10 * fraction: slot 20 of 25 is 0.8 and gives 98.0.
    InitAllLoadedEntities();
    std::vector<std::string> reports;
    for (const std::string& line : g_Trace)
        if (line.rfind("2 ", 0) == 0)
            reports.push_back(line);
    EXPECT_EQ(reports,
              (std::vector<std::string>{"2 90.0 Initializing entities", "2 98.0 Initializing entities"}));
}

TEST_F(Loader, UnknownClassesAreSkippedAndBadTextsIgnored)
{
    Define("NoSuchClass_cl", {"x=1"});
    // The unknown variable stands before x=2, so m_iX being 2 shows that reading went on past it.
    Define("LoaderCrate_cl", {"entityKey=kept", "nosuchvariable=3", "x=2"});
    CreateAllLoadedEntities();
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Could not create entity of class NoSuchClass_cl"));
    auto* kept = static_cast<Crate_cl*>(Quelta::Game.SearchEntity("kept"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->m_iX, 2);
    EXPECT_EQ(Quelta::Game.CountEntities(), 1);
    EXPECT_EQ(CreateEntityFromDefinition(nullptr, nullptr), nullptr);
}

TEST_F(Loader, ADefinitionWithoutItsEndIsClosed)
{
    // A reader that stopped in the middle of a definition: its texts must not run past the list.
    AddPendingEntityClass("LoaderCrate_cl");
    AddPendingEntityVariable("entityKey=open");
    CreateAllLoadedEntities();
    EXPECT_NE(Quelta::Game.SearchEntity("open"), nullptr);
    EXPECT_EQ(g_Trace.back(), "2 90.0 Creating entities") << "the progress ends at 1, never beyond";
}

TEST_F(Loader, AnEntityFreedByAnotherInitFunctionIsPassedOver)
{
    // Created first, so its InitFunction runs while the victim is still waiting in a later slot.
    auto* killer = static_cast<Crate_cl*>(CreateEntityFromDefinition("LoaderCrate_cl", nullptr));
    // The array of texts ends with a null pointer, as no count is passed.
    const char* texts[] = {"entityKey=victim", nullptr};
    QelBaseEntity_cl* victim = CreateEntityFromDefinition("LoaderCrate_cl", texts);
    ASSERT_NE(victim, nullptr);
    killer->m_pFreeOnInit = victim;
    g_Trace.clear();
    InitAllLoadedEntities();
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "init victim"), 0);
    EXPECT_EQ(Quelta::Game.CountEntities(), 1);
}

} // namespace
