// Animation components: the next phase over the start flags, events once per lap in order, the
// weights unit mode writes, cross-fades, weighting limits and the archive form.
#include "entitytest.hpp"
#include "kmobuild.hpp"
#include "modelfixtures.hpp"

#include <engine/qelapianimation.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapimodelanimsequence.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiskeletalanimationset.hpp>

#include <models/qelcoremodelanimation.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <string>
#include <utility>
#include <vector>

using entitytest::EntityFixture;

namespace
{

// Plays skeletal animations on an entity with a small model built in memory, and checks what the
// component reports and writes. MakeWalker builds the model and entity; a test then starts a
// sequence on skeletal component 0, moves time on with HandleAnimations and looks at the component
// or at the entity's record in ObjectAnimationStatus. Animation events take a longer path: they
// are read from this shared list, which Listener_cl fills in MessageFunction, after
// Game.ProcessMessageQueue has run. The last test sends the component through an archive together
// with its entity.
std::vector<std::pair<int, intptr_t>> g_events;

// An entity that records the animation events it receives.
class Listener_cl : public QelBaseEntity_cl
{
public:
    static VarManager_cl* Create() { return K_NEW Listener_cl; }
    // The listener adds no variables of its own, so its list is the one the base class builds.
    static void BuildVarList(LinkedList_cl<Variable*>* list) { QelBaseEntity_cl_BuildVarList(list); }
    static void DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &BuildVarList);
    }
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override
    {
        (void)param2;
        // Other messages are dropped here and are not passed on to the base class. For an
        // animation event param1 is the event's number and param2 the address of the sequence it
        // belongs to.
        if (id == QEL_MSG_ANIMATION_EVENT)
            g_events.emplace_back(int(param1), param2);
    }
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Listener_cl::g_pVarList = nullptr;
// The string given here is the name that Create looks for, not the C++ class name, so the default
// className of MakeWalker has to match it.
RegisterEntityClass g_RegisterListener("AnimListener_cl", &Listener_cl::BuildVarList,
                                       &Listener_cl::DeInitVarList, &Listener_cl::Create, "listener", 0, "");

class Animations : public EntityFixture
{
protected:
    void SetUp() override
    {
        EntityFixture::SetUp();
        // The list is global and outlives a test, so events left by an earlier one would be
        // counted here.
        g_events.clear();
    }
    void TearDown() override
    {
        // Tear-down runs backwards: first the entities that use the model, then the test's own
        // reference to it, and the base fixture last.
        Quelta::Game.FreeAllEntities();
        m_spModel = nullptr;
        EntityFixture::TearDown();
    }
    // A model with the skeletal animation "walk" of `phases` keyframes of 100 ms (sequence id 1) and
    // "run" of the same length (id 2); an entity of it.
    QelBaseEntity_cl* MakeWalker(int phases, const char* className = "AnimListener_cl")
    {
        // The model has to exist under the name "walker" before the entity is created, because
        // Create is given the name and not the pointer.
        m_spModel = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "walker", QelVector_cl());
        kmobuild::KmoFile file;
        for (const char* name : {"walk", "run"})
        {
            kmobuild::KmoAnimation anim;
            anim.name = name;
            anim.frames.resize(size_t(phases));
            file.animations.push_back(anim);
        }
        QelSkeletalAnimationSet_cl* set =
            qtest::LoadSkeletalSetFromBytes("walker.kmo", kmobuild::WriteKmo(file));
        // A null result stands for a failed build, so the tests assert on the entity before they
        // use it.
        if (!set || !m_spModel->GetModel()->AddSkeletalAnimationSet(set))
            return nullptr;
        // These calls tie the names to the IDs 1 and 2, by which the tests start the sequences and
        // look them up.
        m_spModel->GetSequence(QEL_MODELANIM_SKELETAL, "walk", 1);
        m_spModel->GetSequence(QEL_MODELANIM_SKELETAL, "run", 2);
        return Create(QelVector_cl(), "walker", nullptr, className);
    }
    QelModelInterfacePtr m_spModel;
};

TEST_F(Animations, TheNextPhaseOverTheFlagCombinations)
{
    QelBaseEntity_cl* entity = MakeWalker(4);
    ASSERT_NE(entity, nullptr);
    struct Case
    {
        int flags;
        // Direction before the step: 0 runs forwards, 1 backwards.
        int reverse;
        int phase;
        int next;
        int reverseAfter;
        bool finished;
    };
    const int loop = QEL_ANIM_LOOP, pingpong = QEL_ANIM_PINGPONG;
    // Ping-pong turns on arrival at an end, not on leaving it: forwards from phase 2 the answer is
    // 3 and the direction is already 1. Without loop, the way back ends at keyframe 0, as the last
    // row shows; with loop as well, the unit turns there and goes on.
    const Case cases[] = {
        {0, 0, 1, 2, 0, false},
        {0, 0, 3, 3, 0, true}, // forwards without loop stays on the last keyframe
        {loop, 0, 3, 0, 0, false},
        {pingpong, 0, 2, 3, 1, false}, // turns at the last keyframe
        {loop | pingpong, 0, 2, 3, 1, false},
        {0, 1, 2, 1, 1, false},
        {0, 1, 0, 0, 1, true}, // backwards without loop stays on keyframe 0
        {loop, 1, 0, 3, 1, false},
        {loop | pingpong, 1, 1, 0, 0, false}, // turns forwards
        {loop | pingpong, 1, 0, 1, 0, false},
        {pingpong, 1, 0, 0, 1, true},
    };
    QelAnimationUnit_cl& unit = entity->SkeletalAnim(0).GetUnit(0);
    for (const Case& c : cases)
    {
        ASSERT_TRUE(entity->SkeletalAnim(0).Start(1, c.flags, 1.0f, 0.0f));
        // Direction and state are set after Start, so that the row's own values hold whatever
        // Start or the row before has left in the unit.
        unit.m_iReverse = c.reverse;
        unit.m_iState = 0;
        // GetNextPhase is more than a query: it may turn the direction and finish the unit, so the
        // two checks below depend on this call.
        EXPECT_EQ(unit.GetNextPhase(c.phase), c.next) << c.flags << " " << c.reverse << " " << c.phase;
        EXPECT_EQ(unit.m_iReverse, c.reverseAfter) << c.flags << " " << c.reverse << " " << c.phase;
        EXPECT_EQ(unit.IsFinished(), c.finished) << c.flags << " " << c.reverse << " " << c.phase;
    }
}

TEST_F(Animations, PlayingStepsThroughThePhasesAndFiresEventsOncePerLapInOrder)
{
    QelBaseEntity_cl* entity = MakeWalker(4);
    ASSERT_NE(entity, nullptr);
    QelModelAnimSequence_cl* walk = m_spModel->GetSequenceByID(1);
    ASSERT_EQ(walk->GetNumOfPhases(), 4);
    // Both times lie within one lap, which is 4 keyframes of 0.1 s, or 0.4 s.
    ASSERT_TRUE(walk->AddTimeEvent(11, 0.05f));
    ASSERT_TRUE(walk->AddTimeEvent(12, 0.25f));
    QelAnimation_cl& anim = entity->SkeletalAnim(0);
    anim.SetWeighting(1.0f);
    ASSERT_TRUE(anim.Start(1, QEL_ANIM_LOOP, 1.0f, 0.0f));
    EXPECT_NEAR(anim.GetCurrentPhase(), 0.0f, 1e-5f);
    // 0.15 s at 0.1 s a keyframe gives phase 1.5. That passes the event at 0.05 s but not yet the
    // one at 0.25 s.
    entity->HandleAnimations(0.15f);
    EXPECT_NEAR(anim.GetCurrentPhase(), 1.5f, 1e-4f);
    Quelta::Game.ProcessMessageQueue();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].first, 11);
    EXPECT_EQ(g_events[0].second, reinterpret_cast<intptr_t>(walk));

    // Two and a half laps in one frame: each event once per lap, in time order.
    g_events.clear();
    entity->HandleAnimations(1.0f);
    Quelta::Game.ProcessMessageQueue();
    std::vector<int> ids;
    for (const auto& e : g_events)
        ids.push_back(e.first);
    // From 0.15 s to 1.15 s of a 0.4 s sequence: 0.25, 0.45, 0.65, 0.85, 1.05.
    EXPECT_EQ(ids, (std::vector<int>{12, 11, 12, 11, 12}));
    // 1.15 s less two laps of 0.4 s leaves 0.35 s, which is phase 3.5.
    EXPECT_NEAR(anim.GetCurrentPhase(), 3.5f, 1e-3f);

    // The status record holds both keyframes of the current interval.
    const ObjectAnimationStatus_t* status = ObjectAnimationStatus[entity->GetNumber()];
    ASSERT_EQ(status->m_iNumComponents, 1);
    EXPECT_EQ(status->components[0].m_iNumBlendedAnims, 2);
    // Phase 3.5 lies in the interval that closes the loop, so the blend runs from the last
    // keyframe to keyframe 0.
    EXPECT_EQ(status->components[0].m_iKeyframes[0], 3);
    EXPECT_EQ(status->components[0].m_iKeyframes[1], 0);
    EXPECT_NEAR(status->components[0].m_fWeights[0] + status->components[0].m_fWeights[1], 1.0f, 1e-5f);

    // Without loop the unit stops on the last keyframe; with stop-at-end it becomes inactive.
    ASSERT_TRUE(anim.Start(1, 0, 1.0f, 0.0f));
    // One second is well past the 0.3 s between the first and the last keyframe, so the unit has
    // to stop and not run over.
    entity->HandleAnimations(1.0f);
    EXPECT_TRUE(anim.IsFinished());
    EXPECT_NEAR(anim.GetCurrentPhase(), 3.0f, 1e-5f);
    ASSERT_TRUE(anim.Start(1, QEL_ANIM_STOP_AT_END, 1.0f, 0.0f));
    entity->HandleAnimations(1.0f);
    EXPECT_EQ(anim.GetCurrentSequenceID(), -1);
}

TEST_F(Animations, UnitModeWeightsSumToOneAndCrossFadesEndTheOldUnit)
{
    QelBaseEntity_cl* entity = MakeWalker(4);
    ASSERT_NE(entity, nullptr);
    QelAnimation_cl& anim = entity->SkeletalAnim(0);
    anim.SetWeighting(1.0f);
    ASSERT_TRUE(anim.StartInUnit(1, 1.0f, 1, QEL_ANIM_LOOP, 1.0f));
    ASSERT_TRUE(anim.StartInUnit(0, 1.0f, 2, QEL_ANIM_LOOP, 1.0f));
    entity->HandleAnimations(0.05f);
    // The pointer is kept to the end of the test; the later checks read the same record again
    // after further HandleAnimations calls.
    const ObjectAnimationStatus_t* status = ObjectAnimationStatus[entity->GetNumber()];
    ASSERT_EQ(status->m_iNumComponents, 1);
    const SkeletalAnimComponent_t& c = status->components[0];
    float sum = 0.0f;
    for (int e = 0; e < c.m_iNumBlendedAnims; ++e)
        sum += c.m_fWeights[e];
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    // Two units with two keyframes each make four entries. The unit weights are 1 and 1, so each
    // unit's pair of entries adds up to 1 / (1 + 1) = 0.5.
    EXPECT_EQ(c.m_iNumBlendedAnims, 4);
    EXPECT_NEAR(c.m_fWeights[0] + c.m_fWeights[1], 0.5f, 1e-5f) << "each unit contributes half";

    // A blending start with blend time 0 ends the fade in its first frame.
    ASSERT_TRUE(anim.Start(1, QEL_ANIM_LOOP, 1.0f, 0.0f));
    ASSERT_TRUE(anim.Start(2, QEL_ANIM_LOOP | QEL_ANIM_BLEND, 1.0f, 0.0f));
    // With false the call asks for the unit that is fading out, without an argument for the one
    // that took over.
    EXPECT_EQ(anim.GetCurrentSequenceID(false), 1) << "fading out";
    entity->HandleAnimations(0.05f);
    EXPECT_EQ(anim.GetCurrentSequenceID(false), -1) << "the old unit is stopped";
    EXPECT_EQ(anim.GetCurrentSequenceID(), 2);

    // Weightings outside 0..1 are ignored; the component's weighting is clamped.
    anim.SetUnitWeighting(1.5f);
    // The second call tells ignoring from clamping: clamped values would go to 1 and then to 0,
    // while ignored ones leave the 1.0 in place.
    anim.SetUnitWeighting(-0.1f);
    EXPECT_EQ(anim.GetUnitWeighting(), 1.0f);
    anim.SetWeighting(2.0f);
    EXPECT_EQ(anim.GetWeighting(), 1.0f);
    // A component of weighting 0 writes nothing unless zero weighting is processed.
    anim.SetWeighting(0.0f);
    anim.SetProcessZeroWeighting(false);
    entity->HandleAnimations(0.05f);
    EXPECT_EQ(status->components[0].m_fWeighting, 1.0f) << "only the rest pose component";
    anim.SetProcessZeroWeighting(true);
    entity->HandleAnimations(0.05f);
    EXPECT_EQ(status->components[0].m_fWeighting, 0.0f);
    // The entry now comes from the component itself, weight 0 and all: it names the animation of
    // "run", the sequence still playing, and not the rest pose.
    EXPECT_EQ(status->components[0].pSkelAnim[0], m_spModel->GetSequenceByID(2)->GetSkeletalAnim());
}

TEST_F(Animations, TheArchiveFormKeepsUnitsAndReadsOldVersions)
{
    // The plain class is used because the archive is read back as QelBaseEntity_cl, and this test
    // needs no events.
    QelBaseEntity_cl* entity = MakeWalker(4, "QelBaseEntity_cl");
    ASSERT_NE(entity, nullptr);
    QelAnimation_cl& anim = entity->SkeletalAnim(0);
    ASSERT_TRUE(anim.Start(1, QEL_ANIM_LOOP, 2.0f, 0.5f));
    anim.SetInterpolationMethod(1 | 4);
    anim.SetProcessZeroWeighting(false);
    // The component travels with its entity.
    const std::vector<uint8_t> bytes = entitytest::WriteArchive([&](VArchive& a) { a.WriteObject(entity); });
    // The bytes are complete by now, so the original can go before the copies are read.
    entity->Free();
    for (int version : {11, 10})
    {
        QelBaseEntity_cl* read = nullptr;
        ASSERT_TRUE(entitytest::ReadArchive(bytes, version,
                                            [&](VArchive& a) {
                                                read = static_cast<QelBaseEntity_cl*>(
                                                    a.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl));
                                            }))
            << m_Capture.Dump();
        ASSERT_NE(read, nullptr);
        QelAnimation_cl* copy = read->GetSkeletalAnimComponent(0);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetInterpolationMethod(), 1 | 4);
        EXPECT_EQ(copy->GetCurrentUnitIndex(), 0);
        EXPECT_EQ(copy->GetUnit(0).m_iSequenceId, 1);
        EXPECT_EQ(copy->GetUnit(0).m_fPeriod, 2.0f);
        EXPECT_EQ(copy->GetUnit(0).m_iFlags, QEL_ANIM_LOOP);
        // The back pointer must name the entity just read, not the freed one that was written.
        EXPECT_EQ(copy->GetEntity(), read);
        read->Free();
    }
}

} // namespace
