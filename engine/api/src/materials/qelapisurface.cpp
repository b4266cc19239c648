// Serves the world load (surface records) and the render passes: surfaces.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <services/qelcorestrings.hpp>

#include <new>

// Holds what a surface is drawn with, such as textures, effects, colors and lighting values, and
// answers queries about them. The shader texture list and the two strings are managed by hand: a
// setter frees the old value before it stores the new one, and the destructor frees them through
// the same calls. The list and its count change together: FreeShaderTextures empties both, and
// SetShaderTextures and CopyFrom finish the new array before they set them.
QelSurface_cl::QelSurface_cl() : m_Color(255, 255, 255, 255), m_AmbientColor(0, 0, 0, 0) {}

QelSurface_cl::~QelSurface_cl()
{
    m_spEffect = nullptr;
    FreeShaderTextures();
    WorldFreeString(m_pszName);
    WorldFreeString(m_pszEditorUserData);
}

void QelSurface_cl::FreeShaderTextures()
{
    if (m_pShaderTextures)
    {
        // The array is raw memory filled by placement new, so each smart pointer's destructor has
        // to be called by hand before the block is freed, or its texture would keep the reference.
        for (int i = 0; i < m_iShaderTextureCount; ++i)
            m_pShaderTextures[i].~VTextureObjectPtr();
        KestoDealloc_dbg(m_pShaderTextures);
    }
    m_pShaderTextures = nullptr;
    m_iShaderTextureCount = 0;
}

const char* QelSurface_cl::GetBaseTexture() const
{
    VASSERT_TEXT(m_spBaseTexture.Get() != nullptr, "pTexture");
    return m_spBaseTexture ? m_spBaseTexture->GetFilename() : nullptr;
}

const char* QelSurface_cl::GetNormalMapTexture() const
{
    return m_spNormalMap ? m_spNormalMap->GetFilename() : nullptr;
}

QEL_PRIMITIVE_Type QelSurface_cl::GetPrimitiveType() const
{
    switch (m_iPrimitiveType)
    {
    case 80: return QEL_PRIMITIVE_SKY;
    case 128:
    case 129: return QEL_PRIMITIVE_BEZIERPATCH;
    case 140:
    case 141: return QEL_PRIMITIVE_HEIGHTFIELD;
    default: return QEL_PRIMITIVE_POLYGON;
    }
}

bool QelSurface_cl::IsLightMapped() const
{
    // A world surface is judged by its lighting mode alone; only other surfaces are judged by
    // whether they have a lightmap texture.
    if (IsWorldSurface())
        return m_iLightingMode == 4 || m_iLightingMode == 2;
    return m_spLightmap.Get() != nullptr;
}

bool QelSurface_cl::SetShaderTextures(VTextureObject* const* textures, int count)
{
    FreeShaderTextures();
    // A null or empty list is a valid request to clear the textures. False is returned only when
    // the allocation fails, and the list is then empty too.
    if (count <= 0 || !textures)
        return true;
    auto* array = static_cast<VTextureObjectPtr*>(
        KestoAlloc_dbg(sizeof(VTextureObjectPtr) * size_t(count), __FILE__, __LINE__));
    if (!array)
        return false;
    // The pointers are constructed, not assigned: an assignment would treat the raw bytes as an
    // old texture to release.
    for (int i = 0; i < count; ++i)
        new (&array[i]) VTextureObjectPtr(textures[i]);
    m_pShaderTextures = array;
    m_iShaderTextureCount = int16_t(count);
    return true;
}

void QelSurface_cl::SetName(const char* name)
{
    WorldFreeString(m_pszName);
    m_pszName = WorldDupString(name);
}

void QelSurface_cl::SetEditorUserDataString(const char* text)
{
    WorldFreeString(m_pszEditorUserData);
    m_pszEditorUserData = WorldDupString(text);
}

void QelSurface_cl::CopyFrom(const QelSurface_cl& other)
{
    // Copying a surface onto itself would free its name and textures before they are read.
    if (&other == this)
        return;
    m_iSurfaceID = other.m_iSurfaceID;
    SetName(other.m_pszName);
    m_spBaseTexture = other.m_spBaseTexture.Get();
    m_spNormalMap = other.m_spNormalMap.Get();
    m_spLightmap = other.m_spLightmap.Get();
    m_spEnvMap = other.m_spEnvMap.Get();

    FreeShaderTextures();
    if (other.m_iShaderTextureCount > 0)
    {
        int count = other.m_iShaderTextureCount;
        auto* array = static_cast<VTextureObjectPtr*>(
            KestoAlloc_dbg(sizeof(VTextureObjectPtr) * size_t(count), __FILE__, __LINE__));
        if (!array)
            Quelta::Error.FatalError("malloc failed (variable: %s)", "pShaderTextures");
        else
        {
            for (int i = 0; i < count; ++i)
                new (&array[i]) VTextureObjectPtr(other.m_pShaderTextures[i]);
            m_pShaderTextures = array;
            m_iShaderTextureCount = int16_t(count);
        }
    }

    m_iCollisionValue = other.m_iCollisionValue;
    m_iSpecularLevel = other.m_iSpecularLevel;
    m_iPrimitiveType = other.m_iPrimitiveType;
    m_iLightingMode = other.m_iLightingMode;
    m_iTransparencyType = other.m_iTransparencyType;
    m_iLightEmission = other.m_iLightEmission;
    m_iRecordValue = other.m_iRecordValue;
    m_iReserved = other.m_iReserved;
    m_iReflectivity = other.m_iReflectivity;
    m_bManipsAllowed = other.m_bManipsAllowed;
    m_bDoubleSided = other.m_bDoubleSided;
    m_Color = other.m_Color;
    m_AmbientColor = other.m_AmbientColor;
    m_spEffect = other.m_spEffect.Get();
    m_spEffect2 = other.m_spEffect2.Get();

    SetEditorUserDataString(other.m_pszEditorUserData);
    // Only the pointer is copied, so both surfaces then refer to the same user data.
    m_pUserData = other.m_pUserData;
}
