// What the light queries ask of the visibility system: the portal walk from a light (the light
// pass), the box of the camera pass's visible geometry, and the line trace against the world
// primitives.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

class QelPrimitiveCollection_cl;
class QelEntityCollection_cl;
class QelVisibilityObjectCollection_cl;
class QelVisibilityObject_cl;
struct FrustumStackEntry;

// What the light pass needs of the render contexts and the collections above the world: the current
// context's filter mask and whether it counts an entity visible, the renderer's maximum shadow
// distance (0 unlimited), and the appends to the output collections. Defined constant-initialised
// in the frame area.
struct LightPassUpcalls_t
{
    uint32_t (*pfnRenderFilterMask)();
    bool (*pfnIsEntityVisibleInContext)(int entity);
    int32_t (*pfnMaxShadowDistance)();
    void (*pfnAppendPrimitive)(QelPrimitiveCollection_cl* collection, uint32_t primitive);
    void (*pfnAppendEntity)(QelEntityCollection_cl* collection, int entity);
    void (*pfnAppendVisibilityObject)(QelVisibilityObjectCollection_cl* collection,
                                      QelVisibilityObject_cl* object);
};
extern const LightPassUpcalls_t g_LightPassUpcalls;

// Collect flags of the light pass.
constexpr int LIGHTCOLLECT_PRIMITIVES = 1;
constexpr int LIGHTCOLLECT_ENTITIES = 2;
constexpr int LIGHTCOLLECT_VISOBJECTS = 4;

// With it set the light pass uses the light's own box and no view-relative culling.
extern bool g_bWholeLightRange;
// The integer box of the pass, the light and the collect flags.
extern BBox_t g_LightBox;
extern int g_iLightIndex;
extern int g_iLightCollectFlags;
// Per plane of g_SavedViewFrustum the light's distance outside it, 0 inside.
extern float g_LightPlaneDistances[32];
// The box of the camera pass's visible geometry and the scene number it was computed for.
struct VisibleGeometryBox_t
{
    BBox_t m_Box;
    uint32_t m_iSceneNumber;
    bool m_bValid;
};
extern VisibleGeometryBox_t g_VisibleGeometryBox;

// Appends what the light reaches and what can matter for the view to the collections of the flags
// (1 primitives, 2 entities, 4 visibility objects); with shadowCastersOnly only entities that cast
// shadows. A portal walk from the light's area through open portals, bounded by the light's box;
// spot and projected lights start with the frustum of their cone. Runs after the camera pass of the
// scene and reuses its frustum stack from entry 1. Paths end where the frustum stack is full (a
// warning once per world).
void GetVisibleGeometryFromLight(int light, QelPrimitiveCollection_cl* primitives,
                                 QelEntityCollection_cl* entities, QelVisibilityObjectCollection_cl* objects,
                                 int flags, bool shadowCastersOnly);

// The rounded camera position grown by the boxes of the camera pass's visible primitives and of the
// visible entities that the current context counts visible.
void ComputeVisibleGeometryBox(BBox_t& box);
// The box grown on each axis to hold the point.
void GrowIntBox(BBox_t& box, int32_t x, int32_t y, int32_t z);
// The steps of the light pass.
void ComputeLightTraversalBox(int light);
void ComputeLightViewPlaneDistances(const QelVector_cl& lightPosition);
// Depth 0 for lights other than spot and projected ones; else entry 1 is the cone's square pyramid
// (no far plane) and the depth 1.
void BuildLightFrustum(int light);
void CollectLightVisibleAreas(uint32_t area);
// The per-kind tests against the pass's box, the current light frustum and the saved view frustum.
bool IsPolygonLitByLight(uint32_t primitive);
bool IsTriangleListLitByLight(uint32_t primitive);
bool IsPatchLitByLight(uint32_t primitive);
bool IsHeightfieldLitByLight(uint32_t primitive);
bool IsEntityLitByLight(int entity);
bool IsVisibilityObjectLitByLight(const QelVisibilityObject_cl& object);
bool IsSphereRelevantForLight(const QelVector_cl& centre, float radius);
bool IsBoxRelevantForLight(const QelVector_cl& boxMin, const QelVector_cl& boxMax);

// Of the listed primitives (count first) and entities (count first), those whose boxes touch the box
// of the listed ones visible in the current scene grown to the light's position, copied to the
// output lists (count first, sized like the inputs); a left-out primitive's light-pass stamp is
// stepped back.
void SplitByLightBox(int light, const uint32_t* primitives, uint32_t* primitivesOut, const uint16_t* entities,
                     uint16_t* entitiesOut);

// Non-zero when the line from `from` to `to` hits a world primitive (world/qelcoreprimitivequeries.hpp);
// a replacement can be installed (null restores the world trace).
int TraceWorldPrimitives(const QelVector_cl& from, const QelVector_cl& to, int traceFlags);
using WorldPrimitiveTrace_t = int (*)(const QelVector_cl& from, const QelVector_cl& to, int traceFlags);
void SetWorldPrimitiveTrace(WorldPrimitiveTrace_t trace);
