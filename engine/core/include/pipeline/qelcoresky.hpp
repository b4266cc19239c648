// The active sky state, g_SkyConfig: what the last activated sky (or the last sky block read) left
// for the renderer core to draw, its geometry and its textures; and the sky's steps of a world's end
// and of the engine's stop.
#pragma once

#include <cstdint>

struct FastGeometryBlock_t;
class VTextureObject;

constexpr int SKY_MAX_LAYERS = 4;
constexpr int SKY_CUBE_FACES = 6;
constexpr int SKY_VERTEX_STRIDE = 44; // position, then one coordinate pair per slot from byte 12
// The segment counts whose six faces of (n + 1)^2 vertices 16-bit indices can address.
constexpr int SKY_MIN_SEGMENTS = 1;
constexpr int SKY_MAX_SEGMENTS = 103;

// One slot of the active sky, a copy of one visible layer. Blending (QEL_SKY_TranspType): 0 none, 1
// and 4 source alpha (4 loads its textures with the colour key), 2 additive, 3 multiplicative.
// Mapping (QEL_SKY_MappingType): 0 dome, 1 cylinder, 2 six face textures; the core draws 0 and 1
// with different vertical texture matrices. Wrapping: 0 clamps the texture, 1 repeats it (a
// cylinder repeats around in any case). Names are heap copies owned by the slot; the textures hold
// one reference each.
struct SkyLayer_t
{
    uint8_t iIntensity = 0;
    float fHeightScale = 0.0f;
    float fHeightPos = 0.0f;
    float fWidthPos = 0.0f;
    uint8_t iBlending = 0;
    uint8_t iMapping = 0;
    float fScrollSpeed[2] = {0.0f, 0.0f}; // movement along u and v, texture units per second
    float fTextureScale[2] = {0.0f, 0.0f};
    char* pszTexture = nullptr;
    char* pszFaces[SKY_CUBE_FACES] = {}; // face order -x, +x, -y, +y, -z, +z
    uint8_t iWrap = 0;
    VTextureObject* pTexture = nullptr;
    VTextureObject* pFaceTextures[SKY_CUBE_FACES] = {};
    float fScrollOffset[2] = {0.0f, 0.0f}; // current u and v offsets, within -1..1
    // The core's texture matrix of the slot, rebuilt each time it is loaded.
    float fTextureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The sky being drawn: a cube of six grid faces of n x n cells around the camera. Vertices are
// (n + 1)^2 per face, faces in the order x = -h, x = +h, y = -h, y = +h, z = -h, z = +h, in the
// block when there is one, else in system memory; indices are one strip of n x (2n + 4) 16-bit
// indices per face (iIndexDataSize bytes each), the faces one after the other.
struct SkyConfig_t
{
    int iSkySize = 0; // edge length of the cube, 1.15 x the render depth
    int iSegments = 0;
    int iActiveSky = 0; // list index of the sky activated last
    int iLayerCount = 0;
    SkyLayer_t layers[SKY_MAX_LAYERS];
    FastGeometryBlock_t* pVertexBlock = nullptr;
    const void* pVertices = nullptr; // system memory vertices (without a block), owned
    const uint16_t* pIndices = nullptr;
    uint32_t iIndexBuffer = 0; // an element buffer holding the same indices, 0 none
    int iIndexDataSize = 0;
    uint8_t bFog = 0;
    uint8_t bAlways = 1; // drawn even when no sky primitive is visible
    // Rebuilds the size, textures and geometry (set by an activation or a block read; the core calls
    // it when the render depth changed or the geometry was lost).
    void (*pfnRebuild)() = nullptr;
};
extern SkyConfig_t g_SkyConfig;

// The cube's size from the render depth, then (with slots) the slots' textures and the geometry.
void RebuildSky();
// Frees the geometry: the index memory, then the vertices.
void FreeSkyVertices();
// Freeing the world objects: the geometry goes, no sky is active and no slot is filled.
void ReleaseActiveSky();
// The engine's stop: every name of the slots freed, every texture released.
void FreeSkyConfig();

// The texture coordinates of a vertex at p of face f for slot k (mapping and scales of the slot),
// with the texture height the dome mapping reads; false for a mapping that has none. The cylinder
// mapping keeps the pair it computed last for vertices on the vertical axis.
bool ComputeSkyTexCoords(const SkyLayer_t& slot, int face, const float p[3], int skySize, int segments,
                         int textureHeight, float uv[2]);
