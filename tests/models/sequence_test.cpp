// Model animation sequences: binding by name, phase and time events, the conversion between time
// and phase, root motion and the archive form.
#include "memoryarchive.hpp"
#include "modeltest.hpp"

#include <engine/qelapimodelanimsequence.hpp>

#include <gtest/gtest.h>

namespace
{

using kmobuild::KmoAnimation;
using kmobuild::KmoFile;
using kmobuild::KmoFrame;

// A one-bone model with the skeletal animation "walk" (frames of 100, 200, 100 and 200 ms: start
// times 0, 100, 300, 400, length 600; the root offset x is the frame number, frame 3 turns by 0.5
// about axis 2) and the muscle animation "blink" (frames of 50 and 150 ms).
class Sequences : public modeltest::ModelTest
{
protected:
    // The base set-up has to come first: it adds the scratch folder as a data directory, and
    // LoadKmo below needs that to find the file it writes.
    void SetUp() override
    {
        ModelTest::SetUp();
        m_spModel = NewModel("seqmodel");
        m_pCore = m_spModel->GetModel();
        ModelCreateInfo_t info = modeltest::Counts(0, 0, 0, 1);
        AllocateModelArrays(info, m_pCore);
        modeltest::AddWeightedBone(m_pCore, "root", 0, {});

        KmoAnimation walk;
        walk.name = "walk";
        walk.bones = {"root"};
        const int durations[4] = {100, 200, 100, 200};
        for (int f = 0; f < 4; ++f)
        {
            KmoFrame frame;
            frame.duration = durations[f];
            frame.offset[0] = float(f);
            frame.matrices.assign(modeltest::Identity(), modeltest::Identity() + 16);
            walk.frames.push_back(frame);
        }
        // Component 0 of the rotation in the file comes back as z of the rotation vector, which is
        // axis 2, as the root motion test shows.
        walk.frames[3].rotation[0] = 0.5f;
        KmoFile file;
        file.animations.push_back(walk);
        // LoadKmo only creates the set without loading it; adding it to the model is what reads
        // the file and binds the bones.
        ASSERT_TRUE(m_pCore->AddSkeletalAnimationSet(LoadKmo("seqmodel.kmo", file)));

        auto* blink = K_NEW MuscleAnim;
        blink->SetName("blink");
        blink->m_iNumFrames = 2;
        // The frames are raw storage of exactly m_iNumFrames elements, so both are filled in
        // before ComputeStartTimes reads their durations. The start times become 0 and 50 ms.
        blink->m_pFrames =
            static_cast<MuscleFrame*>(KestoAlloc_dbg(2 * sizeof(MuscleFrame), __FILE__, __LINE__));
        blink->m_pFrames[0] = MuscleFrame{50, 0, 0, nullptr};
        blink->m_pFrames[1] = MuscleFrame{150, 0, 0, nullptr};
        blink->ComputeStartTimes();
        m_pCore->m_MuscleAnims.Add(blink);
    }
    // The sequence was made on the model, so it goes first. The model reference is dropped before
    // the base TearDown because the purge there takes only what nobody holds.
    void TearDown() override
    {
        delete m_pWalk;
        m_spModel = nullptr;
        ModelTest::TearDown();
    }
    // Creates the sequence on first use, so a test that never calls it has nothing to delete.
    // Registering "WALK" against the animation "walk" shows that binding ignores case. After the
    // type, the constructor arguments are the id, the default period, the flags and the blend
    // time.
    QelModelAnimSequence_cl* Walk()
    {
        if (!m_pWalk)
        {
            m_pWalk =
                K_NEW QelModelAnimSequence_cl(m_spModel, QEL_MODELANIM_SKELETAL, 3, 1.0f, 0, 0.2f, 0.0f);
            EXPECT_TRUE(m_pWalk->RegisterAvailablePhases("WALK"));
        }
        return m_pWalk;
    }

    QelModelInterfacePtr m_spModel;
    CoreModel* m_pCore = nullptr;
    QelModelAnimSequence_cl* m_pWalk = nullptr;
};

TEST_F(Sequences, BindingFindsTheAnimationOfTheTypeByNameAndCountsItsPhases)
{
    QelModelAnimSequence_cl* walk = Walk();
    EXPECT_STREQ(walk->GetSequenceName(), "walk");
    EXPECT_EQ(walk->GetNumOfPhases(), 4);
    // The animation counts in milliseconds and the sequence in seconds: 100 + 200 + 100 + 200 =
    // 600 ms gives 0.6.
    EXPECT_FLOAT_EQ(walk->GetSequenceLength(), 0.6f);
    EXPECT_FALSE(walk->IsModifier());
    EXPECT_TRUE(walk->HasOffsetDelta());
    EXPECT_TRUE(walk->HasRotationDelta());

    QelModelAnimSequence_cl blink(m_spModel, QEL_MODELANIM_MUSCLE, 1, 1.0f, 0, 0.0f, 0.0f);
    EXPECT_TRUE(blink.RegisterAvailablePhases("Blink"));
    EXPECT_EQ(blink.GetNumOfPhases(), 2);
    EXPECT_FALSE(blink.HasOffsetDelta()) << "a muscle sequence has no skeletal flags";

    // A name of the other type, or none at all, binds nothing.
    QelModelAnimSequence_cl wrongType(m_spModel, QEL_MODELANIM_MUSCLE, 2, 1.0f, 0, 0.0f, 0.0f);
    // "walk" exists in the model, but only as a skeletal animation, and a muscle sequence does not
    // find it. The failed binding leaves no name, phases or length, and time queries then answer 0
    // instead of dividing by the length.
    EXPECT_FALSE(wrongType.RegisterAvailablePhases("walk"));
    EXPECT_EQ(wrongType.GetSequenceName(), nullptr);
    EXPECT_EQ(wrongType.GetNumOfPhases(), 0);
    EXPECT_FLOAT_EQ(wrongType.GetSequenceLength(), 0.0f);
    EXPECT_FLOAT_EQ(wrongType.GetPhaseByTime(0.3f), 0.0f);
}

// A phase is the keyframe number plus the fraction of that keyframe's duration already passed. For
// 0.35 s, keyframe 2 starts at 300 ms and lasts 100 ms, so the phase is 2 + 50/100 = 2.5. A time
// of 0.8 s first loses one length of 0.6 s and is then read as 0.2 s. Negative times do not wrap;
// they give 0.
TEST_F(Sequences, TimeAndPhaseConvertAcrossTheLoop)
{
    QelModelAnimSequence_cl* walk = Walk();
    struct Case
    {
        float time, phase;
        const char* what;
    };
    const Case cases[] = {
        {0.0f, 0.0f, "the start"},
        {0.6f, 0.0f, "an exact multiple of the length"},
        {1.2f, 0.0f, "two lengths"},
        {-0.25f, 0.0f, "a negative time"},
        {0.1f, 1.0f, "on a keyframe: no fraction"},
        {0.2f, 1.5f, "half way through the long second frame"},
        {0.35f, 2.5f, "half way through the third frame"},
        {0.5f, 3.5f, "the last phase runs towards keyframe 0 at the length"},
        {0.8f, 1.5f, "the second loop"},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(walk->GetPhaseByTime(c.time), c.phase, 1e-4f) << c.what;

    EXPECT_NEAR(walk->GetTimeByPhase(0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(walk->GetTimeByPhase(1.5f), 0.2f, 1e-6f);
    // Keyframe 3 starts at 400 ms and lasts 200 ms, so half of it ends at 500 ms. Phase 5.0 below
    // loses the four phases of a loop and lands on keyframe 1, at 100 ms.
    EXPECT_NEAR(walk->GetTimeByPhase(3.5f), 0.5f, 1e-6f) << "across the loop's end";
    EXPECT_NEAR(walk->GetTimeByPhase(5.0f), 0.1f, 1e-6f) << "phases wrap";

    EXPECT_EQ(walk->GetPhaseTimingMS(1), 200);
    EXPECT_FLOAT_EQ(walk->GetPhaseTiming(3), 0.2f);
    // Unlike the conversions, the timing query does not wrap its phase number: one outside 0 to 3
    // gets the fixed answer of 1000 ms.
    EXPECT_EQ(walk->GetPhaseTimingMS(-1), 1000);
    EXPECT_EQ(walk->GetPhaseTimingMS(4), 1000);
}

TEST_F(Sequences, ASingleKeyframeHoldsItsPhaseForTheWholeLoop)
{
    QelModelAnimSequence_cl blink(m_spModel, QEL_MODELANIM_MUSCLE, 1, 1.0f, 0, 0.0f, 0.0f);
    MuscleAnim* anim = m_pCore->m_MuscleAnims.Get(0);
    // Only the count shrinks; the storage still has two frames. The start times must be computed
    // again, before binding, so that the length covers the one remaining frame of 50 ms.
    anim->m_iNumFrames = 1;
    anim->ComputeStartTimes();
    ASSERT_TRUE(blink.RegisterAvailablePhases("blink"));
    // Interpolation would give 20/50 = 0.4 here, but there is no second keyframe to run towards.
    EXPECT_FLOAT_EQ(blink.GetPhaseByTime(0.02f), 0.0f);
    EXPECT_FLOAT_EQ(blink.GetTimeByPhase(0.5f), 0.0f);
}

TEST_F(Sequences, RootMotionAddsTheLoopStepOnePastEitherEnd)
{
    QelModelAnimSequence_cl* walk = Walk();
    QelVector_cl offset, rotation;
    walk->GetPhaseOffsetDelta(2, offset, rotation);
    EXPECT_FLOAT_EQ(offset.x, 2.0f);
    EXPECT_FLOAT_EQ(rotation.z, 0.0f);
    // Phase 4 is one past the last keyframe: 3 + (1 - 0) = 4, so root motion carries on over the
    // loop instead of jumping back to 0.
    walk->GetPhaseOffsetDelta(4, offset, rotation);
    EXPECT_FLOAT_EQ(offset.x, 4.0f) << "the last keyframe plus keyframe 1 minus keyframe 0";
    EXPECT_FLOAT_EQ(rotation.z, 0.5f) << "no step for the rotation";
    walk->GetPhaseOffsetDelta(-1, offset, rotation);
    EXPECT_FLOAT_EQ(offset.x, -1.0f);
    // The delta of the whole sequence is the offset of keyframe 3 over keyframe 0, without the
    // extra loop step that made phase 4 give 4.0.
    EXPECT_FLOAT_EQ(walk->GetSequenceOffsetDelta().x, 3.0f);
    EXPECT_FLOAT_EQ(walk->GetSequenceRotationDelta().z, 0.5f);

    QelModelAnimSequence_cl blink(m_spModel, QEL_MODELANIM_MUSCLE, 1, 1.0f, 0, 0.0f, 0.0f);
    ASSERT_TRUE(blink.RegisterAvailablePhases("blink"));
    // The value 7 is a marker: it can only survive if the call writes nothing.
    QelVector_cl untouched(7.0f, 7.0f, 7.0f);
    blink.GetPhaseOffsetDelta(1, untouched, rotation);
    EXPECT_FLOAT_EQ(untouched.x, 7.0f) << "a muscle sequence leaves the outputs alone";

    walk->SetAffectsAllBones(true);
    EXPECT_TRUE(walk->GetAffectsAllBones());
    EXPECT_TRUE(walk->GetSkeletalAnim()->GetAffectsAllBones());
    // A muscle sequence has no skeletal animation to pass the flag to, so this call raises an
    // assert. TearDown compares the count exactly, which is why one is announced.
    blink.SetAffectsAllBones(true);
    m_iExpectedAsserts = 1; // "pSkeletalAnim!=0"
}

TEST_F(Sequences, PhaseEventsLiveOnValidPhasesOnly)
{
    QelModelAnimSequence_cl* walk = Walk();
    EXPECT_EQ(walk->GetPhaseEvent(0), 0) << "no event array yet";
    EXPECT_FALSE(walk->RemoveEventByKey(7));
    EXPECT_TRUE(walk->RemoveEventByPhaseNum(1)) << "no array is not an error";
    EXPECT_FALSE(walk->AddEvent(0, 1)) << "id 0 means none";
    // Adding takes phases 0 to 3 and -1 as a name for the last one, so 4 and -2 are refused.
    // Reading is more lenient and wraps any number: 7 - 4 = 3.
    EXPECT_FALSE(walk->AddEvent(7, 4));
    EXPECT_FALSE(walk->AddEvent(7, -2));
    EXPECT_TRUE(walk->AddEvent(7, -1));
    EXPECT_EQ(walk->GetPhaseEvent(3), 7) << "-1 is the last phase";
    EXPECT_EQ(walk->GetPhaseEvent(-1), 7) << "negative phases wrap";
    EXPECT_EQ(walk->GetPhaseEvent(7), 7);
    EXPECT_TRUE(walk->AddEvent(9, 1));
    EXPECT_TRUE(walk->AddEvent(7, 2));
    // Removing by key clears the id from each phase that holds it, here 2 and 3, and leaves event
    // 9 on phase 1.
    EXPECT_TRUE(walk->RemoveEventByKey(7));
    EXPECT_EQ(walk->GetPhaseEvent(2), 0);
    EXPECT_EQ(walk->GetPhaseEvent(3), 0);
    EXPECT_EQ(walk->GetPhaseEvent(1), 9);
    EXPECT_FALSE(walk->RemoveEventByPhaseNum(4));
    EXPECT_TRUE(walk->RemoveEventByPhaseNum(1));
    EXPECT_EQ(walk->GetPhaseEvent(1), 0);

    QelModelAnimSequence_cl unbound(m_spModel, QEL_MODELANIM_MUSCLE, 1, 1.0f, 0, 0.0f, 0.0f);
    EXPECT_FALSE(unbound.AddEvent(1, -1));
    // Without phases there is no last phase for -1 to name. This differs from the bound sequence
    // above, where a missing event array still counts as success.
    EXPECT_FALSE(unbound.RemoveEventByPhaseNum(-1)) << "a sequence without phases";
}

TEST_F(Sequences, TimeEventsStayInTimeOrderWithTheNewestFirstAmongEquals)
{
    QelModelAnimSequence_cl* walk = Walk();
    EXPECT_FALSE(walk->AddTimeEvent(1, -0.5f));
    EXPECT_TRUE(walk->AddTimeEvent(5, 0.3f));
    EXPECT_TRUE(walk->AddTimeEvent(2, 0.0f));
    // Event 6 comes after event 5 at the same time of 0.3 and is placed in front of it.
    EXPECT_TRUE(walk->AddTimeEvent(6, 0.3f));
    EXPECT_TRUE(walk->AddTimeEvent(5, 0.5f));
    EXPECT_TRUE(walk->AddTimeEvent(3, 0.1f));
    std::vector<std::pair<int, float>> events;
    for (int i = 0; i < walk->GetNumTimeEvents(); ++i)
        events.emplace_back(walk->GetTimeEventID(i), walk->GetTimeEventTime(i));
    const std::vector<std::pair<int, float>> expected = {
        {2, 0.0f}, {3, 0.1f}, {6, 0.3f}, {5, 0.3f}, {5, 0.5f}};
    EXPECT_EQ(events, expected);
    // Id 5 is present twice; the lookup gives the earliest time. An id that is not there gives -1,
    // which no event can have since negative times are refused.
    EXPECT_FLOAT_EQ(walk->GetEventTime(5), 0.3f);
    EXPECT_FLOAT_EQ(walk->GetEventTime(4), -1.0f);

    // The two arguments are an inclusive range of ids, and the result is the number removed. Both
    // events 5 go; the later call with 0 to 3 takes ids 2 and 3 and leaves only 6.
    EXPECT_EQ(walk->RemoveTimeEvent(5, 5), 2);
    EXPECT_EQ(walk->RemoveTimeEvent(5, 5), 0);
    ASSERT_EQ(walk->GetNumTimeEvents(), 3);
    EXPECT_EQ(walk->GetTimeEventID(2), 6);
    EXPECT_EQ(walk->RemoveTimeEvent(0, 3), 2);
    EXPECT_EQ(walk->GetTimeEventID(0), 6);
}

TEST_F(Sequences, AnUnboundSequenceArchivesWithAnEmptyNameAndItsTimeEvents)
{
    QelModelAnimSequence_cl unbound(m_spModel, QEL_MODELANIM_SKELETAL, 12, 2.0f, 5, 0.25f, 0.0f);
    unbound.AddTimeEvent(4, 0.75f);
    unbound.AddTimeEvent(3, 0.25f);
    qtest::EngineTypes types;
    const std::vector<uint8_t> bytes = qtest::WriteArchive(
        types.Get(), [&](VArchive& archive) { archive << static_cast<const VTypedObject*>(&unbound); });
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << m_Capture.Dump();

    // The bytes are written once; only the version told to the reader changes. The events were
    // added as 0.75 then 0.25, so reading them back with id 3 first also shows that the time order
    // is archived.
    for (int version : {9, 8})
    {
        QelModelAnimSequence_cl* read = nullptr;
        ASSERT_TRUE(
            qtest::ReadArchive(bytes, types.Get(), version, [&](VArchive& archive) { archive >> read; }));
        ASSERT_NE(read, nullptr);
        EXPECT_NE(read->GetOwner(), nullptr);
        EXPECT_EQ(read->GetSequenceName(), nullptr);
        EXPECT_EQ(read->GetID(), 12);
        EXPECT_EQ(read->GetType(), QEL_MODELANIM_SKELETAL);
        EXPECT_EQ(read->GetDefaultFlags(), 5);
        EXPECT_FLOAT_EQ(read->GetDefaultPeriod(), 2.0f);
        EXPECT_FLOAT_EQ(read->GetDefaultBlendTime(), 0.25f);
        if (version == 9)
        {
            ASSERT_EQ(read->GetNumTimeEvents(), 2);
            EXPECT_EQ(read->GetTimeEventID(0), 3);
            EXPECT_FLOAT_EQ(read->GetTimeEventTime(1), 0.75f);
        }
        else
            EXPECT_EQ(read->GetNumTimeEvents(), 0) << "older archives have no time events";
        // The test owns the sequence it read. Holding a reference to its owner keeps that model
        // alive while the sequence is deleted; the reference ends with this round of the loop.
        QelModelInterfacePtr owner = read->GetOwner();
        delete read;
    }
}

} // namespace
