/*
 * Checks that a callback list runs its handlers in the order of registration and keeps its place
 * when handlers change the list during a pass. Each Handler writes its name to the shared g_calls
 * and may then run an action that adds, removes or triggers again, so the order of names shows
 * what the pass did. Since g_calls is global, it has to be cleared before a pass whose names are
 * compared. The last test covers the layout of the engine's own set of lists.
 */
#include <engine/qelapicallback.hpp>
#include <engine/qelapiquelta.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_calls;

class Handler : public IQelCallbackHandler_cl
{
public:
    explicit Handler(std::string name) : m_name(std::move(name)) {}
    virtual ~Handler() = default;
    void OnHandleCallback(IQelCallbackDataObject_cl* data) override
    {
        g_calls.push_back(m_name);
        m_pLastData = data; // valid only during the call when the list made it
        m_pLastSender = data ? data->m_pSender : nullptr;
        // The action runs after the name is recorded, so a handler that removes itself still shows
        // up in the pass that called it.
        if (m_onCall)
            m_onCall(data);
    }

    std::string m_name;
    IQelCallbackDataObject_cl* m_pLastData = nullptr;
    QelCallback_cl* m_pLastSender = nullptr;
    std::function<void(IQelCallbackDataObject_cl*)> m_onCall;
};

// Kept apart from the test fixture so that the table-driven test can build a fresh list and fresh
// handlers for each of its cases.
struct Lists
{
    QelCallback_cl list;
    Handler a{"A"}, b{"B"}, c{"C"}, d{"D"};
};

class CallbackList : public testing::Test, public Lists
{
protected:
    void SetUp() override { g_calls.clear(); }
};
} // namespace

TEST_F(CallbackList, RunsInRegistrationOrderAndRemovalKeepsIt)
{
    list.TriggerCallbacks(); // no handlers: nothing happens
    EXPECT_TRUE(g_calls.empty());
    // AddHandler returns 1 when the handler was added and 0 when nothing changed.
    EXPECT_EQ(list.AddHandler(&a), 1);
    list += &b;
    list += &c;
    list -= &b;
    EXPECT_EQ(list.m_iCallbackCount, 2);
    EXPECT_EQ(list.GetDataPtr()[0], &a);
    EXPECT_EQ(list.GetDataPtr()[1], &c);
    // Removing B moves C down one place, and the slot that this frees at the end must not keep the
    // old pointer.
    EXPECT_EQ(list.GetDataPtr()[2], nullptr);
    EXPECT_EQ(list.AddHandler(&a), 0); // already registered: no change
    list.RemoveHandler(&d);            // not registered: no change
    EXPECT_EQ(list.m_iCallbackCount, 2);
    list.TriggerCallbacks();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"A", "C"}));
}

TEST_F(CallbackList, DataObjectNamesTheListOrIsPassedThrough)
{
    list += &a;
    list.TriggerCallbacks(nullptr);
    // Without a data object from the caller the list supplies one of its own, which names the list
    // as sender.
    EXPECT_EQ(a.m_pLastSender, &list);
    LoadingProgressDataObject progress(&list, 3, 42.5f, "loading");
    list.TriggerCallbacks(&progress);
    EXPECT_EQ(a.m_pLastData, &progress);
}

// Removal closes the gap, so a running pass has to correct its position. When C at index 2 removes
// A, D slides from index 3 to 2; going on with index 3 would skip D.
TEST_F(CallbackList, ChangesDuringATriggerSkipNoHandler)
{
    struct Case
    {
        const char* name;
        std::function<void(Lists&)> arrange;
        std::vector<std::string> firstPass, secondPass;
    };
    const Case cases[] = {
        {"handler removes itself",
         [](Lists& t) { t.b.m_onCall = [&t](IQelCallbackDataObject_cl*) { t.list -= &t.b; }; },
         {"A", "B", "C", "D"},
         {"A", "C", "D"}},
        {"handler removes an earlier one",
         [](Lists& t) { t.c.m_onCall = [&t](IQelCallbackDataObject_cl*) { t.list -= &t.a; }; },
         {"A", "B", "C", "D"},
         {"B", "C", "D"}},
        {"handler removes a later one",
         [](Lists& t) { t.b.m_onCall = [&t](IQelCallbackDataObject_cl*) { t.list -= &t.c; }; },
         {"A", "B", "D"},
         {"A", "B", "D"}},
        {"handler adds one: it runs in the same pass",
         [](Lists& t)
         {
             t.a.m_onCall = [&t](IQelCallbackDataObject_cl*)
             {
                 t.list += &t.d;
                 t.a.m_onCall = nullptr;
             };
         },
         {"A", "B", "C", "D"},
         {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases)
    {
        Lists t;
        t.list += &t.a;
        t.list += &t.b;
        t.list += &t.c;
        // In this case A registers D during the pass, so D must not be in the list beforehand. The
        // case is recognized by its text, which has to match the table entry exactly.
        if (std::string(c.name) != "handler adds one: it runs in the same pass")
            t.list += &t.d;
        c.arrange(t);
        g_calls.clear();
        t.list.TriggerCallbacks();
        EXPECT_EQ(g_calls, c.firstPass) << c.name;
        // With the actions gone, the second pass shows the list exactly as the first pass left it.
        for (Handler* h : {&t.a, &t.b, &t.c, &t.d})
            h->m_onCall = nullptr;
        g_calls.clear();
        t.list.TriggerCallbacks();
        EXPECT_EQ(g_calls, c.secondPass) << c.name;
    }
}

TEST_F(CallbackList, NestedTriggerAndRemovalKeepBothPassesOnTrack)
{
    list += &a;
    list += &b;
    list += &c;
    bool nested = false;
    a.m_onCall = [&](IQelCallbackDataObject_cl*)
    {
        // The inner pass calls A again; the flag ends the recursion after one level.
        if (nested)
            return;
        nested = true;
        list.TriggerCallbacks(); // inner pass: A B C, where B removes itself
    };
    // B removes itself at index 1 of the inner pass, while the outer pass still stands at A, index
    // 0. The inner position has to step back so that C, now at index 1, is not missed; the outer
    // one must stay, since its next index 1 is already C.
    b.m_onCall = [&](IQelCallbackDataObject_cl*) { list -= &b; };
    list.TriggerCallbacks();
    // Outer: A (inner: A B C), then C; B is gone before the outer pass reaches it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"A", "A", "B", "C", "C"}));
}

TEST_F(CallbackList, NullHandlerAsserts)
{
    qtest::MessageCapture capture;
    EXPECT_EQ(list.AddHandler(nullptr), 0);
    list.RemoveHandler(nullptr);
    // One assertion comes from adding null and one from removing it, and neither changes the list.
    EXPECT_EQ(capture.Count(qtest::kAssert), 2);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "pCallback"));
    EXPECT_EQ(list.m_iCallbackCount, 0);
}

TEST(CallbackManager, HasTheTenListsInOrder)
{
    QelCallbackManager_cl& lists = Quelta::Callbacks;
    QelCallback_cl* ordered[] = {&lists.OnWorldLoadFinished,
                                 &lists.OnWorldDeInit,
                                 &lists.OnWorldLoadProgress,
                                 &lists.OnUpdateSceneBegin,
                                 &lists.OnUpdateSceneFinished,
                                 &lists.OnEngineInit,
                                 &lists.OnEngineDeInit,
                                 &lists.OnModelLoaded,
                                 &lists.Reserved8,
                                 &lists.Reserved9};
    static_assert(sizeof(QelCallbackManager_cl) == 10 * sizeof(QelCallback_cl), "ten lists and nothing else");
    // Neighbouring lists must lie exactly one list size apart, which fixes the order of the
    // members and rules out padding between them.
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(reinterpret_cast<char*>(ordered[i]) - reinterpret_cast<char*>(ordered[i - 1]),
                  long(sizeof(QelCallback_cl)));
    Handler h{"H"};
    g_calls.clear();
    lists.Reserved9 += &h; // a host may trigger any list
    lists.Reserved9.TriggerCallbacks();
    EXPECT_EQ(h.m_pLastSender, &lists.Reserved9);
    // The manager is global and outlives this local handler, so the handler is taken out before
    // the test ends.
    lists.Reserved9 -= &h;
    EXPECT_EQ(g_calls.size(), 1u);
}
