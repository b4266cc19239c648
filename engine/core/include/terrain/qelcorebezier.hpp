// Bezier patch records. This slice keeps what the world reader hands to a new patch; tessellation,
// drawing and the edge links grow here with the patch subsystem. The patch tables that hold the
// records are world tables.
#pragma once

#include <cstdint>

struct BezierPatchRecord
{
    uint32_t m_iPrimitive; // world primitive with 16 control vertex references
    int32_t m_iParam;      // second creation value (0 from the world reader)
    int32_t m_iDetail;     // detail value (the record's detail offset + 8)
    // Place in its lightmap page (the lighting-information file): lightmap u = offset + scale x the
    // patch parameter, likewise v.
    float m_fLightmapScaleU, m_fLightmapScaleV, m_fLightmapOffsetU, m_fLightmapOffsetV;
};

// One entry of the patch edge table: the patches along an edge.
struct BezierPatchEdge
{
    uint16_t m_iPatch[2];
};
