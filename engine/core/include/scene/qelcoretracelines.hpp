// The trace lines behind the collision toolkit: the world, one entity, all entities, an entity
// collection and both together. Every trace takes the start, a unit direction and the length; the
// results are 1 (or a count) on a hit and 0 for a free segment. Traces share the trace state of
// world/qelcoreprimitivequeries.hpp and must not nest.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

class CoreModel;
class QelBaseEntity_cl;
class QelEntityCollection_cl;
struct QelTraceLineInfo_t;

// The entities tried first: the one that ended the last any-hit trace and the last corona blocker,
// each with its core model at that time (a changed model invalidates the entry).
struct TraceCaches_t
{
    unsigned int iEntitySlot = 0;
    const CoreModel* pEntityModel = nullptr;
    unsigned int iCoronaSlot = 0;
    const CoreModel* pCoronaModel = nullptr;
};
extern TraceCaches_t g_TraceCaches;
// The entity mesh usage flags and the world mesh switches (toolkit settings bits 0x04, 0x20, 0x40)
// of the running toolkit trace.
extern int g_iTraceMeshUsageFlags;
extern int g_iWorldMeshSwitches;

// Per axis the smaller and larger of start and start + scale * vector.
void GetSegmentBounds(const QelVector_cl& start, const QelVector_cl& vector, float scale,
                      QelBoundingBox_cl& box);

int TraceLineWorld(const QelVector_cl& start, const QelVector_cl& dir, float length, uint32_t worldFlags,
                   QelTraceLineInfo_t* result, int settings);
int TraceLineEntity(const QelVector_cl& start, const QelVector_cl& dir, float length,
                    QelBaseEntity_cl* entity, int accuracy, QelTraceLineInfo_t* result, int settings,
                    const QelBoundingBox_cl& segment);
int TraceLineAllEntities(const QelVector_cl& start, const QelVector_cl& dir, float length,
                         uint32_t entityFlags, QelTraceLineInfo_t* result, int settings,
                         const QelBaseEntity_cl* ignore1, const QelBaseEntity_cl* ignore2,
                         const QelBoundingBox_cl* segmentBox);
int TraceLineEntityCollection(const QelVector_cl& start, const QelVector_cl& dir, float length,
                              const QelEntityCollection_cl& entities, QelTraceLineInfo_t* result,
                              int settings);
int TraceLineCore(const QelVector_cl& start, const QelVector_cl& dir, float length, uint32_t worldFlags,
                  uint32_t entityFlags, QelTraceLineInfo_t* result, int settings,
                  const QelBaseEntity_cl* ignore1, const QelBaseEntity_cl* ignore2);
