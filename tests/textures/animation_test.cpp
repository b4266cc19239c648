// Texture animation playback: the stepper of every animation type, triggers, resets and phases, and
// animations made from texture arrays.
#include "texturetest.hpp"

#include <engine/qelapitextureanim.hpp>

#include <materials/qelcoretextureanim.hpp>

#include <kesto/kgl.hpp>

#include <cmath>
#include <set>
#include <vector>

namespace
{
using texturetest::TextureTest;

// Make and Frames share one instance, held by m_spInstance: Make builds it with its textures,
// Frames steps it. Phases count frames, so a step of 0.1 s at 10 frames a second moves the phase
// by 1.
class TextureAnimTest : public TextureTest
{
protected:
    // An animation of `count` plain textures of `fps` frames a second.
    QelTextureAnimInstance_cl* Make(AnimType_e type, int count, float fps, int flags = 0)
    {
        std::vector<VTextureObject*> frames;
        for (int i = 0; i < count; ++i)
        {
            // m_Frames owns the textures while the vector of raw pointers is just the argument. It
            // grows with each Make, so m_Frames[i] is frame i of the first animation of a test,
            // not of a later one.
            m_Frames.emplace_back(g_TextureManager.CreateStandardTexture());
            frames.push_back(m_Frames.back().Get());
        }
        // The creator takes seconds per frame, the inverse of fps. Storing the result drops the
        // reference to the animation made before, so a pointer from an earlier Make isn't to be
        // used again.
        m_spInstance =
            QelTextureAnimInstance_cl::CreateNewTextureAnim(frames.data(), count, type, 1.0f / fps, flags);
        return m_spInstance.Get();
    }
    // The current frame after each of `steps` steps of `time` seconds.
    std::vector<int> Frames(int steps, float time)
    {
        std::vector<int> out;
        for (int i = 0; i < steps; ++i)
        {
            m_spInstance->IncAnimPhase(time);
            out.push_back(m_spInstance->GetCurrentFrameNumber());
        }
        return out;
    }
    void TearDown() override
    {
        // The animation goes before its textures, and both go before the base fixture's own
        // teardown.
        m_spInstance = nullptr;
        m_Frames.clear();
        TextureTest::TearDown();
    }

    std::vector<VTextureObjectPtr> m_Frames;
    RefCountedPtr<QelTextureAnimInstance_cl> m_spInstance;
};

TEST_F(TextureAnimTest, ALoopAdvancesByTheFrameRateAndWraps)
{
    QelTextureAnimInstance_cl* a = Make(ANIMTYPE_LOOP, 4, 10.0f);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetNumberOfFrames(), 4);
    EXPECT_EQ(a->GetAnimationType(), ANIMTYPE_LOOP);
    EXPECT_FLOAT_EQ(a->GetAnimationTiming(), 0.1f);
    EXPECT_TRUE(a->GetTriggerStatus()) << "starts running";
    // 0.27 s at 10 frames a second is phase 2.7: frame 2 fading into frame 3, with the fraction
    // 0.7 as a weight of 179 out of 255.
    a->IncAnimPhase(0.27f);
    EXPECT_NEAR(a->GetCurrentPhase(), 2.7f, 1e-5);
    EXPECT_EQ(a->GetCurrentFrameNumber(), 2);
    EXPECT_EQ(a->GetNextFrameNumber(), 3);
    EXPECT_EQ(a->GetFrameWeighting255(), 179);
    EXPECT_EQ(a->GetCurrentFrame(), m_Frames[2].Get());
    EXPECT_EQ(a->GetNextFrame(), m_Frames[3].Get());
    a->IncAnimPhase(0.15f);
    EXPECT_NEAR(a->GetCurrentPhase(), 0.2f, 1e-5) << "4.2 modulo 4";
    EXPECT_EQ(a->GetCurrentFrameNumber(), 0);
    EXPECT_EQ(a->GetNextFrameNumber(), 1);
    a->SetAnimPhase(3.5f);
    EXPECT_EQ(a->GetCurrentFrameNumber(), 3);
    EXPECT_EQ(a->GetNextFrameNumber(), 0);
}

TEST_F(TextureAnimTest, PingPongRunsForthAndBack)
{
    QelTextureAnimInstance_cl* a = Make(ANIMTYPE_PINGPONG, 4, 10.0f);
    // Starts in the middle of a frame, so that the rounding errors of adding 0.1 s don't carry the
    // phase over a frame border. The six steps go through 1.5 to 5.5 and end at 6.5, which wraps
    // to 0.5.
    a->SetAnimPhase(0.5f);
    std::vector<int> cycle{a->GetCurrentFrameNumber()};
    const std::vector<int> rest = Frames(6, 0.1f);
    cycle.insert(cycle.end(), rest.begin(), rest.end());
    EXPECT_EQ(cycle, (std::vector<int>{0, 1, 2, 3, 2, 1, 0})) << "period 6";
    // Phase 3.5 is the turning point: frame 3 is shown and the next is 2, not 0 as in a loop.
    a->SetAnimPhase(3.5f);
    EXPECT_EQ(a->GetCurrentFrameNumber(), 3);
    EXPECT_EQ(a->GetNextFrameNumber(), 2);
}

TEST_F(TextureAnimTest, TriggeredTypesCountTheirTriggerDown)
{
    struct Case
    {
        AnimType_e type;
        int trigger;
        int steps;   // steps of 0.1 s until it stands
        int frame;   // where it stands
        float phase; // and its phase
    };
    // The STEP_PINGPONG row needs six steps for five counts: the repeated 3 is no frame change and
    // costs no count.
    const Case cases[] = {
        {ANIMTYPE_TRIGGERED_LOOP, 2, 8, 0, 0.0f},     // two cycles of 4 frames
        {ANIMTYPE_TRIGGERED_PINGPONG, 1, 6, 0, 0.0f}, // one cycle of 6 phase units
        {ANIMTYPE_STEP_LOOP, 3, 3, 3, 3.0f},          // one count per frame change
        {ANIMTYPE_STEP_PINGPONG, 5, 6, 0, 0.0f},      // frames 1, 2, 3, 3, 2, 0: five changes
        {ANIMTYPE_ONCE, 1, 1, 1, 1.0f},
        {ANIMTYPE_ONCE, 3, 3, 3, 3.0f},
    };
    for (const Case& c : cases)
    {
        QelTextureAnimInstance_cl* a = Make(c.type, 4, 10.0f, QEL_TEXANIM_START_STOPPED);
        EXPECT_FALSE(a->GetTriggerStatus());
        a->IncAnimPhase(0.1f);
        EXPECT_EQ(a->GetCurrentPhase(), 0.0f) << "stopped until triggered";
        a->SetTriggerStatus(uint8_t(c.trigger));
        int steps = 0;
        // The bound of 100 ends the loop when a trigger doesn't run down, so the test fails
        // instead of hanging.
        while (a->GetTriggerStatus() && steps < 100)
        {
            a->IncAnimPhase(0.1f);
            ++steps;
        }
        EXPECT_EQ(steps, c.steps) << c.type << " " << c.trigger;
        EXPECT_EQ(a->GetCurrentFrameNumber(), c.frame) << c.type << " " << c.trigger;
        EXPECT_NEAR(a->GetCurrentPhase(), c.phase, 1e-5) << c.type << " " << c.trigger;
        // It stands.
        a->IncAnimPhase(0.1f);
        EXPECT_NEAR(a->GetCurrentPhase(), c.phase, 1e-5) << c.type << " " << c.trigger;
    }
}

TEST_F(TextureAnimTest, AHighTriggerStatusIsReadShiftedAndTheFreeTypesKeepItsLowestBit)
{
    // 80 reads as 5: five cycles of a triggered loop.
    QelTextureAnimInstance_cl* triggered = Make(ANIMTYPE_TRIGGERED_LOOP, 2, 10.0f, QEL_TEXANIM_START_STOPPED);
    // Shifted right by 4, 80 is 5; with 2 frames a cycle that makes 10 steps.
    triggered->SetTriggerStatus(80);
    int steps = 0;
    while (triggered->GetTriggerStatus() && steps < 100)
    {
        triggered->IncAnimPhase(0.1f);
        ++steps;
    }
    EXPECT_EQ(steps, 10);
    // A loop with 80 becomes 5, then 1; the step in which that happens does not advance.
    QelTextureAnimInstance_cl* loop = Make(ANIMTYPE_LOOP, 4, 10.0f);
    loop->SetTriggerStatus(80);
    loop->IncAnimPhase(0.1f);
    EXPECT_EQ(loop->GetCurrentPhase(), 0.0f);
    loop->IncAnimPhase(0.1f);
    EXPECT_NEAR(loop->GetCurrentPhase(), 1.0f, 1e-5);
    // A trigger status of 2 keeps its lowest bit, 0: the loop stops.
    loop->SetTriggerStatus(2);
    loop->IncAnimPhase(0.1f);
    EXPECT_FALSE(loop->GetTriggerStatus());
    loop->IncAnimPhase(0.1f);
    EXPECT_NEAR(loop->GetCurrentPhase(), 1.0f, 1e-5);
}

TEST_F(TextureAnimTest, ResetRestoresTheStartTriggerStatus)
{
    QelTextureAnimInstance_cl* stopped = Make(ANIMTYPE_TRIGGERED_LOOP, 4, 10.0f, QEL_TEXANIM_START_STOPPED);
    stopped->SetTriggerStatus(1);
    // Phase 2.5 lies in the middle of the first cycle: the trigger is still set, so Reset has
    // something to undo.
    stopped->IncAnimPhase(0.25f);
    EXPECT_EQ(stopped->GetCurrentFrameNumber(), 2);
    stopped->Reset();
    EXPECT_EQ(stopped->GetCurrentFrameNumber(), 0);
    EXPECT_TRUE(stopped->GetFrameChanged());
    EXPECT_FALSE(stopped->GetTriggerStatus());
    stopped->IncAnimPhase(0.25f);
    EXPECT_EQ(stopped->GetCurrentFrameNumber(), 0) << "stays stopped at frame 0";
    // A restart at the end of a stopped once-animation leaves the trigger at 0 (no wrap to 255).
    QelTextureAnimInstance_cl* once = Make(ANIMTYPE_ONCE, 4, 10.0f, QEL_TEXANIM_START_STOPPED);
    once->SetAnimPhase(3.0f);
    EXPECT_EQ(once->GetCurrentFrameNumber(), 3);
    EXPECT_FALSE(once->GetTriggerStatus());
    // A whole second would be ten frames; with the trigger at 0 the phase doesn't move.
    once->IncAnimPhase(1.0f);
    EXPECT_EQ(once->GetCurrentPhase(), 3.0f);
}

TEST_F(TextureAnimTest, ManualFramesFollowThePhaseSetFromOutside)
{
    QelTextureAnimInstance_cl* a = Make(ANIMTYPE_MANUAL, 4, 10.0f);
    // A whole second passes without effect: time doesn't move this type, SetAnimPhase does.
    a->IncAnimPhase(1.0f);
    EXPECT_EQ(a->GetCurrentPhase(), 0.0f);
    a->SetAnimPhase(2.25f);
    EXPECT_EQ(a->GetCurrentFrameNumber(), 2);
    EXPECT_EQ(a->GetNextFrameNumber(), 3);
    EXPECT_EQ(a->GetFrameWeighting255(), 63);
    // The float weight is the 8-bit one divided by 255, so it's 0.247 here and not the exact
    // fraction 0.25.
    EXPECT_NEAR(a->GetFrameWeighting(), 63.0f / 255.0f, 1e-6);
}

TEST_F(TextureAnimTest, RandomFramesDifferFromTheOneBefore)
{
    // A fixed seed makes the draws repeat from run to run.
    KGLSRand(7);
    QelTextureAnimInstance_cl* a = Make(ANIMTYPE_RANDOM, 3, 10.0f);
    std::set<int> seen;
    // The next frame is drawn one step ahead, so the value noted here must turn up as the current
    // frame after the following step.
    int previous = a->GetNextFrameNumber();
    for (int i = 0; i < 60; ++i)
    {
        a->IncAnimPhase(0.1f);
        EXPECT_EQ(a->GetCurrentFrameNumber(), previous) << "the next frame becomes the current one";
        EXPECT_NE(a->GetNextFrameNumber(), a->GetCurrentFrameNumber());
        EXPECT_GE(a->GetNextFrameNumber(), 0);
        EXPECT_LT(a->GetNextFrameNumber(), 3);
        previous = a->GetNextFrameNumber();
        seen.insert(previous);
    }
    EXPECT_EQ(seen.size(), 3u);
    // Triggered: one draw per trigger count; a single frame keeps frame 0.
    QelTextureAnimInstance_cl* triggered =
        Make(ANIMTYPE_TRIGGERED_RANDOM, 1, 10.0f, QEL_TEXANIM_START_STOPPED);
    triggered->SetTriggerStatus(2);
    // Two steps use up the trigger of 2 and the third finds it at 0. With one frame no other can
    // be drawn, so the rule against repeats has to give way.
    EXPECT_EQ(Frames(3, 0.1f), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(triggered->GetTriggerStatus());
}

// A frame that is the first texture again holds no reference on it, so the texture and its
// record go when their last user lets go.
TEST_F(TextureAnimTest, AFrameThatIsTheFirstTextureHoldsNoReferenceOnIt)
{
    VTextureObjectPtr first = g_TextureManager.CreateStandardTexture();
    VTextureObjectPtr second = g_TextureManager.CreateStandardTexture();
    // The count before the animation exists is the base: the animation may add 1 to it, though the
    // texture occurs twice in the array.
    const int before = first->GetRefCount();
    VTextureObject* frames[3] = {first.Get(), second.Get(), first.Get()};
    m_spInstance = QelTextureAnimInstance_cl::CreateNewTextureAnim(frames, 3, ANIMTYPE_LOOP, 0.1f, 0);
    ASSERT_NE(m_spInstance.Get(), nullptr);
    EXPECT_EQ(first->GetRefCount(), before + 1) << "the instance's";
    EXPECT_EQ(m_spInstance->GetFrameByIndex(1), second.Get());
    EXPECT_EQ(m_spInstance->GetFrameByIndex(2), nullptr);
    // Phase 2.5 selects frame 2, the one stored as null, so a user of the animation has to fall
    // back on the first texture.
    m_spInstance->SetAnimPhase(2.5f);
    EXPECT_EQ(GetAnimatedTextureFrame(first, m_spInstance), first.Get()) << "an empty frame shows the first";
}

TEST_F(TextureAnimTest, TheFrameStepAdvancesEveryListedInstance)
{
    QelTextureAnimInstance_cl* a = Make(ANIMTYPE_LOOP, 4, 10.0f);
    Quelta::Game.HandleTextureAnimations();
    // The timer's frame time of the test; the instance moved by exactly that.
    const float time = Quelta::Timer.GetTimeDifference();
    // fmod follows the wrap of the loop: a frame time of 0.5 s would give phase 5 and so 1.
    EXPECT_NEAR(a->GetCurrentPhase(), std::fmod(time * 10.0f, 4.0f), 1e-4);
    EXPECT_EQ(QelTextureAnimInstance_cl::CreateTextureAnimInstance(m_Frames[1].Get()), nullptr)
        << "a still texture has no instance";
    VTextureObject* none = nullptr;
    EXPECT_EQ(QelTextureAnimInstance_cl::CreateNewTextureAnim(&none, 0, ANIMTYPE_LOOP, 0.1f, 0), nullptr);
    EXPECT_EQ(QelTextureAnimInstance_cl::CreateNewTextureAnim(nullptr, 2, ANIMTYPE_LOOP, 0.1f, 0), nullptr);
}
} // namespace
