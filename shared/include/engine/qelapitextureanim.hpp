// QelTextureAnimInstance_cl: the playback of an animated texture for one user (a world primitive,
// a particle group, a screen mask, an entity's model). The texture's first frame carries the
// animation record (frame count, type, frame rate, start trigger status, further frames); the
// instance keeps the phase (in frames), the current and next frame, the blend weight between them
// and the trigger status. Every listed instance advances once per frame by the frame time.
// Instances are reference counted and listed in their element table from construction to
// destruction.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/vrefcounter.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelTextureAnimInstance_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelTextureAnimInstance_cl*> QelElementManager_cl<QelTextureAnimInstance_cl*>::elementTable;

// CreateNewTextureAnim flags.
constexpr int QEL_TEXANIM_MORPHING = 0x1;      // blend between the current and the next frame
constexpr int QEL_TEXANIM_START_STOPPED = 0x2; // start trigger status 0 (else 1)

class QelTextureAnimInstance_cl : public VRefCounter, public QelElementManager_cl<QelTextureAnimInstance_cl*>
{
public:
    // An instance of the animated texture (phase 0, frames 0, trigger status 0); every operation
    // below asserts that the texture has its animation record.
    explicit QelTextureAnimInstance_cl(VTextureObject* firstFrame);
    ~QelTextureAnimInstance_cl() override;

    // A new instance of the texture with the record's start trigger status; null for a texture that
    // is not animated.
    static QelTextureAnimInstance_cl* CreateTextureAnimInstance(VTextureObject* texture);
    // A new animation of `count` textures: texture 0 gets a new record with the others as its
    // further frames (a record it had is replaced), frame rate 1 / timing (0 for a timing of 0 or
    // less), the type, the flags above. Null for a null array or a count below 1.
    static QelTextureAnimInstance_cl* CreateNewTextureAnim(VTextureObject** textures, int count,
                                                           AnimType_e type, float timing, int flags);

    // The record.
    AnimType_e GetAnimationType() const;
    // Seconds per frame: 1 / the frame rate.
    float GetAnimationTiming() const;
    bool GetUseMorphing() const;
    int GetNumberOfFrames() const;
    int GetStartTriggerStatus() const;
    // The texture of a frame (null outside the record), of the current and of the next frame.
    VTextureObject* GetFrameByIndex(int frame) const;
    VTextureObject* GetCurrentFrame() const;
    VTextureObject* GetNextFrame() const;
    VTextureObject* GetFirstFrame() const { return m_spFirstFrame.Get(); }

    // The playback.
    float GetCurrentPhase() const { return m_fPhase; }
    int GetCurrentFrameNumber() const { return m_iCurrentFrame; }
    int GetNextFrameNumber() const { return m_iNextFrame; }
    // The blend weight towards the next frame: 0..255, and the same over 255.
    int GetFrameWeighting255() const { return m_iFrameWeighting; }
    float GetFrameWeighting() const { return float(m_iFrameWeighting) * 0.003921569f; }
    // The current frame differs from the one before the last step.
    bool GetFrameChanged() const { return m_bFrameChanged != 0; }
    // Whether the trigger status is above 0; setting it starts the triggered types (each of their
    // cycles, frame changes or random draws counts it down).
    bool GetTriggerStatus() const { return m_iTriggerStatus > 0; }
    void SetTriggerStatus(uint8_t status) { m_iTriggerStatus = status; }

    // Phase 0 and the start trigger status, then a restarting step of time 0.
    void Reset();
    // The phase as given (in frames), then a restarting step of time 0.
    void SetAnimPhase(float phase);
    // One step of `time` seconds.
    void IncAnimPhase(float time);
    // One step: the phase advances by time x the current frame's speed as the type says; a
    // restarting step runs whatever the trigger status.
    void Update(float time, bool restart);

private:
    const TextureAnimInfo_t* Record() const;

    VSmartPtr<VTextureObject> m_spFirstFrame;
    float m_fPhase = 0.0f;
    int16_t m_iCurrentFrame = 0;
    int16_t m_iNextFrame = 0;
    uint8_t m_iTriggerStatus = 0;
    uint8_t m_bFrameChanged = 0;
    uint8_t m_iFrameWeighting = 0;
};
