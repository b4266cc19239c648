// The renderer core's occlusion-query primitives: query names, their pixel counts, the test shapes
// drawn inside a query, and the render state the test shapes are drawn with. A query word holds the
// OpenGL query name in its low 24 bits; the bits above are its owner's flags.
#pragma once

#include <engine/qelapiboundingbox.hpp>

#include <cstdint>

constexpr uint32_t OCCLUSION_QUERY_NAME_MASK = 0x00FFFFFFu;
// A query that passes fewer pixels than this counts as hidden.
constexpr uint32_t OCCLUSION_VISIBLE_PIXELS = 5;

// A new query name; 0 without occlusion-query support. A driver that gives no name is a fatal error.
uint32_t CreateOcclusionQuery();
// Deletes the query named by the low 24 bits (nothing for 0 or without support).
void DeleteOcclusionQuery(uint32_t query);
// Waits for the query's result and writes its pixel count; false (count untouched) for name 0 or
// without support.
bool GetOcclusionQueryPixelCount(uint32_t query, uint32_t& pixels);

// The box faces that face the camera (g_CoreView's camera position), drawn inside the query: per
// axis the face at the maximum when the camera lies beyond it, the one at the minimum when it lies
// below it, none when it lies between. Each face adds 2 to the frame's triangle count.
void IssueBoxOcclusionQuery(const float boxMin[3], const float boxMax[3], uint32_t query);
// An integer box widened by 0.5 on every side, drawn as above.
void IssueIntBoxOcclusionQuery(const BBox_t& box, uint32_t query);
// The portal's polygon (its vertices in the portal vertex pool, in order) as one fan inside the
// query; nothing for a portal whose vertices lie outside the pool.
void IssuePortalOcclusionQuery(uint32_t portal, uint32_t query);

// Depth writes, colour writes, culling and texturing of units 0 and 1 off, depth test
// less-or-equal; the end switches culling, depth writes and colour writes on again (texturing of
// units 0 and 1 stays off).
void BeginOcclusionQueryState();
void EndOcclusionQueryState();
