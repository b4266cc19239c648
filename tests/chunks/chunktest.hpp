// Test fixture for the polygon chunks: a started core with world tables filled by hand.
#pragma once

#include "startedcore.hpp"

#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace chunktest
{

struct VertexDesc
{
    float x, y, z;
    float u = 0.0f, v = 0.0f; // times 1024 in the table
    int8_t nx = 0, ny = 0, nz = 127;
};

struct LightmapCoord
{
    float u, v;
};

// Primitives and vertices written straight into the world tables.
class HandWorld
{
public:
    // Tables for that many primitives, vertices and vertex references.
    static void Allocate(uint32_t primitives, uint32_t vertices, uint32_t refs);
    static uint32_t AddVertex(const VertexDesc& desc);
    // A primitive of the type, list kind and lighting mode over the vertices, with these lightmap
    // coordinates per reference (none: 0); polygons (list kind 31) get their plane.
    static uint32_t AddPrimitive(const std::vector<uint32_t>& vertices, uint8_t listKind = PRIMLIST_FAN,
                                 uint8_t lit = 4, const std::vector<LightmapCoord>& lightmap = {},
                                 int16_t type = 0, uint8_t visible = 1);
    // count polygons of n vertices each (all on the same n vertices).
    static void AddPolygons(uint32_t count, uint32_t n);
};

} // namespace chunktest
