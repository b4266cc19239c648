// Serves the frame's pre-think pass (entity animation): animation components with their two units,
// cross-fades and unit mode, and the entity's animation status record they fill.
#include <engine/qelapianimation.hpp>
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelanimsequence.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <utility>

// Plays one animation component of an entity through two units that can cross-fade or, in unit
// mode, run side by side with weights of their own. The start methods pick units through
// m_iCurrentUnit and m_iBlendTargetUnit, where -1 means none. Update steps both units, then Handle
// turns their keyframes into entries of the entity's record in ObjectAnimationStatus. Skeletal
// components take a component slot there and hand root motion to the entity; muscle components
// append to one list of muscle phases. InitMuscle or InitSkeletal sets the type and entity that
// all this relies on.
VType QelAnimation_cl::classQelAnimation_cl = {"QelAnimation_cl",
                                               &QelAnimation_cl::CreateObject,
                                               int(sizeof(QelAnimation_cl)),
                                               0,
                                               &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
                                               &g_QueltaEngineModule,
                                               nullptr,
                                               0,
                                               {0, 0}};

namespace
{
// A unit's part of this frame: its two weighted keyframes and the root motion it hands over.
struct BlendInfo
{
    // The defaults stand for a unit that gives nothing: with zero weights it adds nothing to the
    // weight sum in Handle.
    bool exists = false;
    int phaseA = 0, phaseB = 0;
    float weightA = 0.0f, weightB = 0.0f;
    QelModelAnimSequence_cl* sequenceA = nullptr;
    QelModelAnimSequence_cl* sequenceB = nullptr;
    QelVector_cl offset, rotation;
    int hasDelta = 0;
};

BlendInfo GetInfo(QelAnimationUnit_cl* unit)
{
    BlendInfo info;
    if (!unit)
        return info;
    info.exists = unit->GetBlendInfo(info.phaseA, info.phaseB, info.weightA, info.weightB, info.sequenceA,
                                     info.sequenceB, info.offset, info.rotation, info.hasDelta);
    // The first keyframe of each pair is always the earlier one.
    if (info.exists && unit->m_iReverse)
    {
        // Phase, weight and sequence are swapped together so that each keyframe keeps its own
        // weight. A reversed unit reporting keyframe 7 at 0.25 and 6 at 0.75 yields 6 at 0.75
        // first, then 7 at 0.25.
        std::swap(info.phaseA, info.phaseB);
        std::swap(info.weightA, info.weightB);
        std::swap(info.sequenceA, info.sequenceB);
    }
    return info;
}

// Every successful start marks its entity as animating.
void MarkAnimating(QelBaseEntity_cl* entity)
{
    if (entity)
        entity->SetStatusFlags(entity->GetStatusFlags() | QelBaseEntity_cl::STATUS_ANIMATING);
}
} // namespace

QelAnimation_cl::QelAnimation_cl() = default;

void QelAnimation_cl::InitMuscle(QelBaseEntity_cl* entity)
{
    // Leaves the component with no unit in use and a weighting of 0. As m_bProcessZeroWeighting is
    // set, Update still hands such a component to Handle.
    m_iType = TYPE_MUSCLE;
    m_pEntity = entity;
    m_fWeighting = 0.0f;
    m_Units[0].Init(TYPE_MUSCLE, entity);
    m_Units[1].Init(TYPE_MUSCLE, entity);
    m_iCurrentUnit = m_iBlendTargetUnit = -1;
    m_fBlendTransitionWeight = 0.0f;
    m_iUnitMode = 0;
    m_bProcessZeroWeighting = 1;
}

void QelAnimation_cl::InitSkeletal(QelBaseEntity_cl* entity)
{
    // InitMuscle sets up everything as muscle, so the type of the component and of both units has
    // to be overwritten after it, not before. Method 2 has bit 0 clear, which selects the path in
    // Handle that drops keyframes of zero weight.
    InitMuscle(entity);
    m_iType = TYPE_SKELETAL;
    m_Units[0].m_iType = m_Units[1].m_iType = TYPE_SKELETAL;
    m_iInterpolationMethod = 2;
}

QelAnimationUnit_cl* QelAnimation_cl::Unit(bool current)
{
    // True asks for the current unit, false for the blend target. An index of -1 gives null, which
    // callers must test; the mask keeps any other index within the two units.
    const int i = current ? m_iCurrentUnit : m_iBlendTargetUnit;
    return i >= 0 ? &m_Units[i & 1] : nullptr;
}

const QelAnimationUnit_cl* QelAnimation_cl::Unit(bool current) const
{
    const int i = current ? m_iCurrentUnit : m_iBlendTargetUnit;
    return i >= 0 ? &m_Units[i & 1] : nullptr;
}

bool QelAnimation_cl::ModifierCheck(int sequenceId, int unit, int flags) const
{
    // Returns true when the start may go ahead. Muscle components and an absent unit have no
    // restriction.
    if (m_iType == TYPE_MUSCLE || unit < 0)
        return true;
    const QelAnimationUnit_cl& old = m_Units[unit & 1];
    // The old sequence matters only while it is still playing and the new start builds on it, by
    // blending or by continuing its phase. A plain start simply replaces it.
    if (!old.m_iActive || old.IsFinished() || !(flags & (QEL_ANIM_BLEND | QEL_ANIM_CONTINUE_PHASE)))
        return true;
    const QelModelInterface_cl* model = m_pEntity ? m_pEntity->GetModelInterface() : nullptr;
    const QelModelAnimSequence_cl* next = model ? model->GetSequenceByID(sequenceId) : nullptr;
    const QelModelAnimSequence_cl* previous = old.m_pSequence;
    if (!next || !previous)
        return true;
    // Two basic sequences may be combined. A pair with a modifier in it, on one side or both, is
    // refused with a warning.
    if (!next->IsModifier() && !previous->IsModifier())
        return true;
    const char* format =
        next->IsModifier() && previous->IsModifier()
            ? "QelAnimation_cl: Combination of two modifier animations within one component is not allowed "
              "(EntityKey '%s', sequence '%s' and '%s')"
            : "QelAnimation_cl: Combination of modifier and basic animation within one component is not "
              "allowed "
              "(EntityKey '%s', sequence '%s' and '%s')";
    // The entity cannot be null here, because next was found through its model.
    Quelta::Error.Warning(format, m_pEntity->GetEntityKeySafe(), next->GetSequenceName(),
                          previous->GetSequenceName());
    return false;
}

bool QelAnimation_cl::Start(int sequenceId, int flags, float period, float blendTime, float spare)
{
    (void)spare;
    // A normal start leaves unit mode, and both units are stopped first, since their fixed roles
    // do not fit a cross-fade.
    if (m_iUnitMode)
    {
        Stop();
        m_iUnitMode = 0;
    }
    // Negative flags ask for the sequence's own defaults; an unknown sequence gets 0.
    if (flags < 0)
    {
        const QelModelInterface_cl* model = m_pEntity ? m_pEntity->GetModelInterface() : nullptr;
        const QelModelAnimSequence_cl* sequence = model ? model->GetSequenceByID(sequenceId) : nullptr;
        flags = sequence ? sequence->GetDefaultFlags() : 0;
    }
    // Both indices are changed before the start is known to work, so the old ones are kept for the
    // way back.
    const int oldCurrent = m_iCurrentUnit, oldTarget = m_iBlendTargetUnit;
    // A blend starts the sequence in the other unit and blends from the current one; otherwise the
    // current unit takes it and the blend target is dropped.
    const bool blend = m_iType == TYPE_SKELETAL && (flags & QEL_ANIM_BLEND);
    if (blend)
    {
        // Despite its name, the blend target is the unit that fades out. The new sequence goes
        // into the other unit: from none or 1 into 0, from 0 into 1. A blend started during a
        // cross-fade from 0 to 1 therefore reuses unit 0 and fades out unit 1. With no current
        // unit the target stays -1 and nothing is faded.
        m_iBlendTargetUnit = oldCurrent;
        m_iCurrentUnit = (oldCurrent < 0 || oldCurrent == 1) ? 0 : 1;
        m_fBlendTransitionWeight = 0.0f;
    }
    else
    {
        m_iBlendTargetUnit = -1;
        if (m_iCurrentUnit < 0)
            m_iCurrentUnit = 0;
    }
    // The check looks at the sequence the new one would meet: the outgoing unit in a blend,
    // otherwise the unit about to be taken over. It runs before the unit's Start, so a refused
    // pair leaves the unit's sequence in place.
    if (!ModifierCheck(sequenceId, blend ? m_iBlendTargetUnit : m_iCurrentUnit, flags) ||
        !m_Units[m_iCurrentUnit].Start(sequenceId, flags, period, blendTime))
    {
        m_iCurrentUnit = oldCurrent;
        m_iBlendTargetUnit = oldTarget;
        return false;
    }
    MarkAnimating(m_pEntity);
    // A plain start ends a running cross-fade. The former target no longer has an index pointing
    // to it, so Halt, Update and the rest could not reach it if it were left active.
    if (!blend && oldTarget >= 0 && oldTarget != m_iCurrentUnit)
        m_Units[oldTarget].Stop();
    return true;
}

bool QelAnimation_cl::StartInUnit(int firstUnit, float unitWeighting, int sequenceId, int flags, float period,
                                  float spare)
{
    (void)spare;
    // The first call ends whatever was playing and fixes the roles: unit 0 is the current one and
    // unit 1 the target. Later calls keep the other unit running.
    if (!m_iUnitMode)
    {
        Stop();
        m_iUnitMode = 1;
        m_iCurrentUnit = 0;
        m_iBlendTargetUnit = 1;
    }
    const QelModelInterface_cl* model = m_pEntity ? m_pEntity->GetModelInterface() : nullptr;
    const QelModelAnimSequence_cl* sequence = model ? model->GetSequenceByID(sequenceId) : nullptr;
    if (flags < 0)
        flags = sequence ? sequence->GetDefaultFlags() : 0;
    // Units in this mode play side by side, and Handle skips the cross-fade for them, so a blend
    // request has no meaning here.
    flags &= ~QEL_ANIM_BLEND;
    const int target = firstUnit ? m_iCurrentUnit : m_iBlendTargetUnit;
    const int other = firstUnit ? m_iBlendTargetUnit : m_iCurrentUnit;
    // The chosen unit is checked with the real flags, as its old sequence may just be replaced.
    // The other unit plays on beside the new sequence, so the blend flag is added to make the
    // check count it as a combination.
    if (!ModifierCheck(sequenceId, target, flags) ||
        !ModifierCheck(sequenceId, other, flags | QEL_ANIM_BLEND))
        return false;
    if (!m_Units[target].Start(sequenceId, flags, period, -1.0f))
        return false;
    m_Units[target].m_fWeighting = unitWeighting;
    MarkAnimating(m_pEntity);
    return true;
}

bool QelAnimation_cl::StartSynchronizedWithSkeletal(int sequenceId, int component)
{
    // The synchronized sequence runs alone in unit 0, so both units are cleared first. If the
    // start fails, the index goes back to -1 and the component is left empty rather than with its
    // earlier animation.
    Stop();
    m_iCurrentUnit = 0;
    if (!m_Units[0].StartSynchronized(sequenceId, TYPE_SKELETAL, component))
    {
        m_iCurrentUnit = -1;
        return false;
    }
    MarkAnimating(m_pEntity);
    return true;
}

bool QelAnimation_cl::StartSynchronizedWithMuscle(int sequenceId, int component)
{
    // Tested before Stop, so a refused call leaves the running animation alone.
    if (m_iType == TYPE_MUSCLE)
    {
        Quelta::Error.Warning("QelAnimation_cl::StartSynchronizedWithMuscle: Can't synchronize with the same "
                              "animation");
        return false;
    }
    Stop();
    m_iCurrentUnit = 0;
    if (!m_Units[0].StartSynchronized(sequenceId, TYPE_MUSCLE, component))
    {
        m_iCurrentUnit = -1;
        return false;
    }
    MarkAnimating(m_pEntity);
    return true;
}

bool QelAnimation_cl::Stop()
{
    // Both units are stopped whether or not an index points to them. With the indices at -1, Unit
    // returns null until the next start.
    m_Units[0].Stop();
    m_Units[1].Stop();
    m_iCurrentUnit = m_iBlendTargetUnit = -1;
    m_iUnitMode = 0;
    return true;
}

bool QelAnimation_cl::Halt()
{
    // Only units in use are halted. Handle holds the cross-fade still only when both of its units
    // are halted.
    for (bool current : {true, false})
        if (QelAnimationUnit_cl* unit = Unit(current))
            unit->m_iHalted = 1;
    return true;
}

bool QelAnimation_cl::Continue()
{
    for (bool current : {true, false})
        if (QelAnimationUnit_cl* unit = Unit(current))
            unit->m_iHalted = 0;
    return true;
}

bool QelAnimation_cl::ChangeSequencePeriod(float period)
{
    QelAnimationUnit_cl* unit = Unit(true);
    if (!unit)
        return false;
    // A negative period is stored as 0 and reported as a failure; without a current unit nothing
    // changes.
    if (period < 0.0f)
    {
        unit->m_fPeriod = 0.0f;
        return false;
    }
    unit->m_fPeriod = period;
    return true;
}

int QelAnimation_cl::GetCurrentSequenceID(bool current) const
{
    const QelAnimationUnit_cl* unit = Unit(current);
    // Returns -1 both for an absent unit and for one that is not active.
    return unit && unit->m_iActive ? unit->m_iSequenceId : -1;
}

QelModelAnimSequence_cl* QelAnimation_cl::GetSequence(bool current) const
{
    const QelAnimationUnit_cl* unit = Unit(current);
    return unit && unit->m_iActive ? unit->m_pSequence : nullptr;
}

float QelAnimation_cl::GetCurrentPhase(bool current) const
{
    const QelAnimationUnit_cl* unit = Unit(current);
    // Only an absent unit gives -1; an inactive one still reports its phase.
    return unit ? unit->GetPhase() : -1.0f;
}

bool QelAnimation_cl::SetCurrentPhase(float phase, bool current)
{
    QelAnimationUnit_cl* unit = Unit(current);
    return unit && unit->SetPhase(phase);
}

bool QelAnimation_cl::SetCurrentTime(float time, bool current)
{
    QelAnimationUnit_cl* unit = Unit(current);
    if (!unit || !unit->m_pSequence)
        return false;
    // The unit keeps its position as a phase, so the time is converted through its sequence and
    // cannot be set without one.
    return unit->SetPhase(unit->m_pSequence->GetPhaseByTime(time));
}

float QelAnimation_cl::GetCurTime(bool current) const
{
    const QelAnimationUnit_cl* unit = Unit(current);
    if (!unit || !unit->m_pSequence)
        return 0.0f;
    return unit->m_pSequence->GetTimeByPhase(unit->GetPhase());
}

void QelAnimation_cl::SetUnitWeighting(float weight, bool current)
{
    QelAnimationUnit_cl* unit = Unit(current);
    // Values outside 0 to 1 are ignored, not clamped as in SetWeighting. Written as a negated
    // range test, it also turns away NaN, for which every comparison is false.
    if (!unit || !(weight >= 0.0f && weight <= 1.0f))
        return;
    unit->m_fWeighting = weight;
    unit->MarkEntityChanged();
}

float QelAnimation_cl::GetUnitWeighting(bool current) const
{
    const QelAnimationUnit_cl* unit = Unit(current);
    return unit ? unit->m_fWeighting : 0.0f;
}

bool QelAnimation_cl::IsHalted(bool current) const
{
    const QelAnimationUnit_cl* unit = Unit(current);
    return unit && unit->m_iHalted;
}

bool QelAnimation_cl::IsFinished(bool current) const
{
    const QelAnimationUnit_cl* unit = Unit(current);
    return unit && unit->IsFinished();
}

void QelAnimation_cl::Step(float time, bool current)
{
    QelAnimationUnit_cl* unit = Unit(current);
    if (!unit || !unit->m_iActive)
        return;
    // Negative time steps backwards by flipping the direction for this one call. For -0.1 on a
    // forward unit, m_iReverse becomes 1, Advance gets 0.1, and the direction is set back to 0.
    const int reverse = unit->m_iReverse;
    if (time < 0.0f)
        unit->m_iReverse = reverse ? 0 : 1;
    unit->MarkEntityChanged();
    unit->Advance(std::fabs(time));
    unit->m_iReverse = reverse;
}

void QelAnimation_cl::SetBlendTransitionWeighting(float weight)
{
    m_fBlendTransitionWeight = weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight);
}

void QelAnimation_cl::SetWeighting(float weight)
{
    m_fWeighting = weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight);
}

void QelAnimation_cl::SetInterpolationMethod(int method)
{
    // Without bit 0 or 1 the call is ignored. Bit 0 wins over bit 1 and is stored with either 4 or
    // 8: 1 and 3 become 9, 5 stays 5, and 2 stays 2.
    if (!(method & 3))
        return;
    if (method & 1)
        m_iInterpolationMethod = uint8_t((method & 4) ? (1 | 4) : (1 | 8));
    else
        m_iInterpolationMethod = 2;
}

void QelAnimation_cl::Update(float time)
{
    QelAnimationUnit_cl* current = Unit(true);
    QelAnimationUnit_cl* target = Unit(false);
    // The units are stepped before Handle reads their keyframes, and also when the weighting is 0,
    // so a component faded to nothing keeps its time and comes back at the right place.
    if (current)
        current->Step(time);
    if (target)
        target->Step(time);
    if (!current && !target)
        return;
    if (!m_bProcessZeroWeighting && m_fWeighting == 0.0f)
        return;
    Handle(time);
}

void QelAnimation_cl::Handle(float time)
{
    // The blend data is copied out before the fade below may stop the outgoing unit, so the rest
    // of the method works on a and b and not on the units.
    QelAnimationUnit_cl* currentUnit = Unit(true);
    QelAnimationUnit_cl* targetUnit = Unit(false);
    BlendInfo a = GetInfo(currentUnit);
    BlendInfo b = GetInfo(targetUnit);
    // The table is indexed by the entity's number, which is used only for a listed entity. Without
    // a record there is nowhere to write, and the method leaves before it moves the fade on.
    ObjectAnimationStatus_t* status = m_pEntity && m_pEntity->IsListed() && ObjectAnimationStatus
                                          ? ObjectAnimationStatus[m_pEntity->GetNumber()]
                                          : nullptr;
    VASSERT_TEXT(status, "pCoreStatus");
    if (!status)
        return;
    const bool skeletal = m_iType == TYPE_SKELETAL;
    if (currentUnit && targetUnit && !m_iUnitMode)
    {
        // The fade moves on unless both units are halted. With a step of 0.1 and a blend time of
        // 0.5 the weight grows by 0.2, so the fade ends after about five updates. A blend time of
        // 0 finishes at once and would otherwise divide by zero.
        if (!(currentUnit->m_iHalted && targetUnit->m_iHalted))
        {
            if (currentUnit->m_fBlendTime == 0.0f)
                m_fBlendTransitionWeight = 1.0f;
            else
                m_fBlendTransitionWeight += time / currentUnit->m_fBlendTime;
            if (m_fBlendTransitionWeight > 1.0f)
                m_fBlendTransitionWeight = 1.0f;
        }
        if (skeletal)
        {
            // The incoming unit gets w and the outgoing one the rest, for keyframes and root
            // motion alike. At w = 0.25 the new sequence counts a quarter and the old one three
            // quarters.
            const float w = m_fBlendTransitionWeight;
            a.weightA *= w;
            a.weightB *= w;
            b.weightA *= 1.0f - w;
            b.weightB *= 1.0f - w;
            a.offset *= w;
            a.rotation *= w;
            b.offset *= 1.0f - w;
            b.rotation *= 1.0f - w;
        }
        // At full weight a skeletal target has just been scaled to 0, so stopping it causes no
        // jump. Dropping the index makes the next update see a single unit.
        if (m_fBlendTransitionWeight >= 1.0f)
        {
            targetUnit->Stop();
            m_iBlendTargetUnit = -1;
        }
    }
    if (skeletal)
    {
        const float s = a.weightA + a.weightB + b.weightA + b.weightB;
        // Brings the keyframe weights to a sum of 1: four weights of 0.5 add up to 2 and become
        // 0.25 each. A sum of 0 is left alone to avoid dividing by it, and tiny rounding
        // differences are not worth a correction.
        if (s > 0.0f && std::fabs(s - 1.0f) > 1e-5f)
        {
            a.weightA /= s;
            a.weightB /= s;
            b.weightA /= s;
            b.weightB /= s;
        }
    }
    if (!a.exists && !b.exists)
        return;
    if (skeletal)
    {
        // A record takes at most four skeletal components. Further ones are dropped for this
        // frame, together with their root motion.
        if (status->m_iNumComponents >= 4)
            return;
        // The slot is filled in place but counts only once m_iNumComponents is raised below. If no
        // keyframe is added, the next component writes over it.
        SkeletalAnimComponent_t& comp = status->components[status->m_iNumComponents];
        int entries = 0;
        auto add = [&](QelModelAnimSequence_cl* sequence, int phase, float weight)
        {
            // Two units with two keyframes each give at most four entries.
            if (entries >= 4)
                return;
            comp.pSkelAnim[entries] = sequence ? sequence->GetSkeletalAnim() : nullptr;
            comp.m_iKeyframes[entries] = int16_t(phase);
            comp.m_fWeights[entries] = weight;
            ++entries;
        };
        const bool spline = (m_iInterpolationMethod & 1) != 0;
        for (const BlendInfo* info : {&a, &b})
        {
            if (!info->exists)
                continue;
            // Spline interpolation keeps both keyframes of a unit even if one has no weight,
            // whereas the other method leaves out the empty one. Weights of 1 and 0 give two
            // entries here and one there.
            if (spline)
            {
                if (info->weightA != 0.0f || info->weightB != 0.0f)
                {
                    add(info->sequenceA, info->phaseA, info->weightA);
                    add(info->sequenceB, info->phaseB, info->weightB);
                }
            }
            else
            {
                if (info->weightA != 0.0f)
                    add(info->sequenceA, info->phaseA, info->weightA);
                if (info->weightB != 0.0f)
                    add(info->sequenceB, info->phaseB, info->weightB);
            }
        }
        comp.m_fWeighting = m_fWeighting;
        comp.m_iNumBlendedAnims = uint8_t(entries);
        if (entries > 0)
        {
            comp.m_iFlags = m_iInterpolationMethod;
            ++status->m_iNumComponents;
        }
        // Root motion is added to what the entity has already gathered, so several units and
        // components can contribute. The offsets were scaled by the fade above, and a unit without
        // weight moves nothing.
        for (const BlendInfo* info : {&a, &b})
            if (info->exists && info->hasDelta && (info->weightA != 0.0f || info->weightB != 0.0f))
            {
                m_pEntity->IncMotionDelta(info->offset);
                m_pEntity->IncRotationDelta(info->rotation);
            }
        return;
    }
    // Counting goes on from the entries already in the record, so muscle components of one entity
    // share its eight places. Entries past the eighth are dropped.
    int count = status->nummusclephases;
    auto addMuscle = [&](QelModelAnimSequence_cl* sequence, int phase, float weight)
    {
        if (count >= 8)
            return;
        status->pMuscleAnim[count] = sequence ? sequence->GetMuscleAnim() : nullptr;
        status->m_iMuscleKeyframes[count] = uint16_t(phase);
        status->m_fMuscleWeights[count] = weight;
        ++count;
    };
    // A current unit on its own writes its two keyframes as separate entries, leaving out those
    // without weight.
    if (a.exists && !b.exists)
    {
        if (a.weightA != 0.0f)
            addMuscle(a.sequenceA, a.phaseA, a.weightA);
        if (a.weightB != 0.0f)
            addMuscle(a.sequenceB, a.phaseB, a.weightB);
    }
    else
    {
        // Otherwise each unit is reduced to its first keyframe, which carries the weight of both:
        // 0.25 and 0.75 become one entry of 1.0. This saves places in the list, and it is why
        // GetInfo has to put a reversed pair in order.
        if (a.exists && a.weightA != 0.0f)
            addMuscle(a.sequenceA, a.phaseA, a.weightA + a.weightB);
        if (b.exists && b.weightA != 0.0f)
            addMuscle(b.sequenceA, b.phaseA, b.weightA + b.weightB);
    }
    status->nummusclephases = uint8_t(count);
    VASSERT_TEXT(status->nummusclephases == 0 || status->pMuscleAnim[0] != nullptr,
                 "pCoreStatus->nummusclephases == 0 || pCoreStatus->pMuscleAnim[0] != 0");
}

void QelAnimation_cl::Serialize(VArchive& archive)
{
    QelTypedEngineObject_cl::Serialize(archive);
    if (archive.IsSaving())
    {
        // The loading half below has to read the same fields in the same order and with the same
        // types; a new field needs a place in both, and a version test when loading.
        archive << m_iType << m_iCurrentUnit << m_iBlendTargetUnit << m_fBlendTransitionWeight;
        archive.WriteObject(m_pEntity);
        archive << m_Units[0] << m_Units[1];
        archive << m_fReserved[0] << m_fReserved[1] << m_iUnitMode << char(m_iInterpolationMethod)
                << bool(m_bProcessZeroWeighting != 0);
        return;
    }
    archive >> m_iType >> m_iCurrentUnit >> m_iBlendTargetUnit >> m_fBlendTransitionWeight;
    m_pEntity = static_cast<QelBaseEntity_cl*>(archive.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl));
    archive >> m_Units[0] >> m_Units[1];
    char method = 2;
    archive >> m_fReserved[0] >> m_fReserved[1] >> m_iUnitMode >> method;
    m_iInterpolationMethod = uint8_t(method);
    bool processZero = true;
    // Archives before version 11 do not hold this flag. Reading it anyway would take bytes of
    // whatever follows, so it keeps its default of true.
    if (archive.GetLoadingVersion() >= 11)
        archive >> processZero;
    m_bProcessZeroWeighting = processZero ? 1 : 0;
    // A unit index outside the two units reads as none.
    if (m_iCurrentUnit < -1 || m_iCurrentUnit > 1)
        m_iCurrentUnit = -1;
    if (m_iBlendTargetUnit < -1 || m_iBlendTargetUnit > 1)
        m_iBlendTargetUnit = -1;
}

VTypedObject* QelAnimation_cl::CreateObject()
{
    // The type record at the top points to this function, which gives a component without type or
    // entity until Serialize or one of the Init methods fills it.
    return K_NEW QelAnimation_cl;
}

VArchive& operator>>(VArchive& archive, QelAnimation_cl*& animation)
{
    // The expected type is passed to ReadObject, and the static cast relies on it.
    animation = static_cast<QelAnimation_cl*>(archive.ReadObject(&QelAnimation_cl::classQelAnimation_cl));
    return archive;
}
