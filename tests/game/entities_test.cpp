// The game service's central work: creation by class name, id and creation record, the container
// entity, removal deferred until after the queued messages, message order and the dropped message,
// searches with the reserved all-keys, freeing with models, and the free-all passes and their sweeps.
#include <engine/Quelta.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>

#include "modelfixtures.hpp"
#include "startedcore.hpp"
#include "tempdir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Hooks append here in the order they run, so comparing the whole vector checks both what was
// called and the sequence. Tests clear it between steps to leave creation entries out of the next
// comparison.
std::vector<std::string> g_Trace;

// An entity that records its hooks and messages, with one variable.
class Probe_cl : public QelBaseEntity_cl
{
public:
    // The base part still exists while this body runs, so the key can be read. The entry marks the
    // actual deletion, as distinct from the earlier ":deinit" entry.
    ~Probe_cl() override { g_Trace.push_back(Name() + ":destroyed"); }
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &Probe_cl_BuildVarList);
    }
    static void Probe_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        QelBaseEntity_cl_BuildVarList(list);
        // Ties the variable name "x" to m_iX by offset, which is how a string such as "x=4" passed
        // at creation reaches the member. The type given here has to match the member's type.
        VarList_Add(list, "x", "", QEL_VARTYPE_INT, QEL_VAR_OFFSET(Probe_cl, m_iX), "0", 0);
    }
    static void Probe_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }
    static VarManager_cl* Create() { return K_NEW Probe_cl; }

    // Writes down what the entity already knows when the hook runs. "crate:init x=4 yaw=90"
    // therefore proves that key, variable and orientation were all applied earlier; a later step
    // would show as "?", 0 or 0.
    void InitFunction() override
    {
        QelVector_cl angles;
        GetOrientation(angles);
        char text[96];
        std::snprintf(text, sizeof(text), ":init x=%d yaw=%g", m_iX, double(angles.x));
        g_Trace.push_back(Name() + text);
    }
    void DeInitFunction() override { g_Trace.push_back(Name() + ":deinit"); }
    // Records the message first and posts the follow-up second, so the trace shows the cause
    // before the effect. Messages posted during processing are delivered in the same call, so with
    // no other target the two repost ids must differ, or the queue would never run empty.
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override
    {
        g_Trace.push_back(Name() + ":msg" + std::to_string(id));
        if (m_iRepostId && id == m_iRepostFrom)
            Quelta::Game.PostMsg(m_pRepostTo ? m_pRepostTo : this, m_iRepostId, param1, param2);
    }
    // An entity without a key gives "?", since a std::string must not be built from a null
    // pointer.
    std::string Name() const { return GetEntityKey() ? GetEntityKey() : "?"; }

    int m_iX = 0;
    int m_iRepostFrom = 0, m_iRepostId = 0; // a message with the first id posts one with the second
    // Null makes the probe post the second message to itself.
    QelBase_cl* m_pRepostTo = nullptr;
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Probe_cl::g_pVarList = nullptr;

// A namespace-scope object, constructed before the test bodies run, so the class can be created by
// name in all of them. CreateEntity looks for the registered name "GameProbe_cl", not for the C++
// name.
RegisterEntityClass g_RegisterProbe("GameProbe_cl", &Probe_cl::Probe_cl_BuildVarList,
                                    &Probe_cl::Probe_cl_DeInitVarList, &Probe_cl::Create, "game test", 0, "");

// An entity class with a default model.
class Ball_cl : public QelBaseEntity_cl
{
public:
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &Ball_cl_BuildVarList);
    }
    static void Ball_cl_BuildVarList(LinkedList_cl<Variable*>* list) { QelBaseEntity_cl_BuildVarList(list); }
    static void Ball_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }
    static VarManager_cl* Create() { return K_NEW Ball_cl; }
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Ball_cl::g_pVarList = nullptr;

// The last argument is the default model, written with a backslash and without extension, the form
// that GetModelFileName returns. SetUp supplies the matching file models/ball.k3o.
RegisterEntityClass g_RegisterBall("GameBall_cl", &Ball_cl::Ball_cl_BuildVarList,
                                   &Ball_cl::Ball_cl_DeInitVarList, &Ball_cl::Create, "game test", 0,
                                   "models\\ball");

// A creation record that records when it is applied.
class ProbeTemplate : public QelEntityTemplate_cl
{
public:
    // Notes the entity's number and whether it has a key at this moment, which places the call
    // within the creation sequence: "apply #n unkeyed" means the slot was assigned and the
    // variables' key was not yet set.
    void ApplyToEntity(QelBaseEntity_cl* entity) override
    {
        g_Trace.push_back("apply #" + std::to_string(entity->GetNumber()) +
                          (entity->GetEntityKey() ? " keyed" : " unkeyed"));
        entity->SetScaling(m_vScaling);
    }
};

// A plain scene object that receives messages.
class Listener : public QelBase_cl
{
public:
    // Has no key to print, so the entries carry the fixed prefix "obj". Tests keep these objects
    // on the stack, so their lifetime ends at a closing brace, with or without messages still
    // queued.
    void MessageFunction(int id, intptr_t, intptr_t) override
    {
        g_Trace.push_back("obj:msg" + std::to_string(id));
    }
};

// Gives the tests a started core, a temporary data directory with small model files, and an empty
// trace and message capture. What a test creates and leaves behind is freed in TearDown, so tests
// needn't delete their entities.
class GameEntities : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        StartedCoreTest::SetUp();
        // The model files the tests' entities name: one triangle each.
        for (const char* file : {"shared.k3o", "own.k3o", "models/Tree.k3o", "a.b/c.k3o", "models/ball.k3o"})
            ASSERT_TRUE(m_Models.Write(file, qtest::TriangleModelFileText()));
        // Model names in the tests are relative to this directory, so the files have to be written
        // under the same relative paths.
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Models.Path().c_str()));
        g_Trace.clear();
        // Drops the messages of the start-up, so that a test's searches and counts see just its
        // own.
        m_Capture.Clear();
    }
    void TearDown() override
    {
        // The order matters: the queue goes first so that no message is left for an object about
        // to be freed, then the objects, and the models after them, because a model still used by
        // an entity would not count as unused.
        Quelta::Game.FreeMessageQueue();
        Quelta::Game.FreeAllWorldObjects();
        g_ModelManager.PurgeUnusedResources();
        Quelta::File.RemoveDataDirectory(m_Models.Path().c_str());
        StartedCoreTest::TearDown();
        // Checked after the base class's TearDown, so a fatal error raised during shutdown fails
        // the test as well. Tests that provoke fatal errors on purpose have to catch them in a
        // nested MessageCapture.
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    }
    // The cast is unchecked and holds because the class name is fixed here. A failed creation
    // stays null through it. A null variable string is allowed and gives a probe without a key.
    Probe_cl* Probe(const char* variables, const QelVector_cl& position = QelVector_cl())
    {
        return static_cast<Probe_cl*>(
            Quelta::Game.CreateEntity("GameProbe_cl", position, nullptr, nullptr, variables));
    }
    // The report dialog's lines (groups and their texts), which empties the report.
    std::vector<std::string> ReportLines()
    {
        // Must exist before the dialog is shown, since it collects the messages sent during its
        // lifetime. Messages of other kinds are filtered out below.
        qtest::MessageCapture capture;
        Quelta::Error.ShowReportDialog(0);
        std::vector<std::string> lines;
        for (const qtest::CapturedMessage& message : capture.Messages())
            if (message.kind == qtest::kSystem)
                lines.push_back(message.text);
        return lines;
    }
    // Compares whole lines; a line that merely contains the text doesn't count.
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Destroyed with the fixture object, after TearDown, so the directory still exists while it is
    // being removed from the search list.
    qtest::TempDir m_Models;
};

TEST_F(GameEntities, CreationByNameRunsTheStepsInOrder)
{
    Probe_cl* entity = Probe("entityKey=crate,x=4,orientation=90/0/0", QelVector_cl(1, 2, 3));
    ASSERT_NE(entity, nullptr);
    // The key and the orientation are applied before InitFunction; the variables even before Init.
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"crate:init x=4 yaw=90"}));
    EXPECT_EQ(entity->GetPosition().x, 1.0f);
    // The entity's number is its slot in the element manager, so looking it up must lead back to
    // the same object.
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGet(entity->GetNumber()), entity);
    EXPECT_EQ(entity->m_iClassID, Quelta::Game.GetClassID("GameProbe_cl"));

    // Angles of 0/0/0 leave the orientation alone.
    g_Trace.clear();
    Probe("entityKey=flat,orientation=0/0/0");
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"flat:init x=0 yaw=0"}));

    // Class names compare ignoring case; an unknown one is reported and leaves nothing behind.
    EXPECT_NE(Quelta::Game.CreateEntity("gameprobe_CL", QelVector_cl()), nullptr);
    // Taken after the successful creation above, so that both failing calls below have to leave
    // exactly this count.
    const int count = Quelta::Game.CountEntities();
    EXPECT_EQ(Quelta::Game.CreateEntity("NoSuch_cl", QelVector_cl()), nullptr);
    EXPECT_EQ(Quelta::Game.CreateEntity("VarManager_cl", QelVector_cl()), nullptr)
        << "registered, but no entity";
    EXPECT_EQ(Quelta::Game.CountEntities(), count);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "QelGame_cl::CreateEntity: Could not create entity of "
                                                    "class NoSuch_cl, entity class is not registered"));
    // A failed creation shows up in two places: the warning in m_Capture and the class name as a
    // line of its own in the report.
    EXPECT_TRUE(Has(ReportLines(), "NoSuch_cl"));
}

TEST_F(GameEntities, CreationByIdAndByCreationRecord)
{
    QelGame_cl& game = Quelta::Game;
    // The id is looked up instead of written as a number, because the test can't know which id the
    // class was given at registration.
    const int id = game.GetClassID("GameProbe_cl");
    ASSERT_GE(id, 0);
    EXPECT_STREQ(game.GetClassNameFromID(id), "GameProbe_cl");
    EXPECT_EQ(game.GetClassNameFromID(999), nullptr);
    auto* byId =
        static_cast<Probe_cl*>(game.CreateEntity(id, QelVector_cl(5, 0, 0), nullptr, nullptr, "x=7"));
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->m_iX, 7);
    EXPECT_EQ(byId->m_iClassID, id);
    EXPECT_EQ(byId->GetPosition().x, 5.0f);

    EXPECT_EQ(game.CreateEntity(999, QelVector_cl()), nullptr);
    EXPECT_TRUE(m_Capture.Contains(
        qtest::kWarning,
        "QelGame_cl::CreateEntity: Could not create entity of class #999, entity class is not registered"));
    // With an unknown id there is no class name to report, so the line shows the id instead.
    EXPECT_TRUE(Has(ReportLines(), "<ClassID: 999>"));

    // The creation record's hook runs after Init (the entity has its number) and before the key.
    g_Trace.clear();
    // The record lives on the stack and its names point to literals, so they stay valid throughout
    // the CreateEntity call. The derived type makes the creation go through the override that
    // writes the trace.
    ProbeTemplate record;
    record.m_pszClassName = "GameProbe_cl";
    record.m_vPosition.Set(0, 9, 0);
    record.m_vScaling.Set(2, 2, 2);
    record.m_pszVariables = "entityKey=made,x=3";
    auto* made = static_cast<Probe_cl*>(game.CreateEntity(record));
    ASSERT_NE(made, nullptr);
    // Read in order: the hook ran with a number but no key, then "entityKey=made,x=3" was applied,
    // then InitFunction saw both. The number is taken from the entity because the slot isn't
    // fixed.
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"apply #" + std::to_string(made->GetNumber()) + " unkeyed",
                                                 "made:init x=3 yaw=0"}));
    EXPECT_EQ(made->GetScaling().x, 2.0f);
    EXPECT_EQ(made->GetPosition().y, 9.0f);
}

TEST_F(GameEntities, ModelFileNamesAreNormalised)
{
    // Slashes become backslashes and the extension is dropped ignoring its case, while the rest
    // keeps its spelling: "models/Tree.K3O" gives "models\Tree".
    QelBaseEntity_cl* tree =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "models/Tree.K3O");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->GetModelInterface(), nullptr);
    EXPECT_STREQ(tree->GetModelInterface()->GetModelFileName(), "models\\Tree");
    // The dot belongs to the directory, not to an extension, so nothing may be cut off: "a.b/c"
    // gives "a.b\c". This also takes the overload by class id through the same rule.
    QelBaseEntity_cl* dotted = Quelta::Game.CreateEntity(Quelta::Game.GetClassID("QelBaseEntity_cl"),
                                                         QelVector_cl(), nullptr, "a.b/c");
    ASSERT_NE(dotted, nullptr);
    EXPECT_STREQ(dotted->GetModelInterface()->GetModelFileName(), "a.b\\c");

    // A name that does not fit the 256-byte buffer is refused, not cut to another model's name.
    const std::string longName(300, 'm');
    // A refused name doesn't make the creation fail: the entity exists, but without a model, as
    // this class has no default one.
    QelBaseEntity_cl* refused =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, longName.c_str());
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "Model file name of 300 characters refused (at most 255)"));
    EXPECT_FALSE(refused->HasModel());
    // The first 255 characters are what a truncating copy would have kept, so finding no model of
    // that name shows that the name wasn't shortened.
    EXPECT_EQ(Quelta::Game.SearchModelInterface(longName.substr(0, 255).c_str()), nullptr);
    char out[QEL_MODELFILENAME_LENGTH];
    // The longest accepted name: 255 characters and the terminating zero fill the 256 bytes
    // exactly.
    EXPECT_TRUE(NormalizeEntityModelFileName(std::string(255, 'k').c_str(), out));
    EXPECT_EQ(std::strlen(out), 255u);
}

TEST_F(GameEntities, AnOverlongModelFileNameGivesTheClassDefaultByNameAndById)
{
    const std::string longName(300, 'm');
    // For a class with a default model a refused name acts as if none had been given. Both
    // overloads are tried, since each takes the file name as a parameter of its own.
    QelBaseEntity_cl* byName =
        Quelta::Game.CreateEntity("GameBall_cl", QelVector_cl(), nullptr, longName.c_str());
    QelBaseEntity_cl* byId = Quelta::Game.CreateEntity(Quelta::Game.GetClassID("GameBall_cl"), QelVector_cl(),
                                                       nullptr, longName.c_str());
    for (QelBaseEntity_cl* entity : {byName, byId})
    {
        ASSERT_NE(entity, nullptr);
        ASSERT_NE(entity->GetModelInterface(), nullptr);
        EXPECT_STREQ(entity->GetModelInterface()->GetModelFileName(), "models\\ball");
    }
    // Counted by hand because Contains can't tell one warning from two.
    int refusals = 0;
    for (const auto& message : m_Capture.Messages())
        refusals += message.text.find("characters refused") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refusals, 2) << "one warning for each";
}

TEST_F(GameEntities, TheContainerEntity)
{
    QelGame_cl& game = Quelta::Game;
    EXPECT_EQ(game.GetContainerEntity(), nullptr);
    // Creates the container on the first call; the second call below must find it and keep it, not
    // make another.
    game.PrepareWorld();
    QelBaseEntity_cl* container = game.GetContainerEntity();
    ASSERT_NE(container, nullptr);
    EXPECT_STREQ(container->GetEntityKey(), "OsmarinContainerEntity");
    game.PrepareWorld();
    EXPECT_EQ(game.GetContainerEntity(), container) << "kept while it exists";

    // Removal refuses it; freeing all entities deletes it and clears the reference.
    m_iExpectedAsserts = 1;
    game.RemoveEntity(container);
    EXPECT_FALSE(container->IsRemoved());
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "You are not allowed to delete the container entity"));
    // Freeing all entities makes no exception for the container, unlike RemoveEntity. The result
    // is 1 because it is the sole entity in this test.
    EXPECT_EQ(game.FreeAllEntities(), 1);
    EXPECT_EQ(game.GetContainerEntity(), nullptr);
}

TEST_F(GameEntities, RemovalWaitsUntilTheQueuedMessagesAreDelivered)
{
    Probe_cl* a = Probe("entityKey=a");
    Probe_cl* b = Probe("entityKey=b");
    g_Trace.clear();
    QelGame_cl& game = Quelta::Game;
    // One message goes in before the removal and one after it. Both are lost here, because the
    // freeing runs before the queue; b's message 3 shows that the rest of the queue is untouched.
    game.PostMsg(a, 1, 0, 0);
    game.RemoveEntity(a);
    game.PostMsg(a, 2, 0, 0);
    game.PostMsg(b, 3, 0, 0);
    EXPECT_EQ(game.FreeRemovedEntities() + 0, 1) << "the frame frees it only after the queue";
    // The frame loop's order: the queue, then the freeing; here the freeing came first on purpose,
    // so the entity is gone and its messages with it.
    game.ProcessMessageQueue();
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"a:deinit", "a:destroyed", "b:msg3"}));

    g_Trace.clear();
    // Now in the frame loop's order: b is marked as removed but not yet deleted, so it still
    // receives message 4, and its deinit and destruction follow in FreeRemovedEntities.
    game.PostMsg(b, 4, 0, 0);
    game.RemoveEntity(b);
    game.ProcessMessageQueue();
    EXPECT_EQ(game.FreeRemovedEntities(), 1);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"b:msg4", "b:deinit", "b:destroyed"}));
}

TEST_F(GameEntities, MessagesKeepTheirOrderAndFreedDestinationsDropTheirs)
{
    QelGame_cl& game = Quelta::Game;
    Probe_cl* a = Probe("entityKey=a");
    Probe_cl* b = Probe("entityKey=b");
    Listener object;
    a->m_iRepostFrom = 2; // a's message 2 posts message 9 to b during the processing
    a->m_iRepostId = 9;
    a->m_pRepostTo = b;
    g_Trace.clear();
    game.PostMsg(a, 1, 0, 0);
    game.PostMsg(a, 2, 0, 0);
    game.PostMsg(&object, 3, 0, 0);
    game.PostMsg(b, 4, 0, 0);
    // Bypasses the queue: message 5 is in the trace at once, ahead of the four posted earlier, and
    // the message count stays at 4.
    game.SendMsg(b, 5, 0, 0);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"b:msg5"})) << "sent at once";
    EXPECT_EQ(game.GetMessageCount(), 4);
    // Message 9 is posted while a handles message 2, when 3 and 4 are already waiting, so it lands
    // behind them and is still delivered before this call returns.
    game.ProcessMessageQueue();
    EXPECT_EQ(g_Trace,
              (std::vector<std::string>{"b:msg5", "a:msg1", "a:msg2", "obj:msg3", "b:msg4", "b:msg9"}))
        << "a message posted meanwhile comes last, in the same call";
    EXPECT_EQ(game.GetMessageCount(), 0);

    // Destinations freed at once (not removed) lose their messages; the others keep theirs.
    g_Trace.clear();
    game.PostMsg(a, 6, 0, 0);
    game.PostMsg(b, 7, 0, 0);
    game.PostMsg(a, 8, 0, 0);
    // Free deletes the entity immediately, with no wait for FreeRemovedEntities. Its messages 6
    // and 8 lie on both sides of b's 7, so dropping them must not disturb the one in between.
    a->Free();
    {
        // Destroyed at the closing brace with message 10 still queued. Delivering it would call
        // into a dead stack object; the expected trace has no "obj:msg10".
        Listener temporary;
        game.PostMsg(&temporary, 10, 0, 0);
    }
    game.ProcessMessageQueue();
    EXPECT_EQ(g_Trace, (std::vector<std::string>{"a:deinit", "a:destroyed", "b:msg7"}));
    game.PostMsg(b, 11, 0, 0);
    game.FreeAllWorldObjects();
    game.ProcessMessageQueue();
    // Checking the last entry is enough: had message 11 been delivered, "b:msg11" would stand
    // after the destruction.
    EXPECT_EQ(g_Trace.back(), "b:destroyed") << "the free-all drops them too";

    m_iExpectedAsserts = 2;
    // A null destination raises an assert in either call and leaves nothing in the queue.
    game.PostMsg(nullptr, 1, 0, 0);
    game.SendMsg(nullptr, 1, 0, 0);
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 2);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "0 && (pDest)"));
    EXPECT_EQ(game.GetMessageCount(), 0);
}

TEST_F(GameEntities, SearchesWithTheReservedKeys)
{
    QelGame_cl& game = Quelta::Game;
    // Five entities in slot order: two keys that differ in case, one whose own key is the reserved
    // word, one ordinary key, and one entity without a key.
    Probe_cl* a = Probe("entityKey=Door");
    Probe_cl* b = Probe("entityKey=door");
    Probe_cl* c = Probe("entityKey=QUELTA_ALLENTITIES");
    Probe_cl* d = Probe("entityKey=lift");
    Probe(nullptr); // no key

    DynArray_cl<QelBaseEntity_cl*> list(10, nullptr);
    // Keys compare ignoring case, so "DOOR" matches a and b. The first match is returned, and the
    // list, created with 10 elements, is cut to 2.
    EXPECT_EQ(game.SearchEntity("DOOR", &list), a);
    EXPECT_EQ(list.GetSize(), 2u) << "the list shrinks to the matches";
    EXPECT_EQ(list.Get(1), b);
    EXPECT_EQ(game.SearchEntity("lift"), d);
    EXPECT_EQ(game.SearchEntity(nullptr, &list), nullptr);
    EXPECT_EQ(list.GetSize(), 2u) << "a null key leaves the list alone";

    // The reserved word wins over c's identical key: the result is the first entity, a, and the
    // list also holds the one without a key.
    EXPECT_EQ(game.SearchEntity("QUELTA_ALLENTITIES", &list), a);
    EXPECT_EQ(list.GetSize(), 5u) << "every entity, in slot order";
    EXPECT_EQ(list.Get(2), c);
    EXPECT_EQ(game.SearchEntity("quelta_allentities"), c) << "in lower case it is an ordinary key";
    // A key without a match empties the list, whereas the null key above left it as it was.
    EXPECT_EQ(game.SearchEntity("window", &list), nullptr);
    EXPECT_EQ(list.GetSize(), 0u);

    // Removed entities are not found again: the first removal by key reports 1, the second 0.
    EXPECT_EQ(game.RemoveEntity("door"), 1);
    EXPECT_TRUE(a->IsRemoved() && b->IsRemoved());
    EXPECT_EQ(game.RemoveEntity("door"), 0);
    // The cast picks the overload that takes a key, as a bare nullptr would fit the one for an
    // entity pointer too.
    EXPECT_EQ(game.RemoveEntity(static_cast<const char*>(nullptr)), 0);
    // a and b are marked but not yet freed; searches skip them all the same, so 3 of the 5 remain
    // and c comes first.
    EXPECT_EQ(game.SearchEntity("QUELTA_ALLENTITIES", &list), c);
    EXPECT_EQ(list.GetSize(), 3u);

    // Paths, event areas, light sources and model interfaces have theirs.
    QelPath_cl* rail = K_NEW QelPath_cl(1, 0, "Rail");
    QelPath_cl* other = K_NEW QelPath_cl(1, 0, "other");
    DynArray_cl<QelPath_cl*> paths(0, nullptr);
    EXPECT_EQ(game.SearchPathA("RAIL"), rail);
    EXPECT_EQ(game.SearchPathA("QUELTA_ALLPATHS", &paths), rail);
    EXPECT_EQ(paths.GetSize(), 2u);
    EXPECT_EQ(paths.Get(1), other);
    QelEventArea_cl* area = K_NEW QelEventArea_cl("Zone");
    DynArray_cl<QelEventArea_cl*> areas(0, nullptr);
    EXPECT_EQ(game.SearchEventArea("zone"), area);
    EXPECT_EQ(game.SearchEventArea("QUELTA_ALLEVENTAREAS", &areas), area);
    EXPECT_EQ(areas.GetSize(), 1u);
    QelLightSource_cl* light = K_NEW QelLightSource_cl(1, 0, "Lamp");
    EXPECT_EQ(game.SearchLightSource("LAMP"), light);
    EXPECT_EQ(game.SearchLightSource("QUELTA_ALLLIGHTSOURCES"), light);
    game.TriggerLightSource("LAMP"); // compared with case: no light, and nothing happens
    game.TriggerLightSource(nullptr);
    QelModelInterface_cl* model = game.LoadModelFile("crates\\big", 0);
    EXPECT_EQ(game.SearchModelInterface("CRATES\\BIG"), model);
    EXPECT_EQ(game.LoadModelFile("Crates\\Big", 0), model) << "the manager's model of that name";

    // The free-all passes delete them all.
    EXPECT_TRUE(game.FreeAllWorldObjects());
    EXPECT_EQ(game.SearchPathA("QUELTA_ALLPATHS"), nullptr);
    EXPECT_EQ(game.SearchEventArea("QUELTA_ALLEVENTAREAS"), nullptr);
    EXPECT_EQ(game.SearchLightSource("QUELTA_ALLLIGHTSOURCES"), nullptr);
    EXPECT_EQ(game.CountEntities(), 0);
}

TEST_F(GameEntities, RemoveEntityAndFreeModel)
{
    QelGame_cl& game = Quelta::Game;
    EXPECT_EQ(game.RemoveEntityAndFreeModel(nullptr, 1), 0);
    // "shared.k3o" and "shared" normalise to the same name, so a and b get one model interface
    // between them; c has a model to itself.
    QelBaseEntity_cl* a = game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "shared.k3o");
    QelBaseEntity_cl* b = game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "shared");
    QelBaseEntity_cl* c = game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "own");
    ASSERT_EQ(a->GetModelInterface(), b->GetModelInterface());
    // Another user keeps the model alive: the entity goes, the model stays.
    EXPECT_EQ(game.RemoveEntityAndFreeModel(a, 0), 0);
    EXPECT_NE(game.SearchModelInterface("shared"), nullptr);
    EXPECT_EQ(game.CountEntities(), 2);
    // With every user freed the model is purged.
    QelBaseEntity_cl* d = game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "shared");
    (void)d;
    // With 1 the other users of the model are freed as well: b and d go, then the model, and c
    // alone is left.
    EXPECT_EQ(game.RemoveEntityAndFreeModel(b, 1), 1);
    EXPECT_EQ(game.SearchModelInterface("shared"), nullptr);
    EXPECT_EQ(game.CountEntities(), 1);
    // c is the sole user of its model, so even with 0 nothing keeps the model and the result is 1.
    EXPECT_EQ(game.RemoveEntityAndFreeModel(c, 0), 1);
    EXPECT_EQ(game.CountEntities(), 0);
}

TEST_F(GameEntities, AnEntityWhoseModelFileIsMissingHasNoModel)
{
    QelBaseEntity_cl* entity =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "lost.k3o");
    // A missing file doesn't fail the creation; the entity simply has no model, and the file name
    // goes into the report.
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetModelInterface(), nullptr);
    EXPECT_EQ(entity->HasModel(), 0);
    EXPECT_TRUE(Has(ReportLines(), "lost.k3o"));
    // A second entity asks again and stays without a model as well.
    QelBaseEntity_cl* second = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "lost");
    EXPECT_EQ(second->GetModelInterface(), nullptr);
}

TEST_F(GameEntities, FreeAllWorldObjectsRepeatsUntilAPassFreesNothing)
{
    QelGame_cl& game = Quelta::Game;
    EXPECT_FALSE(game.FreeAllWorldObjects()) << "nothing to free";

    // A screen mask held by a handle survives; after the handle goes, the next free-all finds it.
    RefCountedPtr<QelScreenMask_cl> held = K_NEW QelScreenMask_cl();
    K_NEW QelScreenMask_cl(); // nobody holds this one
    // The results of these K_NEW expressions may be dropped, because the objects enter their
    // class's element manager on construction, and the free-all finds them there.
    K_NEW QelProjectedWallmark_cl();
    K_NEW QelParticleGroup_cl();
    RefCountedPtr<QelMeshBufferObject_cl> heldObject = K_NEW QelMeshBufferObject_cl();
    K_NEW QelVisibilityObjectAABox_cl();
    K_NEW QelTextureAnimInstance_cl(nullptr);
    K_NEW QelSky_cl(nullptr, 4);
    K_NEW QelVolumetricGlare_cl();
    K_NEW QelAnimTexGroup_cl(static_cast<QelBaseEntity_cl*>(nullptr));
    Probe("entityKey=a");
    EXPECT_TRUE(game.FreeAllWorldObjects());
    EXPECT_EQ(QelScreenMask_cl::ElementManagerGetUsedCount(), 1u);
    // One survivor isn't proof enough; it also has to be the held mask, still in its own slot.
    EXPECT_EQ(QelScreenMask_cl::ElementManagerGet(held->GetNumber()), held.Get());
    EXPECT_EQ(QelMeshBufferObject_cl::ElementManagerGetUsedCount(), 1u);
    // Derived objects are counted by the manager of their base: the projected wallmark under
    // QelWallmark_cl, the box under QelVisibilityObject_cl.
    for (unsigned int used :
         {QelWallmark_cl::ElementManagerGetUsedCount(), QelParticleGroup_cl::ElementManagerGetUsedCount(),
          QelVisibilityObject_cl::ElementManagerGetUsedCount(),
          QelTextureAnimInstance_cl::ElementManagerGetUsedCount(), QelSky_cl::ElementManagerGetUsedCount(),
          QelVolumetricGlare_cl::ElementManagerGetUsedCount(),
          QelAnimTexGroup_cl::ElementManagerGetUsedCount()})
        EXPECT_EQ(used, 0u);
    EXPECT_EQ(game.CountEntities(), 0);
    // Letting go of the last handle deletes them; the next free-all has nothing left to find.
    held = nullptr;
    heldObject = nullptr;
    EXPECT_EQ(QelScreenMask_cl::ElementManagerGetUsedCount(), 0u);
    EXPECT_EQ(QelMeshBufferObject_cl::ElementManagerGetUsedCount(), 0u);
    EXPECT_FALSE(game.FreeAllWorldObjects());
}

TEST_F(GameEntities, ModelsBuiltFromMemory)
{
    QelGame_cl& game = Quelta::Game;
    // The corners of a unit square in the plane z = 0, with the same normal for all four.
    const QelStaticModelVertex_t vertices[4] = {{{0, 0, 0}, {0, 0, 1}, {0, 0}},
                                                {{1, 0, 0}, {0, 0, 1}, {1, 0}},
                                                {{1, 1, 0}, {0, 0, 1}, {1, 1}},
                                                {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
    // Two triangles that share the diagonal from 0 to 2. Vertex numbers count from 0 here and from
    // 1 in the built model, so the last 3 is found as 4 in m_pPolygons[1] below.
    const QelStaticModelTriangle_t triangles[2] = {{0, {0, 1, 2}, 0}, {0, {0, 2, 3}, 0}};
    QelStaticModelSurface_t surfaces[2];
    surfaces[0].sName = "front";
    surfaces[0].iSpecularity = 3;
    // The first surface has both triangles; the second is given none and still becomes a surface
    // of the model, hence 2 surfaces and 2 polygons.
    surfaces[0].iTriangleCount = 2;
    surfaces[0].pTriangles = triangles;
    surfaces[1].sName = "back";
    surfaces[1].iAmbient[0] = 200;
    // Holds pointers to the local arrays, not copies, so these must outlive the calls, and a later
    // change to surfaces also changes what the description says.
    QelStaticModel_t description;
    description.iSurfaceCount = 2;
    description.pSurfaces = surfaces;
    description.iVertexCount = 4;
    description.pVertices = vertices;
    description.iUserValue = 1234;
    description.vBoxMin.Set(0, 0, 0);
    description.vBoxMax.Set(1, 1, 0);

    // Without a name or a description the call returns 0.
    EXPECT_EQ(game.CreateStaticModel(nullptr, &description), 0);
    EXPECT_EQ(game.CreateStaticModel("quad", nullptr), 0);
    ASSERT_EQ(game.CreateStaticModel("quad", &description), 1);
    QelModelInterface_cl* model = game.SearchModelInterface("quad");
    ASSERT_NE(model, nullptr);
    CoreModel* core = model->GetModel();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->m_iNumSurfaces, 2u);
    EXPECT_STREQ(core->GetSurface(1)->GetName(), "back");
    EXPECT_EQ(core->GetSurface(0)->GetSpecularity(), 3.0f);
    EXPECT_EQ(core->GetSurface(1)->m_AmbientColor.r, 200);
    EXPECT_EQ(core->m_iNumVertices, 4u);
    EXPECT_EQ(core->m_iNumPolygons, 2u);
    EXPECT_EQ(core->m_pPolygons[1].m_iVertices[2], 4) << "vertex numbers count from 1";
    EXPECT_EQ(core->m_bBuilt, 1);
    EXPECT_EQ(core->m_iUserValue, 1234);
    EXPECT_EQ(core->m_BoundingBox.m_vMax.y, 1.0f);

    QelModelInterface_cl* listed[4] = {};
    // The array has room for 4, but the result counts the entries filled, here 1. With room for
    // none, below, the result is 0.
    EXPECT_EQ(game.GetModelInterfaceList(listed, 4, 1), 1);
    EXPECT_EQ(listed[0], model);
    EXPECT_EQ(game.GetModelInterfaceList(listed, 0, 0), 0);

    // A triangle that names a vertex past the array is refused before anything is built.
    const QelStaticModelTriangle_t bad[1] = {{0, {0, 1, 4}, 0}};
    surfaces[0].iTriangleCount = 1;
    surfaces[0].pTriangles = bad;
    EXPECT_EQ(game.CreateStaticModel("broken", &description), 0);
    EXPECT_TRUE(m_Capture.Contains(
        qtest::kWarning, "CreateStaticModel: triangle 0 of surface 0 of model 'broken' uses vertex 4 of 4"));
    EXPECT_EQ(game.SearchModelInterface("broken"), nullptr);
    // The count stays at 1 while the array is gone, a mismatch that has to be refused before the
    // array is read.
    surfaces[0].pTriangles = nullptr;
    EXPECT_EQ(game.CreateStaticModel("broken", &description), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "has 1 triangles but no triangle array"));

    // The Part's own checks are fatal errors naming the model.
    const struct
    {
        int surfaceCount, vertexCount, version;
        const char* message;
    } fatal[] = {{0, 4, 1, "Invalid number of model surfaces in model 'bad': 0"},
                 {257, 4, 1, "Invalid number of model surfaces in model 'bad': 257"},
                 {1, 65001, 1, "Invalid number of model vertices in model 'bad': 65001"},
                 {1, 4, 2, "Unsupported model struct version 'bad': 2"}};
    for (const auto& c : fatal)
    {
        // A capture for each case, so a message from one row can't satisfy the next, and the
        // expected fatal errors stay out of m_Capture, where TearDown demands none.
        qtest::MessageCapture capture;
        // Copies the struct but shares its arrays, which are far shorter than counts such as 257
        // or 65001, so these must be refused before the arrays are read. Surface 0 still has a
        // count of 1 and no triangle array, so the fatal checks have to come before the triangle
        // check as well.
        QelStaticModel_t broken = description;
        broken.iSurfaceCount = c.surfaceCount;
        broken.iVertexCount = c.vertexCount;
        broken.iVersion = c.version;
        EXPECT_EQ(game.CreateStaticModel("bad", &broken), 0);
        EXPECT_TRUE(capture.Contains(qtest::kFatal, c.message)) << capture.Dump();
    }
    EXPECT_EQ(game.SearchModelInterface("bad"), nullptr);

    // Found ignoring case: the model was created as "quad".
    EXPECT_EQ(game.FreeModel("QUAD"), 1);
    EXPECT_EQ(game.SearchModelInterface("quad"), nullptr);
    // The casts choose between the overloads by name and by interface; both return 0 for null.
    EXPECT_EQ(game.FreeModel(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(game.FreeModel(static_cast<QelModelInterface_cl*>(nullptr)), 0);
}

} // namespace
