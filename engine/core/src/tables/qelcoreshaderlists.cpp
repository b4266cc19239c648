// Serves effect assignment and the renderers: the shader lists kept in the core tables.
#include <tables/qelcoreshaderlists.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/vassert.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// Keeps the effects and shader data of world primitives, surfaces and entities in the core tables,
// along with pass flags derived from them. A primitive's flags combine its own effect with its
// surface's effect, so a change to either recomputes them; for a surface, a cached
// surface-to-primitive index finds the primitives concerned. Entity shader sets and texture handle
// arrays are owned by their table slots, so storing a new one frees or replaces the old. The
// entity functions index their tables without a range check and rely on the caller for a valid
// entity number.
uint8_t PassFlags(const Shader_t& pass)
{
    uint8_t flags = 0;
    if (pass.m_bNoBasePass)
        flags |= 1;
    if (pass.m_bFurther[0])
        flags |= 4;
    // The bits do not follow the index order: entry 1 gives 16 and entry 2 gives 8. Code that
    // tests the flags depends on this mapping.
    if (pass.m_bFurther[1])
        flags |= 16;
    if (pass.m_bFurther[2])
        flags |= 8;
    return flags;
}

uint8_t EffectFlags(QelCompiledEffect_cl* effect)
{
    if (!effect)
        return 0;
    // The lock is held while the pass list is read and released before returning, so an early exit
    // added in between would have to release it too.
    effect->AddLock();
    uint8_t flags = 0;
    RefCountedPtr<QelShaderInstance_cl>* passes = effect->GetShaderList();
    for (uint16_t i = 0; i < effect->GetShaderCount(); ++i)
        if (passes[i])
            flags |= PassFlags(passes[i]->m_Shader);
    effect->ReleaseLock();
    return flags;
}

// Primitives per world surface: offsets (SurfaceCounter + 2 words) into one list, built for the
// table it was made from.
struct SurfacePrimitiveLists_t
{
    // The table pointer and the two counts form the cache key that GetSurfacePrimitives compares;
    // the table's contents are not compared.
    const int16_t* m_pTable;
    uint32_t m_iPrimitives;
    uint32_t m_iSurfaces;
    uint32_t* m_pOffsets;
    uint32_t* m_pList;
};
SurfacePrimitiveLists_t g_SurfacePrimitives = {nullptr, 0, 0, nullptr, nullptr};

void BuildSurfacePrimitiveLists()
{
    SurfacePrimitiveLists_t& lists = g_SurfacePrimitives;
    std::free(lists.m_pOffsets);
    std::free(lists.m_pList);
    lists = {PrimSurface, NumOfWorldPolys, SurfaceCounter, nullptr, nullptr};
    // Surfaces are 1-based and the end of surface s is read from entry s + 1, so indexes up to
    // SurfaceCounter + 1 must exist. Zeroing matters because the entries first serve as counters.
    lists.m_pOffsets = static_cast<uint32_t*>(std::calloc(size_t(SurfaceCounter) + 2, sizeof(uint32_t)));
    lists.m_pList = static_cast<uint32_t*>(std::malloc((size_t(NumOfWorldPolys) + 1) * sizeof(uint32_t)));
    if (!lists.m_pOffsets || !lists.m_pList)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "surface primitive lists",
                                 int((size_t(NumOfWorldPolys) + SurfaceCounter) * sizeof(uint32_t)));
        return;
    }
    if (!PrimSurface)
        return;
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
    {
        const int s = PrimSurface[p];
        // Counts go one entry ahead, so that the running sum turns them into start offsets. With
        // two surfaces and primitives 1 to 4 on surfaces 2, 1, 2, 0, the entries become 0, 0, 1, 2
        // and after summing 0, 0, 1, 3. Surface 1 then owns list slot 0, surface 2 owns slots 1
        // and 2, and the list reads 2, 1, 3. Primitive 4 has no valid surface and is left out.
        if (s >= 1 && uint32_t(s) <= SurfaceCounter)
            ++lists.m_pOffsets[s + 1];
    }
    for (uint32_t s = 1; s <= SurfaceCounter; ++s)
        lists.m_pOffsets[s + 1] += lists.m_pOffsets[s];
    // m_pOffsets[s] is where surface s starts; fill moves m_pOffsets[s + 1] forward, so use a cursor.
    uint32_t* cursor = static_cast<uint32_t*>(std::malloc((size_t(SurfaceCounter) + 2) * sizeof(uint32_t)));
    if (!cursor)
        return;
    std::memcpy(cursor, lists.m_pOffsets, (size_t(SurfaceCounter) + 2) * sizeof(uint32_t));
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
    {
        const int s = PrimSurface[p];
        if (s >= 1 && uint32_t(s) <= SurfaceCounter)
            lists.m_pList[cursor[s]++] = p;
    }
    std::free(cursor);
}
} // namespace

// Returns a pointer into the shared list, valid until the next rebuild, and stores the number of
// entries in count. A surface without primitives gives count 0 with a pointer that must not be
// read; a surface out of range gives null.
const uint32_t* GetSurfacePrimitives(int surface, uint32_t& count)
{
    count = 0;
    SurfacePrimitiveLists_t& lists = g_SurfacePrimitives;
    if (lists.m_pTable != PrimSurface || lists.m_iPrimitives != NumOfWorldPolys ||
        lists.m_iSurfaces != SurfaceCounter || !lists.m_pOffsets)
        BuildSurfacePrimitiveLists();
    if (!lists.m_pOffsets || !lists.m_pList || surface < 1 || uint32_t(surface) > SurfaceCounter)
        return nullptr;
    count = lists.m_pOffsets[surface + 1] - lists.m_pOffsets[surface];
    return lists.m_pList + lists.m_pOffsets[surface];
}

void UpdatePrimitiveShaderFlags(int primitive)
{
    if (primitive < 1 || uint32_t(primitive) > NumOfWorldPolys || !PrimShaderFlags)
        return;
    // Both effects are merged here, so whoever changes one of them has to store it first and then
    // call this function for the primitives affected.
    uint8_t flags = EffectFlags(PrimShaderList[primitive]);
    const int surface = PrimSurface[primitive];
    if (surface >= 1 && uint32_t(surface) <= SurfaceCounter)
        flags |= EffectFlags(WorldSurfaces[surface].m_spEffect2);
    PrimShaderFlags[primitive] = flags;
}

bool SetPrimitiveEffect(int primitive, QelCompiledEffect_cl* effect)
{
    if (primitive < 1 || uint32_t(primitive) > NumOfWorldPolys || !PrimShaderList)
        return true;
    PrimShaderList[primitive] = effect;
    UpdatePrimitiveShaderFlags(primitive);
    return true;
}

bool ClearPrimitiveEffect(int primitive)
{
    if (primitive < 1 || uint32_t(primitive) > NumOfWorldPolys || !PrimShaderList)
        return false;
    // Read before the slot is cleared, since the result tells whether there was an effect to
    // remove.
    const bool had = PrimShaderList[primitive].Get() != nullptr;
    SetPrimitiveEffect(primitive, nullptr);
    return had;
}

bool SetSurfaceCurrentEffect(QelSurface_cl* surface, QelCompiledEffect_cl* effect)
{
    VASSERT_TEXT(surface && surface->IsWorldSurface(), "pSrf && pSrf->IsWorldSurface()");
    if (!surface || !surface->IsWorldSurface())
        return true;
    // Must be stored before the loop, because UpdatePrimitiveShaderFlags reads the surface's
    // effect from this field.
    surface->m_spEffect2 = effect;
    uint32_t count = 0;
    const uint32_t* primitives = GetSurfacePrimitives(surface->GetSurfaceID(), count);
    for (uint32_t i = 0; i < count; ++i)
        UpdatePrimitiveShaderFlags(int(primitives[i]));
    return true;
}

SurfaceShaderSet* GetOrCreateObjectShaderSet(int entity)
{
    if (ObjectShaders[entity])
        return ObjectShaders[entity];
    CoreModel* model = ObjectModelPtr[entity];
    if (!model || model->m_iNumSurfaces == 0)
        return nullptr;
    // The set's surface count is 16 bits wide, so a model with 70000 surfaces gets a set for
    // 65535.
    const uint16_t count = uint16_t(model->m_iNumSurfaces > UINT16_MAX ? UINT16_MAX : model->m_iNumSurfaces);
    SurfaceShaderSet* set = K_NEW SurfaceShaderSet(count);
    // A set that does not report the requested count is discarded, and the slot stays empty so
    // that a later call can try again.
    if (!set || set->m_iSurfaceCount != count)
    {
        delete set;
        return nullptr;
    }
    ObjectShaders[entity] = set;
    return set;
}

// The table takes ownership of the set. Passing the set already stored does not delete it and just
// refreshes the pass flags, which makes this the call to use after editing a set in place. Null
// empties the slot and clears the flags.
bool SetObjectShaderSet(int entity, SurfaceShaderSet* set)
{
    if (ObjectShaders[entity] != set)
        delete ObjectShaders[entity];
    ObjectShaders[entity] = set;
    ObjectShaderPassFlags[entity] = set ? set->GetPassOrderFlags() : 0;
    return true;
}

bool DeleteObjectShaderSet(int entity)
{
    if (!ObjectShaders[entity])
        return false;
    delete ObjectShaders[entity];
    ObjectShaders[entity] = nullptr;
    ObjectShaderPassFlags[entity] = 0;
    return true;
}

// The array starts with its length, followed by the handles: appending one handle to {2, a, b}
// allocates 2 + 1 + 1 = 4 words and gives {3, a, b, c}. The old array is freed once copied, so the
// caller must keep the returned pointer instead. When there is nothing to append or memory runs
// out, the old array comes back unchanged.
uint32_t* AppendShaderHandles(uint32_t* array, int count, const uint32_t* handles)
{
    if (count < 1 || !handles)
        return array;
    const uint32_t old = array ? array[0] : 0;
    const size_t words = size_t(old) + size_t(count) + 1;
    auto* grown = static_cast<uint32_t*>(std::malloc(words * sizeof(uint32_t)));
    if (!grown)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "shader handles", int(words * sizeof(uint32_t)));
        return array;
    }
    grown[0] = old + uint32_t(count);
    if (old)
        std::memcpy(grown + 1, array + 1, old * sizeof(uint32_t));
    std::memcpy(grown + 1 + old, handles, size_t(count) * sizeof(uint32_t));
    std::free(array);
    return grown;
}

// Without append the old handles go first, so a count of 0 then simply clears the entity's list.
void SetObjectShaderTextures(const uint32_t* handles, int count, int entity, bool append)
{
    if (!append)
        FreeObjectShaderTextures(entity);
    if (count >= 1)
        ObjectShaderTextures[entity] =
            AppendShaderHandles(static_cast<uint32_t*>(ObjectShaderTextures[entity]), count, handles);
}

bool FreeObjectShaderTextures(int entity)
{
    if (!ObjectShaderTextures[entity])
        return false;
    std::free(ObjectShaderTextures[entity]);
    ObjectShaderTextures[entity] = nullptr;
    return true;
}

void AddSurfaceShaderTextures(VTextureObject* const* textures, int count, QelSurface_cl* surface, bool append)
{
    if (!surface)
        return;
    if (!append)
        surface->SetShaderTextures(nullptr, 0);
    if (count < 1 || !textures)
        return;
    const int old = surface->m_iShaderTextureCount;
    // The old textures keep a reference here while the surface's array is replaced.
    std::vector<VTextureObjectPtr> held(size_t(old + count));
    std::vector<VTextureObject*> all(size_t(old + count));
    for (int i = 0; i < old + count; ++i)
    {
        held[size_t(i)] = i < old ? surface->m_pShaderTextures[i].Get() : textures[i - old];
        // The raw pointers passed on below are kept alive by held, which therefore has to outlive
        // the SetShaderTextures call.
        all[size_t(i)] = held[size_t(i)].Get();
    }
    if (!surface->SetShaderTextures(all.data(), old + count))
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pSrf->pShaderTextures");
}
