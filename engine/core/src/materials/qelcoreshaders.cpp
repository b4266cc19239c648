// Serves entity creation and the frame's shader passes: per-entity shader state.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoreshaders.hpp>
#include <services/qelcoreresourcesystem.hpp>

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
