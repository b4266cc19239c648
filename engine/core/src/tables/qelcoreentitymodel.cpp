// Serves entity creation and the frame's passes: an entity's model rows in the tables.
// An entity's model in its table slot: surface effects, animated textures, render state, bones, box.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitextureanim.hpp>

#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcorelightrelevance.hpp>

#include <cmath>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// Surface effects

void FreeEntitySurfaceEffects(int entity)
{
    delete ObjectShaders[entity];
    ObjectShaders[entity] = nullptr;
    ObjectShaderPassFlags[entity] = 0;
}

// Brings the entity's shader set in line with the effects on its model's surfaces. An entity
// without a model, without surfaces or without an effect on them ends up with no set and no pass
// flags.
void AssignEntitySurfaceEffects(int entity, const char* surfaceName, bool assign)
{
    (void)surfaceName;
    (void)assign;
    CoreModel* model = ObjectModelPtr[entity];
    if (!model || !model->m_pSurface)
    {
        FreeEntitySurfaceEffects(entity);
        return;
    }
    // Surface numbers in the set are 16 bits wide, so a longer surface list is cut to 65535. The
    // loops below count in the same type and rely on this limit to end.
    uint16_t count = uint16_t(model->m_iNumSurfaces > UINT16_MAX ? UINT16_MAX : model->m_iNumSurfaces);
    bool any = false;
    for (uint16_t i = 0; i < count; ++i)
        any = any || model->m_pSurface[i].m_spEffect.Get() != nullptr;
    if (!any)
    {
        FreeEntitySurfaceEffects(entity);
        return;
    }
    SurfaceShaderSet* set = ObjectShaders[entity];
    // A set of the right size is reused. Otherwise the old one is freed first, so a failure below
    // leaves the entity with a null pointer and not a deleted set.
    if (!set || set->m_iSurfaceCount != count)
    {
        FreeEntitySurfaceEffects(entity);
        set = K_NEW SurfaceShaderSet(count);
        if (!set || set->m_iSurfaceCount != count)
        {
            delete set;
            Quelta::Error.FatalError("malloc failed (variable: %s)", "ObjectShaders[iEntity]");
            return;
        }
        ObjectShaders[entity] = set;
    }
    // Surfaces without an effect are passed as null too, so that a reused set does not keep the
    // effect a surface had before. The pass flags are taken after this, once the set is complete.
    for (uint16_t i = 0; i < count; ++i)
        set->SetSurfaceEffect(i, model->m_pSurface[i].m_spEffect.Get());
    ObjectShaderPassFlags[entity] = set->GetPassOrderFlags();
}

// ---------------------------------------------------------------------------------------------
// Animated textures

void BuildObjectTextureAnimList(int entity)
{
    FreeObjectTextureAnimList(entity);
    const CoreModel* model = ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    if (!model || !model->m_pSurface)
        return;
    // The distinct animated textures of the surfaces in order: counted first, then listed.
    VTextureObject* found[MAX_OBJECT_TEXTURE_ANIMS];
    int count = 0;
    for (uint32_t i = 0; i < model->m_iNumSurfaces; ++i)
    {
        VTextureObject* texture = model->m_pSurface[i].GetBaseTextureObject();
        if (!texture || !texture->IsAnimated())
            continue;
        bool listed = false;
        for (int k = 0; k < count && !listed; ++k)
            listed = found[k] == texture;
        if (listed)
            continue;
        // A further distinct texture past the limit ends the search with a warning; those found so
        // far still get their entries.
        if (count == MAX_OBJECT_TEXTURE_ANIMS)
        {
            Quelta::Error.Warning("Too many texture animations in objects.");
            break;
        }
        found[count++] = texture;
    }
    if (count == 0)
        return;
    auto* entries = static_cast<ObjectTaListEntry_t*>(
        KestoAlloc_dbg(sizeof(ObjectTaListEntry_t) * size_t(count), __FILE__, __LINE__));
    if (!entries)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "ObjectTaListEntryTable[object]");
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        // The memory is raw and the entries hold smart pointers, so each is constructed in place
        // before it is assigned to. FreeObjectTextureAnimList runs the destructors by hand to
        // match.
        new (&entries[k]) ObjectTaListEntry_t();
        entries[k].m_spTexture = found[k];
        entries[k].m_spInstance = g_TextureManager.CreateTextureAnimInstance(found[k]);
    }
    // The first entry carries the length for the whole array. No array is made for a count of 0,
    // so a table pointer that is not null has at least this entry.
    entries[0].m_iCount = uint16_t(count);
    ObjectTaListEntryTable[entity] = entries;
}

QelTextureAnimInstance_cl* GetObjectTextureAnimInstance(int entity, const VTextureObject* texture)
{
    const ObjectTaListEntry_t* entries = ObjectTaListEntryTable ? ObjectTaListEntryTable[entity] : nullptr;
    if (!entries || !texture)
        return nullptr;
    for (int k = 0; k < entries[0].m_iCount; ++k)
        if (entries[k].m_spTexture.Get() == texture)
            return entries[k].m_spInstance.Get();
    return nullptr;
}

void FreeObjectTextureAnimList(int entity)
{
    ObjectTaListEntry_t* entries = ObjectTaListEntryTable[entity];
    if (!entries)
        return;
    ObjectTaListEntryTable[entity] = nullptr;
    // The count is read before the destructors run, because it lives in entry 0.
    const int count = entries[0].m_iCount;
    for (int k = count - 1; k >= 0; --k)
        entries[k].~ObjectTaListEntry_t();
    KestoDealloc_dbg(entries);
}

// ---------------------------------------------------------------------------------------------
// Render state, bones and box

void GetEntityObjectMatrix(int entity, QelMatrix4x4_cl& matrix)
{
    ProfilingScope scope(kProfileMatrixCreation);
    matrix = ObjectRotationMatrix[entity].Extend(ObjectPosition[entity]);
}

// A vertex counts as hidden while its stamp equals this value; MarkHiddenBoneVertices writes it
// and BuildTriangleKillFlags compares with it.
uint16_t g_iHiddenVertexStamp = 5000;
uint16_t* g_pHiddenVertexStamps = nullptr;
namespace
{
uint32_t g_iHiddenVertexStampCapacity = 0;
}

void MarkHiddenBoneVertices(int entity)
{
    const CoreModel* model = ObjectModelPtr[entity];
    if (!model || model->m_iNumBones == 0 || !model->m_pModelVertices)
        return;
    // Vertices use entries 1 up to the vertex count, to match the corner numbers of the polygons.
    // A model of 100 vertices asks for 102 entries and writes 1 to 100.
    const uint32_t entries = model->m_iNumVertices + 2;
    if (entries > g_iHiddenVertexStampCapacity)
    {
        auto* grown = static_cast<uint16_t*>(KestoAlloc_dbg(sizeof(uint16_t) * entries, __FILE__, __LINE__));
        if (!grown)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "temp hidden bone",
                                     int(sizeof(uint16_t) * entries));
            return;
        }
        // The old stamps are not carried over, since the loop below writes an entry for each
        // vertex of the present model.
        std::memset(grown, 0, sizeof(uint16_t) * entries);
        KestoDealloc_dbg(g_pHiddenVertexStamps);
        g_pHiddenVertexStamps = grown;
        g_iHiddenVertexStampCapacity = entries;
    }
    // Models hold at most 255 bones; a bone's entry is 0 unless it is hidden.
    uint16_t boneStamp[256] = {};
    for (const HiddenBoneRecord_t* hidden = ObjectHiddenBonesFirst[entity]; hidden; hidden = hidden->m_pNext)
        if (hidden->m_iBone < 256)
            boneStamp[hidden->m_iBone] = g_iHiddenVertexStamp;
    for (uint32_t i = 0; i < model->m_iNumVertices; ++i)
    {
        // The vertex's first bone alone decides. Writing 0 for visible vertices matters as much as
        // the stamp: it wipes what another entity left in the shared table.
        const uint16_t bone = model->m_pModelVertices[i].m_iBones[0];
        g_pHiddenVertexStamps[i + 1] = bone < 256 ? boneStamp[bone] : 0;
    }
}

void FreeHiddenVertexStamps()
{
    KestoDealloc_dbg(g_pHiddenVertexStamps);
    g_pHiddenVertexStamps = nullptr;
    g_iHiddenVertexStampCapacity = 0;
}

// ---------------------------------------------------------------------------------------------
// Depth-sort key

int32_t GetEntityModelSortKey(int entity)
{
    int32_t key = 0;
    const ObjectAnimationStatus_t* status = ObjectAnimationStatus ? ObjectAnimationStatus[entity] : nullptr;
    if (status && status->nummusclephases > 0)
    {
        // The weight is scaled to eight steps, 0 to 7, and a result outside them counts as 0.
        // Weight 0.5 gives 3.5, which lround takes to 4; keyframe 1030 is masked to 6 and adds 48,
        // so the animation part is 52.
        long phase = std::lround(7.0f * status->m_fMuscleWeights[0]);
        if (phase > 7 || phase < 0)
            phase = 0;
        key += int32_t(phase) + 8 * int32_t(status->m_iMuscleKeyframes[0] & 1023);
    }
    const CoreModel* model = ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    // The animation part is at most 7 + 8 * 1023 = 8191, so steps of 8192 keep models apart, and
    // entities sort by model first, then keyframe, then phase. Model number 2 with 52 from above
    // gives 16436.
    if (model && model->m_pAPIModel)
        key += int32_t(model->m_pAPIModel->GetNumber()) * 8192;
    return key;
}
