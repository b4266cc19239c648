// Serves entity creation and the frame's shader passes: per-entity shader state.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <engine/qelapifile.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>

// Keeps one compiled effect reference per surface of an entity, and offers the calls that load
// effect libraries, look effects up and free unused shader resources. The set checks each index
// against its stored surface count, so an index out of range changes nothing and reads as null.
// Library loading goes from a converted name through the library manager to the renderer's global
// constants; a failure to open or load the file is put in the error report and comes back as null.
SurfaceShaderSet::SurfaceShaderSet(uint16_t surfaceCount)
{
    VASSERT_TEXT(surfaceCount > 0, "iObjSrfCount>0");
    // At least one element is allocated, so a count of zero still yields a valid array, while the
    // zero count keeps every index out of range.
    m_SrfEffect = new (std::nothrow) RefCountedPtr<QelCompiledEffect_cl>[surfaceCount ? surfaceCount : 1];
    if (!m_SrfEffect)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_SrfEffect");
        return;
    }
    // Set only once the array exists, because the loops and index checks rely on this count.
    m_iSurfaceCount = surfaceCount;
}

SurfaceShaderSet::~SurfaceShaderSet()
{
    delete[] m_SrfEffect;
}

void SurfaceShaderSet::SetSurfaceEffect(int surface, QelCompiledEffect_cl* effect)
{
    VASSERT_TEXT(surface >= 0 && surface < m_iSurfaceCount, "iSurface>=0 && iSurface<m_iSurfaceCount");
    // Storing into the counted pointer gives up the reference to the effect held before; null
    // clears the surface.
    if (surface >= 0 && surface < m_iSurfaceCount)
        m_SrfEffect[surface] = effect;
}

QelCompiledEffect_cl* SurfaceShaderSet::GetSurfaceEntry(int surface) const
{
    VASSERT_TEXT(surface >= 0 && surface < m_iSurfaceCount, "iSurface>=0 && iSurface<m_iSurfaceCount");
    if (surface < 0 || surface >= m_iSurfaceCount)
        return nullptr;
    return m_SrfEffect[surface];
}

bool SurfaceShaderSet::HasAnyEffect() const
{
    for (uint16_t i = 0; i < m_iSurfaceCount; ++i)
        if (m_SrfEffect[i])
            return true;
    return false;
}

uint8_t SurfaceShaderSet::GetPassOrderFlags() const
{
    int flags = 0;
    // Surfaces without an effect add nothing; masks 1 and 4 on two surfaces combine to 5.
    for (uint16_t i = 0; i < m_iSurfaceCount; ++i)
        if (m_SrfEffect[i])
            flags |= m_SrfEffect[i]->GetPassOrderMask();
    return uint8_t(flags);
}

int PurgeShaderPrograms()
{
    return g_ShaderProgramRegistry.PurgeUnused();
}

int PurgeEffectsAndShaderInstances()
{
    return g_ShaderFXManager.PurgeUnused();
}

int FreeEffectLoaderCaches()
{
    return g_ShaderTextureList.ReleaseAll();
}

// ---------------------------------------------------------------------------------------------
// Effect libraries and surface effects

IVFileInStream* ShaderFXLibManager::CreateFileInStream(const char* fileName, VManagedResource* resource)
{
    IVFileInStream* stream = Quelta::File.Open(fileName);
    if (stream && resource)
        resource->SetTimeStamp(stream);
    return stream;
}

VShaderFXLib* LoadShaderFXLib(const char* fileName, int unused, int loadFlags, int force)
{
    (void)unused;
    char name[KESTO_MAX_PATH];
    if (!VShaderFXLib::ConvertLibFilename(name, fileName))
        return nullptr;
    // Without force, a library already loaded under the converted name is returned as it is, and
    // its global constants are not sent again.
    if (!force)
        if (VShaderFXLib* loaded = g_EffectLibManager.GetLibByName(name))
            return loaded;
    IVFileInStream* stream = Quelta::File.Open(name);
    if (!stream)
    {
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_EFFECTLIB_NOT_FOUND, name);
        return nullptr;
    }
    VShaderFXLib* library = g_EffectLibManager.LoadKSFFile(
        stream, name, loadFlags ? KSF_LOADSAVE_ENGINE : KSF_LOADSAVE_DEFAULT, force);
    // Closed before the result is checked, so that failed loads close it as well.
    stream->Close();
    if (!library)
    {
        int line = 0;
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_EFFECTLIB_NOT_FOUND, name);
        Quelta::Error.Warning("Couldn't load '%s' : %s", name, VShaderFXLib::GetLastError(line));
        return nullptr;
    }
    if (library->m_bWrongPlatform)
    {
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_EFFECTLIB_NOT_FOUND, name);
        Quelta::Error.Warning("Couldn't load '%s' : wrong platform", name);
        // Released, so that a second load reads the file again and fails again.
        library->Purge();
        return nullptr;
    }
    // Bit i stands for register KSF_FIRST_GLOBAL_REGISTER + i; a mask of 5 uploads the first and
    // the third register. A register without a table entry is skipped.
    uint32_t mask = library->GetGlobalTableRegisterChangedMask();
    for (int i = 0; i < KSF_NUM_GLOBAL_REGISTERS; ++i, mask >>= 1)
        if (mask & 1u)
            if (const float* entry = library->GetGlobalConstantTableEntry(KSF_FIRST_GLOBAL_REGISTER + i))
                SetVertexProgramConstant(KSF_FIRST_GLOBAL_REGISTER + i, entry);
    return library;
}

VShaderEffect* FindEffectByName(const char* effectName)
{
    if (VShaderEffect* effect = g_EffectLibManager.GetEffectByName(effectName))
        return effect;
    // The message below formats the name as text, so null is turned into an empty string first.
    const char* name = effectName ? effectName : "";
    Quelta::Error.Warning("Could not find effect %s !", name);
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_EFFECT_NOT_FOUND, name);
    return nullptr;
}
