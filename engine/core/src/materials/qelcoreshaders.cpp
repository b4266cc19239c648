#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoreshaders.hpp>
#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/vassert.hpp>

SurfaceShaderSet::SurfaceShaderSet(uint16_t surfaceCount)
{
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

// ---------------------------------------------------------------------------------------------
// Effect libraries and surface effects

VShaderFXLib* LoadShaderFXLib(const char* fileName, int flags, int reuse, int reserved)
{
    (void)fileName;
    (void)flags;
    (void)reuse;
    (void)reserved;
    return nullptr;
}

VShaderEffect* FindEffectByName(const char* effectName)
{
    const char* name = effectName ? effectName : "";
    Quelta::Error.Warning("Could not find effect %s !", name);
    Quelta::Error.AddReportEntry(QEL_REPORTENTRY_WARNING, "Effect not found", name, nullptr);
    return nullptr;
}

QelCompiledEffect_cl* CreateEffectInstance(VShaderEffect* effect, const char* params, bool model, int value1,
                                           int value2)
{
    // Without libraries there is no effect to compile.
    (void)effect;
    (void)params;
    (void)model;
    (void)value1;
    (void)value2;
    return nullptr;
}

bool AssignCompiledEffectToSurface(QelCompiledEffect_cl* effect, QelSurface_cl* surface, int flag)
{
    (void)flag;
    if (!effect || !surface)
        return false;
    surface->m_spEffect = effect;
    return true;
}

void ApplySurfaceEffectToPrimitives(QelSurface_cl* surface, int flag)
{
    (void)surface;
    (void)flag;
}

void ResolvePendingCubeMapEntities(int flag)
{
    (void)flag;
}
