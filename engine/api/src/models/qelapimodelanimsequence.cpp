// Serves the animation components: a model's animation sequences, their events and the conversion
// between playback time and phase.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelanimsequence.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>

// Runtime type record, filled by position. Loading passes it to ReadObject, and it names
// CreateObject as the way to make an instance.
VType QelModelAnimSequence_cl::classQelModelAnimSequence_cl = {
    "QelModelAnimSequence_cl",
    &QelModelAnimSequence_cl::CreateObject,
    int(sizeof(QelModelAnimSequence_cl)),
    0,
    &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

namespace
{
// Archives of this version and later carry the time events.
constexpr int ARCHIVE_VERSION_TIME_EVENTS = 9;

// The % operator keeps the sign of k: for k = -1 and count = 4 it yields -1, which becomes 3. The
// count must be above zero, which the callers check first.
int Wrap(int k, int count)
{
    const int r = k % count;
    return r < 0 ? r + count : r;
}
} // namespace

// Only stores the settings; the sequence has no animation until BindByName finds one. The last
// parameter is ignored.
QelModelAnimSequence_cl::QelModelAnimSequence_cl(QelModelInterface_cl* owner, QelModelAnimType_e type, int id,
                                                 float period, int flags, float blendTime, float /*spare*/)
    : m_pOwner(owner), m_iID(id), m_iDefaultFlags(flags), m_fDefaultPeriod(period),
      m_fDefaultBlendTime(blendTime), m_eType(type)
{
}

// The event array belongs to the sequence. The bound animations come from the model and are not
// freed here.
QelModelAnimSequence_cl::~QelModelAnimSequence_cl()
{
    KestoDealloc_dbg(m_pFrameEvent);
}

// Gives an empty sequence whose fields Serialize then fills from the archive.
VTypedObject* QelModelAnimSequence_cl::CreateObject()
{
    return K_NEW QelModelAnimSequence_cl;
}

// Clears both pointers first, so at most one is set afterwards, chosen by m_eType. Without an
// owner, a model, a name or a match, the sequence stays unbound, and the queries below then return
// their defaults.
void QelModelAnimSequence_cl::BindByName(const char* name)
{
    pSkeletalAnim = nullptr;
    pMuscleAnim = nullptr;
    CoreModel* model = m_pOwner ? m_pOwner->GetModel() : nullptr;
    if (!model || !name)
        return;
    if (m_eType == QEL_MODELANIM_SKELETAL)
        pSkeletalAnim = model->FindSkeletalAnim(name);
    else
        pMuscleAnim = model->m_MuscleAnims.FindByName(name);
}

// Binds by name and takes the number of keyframes as the number of phases. A name that is not
// found returns false silently; an animation found without keyframes also logs a warning.
bool QelModelAnimSequence_cl::RegisterAvailablePhases(const char* name)
{
    numOfPhases = 0;
    BindByName(name);
    if (!pSkeletalAnim && !pMuscleAnim)
        return false;
    numOfPhases = GetKeyframeCount();
    if (numOfPhases < 1)
        Quelta::Error.Warning("QelModelAnimSequence_cl::RegisterAvailablePhases: no animation phases for "
                              "action name <%s> found",
                              name);
    return numOfPhases > 0;
}

// Null for an unbound sequence, so callers have to test the result.
const char* QelModelAnimSequence_cl::GetSequenceName() const
{
    if (pSkeletalAnim)
        return pSkeletalAnim->GetName();
    if (pMuscleAnim)
        return pMuscleAnim->GetName();
    return nullptr;
}

int QelModelAnimSequence_cl::GetKeyframeCount() const
{
    if (pSkeletalAnim)
        return pSkeletalAnim->GetNumFrames();
    if (pMuscleAnim)
        return pMuscleAnim->m_iNumFrames;
    return 0;
}

// Start and duration of a keyframe in milliseconds. With wrap, k runs around the loop: with 4
// keyframes, 4 means 0. When the result is false, start and timing keep what the caller put in.
bool QelModelAnimSequence_cl::GetKeyframeTimes(int k, bool wrap, int& start, int& timing) const
{
    const int count = GetKeyframeCount();
    // At least one keyframe also proves that one of the two animations is bound, so pMuscleAnim
    // can be used below once pSkeletalAnim is ruled out.
    if (count < 1)
        return false;
    if (wrap)
        k = Wrap(k, count);
    if (pSkeletalAnim)
    {
        const CoreAnimFrame* frame = pSkeletalAnim->GetFrame(k);
        if (!frame)
            return false;
        start = frame->m_iStartTime;
        timing = frame->m_iDuration;
        return true;
    }
    const MuscleFrame* frame = pMuscleAnim->GetFrame(k);
    if (!frame)
        return false;
    start = frame->m_iStartTime;
    timing = frame->m_iDuration;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Phase events

bool QelModelAnimSequence_cl::AddEvent(int id, int phase)
{
    // Zero marks an empty slot in the array, so it cannot serve as an event id.
    if (id == 0)
        return false;
    // -1 stands for the last phase. Without phases it stays -1 and the range check turns it down.
    if (phase == -1)
        phase = numOfPhases - 1;
    if (phase < 0 || phase >= numOfPhases)
        return false;
    // The array is made with the first event, one slot per phase, and cleared so that unused
    // phases read as 0.
    if (!m_pFrameEvent)
    {
        m_pFrameEvent =
            static_cast<int32_t*>(KestoAlloc_dbg(sizeof(int32_t) * size_t(numOfPhases), __FILE__, __LINE__));
        if (!m_pFrameEvent)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pFrameEvent");
            return false;
        }
        std::memset(m_pFrameEvent, 0, sizeof(int32_t) * size_t(numOfPhases));
    }
    // A phase holds one event; a second one replaces the first.
    m_pFrameEvent[phase] = id;
    return true;
}

// The phase wraps around the loop: with 10 phases, 12 reads slot 2 and -1 reads slot 9. The result
// 0 means no event.
int QelModelAnimSequence_cl::GetPhaseEvent(int phase) const
{
    if (!m_pFrameEvent || numOfPhases < 1)
        return 0;
    return m_pFrameEvent[Wrap(phase, numOfPhases)];
}

// Accepts -1 for the last phase, like AddEvent. The result tells whether the phase is valid, not
// whether it held an event.
bool QelModelAnimSequence_cl::RemoveEventByPhaseNum(int phase)
{
    if (phase == -1)
        phase = numOfPhases - 1;
    if (numOfPhases < 1 || phase < 0 || phase >= numOfPhases)
        return false;
    if (m_pFrameEvent)
        m_pFrameEvent[phase] = 0;
    return true;
}

bool QelModelAnimSequence_cl::RemoveEventByKey(int id)
{
    if (!m_pFrameEvent)
        return false;
    bool removed = false;
    for (int i = 0; i < numOfPhases; ++i)
        if (m_pFrameEvent[i] == id)
        {
            m_pFrameEvent[i] = 0;
            removed = true;
        }
    return removed;
}

// ---------------------------------------------------------------------------------------------------
// Time events

bool QelModelAnimSequence_cl::AddTimeEvent(int id, float time)
{
    // Written as a negated comparison so that NaN is refused along with negative times.
    if (!(time >= 0.0f))
        return false;
    int at = 0;
    // Keeps the times ascending. The search stops at the first time not below the new one, so an
    // event goes before others of equal time: adding 0.5 to 0.2, 0.5, 0.5 gives at = 1.
    while (at < m_iNumTimeEvents && m_TimeEventTimes.Get(unsigned(at)) < time)
        ++at;
    // Grows both arrays (index past the end) before the move.
    m_TimeEventIDs[unsigned(m_iNumTimeEvents)] = 0;
    m_TimeEventTimes[unsigned(m_iNumTimeEvents)] = 0.0f;
    // Runs from the back, so each entry is copied before its slot is overwritten.
    for (int i = m_iNumTimeEvents; i > at; --i)
    {
        m_TimeEventIDs[unsigned(i)] = m_TimeEventIDs[unsigned(i - 1)];
        m_TimeEventTimes[unsigned(i)] = m_TimeEventTimes[unsigned(i - 1)];
    }
    m_TimeEventIDs[unsigned(at)] = id;
    m_TimeEventTimes[unsigned(at)] = time;
    ++m_iNumTimeEvents;
    return true;
}

// Removes the ids from firstId to lastId, both included, and returns how many went. Ids 3, 7, 4
// with the range 3 to 4 leave 7 and return 2.
int QelModelAnimSequence_cl::RemoveTimeEvent(int firstId, int lastId)
{
    int kept = 0;
    for (int i = 0; i < m_iNumTimeEvents; ++i)
    {
        const int id = m_TimeEventIDs.Get(unsigned(i));
        if (id >= firstId && id <= lastId)
            continue;
        // kept never exceeds i, so this writes only to slots already read, and the remaining
        // events keep their order.
        m_TimeEventIDs[unsigned(kept)] = id;
        m_TimeEventTimes[unsigned(kept)] = m_TimeEventTimes.Get(unsigned(i));
        ++kept;
    }
    const int removed = m_iNumTimeEvents - kept;
    m_iNumTimeEvents = kept;
    return removed;
}

// Returns the first match in array order, which is the earliest one while the times ascend.
// AddTimeEvent accepts no negative time, so -1 can signal an id that was not found.
float QelModelAnimSequence_cl::GetEventTime(int id) const
{
    for (int i = 0; i < m_iNumTimeEvents; ++i)
        if (m_TimeEventIDs.Get(unsigned(i)) == id)
            return m_TimeEventTimes.Get(unsigned(i));
    return -1.0f;
}

// ---------------------------------------------------------------------------------------------------
// Time and phase

int QelModelAnimSequence_cl::GetPhaseTimingMS(int phase) const
{
    if (phase < 0 || phase >= numOfPhases)
        return 1000;
    int start = 0, timing = 0;
    const bool found = GetKeyframeTimes(phase, false, start, timing);
    VASSERT_TEXT(found, "pFrame");
    return found ? timing : 1000;
}

// The animations count in milliseconds; this and the conversions below work in seconds.
float QelModelAnimSequence_cl::GetSequenceLength() const
{
    if (pSkeletalAnim)
        return float(pSkeletalAnim->GetLength()) * 0.001f;
    if (pMuscleAnim)
        return float(pMuscleAnim->m_iLength) * 0.001f;
    return 0.0f;
}

// Interpolates between the starts of keyframe k and the next one. With starts at 0, 100 and 200 ms
// and a length of 300 ms, phase 2.5 has t0 = 0.2 and t1 = 0 raised to 0.3, which gives 0.25 s.
float QelModelAnimSequence_cl::GetTimeByPhase(float phase) const
{
    const int k = int(phase); // toward zero
    int start0 = 0, start1 = 0, timing = 0;
    if (!GetKeyframeTimes(k, true, start0, timing) || !GetKeyframeTimes(k + 1, true, start1, timing))
        return 0.0f;
    const float t0 = float(start0) * 0.001f;
    float t1 = float(start1) * 0.001f;
    const float length = GetSequenceLength();
    // After the last keyframe the next one is keyframe 0, whose start lies earlier, so it is moved
    // on by whole loops. Without the length test a zero length would never end the loop.
    if (length > 0.0f)
        while (t1 < t0)
            t1 += length;
    const float f = phase - float(k);
    return t1 * f + (1.0f - f) * t0;
}

// Counterpart of GetTimeByPhase. With starts at 0, 100 and 200 ms and a length of 300 ms, time
// 0.85 leaves t = 0.25, which falls in keyframe 2 between 0.2 and 0.3 and gives phase 2.5.
float QelModelAnimSequence_cl::GetPhaseByTime(float time) const
{
    const float length = GetSequenceLength();
    if (!(length > 0.0f))
        return 0.0f;
    const float t = std::fmod(time, length);
    // Negative times, exact multiples of the length and NaN all end at phase 0.
    if (!(t > 0.0f))
        return 0.0f;
    const int k =
        pSkeletalAnim ? GetSkeletalPhaseByTime(pSkeletalAnim, t) : GetMusclePhaseByTime(pMuscleAnim, t);
    if (k < 0)
        return 0.0f;
    int start0 = 0, start1 = 0, timing = 0;
    if (!GetKeyframeTimes(k, false, start0, timing))
        return 0.0f;
    const bool next = GetKeyframeTimes(k + 1, true, start1, timing);
    VASSERT_TEXT(next, "pFrame1");
    if (!next)
        return float(k);
    const float t0 = float(start0) * 0.001f;
    float t1 = float(start1) * 0.001f;
    // Ends because the length was found to be above zero at the top.
    while (t1 < t0)
        t1 += length;
    // One keyframe spans the whole loop: its phase holds no fraction.
    if (std::fabs(t0 - t1) <= 0.0001f)
        return float(k);
    VASSERT_TEXT(t >= t0 - 0.001f && t <= t1 + 0.001f,
                 "fTime>=fTimeLower-0.001f && fTime<=fTimeUpper+0.001f");
    return float(k) + (t - t0) / (t1 - t0);
}

// Without a skeletal animation, phases or a frame, both outputs stay untouched, so callers set
// them beforehand. Phases -1 and numOfPhases are allowed as one step beyond either end.
void QelModelAnimSequence_cl::GetPhaseOffsetDelta(int phase, QelVector_cl& offset,
                                                  QelVector_cl& rotation) const
{
    if (!pSkeletalAnim || numOfPhases < 1)
        return;
    const int k = phase >= numOfPhases ? numOfPhases - 1 : phase == -1 ? 0 : phase;
    const CoreAnimFrame* frame = pSkeletalAnim->GetFrame(k);
    if (!frame)
        return;
    offset = QelVector_cl(frame->m_fOffsetDelta[0], frame->m_fOffsetDelta[1], frame->m_fOffsetDelta[2]);
    rotation = QelVector_cl(0.0f, 0.0f, 0.0f);
    // An axis of -1 means that the keyframe has no rotation; the check also keeps the index within
    // the vector.
    if (frame->m_iRotationAxis >= 0 && frame->m_iRotationAxis <= 2)
        rotation[frame->m_iRotationAxis] = frame->m_fRotationDelta;
    const CoreAnimFrame* first = pSkeletalAnim->GetFrame(0);
    const CoreAnimFrame* second = pSkeletalAnim->GetFrame(1);
    if (numOfPhases < 2 || !first || !second)
        return;
    // The step between the first two keyframes extends the offsets past both ends. With x offsets
    // 0, 2, 4, phase 3 gives 4 + 2 = 6 and phase -1 gives 0 - 2 = -2. The rotation is not
    // extended.
    const QelVector_cl step(second->m_fOffsetDelta[0] - first->m_fOffsetDelta[0],
                            second->m_fOffsetDelta[1] - first->m_fOffsetDelta[1],
                            second->m_fOffsetDelta[2] - first->m_fOffsetDelta[2]);
    if (phase == numOfPhases)
        offset += step;
    else if (phase == -1)
        offset -= step;
}

// Takes the offset of the last keyframe as that of the whole sequence, with no summing over
// keyframes. The zeros set first are the result when there is none.
QelVector_cl QelModelAnimSequence_cl::GetSequenceOffsetDelta() const
{
    QelVector_cl offset(0.0f, 0.0f, 0.0f), rotation(0.0f, 0.0f, 0.0f);
    GetPhaseOffsetDelta(numOfPhases - 1, offset, rotation);
    return offset;
}

QelVector_cl QelModelAnimSequence_cl::GetSequenceRotationDelta() const
{
    QelVector_cl offset(0.0f, 0.0f, 0.0f), rotation(0.0f, 0.0f, 0.0f);
    GetPhaseOffsetDelta(numOfPhases - 1, offset, rotation);
    return rotation;
}

bool QelModelAnimSequence_cl::HasOffsetDelta() const
{
    return pSkeletalAnim && pSkeletalAnim->HasOffsetDeltas();
}

bool QelModelAnimSequence_cl::HasRotationDelta() const
{
    return pSkeletalAnim && pSkeletalAnim->HasRotationDeltas();
}

bool QelModelAnimSequence_cl::IsModifier() const
{
    return pSkeletalAnim && pSkeletalAnim->IsModifier();
}

// The flag is kept in the animation, not in this sequence, so it also applies to other sequences
// bound to the same animation.
void QelModelAnimSequence_cl::SetAffectsAllBones(bool affects)
{
    VASSERT_TEXT(pSkeletalAnim != nullptr, "pSkeletalAnim!=0");
    if (pSkeletalAnim)
        pSkeletalAnim->SetAffectsAllBones(affects);
}

bool QelModelAnimSequence_cl::GetAffectsAllBones() const
{
    VASSERT_TEXT(pSkeletalAnim != nullptr, "pSkeletalAnim!=0");
    return pSkeletalAnim && pSkeletalAnim->GetAffectsAllBones();
}

// ---------------------------------------------------------------------------------------------------
// Archive form

void QelModelAnimSequence_cl::Serialize(VArchive& archive)
{
    // Saving and loading below must keep the same field order, with the base class part first.
    VTypedObject::Serialize(archive);
    if (archive.IsSaving())
    {
        archive << static_cast<const VTypedObject*>(m_pOwner);
        archive << numOfPhases << m_iID << m_iDefaultFlags << m_fDefaultPeriod << m_fDefaultBlendTime
                << int(m_eType);
        // A sequence not bound to an animation (NewSequence) has an empty name.
        const char* name = GetSequenceName();
        archive << (name ? name : "");
        // Only phases with an event are stored, as pairs of phase and id closed by -1. Events 7 at
        // phase 2 and 9 at phase 5 become 2, 7, 5, 9, -1.
        for (int i = 0; i < numOfPhases && m_pFrameEvent; ++i)
            if (m_pFrameEvent[i] != 0)
                archive << i << int(m_pFrameEvent[i]);
        archive << int(-1);
        archive << m_iNumTimeEvents;
        for (int i = 0; i < m_iNumTimeEvents; ++i)
            archive << m_TimeEventTimes.Get(unsigned(i)) << int(m_TimeEventIDs.Get(unsigned(i)));
        return;
    }

    // The owner has to be read before the name, because BindByName looks the animation up in the
    // owner's model.
    archive >> m_pOwner;
    int type = QEL_MODELANIM_MUSCLE;
    archive >> numOfPhases >> m_iID >> m_iDefaultFlags >> m_fDefaultPeriod >> m_fDefaultBlendTime >> type;
    // Any stored value other than the skeletal one becomes muscle, so m_eType stays a valid
    // enumerator.
    m_eType = type == QEL_MODELANIM_SKELETAL ? QEL_MODELANIM_SKELETAL : QEL_MODELANIM_MUSCLE;
    char* name = nullptr;
    archive >> name;
    // An owner without core model (its file could not be read) binds nothing.
    VASSERT_TEXT(pSkeletalAnim == nullptr && pMuscleAnim == nullptr, "pSkeletalAnim==0 && pMuscleAnim==0");
    if (name && *name)
        BindByName(name);
    // The archive allocates the string; after binding it is no longer needed.
    KGLFree(name);
    // The phases of the animation found; no more (the event array is sized by them).
    const int keyframes = GetKeyframeCount();
    // Must come before the events, since AddEvent sizes its array and checks its range by
    // numOfPhases. If 12 phases were saved and the animation now has 10, 10 remain; an unbound
    // sequence gets 0.
    if (numOfPhases < 0 || numOfPhases > keyframes)
        numOfPhases = keyframes;

    // Phase events up to a negative phase (or the archive's end).
    for (;;)
    {
        // Preset to the end mark, so the loop also stops if the read leaves the variable
        // unchanged.
        int phase = -1;
        archive >> phase;
        if (phase < 0 || archive.HasFailed())
            break;
        int id = 0;
        // The id is read even if AddEvent then refuses it; otherwise it would be taken for the
        // next phase.
        archive >> id;
        // AddEvent refuses id 0 and phases beyond the sequence's (a damaged archive).
        AddEvent(id, phase);
    }

    // Older archives hold nothing more for this object, and reading on would consume the data of
    // whatever follows.
    if (archive.GetLoadingVersion() < ARCHIVE_VERSION_TIME_EVENTS)
        return;
    int count = 0;
    archive >> count;
    m_iNumTimeEvents = 0;
    // Fills the arrays directly in stored order instead of sorting through AddTimeEvent, relying
    // on the order in which they were saved.
    for (int i = 0; i < count && !archive.HasFailed(); ++i)
    {
        float time = 0.0f;
        int id = 0;
        archive >> time >> id;
        if (archive.HasFailed())
            break;
        m_TimeEventTimes[unsigned(i)] = time;
        m_TimeEventIDs[unsigned(i)] = id;
        // Raised only after time and id have both arrived, so a read that fails midway leaves just
        // the complete events counted.
        m_iNumTimeEvents = i + 1;
    }
}

// The type record tells ReadObject which class is expected, and the static_cast relies on that.
VArchive& operator>>(VArchive& archive, QelModelAnimSequence_cl*& sequence)
{
    sequence = static_cast<QelModelAnimSequence_cl*>(
        archive.ReadObject(&QelModelAnimSequence_cl::classQelModelAnimSequence_cl));
    return archive;
}
