// The static objects of the library: what stands after load, before any engine call (the classes and
// their numbers, the class records, the console commands, the empty element tables and the service
// objects), and what goes on at exit.
#include <engine/Quelta.hpp>

#include <actions/helper/qelactionhelperentity.hpp>
#include <actions/queltaactions.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <kesto/vactionmanager.hpp>
#include <kesto/varglist.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const char* const kEntityClasses[] = {"CubeMapHandle_cl",         "QueltaConsoleEntity_cl", "QelBase_cl",
                                      "QelBaseEntity_cl",         "QelMouseCamera_cl",      "QelObject3D_cl",
                                      "QelActionHelperEntity_cl", "VarManager_cl",          "BaseEntity_cl"};

// The commands in registration order with the class name each record carries.
const char* const kCommands[][2] = {
    {"ShowReportDialog", "ShowReportDialog"},
    {"Help", "VHelpAction"},
    {"Resource", "VResourceAction"},
    {"Purge", "VPurgeAction"},
    {"Sample", "VSampleAction"},
    {"VPSetClimbStairs", "VActionPhysicsClimbStairs"},
    {"VPSetObjectCollision", "VActionPhysicsObjectCollision"},
    {"VPSetPushMovement", "VActionPhysicsPushMovement"},
    {"VPSetWorldCollision", "VActionPhysicsWorldCollision"},
    {"VCSetFOV", "VActionCameraSetFOV"},
    {"VCSetOrientation", "VActionCameraSetOrientation"},
    {"VCSetPosition", "VActionCameraSetPosition"},
    {"VECreate", "VActionEntitiesCreate"},
    {"VEDumpAll", "VActionEntitiesDumpAll"},
    {"VEDumpNearest", "VActionEntitiesDumpNearest"},
    {"VEDumpStatus", "VActionEntitiesDumpStatus"},
    {"VEKill", "VActionEntitiesKill"},
    {"VEModelInfo", "VActionEntitiesModelInfo"},
    {"VESetParam", "VActionEntitiesSetParam"},
    {"VESetTraceAccuracy", "VActionEntitiesSetTraceAccuracy"},
    {"VESpawnLight", "VActionEntitiesSpawnLight"},
    {"VHDumpEngineVersion", "VActionHelperDumpEngineVersion"},
    {"VHLoadWorld", "VActionHelperLoadWorld"},
    {"VHAddDataDirectory", "VActionHelperSetDataDirectory"},
    {"VHTraceEntity", "VActionHelperTraceEntity"},
    {"VHTraceWorld", "VActionHelperTraceWorld"},
    {"VRSetGlobalRenderCacheSize", "VActionRendererSetGlobalRenderCacheSize"},
    {"VRSetHeightfieldDetail", "VActionRendererSetHeightfieldDetail"},
    {"VRSetModelDetail", "VActionRendererSetModelDetail"},
    {"VRSetModelLightingDetail", "VActionRendererSetModelLightingDetail"},
    {"VRSetPatchDetail", "VActionRendererSetPatchDetail"},
    {"VRSetShadows", "VActionRendererSetShadows"},
    {"VRSetShadowSilhouette", "VActionRendererSetShadowSilhouette"},
    {"VTForceFramerate", "VActionTimerForceFramerate"},
    {"VTSet", "VActionTimerSet"},
    {"VTSlowMotion", "VActionTimerSlowMotion"},
};

std::string ReadFile(const char* name)
{
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace

// Runs first (before any test starts the engine): the state right after load.
TEST(AfterLoad, TheEntityClassesAreRegisteredInTheirNumbering)
{
    ASSERT_EQ(PluginManager_GetPluginCount(), 9);
    for (int id = 0; id < 9; ++id)
    {
        EXPECT_EQ(PluginManager_GetClassID(kEntityClasses[id]), id) << kEntityClasses[id];
        EXPECT_STREQ(PluginManager_GetPluginByIndex(id)->className, kEntityClasses[id]);
    }
    EXPECT_EQ(PluginManager_GetClassID("BaseEntity_cl"), 8);
    EXPECT_STREQ(PluginManager_GetPlugin("QelMouseCamera_cl")->description, "QelMouseCamera_cl");
    EXPECT_EQ(PluginManager_GetPlugin("QueltaConsoleEntity_cl")->flags, 0x1000);
    EXPECT_EQ(PluginManager_GetPlugin("QelBaseEntity_cl")->flags, 0);
    // Every class lists the five base variables first; the cube-map entity adds four.
    PluginDescriptor* cubeMap = PluginManager_GetPlugin("CubeMapHandle_cl");
    ASSERT_NE(cubeMap->findVariable("iUpdateCount"), nullptr);
    EXPECT_EQ(cubeMap->varList.GetCount(), 9);
    EXPECT_EQ(PluginManager_GetPlugin("QelActionHelperEntity_cl")->varList.GetCount(), 5);
    // The first registrations ran before any service object: their messages still went through
    // the error service (it is built first), so its ring buffer holds them.
    std::vector<char> ring(QelError_cl::LOG_BUFFER_SIZE);
    std::string text(ring.data(), size_t(Quelta::Error.GetLogBuffer(ring.data(), int(ring.size()))));
    EXPECT_NE(text.find("Registered entity class #0 'CubeMapHandle_cl'"), std::string::npos) << text;
    EXPECT_NE(text.find("Registered entity class #8 'BaseEntity_cl'"), std::string::npos) << text;
}

TEST(AfterLoad, TheConsoleCommandsAndClassRecordsAreCollectedInTheirOrder)
{
    std::vector<std::string> commands;
    for (VActionType* type = g_QueltaEngineModule.m_pFirstAction; type; type = type->GetNext())
    {
        commands.push_back(type->GetName());
        EXPECT_EQ(type->GetModule(), &g_QueltaEngineModule);
        EXPECT_EQ(type->GetSecondClass(), nullptr);
        EXPECT_EQ(type->GetSyntax(), nullptr);
        VType* record = type->GetActionClass();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_pBaseClass, &VAction::classVAction) << type->GetName();
        EXPECT_EQ(record->m_pModule, &g_QueltaEngineModule);
        EXPECT_EQ(record->m_wFlags, 0xFFFFu);
        EXPECT_EQ(record->m_iRegistered, 1) << "its class record is collected too";
    }
    ASSERT_EQ(commands.size(), 36u);
    for (size_t i = 0; i < 36; ++i)
    {
        EXPECT_EQ(commands[i], kCommands[i][0]);
        VActionType* type = g_QueltaEngineModule.m_pFirstAction;
        for (size_t k = 0; k < i; ++k)
            type = type->GetNext();
        EXPECT_STREQ(type->GetActionClass()->m_lpszClassName, kCommands[i][1]);
    }
    // The engine's class records, with the typed-object root's base and module words set.
    for (const char* name : {"QelTypedEngineObject_cl", "QelBase_cl", "QelBaseEntity_cl", "QelEventMaker_cl",
                             "QelLightSource_cl", "QelMouseCamera_cl", "QelObject3D_cl",
                             "QelVolumetricGlare_cl", "VarManager_cl", "BaseEntity_cl"})
    {
        bool found = false;
        for (VType* type = g_QueltaEngineModule.m_pFirstType; type; type = type->m_pNextClass)
            found = found || std::string(type->m_lpszClassName) == name;
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(QelTypedEngineObject_cl::classQelTypedEngineObject_cl.m_pBaseClass,
              &VTypedObject::classVTypedObject);
    EXPECT_EQ(QelTypedEngineObject_cl::classQelTypedEngineObject_cl.m_pModule, &g_QueltaEngineModule);
}

// A process that loads the library prints nothing before its main: this program itself, run to only
// list its tests.
TEST(AfterLoad, LoadingTheLibraryPrintsNothing)
{
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    unsetenv("KESTO_LOG_WINDOW"); // the log window would print to standard error
    const std::string command = std::string("'") + self + "' --gtest_list_tests 2>&1 >/dev/null";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string printed;
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), child)) > 0;)
        printed.append(chunk, n);
    EXPECT_EQ(pclose(child), 0);
    EXPECT_EQ(printed, "") << "standard error of a process that only loaded the library";
}

TEST(AfterLoad, ElementTablesAreEmptyAndTheServicesStandBuilt)
{
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(QelContextCamera_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(QelRenderContext_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(QelScreenMask_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(QelLightSource_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(QelGlobalListener_cl::ElementManagerGetSize(), 0u);
    EXPECT_FALSE(Quelta::IsInitialized());
    EXPECT_FALSE(Quelta::HasApplication());
    EXPECT_EQ(Quelta::Config.version, 5);
    EXPECT_EQ(Quelta::Contexts.GetRenderMask(), 0xFFFFFFFFu);
    EXPECT_EQ(Quelta::Contexts.GetUsedContextMask(), 0u);
    EXPECT_FALSE(Quelta::Contexts.GetReverseOrder());
    EXPECT_EQ(Quelta::Camera.GetMainCamera(), nullptr);
    EXPECT_EQ(Quelta::DebugFont.GetFontHeight(), 0);
    EXPECT_FALSE(Quelta::DebugFont.HasTexture());
    EXPECT_EQ(g_CoreResourceSystem.GetManagerCount(), 0) << "the managers exist, registered by the start";
    EXPECT_STREQ(g_ShadowMapManager.GetName(), "ShadowMaps");
    EXPECT_STREQ(g_TextureManager.GetName(), "Textures");
    // The commands become callable once the start registers the module.
    EXPECT_EQ(Quelta::GetActionManager()->FindAction("VHLoadWorld"), nullptr);
}

TEST(Registered, CommandsAndClassesAreFoundOnceTheEngineStarted)
{
    qtest::MessageCapture capture;
    QelConfig3_t config;
    Quelta::Init(&config);
    // The first start of the process finds the library's own file.
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Quelta DLL path: ")) << capture.Dump();
    // It also sends the messages of the library's load, which were held back until now, in their
    // order and ahead of the class list.
    std::vector<std::string> lines;
    for (const qtest::CapturedMessage& message : capture.Messages())
        lines.push_back(message.text);
    const auto listed = std::find(lines.begin(), lines.end(), "List of loaded plugins:");
    ASSERT_NE(listed, lines.end()) << capture.Dump();
    std::vector<std::string> registered;
    for (auto line = lines.begin(); line != listed; ++line)
        if (line->rfind("Registered entity class #", 0) == 0)
            registered.push_back(*line);
    ASSERT_EQ(registered.size(), 9u) << capture.Dump();
    for (int id = 0; id < 9; ++id)
        EXPECT_EQ(registered[size_t(id)],
                  "Registered entity class #" + std::to_string(id) + " '" + kEntityClasses[id] + "'");
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "/libquelta.so")) << capture.Dump();
    VActionManager* actions = Quelta::GetActionManager();
    VActionType* loadWorld = actions->FindAction("vhloadworld");
    ASSERT_NE(loadWorld, nullptr);
    EXPECT_EQ(loadWorld->GetActionClass(), &VActionHelperLoadWorld::classVActionHelperLoadWorld);
    EXPECT_EQ(Quelta::GetTypeManager()->FindType("QelBaseEntity_cl"),
              &QelBaseEntity_cl::classQelBaseEntity_cl);
    EXPECT_EQ(Quelta::GetTypeManager()->FindType("ShowReportDialog"),
              &ShowReportDialogAction::classShowReportDialogAction);
    // A command runs; without a console its result lines go to the log.
    capture.Clear();
    EXPECT_EQ(actions->Execute(VString("VHTraceEntity"), 0, 0), 1);
    EXPECT_TRUE(capture.Contains(qtest::kSystem,
                                 "-> No traceable entity found within 5000 units in this direction !"))
        << capture.Dump();
    LinkConsoleActionClasses();
    Quelta::DeInit();
    EXPECT_EQ(actions->FindAction("VHLoadWorld"), nullptr);
}

TEST(Registered, TheHelperEntityRemovesItselfOnItsMessage)
{
    auto* helper =
        static_cast<QelActionHelperEntity_cl*>(PluginManager_CreateInstance("QelActionHelperEntity_cl"));
    ASSERT_NE(helper, nullptr);
    helper->SetThinkFunctionStatus(0);
    helper->InitFunction();
    EXPECT_EQ(helper->GetThinkFunctionStatus(), 1);
    Quelta::Game.SendMsg(helper, 5, 0, 0);
    EXPECT_FALSE(helper->IsRemoved());
    Quelta::Game.SendMsg(helper, QelActionHelperEntity_cl::MSG_REMOVE, 0, 0);
    EXPECT_TRUE(helper->IsRemoved());
    // Never initialised, the entity has no number: freeing it is reported.
    qtest::MessageCapture capture;
    helper->Free();
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "GetNumber()>=0"));
}

// At exit the objects go in the reverse order of construction; the error service goes last, so that
// what the plug-in service reports while it unloads the modules still left at exit reaches the
// log, and the registration objects, destroyed after the registry, report nothing.
TEST(AtExit, TheErrorServiceOutlivesEveryOtherObject)
{
    std::remove("Quelta.log");
    EXPECT_EXIT(
        {
            Quelta::Error.AddCallback(
                [](const char* text, QelApiMessageType_e, void*) -> int
                {
                    std::fprintf(stderr, "served: %s", text);
                    return 1;
                },
                nullptr);
            QelConfig3_t config;
            Quelta::Init(&config);
            // Set after the start: a start of a stopped error service takes the default outputs.
            Quelta::Error.SetOutput(1, 0, 1, 0, 1, 0);
            Quelta::DeInit();
            Quelta::Plugins.LoadEnginePlugin(QUELTA_TEST_PLUGIN_DIR "/plugin_a.kpluginD");
            std::exit(Quelta::Plugins.GetEnginePluginCount() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "served: plugin_a: DeInitEnginePlugin");
    std::string log = ReadFile("Quelta.log");
    EXPECT_NE(log.find("plugin_a: DeInitEnginePlugin"), std::string::npos) << log;
    for (const char* name : kEntityClasses)
        EXPECT_EQ(log.find(std::string("Deregistered entity class '") + name), std::string::npos) << log;
    EXPECT_NE(log.find("Engine Plugin"), std::string::npos) << "the unloading is reported: " << log;
}
