// QelSurfaceHandle_cl: a small value that names a world or model surface by its ID and answers
// questions about it. Every question on a handle that names no surface answers 0, none, false or
// black.
#pragma once

#include <engine/qelapisurface.hpp>

class QelBoundingBox_cl;
class QelModelInterface_cl;

class QelSurfaceHandle_cl
{
public:
    QelSurfaceHandle_cl() = default;
    explicit QelSurfaceHandle_cl(int surfaceID) : m_iSurfaceID(surfaceID) {}

    void Reset()
    {
        m_iSurfaceID = -1;
        m_pModelInterface = nullptr;
    }
    // Names a surface; model surfaces carry their model interface.
    void Set(int surfaceID, QelModelInterface_cl* modelInterface = nullptr)
    {
        m_iSurfaceID = surfaceID;
        m_pModelInterface = modelInterface;
    }
    int GetID() const { return m_iSurfaceID; }
    QelModelInterface_cl* GetModelInterface() const { return m_pModelInterface; }
    bool IsUsed() const { return m_iSurfaceID > 0; }

    const char* GetName() const;
    const char* GetBaseTexture() const; // asserts when the surface has no base texture
    const char* GetNormalMapTexture() const;
    const char* GetEditorUserDataString() const;
    void* GetUserData() const;
    void SetUserData(void* userData) const;
    int GetPrimitiveType() const;
    // World surfaces: the box of their primitives; otherwise the box stays as it was.
    void GetBoundingBox(QelBoundingBox_cl& box) const;
    int GetReflectivity() const;
    int GetTransparencyType() const;
    bool IsLightMapped() const;
    bool IsLightEmitting() const;
    bool AreSurfaceManipsAllowed() const;
    bool IsDoubleSided() const;
    int GetNumShaderEffects() const;
    QelCompiledEffect_cl* GetShaderEffect(int index) const; // the index is not used
    VColorRef GetAmbientColor() const;
    float GetSpecularLevel() const;

    // The surface the ID names, or null.
    QelSurface_cl* GetSurface() const;

private:
    int32_t m_iSurfaceID = -1;
    QelModelInterface_cl* m_pModelInterface = nullptr;
};
