// Heightfield records. This slice keeps what the world reader hands to a new heightfield;
// tessellation, its cache file and drawing grow here with the terrain subsystem. The heightfield
// table that holds the records is one of the world tables.
#pragma once

#include <kesto/kestomemory.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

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
};

// Compresses the texel data of a heightmap in 4 x 4 blocks.
void CompressHeightmap(VTextureObject* heightmap);

// The heightfield tessellation cache file beside the world (the world name plus ".hft"). So far the
// cache is not written nor read: heightfields tessellate at load.
bool HeightfieldTesselationFileExists(const char* worldName);
void LoadHeightfieldTesselationFile(const char* worldName);
void SaveHeightfieldTesselationFile(const char* worldName);
