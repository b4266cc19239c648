// Bezier patch records. This slice keeps what the world reader hands to a new patch; tessellation,
// drawing and the edge links grow here with the patch subsystem. The patch tables that hold the
// records are world tables.
#pragma once

#include <cstdint>

struct WorldVertex_t;
struct FastGeometryBlock_t;

struct BezierPatchRecord
{
    uint32_t m_iPrimitive; // world primitive with 16 control vertex references
    int32_t m_iParam;      // second creation value (0 from the world reader)
    int32_t m_iDetail;     // detail value (the record's detail offset + 8)
    // Place in its lightmap page (the lighting-information file): lightmap u = offset + scale x the
    // patch parameter, likewise v.
    float m_fLightmapScaleU, m_fLightmapScaleV, m_fLightmapOffsetU, m_fLightmapOffsetV;
    // The tessellation the render passes draw: 64-byte world vertices in system memory (from the
    // base library's allocator, freed with the record) and their copy in a fast-geometry block (or
    // none; owned by the record number, forgotten when fast geometry memory frees it), the vertex rows and
    // columns, and one triangle strip of 16-bit indices, the count first (freed with the record), in an
    // element buffer as well when its name is not 0.
    uint32_t m_iVertexCount;
    WorldVertex_t* m_pVertices;
    FastGeometryBlock_t* m_pFastBlock;
    int32_t m_iRows, m_iColumns;
    uint16_t* m_pIndices;
    uint32_t m_iIndexBuffer;
    uint8_t m_bLightmapped;        // the vertices carry lightmap coordinates
    uint32_t m_iTessellationFrame; // frame counter of the last tessellation
    uint32_t m_iRenderStamp;       // frame counter of the last pass that drew it
};

// One entry of the patch edge table: the patches along an edge.
struct BezierPatchEdge
{
    uint16_t m_iPatch[2];
};
