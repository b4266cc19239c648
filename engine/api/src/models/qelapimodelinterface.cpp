// Serves the entities, the game services and the world: model resources, their sequences and the
// skeletal animation sets attached to them.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapiskeletalanimationset.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelfile.hpp>
#include <models/qelcoremodelupcalls.hpp>
#include <models/qelcoreworldmodellinks.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Wraps one core model in a managed resource and puts a null-tolerant layer over it: nearly every
// query forwards to m_pModel and answers 0, null or false while there is none. m_eModelType
// decides how the core model gets its content: read from a file in Reload, converted from world
// primitives in RebuildWorldModel, or filled by whoever created a memory model. The interface also
// owns a list of animation sequences, separate from the animations the core model offers, and
// deletes them itself. Name and type must be set before CreateCoreModel runs, because it reads
// both. Serialize restores the parts in that order: type and name, core model, offset, world
// conversion, sequences, then animation sets.
template <>
QelResourceManager_cl* QelRMElementManager_cl<QelModelInterface_cl*>::g_pResourceManager = &g_ModelManager;

// Type record that ties the class to its base and to CreateObject; the archive operator at the end
// hands it to ReadObject to say which class it expects.
VType QelModelInterface_cl::classQelModelInterface_cl = {
    "QelModelInterface_cl",
    &QelModelInterface_cl::CreateObject,
    int(sizeof(QelModelInterface_cl)),
    0,
    &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

namespace
{
constexpr char kWorldModelPrefix[] = "WorldModel#<";
// sizeof counts the terminating zero, so 13 - 1 = 12 characters are compared and the number may
// follow directly after them.
constexpr size_t kWorldModelPrefixLength = sizeof(kWorldModelPrefix) - 1;
} // namespace

// Leaves the interface without a name or core model; CreateObject uses it, and Serialize supplies
// both afterwards.
QelModelInterface_cl::QelModelInterface_cl() : VManagedResource(g_pResourceManager)
{
    SetFilename("");
}

// A null name is stored as an empty one, and CreateCoreModel then turns the requested kind into
// QEL_MODELTYPE_NONE.
QelModelInterface_cl::QelModelInterface_cl(int kind, const char* name, const QelVector_cl& offset)
    : VManagedResource(g_pResourceManager), m_vOffset(offset)
{
    // Name and type come before CreateCoreModel, which reads both to choose how the model is
    // filled.
    SetFilename(name ? name : "");
    m_eModelType = kind;
    CreateCoreModel();
}

QelModelInterface_cl::~QelModelInterface_cl()
{
    // The interface owns its sequences, so they are deleted here, while the core model still
    // exists.
    for (uint32_t i = 0; i < m_iNumSequences; ++i)
    {
        delete m_Sequences.Get(i);
        m_Sequences[i] = nullptr;
    }
    delete m_pModel;
    m_pModel = nullptr;
    m_Sequences.Reset();
}

// Can be called repeatedly: an existing core model is kept with its content, so a caller that
// needs an empty one must delete the old one first, as RebuildWorldModel does.
bool QelModelInterface_cl::AllocateCoreModel()
{
    if (m_pModel)
        return true;
    m_pModel = K_NEW CoreModel(this);
    if (m_pModel)
        return true;
    Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pModel");
    return false;
}

// Brings the core model into being for the current name and type. Afterwards the type is NONE if
// the name was empty, whatever was asked for.
void QelModelInterface_cl::CreateCoreModel()
{
    const char* name = GetFilename();
    if (!name || !*name)
    {
        m_eModelType = QEL_MODELTYPE_NONE;
        return;
    }
    // The core model is allocated before the load or the loaded flag, so neither starts without
    // one unless allocation failed.
    if (!AllocateCoreModel())
        return;
    if (m_eModelType == QEL_MODELTYPE_FILE)
        EnsureLoaded();
    else
        // A world model is filled by the conversion of its primitives, a memory model by its
        // creator: both hold their core model from the start.
        FlagAsLoaded();
    // The world prefix is reserved for models converted from the world; a file model with such a
    // name would be ambiguous. Serialize turns the same combination down before it gets here.
    VASSERT_TEXT(m_eModelType != QEL_MODELTYPE_FILE || !IsWorldEntityModel(name),
                 "!QelModelInterface_cl::IsWorldEntityModel(szModelFile)");
}

// Returns 1 when the model has its content and 0 otherwise. Type NONE gets no core model and ends
// with 0.
int QelModelInterface_cl::Reload()
{
    if (m_eModelType != QEL_MODELTYPE_NONE && !AllocateCoreModel())
        return 0;
    int result = 0;
    switch (m_eModelType)
    {
    case QEL_MODELTYPE_FILE:
        VASSERT_TEXT(m_pModel, "m_pModel");
        result = m_pModel && LoadModelFile(m_pModel) ? 1 : 0;
        // A file that could not be read leaves no half-filled model behind (the build may have
        // flagged the model loaded before a later step failed).
        if (!result)
            DoUnload();
        break;
    // Reports no success because nothing is read here: the geometry of a world model comes from
    // RebuildWorldModel.
    case QEL_MODELTYPE_WORLDMODEL: result = 0; break;
    case QEL_MODELTYPE_NONE:
        // No file, nothing to load.
        break;
    case QEL_MODELTYPE_MEMORY:
        // Nothing to read: the creator fills the model.
        result = m_pModel ? 1 : 0;
        break;
    default: VASSERT_TEXT(false, "invalid model type"); break;
    }
    // Runs after every branch of the switch, so the reported size is also right after a failed
    // load.
    UpdateMemSize();
    return result;
}

// Drops the core model only; the sequence list is left as it is.
int QelModelInterface_cl::Unload()
{
    delete m_pModel;
    // Must be null before UpdateMemSize, which would otherwise call into the deleted model instead
    // of reporting 0.
    m_pModel = nullptr;
    UpdateMemSize();
    // Counterpart of the takeover at the end of RebuildWorldModel: once the converted model is
    // gone, the world gets its primitives back.
    if (m_eModelType == QEL_MODELTYPE_WORLDMODEL)
        RestoreWorldPrimitives();
    return 1;
}

void QelModelInterface_cl::UpdateMemSize()
{
    if (m_pModel)
        m_pModel->ReportModelMemory();
    else
        SetNewMemSize(0);
}

// ---------------------------------------------------------------------------------------------------
// Counts and boxes

int QelModelInterface_cl::GetNumOfVertices() const
{
    return m_pModel ? int(m_pModel->m_iNumVertices) : 0;
}

int QelModelInterface_cl::GetNumOfPolygons() const
{
    return m_pModel ? int(m_pModel->m_iNumPolygons) : 0;
}

int QelModelInterface_cl::GetNumOfBones() const
{
    return m_pModel ? int(m_pModel->m_iNumBones) : 0;
}

// The surface loops below rely on the 0 given without a core model: they then run no pass and
// never touch the null m_pModel.
int QelModelInterface_cl::GetSurfaceCount() const
{
    return m_pModel ? int(m_pModel->m_iNumSurfaces) : 0;
}

// On false the caller's box is left unchanged, so the result must be checked before the box is
// used.
bool QelModelInterface_cl::GetModelBoundingBox(QelBoundingBox_cl& box) const
{
    if (!m_pModel)
        return false;
    box = m_pModel->m_BoundingBox;
    return true;
}

bool QelModelInterface_cl::GetCollisionBoundingBox(QelBoundingBox_cl& box) const
{
    if (!m_pModel)
        return false;
    box = m_pModel->m_CollisionBox;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Sequences

QelModelAnimSequence_cl* QelModelInterface_cl::GetSequenceSlot(int i) const
{
    // The sign is tested before the cast, since a negative index would become a huge unsigned one.
    return i >= 0 && uint32_t(i) < m_iNumSequences ? m_Sequences.Get(uint32_t(i)) : nullptr;
}

// Compares pointers, not IDs; Serialize uses it to find a sequence that was read twice or already
// sits in another interface.
bool QelModelInterface_cl::HoldsSequence(const QelModelAnimSequence_cl* sequence) const
{
    for (uint32_t i = 0; i < m_iNumSequences; ++i)
        if (m_Sequences.Get(i) == sequence)
            return true;
    return false;
}

bool QelModelInterface_cl::IdInUse(int id) const
{
    return GetSequenceByID(id) != nullptr;
}

// Passes ownership to this interface, whose destructor deletes the sequence. It checks neither the
// ID nor duplicates; that is up to the caller.
void QelModelInterface_cl::AppendSequence(QelModelAnimSequence_cl* sequence)
{
    m_Sequences[m_iNumSequences] = sequence;
    ++m_iNumSequences;
}

void QelModelInterface_cl::ReportSequence(int group, const char* name) const
{
    VString text;
    const char* file = GetFilename();
    if (file && *file)
        text.Format("%s (modelfile: %s)", name, file);
    else
        text.Format("%s (modelfile: none)", name);
    Quelta::Error.AddReportGroupEntry(QelReportGroupType_e(group), text.AsChar());
}

// Despite its name it always tries to create a sequence and never returns an existing one. It
// gives null for a missing name, an ID already in the list, or a name for which no phases can be
// registered.
QelModelAnimSequence_cl* QelModelInterface_cl::GetSequence(QelModelAnimType_e type, const char* name, int id,
                                                           float period, int flags, float blendTime,
                                                           float spare)
{
    if (!name)
    {
        Quelta::Error.Warning(
            "QelModelInterface_cl::GetSequence: NULL pointer passed as sequence name parameter");
        return nullptr;
    }
    // With ID 3 already in the list, a second request for ID 3 is reported and refused, even under
    // another name.
    if (IdInUse(id))
    {
        ReportSequence(QEL_REPORTGROUP_MULTIPLE_GETSEQUENCE, name);
        return nullptr;
    }
    auto* sequence = K_NEW QelModelAnimSequence_cl(this, type, id, period, flags, blendTime, spare);
    if (!sequence)
        return nullptr;
    // Resolved before the sequence is appended, so one that finds no animation can simply be
    // deleted without touching the list.
    if (!sequence->RegisterAvailablePhases(name))
    {
        delete sequence;
        ReportSequence(QEL_REPORTGROUP_ANIMSEQUENCE_NOT_FOUND, name);
        return nullptr;
    }
    AppendSequence(sequence);
    return sequence;
}

// Unlike GetSequence it looks up no animation name, and a taken ID yields null without a report.
QelModelAnimSequence_cl* QelModelInterface_cl::NewSequence(QelModelAnimType_e type, int id, float period,
                                                           int flags, float blendTime, float spare)
{
    if (IdInUse(id))
        return nullptr;
    auto* sequence = K_NEW QelModelAnimSequence_cl(this, type, id, period, flags, blendTime, spare);
    if (sequence)
        AppendSequence(sequence);
    return sequence;
}

QelModelAnimSequence_cl* QelModelInterface_cl::GetSequenceByID(int id) const
{
    // Slots may be null after RemoveSkeletalAnimationSet deleted sequences but the core model
    // refused the removal, hence the test in each search.
    for (uint32_t i = 0; i < m_iNumSequences; ++i)
        if (QelModelAnimSequence_cl* sequence = m_Sequences.Get(i); sequence && sequence->GetID() == id)
            return sequence;
    return nullptr;
}

QelModelAnimSequence_cl* QelModelInterface_cl::GetSequenceByName(QelModelAnimType_e type,
                                                                 const char* name) const
{
    VASSERT_TEXT(name, "szAnimationName");
    if (!name)
        return nullptr;
    for (uint32_t i = 0; i < m_iNumSequences; ++i)
    {
        QelModelAnimSequence_cl* sequence = m_Sequences.Get(i);
        if (!sequence || sequence->GetType() != type)
            continue;
        // Sequences without a name are passed over; the comparison ignores case and the first
        // match of the given type wins.
        const char* own = sequence->GetSequenceName();
        if (own && kstricmp(own, name) == 0)
            return sequence;
    }
    return nullptr;
}

// Takes the largest ID plus one and does not fill gaps: IDs 1, 2 and 7 give 8. An empty list, or
// one with only negative IDs, gives 1.
int QelModelInterface_cl::GetAvailableSequenceID() const
{
    int largest = 0;
    for (uint32_t i = 0; i < m_iNumSequences; ++i)
        if (const QelModelAnimSequence_cl* sequence = m_Sequences.Get(i);
            sequence && sequence->GetID() > largest)
            largest = sequence->GetID();
    return largest + 1;
}

// Counts the animations the core model offers, not the sequences in m_Sequences. Every type other
// than skeletal is answered with the muscle count.
int QelModelInterface_cl::GetNumOfSequences(QelModelAnimType_e type) const
{
    if (!m_pModel)
        return 0;
    return type == QEL_MODELANIM_SKELETAL ? m_pModel->GetNumSkeletalAnimations()
                                          : m_pModel->m_MuscleAnims.GetCount();
}

const char* QelModelInterface_cl::GetSequenceName(QelModelAnimType_e type, int i) const
{
    if (!m_pModel)
        return nullptr;
    if (type == QEL_MODELANIM_SKELETAL)
        return m_pModel->GetSkeletalAnimationName(i);
    if (type == QEL_MODELANIM_MUSCLE)
        return m_pModel->m_MuscleAnims.GetName(i);
    // Other types have no name here, although GetNumOfSequences answers them with the muscle
    // count.
    return nullptr;
}

bool QelModelInterface_cl::DoesSequenceExist(QelModelAnimType_e type, const char* name) const
{
    if (!m_pModel || !name)
        return false;
    if (type == QEL_MODELANIM_SKELETAL)
        return m_pModel->FindSkeletalAnim(name) != nullptr;
    return m_pModel->m_MuscleAnims.FindByName(name) != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Surfaces

QelSurface_cl* QelModelInterface_cl::GetSurfaceByIndex(int i) const
{
    VASSERT_TEXT(m_pModel, "pModel");
    VASSERT_TEXT(i >= 0 && i < GetSurfaceCount(), "iIndex>=0 && iIndex<GetSurfaceCount()");
    // Repeats the asserted conditions as a real test, so a bad index still ends in null where the
    // assertion does not stop the program.
    if (!m_pModel || i < 0 || i >= GetSurfaceCount())
        return nullptr;
    return m_pModel->GetSurface(i);
}

QelSurface_cl* QelModelInterface_cl::GetSurfaceByName(const char* name) const
{
    if (!m_pModel || !name)
        return nullptr;
    return m_pModel->GetSurfaceByName(name);
}

// Returns the number of names walked. A null array only counts, and a max below 1 means no limit:
// with 5 surfaces, max 3 gives 3 and max 0 gives 5.
int QelModelInterface_cl::GetSurfaceNameList(const char** names, int max) const
{
    const int count = GetSurfaceCount();
    int walked = 0;
    for (int i = 0; i < count; ++i)
    {
        if (max >= 1 && walked >= max)
            break;
        if (names)
            names[walked] = m_pModel->GetSurface(i)->GetName();
        ++walked;
    }
    return walked;
}

int QelModelInterface_cl::GetSurfacePtrList(QelSurface_cl** surfaces, int max) const
{
    VASSERT_TEXT(surfaces, "pSurfaces");
    if (!surfaces)
        return 0;
    const int count = GetSurfaceCount();
    int walked = 0;
    // Here only a max of exactly 0 means no limit; a negative one stops the loop at once and gives
    // 0, unlike in GetSurfaceNameList.
    for (int i = 0; i < count && (max == 0 || walked < max); ++i)
        surfaces[walked++] = m_pModel->GetSurface(i);
    return walked;
}

int QelModelInterface_cl::GetSurfaceIDList(int* ids, int max) const
{
    // In this list a max of 0 means no room rather than no limit, so callers cannot treat the
    // three list methods alike.
    if (max == 0 || !ids)
        return 0;
    const int count = GetSurfaceCount();
    const int n = max < count ? max : count;
    for (int i = 0; i < n; ++i)
        ids[i] = m_pModel->GetSurface(i)->GetSurfaceID();
    // A negative max makes n negative; the loop then writes nothing and the result is raised to 0.
    return n < 0 ? 0 : n;
}

// Gives the surface's ID, not its index, for the first name that matches regardless of case; 0
// stands for no match.
int QelModelInterface_cl::GetSurfaceNumberByName(const char* name) const
{
    if (!name)
        return 0;
    const int count = GetSurfaceCount();
    for (int i = 0; i < count; ++i)
    {
        const QelSurface_cl* surface = m_pModel->GetSurface(i);
        if (surface->GetName() && kstricmp(surface->GetName(), name) == 0)
            return surface->GetSurfaceID();
    }
    return 0;
}

void QelModelInterface_cl::AssignEffectToSurface(int surface, QelCompiledEffect_cl* effect)
{
    if (!m_pModel)
        return;
    if (QelSurface_cl* target = m_pModel->GetSurface(surface))
        target->m_spEffect = effect;
    // The flag is only ever set here: passing null takes the effect off one surface but leaves the
    // flag, as another surface may still carry one.
    if (effect)
        m_pModel->m_bHasEffects = 1;
}

bool QelModelInterface_cl::HasTranslucentSurfaces() const
{
    return m_pModel && m_pModel->m_bHasTranslucentSurfaces;
}

bool QelModelInterface_cl::HasLightmappedSurfaces() const
{
    return m_pModel && m_pModel->m_bHasLightmappedSurfaces;
}

bool QelModelInterface_cl::HasSpecularSurfaces() const
{
    return m_pModel && m_pModel->m_bHasSpecularSurfaces;
}

bool QelModelInterface_cl::HasLitSurfaces() const
{
    // Lightmaps take precedence: a model with both lit and lightmapped surfaces answers false here
    // and true in HasLightmappedSurfaces.
    return m_pModel && m_pModel->m_bHasLitSurfaces && !m_pModel->m_bHasLightmappedSurfaces;
}

void QelModelInterface_cl::SetCustomAlphaThreshold(float value)
{
    if (m_pModel)
        m_pModel->m_fCustomAlphaThreshold = value;
}

float QelModelInterface_cl::GetCustomAlphaThreshold() const
{
    // -1 is the answer without a core model.
    return m_pModel ? m_pModel->m_fCustomAlphaThreshold : -1.0f;
}

// ---------------------------------------------------------------------------------------------------
// Bones

const char* QelModelInterface_cl::GetRootBoneName() const
{
    if (!m_pModel || !m_pModel->m_pBones)
        return nullptr;
    for (uint32_t b = 0; b < m_pModel->m_iNumBones; ++b)
        if (m_pModel->m_pBones[b].m_iParent < 1)
            return m_pModel->m_pBones[b].m_szName;
    return nullptr;
}

bool QelModelInterface_cl::DoesBoneExist(const char* name) const
{
    if (!m_pModel || !m_pModel->m_pBones || !name)
        return false;
    for (uint32_t b = 0; b < m_pModel->m_iNumBones; ++b)
        if (m_pModel->m_pBones[b].m_szName && kstricmp(m_pModel->m_pBones[b].m_szName, name) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Geometry copies

int QelModelInterface_cl::CopyCompactModelVertices(QelCompactObjectVertex_t* out, int max, int flags) const
{
    const int count = GetNumOfVertices();
    // Without an output array the full count is returned regardless of max, so a caller can size
    // its buffer first.
    if (!out)
        return count;
    // A negative max means no limit: of 100 vertices, max 40 copies 40, -1 copies 100 and 0 copies
    // none.
    const int n = max >= 0 && max < count ? max : count;
    // Also covers a missing core model, whose count is 0, so m_pModel can be used below without
    // another test.
    if (n < 1)
        return 0;
    const ModelVertex* vertices = m_pModel->m_pModelVertices;
    if (flags & QEL_COMPACTVERTEX_POSITION)
        for (int i = 0; i < n; ++i)
        {
            out[i].x = vertices[i].m_fPosition[0];
            out[i].y = vertices[i].m_fPosition[1];
            out[i].z = vertices[i].m_fPosition[2];
        }
    // Normals and texture coordinates live in the render vertices; if the model has none, those
    // output fields stay untouched while n is still returned.
    if ((flags & (QEL_COMPACTVERTEX_NORMAL | QEL_COMPACTVERTEX_TEXCOORD)) && m_pModel->m_pRenderVertices)
    {
        void* handle = reinterpret_cast<void*>(uintptr_t(m_pModel->m_iRenderVertexHandle));
        const auto* render = static_cast<const RenderVertex*>(g_ModelUpcalls.pfnLockGeometryMemory(
            m_pModel->m_pRenderVertices, handle, GEOMETRY_KIND_RENDER_VERTICES));
        // If the lock returns no pointer, the model's own render vertex array is read instead.
        if (!render)
            render = m_pModel->m_pRenderVertices;
        for (int i = 0; i < n; ++i)
        {
            if (flags & QEL_COMPACTVERTEX_NORMAL)
            {
                out[i].nx = render[i].m_fNormal[0];
                out[i].ny = render[i].m_fNormal[1];
                out[i].nz = render[i].m_fNormal[2];
            }
            if (flags & QEL_COMPACTVERTEX_TEXCOORD)
            {
                out[i].u = render[i].m_fTexCoord0[0];
                out[i].v = render[i].m_fTexCoord0[1];
            }
        }
        // Called after the fallback too, so each lock has its unlock.
        g_ModelUpcalls.pfnUnlockGeometryMemory(nullptr, handle, GEOMETRY_KIND_RENDER_VERTICES, 0);
    }
    return n;
}

int QelModelInterface_cl::CopyCompactModelTriangles(QelCompactObjectTriangle_t* out, int max) const
{
    const int count = GetNumOfPolygons();
    if (!out)
        return count;
    // Same limits as for the vertices: negative max copies all, 0 copies none.
    const int n = max >= 0 && max < count ? max : count;
    if (n < 1)
        return 0;
    for (int i = 0; i < n; ++i)
    {
        const ModelPolygon& polygon = m_pModel->m_pPolygons[i];
        QelCompactObjectTriangle_t& triangle = out[i];
        // Stored vertex numbers start at 1 and the output starts at 0, so corners 1, 2, 5 become
        // 0, 1, 4, matching the order written by CopyCompactModelVertices. The output index is 16
        // bits wide.
        for (int c = 0; c < 3; ++c)
            triangle.iVertex[c] = uint16_t(polygon.m_iVertices[c] - 1);
        // A surface number outside the model's list gives a null pointer instead of reading past
        // it; the assertion below reports it.
        triangle.pSurface = polygon.m_iSurface < m_pModel->m_iNumSurfaces
                                ? m_pModel->GetSurface(polygon.m_iSurface)
                                : nullptr;
        VASSERT_TEXT(triangle.pSurface, "thiscot->pSurface");
    }
    return n;
}

// ---------------------------------------------------------------------------------------------------
// Skeletal animation sets

bool QelModelInterface_cl::AddSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set)
{
    // The set must be compatible with this model, and without a core model there is nothing to
    // attach it to.
    if (!m_pModel || !set || !set->IsCompatibleWith(this))
        return false;
    return m_pModel->AddSkeletalAnimationSet(set);
}

// Works in two passes: sequences that play one of the set's animations are deleted and their slots
// nulled, then the list is closed up once the core model has let go of the set.
bool QelModelInterface_cl::RemoveSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set)
{
    if (!m_pModel || !set)
        return false;
    // The sequences of the set's animations go with it.
    for (uint32_t i = 0; i < m_iNumSequences; ++i)
    {
        QelModelAnimSequence_cl* sequence = m_Sequences.Get(i);
        // Must run before the core model drops the set, while the animations and their owner can
        // still be asked.
        if (sequence && sequence->GetSkeletalAnim() && sequence->GetSkeletalAnim()->GetOwner() == set)
        {
            delete sequence;
            m_Sequences[i] = nullptr;
        }
    }
    if (!m_pModel->RemoveSkeletalAnimationSet(set))
        return false;
    // Closes the gaps in place and keeps the order: A, null, C becomes A, C with kept at 2. kept
    // never runs ahead of i, so no slot is overwritten before it is read.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_iNumSequences; ++i)
        if (QelModelAnimSequence_cl* sequence = m_Sequences.Get(i))
            m_Sequences[kept++] = sequence;
    m_iNumSequences = kept;
    m_Sequences.Resize(kept);
    return true;
}

int QelModelInterface_cl::GetNumSkeletalAnimationSets() const
{
    return m_pModel ? m_pModel->GetNumSkeletalAnimationSets() : 0;
}

QelSkeletalAnimationSet_cl* QelModelInterface_cl::GetSkeletalAnimationSet(int i) const
{
    return m_pModel ? m_pModel->GetSkeletalAnimationSet(i) : nullptr;
}

QelSkeletalAnimationSet_cl* QelModelInterface_cl::GetSkeletalAnimationSetByName(const char* name) const
{
    return m_pModel ? m_pModel->GetSkeletalAnimationSetByName(name) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// World models

bool QelModelInterface_cl::IsWorldEntityModel(const char* name)
{
    // Tests the prefix only, ignoring case; whether a usable number follows is decided by the two
    // methods below.
    return name && strncasecmp(name, kWorldModelPrefix, kWorldModelPrefixLength) == 0;
}

namespace
{
// The number after the prefix as atoi reads it.
int WorldModelNumber(const char* name)
{
    // The name must already have passed the prefix test, or the offset could run past its end.
    // Reading stops at the first non-digit: \"WorldModel#<12>\" gives 12, and no digits give 0.
    const long value = std::strtol(name + kWorldModelPrefixLength, nullptr, 10);
    // long can be wider than int, so larger values are clamped instead of being cut to some other
    // number.
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

bool IsWorldModelReference(int ref)
{
    return ref > 0 && ref < 1000000;
}
} // namespace

// An out-of-range number is asserted but still returned: \"WorldModel#<0>\" gives 0 here and -1
// from FindWorldEntityModelRef. Other names give -1.
int QelModelInterface_cl::GetWorldEntityModelRef(const char* name)
{
    if (!IsWorldEntityModel(name))
        return -1;
    const int ref = WorldModelNumber(name);
    VASSERT_TEXT(IsWorldModelReference(ref), "iRef>0 && iRef<1000000");
    return ref;
}

// The quiet variant for names that may be wrong, such as those from an archive: a positive result
// is always within 1 to 999999.
int QelModelInterface_cl::FindWorldEntityModelRef(const char* name)
{
    if (!IsWorldEntityModel(name))
        return -1;
    const int ref = WorldModelNumber(name);
    return IsWorldModelReference(ref) ? ref : -1;
}

// Collects the primitives that carry this model's reference, converts them into an empty core
// model, and takes them over from the world only on success.
bool QelModelInterface_cl::RebuildWorldModel()
{
    VASSERT_TEXT(IsWorldEntityModel(GetFilename()), "IsWorldEntityModel(szModelFileName)");
    const int reference = FindWorldEntityModelRef(GetFilename());
    // The first call has no buffer and only asks for the number of primitives.
    const int count = g_WorldModelLinks.pfnFindWorldModelPrimitives(reference, nullptr, 0);
    if (count <= 0)
        return false;
    // One extra slot, because the list carries its length in front: three primitives a, b, c give
    // 3, a, b, c. Both the conversion and the takeover receive this form.
    DynArray_cl<int> list(unsigned(count) + 1, 0);
    list[0] = g_WorldModelLinks.pfnFindWorldModelPrimitives(reference, list.GetDataPtr() + 1, count);
    // The conversion fills an empty core model: one built before is replaced.
    if (m_pModel && (m_pModel->m_bBuilt || m_pModel->m_pSurface))
    {
        delete m_pModel;
        m_pModel = nullptr;
    }
    if (!AllocateCoreModel())
        return false;
    const QelWorldModelSettings_t settings;
    // Two values packed in 16 bits: the low byte and the high byte go in as separate arguments, so
    // 0x0203 passes 3 and then 2.
    const int levels = uint16_t(settings.m_iDetailLevels);
    if (!g_WorldModelLinks.pfnCreateModelFromWorld(m_pModel, list.GetDataPtr(), levels & 0xFF, levels >> 8,
                                                   settings.m_bSort != 0, settings.m_bKeepLightmaps == 0,
                                                   m_vOffset, false))
    {
        // No half-built model stays behind.
        DoUnload();
        return false;
    }
    // Comes last because a failed conversion returns earlier, without this takeover.
    g_WorldModelLinks.pfnTakeOverWorldPrimitives(list.GetDataPtr());
    return true;
}

void QelModelInterface_cl::RestoreWorldPrimitives()
{
    const int reference = FindWorldEntityModelRef(GetFilename());
    // Names without a valid reference yield -1 and are ignored.
    if (reference > 0)
        g_WorldModelLinks.pfnRestoreWorldModelPrimitives(reference);
}

// ---------------------------------------------------------------------------------------------------
// Archive form

void QelModelInterface_cl::Serialize(VArchive& archive)
{
    // Reading and writing must keep the same field order; a field added to one side needs its
    // match on the other.
    VTypedObject::Serialize(archive);
    if (archive.IsSaving())
    {
        archive << m_eModelType;
        archive << VString(GetFilename() ? GetFilename() : "");
        archive << m_vOffset;
        archive << m_iNumSequences;
        for (uint32_t i = 0; i < m_iNumSequences; ++i)
            archive << static_cast<const VTypedObject*>(m_Sequences.Get(i));
        // Sets are stored as a file name and a loaded flag, not as data; reading loads them again
        // by name.
        const uint32_t sets = uint32_t(GetNumSkeletalAnimationSets());
        archive << sets;
        for (uint32_t i = 0; i < sets; ++i)
        {
            QelSkeletalAnimationSet_cl* set = GetSkeletalAnimationSet(int(i));
            VASSERT_TEXT(set, "pSet");
            // A missing set still writes an empty name and a 0, which keeps the entries in step
            // with the count; the reader skips it.
            archive << (set ? set->GetFilename() : "");
            archive << int(set && set->IsLoaded() ? 1 : 0);
        }
        return;
    }

    // A damaged archive fails the archive instead of breaking the interface's invariants.
    int type = QEL_MODELTYPE_NONE;
    archive >> type;
    VString name;
    archive >> name;
    const bool knownType = type >= QEL_MODELTYPE_NONE && type <= QEL_MODELTYPE_MEMORY;
    const bool worldName = IsWorldEntityModel(name.GetSafeStr());
    // Checked before any member changes, so a rejected archive leaves type and name as they were.
    // A world model needs a reference from 1 to 999999, and a file model must not use the world
    // prefix.
    if (!knownType || (type == QEL_MODELTYPE_FILE && worldName) ||
        (type == QEL_MODELTYPE_WORLDMODEL && FindWorldEntityModelRef(name.GetSafeStr()) < 1))
    {
        archive.SetFailed("a model interface of an unknown type or with a name of another type");
        return;
    }
    m_eModelType = type;
    SetFilename(name.GetSafeStr());
    CreateCoreModel();
    archive >> m_vOffset;
    // Has to wait for the offset just read, because the conversion takes it as an argument.
    if (m_eModelType == QEL_MODELTYPE_WORLDMODEL)
        RebuildWorldModel();

    uint32_t count = 0;
    archive >> count;
    // Stops at the first archive failure, so a damaged count does not keep the loop running.
    for (uint32_t i = 0; i < count && !archive.HasFailed(); ++i)
    {
        QelModelAnimSequence_cl* sequence = nullptr;
        archive >> sequence;
        // Each sequence belongs to one interface, once.
        QelModelInterface_cl* other = sequence ? sequence->GetOwner() : nullptr;
        // Held here already means the archive named it twice; held by another owner means it is
        // shared. Either would lead to two deletions of the same object.
        if (!sequence || HoldsSequence(sequence) ||
            (other && other != this && other->HoldsSequence(sequence)))
        {
            archive.SetFailed("a missing or shared animation sequence");
            break;
        }
        // Set only after the check above, which needs the previous owner.
        sequence->SetOwner(this);
        AppendSequence(sequence);
    }
    uint32_t sets = 0;
    archive >> sets;
    for (uint32_t i = 0; i < sets && !archive.HasFailed(); ++i)
    {
        char* setName = nullptr;
        int loaded = 0;
        archive >> setName;
        archive >> loaded;
        // A set without a name is none.
        QelSkeletalAnimationSet_cl* set =
            setName && *setName ? QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(setName, loaded != 0)
                                : nullptr;
        // The name buffer is released here on every pass, after the load has used it.
        KGLFree(setName);
        // A set that fails to load or does not fit the model is left out without failing the
        // archive.
        if (set)
            AddSkeletalAnimationSet(set);
    }
}

VTypedObject* QelModelInterface_cl::CreateObject()
{
    return K_NEW QelModelInterface_cl;
}

VArchive& operator>>(VArchive& archive, QelModelInterface_cl*& model)
{
    // The cast relies on ReadObject being given this class's type record.
    model = static_cast<QelModelInterface_cl*>(
        archive.ReadObject(&QelModelInterface_cl::classQelModelInterface_cl));
    return archive;
}
