// Serves model and skeletal animation loading and the animation sequences: the vertex (muscle)
// animation records with the reader's temporary buffers, the skeletal animation record with its
// binding to a model's bones, and the search of an animation's frame by time.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcorestrings.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <cctype>
#include <cstring>

namespace
{
// Start times from the durations; sums are taken wide and held at the 32-bit limit, so durations
// from a file can never overflow.
template <class Frame>
int32_t ComputeFrameStartTimes(Frame* frames, int count)
{
    int64_t time = 0;
    for (int i = 0; i < count; ++i)
    {
        // A frame starts where the durations before it end: durations of 100, 50 and 200 give
        // starts of 0, 100 and 150, and the returned length is 350.
        frames[i].m_iStartTime = int32_t(time);
        time += frames[i].m_iDuration;
        if (time > INT32_MAX)
            time = INT32_MAX;
        else if (time < INT32_MIN)
            time = INT32_MIN;
    }
    return int32_t(time);
}

// Wraps the time into the animation and finds its frame by halving the range. The start times must
// already be computed and must not decrease. Without frames or with a length below 1 the result is
// -1.
template <class Frame>
int PhaseByTime(const Frame* frames, int count, int32_t length, float seconds)
{
    if (length < 1 || count < 1 || !frames)
        return -1;
    // The extra tenth of a millisecond makes up for float rounding: 0.35f is slightly less than
    // 0.35 and would be cut to 349 instead of 350.
    const double ms = double(seconds) * 1000.0 + 0.1;
    // Truncation toward zero; times beyond the 64-bit range are held at it.
    int64_t t = ms >= 9.2e18 ? INT64_MAX : ms <= -9.2e18 ? INT64_MIN : int64_t(ms);
    // The divisor is one more than the length, so the exact end time still belongs to the last
    // frame: with a length of 350, 350 stays 350 and 351 becomes 0. A negative time keeps its sign
    // and ends up at frame 0.
    t %= int64_t(length) + 1;
    int lo = 0, hi = count - 1;
    // With starts of 0, 100 and 150 and a time of 120, the middle frame 1 starts early enough and
    // becomes lo, which leaves 1 and 2. Frame 2 starts too late, so the answer is 1.
    while (lo < hi - 1)
    {
        const int mid = (lo + hi) / 2;
        if (frames[mid].m_iStartTime > t)
            hi = mid;
        else
            lo = mid;
    }
    return frames[hi].m_iStartTime > t ? lo : hi;
}

// The temporary buffers of the model reader.
struct TempMuscleBuffers_t
{
    MuscleFrame* pFrames = nullptr; // "g_pTempFrame"
    int iFrameCount = 0;
    VertexDelta* pDeltas = nullptr; // "g_pTempDelta"
    int iDeltaCount = 0;
};
// Shared by all the temporary functions below, so one animation can be gathered at a time. Deltas
// are collected and copied into their frame by FinishTempMuscleFrame, then cleared for the next
// frame; FinishTempMuscleAnim takes the collected frames at the end.
constinit TempMuscleBuffers_t g_TempMuscle;

// Allocates on first use and afterwards returns the same block. The pointer is taken by reference
// so that the global buffer itself is set.
template <class T>
T* CreateTempBuffer(T*& buffer, int slots, const char* name)
{
    if (!buffer)
    {
        buffer = static_cast<T*>(KestoAlloc_dbg(sizeof(T) * size_t(slots), __FILE__, __LINE__));
        if (!buffer)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", name);
            return nullptr;
        }
        std::memset(static_cast<void*>(buffer), 0, sizeof(T) * size_t(slots));
    }
    return buffer;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Vertex (muscle) animation

MuscleAnim::~MuscleAnim()
{
    FreeFrames();
    KestoDealloc_dbg(m_szName);
}

void MuscleAnim::SetName(const char* name)
{
    // The old name is freed before the new one is copied, so the argument must not point to this
    // animation's own name.
    KestoDealloc_dbg(m_szName);
    m_szName = WorldDupString(name);
}

// The remainder keeps the sign of the index, so negative results are moved up by one round: with 5
// frames, 7 gives 2 and -1 gives 4. An animation without frames gives 0.
int MuscleAnim::WrapFrameIndex(int i) const
{
    if (m_iNumFrames <= 0)
        return 0;
    int r = i % m_iNumFrames;
    return r < 0 ? r + m_iNumFrames : r;
}

void MuscleAnim::ComputeStartTimes()
{
    m_iLength = m_pFrames ? ComputeFrameStartTimes(m_pFrames, m_iNumFrames) : 0;
}

// Each frame owns its deltas, so they go before the array. The counts return to zero, which lets
// the same object be filled again.
void MuscleAnim::FreeFrames()
{
    for (int i = 0; m_pFrames && i < m_iNumFrames; ++i)
        KestoDealloc_dbg(m_pFrames[i].m_pDeltas);
    KestoDealloc_dbg(m_pFrames);
    m_pFrames = nullptr;
    m_iNumFrames = 0;
    m_iLength = 0;
}

// The list takes ownership, since Clear deletes each entry. A null pointer is counted too, and the
// loops over the list allow for it.
void MuscleAnimList::Add(MuscleAnim* anim)
{
    m_Anims[unsigned(m_iCount)] = anim;
    ++m_iCount;
}

MuscleAnim* MuscleAnimList::FindByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (int i = 0; i < m_iCount; ++i)
    {
        MuscleAnim* anim = m_Anims.Get(unsigned(i));
        if (anim && anim->GetName() && kstricmp(anim->GetName(), name) == 0)
            return anim;
    }
    return nullptr;
}

const char* MuscleAnimList::GetName(int i) const
{
    const MuscleAnim* anim = Get(i);
    return anim ? anim->GetName() : nullptr;
}

void MuscleAnimList::Clear()
{
    for (int i = 0; i < m_iCount; ++i)
    {
        delete m_Anims.Get(unsigned(i));
        m_Anims[unsigned(i)] = nullptr;
    }
    m_iCount = 0;
    m_Anims.Reset();
}

void MuscleAnimList::ComputeStartTimes()
{
    for (int i = 0; i < m_iCount; ++i)
        if (MuscleAnim* anim = m_Anims.Get(unsigned(i)))
            anim->ComputeStartTimes();
}

// A frame belongs to an animation if its name is the animation's name, in any case, followed by
// digits alone. For "run", the frame "run12" matches, while "run" and "runner1" do not.
bool IsMuscleFrameOfAnim(const char* animName, const char* frameName)
{
    VASSERT_TEXT(animName, "szAnimName");
    if (!animName || !frameName)
        return false;
    const size_t length = std::strlen(animName);
    if (std::strlen(frameName) <= length || kstrnicmp(frameName, animName, length) != 0)
        return false;
    for (const char* p = frameName + length; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Drops the last character, expected to be the 0 of the first frame: "run0" gives "run", which
// needs a size of at least 4. If the buffer is too small, it receives an empty string and the
// result is false.
bool GetMuscleAnimNameOfFrame(const char* frameName, char* out, int size)
{
    if (!frameName || !out || size < 1)
        return false;
    const size_t length = std::strlen(frameName);
    VASSERT_TEXT(length > 0 && frameName[length - 1] == '0', "szFrameName[len-1]=='0'");
    const size_t nameLength = length > 0 ? length - 1 : 0;
    if (nameLength + 1 > size_t(size))
    {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, frameName, nameLength);
    out[nameLength] = '\0';
    return true;
}

// Hands out the next slot of the shared buffer, or null when the buffer is full or could not be
// allocated. The slot still belongs to the buffer and is used again after a clear, so callers must
// not free it.
MuscleFrame* NewTempMuscleFrame(int duration)
{
    if (!CreateTempBuffer(g_TempMuscle.pFrames, TEMP_MUSCLE_FRAME_SLOTS, "g_pTempFrame") ||
        g_TempMuscle.iFrameCount >= TEMP_MUSCLE_FRAME_SLOTS)
        return nullptr;
    MuscleFrame* frame = &g_TempMuscle.pFrames[g_TempMuscle.iFrameCount++];
    *frame = MuscleFrame{};
    frame->m_iDuration = duration;
    return frame;
}

VertexDelta* NewTempVertexDelta()
{
    if (!CreateTempBuffer(g_TempMuscle.pDeltas, TEMP_VERTEX_DELTA_SLOTS, "g_pTempDelta") ||
        g_TempMuscle.iDeltaCount >= TEMP_VERTEX_DELTA_SLOTS)
        return nullptr;
    // The slot is reset before use, and its address stays valid until the buffer is freed because
    // the block never grows.
    VertexDelta* delta = &g_TempMuscle.pDeltas[g_TempMuscle.iDeltaCount++];
    *delta = VertexDelta{};
    return delta;
}

int GetTempMuscleFrameCount()
{
    return g_TempMuscle.iFrameCount;
}

int GetTempVertexDeltaCount()
{
    return g_TempMuscle.iDeltaCount;
}

// Wipes the slots without freeing the frames' deltas, because after FinishTempMuscleAnim those
// belong to the animation.
void ClearTempMuscleFrames()
{
    if (g_TempMuscle.pFrames)
        std::memset(static_cast<void*>(g_TempMuscle.pFrames), 0,
                    sizeof(MuscleFrame) * TEMP_MUSCLE_FRAME_SLOTS);
    g_TempMuscle.iFrameCount = 0;
}

void ClearTempVertexDeltas()
{
    if (g_TempMuscle.pDeltas)
        std::memset(static_cast<void*>(g_TempMuscle.pDeltas), 0,
                    sizeof(VertexDelta) * TEMP_VERTEX_DELTA_SLOTS);
    g_TempMuscle.iDeltaCount = 0;
}

// Copies the collected deltas into a block of exactly their size, owned by the frame. The
// temporary count is left alone, so ClearTempVertexDeltas must run before the next frame, or that
// frame would receive these deltas again.
void FinishTempMuscleFrame(MuscleFrame* frame)
{
    if (!frame)
        return;
    const int count = g_TempMuscle.iDeltaCount;
    frame->m_iNumDeltas = count;
    frame->m_pDeltas = nullptr;
    if (count <= 0)
        return;
    frame->m_pDeltas =
        static_cast<VertexDelta*>(KestoAlloc_dbg(sizeof(VertexDelta) * size_t(count), __FILE__, __LINE__));
    if (!frame->m_pDeltas)
    {
        // Count and pointer have to agree, so that a loop over the deltas does not read through
        // null.
        frame->m_iNumDeltas = 0;
        Quelta::Error.FatalError("malloc failed (variable: %s)", "vertexdeltas");
        return;
    }
    std::memcpy(frame->m_pDeltas, g_TempMuscle.pDeltas, sizeof(VertexDelta) * size_t(count));
}

// Replaces the animation's frames with the collected ones. The copy is shallow, so the delta
// blocks pass to the animation and the temporary frames must not free them. The length stays zero
// until ComputeStartTimes runs, and a search by time gives -1 before that.
void FinishTempMuscleAnim(MuscleAnim* anim)
{
    if (!anim)
        return;
    const int count = g_TempMuscle.iFrameCount;
    anim->FreeFrames();
    if (count <= 0)
        return;
    anim->m_pFrames =
        static_cast<MuscleFrame*>(KestoAlloc_dbg(sizeof(MuscleFrame) * size_t(count), __FILE__, __LINE__));
    if (!anim->m_pFrames)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pFrame");
        return;
    }
    std::memcpy(static_cast<void*>(anim->m_pFrames), g_TempMuscle.pFrames,
                sizeof(MuscleFrame) * size_t(count));
    anim->m_iNumFrames = count;
}

void FreeTempMuscleBuffers()
{
    KestoDealloc_dbg(g_TempMuscle.pFrames);
    KestoDealloc_dbg(g_TempMuscle.pDeltas);
    // Clearing the pointers and counts lets the next request allocate afresh.
    g_TempMuscle = TempMuscleBuffers_t{};
}

// ---------------------------------------------------------------------------------------------------
// Skeletal animation

void CoreAnimSequence::SetBoneCount(int n)
{
    // The count is stored in 16 bits, so it is clamped first: 70000 becomes 65535 and -3 becomes
    // 0.
    m_iNumBones = uint16_t(n < 0 ? 0 : n > 65535 ? 65535 : n);
    if (m_iNumBones == 0)
        return;
    const size_t count = m_iNumBones;
    // The tables are expected to be absent here, so a count is set once, and again only after
    // FreeData.
    VASSERT_TEXT(m_szBoneName == nullptr, "m_szBoneName==0");
    if (!m_szBoneName)
    {
        m_szBoneName = static_cast<char**>(KestoAlloc_dbg(sizeof(char*) * count, __FILE__, __LINE__));
        if (!m_szBoneName)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_szBoneName");
            // A zero count makes the accessors reject every bone, so a missing table is not read.
            m_iNumBones = 0;
            return;
        }
        std::memset(static_cast<void*>(m_szBoneName), 0, sizeof(char*) * count);
        m_iMemSize += uint32_t(sizeof(char*) * count);
    }
    VASSERT_TEXT(m_cChangedInAction == nullptr, "m_cChangedInAction==0");
    if (!m_cChangedInAction)
    {
        m_cChangedInAction = static_cast<uint8_t*>(KestoAlloc_dbg(count, __FILE__, __LINE__));
        if (!m_cChangedInAction)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_cChangedInAction");
            m_iNumBones = 0;
            return;
        }
        std::memset(m_cChangedInAction, 0, count);
        m_iMemSize += uint32_t(count);
    }
    VASSERT_TEXT(m_iAnimationIndex == nullptr, "m_iAnimationIndex==0");
    if (!m_iAnimationIndex)
    {
        m_iAnimationIndex =
            static_cast<uint16_t*>(KestoAlloc_dbg(sizeof(uint16_t) * count, __FILE__, __LINE__));
        if (!m_iAnimationIndex)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_iAnimationIndex");
            m_iNumBones = 0;
            return;
        }
        // Zero is a valid bone index, so unbound slots need their own marker.
        for (size_t i = 0; i < count; ++i)
            m_iAnimationIndex[i] = ANIMBONE_NONE;
        m_iMemSize += uint32_t(sizeof(uint16_t) * count);
    }
}

// An animation that affects all bones answers before the index is checked. Otherwise the bone is a
// model bone number, as BindToModel fills this table by model bone.
int CoreAnimSequence::IsBoneChangedInAction(int bone) const
{
    if (m_bAffectsAllBones)
        return 1;
    const bool valid = m_cChangedInAction && bone >= 0 && bone < m_iNumBones;
    VASSERT_TEXT(valid, "m_cChangedInAction && iBoneNum>=0 && iBoneNum<m_iNumBones");
    return valid ? m_cChangedInAction[bone] : 0;
}

// Maps a model bone to the animation's own bone. ANIMBONE_NONE means that the bone was not matched
// or the index was out of range.
int CoreAnimSequence::GetAnimationBoneIndex(int bone) const
{
    const bool valid = m_iAnimationIndex && bone >= 0 && bone < m_iNumBones;
    VASSERT_TEXT(valid, "m_iAnimationIndex && iBoneNum>=0 && iBoneNum<m_iNumBones");
    return valid ? m_iAnimationIndex[bone] : ANIMBONE_NONE;
}

void CoreAnimSequence::ComputeStartTimes()
{
    m_iLength = m_pFrames ? ComputeFrameStartTimes(m_pFrames, m_iNumFrames) : 0;
}

// Matches bones by name and notes which of them move. The flag is set before the tables are
// checked, so later calls do nothing until FreeData clears it, whichever model they pass.
void CoreAnimSequence::BindToModel(const CoreModel* model)
{
    if (m_bBound || !model)
        return;
    m_bBound = 1;
    if (!m_iAnimationIndex || !m_cChangedInAction || !m_szBoneName)
        return;
    for (int b = 0; b < m_iNumBones; ++b)
        m_iAnimationIndex[b] = ANIMBONE_NONE;
    // The tables have one slot per animation bone, so only model bones below that count are bound.
    const int modelBones = int(model->m_iNumBones) < m_iNumBones ? int(model->m_iNumBones) : m_iNumBones;
    for (int b = 0; b < m_iNumBones; ++b)
    {
        if (!m_szBoneName[b])
            continue;
        for (int m = 0; m < modelBones && model->m_pBones; ++m)
        {
            if (!model->m_pBones[m].m_szName || kstricmp(model->m_pBones[m].m_szName, m_szBoneName[b]) != 0)
                continue;
            // The slot is the model's bone and the value the animation's: if model bone 5 and
            // animation bone 2 share a name, entry 5 becomes 2.
            m_iAnimationIndex[m] = uint16_t(b);
            const float* first = m_pFrames ? m_pFrames[0].GetMatrix(b) : nullptr;
            // Every later frame is compared with frame 0, and one matrix element differing by more
            // than 0.0001 marks the bone as changed and ends the search. With a single frame the
            // mark is not set here.
            for (int f = 1; first && f < m_iNumFrames && !m_cChangedInAction[m]; ++f)
            {
                const float* matrix = m_pFrames[f].GetMatrix(b);
                for (int e = 0; e < 16; ++e)
                {
                    const float d = matrix[e] - first[e];
                    if (d > 0.0001f || d < -0.0001f)
                    {
                        m_cChangedInAction[m] = 1;
                        break;
                    }
                }
            }
            // The first model bone with the name takes the animation bone; later ones with the
            // same name stay unbound.
            break;
        }
    }
}

// Bone names are freed while the bone count still holds, and the count is cleared afterwards.
// Resetting the bound flag lets newly loaded data be bound again.
void CoreAnimSequence::FreeData()
{
    KestoDealloc_dbg(m_szName);
    m_szName = nullptr;
    for (int b = 0; m_szBoneName && b < m_iNumBones; ++b)
        KestoDealloc_dbg(m_szBoneName[b]);
    KestoDealloc_dbg(m_szBoneName);
    KestoDealloc_dbg(m_cChangedInAction);
    KestoDealloc_dbg(m_iAnimationIndex);
    m_szBoneName = nullptr;
    m_cChangedInAction = nullptr;
    m_iAnimationIndex = nullptr;
    // The frames share one block of matrices, held by frame 0.
    if (m_pFrames)
        KestoDealloc_dbg(m_pFrames[0].m_pMatrices);
    KestoDealloc_dbg(m_pFrames);
    m_pFrames = nullptr;
    m_iNumFrames = 0;
    m_iNumBones = 0;
    m_iLength = 0;
    m_iMemSize = 0;
    m_bBound = 0;
}

// A null animation gives -1, as does one without frames or length, so the result must be tested
// before it is used as an index.
int GetMusclePhaseByTime(const MuscleAnim* anim, float seconds)
{
    return anim ? PhaseByTime(anim->m_pFrames, anim->m_iNumFrames, anim->m_iLength, seconds) : -1;
}

int GetSkeletalPhaseByTime(const CoreAnimSequence* anim, float seconds)
{
    return anim ? PhaseByTime(anim->m_pFrames, anim->m_iNumFrames, anim->m_iLength, seconds) : -1;
}
