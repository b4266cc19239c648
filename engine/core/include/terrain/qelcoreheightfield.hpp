// Heightfield records. This slice keeps what the world reader hands to a new heightfield;
// tessellation, its cache file and drawing grow here with the terrain subsystem. The heightfield
// table that holds the records is one of the world tables.
#pragma once

#include <kesto/kestomemory.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

struct WorldVertex_t;
struct FastGeometryBlock_t;

struct HeightfieldRecord
{
    uint32_t m_iPrimitive = 0;
    float m_fValue = 0.0f;
    uint8_t m_bFixedStep = 0;
    int8_t m_iDetailBias = 0;
    VTextureObjectPtr m_spHeightmap;
    int32_t m_iRectMin[2] = {};
    int32_t m_iRectMax[2] = {};
    float m_fTexCoords[8] = {};    // four (u, v) pairs
    uint8_t m_iBytes[3] = {};      // the three bytes of the record
    uint8_t m_iDescriptor[2] = {}; // the heightmap descriptor's bytes (doubling, compression)
    bool m_bBuildTesselation = false;
    // Place in its lightmap page (the lighting-information file); the scales are per grid sample.
    float m_fLightmapScaleU = 0.0f, m_fLightmapScaleV = 0.0f;
    float m_fLightmapOffsetU = 0.0f, m_fLightmapOffsetV = 0.0f;
    // The tessellation the render passes draw: 64-byte world vertices in system memory (from the
    // base library's allocator, freed with the record) and their copy in a fast-geometry block (or
    // none; owned by the record number, forgotten when fast geometry memory frees it). A regular grid of k x
    // k quads has the element count 4 x k x k and its index list holds k strips of 2 x (k + 1) indices one
    // after another; any other tessellation has one triangle list in the index list and further strips in the
    // strip list (the strip count, then per strip its length and its indices; m_iStripEntries bounds the
    // walk). Both lists are 16-bit with the count first (freed with the record); the index list is in an
    // element buffer as well when its name is not 0.
    uint32_t m_iVertexCount = 0;
    WorldVertex_t* m_pVertices = nullptr;
    FastGeometryBlock_t* m_pFastBlock = nullptr;
    uint8_t m_bRegularGrid = 0;
    uint32_t m_iElementCount = 0;
    uint16_t* m_pIndices = nullptr;
    uint32_t m_iIndexBuffer = 0;
    uint16_t* m_pStrips = nullptr;
    uint32_t m_iStripEntries = 0;      // 16-bit entries the strip list holds, its count included
    uint8_t m_bLightmapped = 0;        // the vertices carry lightmap coordinates
    uint32_t m_iTessellationFrame = 0; // frame counter of the last tessellation
    uint32_t m_iDrawnStamp = 0;        // frame counter of the last pass that drew it

    HeightfieldRecord() = default;
    HeightfieldRecord(const HeightfieldRecord&) = delete;
    HeightfieldRecord& operator=(const HeightfieldRecord&) = delete;
    // Frees the tessellation buffers.
    ~HeightfieldRecord();
};

// Compresses the texel data of a heightmap in 4 x 4 blocks.
void CompressHeightmap(VTextureObject* heightmap);

// A heightmap texture's data changed: the heightfields built from it are rebuilt. Heightfields are
// not tessellated yet, so there is nothing to rebuild.
void OnHeightmapTextureChanged(VTextureObject* texture);

// The heightfield tessellation cache file beside the world (the world name plus ".hft"). So far the
// cache is not written nor read: heightfields tessellate at load.
bool HeightfieldTesselationFileExists(const char* worldName);
void LoadHeightfieldTesselationFile(const char* worldName);
void SaveHeightfieldTesselationFile(const char* worldName);
