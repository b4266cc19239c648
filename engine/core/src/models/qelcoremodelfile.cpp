// Serves the model interfaces: the ".k3o" model file reader.
//
// The file is a stream of fields. A record's key is one field; the record then takes exactly the
// fields it has, wherever the lines break, and the field after them is the next key. An unknown key
// (an empty line's empty field among them) is passed over field by field. Every format error is a
// fatal error; the reader stops at the first one (it returns only when a message callback takes the
// error over) and leaves no buffer written past its end.
#include <models/qelcoremodelfile.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>

#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>
#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <services/qelcoreloadprogress.hpp>

#include <kesto/kestobase.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vstring.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

uint8_t MissingModelIsFatal = 0;

namespace
{

constexpr int LOAD_STATUS_STARTED = 8;
constexpr int LOAD_STATUS_PROGRESS = 16;
constexpr int LOAD_STATUS_FINISHED = 32;
constexpr int READ_BUFFER_SIZE = 65536;
constexpr int SURFACE_TABLE_SIZE = K3O_MAX_SURFACES + 1; // indexed by the 1-based surface number

struct StageRange_t
{
    const char* szText;
    float fFrom, fTo;
};
constexpr StageRange_t kStages[] = {
    {"Loading surfaces", 0.0f, 30.0f},    {"Loading vertices", 30.0f, 50.0f},
    {"Loading primitives", 50.0f, 70.0f}, {"Loading blendpoints", 70.0f, 80.0f},
    {"Finishing", 80.0f, 90.0f},          {"Loading shaders", 90.0f, 100.0f}};
static_assert(sizeof(kStages) / sizeof(kStages[0]) == LMC_SHADERS + 1, "one range per stage");

// The reader's module state: one model file is open at a time.
struct K3OReader_t
{
    IVFileInStream* pStream = nullptr;
    char* pBuffer = nullptr; // READ_BUFFER_SIZE bytes while a file is open
    int iPos = 0, iLength = 0;
    bool bEOF = false;       // no more bytes
    bool bLineStart = true;  // the next field starts a line
    bool bLineEnded = false; // the last field ended at a line end or the file's end
    bool bOverlong = false;  // the last field was longer than K3O_MAX_FIELD_LENGTH
    char szField[K3O_MAX_FIELD_LENGTH + 1] = {};
    bool bFieldStartedLine = false; // the last field was the first of its line
    char cFirstOfLine = 0;          // the first character of that line
    // The weighted vertices of a "K" record, gathered as they are read ("temporary bone vertices",
    // "temporary bone weights"); kept for the load's next bones.
    int* pBoneVertices = nullptr;
    float* pBoneWeights = nullptr;
    int iBoneCapacity = 0;
};
constinit K3OReader_t g_Reader;

// Room for one more weighted vertex of a bone (doubling); false after the out-of-memory error.
bool GrowBoneArrays(int needed)
{
    if (needed <= g_Reader.iBoneCapacity)
        return true;
    const int capacity = g_Reader.iBoneCapacity < 64 ? 64 : g_Reader.iBoneCapacity * 2;
    auto* vertices = static_cast<int*>(KestoAlloc_dbg(sizeof(int) * size_t(capacity), __FILE__, __LINE__));
    auto* weights = static_cast<float*>(KestoAlloc_dbg(sizeof(float) * size_t(capacity), __FILE__, __LINE__));
    if (!vertices || !weights)
    {
        KestoDealloc_dbg(vertices);
        KestoDealloc_dbg(weights);
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY,
                                 vertices ? "temporary bone weights" : "temporary bone vertices",
                                 int(sizeof(int) * size_t(capacity)));
        return false;
    }
    if (g_Reader.iBoneCapacity > 0)
    {
        std::memcpy(vertices, g_Reader.pBoneVertices, sizeof(int) * size_t(g_Reader.iBoneCapacity));
        std::memcpy(weights, g_Reader.pBoneWeights, sizeof(float) * size_t(g_Reader.iBoneCapacity));
    }
    KestoDealloc_dbg(g_Reader.pBoneVertices);
    KestoDealloc_dbg(g_Reader.pBoneWeights);
    g_Reader.pBoneVertices = vertices;
    g_Reader.pBoneWeights = weights;
    g_Reader.iBoneCapacity = capacity;
    return true;
}

bool FillBuffer()
{
    if (g_Reader.bEOF)
        return false;
    const size_t got = g_Reader.pStream->Read(g_Reader.pBuffer, READ_BUFFER_SIZE);
    g_Reader.iPos = 0;
    g_Reader.iLength = int(got);
    if (got == 0)
        g_Reader.bEOF = true;
    return got > 0;
}

// The next byte, -1 at the end of the file.
inline int NextChar()
{
    if (g_Reader.iPos >= g_Reader.iLength && !FillBuffer())
        return -1;
    return static_cast<unsigned char>(g_Reader.pBuffer[g_Reader.iPos++]);
}

bool AtEnd()
{
    return g_Reader.iPos >= g_Reader.iLength && !FillBuffer();
}

// Reads the next field into szField: to a comma, a line end or the file's end, quoted runs taken
// whole, blanks trimmed. Characters beyond the field's limit are read and dropped (bOverlong).
void ReadField()
{
    K3OReader_t& r = g_Reader;
    int length = 0;
    bool quoted = false;
    r.bOverlong = false;
    r.bLineEnded = false;
    const bool lineStart = r.bLineStart;
    r.bLineStart = false;
    int first = -1;
    for (;;)
    {
        const int c = NextChar();
        if (c < 0)
        {
            r.bLineEnded = true;
            r.bLineStart = true;
            break;
        }
        if (first < 0)
            first = c;
        if (c == '"')
        {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ',' || c == '\n' || c == '\r'))
        {
            if (c != ',')
            {
                r.bLineEnded = true;
                r.bLineStart = true;
            }
            break;
        }
        if (length < K3O_MAX_FIELD_LENGTH + 1)
            r.szField[length++] = char(c);
        else
            r.bOverlong = true;
    }
    if (length > K3O_MAX_FIELD_LENGTH)
    {
        r.bOverlong = true;
        length = K3O_MAX_FIELD_LENGTH;
    }
    // Trim blanks (quoted blanks are trimmed as well: the quotes are gone).
    int begin = 0;
    while (begin < length && r.szField[begin] == ' ')
        ++begin;
    while (length > begin && r.szField[length - 1] == ' ')
        --length;
    if (begin > 0)
        std::memmove(r.szField, r.szField + begin, size_t(length - begin));
    r.szField[length - begin] = '\0';
    r.bFieldStartedLine = lineStart;
    if (lineStart)
        r.cFirstOfLine = first < 0 ? 0 : char(first);
}

// Skips to the end of the current line.
void SkipLine()
{
    if (g_Reader.bLineEnded)
        return;
    for (;;)
    {
        const int c = NextChar();
        if (c < 0 || c == '\n' || c == '\r')
            break;
    }
    g_Reader.bLineEnded = true;
    g_Reader.bLineStart = true;
}

// A decimal integer: an optional minus sign, then every character taken as a digit (its code minus
// the code of 0). Wraps like 32-bit arithmetic on overlong or foreign text.
int ParseInt(const char* text)
{
    bool negative = false;
    if (*text == '-')
    {
        negative = true;
        ++text;
    }
    uint32_t value = 0;
    for (; *text; ++text)
        value = value * 10u + uint32_t(int(static_cast<unsigned char>(*text)) - '0');
    return int(negative ? 0u - value : value);
}

float ParseFloat(const char* text)
{
    return std::strtof(text, nullptr);
}

bool IsNoName(const char* text)
{
    return !*text || std::strcmp(text, "0") == 0 || kstricmp(text, "[NULL]") == 0;
}

// One load: the model, its folder, the counts and what has been read.
class K3OLoad
{
public:
    K3OLoad(CoreModel* model, const char* fileName, const char* folder)
        : m_pModel(model), m_szFileName(fileName), m_szFolder(folder)
    {
    }

    // Reads every record; false at the first fatal error.
    bool ReadRecords();
    // Steps after the last line; false at a fatal error.
    bool Finish();
    void FinishMuscleAnimation();

    int m_iVertices = 0, m_iPolygons = 0, m_iBones = 0, m_iMuscleFrames = 0;

private:
    bool Failed() const { return Quelta::Error.GetFatalErrorCount() != m_iFatalCount; }
    // Fatal error naming the model file; always false.
    bool Fail(const char* format, const char* what = nullptr);
    // The next field, as text / integer / float; false (after a fatal error) for an overlong field
    // or the file's end inside a record.
    bool Field(const char* what);
    bool Int(int& value, const char* what);
    bool Float(float& value, const char* what);
    bool Skip(int fields, const char* what);
    bool NeedArrays(const char* what);
    void AllocateArrays();

    bool ReadVersion(const char* text);
    void ReadCount(const char* text);
    bool ReadSurface();
    bool ReadVertex();
    bool ReadMuscleFrame();
    bool ReadDelta();
    bool ReadBone();
    bool ReadBlendPoint();
    bool ReadPolygon();
    bool ReadBox(bool collisionOnly);

    CoreModel* m_pModel;
    const char* m_szFileName;
    const char* m_szFolder;
    unsigned int m_iFatalCount = Quelta::Error.GetFatalErrorCount();
    ModelCreateInfo_t m_Info;
    bool m_bAllocated = false;
    int m_iVersion = K3O_VERSION_MIN;
    bool m_bVersionRead = false;
    int m_iSurfaces = 0;
    int m_SurfaceIndex[SURFACE_TABLE_SIZE] = {};
    MuscleAnim* m_pMuscleAnim = nullptr;
    MuscleFrame* m_pMuscleFrame = nullptr;

public:
    std::vector<std::string> m_KmoFiles;
};

bool K3OLoad::Fail(const char* format, const char* what)
{
    if (what)
        Quelta::Error.FatalError(format, m_szFileName, what);
    else
        Quelta::Error.FatalError(format, m_szFileName);
    return false;
}

bool K3OLoad::Field(const char* what)
{
    if (AtEnd() && g_Reader.bLineEnded && g_Reader.bEOF)
        return Fail("Model %s ends inside a %s record.", what);
    ReadField();
    if (g_Reader.bOverlong)
        return Fail("Model %s has a field of more than 255 characters in a %s record.", what);
    return true;
}

bool K3OLoad::Int(int& value, const char* what)
{
    if (!Field(what))
        return false;
    value = ParseInt(g_Reader.szField);
    return true;
}

bool K3OLoad::Float(float& value, const char* what)
{
    if (!Field(what))
        return false;
    value = ParseFloat(g_Reader.szField);
    return true;
}

bool K3OLoad::Skip(int fields, const char* what)
{
    for (int i = 0; i < fields; ++i)
        if (!Field(what))
            return false;
    return true;
}

bool K3OLoad::NeedArrays(const char* what)
{
    if (m_bAllocated)
        return true;
    return Fail("Model %s has a %s record before its first SRF line.", what);
}

void K3OLoad::AllocateArrays()
{
    if (m_bAllocated)
        return;
    m_bAllocated = true;
    // No more surfaces than SRF lines can be read, no more bones than the bone table takes.
    if (m_Info.iSurfaceCount > K3O_MAX_SURFACES)
        m_Info.iSurfaceCount = K3O_MAX_SURFACES;
    if (m_Info.iBoneCount > MODEL_MAX_BONES + 1)
        m_Info.iBoneCount = MODEL_MAX_BONES + 1;
    AllocateModelArrays(m_Info, m_pModel);
}

bool K3OLoad::ReadVersion(const char* text)
{
    const char* equals = std::strchr(text, '=');
    const char* point = equals ? std::strchr(equals, '.') : nullptr;
    const char* bracket = point ? std::strchr(point, ']') : nullptr;
    if (!equals || !point || !bracket)
    {
        Quelta::Error.FatalError("Invalid Version number Information in K3O file. Must be [VNUM=X.XX].");
        return false;
    }
    const std::string major(equals + 1, point), minor(point + 1, bracket);
    int minorValue = ParseInt(minor.c_str());
    if (minor.size() == 1)
        minorValue *= 100;
    else if (minor.size() == 2)
        minorValue *= 10;
    const int64_t version = int64_t(ParseInt(major.c_str())) * 1000 + minorValue;
    if (version < K3O_VERSION_MIN)
        return Fail("Incompatible K3O file %s. Must be version 1.2 or higher.");
    if (version > K3O_VERSION_MAX)
        return Fail(
            "Incompatible K3O file %s. This engine version does only support K3O files up to version 1.43.");
    m_iVersion = int(version);
    m_bVersionRead = true;
    m_pModel->SetVersion143(m_iVersion == K3O_VERSION_COUNTS);
    return true;
}

void K3OLoad::ReadCount(const char* text)
{
    if (m_iVersion < K3O_VERSION_COUNTS)
        return;
    struct CountKey_t
    {
        const char* szKey;
        int32_t ModelCreateInfo_t::*pField;
    };
    static const CountKey_t kKeys[] = {{"SURFACES", &ModelCreateInfo_t::iSurfaceCount},
                                       {"BLENDVERTS", &ModelCreateInfo_t::iBlendedVertexCount},
                                       {"VERTICES", &ModelCreateInfo_t::iVertexCount},
                                       {"POLYGONS", &ModelCreateInfo_t::iPolygonCount},
                                       {"BONES", &ModelCreateInfo_t::iBoneCount},
                                       {"MUSCLEFRAMES", &ModelCreateInfo_t::iMuscleFrameCount},
                                       {"MUSCLEANIMS", &ModelCreateInfo_t::iMuscleAnimCount}};
    const char* equals = std::strchr(text, '=');
    if (!equals)
        return;
    const char* key = text + 4;
    for (const CountKey_t& entry : kKeys)
        if (strncasecmp(key, entry.szKey, std::strlen(entry.szKey)) == 0)
        {
            int value = -1;
            if (std::sscanf(equals + 1, "%d", &value) == 1)
                m_Info.*entry.pField = value;
            return;
        }
}

bool K3OLoad::ReadSurface()
{
    AllocateArrays();
    if (Failed())
        return false;
    if (m_iSurfaces >= K3O_MAX_SURFACES)
        return Fail("Model %s has more than 2047 surfaces.");
    char name[K3O_MAX_FIELD_LENGTH + 1], env[K3O_MAX_FIELD_LENGTH + 1], base[K3O_MAX_FIELD_LENGTH + 1],
        bump[K3O_MAX_FIELD_LENGTH + 1], user[K3O_MAX_FIELD_LENGTH + 1];
    int field2 = 0, specularity = 0, typeWord = 0, translucency = 0, sortKey = 0, byteValue = 0;
    float bumpScale = 0.0f;
    int ambient[3] = {};
    const char* what = "SRF";
    if (!Field(what))
        return false;
    std::strcpy(name, g_Reader.szField);
    if (!Int(field2, what) || !Int(specularity, what) || !Field(what))
        return false;
    std::strcpy(env, g_Reader.szField);
    if (!Field(what))
        return false;
    std::strcpy(base, g_Reader.szField);
    if (!Int(typeWord, what) || !Int(translucency, what) || !Field(what))
        return false;
    std::strcpy(bump, g_Reader.szField);
    if (!Field(what))
        return false;
    const bool useBump = m_iVersion >= K3O_VERSION_BUMP_AND_EFFECTS && !IsNoName(bump);
    if (useBump)
        bumpScale = ParseFloat(g_Reader.szField);
    if (!Field(what))
        return false;
    std::strcpy(user, g_Reader.szField);
    if (!Int(sortKey, what) || !Int(byteValue, what) || !Skip(1, what) || !Int(ambient[0], what) ||
        !Int(ambient[1], what) || !Int(ambient[2], what))
        return false;
    if (m_iVersion < K3O_VERSION_SORT_KEY)
        sortKey = 0;

    // The effect strings, from 1.31.
    static char effects[K3O_MAX_EFFECTS][K3O_MAX_FIELD_LENGTH + 1];
    const char* effectList[K3O_MAX_EFFECTS];
    int effectCount = 0;
    if (m_iVersion >= K3O_VERSION_BUMP_AND_EFFECTS)
    {
        if (!Int(effectCount, what))
            return false;
        if (effectCount < 0)
            effectCount = 0;
        if (effectCount > K3O_MAX_EFFECTS)
            return Fail("Model %s has a surface with more than 32 effect strings.");
        for (int i = 0; i < effectCount; ++i)
        {
            if (!Field(what))
                return false;
            std::strcpy(effects[i], g_Reader.szField);
            effectList[i] = effects[i];
        }
    }

    const int primitiveType = typeWord & 0xFF;
    const int lightingMode = typeWord >> 8;
    uint8_t colour[3] = {0, 0, 0};
    const bool colourSurface = primitiveType == 1 || primitiveType == 2 || primitiveType == 128;
    if (colourSurface)
    {
        const int value = ParseInt(base);
        colour[0] = uint8_t((value & 31) * 8);
        colour[1] = uint8_t(((value >> 5) & 31) * 8);
        colour[2] = uint8_t(((value >> 10) & 31) * 8);
    }
    const uint8_t ambientBytes[3] = {uint8_t(ambient[0]), uint8_t(ambient[1]), uint8_t(ambient[2])};
    const bool useUser = m_iVersion >= K3O_VERSION_COUNTS && *user && std::strcmp(user, "0") != 0;
    const int index =
        AddModelSurface(m_pModel, name, m_szFolder, field2, specularity, IsNoName(env) ? nullptr : env,
                        colourSurface ? nullptr : base, useBump ? bump : nullptr, bumpScale, colour,
                        primitiveType, lightingMode, translucency, 0, 0, useUser ? user : nullptr, -1,
                        sortKey, byteValue, ambientBytes, effectCount, effectList);
    if (index < 0 || Failed())
        return false;
    m_SurfaceIndex[++m_iSurfaces] = index;
    ReportModelLoadProgress(LMC_SURFACES, float(m_iSurfaces) / float(m_Info.iSurfaceCount));
    return true;
}

bool K3OLoad::ReadVertex()
{
    int v[12];
    for (int& value : v)
        if (!Int(value, "D"))
            return false;
    if (!NeedArrays("D"))
        return false;
    const float position[3] = {float(v[0]) * 0.01f, float(v[1]) * 0.01f, float(v[2]) * 0.01f};
    const float normal[3] = {float(v[3]) * (1.0f / 256.0f), float(v[4]) * (1.0f / 256.0f),
                             float(v[5]) * (1.0f / 256.0f)};
    const float uv[2] = {float(v[6]) * (1.0f / 1024.0f), float(v[7]) * (1.0f / 1024.0f)};
    if (AddModelVertex(m_pModel, position, normal, uv, uv, v[9], v[10], v[11]) == 0 || Failed())
        return false;
    ++m_iVertices;
    if (m_iVertices % 500 == 0)
        ReportModelLoadProgress(LMC_VERTICES, float(m_iVertices) / float(m_Info.iVertexCount));
    return true;
}

bool K3OLoad::ReadMuscleFrame()
{
    char name[K3O_MAX_FIELD_LENGTH + 1];
    int duration = 0;
    if (!Field("M"))
        return false;
    std::strcpy(name, g_Reader.szField);
    if (!Int(duration, "M") || !NeedArrays("M"))
        return false;
    if (duration < 0)
        return Fail("Model %s has the muscle frame %s of negative duration.", name);
    ++m_iMuscleFrames;
    if (m_pMuscleFrame)
        FinishTempMuscleFrame(m_pMuscleFrame);
    m_pMuscleFrame = nullptr;
    ClearTempVertexDeltas();
    if (!m_pMuscleAnim || !IsMuscleFrameOfAnim(m_pMuscleAnim->GetName(), name))
    {
        // The first frame of an animation ends in 0; its name without the 0 is the animation's.
        const size_t length = std::strlen(name);
        if (length < 2 || name[length - 1] != '0')
            return Fail("Model %s: the muscle frame %s starts an animation, but its name does not end in 0.",
                        name);
        FinishMuscleAnimation();
        ClearTempMuscleFrames();
        char animName[K3O_MAX_FIELD_LENGTH + 1];
        GetMuscleAnimNameOfFrame(name, animName, int(sizeof(animName)));
        m_pMuscleAnim = K_NEW MuscleAnim;
        if (!m_pMuscleAnim)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "muscle animation", int(sizeof(MuscleAnim)));
            return false;
        }
        m_pMuscleAnim->SetName(animName);
        m_pModel->m_MuscleAnims.Add(m_pMuscleAnim);
    }
    m_pMuscleFrame = NewTempMuscleFrame(duration);
    if (!m_pMuscleFrame)
    {
        Quelta::Error.FatalError("Too many muscle frames defined in Model '%s'.", m_szFileName);
        return false;
    }
    return !Failed();
}

void K3OLoad::FinishMuscleAnimation()
{
    if (m_pMuscleFrame)
        FinishTempMuscleFrame(m_pMuscleFrame);
    m_pMuscleFrame = nullptr;
    if (m_pMuscleAnim)
        FinishTempMuscleAnim(m_pMuscleAnim);
    m_pMuscleAnim = nullptr;
}

bool K3OLoad::ReadDelta()
{
    int v[7] = {};
    const int fields = m_iVersion >= K3O_VERSION_NORMAL_DELTAS ? 7 : 4;
    for (int i = 0; i < fields; ++i)
        if (!Int(v[i], "A"))
            return false;
    if (!NeedArrays("A"))
        return false;
    const float delta[3] = {float(v[1]) * 0.01f, float(v[2]) * 0.01f, float(v[3]) * 0.01f};
    const float normal[3] = {float(v[4]) * (1.0f / 256.0f), float(v[5]) * (1.0f / 256.0f),
                             float(v[6]) * (1.0f / 256.0f)};
    AddVertexDelta(m_pModel, v[0], delta, fields == 7 ? normal : nullptr);
    return !Failed();
}

bool K3OLoad::ReadBone()
{
    const char* what = "K";
    char name[K3O_MAX_FIELD_LENGTH + 1];
    if (!Field(what))
        return false;
    std::strcpy(name, g_Reader.szField);
    int links[3], box[6], matrix[16], flags = 0, count = 0;
    for (int& value : links)
        if (!Int(value, what))
            return false;
    for (int& value : box)
        if (!Int(value, what))
            return false;
    for (int& value : matrix)
        if (!Int(value, what))
            return false;
    if (!Int(flags, what) || !Skip(7, what) || !Int(count, what))
        return false;
    if (count < 0)
        return Fail("Model %s has a bone with a negative number of vertices.");
    // The pairs are gathered as they are read: a count the file cannot hold allocates nothing.
    for (int i = 0; i < count; ++i)
    {
        int vertex = 0, weight = 0;
        if (!Int(vertex, what) || !Int(weight, what) || !GrowBoneArrays(i + 1))
            return false;
        g_Reader.pBoneVertices[i] = vertex;
        g_Reader.pBoneWeights[i] = float(weight) * (1.0f / 1024.0f);
    }
    if (!NeedArrays(what))
        return false;
    int32_t box32[6];
    float matrixF[16];
    for (int i = 0; i < 6; ++i)
        box32[i] = box[i];
    for (int i = 0; i < 16; ++i)
        matrixF[i] = float(matrix[i]) * (1.0f / 16384.0f);
    if (AddBone(m_pModel, name, links[0], links[1], links[2], box32, matrixF, count, g_Reader.pBoneVertices,
                g_Reader.pBoneWeights, flags) == 0 ||
        Failed())
        return false;
    ++m_iBones;
    return true;
}

bool K3OLoad::ReadBlendPoint()
{
    int v[8];
    for (int& value : v)
        if (!Int(value, "BP"))
            return false;
    if (!NeedArrays("BP"))
        return false;
    const float position[3] = {float(v[0]) * 0.01f, float(v[1]) * 0.01f, float(v[2]) * 0.01f};
    return AddBlendPoint(m_pModel, v[6], v[7], position) && !Failed();
}

bool K3OLoad::ReadPolygon()
{
    const char* what = "P";
    int count = 0;
    if (!Int(count, what))
        return false;
    if (count > 3)
        return Fail("Model %s has a polygon that has more than three vertices!");
    int vertices[3] = {};
    for (int i = 0; i < count; ++i)
        if (!Int(vertices[i], what))
            return false;
    int surface = 0, unused = 0;
    if (!Int(unused, what) || !Int(unused, what) || !Skip(2, what) || !Int(surface, what) || !Skip(1, what) ||
        !Int(unused, what) || !Skip(8, what) || !NeedArrays(what))
        return false;
    if (surface < 1 || surface > m_iSurfaces)
    {
        Quelta::Error.FatalError("Model polygon in '%s' references illegal surface!", m_szFileName);
        return false;
    }
    if (AddModelPolygon(m_pModel, count, vertices, m_SurfaceIndex[surface], nullptr, 32767) < 0 || Failed())
        return false;
    ++m_iPolygons;
    if (m_iPolygons % 200 == 0 && m_Info.iPolygonCount != 0)
        ReportModelLoadProgress(LMC_PRIMITIVES, float(m_iPolygons) / float(m_Info.iPolygonCount));
    return true;
}

bool K3OLoad::ReadBox(bool collisionOnly)
{
    float v[6];
    for (float& value : v)
        if (!Float(value, collisionOnly ? "CBOX" : "BOX"))
            return false;
    const QelBoundingBox_cl box(v[0], v[1], v[2], v[3], v[4], v[5]);
    if (!collisionOnly)
        m_pModel->SetBoundingBox(box);
    m_pModel->SetCollisionBox(box);
    return true;
}

bool K3OLoad::ReadRecords()
{
    while (!AtEnd())
    {
        ReadField();
        if (g_Reader.bOverlong)
            return Fail("Model %s has a field of more than 255 characters.");
        const char* key = g_Reader.szField;
        if (g_Reader.bFieldStartedLine && (std::strncmp(key, "//", 2) == 0 || g_Reader.cFirstOfLine == '<'))
        {
            SkipLine();
            continue;
        }
        bool ok = true;
        if (std::strncmp(key, "[VNUM", 5) == 0)
        {
            Quelta::Error.SystemMessage("%s", key);
            ok = ReadVersion(key);
        }
        else if (strncasecmp(key, "[NUM", 4) == 0)
            ReadCount(key);
        else if (kstricmp(key, "[SPRITE]") == 0)
        {
            Quelta::Error.FatalError("Sprites are not supported any more in this version of Quelta. Please "
                                     "use Mesh Buffers instead.");
            ok = false;
        }
        else if (kstricmp(key, "[LEVEL_OF_DETAIL]") == 0)
            m_pModel->SetLevelOfDetail();
        else if (kstricmp(key, "[MUSCLE_USE_NORMALS]") == 0)
            m_pModel->SetAnimateNormals();
        else if (kstricmp(key, "[BONE_LOD]") == 0)
            m_pModel->SetBoneLOD();
        else if (kstricmp(key, "[MUSCLE]") == 0 || kstricmp(key, "[SKELETAL]") == 0 ||
                 kstricmp(key, "[BLENDED]") == 0)
        {
        }
        else if (kstricmp(key, "N") == 0)
        {
            int sphere[4];
            for (int& value : sphere)
                if (!(ok = Int(value, "N")))
                    break;
            if (ok)
                m_pModel->SetSphereRadius(float(sphere[3]));
        }
        else if (kstricmp(key, "BOX") == 0)
            ok = ReadBox(false);
        else if (kstricmp(key, "CBOX") == 0)
            ok = ReadBox(true);
        else if (kstricmp(key, "D") == 0)
            ok = ReadVertex();
        else if (kstricmp(key, "SRF") == 0)
            ok = ReadSurface();
        else if (kstricmp(key, "ST") == 0)
            ok = Skip(1, "ST");
        else if (kstricmp(key, "M") == 0)
            ok = ReadMuscleFrame();
        else if (kstricmp(key, "A") == 0)
            ok = ReadDelta();
        else if (kstricmp(key, "K") == 0)
            ok = ReadBone();
        else if (kstricmp(key, "BP") == 0)
            ok = ReadBlendPoint();
        else if (kstricmp(key, "P") == 0)
            ok = ReadPolygon();
        else if (kstricmp(key, "FXLIB") == 0)
        {
            if ((ok = Field("FXLIB")))
                Quelta::Shaders.LoadShaderFXLibFile2(g_Reader.szField, m_szFolder, 0);
        }
        else if (kstricmp(key, "KMO") == 0)
        {
            if ((ok = Field("KMO")))
            {
                char combined[KESTO_MAX_PATH];
                if (!VFileHelper::CombineDirAndFile(combined, m_szFolder, g_Reader.szField))
                    ok = Fail("Model %s names a skeletal animation file whose path is too long: %s",
                              g_Reader.szField);
                else
                    m_KmoFiles.emplace_back(combined);
            }
        }
        if (!ok || Failed())
            return false;
    }
    AllocateArrays();
    return !Failed();
}

bool K3OLoad::Finish()
{
    if (!m_bVersionRead)
        return Fail("Model %s does not contain version number information.");
    // The build keeps the surfaces that were added and needs at least one.
    if (m_iSurfaces == 0)
        return Fail("Model %s has no surface (SRF) lines.");
    // The skeletal animation set and the shader assignment take the model's name with their own
    // extensions.
    char baseName[KESTO_MAX_PATH];
    std::snprintf(baseName, sizeof(baseName), "%s", m_szFileName);
    if (char* dot = std::strrchr(baseName, '.'); dot && !std::strpbrk(dot, "\\/"))
        *dot = '\0';
    if (m_iBones > 0)
    {
        if (m_KmoFiles.empty())
            LinkModelSkeletalAnimations(baseName, m_pModel);
        else
            for (const std::string& file : m_KmoFiles)
                LinkModelSkeletalAnimations(file.c_str(), m_pModel);
        if (Failed())
            return false;
    }
    CheckBlendPoints(m_pModel);
    ReportModelLoadProgress(LMC_BLENDPOINTS, 0.0f);
    if (Failed())
        return false;
    BuildModelArrays(m_pModel, HasUnsetModelCount(m_Info));
    ReportModelLoadProgress(LMC_FINISHING, 0.0f);
    if (Failed())
        return false;
    FixBlendWeights(m_pModel);
    g_ShaderFXManager.LoadModelShaderAssignment(baseName, m_pModel, m_szFolder);
    ReportModelLoadProgress(LMC_SHADERS, 0.0f);
    return !Failed();
}

// Closes the file and frees the read buffer.
void CloseModelFile()
{
    if (g_Reader.pStream)
        g_Reader.pStream->Close();
    g_Reader.pStream = nullptr;
    KestoDealloc_dbg(g_Reader.pBuffer);
    g_Reader.pBuffer = nullptr;
    KestoDealloc_dbg(g_Reader.pBoneVertices);
    KestoDealloc_dbg(g_Reader.pBoneWeights);
    g_Reader.pBoneVertices = nullptr;
    g_Reader.pBoneWeights = nullptr;
    g_Reader.iBoneCapacity = 0;
}

} // namespace

void ReportModelLoadProgress(int stage, float fraction)
{
    VASSERT_TEXT(stage >= 0 && stage <= LMC_SHADERS, "iStatus<=LMC_SHADERS");
    if (stage < 0 || stage > LMC_SHADERS)
        return;
    if (!(fraction >= 0.0f))
        fraction = 0.0f;
    else if (fraction > 1.0f)
        fraction = 1.0f;
    const StageRange_t& range = kStages[stage];
    ReportLoadingStatus(LOAD_STATUS_PROGRESS, (1.0f - fraction) * range.fFrom + fraction * range.fTo,
                        range.szText);
}

bool LoadModelFile(CoreModel* model)
{
    const char* name = model ? model->GetFileName() : nullptr;
    VASSERT_TEXT(name && *name, "GetFilename()");
    if (!name || !*name)
        return false;
    char fileName[KESTO_MAX_PATH];
    if (!VFileHelper::AddExtension(fileName, name, "k3o"))
        std::snprintf(fileName, sizeof(fileName), "%s", name);

    // One model file at a time: a second open fails like a missing file.
    IVFileInStream* stream = g_Reader.pStream ? nullptr : Quelta::File.Open(fileName);
    if (!stream)
    {
        if (MissingModelIsFatal)
            Quelta::Error.FatalError(QEL_ERROR_FILENOTFOUND, "Model", fileName);
        else
            Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_MODEL_NOT_FOUND, fileName);
        return false;
    }
    g_Reader = K3OReader_t{};
    g_Reader.pStream = stream;
    g_Reader.pBuffer = static_cast<char*>(KestoAlloc_dbg(READ_BUFFER_SIZE, __FILE__, __LINE__));
    if (!g_Reader.pBuffer)
    {
        CloseModelFile();
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "model file buffer", READ_BUFFER_SIZE);
        return false;
    }
    if (model->m_pAPIModel)
        model->m_pAPIModel->SetTimeStamp(stream);
    Quelta::Error.SystemMessage("Loading Model %s", fileName);
    ReportLoadingStatus(LOAD_STATUS_STARTED, 0.0f, fileName);

    char folder[KESTO_MAX_PATH];
    VFileHelper::GetFileDir(fileName, folder);
    const size_t folderLength = std::strlen(folder);
    if (folderLength > 0 && folder[folderLength - 1] != '\\' && folder[folderLength - 1] != '/' &&
        folderLength + 1 < sizeof(folder))
    {
        folder[folderLength] = '\\';
        folder[folderLength + 1] = '\0';
    }
    SetShaderTexturePath(folder);
    model->SetCustomMuscleAnim(false);

    K3OLoad load(model, fileName, folder);
    bool loaded = load.ReadRecords();
    CloseModelFile();
    if (loaded)
        Quelta::Error.SystemMessage("Model contains %i vertices, %i polygons, %i bones, %i muscleanimframes",
                                    load.m_iVertices, load.m_iPolygons, load.m_iBones, load.m_iMuscleFrames);
    load.FinishMuscleAnimation();
    FreeTempMuscleBuffers();
    if (loaded)
        loaded = load.Finish();
    SetShaderTexturePath(nullptr);
    if (!loaded)
        return false;
    ReportLoadingStatus(LOAD_STATUS_FINISHED, 100.0f, fileName);
    QelModelLoadedDataObject_cl data(&Quelta::Callbacks.OnModelLoaded, model->m_pAPIModel);
    Quelta::Callbacks.OnModelLoaded.TriggerCallbacks(&data);
    return true;
}
