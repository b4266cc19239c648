// Static shadow maps: per static light and lightmap-page rectangle, how much of the light reaches each
// lightmap texel, run-length encoded in the lighting-information file. Each map is a resource of the
// manager "ShadowMaps"; it keeps its encoded data and builds its 8-bit texture only while loaded. A
// primitive reaches its maps through its PrimShadowMapInfo slots (tables/qelcoreworldtables.hpp); the
// binds are the renderer's (renderer/qelcoreshadowmapbind.hpp).
#pragma once

#include <engine/qelapimatrix.hpp>
#include <engine/qelapiresourcesystem.hpp>

#include <tables/qelcoreworldtables.hpp>

#include <kesto/vtextureobject.hpp>

#include <cstdint>

// Resource flag of the maps and their textures: built in memory, no file behind them.
constexpr int SHADOWMAP_RESOURCE_FLAG = 0x200;

class StaticShadowMap : public VManagedResource
{
public:
    // Registers with the manager, named "Page%i_Light%02i"; takes over `data` (size bytes, from the
    // base library's allocator). Not loaded yet.
    StaticShadowMap(VResourceManager* manager, int light, int page, uint8_t* data, uint32_t dataSize,
                    int width, int height, int x, int y);
    // Deletes the matrix and releases the texture.
    ~StaticShadowMap() override;

    // Decodes the data into a padded-size luminance texture "<shadowmap:L%i>"; 1.
    int Reload() override;
    // Releases the texture (the encoded data stays); 1.
    int Unload() override;
    // "dim:%ix%i".
    int GetAdditionalOutputString(char* buffer, int length) override;
    // Frees the encoded data.
    void OnRemoveResource() override;

    // The matrix from lightmap coordinates of a page of that size to map coordinates: none (the
    // identity) when the page is the map's size.
    void SetLightmapSize(int pageWidth, int pageHeight);

    int GetLight() const { return m_iLight; }
    VTextureObject* GetTexture() const { return m_spTexture.Get(); }
    const QelMatrix4x4_cl* GetLightMapToShadowMap() const { return m_pLightMapToShadowMap; }

    int16_t m_iWidth, m_iHeight;             // samples
    int16_t m_iPaddedWidth, m_iPaddedHeight; // raised to powers of two
    int16_t m_iX, m_iY;                      // place in the page, texels
    VTextureObjectPtr m_spTexture;           // while loaded
    int32_t m_iLight;
    uint8_t* m_pData;
    uint32_t m_iDataSize;
    QelMatrix4x4_cl* m_pLightMapToShadowMap = nullptr;

private:
    // The data size plus the texture's while there is one.
    void UpdateMemSize();
};

class StaticShadowMapManager : public QelResourceManager_cl
{
public:
    StaticShadowMapManager() : QelResourceManager_cl("ShadowMaps", VRESOURCEMANAGERFLAG_VIEWER, 0) {}
    ~StaticShadowMapManager() override = default;

    // A new map in this manager (see StaticShadowMap); fatal "malloc failed" when it cannot be
    // allocated (null then, and the data freed).
    StaticShadowMap* CreateShadowMap(int light, int page, uint8_t* data, uint32_t dataSize, int width,
                                     int height, int x, int y);
};

// The largest side of a map in samples: its padded side must fit its signed 16-bit field. The
// loader refuses larger maps with a warning.
constexpr int MAX_SHADOWMAP_SIDE = 16384;

// The one "ShadowMaps" manager (engine/api/src/frame/qelapistatics.cpp).
extern StaticShadowMapManager g_ShadowMapManager;

// Number of samples the encoded data yields; -1 when its last token is a run head without its value
// byte.
int64_t CountShadowMapRLESamples(const uint8_t* data, uint32_t dataSize);
// Decodes into dest, which holds paddedWidth x height bytes that the caller zeroed: `width` samples per
// row, then paddedWidth - width bytes skipped. Writes at most width x height samples; true when the data
// gave exactly that many (else the assertions "j<=iSampleCount" or "j==iSampleCount").
bool DecodeShadowMapRLE(const uint8_t* data, uint32_t dataSize, int width, int height, int paddedWidth,
                        uint8_t* dest);
// The same for a map (asserted "bitmap" without data), into padded width x padded height bytes.
bool DecodeShadowMapRLE(const StaticShadowMap& map, uint8_t* dest);

// The map of the primitive for the light, or null (also for a primitive number out of range).
StaticShadowMap* GetPrimitiveShadowMap(int primitive, int light);

// ---------------------------------------------------------------------------------------------
// Shadow-caster geometry. Nothing in the engine calls these: they find what a shadow-casting entity
// can shadow from a static light.

struct EntityShadowFrustum
{
    int32_t m_iLight = 0;
    int32_t m_iCasterEntity = 0;
    BBox_t m_Box{};
    float m_fPlanes[9][4] = {}; // normal x, y, z and distance; in front: positive signed distance
    uint32_t m_iPlaneCount = 0;
};

// The plane through the points with the unit normal of (p2 - p0) x (p1 - p0); false when that has
// length 0.
bool PlaneFromThreePoints(const float* p0, const float* p1, const float* p2, float* plane);
// The point on the ray from the light through (x, y, z) at 0.75 x the light's range (x 1.2 for a
// dynamic light).
void ProjectPointAwayFromLight(float x, float y, float z, int light, float* out);
// The integer box around the entity's bounding sphere, grown by its corners moved away from the light.
void ComputeEntityShadowBox(int light, int entity, BBox_t& box);
// Plane 0 facing away from the light at the caster's nearest box point, then the side planes; the
// count stays 0 when the light is within 1.0 of the caster's box along its direction.
void ComputeEntityShadowFrustum(EntityShadowFrustum& record);
// The side planes after plane 0 through the light and the rectangle of the box's projection on plane
// 0; returns 1 + their number.
uint32_t BuildShadowFrustumSidePlanes(const float* lightPos, const float* nearPoint, const BBox_t& box,
                                      float (*planes)[4]);
bool IsPrimitiveInEntityShadow(int primitive, const EntityShadowFrustum& record);
// False for the caster and for an entity whose box misses the record's or that lies wholly before the
// caster along the light's rays; true when the light is within 1.0 of the caster's sphere; otherwise
// whether the entity's sphere meets the cone from the light around the caster's sphere: the angle
// between the two directions is at most asin(caster radius / distance) + asin(entity radius /
// distance). No model flag excludes an entity.
bool IsEntityInEntityShadow(int entity, const EntityShadowFrustum& record);
