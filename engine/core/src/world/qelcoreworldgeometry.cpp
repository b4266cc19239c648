// Serves the world load: the world file's geometry records.
// World file geometry records: surfaces, texture planes, vertices, polygons, triangle lists,
// patches, heightmaps, heightfields and shapes. Every record reads its fixed fields first, then is
// checked and stored. Later records name surfaces and primitives by the place of their record, so a
// surface or primitive record that cannot be stored ends the load; a shape with a bad reference is
// skipped whole.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishape.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>

#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturemodifier.hpp>
#include <services/qelcoreloadprogress.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcoreworldfile.hpp>
#include <world/qelcoreworldpolygons.hpp>
#include <world/qelcoreworldrecord.hpp>

#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace worldrec;

namespace
{
constexpr int MAX_POLYGON_VERTICES = 32;
// Both limits are handed to ReadVertexList. The larger one also sizes
// PrimitiveRecord::m_iVertices, so a reader that passed a higher limit would write past that
// array. The error texts in the polygon and triangle list readers spell out 32 and 2047 and have
// to change with them.
constexpr int MAX_TRILIST_VERTICES = 2047;

// The version is a whole number, a thousand times the form used in the comments below: 1.73 is
// 1730 here, 1.40 is 1400. It decides which fields a record holds, so it must be set before the
// first record is read.
int Version()
{
    return g_WorldLoad.m_iVersion;
}

// The surface index of SRF record number k, or 0 when there is none.
uint32_t MapSurfaceNumber(int number)
{
    // Record numbers start at 1, which leaves entry 0 of the map unused. A surface whose record
    // comes later in the file lies above m_iSurfaceRecords and gives 0, so references can only
    // point backwards.
    if (number < 1 || uint32_t(number) > g_WorldLoad.m_iSurfaceRecords || !g_WorldLoad.m_pSurfaceMap)
        return 0;
    return g_WorldLoad.m_pSurfaceMap[number];
}

// Texture names of surface records: joined with the world's folder when the world says so, then
// checked: a name that is absolute or climbs out of the data directories is refused (false, out
// empty). An empty name stays empty.
bool ResolveSurfaceTextureName(const char* name, char* out)
{
    out[0] = '\0';
    if (!name[0])
        return true;
    const char* dir = Quelta::World.IsTexturePathRelativeToMap() ? g_WorldLoad.m_szDirectory : "";
    if (!VFileHelper::CombineDirAndFile(out, dir, name))
    {
        Quelta::Error.Warning("texture name '%s' is too long", name);
        return false;
    }
    // The check runs on the joined path and not on the bare name, because the result of the join
    // is what the loaders open.
    if (!VFileHelper::CheckDataFileName(out))
    {
        // Clearing the output matters for the base texture, whose caller ignores the return value
        // and passes whatever stands here to the loader.
        out[0] = '\0';
        return false;
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Record numbers

uint32_t NextSurfaceIndex()
{
    // The counter is raised before it is returned, so 0 stays free to mean "no surface". There is
    // no limit check here: ReadSurfaceRecord compares SurfaceCounter + 1 with the table capacity
    // before it calls.
    return ++SurfaceCounter;
}

// The counter is measured against both the count the file announced and the allocated capacity.
// Callers take 0 to mean that no number was given and return without touching the vertex tables.
uint32_t NextVertexIndex()
{
    return NextRecordNumber(VertexCounter, WorldTableCounts[WTC_VERTICES], GetVertexCapacity(),
                            "Invalid number of vertices specified for world.");
}

uint32_t NextTexturePlaneIndex()
{
    return NextRecordNumber(TexturePlaneCounter, WorldTableCounts[WTC_TEXTUREPLANES],
                            GetTexturePlaneCapacity(),
                            "Invalid number of texture planes specified for world.");
}

// StorePrimitive tests the same two limits first, so that it can check a record's references
// before a number is used up. A change to the limits here has to be made there too.
uint32_t NextPrimitiveIndex()
{
    return NextRecordNumber(NumOfWorldPolys, WorldTableCounts[WTC_PRIMITIVES], GetPrimitiveCapacity(),
                            "Invalid number of primitives specified.");
}

// Like NextSurfaceIndex this has no limit of its own; ReadHeightmapRecord rejects the record
// before the counter can reach HMAPINFO_COUNT.
uint32_t NextHeightmapIndex()
{
    return ++HeightmapCounter;
}

// Valid primitive numbers run from 1 to NumOfWorldPolys, so the primitive must have been counted
// before this is called. StorePrimitive calls it last, with the index it has just filled, and does
// not use the result.
bool CheckPrimitiveShaderInfos(uint32_t primitive)
{
    if (primitive < 1 || primitive > NumOfWorldPolys)
    {
        WorldFileFatal("Could not add shader infos to primitive %i - invalid primitive.", int(primitive));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// SRF

void ReadSurfaceRecord()
{
    // Fields come in a fixed order with no names, so every read below, including the skipped ones,
    // keeps the following reads in step. The values are held in locals until Accept has passed;
    // the surface table is untouched before that.
    RecordReader rec("SRF");
    const int version = Version();
    char name[NAME_SIZE], envMap[NAME_SIZE], baseTexture[NAME_SIZE], bumpMap[NAME_SIZE], userData[NAME_SIZE];
    CopyName(name, rec.Name());
    int collisionValue = rec.Int();
    int specularity = rec.Int();
    bool hasEnvMap = rec.OptionalName(envMap);
    CopyName(baseTexture, rec.Name());
    bool hasBumpMap = false;
    bool hasUserData = false;
    float bumpScale = 0.0f;
    bumpMap[0] = userData[0] = '\0';
    // These fields exist from version 1600 on. For older files nothing may be read here, and the
    // defaults set above (no bump map, no user data, scale 0) stay in force.
    if (version >= 1600)
    {
        hasBumpMap = rec.OptionalName(bumpMap);
        bumpScale = rec.Real();
        hasUserData = rec.OptionalName(userData);
        rec.Skip(1);
    }
    int type = rec.Int();
    int translucency = uint8_t(rec.Int());
    int reflectivity = uint8_t(rec.Int());
    int wallmarkFlag = uint8_t(rec.Int());
    int valueB = rec.Int();
    int valueC = rec.Int();
    int doubleSided = uint8_t(rec.Int());
    int textureFlags = rec.Int();
    int ambientR = rec.Int();
    int ambientG = rec.Int();
    int ambientB = rec.Int();

    // Static because two lists of MAX_SHADER_LIST names are large for the stack. They keep the
    // text of earlier surfaces, so only the first effectCount and shaderTextureCount entries
    // belong to the current record.
    static char s_Effects[MAX_SHADER_LIST][NAME_SIZE];
    static char s_ShaderTextures[MAX_SHADER_LIST][NAME_SIZE];
    int effectCount = 0, shaderTextureCount = 0;
    if (version >= 1400)
    {
        for (int list = 0; list < 2; ++list)
        {
            int count = rec.Int();
            // The count is checked before the first name is copied, since the static arrays hold
            // MAX_SHADER_LIST entries each. The first pass reads the effects, the second the
            // shader textures, in the order of the file.
            if (count < 0 || count > MAX_SHADER_LIST)
            {
                WorldFileFatal("Surface '%s' is invalid: %s list of %i entries (0 to %i allowed)", name,
                               list == 0 ? "shader effect" : "shader texture", count, MAX_SHADER_LIST);
                return;
            }
            char(*entries)[NAME_SIZE] = list == 0 ? s_Effects : s_ShaderTextures;
            for (int i = 0; i < count; ++i)
                CopyName(entries[i], rec.Name());
            (list == 0 ? effectCount : shaderTextureCount) = count;
        }
    }

    // Tested before Accept so that a full table is reported as a rejection of this record. A
    // record that was already rejected keeps its first reason.
    if (!rec.IsRejected() && SurfaceCounter + 1 > GetSurfaceCapacity())
        rec.Reject("more surfaces than [NUMSURFACES=%u]", WorldTableCounts[WTC_SURFACES]);
    if (!rec.Accept())
        return;

    // One number carries two values: the low byte is the primitive type, the bits above it the
    // lighting mode. For example 513 = 2 * 256 + 1 gives type 1 with lighting mode 2.
    const int typeCode = type & 0xFF;
    const int lightingMode = type >> 8;
    if (specularity < 0 || specularity > 8)
    {
        WorldFileFatal("Surface '%s' is invalid:  Invalid specularity information", name);
        return;
    }
    if (typeCode == PRIMTYPE_SKY && lightingMode != 0)
    {
        WorldFileFatal("Surface '%s' is invalid: Invalid primitive type: Sky may only be used without "
                       "shading/lightmapping.",
                       name);
        return;
    }
    if (typeCode >= PRIMTYPE_FIRST_PATCH && reflectivity != 0)
    {
        WorldFileFatal("Surface '%s' is invalid: Only polygons may have reflectivity!", name);
        return;
    }
    if (reflectivity != 0 && translucency == 0)
    {
        Quelta::Error.Warning("Surface '%s' is invalid: It has reflectivity!=0, but translucency==0 !!!",
                              name);
        // The load goes on with a translucency of 2. The change is made before the surface is
        // filled, so the stored transparency type, the texture flags and the environment map entry
        // all see the new value.
        translucency = 2;
    }

    WorldLoadState_t& load = g_WorldLoad;
    // The map is allocated at the first accepted surface, when the announced surface count is
    // known. It is kept apart from SurfaceCounter because primitives name a surface by its record
    // number, while the tables are addressed by index.
    if (!load.m_pSurfaceMap)
    {
        // Room for the surface count plus two entries.
        load.m_iSurfaceMapSize = WorldTableCounts[WTC_SURFACES] + 2;
        load.m_pSurfaceMap = static_cast<uint32_t*>(
            KestoAlloc_dbg(sizeof(uint32_t) * size_t(load.m_iSurfaceMapSize), __FILE__, __LINE__));
        if (!load.m_pSurfaceMap)
        {
            WorldFileFatal("malloc failed (variable: %s)", "SurfaceMap");
            return;
        }
        // Zeroed entries read as "no surface" in MapSurfaceNumber, as index 0 is not handed out.
        std::memset(load.m_pSurfaceMap, 0, sizeof(uint32_t) * size_t(load.m_iSurfaceMapSize));
        load.m_iPrimitiveTotal = WorldTableCounts[WTC_PRIMITIVES];
    }

    uint32_t index = NextSurfaceIndex();
    // The record counter is raised first, so record 1 lands in entry 1. From here on primitives
    // can refer to this surface, although its fields are filled in just below.
    load.m_pSurfaceMap[++load.m_iSurfaceRecords] = index;
    if (load.m_iSurfaceRecords % 10 == 0)
        ReportWorldLoadProgress(WORLDLOAD_PHASE_WORLD,
                                WorldLoadFraction(load.m_iSurfaceRecords, WorldTableCounts[WTC_SURFACES]));
    QelSurface_cl& surface = WorldSurfaces[index];
    surface.m_iSurfaceID = int32_t(index);
    surface.m_pUserData = nullptr;
    surface.m_iReserved = 0;
    surface.m_iCollisionValue = uint16_t(collisionValue);
    surface.m_iSpecularLevel = int16_t(specularity);
    surface.SetName(name);
    surface.m_iPrimitiveType = int16_t(typeCode);
    surface.m_iLightingMode = int16_t(lightingMode);
    surface.m_iTransparencyType = int16_t(translucency);
    surface.m_iReflectivity = uint8_t(reflectivity);
    surface.m_bManipsAllowed = uint8_t(wallmarkFlag);
    surface.m_iLightEmission = uint16_t(valueB);
    surface.m_iRecordValue = uint16_t(valueC);
    surface.m_bDoubleSided = uint8_t(doubleSided);
    surface.m_spEffect = nullptr;
    surface.m_spEffect2 = nullptr;
    surface.m_AmbientColor = VColorRef(uint8_t(ambientR), uint8_t(ambientG), uint8_t(ambientB), 0);
    surface.SetEditorUserDataString(hasUserData ? userData : nullptr);
    surface.m_spLightmap = nullptr;

    char resolved[KESTO_MAX_PATH];
    // Base texture, or the flat colour of a 15-bit colour number.
    if (typeCode == 1 || typeCode == 2 || typeCode == 128)
    {
        // The base texture field holds a decimal colour number here. Red is in the lowest five
        // bits, then green, then blue, each multiplied by 8: 1023 has the low ten bits set and
        // gives red 248, green 248, blue 0. Light records keep red in the highest bits instead.
        int colour = WorldAtoi(baseTexture);
        surface.m_Color = VColorRef(uint8_t((colour & 31) * 8), uint8_t(((colour >> 5) & 31) * 8),
                                    uint8_t(((colour >> 10) & 31) * 8), 255);
    }
    else if (typeCode != PRIMTYPE_SKY)
    {
        unsigned int flags =
            BuildTextureFlags(textureFlags & 1, (textureFlags & 2) != 0, true, true, true, translucency == 4);
        // A name refused by CheckDataFileName arrives as an empty string and the load call is made
        // all the same. This differs from the bump map and environment map, which are left out
        // when their name is refused.
        ResolveSurfaceTextureName(baseTexture, resolved);
        surface.m_spBaseTexture = LoadTextureByName(resolved, flags);
    }

    if (hasBumpMap && ResolveSurfaceTextureName(bumpMap, resolved))
    {
        unsigned int flags = BuildTextureFlags(false, false, true, true, g_bBumpmapCompression, false);
        // A scale closer to zero than 0.01 means that the image is loaded unconverted. The sign
        // does not matter: -0.5 converts with -0.5, while 0.005 passes no modifier and a parameter
        // of 0.
        bool convert = std::fabs(bumpScale) >= 0.01f;
        g_TextureManager.LoadTextureFile(surface.m_spNormalMap, 0, convert ? TexModBumpmapRgbVec : nullptr,
                                         convert ? bumpScale : 0.0f, flags, resolved);
    }

    if (hasEnvMap)
    {
        // Shader effects take precedence: with at least one effect listed, the environment map is
        // not even loaded and the surface gets no entry in m_EnvMapSurfaces.
        if (effectCount > 0)
            Quelta::Error.Warning("World surface '%s' combines envmaps with shaders -> ignored", name);
        else if (ResolveSurfaceTextureName(envMap, resolved))
        {
            unsigned int flags = BuildTextureFlags(true, true, true, false, false, false);
            g_TextureManager.LoadTextureFile(surface.m_spEnvMap, 0, nullptr, 0.0f, flags, resolved);
            // The environment-map effect comes from the load's step after the records.
            EnvMapSurface_t& envMapSurface = load.m_EnvMapSurfaces[load.m_iEnvMapSurfaceCount++];
            envMapSurface.m_iSurface = index;
            envMapSurface.m_bLit = lightingMode != 0;
            envMapSurface.m_iTranslucency = translucency;
        }
    }

    if (shaderTextureCount > 0)
    {
        VTextureObject* textures[MAX_SHADER_LIST];
        int count = 0;
        // Refused names are passed over and the remaining textures close up, so count can be lower
        // than shaderTextureCount: of three names with the second refused, the first and third end
        // up in places 0 and 1.
        for (int i = 0; i < shaderTextureCount; ++i)
            if (ResolveSurfaceTextureName(s_ShaderTextures[i], resolved))
                textures[count++] = ParseShaderTextureExpression(resolved, nullptr, true);
        SetSurfaceShaderTextures(textures, count, &surface, 0);
    }

    for (int i = 0; i < effectCount; ++i)
    {
        VString effectName, params;
        VSurfaceFXConfig::SplitEffectAndParam(s_Effects[i], effectName, params);
        // Only a name that is present and refused drops the effect. An empty effect name is passed
        // on to AddSurfaceEffect together with its parameters.
        if (!effectName.IsEmpty() && !VFileHelper::CheckDataFileName(effectName))
            continue;
        load.m_EffectConfig.AddSurfaceEffect(name, effectName, params, int(index));
    }
}

// ---------------------------------------------------------------------------------------------
// E and D

void ReadTexturePlaneRecord()
{
    // Six numbers: three for the U axis, then three for the V axis. They are read as doubles and
    // held within the 16-bit range before the cast, so 40000 is stored as 32767 rather than
    // wrapping to a negative number.
    RecordReader rec("E");
    double axes[6];
    for (double& value : axes)
        value = rec.RealDouble();
    if (!rec.Accept())
        return;
    uint32_t index = NextTexturePlaneIndex();
    if (!index)
        return;
    TexturePlane_t& plane = TexturePlaneTable[index];
    for (int i = 0; i < 3; ++i)
    {
        plane.m_iU[i] = int16_t(TruncateClamped(axes[i], -32768, 32767));
        plane.m_iV[i] = int16_t(TruncateClamped(axes[3 + i], -32768, 32767));
    }
}

void ReadVertexRecord()
{
    // Vertices must stand before the primitives that use them, because CheckPrimitiveReferences
    // compares every vertex number with VertexCounter as it is at that moment.
    RecordReader rec("D");
    double position[3];
    for (double& value : position)
        value = rec.RealDouble();
    float u = rec.Real();
    float v = rec.Real();
    rec.Skip(2);
    double normal[3] = {0.0, 0.0, 0.0};
    int identity = 0;
    // Normal and identity are present from version 1500 on. Vertices of older files keep a zero
    // normal and identity 0, and both are written to the tables like read values.
    if (Version() >= 1500)
    {
        for (double& value : normal)
            value = rec.RealDouble();
        identity = rec.Int();
    }
    if (!rec.Accept())
        return;
    uint32_t index = NextVertexIndex();
    if (!index)
        return;
    if (identity < 0)
    {
        WorldFileFatal("Illegal identity value in vertex definition #%i", int(index));
        return;
    }
    // File coordinates are hundredths of a world unit: 1240 becomes 12.4. The product is formed in
    // double and narrowed to float last.
    VertexPos[index].Set(ToFloat(position[0] * 0.01), ToFloat(position[1] * 0.01),
                         ToFloat(position[2] * 0.01));
    VertexU[index] = u;
    VertexV[index] = v;
    // The normal is packed into signed bytes. A file value of 256 gives 256 * 127 / 256 = 127, the
    // full length; 512 would give 254 and is held at 127, since a plain cast to int8_t would turn
    // it negative.
    VertexNormal[index].x = int8_t(TruncateClamped(normal[0] * 127.0 / 256.0, -128, 127));
    VertexNormal[index].y = int8_t(TruncateClamped(normal[1] * 127.0 / 256.0, -128, 127));
    VertexNormal[index].z = int8_t(TruncateClamped(normal[2] * 127.0 / 256.0, -128, 127));
    VertexIdentity[index] = identity;
    if (index % 500 == 0)
        ReportWorldLoadProgress(WORLDLOAD_PHASE_VERTICES,
                                WorldLoadFraction(index, WorldTableCounts[WTC_VERTICES]));
}

// ---------------------------------------------------------------------------------------------
// Primitives

namespace
{
enum PrimitiveKind_e
{
    PRIM_POLYGON,
    PRIM_TRILIST,
    PRIM_PATCH,
    PRIM_HEIGHTFIELD
};

// Holds one primitive of any kind between reading and storing. Every reader fills the same
// structure, so StorePrimitive can check and store all four kinds on one path. m_iVertices has
// meaning just up to m_iVertexCount, and the heightfield group just for PRIM_HEIGHTFIELD.
struct PrimitiveRecord
{
    PrimitiveKind_e m_eKind;
    int m_iVertexCount = 0;
    uint32_t m_iVertices[MAX_TRILIST_VERTICES];
    int m_iSurfaceNumber = 0;
    int m_iLightMask = 0xFF;
    int m_iFarClip = 0;
    int m_iTexturePlane = 0;
    float m_fTexOffsetU = 0.0f, m_fTexOffsetV = 0.0f;
    // False means that the file gave no visibility and collision values; StorePrimitive then
    // derives both from the surface instead of using the two fields below.
    bool m_bHasVisCollision = false;
    int m_iVisible = 1;
    int m_iCollisionFlags = 0xFFFF;
    int m_iEntityModel = 0;
    int m_iListKind = 0;
    char m_szKey[NAME_SIZE] = {};
    bool m_bHasKey = false;
    // Patches
    int m_iDetail = 0;
    // Heightfields
    float m_fValue = 0.0f;
    int m_iDetailBias = 0;
    int m_iFixedStep = 0;
    int m_iHeightmap = 0;
    int m_iRectMin[2] = {}, m_iRectMax[2] = {};
    float m_fTexCoords[8] = {};
    uint8_t m_iBytes[3] = {};
    int m_iDynamic = 0;
};

// One record at a time; too large for the stack of every caller.
PrimitiveRecord g_Primitive = {};

// The caller sets m_iVertexCount first and guarantees that it fits the array. The numbers are
// stored unchecked; a negative one turns into a very large unsigned number, which
// CheckPrimitiveReferences refuses as above VertexCounter.
void ReadVertexNumbers(RecordReader& rec, PrimitiveRecord& prim)
{
    for (int i = 0; i < prim.m_iVertexCount; ++i)
        prim.m_iVertices[i] = uint32_t(rec.Int());
}

// Every reference the record holds is checked against the tables before anything is stored; a bad
// one is fatal and names the primitive. Returns the surface index, or 0 after the fatal error.
uint32_t CheckPrimitiveReferences(const PrimitiveRecord& prim, uint32_t primitive)
{
    static const char* const kKindNames[] = {"Polygon", "TriStrip/List", "Patch", "Heightfield"};
    const uint32_t surfaceCount = WorldTableCounts[WTC_SURFACES];
    const int number = prim.m_iSurfaceNumber;
    // Zero is tested apart from other bad numbers to give it its own message.
    if (number == 0)
    {
        WorldFileFatal("Zero Surface Assigned to Primitive %i.", int(primitive));
        return 0;
    }
    // Above the count, and also a surface whose record has not been read (or a negative number).
    const uint32_t surfaceIndex = uint32_t(number) > surfaceCount ? 0 : MapSurfaceNumber(number);
    if (!surfaceIndex)
    {
        WorldFileFatal("Invalid Surface assigned to primitive %i", int(primitive));
        return 0;
    }
    for (int i = 0; i < prim.m_iVertexCount; ++i)
        if (prim.m_iVertices[i] < 1 || prim.m_iVertices[i] > VertexCounter)
        {
            WorldFileFatal("Invalid vertex %i assigned to primitive %i (vertices 1 to %u are read)",
                           int(prim.m_iVertices[i]), int(primitive), VertexCounter);
            return 0;
        }
    // 0 passes, as a primitive need not name a texture plane; patches and polygons read the field,
    // the other two kinds leave it at the 0 set by ResetPrimitive.
    if (prim.m_iTexturePlane < 0 || uint32_t(prim.m_iTexturePlane) > TexturePlaneCounter)
    {
        WorldFileFatal("Invalid texture plane %i assigned to primitive %i (texture planes 1 to %u are read)",
                       prim.m_iTexturePlane, int(primitive), TexturePlaneCounter);
        return 0;
    }

    // The type code belongs to the surface and the kind to the record, and the two must fit.
    // Polygons may use sky surfaces, triangle lists may not, and patches and heightfields each
    // need a surface from their own range.
    const int typeCode = WorldSurfaces[surfaceIndex].m_iPrimitiveType;
    bool typeOk = true;
    const char* fault = "references invalid surface!";
    switch (prim.m_eKind)
    {
    case PRIM_POLYGON: typeOk = typeCode < PRIMTYPE_FIRST_PATCH; break;
    case PRIM_TRILIST:
        typeOk = typeCode < PRIMTYPE_SKY;
        // Separates the two ways a triangle list can fail: a type from sky up to the first patch
        // type gets the sky message, a higher one the general message.
        if (!typeOk && typeCode < PRIMTYPE_FIRST_PATCH)
            fault = "references invalid surface (Sky!) !";
        break;
    case PRIM_PATCH: typeOk = typeCode >= PRIMTYPE_FIRST_PATCH && typeCode <= PRIMTYPE_LAST_PATCH; break;
    case PRIM_HEIGHTFIELD: typeOk = typeCode >= PRIMTYPE_FIRST_HEIGHTFIELD; break;
    }
    if (!typeOk)
    {
        WorldFileFatal("Primitive (%s) %i %s", kKindNames[prim.m_eKind], int(primitive), fault);
        return 0;
    }
    // Heightmaps are numbered by HeightmapCounter from 1. This check is what allows StorePrimitive
    // to index m_pHMapInfo without testing again.
    if (prim.m_eKind == PRIM_HEIGHTFIELD &&
        (prim.m_iHeightmap < 1 || uint32_t(prim.m_iHeightmap) > HeightmapCounter))
    {
        WorldFileFatal("Heightfield primitive %i references invalid heightmap %i!", int(primitive),
                       prim.m_iHeightmap);
        return 0;
    }
    return surfaceIndex;
}

// Stores a checked primitive record at the next primitive index.
void StorePrimitive(PrimitiveRecord& prim)
{
    // Tested before the references, so that a full table is reported as such. NextPrimitiveIndex
    // is called here just for its error and its result is dropped.
    if (NumOfWorldPolys + 1 > WorldTableCounts[WTC_PRIMITIVES] ||
        NumOfWorldPolys + 1 > GetPrimitiveCapacity())
    {
        NextPrimitiveIndex(); // reports the fatal error
        return;
    }
    // The primitive has no index yet; the number passed is the one it will get, so that error
    // messages name it correctly. The counter moves only after all checks have passed.
    uint32_t surfaceIndex = CheckPrimitiveReferences(prim, NumOfWorldPolys + 1);
    if (!surfaceIndex)
        return;
    // A primitive takes one entry for its vertex count and one for each vertex, so refsEnd is the
    // first free entry after it. The sum is formed in 64 bits so that it cannot wrap and slip
    // under the limits.
    uint64_t refsEnd = uint64_t(VertexRefCounter) + uint64_t(prim.m_iVertexCount) + 1;
    if (refsEnd > WorldTableCounts[WTC_VERTEXREFS] || refsEnd > uint64_t(GetVertexRefCapacity()) + 1)
    {
        WorldFileFatal("Invalid number of vertex references specified in world.");
        return;
    }

    // No check below this line refuses the record any more, so the per-primitive arrays are filled
    // without a way back. The limits tested above guarantee that an index is available.
    uint32_t index = NextPrimitiveIndex();
    const QelSurface_cl& surface = WorldSurfaces[surfaceIndex];
    PrimSurface[index] = int16_t(surfaceIndex);
    PrimType[index] = surface.m_iPrimitiveType;
    PrimFarClipDistance[index] = prim.m_iFarClip;
    PrimTexturePlane[index] = int16_t(prim.m_iTexturePlane);
    PrimTexOffsetU[index] = prim.m_fTexOffsetU;
    PrimTexOffsetV[index] = prim.m_fTexOffsetV;
    PrimVisArea[index] = 0;
    PrimKey[index] = prim.m_bHasKey ? WorldDupString(prim.m_szKey) : nullptr;
    PrimEntityRef[index] = uint16_t(prim.m_iEntityModel);
    if (!prim.m_bHasVisCollision)
    {
        prim.m_iVisible = 1;
        // Without values from the file the primitive is visible, and its collision flags have all
        // 16 bits set. A surface with collision value 2 clears the lowest bit, giving 0xFFFE.
        prim.m_iCollisionFlags = surface.m_iCollisionValue == 2 ? 0xFFFE : 0xFFFF;
    }
    PrimCollisionFlags[index] = uint16_t(prim.m_iCollisionFlags);
    PrimLightInfluenceMask[index] = uint16_t(prim.m_iLightMask);
    PrimVisible[index] = uint8_t(prim.m_iVisible);
    PrimTextureAnim[index] = nullptr;
    PrimShaderFlags[index] = 0;
    // Lighting mode, transparency and cull mode are copied from the surface into per-primitive
    // arrays. Code that changes the surface later does not change these copies.
    PrimLit[index] = uint8_t(surface.m_iLightingMode);
    PrimTranslucency[index] = uint16_t(surface.m_iTransparencyType);
    PrimCullMode[index] = surface.m_bDoubleSided;
    PrimListKind[index] = uint8_t(prim.m_iListKind);
    PrimPlane[index] = QelPlane_cl();

    if (prim.m_eKind != PRIM_HEIGHTFIELD)
    {
        // The box starts inside out, so the first Expand replaces all six sides. Each vertex is
        // rounded to whole units and added as a box without extent; 12.4 counts as 12. A
        // heightfield gets no box from this block.
        BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                      WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
        for (int i = 0; i < prim.m_iVertexCount; ++i)
        {
            const VVertex3f& p = VertexPos[prim.m_iVertices[i]];
            int32_t x = int32_t(qelmath_detail::RoundToInt32(p.x));
            int32_t y = int32_t(qelmath_detail::RoundToInt32(p.y));
            int32_t z = int32_t(qelmath_detail::RoundToInt32(p.z));
            BBox_t point = {x, y, z, x, y, z};
            box.Expand(point);
        }
        PrimBox[index] = box;
    }
    if (prim.m_eKind == PRIM_POLYGON)
    {
        ComputePolygonPlane(prim.m_iVertexCount, prim.m_iVertices, index);
        PrimShaderList[index] = nullptr;
    }

    uint32_t first = VertexRefCounter;
    // The list is stored with its length in front. With VertexRefCounter at 10, a triangle of
    // vertices 5, 6 and 9 puts 3 in entry 10 and the numbers in 11 to 13; the counter moves on to
    // 14.
    VertexRefs[first] = uint32_t(prim.m_iVertexCount);
    for (int i = 0; i < prim.m_iVertexCount; ++i)
        VertexRefs[first + 1 + uint32_t(i)] = prim.m_iVertices[i];
    PrimFirstVertexRef[index] = first;
    VertexRefCounter = first + uint32_t(prim.m_iVertexCount) + 1;

    // Patches and heightfields are created last, because the creating functions get the
    // primitive's index and so need its arrays and vertex references to be in place. The detail of
    // a patch is stored relative to 8: a field of -2 asks for 6.
    if (prim.m_eKind == PRIM_PATCH)
        PrimPatchIndex[index] = int16_t(CreateBezierPatch(index, 0, prim.m_iDetail + 8));
    if (prim.m_eKind == PRIM_HEIGHTFIELD)
    {
        HMapInfo_t& heightmap = g_WorldLoad.m_pHMapInfo[prim.m_iHeightmap];
        // A primitive on a compressed heightmap is stored as not dynamic, whatever its record
        // says.
        if (heightmap.m_iCompression)
            prim.m_iDynamic = 0;
        PrimDynamic[index] = uint8_t(prim.m_iDynamic);
        const uint8_t descriptor[2] = {heightmap.m_iByte1, heightmap.m_iCompression};
        PrimPatchIndex[index] = int16_t(
            CreateHeightfield(index, prim.m_fValue, prim.m_iFixedStep != 0, prim.m_iDetailBias,
                              heightmap.m_spTexture, prim.m_iRectMin, prim.m_iRectMax, prim.m_fTexCoords,
                              prim.m_iBytes, descriptor, g_WorldLoad.m_bHeightfieldTesselationNeeded));
    }
    // Creating the patch or heightfield may have failed the load; the primitive is then not
    // counted and reports no progress.
    if (g_WorldLoad.m_bFailed)
        return;
    if (Version() >= 1400)
        CheckPrimitiveShaderInfos(index);
    WorldLoadState_t& load = g_WorldLoad;
    ++load.m_iPrimitiveRecords;
    if (load.m_iPrimitiveRecords % 500 == 0 && load.m_iPrimitiveTotal > 0)
        ReportWorldLoadProgress(WORLDLOAD_PHASE_GEOMETRY,
                                WorldLoadFraction(load.m_iPrimitiveRecords, load.m_iPrimitiveTotal));
}

// Version-dependent visibility and collision fields (older files: two skipped fields).
void ReadVisibilityAndCollision(RecordReader& rec, PrimitiveRecord& prim)
{
    // Polygons, triangle lists and patches have two fields here in every version, so older files
    // must skip them. Heightfield records do not, which is why ReadHeightfieldRecord reads the
    // pair itself.
    if (Version() >= 1710)
    {
        prim.m_iVisible = uint8_t(rec.Int());
        prim.m_iCollisionFlags = uint16_t(rec.Int());
        prim.m_bHasVisCollision = true;
    }
    else
        rec.Skip(2);
}

void ReadKey(RecordReader& rec, PrimitiveRecord& prim)
{
    prim.m_bHasKey = rec.OptionalName(prim.m_szKey);
}

// The light mask field, which files before 1.73 carry unused.
void ReadLightMask(RecordReader& rec, PrimitiveRecord& prim)
{
    // The field is read in every version to keep the reader in step, but it counts from 1730 on. A
    // 1720 file with the value 3 here still gets the default mask 0xFF.
    int lightMask = rec.Int();
    if (Version() >= 1730)
        prim.m_iLightMask = lightMask;
}

// The two shader lists (older files than 1.40: two skipped fields); false after the fatal error of
// a list length out of range.
bool ReadPrimitiveShaderLists(RecordReader& rec)
{
    if (Version() < 1400)
    {
        rec.Skip(2);
        return true;
    }
    // The reader itself consumes both lists and says what is wrong with a length it refuses. The
    // number in the message is the one the primitive would have received.
    if (rec.ShaderLists())
        return true;
    WorldFileFatal("Primitive %i has a %s", int(NumOfWorldPolys + 1), rec.Reason());
    return false;
}

// The vertex count and numbers of a polygon or triangle list; false after the fatal error of a count
// above maxCount (tooMany) or below 0.
bool ReadVertexList(RecordReader& rec, PrimitiveRecord& prim, int maxCount, const char* tooMany)
{
    int count = rec.Int();
    // The limit is tested before any number is read, because ReadVertexNumbers writes straight
    // into the fixed array. This path raises m_bFailed itself, as it calls FatalError directly and
    // not through WorldFileFatal.
    if (count > maxCount)
    {
        g_WorldLoad.m_bFailed = true;
        Quelta::Error.FatalError(QEL_ERROR_TEXT, tooMany);
        return false;
    }
    if (count < 0)
    {
        WorldFileFatal("Invalid number of vertices (%i) in primitive %i", count, int(NumOfWorldPolys + 1));
        return false;
    }
    prim.m_iVertexCount = count;
    ReadVertexNumbers(rec, prim);
    return true;
}

// g_Primitive is shared by all records, so each reader starts here to clear what the previous
// primitive left. The heightfield fields apart from m_iDynamic are not cleared, since
// ReadHeightfieldRecord sets each of them. A new field must be reset here or set by every reader.
void ResetPrimitive(PrimitiveKind_e kind)
{
    PrimitiveRecord& prim = g_Primitive;
    prim.m_eKind = kind;
    prim.m_iVertexCount = 0;
    prim.m_iSurfaceNumber = 0;
    prim.m_iLightMask = 0xFF;
    prim.m_iFarClip = 0;
    prim.m_iTexturePlane = 0;
    prim.m_fTexOffsetU = prim.m_fTexOffsetV = 0.0f;
    prim.m_bHasVisCollision = false;
    prim.m_iVisible = 1;
    prim.m_iCollisionFlags = 0xFFFF;
    prim.m_iEntityModel = 0;
    prim.m_iListKind = 0;
    prim.m_szKey[0] = '\0';
    prim.m_bHasKey = false;
    prim.m_iDetail = 0;
    prim.m_iDynamic = 0;
}
} // namespace

// A false result from the vertex list or shader lists means that the load has already failed, so
// the reader returns without completing the record. Otherwise nothing is stored until Complete
// confirms the whole record.
void ReadPolygonRecord()
{
    RecordReader rec("P");
    ResetPrimitive(PRIM_POLYGON);
    PrimitiveRecord& prim = g_Primitive;
    if (!ReadVertexList(rec, prim, MAX_POLYGON_VERTICES, "World Polygon contains more than 32 vertices!"))
        return;
    prim.m_iListKind = PRIMLIST_FAN;
    rec.Skip(2);
    ReadLightMask(rec, prim);
    prim.m_iFarClip = rec.Int();
    prim.m_iSurfaceNumber = rec.Int();
    // Narrowed to 16 bits, the width of PrimTexturePlane, before it is checked. A field of 65535
    // becomes -1 and is refused by CheckPrimitiveReferences.
    prim.m_iTexturePlane = int16_t(rec.Int());
    rec.Skip(1);
    prim.m_fTexOffsetU = rec.Real();
    prim.m_fTexOffsetV = rec.Real();
    rec.Skip(3);
    if (!ReadPrimitiveShaderLists(rec))
        return;
    ReadVisibilityAndCollision(rec, prim);
    rec.Skip(2 + 2 + 1);
    prim.m_iEntityModel = rec.Int();
    rec.Skip(3);
    ReadKey(rec, prim);
    if (rec.Complete())
        StorePrimitive(prim);
}

// Differs from the polygon in that the file states the list kind, which follows the vertex
// numbers, and in that there are no texture plane or offset fields. Those keep the zeros of
// ResetPrimitive.
void ReadTriangleListRecord()
{
    RecordReader rec("TLS");
    ResetPrimitive(PRIM_TRILIST);
    PrimitiveRecord& prim = g_Primitive;
    if (!ReadVertexList(rec, prim, MAX_TRILIST_VERTICES, "TriList/Strip contains more than 2047 vertices!"))
        return;
    prim.m_iListKind = uint8_t(rec.Int());
    rec.Skip(1);
    ReadLightMask(rec, prim);
    prim.m_iFarClip = rec.Int();
    prim.m_iSurfaceNumber = rec.Int();
    rec.Skip(1);
    if (!ReadPrimitiveShaderLists(rec))
        return;
    ReadVisibilityAndCollision(rec, prim);
    rec.Skip(2);
    prim.m_iEntityModel = rec.Int();
    ReadKey(rec, prim);
    if (rec.Complete())
        StorePrimitive(prim);
}

void ReadPatchRecord()
{
    RecordReader rec("B");
    ResetPrimitive(PRIM_PATCH);
    PrimitiveRecord& prim = g_Primitive;
    // A patch has 16 control points and the file gives no count, so ReadVertexList and its limits
    // are not needed. Here the light mask comes near the end of the record, after the visibility
    // fields.
    prim.m_iVertexCount = 16;
    ReadVertexNumbers(rec, prim);
    rec.Skip(1);
    prim.m_iSurfaceNumber = rec.Int();
    prim.m_iDetail = int8_t(rec.Int());
    prim.m_iFarClip = rec.Int();
    rec.Skip(2);
    if (!ReadPrimitiveShaderLists(rec))
        return;
    ReadVisibilityAndCollision(rec, prim);
    rec.Skip(2 + 2);
    ReadLightMask(rec, prim);
    prim.m_iTexturePlane = int16_t(rec.Int());
    prim.m_fTexOffsetU = rec.Real();
    prim.m_fTexOffsetV = rec.Real();
    prim.m_iEntityModel = rec.Int();
    ReadKey(rec, prim);
    if (rec.Complete())
        StorePrimitive(prim);
}

void ReadHeightfieldRecord()
{
    RecordReader rec("HF");
    ResetPrimitive(PRIM_HEIGHTFIELD);
    PrimitiveRecord& prim = g_Primitive;
    const int version = Version();
    // The four vertices are fixed by the record layout, not counted in the file.
    prim.m_iVertexCount = 4;
    ReadVertexNumbers(rec, prim);
    prim.m_fValue = rec.Real();
    prim.m_iSurfaceNumber = rec.Int();
    prim.m_iDetailBias = int8_t(rec.Int());
    prim.m_iFixedStep = uint8_t(rec.Int());
    // The override comes after the field has been read, so the setting does not shift the fields
    // behind it.
    if (g_bForceFixedStepHFTessel)
        prim.m_iFixedStep = 1;
    prim.m_iHeightmap = rec.Int();
    prim.m_iRectMin[0] = rec.Int();
    prim.m_iRectMin[1] = rec.Int();
    prim.m_iRectMax[0] = rec.Int();
    prim.m_iRectMax[1] = rec.Int();
    for (float& coordinate : prim.m_fTexCoords)
        coordinate = rec.Real();
    prim.m_iFarClip = rec.Int();
    prim.m_iEntityModel = rec.Int();
    if (!ReadPrimitiveShaderLists(rec))
        return;
    rec.Skip(3);
    rec.Int(); // a byte, not used
    prim.m_iDynamic = uint8_t(rec.Int());
    for (uint8_t& byte : prim.m_iBytes)
        byte = uint8_t(rec.Int());
    ReadKey(rec, prim);
    // Unlike in the other primitives, these fields are simply absent from older files. Skipping
    // them there would run past the end of the record.
    if (version >= 1710)
    {
        prim.m_iVisible = uint8_t(rec.Int());
        prim.m_iCollisionFlags = uint16_t(rec.Int());
        prim.m_bHasVisCollision = true;
    }
    if (version >= 1730)
        prim.m_iLightMask = rec.Int();
    if (rec.Complete())
        StorePrimitive(prim);
}

// ---------------------------------------------------------------------------------------------
// HMAP

void ReadHeightmapRecord()
{
    RecordReader rec("HMAP");
    char name[NAME_SIZE];
    CopyName(name, rec.Name());
    int byte1 = uint8_t(rec.Int());
    int compression = uint8_t(rec.Int());
    rec.Skip(1 + 3);
    // Entry 0 is not used, so HMAPINFO_COUNT entries hold HMAPINFO_COUNT - 1 heightmaps. The test
    // has to come before NextHeightmapIndex, which has no limit.
    if (!rec.IsRejected() && HeightmapCounter + 1 >= uint32_t(HMAPINFO_COUNT))
        rec.Reject("more than %i heightmaps", HMAPINFO_COUNT - 1);
    if (!rec.Accept() || !g_WorldLoad.m_pHMapInfo)
        return;

    uint32_t index = NextHeightmapIndex();
    HMapInfo_t& info = g_WorldLoad.m_pHMapInfo[index];
    info.m_spTexture = nullptr;
    char key[NAME_SIZE];
    // A procedural name creates the texture from its key and switches compression off. Any other
    // name is loaded as a file if the name check allows it. When neither gives a texture the
    // heightmap still keeps its number, so the heightfields that name later heightmaps are not
    // shifted.
    if (ParseProcTexName(name, key, sizeof(key)))
    {
        info.m_spTexture = CreateProcTextureObject(key, nullptr, TEXFLAG_TYPE_HEIGHTMAP);
        compression = 0;
    }
    else if (VFileHelper::CheckDataFileName(name))
        LoadHeightmapTexture(info.m_spTexture, 16, name);
    info.m_iByte1 = uint8_t(byte1);
    info.m_iCompression = uint8_t(compression);
    if (info.m_spTexture)
    {
        // The compression setting is applied to the texture first, and the data is compressed
        // after it.
        info.m_spTexture->SetHeightmapCompression(compression != 0);
        if (compression)
            CompressHeightmap(info.m_spTexture);
    }
}

// ---------------------------------------------------------------------------------------------
// HFS and BZS

namespace
{
// Reads `count` primitive numbers into the shape, checking each one.
void ReadShapePrimitives(RecordReader& rec, QelShape_cl* shape, int count)
{
    // A null shape is allowed here: the numbers are still read and checked so that the record is
    // consumed, and StoreShape reports the failed allocation.
    int* ids = shape ? shape->GetPrimitiveIDs() : nullptr;
    for (int i = 0; i < count; ++i)
    {
        int number = rec.Int();
        // Reading goes on after a bad number to stay in step with the fields. The number is even
        // written to the list, which does no harm because StoreShape deletes the shape of a
        // rejected record.
        if (number < 1 || uint32_t(number) > NumOfWorldPolys)
            rec.Reject("primitive %i is not defined (primitives 1 to %u are read)", number, NumOfWorldPolys);
        if (ids)
            ids[i] = number;
    }
}

// Takes over the shape: it is either handed to the world under its name or deleted here. Callers
// must not use the pointer afterwards.
void StoreShape(RecordReader& rec, QelShape_cl* shape, const char* name)
{
    if (!shape)
    {
        WorldFileFatal("malloc failed (variable: %s)", "QelShape_cl");
        return;
    }
    if (!rec.Accept())
    {
        delete shape;
        return;
    }
    Quelta::World.AddShape(name, shape);
}
} // namespace

void ReadHeightfieldShapeRecord()
{
    RecordReader rec("HFS");
    int a = rec.Int();
    int b = rec.Int();
    rec.Skip(2);
    // The product is formed in 64 bits; in 32 bits, 65536 * 65536 would wrap to 0 and pass the
    // limit. A negative side is mapped to the largest value so that the same test refuses it.
    uint64_t count = (a < 0 || b < 0) ? UINT64_MAX : uint64_t(a) * uint64_t(b);
    if (count > GetPrimitiveCapacity())
    {
        rec.Abandon("shape of more primitives than the world holds");
        rec.Accept();
        return;
    }
    QelShape_cl* shape = new (0, __FILE__, __LINE__) QelShape_cl(QEL_SHAPETYPE_HEIGHTFIELD, int(count));
    ReadShapePrimitives(rec, shape, int(count));
    char name[NAME_SIZE];
    // In this record the name follows the primitive numbers, while BZS has it in front. The shape
    // is therefore built before its name is known.
    CopyName(name, rec.Name());
    StoreShape(rec, shape, name);
}

void ReadBezierShapeRecord()
{
    RecordReader rec("BZS");
    char name[NAME_SIZE];
    CopyName(name, rec.Name());
    int count = rec.Int();
    // The negative test must come first, and the limit must hold before the shape is created,
    // since count sizes its list.
    if (count < 0 || uint32_t(count) > GetPrimitiveCapacity())
    {
        rec.Abandon("shape of more primitives than the world holds");
        rec.Accept();
        return;
    }
    QelShape_cl* shape = new (0, __FILE__, __LINE__) QelShape_cl(QEL_SHAPETYPE_BEZIER, count);
    ReadShapePrimitives(rec, shape, count);
    StoreShape(rec, shape, name);
}
