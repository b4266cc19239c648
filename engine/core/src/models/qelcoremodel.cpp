// Serves model loading and every user of a model's data: the core model object, its surfaces, its
// skeletal animation sets with their flat animation list, its memory size and the per-entity
// model-instance record.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiskeletalanimationset.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelupcalls.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cstdlib>

// Owns a model's geometry, bones, surfaces and muscle animations, and holds one counted reference
// to each skeletal animation set attached to it. Adding or removing a set changes the set slots
// and then rebuilds a flat animation list, whose borrowed pointers lead into the sets and are what
// FindSkeletalAnim searches. Surfaces are allocated once for an expected number and can later be
// cut down to the number in m_iTempSrfCounter. The free functions at the end reach a surface by
// model index, archive the per-entity record and parse world model names.
CoreModel::CoreModel(QelModelInterface_cl* owner)
{
    VASSERT_TEXT(owner, "pAPIModel");
    m_pAPIModel = owner;
    m_iResourceNumber = owner ? owner->GetNumber() : 0;
}

// Buffers held by array elements, such as bone names and blend points, are freed before the array
// itself, since their pointers are lost with it. Each loop also tests its array for null, so a
// model that was only partly loaded can be destroyed.
CoreModel::~CoreModel()
{
    RemoveAllSkeletalAnimationSets();
    m_RootBones.Reset();
    KestoDealloc_dbg(m_pPolygons);
    m_pPolygons = nullptr;
    for (uint32_t i = 0; m_pBones && i < m_iNumBones; ++i)
        KestoDealloc_dbg(m_pBones[i].m_szName);
    KestoDealloc_dbg(m_pBones);
    m_pBones = nullptr;
    KestoDealloc_dbg(m_pRenderQueue);
    m_pRenderQueue = nullptr;
    for (uint32_t i = 0; m_pModelVertices && i < m_iNumVertices; ++i)
        KestoDealloc_dbg(m_pModelVertices[i].m_pBlendPoints);
    KestoDealloc_dbg(m_pModelVertices);
    m_pModelVertices = nullptr;
    delete[] m_pSurface;
    m_pSurface = nullptr;
    // Render vertices go back through the upcall together with their handle, not through
    // KestoDealloc_dbg. The current pointer is only cleared and gets no release of its own.
    if (m_pRenderVertices)
        g_ModelUpcalls.pfnFreeGeometryMemory(m_pRenderVertices, GEOMETRY_KIND_RENDER_VERTICES,
                                             m_iRenderVertexHandle);
    m_pRenderVertices = m_pCurrentRenderVertices = nullptr;
    // The entries' own buffers go with the element queues of the entities that used them.
    KestoDealloc_dbg(m_pQueueCache);
    m_pQueueCache = nullptr;
    m_MuscleAnims.Clear();
    if (m_pVertexBufferBlock)
        g_ModelUpcalls.pfnFreeFastGeometryMemory(m_pVertexBufferBlock);
    m_pVertexBufferBlock = nullptr;
    VASSERT_TEXT(m_iNumQueueCacheEntries == 0, "numqueuecacheentries==0");
}

const char* CoreModel::GetFileName() const
{
    VASSERT_TEXT(m_pAPIModel, "m_pAPIModel");
    return m_pAPIModel ? m_pAPIModel->GetModelFileName() : "";
}

// Ignores case, skips surfaces without a name and returns the first match. A null name gives null.
QelSurface_cl* CoreModel::GetSurfaceByName(const char* name) const
{
    for (uint32_t i = 0; m_pSurface && name && i < m_iNumSurfaces; ++i)
        if (m_pSurface[i].GetName() && kstricmp(m_pSurface[i].GetName(), name) == 0)
            return &m_pSurface[i];
    return nullptr;
}

QelSurface_cl* CoreModel::GetSurface(int i) const
{
    VASSERT_TEXT(m_pSurface, "m_pSurface");
    VASSERT_TEXT(unsigned(i) < m_iNumSurfaces, "iIndex<m_iNumSurfaces");
    // The cast turns a negative index into a very large number, so one comparison rejects both
    // ends: -1 becomes 4294967295.
    if (!m_pSurface || unsigned(i) >= m_iNumSurfaces)
        return nullptr;
    return &m_pSurface[i];
}

// Works only on a model without surfaces; an existing array is left as it is. A number below 1
// leaves the model with no array and a count of zero.
void CoreModel::AllocateSurfaces(int n)
{
    VASSERT_TEXT(m_pSurface == nullptr && m_iNumSurfaces == 0, "m_pSurface==0 && m_iNumSurfaces==0");
    if (m_pSurface)
        return;
    m_iTempSrfCounter = 0;
    m_iNumSurfaces = 0;
    if (n < 1)
        return;
    m_pSurface = K_NEW QelSurface_cl[size_t(n)];
    if (!m_pSurface)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pSurface");
        return;
    }
    // The count is set after the allocation, so it never promises surfaces that do not exist.
    m_iNumSurfaces = uint32_t(n);
}

// Shrinks the array to its first m_iTempSrfCounter entries. With 8 allocated and a counter of 5,
// the first 5 are copied into a new array and the old one is deleted, so surface pointers taken
// earlier are no longer valid. A counter of zero leaves a null array.
void CoreModel::CompactSurfaces()
{
    if (m_iTempSrfCounter >= m_iNumSurfaces)
        return;
    VASSERT_TEXT(m_iTempSrfCounter > 0, "m_iTempSrfCounter>0");
    QelSurface_cl* compact = nullptr;
    if (m_iTempSrfCounter > 0)
    {
        compact = K_NEW QelSurface_cl[m_iTempSrfCounter];
        if (!compact)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pSurface");
            return;
        }
        for (uint32_t i = 0; i < m_iTempSrfCounter; ++i)
            compact[i].CopyFrom(m_pSurface[i]);
    }
    delete[] m_pSurface;
    m_pSurface = compact;
    m_iNumSurfaces = m_iTempSrfCounter;
}

const char* CoreModel::GetSkeletalAnimationName(int i) const
{
    const CoreAnimSequence* anim = GetSkeletalAnimation(i);
    return anim ? anim->GetName() : nullptr;
}

CoreAnimFrame* CoreModel::GetSkeletalAnimationFrames(int i) const
{
    const CoreAnimSequence* anim = GetSkeletalAnimation(i);
    return anim ? anim->m_pFrames : nullptr;
}

CoreAnimFrame* CoreModel::GetSkeletalAnimationFrame(int i, int frame) const
{
    const CoreAnimSequence* anim = GetSkeletalAnimation(i);
    return anim ? anim->GetFrame(frame) : nullptr;
}

// The list follows the order of the sets, so when two sets hold an animation of the same name, the
// one in the earlier slot is found.
CoreAnimSequence* CoreModel::FindSkeletalAnim(const char* name) const
{
    if (!name)
        return nullptr;
    for (uint32_t i = 0; i < m_iNumSkeletalAnims; ++i)
    {
        CoreAnimSequence* anim = m_SkeletalAnims.Get(i);
        VASSERT_TEXT(anim && anim->GetName(), "pAnim && pAnim->GetName()");
        if (anim && anim->GetName() && kstricmp(anim->GetName(), name) == 0)
            return anim;
    }
    return nullptr;
}

// Adding a set that is already attached succeeds without a second reference, so one removal is
// enough to detach it.
bool CoreModel::AddSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set)
{
    if (!set)
        return false;
    for (uint32_t i = 0; i < m_iNumSkeletalAnimSets; ++i)
        if (m_pSkelAnimSet.Get(i) == set)
            return true;
    // Loading comes first because the rebuild and the binding below both go through the set's
    // animations.
    set->EnsureLoaded();
    unsigned int slot = 0;
    while (slot < m_iNumSkeletalAnimSets && m_pSkelAnimSet.Get(slot))
        ++slot;
    m_pSkelAnimSet[slot] = set;
    set->AddRef();
    // The count must cover the new slot before the rebuild, which looks only at slots below it.
    if (slot >= m_iNumSkeletalAnimSets)
        m_iNumSkeletalAnimSets = slot + 1;
    RebuildSkeletalAnimList();
    for (int a = 0; a < set->GetNumAnimations(); ++a)
        if (CoreAnimSequence* anim = set->GetAnimation(a))
            anim->BindToModel(this);
    return true;
}

bool CoreModel::RemoveSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set)
{
    if (!set)
        return false;
    for (uint32_t i = 0; i < m_iNumSkeletalAnimSets; ++i)
        if (m_pSkelAnimSet.Get(i) == set)
        {
            // The slot and the flat list let go of the set before Release, which may drop the last
            // reference and with it the animations the list points to.
            m_pSkelAnimSet[i] = nullptr;
            RebuildSkeletalAnimList();
            set->Release();
            return true;
        }
    return false;
}

void CoreModel::RemoveAllSkeletalAnimationSets()
{
    for (uint32_t i = 0; i < m_iNumSkeletalAnimSets; ++i)
    {
        QelSkeletalAnimationSet_cl* set = m_pSkelAnimSet.Get(i);
        VASSERT_TEXT(set, "m_pSkelAnimSet[i]");
        m_pSkelAnimSet[i] = nullptr;
        if (set)
            set->Release();
    }
    // All slots are null by now, so the rebuild brings the counts to zero and clears the list
    // entries without reading any released animation.
    RebuildSkeletalAnimList();
    m_pSkelAnimSet.Reset();
    m_SkeletalAnims.Reset();
}

QelSkeletalAnimationSet_cl* CoreModel::GetSkeletalAnimationSet(int i) const
{
    return i >= 0 && unsigned(i) < m_iNumSkeletalAnimSets ? m_pSkelAnimSet.Get(unsigned(i)) : nullptr;
}

// The given name is first turned into a set file name and then compared without regard to case.
// Null or empty input, or a failed conversion, gives null.
QelSkeletalAnimationSet_cl* CoreModel::GetSkeletalAnimationSetByName(const char* fileName) const
{
    char name[KESTO_MAX_PATH];
    if (!fileName || !*fileName || !QelSkeletalAnimationSet_cl::MakeSetFileName(name, fileName))
        return nullptr;
    for (uint32_t i = 0; i < m_iNumSkeletalAnimSets; ++i)
    {
        QelSkeletalAnimationSet_cl* set = m_pSkelAnimSet.Get(i);
        VASSERT_TEXT(set, "pSet[i]");
        const char* thisName = set ? set->GetFilename() : nullptr;
        VASSERT_TEXT(thisName, "szThisName");
        if (thisName && kstricmp(thisName, name) == 0)
            return set;
    }
    return nullptr;
}

// Closes gaps between the sets and then gathers their animations again, adding up the frame total.
// Slots holding A, null, C become A, C, null with a count of 2. Any change to the set slots must
// be followed by this call.
void CoreModel::RebuildSkeletalAnimList()
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_iNumSkeletalAnimSets; ++i)
        if (QelSkeletalAnimationSet_cl* set = m_pSkelAnimSet.Get(i))
        {
            // A set that is already in its place must be skipped, as the second assignment would
            // otherwise erase it.
            if (count != i)
            {
                m_pSkelAnimSet[count] = set;
                m_pSkelAnimSet[i] = nullptr;
            }
            ++count;
        }
    m_iNumSkeletalAnimSets = count;
    m_iNumSkeletalAnims = 0;
    m_iNumSkeletalFrames = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        QelSkeletalAnimationSet_cl* set = m_pSkelAnimSet.Get(i);
        for (int a = 0; a < set->GetNumAnimations(); ++a)
        {
            CoreAnimSequence* anim = set->GetAnimation(a);
            VASSERT_TEXT(anim, "pAnim");
            if (!anim)
                continue;
            m_SkeletalAnims[m_iNumSkeletalAnims++] = anim;
            m_iNumSkeletalFrames += uint32_t(anim->GetNumFrames());
        }
    }
    // Entries left over from a longer list are cleared so that no pointer to a removed set's
    // animation stays behind.
    for (unsigned int i = m_iNumSkeletalAnims; i < m_SkeletalAnims.GetSize(); ++i)
        m_SkeletalAnims[i] = nullptr;
}

// Estimates the size from fixed costs per element, not from the real allocations. A muscle
// animation with 2 frames of 10 deltas each adds 16 + 2 * (20 + 200) = 456. The sum is kept in 64
// bits and held at the int limit.
int CoreModel::GetMemSize() const
{
    int64_t size = int64_t(m_iNumVertices) * 120 + int64_t(m_iNumPolygons) * 16 + int64_t(m_iNumBones) * 108 +
                   int64_t(m_iNumSurfaces) * 80;
    for (int i = 0; i < m_MuscleAnims.GetCount(); ++i)
    {
        const MuscleAnim* anim = m_MuscleAnims.Get(i);
        if (!anim)
            continue;
        size += 16;
        for (int f = 0; f < anim->m_iNumFrames; ++f)
            size += 20 + 20 * int64_t(anim->m_pFrames[f].m_iNumDeltas);
    }
    return size > INT32_MAX ? INT32_MAX : int(size);
}

void CoreModel::ReportModelMemory() const
{
    VASSERT_TEXT(m_pAPIModel, "m_pAPIModel");
    if (m_pAPIModel)
        m_pAPIModel->SetNewMemSize(GetMemSize());
}

void CoreModel::MarkAllVerticesAnimated()
{
    for (uint32_t i = 0; m_pModelVertices && i < m_iNumVertices; ++i)
        m_pModelVertices[i].m_bAnimated = 1;
}

void CoreModel::PrepareForCustomVertexDeltas()
{
    SetCustomMuscleAnim(true);
    MarkAllVerticesAnimated();
}

QelSurface_cl* GetCoreModelSurface(int modelIndex, int surfaceIndex)
{
    QelModelInterface_cl* model =
        modelIndex >= 0 ? QelModelInterface_cl::ElementManagerGet(unsigned(modelIndex)) : nullptr;
    const bool found = model && model->GetModel();
    VASSERT_TEXT(found, "pMI && pMI->GetCoreModel()");
    return found ? model->GetModel()->GetSurface(surfaceIndex) : nullptr;
}

// Flags, distance and colour are written in the order and with the types the reading operator
// expects; a change here must be made there too.
VArchive& operator<<(VArchive& archive, const QelCoreModelInstance& instance)
{
    archive << int(instance.m_iFlags) << instance.m_fMaxShadowVolumeDistance
            << (unsigned int)(instance.m_AmbientColor.ToUInt());
    return archive;
}

VArchive& operator>>(VArchive& archive, QelCoreModelInstance& instance)
{
    int flags = 0;
    unsigned int colour = 0;
    archive >> flags >> instance.m_fMaxShadowVolumeDistance >> colour;
    instance.m_iFlags = uint32_t(flags);
    instance.m_AmbientColor = VColorRef::FromUInt(colour);
    return archive;
}

// A null instance writes nothing at all, not even a marker, so the reader gets no sign that a
// record was left out.
VArchive& operator<<(VArchive& archive, const QelCoreModelInstance* instance)
{
    VASSERT_TEXT(instance, "pInstance");
    return instance ? archive << *instance : archive;
}

VArchive& operator>>(VArchive& archive, QelCoreModelInstance* instance)
{
    VASSERT_TEXT(instance, "pInstance");
    return instance ? archive >> *instance : archive;
}

// Accepts the prefix in any case, with or without an angle bracket before the number:
// "WorldModel#12" and "WorldModel#<12>" both give 12, because strtol stops at the first character
// that is not a digit. A null name or another prefix gives -1.
int GetWorldEntityModelRef(const char* name)
{
    constexpr char kPrefix[] = "WorldModel#";
    // The array size includes the closing zero, so one is taken off to compare just the 11 visible
    // characters.
    constexpr size_t kLength = sizeof(kPrefix) - 1;
    if (!name || kstrnicmp(name, kPrefix, kLength) != 0)
        return -1;
    const char* number = name + kLength;
    if (*number == '<')
        ++number;
    int n = int(std::strtol(number, nullptr, 10));
    VASSERT_TEXT(n >= 1 && n < 1000000, "iRef>=1 && iRef<1000000");
    return n;
}
