// Serves the world load: the world file's light, event-area, entity, path and visibility records.
// World file records that are not geometry: light sources, event areas and their planes, effect
// libraries, entities, path nodes and paths, visibility areas with their planes, portals and
// antiportals, wallmarks and shadow-casting models. Several of them only collect data that the load
// uses after the last record (effect libraries, object records, area primitive lists, shadow
// models).
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreloadprogress.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>
#include <world/qelcoreworldobjects.hpp>
#include <world/qelcoreworldrecord.hpp>

#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace worldrec;

namespace
{
int Version()
{
    return g_WorldLoad.m_iVersion;
}

// The fatal errors of the limit kind: the text, then "(Current: n; Needed: m )".
void WorldLimitFatal(const char* text, int current, int needed)
{
    // The flag is raised before the error is reported, and the callers return at once with 0 or
    // false. The text carries no numbers; current and needed are passed along for the ending.
    g_WorldLoad.m_bFailed = true;
    Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, text, current, needed);
}

// The fields of the main reader.
class WorldFieldSource : public PathFieldSource
{
public:
    const char* Next() override { return ReadWorldField(); }
    bool WasCut() const override { return WasWorldFieldCut(); }
};

// The world light count as the file gave it (the table count holds the extra light slots too).
uint32_t FileLightCount()
{
    uint32_t count = WorldTableCounts[WTC_LIGHTS];
    // Before the tables are allocated the count is still the file's own. Afterwards the extra
    // slots are taken off: 140 with 40 extra lights gives 100. The comparison keeps a count below
    // the extra lights from wrapping, and gives 0.
    if (!g_WorldLoad.m_bTablesAllocated)
        return count;
    return count >= g_iMaxExtraLights ? count - g_iMaxExtraLights : 0;
}

VVertex3f ToVertex(const QelVector_cl& v)
{
    return VVertex3f(v.x, v.y, v.z);
}

void Normalize(double v[3])
{
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated comparison so that a NaN length also ends here. Such a vector becomes
    // zero instead of spreading NaN or infinity into the stored axes.
    if (!(length > 0.0) || !std::isfinite(length))
    {
        v[0] = v[1] = v[2] = 0.0;
        return;
    }
    for (int i = 0; i < 3; ++i)
        v[i] /= length;
}

// out must not be the same array as a or b, because the first component is written before the
// others are computed.
void Cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// A scale of 16384 stores 1.0 as 16384, the format of LightSrcDir. Passing -16384 stores the
// opposite axis without a separate negation. Values outside the 16-bit range are held at its ends.
void StoreAxis(int16_t (&axis)[3], const double v[3], double scale)
{
    for (int i = 0; i < 3; ++i)
        axis[i] = int16_t(RoundClamped(v[i] * scale, -32768, 32767));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Record numbers

uint32_t NextLightIndex()
{
    // The limit is the file's own light count, not the table count, so that records of the file
    // cannot use up the extra light slots.
    return NextRecordNumber(NumLightSlots, FileLightCount(), GetLightCapacity(),
                            "Invalid number of lights specified for world.");
}

uint32_t NextVisAreaIndex()
{
    return NextRecordNumber(VisAreaCounter, WorldTableCounts[WTC_VISAREAS], GetVisAreaCapacity(),
                            "Invalid number of vis areas specified in world.");
}

uint32_t NextVisPlaneIndex()
{
    return NextRecordNumber(VisAreaPlaneCounter, WorldTableCounts[WTC_VISAREAPLANES],
                            GetVisAreaPlaneCapacity(),
                            "Invalid number of vis area planes specified in world.");
}

// Portals and antiportals draw from this one counter and share the VisAreaPortals table, hence the
// limit WTC_ALLPORTALS.
uint32_t NextPortalIndex()
{
    return NextRecordNumber(VisAreaPortalCounter, WorldTableCounts[WTC_ALLPORTALS], GetPortalCapacity(),
                            "Invalid number of portals specified in world.");
}

// ---------------------------------------------------------------------------------------------
// L

void ComputeSpotLightFrame(int light, const QelVector_cl* up)
{
    if (light < 1 || uint32_t(light) > GetLightCapacity())
        return;
    // The direction is read back from the table in its 16-bit form, so LightSrcDir must be stored
    // before this is called. ReadLightRecord keeps to that order.
    const double d[3] = {LightSrcDir[light][0] / 16384.0, LightSrcDir[light][1] / 16384.0,
                         LightSrcDir[light][2] / 16384.0};
    double u[3], v[3];
    if (up)
    {
        const double given[3] = {up->x, up->y, up->z};
        // With an up vector, V is the normalised cross product of direction and up, and U is the
        // reversed up vector. The up vector keeps the length it was given, apart from the clamping
        // in StoreAxis.
        Cross(d, given, v);
        Normalize(v);
        StoreAxis(LightSrcSpotAxisV[light], v, 16384.0);
        StoreAxis(LightSrcSpotAxisU[light], given, -16384.0);
        return;
    }
    // A reference point without its component along the direction gives the second axis.
    const double p[3] = {1238.12, -124.1, 283.0};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Takes the part along d out of the reference point. For d = (0, 0, 1), t is -283 and v
    // becomes (1238.12, -124.1, 0), normalised to about (0.995, -0.100, 0); the cross product then
    // gives u as about (0.100, 0.995, 0). A zero direction leaves t at 0 and ends with a zero u.
    const double t = dd > 0.0 ? -(d[0] * p[0] + d[1] * p[1] + d[2] * p[2]) / dd : 0.0;
    for (int i = 0; i < 3; ++i)
        v[i] = p[i] + t * d[i];
    Normalize(v);
    Cross(d, v, u);
    Normalize(u);
    StoreAxis(LightSrcSpotAxisV[light], v, 16384.0);
    StoreAxis(LightSrcSpotAxisU[light], u, 16384.0);
}

// Fills one slot of the light tables and adds an object record for the same light. The slot number
// is taken before the fields are checked; this costs nothing, because each refusal below is fatal
// to the load. Returns the slot, or 0 on failure.
int ReadLightRecord(const WorldLightRecord_t& r)
{
    uint32_t light = NextLightIndex();
    if (!light)
        return 0;
    int type = r.m_iType;
    int style = r.m_iStyle;
    if (type == LIGHTTYPE_DIRECTIONAL)
    {
        Quelta::Error.Warning("Warning: Unsupported: Directional Light changed to Point Light");
        type = LIGHTTYPE_POINT;
    }
    // An animation curve replaces the style from the file. It does so before the range check, so a
    // light with a curve passes whatever style its record held.
    if (r.m_pszAnimCurve)
        style = 19;
    // Bit 0x400 marks a dynamic light and the low byte holds the type. For example 1026 = 0x402 is
    // a dynamic light of type 2, and type 2 is stored as a point light. The flag has to be taken
    // out before the mask removes it.
    const bool dynamic = (type & 0x400) != 0;
    type &= 0xFF;
    if (type == 2)
        type = LIGHTTYPE_POINT;
    const bool spot = type == LIGHTTYPE_SPOT || type == LIGHTTYPE_PROJECTED;

    if (r.m_iIntensity < 0)
    {
        WorldFileFatal("Lightsource %i has negative intensity", int(light));
        return 0;
    }
    // The style is stored in one byte, so a value above 255 would silently become another style.
    if (style < 0 || style > 255)
    {
        WorldFileFatal("Lightsource %i has invalid style", int(light));
        return 0;
    }
    if (type != LIGHTTYPE_POINT && type != LIGHTTYPE_DIRECTIONAL && type != LIGHTTYPE_SPOT &&
        type != LIGHTTYPE_PROJECTED && type != LIGHTTYPE_POINTLIKE)
    {
        WorldFileFatal("Lightsource %i has invalid type", int(light));
        return 0;
    }
    // Just a message; the light keeps both its corona and its lens flares.
    if (r.m_pszCorona && r.m_bLensFlares)
        Quelta::Error.SystemMessage("Warning: Lightsource %i has coronas and flares", int(light));

    const float intensity = float(r.m_iIntensity) * WORLD_LIGHT_INTENSITY_FACTOR;
    LightSrcAffectedPrimitives[light] = nullptr;
    LightSrcPos[light] = ToVertex(r.m_vPosition);
    LightSrcIntensity[light] = intensity;
    // The range starts out as the scaled intensity rounded to a whole number, and the static
    // intensity is a second copy of the same value.
    LightSrcRange[light] = int32_t(RoundClamped(intensity, INT32_MIN, INT32_MAX));
    LightSrcStaticIntensity[light] = intensity;
    LightSrcColor[light] = r.m_Color;
    LightSrcType[light] = uint16_t(type);
    LightSrcDynamic[light] = dynamic ? 1 : 0;
    LightSrcProjectedTexture[light] = nullptr;
    // Undoes the division by 16384 done when the record was read, this time held within the 16-bit
    // range.
    for (int i = 0; i < 3; ++i)
        LightSrcDir[light][i] = int16_t(TruncateClamped(double(r.m_vDirection[i]) * 16384.0, -32768, 32767));
    LightSrcCastShadows[light] = uint16_t(r.m_iCastShadows & 1);
    LightSrcCoronaTexture[light] = nullptr;
    LightSrcSpotAngle[light] = uint8_t(r.m_iConeAngle);
    LightSrcProjectedAngle2[light] = uint8_t(r.m_iConeAngle);
    LightSrcModifiable[light] = uint8_t(style);
    LightSrcForceWorldShadows[light] = 0;
    LightSrcInfluenceMaskWorld[light] = r.m_iWorldMask;
    LightSrcInfluenceMaskEntity[light] = r.m_iEntityMask;
    // Position, range and direction must be in the tables by now, since the function gets nothing
    // but the light's number. The same holds for the spot light frame below.
    ComputeLightBoundingBox(int(light));
    if (spot)
        ComputeSpotLightFrame(int(light), r.m_bHasUp ? &r.m_vUp : nullptr);

    // The record copies the texts of r, whose pointers lead into local arrays of
    // ReadLightSourceRecord. If the allocation fails, AddWorldObjectRecord ignores the null and
    // the light stays in the tables without an object record.
    AddWorldObjectRecord(K_NEW WorldLightObjectRecord(int(light), style, r));
    return int(light);
}

void ReadLightSourceRecord()
{
    RecordReader rec("L");
    const int version = Version();
    WorldLightRecord_t light;
    char curve[NAME_SIZE], projector[NAME_SIZE], corona[NAME_SIZE], key[NAME_SIZE];
    light.m_vPosition.x = rec.Real();
    light.m_vPosition.y = rec.Real();
    light.m_vPosition.z = rec.Real();
    light.m_iIntensity = rec.Int();
    bool hasCurve = rec.OptionalName(curve);
    light.m_iStyle = rec.Int();
    const int colour = rec.Int();
    bool hasProjector = rec.OptionalName(projector);
    light.m_iType = rec.Int();
    for (int i = 0; i < 3; ++i)
        light.m_vDirection[i] = ToFloat(rec.RealDouble() / 16384.0);
    rec.Skip(1);
    light.m_iCastShadows = rec.Int();
    CopyName(corona, rec.Name());
    light.m_bLensFlares = rec.Int() != 0;
    light.m_bSpecular = rec.Int() != 0;
    bool hasKey = rec.OptionalName(key);
    QelVector_cl up;
    up.x = rec.Real();
    up.y = rec.Real();
    up.z = rec.Real();
    float parameter1 = rec.Real();
    float parameter2 = rec.Real();
    light.m_iConeAngle = rec.Int();
    const int influence = rec.Int();
    // The bits switch influence off: bit 0 for entities, bit 1 for the world. A value of 2 gives
    // entity mask 1 and world mask 0. From version 1730 on two explicit masks follow and replace
    // both.
    light.m_iEntityMask = (influence & 1) ? 0u : 1u;
    light.m_iWorldMask = (influence & 2) ? 0u : 1u;
    if (version >= 1730)
    {
        light.m_iEntityMask = uint32_t(rec.Int());
        light.m_iWorldMask = uint32_t(rec.Int());
    }
    // The flag is tested after all fields are read, so a load without lights passes over the
    // record and uses no light slot.
    if (!rec.Accept() || !(g_WorldLoad.m_iLoadFlags & WORLDLOAD_LIGHTS))
        return;

    // Red is in the highest five bits and blue in the lowest. Each part is stretched to the full
    // range, so 31 becomes 255: a value of 31744 (31 << 10) is pure red.
    light.m_Color =
        VColorRef(uint8_t(((colour >> 10) & 31) * 255 / 31), uint8_t(((colour >> 5) & 31) * 255 / 31),
                  uint8_t((colour & 31) * 255 / 31), 255);
    light.m_pszProjector = hasProjector ? projector : nullptr;
    light.m_pszKey = hasKey ? key : nullptr;
    // Older files have the same fields, but their values are read and dropped: the light gets no
    // curve and no up vector from them.
    if (version >= 1720)
    {
        light.m_pszAnimCurve = hasCurve ? curve : nullptr;
        light.m_fAnimParameter1 = parameter1;
        light.m_fAnimParameter2 = parameter2;
        float length = up.GetLength();
        // A zero up vector counts as not given. ComputeSpotLightFrame then derives the axes from
        // the direction alone.
        if (length > 0.0f && std::isfinite(length))
        {
            light.m_vUp = up;
            light.m_bHasUp = true;
        }
    }
    // The corona field mixes switches and names: "0" and "[NULL]" mean none, "1" means the
    // standard lens texture, and other text is taken as the name of a texture.
    if (kstricmp(corona, "0") == 0 || kstricmp(corona, "[NULL]") == 0)
        light.m_pszCorona = nullptr;
    else if (std::strcmp(corona, "1") == 0)
        light.m_pszCorona = "mainlens.tex";
    else
        light.m_pszCorona = corona;
    ReadLightRecord(light);
}

// ---------------------------------------------------------------------------------------------
// EA and EPL

void ReadEventAreaRecordFields()
{
    RecordReader rec("EA");
    char key[NAME_SIZE];
    CopyName(key, rec.Name());
    rec.Skip(21);
    WorldLoadState_t& load = g_WorldLoad;
    // Closed before the record is judged. If this area is refused, the planes that follow it are
    // dropped and do not end up with the area before it.
    load.m_bEventAreaOpen = false;
    if (!rec.Accept() || !(load.m_iLoadFlags & WORLDLOAD_EVENTAREAS))
        return;
    auto* area = K_NEW WorldEventAreaObjectRecord(key);
    AddWorldObjectRecord(area);
    // With a failed allocation the area stays closed, so its planes have no area to belong to and
    // are dropped as well.
    load.m_bEventAreaOpen = area != nullptr;
}

void ReadEventAreaPlaneRecordFields()
{
    RecordReader rec("EPL");
    float values[4];
    // All four values, the distance included, are in steps of 1/16384: 8192 is read as 0.5.
    for (float& value : values)
        value = ToFloat(rec.RealDouble() / 16384.0);
    rec.Skip(1);
    // Without an area the plane is dropped.
    if (!rec.Accept() || !g_WorldLoad.m_bEventAreaOpen)
        return;
    AddWorldObjectRecord(
        K_NEW WorldEventAreaPlaneObjectRecord(QelPlane_cl(values[0], values[1], values[2], values[3])));
}

// ---------------------------------------------------------------------------------------------
// FXLIB and XE

void ReadEffectLibraryRecord()
{
    RecordReader rec("FXLIB");
    char name[NAME_SIZE];
    CopyName(name, rec.Name());
    if (!name[0])
        rec.Reject("no effect library file named");
    else if (!VFileHelper::CheckDataFileName(name))
        rec.Reject("effect library file '%s' refused", name);
    if (!rec.Accept())
        return;
    // Just the file name is collected here. The check above has made sure that it is not empty and
    // was accepted as a data file name.
    g_WorldLoad.m_EffectConfig.AddLibFilename(name);
}

// Entity records have no fixed number of fields, so they are read field by field without a
// RecordReader. The class name comes first, then variables up to the end of the record. All of
// them are kept as text in one entity record.
void ReadEntityRecord()
{
    WorldLoadState_t& load = g_WorldLoad;
    // Taken before the first field is read, because the reader may have moved to another line by
    // the time a fault is reported.
    const int line = GetWorldFieldLine();
    int end = 0;
    const char* className = ReadWorldField(&end);
    if (WasWorldFieldCut() || !className[0])
    {
        // If the class name was the last field the record is already consumed, and skipping again
        // would swallow the next record.
        if (!end)
            SkipWorldRecord();
        WorldRecordSkipped(line, "XE", "%s",
                           className[0] ? "entity class name longer than 255 characters"
                                        : "no entity class name");
        return;
    }
    auto* entity = K_NEW WorldEntityObjectRecord();
    if (entity)
        entity->AddText(className);
    // The test for the end of the file stops the loop when the last record has no end mark. Empty
    // fields are not kept, and if the entity could not be allocated the fields are still read to
    // get past the record.
    while (!end && !IsWorldFileAtEnd())
    {
        const char* variable = ReadWorldField(&end);
        if (variable[0] && entity)
            entity->AddText(variable);
    }
    AddWorldObjectRecord(entity);
    // Counted even when the allocation failed, as the number measures progress through the file
    // and not stored entities.
    ++load.m_iEntityRecords;
    if (load.m_iEntityRecords % 100 == 0)
        ReportWorldLoadProgress(WORLDLOAD_PHASE_ENTITIES,
                                WorldLoadFraction(load.m_iEntityRecords, load.m_iEntityCount));
}

// ---------------------------------------------------------------------------------------------
// NODE and PATH

bool ReadPathNodeFields(PathFieldSource& source, PathNodeFields_t& node)
{
    node.m_iType = WorldAtoi(source.Next());
    float* values[9] = {&node.m_vPosition.x,   &node.m_vPosition.y,   &node.m_vPosition.z,
                        &node.m_vControlIn.x,  &node.m_vControlIn.y,  &node.m_vControlIn.z,
                        &node.m_vControlOut.x, &node.m_vControlOut.y, &node.m_vControlOut.z};
    for (float* value : values)
        *value = ToFloat(WorldAtof(source.Next()));
    source.Next(); // previous node
    source.Next(); // next node
    source.Next(); // key: one word of at most 255 characters, not used
    return !source.WasCut();
}

// Returns 1 for a good path, 0 for one that was read to its end but is refused, and -1 when the
// count is out of range and the rest of the record is still unread. m_iCount is set in every case,
// since DescribePathFault needs it.
int ReadPathFields(PathFieldSource& source, uint32_t nodeCount, PathFields_t& path)
{
    int count = WorldAtoi(source.Next());
    path.m_iCount = count;
    if (count < 0 || count > MAX_PATH_NODES)
        return -1; // the caller passes over the rest of the line
    for (int i = 0; i < count; ++i)
        path.m_iNodes[i] = WorldAtoi(source.Next());
    CopyName(path.m_szKey, source.Next());
    // Tested directly after the key was read, as the source knows just about its latest field.
    // Node numbers are checked last, when the whole record has been consumed.
    if (source.WasCut())
        return 0;
    for (int i = 0; i < count; ++i)
        if (path.m_iNodes[i] < 1 || uint32_t(path.m_iNodes[i]) > nodeCount)
            return 0;
    return 1;
}

// Finds the reason again from the stored fields after ReadPathFields has refused a path. The key
// text is written first as the assumed fault and is replaced if a node number turns out to be
// undefined. For a good path the answer would be meaningless.
const char* DescribePathFault(const PathFields_t& path, uint32_t nodeCount, char* text, size_t size)
{
    if (path.m_iCount < 0 || path.m_iCount > MAX_PATH_NODES)
        std::snprintf(text, size, "path of %i nodes (0 to %i allowed)", path.m_iCount, MAX_PATH_NODES);
    else
    {
        std::snprintf(text, size, "path key longer than 255 characters");
        for (int i = 0; i < path.m_iCount; ++i)
            if (path.m_iNodes[i] < 1 || uint32_t(path.m_iNodes[i]) > nodeCount)
            {
                std::snprintf(text, size, "path node %i is not defined (nodes 1 to %u are read)",
                              path.m_iNodes[i], nodeCount);
                break;
            }
    }
    return text;
}

void ReadPathNodeRecord()
{
    RecordReader rec("NODE");
    WorldFieldSource source;
    PathNodeFields_t node;
    // The fields are read before the load flag is tested, so the reader stands at the end of the
    // record even when paths are not wanted.
    const bool read = ReadPathNodeFields(source, node);
    // Without paths the record is dropped silently.
    if (!(g_WorldLoad.m_iLoadFlags & WORLDLOAD_PATHS))
        return;
    // Paths name nodes by the place of their record, so a node cannot be left out.
    if (!read)
    {
        WorldFileFatal("Path node %u has a key longer than 255 characters", g_WorldLoad.m_iPathNodeCount + 1);
        return;
    }
    if (!rec.Accept())
        return;
    AddWorldObjectRecord(K_NEW WorldPathNodeObjectRecord(node));
    // This count is the highest node number a later PATH record may use, so nodes must stand
    // before the paths that name them.
    ++g_WorldLoad.m_iPathNodeCount;
}

void ReadPathRecordFields()
{
    RecordReader rec("PATH");
    WorldFieldSource source;
    WorldLoadState_t& load = g_WorldLoad;
    // Static to keep an array of MAX_PATH_NODES off the stack. The next record overwrites it;
    // WorldPathObjectRecord makes its own copy.
    static PathFields_t s_Path;
    int result = ReadPathFields(source, load.m_iPathNodeCount, s_Path);
    // Must happen before the return for loads without paths, or the unread node numbers would be
    // taken for the next record.
    if (result < 0)
        SkipWorldRecord();
    // Without paths the record is dropped silently.
    if (!(load.m_iLoadFlags & WORLDLOAD_PATHS))
        return;
    if (result <= 0)
    {
        char reason[128];
        DescribePathFault(s_Path, load.m_iPathNodeCount, reason, sizeof(reason));
        rec.Reject("%s", reason);
    }
    if (!rec.Accept())
        return;
    AddWorldObjectRecord(K_NEW WorldPathObjectRecord(s_Path));
}

// ---------------------------------------------------------------------------------------------
// Visibility records

int ReadVisAreaRecord(const int ignored[3], const BBox_t& box, uint32_t primitiveCount)
{
    (void)ignored;
    uint32_t index = NextVisAreaIndex();
    if (!index)
        return 0;
    VisibilityAreaRecord& area = VisAreas[index];
    area = VisibilityAreaRecord();
    // A provisional value: ReadVisPlaneRecord sets it again when the area's first plane arrives.
    // Until then the plane count of 0 says that the range is empty.
    area.m_iFirstPlane = uint16_t(VisAreaPlaneCounter + 1);
    // The box grows by one unit on each side, so 0 to 100 becomes -1 to 101. Sides already at the
    // limit of the integer range are left as they are, because stepping over it would overflow.
    area.m_Box.m_iMinX = box.m_iMinX > INT32_MIN ? box.m_iMinX - 1 : box.m_iMinX;
    area.m_Box.m_iMinY = box.m_iMinY > INT32_MIN ? box.m_iMinY - 1 : box.m_iMinY;
    area.m_Box.m_iMinZ = box.m_iMinZ > INT32_MIN ? box.m_iMinZ - 1 : box.m_iMinZ;
    area.m_Box.m_iMaxX = box.m_iMaxX < INT32_MAX ? box.m_iMaxX + 1 : box.m_iMaxX;
    area.m_Box.m_iMaxY = box.m_iMaxY < INT32_MAX ? box.m_iMaxY + 1 : box.m_iMaxY;
    area.m_Box.m_iMaxZ = box.m_iMaxZ < INT32_MAX ? box.m_iMaxZ + 1 : box.m_iMaxZ;
    // The numbers themselves are joined after the last record (BuildAreaPrimitiveReferences), which
    // gives the area its count: a load abandoned before the join leaves no area naming references
    // that were never built.
    area.m_iPrimRefCount = 0;
    // Reserves a block of references for this area. With the counter at 40 and 5 primitives, the
    // area starts at 41 and the counter moves to 45, so the next area starts at 46.
    area.m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
    AreaPrimitiveRefCounter += primitiveCount;
    return int(index);
}

// The area keeps just its first plane and a count, so its planes are taken to follow one another
// in the file. The caller must have checked that the area number is defined.
int ReadVisPlaneRecord(int area, const QelPlane_cl& plane)
{
    uint32_t index = NextVisPlaneIndex();
    if (!index)
        return 0;
    VisibilityAreaRecord& record = VisAreas[area];
    if (record.m_iPlaneCount == 0)
        record.m_iFirstPlane = uint16_t(index);
    VisAreaPlanes[index] = plane;
    ++record.m_iPlaneCount;
    return int(index);
}

namespace
{
// Stores the vertices in the pool and fills the record's vertex range and plane; false after the
// fatal error of a full pool.
bool StorePortalVertices(VisibilityPortalRecord& portal, int count, const VVertex3f* vertices, int line)
{
    if (count > MAX_VIS_VERTICES_PER_PORTAL)
    {
        WorldLimitFatal("Too many Vertices per portal defined! Increase constant MAX_VIS_VERTICES_PER_PORTAL",
                        count, MAX_VIS_VERTICES_PER_PORTAL);
        return false;
    }
    // The pool is addressed from 1 and entry 0 stays empty. The range is written to the portal
    // first; if the pool runs out in the loop the load has failed and the portal is not used.
    portal.m_iVertexCount = uint16_t(count);
    portal.m_iFirstVertex = uint16_t(PortalVertexCounter + 1);
    for (int i = 0; i < count; ++i)
    {
        if (PortalVertexCounter + 1 >= uint32_t(MAX_VIS_PORTALVERTICES))
        {
            WorldLimitFatal("Too many portal vertices generated. Increase MAX_VIS_PORTALVERTICES.",
                            int(PortalVertexCounter + 1) + 1, MAX_VIS_PORTALVERTICES);
            return false;
        }
        PortalVertexPool[++PortalVertexCounter] = vertices[i];
    }
    // Reads the first three vertices without a test, so count must be at least 3, which
    // ReadPortalVertices ensures. Three points on one line give a warning and the portal is kept.
    if (!PlaneFromPoints(vertices[0], vertices[1], vertices[2], portal.m_Plane))
        Quelta::Error.Warning(
            "%s, line %i: the first three vertices of the portal lie on one line; it has no "
            "plane",
            g_WorldLoad.m_szFileName, line);
    return true;
}

// Takes the next portal number into the area's portal or antiportal range.
uint32_t TakePortalNumber(uint16_t& first, uint16_t& count)
{
    uint32_t index = NextPortalIndex();
    if (!index)
        return 0;
    // The first number opens the range and the count extends it: portals 7 and 8 give first 7 and
    // count 2. As portals and antiportals share the numbering, each kind is taken to come in one
    // run per area.
    if (count == 0)
        first = uint16_t(index);
    ++count;
    VisAreaPortals[index] = VisibilityPortalRecord();
    return index;
}
} // namespace

int ReadVisPortalRecord(int source, int target, int vertexCount, const VVertex3f* vertices, const char* key,
                        int line)
{
    VisibilityAreaRecord& area = VisAreas[source];
    uint32_t index = TakePortalNumber(area.m_iFirstPortal, area.m_iPortalCount);
    if (!index)
        return 0;
    VisibilityPortalRecord& portal = VisAreaPortals[index];
    portal.m_iSourceArea = uint16_t(source);
    portal.m_iTargetArea = uint16_t(target);
    portal.m_iStatus = 0;
    portal.m_pEdgePlanes = nullptr;
    // The key is copied because the caller's text is a local array.
    portal.m_pKey = DupOptionalName(key);
    portal.m_iWalkStamp = 0;
    if (!StorePortalVertices(portal, vertexCount, vertices, line))
        return 0;
    return int(index);
}

// An antiportal is stored as a portal of its area with the fixed target
// VISPORTAL_ANTIPORTAL_TARGET in place of an area number, and with no key. It is counted in the
// area's antiportal range, which is separate from its portals.
int ReadVisAntiPortalRecord(int areaNumber, int vertexCount, const VVertex3f* vertices, int line)
{
    VisibilityAreaRecord& area = VisAreas[areaNumber];
    uint32_t index = TakePortalNumber(area.m_iFirstAntiPortal, area.m_iAntiPortalCount);
    if (!index)
        return 0;
    VisibilityPortalRecord& portal = VisAreaPortals[index];
    portal.m_iSourceArea = uint16_t(areaNumber);
    portal.m_iTargetArea = VISPORTAL_ANTIPORTAL_TARGET;
    portal.m_iStatus = 0;
    portal.m_pEdgePlanes = nullptr;
    portal.m_pKey = nullptr;
    if (!StorePortalVertices(portal, vertexCount, vertices, line))
        return 0;
    return int(index);
}

void ReadVisAreaRecordFields()
{
    RecordReader rec("VISAREA");
    WorldLoadState_t& load = g_WorldLoad;
    rec.Skip(1);
    int ignored[3];
    for (int& value : ignored)
        value = rec.Int();
    BBox_t box;
    box.m_iMinX = rec.Int();
    box.m_iMinY = rec.Int();
    box.m_iMinZ = rec.Int();
    box.m_iMaxX = rec.Int();
    box.m_iMaxY = rec.Int();
    box.m_iMaxZ = rec.Int();
    rec.Skip(4);
    const int count = rec.Int();
    // An area cannot list more primitives than the world holds.
    const uint32_t limit = WorldTableCounts[WTC_PRIMITIVES];
    uint32_t kept = 0;
    // Entry 0 of the shared list is not used. m_iAreaPrimitiveCount is raised only after the area
    // has been stored, so the numbers of a refused record are overwritten by the next area.
    const uint32_t first = load.m_iAreaPrimitiveCount + 1;
    // A bad count costs the area its primitives but not its place, so planes and portals that name
    // later areas by number still fit. The unread rest of the record is skipped here.
    if (count < 0 || uint32_t(count) > limit)
    {
        Quelta::Error.Warning(
            "%s, line %i: VISAREA record with a primitive list of %i entries (0 to %u allowed); "
            "the area keeps no primitives",
            load.m_szFileName, rec.Line(), count, limit);
        SkipWorldRecord();
    }
    else
    {
        // The list doubles when it grows, so reading every area copies each number a few times
        // at most.
        const uint32_t needed = first + uint32_t(count);
        const uint32_t size = load.m_AreaPrimitives.GetSize();
        if (size < needed)
        {
            const uint64_t doubled = uint64_t(size) * 2 > 256 ? uint64_t(size) * 2 : 256;
            load.m_iAreaPrimitiveCopies += size;
            load.m_AreaPrimitives.Resize(
                uint32_t(doubled > needed && doubled <= 0xFFFFFFFFu ? doubled : needed));
        }
        // Tested again because Resize reports no result here. Without the room the writes below
        // would fall outside the list, so the load ends.
        if (load.m_AreaPrimitives.GetSize() < needed)
        {
            load.m_bFailed = true;
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "reading visibility area primitive references",
                                     int(sizeof(uint32_t) * uint32_t(count)));
            return;
        }
        for (int i = 0; i < count; ++i)
            load.m_AreaPrimitives[first + kept++] = uint32_t(rec.Int());
    }
    if (!rec.Accept())
        return;
    int index = ReadVisAreaRecord(ignored, box, kept);
    if (!index)
        return;
    load.m_iAreaPrimitiveCount += kept;
    AreaPrimitiveList_t list;
    list.m_iFirst = first;
    list.m_iCount = kept;
    list.m_iLine = rec.Line();
    load.m_AreaPrimitiveLists[uint32_t(index)] = list;
}

void ReadVisPlaneRecordFields()
{
    RecordReader rec("VISPLANE");
    const int area = rec.Int();
    float values[4];
    for (float& value : values)
        value = rec.Real();
    rec.Skip(3);
    // Planes may refer only to areas already read. The test protects ReadVisPlaneRecord, which
    // indexes VisAreas without checking.
    if (area < 1 || uint32_t(area) > VisAreaCounter)
        rec.Reject("area %i is not defined (areas 1 to %u are read)", area, VisAreaCounter);
    if (!rec.Accept())
        return;
    ReadVisPlaneRecord(area, QelPlane_cl(values[0], values[1], values[2], values[3]));
}

namespace
{
// The vertex list of a portal record: count and vertices; false when the record is abandoned or the
// load failed.
bool ReadPortalVertices(RecordReader& rec, int& count, VVertex3f* vertices)
{
    count = rec.Int();
    // Comes before the reading loop, since the callers provide room for exactly
    // MAX_VIS_VERTICES_PER_PORTAL vertices.
    if (count > MAX_VIS_VERTICES_PER_PORTAL)
    {
        WorldLimitFatal("Too many Vertices per portal defined! Increase constant MAX_VIS_VERTICES_PER_PORTAL",
                        count, MAX_VIS_VERTICES_PER_PORTAL);
        return false;
    }
    if (count < 3)
    {
        char reason[96];
        std::snprintf(reason, sizeof(reason), "portal of %i vertices (3 to %i allowed)", count,
                      MAX_VIS_VERTICES_PER_PORTAL);
        // Abandon is used in place of Reject because the vertices of the record have not been
        // read. A negative count also ends here.
        rec.Abandon(reason);
        rec.Accept();
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        float x = rec.Real();
        float y = rec.Real();
        float z = rec.Real();
        vertices[i] = VVertex3f(x, y, z);
    }
    return true;
}
} // namespace

void ReadVisPortalRecordFields()
{
    RecordReader rec("VISPORTAL");
    const int source = rec.Int();
    const int target = rec.Int();
    char key[NAME_SIZE];
    CopyName(key, rec.Name());
    rec.Skip(2);
    int count = 0;
    VVertex3f vertices[MAX_VIS_VERTICES_PER_PORTAL];
    if (!ReadPortalVertices(rec, count, vertices))
        return;
    if (source < 1 || uint32_t(source) > VisAreaCounter)
        rec.Reject("source area %i is not defined (areas 1 to %u are read)", source, VisAreaCounter);
    // The target may come later in the file; it must lie in the area table.
    const uint32_t areas = WorldTableCounts[WTC_VISAREAS];
    // Tested against the announced count and against the allocated table, as nothing else vouches
    // for a target that has not been read yet. The source must already be defined, because its
    // record is changed at once.
    if (target < 1 || uint32_t(target) > areas || uint32_t(target) > GetVisAreaCapacity())
        rec.Reject("target area %i is outside the areas 1 to %u", target, areas);
    if (!rec.Accept())
        return;
    ReadVisPortalRecord(source, target, count, vertices, key, rec.Line());
}

void ReadVisAntiPortalRecordFields()
{
    RecordReader rec("VISANTIPORTAL");
    const int area = rec.Int();
    rec.Skip(4);
    int count = 0;
    VVertex3f vertices[MAX_VIS_VERTICES_PER_PORTAL];
    if (!ReadPortalVertices(rec, count, vertices))
        return;
    if (area < 1 || uint32_t(area) > VisAreaCounter)
        rec.Reject("area %i is not defined (areas 1 to %u are read)", area, VisAreaCounter);
    if (!rec.Accept())
        return;
    ReadVisAntiPortalRecord(area, count, vertices, rec.Line());
}

// ---------------------------------------------------------------------------------------------
// WM

void ReadWallmarkRecord()
{
    RecordReader rec("WM");
    QelVector_cl position, direction, up;
    for (QelVector_cl* v : {&position, &direction, &up})
    {
        v->x = rec.Real();
        v->y = rec.Real();
        v->z = rec.Real();
    }
    rec.Skip(3);
    char texture[NAME_SIZE], name[NAME_SIZE];
    CopyName(texture, rec.Name());
    bool hasName = rec.OptionalName(name);
    float angle1 = rec.Real();
    float angle2 = rec.Real();
    float value = rec.Real();
    int byte = rec.Int();
    int red = rec.Int();
    int green = rec.Int();
    int blue = rec.Int();
    float opacity = rec.Real();
    rec.Skip(4);
    // An empty name passes this test and gets its own report entry below, where the wallmark is
    // ignored rather than refused as a bad record.
    if (texture[0] && !VFileHelper::CheckDataFileName(texture))
        rec.Reject("texture file '%s' refused", texture);
    if (!rec.Accept())
        return;
    if (!texture[0])
    {
        Quelta::Error.AddReportEntry(
            QEL_REPORTENTRY_WARNING, "Wallmark without texture file",
            "A wallmark has been found that does not have texture file specified. It "
            "will be ignored!",
            nullptr);
        return;
    }
    auto* wallmark = K_NEW WorldWallmarkObjectRecord();
    if (!wallmark)
        return;
    g_TextureManager.LoadTextureFile(wallmark->m_spTexture, 0, nullptr, 0.0f,
                                     BuildTextureFlags(true, true, true, false, true, false), texture);
    wallmark->m_vPosition = position;
    wallmark->m_vDirection = direction;
    // The file gives the up vector, but the wallmark keeps its opposite. The right axis is formed
    // from the original up and is not normalised here.
    wallmark->m_vDown = QelVector_cl(-up.x, -up.y, -up.z);
    wallmark->m_vRight = direction.Cross(up);
    wallmark->m_fAngle1 = angle1;
    wallmark->m_fAngle2 = angle2;
    wallmark->m_fValue = value;
    wallmark->m_bHasName = hasName;
    if (hasName)
        CopyName(wallmark->m_szName, name);
    wallmark->m_iByte = uint8_t(byte);
    wallmark->m_iColour[0] = uint8_t(red);
    wallmark->m_iColour[1] = uint8_t(green);
    wallmark->m_iColour[2] = uint8_t(blue);
    wallmark->m_fOpacity = opacity;
    AddWorldObjectRecord(wallmark);
}

// ---------------------------------------------------------------------------------------------
// SHADOWMODEL

ShadowModelInfo::ShadowModelInfo(const QelVector_cl& position, const QelVector_cl& orientation,
                                 const QelVector_cl& scaling, const char* modelFile)
    : m_vPosition(position), m_vOrientation(orientation), m_vScaling(scaling)
{
    std::snprintf(m_szModelFile, sizeof(m_szModelFile), "%s", modelFile ? modelFile : "");
}

void ReadShadowModelRecord()
{
    RecordReader rec("SHADOWMODEL");
    char model[NAME_SIZE];
    CopyName(model, rec.Name());
    // Must be fetched right after the name, since reading the nine numbers would overwrite the
    // state of that field.
    const bool cut = WasWorldFieldCut();
    QelVector_cl values[3];
    for (QelVector_cl& v : values)
    {
        v.x = rec.Real();
        v.y = rec.Real();
        v.z = rec.Real();
    }
    if (cut)
        rec.Reject("model file name longer than 255 characters");
    else if (model[0] && !VFileHelper::CheckDataFileName(model))
        rec.Reject("model file '%s' refused", model);
    if (!rec.Accept() || !(g_WorldLoad.m_iLoadFlags & WORLDLOAD_SHADOWMODELS))
        return;
    WorldLoadState_t& load = g_WorldLoad;
    // The list owns the new object, and FreeWorldLoadLists deletes it. A failed allocation leaves
    // a null entry, which still counts.
    load.m_ShadowModels[load.m_iShadowModelCount++] =
        K_NEW ShadowModelInfo(values[0], values[1], values[2], model);
}

// ---------------------------------------------------------------------------------------------
// The per-load lists

void FreeWorldLoadLists()
{
    WorldLoadState_t& load = g_WorldLoad;
    FreeWorldObjectRecords();
    load.m_iPathNodeCount = 0;
    for (uint32_t i = 0; i < load.m_iShadowModelCount; ++i)
        delete load.m_ShadowModels.Get(i);
    load.m_ShadowModels.Reset();
    load.m_iShadowModelCount = 0;
    load.m_AreaPrimitives.Reset();
    load.m_iAreaPrimitiveCount = 0;
    load.m_AreaPrimitiveLists.Reset();
    load.m_EnvMapSurfaces.Reset();
    load.m_iEnvMapSurfaceCount = 0;
    load.m_bEventAreaOpen = false;
}

// ---------------------------------------------------------------------------------------------
// Object records

namespace
{
// A copy of the text in the buffer; null stays null.
const char* KeepText(char (&buffer)[WORLD_FIELD_MAX + 1], const char* text)
{
    if (!text)
        return nullptr;
    // Copies at most WORLD_FIELD_MAX characters and ends the text in every case. Returning the
    // buffer lets the caller store pointer and copy in one step.
    std::snprintf(buffer, sizeof(buffer), "%s", text);
    return buffer;
}
} // namespace

WorldLightObjectRecord::WorldLightObjectRecord(int light, int style, const WorldLightRecord_t& fields)
    : WorldObjectRecord(WORLDOBJECT_LIGHT), m_iLight(light), m_iStyle(style), m_Fields(fields)
{
    // The member list has copied the caller's pointers; they are turned here to the record's own
    // buffers. For the same reason a plain copy of this object would still point into the
    // original.
    m_Fields.m_pszAnimCurve = KeepText(m_szAnimCurve, fields.m_pszAnimCurve);
    m_Fields.m_pszProjector = KeepText(m_szProjector, fields.m_pszProjector);
    m_Fields.m_pszCorona = KeepText(m_szCorona, fields.m_pszCorona);
    m_Fields.m_pszKey = KeepText(m_szKey, fields.m_pszKey);
}

WorldEventAreaObjectRecord::WorldEventAreaObjectRecord(const char* key)
    : WorldObjectRecord(WORLDOBJECT_EVENTAREA)
{
    KeepText(m_szKey, key ? key : "");
}

void WorldEntityObjectRecord::AddText(const char* text)
{
    // Indexing past the end grows the array (doubling).
    for (const char* c = text; *c; ++c)
        m_Texts[m_iUsed++] = *c;
    // Each text is stored with its terminator, one behind the other: "door" and "open" fill places
    // 0 to 9, and m_iUsed is 10. Pointers from the getters below do not survive another AddText,
    // because the array may move when it grows.
    m_Texts[m_iUsed++] = '\0';
}

const char* WorldEntityObjectRecord::GetClassName() const
{
    return m_iUsed > 0 ? m_Texts.GetDataPtr() : nullptr;
}

const char* WorldEntityObjectRecord::GetNextText(const char* text) const
{
    // text must come from GetClassName or an earlier call. In the example of "door" and "open",
    // the first step leads to place 5; the second would lead to 10, which is no longer below
    // m_iUsed, so null ends the walk.
    const char* next = text + std::strlen(text) + 1;
    return next < m_Texts.GetDataPtr() + m_iUsed ? next : nullptr;
}

WorldPathObjectRecord::WorldPathObjectRecord(const PathFields_t& path)
    : WorldObjectRecord(WORLDOBJECT_PATH), m_iCount(path.m_iCount)
{
    if (m_iCount > 0)
        m_Nodes.Resize(unsigned(m_iCount));
    // Bounded by the size of the array as well as by the count, so that a failed Resize does not
    // lead to writes outside it.
    for (int i = 0; i < m_iCount && unsigned(i) < m_Nodes.GetSize(); ++i)
        m_Nodes[unsigned(i)] = path.m_iNodes[i];
    std::snprintf(m_szKey, sizeof(m_szKey), "%s", path.m_szKey);
}

void WorldPathObjectRecord::GetFields(PathFields_t& path) const
{
    path.m_iCount = m_iCount;
    // path has room for MAX_PATH_NODES entries, and ReadPathFields has refused any larger count
    // before a record could be made from it.
    for (int i = 0; i < m_iCount; ++i)
        path.m_iNodes[i] = m_Nodes.Get(unsigned(i));
    std::snprintf(path.m_szKey, sizeof(path.m_szKey), "%s", m_szKey);
}

// Takes ownership of the record and keeps the order of the file, on which event area planes depend
// to follow their area. A null record is ignored, so callers can pass the result of K_NEW without
// testing it.
void AddWorldObjectRecord(WorldObjectRecord* record)
{
    if (!record)
        return;
    WorldLoadState_t& load = g_WorldLoad;
    load.m_ObjectRecords[load.m_iObjectRecordCount++] = record;
}

void FreeWorldObjectRecords()
{
    WorldLoadState_t& load = g_WorldLoad;
    // The records are deleted through the list before it is reset. With the count back at 0 a
    // second call finds nothing to delete, so it may be called again after FreeWorldLoadLists.
    for (uint32_t i = 0; i < load.m_iObjectRecordCount; ++i)
        delete load.m_ObjectRecords.Get(i);
    load.m_ObjectRecords.Reset();
    load.m_iObjectRecordCount = 0;
}
