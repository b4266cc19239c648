// The entity-class registry: the library's classes, registration and removal, duplicates, creation
// by name and position, class ids, the start-up listing and the exported entry points.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapipluginmanager.hpp>
#include <engine/qelapiquelta.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// An entity class with one variable of its own on top of the inherited ones. Every class the tests
// register uses its functions, so their descriptors differ by name and creator but share the same
// variables.
class Crate_cl : public BaseEntity_cl
{
public:
    // The list belongs to the class and not to the object: all crates hand out the one behind the
    // static pointer.
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &Crate_cl_BuildVarList);
    }
    // The base variables go in first, so the packed layout keeps the base part in front and puts
    // the weight behind its 134 bytes. The text "40" is the default that a created object
    // receives.
    static void Crate_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        BaseEntity_cl_BuildVarList(list);
        VarList_Add(list, "weight", "Weight", QEL_VARTYPE_INT, QEL_VAR_OFFSET(Crate_cl, m_iWeight), "40", 0);
    }
    static void Crate_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }
    // The object passes to the caller, and the tests delete what they create.
    static VarManager_cl* Create() { return K_NEW Crate_cl; }

    // Starts at 0, so a value of 40 after creation can only come from the default text of the
    // variable.
    int m_iWeight = 0;
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Crate_cl::g_pVarList = nullptr;

// The returned object is the registration: it enters the class when constructed and removes it
// when destroyed. Tests therefore hold on to the pointer for as long as the class must exist, and
// reset it to deregister early. Passing nullptr as the creator gives a class that is known but
// cannot be instantiated.
std::unique_ptr<RegisterEntityClass> Register(const char* name, EntityCreateFn create = &Crate_cl::Create)
{
    return std::make_unique<RegisterEntityClass>(name, &Crate_cl::Crate_cl_BuildVarList,
                                                 &Crate_cl::Crate_cl_DeInitVarList, create, "test class", 7,
                                                 "");
}

// Serves as the de-init function of descriptors that own no variable list, because a descriptor
// without one is reported when it is destroyed.
void NoVariables(LinkedList_cl<Variable*>*) {}
} // namespace

// The library registers nine classes; VarManager_cl and BaseEntity_cl are the last two.
constexpr int kLibraryClasses = 9;

// Nine classes occupy the positions 0 to 8, and a class id is the position. The test needs a
// registry without leftovers, which holds because the other tests drop their registrations at the
// end of their scope.
TEST(Registry, HoldsTheLibraryClassesAfterLoad)
{
    EXPECT_EQ(PluginManager_GetPluginCount(), kLibraryClasses);
    EXPECT_EQ(PluginManager_GetClassID("VarManager_cl"), 7);
    // Names are looked up without regard to case.
    EXPECT_EQ(PluginManager_GetClassID("baseentity_CL"), 8);
    EXPECT_EQ(PluginManager_GetClassID("NoSuchClass"), -1);
    EXPECT_EQ(PluginManager_GetPlugin(nullptr), nullptr);
    PluginDescriptor* base = PluginManager_GetPlugin("BaseEntity_cl");
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->description, "Internal Base class");
    EXPECT_EQ(base->flags, 0x1400);
    EXPECT_STREQ(base->defaultModelFile, "");
    EXPECT_EQ(base->dynamic, 0);
    // origin, orientation, scale 12 bytes each, the key 32 + 1, the model file 65.
    EXPECT_EQ(base->dataSize, 12 * 3 + 33 + 65);
    // The model file comes last, so its offset is the sum of everything before it: 36 + 33 = 69,
    // and 69 + 65 gives the full 134.
    EXPECT_EQ(base->findVariable("MODELFILE")->dataOffset, 12 * 3 + 33);
    EXPECT_EQ(PluginManager_GetPlugin("VarManager_cl")->flags, 0x1000);
    EXPECT_STREQ(PluginManager_GetPlugin("VarManager_cl")->description, "Variable Manager");
    // The Plugins object is a second way into the same registry: it returns the same descriptor
    // pointer, and null for the first position past the end.
    EXPECT_EQ(Quelta::Plugins.GetEntityClassCount(), kLibraryClasses);
    EXPECT_EQ(Quelta::Plugins.GetEntityClassInfo(8), base);
    EXPECT_EQ(Quelta::Plugins.GetEntityClassInfo(kLibraryClasses), nullptr);
}

TEST(Registry, RegistersAndRemovesClassesWithTheirNumbers)
{
    // Must be set up before the registrations, whose messages are counted and read below.
    qtest::MessageCapture capture;
    auto a = Register("Alpha_cl");
    auto b = Register("Beta_cl");
    auto c = Register("Gamma_cl");
    ASSERT_EQ(PluginManager_GetPluginCount(), kLibraryClasses + 3);
    // Registration messages carry an ever-growing number.
    ASSERT_EQ(capture.Count(qtest::kSystem), 3) << capture.Dump();
    std::string first = capture.Messages()[0].text;
    // The running number depends on what the process registered before, so it is read from the
    // text behind '#' and later messages are compared relative to it.
    int number = std::atoi(first.c_str() + first.find('#') + 1);
    EXPECT_EQ(first, "Registered entity class #" + std::to_string(number) + " 'Alpha_cl'");
    EXPECT_EQ(capture.Messages()[2].text,
              "Registered entity class #" + std::to_string(number + 2) + " 'Gamma_cl'");
    // The base part of 134 bytes plus 4 for the weight makes 138.
    EXPECT_EQ(a->GetDescriptor()->dataSize, 12 * 3 + 33 + 65 + 4) << "the list was built at registration";

    EXPECT_EQ(PluginManager_GetClassID("gamma_cl"), kLibraryClasses + 2);
    // The object takes its class id at creation, here position 11, and is kept to show that later
    // removals do not update it.
    VarManager_cl* oldGamma = PluginManager_CreateInstance("GAMMA_CL");
    ASSERT_NE(oldGamma, nullptr);
    EXPECT_EQ(oldGamma->m_iClassID, kLibraryClasses + 2);

    // Removing Beta moves Gamma forward; objects made earlier keep their number.
    capture.Clear();
    // Destroying the registration object closes the gap at once: Gamma drops from position 11 to
    // 10, and position 11 becomes invalid. Ids must therefore not be stored across a removal.
    b.reset();
    EXPECT_EQ(capture.Messages().back().text, "Deregistered entity class 'Beta_cl'");
    EXPECT_EQ(PluginManager_GetClassID("Gamma_cl"), kLibraryClasses + 1);
    EXPECT_EQ(PluginManager_GetPluginByIndex(kLibraryClasses + 2), nullptr);
    EXPECT_EQ(PluginManager_GetPluginByIndex(-1), nullptr);
    EXPECT_EQ(oldGamma->m_iClassID, kLibraryClasses + 2);
    VarManager_cl* byName = PluginManager_CreateInstance("Gamma_cl");
    VarManager_cl* byIndex = PluginManager_CreateInstanceByIndex(kLibraryClasses + 1);
    ASSERT_NE(byName, nullptr);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(byName->m_iClassID, kLibraryClasses + 1);
    EXPECT_EQ(byIndex->m_iClassID, byName->m_iClassID);
    // Created objects carry their defaults.
    EXPECT_EQ(static_cast<Crate_cl*>(byIndex)->m_iWeight, 40);
    EXPECT_EQ(static_cast<Crate_cl*>(byIndex)->m_vScale, VVertex3f(1, 1, 1));
    delete oldGamma;
    delete byName;
    delete byIndex;

    capture.Clear();
    // Delta gets position 11, which was free again, but not an old number: positions are reused
    // while the message number goes on to the fourth.
    auto d = Register("Delta_cl");
    EXPECT_EQ(capture.Messages()[0].text,
              "Registered entity class #" + std::to_string(number + 3) + " 'Delta_cl'")
        << "numbers are never reused";
    EXPECT_EQ(PluginManager_GetClassID("Delta_cl"), kLibraryClasses + 2);
}

TEST(Registry, ADuplicateNameInAnyCaseStaysOutside)
{
    qtest::MessageCapture capture;
    // The name differs from BaseEntity_cl in case only, which is enough to be refused. The
    // registration object still exists, but its descriptor is not in the registry.
    auto duplicate = Register("BASEENTITY_CL");
    EXPECT_EQ(capture.Messages().back().text, "Entity class 'BASEENTITY_CL' already registered!");
    EXPECT_EQ(PluginManager_GetPluginCount(), kLibraryClasses);
    EXPECT_EQ(PluginManager_GetPlugin("baseentity_cl"), PluginManager_GetPlugin("BaseEntity_cl"));
    EXPECT_NE(PluginManager_GetPlugin("baseentity_cl"), duplicate->GetDescriptor());
    EXPECT_EQ(duplicate->GetDescriptor()->dataSize, 0) << "an unregistered class builds no layout";
    // The next number is not taken by the refused class.
    auto probe = Register("Probe_cl");
    std::string line = capture.Messages().back().text;
    probe.reset();
    // Taking the same name again after its removal consumes the next number, so the second line
    // carries exactly one more than the first.
    auto probe2 = Register("Probe_cl");
    std::string line2 = capture.Messages().back().text;
    EXPECT_EQ(std::atoi(line2.c_str() + line2.find('#') + 1),
              std::atoi(line.c_str() + line.find('#') + 1) + 1);
    // The destructor of a refused registration must not remove by name, or the library's own class
    // would disappear here.
    duplicate.reset();
    EXPECT_EQ(PluginManager_GetClassID("BaseEntity_cl"), 8)
        << "removing the refused duplicate keeps the class";
}

TEST(Registry, CreationFailsForUnknownClassesAndClassesWithoutCreator)
{
    // A class without a creator registers normally; only creating an instance fails, with null as
    // for an unknown name or a position outside the table.
    auto bare = Register("Bare_cl", nullptr);
    EXPECT_EQ(PluginManager_CreateInstance("Bare_cl"), nullptr);
    EXPECT_EQ(PluginManager_CreateInstance("NoSuchClass"), nullptr);
    EXPECT_EQ(PluginManager_CreateInstanceByIndex(99), nullptr);
    VarManager_cl* base = PluginManager_CreateInstance("BaseEntity_cl");
    ASSERT_NE(base, nullptr);
    // The type id proves that the creator made a real BaseEntity_cl, and the class id is its
    // position 8.
    EXPECT_EQ(base->GetTypeId(), &BaseEntity_cl::classBaseEntity_cl);
    EXPECT_EQ(base->m_iClassID, 8);
    delete base;
}

// The 80 characters are cut to 63 plus the terminator with one warning. The class is then
// registered under the cut name, at the first free position 9.
TEST(Registry, OverLongClassNamesAreCut)
{
    qtest::MessageCapture capture;
    std::string name(80, 'n');
    auto longName = Register(name.c_str());
    EXPECT_EQ(std::strlen(longName->GetDescriptor()->className), 63u);
    EXPECT_EQ(capture.Count(qtest::kWarning), 1);
    EXPECT_EQ(PluginManager_GetClassID(std::string(63, 'n').c_str()), kLibraryClasses);
}

TEST(Registry, StartUpNumbersAndListsTheClasses)
{
    // Registered before the capture starts, so its registration message is not among the captured
    // ones.
    auto extra = Register("Listed_cl");
    extra->GetDescriptor()->dynamic = 1;
    // Start-up numbers the classes anew by position, so the 77 is replaced by 9 at the end of the
    // test.
    extra->GetDescriptor()->classID = 77;
    qtest::MessageCapture capture;
    PluginManager_Init();
    // The first start-up of the process also sends the library's load messages, ahead of the list
    // (the statics tests check them).
    std::vector<std::string> lines;
    // Registration messages are skipped only until the first other message is kept. From then on
    // everything counts, so a registration in the middle of the listing would make the comparison
    // fail.
    for (const auto& message : capture.Messages())
        if (lines.size() > 0 || message.text.rfind("Registered entity class #", 0) != 0)
            lines.push_back(message.text);
    // The classes appear in the order of their positions, and the word at the end follows the
    // dynamic flag, set above for Listed_cl only.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "List of loaded plugins:", "Plug-in named 'CubeMapHandle_cl' loaded statically!",
                         "Plug-in named 'QueltaConsoleEntity_cl' loaded statically!",
                         "Plug-in named 'QelBase_cl' loaded statically!",
                         "Plug-in named 'QelBaseEntity_cl' loaded statically!",
                         "Plug-in named 'QelMouseCamera_cl' loaded statically!",
                         "Plug-in named 'QelObject3D_cl' loaded statically!",
                         "Plug-in named 'QelActionHelperEntity_cl' loaded statically!",
                         "Plug-in named 'VarManager_cl' loaded statically!",
                         "Plug-in named 'BaseEntity_cl' loaded statically!",
                         "Plug-in named 'Listed_cl' loaded dynamically!", "**********"}));
    EXPECT_EQ(extra->GetDescriptor()->classID, kLibraryClasses);
}

// The child takes the registry down without affecting the other tests of this process. It reports
// through its exit code: 0 when the registry was empty after the de-init and the following
// start-up said so, otherwise 1.
TEST(Registry, StartUpWithoutClassesSaysSo)
{
    // In a child process: the registry is taken down there.
    EXPECT_EXIT(
        {
            qtest::MessageCapture capture;
            PluginManager_DeInit();
            bool none =
                PluginManager_GetPluginCount() == 0 && PluginManager_GetClassID("BaseEntity_cl") == -1;
            PluginManager_Init();
            std::exit(none && capture.Contains(qtest::kSystem, "No plugins found!") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The callback is installed in the child and then std::exit starts the normal teardown. A
// deregistration message during it turns the exit code into 3, which the parent sees as a failure.
TEST(Registry, TheExitStepsDeregisterNothing)
{
    // The registry goes first at exit, so the registration objects destroyed after it stay silent.
    EXPECT_EXIT(
        {
            Quelta::Error.AddCallback(
                [](const char* text, QelApiMessageType_e, void*) -> int
                {
                    // Uses _exit because the process is already inside std::exit, which must not
                    // be entered a second time; _exit ends it at once with the code.
                    if (std::strstr(text, "Deregistered"))
                        _exit(3);
                    return 1;
                },
                nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Registry, ExportedEntryPointsDescribeTheOfferedClasses)
{
    EXPECT_EQ(GetEntityPluginCount(), 2);
    PluginDescriptor out;
    // Gives the local descriptor a de-init function, since its destructor would otherwise raise
    // the report tested below.
    out.funcDeInitProc = &NoVariables;
    std::strcpy(out.className, "untouched");
    out.flags = 99;
    // With two offered classes the valid positions are 0 and 1. The first one past the end and a
    // negative one leave the caller's descriptor as it was.
    GetEntityPluginInfo(2, &out);
    GetEntityPluginInfo(-1, &out);
    EXPECT_STREQ(out.className, "untouched");
    EXPECT_EQ(out.flags, 99);

    GetEntityPluginInfo(0, &out);
    EXPECT_STREQ(out.className, "QelBaseEntity_cl");
    // The 99 from above is overwritten, so flags belong to the fields that are handed out, in
    // contrast to the size.
    EXPECT_EQ(out.flags, 0);
    EXPECT_EQ(out.funcCreateProc, &CreateEntityInstance);
    EXPECT_STREQ(out.description, "");
    EXPECT_EQ(out.dataSize, 0) << "only the handed-out fields are written";
    GetEntityPluginInfo(1, &out);
    EXPECT_STREQ(out.className, "CubeMapHandle_cl");
    EXPECT_STREQ(out.description, "use this entity to provide cube maps for the shader system");
    // Set again so that the destructor finds a function no matter what the calls left in that
    // field.
    out.funcDeInitProc = &NoVariables;
}

// The descriptor sits in an inner block because the report comes from its destructor, which has to
// run while the capture is still listening.
TEST(Registry, ADescriptorWithoutDeInitFunctionIsReported)
{
    qtest::MessageCapture capture;
    {
        PluginDescriptor descriptor;
    }
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "funcDeInitProc"));
}
