// The resource system: registration, start-up managers, purge modes, reports, overviews, hot reload.
#include "messagecapture.hpp"
#include "tempdir.hpp"
#include "testresource.hpp"

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapismartptr.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/vactionmanager.hpp>
#include <kesto/vmemorystreammanager.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

namespace
{

// Registers five managers in slots 0 to 4, then frees slots in a chosen order, to pin two rules: a
// new manager takes the free slot, and the count is one past the highest used slot, not the number
// of registered managers.
TEST(ResourceRegistry, SlotsAreReusedAndTheCountShrinksFromTheTop)
{
    CoreResourceSystem system;
    QelResourceManager_cl managers[5] = {QelResourceManager_cl("m0"), QelResourceManager_cl("m1"),
                                         QelResourceManager_cl("m2"), QelResourceManager_cl("m3"),
                                         QelResourceManager_cl("m4")};
    for (QelResourceManager_cl& manager : managers)
        ASSERT_EQ(system.RegisterManager(&manager, VColorRef(1, 2, 3), false), 1);
    EXPECT_EQ(system.GetManagerCount(), 5);
    EXPECT_EQ(managers[2].GetDisplayColor(), VColorRef(1, 2, 3, 255)) << "alpha becomes 255";
    EXPECT_TRUE(managers[2].IsRegistered());

    // Slot 3 becomes a hole: its index reads as null but is still below the count, which stays 5
    // because slot 4 is in use.
    EXPECT_EQ(system.UnregisterManager(&managers[3]), 1);
    EXPECT_EQ(system.GetManagerByIndex(3), nullptr);
    EXPECT_EQ(system.GetManagerCount(), 5);
    EXPECT_FALSE(managers[3].IsRegistered());
    QelResourceManager_cl late("late");
    system.RegisterManager(&late, VColorRef(), false);
    EXPECT_EQ(system.FindManager(&late), 3);

    // Free slots 2 and 3 below the highest: unregistering slot 4 drops the count to 2.
    system.UnregisterManager(&late);
    system.UnregisterManager(&managers[2]);
    // With slots 2 and 3 already empty, freeing slot 4 leaves slot 1 as the highest in use, so the
    // count falls from 5 to 2 in one step. A second unregister of the same manager finds nothing
    // and returns 0.
    system.UnregisterManager(&managers[4]);
    EXPECT_EQ(system.GetManagerCount(), 2);
    EXPECT_EQ(system.UnregisterManager(&managers[4]), 0);

    qtest::MessageCapture capture;
    // Index 2 was a valid index a moment ago, but it now lies outside the count of 2, so the
    // lookup asserts as well as returning null. The capture has to exist before the call to catch
    // that message.
    EXPECT_EQ(system.GetManagerByIndex(2), nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "iIndex>=0 && iIndex<m_iNumManager"));
    EXPECT_EQ(system.UnregisterAllManagers(), 2);
    EXPECT_EQ(system.GetManagerCount(), 0);
}

// Brings the global resource system up and down around each test. Locals of a test body, such as
// smart pointers and extra managers, are gone before TearDown runs, so the references they held no
// longer keep resources alive during the final purge.
class ResourceSystem : public testing::Test
{
protected:
    void SetUp() override { Quelta::ResourceSystem.InitResourceSystem(); }
    void TearDown() override
    {
        // The purge comes before the shutdown, while the start-up managers are still registered
        // and can be reached through the system.
        Quelta::ResourceSystem.PurgeAllResourceManager();
        Quelta::ResourceSystem.DeInitResourceSystem();
        Quelta::File.SetManager(nullptr);
    }
};

TEST_F(ResourceSystem, StartUpManagersInOrder)
{
    struct Expected
    {
        const char* name;
        uint32_t color;
        int flags;
    };
    // The row number is the slot, and other tests rely on it: MeshBuffer is read at 8 and
    // MemoryStreams at 11. Textures alone has flags 12, that is 4 plus 8, and the 8 decides which
    // purge mode reaches it. A manager added, removed or moved at start-up changes this table, the
    // count of 13 and those indices.
    const Expected expected[] = {
        {"Textures", 0x0000FF, 12},       {"Models", 0xFF0000, 4},          {"BoneAnimSets", 0x00FFFF, 4},
        {"CollisionMeshes", 0xB40000, 4}, {"EffectLibs", 0x800064, 4},      {"Effects", 0xFF00C8, 4},
        {"ShaderInstances", 0x000080, 4}, {"DynlightShaders", 0x004080, 4}, {"MeshBuffer", 0x00C800, 4},
        {"ShadowMaps", 0xFFC400, 4},      {"Bitmaps", 0x00B4FF, 4},         {"MemoryStreams", 0xFFC8B4, 4},
        {"ShaderIncludes", 0xFFC8B4, 4},
    };
    ASSERT_EQ(Quelta::ResourceSystem.GetResourceManagerCount(), 13);
    for (int i = 0; i < 13; ++i)
    {
        VResourceManager* manager = Quelta::ResourceSystem.GetResourceManagerByIndex(i);
        ASSERT_NE(manager, nullptr);
        EXPECT_STREQ(manager->GetName(), expected[i].name);
        VColorRef color = VColorRef::FromUInt(expected[i].color);
        // Registration forces alpha to 255, so the expected colour needs the same alpha before the
        // two can compare equal.
        color.a = 255;
        EXPECT_EQ(manager->GetDisplayColor(), color) << expected[i].name;
        // The registered bit is masked out because start-up has already set it on these managers;
        // the table lists just the remaining flags.
        EXPECT_EQ(manager->GetManagerFlags() & ~VRESOURCEMANAGERFLAG_REGISTERED, expected[i].flags)
            << expected[i].name;
        EXPECT_TRUE(manager->IsSystemManager());
    }
    EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerByName("memorystreams"), &g_MemoryStreamManager);
    EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerByName(nullptr), nullptr);
    EXPECT_EQ(Quelta::ResourceSystem.UnregisterResourceManager(&g_TextureManager), 0) << "a system manager";
    EXPECT_EQ(QelGlobalListener_cl::ElementManagerGetUsedCount(), 1u) << "the system is a global listener";
}

// Registration through the public interface refuses a name already taken in another case
// ("textures" against "Textures"), an empty name and a null pointer, returning 0 for each. An
// accepted manager is not a system manager.
TEST_F(ResourceSystem, PublicRegistration)
{
    QelResourceManager_cl textures("textures");
    QelResourceManager_cl nameless("");
    EXPECT_EQ(Quelta::ResourceSystem.RegisterResourceManager(&textures, VColorRef()), 0);
    EXPECT_EQ(Quelta::ResourceSystem.RegisterResourceManager(&nameless, VColorRef()), 0);
    EXPECT_EQ(Quelta::ResourceSystem.RegisterResourceManager(nullptr, VColorRef()), 0);

    {
        // The inner scope makes the destructor run in the middle of the test. The manager sits in
        // slot 13, the highest, so its removal brings the count from 14 back to 13.
        QelResourceManager_cl sounds("Sounds");
        ASSERT_EQ(Quelta::ResourceSystem.RegisterResourceManager(&sounds, VColorRef(9, 9, 9)), 1);
        EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerCount(), 14);
        EXPECT_FALSE(sounds.IsSystemManager());
        // Destroyed while registered: it unregisters itself.
    }
    EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerCount(), 13);
    EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerByName("Sounds"), nullptr);

    qtest::MessageCapture capture;
    EXPECT_EQ(Quelta::ResourceSystem.UnregisterResourceManager(nullptr), 0);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "pManager"));
}

// Mode 1 purges managers with flag 8, mode 0 those without it, and mode 2 takes both groups. The
// purge calls return the number of resources freed.
TEST_F(ResourceSystem, PurgeModesFollowFlagEight)
{
    QelResourceManager_cl grouped("Grouped", 12);
    QelResourceManager_cl plain("Plain");
    Quelta::ResourceSystem.RegisterResourceManager(&grouped, VColorRef());
    Quelta::ResourceSystem.RegisterResourceManager(&plain, VColorRef());
    auto refill = [&]()
    {
        new TestResource(&grouped, "g");
        new TestResource(&plain, "p1");
        new TestResource(&plain, "p2");
    };
    refill();
    // "Grouped" has flags 12, which include 8, so its single resource goes, while the two in
    // "Plain" stay although nothing references them.
    EXPECT_EQ(Quelta::ResourceSystem.PurgeResourceManagers(1, false), 1);
    EXPECT_EQ(grouped.GetUsedResourceCount(), 0);
    EXPECT_EQ(plain.GetUsedResourceCount(), 2);
    EXPECT_TRUE(grouped.IsManagerFlagSet(VRESOURCEMANAGERFLAG_PURGED));
    EXPECT_FALSE(plain.IsManagerFlagSet(VRESOURCEMANAGERFLAG_PURGED));

    new TestResource(&grouped, "g");
    // Mode 0 is the reverse case: p1 and p2 are freed and the new "g" stays. Afterwards the purged
    // flag is on "Plain" and no longer on "Grouped".
    EXPECT_EQ(Quelta::ResourceSystem.PurgeResourceManagers(0, false), 2);
    EXPECT_EQ(grouped.GetUsedResourceCount(), 1);
    EXPECT_TRUE(plain.IsManagerFlagSet(VRESOURCEMANAGERFLAG_PURGED));
    EXPECT_FALSE(grouped.IsManagerFlagSet(VRESOURCEMANAGERFLAG_PURGED));

    // One "g" is left from before, so the refill gives "Grouped" two resources of the same name
    // and "Plain" two more. The full purge counts 2 + 2 = 4, duplicates included.
    refill();
    EXPECT_EQ(Quelta::ResourceSystem.PurgeAllResourceManager(), 4);
}

// A resource that another one holds cannot go until its holder is destroyed and releases it, so a
// chain of three needs repeated passes to disappear.
TEST_F(ResourceSystem, PassesRepeatUntilNothingIsFreed)
{
    QelResourceManager_cl models("Chain");
    Quelta::ResourceSystem.RegisterResourceManager(&models, VColorRef());
    // Each holder sits above what it holds, so one pass frees only the top of the chain.
    auto* bottom = new TestResource(&models, "bottom");
    auto* middle = new HoldingResource(&models, "middle", bottom);
    new HoldingResource(&models, "top", middle);
    // The single pass frees "top", whose destructor drops the reference on "middle". "middle"
    // stays in the manager with no references, which is why the next line can still use it to
    // rebuild the chain.
    EXPECT_EQ(models.PurgeUnusedResources(), 1);
    new HoldingResource(&models, "top", middle);
    // The system-wide purge keeps making passes: "top", then "middle", then "bottom", which adds
    // up to 3.
    EXPECT_EQ(Quelta::ResourceSystem.PurgeResourceManagers(2, false), 3);
    EXPECT_EQ(models.GetUsedResourceCount(), 0);
}

// The smart pointers keep both resources alive through the purges, so they count as survivors. The
// number after "#" is the reference count: "wall.tga" has two pointers and shows #2, "hero.k3d"
// has one and shows #1.
TEST_F(ResourceSystem, SurvivorsGoIntoTheirReportGroup)
{
    QelResourceManager_cl models("Models2");
    Quelta::ResourceSystem.RegisterResourceManager(&models, VColorRef());
    ManagedResourcePtr<TestResource> hero(new TestResource(&models, "hero.k3d"));
    ManagedResourcePtr<TestResource> texture(new TestResource(&g_TextureManager, "wall.tga"));
    ManagedResourcePtr<TestResource> again(texture);

    // The report dialog (headless: the message hook) shows what the purges collected.
    auto purgeAndShow = [](int mode, bool report)
    {
        qtest::MessageCapture capture;
        Quelta::ResourceSystem.PurgeResourceManagers(mode, report);
        Quelta::Error.ShowReportDialog(0);
        std::string shown;
        for (const qtest::CapturedMessage& message : capture.Messages())
            shown += message.text + "\n";
        return shown;
    };
    std::string shown = purgeAndShow(0, true);
    EXPECT_NE(shown.find("One or more resources survived unloading the world"), std::string::npos) << shown;
    EXPECT_NE(shown.find("hero.k3d (Models2), #1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("wall.tga"), std::string::npos) << "Textures took no part in mode 0";

    shown = purgeAndShow(2, true);
    EXPECT_NE(shown.find("wall.tga (Textures), #2"), std::string::npos) << shown;

    // The system-wide switch overrides the report argument, which is still true here. It is set
    // back to 1 before the check because the setting belongs to a global object that later tests
    // share.
    Quelta::ResourceSystem.SetReportSurvivingResources(0);
    shown = purgeAndShow(2, true);
    Quelta::ResourceSystem.SetReportSurvivingResources(1);
    EXPECT_EQ(shown.find("wall.tga"), std::string::npos) << shown;
}

TEST_F(ResourceSystem, LeakReport)
{
    qtest::MessageCapture capture;
    // With no resources left the dump still writes two messages, a heading and a closing line, and
    // returns 0.
    EXPECT_EQ(Quelta::ResourceSystem.DumpResourceLeaks(0), 0);
    ASSERT_EQ(capture.Messages().size(), 2u) << capture.Dump();
    EXPECT_EQ(capture.Messages()[0].text, "Dump resources...");
    EXPECT_EQ(capture.Messages()[1].text, "...no resource leaks.");

    ManagedResourcePtr<TestResource> mesh(new TestResource(&g_MeshBufferManager, "box.kmb"));
    // Nothing references this one, yet it is listed with #ref=0: the dump counts resources that
    // still exist, whether or not they are held, so the result is 2.
    new TestResource(&g_BitmapManager, "curve.bmp");
    capture.Clear();
    EXPECT_EQ(Quelta::ResourceSystem.DumpResourceLeaks(0), 2);
    char line[160];
    // The pointer is printed as 16 hex digits with leading zeros, so the expected line is built
    // from the real address. No pointer to "curve.bmp" was kept, so its check stops at "0x".
    std::snprintf(line, sizeof(line), "name='box.kmb' category='MeshBuffer' #ref=1, ptr=0x%016" PRIxPTR,
                  reinterpret_cast<uintptr_t>(mesh.Get()));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, line)) << capture.Dump();
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "name='curve.bmp' category='Bitmaps' #ref=0, ptr=0x"));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "2 resource leaks! (see list above)"));
    EXPECT_EQ(g_MeshBufferManager.GetUsedResourceCount(), 1) << "reported, not freed";
}

TEST_F(ResourceSystem, ConsoleOverview)
{
    // One loaded resource of 300 bytes and one that stays unloaded. The 5 bytes of the second are
    // never reported, because TestResource sets its memory size when it loads; the MeshBuffer row
    // therefore reads 2 resources, 1 loaded, 300 bytes.
    auto* box = new TestResource(&g_MeshBufferManager, "box.kmb", 300);
    box->EnsureLoaded();
    new TestResource(&g_MeshBufferManager, "unloaded.kmb", 5);

    qtest::MessageCapture capture;
    EXPECT_TRUE(Quelta::ResourceSystem.PrintResourceOverview(nullptr, nullptr));
    const auto& lines = capture.Messages();
    // Three heading lines, one row for each of the 13 managers and three closing lines make 19.
    // Rows start at index 3, so MeshBuffer in slot 8 is at 11 and the closing lines start at 16.
    ASSERT_EQ(lines.size(), 3u + 13u + 3u) << capture.Dump();
    EXPECT_EQ(lines[0].text, "Resource Manager Overview");
    EXPECT_EQ(lines[1].text, "Name    \tRes\tLoaded\tMemory\t");
    EXPECT_EQ(lines[2].text, std::string(57, '-'));
    EXPECT_EQ(lines[3].text, "Textures\t0\t0\t0\t");
    EXPECT_EQ(lines[3 + 8].text, "MeshBuffer\t2\t1\t300\t");
    EXPECT_EQ(lines[16].text, " ");
    EXPECT_EQ(lines[17].text, "Overall resources : 2, Loaded : 1");
    EXPECT_EQ(lines[18].text, "Overall memory usage : 300 Bytes");

    // A manager's own list, by name in any case, through an action manager.
    capture.Clear();
    VActionManager console;
    EXPECT_TRUE(Quelta::ResourceSystem.PrintResourceOverview("meshbuffer", &console));
    EXPECT_EQ(capture.Messages().front().text, "Resources of Manager 'MeshBuffer'") << capture.Dump();
    EXPECT_EQ(capture.Messages()[3].text, "1.\tbox.kmb\t0\t300 Bytes\t0.0\tloaded");

    capture.Clear();
    // An unknown manager name is not an error: the call prints the general overview and still
    // returns true.
    EXPECT_TRUE(Quelta::ResourceSystem.PrintResourceOverview("NoSuchManager", nullptr));
    EXPECT_EQ(capture.Messages().front().text, "Resource Manager Overview");
}

TEST_F(ResourceSystem, PurgeByManagerAndResourceName)
{
    new TestResource(&g_ModelManager, "a.k3d");
    new TestResource(&g_ModelManager, "b.k3d");
    new TestResource(&g_BitmapManager, "a.k3d");
    // Names match in any case, and a null name matches everything. The first call takes "a.k3d"
    // from Models alone, the second finds the one left in Bitmaps, and the last removes the
    // remaining "b.k3d".
    EXPECT_EQ(Quelta::ResourceSystem.PurgeResourcesByName("models", "A.K3D", 0.0f), 1);
    EXPECT_EQ(Quelta::ResourceSystem.PurgeResourcesByName(nullptr, "a.k3d", 0.0f), 1);
    EXPECT_EQ(Quelta::ResourceSystem.PurgeResourcesByName(nullptr, nullptr, 0.0f), 1);
}

// The viewer is a plain function with no object to store results in, so it writes to this global.
// Tests clear it before counting.
std::vector<std::string> g_ViewedManagers;
void RecordViewedManagers(VResourceManager** managers, int count)
{
    for (int i = 0; i < count; ++i)
        g_ViewedManagers.push_back(managers[i]->GetName());
}

TEST_F(ResourceSystem, TickAdvancesTheClockAndFeedsTheViewer)
{
    // The clock is static and outlives a test, so it is reset here for the 0.5 check and again at
    // the end for the tests that follow.
    VStreamResource::ResetGlobalTime();
    g_ViewedManagers.clear();
    KGLSetResourceViewer(RecordViewedManagers);
    auto* bitmap = new TestResource(&g_BitmapManager, "b.bmp", 64);
    bitmap->EnsureLoaded();
    EXPECT_NE(g_BitmapManager.GetChangedFlags(), 0);
    // One tick advances the clock by 0.5, passes the changed manager to the viewer once and clears
    // its changed flags.
    Quelta::ResourceSystem.UpdateResourceSystem(0.5f);
    EXPECT_FLOAT_EQ(VStreamResource::GetGlobalTime(), 0.5f);
    EXPECT_EQ(g_BitmapManager.GetChangedFlags(), 0) << "the viewer stored the new state";
    EXPECT_EQ(std::count(g_ViewedManagers.begin(), g_ViewedManagers.end(), "Bitmaps"), 1);

    // With viewer updates switched off, the tick leaves the change pending. The earlier flags were
    // cleared, so the memory flag from the new size is the only one set.
    Quelta::ResourceSystem.SetUpdateResourceViewer(0);
    bitmap->SetNewMemSize(128);
    Quelta::ResourceSystem.UpdateResourceSystem(0.5f);
    EXPECT_EQ(g_BitmapManager.GetChangedFlags(), VRESOURCECHANGED_MEMORY);
    Quelta::ResourceSystem.SetUpdateResourceViewer(1);

    // Without a viewer the tick checks nothing: the change stays for a viewer attached later.
    KGLSetResourceViewer(nullptr);
    g_ViewedManagers.clear();
    Quelta::ResourceSystem.UpdateResourceSystem(0.5f);
    EXPECT_EQ(g_BitmapManager.GetChangedFlags(), VRESOURCECHANGED_MEMORY);
    KGLSetResourceViewer(RecordViewedManagers);
    Quelta::ResourceSystem.UpdateResourceSystem(0.5f);
    EXPECT_EQ(g_BitmapManager.GetChangedFlags(), 0);
    EXPECT_EQ(std::count(g_ViewedManagers.begin(), g_ViewedManagers.end(), "Bitmaps"), 1);
    // The viewer is detached so that ticks in later tests do not call into this test's recorder.
    KGLSetResourceViewer(nullptr);
    VStreamResource::ResetGlobalTime();
}

// Adds a temporary data directory with two files and a manager for them. Both files get the same
// fixed time, so a test can make one look modified by setting a later time, without waiting for
// the clock.
class HotReload : public ResourceSystem
{
protected:
    void SetUp() override
    {
        ResourceSystem::SetUp();
        ASSERT_TRUE(m_dir.Write("levels/a.txt", "first"));
        ASSERT_TRUE(m_dir.Write("levels/b.txt", "bee"));
        ASSERT_TRUE(m_dir.SetTime("levels/a.txt", 1500000000));
        ASSERT_TRUE(m_dir.SetTime("levels/b.txt", 1500000000));
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_dir.Path().c_str()));
        ASSERT_EQ(Quelta::ResourceSystem.RegisterResourceManager(&m_manager, VColorRef()), 1);
    }

    qtest::TempDir m_dir;
    // As a fixture member the manager outlives TearDown, so the resource system shuts down before
    // it is destroyed.
    QelResourceManager_cl m_manager{"Levels"};
};

TEST_F(HotReload, ReloadsResourcesWhoseFileTimeChanged)
{
    // The backslash and capitals still reach levels/a.txt, so the path is resolved without regard
    // to case or separator.
    auto* a = new TestResource(&m_manager, "Levels\\A.txt", 0, true);
    auto* b = new TestResource(&m_manager, "levels/b.txt", 0, true);
    ASSERT_TRUE(a->EnsureLoaded());
    ASSERT_TRUE(b->EnsureLoaded());
    EXPECT_EQ(a->m_sContent, "first");
    // File times are set in seconds but the stamp is in nanoseconds, hence the factor of
    // 1000000000.
    EXPECT_EQ(a->GetTimeStamp().m_iTime, 1500000000LL * 1000000000) << "stamped from the stream";
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles(), 0);

    ASSERT_TRUE(m_dir.Write("levels/a.txt", "second"));
    // The time is set after the write, since writing would replace it with the current time. The
    // new value is 100 seconds past the old stamp.
    ASSERT_TRUE(m_dir.SetTime("levels/a.txt", 1500000100));
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles("LEVELS"), 1);
    EXPECT_EQ(a->m_sContent, "second");
    // The count includes the first load: one from EnsureLoaded and one from the hot reload. The
    // file of b did not change, so b stays at 1.
    EXPECT_EQ(a->m_iReloads, 2);
    EXPECT_EQ(b->m_iReloads, 1);
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles(), 0) << "restamped";
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles("Textures"), 0);
}

TEST_F(HotReload, UnloadedAndLockedResourcesWait)
{
    auto* a = new TestResource(&m_manager, "levels/a.txt", 0, true);
    auto* b = new TestResource(&m_manager, "levels/b.txt", 0, true);
    a->EnsureLoaded();
    b->EnsureLoaded();
    a->EnsureUnloaded();
    b->AddLock();
    ASSERT_TRUE(m_dir.SetTime("levels/a.txt", 1500000200));
    ASSERT_TRUE(m_dir.SetTime("levels/b.txt", 1500000200));
    // Both files are newer than their stamps, but a is unloaded and b is locked, so neither is
    // reloaded. The stamp of a stays old, which keeps its change detectable.
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles(), 0);
    EXPECT_FALSE(a->IsLoaded());
    EXPECT_EQ(a->GetTimeStamp().m_iTime, 1500000000LL * 1000000000);
    // With these arguments the unloaded resource takes the new file time without being loaded, and
    // still does not count as reloaded. The locked b keeps its old stamp, or the call after
    // ReleaseLock would find no change.
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles(nullptr, 1, 0), 0);
    EXPECT_EQ(a->GetTimeStamp().m_iTime, 1500000200LL * 1000000000) << "restamped without loading";
    EXPECT_FALSE(a->IsLoaded());

    b->ReleaseLock();
    // The result is 1 for b alone, because a was restamped above and no longer differs from its
    // file.
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles(), 1) << "once the lock is gone";
    EXPECT_EQ(b->m_iReloads, 2);
}

TEST_F(HotReload, PrecachedFilesAreTheTwelfthManagerAndArePurged)
{
    ASSERT_EQ(Quelta::File.PrecacheFile("levels\\a.txt"), 1);
    EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerByIndex(11), &g_MemoryStreamManager);
    // The cached file holds "first", which is 5 bytes.
    EXPECT_EQ(g_MemoryStreamManager.GetCurrentMemoryUsage(), 5);
    EXPECT_EQ(Quelta::ResourceSystem.ReloadModifiedResourceFiles(), 0) << "cached files are not reloaded";
    // MemoryStreams has flags 4 without the 8, so mode 0 reaches it and frees the one cached file.
    EXPECT_EQ(Quelta::ResourceSystem.PurgeResourceManagers(0, false), 1);
    EXPECT_EQ(g_MemoryStreamManager.GetUsedResourceCount(), 0);
}

} // namespace
