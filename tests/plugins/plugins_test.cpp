// Engine plug-ins: search order, loading by relative and absolute name and by directory, unloading,
// the refused unload under live objects, modules without entry points, files that are no modules.
#include <engine/qelapicallback.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapipluginmanager.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>

#include "messagecapture.hpp"
#include "tempdir.hpp"

#include <kesto/vactionmanager.hpp>
#include <kesto/vtype.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
// Drives the plug-in manager with real modules and checks return values, recorded file names,
// captured messages and the class registry. Most tests copy a module into temporary folders,
// switch the working folder and load by name, so that the recorded path shows which copy was
// chosen. The plug-in manager, class registry and working folder belong to the whole process; the
// fixture therefore unloads everything after each test, and WorkingDir goes back to the old
// folder. Objects made from a module's classes have to be deleted before that, since a live one
// keeps its module loaded.
const std::string kModuleDir = QUELTA_TEST_PLUGIN_DIR;
const std::string kModuleA = kModuleDir + "/plugin_a.kpluginD";
const std::string kModuleB = kModuleDir + "/plugin_b.kpluginD";
const std::string kModuleC = kModuleDir + "/plugin_c.kpluginD";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, because the iterator is at its end from
    // the start.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool CopyTo(const qtest::TempDir& dir, const std::string& source, const std::string& name)
{
    return dir.Write(name, ReadAll(source));
}

// Runs the test body with the given folder as the working folder.
class WorkingDir
{
public:
    explicit WorkingDir(const std::string& path)
    {
        char cwd[4096];
        // If the folder cannot be read, "." makes the later change back a step to the same place.
        m_previous = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
        // EXPECT and not ASSERT, since the ASSERT macros return from the function and cannot be
        // used in a constructor or destructor.
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~WorkingDir() { EXPECT_EQ(chdir(m_previous.c_str()), 0); }

private:
    std::string m_previous;
};

// Asks the system instead of reusing the path given to chdir, because getcwd reports the folder
// with symbolic links resolved. Expected names are built from it.
std::string Current()
{
    char cwd[4096];
    return getcwd(cwd, sizeof(cwd)) ? cwd : "";
}

class Plugins : public testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("KESTO_LOG_WINDOW"); // the exit test reads the log window (standard error)
        // The literal is split because "E" is a hexadecimal digit and would otherwise be read as
        // part of the \x7f escape. A missing module reads as an empty string and fails here too,
        // before a test can blame the loader.
        ASSERT_EQ(ReadAll(kModuleA).substr(0, 4), "\x7f"
                                                  "ELF")
            << "the test modules are built";
    }
    void TearDown() override
    {
        // The checks below fail if a test left an object of a module class alive, as such a module
        // is kept.
        Quelta::Plugins.UnloadAllEnginePlugins();
        EXPECT_EQ(Quelta::Plugins.GetEnginePluginCount(), 0);
        EXPECT_EQ(PluginManager_GetPlugin("PluginAEntity_cl"), nullptr);
        EXPECT_EQ(PluginManager_GetPlugin("PluginBEntity_cl"), nullptr);
    }
};
} // namespace

TEST_F(Plugins, ARelativeNameIsSearchedInTheCurrentDirectoryFirst)
{
    qtest::TempDir current, other;
    ASSERT_TRUE(CopyTo(current, kModuleA, "plugin_a.kpluginD"));
    ASSERT_TRUE(CopyTo(other, kModuleA, "plugin_a.kpluginD"));
    // Declared after the temporary folders and so destroyed before them: the process has left the
    // folder by the time its TempDir goes.
    WorkingDir inCurrent(current.Path());
    // The second copy is reachable through the search list, so only the recorded name can tell
    // which of the two was loaded.
    EXPECT_GE(Quelta::Plugins.AddPluginDirectory(other.Path().c_str()), 0);
    // The manager joins folder and file with a backslash in the names it records, on this platform
    // too.
    const std::string recorded = Current() + "\\plugin_a.kpluginD";

    qtest::MessageCapture capture;
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin("plugin_a"));
    ASSERT_EQ(Quelta::Plugins.GetEnginePluginCount(), 1);
    EXPECT_STREQ(Quelta::Plugins.GetEnginePluginInfo(0)->GetFileName(), recorded.c_str());
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Loading Engine Plugin '" + recorded + "'."));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Registered entity class #"));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Plugin '" + recorded + "' loaded"));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "plugin_a: InitEnginePlugin"));
    // Plug-in A has an InitEnginePlugin, so even the warning about a missing one must not appear.
    EXPECT_EQ(capture.Count(qtest::kWarning), 0) << capture.Dump();
    // The class came with the module, after the library's classes.
    EXPECT_EQ(PluginManager_GetClassID("PluginAEntity_cl"), 9);
    // The class is asked for in lower case although it was registered in mixed case: the lookup
    // ignores case.
    VarManager_cl* entity = PluginManager_CreateInstance("pluginaentity_cl");
    ASSERT_NE(entity, nullptr);
    char power[16];
    EXPECT_TRUE(entity->getVariable("power", power));
    EXPECT_STREQ(power, "3");
    // Needed before the unload further down, which would be refused while this entity exists.
    delete entity;

    capture.Clear();
    // Loading again succeeds without a second entry: the count stays 1, and one unload is enough
    // to remove the module.
    EXPECT_TRUE(Quelta::Plugins.LoadEnginePlugin("plugin_a"));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Engine Plugin '" + recorded + "' already loaded!"));
    EXPECT_EQ(Quelta::Plugins.GetEnginePluginCount(), 1);

    // Unloading takes the recorded name exactly.
    EXPECT_FALSE(Quelta::Plugins.UnloadEnginePlugin("plugin_a"));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Engine Plugin 'plugin_a' not loaded!"));
    // The query is looser than the unload: the file name without its folder will do, in either
    // case, but the extension has to be there.
    EXPECT_TRUE(Quelta::Plugins.IsEnginePluginLoaded("plugin_a.kpluginD"));
    EXPECT_TRUE(Quelta::Plugins.IsEnginePluginLoaded("PLUGIN_A.KPLUGIND"));
    EXPECT_FALSE(Quelta::Plugins.IsEnginePluginLoaded("plugin_a"));
    EXPECT_TRUE(Quelta::Plugins.IsEnginePluginLoaded(recorded.c_str()));

    capture.Clear();
    // The full recorded name works where "plugin_a" failed. The module's stop function is called,
    // and its class is deregistered as its static objects go.
    EXPECT_TRUE(Quelta::Plugins.UnloadEnginePlugin(recorded.c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Unloading Engine Plugin '" + recorded + "'."));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "plugin_a: DeInitEnginePlugin"));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Deregistered entity class 'PluginAEntity_cl'"));
    EXPECT_EQ(PluginManager_GetPlugin("PluginAEntity_cl"), nullptr);
    EXPECT_FALSE(Quelta::Plugins.IsEnginePluginLoaded("plugin_a.kpluginD"));
}

TEST_F(Plugins, PluginDirectoriesAreSearchedInTheirOrder)
{
    qtest::TempDir empty, first, second;
    ASSERT_TRUE(CopyTo(first, kModuleB, "plugin_b.kpluginD"));
    ASSERT_TRUE(CopyTo(second, kModuleB, "plugin_b.kpluginD"));
    // With nothing in the working folder, the search has to move on to the added directories.
    WorkingDir inEmpty(empty.Path());
    // Positions are counted from the returned index, since no test removes a directory and earlier
    // tests in the same process may have added some.
    int index = Quelta::Plugins.AddPluginDirectory(first.Path().c_str());
    EXPECT_EQ(Quelta::Plugins.AddPluginDirectory(second.Path().c_str()), index + 1);
    EXPECT_STREQ(Quelta::Plugins.GetPluginDirectory(index), first.Path().c_str());
    // With two directories added, index + 2 is the first position past the end; it gives null, as
    // a negative one does.
    EXPECT_EQ(Quelta::Plugins.GetPluginDirectory(index + 2), nullptr);
    EXPECT_EQ(Quelta::Plugins.GetPluginDirectory(-1), nullptr);

    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin("plugin_b"));
    // Both directories hold the module, so this name shows that the one added first wins.
    EXPECT_STREQ(Quelta::Plugins.GetEnginePluginInfo(0)->GetFileName(),
                 (first.Path() + "\\plugin_b.kpluginD").c_str());
    EXPECT_EQ(Quelta::Plugins.GetEnginePluginInfo(1), nullptr);
}

TEST_F(Plugins, RelativeDirectoriesAreStoredAbsoluteAndTwiceIsTwice)
{
    qtest::TempDir base;
    WorkingDir inBase(base.Path());
    // The folder "mods" is never created here: a directory is accepted without having to exist,
    // and adding it twice gives two entries in a row.
    int a = Quelta::Plugins.AddPluginDirectory("mods");
    int b = Quelta::Plugins.AddPluginDirectory("mods");
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_STREQ(Quelta::Plugins.GetPluginDirectory(a), (Current() + "\\mods").c_str());
    EXPECT_STREQ(Quelta::Plugins.GetPluginDirectory(b), Quelta::Plugins.GetPluginDirectory(a));
    // 300 characters are over the 260 that the manager's own message names as its limit, even
    // before the working folder is put in front.
    EXPECT_EQ(Quelta::Plugins.AddPluginDirectory(std::string(300, 'd').c_str()), -1)
        << "too long to be absolute";
}

TEST_F(Plugins, AnAbsoluteNameIsLoadedAsGivenAndANameWithItsExtensionFromTheCurrentDirectory)
{
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin(kModuleA.c_str()));
    // An absolute name is recorded unchanged, forward slashes included.
    EXPECT_STREQ(Quelta::Plugins.GetEnginePluginInfo(0)->GetFileName(), kModuleA.c_str());
    EXPECT_NE(PluginManager_GetPlugin("PluginAEntity_cl"), nullptr);
    EXPECT_TRUE(Quelta::Plugins.UnloadEnginePlugin(kModuleA.c_str()));

    qtest::TempDir current;
    ASSERT_TRUE(CopyTo(current, kModuleB, "sub/plugin_b.kpluginD"));
    WorkingDir inCurrent(current.Path());
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin("sub/plugin_b.kpluginD"));
    // Only the separator that joins the working folder to the name is a backslash; the slash
    // inside the given name stays.
    EXPECT_STREQ(Quelta::Plugins.GetEnginePluginInfo(0)->GetFileName(),
                 (Current() + "\\sub/plugin_b.kpluginD").c_str());
}

TEST_F(Plugins, ABareNameNeverReachesTheSystemSearchPath)
{
    // The system loader finds the module by its bare name on the library path (CTest sets it).
    if (void* direct = dlopen("plugin_b.kpluginD", RTLD_NOW | RTLD_LOCAL))
        dlclose(direct);
    else
        ADD_FAILURE() << "premise: LD_LIBRARY_PATH should hold " << kModuleDir;
    // RTLD_NOLOAD returns a handle only for a library that is already in memory. Null here proves
    // that the trial load above is gone, without which the same check after the failed loads would
    // mean nothing.
    ASSERT_EQ(dlopen("plugin_b.kpluginD", RTLD_NOW | RTLD_NOLOAD), nullptr);

    qtest::TempDir empty;
    WorkingDir inEmpty(empty.Path());
    qtest::MessageCapture capture;
    // The system loader could find this name, so a failure shows that the manager does not pass a
    // bare name on to it.
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin("plugin_b.kpluginD"));
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin("plugin_b"));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "Engine Plugin 'plugin_b' not found"));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Failed to load Engine Plugin 'plugin_b'."));
    EXPECT_EQ(dlopen("plugin_b.kpluginD", RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(PluginManager_GetPlugin("PluginBEntity_cl"), nullptr);
    // An empty name and a null one are both refused with false.
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin(""));
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin(nullptr));
}

TEST_F(Plugins, ADirectoryLoadTakesEveryModuleWithTheExtensionInNameOrder)
{
    qtest::TempDir dir, current;
    // Module b is written before a, so load order cannot come from the order of creation, and its
    // extension is in capitals to show that case does not matter.
    ASSERT_TRUE(CopyTo(dir, kModuleB, "b.KPLUGIND"));
    ASSERT_TRUE(CopyTo(dir, kModuleA, "a.kpluginD"));
    // A real module under another extension, and below it a folder with the right extension:
    // neither may be loaded, which leaves a count of 2.
    ASSERT_TRUE(CopyTo(dir, kModuleA, "y.dll"));
    ASSERT_TRUE(dir.MakeFolder("folder.kpluginD"));
    WorkingDir inCurrent(current.Path());
    qtest::MessageCapture capture;
    ASSERT_TRUE(Quelta::Plugins.LoadAllEnginePlugins(dir.Path().c_str()));
    EXPECT_TRUE(
        capture.Contains(qtest::kSystem, "Loading Engine Plugins of directory <" + dir.Path() + "> ..."));
    ASSERT_EQ(Quelta::Plugins.GetEnginePluginCount(), 2) << capture.Dump();
    EXPECT_STREQ(Quelta::Plugins.GetEnginePluginInfo(0)->GetFileName(),
                 (dir.Path() + "\\a.kpluginD").c_str());
    EXPECT_STREQ(Quelta::Plugins.GetEnginePluginInfo(1)->GetFileName(),
                 (dir.Path() + "\\b.KPLUGIND").c_str());
    // Class numbers follow the load order: a.kpluginD is loaded first and gets 9, b.KPLUGIND gets
    // 10.
    EXPECT_EQ(PluginManager_GetClassID("PluginAEntity_cl"), 9);
    EXPECT_EQ(PluginManager_GetClassID("PluginBEntity_cl"), 10);
    EXPECT_EQ(Current(), current.Path()) << "the working directory is restored";
    EXPECT_EQ(capture.Count(qtest::kWarning), 1) << "plugin_b has no InitEnginePlugin: " << capture.Dump();

    // Without this the first captured message would be one from the load, and the check on
    // Messages()[0] would look at the wrong text.
    capture.Clear();
    Quelta::Plugins.UnloadAllEnginePlugins();
    EXPECT_EQ(Quelta::Plugins.GetEnginePluginCount(), 0);
    EXPECT_EQ(capture.Messages()[0].text, "Unloading Engine Plugin '" + dir.Path() + "\\a.kpluginD'.")
        << "first loaded, first unloaded";

    // Both a folder that does not exist and a path over the length limit make the whole directory
    // load return false.
    EXPECT_FALSE(Quelta::Plugins.LoadAllEnginePlugins((dir.Path() + "/missing").c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "Cannot read"));
    EXPECT_FALSE(Quelta::Plugins.LoadAllEnginePlugins(std::string(300, 'd').c_str()));
}

TEST_F(Plugins, ModuleWithoutEntryPointsStaysLoadedAfterAWarning)
{
    qtest::MessageCapture capture;
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin(kModuleB.c_str()));
    // The missing entry point costs a warning but not the load: the call returned true and the
    // class is usable.
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "WARNING: ...but InitEnginePlugin not called!"));
    EXPECT_EQ(Quelta::Plugins.GetEnginePluginCount(), 1);
    VarManager_cl* entity = PluginManager_CreateInstance("PluginBEntity_cl");
    ASSERT_NE(entity, nullptr);
    char label[16];
    entity->getVariable("label", label);
    EXPECT_STREQ(label, "b");
    // The entity has to go first, or the unload would be refused and give a warning of its own.
    delete entity;
    capture.Clear();
    EXPECT_TRUE(Quelta::Plugins.UnloadEnginePlugin(kModuleB.c_str()));
    EXPECT_EQ(capture.Count(qtest::kWarning), 0) << "a missing DeInitEnginePlugin is skipped silently";
    EXPECT_EQ(PluginManager_GetPlugin("PluginBEntity_cl"), nullptr);
}

TEST_F(Plugins, UnloadingUnderLiveObjectsIsRefused)
{
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin(kModuleA.c_str()));
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin(kModuleB.c_str()));
    VarManager_cl* byRegistry = PluginManager_CreateInstance("PluginAEntity_cl");
    ASSERT_NE(byRegistry, nullptr);
    // Stays alive through every unload below, including the successful one, which shows that
    // objects of the library's own classes do not count against a module.
    VarManager_cl* engineObject = PluginManager_CreateInstance("BaseEntity_cl"); // does not hold a module

    qtest::MessageCapture capture;
    EXPECT_FALSE(Quelta::Plugins.UnloadEnginePlugin(kModuleA.c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "is not unloaded: 1 objects of its classes still exist"))
        << capture.Dump();
    // The refusal comes before the stop function is called, so the module is left running and its
    // class registered.
    EXPECT_FALSE(capture.Contains(qtest::kSystem, "plugin_a: DeInitEnginePlugin"));
    EXPECT_TRUE(Quelta::Plugins.IsEnginePluginLoaded(kModuleA.c_str()));
    EXPECT_NE(PluginManager_GetPlugin("PluginAEntity_cl"), nullptr);

    // Unloading everything keeps the module that is still in use.
    Quelta::Plugins.UnloadAllEnginePlugins();
    // Module B has no live object and goes; A stays because of byRegistry.
    EXPECT_EQ(Quelta::Plugins.GetEnginePluginCount(), 1);
    EXPECT_FALSE(Quelta::Plugins.IsEnginePluginLoaded(kModuleB.c_str()));

    // An object made from the class record (the archive path) counts as well.
    VTypedObject* fromRecord = byRegistry->GetTypeId()->CreateObject();
    // Deleted after fromRecord is made, so that the next refusal can only be due to the object
    // from the class record.
    delete byRegistry;
    EXPECT_FALSE(Quelta::Plugins.UnloadEnginePlugin(kModuleA.c_str()));
    delete fromRecord;
    // The last object of the module is gone, and the same call that was refused twice now
    // succeeds.
    EXPECT_TRUE(Quelta::Plugins.UnloadEnginePlugin(kModuleA.c_str()));
    delete engineObject;
}

TEST_F(Plugins, AModuleTakesItsClassRecordsAndCommandsAlong)
{
    VTypeManager types;
    VActionManager actions;
    // Both managers are told of the engine's module before the plug-in is loaded. Finding its
    // class and command afterwards shows that a later load reaches managers already in use.
    types.RegisterModule(&g_QueltaEngineModule);
    actions.RegisterModule(&g_QueltaEngineModule);
    qtest::MessageCapture capture;
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin(kModuleA.c_str()));
    EXPECT_NE(types.FindType("PluginAEntity_cl"), nullptr);
    // The 1 is what the command's Do returns; after the unload the same text gives 0 because no
    // such command is found.
    EXPECT_EQ(actions.Execute("PluginACommand now", 0, 0), 1);
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "plugin_a command now"));
    ASSERT_TRUE(Quelta::Plugins.UnloadEnginePlugin(kModuleA.c_str()));
    EXPECT_EQ(types.FindType("PluginAEntity_cl"), nullptr);
    EXPECT_EQ(actions.Execute("PluginACommand now", 0, 0), 0);
    // Only the plug-in's records leave the shared module; the library's own stay.
    EXPECT_NE(types.FindType("BaseEntity_cl"), nullptr);
    // Done before the two local managers are destroyed at the end of the test.
    actions.UnregisterModule(&g_QueltaEngineModule);
    types.UnregisterModule(&g_QueltaEngineModule);
}

TEST_F(Plugins, FilesThatAreNoModulesGiveAClearWarning)
{
    qtest::TempDir dir;
    ASSERT_TRUE(dir.Write("text.kpluginD", "this is a text file, not a module\n"));
    // The first 64 bytes keep the ELF signature, so this file gets past the check that stops the
    // other two and fails in the system loader, with a different warning.
    ASSERT_TRUE(dir.Write("cut.kpluginD", ReadAll(kModuleA).substr(0, 64)));
    ASSERT_TRUE(dir.Write("empty.kpluginD", ""));
    qtest::MessageCapture capture;
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin((dir.Path() + "/text.kpluginD").c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "text.kpluginD' is not a shared object")) << capture.Dump();
    EXPECT_TRUE(
        capture.Contains(qtest::kSystem, "Failed to load Engine Plugin '" + dir.Path() + "/text.kpluginD'."));
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin((dir.Path() + "/empty.kpluginD").c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "empty.kpluginD' is not a shared object"));
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin((dir.Path() + "/cut.kpluginD").c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "cut.kpluginD' could not be loaded: ")) << capture.Dump();
    // A name too long to be recorded is refused, not cut into the name of another file.
    capture.Clear();
    // The name has 310 characters: the slash, 300 letters and 9 for the extension.
    EXPECT_FALSE(Quelta::Plugins.LoadEnginePlugin(("/" + std::string(300, 'p') + ".kpluginD").c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "is longer than 260 characters"));
    EXPECT_EQ(Quelta::Plugins.GetEnginePluginCount(), 0);

    // A directory scan goes on past them.
    ASSERT_TRUE(CopyTo(dir, kModuleB, "z.kpluginD"));
    capture.Clear();
    EXPECT_TRUE(Quelta::Plugins.LoadAllEnginePlugins(dir.Path().c_str()));
    // Of the four files in the folder only z.kpluginD is a module. Its name sorts last, so the
    // scan must have passed the three bad ones to reach it.
    EXPECT_EQ(Quelta::Plugins.GetEnginePluginCount(), 1);
    EXPECT_EQ(capture.Count(qtest::kWarning), 4)
        << capture.Dump(); // three refusals, one missing InitEnginePlugin
}

TEST_F(Plugins, UnloadingAnUnknownNameSaysSo)
{
    qtest::MessageCapture capture;
    EXPECT_FALSE(Quelta::Plugins.UnloadEnginePlugin("nothing.kpluginD"));
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Engine Plugin 'nothing.kpluginD' not loaded!"));
    // A null name answers false and also raises an assertion message, which the loop below
    // inspects.
    EXPECT_FALSE(Quelta::Plugins.IsEnginePluginLoaded(nullptr));
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "szFilename"));
    // The assertion names its source relative to the source tree, not by the build machine's path.
    for (const qtest::CapturedMessage& message : capture.Messages())
    {
        if (message.kind != qtest::kAssert)
            continue;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the text begins with this path.
        EXPECT_EQ(message.text.rfind("engine/pluginmanager/src/qelpluginmanager.cpp(", 0), 0u)
            << message.text;
    }
}

TEST_F(Plugins, AModuleStillLoadedAtExitIsDeInitialisedBeforeItsObjectsGo)
{
    // The block runs in a child process, so its exit does not end the test run and its module
    // never appears in this one. Exit code 0 confirms that the module was loaded, and the pattern
    // is matched against standard error, where "registered" shows that the stop function ran while
    // the module's static objects still existed.
    EXPECT_EXIT(
        {
            // Asks for the default output, which callbacks added and removed earlier would keep off.
            Quelta::Error.AddCallback([](const char*, QelApiMessageType_e, void*) { return 1; }, nullptr);
            Quelta::Plugins.LoadEnginePlugin(kModuleA.c_str());
            std::exit(Quelta::Plugins.GetEnginePluginCount() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "plugin_a: DeInitEnginePlugin \\(class registered\\)");
}

// A module that leaves a callback handler, a global listener, a resource manager and a message
// callback registered: the unload takes each out, names it, and nothing calls into the module later.
TEST_F(Plugins, WhatAModuleLeavesRegisteredIsTakenOutBeforeItGoes)
{
    QelCallbackManager_cl& lists = Quelta::Callbacks;
    // The counts are taken before the load and compared as differences, because other code may
    // have entries in the same lists.
    const int sceneBegin = lists.OnUpdateSceneBegin.GetCallbackCount();
    const int modelLoaded = lists.OnModelLoaded.GetCallbackCount();
    const unsigned int listeners = QelGlobalListener_cl::ElementManagerGetUsedCount();
    ASSERT_TRUE(Quelta::Plugins.LoadEnginePlugin(kModuleC.c_str()));
    // One handler object sits in two lists, so each list grows by one and each gives its own
    // warning at the unload.
    EXPECT_EQ(lists.OnUpdateSceneBegin.GetCallbackCount(), sceneBegin + 1);
    EXPECT_EQ(lists.OnModelLoaded.GetCallbackCount(), modelLoaded + 1);
    EXPECT_EQ(QelGlobalListener_cl::ElementManagerGetUsedCount(), listeners + 1);
    EXPECT_NE(Quelta::ResourceSystem.GetResourceManagerByName("PluginCManager"), nullptr);

    qtest::MessageCapture capture;
    EXPECT_TRUE(Quelta::Plugins.UnloadEnginePlugin(kModuleC.c_str()));
    const std::string left = "Engine Plugin '" + kModuleC + "' left ";
    for (const char* what :
         {"a handler of callback list OnUpdateSceneBegin", "a handler of callback list OnModelLoaded",
          "a global listener", "resource manager 'PluginCManager'", "a message callback"})
        EXPECT_TRUE(capture.Contains(qtest::kWarning,
                                     left + what + " registered: taken out before the module is released"))
            << what << "\n"
            << capture.Dump();
    // Five leftovers, five warnings: the two handler entries, the listener, the manager and the
    // message callback. An exact count also rules out a warning for anything else.
    EXPECT_EQ(capture.Count(qtest::kWarning), 5) << capture.Dump();
    EXPECT_FALSE(Quelta::Plugins.IsEnginePluginLoaded(kModuleC.c_str()));
    EXPECT_EQ(lists.OnUpdateSceneBegin.GetCallbackCount(), sceneBegin);
    EXPECT_EQ(lists.OnModelLoaded.GetCallbackCount(), modelLoaded);
    EXPECT_EQ(QelGlobalListener_cl::ElementManagerGetUsedCount(), listeners);
    EXPECT_EQ(Quelta::ResourceSystem.GetResourceManagerByName("PluginCManager"), nullptr);

    // Every registry is walked again; none reaches the released module.
    lists.OnUpdateSceneBegin.TriggerCallbacks();
    // A handler still listed would be called at an address that is no longer mapped, so getting
    // past these calls is itself the check.
    lists.OnModelLoaded.TriggerCallbacks();
    QelGlobalListener_cl::TriggerTickFunction();
    Quelta::ResourceSystem.PurgeAllResourceManager();
    // Sending a message walks the message callbacks, the last of the places where the module had
    // registered something.
    Quelta::Error.SystemMessage("after the unload");
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "after the unload"));
}
