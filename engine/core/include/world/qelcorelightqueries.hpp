// What the light queries ask of the visibility system: the portal traversal from a light and the
// line trace against the world primitives.
#pragma once

#include <engine/qelapivector.hpp>

class QelPrimitiveCollection_cl;
class QelEntityCollection_cl;
class QelVisibilityObjectCollection_cl;

// With it set the light traversal uses the light's whole integer box and no extra clip planes.
extern bool g_bWholeLightBox;

// Appends what the light sees to the collections of the mask (1 primitives, 2 entities, 4
// visibility objects); with shadowCastersOnly only entities that cast shadows. The traversal comes
// with the visibility services: until then nothing is found.
void GetVisibleGeometryFromLight(int light, QelPrimitiveCollection_cl* primitives,
                                 QelEntityCollection_cl* entities, QelVisibilityObjectCollection_cl* objects,
                                 int mask, bool shadowCastersOnly);

// Non-zero when the line from `from` to `to` hits a world primitive (world/qelcoreprimitivequeries.hpp);
// a replacement can be installed (null restores the world trace).
int TraceWorldPrimitives(const QelVector_cl& from, const QelVector_cl& to, int traceFlags);
using WorldPrimitiveTrace_t = int (*)(const QelVector_cl& from, const QelVector_cl& to, int traceFlags);
void SetWorldPrimitiveTrace(WorldPrimitiveTrace_t trace);
