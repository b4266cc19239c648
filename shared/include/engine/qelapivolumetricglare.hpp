// QelVolumetricGlare_cl: a bright disc in a fixed world direction (typically the sun), masked per
// pixel by the depth buffer (it shows only where nothing was drawn) and drawn as concentric
// translucent shells that grow by the diameter over the shell count, each fainter than the one
// inside it. A glare is listed in its element table from construction to destruction; a world's
// teardown deletes the glares that are left. Each render context keeps the glare's mask texture and
// the frame it was last found visible (QelRenderContext_cl::UpdateVolumetricGlares).
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>

#include <cstdint>

class QelVolumetricGlare_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelVolumetricGlare_cl*> QelElementManager_cl<QelVolumetricGlare_cl*>::elementTable;

class QelVolumetricGlare_cl : public QelTypedEngineObject_cl,
                              public QelElementManager_cl<QelVolumetricGlare_cl*>
{
public:
    // Active, 30 shells, the texture size (8..64, a power of two, else 64), diameter 800,
    // intensity 100, the direction (0, 1, 0.01) and the colour red 255, green 210, blue 180.
    explicit QelVolumetricGlare_cl(int textureSize);
    // The same with the given values, each through its setter's clamp.
    QelVolumetricGlare_cl(int shells, int textureSize, int diameter, uint8_t intensity,
                          const QelVector_cl& direction, uint8_t red, uint8_t green, uint8_t blue);
    QelVolumetricGlare_cl(int shells, int textureSize, int diameter, uint8_t intensity,
                          const QelVector_cl& direction, VColorRef colour);
    // Clears its record in every render context, frees the mask and leaves the element table.
    ~QelVolumetricGlare_cl() override;
    QelVolumetricGlare_cl(const QelVolumetricGlare_cl&) = delete;
    QelVolumetricGlare_cl& operator=(const QelVolumetricGlare_cl&) = delete;

    VType* GetTypeId() const override { return &classQelVolumetricGlare_cl; }
    // Active byte, second flag, shells, texture size, diameter, intensity, colour and direction;
    // reading applies the clamps again and builds the mask.
    void Serialize(VArchive& archive) override;

    void SetColor(VColorRef colour);
    void SetColor(uint8_t red, uint8_t green, uint8_t blue);
    VColorRef GetColor() const { return m_Colour; }
    void GetColor(uint8_t& red, uint8_t& green, uint8_t& blue) const;
    // The world direction towards the glare (clears the second flag).
    void SetDirection(const QelVector_cl& direction);
    const QelVector_cl& GetDirection() const { return m_vDirection; }
    // The innermost shell's alpha; shell i has intensity / (i + 1).
    void SetIntensity(uint8_t intensity) { m_iIntensity = intensity; }
    int GetIntensity() const { return m_iIntensity; }
    // Pixels the shells grow to in all, 8..2048.
    void SetDiameter(int diameter);
    int GetDiameter() const { return m_iDiameter; }
    // 1..255.
    void SetShells(int shells);
    int GetShells() const { return m_iShells; }
    // The mask's side in pixels; fixed at construction (8..64, a power of two).
    int GetTextureSize() const { return m_iTextureSize; }
    void Activate() { m_bActive = 1; }
    void DeActivate() { m_bActive = 0; }
    bool IsActive() const { return m_bActive != 0; }
    // Texture size x texture size bytes: 255 within a third of the size around the centre, falling
    // linearly to 0 at half the size; null for a glare read from an archive before its data.
    const uint8_t* GetMask() const { return m_pMask; }

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelVolumetricGlare_cl; }
    static VType classQelVolumetricGlare_cl;

private:
    // Listed with everything 0 and no mask (the archive's create function).
    QelVolumetricGlare_cl();
    void SetTextureSize(int size);
    void BuildMask();

    uint8_t m_bActive = 0;
    uint8_t m_bSecondFlag = 0;
    int32_t m_iShells = 0;
    int32_t m_iTextureSize = 0;
    int32_t m_iDiameter = 0;
    int32_t m_iIntensity = 0;
    VColorRef m_Colour;
    QelVector_cl m_vDirection;
    uint8_t* m_pMask = nullptr;
};

// Reads an object of this class (null, or null with the archive failed, when the archive holds
// another one).
VArchive& operator>>(VArchive& archive, QelVolumetricGlare_cl*& glare);
