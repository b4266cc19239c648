// Serves the frame's pre-think pass (entity animation): the playback units of the animation
// components, which step through the phases of their sequences, post phase and time events and
// gather root motion.
#include <engine/qelapianimation.hpp>
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelanimsequence.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>

#include <cmath>

namespace
{
// A null entity and an entity without a model both give nullptr, so callers need only one test for
// every way the lookup can fail.
QelModelAnimSequence_cl* FindSequence(const QelBaseEntity_cl* entity, int id)
{
    const QelModelInterface_cl* model = entity ? entity->GetModelInterface() : nullptr;
    return model ? model->GetSequenceByID(id) : nullptr;
}

QelMatrix3x3_cl EntityRotation(const QelBaseEntity_cl* entity)
{
    return entity ? entity->GetRotationMatrix() : QelMatrix3x3_cl();
}

// The message carries the event id and the sequence pointer as its two integer parameters. A unit
// without an entity posts nothing.
void PostEvent(QelBaseEntity_cl* entity, int id, const QelModelAnimSequence_cl* sequence)
{
    if (entity)
        Quelta::Game.PostMsg(entity, QEL_MSG_ANIMATION_EVENT, intptr_t(id),
                             reinterpret_cast<intptr_t>(sequence));
}
} // namespace

QelAnimationUnit_cl::QelAnimationUnit_cl() = default;

// Only type, entity, activity and weighting are set here. The playback fields get their values
// when a sequence is started or an archive is loaded.
void QelAnimationUnit_cl::Init(int type, QelBaseEntity_cl* entity)
{
    m_iType = type;
    m_pEntity = entity;
    m_iActive = 0;
    m_fWeighting = 1.0f;
}

// Adds the change flag to those already set, so marks from other units survive.
// QelBaseEntity_cl::HandleAnimations tests the skeletal flag to force a transform notification.
void QelAnimationUnit_cl::MarkEntityChanged() const
{
    if (!m_pEntity)
        return;
    const uint32_t flag = m_iType == QelAnimation_cl::TYPE_SKELETAL
                              ? QelBaseEntity_cl::STATUS_SKELETAL_CHANGED
                              : QelBaseEntity_cl::STATUS_VERTEXANIM_CHANGED;
    m_pEntity->SetStatusFlags(m_pEntity->GetStatusFlags() | flag);
}

// Negative flags, period or blend time stand for the sequence's own default. If the sequence is
// missing or has no phases the result is false, and the unit keeps the sequence, phases and
// activity it had.
bool QelAnimationUnit_cl::Start(int sequenceId, int flags, float period, float blendTime)
{
    m_mStartRotation = EntityRotation(m_pEntity);
    m_iHasRotationDelta = 0;
    QelModelAnimSequence_cl* previous = m_pSequence;
    const int previousId = m_iSequenceId;
    // This and the next phase describe the playback being replaced, so they must be read before
    // the assignments below overwrite them.
    const bool hadPhase = m_iActive != 0;
    const int previousNext = m_iNextPhase;
    QelModelAnimSequence_cl* sequence = FindSequence(m_pEntity, sequenceId);
    if (!sequence || sequence->GetNumOfPhases() == 0)
    {
        m_iSequenceId = previousId;
        m_pSequence = previous;
        return false;
    }
    m_iSequenceId = sequenceId;
    m_pSequence = sequence;
    m_iHasRotationDelta = sequence->HasRotationDelta() ? 1 : 0;
    m_iFlags = flags < 0 ? sequence->GetDefaultFlags() : flags;
    // A period of exactly 0 is kept as given. AnimatePhase moves nothing at period 0, so the unit
    // then holds its opening phase.
    m_fPeriod = period >= 0.0f ? period : sequence->GetDefaultPeriod();
    m_fBlendTime = blendTime >= 0.0f ? blendTime : sequence->GetDefaultBlendTime();
    m_iState = 0;
    m_iActive = 1;
    m_iHalted = 0;
    m_iSynchronized = 0;
    m_fPause = 0.0f;
    m_iReverse = 0;
    m_pTransitionSequence = nullptr;
    const int n = sequence->GetNumOfPhases();
    const bool reverse = (m_iFlags & QEL_ANIM_REVERSE) != 0;
    // Continuing needs a unit that was already playing. Otherwise playback opens at the end the
    // direction calls for: with 5 phases, forward starts at 0 heading for 1, reverse at 4 heading
    // for 3. A sequence of one phase heads for itself.
    if (!(m_iFlags & QEL_ANIM_CONTINUE_PHASE) || !hadPhase || !previous)
    {
        m_iReverse = reverse ? 1 : 0;
        m_iCurrentPhase = reverse ? n - 1 : 0;
        // AnimatePhase posts events only for phases it steps into, so the event of the opening
        // phase has to be posted here.
        FirePhaseEvent(m_iCurrentPhase);
        m_iNextPhase = n < 2 ? 0 : (reverse ? m_iCurrentPhase - 1 : 1);
        // The remainder is the share of the way to the next phase that still lies ahead: 1 at the
        // start of a phase, falling towards 0.
        m_fPhaseRemainder = 1.0f;
    }
    else
    {
        // Until the first step, the current phase is an index into the previous sequence and the
        // next phase an index into the new one. GetBlendInfo looks the current phase up in
        // m_pTransitionSequence for that reason.
        m_pTransitionSequence = previous;
        m_iReverse = reverse ? 1 : 0;
        m_iCurrentPhase = previousNext;
        m_iNextPhase = reverse ? n - 1 : 0;
    }
    // Step returns at once while the unit is halted, so the opening phase stays in place until the
    // halt is lifted.
    if (m_iFlags & QEL_ANIM_START_HALTED)
        m_iHalted = 1;
    MarkEntityChanged();
    return true;
}

// A synchronized unit has no clock of its own: it copies its phases from a source unit. The source
// is kept as type, component and unit index, not as a pointer, and is looked up again at each
// step.
bool QelAnimationUnit_cl::StartSynchronized(int sequenceId, int sourceType, int sourceComponent)
{
    QelModelAnimSequence_cl* sequence = FindSequence(m_pEntity, sequenceId);
    if (!sequence)
        return false;
    m_iSequenceId = sequenceId;
    m_pSequence = sequence;
    m_pTransitionSequence = nullptr;
    m_iHalted = 0;
    m_iActive = 1;
    m_iSynchronized = 1;
    m_iState = 0;
    m_iSourceType = sourceType;
    m_iSourceComponent = sourceComponent;
    QelAnimation_cl* source = nullptr;
    if (m_pEntity)
        source = sourceType == QelAnimation_cl::TYPE_SKELETAL
                     ? m_pEntity->GetSkeletalAnimComponent(sourceComponent)
                     : m_pEntity->GetMuscleAnimComponent(0);
    // The index is the one current at this moment. If the source component later switches to
    // another unit, this unit still follows the old one.
    m_iSourceUnit = source ? source->GetCurrentUnitIndex() : -1;
    // Copies the source's phases right away, so they are set before the first Step.
    HandleSyncAnim();
    MarkEntityChanged();
    return true;
}

// Dropping the sequence pointer also makes GetPhase, SetPhase and GetBlendInfo refuse, since each
// of them tests it.
void QelAnimationUnit_cl::Stop()
{
    m_iActive = 0;
    m_iSequenceId = 0;
    m_pSequence = nullptr;
    m_pTransitionSequence = nullptr;
}

void QelAnimationUnit_cl::HandleSyncAnim()
{
    QelAnimation_cl* source = nullptr;
    if (m_pEntity)
        source = m_iSourceType == QelAnimation_cl::TYPE_SKELETAL
                     ? m_pEntity->GetSkeletalAnimComponent(m_iSourceComponent)
                     : m_pEntity->GetMuscleAnimComponent(0);
    QelAnimationUnit_cl* unit = source && m_iSourceUnit >= 0 ? &source->GetUnit(m_iSourceUnit) : nullptr;
    // A source that is gone or has stopped ends this unit too. The last test keeps a unit from
    // following itself, which would freeze it on its own phases.
    if (!unit || !unit->m_iActive || unit == this)
    {
        Stop();
        m_iSynchronized = 0;
        return;
    }
    m_iCurrentPhase = unit->m_iCurrentPhase;
    m_iNextPhase = unit->m_iNextPhase;
    m_fPhaseRemainder = unit->m_fPhaseRemainder;
    const int n = m_pSequence ? m_pSequence->GetNumOfPhases() : 0;
    if (m_iCurrentPhase >= n || m_iNextPhase >= n)
    {
        Quelta::Error.Warning(
            "QelAnimationUnit_cl::HandleSyncAnim: Parent animation and synchronized animation "
            "don't have the same number of animation phases");
        // Both phases are pulled into the range of this unit's sequence. A source at phase 9
        // heading for 0, followed with a sequence of 6 phases, gives current phase 5 and next
        // phase 0.
        if (m_iCurrentPhase >= n)
            m_iCurrentPhase = n > 0 ? n - 1 : 0;
        if (m_iNextPhase >= n)
            m_iNextPhase = n > 0 ? n - 1 : 0;
    }
}

void QelAnimationUnit_cl::Step(float time)
{
    if (!m_iActive || m_iHalted)
        return;
    if (m_iSynchronized)
    {
        HandleSyncAnim();
        return;
    }
    // The test stands before Advance, so the step that reaches the end still marks the entity.
    // Once finished, the unit causes no further updates.
    if (!IsFinished())
        MarkEntityChanged();
    Advance(time);
    if (m_iActive && IsFinished() && (m_iFlags & QEL_ANIM_STOP_AT_END))
        Stop();
}

void QelAnimationUnit_cl::Advance(float time)
{
    // The pointer is looked up by id at each step, so it follows the model the entity has now. If
    // that model has no such sequence, the unit stops.
    m_pSequence = FindSequence(m_pEntity, m_iSequenceId);
    if (!m_pSequence)
    {
        Stop();
        return;
    }
    // A guard against sequences whose phases last nothing: each pass steps at least one phase, so
    // the phase count bounds the passes of one lap.
    for (bool more = true; more && time > 0.0f && m_iActive;)
        more = AnimatePhase(time);
}

float QelAnimationUnit_cl::GetCurrentPhaseTiming() const
{
    if (!m_pSequence)
        return 0.0f;
    // A phase's timing covers the way from it to the phase after it. Going backward from 4 to 3
    // crosses the stretch that belongs to phase 3, so the next phase's timing counts.
    if (m_iReverse)
        return m_pSequence->GetPhaseTiming(m_iNextPhase);
    if (m_pTransitionSequence)
        return m_pTransitionSequence->GetPhaseTiming(m_iCurrentPhase);
    return m_pSequence->GetPhaseTiming(m_iCurrentPhase);
}

// Besides returning the phase after p, this can flip m_iReverse and set the end bit in m_iState.
// Call it once per step, never just to look ahead.
int QelAnimationUnit_cl::GetNextPhase(int p)
{
    const int n = m_pSequence ? m_pSequence->GetNumOfPhases() : 1;
    const bool loop = (m_iFlags & QEL_ANIM_LOOP) != 0, pingpong = (m_iFlags & QEL_ANIM_PINGPONG) != 0;
    int q;
    if (m_iReverse)
    {
        q = p - 1;
        if (!loop)
        {
            if (p == 0)
                q = 0;
        }
        else if (!pingpong)
        {
            if (p == 0)
                q = n - 1;
        }
        else if (p == 1)
        {
            // The turn is made while heading for phase 0, so the following call already runs
            // forward. The case p == 0 below covers a unit that stands on phase 0 while still set
            // to reverse.
            m_iReverse = 0;
            q = 0;
        }
        else if (p == 0)
        {
            m_iReverse = 0;
            q = 1;
        }
    }
    else
    {
        q = p + 1;
        if (pingpong)
        {
            // With 5 phases, p = 3 gives q = 4 and sets m_iReverse here, so the next call, for p =
            // 4, takes the backward branch and returns 3.
            if (q == n - 1)
                m_iReverse = 1;
        }
        else if (loop)
        {
            if (q == n)
                q = 0;
        }
        else if (q == n)
            q = p;
    }
    // Reached in ping-pong play when p is already the last phase but the direction is still
    // forward. Pulling q back makes it equal to p, which ends playback below.
    if (q == n)
        q = n - 1;
    if (q == -1)
        q = 0;
    // A phase that leads to itself is the mark of the end: the last phase of a forward run without
    // loop, or phase 0 of a backward one.
    if (q == p)
        m_iState |= 1;
    return q;
}

// Moves through phases until the time is used up, a phase with an event is entered or the end is
// reached. Root motion and time events are then worked out for the whole span passed. Unused time
// stays in the reference parameter, so Advance can call again with the rest.
bool QelAnimationUnit_cl::AnimatePhase(float& time)
{
    const int n = m_pSequence ? m_pSequence->GetNumOfPhases() : 0;
    if (n <= 1 || IsFinished() || m_fPeriod == 0.0f)
        return false;
    int startPhase = m_iCurrentPhase;
    float startFraction = 1.0f - m_fPhaseRemainder;
    int laps = 0;
    bool eventPending = false;
    const int last = n - 1;
    auto step = [&]()
    {
        m_iCurrentPhase = m_iNextPhase;
        // The blend out of the previous sequence ends with the first step; from then on both
        // phases belong to m_pSequence.
        m_pTransitionSequence = nullptr;
        m_iNextPhase = GetNextPhase(m_iCurrentPhase);
        // A lap is counted on arrival at the phase where the direction begins. The count tells the
        // event and motion code how often the span wrapped around, which start and end phase alone
        // cannot show.
        const bool lap = (!m_iReverse && m_iCurrentPhase == 0) || (m_iReverse && m_iCurrentPhase == last);
        if (lap)
        {
            m_mStartRotation = EntityRotation(m_pEntity);
            ++laps;
        }
        return lap;
    };
    while (time > 0.0f && !eventPending)
    {
        float phases = 0.0f;
        float phaseTime = 0.0f;
        bool noDuration = false;
        // With a period of 2 for the whole sequence, 10 phases and a time of 0.1, 0.1 / 2 * 10
        // gives half a phase.
        if (m_iFlags & QEL_ANIM_PERIOD_IS_DURATION)
            phases = time / m_fPeriod * float(n);
        else
        {
            // The period scales each phase's timing: timing 0.1 at period 0.5 lasts 0.05, so a
            // time of 0.02 moves 0.4 of a phase.
            phaseTime = GetCurrentPhaseTiming() * m_fPeriod;
            if (std::fabs(phaseTime) > 1e-5f)
                phases = time / phaseTime;
            else
                noDuration = true;
        }
        // A pause uses up time before any phase moves. Time 0.5 against a pause of 0.3 leaves 0.2,
        // and the loop restarts so that the phase share is computed from the reduced time.
        if (m_fPause > 0.0f)
        {
            if (time <= m_fPause)
            {
                m_fPause -= time;
                time = 0.0f;
            }
            else
            {
                time -= m_fPause;
                m_fPause = 0.0f;
            }
            continue;
        }
        if (noDuration)
        {
            // A phase of no duration is stepped over without using time, and only while the pass
            // stands at its start phase. Met further on, it ends the pass and is left to the next
            // call.
            if (m_iCurrentPhase == startPhase)
            {
                m_fPhaseRemainder = 1.0f;
                if (step())
                {
                    // A lap over a phase of no duration starts the span anew.
                    --laps;
                    startPhase = 0;
                    startFraction = 0.0f;
                }
            }
            break;
        }
        if (phases < m_fPhaseRemainder && m_fPhaseRemainder <= 1.0f)
        {
            m_fPhaseRemainder -= phases;
            time = 0.0f;
        }
        else
        {
            phases -= m_fPhaseRemainder;
            m_fPhaseRemainder = 1.0f;
            // The surplus is turned back into time because the next phase may have another
            // duration. With remainder 0.25, 0.4 phases and a phase time of 0.05, 0.15 phases are
            // left over, which is 0.0075.
            time =
                (m_iFlags & QEL_ANIM_PERIOD_IS_DURATION) ? phases * m_fPeriod / float(n) : phases * phaseTime;
            step();
            // Ending the pass here lets motion and time events up to this phase be handled before
            // its own event is posted.
            if (m_pSequence->GetPhaseEvent(m_iCurrentPhase) != 0)
                eventPending = true;
            if (m_iCurrentPhase == m_iNextPhase)
                break;
        }
    }
    const float endFraction = 1.0f - m_fPhaseRemainder;
    if (m_iType == QelAnimation_cl::TYPE_SKELETAL && (m_iFlags & QEL_ANIM_OFFSET_DELTA))
        ComputeMotionDelta(startPhase, startFraction, m_iCurrentPhase, endFraction, laps, m_vOffsetDelta,
                           m_vRotationDelta);
    if (m_pSequence->GetNumTimeEvents() > 0)
        FireTimeEvents(startPhase, startFraction, m_iCurrentPhase, endFraction, laps);
    if (eventPending)
        FirePhaseEvent(m_iCurrentPhase);
    return true;
}

void QelAnimationUnit_cl::FirePhaseEvent(int phase) const
{
    const int n = m_pSequence ? m_pSequence->GetNumOfPhases() : 0;
    if (n <= 0)
        return;
    // The double modulo maps any index, negative ones too, into the valid range: with 5 phases, -1
    // becomes 4. An id of 0 means the phase has no event.
    const int id = m_pSequence->GetPhaseEvent(((phase % n) + n) % n);
    if (id != 0)
        PostEvent(m_pEntity, id, m_pSequence);
}

void QelAnimationUnit_cl::FireTimeEvents(int startPhase, float startFraction, int endPhase, float endFraction,
                                         int laps) const
{
    const QelModelAnimSequence_cl* s = m_pSequence;
    const float t0 = s->GetTimeByPhase(float(startPhase) + startFraction);
    const float t1 = s->GetTimeByPhase(float(endPhase) + endFraction);
    const float length = s->GetSequenceLength();
    const int count = s->GetNumTimeEvents();
    // The events are kept in ascending time order.
    auto forward = [&](float a, float b)
    {
        // The start is included and the end is not, so an event lying exactly where two spans meet
        // is posted by the later span alone.
        for (int i = 0; i < count; ++i)
            if (s->GetTimeEventTime(i) >= a && s->GetTimeEventTime(i) < b)
                PostEvent(m_pEntity, s->GetTimeEventID(i), s);
    };
    auto backward = [&](float a, float b)
    {
        // Runs from the last event to the first, so that events are posted in the order backward
        // playback passes them.
        for (int i = count - 1; i >= 0; --i)
            if (s->GetTimeEventTime(i) >= b && s->GetTimeEventTime(i) <= a)
                PostEvent(m_pEntity, s->GetTimeEventID(i), s);
    };
    if (laps == 0)
    {
        if (m_iReverse)
            backward(t0, t1);
        else
            forward(t0, t1);
        return;
    }
    if (!m_iReverse)
    {
        // A wrapped span is cut at the ends of the sequence. Two laps give the rest of the first
        // pass, one full pass and the start of the pass now under way.
        forward(t0, length);
        for (int l = 1; l < laps; ++l)
            forward(0.0f, length);
        forward(0.0f, t1);
    }
    else
    {
        backward(t0, 0.0f);
        for (int l = 1; l < laps; ++l)
            backward(length, 0.0f);
        backward(length, t1);
    }
}

// Adds the motion of the span to offset and rotation without clearing them, so several passes can
// gather in the same vectors until GetBlendInfo takes them.
void QelAnimationUnit_cl::ComputeMotionDelta(int startPhase, float startFraction, int endPhase,
                                             float endFraction, int laps, QelVector_cl& offset,
                                             QelVector_cl& rotation) const
{
    const QelModelAnimSequence_cl* s = m_pSequence;
    const int n = s ? s->GetNumOfPhases() : 0;
    if (n <= 0)
        return;
    const int d = m_iReverse ? -1 : 1;
    if (startPhase < 0)
        startPhase = n - 1;
    if (endPhase < 0)
        endPhase = n - 1;
    // The position at phase p with fraction f; phase n is the end of the last phase.
    auto position = [&](int p, float f, QelVector_cl& o, QelVector_cl& r)
    {
        QelVector_cl o0, r0, o1, r1;
        s->GetPhaseOffsetDelta(p, o0, r0);
        s->GetPhaseOffsetDelta(p + d, o1, r1);
        o = o0 + (o1 - o0) * f;
        r = r0 + (r1 - r0) * f;
    };
    auto span = [&](int p0, float f0, int p1, float f1)
    {
        QelVector_cl oa, ra, ob, rb;
        position(p0, f0, oa, ra);
        position(p1, f1, ob, rb);
        offset += ob - oa;
        rotation += ra - rb;
    };
    if (laps > 0)
    {
        // Positions jump back at the wrap, so the difference must be taken piece by piece. With 10
        // phases, going from 8.5 to 1.2 over one lap adds 8.5 to 10 and then 0 to 1.2.
        if (d > 0)
            span(startPhase, startFraction, n, 0.0f);
        else
        {
            span(startPhase, startFraction, 0, 0.0f);
            // The step from phase 0 to the last phase has no usable difference of its own; the
            // motion between phases 1 and 0 is counted for it.
            span(1, 0.0f, 0, 0.0f);
        }
        for (int l = 1; l < laps; ++l)
            span(0, 0.0f, n, 0.0f);
        startPhase = d > 0 ? 0 : n - 1;
        startFraction = 0.0f;
    }
    span(startPhase, startFraction, endPhase, endFraction);
}

// Hands out the two phases to blend and the root motion gathered since the last successful call.
// Because that motion is cleared on the way out, a second call in the same frame gets none of it.
bool QelAnimationUnit_cl::GetBlendInfo(int& phaseA, int& phaseB, float& weightA, float& weightB,
                                       QelModelAnimSequence_cl*& sequenceA,
                                       QelModelAnimSequence_cl*& sequenceB, QelVector_cl& offset,
                                       QelVector_cl& rotation, int& hasDelta)
{
    if (!m_iActive || !m_pSequence)
        return false;
    phaseA = m_iCurrentPhase;
    phaseB = m_iNextPhase;
    sequenceA = m_pTransitionSequence ? m_pTransitionSequence : m_pSequence;
    sequenceB = m_pSequence;
    const bool validA = phaseA >= 0 && phaseA < sequenceA->GetNumOfPhases();
    const bool validB = phaseB >= 0 && phaseB < sequenceB->GetNumOfPhases();
    VASSERT_TEXT(validA, "modelPhaseNrA<pSeqA->GetNumOfPhases()");
    VASSERT_TEXT(validB, "modelPhaseNrB<pSeqB->GetNumOfPhases()");
    if (!validA || !validB)
        return false;
    if (phaseA == phaseB && sequenceA == sequenceB)
    {
        weightA = m_fWeighting;
        weightB = 0.0f;
    }
    else
    {
        // The two weights add up to the unit's weighting: remainder 0.25 at weighting 0.8 gives
        // 0.2 for the current phase and 0.6 for the next.
        weightA = m_fPhaseRemainder * m_fWeighting;
        weightB = (1.0f - m_fPhaseRemainder) * m_fWeighting;
    }
    if ((m_iFlags & (QEL_ANIM_OFFSET_DELTA | QEL_ANIM_ROTATION_DELTA)) && !m_iSynchronized)
    {
        offset = m_vOffsetDelta;
        rotation = m_vRotationDelta;
        if (!(m_iFlags & QEL_ANIM_LOCAL_DELTA))
        {
            // A sequence that turns the entity has its offset rotated by the rotation held since
            // the lap began, because the present rotation already contains part of the turn.
            if (m_iHasRotationDelta)
                offset.MultiplyByMatrix(m_mStartRotation);
            else
                offset.MultiplyByMatrix(EntityRotation(m_pEntity));
        }
        hasDelta = 1;
    }
    else
        hasDelta = 0;
    m_vOffsetDelta = QelVector_cl();
    m_vRotationDelta = QelVector_cl();
    return true;
}

float QelAnimationUnit_cl::GetPhase() const
{
    if (!m_pSequence)
    {
        Quelta::Error.Warning(
            "QelAnimationUnit_cl::GetPhase: Can't get the phase since no animation sequence is "
            "active");
        return -1.0f;
    }
    const int n = m_pSequence->GetNumOfPhases();
    const int current = m_iCurrentPhase, next = m_iNextPhase;
    float phase;
    // Neighbouring phases are interpolated: 3 heading for 4 with remainder 0.25 is 3.75. The other
    // branches handle the wrap: 9 heading for 0 gives 9.75, and 0 heading for 9 gives -0.75, which
    // becomes 9.25 with 10 phases.
    if (std::abs(next - current) <= 1)
        phase = float(next) - float(next - current) * m_fPhaseRemainder;
    else if (current > next)
        phase = float(current) + (1.0f - m_fPhaseRemainder);
    else
        phase = float(current) - (1.0f - m_fPhaseRemainder);
    if (phase < 0.0f)
        phase += float(n);
    return phase;
}

bool QelAnimationUnit_cl::SetPhase(float p)
{
    if (!m_pSequence)
    {
        Quelta::Error.Warning(
            "QelAnimationUnit_cl::SetPhase: Can't set the phase since no animation sequence is "
            "active");
        return false;
    }
    const int n = m_pSequence->GetNumOfPhases();
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(p < float(n)) || p < 0.0f)
        return false;
    const int last = n - 1;
    m_iCurrentPhase = int(p);
    m_iNextPhase = p >= float(last) ? 0 : m_iCurrentPhase + 1;
    // Phase 3.75 gives current 3, next 4 and remainder 0.25, from which GetPhase returns 3.75
    // again.
    m_fPhaseRemainder = 1.0f - (p - float(m_iCurrentPhase));
    if (m_iReverse)
    {
        // Backward playback heads for the lower phase, so the pair is swapped and the remainder
        // mirrored: 3.75 becomes 4 heading for 3 with remainder 0.75, still the same position.
        const int t = m_iCurrentPhase;
        m_iCurrentPhase = m_iNextPhase;
        m_iNextPhase = t;
        m_fPhaseRemainder = 1.0f - m_fPhaseRemainder;
    }
    MarkEntityChanged();
    return true;
}

// The order of the fields is the archive format. The saving and loading branches must list them in
// the same order and with the same types.
void QelAnimationUnit_cl::Serialize(VArchive& archive)
{
    if (archive.IsSaving())
    {
        archive << m_iType << m_iFlags << int(m_iState) << m_iActive << m_iHalted << m_iSequenceId;
        archive << m_fPeriod << m_fBlendTime << m_fPhaseRemainder << m_iCurrentPhase << m_iNextPhase
                << m_fPause;
        archive.WriteObject(static_cast<const VTypedObject*>(m_pEntity));
        archive.WriteObject(static_cast<const VTypedObject*>(m_pSequence));
        archive << m_iReverse << m_iSynchronized << m_iSourceType << m_iSourceComponent << m_iSourceUnit;
        archive << m_vOffsetDelta << m_vRotationDelta << m_fWeighting << m_iHasRotationDelta
                << m_mStartRotation;
        archive.WriteObject(static_cast<const VTypedObject*>(m_pTransitionSequence));
        return;
    }
    int state = 0;
    archive >> m_iType >> m_iFlags >> state >> m_iActive >> m_iHalted >> m_iSequenceId;
    m_iState = uint32_t(state);
    archive >> m_fPeriod >> m_fBlendTime >> m_fPhaseRemainder >> m_iCurrentPhase >> m_iNextPhase >> m_fPause;
    m_pEntity = static_cast<QelBaseEntity_cl*>(archive.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl));
    m_pSequence = static_cast<QelModelAnimSequence_cl*>(
        archive.ReadObject(&QelModelAnimSequence_cl::classQelModelAnimSequence_cl));
    archive >> m_iReverse >> m_iSynchronized >> m_iSourceType >> m_iSourceComponent >> m_iSourceUnit;
    archive >> m_vOffsetDelta >> m_vRotationDelta >> m_fWeighting >> m_iHasRotationDelta >> m_mStartRotation;
    m_pTransitionSequence = nullptr;
    // The transition sequence stands at the end of the record and is read only from loading
    // version 4 on; for older archives it stays null.
    if (archive.GetLoadingVersion() >= 4)
        m_pTransitionSequence = static_cast<QelModelAnimSequence_cl*>(
            archive.ReadObject(&QelModelAnimSequence_cl::classQelModelAnimSequence_cl));
}

// Both operators call Serialize, which asks the archive for the direction; the operator used does
// not decide it.
VArchive& operator<<(VArchive& archive, QelAnimationUnit_cl& unit)
{
    unit.Serialize(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelAnimationUnit_cl& unit)
{
    unit.Serialize(archive);
    return archive;
}

// A null unit writes nothing, not even a marker, so the reading side must know by itself whether a
// unit follows. The matching read fills an existing unit and creates none.
VArchive& operator<<(VArchive& archive, QelAnimationUnit_cl* unit)
{
    if (unit)
        unit->Serialize(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelAnimationUnit_cl* unit)
{
    if (unit)
        unit->Serialize(archive);
    return archive;
}
