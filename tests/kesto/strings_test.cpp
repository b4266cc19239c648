/*
 * Checks the small building blocks for text, colours and pointer lists. The text tests cover a
 * string that owns its characters and holds null when empty, along with helpers that accept null
 * and never overrun a buffer. The colour test fixes the byte order and the limits of addition. The
 * list tests store raw pointers, or integers in their place, and follow indices through removal,
 * flagging and sorting. Tests share no state and can run in any order.
 */
#include <kesto/vcolorref.hpp>
#include <kesto/vplist.hpp>
#include <kesto/vstring.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(VString, EmptyIsNullButConvertsToEmptyText)
{
    VString empty;
    EXPECT_TRUE(empty.IsEmpty());
    // Empty text is stored as null, so code that hands the text to a C function should use
    // GetSafeStr or the conversion.
    EXPECT_EQ(empty.AsChar(), nullptr);
    EXPECT_STREQ(empty.GetSafeStr(), "");
    EXPECT_STREQ(static_cast<const char*>(empty), "");
    EXPECT_EQ(VString(nullptr).AsChar(), nullptr);
    EXPECT_EQ(VString("").AsChar(), nullptr);
    EXPECT_TRUE(empty == "");
    EXPECT_TRUE(empty == VString());
}

TEST(VString, CopyAssignCompareFormat)
{
    VString a("Alpha");
    VString b = a;
    // Different addresses show that a copy has its own characters, so changing one string can't
    // alter the other.
    EXPECT_NE(a.AsChar(), b.AsChar());
    EXPECT_TRUE(a == b);
    b = "alpha";
    EXPECT_TRUE(a != b); // exact comparison
    EXPECT_EQ(a.CompareNoCase("ALPHA"), 0);
    // The source is the string's own buffer, so the assignment must not free that buffer before it
    // has copied from it.
    a = a.AsChar(); // self-assignment from its own text
    EXPECT_STREQ(a, "Alpha");
    a += "Beta";
    EXPECT_STREQ(a, "AlphaBeta");
    EXPECT_EQ(a.GetLength(), 9);
    a.Format("%s-%04d-%.2f", "x", 42, 1.5);
    EXPECT_STREQ(a, "x-0042-1.50");
    // 3000 characters and two brackets give 3002, which shows that formatting isn't cut off at a
    // small fixed buffer.
    std::string big(3000, 'z');
    a.Format("<%s>", big.c_str());
    EXPECT_EQ(a.GetLength(), 3002);
    a.Reset();
    EXPECT_TRUE(a.IsEmpty());
}

TEST(KestoStrings, BoundedCopyAndSuffix)
{
    char buffer[6];
    // The size includes the terminator: six bytes hold "abcde" and the zero. A size of 1 leaves
    // room for the zero alone.
    kstrncpy(buffer, "abcdefgh", sizeof(buffer));
    EXPECT_STREQ(buffer, "abcde");
    kstrncpy(buffer, nullptr, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    kstrncpy(buffer, "ab", 1);
    EXPECT_STREQ(buffer, "");

    struct Case
    {
        const char* text;
        const char* suffix;
        bool expected;
    };
    const Case cases[] = {
        {"data.ZIP", ".zip", true}, {"data.zip", ".kpk", false}, {"a.k", ".k", true},
        {".k", ".k", true},         {"k", ".k", false},          {"", "", true},
        {nullptr, ".k", false},     {"x", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndsWithI(c.text, c.suffix), c.expected) << (c.text ? c.text : "null");
    EXPECT_EQ(kstricmp("ABC", "abc"), 0);
    EXPECT_LT(kstricmp(nullptr, "a"), 0);
}

TEST(VColorRef, ByteOrderAndSaturation)
{
    EXPECT_EQ(VColorRef::FromUInt(0x0000FF), VColorRef(255, 0, 0, 0)); // red in the low byte
    // Read from the low byte up, FF is red 255, D2 is green 210 and B4 is blue 180.
    EXPECT_EQ(VColorRef::FromUInt(0x00B4D2FF), VColorRef(255, 210, 180, 0));
    EXPECT_EQ(VColorRef::FromUInt(65280), VColorRef(0, 255, 0, 0));
    EXPECT_EQ(VColorRef(1, 2, 3, 4).ToUInt(), 0x04030201u);
    EXPECT_EQ(VColorRef(1, 2, 3).a, 0); // the component form gives alpha 0
    // Each channel stops at 255 instead of wrapping, alpha included: 200 + 100 gives 255, not 44.
    EXPECT_EQ(VColorRef(200, 10, 0, 255) + VColorRef(100, 10, 0, 1), VColorRef(255, 20, 0, 255));
    VColorRef c(9, 9, 9, 9);
    c.Clear();
    EXPECT_EQ(c.ToUInt(), 0u);
}

TEST(VPList, AppendFindRemoveKeepOrder)
{
    VPList list(2);
    int values[5];
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.Append(&values[i]), i);
    EXPECT_EQ(list.GetLength(), 5);
    EXPECT_EQ(list.Find(&values[3]), 3);
    list.RemoveAt(1);
    // Later entries move down by one, so a loop that removes while counting up would skip one.
    EXPECT_EQ(list[1], &values[2]);
    EXPECT_EQ(list.Find(&values[1]), -1);
    list.RemoveAt(99); // out of range: nothing
    EXPECT_EQ(list.GetLength(), 4);
    // Entries can hold integers as wide as a pointer.
    list.Append(reinterpret_cast<void*>(intptr_t(-7)));
    EXPECT_EQ(reinterpret_cast<intptr_t>(list[4]), -7);
}

TEST(VPList, FlaggedEntriesStayReadableUntilRemoved)
{
    VPList list;
    int a, b, c;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    // Flagging keeps the indices stable until RemoveFlagged, though Find already passes over the
    // entry.
    list.FlagForRemovalAt(1);
    EXPECT_EQ(list[1], &b);
    EXPECT_TRUE(list.IsFlaggedForRemoval(1));
    EXPECT_EQ(list.Find(&b), -1);
    list.RemoveFlagged();
    ASSERT_EQ(list.GetLength(), 2);
    EXPECT_EQ(list[0], &a);
    EXPECT_EQ(list[1], &c);
    // The flag must go with its entry: &c has moved into slot 1 and may not inherit it.
    EXPECT_FALSE(list.IsFlaggedForRemoval(1));
}

TEST(VPList, SortWithAComparison)
{
    VPList list;
    for (intptr_t v : {5, 1, 4, 2, 3})
        list.Append(reinterpret_cast<void*>(v));
    list.Sort(
        [](const void* a, const void* b)
        {
            // The comparison receives the entries themselves, not pointers to them as with qsort.
            intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(reinterpret_cast<intptr_t>(list[i]), i + 1);
    // An inconsistent comparison must not read out of bounds.
    list.Sort([](const void*, const void*) { return -1; });
    EXPECT_EQ(list.GetLength(), 5);
}
