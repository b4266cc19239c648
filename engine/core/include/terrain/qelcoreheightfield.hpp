// Heightfield records and the heightfield table. This slice keeps what the world reader hands to a
// new heightfield; tessellation, its cache file and drawing grow here with the terrain subsystem.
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
};

// The heightfield table, 1-based (element 0 is no heightfield).
extern HeightfieldRecord* Heightfields;

// Creates the heightfield objects as an array of n + 1 records (nothing for n = 0).
bool AllocateHeightfields(uint32_t n);
// Destroys them.
void FreeHeightfields();
// Records the table holds besides element 0.
uint32_t GetHeightfieldCapacity();

// Creates the next heightfield record and returns its number; fatal "Invalid number of
// heightfields specified in world." above the heightfield count (0 then).
uint16_t CreateHeightfield(uint32_t primitive, float value, bool fixedStep, int detailBias,
                           VTextureObject* heightmap, const int rectMin[2], const int rectMax[2],
                           const float texCoords[8], const uint8_t bytes[3], const uint8_t descriptor[2],
                           bool buildTesselation);
// Frees the tessellation data, render cache and sample buffers of a heightfield record.
void FreeHeightfieldRecord(int heightfield);
// Compresses the texel data of a heightmap in 4 x 4 blocks.
void CompressHeightmap(VTextureObject* heightmap);

// The heightfield tessellation cache file beside the world (the world name plus ".hft"). So far the
// cache is not written nor read: heightfields tessellate at load.
bool HeightfieldTesselationFileExists(const char* worldName);
void LoadHeightfieldTesselationFile(const char* worldName);
void SaveHeightfieldTesselationFile(const char* worldName);
