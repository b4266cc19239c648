// QelModelAnimSequence_cl: the application's handle on one animation of a model, either a skeletal
// animation of a set attached to the model or a vertex (muscle) animation stored in it. It belongs
// to one model interface, carries an application id, the playback defaults that animation
// components use when a start call leaves them open, an optional event id per phase and a list of
// time events sorted by time. Phases are keyframe indices; a fractional phase lies between two
// keyframes. Times are seconds; the animations hold whole milliseconds.
#pragma once

#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>

#include <cstdint>

class QelModelInterface_cl;
struct CoreAnimSequence;
struct MuscleAnim;

enum QelModelAnimType_e
{
    QEL_MODELANIM_MUSCLE = 1,
    QEL_MODELANIM_SKELETAL = 2
};

class QelModelAnimSequence_cl : public QelTypedEngineObject_cl
{
public:
    // Unbound, for the archive: no owner, muscle type, everything 0.
    QelModelAnimSequence_cl() = default;
    // Unbound; the spare value is accepted and not used.
    QelModelAnimSequence_cl(QelModelInterface_cl* owner, QelModelAnimType_e type, int id, float period,
                            int flags, float blendTime, float spare);
    ~QelModelAnimSequence_cl() override;
    QelModelAnimSequence_cl(const QelModelAnimSequence_cl&) = delete;
    QelModelAnimSequence_cl& operator=(const QelModelAnimSequence_cl&) = delete;

    VType* GetTypeId() const override { return &classQelModelAnimSequence_cl; }
    // The owner as an object reference, the values, the animation name, the phase events up to the
    // end mark -1 and the time events (read from archive version 9 on).
    void Serialize(VArchive& archive) override;

    // Binds the owner's core animation of that name (skeletal for the skeletal type, else muscle;
    // case ignored); true when it has at least one phase.
    bool RegisterAvailablePhases(const char* name);

    // The bound animation's name, null when unbound.
    const char* GetSequenceName() const;
    int GetNumOfPhases() const { return numOfPhases; }
    int GetID() const { return m_iID; }
    QelModelAnimType_e GetType() const { return m_eType; }
    QelModelInterface_cl* GetOwner() const { return m_pOwner; }
    void SetOwner(QelModelInterface_cl* owner) { m_pOwner = owner; }
    CoreAnimSequence* GetSkeletalAnim() const { return pSkeletalAnim; }
    MuscleAnim* GetMuscleAnim() const { return pMuscleAnim; }
    int GetDefaultFlags() const { return m_iDefaultFlags; }
    float GetDefaultPeriod() const { return m_fDefaultPeriod; }
    float GetDefaultBlendTime() const { return m_fDefaultBlendTime; }
    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }

    // Phase events: one id per phase, 0 for none. Phase -1 means the last phase.
    bool AddEvent(int id, int phase);
    // The id at the phase taken modulo the phase count (0 without events).
    int GetPhaseEvent(int phase) const;
    bool RemoveEventByPhaseNum(int phase);
    // Clears every phase with that id; true when one was cleared.
    bool RemoveEventByKey(int id);

    // Time events, ascending by time; an event goes in front of those at the same time. False for
    // a negative time.
    bool AddTimeEvent(int id, float time);
    // Removes the events whose id lies in first..last; their number.
    int RemoveTimeEvent(int firstId, int lastId);
    // The time of the first event with that id, -1 when none.
    float GetEventTime(int id) const;
    int GetNumTimeEvents() const { return m_iNumTimeEvents; }
    int GetTimeEventID(int i) const { return m_TimeEventIDs.Get(unsigned(i)); }
    float GetTimeEventTime(int i) const { return m_TimeEventTimes.Get(unsigned(i)); }

    // How long the phase lasts: the keyframe's timing, 1000 ms outside the phases.
    int GetPhaseTimingMS(int phase) const;
    float GetPhaseTiming(int phase) const { return float(GetPhaseTimingMS(phase)) * 0.001f; }
    // The bound animation's length in seconds, 0 when unbound.
    float GetSequenceLength() const;
    // The time of a (fractional) phase, across the loop's end for the last phase.
    float GetTimeByPhase(float phase) const;
    // The (fractional) phase shown at a time; 0 for times at or below 0 modulo the length.
    float GetPhaseByTime(float time) const;
    // The root motion stored in a skeletal keyframe; phase one past the end and phase -1 add the step
    // across the loop. A muscle sequence leaves both untouched.
    void GetPhaseOffsetDelta(int phase, QelVector_cl& offset, QelVector_cl& rotation) const;
    QelVector_cl GetSequenceOffsetDelta() const;
    QelVector_cl GetSequenceRotationDelta() const;
    bool HasOffsetDelta() const;
    bool HasRotationDelta() const;
    bool IsModifier() const;
    // Only for a skeletal sequence (asserted).
    void SetAffectsAllBones(bool affects);
    bool GetAffectsAllBones() const;
    int AddPause(float, int) { return 0; }

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelModelAnimSequence_cl; }
    static VType classQelModelAnimSequence_cl;

private:
    // Keyframe k's time stamp and timing in ms (false when there is none); wrapped: k modulo count.
    bool GetKeyframeTimes(int k, bool wrap, int& start, int& timing) const;
    int GetKeyframeCount() const;
    void BindByName(const char* name);

    CoreAnimSequence* pSkeletalAnim = nullptr;
    MuscleAnim* pMuscleAnim = nullptr;
    QelModelInterface_cl* m_pOwner = nullptr;
    int32_t numOfPhases = 0;
    int32_t m_iID = 0;
    int32_t m_iDefaultFlags = 0;
    float m_fDefaultPeriod = 0.0f;
    float m_fDefaultBlendTime = 0.0f;
    QelModelAnimType_e m_eType = QEL_MODELANIM_MUSCLE;
    void* m_pUserData = nullptr;
    int32_t* m_pFrameEvent = nullptr;
    int32_t m_iNumTimeEvents = 0;
    DynArray_cl<int32_t> m_TimeEventIDs{0, 0};
    DynArray_cl<float> m_TimeEventTimes{0, 0.0f};
};

VArchive& operator>>(VArchive& archive, QelModelAnimSequence_cl*& sequence);
