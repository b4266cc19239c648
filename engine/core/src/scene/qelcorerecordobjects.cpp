// Serves the world load, after the records are read: the objects the records describe.
// A step of the world load, after the world file's records are read: the objects of its light,
// event area, entity, path and wallmark records, made in file order.
#include <scene/qelcorerecordobjects.hpp>

#include <engine/qelapientityloader.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapilightsrcanim.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiwallmark.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/dynarray.hpp>

#include <cmath>

namespace
{
// The texts of a record are chained: the class name comes first and each later text is found from
// the one before it until null. The pending entity is opened by its class, filled with variables
// and closed, in that order. A record without a class name returns before anything is opened, so
// no half-made entity stays pending.
void HandOnEntity(const WorldEntityObjectRecord& record)
{
    const char* className = record.GetClassName();
    if (!className)
        return;
    AddPendingEntityClass(className);
    for (const char* text = record.GetNextText(className); text; text = record.GetNextText(text))
        AddPendingEntityVariable(text);
    EndPendingEntity();
}

// A record without a name passes null rather than the buffer, so the buffer's content does not
// matter when the flag is off.
void CreateRecordWallmark(const WorldWallmarkObjectRecord& record)
{
    CreateWorldWallmark(record.m_vPosition, record.m_vDirection, record.m_vDown, record.m_vRight,
                        record.m_fAngle1, record.m_fAngle2, record.m_fValue, record.m_spTexture,
                        record.m_bHasName ? record.m_szName : nullptr, record.m_iByte, record.m_iColour,
                        record.m_fOpacity);
}
} // namespace

// File order carries meaning here: a plane belongs to the area read last before it, and a path can
// use only nodes whose records came earlier.
void CreateWorldRecordObjects()
{
    WorldLoadState_t& load = g_WorldLoad;
    QelEventArea_cl* area = nullptr; // the area of the last event-area record
    // The nodes made so far, each with the reference of this list; the paths add their own.
    DynArray_cl<QelPathNode_cl*> nodes(0, nullptr);
    uint32_t nodeCount = 0;
    // One static buffer serves every path record and keeps its content between calls, so GetFields
    // must fill it before each use and the function must not run twice at once.
    static PathFields_t s_Path;
    for (uint32_t i = 0; i < load.m_iObjectRecordCount; ++i)
    {
        const WorldObjectRecord* record = load.m_ObjectRecords.Get(i);
        switch (record->m_eKind)
        {
        case WORLDOBJECT_LIGHT:
        {
            const auto& light = static_cast<const WorldLightObjectRecord&>(*record);
            CreateWorldLightObject(light.m_iLight, light.m_iStyle, light.m_Fields);
            break;
        }
        case WORLDOBJECT_EVENTAREA:
            area = ReadEventAreaRecord(static_cast<const WorldEventAreaObjectRecord&>(*record).m_szKey);
            break;
        case WORLDOBJECT_EVENTAREAPLANE:
            ReadEventAreaPlaneRecord(area,
                                     static_cast<const WorldEventAreaPlaneObjectRecord&>(*record).m_Plane);
            break;
        case WORLDOBJECT_ENTITY: HandOnEntity(static_cast<const WorldEntityObjectRecord&>(*record)); break;
        case WORLDOBJECT_PATHNODE:
            // The node arrives with a reference already taken for this list, so no AddRef is
            // needed here; the loop after the switch gives it back.
            nodes[nodeCount++] =
                CreatePathNode(static_cast<const WorldPathNodeObjectRecord&>(*record).m_Node);
            break;
        case WORLDOBJECT_PATH:
            static_cast<const WorldPathObjectRecord&>(*record).GetFields(s_Path);
            CreatePathFromFields(s_Path, nodes.GetDataPtr(), nodeCount);
            break;
        case WORLDOBJECT_WALLMARK:
            CreateRecordWallmark(static_cast<const WorldWallmarkObjectRecord&>(*record));
            break;
        }
    }
    // The list lets go only after the last record, because any later path may still name any
    // earlier node.
    for (uint32_t i = 0; i < nodeCount; ++i)
        nodes[i]->Release();
    // The records are read in place through pointers, so they may be freed only when no step needs
    // them any more.
    FreeWorldObjectRecords();
}

// The light number indexes the light tables directly, so it must be valid and its type and dynamic
// entries must be set before this call.
void CreateWorldLightObject(int light, int style, const WorldLightRecord_t& record)
{
    // The object lists itself under the light number; the world teardown deletes it.
    auto* object = K_NEW QelLightSource_cl(light, style, record.m_pszKey);
    object->SetColor(record.m_Color);
    object->SetEditorDagPath(nullptr);
    object->SetKey(record.m_pszKey);
    object->SetFlag_Specularity(record.m_bSpecular ? 1 : 0);
    object->SetLightInfluenceBitMasks(record.m_iWorldMask, record.m_iEntityMask);
    object->SetFlag_LensFlares(record.m_bLensFlares ? 1 : 0);
    if (record.m_pszCorona)
        object->SetCoronaTexture(record.m_pszCorona);

    const int type = LightSrcType[light];
    // Only dynamic spot and projected lights get a projector and a direction matrix here; for
    // others the direction in the record is not used.
    if (LightSrcDynamic[light] && (type == LIGHTTYPE_SPOT || type == LIGHTTYPE_PROJECTED))
    {
        // The one cone angle serves both directions. The cast keeps eight bits, so 300 would
        // arrive as 44.
        if (record.m_pszProjector)
            object->SetType_Projected(record.m_pszProjector, uint8_t(record.m_iConeAngle),
                                      uint8_t(record.m_iConeAngle));
        const QelVector_cl direction(record.m_vDirection[0], record.m_vDirection[1], record.m_vDirection[2]);
        QelVector_cl up = record.m_vUp;
        if (!record.m_bHasUp)
            up = std::fabs(direction.z) <= 0.5f ? QelVector_cl(0.0f, 0.0f, 1.0f)
                                                : QelVector_cl(0.0f, 1.0f, 0.0f);
        QelMatrix3x3_cl matrix;
        Quelta::Math.MatrixLookAt(QelVector_cl(0.0f, 0.0f, 0.0f), direction, up, matrix);
        object->SetERelDirMatrix(matrix);
    }
    // Only the lowest bit decides; other bits of the value are ignored.
    if (record.m_iCastShadows & 1)
        object->SetFlag_CastShadows(1, 1);
    // The second parameter is scaled by a hundredth, so a stored 50 is passed as 0.5.
    if (record.m_pszAnimCurve)
        object->ColorAnimation().SetAnimCurve(record.m_pszAnimCurve, record.m_fAnimParameter1,
                                              record.m_fAnimParameter2 * 0.01f);
}

QelEventArea_cl* ReadEventAreaRecord(const char* key)
{
    return K_NEW QelEventArea_cl(key);
}

// Planes that come before the first event area have a null area and are dropped.
void ReadEventAreaPlaneRecord(QelEventArea_cl* area, const QelPlane_cl& plane)
{
    if (area)
        area->AddPlane(plane);
}

// The node is returned with one reference, which the caller must release.
QelPathNode_cl* CreatePathNode(const PathNodeFields_t& node)
{
    QelPathNode_cl* created =
        K_NEW QelPathNode_cl(node.m_vPosition, node.m_vControlIn, node.m_vControlOut, uint8_t(node.m_iType));
    created->AddRef();
    return created;
}

// The indices count from zero here. One that is negative or past the list is skipped, so the path
// can end up with fewer nodes than count.
QelPath_cl* ReadPathRecord(int count, int closed, const char* key, const int* nodes,
                           QelPathNode_cl* const* nodeList, uint32_t nodeListCount)
{
    // The constructor is given at least 1 even for an empty path, and an empty key is passed as
    // null.
    auto* path = K_NEW QelPath_cl(count > 0 ? count : 1, closed, key && key[0] ? key : nullptr);
    for (int i = 0; i < count; ++i)
        if (nodes[i] >= 0 && uint32_t(nodes[i]) < nodeListCount)
            path->AddPathNode(nodeList[nodes[i]]);
    // The result is dropped; the call has to follow the loop so that it sees the complete path.
    path->GetLen();
    return path;
}

// Node numbers in the record count from one. The list 3, 4, 5, 3 becomes 2, 3, 4, 2 and is closed
// because its first and last numbers agree; a single node also counts as closed. A number 0
// becomes -1 and is skipped later.
QelPath_cl* CreatePathFromFields(const PathFields_t& path, QelPathNode_cl* const* nodeList,
                                 uint32_t nodeListCount)
{
    // The array has a fixed size, so m_iCount must not exceed MAX_PATH_NODES.
    int zeroBased[MAX_PATH_NODES];
    for (int i = 0; i < path.m_iCount; ++i)
        zeroBased[i] = path.m_iNodes[i] - 1;
    // A path without nodes is open.
    const int closed = path.m_iCount > 0 && path.m_iNodes[0] == path.m_iNodes[path.m_iCount - 1] ? 1 : 0;
    return ReadPathRecord(path.m_iCount, closed, path.m_szKey, zeroBased, nodeList, nodeListCount);
}
