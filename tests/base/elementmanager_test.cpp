/*
 * Checks the per-class tables in which objects list themselves, and the handles that count
 * references. An object takes the lowest free slot when it is constructed and gives it up when it
 * is destroyed. The table's size is the highest used slot plus one, so it can exceed the number of
 * objects when there are holes. The tables are static and shared by the tests, so the fixture
 * empties them after each one.
 */
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/vrefcounter.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace
{
class Listed : public KestoObject, public QelElementManager_cl<Listed*>
{
public:
    Listed() { ElementManagerAdd(); }
    ~Listed() override { ElementManagerRemove(); }
};

// The reference-counted counterpart of Listed, needed for the bulk deletion that spares objects
// someone still holds.
class Counted : public VRefCounter, public QelElementManager_cl<Counted*>
{
public:
    Counted() { ElementManagerAdd(); }
    ~Counted() override { ElementManagerRemove(); }
};

class ElementTable : public testing::Test
{
protected:
    void TearDown() override
    {
        // The objects go before the tables are reset, because their destructors look themselves up
        // in the table.
        Listed::ElementManagerDeleteAll();
        Counted::ElementManagerDeleteAllUnRef(true);
        Listed::elementTable.Reset();
        Counted::elementTable.Reset();
    }
};
} // namespace

TEST_F(ElementTable, FirstFreeSlotAndCount)
{
    Listed* a = new Listed;
    Listed* b = new Listed;
    Listed* c = new Listed;
    EXPECT_EQ(a->GetNumber(), 0u);
    EXPECT_EQ(b->GetNumber(), 1u);
    EXPECT_EQ(c->GetNumber(), 2u);
    EXPECT_EQ(Listed::ElementManagerGetSize(), 3u);

    // Slots 0 and 2 stay in use, so the size remains 3 while slot 1 is empty; the next object
    // fills it.
    delete b; // a hole: the count stays
    EXPECT_EQ(Listed::ElementManagerGetSize(), 3u);
    Listed* d = new Listed;
    EXPECT_EQ(d->GetNumber(), 1u); // reuses the hole

    delete c; // the highest: the count drops
    EXPECT_EQ(Listed::ElementManagerGetSize(), 2u);
    delete a; // slot 1 still used: the count stays
    EXPECT_EQ(Listed::ElementManagerGetSize(), 2u);
    EXPECT_EQ(Listed::ElementManagerGetUsedCount(), 1u);
    EXPECT_EQ(Listed::ElementManagerGet(1), d);
    EXPECT_EQ(Listed::ElementManagerGet(0), nullptr);
    // Slot 0 is already empty, so removing the last object from slot 1 takes the size from 2
    // straight to 0: the empty slots below are passed over as well.
    delete d;
    EXPECT_EQ(Listed::ElementManagerGetSize(), 0u);
}

TEST_F(ElementTable, SetAtClearAtAndDeleteAll)
{
    Listed* a = new Listed;
    // Clearing or setting a slot does not change the index that the object itself keeps. It still
    // says 0, which is why the object is put back there before it is deleted.
    Listed::ElementManagerClearAt(a->GetNumber()); // simulate an object placed elsewhere
    Listed::ElementManagerSetAt(40, a);
    EXPECT_EQ(Listed::ElementManagerGetSize(), 41u);
    EXPECT_GE(Listed::elementTable.GetSize(), 41u);
    EXPECT_EQ(Listed::ElementTableAt(40), a);
    Listed::ElementManagerClearAt(40);
    EXPECT_EQ(Listed::ElementManagerGetSize(), 0u);
    Listed::ElementManagerSetAt(0, a); // back where its own index says it is

    new Listed;
    new Listed;
    // The three are the object put back into slot 0 and the two new ones, which took slots 1 and
    // 2.
    EXPECT_EQ(Listed::ElementManagerDeleteAll(), 3);
    EXPECT_EQ(Listed::ElementManagerGetSize(), 0u);
    EXPECT_EQ(Listed::ElementManagerGetUsedCount(), 0u);
}

TEST_F(ElementTable, AdjustSizeShrinksTheTableOnRequest)
{
    std::vector<Listed*> objects;
    for (int i = 0; i < 20; ++i)
        objects.push_back(new Listed);
    // The table grows ahead of need: 20 objects sit in 32 slots.
    EXPECT_EQ(Listed::elementTable.GetSize(), 32u);
    for (int i = 5; i < 20; ++i)
        delete objects[size_t(i)];
    Listed::ElementManagerAdjustSize(false);
    EXPECT_EQ(Listed::elementTable.GetSize(), 32u);
    // Only a call with true gives memory back. Slots 5 to 19 were emptied, so the table is cut to
    // the five that remain, with their contents kept.
    Listed::ElementManagerAdjustSize(true);
    EXPECT_EQ(Listed::elementTable.GetSize(), 5u);
    EXPECT_EQ(Listed::ElementManagerGet(4), objects[4]);
}

TEST_F(ElementTable, MisuseAsserts)
{
    qtest::MessageCapture capture;
    Listed* a = new Listed;
    a->ElementManagerAdd(); // listed twice
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "m_iListIndex==-1"));
    // The second listing is refused after the assertion, so the object does not take up two slots.
    EXPECT_EQ(Listed::ElementManagerGetUsedCount(), 1u);
    EXPECT_EQ(Listed::ElementManagerGet(100), nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "index<elementTable.GetSize()"));
    delete a;
    Listed orphan; // constructed, listed, then removed by hand
    orphan.ElementManagerRemove();
    capture.Clear();
    orphan.ElementManagerRemove(); // not listed any more
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "ElementManagerGet(m_iListIndex)==((ELEMTYPE)this)"));
    // The object lives on the stack and its destructor removes it once more, which would assert if
    // it were not listed.
    orphan.ElementManagerAdd(); // so its destructor finds it listed
}

TEST_F(ElementTable, DeleteAllUnRefKeepsHeldObjects)
{
    Counted* held = new Counted;
    new Counted;
    RefCountedPtr<Counted> handle(held);
    new Counted;
    // The two objects without references are deleted, on either side of the held one in slot 1 and
    // slot 2's neighbour order aside; what stays is the held object in slot 0.
    EXPECT_EQ(Counted::ElementManagerDeleteAllUnRef(false), 2);
    EXPECT_EQ(Counted::ElementManagerGet(0), held);
    EXPECT_EQ(Counted::ElementManagerGetSize(), 1u);
    // The handle's reference is the only one left, so the bulk deletion has not kept one of its
    // own.
    EXPECT_EQ(held->GetRefCount(), 1);
    handle = nullptr; // the last reference deletes it
    EXPECT_EQ(Counted::ElementManagerGetSize(), 0u);
}

TEST_F(ElementTable, RandomOperationsMatchAnOracle)
{
    // The fixed seed repeats the same sequence on each run, so a failure at a given step can be
    // reproduced.
    std::mt19937 random(1234);
    std::map<unsigned int, Listed*> oracle;
    for (int step = 0; step < 3000; ++step)
    {
        // About two steps in three create an object and the rest delete a random one, so the table
        // grows while holes keep appearing.
        if (oracle.empty() || random() % 3 != 0)
        {
            // The expected slot is the lowest one the oracle does not hold.
            unsigned int expected = 0;
            while (oracle.count(expected))
                ++expected;
            Listed* object = new Listed;
            ASSERT_EQ(object->GetNumber(), expected);
            oracle[expected] = object;
        }
        else
        {
            auto it = oracle.begin();
            std::advance(it, long(random() % oracle.size()));
            delete it->second;
            oracle.erase(it);
        }
        // The map is ordered by slot, so its last key is the highest slot in use. With slots 0 and
        // 3 held the size must be 4, although the used count is 2.
        unsigned int expectedCount = oracle.empty() ? 0 : oracle.rbegin()->first + 1;
        ASSERT_EQ(Listed::ElementManagerGetSize(), expectedCount) << "step " << step;
        ASSERT_EQ(Listed::ElementManagerGetUsedCount(), oracle.size());
    }
    for (auto& [slot, object] : oracle)
        ASSERT_EQ(Listed::ElementManagerGet(slot), object);
}

namespace
{
// Reports its own destruction through a flag that belongs to the test, since the object cannot be
// asked once it is gone. The flag has to outlive the object.
class Probe : public VRefCounter
{
public:
    explicit Probe(bool* deleted) : m_pDeleted(deleted) {}
    ~Probe() override { *m_pDeleted = true; }
    bool* m_pDeleted;
};
} // namespace

TEST(Handles, CountReferencesAndSurviveSelfAssignment)
{
    bool deleted = false;
    Probe* probe = new Probe(&deleted);
    {
        RefCountedPtr<Probe> a(probe);
        EXPECT_EQ(probe->GetRefCount(), 1);
        RefCountedPtr<Probe> b = a;
        EXPECT_EQ(probe->GetRefCount(), 2);
        // Both assignments leave the same object in b, so the count has to come out at 2 again.
        b = a;     // same object through another handle
        b = probe; // the object the handle already holds
        EXPECT_EQ(probe->GetRefCount(), 2);
        EXPECT_FALSE(deleted);
        a = nullptr;
        EXPECT_EQ(probe->GetRefCount(), 1);
        EXPECT_EQ(b.Get(), probe);
        EXPECT_EQ(a.Get(), nullptr);
    }
    // The end of the block destroys b, which held the last reference.
    EXPECT_TRUE(deleted);

    bool alone = false;
    Probe* single = new Probe(&alone);
    RefCountedPtr<Probe> only(single);
    only = single; // would delete it in between if the old reference went first
    EXPECT_FALSE(alone);
    EXPECT_EQ(single->GetRefCount(), 1);
}
