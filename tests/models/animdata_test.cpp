// The animation records of a core model: frames by time, frame index wrapping, the names of muscle
// frames and animations, the reader's temporary buffers, the model's memory size and the archive
// form of the per-entity model-instance record.
#include "memoryarchive.hpp"
#include "modeltest.hpp"

#include <cstring>

namespace
{
using modeltest::ModelTest;

// A muscle and a skeletal animation with the same frame durations.
struct TwoAnimations
{
    // An empty list gives null frame arrays and a count of 0, which is how the tests below get an
    // animation without frames.
    explicit TwoAnimations(std::vector<int> durations)
    {
        muscle.m_iNumFrames = int(durations.size());
        muscle.m_pFrames = durations.empty()
                               ? nullptr
                               : static_cast<MuscleFrame*>(KestoAlloc_dbg(
                                     sizeof(MuscleFrame) * durations.size(), __FILE__, __LINE__));
        skeletal.m_iNumFrames = muscle.m_iNumFrames;
        skeletal.m_pFrames = durations.empty()
                                 ? nullptr
                                 : static_cast<CoreAnimFrame*>(KestoAlloc_dbg(
                                       sizeof(CoreAnimFrame) * durations.size(), __FILE__, __LINE__));
        // The casts above run no constructor on the allocated blocks, so each frame is assigned
        // whole before its duration is set or read.
        for (size_t i = 0; i < durations.size(); ++i)
        {
            muscle.m_pFrames[i] = MuscleFrame{durations[i], 0, 0, nullptr};
            skeletal.m_pFrames[i] = CoreAnimFrame{};
            skeletal.m_pFrames[i].m_iDuration = durations[i];
        }
        // Start times and lengths derive from the durations, so this comes after the loop has
        // filled them in.
        muscle.ComputeStartTimes();
        skeletal.ComputeStartTimes();
    }
    MuscleAnim muscle;
    CoreAnimSequence skeletal;
};

TEST(AnimationFrames, StartTimesAndLengthSumTheDurations)
{
    // Each start is the sum of the durations before it: 0, then 100, then 100 + 50 = 150; the
    // length is 150 + 250 = 400.
    TwoAnimations anims({100, 50, 250});
    EXPECT_EQ(anims.muscle.m_iLength, 400);
    EXPECT_EQ(anims.skeletal.GetLength(), 400);
    const int starts[3] = {0, 100, 150};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(anims.muscle.m_pFrames[i].m_iStartTime, starts[i]);
        EXPECT_EQ(anims.skeletal.GetFrame(i)->m_iStartTime, starts[i]);
    }
    // Durations of a damaged file cannot overflow the sum.
    TwoAnimations huge({0x7FFFFFFF, 0x7FFFFFFF});
    // The sum stops at the largest int. Plain addition of the two durations would wrap to a
    // negative length.
    EXPECT_EQ(huge.muscle.m_iLength, 0x7FFFFFFF);
}

TEST(AnimationFrames, ThePhaseByTimeIsTheLastFrameStartedAtTheEdges)
{
    // Durations are in milliseconds and the lookup time is in seconds: 0.15 becomes 150, which
    // lies in frame 1, started at 100 and followed by frame 2 at 200.
    TwoAnimations anims({100, 100, 100});
    struct Case
    {
        float seconds;
        int frame;
    } const cases[] = {
        {0.0f, 0},   {0.099f, 0}, {0.1f, 1},
        {0.15f, 1},  {0.2f, 2},   {0.3f, 2}, // the length itself: modulo length + 1 keeps the last frame
        {0.301f, 0},                         // 301 modulo 301
        {0.45f, 1},                          // 450 modulo 301 = 149
        {-0.05f, 0},                         // negative times stay negative, before every frame
        {-0.25f, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetMusclePhaseByTime(&anims.muscle, c.seconds), c.frame) << c.seconds;
        EXPECT_EQ(GetSkeletalPhaseByTime(&anims.skeletal, c.seconds), c.frame) << c.seconds;
    }
    // With one frame of 40 the divisor is 41, so 10 seconds become 10000 modulo 41 = 37, still
    // within frame 0.
    TwoAnimations single({40});
    EXPECT_EQ(GetSkeletalPhaseByTime(&single.skeletal, 0.039f), 0);
    EXPECT_EQ(GetSkeletalPhaseByTime(&single.skeletal, 10.0f), 0);
}

TEST(AnimationFrames, AnAnimationWithoutLengthOrFramesHasNoPhase)
{
    // Two frames that sum to length 0 and an animation with no frames take different paths to the
    // same answer: -1, which cannot be mistaken for the valid frame 0.
    TwoAnimations zero({0, 0});
    TwoAnimations none({});
    for (float seconds : {0.0f, 1.0f})
    {
        EXPECT_EQ(GetMusclePhaseByTime(&zero.muscle, seconds), -1);
        EXPECT_EQ(GetSkeletalPhaseByTime(&zero.skeletal, seconds), -1);
        EXPECT_EQ(GetMusclePhaseByTime(&none.muscle, seconds), -1);
        EXPECT_EQ(GetSkeletalPhaseByTime(&none.skeletal, seconds), -1);
    }
    EXPECT_EQ(GetMusclePhaseByTime(nullptr, 0.0f), -1);
}

TEST(AnimationFrames, FrameIndicesWrapIntoTheFrames)
{
    TwoAnimations four({10, 10, 10, 10});
    // Pairs of index and wrapped index. For -5 the C++ remainder by 4 is -1, and adding 4 gives 3;
    // -4 has remainder 0 and must stay 0, not become 4.
    const int cases[][2] = {{-1, 3}, {-4, 0}, {-5, 3}, {0, 0}, {3, 3}, {4, 0}, {9, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(four.muscle.WrapFrameIndex(c[0]), c[1]) << c[0];
    // Without frames there is nothing to divide by, and the result is 0. That is not a usable
    // index here, so a caller has to check the frame count before reading a frame.
    TwoAnimations none({});
    EXPECT_EQ(none.muscle.WrapFrameIndex(-1), 0);
    EXPECT_EQ(none.muscle.WrapFrameIndex(5), 0);
}

TEST(MuscleNames, AFrameBelongsToAnAnimationByItsNameAndDigits)
{
    // The frame name must start with the animation name, ignoring case, and the rest must be one
    // or more digits. So "wal" fails on "walk7" because "k7" is left over, and "walk" fails on
    // itself because nothing is left.
    struct Case
    {
        const char* anim;
        const char* frame;
        bool belongs;
    } const cases[] = {
        {"walk", "walk7", true},    {"walk", "WALK12", true}, {"walk", "walk", false},
        {"walk", "walker1", false}, {"wal", "walk7", false},  {"walk7a", "walk7", false},
        {"walk", "walk1x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMuscleFrameOfAnim(c.anim, c.frame), c.belongs) << c.anim << " / " << c.frame;

    char name[16];
    ASSERT_TRUE(GetMuscleAnimNameOfFrame("walk0", name, sizeof(name)));
    EXPECT_STREQ(name, "walk");
    // The size passed is 8 although the array holds 16. The 17 characters before the digit do not
    // fit, and the call reports failure instead of a shortened name.
    EXPECT_FALSE(GetMuscleAnimNameOfFrame("averyverylongname0", name, 8)) << "the name does not fit";
}

TEST(MuscleNames, AFirstFrameNotEndingInZeroBreaksAnInvariant)
{
    // The capture has to exist before the call so that the assertion is counted.
    qtest::MessageCapture capture;
    char name[16];
    GetMuscleAnimNameOfFrame("walk1", name, sizeof(name));
    EXPECT_EQ(capture.Count(qtest::kAssert), 1);
    // The broken invariant is reported but does not stop the work: the digit is still cut off and
    // the name written.
    EXPECT_STREQ(name, "walk");
}

TEST(MuscleBuffers, FramesAndDeltasAreCopiedOutWhenFinished)
{
    // The temporary buffers are reached through free functions and shared between tests, so
    // leftovers of an earlier test would be counted as frames or deltas of this one.
    ClearTempMuscleFrames();
    ClearTempVertexDeltas();
    MuscleAnim anim;
    // Frame f lasts 100 + f and gets f + 1 deltas, so the two frames differ in both values and a
    // mix-up would show.
    for (int f = 0; f < 2; ++f)
    {
        MuscleFrame* frame = NewTempMuscleFrame(100 + f);
        ASSERT_NE(frame, nullptr);
        for (int d = 0; d <= f; ++d)
        {
            VertexDelta* delta = NewTempVertexDelta();
            ASSERT_NE(delta, nullptr);
            delta->m_iVertex = d + 1;
        }
        // Finishing takes the deltas gathered so far into the frame. Clearing must follow it: done
        // earlier it would lose them, left out it would carry them into the next frame.
        FinishTempMuscleFrame(frame);
        ClearTempVertexDeltas();
    }
    EXPECT_EQ(GetTempMuscleFrameCount(), 2);
    FinishTempMuscleAnim(&anim);
    // The buffers are released before the animation is read, so the checks below hold only if
    // finishing gave it its own copies.
    FreeTempMuscleBuffers();
    anim.ComputeStartTimes();
    ASSERT_EQ(anim.m_iNumFrames, 2);
    // 100 + 101, the durations of the two frames.
    EXPECT_EQ(anim.m_iLength, 201);
    EXPECT_EQ(anim.GetFrame(0)->m_iNumDeltas, 1);
    ASSERT_EQ(anim.GetFrame(1)->m_iNumDeltas, 2);
    EXPECT_EQ(anim.GetFrame(1)->m_pDeltas[1].m_iVertex, 2);
    EXPECT_EQ(GetTempMuscleFrameCount(), 0);
}

TEST(MuscleBuffers, AFullBufferGivesNoSlot)
{
    ClearTempMuscleFrames();
    for (int i = 0; i < TEMP_MUSCLE_FRAME_SLOTS; ++i)
        ASSERT_NE(NewTempMuscleFrame(1), nullptr) << i;
    EXPECT_EQ(NewTempMuscleFrame(1), nullptr);
    ClearTempVertexDeltas();
    // Running out early ends the test at that slot; the call after the loop is the first that must
    // return null.
    for (int i = 0; i < TEMP_VERTEX_DELTA_SLOTS; ++i)
        if (!NewTempVertexDelta())
            FAIL() << i;
    EXPECT_EQ(NewTempVertexDelta(), nullptr);
    FreeTempMuscleBuffers();
    EXPECT_NE(NewTempVertexDelta(), nullptr) << "a freed buffer is made again";
    // Leaves no buffer behind for the tests that follow.
    FreeTempMuscleBuffers();
}

TEST(MuscleList, LookupsByNameSkipNamelessEntries)
{
    MuscleAnimList list;
    // This entry never gets a name. It sits in front of the named one, so a lookup has to step
    // over it without comparing a null string.
    list.Add(K_NEW MuscleAnim);
    auto* run = K_NEW MuscleAnim;
    run->SetName("Run");
    list.Add(run);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.FindByName("run"), run);
    EXPECT_EQ(list.FindByName("walk"), nullptr);
    // A null name finds nothing, not even the nameless entry.
    EXPECT_EQ(list.FindByName(nullptr), nullptr);
    EXPECT_EQ(list.GetName(0), nullptr);
    EXPECT_STREQ(list.GetName(1), "Run");
    EXPECT_EQ(list.GetName(2), nullptr);
    list.Clear();
    EXPECT_FALSE(list.HasEntries());
}

TEST_F(ModelTest, TheMemorySizeCountsElementsAndMuscleData)
{
    QelModelInterfacePtr model = NewModel("sized");
    CoreModel* core = model->GetModel();
    // The counts are surfaces, vertices, polygons and bones, in that order.
    ModelCreateInfo_t info = modeltest::Counts(2, 4, 2, 1);
    AllocateModelArrays(info, core);
    modeltest::AddColourSurface(core, "a");
    modeltest::AddColourSurface(core, "b");
    for (int v = 0; v < 4; ++v)
        modeltest::AddVertex(core, float(v), 0, 0);
    modeltest::AddTriangle(core, 1, 2, 3, 0);
    modeltest::AddTriangle(core, 1, 3, 4, 1);
    modeltest::AddWeightedBone(core, "root", 0, {1, 2, 3, 4});
    // One muscle animation of two frames with 3 and 1 deltas.
    ClearTempMuscleFrames();
    auto* anim = K_NEW MuscleAnim;
    for (int deltas : {3, 1})
    {
        MuscleFrame* frame = NewTempMuscleFrame(50);
        // Each frame starts from an empty delta buffer, so the second one holds 1 delta and not 4.
        ClearTempVertexDeltas();
        for (int d = 0; d < deltas; ++d)
        {
            const float zero[3] = {};
            AddVertexDelta(core, d + 1, zero, nullptr);
        }
        FinishTempMuscleFrame(frame);
    }
    FinishTempMuscleAnim(anim);
    FreeTempMuscleBuffers();
    core->m_MuscleAnims.Add(anim);
    // The sum is 480 + 32 + 108 + 160 + 16 + 40 + 80 = 916 bytes. A change to the size of one of
    // the counted structures changes its factor here.
    EXPECT_EQ(core->GetMemSize(), 4 * 120 + 2 * 16 + 1 * 108 + 2 * 80 + 16 + 2 * 20 + 4 * 20);
    core->ReportModelMemory();
    EXPECT_EQ(model->GetMemSize(), core->GetMemSize());
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
}

TEST(ModelInstance, TheArchiveFormReadsBackByReferenceAndByPointer)
{
    QelCoreModelInstance instance;
    // The top bit is set because the flag word travels through the archive as an int; it must come
    // back without loss.
    instance.m_iFlags = 0x80000005u;
    instance.m_fMaxShadowVolumeDistance = 123.5f;
    instance.m_AmbientColor = VColorRef(1, 2, 3, 4);
    const std::vector<uint8_t> bytes = qtest::WriteArchive(nullptr,
                                                           [&](VArchive& archive)
                                                           {
                                                               archive << instance;
                                                               archive << &instance;
                                                           });
    QelCoreModelInstance byReference, byPointer;
    EXPECT_TRUE(qtest::ReadArchive(bytes, nullptr,
                                   [&](VArchive& archive)
                                   {
                                       // Reads follow the order of the writes above, first by
                                       // reference and then by pointer, since the archive is a
                                       // plain sequence.
                                       archive >> byReference;
                                       archive >> &byPointer;
                                   }));
    for (const QelCoreModelInstance* read : {&byReference, &byPointer})
    {
        EXPECT_EQ(read->m_iFlags, instance.m_iFlags);
        EXPECT_EQ(read->m_fMaxShadowVolumeDistance, 123.5f);
        EXPECT_EQ(read->m_AmbientColor.ToUInt(), instance.m_AmbientColor.ToUInt());
    }
    // The fields go in the order flag word, distance, colour.
    const std::vector<uint8_t> ordered = qtest::WriteArchive(
        nullptr, [&](VArchive& archive)
        { archive << int(instance.m_iFlags) << 123.5f << instance.m_AmbientColor.ToUInt(); });
    // Comparing bytes with the hand-written sequence also shows that the form by reference adds no
    // header or version of its own.
    const std::vector<uint8_t> single =
        qtest::WriteArchive(nullptr, [&](VArchive& archive) { archive << instance; });
    EXPECT_EQ(single, ordered);
}
} // namespace
