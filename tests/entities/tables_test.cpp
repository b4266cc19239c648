// The core's per-entity tables: the start state, growth in steps of 64 with the kept slots, the
// light-grid row, release, the failures, and the two mended faults (numbers never wrap to slot 0;
// arrays kept for surviving entities are never overwritten).
#include "entitytest.hpp"

#include <engine/qelapimodelinterface.hpp>

#include <models/qelcoremodelanimation.hpp>
#include <renderer/qelcoredepthsort.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <world/qelcorelightsources.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vlightgrid.hpp>

#include <string>
#include <vector>

using entitytest::EntityFixture;

namespace
{
using Tables = EntityFixture;

// A few rows of each element size, checked slot by slot.
bool SlotIsZero(uint32_t n)
{
    // Only one field of each wide record is read (x of the position, element 0 of the matrix,
    // m_iMaxZ of the box), so a true result speaks for those fields and not for every byte of the
    // slot.
    return ObjectVisibleBitmask[n] == 0 && ObjectFarClipDistance[n] == 0 && ObjectModelPtr[n] == nullptr &&
           ObjectScaleFactor[n] == 0.0f && ObjectAnimationLODDistance[n] == 0 && ObjectLODBias[n] == 0 &&
           ObjectPosition[n].x == 0.0f && ObjectRotationMatrix[n][0] == 0.0f &&
           ObjectVisBox[n].m_iMaxZ == 0 && ObjectModelInstance[n].m_iFlags == 0 && ObjectChangeStamp[n] == 0;
}
} // namespace

TEST_F(Tables, TheCoreStartsWith32ZeroSlotsAndReportsTheirSize)
{
    // A capacity of 32 means 33 slots, 0 to 32, because number 0 stands for "no number" and the
    // highest number still needs its own slot. This is why the loops here run to n <= 32 and the
    // sizes are computed with 33.
    EXPECT_EQ(g_iEntityTableCapacity, 32u);
    EXPECT_EQ(g_iHighestEntityNumber, 0u);
    for (uint32_t n = 0; n <= 32; ++n)
        EXPECT_TRUE(SlotIsZero(n)) << n;
    EXPECT_EQ(ObjectLightGridInfo, nullptr) << "no light grid is in use";

    // The messages of the first start are dropped, so that the texts found below can only come
    // from this restart.
    m_Capture.Clear();
    RestartCore();
    // The division truncates to whole kB: a slot size of 400 bytes would give 13200 / 1024 = 12.
    // The expected text must use the same order of multiplication and division.
    std::string expected = "Quelta Core: Allocated " + std::to_string(GetEntitySlotSize() * 33 / 1024) +
                           " kB of memory for Entities";
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, expected)) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "kB of memory for Polygon Chunks"));
    EXPECT_EQ(GetPolygonChunkCapacity(), 512u);
}

TEST_F(Tables, TheTablesGrowBy64BeforeTheyFillAndKeepTheSlotsInUse)
{
    std::vector<QelBaseEntity_cl*> entities;
    // 28 is the last number that fits without growth. Each entity gets its own distance, 1001 to
    // 1028, so a slot copied to the wrong place would show in the check after the growth.
    for (int i = 1; i <= 28; ++i)
    {
        entities.push_back(Create());
        entities.back()->SetFarClipDistance(1000 + i);
    }
    EXPECT_EQ(entities.back()->GetNumber(), 28u);
    EXPECT_EQ(g_iEntityTableCapacity, 32u) << "28 is not above 32 - 4";
    // A value beyond the slots in use is not carried over.
    ObjectFarClipDistance[31] = 99;

    m_Capture.Clear();
    // Number 29 is above 32 - 4 = 28, so the tables grow to 32 + 64 = 96 before the new slot is
    // written.
    entities.push_back(Create());
    EXPECT_EQ(entities.back()->GetNumber(), 29u);
    EXPECT_EQ(g_iEntityTableCapacity, 96u);
    // The two spaces before the figure belong to the message. 97 is the new capacity of 96 plus
    // slot 0.
    std::string resized = "Quelta Core: Resized memory for Entities to  " +
                          std::to_string(GetEntitySlotSize() * 97 / 1024) + " kB.";
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, resized)) << m_Capture.Dump();
    for (int i = 1; i <= 28; ++i)
        EXPECT_EQ(entities[size_t(i - 1)]->GetFarClipDistance(), 1000 + i);
    EXPECT_EQ(ObjectVisibleBitmask[29], 0xFFFFFFFFu) << "the new entity's slot is written after the growth";
    // Slot 31 lies in this range, so the 99 written before the growth must have become zero: the
    // copy covers the numbers in use, not the whole old array.
    for (uint32_t n = 30; n <= 96; ++n)
        EXPECT_TRUE(SlotIsZero(n)) << n;

    // The next steps: 92 > 96 - 4 grows to 160.
    for (int i = 30; i <= 93; ++i)
        entities.push_back(Create());
    // With the same margin of 4, number 93 is the first above 96 - 4 = 92, so the run ends on the
    // entity that brings the next step, 96 + 64 = 160.
    EXPECT_EQ(g_iEntityTableCapacity, 160u);
    EXPECT_EQ(g_iHighestEntityNumber, 93u);
}

TEST_F(Tables, TheLightGridRowExistsOnlyWithALightGridAndGrowsWithTheOthers)
{
    RefCountedPtr<VLightGrid_cl> grid = K_NEW VLightGrid_cl;
    SetWorldLightGrid(grid);
    ASSERT_NE(ObjectLightGridInfo, nullptr);
    // Taken while the row exists but before any growth, to show below that the size of one slot
    // does not depend on the capacity.
    uint32_t withGrid = GetEntitySlotSize();
    // 29 entities are the fewest that force the first growth, here with the light-grid row in
    // place.
    for (int i = 0; i < 29; ++i)
        Create();
    ASSERT_EQ(g_iEntityTableCapacity, 96u);
    ObjectLightGridInfo[96].m_iWords[18] = 7; // the last word of the last slot exists
    EXPECT_EQ(withGrid, GetEntitySlotSize());
    // Another grid starts the records afresh; none releases them.
    RefCountedPtr<VLightGrid_cl> other = K_NEW VLightGrid_cl;
    SetWorldLightGrid(other);
    ASSERT_NE(ObjectLightGridInfo, nullptr);
    // The 7 written under the first grid is gone, which proves that the records were cleared or
    // replaced when the grid changed.
    EXPECT_EQ(ObjectLightGridInfo[96].m_iWords[18], 0u);
    SetWorldLightGrid(nullptr);
    EXPECT_EQ(ObjectLightGridInfo, nullptr);
    EXPECT_EQ(GetEntitySlotSize(), withGrid - uint32_t(sizeof(ObjectLightGridInfo_t)));
}

TEST_F(Tables, ReleaseKeepsTheArraysWhileAnEntityIsListed)
{
    QelBaseEntity_cl* entity = Create();
    // With one entity listed the call changes nothing. The same call succeeds below, once Free has
    // taken the entity off the list.
    FreeEntityArrays();
    EXPECT_EQ(g_iEntityTableCapacity, 32u);
    ASSERT_NE(ObjectModelPtr, nullptr);
    entity->Free();
    FreeEntityArrays();
    EXPECT_EQ(g_iEntityTableCapacity, 0u);
    EXPECT_EQ(ObjectModelPtr, nullptr);
    EXPECT_EQ(ObjectVisibleBitmask, nullptr);
    // Puts back tables of the starting size, so that the test does not end with null arrays.
    EXPECT_TRUE(AllocateEntityArrays(32));
}

TEST_F(Tables, GrowthFailuresAreFatalAndLeaveTheTablesAsTheyWere)
{
    for (int i = 0; i < 10; ++i)
        Create();
    // Slot 10 is the last one in use; its value is the witness that a failed growth loses no data.
    ObjectFarClipDistance[10] = 5;
    uint32_t* before = ObjectVisibleBitmask;

    // 10 is below the present capacity of 32. The request is refused with a fatal message, and the
    // unchanged pointer shows that the arrays were not replaced.
    EXPECT_FALSE(GrowEntityTables(10));
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kFatal, "Tried to resize dynamic world array to invalid value! in line"));
    EXPECT_EQ(g_iEntityTableCapacity, 32u);
    EXPECT_EQ(ObjectVisibleBitmask, before);

    m_Capture.Clear();
    KestoFailNextAllocations(3);
    EXPECT_FALSE(GrowEntityTables(96));
    // Setting the count back to 0 ends the forced failures, so that later allocations work whether
    // or not all three were used up.
    KestoFailNextAllocations(0);
    // One failed growth reports once, although up to three allocations were told to fail.
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 1) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Could not kMemAlloc dynamic world array"));
    EXPECT_EQ(g_iEntityTableCapacity, 32u);
    EXPECT_EQ(ObjectVisibleBitmask, before);
    EXPECT_EQ(ObjectFarClipDistance[10], 5);
    m_Capture.Clear();
}

TEST_F(Tables, EntityNumbersStopAt65535InsteadOfWrappingToSlotZero)
{
    // Growing straight to the final size keeps the marker loop below within the arrays: it writes
    // slots up to ENTITY_NUMBER_LIMIT.
    ASSERT_TRUE(GrowEntityTables(ENTITY_NUMBER_LIMIT + 1));
    // Every number up to the limit taken (the slots hold a marker, never an entity that is read).
    auto* marker = reinterpret_cast<QelBaseEntity_cl*>(&m_Capture);
    for (uint32_t n = 1; n <= ENTITY_NUMBER_LIMIT; ++n)
        QelBaseEntity_cl::ElementManagerSetAt(n, marker);
    // The markers bypass AllocateEntityNumber, so the highest number is set by hand to agree with
    // them.
    g_iHighestEntityNumber = ENTITY_NUMBER_LIMIT;

    m_Capture.Clear();
    // 0 is the failure result. A wrapped 16-bit number would also be 0, hence the checks that a
    // fatal message came and that slot 0 stayed empty.
    EXPECT_EQ(QelBaseEntity_cl::AllocateEntityNumber(), 0u);
    ASSERT_EQ(m_Capture.Count(qtest::kFatal), 1) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many entities generated. Impossible Error."));
    EXPECT_EQ(QelBaseEntity_cl::ElementTableAt(0), nullptr);
    EXPECT_EQ(g_iEntityTableCapacity, ENTITY_NUMBER_LIMIT + 1) << "no growth past the 16-bit numbers";
    // An entity initialised now stays without a number; slot 0 is left alone.
    QelBaseEntity_cl* entity = K_NEW QelBaseEntity_cl;
    QelVector_cl origin;
    entity->Init(&origin, nullptr, nullptr);
    EXPECT_FALSE(entity->IsListed());
    EXPECT_TRUE(SlotIsZero(0));

    // The last free number is still handed out.
    QelBaseEntity_cl::ElementManagerClearAt(ENTITY_NUMBER_LIMIT);
    EXPECT_EQ(QelBaseEntity_cl::AllocateEntityNumber(), ENTITY_NUMBER_LIMIT);
    // The markers point at the message capture, not at entities. They must go, and the highest
    // number with them, before anything walks the list and treats them as entities.
    for (uint32_t n = 1; n <= ENTITY_NUMBER_LIMIT; ++n)
        QelBaseEntity_cl::ElementManagerClearAt(n);
    g_iHighestEntityNumber = 0;
    // The entity never got a number, so the list does not know it and the test has to delete it
    // itself.
    delete entity;
    m_Capture.Clear();
}

TEST_F(Tables, ArraysKeptForASurvivingEntityAreNotOverwrittenByTheNextStart)
{
    QelBaseEntity_cl* entity = Create();
    entity->SetFarClipDistance(77);
    uint32_t* before = ObjectVisibleBitmask;
    // A core stop and start while the entity still holds its slot.
    FreeEntityTables();
    AllocateEntityTables();
    // The start finds a capacity that is not 0, since the entity kept the arrays alive. It reports
    // this and goes on with the old arrays, so the pointer, the capacity and the value 77 all
    // survive.
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "g_iEntityTableCapacity==0")) << m_Capture.Dump();
    EXPECT_EQ(ObjectVisibleBitmask, before);
    EXPECT_EQ(g_iEntityTableCapacity, 32u);
    EXPECT_EQ(entity->GetFarClipDistance(), 77);
    m_Capture.Clear();
}

TEST_F(Tables, ArraysKeptAtAStopAreReleasedOnceTheirEntitiesAreGone)
{
    // 30 entities pass the limit of 28, so the tables stand at 96. A capacity of 32 after the
    // restart can then only come from a fresh allocation.
    for (int i = 0; i < 30; ++i)
        Create()->SetFarClipDistance(5);
    ASSERT_EQ(g_iEntityTableCapacity, 96u);
    // The core's stop keeps the arrays for the entities, then frees the entities.
    Quelta::Main.DeInit();
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGetSize(), 0u);
    EXPECT_NE(ObjectModelPtr, nullptr);
    Quelta::Main.InitCore();
    // Unlike the test before, no entity is listed at this start, so the leftover arrays can be
    // released and no assert is raised.
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << m_Capture.Dump();
    EXPECT_EQ(g_iEntityTableCapacity, 32u);
    for (uint32_t n = 0; n <= 32; ++n)
        EXPECT_TRUE(SlotIsZero(n)) << n;
}

TEST_F(Tables, TheModelSortKeyGroupsByModelThenMuscleFrame)
{
    QelModelInterfacePtr first =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "sortfirst", QelVector_cl());
    QelModelInterfacePtr second =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "sortsecond", QelVector_cl());
    // The numbers must differ and be in this order, since the expected sort result below relies on
    // all keys of the second model being larger.
    const int a = first->GetNumber(), b = second->GetNumber();
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    QelBaseEntity_cl* plainB = Create(QelVector_cl(), "sortsecond");
    QelBaseEntity_cl* frame1 = Create(QelVector_cl(), "sortfirst");
    QelBaseEntity_cl* plainA = Create(QelVector_cl(), "sortfirst");
    QelBaseEntity_cl* tooFar = Create(QelVector_cl(), "sortfirst");
    QelBaseEntity_cl* none = Create();
    // Keyframe 1025 keeps its low 10 bits (1); weight 0.5 gives round(3.5) = 4, 1.2 gives 8, above 7.
    // Models without skeletal animations give their entities no status record: the test lends two.
    ASSERT_EQ(ObjectAnimationStatus[frame1->GetNumber()], nullptr);
    // Both records live on this stack frame, so the table entries that point to them are set back
    // to null before the test ends.
    ObjectAnimationStatus_t status, far;
    status.nummusclephases = 1;
    status.m_iMuscleKeyframes[0] = 1025;
    status.m_fMuscleWeights[0] = 0.5f;
    far.nummusclephases = 1;
    far.m_iMuscleKeyframes[0] = 2;
    far.m_fMuscleWeights[0] = 1.2f;
    ObjectAnimationStatus[frame1->GetNumber()] = &status;
    ObjectAnimationStatus[tooFar->GetNumber()] = &far;

    struct Case
    {
        QelBaseEntity_cl* entity;
        int32_t key;
    };
    // The key is the weight step (0 to 7), plus the keyframe times 8, plus the model number times
    // 8192. For frame1 that is 4 + 1 * 8; for tooFar 2 * 8 = 16, with the weight step of 8 counted
    // as 0. An entity without a model has key 0.
    const Case cases[] = {{plainB, b * 8192},
                          {frame1, 4 + 8 + a * 8192},
                          {plainA, a * 8192},
                          {tooFar, 16 + a * 8192},
                          {none, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetEntityModelSortKey(int(c.entity->GetNumber())), c.key) << c.entity->GetNumber();

    // The visible entities sorted by the model criterion alone (the keys differ: the sort is not
    // stable).
    ObjectVisibleList[0] = 4;
    // Element 0 of the list holds the count and the entities follow from index 1, so each access
    // below adds 1. The order given here differs from the sorted one.
    const QelBaseEntity_cl* visible[] = {plainB, frame1, tooFar, plainA};
    for (int i = 0; i < 4; ++i)
        ObjectVisibleList[i + 1] = uint16_t(visible[i]->GetNumber());
    g_iNumVisibleEntities = 4;
    // The criterion belongs to the global renderer state and is restored right after the sort, so
    // that other tests sort as before.
    const uint8_t criterion = g_RendererCore.iModelSortingCriterion;
    g_RendererCore.iModelSortingCriterion = 1;
    SortObjectsByDepth();
    g_RendererCore.iModelSortingCriterion = criterion;
    // Ascending keys: a * 8192, then + 12, then + 16, then b * 8192.
    const uint32_t expected[] = {plainA->GetNumber(), frame1->GetNumber(), tooFar->GetNumber(),
                                 plainB->GetNumber()};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ObjectVisibleList[i + 1], expected[i]) << i;
    g_iNumVisibleEntities = 0;
    ObjectAnimationStatus[frame1->GetNumber()] = nullptr;
    ObjectAnimationStatus[tooFar->GetNumber()] = nullptr;
}
