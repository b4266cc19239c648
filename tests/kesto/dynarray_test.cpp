/*
 * Exercises an array that grows when operator[] reaches past its end, from the first allocation to
 * the release of its storage. The default value links the cases: it fills new slots and also marks
 * a slot as free. The tests share no arrays.
 */
#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <string>

TEST(DynArray, FirstAccessPastTheEndAllocatesSixteen)
{
    DynArray_cl<int*> array;
    EXPECT_EQ(array.GetSize(), 0u);
    EXPECT_EQ(array.GetDataPtr(), nullptr);
    EXPECT_EQ(array[0], nullptr);
    EXPECT_EQ(array.GetSize(), 16u);
}

TEST(DynArray, GrowthDoublesUntilTheIndexFits)
{
    struct Case
    {
        unsigned int initial, index, expected;
    };
    // Sizes below 16 start from 16, then double until the index fits: 5 with index 20 gives 16,
    // then 32, not 40.
    const Case cases[] = {
        {0, 0, 16}, {0, 15, 16}, {0, 16, 32},  {16, 100, 128},
        {5, 5, 16}, {5, 20, 32}, {20, 20, 40}, {128, 128, 256},
    };
    for (const Case& c : cases)
    {
        DynArray_cl<int> array(c.initial, -1);
        EXPECT_EQ(array[c.index], -1);
        EXPECT_EQ(array.GetSize(), c.expected) << "initial " << c.initial << " index " << c.index;
    }
}

TEST(DynArray, ResizeKeepsPrefixAndFillsWithDefault)
{
    DynArray_cl<int> array(4, 7);
    for (unsigned int i = 0; i < 4; ++i)
        array[i] = int(i);
    array.Resize(2);
    ASSERT_EQ(array.GetSize(), 2u);
    EXPECT_EQ(array[0], 0);
    EXPECT_EQ(array[1], 1);
    // Changed between shrinking and growing, so slots 2 to 4 must read 9, not the first default 7
    // or the old 2 and 3.
    array.SetDefaultValue(9);
    array.Resize(5);
    EXPECT_EQ(array.Get(1), 1);
    EXPECT_EQ(array.Get(2), 9);
    EXPECT_EQ(array.Get(4), 9);
    array.Resize(0);
    EXPECT_EQ(array.GetDataPtr(), nullptr);
}

TEST(DynArray, FillSetsDefaultAndFreeIndexFindsIt)
{
    DynArray_cl<int> array(3, 0);
    array[0] = 1;
    array[2] = 1;
    EXPECT_EQ(array.FindFreeIndex(), 1u);
    array[1] = 1;
    EXPECT_EQ(array.FindFreeIndex(), 3u); // all used: the size
    // Free means equal to the default; if Fill left that at 0, the search below would return 3.
    array.Fill(5);
    EXPECT_EQ(array.GetDefaultValue(), 5);
    EXPECT_EQ(array.FindFreeIndex(), 0u);
}

TEST(DynArray, ObjectElementsAreConstructedAndDestroyed)
{
    // Taken outside the inner scope, so both arrays are gone before the counts are compared.
    size_t before = KestoGetLiveBlockCount();
    {
        DynArray_cl<std::string> array(2, std::string("default"));
        array[1] = "set";
        EXPECT_EQ(array[20], "default"); // grows to 32, new slots hold the default
        EXPECT_EQ(array.Get(1), "set");
        DynArray_cl<std::string> copy(array);
        EXPECT_EQ(copy.GetSize(), 32u);
        EXPECT_EQ(copy.Get(1), "set");
    }
    // Element destructors ran (ASan would report the strings' heap blocks) and storage went back.
    EXPECT_EQ(KestoGetLiveBlockCount(), before);
}
