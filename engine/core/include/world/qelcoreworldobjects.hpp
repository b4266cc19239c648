// The world file's light, event area, entity, path and visibility records: the operations that turn
// their converted fields into core records and objects (also used by the world reload and by tests),
// and the record numbers they take.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vvertex.hpp>

#include <cstddef>
#include <cstdint>

class QelEventArea_cl;
class QelPath_cl;
class QelPathNode_cl;

// The next record number of the light, area, area plane and portal tables (portals and antiportals
// share one); 0 after the fatal error for a file that holds more records than its count.
uint32_t NextLightIndex();
uint32_t NextVisAreaIndex();
uint32_t NextVisPlaneIndex();
uint32_t NextPortalIndex();

// ---------------------------------------------------------------------------------------------
// Lights

// World light intensities are kept times this factor (QelLightSource_cl::GetIntensity divides it
// out again).
constexpr float WORLD_LIGHT_INTENSITY_FACTOR = 1.9f;

// The converted fields of an L record.
struct WorldLightRecord_t
{
    QelVector_cl m_vPosition;
    int m_iIntensity = 0;
    const char* m_pszAnimCurve = nullptr; // colour animation curve bitmap, or none
    int m_iStyle = 0;
    VColorRef m_Color;
    const char* m_pszProjector = nullptr;       // projector texture, or none
    int m_iType = 1;                            // as in the file: low byte the type, bit 0x400 dynamic
    float m_vDirection[3] = {0.0f, 0.0f, 0.0f}; // unit vector (the file's values / 16384)
    int m_iCastShadows = 0;
    const char* m_pszCorona = nullptr; // corona texture, or none
    bool m_bLensFlares = false;
    bool m_bSpecular = false;
    const char* m_pszKey = nullptr;
    QelVector_cl m_vUp; // spot light frame, when m_bHasUp
    bool m_bHasUp = false;
    float m_fAnimParameter1 = 1.0f;
    float m_fAnimParameter2 = 0.0f; // in hundredths
    int m_iConeAngle = 0;
    uint32_t m_iEntityMask = 1;
    uint32_t m_iWorldMask = 1;
};

// Fills the next core light from the record and creates its light-source object; returns the light
// number, 0 after a fatal error.
int ReadLightRecord(const WorldLightRecord_t& record);
// The light's two spot axes from its direction and the up vector (or, without one, a fixed
// reference point), times 16384.
void ComputeSpotLightFrame(int light, const QelVector_cl* up);
// The light-source object of a world light whose core entry is filled, configured from the record.
void CreateWorldLightObject(int light, int style, const WorldLightRecord_t& record);

// ---------------------------------------------------------------------------------------------
// Event areas

QelEventArea_cl* ReadEventAreaRecord(const char* key);
// Adds the plane to the area; nothing without an area.
void ReadEventAreaPlaneRecord(QelEventArea_cl* area, const QelPlane_cl& plane);

// ---------------------------------------------------------------------------------------------
// Path nodes and paths (the world reader and the world reload)

// The most nodes one PATH record may list.
constexpr int MAX_PATH_NODES = 1024;

// Where NODE and PATH records take their fields from.
class PathFieldSource
{
public:
    virtual ~PathFieldSource() = default;
    virtual const char* Next() = 0;
    // True when the last field was cut at 255 characters.
    virtual bool WasCut() const = 0;
};

struct PathNodeFields_t
{
    int m_iType = 0;
    QelVector_cl m_vPosition, m_vControlIn, m_vControlOut;
};

struct PathFields_t
{
    int m_iCount = 0;
    int m_iNodes[MAX_PATH_NODES] = {}; // 1-based node numbers
    char m_szKey[256] = {};
};

// Reads the 13 fields of a NODE record; false when its key was longer than 255 characters.
bool ReadPathNodeFields(PathFieldSource& source, PathNodeFields_t& node);
// A new node (with one reference, the list's) from the fields.
QelPathNode_cl* CreatePathNode(const PathNodeFields_t& node);
// Reads a PATH record: 1 when it can be made from the nodeCount nodes, 0 when it must be refused
// (a node number outside them, a key longer than 255 characters), -1 when its node count is outside
// 0..MAX_PATH_NODES (the rest of the line is then unread).
int ReadPathFields(PathFieldSource& source, uint32_t nodeCount, PathFields_t& path);
// Why ReadPathFields refused the path.
const char* DescribePathFault(const PathFields_t& path, uint32_t nodeCount, char* text, size_t size);
// A path of count nodes (0-based numbers into nodeList; numbers outside it are passed over), closed
// when closed is 1, with its length computed once.
QelPath_cl* ReadPathRecord(int count, int closed, const char* key, const int* nodes,
                           QelPathNode_cl* const* nodeList, uint32_t nodeListCount);
// ReadPathRecord for the fields of a PATH record: closed when the first and the last node number are
// equal (a path without nodes is open).
QelPath_cl* CreatePathFromFields(const PathFields_t& path, QelPathNode_cl* const* nodeList,
                                 uint32_t nodeListCount);

// ---------------------------------------------------------------------------------------------
// Visibility records (area, portal and primitive numbers checked by the callers)

// The next area with its box widened by 1 on every side and its primitive range after the running
// total; returns the area number, 0 after a fatal error.
int ReadVisAreaRecord(const int ignored[3], const BBox_t& box, uint32_t primitiveCount);
int ReadVisPlaneRecord(int area, const QelPlane_cl& plane);
// The portal's vertices go into the portal vertex pool; its plane is made from the first three.
// line names the record in messages.
int ReadVisPortalRecord(int source, int target, int vertexCount, const VVertex3f* vertices, const char* key,
                        int line);
int ReadVisAntiPortalRecord(int area, int vertexCount, const VVertex3f* vertices, int line);
