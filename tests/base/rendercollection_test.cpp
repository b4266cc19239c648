/*
 * Checks how the render collections grow, refill and refuse bad calls. A typed collection holds
 * pointers to Thing, the untyped base holds plain numbers, and a capture object collects the
 * asserts that the misuse raises.
 */
#include <engine/qelapirendercollection.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

namespace
{
struct Thing
{
    int id;
};
using ThingCollection = QelTypedRenderCollection_cl<Thing>;
} // namespace

TEST(RenderCollection, AppendGrowsByGranularityAndKeepsStorageOnClear)
{
    // Starting from size 0, the storage grows on appends 1, 4 and 7, to 3, 6 and 9 entries.
    ThingCollection collection(0, 3);
    Thing things[7];
    for (int i = 0; i < 7; ++i)
    {
        things[i].id = i;
        collection.AppendEntry(&things[i]);
    }
    EXPECT_EQ(collection.GetNumEntries(), 7);
    EXPECT_EQ(collection.GetSize(), 9); // three steps of 3
    EXPECT_EQ(collection.GetEntry(6)->id, 6);
    EXPECT_EQ(collection.GetDataPtr()[2], &things[2]);
    uintptr_t* storage = collection.QelRenderCollection_cl::GetDataPtr();
    collection.Clear();
    EXPECT_EQ(collection.GetNumEntries(), 0);
    collection.AppendEntryFast(&things[1]);
    EXPECT_EQ(collection.QelRenderCollection_cl::GetDataPtr(), storage); // refilling does not reallocate
    EXPECT_EQ(collection.GetEntry(0), &things[1]);
}

TEST(RenderCollection, MisuseAssertsAndChangesNothing)
{
    qtest::MessageCapture capture;
    // There is room for one entry: 5 fills it, so 6 is refused, the zero is refused for its value,
    // and the count stays 1.
    QelRenderCollection_cl collection(1, 4);
    collection.AppendEntryFast(5);
    collection.AppendEntryFast(6); // full: not stored
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "m_iNumEntries<m_iSize"));
    collection.AppendEntry(0);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "iValue"));
    EXPECT_EQ(collection.GetNumEntries(), 1);
    EXPECT_EQ(collection.GetEntry(7), 0u);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "iIndex>=0 && iIndex<m_iSize"));
    collection.SetGranularity(0);
    EXPECT_EQ(collection.GetGranularity(), 4);
}
