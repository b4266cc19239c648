// QelCollisionToolkit_cl (Quelta::CollisionToolkit): trace lines against the world and the entities,
// with an optional result record and a table of every hit, line of sight between entities, the
// texture coordinates of a model hit, wallmarks on world surfaces and the search for an entity near a
// point.
#pragma once

#include <engine/qelapivector.hpp>

#include <cstdint>

// Accuracy of trace lines against an entity.
enum QelTraceAccuracy_e
{
    QEL_TRACEACC_NONE = 0,
    QEL_TRACEACC_AABOX = 1,
    QEL_TRACEACC_OBOX = 2,
    QEL_TRACEACC_POLYGONS = 7
};

// Bits of the toolkit's settings word.
constexpr int QEL_TRACESET_SKIP_FLAG2_TRIANGLES = 0x02; // and world mesh flag 8
constexpr int QEL_TRACESET_WORLD_INVISIBLE = 0x04;      // world mesh flag 2 cleared
constexpr int QEL_TRACESET_ENTITY_COLLISION_BOX = 0x08; // the model's collision box, not its bounding box
constexpr int QEL_TRACESET_MESH_USAGE_32 = 0x10;
constexpr int QEL_TRACESET_WORLD_NONCOLLIDABLE = 0x20;      // world mesh flag 4
constexpr int QEL_TRACESET_WORLD_ONLY_NONCOLLIDABLE = 0x40; // world mesh flags 4 and 64
constexpr int QEL_TRACESET_MESH_USAGE_16 = 0x80;
constexpr int QEL_TRACESET_FORCE_AABOX = 0x100;
constexpr int QEL_TRACESET_FORCE_OBOX = 0x200;
constexpr int QEL_TRACESET_FORCE_MESH = 0x400;

// Store flags of a trace: every entity hit, every world hit into the hit table.
constexpr unsigned long QEL_TRACESTORE_ENTITIES = 1;
constexpr unsigned long QEL_TRACESTORE_WORLD = 2;

struct QelTraceLineInfo_t;
class QelBaseEntity_cl;
class QelEntityCollection_cl;
class QelWallmark_cl;
// The wallmark service's draw types and render methods (engine/qelapiwallmark.hpp).
enum QEL_SurfaceManip_DrawType : int32_t;
enum QEL_SurfaceManip_RenderMethod : int32_t;

class QelCollisionToolkit_cl
{
public:
    // Settings 128; the service object also becomes the light evaluation's shadow test.
    QelCollisionToolkit_cl();
    QelCollisionToolkit_cl(const QelCollisionToolkit_cl&) = delete;
    QelCollisionToolkit_cl& operator=(const QelCollisionToolkit_cl&) = delete;

    // The settings word (QEL_TRACESET_*) and the entity mesh usage flags it gives: 11, plus 32 for
    // bit 0x10, plus 16 for bit 0x80.
    void SetTraceLineSettings(int settings);
    int GetTraceLineSettings() const { return m_iSettings; }
    int GetEntityMeshUsageFlags() const { return m_iEntityMeshUsageFlags; }

    // 1 when the segment is free, 0 when something was hit. Non-zero world flags trace the world;
    // entity flags are matched against each entity's trace bit mask; the two entities are never hit.
    // A given result record is cleared and receives the nearest hit; store flags 1 and 2 put every
    // entity and world hit into the hit table (GetTraceInfoTable).
    int TraceLine(const QelVector_cl& start, const QelVector_cl& end, unsigned long worldFlags,
                  unsigned long entityFlags, QelBaseEntity_cl* ignore1, QelBaseEntity_cl* ignore2,
                  QelTraceLineInfo_t* result, unsigned long storeFlags = 0);
    // Only the collection's entities; a negative settings value takes the toolkit's word. With a
    // result record the number of entities hit (the nearest in the record), else 1 for a hit; 0 free.
    int TraceLineEntities(const QelVector_cl& start, const QelVector_cl& end,
                          const QelEntityCollection_cl& entities, QelTraceLineInfo_t* result,
                          int settings = -1, unsigned long storeFlags = 0);
    // The number of hits the last trace with store flags stored; with an array (as many pointers as
    // that), pointers to them sorted by distance, nearest first.
    int GetTraceInfoTable(QelTraceLineInfo_t** table) const;

    // 1 when the target lies within the angle (degrees) of the observer's direction.
    int InSight(const QelBaseEntity_cl* observer, const QelBaseEntity_cl* target, int angle) const;
    // InSight and a free line between the two positions (the two entities ignored).
    int IsVisible(QelBaseEntity_cl* observer, QelBaseEntity_cl* target, int angle, int worldFlags,
                  unsigned long unused = 0);
    // The texture coordinates of an entity mesh hit; 1.
    int GetModelBaseUVFromTraceHit(const QelTraceLineInfo_t& result, float& u, float& v) const;

    // A wallmark (surface manipulation) at point 1 of a world surface seen from point 2, with the
    // texture (".TEX" added to a name without a dot), sizes, rotation (value 3), opacity 0..1, life
    // and fade time (values 4 and 5) and the view-test flag (value 6), as the wallmark service makes
    // it: render method 1 a projected wallmark, 255 a particle wallmark or else a projected one, 2 a
    // particle wallmark only. Null when surface manipulations are off, the name is null or the
    // service makes none.
    QelWallmark_cl* ManipulateWorldSurface3(const QelVector_cl& point1, const QelVector_cl& point2,
                                            const char* texture, float size1, float size2, float value3,
                                            QEL_SurfaceManip_DrawType drawType, float opacity, float value4,
                                            float value5, int value6,
                                            QEL_SurfaceManip_RenderMethod renderMethod);
    // Render method 1.
    QelWallmark_cl* ManipulateWorldSurface2(const QelVector_cl& point1, const QelVector_cl& point2,
                                            const char* texture, float size1, float size2, float value3,
                                            QEL_SurfaceManip_DrawType drawType, float opacity, float value4,
                                            float value5, int value6);
    // Removes at once every wallmark of the render method (1 projected, 2 particle, 255 both); the
    // world file's wallmarks stay unless forced. 1 when one went, else 0.
    int RemoveWorldSurfaceManipulations(QEL_SurfaceManip_RenderMethod renderMethod, int force);

    // The entity of the lowest slot whose position lies within the radius; null for none.
    QelBaseEntity_cl* FindFirstEntityWithinRadius(const QelVector_cl& point, float radius, int unused,
                                                  const QelBaseEntity_cl* ignore) const;

    // Frees the hit table and clears the whole trace state and the trace caches (every world load).
    void ResetTraceLineState();

private:
    int m_iSettings = 0;
    int m_iEntityMeshUsageFlags = 0;
};
