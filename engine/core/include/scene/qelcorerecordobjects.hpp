// The scene's step of the world load: the light sources, event areas, path nodes, paths and
// wallmarks that the world reader's object records (world/qelcoreworldobjects.hpp) describe, made in
// file order, and the entity records handed to the entity loader. The world reload makes its path
// nodes and paths with the same operations.
#pragma once

#include <world/qelcoreworldobjects.hpp>

#include <cstdint>

class QelEventArea_cl;
class QelPath_cl;
class QelPathNode_cl;
class QelPlane_cl;

// Makes the objects of the load's object records in file order, hands the entity records to the
// entity loader (AddPendingEntityClass and the rest), then frees the records.
void CreateWorldRecordObjects();

// The light-source object of a world light whose core entry is filled, configured from the record.
void CreateWorldLightObject(int light, int style, const WorldLightRecord_t& record);

QelEventArea_cl* ReadEventAreaRecord(const char* key);
// Adds the plane to the area; nothing without an area.
void ReadEventAreaPlaneRecord(QelEventArea_cl* area, const QelPlane_cl& plane);

// A new node (with one reference, the caller's) from the fields.
QelPathNode_cl* CreatePathNode(const PathNodeFields_t& node);
// A path of count nodes (0-based numbers into nodeList; numbers outside it are passed over), closed
// when closed is 1, with its length computed once.
QelPath_cl* ReadPathRecord(int count, int closed, const char* key, const int* nodes,
                           QelPathNode_cl* const* nodeList, uint32_t nodeListCount);
// ReadPathRecord for the fields of a PATH record: closed when the first and the last node number are
// equal (a path without nodes is open).
QelPath_cl* CreatePathFromFields(const PathFields_t& path, QelPathNode_cl* const* nodeList,
                                 uint32_t nodeListCount);
