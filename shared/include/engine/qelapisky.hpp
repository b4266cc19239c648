// QelSky_cl: a sky with four layers (clouds, stars, a panorama ...) drawn as a textured box around
// the camera. The host creates skies attached to entities and activates one of them: activation
// copies the visible layers in drawing order into the one active sky state, loads their textures
// and builds the box; only that state is drawn. QelSkyLayer_cl holds one layer's settings.
// Skies are listed in their element table from construction to destruction.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimodulesystem.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class VChunkFile;

// How a layer is blended over the layers before it.
enum QEL_SKY_TranspType : int32_t
{
    QEL_SKY_TRANSP_NONE = 0,
    QEL_SKY_TRANSP_ALPHA = 1,
    QEL_SKY_TRANSP_ADDITIVE = 2,
    QEL_SKY_TRANSP_MULTIPLICATIVE = 3,
    QEL_SKY_TRANSP_COLORKEY = 4 // source alpha, the textures loaded with the colour key
};

// How a layer's texture is mapped onto the box. Other values load no texture and map nothing.
enum QEL_SKY_MappingType : int32_t
{
    QEL_SKY_MAPPING_DOME = 0,     // a projection from above
    QEL_SKY_MAPPING_CYLINDER = 1, // around the vertical axis
    QEL_SKY_MAPPING_CUBEMAP = 2   // six face textures
};

class QelSkyLayer_cl : public KestoObject
{
public:
    QelSkyLayer_cl() { Reset(); }
    ~QelSkyLayer_cl() override { Reset(); }
    QelSkyLayer_cl(const QelSkyLayer_cl&) = delete;
    QelSkyLayer_cl& operator=(const QelSkyLayer_cl&) = delete;

    // Every field as a new layer has it (names freed).
    void Reset();
    // Every field of the other layer, names duplicated.
    void CopyFrom(const QelSkyLayer_cl& other);

    // A copy of the name (null leaves none); "" without one.
    void SetTextureFile(const char* fileName);
    const char* GetTextureFile() const { return m_pszTextureFile ? m_pszTextureFile : ""; }
    // Six face names in the order +x, -x, +y, -y, +z, -z (z is up), stored as -x, +x, -y, +y, -z, +z.
    void SetCubemapTextures(const char* plusX, const char* minusX, const char* plusY, const char* minusY,
                            const char* plusZ, const char* minusZ);
    // The stored face names, face order -x, +x, -y, +y, -z, +z; "" for a face without one.
    const char* GetCubemapTexture(int face) const;

    void SetHeightScale(float scale) { m_fHeightScale = scale; }
    float GetHeightScale() const { return m_fHeightScale; }
    void SetHeightPos(float position) { m_fHeightPos = position; }
    float GetHeightPos() const { return m_fHeightPos; }
    void SetWidthPos(float position) { m_fWidthPos = position; }
    float GetWidthPos() const { return m_fWidthPos; }
    void SetBlending(QEL_SKY_TranspType type) { m_eBlending = type; }
    QEL_SKY_TranspType GetBlendingType() const { return m_eBlending; }
    void SetMapping(QEL_SKY_MappingType type) { m_eMapping = type; }
    QEL_SKY_MappingType GetMappingType() const { return m_eMapping; }
    // Texture units per second.
    void SetUMovement(float speed) { m_fUMovement = speed; }
    float GetUMovement() const { return m_fUMovement; }
    void SetVMovement(float speed) { m_fVMovement = speed; }
    float GetVMovement() const { return m_fVMovement; }
    void SetTextureUScale(float scale) { m_fTextureUScale = scale; }
    float GetTextureUScale() const { return m_fTextureUScale; }
    void SetTextureVScale(float scale) { m_fTextureVScale = scale; }
    float GetTextureVScale() const { return m_fTextureVScale; }
    // 0 clamps the texture, 1 repeats it.
    void SetWrapping(int wrapping) { m_iWrapping = wrapping; }
    int GetWrappingStatus() const { return m_iWrapping; }
    // 0..1 (clamped), kept as a byte of 255 x f truncated.
    void SetIntensity(float intensity);
    float GetIntensity() const { return float(m_iIntensity) * 0.003921569f; }
    uint8_t GetIntensityByte() const { return m_iIntensity; }

private:
    friend class QelSky_cl;

    int m_bVisible = 0;
    char* m_pszTextureFile = nullptr;
    float m_fHeightScale = 6.5f;
    float m_fHeightPos = 2.5f;
    float m_fWidthPos = 0.0f;
    QEL_SKY_TranspType m_eBlending = QEL_SKY_TRANSP_MULTIPLICATIVE;
    QEL_SKY_MappingType m_eMapping = QEL_SKY_MAPPING_DOME;
    float m_fUMovement = 0.0f;
    float m_fVMovement = 0.0f;
    float m_fTextureUScale = 3.7f;
    float m_fTextureVScale = 3.7f;
    int m_iWrapping = 0;
    char* m_pszCubemapFaces[6] = {};
    uint8_t m_iIntensity = 255;
};

class QelSky_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelSky_cl*> QelElementManager_cl<QelSky_cl*>::elementTable;

class QelSky_cl : public QelModuleSystemChild_cl, public QelElementManager_cl<QelSky_cl*>
{
public:
    static constexpr int MAX_LAYERS = 4;

    // A child of the owner entity (none for null) with `segments` grid cells along each face edge,
    // drawing order 0, 1, 2, 3 and four hidden default layers. It does not activate.
    QelSky_cl(QelBaseEntity_cl* owner, int segments);
    // Leaves the element table; the active sky state stays as it is.
    ~QelSky_cl() override;
    // The owner is gone (or the sky left it): the sky forgets it; with the delete flag a sky that
    // nobody holds goes with it.
    void ModSysNotifyFunctionOnDisconnect(int deleteFlag) override;

    // Layer i (0..3) becomes a copy of the layer and visible; a dome layer repeats its texture.
    void SetLayer(int i, const QelSkyLayer_cl* layer);
    const QelSkyLayer_cl* GetLayer(int i) const { return i >= 0 && i < MAX_LAYERS ? &m_Layers[i] : nullptr; }
    void ShowLayer(int i);
    void HideLayer(int i);
    // True for i outside 0..3.
    bool IsLayerHidden(int i) const;
    // The layers in drawing order (stored unchecked; numbers outside 0..3 are skipped when drawn).
    void SetDrawingOrder(int first, int second, int third, int fourth);

    // Copies the visible layers in drawing order into the active sky state (a layer may fill several
    // slots), makes this the active sky, and loads the textures and builds the box.
    void Activate();
    // When this is the active sky, the state keeps no layer (nothing is freed).
    void Deactivate();
    bool IsActive() const;

    // The layer at drawing position i; on the active sky also its slot in the state.
    void SetLayerIntensity(int i, float intensity);
    float GetLayerIntensity(int i) const;
    // Layer i's movements; on the active sky also slot i's.
    void SetLayerUVMovement(int i, float u, float v);

    // On: the sky is drawn whether or not a sky primitive is visible (on at start).
    static void SetAlwaysVisible(int on);
    static bool IsAlwaysVisible();
    // On: the sky takes the world's depth fog while it is on.
    void SetUseDepthFog(int on);
    int GetUseDepthFog() const;

    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }
    QelBaseEntity_cl* GetOwner() const { return m_pOwner; }
    int GetSegmentCount() const { return m_iSegments; }

    // Writes the active sky state into the chunk file's open chunk, or (while it reads) reads it from
    // there and rebuilds the sky. 1 on success; 0 for a failed file, a stream that holds no sky state
    // (the file's error says why) or a layer or segment count the sky cannot hold (a warning).
    static int SerializeSkyConfig(VChunkFile& file);

private:
    int m_iSegments;
    int m_iDrawingOrder[MAX_LAYERS] = {0, 1, 2, 3};
    QelSkyLayer_cl m_Layers[MAX_LAYERS];
    QelBaseEntity_cl* m_pOwner = nullptr;
    void* m_pUserData = nullptr;
};
