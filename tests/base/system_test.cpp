/*
 * Checks the engine's allocation calls by the count of live memory blocks and by a forced failure,
 * then the class record of QelTypedEngineObject_cl. The record is found by name through a
 * registered module, and an object of the class is written into a memory stream and read back.
 */
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitypedengineobject.hpp>

#include <kesto/kestomemory.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <cstdint>

TEST(QelSystem, MallocAndFree)
{
    // Baseline for the balance: a request for 0 bytes must not take a block, and after the free
    // the count must be back at this value.
    size_t before = KestoGetLiveBlockCount();
    EXPECT_EQ(Quelta::System.Malloc(0), nullptr);
    EXPECT_EQ(KestoGetLiveBlockCount(), before);
    void* block = Quelta::System.Malloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    Quelta::System.Free(block);
    Quelta::System.Free(nullptr);
    EXPECT_EQ(KestoGetLiveBlockCount(), before);
    EXPECT_NE(Quelta::System.GetCPUInfo(), nullptr);
}

TEST(QelSystem, FailedMallocIsAFatalError)
{
    qtest::MessageCapture capture; // suppresses the end of the process
    // One allocation is made to fail, and the fatal message must name the function and the size of
    // 64.
    KestoFailNextAllocations(1);
    EXPECT_EQ(Quelta::System.Malloc(64), nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kFatal, "System_cl::Malloc")) << capture.Dump();
    EXPECT_TRUE(capture.Contains(qtest::kFatal, "64")) << capture.Dump();
}

TEST(QelTypedEngineObject, RecordAndArchiveRoundTrip)
{
    VType* record = QelTypedEngineObject_cl::GetClassTypeId();
    EXPECT_STREQ(record->m_lpszClassName, "QelTypedEngineObject_cl");
    EXPECT_EQ(record->m_wFlags, 0u);
    EXPECT_EQ(record->m_pBaseClass, &VTypedObject::classVTypedObject);
    EXPECT_EQ(record->m_pModule, &g_QueltaEngineModule);
    EXPECT_EQ(record->m_nObjectSize, int(sizeof(QelTypedEngineObject_cl)));
    EXPECT_STREQ(g_QueltaEngineModule.m_szName, "Quelta Engine");
    EXPECT_STREQ(g_QueltaEngineModule.m_szDescription, "Quelta Engine Module");

    VTypeManager types;
    ASSERT_TRUE(types.RegisterModule(&g_QueltaEngineModule));
    EXPECT_EQ(types.FindType("QelTypedEngineObject_cl"), record);
    VMemoryOutStream out;
    QelTypedEngineObject_cl original;
    {
        VArchive ar(&out, &types);
        // One object is written twice, once through its base pointer. Reading must give one object
        // under two pointers, so a single delete is enough.
        ar << &original << static_cast<VTypedObject*>(&original);
    }
    VMemoryInStream in(out.GetData(), out.GetSize(), false);
    VArchive ar(&in, &types);
    QelTypedEngineObject_cl* first = nullptr;
    QelTypedEngineObject_cl* second = nullptr;
    ar >> first >> second;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetTypeId(), record);
    delete first;
    types.UnregisterModule(&g_QueltaEngineModule);
}
