// Serves the render loops' light queries: portal traversal from a light and the world line trace,
// both finding nothing until the visibility services and the world trace provide them.
#include <world/qelcorelightqueries.hpp>

bool g_bWholeLightBox = false;

namespace
{
WorldPrimitiveTrace_t g_pWorldTrace = nullptr;
}

void GetVisibleGeometryFromLight(int light, QelPrimitiveCollection_cl* primitives,
                                 QelEntityCollection_cl* entities, QelVisibilityObjectCollection_cl* objects,
                                 int mask, bool shadowCastersOnly)
{
    (void)light;
    (void)primitives;
    (void)entities;
    (void)objects;
    (void)mask;
    (void)shadowCastersOnly;
}

int TraceWorldPrimitives(const QelVector_cl& from, const QelVector_cl& to, int traceFlags)
{
    return g_pWorldTrace ? g_pWorldTrace(from, to, traceFlags) : 0;
}

void SetWorldPrimitiveTrace(WorldPrimitiveTrace_t trace)
{
    g_pWorldTrace = trace;
}
