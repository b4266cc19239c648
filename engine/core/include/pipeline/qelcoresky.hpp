// The active sky as the renderer core draws it, and the sky's step of a world's end.
#pragma once

#include <cstdint>

struct FastGeometryBlock_t;
class VTextureObject;

constexpr int SKY_MAX_LAYERS = 4;
constexpr int SKY_VERTEX_STRIDE = 44; // position, then one coordinate pair per layer from byte 12

// One layer of the sky: its blending (0 none, 1 and 4 alpha, 2 additive, 3 multiplicative), its
// mapping (2 six face textures, otherwise one texture; 0 and 1 differ in the vertical mapping), its
// scroll speeds (per second) and offsets, its intensity, its texture or face textures (not owned
// here) and its wrap flag (1 clamp, else repeat).
struct SkyLayer_t
{
    uint8_t iBlending = 0;
    uint8_t iMapping = 0;
    float fScrollSpeed[2] = {0.0f, 0.0f};
    float fScrollOffset[2] = {0.0f, 0.0f};
    uint8_t iIntensity = 255;
    VTextureObject* pTexture = nullptr;
    VTextureObject* pFaceTextures[6] = {};
    uint8_t iWrap = 0;
    float fTextureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The sky being drawn: its layers (a count of 0 is no sky), the segment count n of each cube face,
// its vertices (in the block when it has one, else in system memory) and the index data: one strip
// per face, iIndexDataSize bytes each, the faces one after the other.
struct CoreSky_t
{
    int iLayerCount = 0;
    int iSegments = 0;
    FastGeometryBlock_t* pVertexBlock = nullptr;
    const void* pVertices = nullptr;
    const uint16_t* pIndices = nullptr;
    uint32_t iIndexBuffer = 0; // an element buffer holding the same indices, 0 none
    int iIndexDataSize = 0;
    SkyLayer_t layers[SKY_MAX_LAYERS];
    uint8_t bFog = 0;
    uint8_t bAlways = 1; // drawn even when no sky primitive is visible
    // Rebuilds the vertices and indices for a new far clip distance (the sky's owner sets it).
    void (*pfnRebuild)(CoreSky_t& sky) = nullptr;
};
extern CoreSky_t g_CoreSky;

// Frees the sky's vertex buffers (none exist yet).
void FreeSkyVertices();
