/*
 * Exercises the parent and child lists of the engine's module system through recorded
 * notifications. Child writes its name and each callback into the shared vector g_events, and the
 * tests compare that vector as a whole, so a missing, extra or reordered call fails. PlainChild
 * keeps the base handlers and only counts its deletions. The fixture empties g_events before each
 * test, and a test clears it again once its children are connected where the connect entries would
 * disturb the comparison.
 */
#include <engine/qelapimodulesystem.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_events;

class Child : public QelModuleSystemChild_cl
{
public:
    // The base constructor gets null and the connection is made in the body, because a virtual
    // call made while the base part is being built would not reach this class's handlers, and
    // m_name would not exist yet.
    explicit Child(std::string name, QelModuleSystemParent_cl* parent = nullptr)
        : QelModuleSystemChild_cl(nullptr), m_name(std::move(name))
    {
        ModSysConnect(parent);
    }
    ~Child() override { g_events.push_back(m_name + ":deleted"); }

    void ModSysNotifyFunctionParentAltered(int flags) override
    {
        g_events.push_back(m_name + ":altered" + std::to_string(flags));
    }
    void ModSysNotifyFunctionParentDestroyed() override { g_events.push_back(m_name + ":destroyed"); }
    void ModSysNotifyFunctionOnConnect() override { g_events.push_back(m_name + ":connect"); }
    void ModSysNotifyFunctionOnDisconnect(int deleteFlag) override
    {
        g_events.push_back(m_name + ":disconnect" + std::to_string(deleteFlag));
        // With flag 1 the base handler gives up the parent's claim, which deletes a child nobody
        // else holds, so children on the stack must return here first. After the base call the
        // object may be gone, so no member may be touched behind it.
        if (m_bSurvives)
            return;
        QelModuleSystemChild_cl::ModSysNotifyFunctionOnDisconnect(deleteFlag);
    }
    void ModSysNotifyFunctionHandle() override { g_events.push_back(m_name + ":handle"); }
    void ModSysNotifyFunctionCommand(int command) override
    {
        g_events.push_back(m_name + ":command" + std::to_string(command));
    }

    std::string m_name;
    bool m_bSurvives = false;
};

// A child with only the default notifications.
class PlainChild : public QelModuleSystemChild_cl
{
public:
    using QelModuleSystemChild_cl::QelModuleSystemChild_cl;
    ~PlainChild() override { ++s_iDeleted; }
    static int s_iDeleted;
};
int PlainChild::s_iDeleted = 0;

class ModuleSystem : public testing::Test
{
protected:
    void SetUp() override { g_events.clear(); }
};
} // namespace

TEST_F(ModuleSystem, ChildTakesFirstFreeSlotAndConnectsOnce)
{
    QelModuleSystemParent_cl parent;
    Child* x = new Child("X", &parent);
    Child* gap = new Child("gap", &parent);
    Child* y = new Child("Y", &parent);
    // Disconnecting leaves a null at index 1 instead of moving Y down, so Z lands at 1 and W, with
    // 0 to 2 taken, at 3.
    gap->ModSysDisConnect(); // [X, null, Y]
    delete gap;
    Child* z = new Child("Z", &parent);
    EXPECT_EQ(parent.ModSysGetChild(1), z);
    Child* w = new Child("W", &parent); // no free slot: the next index past the end
    EXPECT_EQ(parent.ModSysGetChild(3), w);
    g_events.clear();
    parent.ModSysAddChild(x); // already listed: no second connect
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(x->ModSysGetParent(), &parent);
    EXPECT_EQ(y->ModSysGetParent(), &parent);
    for (Child* c : {x, y, z, w})
        c->m_bSurvives = true;
    for (Child* c : {x, y, z, w})
    {
        c->ModSysDisConnect();
        delete c;
    }
}

TEST_F(ModuleSystem, NotificationsReachEveryChildInSlotOrder)
{
    QelModuleSystemParent_cl parent;
    Child a("A", &parent), b("B", &parent);
    // Both children are locals, so the default deletion has to be off for them. Being declared
    // after the parent, they are also destroyed before it.
    a.m_bSurvives = b.m_bSurvives = true;
    g_events.clear();
    parent.ModSysNotifyFunctionParentAltered(3);
    parent.ModSysNotifyFunctionHandle();
    parent.ModSysNotifyFunctionCommand(1);
    parent.ModSysNotifyFunctionParentDestroyed();
    EXPECT_EQ(g_events, (std::vector<std::string>{"A:altered3", "B:altered3", "A:handle", "B:handle",
                                                  "A:command1", "B:command1", "A:destroyed", "B:destroyed"}));
    a.ModSysDisConnect();
    b.ModSysDisConnect();
}

TEST_F(ModuleSystem, RemovalFromTheParentNotifiesTwiceFromTheChildOnce)
{
    QelModuleSystemParent_cl parent;
    Child a("A", &parent), b("B", &parent);
    a.m_bSurvives = b.m_bSurvives = true;
    g_events.clear();
    // Removal from the parent's side yields two entries: flag 0 as from a plain disconnect, then
    // the flag passed here. Flag 1 would delete a default child, and A is a local variable.
    parent.ModSysRemoveChild(&a, 1); // the child still names the parent
    EXPECT_EQ(g_events, (std::vector<std::string>{"A:disconnect0", "A:disconnect1"}));
    EXPECT_EQ(a.ModSysGetParent(), nullptr);
    EXPECT_EQ(parent.ModSysGetChild(0), nullptr);
    g_events.clear();
    b.ModSysDisConnect();
    EXPECT_EQ(g_events, (std::vector<std::string>{"B:disconnect0"}));
    g_events.clear();
    parent.ModSysRemoveChild(&b, 1); // not listed: ignored
    parent.ModSysRemoveChild(nullptr, 1);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(ModuleSystem, DestroyingTheParentDeletesDefaultChildrenOnly)
{
    // The counter is static and keeps its value from test to test, so a test that reads it first
    // sets it to zero.
    PlainChild::s_iDeleted = 0;
    auto* parent = new QelModuleSystemParent_cl;
    new PlainChild(parent);
    new PlainChild(parent);
    Child keeper("K", parent);
    keeper.m_bSurvives = true;
    delete parent;
    EXPECT_EQ(PlainChild::s_iDeleted, 2);
    EXPECT_EQ(keeper.ModSysGetParent(), nullptr); // left unconnected, alive
}

// A child someone holds a reference to outlives its parent: the parent's removal gives up only its
// own claim, and the last holder's release deletes the child.
TEST_F(ModuleSystem, AHeldChildOutlivesItsParent)
{
    PlainChild::s_iDeleted = 0;
    auto* parent = new QelModuleSystemParent_cl;
    VSmartPtr<PlainChild> held = new PlainChild(parent);
    new PlainChild(parent); // nobody holds this one
    // Afterwards the one remaining reference belongs to held, and the sibling nobody held is the
    // single deletion counted so far.
    delete parent;
    EXPECT_EQ(PlainChild::s_iDeleted, 1);
    ASSERT_EQ(held->GetRefCount(), 1) << "the handle still reaches a live child";
    EXPECT_EQ(held->ModSysGetParent(), nullptr);
    held = nullptr;
    EXPECT_EQ(PlainChild::s_iDeleted, 2);
}

TEST_F(ModuleSystem, DisconnectFlagDecidesWhetherADefaultChildLives)
{
    PlainChild::s_iDeleted = 0;
    auto* child = new PlainChild(nullptr);
    child->ModSysNotifyFunctionOnDisconnect(0);
    EXPECT_EQ(PlainChild::s_iDeleted, 0);
    // This call deletes the child, so the pointer is dead from here on and only the static counter
    // is read.
    child->ModSysNotifyFunctionOnDisconnect(1);
    EXPECT_EQ(PlainChild::s_iDeleted, 1);
}

TEST_F(ModuleSystem, DestroyingAConnectedChildLeavesTheParentClean)
{
    QelModuleSystemParent_cl parent;
    auto* child = new Child("C", &parent);
    child->m_bSurvives = true;
    g_events.clear();
    delete child;
    // Only the base part is left while the child disconnects, so its own handlers are not called.
    EXPECT_EQ(g_events, (std::vector<std::string>{"C:deleted"}));
    EXPECT_EQ(parent.ModSysGetChild(0), nullptr);
    parent.ModSysNotifyFunctionHandle(); // nothing dangling to reach
}

TEST_F(ModuleSystem, NullChildAsserts)
{
    qtest::MessageCapture capture;
    QelModuleSystemParent_cl parent;
    parent.ModSysAddChild(nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "child"));
    EXPECT_EQ(parent.ModSysGetChildListSize(), 0u);
}
