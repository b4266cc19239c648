/*
 * Checks how static class records are chained onto their module and how a type manager then
 * resolves them by name. The registration objects at namespace scope fill the module lists during
 * static initialisation, in definition order, so the tests find the chains ready. The modules and
 * records are shared by the tests, while the managers are local to each test.
 */
#include <kesto/vtype.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

namespace
{
VModule g_ModuleA = {1, "A", "test", "first module", nullptr, nullptr, nullptr, nullptr};
VModule g_ModuleB = {1, "B", "test", "second module", nullptr, nullptr, nullptr, nullptr};

VTypedObject* CreateNothing()
{
    return nullptr;
}

VType g_Base = {"Shared", &CreateNothing, 8, 0, &VTypedObject::classVTypedObject, &g_ModuleA};
VType g_Derived = {"Derived", &CreateNothing, 8, 7, &g_Base, &g_ModuleA};
// Shares its name with g_Base but belongs to the other module, so a lookup of "Shared" has two
// candidates.
VType g_SameNameInB = {"Shared", &CreateNothing, 8, 0, &VTypedObject::classVTypedObject, &g_ModuleB};

VClassRegistration g_regBase(&g_Base);
VClassRegistration g_regDerived(&g_Derived);
VClassRegistration g_regBaseAgain(&g_Base); // a second registration of one record changes nothing
VClassRegistration g_regSameName(&g_SameNameInB);
} // namespace

TEST(VType, RecordsAreCollectedPerModuleInOrder)
{
    EXPECT_EQ(g_ModuleA.m_pFirstType, &g_Base);
    EXPECT_EQ(g_Base.m_pNextClass, &g_Derived);
    EXPECT_EQ(g_Derived.m_pNextClass, nullptr);
    EXPECT_EQ(g_ModuleB.m_pFirstType, &g_SameNameInB);
    EXPECT_TRUE(g_Derived.IsDerivedFrom(&g_Base));
    EXPECT_TRUE(g_Derived.IsDerivedFrom(&VTypedObject::classVTypedObject));
    EXPECT_FALSE(g_Base.IsDerivedFrom(&g_Derived));
}

TEST(VTypeManager, LookupCoversRegisteredModulesOnly)
{
    VTypeManager types;
    EXPECT_EQ(types.FindType("VTypedObject"), &VTypedObject::classVTypedObject); // the library's own
    EXPECT_EQ(types.FindType("Derived"), nullptr);
    EXPECT_TRUE(types.RegisterModule(&g_ModuleA));
    EXPECT_EQ(types.FindType("Derived"), &g_Derived);
    EXPECT_EQ(types.FindType("derived"), nullptr); // names compare exactly
    {
        // The first registered record of a name wins; the second is reported.
        qtest::MessageCapture capture;
        EXPECT_TRUE(types.RegisterModule(&g_ModuleB));
        EXPECT_EQ(capture.Count(qtest::kAssert), 1) << capture.Dump();
    }
    EXPECT_EQ(types.FindType("Shared"), &g_Base);
    EXPECT_TRUE(types.UnregisterModule(&g_ModuleA));
    // The record that lost the name at registration must take over once the winner's module is
    // gone.
    EXPECT_EQ(types.FindType("Shared"), &g_SameNameInB);
    EXPECT_EQ(types.FindType("Derived"), nullptr);
    types.UnregisterModule(&g_ModuleB);
}

TEST(VTypeManager, DoubleRegistrationAndStrayUnregistrationAssert)
{
    VTypeManager types;
    qtest::MessageCapture capture;
    EXPECT_TRUE(types.RegisterModule(&g_ModuleA));
    EXPECT_FALSE(types.RegisterModule(&g_ModuleA));
    // The refused repeat adds no entry, and the library's own types do not raise the count.
    EXPECT_EQ(types.GetModuleCount(), 1);
    EXPECT_FALSE(types.UnregisterModule(&g_ModuleB));
    // One report for the repeated registration, one for removing a module that was not registered.
    EXPECT_EQ(capture.Count(qtest::kAssert), 2) << capture.Dump();
    types.UnregisterModule(&g_ModuleA);
}

TEST(VModuleCleanup, TakesTheModuleOutOfLiveManagers)
{
    VTypeManager first, second;
    first.RegisterModule(&g_ModuleA);
    second.RegisterModule(&g_ModuleA);
    {
        // The cleanup is given only the module, so it has to reach both managers by itself; the
        // scope ends its life while they are still alive.
        VModuleCleanup cleanup(&g_ModuleA);
    }
    EXPECT_FALSE(first.IsModuleRegistered(&g_ModuleA));
    EXPECT_FALSE(second.IsModuleRegistered(&g_ModuleA));
}
