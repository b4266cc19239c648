/*
 * Checks how global listeners are registered and in which order they hear of world loads, unloads
 * and ticks. Listeners sit in an element table and are notified by slot, so the order follows the
 * slots and not the time of registration. Each Listener writes its name and the event to the
 * shared g_events, and may register or remove another listener during its tick. A pass goes up to
 * the count read at its start, which decides whether a listener added on the way is reached.
 */
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapiquelta.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_events;

class Listener : public QelGlobalListener_cl
{
public:
    explicit Listener(std::string name) : m_name(std::move(name)) {}
    void NewWorldLoaded() override { g_events.push_back(m_name + ":loaded"); }
    void UnloadWorld() override { g_events.push_back(m_name + ":unload"); }
    void TickFunction() override
    {
        // The event is recorded before the list is changed, so a listener that removes itself
        // still leaves its tick in the record.
        g_events.push_back(m_name + ":tick");
        if (m_pOnTickRegister)
            Quelta::Game.AddGlobalListener(m_pOnTickRegister);
        if (m_pOnTickRemove)
            Quelta::Game.RemoveGlobalListener(m_pOnTickRemove);
    }

    std::string m_name;
    QelGlobalListener_cl* m_pOnTickRegister = nullptr;
    QelGlobalListener_cl* m_pOnTickRemove = nullptr;
};

class GlobalListeners : public testing::Test
{
protected:
    void SetUp() override { g_events.clear(); }
    void TearDown() override
    {
        // The listeners are members of the fixture and are destroyed after this call. Destroying
        // one that is still registered raises a warning, so they are unlisted first.
        Quelta::Game.RemoveAllGlobalListeners();
        EXPECT_EQ(QelGlobalListener_cl::ElementManagerGetSize(), 0u);
    }
    Listener a{"A"}, b{"B"}, c{"C"}, d{"D"};
};
} // namespace

TEST_F(GlobalListeners, FreedSlotIsReusedSoTheNewcomerIsNotifiedFirst)
{
    QelGlobalListener_cl::TriggerTickFunction(); // nobody registered: nothing
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(Quelta::Game.AddGlobalListener(&a));
    EXPECT_TRUE(Quelta::Game.AddGlobalListener(&b));
    EXPECT_TRUE(Quelta::Game.AddGlobalListener(&c));
    EXPECT_TRUE(Quelta::Game.RemoveGlobalListener(&b));
    EXPECT_TRUE(Quelta::Game.AddGlobalListener(&d));
    // A, B and C took slots 0, 1 and 2. Removing B frees slot 1, and D moves in there, ahead of C.
    EXPECT_EQ(d.GetNumber(), 1u);
    Quelta::Game.NotifyListenersNewWorldLoaded();
    Quelta::Game.NotifyListenersUnloadWorld();
    QelGlobalListener_cl::TriggerTickFunction();
    EXPECT_EQ(g_events, (std::vector<std::string>{"A:loaded", "D:loaded", "C:loaded", "A:unload", "D:unload",
                                                  "C:unload", "A:tick", "D:tick", "C:tick"}));
}

TEST_F(GlobalListeners, RegisteringTwiceOrRemovingAStrangerChangesNothing)
{
    EXPECT_TRUE(Quelta::Game.AddGlobalListener(&a));
    EXPECT_FALSE(Quelta::Game.AddGlobalListener(&a));
    EXPECT_FALSE(Quelta::Game.AddGlobalListener(nullptr));
    EXPECT_FALSE(Quelta::Game.RemoveGlobalListener(&b));
    EXPECT_FALSE(Quelta::Game.RemoveGlobalListener(nullptr));
    QelGlobalListener_cl::TriggerTickFunction();
    // A single tick shows that the refused second registration did not list A twice.
    EXPECT_EQ(g_events, (std::vector<std::string>{"A:tick"}));
}

TEST_F(GlobalListeners, RemoveAllUnlistsEveryone)
{
    Quelta::Game.AddGlobalListener(&a);
    Quelta::Game.AddGlobalListener(&b);
    Quelta::Game.RemoveAllGlobalListeners();
    EXPECT_EQ(QelGlobalListener_cl::ElementManagerGetSize(), 0u);
    // Removal also resets the index that each listener keeps, without which a new registration
    // would be refused as a repeated one.
    EXPECT_EQ(a.GetNumber(), QelGlobalListener_cl::kNotListed);
    EXPECT_EQ(b.GetNumber(), QelGlobalListener_cl::kNotListed);
    EXPECT_TRUE(Quelta::Game.AddGlobalListener(&b)); // may register again
    EXPECT_EQ(b.GetNumber(), 0u);
}

TEST_F(GlobalListeners, ChangesDuringANotificationFollowTheSnapshotRule)
{
    // A registers D into the free slot 1 (after A, below the count read at the start: D is reached);
    // C removes itself... and B registers nothing.
    Quelta::Game.AddGlobalListener(&a);
    Quelta::Game.AddGlobalListener(&b);
    Quelta::Game.AddGlobalListener(&c);
    // Leaves A in slot 0 and C in slot 2 with a hole between them, so the count read by the next
    // pass is still 3.
    Quelta::Game.RemoveGlobalListener(&b);
    a.m_pOnTickRegister = &d;
    c.m_pOnTickRemove = &c;
    // A puts D into slot 1, which the pass has yet to visit. C then removes itself from slot 2,
    // after which the count is 2.
    QelGlobalListener_cl::TriggerTickFunction();
    EXPECT_EQ(g_events, (std::vector<std::string>{"A:tick", "D:tick", "C:tick"}));
    a.m_pOnTickRegister = nullptr;
    g_events.clear();
    // A new listener past the count read at the start is not reached in that pass.
    a.m_pOnTickRegister = &b; // slot 2, the count was 2
    // B lands in slot 2 during the tick of A, but this pass ends before slot 2, so B is listed
    // without being called.
    QelGlobalListener_cl::TriggerTickFunction();
    EXPECT_EQ(g_events, (std::vector<std::string>{"A:tick", "D:tick"}));
    a.m_pOnTickRegister = nullptr;
}

TEST_F(GlobalListeners, DestroyedWhileRegisteredIsWarnedAndNeverNotified)
{
    qtest::MessageCapture capture;
    Quelta::Game.AddGlobalListener(&a);
    auto* doomed = new Listener("doomed");
    Quelta::Game.AddGlobalListener(doomed);
    Quelta::Game.AddGlobalListener(&c);
    // The destructor warns and also takes the object out of its slot, so the pass below finds a
    // hole there and not a dangling pointer.
    delete doomed;
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "global listener object is still registered! Unregister "
                                                  "listener before destroying object!"))
        << capture.Dump();
    QelGlobalListener_cl::TriggerTickFunction();
    EXPECT_EQ(g_events, (std::vector<std::string>{"A:tick", "C:tick"}));
    EXPECT_EQ(QelGlobalListener_cl::ElementManagerGetUsedCount(), 2u);
}
