// QelSurface_cl: the material of world primitives and of model triangles. World surfaces live in
// the core's 1-based world surface table, model surfaces in their core model; the surface ID tells
// them apart (upper 16 bits: model index + 1, 0 for world surfaces; lower 16 bits: the surface
// index). The members are the core's record and are read and written by the core directly.
#pragma once

#include <engine/qelapishadereffect.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapitransparency.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

// Kinds of primitives a surface belongs to.
enum QEL_PRIMITIVE_Type
{
    QEL_PRIMITIVE_POLYGON = 1,
    QEL_PRIMITIVE_BEZIERPATCH = 2,
    QEL_PRIMITIVE_HEIGHTFIELD = 3,
    QEL_PRIMITIVE_TRIANGLELIST = 4,
    QEL_PRIMITIVE_SKY = 5
};

class QelSurface_cl : public KestoObject
{
public:
    QelSurface_cl();
    ~QelSurface_cl() override;
    QelSurface_cl(const QelSurface_cl&) = delete;
    QelSurface_cl& operator=(const QelSurface_cl&) = delete;

    int GetSurfaceID() const { return m_iSurfaceID; }
    const char* GetName() const { return m_pszName; }
    // Path name of the base texture (asserts when the surface has none).
    const char* GetBaseTexture() const;
    // Path name of the normal map, or null.
    const char* GetNormalMapTexture() const;
    VTextureObject* GetBaseTextureObject() const { return m_spBaseTexture.Get(); }
    VTextureObject* GetNormalMapTextureObject() const { return m_spNormalMap.Get(); }
    QEL_PRIMITIVE_Type GetPrimitiveType() const;
    bool IsWorldSurface() const { return (m_iSurfaceID >> 16) - 1 < 0; }
    // World surfaces: lighting mode 2 or 4; model surfaces: a lightmap is set.
    bool IsLightMapped() const;
    float GetSpecularity() const { return float(m_iSpecularLevel); }
    const char* GetEditorUserDataString() const { return m_pszEditorUserData; }

    // Makes this surface a copy of other, taking references to its textures and effects.
    void CopyFrom(const QelSurface_cl& other);

    // Replaces the shader-texture array by a copy of the given references (none for count 0).
    // False when the array cannot be allocated.
    bool SetShaderTextures(VTextureObject* const* textures, int count);
    // Frees the name and stores a heap copy of text (none for null).
    void SetName(const char* name);
    void SetEditorUserDataString(const char* text);

    int32_t m_iSurfaceID = 0;
    char* m_pszName = nullptr;
    VTextureObjectPtr m_spBaseTexture;
    VTextureObjectPtr m_spNormalMap;
    VTextureObjectPtr m_spEnvMap;
    VTextureObjectPtr m_spLightmap; // model surfaces only
    VTextureObjectPtr* m_pShaderTextures = nullptr;
    uint16_t m_iCollisionValue = 0; // 2: default collision flags 0xFFFE in old world files
    int16_t m_iSpecularLevel = 0;   // 0..8
    int16_t m_iPrimitiveType = 0;   // type code copied into PrimType
    int16_t m_iLightingMode = 0;    // 0 unlit, 2 and 4 lightmapped
    int16_t m_iTransparencyType = 0;
    uint16_t m_iLightEmission = 0; // greater than 0 for a light-emitting surface
    uint16_t m_iRecordValue = 0;
    uint16_t m_iReserved = 0;
    int16_t m_iShaderTextureCount = 0;
    uint8_t m_iReflectivity = 0;
    uint8_t m_bManipsAllowed = 0; // only surfaces with a non-zero value take wallmarks
    uint8_t m_bDoubleSided = 0;
    VColorRef m_Color;
    VColorRef m_AmbientColor;
    RefCountedPtr<QelCompiledEffect_cl> m_spEffect;
    RefCountedPtr<QelCompiledEffect_cl> m_spEffect2;
    char* m_pszEditorUserData = nullptr;
    void* m_pUserData = nullptr;

private:
    void FreeShaderTextures();
};
