// Resource managers and managed resources: slots, reference counts, locks, purging, memory and texts.
#include "messagecapture.hpp"
#include "testresource.hpp"

#include <engine/qelapismartptr.hpp>

#include <kesto/vresourcemanager.hpp>

#include <gtest/gtest.h>

#include <cinttypes>
#include <map>
#include <random>
#include <string>

namespace
{

TEST(ResourceManager, ResourcesTakeTheFirstFreeSlotAndTheManagersReference)
{
    // The last argument is the memory limit in bytes, and 0 means no limit.
    VResourceManager manager("Test", 4, 0);
    // The manager holds a reference from construction on, so the test never deletes these objects
    // itself.
    auto* a = new TestResource(&manager, "a");
    auto* b = new TestResource(&manager, "b");
    auto* c = new TestResource(&manager, "c");
    EXPECT_EQ(a->GetNumber(), 0);
    EXPECT_EQ(c->GetNumber(), 2);
    EXPECT_EQ(b->GetRefCount(), 1) << "the manager's reference";
    EXPECT_EQ(manager.GetResourceCount(), 3);
    // Masked because other change flags may be set as well.
    EXPECT_EQ(manager.GetChangedFlags() & VRESOURCECHANGED_LIST, VRESOURCECHANGED_LIST);

    // Purge returns 1 when the resource went away, so b must not be used after this line.
    EXPECT_EQ(b->Purge(), 1);
    EXPECT_EQ(manager.GetResourceByIndex(1), nullptr);
    EXPECT_EQ(manager.GetResourceCount(), 3) << "free slots below the highest stay counted";
    EXPECT_EQ(manager.GetUsedResourceCount(), 2);
    // Slot 1 is the lowest free one, so d goes there and not behind c.
    auto* d = new TestResource(&manager, "d");
    EXPECT_EQ(d->GetNumber(), 1);
    EXPECT_EQ(manager.GetResourceIndex(d), 1);
    // c was in the highest slot, so the count now drops to 2, one past d in slot 1.
    EXPECT_EQ(c->Purge(), 1);
    EXPECT_EQ(manager.GetResourceCount(), 2);

    VResourceManager other("Other", 4, 0);
    // On the stack and without a manager, so no manager's reference can lead to its deletion.
    TestResource stranger(nullptr, "stranger");
    // An index is valid for one manager only: a has slot 0 in its own, yet the other one answers
    // -1.
    EXPECT_EQ(other.GetResourceIndex(a), -1);
    EXPECT_EQ(manager.GetResourceIndex(&stranger), -1);
    EXPECT_EQ(manager.GetResourceByIndex(-1), nullptr);
    EXPECT_EQ(manager.GetResourceByIndex(99), nullptr);
}

TEST(ResourceManager, NamesCompareWithoutCaseOrSeparator)
{
    VResourceManager manager("Test", 4, 0);
    // Case and the kind of slash are ignored, but the whole name has to match, extension included.
    auto* wall = new TestResource(&manager, "Textures\\Wall.tga");
    EXPECT_EQ(manager.GetResourceByName("textures/wall.TGA"), wall);
    EXPECT_EQ(manager.GetResourceByName("textures/wall"), nullptr);
    EXPECT_EQ(manager.GetResourceByName(nullptr), nullptr);
}

TEST(ResourceManager, PurgeFreesOnlyWhatNobodyHolds)
{
    VResourceManager manager("Test", 4, 0);
    // The counter is static and runs on through all tests, so only the difference from here
    // counts.
    int destroyedBefore = TestResource::s_iDestroyed;
    new TestResource(&manager, "unused", 10);
    auto* held = new TestResource(&manager, "held", 20);
    auto* locked = new TestResource(&manager, "locked", 30);
    // The handle raises held to two references, while locked keeps one reference and is protected
    // by its lock alone. Only "unused" has neither.
    ManagedResourcePtr<TestResource> handle(held);
    locked->AddLock();
    EXPECT_EQ(manager.PurgeUnusedResources(), 1);
    EXPECT_EQ(TestResource::s_iDestroyed, destroyedBefore + 1);
    EXPECT_EQ(manager.GetUsedResourceCount(), 2);

    locked->ReleaseLock();
    // The handle still counts, so Purge declines with 0 and held stays valid.
    EXPECT_EQ(held->Purge(), 0);
    handle = nullptr; // back to the manager's reference alone
    // Both remaining resources are now down to the manager's reference without a lock, so both go
    // and the slot count returns to 0.
    EXPECT_EQ(manager.PurgeUnusedResources(), 2);
    EXPECT_EQ(manager.GetUsedResourceCount(), 0);
    EXPECT_EQ(manager.GetResourceCount(), 0);
    EXPECT_EQ(manager.GetCurrentMemoryUsage(), 0);
    EXPECT_TRUE(manager.ValidateMemorySum());
}

TEST(ResourceManager, PurgeByNameAndByUnusedTime)
{
    VResourceManager manager("Test", 4, 0);
    // The clock is global to all stream resources, so the test resets it before and after to stay
    // independent of the others.
    VStreamResource::ResetGlobalTime();
    new TestResource(&manager, "Models\\Old.k3d");
    VStreamResource::IncGlobalTime(10.0f);
    auto* recent = new TestResource(&manager, "models/recent.k3d");
    new TestResource(&manager, "other.k3d");
    // The time is now 12: the first resource was last used at 0 and the other two at 10.
    VStreamResource::IncGlobalTime(2.0f);

    // A name limits the purge to that resource, and an age of 0 lets it go at once. A null name
    // means every resource.
    EXPECT_EQ(manager.PurgeUnusedResources("MODELS/OLD.K3D", 0.0f), 1);
    EXPECT_EQ(manager.PurgeUnusedResources(nullptr, 5.0f), 0) << "both were used 2 s ago";
    VStreamResource::IncGlobalTime(4.0f);
    // The time is 16. This use makes recent 0 seconds old, while "other.k3d", last used at 10, is
    // 6 seconds old and passes the limit of 5.
    recent->EnsureLoaded(); // a use
    EXPECT_EQ(manager.PurgeUnusedResources(nullptr, 5.0f), 1);
    EXPECT_EQ(manager.GetResourceByName("other.k3d"), nullptr);
    EXPECT_EQ(manager.GetResourceByName("models/recent.k3d"), recent);
    VStreamResource::ResetGlobalTime();
}

TEST(ResourceManager, LoadingUnloadingAndLocks)
{
    VResourceManager manager("Test", 4, 0);
    auto* resource = new TestResource(&manager, "r", 100);
    EXPECT_FALSE(resource->IsLoaded());
    EXPECT_TRUE(resource->EnsureLoaded());
    EXPECT_EQ(resource->m_iReloads, 1);
    EXPECT_EQ(manager.GetLoadedResourceCount(), 1);
    EXPECT_EQ(manager.GetCurrentMemoryUsage(), 100);
    // A resource that is already loaded is not loaded again, so the reload counter stays at 1.
    resource->EnsureLoaded();
    EXPECT_EQ(resource->m_iReloads, 1);

    resource->AddLock();
    resource->EnsureUnloaded();
    EXPECT_TRUE(resource->IsLoaded()) << "a locked resource stays loaded";
    resource->ReleaseLock();
    // Disabled unloading protects the resource just as a lock does, but it is a separate switch:
    // the lock has already been released here.
    resource->DisableUnloading();
    resource->EnsureUnloaded();
    EXPECT_TRUE(resource->IsLoaded());
    resource->EnableUnloading();
    resource->EnsureUnloaded();
    EXPECT_FALSE(resource->IsLoaded());
    EXPECT_EQ(manager.GetCurrentMemoryUsage(), 0);
    EXPECT_EQ(manager.GetLoadedResourceCount(), 0);

    resource->AddLock(); // a lock loads it
    EXPECT_TRUE(resource->IsLoaded());
    EXPECT_EQ(resource->m_iReloads, 2);
    resource->ReleaseLock();

    qtest::MessageCapture capture;
    // One release too many asserts and leaves the count at 0. It does not go to -1, which would
    // swallow the next lock.
    resource->ReleaseLock();
    EXPECT_EQ(resource->GetLockCount(), 0);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "m_iLockCount>0"));
}

TEST(ResourceManager, MemoryLimitUnloadsLeastRecentlyUsedFileResources)
{
    VResourceManager manager("Test", 4, 250);
    VStreamResource::ResetGlobalTime();
    auto* oldest = new TestResource(&manager, "oldest", 100, false);
    // The flag makes a resource a candidate for the memory policy, since it can be read from its
    // file again.
    oldest->SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    auto* built = new TestResource(&manager, "built", 100); // no 0x100: never unloaded by the policy
    auto* locked = new TestResource(&manager, "locked", 100, false);
    locked->SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    auto* newest = new TestResource(&manager, "newest", 100, false);
    newest->SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    // Loading sets the time of last use: oldest at 0, built and locked at 1, newest at 2.
    oldest->EnsureLoaded();
    VStreamResource::IncGlobalTime(1.0f);
    built->EnsureLoaded();
    locked->AddLock();
    VStreamResource::IncGlobalTime(1.0f);
    newest->EnsureLoaded();
    // Loading may exceed the limit of 250, because the policy runs only in TickFunction. 400 of
    // 250 is 160 percent.
    EXPECT_EQ(manager.GetCurrentMemoryUsage(), 400);
    EXPECT_FLOAT_EQ(manager.GetCurrentPercentageMemoryUsage(), 160.0f);

    // Unloading oldest leaves 300, still above 250, so newest follows and 200 remain. Built lacks
    // the flag and locked has a lock, so neither is a candidate although both are older than
    // newest.
    manager.TickFunction(0.016f);
    EXPECT_FALSE(oldest->IsLoaded());
    EXPECT_FALSE(newest->IsLoaded()) << "still over the limit after the oldest";
    EXPECT_TRUE(built->IsLoaded());
    EXPECT_TRUE(locked->IsLoaded());
    EXPECT_EQ(manager.GetCurrentMemoryUsage(), 200);
    // This brings the usage back to 300, and the resource stays loaded because no tick follows.
    newest->EnsureLoaded(); // comes back on its next use
    EXPECT_TRUE(newest->IsLoaded());

    manager.AdjustUpperLimit(1000);
    EXPECT_EQ(manager.GetMemoryLimit(), 1000);
    VResourceManager unlimited("Unlimited", 4, 0);
    // AdjustUpperLimit changes an existing limit but does not introduce one.
    unlimited.AdjustUpperLimit(1000);
    EXPECT_EQ(unlimited.GetMemoryLimit(), 0) << "no limit stays no limit";
    EXPECT_FLOAT_EQ(unlimited.GetCurrentPercentageMemoryUsage(), 0.0f);
    // Released so that the manager does not end with a lock still open.
    locked->ReleaseLock();
    VStreamResource::ResetGlobalTime();
}

TEST(ResourceManager, MemoryLimitUnloadsTheOlderOfTwoCandidatesOnly)
{
    // One unload brings the manager under its limit: only the least recently used candidate goes,
    // although the newer one sits in the lower slot.
    VResourceManager manager("Test", 4, 250);
    VStreamResource::ResetGlobalTime();
    auto* newer = new TestResource(&manager, "newer", 100, false);
    newer->SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    auto* older = new TestResource(&manager, "older", 100, false);
    older->SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    auto* built = new TestResource(&manager, "built", 100);
    // The order of loading, not of creation, decides the age: older is used at 0 and newer at 1.
    older->EnsureLoaded();
    built->EnsureLoaded();
    VStreamResource::IncGlobalTime(1.0f);
    newer->EnsureLoaded();
    ASSERT_EQ(manager.GetCurrentMemoryUsage(), 300);

    // 300 is above 250, and unloading older gives 200, so the policy stops there.
    manager.TickFunction(0.016f);
    EXPECT_FALSE(older->IsLoaded());
    EXPECT_TRUE(newer->IsLoaded());
    EXPECT_TRUE(built->IsLoaded());
    EXPECT_EQ(manager.GetCurrentMemoryUsage(), 200);
    EXPECT_EQ(manager.GetLoadedResourceCount(), 2);
    VStreamResource::ResetGlobalTime();
}

TEST(ResourceManager, DeletingEveryResourceLeavesNoneLoaded)
{
    VResourceManager manager("Test", 4, 0);
    new TestResource(&manager, "loaded", 10);
    new TestResource(&manager, "unloaded", 20);
    auto* locked = new TestResource(&manager, "locked", 30);
    manager.GetResourceByName("loaded")->EnsureLoaded();
    // AddLock also loads the resource, which makes two loaded ones.
    locked->AddLock();
    ASSERT_EQ(manager.GetLoadedResourceCount(), 2);

    // Unlike a purge, this removes the locked resource too, so locked is no longer valid
    // afterwards.
    manager.DeleteAllResources();
    EXPECT_EQ(manager.GetLoadedResourceCount(), 0);
    EXPECT_EQ(manager.GetUsedResourceCount(), 0);
    EXPECT_EQ(manager.GetCurrentMemoryUsage(), 0);
    char line[512];
    // The fields are the manager's name, the resources, the loaded ones and the bytes in use, each
    // followed by a tab.
    manager.GetOverviewOutputString(line);
    EXPECT_STREQ(line, "Test\t0\t0\t0\t");
}

TEST(ResourceManager, Texts)
{
    struct Case
    {
        int64_t bytes;
        const char* text;
    };
    // The unit changes exactly at 1024 and 1048576, before rounding. 1048575 bytes are therefore
    // still KB, and 1023.999 rounds to 1024.0.
    const Case sizes[] = {{0, "0 Bytes"},
                          {1023, "1023 Bytes"},
                          {1024, "1.0 KB"},
                          {262144, "256.0 KB"},
                          {1048575, "1024.0 KB"},
                          {1048576, "1.0 MB"},
                          {3 * 1048576 + 524288, "3.5 MB"}};
    for (const Case& c : sizes)
    {
        char out[32];
        VStreamResource::Helper_FormatMemSize(c.bytes, out);
        EXPECT_STREQ(out, c.text) << c.bytes;
    }

    VResourceManager manager("Models", 4, 0);
    VStreamResource::ResetGlobalTime();
    auto* model = new TestResource(&manager, "hero.k3d", 2048);
    model->EnsureLoaded();
    ManagedResourcePtr<TestResource> handle(model);
    char line[512];
    // The model has two references, but the text shows 1: the manager's own is left out. The
    // fields are name, references, size, seconds since the last use and state.
    model->GetDebugOutputString(line, 1);
    EXPECT_STREQ(line, "hero.k3d\t1\t2.0 KB\t0.0\tloaded");
    model->AddLock();
    // A locked resource is loaded as well, but the lock is what the state column names.
    model->GetDebugOutputString(line, 1);
    EXPECT_STREQ(line, "hero.k3d\t1\t2.0 KB\t0.0\tlocked");
    model->ReleaseLock();
    // Never loaded, so the overview counts it among the 2 resources but not among the loaded ones
    // or the bytes.
    new TestResource(&manager, "unloaded.k3d");
    manager.GetOverviewOutputString(line);
    EXPECT_STREQ(line, "Models\t2\t1\t2048\t");

    // Longer than the whole buffer, so the name alone fills it: 511 characters and the terminator.
    std::string longName(700, 'n');
    model->SetFilename(longName.c_str());
    model->GetDebugOutputString(line, 1);
    EXPECT_EQ(std::string(line).size(), 511u) << "cut to the 512-byte buffer";

    qtest::MessageCapture capture;
    // The short name is restored so that the listing below can be compared in full.
    model->SetFilename("hero.k3d");
    manager.DebugOutput(nullptr);
    const char* expected[] = {"Resources of Manager 'Models'",
                              "Nr.\tName    \t#Ref\tMem\tLast\tStatus",
                              "---------------------------------------------------------",
                              "1.\thero.k3d\t1\t2.0 KB\t0.0\tloaded",
                              "2.\tunloaded.k3d\t0\t0 Bytes\t0.0\tunloaded",
                              "Resources : 2, Loaded : 1",
                              "Memory usage : 2.0 KB / no limit"};
    // A hard stop, because the loop below indexes the messages by the expected count.
    ASSERT_EQ(capture.Messages().size(), std::size(expected)) << capture.Dump();
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(capture.Messages()[i].text, expected[i]);

    capture.Clear();
    // SetMemoryLimit can give a limit to a manager that had none, which AdjustUpperLimit does not
    // do. 2048 of 4096 bytes is 50 percent.
    manager.SetMemoryLimit(4096);
    manager.DebugOutput(nullptr);
    EXPECT_EQ(capture.Messages().back().text, "Memory usage : 2.0 KB / 4.0 KB (50.0%)");
}

TEST(ResourceManager, LeakDumpPrintsFullAddresses)
{
    VResourceManager manager("Effects", 4, 0);
    auto* effect = new TestResource(&manager, "fx.ksf");
    ManagedResourcePtr<TestResource> handle(effect);
    qtest::MessageCapture capture;
    // Without the delete flag the dump only reports, so effect and its handle stay valid.
    EXPECT_EQ(manager.DumpMemoryLeaks(0), 1);
    char expected[128];
    // 16 hex digits with leading zeros show a full 64-bit pointer. As in the debug text, the count
    // of 1 is the handle's and leaves out the manager's.
    std::snprintf(expected, sizeof(expected), "name='fx.ksf' category='Effects' #ref=1, ptr=0x%016" PRIxPTR,
                  reinterpret_cast<uintptr_t>(effect));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, expected)) << capture.Dump();
    // The handle has to let go first, or it would point to an object that the next call deletes.
    handle = nullptr;
    EXPECT_EQ(manager.DumpMemoryLeaks(1), 1);
    EXPECT_EQ(manager.GetUsedResourceCount(), 0) << "the delete flag deletes them";
}

TEST(ResourceManager, ResourcesOutliveTheirManagerWhileHeld)
{
    int destroyedBefore = TestResource::s_iDestroyed;
    // Declared outside the inner block so that it lives longer than the manager.
    ManagedResourcePtr<TestResource> handle;
    {
        VResourceManager manager("Short", 4, 0);
        handle = new TestResource(&manager, "kept", 10);
        new TestResource(&manager, "dropped", 10);
        handle->EnsureLoaded();
    }
    // "dropped" had the manager's reference only and was deleted with it. "kept" lost that
    // reference and its link to the manager, but lives on through the handle.
    EXPECT_EQ(TestResource::s_iDestroyed, destroyedBefore + 1);
    EXPECT_EQ(handle->GetParentManager(), nullptr);
    EXPECT_EQ(handle->GetRefCount(), 1);
    EXPECT_EQ(handle->Purge(), 0) << "the one reference is the handle's, not a manager's";
    handle->EnsureUnloaded(); // works without a manager
    EXPECT_FALSE(handle->IsLoaded());
    // With no manager left, the last release deletes the resource directly.
    handle = nullptr;
    EXPECT_EQ(TestResource::s_iDestroyed, destroyedBefore + 2);
}

TEST(ResourceManager, HandlesReleaseThroughTheResource)
{
    VResourceManager manager("Test", 4, 0);
    auto* resource = new TestResource(&manager, "r");
    {
        ManagedResourcePtr<TestResource> first(resource);
        ManagedResourcePtr<TestResource> second = first;
        // One reference is the manager's, and each of the two handles adds one.
        EXPECT_EQ(resource->GetRefCount(), 3);
        // Assigning the same object again must neither add a reference nor lose one. The same goes
        // for assigning a handle to itself below.
        second = resource; // the object it already holds
        EXPECT_EQ(resource->GetRefCount(), 3);
        ManagedResourcePtr<TestResource>& itself = second; // through a reference: clang warns of `a = a`
        second = itself;
        EXPECT_EQ(resource->GetRefCount(), 3);
    }
    EXPECT_EQ(resource->GetRefCount(), 1) << "nothing freed when the count drops to one";
    EXPECT_EQ(manager.GetUsedResourceCount(), 1);

    // A resource without a manager is a plain counted object: the last release deletes it.
    int destroyedBefore = TestResource::s_iDestroyed;
    {
        // An object without a manager starts with no reference, so the handle's is the only one.
        ManagedResourcePtr<TestResource> loose(new TestResource(nullptr, "loose"));
        EXPECT_EQ(loose->GetRefCount(), 1);
    }
    EXPECT_EQ(TestResource::s_iDestroyed, destroyedBefore + 1);

    // Same rule for a plain counted object: two handles make a count of 2, with nothing added by
    // construction.
    RefCountedPtr<VRefCounter> counted(new VRefCounter);
    RefCountedPtr<VRefCounter> copy(counted);
    EXPECT_EQ(counted->GetRefCount(), 2);
}

// Random holds, releases, locks and purges against a plain model of who holds what.
TEST(ResourceManager, RandomOperationsMatchAModel)
{
    VResourceManager manager("Random", 4, 0);
    // The fixed seed gives the same stream of numbers in each run.
    std::mt19937 random(1234);
    std::map<TestResource*, int> holds; // handles held by the test
    std::map<TestResource*, int> locks;
    std::vector<ManagedResourcePtr<TestResource>> handles;
    int next = 0;
    for (int step = 0; step < 3000; ++step)
    {
        int op = int(random() % 6);
        // With nothing to act on, a resource is created whatever the draw was. This also keeps the
        // modulo below from dividing by 0.
        if (op == 0 || holds.empty())
        {
            std::string name = "r"; // appended: GCC 12 reports a false overlap for "r" + text
            name += std::to_string(next++);
            auto* resource = new TestResource(&manager, name.c_str(), int64_t(random() % 64));
            resource->EnsureLoaded();
            // The model starts at 0 for both counts: the manager's reference is not entered here
            // but added in the check below.
            holds[resource] = 0;
            locks[resource] = 0;
            continue;
        }
        auto it = holds.begin();
        // The map is sorted by address, so which resource a number picks can differ between runs.
        // The checks hold for any choice.
        std::advance(it, random() % holds.size());
        TestResource* resource = it->first;
        switch (op)
        {
        case 1:
            handles.emplace_back(resource);
            ++holds[resource];
            break;
        case 2:
            // Drops the first handle on this resource, if there is one. Erasing from the middle
            // also moves the later handles down, which exercises their assignment.
            for (size_t i = 0; i < handles.size(); ++i)
                if (handles[i].Get() == resource)
                {
                    handles.erase(handles.begin() + long(i));
                    --holds[resource];
                    break;
                }
            break;
        case 3:
            resource->AddLock();
            ++locks[resource];
            break;
        case 4:
            // Released only when the model knows of a lock, since a release at 0 would assert.
            if (locks[resource] > 0)
            {
                resource->ReleaseLock();
                --locks[resource];
            }
            break;
        case 5:
        {
            // The purge should take exactly the resources with neither a handle nor a lock, so
            // they are counted before the call.
            int expected = 0;
            for (auto& [candidate, count] : holds)
                if (count == 0 && locks[candidate] == 0)
                    ++expected;
            ASSERT_EQ(manager.PurgeUnusedResources(), expected) << "step " << step;
            // Removes the purged resources from the model, as their pointers are now invalid. The
            // lock entry goes first, because its key is read from the entry that the next line
            // erases.
            for (auto entry = holds.begin(); entry != holds.end();)
            {
                if (entry->second == 0 && locks[entry->first] == 0)
                {
                    locks.erase(entry->first);
                    entry = holds.erase(entry);
                }
                else
                    ++entry;
            }
            break;
        }
        }
        ASSERT_EQ(manager.GetUsedResourceCount(), int(holds.size()));
        // One reference for the manager plus one for each handle. Locks are counted apart and do
        // not show up here.
        for (auto& [held, count] : holds)
            ASSERT_EQ(held->GetRefCount(), 1 + count);
        ASSERT_TRUE(manager.ValidateMemorySum());
    }
    // Open locks are released by hand, while the handles release themselves. They were declared
    // after the manager, so they are destroyed before it.
    for (auto& [resource, count] : locks)
        for (int i = 0; i < count; ++i)
            resource->ReleaseLock();
}

} // namespace
