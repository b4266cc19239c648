// Serves world primitives, particle groups, screen masks and entity models, and the frame's texture
// animation step: the playback of animated textures.
#include <engine/qelapitextureanim.hpp>

#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

#include <cmath>

namespace
{
bool IsPingPongOrder(int type)
{
    return type == ANIMTYPE_PINGPONG || type == ANIMTYPE_TRIGGERED_PINGPONG || type == ANIMTYPE_STEP_PINGPONG;
}

// The phase brought below the period; a period of 0 (a single frame) leaves 0.
float Wrap(float phase, float period)
{
    // fmod keeps the sign: with a period of 4, a phase of 5.5 gives 1.5 and -0.5 stays -0.5.
    return period > 0.0f ? std::fmod(phase, period) : 0.0f;
}

// A frame number from a phase: truncated toward zero, within the 16-bit range (not a number: 0).
int16_t ToFrame(float phase)
{
    // Written as a negation so that a NaN, which is not greater than anything, is caught here too.
    // The limits are needed because converting an out-of-range float to int16_t is undefined.
    if (!(phase > -32768.0f))
        return phase < 0.0f ? int16_t(-32768) : int16_t(0);
    return phase < 32767.0f ? int16_t(phase) : int16_t(32767);
}

// The game's random source: 0 to 1 inclusive.
float RandomUnit()
{
    return float(KGLRand()) * (1.0f / 32767.0f);
}

// Types 1, 2 and 8 run only with trigger status 1: a higher status keeps its lowest bit.
void KeepLowestBit(uint8_t& status)
{
    if (status > 1)
        status = uint8_t(status & 1);
}

// A count-down that stays at 0 (a restarting step runs while the status is already 0).
void CountDown(uint8_t& status)
{
    if (status > 0)
        --status;
}
} // namespace

QelTextureAnimInstance_cl::QelTextureAnimInstance_cl(VTextureObject* firstFrame) : m_spFirstFrame(firstFrame)
{
    // Enters the instance in the table that HandleAllTextureAnimations walks. The destructor takes
    // it out again, so the walk does not meet a destroyed instance.
    ElementManagerAdd();
}

QelTextureAnimInstance_cl::~QelTextureAnimInstance_cl()
{
    ElementManagerRemove();
}

QelTextureAnimInstance_cl* QelTextureAnimInstance_cl::CreateTextureAnimInstance(VTextureObject* texture)
{
    return g_TextureManager.CreateTextureAnimInstance(texture);
}

// Makes textures[0] the head of an animation: the other textures go into a new record attached to
// it, and the returned instance plays that record. Timing, type and frames are read from the
// texture's record, so instances of the same texture share them.
QelTextureAnimInstance_cl* QelTextureAnimInstance_cl::CreateNewTextureAnim(VTextureObject** textures,
                                                                           int count, AnimType_e type,
                                                                           float timing, int flags)
{
    if (!textures || count < 1 || !textures[0])
        return nullptr;
    auto* info = new TextureAnimInfo_t();
    info->AllocFrames(count);
    info->m_eFill = TEXANIM_FILL_IMAGE;
    // A further frame that is texture 0 itself stays empty (its slot would hold the record's own
    // texture): the passes show texture 0 for an empty frame anyway.
    for (int i = 1; i < count; ++i)
        info->SetFrameSlot(i - 1, textures[i] != textures[0] ? textures[i] : nullptr);
    // The caller gives the time per frame and the record keeps the rate: 0.1 becomes 10. Zero or
    // less gives a rate of 0, which GetAnimationTiming reports as 0 again.
    info->m_fFrameRate = timing > 0.0f ? 1.0f / timing : 0.0f;
    info->m_eType = type;
    info->m_bMorphing = (flags & QEL_TEXANIM_MORPHING) != 0;
    info->m_iStartStatus = (flags & QEL_TEXANIM_START_STOPPED) ? 0 : 1;
    g_TextureManager.SetTextureAnimInfo(textures[0], info);
    return CreateTextureAnimInstance(textures[0]);
}

// The getters read through this. If it returns null they fall back to ANIMTYPE_NONE, 0, false or a
// null frame.
const TextureAnimInfo_t* QelTextureAnimInstance_cl::Record() const
{
    const VTextureObject* first = m_spFirstFrame.Get();
    VASSERT_TEXT(first && first->m_pAnimInfo, "m_pFirstFrame && m_pFirstFrame->m_pAnimInfo");
    return first ? first->m_pAnimInfo : nullptr;
}

AnimType_e QelTextureAnimInstance_cl::GetAnimationType() const
{
    const TextureAnimInfo_t* info = Record();
    return info ? AnimType_e(info->m_eType) : ANIMTYPE_NONE;
}

float QelTextureAnimInstance_cl::GetAnimationTiming() const
{
    const TextureAnimInfo_t* info = Record();
    return info && info->m_fFrameRate != 0.0f ? 1.0f / info->m_fFrameRate : 0.0f;
}

bool QelTextureAnimInstance_cl::GetUseMorphing() const
{
    const TextureAnimInfo_t* info = Record();
    return info && info->m_bMorphing;
}

int QelTextureAnimInstance_cl::GetNumberOfFrames() const
{
    const TextureAnimInfo_t* info = Record();
    return info ? info->GetFrameCount() : 0;
}

int QelTextureAnimInstance_cl::GetStartTriggerStatus() const
{
    const TextureAnimInfo_t* info = Record();
    return info ? info->m_iStartStatus : 0;
}

VTextureObject* QelTextureAnimInstance_cl::GetFrameByIndex(int frame) const
{
    return Record() ? m_spFirstFrame->GetTextureAnimFrame(frame) : nullptr;
}

VTextureObject* QelTextureAnimInstance_cl::GetCurrentFrame() const
{
    return GetFrameByIndex(m_iCurrentFrame);
}

VTextureObject* QelTextureAnimInstance_cl::GetNextFrame() const
{
    return GetFrameByIndex(m_iNextFrame);
}

// m_bFrameChanged is set after Update, because Update clears it when the frame number stays the
// same, and a reset has to count as a change.
void QelTextureAnimInstance_cl::Reset()
{
    m_fPhase = 0.0f;
    m_iTriggerStatus = uint8_t(GetStartTriggerStatus());
    Update(0.0f, true);
    m_bFrameChanged = 1;
}

// Update runs at once with no time added, and as a restart, so the new phase takes effect even
// while the trigger status is 0.
void QelTextureAnimInstance_cl::SetAnimPhase(float phase)
{
    m_fPhase = phase;
    Update(0.0f, true);
}

void QelTextureAnimInstance_cl::IncAnimPhase(float time)
{
    Update(time, false);
}

void QelTextureAnimInstance_cl::Update(float time, bool restart)
{
    const TextureAnimInfo_t* info = Record();
    if (!info || info->GetFrameCount() < 1)
        return;
    const int frames = info->GetFrameCount();
    const int last = frames - 1;
    const float count = float(frames);
    const float pingPong = float(2 * last);

    // run is taken before the status is reduced below. With a status of 3 in a plain loop,
    // KeepLowestBit stores 1 but run is still 3, so this update returns and playback starts with
    // the next one.
    const int run = restart ? 1 : m_iTriggerStatus;
    // A status above 64 is scaled down to between 4 and 15: 128 becomes 8.
    if (m_iTriggerStatus > 64)
        m_iTriggerStatus = uint8_t(m_iTriggerStatus >> 4);

    // Brings the frame into range for the speed lookup without changing m_iCurrentFrame. With 4
    // frames, -1 becomes 3 and 5 becomes 1.
    int shown = m_iCurrentFrame;
    while (shown < 0)
        shown += frames;
    if (shown >= frames)
        shown %= frames;
    const float speed = info->GetFrameSpeed(shown);
    int before = m_iCurrentFrame;
    const int type = info->m_eType;
    auto advance = [&]() { m_fPhase += time * speed; };

    switch (type)
    {
    case ANIMTYPE_LOOP:
    case ANIMTYPE_PINGPONG:
        KeepLowestBit(m_iTriggerStatus);
        if (run != 1)
            return;
        advance();
        if (type == ANIMTYPE_LOOP && m_fPhase >= count)
            m_fPhase = Wrap(m_fPhase, count);
        else if (type == ANIMTYPE_PINGPONG && m_fPhase >= pingPong)
            m_fPhase = Wrap(m_fPhase, pingPong);
        break;
    case ANIMTYPE_TRIGGERED_LOOP:
    case ANIMTYPE_TRIGGERED_PINGPONG:
    {
        if (run < 1)
            return;
        advance();
        const float end = type == ANIMTYPE_TRIGGERED_LOOP ? count : pingPong;
        // The surplus phase is dropped here, unlike in the plain loop, and one trigger is used up
        // for the pass: a status of 3 plays three passes.
        if (m_fPhase >= end)
        {
            m_fPhase = 0.0f;
            CountDown(m_iTriggerStatus);
        }
        break;
    }
    case ANIMTYPE_STEP_LOOP:
    case ANIMTYPE_STEP_PINGPONG:
    {
        if (run < 1)
            return;
        advance();
        const float end = type == ANIMTYPE_STEP_LOOP ? count : pingPong;
        // The status is not touched here; for the step types it is counted down at the end, with
        // each frame change.
        if (m_fPhase >= end)
            m_fPhase = Wrap(m_fPhase, end);
        break;
    }
    case ANIMTYPE_ONCE:
        if (run < 1)
            return;
        advance();
        if (m_fPhase >= float(last))
        {
            m_fPhase = float(last);
            // No frame has the number -1, so the end always counts as a frame change, and the
            // count-down at the bottom runs even if the last frame was already showing.
            before = -1;
        }
        break;
    case ANIMTYPE_RANDOM:
    case ANIMTYPE_TRIGGERED_RANDOM:
        if (type == ANIMTYPE_RANDOM)
        {
            KeepLowestBit(m_iTriggerStatus);
            if (run != 1)
                return;
        }
        else if (run < 1)
            return;
        advance();
        if (m_fPhase >= 1.0f)
        {
            if (type == ANIMTYPE_TRIGGERED_RANDOM)
                CountDown(m_iTriggerStatus);
            // There is one draw per update, however far the phase ran: 2.75 becomes 0.75. The
            // frame drawn earlier as the next one now becomes current, so a blend towards it goes
            // on without a jump.
            m_fPhase = Wrap(m_fPhase, 1.0f);
            m_iCurrentFrame = m_iNextFrame;
            // A single frame has no other to draw; a draw of 1.0 x count is the last frame. The
            // search gives up after a number of equal draws and takes the frame after the current.
            int next = 0;
            if (frames > 1)
            {
                int tries = 0;
                do
                {
                    next = int(RandomUnit() * count);
                    if (next > last)
                        next = last;
                } while (next == m_iCurrentFrame && ++tries < 64);
                if (next == m_iCurrentFrame)
                    next = (next + 1) % frames;
            }
            m_iNextFrame = int16_t(next);
        }
        break;
    case ANIMTYPE_MANUAL: break;
    default: return;
    }

    if (type != ANIMTYPE_RANDOM && type != ANIMTYPE_TRIGGERED_RANDOM)
    {
        float current = m_fPhase;
        float next = current + 1.0f;
        if (IsPingPongOrder(type))
        {
            // The way back mirrors the phase. With 4 frames last is 3 and the period is 6: a phase
            // of 4.5 gives 7 - 4.5 = 2.5, frame 2, and its next, 5.5, gives 1.5, frame 1.
            if (current > float(last))
                current = std::fabs(float(2 * last + 1) - current);
            if (next > float(last))
                next = std::fabs(float(2 * last + 1) - next);
        }
        else if (next >= count)
            next -= count;
        m_iCurrentFrame = ToFrame(current);
        m_iNextFrame = ToFrame(next);
    }
    const float fraction = Wrap(m_fPhase, 1.0f);
    // The weight towards the next frame, 0 to 255: a phase of 2.5 gives 127. A negative fraction
    // gives 0.
    m_iFrameWeighting = fraction > 0.0f ? uint8_t(int(fraction * 255.99f)) : 0;
    m_bFrameChanged = m_iCurrentFrame != before ? 1 : 0;
    // For these types the trigger status counts frame changes, not whole passes.
    if (m_bFrameChanged &&
        (type == ANIMTYPE_STEP_LOOP || type == ANIMTYPE_STEP_PINGPONG || type == ANIMTYPE_ONCE))
        CountDown(m_iTriggerStatus);
}

void HandleAllTextureAnimations(float frameTime)
{
    // The size is read once before the loop, and table entries without an instance are skipped.
    const unsigned int count = QelTextureAnimInstance_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
        if (QelTextureAnimInstance_cl* instance = QelTextureAnimInstance_cl::elementTable.Get(i))
            instance->Update(frameTime, false);
}
