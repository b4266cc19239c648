// QelAnimation_cl: one animation component of an entity, skeletal (type 2) or vertex-delta (muscle,
// type 1), with two playback units (QelAnimationUnit_cl): a newly started sequence cross-fades from
// the one playing before, or in unit mode two sequences play side by side with their own weights.
// Once per frame the entity steps its components; each advances its units through the phases of
// their sequences, posts phase and time events to the entity as message 0x10000, gathers root
// motion and writes this frame's animations, keyframes and weights into the entity's animation
// status record.
#pragma once

#include <engine/qelapimatrix.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelModelAnimSequence_cl;
class VArchive;

// Start flags of the units (a negative flags argument takes the sequence's default flags).
constexpr int QEL_ANIM_LOOP = 0x1;
constexpr int QEL_ANIM_PINGPONG = 0x2;
constexpr int QEL_ANIM_CONTINUE_PHASE = 0x80;
constexpr int QEL_ANIM_BLEND = 0x100;
constexpr int QEL_ANIM_REVERSE = 0x200;
constexpr int QEL_ANIM_START_HALTED = 0x400;
constexpr int QEL_ANIM_STOP_AT_END = 0x800;
constexpr int QEL_ANIM_PERIOD_IS_DURATION = 0x1000;
constexpr int QEL_ANIM_OFFSET_DELTA = 0x2000;
constexpr int QEL_ANIM_ROTATION_DELTA = 0x4000;
constexpr int QEL_ANIM_LOCAL_DELTA = 0x8000;

// The message of phase and time events: the event id and the sequence as parameters.
constexpr int QEL_MSG_ANIMATION_EVENT = 0x10000;

class QelAnimationUnit_cl
{
public:
    QelAnimationUnit_cl();

    void Init(int type, QelBaseEntity_cl* entity);
    // The sequence of that id in the entity's model; false (nothing changed but the start rotation)
    // without one or for a sequence of no phases.
    bool Start(int sequenceId, int flags, float period, float blendTime);
    bool StartSynchronized(int sequenceId, int sourceType, int sourceComponent);
    void Stop();
    // One frame: advances an active, running unit.
    void Step(float time);
    void Advance(float time);
    bool AnimatePhase(float& time);
    int GetNextPhase(int phase);
    float GetCurrentPhaseTiming() const;
    // The phase as a fraction (-1.0 with a warning without sequence), and setting it.
    float GetPhase() const;
    bool SetPhase(float phase);
    void HandleSyncAnim();
    // What the unit shows this frame; false for an inactive unit. Hands over the gathered deltas.
    bool GetBlendInfo(int& phaseA, int& phaseB, float& weightA, float& weightB,
                      QelModelAnimSequence_cl*& sequenceA, QelModelAnimSequence_cl*& sequenceB,
                      QelVector_cl& offset, QelVector_cl& rotation, int& hasDelta);
    void ComputeMotionDelta(int startPhase, float startFraction, int endPhase, float endFraction, int laps,
                            QelVector_cl& offset, QelVector_cl& rotation) const;
    void FireTimeEvents(int startPhase, float startFraction, int endPhase, float endFraction, int laps) const;
    void FirePhaseEvent(int phase) const;
    void MarkEntityChanged() const;
    void Serialize(VArchive& archive);

    bool Exists() const { return m_iActive != 0; }
    bool IsFinished() const { return (m_iState & 1) != 0; }
    QelModelAnimSequence_cl* GetSequence() const { return m_pSequence; }

    int m_iType = 0;
    int m_iFlags = 0;
    uint32_t m_iState = 0;
    int m_iActive = 0;
    int m_iHalted = 0;
    int m_iSequenceId = 0;
    float m_fPeriod = 0.0f;
    float m_fBlendTime = 0.0f;
    float m_fPhaseRemainder = 0.0f;
    int m_iCurrentPhase = 0;
    int m_iNextPhase = 0;
    float m_fPause = 0.0f;
    QelBaseEntity_cl* m_pEntity = nullptr;
    QelModelAnimSequence_cl* m_pSequence = nullptr;
    QelModelAnimSequence_cl* m_pTransitionSequence = nullptr;
    int m_iReverse = 0;
    int m_iSynchronized = 0;
    int m_iSourceType = 0;
    int m_iSourceComponent = 0;
    int m_iSourceUnit = 0;
    QelVector_cl m_vOffsetDelta;
    QelVector_cl m_vRotationDelta;
    float m_fWeighting = 0.0f;
    int m_iHasRotationDelta = 0;
    QelMatrix3x3_cl m_mStartRotation;
    QelModelAnimSequence_cl* m_pTransitionArchived = nullptr;
};

class QelAnimation_cl : public QelTypedEngineObject_cl
{
public:
    static constexpr int TYPE_MUSCLE = 1;
    static constexpr int TYPE_SKELETAL = 2;

    QelAnimation_cl();
    ~QelAnimation_cl() override = default;

    VType* GetTypeId() const override { return &classQelAnimation_cl; }
    void Serialize(VArchive& archive) override;

    void InitMuscle(QelBaseEntity_cl* entity);
    void InitSkeletal(QelBaseEntity_cl* entity);
    int GetType() const { return m_iType; }
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }
    // A unit plays (or fades out).
    bool IsPlaying() const { return m_iCurrentUnit >= 0 || m_iBlendTargetUnit >= 0; }

    // Starting; each true on success (a failed start leaves the component as it was).
    bool Start(int sequenceId, int flags = -1, float period = -1.0f, float blendTime = -1.0f,
               float spare = 0.0f);
    bool StartInUnit(int firstUnit, float unitWeighting, int sequenceId, int flags = -1, float period = -1.0f,
                     float spare = 0.0f);
    bool StartSynchronizedWithSkeletal(int sequenceId, int component);
    bool StartSynchronizedWithMuscle(int sequenceId, int component);
    bool Stop();
    bool Halt();
    bool Continue();
    bool ChangeSequencePeriod(float period);

    // The queries and settings select the current unit (true) or the blend-target unit (false).
    int GetCurrentSequenceID(bool current = true) const;
    QelModelAnimSequence_cl* GetSequence(bool current = true) const;
    float GetCurrentPhase(bool current = true) const;
    bool SetCurrentPhase(float phase, bool current = true);
    bool SetCurrentTime(float time, bool current = true);
    float GetCurTime(bool current = true) const;
    void SetUnitWeighting(float weight, bool current = true);
    float GetUnitWeighting(bool current = true) const;
    bool IsHalted(bool current = true) const;
    bool IsFinished(bool current = true) const;
    void Step(float time, bool current = true);
    float GetBlendTransitionWeighting() const { return m_fBlendTransitionWeight; }
    void SetBlendTransitionWeighting(float weight);
    float GetWeighting() const { return m_fWeighting; }
    void SetWeighting(float weight);
    void SetProcessZeroWeighting(bool on) { m_bProcessZeroWeighting = on ? 1 : 0; }
    void SetInterpolationMethod(int method);
    int GetInterpolationMethod() const { return m_iInterpolationMethod; }

    // The frame's entry (steps the units, then Handle) and its body.
    void Update(float time);
    void Handle(float time);

    // The units (0 and 1), for the entity and synchronized units.
    QelAnimationUnit_cl& GetUnit(int i) { return m_Units[i & 1]; }
    int GetCurrentUnitIndex() const { return m_iCurrentUnit; }

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelAnimation_cl; }
    static VType classQelAnimation_cl;

private:
    QelAnimationUnit_cl* Unit(bool current);
    const QelAnimationUnit_cl* Unit(bool current) const;
    bool ModifierCheck(int sequenceId, int unit, int flags) const;

    int m_iType = 0;
    int m_iCurrentUnit = -1;
    int m_iBlendTargetUnit = -1;
    float m_fBlendTransitionWeight = 0.0f;
    QelBaseEntity_cl* m_pEntity = nullptr;
    QelAnimationUnit_cl m_Units[2];
    float m_fReserved[2] = {0.0f, 0.0f};
    int m_iUnitMode = 0;
    uint8_t m_iInterpolationMethod = 2;
    float m_fWeighting = 0.0f;
    uint8_t m_bProcessZeroWeighting = 1;
};

VArchive& operator>>(VArchive& archive, QelAnimation_cl*& animation);
VArchive& operator<<(VArchive& archive, QelAnimationUnit_cl& unit);
VArchive& operator>>(VArchive& archive, QelAnimationUnit_cl& unit);
VArchive& operator<<(VArchive& archive, QelAnimationUnit_cl* unit);
VArchive& operator>>(VArchive& archive, QelAnimationUnit_cl* unit);
