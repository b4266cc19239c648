/*
 * Checks the render collections from the outside, each test building small collections and
 * comparing their contents through GetDataPtr and GetNumEntries with lists worked out by hand. The
 * first tests pin down storage: growth, cloning, refused misuse and splitting, with a random run
 * against a std::vector as the cross-check. The spatial queries follow; they read bounds from
 * global world tables, which a fixture replaces for the length of a test, or from the objects' own
 * boxes. Queries and splits append to their output, so most checks start from a fresh collection.
 * The last test covers the two sorts.
 */
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapifrustum.hpp>
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <tables/qelcoreworldtables.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Copies the used part of the storage, not the whole capacity. A collection that has allocated
// nothing gives a null pointer and a count of 0, and null plus 0 is a valid empty range, so the
// result is an empty vector.
std::vector<unsigned int> Entries(const QelRenderCollection_cl& c)
{
    return std::vector<unsigned int>(c.GetDataPtr(), c.GetDataPtr() + c.GetNumEntries());
}

template <class T>
std::vector<T*> Objects(const QelTypedRenderCollection_cl<T>& c)
{
    return std::vector<T*>(c.GetDataPtr(), c.GetDataPtr() + c.GetNumEntries());
}

// Yields a target index from 0 to 3, so a split with this function needs an array of four targets.
// Entry 6 goes to target 2, entry 8 to target 0.
unsigned int ByLowBits(unsigned int entry)
{
    return entry & 3u;
}
// For the multiple split the result is a bit mask, not an index: 0x5 has bits 0 and 2 set, so an
// entry goes to both of those targets.
unsigned int BitsZeroAndTwo(unsigned int)
{
    return 0x5u;
}
// Sets bits far beyond any target array used here, to show that surplus bits are ignored.
unsigned int AllBits(unsigned int)
{
    return 0xFFFFFFFFu;
}
} // namespace

// Both checks happen at compile time. The operand of sizeof is not evaluated, so no collection is
// built and the null data pointer of an empty one is not dereferenced.
TEST(RenderCollection, EntriesAreThirtyTwoBitAndObjectEntriesPointerSized)
{
    static_assert(sizeof(*QelPrimitiveCollection_cl().GetDataPtr()) == 4);
    static_assert(sizeof(QelObjectCollection_cl().GetDataPtr()[0]) == sizeof(void*));
}

TEST(RenderCollection, GrowthAndCapacity)
{
    // An append to a full collection adds one granularity step: size 2 with step 3 becomes 5 at
    // the third append, and 0 with step 3 passes through 3 and 6 to 9 for seven appends.
    // EnsureSize ignores the step, so 4 becomes exactly 10.
    struct Case
    {
        const char* what;
        unsigned int size, granularity, appends, ensure;
        unsigned int expectedSize;
    };
    const Case cases[] = {
        {"default: first append allocates 1024", 0, 1024, 1, 0, 1024},
        {"full collection grows by the granularity", 2, 3, 3, 0, 5},
        {"two steps", 0, 3, 7, 0, 9},
        {"ensure beyond capacity resizes to exactly n", 4, 1024, 0, 10, 10},
        {"ensure within capacity keeps it", 16, 1024, 2, 8, 16},
        {"capacity on construction", 5, 7, 5, 0, 5},
    };
    for (const Case& c : cases)
    {
        QelRenderCollection_cl collection(c.size, c.granularity);
        EXPECT_EQ(collection.GetSize(), c.size) << c.what;
        EXPECT_TRUE(collection.IsEmpty()) << c.what;
        // The offset of 100 keeps the values away from 0, which AppendEntry refuses as an entry.
        for (unsigned int i = 0; i < c.appends; ++i)
            collection.AppendEntry(i + 100);
        // An ensure of 0 marks a case that leaves EnsureSize out. The call comes after the
        // appends, so the loop below also proves that a resize keeps the stored entries.
        if (c.ensure)
            collection.EnsureSize(c.ensure);
        EXPECT_EQ(collection.GetSize(), c.expectedSize) << c.what;
        EXPECT_EQ(collection.GetNumEntries(), c.appends) << c.what;
        EXPECT_EQ(collection.IsEmpty(), c.appends == 0) << c.what;
        for (unsigned int i = 0; i < c.appends; ++i)
            EXPECT_EQ(collection.GetEntry(i), i + 100) << c.what;
    }
    QelRenderCollection_cl defaults;
    EXPECT_EQ(defaults.GetSize(), 0u);
    EXPECT_EQ(defaults.GetGranularity(), 1024u);
    EXPECT_EQ(defaults.GetDataPtr(), nullptr);
}

TEST(RenderCollection, ConstructionFromEntriesAndCloneCopyEverything)
{
    const unsigned int entries[] = {4, 8, 15, 16, 23};
    // The arguments are entry count, source, capacity and granularity. Three of the five values
    // are taken, and the capacity of 6 leaves room for the later append of 42 without growth.
    QelRenderCollection_cl collection(3, entries, 6, 5);
    EXPECT_EQ(Entries(collection), (std::vector<unsigned int>{4, 8, 15}));
    EXPECT_EQ(collection.GetSize(), 6u);
    EXPECT_EQ(collection.GetGranularity(), 5u);
    collection.AppendEntry(42);
    QelRenderCollection_cl* clone = collection.Clone();
    EXPECT_EQ(Entries(*clone), (std::vector<unsigned int>{4, 8, 15, 42}));
    EXPECT_EQ(clone->GetSize(), 6u);
    EXPECT_EQ(clone->GetGranularity(), 5u);
    // The clone must own separate storage, since both collections are destroyed independently. The
    // caller deletes the clone.
    EXPECT_NE(clone->GetDataPtr(), collection.GetDataPtr());
    delete clone;

    // Clear keeps the storage: refilling does not reallocate.
    unsigned int* storage = collection.GetDataPtr();
    // AppendEntryFast does not grow the storage, so the next call relies on Clear leaving the
    // capacity of 6 in place.
    collection.Clear();
    collection.AppendEntryFast(7);
    EXPECT_EQ(collection.GetDataPtr(), storage);
    EXPECT_EQ(Entries(collection), (std::vector<unsigned int>{7}));
}

// Each case pairs a misuse with a piece of the assertion text it must raise, and also checks the
// state left behind. Changing the wording of an asserted condition in the collection therefore
// breaks this test.
TEST(RenderCollection, BrokenPreconditionsAssertAndChangeNothing)
{
    struct Case
    {
        const char* text;
        // A plain function pointer suffices because the lambdas capture nothing; each one builds
        // its own collection.
        void (*misuse)();
    };
    const Case cases[] = {
        {"iMemGranularity>0",
         []
         {
             QelRenderCollection_cl c(0, 0);
             EXPECT_EQ(c.GetGranularity(), 1024u);
         }},
        {"iSize>=iNumEntries",
         []
         {
             const unsigned int e[] = {1, 2, 3};
             QelRenderCollection_cl c(3, e, 1, 4);
             EXPECT_EQ(c.GetNumEntries(), 3u); // the capacity takes every entry
             EXPECT_GE(c.GetSize(), 3u);
         }},
        {"iIndex>=0 && iIndex<m_iSize",
         []
         {
             QelRenderCollection_cl c(2, 4);
             // With a capacity of 2 the valid indices are 0 and 1, so index 2 is out of range and
             // the answer falls back to 0.
             EXPECT_EQ(c.GetEntry(2), 0u);
         }},
        {"m_pEntries[iIndex]",
         []
         {
             QelRenderCollection_cl c(2, 4);
             // Index 1 is within the capacity but was not filled. The asserted condition is the
             // entry itself, so a zero slot counts as missing.
             EXPECT_EQ(c.GetEntry(1), 0u);
         }},
        {"m_iNumEntries<m_iSize",
         []
         {
             QelRenderCollection_cl c(1, 4);
             c.AppendEntryFast(5);
             c.AppendEntryFast(6);
             // The capacity of 1 is used up by the 5, so the 6 is dropped and the storage does not
             // grow.
             EXPECT_EQ(Entries(c), (std::vector<unsigned int>{5}));
         }},
        {"iValue",
         []
         {
             QelRenderCollection_cl c(2, 4);
             c.AppendEntry(0);
             c.AppendEntryFast(0);
             EXPECT_TRUE(c.IsEmpty());
         }},
        {"iGranularity > 0",
         []
         {
             QelRenderCollection_cl c(0, 4);
             c.SetGranularity(0);
             EXPECT_EQ(c.GetGranularity(), 4u);
         }},
        {"iNewSize > m_iSize",
         []
         {
             QelRenderCollection_cl c(8, 4);
             // The new size must be strictly larger, so the equal size 8 is refused just as the
             // smaller 3 is.
             c.Resize(8);
             c.Resize(3);
             EXPECT_EQ(c.GetSize(), 8u);
         }},
        {"pTargetCollections[iCollection]",
         []
         {
             const unsigned int e[] = {1, 2};
             QelRenderCollection_cl c(2, e, 2, 4), zero;
             QelRenderCollection_cl* targets[4] = {&zero, nullptr, nullptr, nullptr};
             // Entries 1 and 2 select targets 1 and 2, both null. They are skipped, and nothing is
             // diverted to target 0.
             c.SplitCollection(targets, ByLowBits);
             EXPECT_TRUE(zero.IsEmpty());
         }},
        {"pTargetCollections[j]",
         []
         {
             const unsigned int e[] = {1};
             QelRenderCollection_cl c(1, e, 1, 4), zero;
             QelRenderCollection_cl* targets[3] = {&zero, nullptr, nullptr};
             // The mask names targets 0 and 2. The null target 2 raises the assertion, yet target
             // 0 still receives the entry.
             c.SplitCollectionMultiple(targets, 3, BitsZeroAndTwo);
             EXPECT_EQ(Entries(zero), (std::vector<unsigned int>{1}));
         }},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps a message from an earlier misuse from satisfying a
        // later check.
        qtest::MessageCapture capture;
        c.misuse();
        EXPECT_TRUE(capture.Contains(qtest::kAssert, c.text)) << c.text << "\n" << capture.Dump();
    }
}

TEST(RenderCollection, SplitsAppendInOrderWithoutClearingTheTargets)
{
    const unsigned int e[] = {4, 1, 6, 3, 5, 2, 8};
    QelRenderCollection_cl source(7, e, 7, 1024);
    QelRenderCollection_cl t0, t1, t2, t3;
    // This earlier entry must survive at the front of the target, which shows that a split
    // appends.
    t2.AppendEntry(99);
    QelRenderCollection_cl* targets[4] = {&t0, &t1, &t2, &t3};
    source.SplitCollection(targets, ByLowBits);
    EXPECT_EQ(Entries(t0), (std::vector<unsigned int>{4, 8}));
    EXPECT_EQ(Entries(t1), (std::vector<unsigned int>{1, 5}));
    EXPECT_EQ(Entries(t2), (std::vector<unsigned int>{99, 6, 2}));
    EXPECT_EQ(Entries(t3), (std::vector<unsigned int>{3}));

    // Bits 0 and 2: targets 0 and 2; bits at or above the count are ignored.
    QelRenderCollection_cl m0, m1, m2;
    QelRenderCollection_cl* multi[3] = {&m0, &m1, &m2};
    // The count of 2 limits the source to 4 and 1, the first two values of the array.
    QelRenderCollection_cl(2, e, 2, 1024).SplitCollectionMultiple(multi, 3, BitsZeroAndTwo);
    EXPECT_EQ(Entries(m0), (std::vector<unsigned int>{4, 1}));
    EXPECT_TRUE(m1.IsEmpty());
    EXPECT_EQ(Entries(m2), (std::vector<unsigned int>{4, 1}));
    QelRenderCollection_cl a0, a1;
    QelRenderCollection_cl* two[2] = {&a0, &a1};
    qtest::MessageCapture capture;
    QelRenderCollection_cl(1, e, 1, 1024).SplitCollectionMultiple(two, 2, AllBits);
    EXPECT_EQ(Entries(a0), (std::vector<unsigned int>{4}));
    EXPECT_EQ(Entries(a1), (std::vector<unsigned int>{4}));
    EXPECT_EQ(capture.Count(qtest::kAssert), 0) << capture.Dump();
}

// Runs random operations on a collection and a vector side by side and tracks the expected
// capacity separately, so both contents and growth are checked after each step.
TEST(RenderCollection, RandomOperationsMatchAVector)
{
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(28);
    for (int round = 0; round < 20; ++round)
    {
        // Small start sizes (0 to 3) and steps (1 to 7) make the collection fill up and grow
        // often.
        QelRenderCollection_cl collection(random() % 4, 1 + random() % 7);
        std::vector<unsigned int> model;
        unsigned int capacity = collection.GetSize();
        for (int step = 0; step < 400; ++step)
        {
            const unsigned int value = 1 + random() % 1000;
            switch (random() % 8)
            {
            case 0:
            case 1:
            case 2:
                // The expected capacity must be worked out before the append, while the count
                // still shows whether the collection is full. One step is enough, since the
                // granularity is at least 1 and one entry is added.
                if (collection.GetNumEntries() >= capacity)
                    capacity += collection.GetGranularity();
                collection.AppendEntry(value);
                model.push_back(value);
                break;
            case 3:
                // The fast append requires a free slot, so a full collection skips this step.
                if (collection.GetNumEntries() < collection.GetSize())
                {
                    collection.AppendEntryFast(value);
                    model.push_back(value);
                }
                break;
            case 4:
            {
                const unsigned int n = unsigned(random() % 64);
                collection.EnsureSize(n);
                capacity = std::max(capacity, n);
                break;
            }
            case 5:
                // Clearing happens in about one of 80 steps, which lets the collection get long in
                // between. The expected capacity stays as it is, because Clear keeps the storage.
                if (random() % 10 == 0)
                {
                    collection.Clear();
                    model.clear();
                }
                break;
            case 6:
            {
                QelRenderCollection_cl* clone = collection.Clone();
                EXPECT_EQ(Entries(*clone), model);
                EXPECT_EQ(clone->GetSize(), collection.GetSize());
                delete clone;
                break;
            }
            // A new granularity leaves the present capacity alone and affects later growth, which
            // is why the append case asks the collection for its current value.
            default: collection.SetGranularity(1 + random() % 9); break;
            }
            // These checks abort the test at the first difference, as later steps would only
            // repeat it.
            ASSERT_EQ(collection.GetSize(), capacity);
            ASSERT_EQ(Entries(collection), model);
        }
    }
}

// -------------------------------------------------------------------------------------------------
// Primitive queries over hand-filled world tables

class PrimitiveQueries : public ::testing::Test
{
protected:
    // Points the global primitive tables at the fixture's arrays and saves the old values.
    // Primitive numbers start at 1, so a count of 4 makes 1 to 4 valid.
    void SetUp() override
    {
        m_pSavedBox = PrimBox;
        m_pSavedSphere = PrimSphere;
        m_iSavedCount = NumOfWorldPolys;
        NumOfWorldPolys = 4;
        PrimBox = m_Boxes;
        PrimSphere = m_Spheres;
        // Zeroed slots describe a point at the origin. Slots 0 and 5 would thus match a query
        // around the origin if their numbers were not rejected first.
        std::memset(m_Boxes, 0, sizeof(m_Boxes));
        std::memset(m_Spheres, 0, sizeof(m_Spheres));
        // 1: unit cube at the origin, 2: 10..20 on x, 3: far away, 4: touches 2 on its face x = 20.
        Set(1, {-1, -1, -1, 1, 1, 1});
        Set(2, {10, -1, -1, 20, 1, 1});
        Set(3, {1000, 1000, 1000, 1010, 1010, 1010});
        Set(4, {20, -1, -1, 30, 1, 1});
    }
    // The arrays belong to the fixture, so the globals must be put back before it is destroyed or
    // they would dangle.
    void TearDown() override
    {
        PrimBox = m_pSavedBox;
        PrimSphere = m_pSavedSphere;
        NumOfWorldPolys = m_iSavedCount;
    }
    // Stores the box and derives the sphere around it: centre at the midpoint, radius half the
    // diagonal. Box 4 has centre x = 25 and half sizes 5, 1, 1, so its radius is about 5.2. The
    // number n must be below 8.
    void Set(int n, BBox_t box)
    {
        m_Boxes[n] = box;
        const float cx = 0.5f * float(box.m_iMinX + box.m_iMaxX),
                    cy = 0.5f * float(box.m_iMinY + box.m_iMaxY),
                    cz = 0.5f * float(box.m_iMinZ + box.m_iMaxZ);
        const float hx = 0.5f * float(box.m_iMaxX - box.m_iMinX),
                    hy = 0.5f * float(box.m_iMaxY - box.m_iMinY),
                    hz = 0.5f * float(box.m_iMaxZ - box.m_iMinZ);
        m_Spheres[n] = {cx, cy, cz, std::sqrt(hx * hx + hy * hy + hz * hz)};
    }
    BBox_t m_Boxes[8];
    BoundingSphere_t m_Spheres[8];
    BBox_t* m_pSavedBox = nullptr;
    BoundingSphere_t* m_pSavedSphere = nullptr;
    uint32_t m_iSavedCount = 0;
};

TEST_F(PrimitiveQueries, BoxHalfspaceAndFrustumSelectByTheCoreBounds)
{
    const unsigned int all[] = {1, 2, 3, 4};
    const QelPrimitiveCollection_cl prims(4, all, 4, 1024);

    // Inclusive faces, the float box rounded to the nearest integer first; old output entries stay.
    QelPrimitiveCollection_cl out;
    out.AppendEntry(77);
    // The lower x of 19.6 rounds to 20, so primitive 2 is met just on its face x = 20, as is
    // primitive 4. The flat y and z extents are valid too.
    prims.DetermineEntriesTouchingBox(QelBoundingBox_cl(19.6f, 0, 0, 25, 0, 0), out);
    EXPECT_EQ(Entries(out), (std::vector<unsigned int>{77, 2, 4}));

    struct Case
    {
        const char* what;
        QelPlane_cl plane;
        // 0 asks for the front, 1 for the back. A primitive whose bounds cross the plane belongs
        // to both, as 2 does here.
        int side;
        std::vector<unsigned int> expected;
    };
    // The plane x = 15: 1 behind, 2 crossing, 3 and 4 in front (4's sphere starts at 19.8).
    const Case cases[] = {
        {"front side", QelPlane_cl(1, 0, 0, -15), 0, {2, 3, 4}},
        {"back side", QelPlane_cl(1, 0, 0, -15), 1, {1, 2}},
        {"plane x = 0 crosses 1 only", QelPlane_cl(1, 0, 0, 0), 1, {1}},
    };
    for (const Case& c : cases)
    {
        QelPrimitiveCollection_cl half;
        prims.DetermineEntriesInHalfspace(c.plane, half, c.side);
        EXPECT_EQ(Entries(half), c.expected) << c.what;
    }

    // No planes: nothing, not even room is made.
    QelFrustum_cl none;
    QelPrimitiveCollection_cl untouched;
    prims.DetermineEntriesTouchingFrustum(none, untouched);
    EXPECT_EQ(untouched.GetSize(), 0u);
    EXPECT_TRUE(untouched.IsEmpty());

    // A slab -5 <= x <= 15: the sphere and the box must both overlap.
    QelFrustum_cl slab;
    // The plane normals point outwards, so inside means a value of at most 0: x - 15 <= 0 and -x -
    // 5 <= 0. Primitive 4 begins at 20 and is out, even with its wider sphere.
    const QelPlane_cl planes[2] = {QelPlane_cl(1, 0, 0, -15), QelPlane_cl(-1, 0, 0, -5)};
    ASSERT_TRUE(slab.SetPlanes(2, planes));
    QelPrimitiveCollection_cl inSlab;
    prims.DetermineEntriesTouchingFrustum(slab, inSlab);
    EXPECT_EQ(Entries(inSlab), (std::vector<unsigned int>{1, 2}));
}

TEST_F(PrimitiveQueries, EntriesThatNameNoPrimitiveAreLeftOut)
{
    // 0, 5 (beyond the four primitives) and a number far past the tables, around 2 and 4.
    const unsigned int entries[] = {0, 2, 5, 1000000, 4};
    const QelPrimitiveCollection_cl prims(5, entries, 5, 1024);
    QelPrimitiveCollection_cl box;
    // This box, like the half-space and the slab below, takes in both real primitives and the
    // origin, so the entry number alone decides what is left out.
    prims.DetermineEntriesTouchingBox(QelBoundingBox_cl(-100, -100, -100, 100, 100, 100), box);
    EXPECT_EQ(Entries(box), (std::vector<unsigned int>{2, 4}));
    QelPrimitiveCollection_cl half;
    prims.DetermineEntriesInHalfspace(QelPlane_cl(1, 0, 0, 100), half, 0);
    EXPECT_EQ(Entries(half), (std::vector<unsigned int>{2, 4}));
    QelFrustum_cl slab;
    const QelPlane_cl planes[2] = {QelPlane_cl(1, 0, 0, -100), QelPlane_cl(-1, 0, 0, -100)};
    ASSERT_TRUE(slab.SetPlanes(2, planes));
    QelPrimitiveCollection_cl inSlab;
    prims.DetermineEntriesTouchingFrustum(slab, inSlab);
    EXPECT_EQ(Entries(inSlab), (std::vector<unsigned int>{2, 4}));
}

// -------------------------------------------------------------------------------------------------
// Visibility objects, mesh-buffer objects, sorts

TEST(ObjectQueries, VisibilityAndMeshBufferObjectsByTheirBoxes)
{
    QelVisibilityObjectAABox_cl near, far;
    near.SetBoundingBox(QelBoundingBox_cl(0, 0, 0, 10, 10, 10));
    far.SetBoundingBox(QelBoundingBox_cl(100, 0, 0, 110, 10, 10));
    QelVisibilityObjectCollection_cl objects;
    objects.AppendEntry(&near);
    objects.AppendEntry(&far);

    QelVisibilityObjectCollection_cl touching;
    objects.DetermineEntriesTouchingBox(QelBoundingBox_cl(10, 10, 10, 20, 20, 20), touching); // a corner
    EXPECT_EQ(Objects(touching), (std::vector<QelVisibilityObject_cl*>{&near}));
    QelVisibilityObjectCollection_cl front;
    objects.DetermineEntriesInHalfspace(QelPlane_cl(1, 0, 0, -10), front, 0); // near's face lies on it
    EXPECT_EQ(Objects(front), (std::vector<QelVisibilityObject_cl*>{&near, &far}));

    // An object without a visibility object has no box to test, so it is kept by all three queries
    // below, whatever their volume.
    QelMeshBufferObject_cl placed, unplaced;
    placed.SetVisibilityObject(&far);
    QelMeshBufferObjectCollection_cl meshes;
    meshes.AppendEntry(&placed);
    meshes.AppendEntry(&unplaced);
    QelMeshBufferObjectCollection_cl hits, behind, frustumHits;
    meshes.DetermineEntriesTouchingBox(QelBoundingBox_cl(0, 0, 0, 1, 1, 1), hits);
    EXPECT_EQ(Objects(hits), (std::vector<QelMeshBufferObject_cl*>{&unplaced}));
    meshes.DetermineEntriesInHalfspace(QelPlane_cl(1, 0, 0, 0), behind, 1);
    EXPECT_EQ(Objects(behind), (std::vector<QelMeshBufferObject_cl*>{&unplaced}));
    QelFrustum_cl slab;
    // Here -x + 50 <= 0 holds from x = 50 on, which includes the far box at 100.
    const QelPlane_cl plane(-1, 0, 0, 50); // x >= 50 is inside
    ASSERT_TRUE(slab.SetPlanes(1, &plane));
    meshes.DetermineEntriesTouchingFrustum(slab, frustumHits);
    EXPECT_EQ(Objects(frustumHits), (std::vector<QelMeshBufferObject_cl*>{&placed, &unplaced}));
}

TEST(CollectionSorts, ScreenMasksByOrderAndParticleGroupsFarthestFirst)
{
    QelScreenMask_cl masks[4];
    const int orders[4] = {1, 7, -3, 4};
    QelScreenMaskCollection_cl maskList;
    maskList.SortByOrder(); // empty: nothing
    for (int i = 0; i < 4; ++i)
    {
        masks[i].SetOrder(orders[i]);
        maskList.AppendEntry(&masks[i]);
    }
    // The highest order comes first: 7, 4, 1, -3.
    maskList.SortByOrder();
    EXPECT_EQ(Objects(maskList),
              (std::vector<QelScreenMask_cl*>{&masks[1], &masks[3], &masks[0], &masks[2]}));

    // Without a render context the camera is the origin.
    QelParticleGroup_cl groups[3];
    groups[0].SetPosition(QelVector_cl(3, 4, 0));    // 5
    groups[1].SetPosition(QelVector_cl(0, 0, 9.6f)); // 9.6 rounds to 10
    groups[2].SetPosition(QelVector_cl(1, 0, 0));    // 1
    QelParticleGroupCollection_cl groupList;
    for (QelParticleGroup_cl& g : groups)
        groupList.AppendEntry(&g);
    // A 1 recomputes each group's distance to the camera before sorting, stored as a rounded
    // integer.
    groupList.SortParticleGroups(1);
    EXPECT_EQ(groups[1].m_iSortDistance, 10);
    EXPECT_EQ(Objects(groupList), (std::vector<QelParticleGroup_cl*>{&groups[1], &groups[0], &groups[2]}));
    // Without recompute the stored distances decide.
    groups[2].m_iSortDistance = 50;
    // A recompute would put this group back to 1 and last; with 0 the stored 50 beats 10 and 5.
    groupList.SortParticleGroups(0);
    EXPECT_EQ(groupList.GetEntry(0), &groups[2]);
}
