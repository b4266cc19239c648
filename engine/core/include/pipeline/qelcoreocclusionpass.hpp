// The hardware occlusion queries of the portals and entities of the current render context: the
// issue pass the default render loop runs, and the release of the portals' queries when the world's
// portals go. The result pass that reads them in the next scene step is the scene step's.
#pragma once

#include <cstdint>

// Query-word flags of an occlusion record (the low 24 bits hold the OpenGL query name).
constexpr uint32_t OCCLUSION_QUERY_ISSUED = 0x80000000u;      // issued, its result not read yet
constexpr uint32_t OCCLUSION_QUERY_WAS_HIDDEN = 0x40000000u;  // the last result found it hidden
constexpr uint32_t OCCLUSION_QUERY_WAS_VISIBLE = 0x20000000u; // the last result found it visible

// Limits of one pass: visible entities considered (entries 1 to 2047 of the visible list) and
// queries issued, portals first.
constexpr uint32_t OCCLUSION_MAX_ENTITY_CANDIDATES = 2047;
constexpr uint32_t OCCLUSION_MAX_QUERIES = 2048;
// Entity models with fewer polygons are never queried.
constexpr uint32_t OCCLUSION_MIN_MODEL_POLYGONS = 50;
// A camera nearer than this to a portal's plane, or to an entity's box, queries neither.
constexpr int32_t OCCLUSION_NEAR_DISTANCE = 10;

// The issue pass of the current render context (render flag 0x400, the occlusion-query extension
// and a switch of QelRenderer_cl::SetUseHardwareOcclusionFlags on), when results are due (the
// camera's last visibility frame lies before the context's): the portals the visibility pass saw in
// this scene, then the visible entities worth a query (a model of 50 polygons or more, not in the
// foreground nor excluded, sharing a bit with the filter mask, visible or hidden at the last test,
// a visible one only every fourth frame, the camera outside its box widened by 10), at most 2048
// queries. Each issued record gets OCCLUSION_QUERY_ISSUED. Returns the number of queries issued.
uint32_t PerformHardwareOcclusionQueries();

// Releases the occlusion record of every portal (1 to the portal count) in every render context;
// nothing without the occlusion-query extension.
void ResetPortalOcclusionQueries();
