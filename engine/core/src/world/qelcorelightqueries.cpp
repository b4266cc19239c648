// Serves the render loops' light queries: portal traversal from a light and the world line trace,
// both finding nothing until the visibility services and the world trace provide them.
#include <world/qelcorelightqueries.hpp>

bool g_bWholeLightBox = false;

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
