// The world file reader: the buffered field tokenizer of the text world file (.k3d), its header
// lines, the dispatch of records by keyword and the geometry record readers that fill the world
// tables. One world file is read at a time.
#pragma once

#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kestobase.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vsurfacefxconfig.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Tokenizer

constexpr size_t WORLD_READ_BUFFER_SIZE = 65536;
// Longest field: longer ones are cut to this many characters with a warning.
constexpr int WORLD_FIELD_MAX = 255;

// Opens the world file through the data directories; false when a world file is already open or
// the file cannot be opened.
bool OpenWorldFile(const char* path);
// Reads from the given stream, which the tokenizer closes with the file. False (and the stream
// closed) when a world file is already open.
bool OpenWorldStream(IVFileInStream* stream);
// The next field, valid until the next call. When endOfRecord is given it is set to 1 unless a
// comma ended the field. A closed tokenizer returns empty fields.
const char* ReadWorldField(int* endOfRecord = nullptr);
// True when the data is used up.
bool IsWorldFileAtEnd();
void CloseWorldFile();
// Line (from 1) on which the last field started.
int GetWorldFieldLine();
// True when the last field was longer than WORLD_FIELD_MAX characters (and was cut).
bool WasWorldFieldCut();
// True when the last field read ended its record (anything but a comma ended it).
bool DidWorldFieldEndRecord();
// Reads the fields of the current record up to its end.
void SkipWorldRecord();
// Reads `count` fields and drops them (as that many ReadWorldField calls would).
inline void SkipWorldFields(int count);
// The next field read as a number (as WorldAtoi and WorldAtof read it).
inline int ReadWorldInt();
inline double ReadWorldReal();
// True when the last field was asked for after the data had ended (and no comma before promised
// it): the record it belongs to is cut short.
bool DidWorldReadPastEnd();

// Numbers as the world file writes them: decimal integers (as by atoi) and reals (as by atof, in
// the C locale).
int WorldAtoi(const char* field);
double WorldAtof(const char* field);
// The same for the characters from field to end (no terminator needed).
int ParseWorldInt(const char* field, const char* end);
double ParseWorldReal(const char* field, const char* end);

namespace worldfile_detail
{
// Where the tokenizer reads, for the inline readers below: they parse a number field that ends in
// a comma in the pass that finds its end, where it lies, and move m_pNext past the comma. They do
// so only while taking such a field changes nothing but the position (the last field ended in a
// comma on the line it began on): then m_pInlineEnd is the end of the data, which a terminator
// follows; otherwise it is null and every field goes through the tokenizer.
struct WorldCursor
{
    const char* m_pNext;
    const char* m_pInlineEnd;
};
extern WorldCursor g_Cursor;

// The characters that end a run of plain field characters: the separators, the quote and the
// terminator (which also follows the data).
struct FieldRunStops
{
    bool m_bStops[256] = {};
    constexpr FieldRunStops()
    {
        m_bStops[uint8_t(',')] = m_bStops[uint8_t('\r')] = m_bStops[uint8_t('\n')] = true;
        m_bStops[uint8_t('"')] = m_bStops[0] = true;
    }
};
inline constexpr FieldRunStops FIELD_RUN_STOPS;

// Powers of ten that a double holds exactly.
inline constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool IsDigitChar(char c)
{
    return unsigned(c - '0') < 10u;
}

// Most number fields are a few digits with or without a minus sign (and a fraction, for a real)
// and nothing else. These read such a number at p, as ParseWorldInt and ParseWorldReal would, and
// set end to the character after it; false for anything else. Up to nine digits fit an int; up to
// 15 digits and their power of ten are exact doubles, so one division rounds once, as the C
// library does. The text must be terminated (by anything but a digit).
inline bool ParsePlainInt(const char* p, const char*& end, int& value)
{
    const bool negative = *p == '-';
    const char* const digits = p + (negative ? 1 : 0);
    const char* q = digits;
    uint32_t magnitude = 0;
    for (; IsDigitChar(*q); ++q)
        magnitude = magnitude * 10 + uint32_t(*q - '0');
    end = q;
    if (q == digits || q - digits > 9)
        return false;
    value = negative ? -int(magnitude) : int(magnitude);
    return true;
}

inline bool ParsePlainReal(const char* p, const char*& end, double& value)
{
    const bool negative = *p == '-';
    const char* q = p + (negative ? 1 : 0);
    const char* const integer = q;
    uint64_t mantissa = 0;
    for (; IsDigitChar(*q); ++q)
        mantissa = mantissa * 10 + uint64_t(*q - '0');
    ptrdiff_t digits = q - integer, fraction = 0;
    if (*q == '.')
    {
        const char* const first = ++q;
        for (; IsDigitChar(*q); ++q)
            mantissa = mantissa * 10 + uint64_t(*q - '0');
        fraction = q - first;
        digits += fraction;
    }
    end = q;
    if (digits == 0 || digits > 15)
        return false;
    value = double(mantissa);
    if (fraction > 0)
        value /= EXACT_POWERS_OF_TEN[fraction];
    if (negative)
        value = -value;
    return true;
}

// The readers for what the inline ones leave.
int ReadIntField();
double ReadRealField();
void SkipFields(int count);

// A plain number that ends in a comma is read here; anything else by the tokenizer.
template <class T, bool (*ParsePlain)(const char*, const char*&, T&), T (*ReadField)()>
[[gnu::always_inline]] inline T ReadNumber()
{
    const char* const p = g_Cursor.m_pNext;
    const char* end;
    T value;
    if (p < g_Cursor.m_pInlineEnd && ParsePlain(p, end, value) && *end == ',')
    {
        g_Cursor.m_pNext = end + 1;
        return value;
    }
    return ReadField();
}
} // namespace worldfile_detail

inline int ReadWorldInt()
{
    using namespace worldfile_detail;
    return ReadNumber<int, ParsePlainInt, ReadIntField>();
}

inline double ReadWorldReal()
{
    using namespace worldfile_detail;
    return ReadNumber<double, ParsePlainReal, ReadRealField>();
}

// Fields of plain characters that end in a comma are passed over here; the rest by the tokenizer.
inline void SkipWorldFields(int count)
{
    using namespace worldfile_detail;
    const char* p = g_Cursor.m_pNext;
    if (count > 0 && p < g_Cursor.m_pInlineEnd)
    {
        for (;;)
        {
            const char* q = p;
            while (!FIELD_RUN_STOPS.m_bStops[uint8_t(*q)])
                ++q;
            if (*q != ',' || q - p > WORLD_FIELD_MAX)
                break;
            p = q + 1;
            if (--count == 0)
                break;
        }
        g_Cursor.m_pNext = p;
    }
    if (count > 0)
        SkipFields(count);
}

// The version number of a "[VNUM=X.XX]" field: major x 1000 plus the fraction, two fraction digits
// times 10, one digit times 100, any other count unchanged. -1 after the fatal error for a field
// without "=", "]" or ".".
int ParseWorldVersion(const char* field);
// The integer after "[LIGHTCHECKSUM" and one separator character; 0 for a shorter field.
int32_t ParseLightChecksum(const char* field);
// Stores the count of one "[NUM...=" line; false when the key is unknown.
bool ReadWorldHeaderCounts(const char* field);
// A heap copy of the field, or null for an empty field and for "0", "[NULL]" and "[NONE]" (any
// case). Released with WorldFreeString.
char* DupOptionalName(const char* field);
// True when the field names nothing ("", "0", "[NULL]", "[NONE]").
bool IsEmptyOptionalName(const char* field);

// ---------------------------------------------------------------------------------------------
// Per-load state

// Load flags tested by the reader.
constexpr unsigned int WORLDLOAD_EVENTAREAS = 0x8;
constexpr unsigned int WORLDLOAD_PATHS = 0x20;
constexpr unsigned int WORLDLOAD_ENTITIES = 0x40;
constexpr unsigned int WORLDLOAD_LIGHTS = 0x80;
constexpr unsigned int WORLDLOAD_SHADOWMODELS = 0x10000;
constexpr unsigned int WORLDLOAD_SHAPES = 0x40000;
// The load's own: the core's per-entity tables are kept during the load (QelWorld_cl::LoadWorldEx).
constexpr unsigned int WORLDLOAD_KEEP_ENTITY_TABLES = 0x20000;
// The flags of QelWorld_cl::LoadWorld: the low 16 bits, with or without the entities.
constexpr unsigned int WORLDLOAD_DEFAULT = 0xFFFF;
constexpr unsigned int WORLDLOAD_DEFAULT_WITHOUT_ENTITIES = WORLDLOAD_DEFAULT & ~WORLDLOAD_ENTITIES;
static_assert(WORLDLOAD_DEFAULT_WITHOUT_ENTITIES == 0xFFBF);

// Versions the reader accepts.
constexpr int WORLD_VERSION_MIN = 1200;
constexpr int WORLD_VERSION_OLD = 1500; // older files load with a warning
constexpr int WORLD_VERSION_MAX = 1740;

// One heightmap descriptor.
struct HMapInfo_t
{
    VTextureObjectPtr m_spTexture;
    uint8_t m_iByte1 = 0;       // the heightfield doubles its heightmap rectangle when set
    uint8_t m_iCompression = 0; // texel data kept in compressed blocks
};
// Descriptors 1..4095 (element 0 holds nothing).
constexpr int HMAPINFO_COUNT = 4096;

class WorldObjectRecord;

// A shadow-casting model of a SHADOWMODEL record; the load makes an entity of it at its end.
class ShadowModelInfo : public KestoObject
{
public:
    ShadowModelInfo(const QelVector_cl& position, const QelVector_cl& orientation,
                    const QelVector_cl& scaling, const char* modelFile);

    QelVector_cl m_vPosition;
    QelVector_cl m_vOrientation; // Euler angles in degrees
    QelVector_cl m_vScaling;
    char m_szModelFile[260] = {};
};

// The primitive numbers of one VISAREA record, a range of WorldLoadState_t::m_AreaPrimitives.
struct AreaPrimitiveList_t
{
    uint32_t m_iFirst = 0; // 1-based index of its first number
    uint32_t m_iCount = 0;
    int m_iLine = 0; // line of the record, for messages
};

// A surface whose environment map asks for the environment-map effect; the load's step after the
// records creates it (the dynamic-light shader manager's).
struct EnvMapSurface_t
{
    uint32_t m_iSurface = 0;
    bool m_bLit = false;
    int m_iTranslucency = 0;
};

struct WorldLoadState_t
{
    char m_szFileName[260] = {};  // as the caller gave it, for messages
    char m_szDirectory[260] = {}; // the world file's folder, for texture names
    unsigned int m_iLoadFlags = 0;
    int m_iVersion = -1; // -1 while no "[VNUM" line was read
    bool m_bTablesAllocated = false;
    bool m_bFailed = false;            // a fatal error ended the load
    uint32_t* m_pSurfaceMap = nullptr; // surface index of the k-th SRF record
    uint32_t m_iSurfaceMapSize = 0;
    uint32_t m_iSurfaceRecords = 0;
    uint32_t m_iPrimitiveRecords = 0; // P, TLS, B and HF records read (progress)
    uint32_t m_iPrimitiveTotal = 0;   // primitives expected (progress)
    uint32_t m_iEntityCount = 0;      // "[NUMENTITIES="
    uint32_t m_iHeightfieldShapeCount = 0;
    uint32_t m_iBezierShapeCount = 0;
    VSurfaceFXConfig m_EffectConfig; // effect libraries and the surfaces' effect assignments
    VColorRef m_GlobalAmbient;
    bool m_bGlobalAmbientGiven = false;
    bool m_bHeightfieldTesselationNeeded = false;
    int32_t m_iLightChecksum = 0; // 0 when none
    HMapInfo_t* m_pHMapInfo = nullptr;

    uint32_t m_iEntityRecords = 0;          // XE records read (progress)
    bool m_bEventAreaOpen = false;          // the last EA record made an area: EPL records follow it
    uint32_t m_iPathNodeCount = 0;          // NODE records kept (the numbers PATH records name)
    DynArray_cl<uint32_t> m_AreaPrimitives; // primitive numbers of every VISAREA record (from 1)
    uint32_t m_iAreaPrimitiveCount = 0;     // numbers kept in it
    uint64_t m_iAreaPrimitiveCopies = 0;    // numbers copied while it grew (linear in the total)
    DynArray_cl<AreaPrimitiveList_t> m_AreaPrimitiveLists; // per area (from 1)
    DynArray_cl<ShadowModelInfo*> m_ShadowModels;          // SHADOWMODEL records
    uint32_t m_iShadowModelCount = 0;
    // The records that become objects (lights, event areas and their planes, entities, path nodes,
    // paths, wallmarks), in file order (world/qelcoreworldobjects.hpp).
    DynArray_cl<WorldObjectRecord*> m_ObjectRecords;
    uint32_t m_iObjectRecordCount = 0;
    DynArray_cl<EnvMapSurface_t> m_EnvMapSurfaces;
    uint32_t m_iEnvMapSurfaceCount = 0;
};

extern WorldLoadState_t g_WorldLoad;

// Every table count to missing, every fill counter to 0, a fresh HMapInfo table, checksum 0.
void ResetWorldLoadState();
// Releases the per-load tables (HMapInfo with its textures, the surface map).
void FreeWorldLoadTables();
// Releases the per-load lists of the records (object records, area primitive lists, shadow models,
// environment-map surfaces) and closes the current event area.
void FreeWorldLoadLists();

// Reads every record of the open world file into the world tables (the reader's main loop);
// false when a fatal error ended it.
bool ReadWorldRecords();

// Begins a read from a stream: resets the per-load state, deletes the world's shapes and opens the
// stream for fileName (the name messages use; its folder prefixes texture names).
bool BeginWorldFileRead(IVFileInStream* stream, const char* fileName, unsigned int loadFlags);
// Ends it: closes the tokenizer and frees the per-load tables.
void EndWorldFileRead();
// Begin, read and end in one call; false after a fatal error.
bool ReadWorldFromStream(IVFileInStream* stream, const char* fileName, unsigned int loadFlags);

// ---------------------------------------------------------------------------------------------
// Records

// Reports a fatal world-file error and marks the load failed.
void WorldFileFatal(const char* format, ...) KESTO_PRINTF(1, 2);
// When the last field was read past the end of the data: the fatal error that the record starting
// on `line` is cut short, and true.
bool ReportCutWorldRecord(const char* keyword, int line);
// Warns that the record starting on `line` is skipped, with the reason.
void WorldRecordSkipped(int line, const char* keyword, const char* format, ...) KESTO_PRINTF(3, 4);
// The next record number of a table: counter + 1 when it stays within both the count the header
// declared and the table's capacity (the counter then advances); otherwise the fatal error `message`
// and 0.
uint32_t NextRecordNumber(uint32_t& counter, uint32_t declared, uint32_t capacity, const char* message);

// Geometry records: each reads its fields after the keyword and fills the world tables; a record
// with a bad reference is skipped with a warning.
void ReadSurfaceRecord();
void ReadTexturePlaneRecord();
void ReadVertexRecord();
void ReadPolygonRecord();
void ReadTriangleListRecord();
void ReadPatchRecord();
void ReadHeightmapRecord();
void ReadHeightfieldRecord();
void ReadHeightfieldShapeRecord();
void ReadBezierShapeRecord();

// Light, event area, effect library, entity, path, visibility, wallmark and shadow model records.
void ReadLightSourceRecord();
void ReadEventAreaRecordFields();
void ReadEventAreaPlaneRecordFields();
void ReadEffectLibraryRecord();
void ReadEntityRecord();
void ReadPathNodeRecord();
void ReadPathRecordFields();
void ReadVisAreaRecordFields();
void ReadVisPlaneRecordFields();
void ReadVisPortalRecordFields();
void ReadVisAntiPortalRecordFields();
void ReadWallmarkRecord();
void ReadShadowModelRecord();

// Fails unless the primitive index is from 1 to the current primitive count.
bool CheckPrimitiveShaderInfos(uint32_t primitive);

// The next record number of a table; all but the surface and heightmap counters fail above the
// file's count (0 then).
uint32_t NextSurfaceIndex();
uint32_t NextVertexIndex();
uint32_t NextTexturePlaneIndex();
uint32_t NextPrimitiveIndex();
uint32_t NextHeightmapIndex();
