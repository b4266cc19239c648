/*
 * Checks the allocator's bookkeeping, its leak listing, objects created through it, and assertion
 * reporting. The allocation tests compare live counts with values taken at their start, because
 * the counters cover the whole process and need not begin at zero. Warnings are read back through
 * a message capture that has to exist before the call that emits them. The assertion test swaps in
 * a recording handler and puts the previous one back.
 */
#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(KestoMemory, BlocksAreAlignedAndCounted)
{
    size_t blocksBefore = KestoGetLiveBlockCount();
    size_t bytesBefore = KestoGetLiveByteCount();
    void* blocks[5];
    // Sizes below, exactly at and just above the 16-byte alignment, plus a large one.
    const size_t sizes[5] = {1, 3, 16, 17, 1000};
    for (int i = 0; i < 5; ++i)
    {
        blocks[i] = KestoAlloc_dbg(sizes[i], __FILE__, __LINE__);
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 16, 0u) << "size " << sizes[i];
    }
    EXPECT_EQ(KestoGetLiveBlockCount(), blocksBefore + 5);
    // Bytes are counted as requested, 1037 in total, without rounding up for alignment.
    EXPECT_EQ(KestoGetLiveByteCount(), bytesBefore + 1 + 3 + 16 + 17 + 1000);
    // Freeing out of order keeps the bookkeeping exact.
    for (int i : {2, 0, 4, 1, 3})
        KestoDealloc_dbg(blocks[i]);
    EXPECT_EQ(KestoGetLiveBlockCount(), blocksBefore);
    EXPECT_EQ(KestoGetLiveByteCount(), bytesBefore);
}

TEST(KestoMemory, SizeZeroAndNull)
{
    size_t before = KestoGetLiveBlockCount();
    // A zero-size request yields null and creates no block, and both free functions accept null.
    EXPECT_EQ(KestoAlloc_dbg(0, __FILE__, __LINE__), nullptr);
    KestoDealloc_dbg(nullptr);
    KGLFree(nullptr);
    EXPECT_EQ(KestoGetLiveBlockCount(), before);
}

TEST(KestoMemory, LeakDumpListsBlocksSinceMarkWithSourcePosition)
{
    qtest::MessageCapture capture;
    // Only blocks allocated after the mark are listed, so blocks already live do not disturb the
    // count.
    uint64_t mark = KestoGetAllocationMark();
    void* leaked = KestoAlloc_dbg(48, "leaky.cpp", 77);
    EXPECT_EQ(KestoDumpMemoryLeaks(mark, 10), 1u);
    // Must be an ASSERT, since the next line reads the first message.
    ASSERT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
    const std::string& line = capture.Messages()[0].text;
    EXPECT_NE(line.find("48 bytes"), std::string::npos) << line;
    EXPECT_NE(line.find("leaky.cpp(77)"), std::string::npos) << line;
    // The address is printed in full, 64 bits wide.
    char address[32];
    std::snprintf(address, sizeof(address), "%p", leaked);
    EXPECT_NE(line.find(address), std::string::npos) << line;
    KestoDealloc_dbg(leaked);
    EXPECT_EQ(KestoDumpMemoryLeaks(mark, 10), 0u);
}

TEST(KestoMemory, ForeignBlockIsRefusedWithAWarning)
{
    qtest::MessageCapture capture;
    size_t live = KestoGetLiveBlockCount();
    // A block that did not come from the allocator carries no valid header.
    alignas(16) unsigned char foreign[64] = {};
    // The pointer is 16-byte aligned with 48 zeroed bytes before it, so a header lookup that far
    // back stays inside the array.
    KestoDealloc_dbg(foreign + 48);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "was not allocated here")) << capture.Dump();
    EXPECT_EQ(KestoGetLiveBlockCount(), live);
}

namespace
{
// The live count shows whether constructors and destructors really ran.
struct Tracked : KestoObject
{
    static int s_iLive;
    Tracked() { ++s_iLive; }
    ~Tracked() override { --s_iLive; }
    int payload[4] = {};
};
int Tracked::s_iLive = 0;
} // namespace

TEST(KestoMemory, ObjectsGoThroughTheAllocator)
{
    size_t before = KestoGetLiveBlockCount();
    Tracked* object = K_NEW Tracked;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Tracked::s_iLive, 1);
    EXPECT_EQ(KestoGetLiveBlockCount(), before + 1);
    KestoObject* base = object;
    delete base; // the virtual destructor runs and the block goes back
    EXPECT_EQ(Tracked::s_iLive, 0);
    EXPECT_EQ(KestoGetLiveBlockCount(), before);

    // new gives null instead of throwing when memory runs out.
    KestoFailNextAllocations(1);
    EXPECT_EQ(K_NEW Tracked, nullptr);
    // The constructor must not run when the allocation returns null, so the count stays 0.
    EXPECT_EQ(Tracked::s_iLive, 0);
}

namespace
{
int g_iRecordedLine = 0;
std::string g_recordedExpression;
// Keeps only the latest report. The text is copied into a string, so it outlives the call.
int RecordAssert(const char*, int line, const char* expression)
{
    g_iRecordedLine = line;
    g_recordedExpression = expression;
    return 0;
}
} // namespace

TEST(KestoAssert, ReportsPositionAndContinues)
{
    KestoAssertHandler previous = KestoSetAssertHandler(RecordAssert);
    int before = KestoGetAssertCount();
    bool continued = false;
    int value = 3;
    VASSERT(value == 4);
    // Must stay directly below the VASSERT, because it works out that line from its own.
    int expectedLine = __LINE__ - 1;
    continued = true;
    VASSERT_TEXT(value == 5, "custom text");
    KestoSetAssertHandler(previous);
    EXPECT_TRUE(continued);
    EXPECT_EQ(KestoGetAssertCount(), before + 2);
    EXPECT_EQ(g_recordedExpression, "custom text");
    // VASSERT_TEXT sits three lines below the first VASSERT; adding lines between them breaks this
    // check.
    EXPECT_EQ(g_iRecordedLine, expectedLine + 3);
    VASSERT(value == 3); // holds: nothing is reported
    EXPECT_EQ(KestoGetAssertCount(), before + 2);
}
