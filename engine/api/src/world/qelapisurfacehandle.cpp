// Serves world and model queries: surface handles.
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurfacehandle.hpp>
#include <engine/qelapiworld.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreworldtables.hpp>

// Turns a stored surface number into a surface and reads or writes one property of it. GetSurface
// is the single lookup, repeated on each call, so a handle keeps no surface pointer of its own.
// When nothing resolves, the value getters answer null, 0, false or a default colour, and
// SetUserData does nothing. The model interface's name lookup fills such a handle with a surface
// number and itself.
QelSurface_cl* QelSurfaceHandle_cl::GetSurface() const
{
    if (m_iSurfaceID < 1)
        return nullptr;
    // The upper 16 bits hold the model index plus one, and zero there means a world surface.
    // 0x00030005 is surface 5 of model index 2.
    int modelIndex = (m_iSurfaceID >> 16) - 1;
    if (modelIndex >= 0)
        return GetCoreModelSurface(modelIndex, m_iSurfaceID & 0xFFFF);
    // World surfaces are numbered from 1, so SurfaceCounter itself is still a valid number.
    if (!WorldSurfaces || uint32_t(m_iSurfaceID) > SurfaceCounter)
        return nullptr;
    return &WorldSurfaces[m_iSurfaceID];
}

const char* QelSurfaceHandle_cl::GetName() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->m_pszName : nullptr;
}

const char* QelSurfaceHandle_cl::GetBaseTexture() const
{
    QelSurface_cl* surface = GetSurface();
    if (!surface)
        return nullptr;
    VASSERT_TEXT(surface->m_spBaseTexture.Get() != nullptr, "pSurface->pTexture");
    return surface->m_spBaseTexture ? surface->m_spBaseTexture->GetFilename() : nullptr;
}

const char* QelSurfaceHandle_cl::GetNormalMapTexture() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->GetNormalMapTexture() : nullptr;
}

const char* QelSurfaceHandle_cl::GetEditorUserDataString() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->m_pszEditorUserData : nullptr;
}

void* QelSurfaceHandle_cl::GetUserData() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->m_pUserData : nullptr;
}

void QelSurfaceHandle_cl::SetUserData(void* userData) const
{
    // The pointer is stored in the surface, not in the handle, so other handles to the same
    // surface see it too.
    if (QelSurface_cl* surface = GetSurface())
        surface->m_pUserData = userData;
}

int QelSurfaceHandle_cl::GetPrimitiveType() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->GetPrimitiveType() : 0;
}

void QelSurfaceHandle_cl::GetBoundingBox(QelBoundingBox_cl& box) const
{
    QelSurface_cl* surface = GetSurface();
    // On this return the box keeps the caller's values, so a caller that needs a defined result
    // must initialise it first.
    if (!surface || m_pModelInterface || !surface->IsWorldSurface())
        return;
    Quelta::World.GetSurfaceBoundingBox(surface->m_iSurfaceID, box.m_vMin, box.m_vMax);
}

int QelSurfaceHandle_cl::GetReflectivity() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->m_iReflectivity : 0;
}

int QelSurfaceHandle_cl::GetTransparencyType() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->m_iTransparencyType : 0;
}

bool QelSurfaceHandle_cl::IsLightMapped() const
{
    QelSurface_cl* surface = GetSurface();
    return surface && surface->IsLightMapped();
}

bool QelSurfaceHandle_cl::IsLightEmitting() const
{
    QelSurface_cl* surface = GetSurface();
    return surface && surface->m_iLightEmission > 0;
}

bool QelSurfaceHandle_cl::AreSurfaceManipsAllowed() const
{
    QelSurface_cl* surface = GetSurface();
    return surface && surface->m_bManipsAllowed != 0;
}

bool QelSurfaceHandle_cl::IsDoubleSided() const
{
    QelSurface_cl* surface = GetSurface();
    return surface && surface->m_bDoubleSided != 0;
}

int QelSurfaceHandle_cl::GetNumShaderEffects() const
{
    QelSurface_cl* surface = GetSurface();
    // A surface has one effect slot, so the count is 0 or 1.
    return surface && surface->m_spEffect ? 1 : 0;
}

QelCompiledEffect_cl* QelSurfaceHandle_cl::GetShaderEffect(int index) const
{
    (void)index;
    // With a single slot the index does not matter; a surface without an effect gives null.
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->m_spEffect.Get() : nullptr;
}

VColorRef QelSurfaceHandle_cl::GetAmbientColor() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? surface->m_AmbientColor : VColorRef();
}

float QelSurfaceHandle_cl::GetSpecularLevel() const
{
    QelSurface_cl* surface = GetSurface();
    return surface ? float(surface->m_iSpecularLevel) : 0.0f;
}

// The model interface's handle lookup lives with the handles (the models area is below them).
bool QelModelInterface_cl::GetSurfaceHandle(const char* name, QelSurfaceHandle_cl& handle)
{
    // Reset before the checks, so a failed lookup leaves no earlier surface in the handle.
    handle.Reset();
    CoreModel* model = GetModel();
    if (!name || !model)
        return false;
    const QelSurface_cl* surface = model->GetSurfaceByName(name);
    if (!surface)
        return false;
    // GetSurface works from the number alone; the interface pointer is what makes GetBoundingBox
    // skip model surfaces.
    handle.Set(surface->GetSurfaceID(), this);
    return true;
}
