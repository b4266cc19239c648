// Serves hosts: the shader interface's rows that reach the world, models and entities: effect
// assignment and removal, assignment files and model assignments, and the pass bounding box.
#include <engine/qelapishaders.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapiworld.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <models/qelcoremodel.hpp>
#include <tables/qelcoreshaderlists.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vsurfacefxconfig.hpp>

#include <strings.h>

namespace
{
// Surfaces count from 1 and the counter itself is a valid number: with a counter of 10, 1 to 10
// pass. A missing surface table makes each number invalid, so callers may index WorldSurfaces
// right after this test.
bool IsSurfaceNumber(int surface)
{
    return surface >= 1 && uint32_t(surface) <= SurfaceCounter && WorldSurfaces;
}

// Tests for the effect table, not the key or box tables, so loops that read PrimKey or PrimBox
// test those themselves.
bool IsPrimitiveNumber(int primitive)
{
    return primitive >= 1 && uint32_t(primitive) <= NumOfWorldPolys && PrimShaderList;
}

// Ignores case. A null on either side never matches, not even another null, so a null name selects
// nothing in the name loops below.
bool SameText(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

// Every entity of that key, in table order.
template <class F>
void ForEachEntityOfKey(const char* key, F&& action)
{
    // The matches are collected first and the action runs over that list afterwards, not in the
    // middle of the search. A failed search runs no action, and null entries are skipped.
    DynArray_cl<QelBaseEntity_cl*> list(0, nullptr);
    if (!Quelta::Game.SearchEntity(key, &list))
        return;
    for (unsigned i = 0; i < list.GetSize(); ++i)
        if (QelBaseEntity_cl* entity = list.Get(i))
            action(entity);
}

bool HasModel(QelBaseEntity_cl* entity)
{
    return entity && entity->GetCoreModel() != nullptr;
}

// Passes are compared by address: the caller has to hand in the m_Shader of the very instance
// inside the effect, and a copy with equal contents does not match. A null effect uses no pass,
// which lets callers hand over table entries unchecked.
bool EffectUsesPass(QelCompiledEffect_cl* effect, const Shader_t* pass)
{
    if (!effect)
        return false;
    RefCountedPtr<QelShaderInstance_cl>* passes = effect->GetShaderList();
    for (uint16_t i = 0; i < effect->GetShaderCount(); ++i)
        if (passes[i] && &passes[i]->m_Shader == pass)
            return true;
    return false;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Assignment of an existing compiled effect

int QelShaders_cl::AssignFXToWorldSurfaceNum(int surface, QelCompiledEffect_cl* effect)
{
    // Numbers above the world's count are refused like those below 1.
    if (!IsSurfaceNumber(surface) || !effect)
        return 0;
    return g_ShaderFXManager.AssignCompiledEffectToSurface(effect, &WorldSurfaces[surface], false) ? 1 : 0;
}

int QelShaders_cl::AssignFXToWorldSurface(const char* surfaceName, QelCompiledEffect_cl* effect)
{
    // The result tells that an effect was given, not that a surface was found: a name no surface
    // has still returns 1. Several surfaces with the same name are each tried, and a refusal for
    // one of them does not stop the loop.
    if (!effect)
        return 0;
    for (uint32_t s = 1; WorldSurfaces && s <= SurfaceCounter; ++s)
        if (SameText(WorldSurfaces[s].GetName(), surfaceName))
            AssignFXToWorldSurfaceNum(int(s), effect);
    return 1;
}

int QelShaders_cl::AssignFXToWorldPrimitiveNum(int primitive, QelCompiledEffect_cl* effect)
{
    if (!IsPrimitiveNumber(primitive))
        return 0;
    return g_ShaderFXManager.AssignCompiledEffectToPrimitive(effect, primitive) ? 1 : 0;
}

int QelShaders_cl::AssignFXToWorldPrimitive(const char* primitiveKey, QelCompiledEffect_cl* effect)
{
    if (!effect)
        return 0;
    for (uint32_t p = 1; PrimKey && p <= NumOfWorldPolys; ++p)
        if (SameText(PrimKey[p], primitiveKey))
            AssignFXToWorldPrimitiveNum(int(p), effect);
    return 1;
}

int QelShaders_cl::AssignFXToEntity(QelBaseEntity_cl* entity, const char* surfaceName,
                                    QelCompiledEffect_cl* effect)
{
    if (!HasModel(entity))
        return 0;
    return g_ShaderFXManager.AssignCompiledEffectToEntity(effect, entity, surfaceName) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Create and assign

QelCompiledEffect_cl* QelShaders_cl::AssignFXToWorldSurfaceNum(const char* effectName, const char* params,
                                                               int surface, const char* further)
{
    // The number is checked before the effect is created, so a bad number leaves no unused effect
    // behind. Once created, the effect is returned even if the assignment is refused; null means a
    // bad number or a failed creation.
    if (!IsSurfaceNumber(surface))
        return nullptr;
    QelCompiledEffect_cl* effect = CreateEffect(effectName, params, 0, further);
    if (effect)
        AssignFXToWorldSurfaceNum(surface, effect);
    return effect;
}

QelCompiledEffect_cl* QelShaders_cl::AssignFXToWorldSurface(const char* effectName, const char* params,
                                                            const char* surfaceName, const char* further)
{
    if (!surfaceName)
        return nullptr;
    QelCompiledEffect_cl* effect = CreateEffect(effectName, params, 0, further);
    // The assignment returns 1 for a non-null effect, so a null result at this point comes from a
    // failed creation alone. A name that matches no surface still yields the effect.
    if (!effect || !AssignFXToWorldSurface(surfaceName, effect))
        return nullptr;
    return effect;
}

QelCompiledEffect_cl* QelShaders_cl::AssignFXToWorldPrimitiveNum(const char* effectName, const char* params,
                                                                 int primitive, const char* further)
{
    if (!effectName || !IsPrimitiveNumber(primitive))
        return nullptr;
    QelCompiledEffect_cl* effect = CreateEffect(effectName, params, 0, further);
    if (effect)
        AssignFXToWorldPrimitiveNum(primitive, effect);
    return effect;
}

QelCompiledEffect_cl* QelShaders_cl::AssignFXToWorldPrimitive(const char* effectName, const char* params,
                                                              const char* primitiveKey, const char* further)
{
    if (!effectName || !primitiveKey)
        return nullptr;
    QelCompiledEffect_cl* effect = CreateEffect(effectName, params, 0, further);
    if (effect)
        AssignFXToWorldPrimitive(primitiveKey, effect);
    return effect;
}

QelCompiledEffect_cl* QelShaders_cl::AssignFXToEntity(const char* effectName, const char* params,
                                                      QelBaseEntity_cl* entity, const char* surfaceName,
                                                      const char* further)
{
    if (!effectName || !HasModel(entity))
        return nullptr;
    // Effects for entities are created with 1 as the third argument, those for world surfaces,
    // primitives and screen masks with 0. The model branch of LoadAssignmentFile follows the same
    // split.
    QelCompiledEffect_cl* effect = CreateEffect(effectName, params, 1, further);
    if (effect)
        AssignFXToEntity(entity, surfaceName, effect);
    return effect;
}

QelCompiledEffect_cl* QelShaders_cl::AssignFXToEntityByKey(const char* effectName, const char* params,
                                                           const char* key, const char* surfaceName,
                                                           const char* further)
{
    if (!effectName || !key)
        return nullptr;
    // One effect is created and shared by the entities with the key. It is created before the
    // search, so it is returned even when no entity has the key.
    QelCompiledEffect_cl* effect = CreateEffect(effectName, params, 1, further);
    if (effect)
        ForEachEntityOfKey(key,
                           [&](QelBaseEntity_cl* entity) { AssignFXToEntity(entity, surfaceName, effect); });
    return effect;
}

int QelShaders_cl::AssignFXToScreenMask(QelScreenMask_cl* mask, QelCompiledEffect_cl* effect)
{
    if (!mask || !effect)
        return 0;
    mask->m_EffectConfig.SetEffect(effect);
    return 1;
}

QelCompiledEffect_cl* QelShaders_cl::AssignFXToScreenMask(const char* effectName, const char* params,
                                                          QelScreenMask_cl* mask, const char* further)
{
    if (!mask)
        return nullptr;
    QelCompiledEffect_cl* effect = CreateEffect(effectName, params, 0, further);
    if (effect)
        AssignFXToScreenMask(mask, effect);
    return effect;
}

// ---------------------------------------------------------------------------------------------
// Removal

int QelShaders_cl::RemoveFXFromWorldSurfaceNum(int surface, int restore)
{
    if (!IsSurfaceNumber(surface))
        return 0;
    // Only the value 1 asks for a restore; another non-zero value such as 2 counts as no. Entity
    // removal and DeleteAllObjectShaders use the same test.
    g_ShaderFXManager.RestoreSurfaceEffect(&WorldSurfaces[surface], restore == 1);
    return 1;
}

int QelShaders_cl::RemoveFXFromWorldSurface(const char* surfaceName, int restore)
{
    if (!surfaceName)
        return 0;
    // Results are combined with |, so 1 means at least one surface was handled and 0 that none
    // matched.
    int result = 0;
    for (uint32_t s = 1; WorldSurfaces && s <= SurfaceCounter; ++s)
        if (SameText(WorldSurfaces[s].GetName(), surfaceName))
            result |= RemoveFXFromWorldSurfaceNum(int(s), restore);
    return result;
}

int QelShaders_cl::RemoveFXFromWorldPrimitiveNum(int primitive)
{
    if (!IsPrimitiveNumber(primitive))
        return 0;
    return g_ShaderFXManager.RemoveEffectFromPrimitive(primitive) ? 1 : 0;
}

int QelShaders_cl::RemoveFXFromWorldPrimitive(const char* primitiveKey)
{
    int result = 0;
    for (uint32_t p = 1; PrimKey && p <= NumOfWorldPolys; ++p)
        if (SameText(PrimKey[p], primitiveKey))
            result |= RemoveFXFromWorldPrimitiveNum(int(p));
    return result;
}

int QelShaders_cl::RemoveFXFromEntity(QelBaseEntity_cl* entity, const char* surfaceName, int restore)
{
    if (!HasModel(entity))
        return 0;
    return g_ShaderFXManager.RemoveEffectFromEntity(entity, surfaceName, restore == 1) ? 1 : 0;
}

int QelShaders_cl::RemoveFXFromEntityByKey(const char* key, const char* surfaceName, int restore)
{
    if (!key)
        return 0;
    int result = 0;
    ForEachEntityOfKey(key, [&](QelBaseEntity_cl* entity)
                       { result |= RemoveFXFromEntity(entity, surfaceName, restore); });
    return result;
}

int QelShaders_cl::RemoveFXFromScreenMask(QelScreenMask_cl* mask)
{
    if (!mask)
        return 0;
    mask->m_EffectConfig.SetEffect(nullptr);
    return 1;
}

int QelShaders_cl::DeleteAllSurfaceShaders(int restore)
{
    for (uint32_t s = 1; WorldSurfaces && s <= SurfaceCounter; ++s)
        RemoveFXFromWorldSurfaceNum(int(s), restore);
    return 1;
}

int QelShaders_cl::DeleteAllPrimitiveShaders()
{
    for (uint32_t p = 1; PrimShaderList && p <= NumOfWorldPolys; ++p)
        RemoveFXFromWorldPrimitiveNum(int(p));
    return 1;
}

int QelShaders_cl::DeleteAllObjectShaders(int restore)
{
    g_ShaderFXManager.RestoreAllEntityEffects(restore == 1);
    return 1;
}

int QelShaders_cl::DeleteAllEffects(int removeAssignments, int restore)
{
    // Assignments go first and the purge last, so surfaces, primitives and entities have been told
    // to let go of their effects when the manager purges. With removeAssignments 0 only the purge
    // runs and restore is not used.
    if (removeAssignments)
    {
        DeleteAllSurfaceShaders(restore);
        DeleteAllPrimitiveShaders();
        DeleteAllObjectShaders(restore);
    }
    g_ShaderFXManager.PurgeAllEffects();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Assignment files and model assignments

int QelShaders_cl::LoadAssignmentFile(const char* fileName, int loadLibraries)
{
    IVFileStreamManager* manager = Quelta::File.GetManager();
    VASSERT_TEXT(manager, "pMan");
    if (!manager || !fileName)
        return 0;
    char name[KESTO_MAX_PATH];
    // The name gets the ksa extension in a local buffer; if that or the load fails, the call ends
    // before any assignment or fog change is made.
    if (!VFileHelper::AddExtension(name, fileName, "ksa"))
        return 0;
    VSurfaceFXConfig config;
    if (!config.LoadKSAFile(name, manager))
        return 0;
    // The libraries come before the assignments because the assignments create effects by name,
    // and those names may come from these libraries.
    if (loadLibraries)
        for (int i = 0; i < config.GetNumLibFiles(); ++i)
            LoadShaderFXLibFile(config.GetLibFilename(i), 0, 1);
    for (int i = 0; i < config.GetNumAssignments(); ++i)
    {
        const SurfaceFXAssignment_t* assignment = config.GetAssignment(i);
        if (!assignment)
            continue;
        const char* modelFile = assignment->GetModelFile();
        // The polygon key is tested before the model file, so an entry with both goes to
        // primitives. An entry with neither goes to world surfaces by name. An entry that fails is
        // passed over and the others still run.
        if (assignment->IsPolygonKey())
        {
            AssignFXToWorldPrimitive(assignment->GetEffectName(), assignment->GetEffectParams(),
                                     assignment->GetSurfaceName(), nullptr);
        }
        else if (modelFile && modelFile[0])
        {
            QelModelInterface_cl* model = Quelta::Game.SearchModelInterface(modelFile);
            if (!model)
                continue;
            QelCompiledEffect_cl* effect =
                CreateEffect(assignment->GetEffectName(), assignment->GetEffectParams(), 1, nullptr);
            if (!effect)
                continue;
            // The table size bounds slots, not live entities, so empty slots are skipped. Entities
            // are matched by model interface pointer, and those that match share the one effect.
            const unsigned count = QelBaseEntity_cl::ElementManagerGetSize();
            for (unsigned e = 0; e < count; ++e)
                if (QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(e))
                    if (entity->GetModelInterface() == model)
                        AssignFXToEntity(entity, assignment->GetSurfaceName(), effect);
        }
        else
        {
            AssignFXToWorldSurface(assignment->GetEffectName(), assignment->GetEffectParams(),
                                   assignment->GetSurfaceName(), nullptr);
        }
    }
    float start = 0.0f;
    float end = 0.0f;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    // Loading a file changes the fog of the world too: a file without a fog setup turns depth fog
    // off. The distances are cut to whole numbers, so a start of 150.9 becomes 150.
    if (config.GetLinearDepthFogSetup(start, end, red, green, blue))
        Quelta::World.EnableLinearDepthFog(int(start), int(end), VColorRef(red, green, blue));
    else
        Quelta::World.DisableDepthFog();
    return 1;
}

int QelShaders_cl::ReloadModelShaderAssignment(const char* modelFileName, int updateEntities)
{
    if (!modelFileName)
        return 0;
    QelModelInterface_cl* model = Quelta::Game.SearchModelInterface(modelFileName);
    if (!model || !model->GetModel())
        return 0;
    char folder[KESTO_MAX_PATH];
    VFileHelper::GetFileDir(modelFileName, folder);
    // Sets the model's folder as texture path for the load; the call at the end resets it. No
    // return lies between the two, and one added there would leave the path set for later work.
    SetShaderTexturePath(folder);
    CoreModel* core = model->GetModel();
    g_ShaderFXManager.ClearModelShaderAssignment(core);
    g_ShaderFXManager.LoadModelShaderAssignment(modelFileName, core, folder);
    if (updateEntities)
    {
        const unsigned count = QelBaseEntity_cl::ElementManagerGetSize();
        // The removal asks for a restore, so it comes after the reload, when the model has already
        // been given its new assignment.
        for (unsigned e = 0; e < count; ++e)
            if (QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(e))
                if (entity->GetModelInterface() == model)
                    g_ShaderFXManager.RemoveEffectFromEntity(entity, nullptr, true);
    }
    SetShaderTexturePath(nullptr);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Bounding box of a pass

int QelShaders_cl::GetShaderBoundingBox(const Shader_t* shader, QelVector_cl& boxMin, QelVector_cl& boxMax,
                                        int primitives, int surfaces, int unused) const
{
    (void)unused;
    // A null shader returns 0 and leaves both box vectors as they were. Past this point they are
    // written even if nothing matches.
    if (!shader)
        return 0;
    // Primitive boxes are integer, so they are joined in integers first; surface boxes come as
    // float vectors and are joined after the conversion below.
    int32_t lo[3] = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN};
    int32_t hi[3] = {WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    bool matched = false;
    if (primitives)
        for (uint32_t p = 1; PrimShaderList && PrimBox && p <= NumOfWorldPolys; ++p)
        {
            if (!EffectUsesPass(PrimShaderList[p], shader))
                continue;
            matched = true;
            const BBox_t& box = PrimBox[p];
            const int32_t bmin[3] = {box.m_iMinX, box.m_iMinY, box.m_iMinZ};
            const int32_t bmax[3] = {box.m_iMaxX, box.m_iMaxY, box.m_iMaxZ};
            for (int k = 0; k < 3; ++k)
            {
                lo[k] = bmin[k] < lo[k] ? bmin[k] : lo[k];
                hi[k] = bmax[k] > hi[k] ? bmax[k] : hi[k];
            }
        }
    // Carries the primitive result over as the start for the surfaces. Primitives spanning x from
    // 0 to 100 and a surface from -50 to 80 give -50 to 100. With no match the vectors keep the
    // WORLD_BOX_EMPTY values.
    boxMin = QelVector_cl(float(lo[0]), float(lo[1]), float(lo[2]));
    boxMax = QelVector_cl(float(hi[0]), float(hi[1]), float(hi[2]));
    if (surfaces)
        for (uint32_t s = 1; WorldSurfaces && s <= SurfaceCounter; ++s)
        {
            if (!EffectUsesPass(WorldSurfaces[s].m_spEffect, shader))
                continue;
            QelVector_cl smin;
            QelVector_cl smax;
            // A surface that uses the pass but has no box to give is left out and does not count
            // as a match.
            if (!Quelta::World.GetSurfaceBoundingBox(int(s), smin, smax))
                continue;
            matched = true;
            boxMin.x = smin.x < boxMin.x ? smin.x : boxMin.x;
            boxMin.y = smin.y < boxMin.y ? smin.y : boxMin.y;
            boxMin.z = smin.z < boxMin.z ? smin.z : boxMin.z;
            boxMax.x = smax.x > boxMax.x ? smax.x : boxMax.x;
            boxMax.y = smax.y > boxMax.y ? smax.y : boxMax.y;
            boxMax.z = smax.z > boxMax.z ? smax.z : boxMax.z;
        }
    return matched ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Static shadow maps

VTextureObject* QelShaders_cl::GetShadowmapTexture(int light, int primitive) const
{
    // The lookup takes primitive then light, the reverse of this method's arguments. Both are
    // plain int, so a swap would compile unnoticed.
    if (StaticShadowMap* map = GetPrimitiveShadowMap(primitive, light))
    {
        // A map that is not loaded builds its texture now.
        map->EnsureLoaded();
        if (VTextureObject* texture = map->GetTexture())
            return texture;
    }
    // Reached when there is no map for the pair, or when the map has no texture even after
    // EnsureLoaded; the caller then gets the black texture in place of a null.
    return g_TextureManager.GetPlainBlackTexture();
}
