// The world file's light, event area, entity, path, visibility and wallmark records: the operations
// that turn their converted fields into core records (also used by the world reload), the record
// numbers they take, and the object records the reader keeps, in file order, of the records that
// become objects; the scene's step of the load (scene/qelcorerecordobjects.hpp) makes the objects.
#pragma once

#include <world/qelcoreworldfile.hpp>

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vtextureobject.hpp>
#include <kesto/vvertex.hpp>

#include <cstddef>
#include <cstdint>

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

// Fills the next core light from the record and keeps an object record for its light-source
// object; returns the light number, 0 after a fatal error.
int ReadLightRecord(const WorldLightRecord_t& record);
// The light's two spot axes from its direction and the up vector (or, without one, a fixed
// reference point), times 16384.
void ComputeSpotLightFrame(int light, const QelVector_cl* up);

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
// Reads a PATH record: 1 when it can be made from the nodeCount nodes, 0 when it must be refused
// (a node number outside them, a key longer than 255 characters), -1 when its node count is outside
// 0..MAX_PATH_NODES (the rest of the line is then unread).
int ReadPathFields(PathFieldSource& source, uint32_t nodeCount, PathFields_t& path);
// Why ReadPathFields refused the path.
const char* DescribePathFault(const PathFields_t& path, uint32_t nodeCount, char* text, size_t size);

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

// ---------------------------------------------------------------------------------------------
// Object records

enum WorldObjectRecordKind_e
{
    WORLDOBJECT_LIGHT,
    WORLDOBJECT_EVENTAREA,
    WORLDOBJECT_EVENTAREAPLANE, // a plane of the event area of the last EVENTAREA record
    WORLDOBJECT_ENTITY,
    WORLDOBJECT_PATHNODE,
    WORLDOBJECT_PATH, // of the PATHNODE records before it
    WORLDOBJECT_WALLMARK
};

class WorldObjectRecord : public KestoObject
{
public:
    explicit WorldObjectRecord(WorldObjectRecordKind_e kind) : m_eKind(kind) {}
    const WorldObjectRecordKind_e m_eKind;
};

// An L record: the light number, its style and the fields (whose texts it holds).
class WorldLightObjectRecord : public WorldObjectRecord
{
public:
    WorldLightObjectRecord(int light, int style, const WorldLightRecord_t& fields);
    WorldLightObjectRecord(const WorldLightObjectRecord&) = delete;
    WorldLightObjectRecord& operator=(const WorldLightObjectRecord&) = delete;

    int m_iLight;
    int m_iStyle;
    WorldLightRecord_t m_Fields; // its texts point into the texts below
    char m_szAnimCurve[WORLD_FIELD_MAX + 1] = {};
    char m_szProjector[WORLD_FIELD_MAX + 1] = {};
    char m_szCorona[WORLD_FIELD_MAX + 1] = {};
    char m_szKey[WORLD_FIELD_MAX + 1] = {};
};

class WorldEventAreaObjectRecord : public WorldObjectRecord
{
public:
    explicit WorldEventAreaObjectRecord(const char* key);
    char m_szKey[WORLD_FIELD_MAX + 1] = {};
};

class WorldEventAreaPlaneObjectRecord : public WorldObjectRecord
{
public:
    explicit WorldEventAreaPlaneObjectRecord(const QelPlane_cl& plane)
        : WorldObjectRecord(WORLDOBJECT_EVENTAREAPLANE), m_Plane(plane)
    {
    }
    QelPlane_cl m_Plane;
};

// An XE record: the class name and the "key=value" texts, each ended by a zero.
class WorldEntityObjectRecord : public WorldObjectRecord
{
public:
    WorldEntityObjectRecord() : WorldObjectRecord(WORLDOBJECT_ENTITY) {}
    // Appends a text; the first is the class name.
    void AddText(const char* text);
    // The class name; null before the first text.
    const char* GetClassName() const;
    // The text after the given one, null after the last.
    const char* GetNextText(const char* text) const;

private:
    DynArray_cl<char> m_Texts;
    uint32_t m_iUsed = 0;
};

class WorldPathNodeObjectRecord : public WorldObjectRecord
{
public:
    explicit WorldPathNodeObjectRecord(const PathNodeFields_t& node)
        : WorldObjectRecord(WORLDOBJECT_PATHNODE), m_Node(node)
    {
    }
    PathNodeFields_t m_Node;
};

// A PATH record that ReadPathFields accepted: its node numbers (from 1) and its key.
class WorldPathObjectRecord : public WorldObjectRecord
{
public:
    explicit WorldPathObjectRecord(const PathFields_t& path);
    // The record's fields as ReadPathFields gave them.
    void GetFields(PathFields_t& path) const;

private:
    DynArray_cl<int> m_Nodes;
    int m_iCount = 0;
    char m_szKey[256] = {};
};

// A WM record with its texture loaded.
class WorldWallmarkObjectRecord : public WorldObjectRecord
{
public:
    WorldWallmarkObjectRecord() : WorldObjectRecord(WORLDOBJECT_WALLMARK) {}
    QelVector_cl m_vPosition, m_vDirection, m_vDown, m_vRight;
    float m_fAngle1 = 0.0f, m_fAngle2 = 0.0f, m_fValue = 0.0f;
    VTextureObjectPtr m_spTexture;
    char m_szName[WORLD_FIELD_MAX + 1] = {};
    bool m_bHasName = false;
    uint8_t m_iByte = 0;
    uint8_t m_iColour[3] = {0, 0, 0};
    float m_fOpacity = 0.0f;
};

// Appends the record (null: nothing) to the load's object records.
void AddWorldObjectRecord(WorldObjectRecord* record);
// Deletes the load's object records.
void FreeWorldObjectRecords();
