/*
 * Keeps a set of effect references per entity, copied from the surfaces of the entity's model.
 * AssignEntitySurfaceEffects builds, refreshes or drops the set in ObjectShaders, which owns it.
 * The purge functions report how many resources they released.
 */
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <qelcoreentitytables.hpp>
#include <qelcoremodel.hpp>
#include <qelcoreresourcesystem.hpp>
#include <qelcoreshaders.hpp>

#include <kesto/vassert.hpp>

SurfaceShaderSet::SurfaceShaderSet(uint16_t surfaceCount)
{
    // A count of 0 still allocates one element, so a null pointer means only that allocation
    // failed.
    m_pEffects = new (std::nothrow) RefCountedPtr<QelCompiledEffect_cl>[surfaceCount ? surfaceCount : 1];
    if (m_pEffects)
        m_iSurfaceCount = surfaceCount;
}

SurfaceShaderSet::~SurfaceShaderSet()
{
    delete[] m_pEffects;
}

QelCompiledEffect_cl* SurfaceShaderSet::GetSurfaceEntry(int surface) const
{
    VASSERT_TEXT(surface >= 0 && surface < m_iSurfaceCount, "iSurface>=0 && iSurface<m_iSurfaceCount");
    if (surface < 0 || surface >= m_iSurfaceCount)
        return nullptr;
    return m_pEffects[surface];
}

// Safe to repeat, since deleting null does nothing and the slot is nulled afterwards.
void FreeEntitySurfaceEffects(int entity)
{
    delete ObjectShaders[entity];
    ObjectShaders[entity] = nullptr;
}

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
    // The set stores a 16-bit count, so a model with 70000 surfaces is handled up to 65535.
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
    // A set of the right size is reused and its entries overwritten; only a changed surface count
    // forces a new one.
    if (!set || set->m_iSurfaceCount != count)
    {
        FreeEntitySurfaceEffects(entity);
        set = K_NEW SurfaceShaderSet(count);
        // The constructor cannot return failure, so a count that was not taken over reveals that
        // its array allocation failed.
        if (!set || set->m_iSurfaceCount != count)
        {
            delete set;
            Quelta::Error.FatalError("malloc failed (variable: %s)", "ObjectShaders[iEntity]");
            return;
        }
        ObjectShaders[entity] = set;
    }
    for (uint16_t i = 0; i < count; ++i)
        set->m_pEffects[i] = model->m_pSurface[i].m_spEffect.Get();
}

bool IsShaderEnabledInCurrentContext(const Shader_t* shader)
{
    return shader != nullptr;
}

int PurgeShaderPrograms()
{
    return 0;
}

int PurgeEffectsAndShaderInstances()
{
    return g_EffectManager.PurgeUnusedResources() + g_ShaderInstanceManager.PurgeUnusedResources();
}

int FreeEffectLoaderCaches()
{
    return 0;
}
