// Serves the render passes and the stencil shadows: the heightfield vertex attributes a pass asks for
// (texture and lightmap coordinates, normals, tangents), the fast-geometry mirror of the vertices, and
// the shadow adjacency of the render triangles inside a heightfield and across its borders.
#include <renderer/qelcoreheightfieldrender.hpp>

#include <renderer/qelcorefastgeom.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vtextureobject.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
HeightfieldRecord& Record(int heightfield)
{
    return Heightfields[heightfield];
}

// The mirror's vertices while it is locked, or null.
WorldVertex_t* LockMirror(HeightfieldRecord& record)
{
    // A heightfield may have no fast-geometry block, so the null result is a normal case. Callers
    // test it before each write to the mirror.
    if (!record.vertexBuffer)
        return nullptr;
    return static_cast<WorldVertex_t*>(LockGeometryMemory(nullptr, record.vertexBuffer, GEOMMEM_FAST_BLOCK));
}

// Accepts the null that LockMirror gives for a heightfield without a mirror, so callers can end
// every lock with this call without testing first.
void UnlockMirror(HeightfieldRecord& record, WorldVertex_t* mirror)
{
    if (record.vertexBuffer && mirror)
        UnlockGeometryMemory(nullptr, record.vertexBuffer, GEOMMEM_FAST_BLOCK, 0);
}

// Writes corner k of the heightfield's primitive. The result is the origin when the vertex tables
// or the primitive number do not fit, or when the primitive has fewer than four corners. k itself
// is not checked and must be 0 to 3.
void CornerPosition(const HeightfieldRecord& record, int k, float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
    if (!PrimFirstVertexRef || record.primitive < 1 || record.primitive > NumOfWorldPolys)
        return;
    // The reference list of a primitive starts with its corner count, and the vertex numbers
    // follow. Corner k therefore sits at ref + 1 + k.
    const uint32_t ref = PrimFirstVertexRef[record.primitive];
    if (VertexRefs[ref] < 4)
        return;
    const VVertex3f& p = VertexPos[VertexRefs[ref + 1 + uint32_t(k)]];
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
}

// A texel coordinate in 0..size - 1 by the heightmap's address mode.
int AddressTexel(int c, int size, bool clamped)
{
    // Clamping sends an outside coordinate to the nearest edge: with size 64, -3 becomes 0 and 70
    // becomes 63.
    if (clamped)
        return c < 0 ? 0 : (c >= size ? size - 1 : c);
    // For a power of two the mask wraps negative numbers as well: with size 64, -1 gives 63 and 65
    // gives 1.
    if (size > 0 && (size & (size - 1)) == 0)
        return c & (size - 1);
    // The remainder in C++ takes the sign of c, so a negative one is lifted by size: -1 % 48 is
    // -1, which becomes 47. The size must not be 0 here.
    const int r = c % size;
    return r < 0 ? r + size : r;
}

// The normal maps of the heightmaps, kept with a reference on their texture until the world goes.
struct NormalMap_t
{
    VTextureObject* texture;
    // Three bytes per texel, row after row, in the texture's own width and height. It stays null
    // until ComputeHeightfieldNormals allocates it.
    uint8_t* map;
    // The cache frame of the last build. ComputeHeightfieldNormals rebuilds the map when this
    // differs from the current frame.
    uint16_t stamp;
};
// A growing array keyed by texture pointer. A pointer to an entry holds until AddNormalMap grows
// the array or FreeHeightmapNormalMaps drops it.
NormalMap_t* g_pNormalMaps = nullptr;
int g_iNormalMapCount = 0, g_iNormalMapCapacity = 0;

// Linear search by pointer identity. Null means that no heightfield has yet asked for normals from
// this texture through the map.
NormalMap_t* FindNormalMap(const VTextureObject* texture)
{
    for (int i = 0; i < g_iNormalMapCount; ++i)
        if (g_pNormalMaps[i].texture == texture)
            return &g_pNormalMaps[i];
    return nullptr;
}

// Appends an entry without looking for an existing one, so the caller runs FindNormalMap first; a
// second entry for the same texture would stay hidden behind the first.
NormalMap_t* AddNormalMap(VTextureObject* texture)
{
    if (g_iNormalMapCount == g_iNormalMapCapacity)
    {
        // The capacity doubles from 8 to 16, 32 and so on, which keeps the copying rare.
        const int capacity = g_iNormalMapCapacity ? g_iNormalMapCapacity * 2 : 8;
        auto* grown = static_cast<NormalMap_t*>(
            KestoAlloc_dbg(sizeof(NormalMap_t) * size_t(capacity), __FILE__, __LINE__));
        // On failure the old array and its counters are untouched, so the entries made before stay
        // usable.
        if (!grown)
            return nullptr;
        if (g_pNormalMaps)
            std::memcpy(grown, g_pNormalMaps, sizeof(NormalMap_t) * size_t(g_iNormalMapCount));
        KestoDealloc_dbg(g_pNormalMaps);
        g_pNormalMaps = grown;
        g_iNormalMapCapacity = capacity;
    }
    // The reference keeps the texture alive while its address serves as the key. Without it, a new
    // texture at the same address could be given the old map.
    texture->AddRef();
    NormalMap_t& entry = g_pNormalMaps[g_iNormalMapCount++];
    entry.texture = texture;
    entry.map = nullptr;
    // Two frames back differs from the current cache frame, so the first use of the entry fills
    // the map.
    entry.stamp = uint16_t(g_FrameState.m_iCacheFrame - 2);
    return &entry;
}

// Maps -1..1 to 1..255 with 0 at 128. A component of 0.5 gives 191.5, which rounds to 192. The
// input must lie in -1..1, or the result leaves the byte.
uint8_t EncodeNormalComponent(float c)
{
    return uint8_t(std::lround(128.0f + 127.0f * c));
}

// The corner numbers of a triangle at a render vertex, -1 when it is not one of them.
int CornerAt(const uint16_t* indices, uint32_t triangle, uint32_t point)
{
    for (int k = 0; k < 3; ++k)
        if (indices[3 * triangle + uint32_t(k)] == point)
            return k;
    return -1;
}

// The grid coordinates lie in pairs, x then y, so axis 0 reads the first float of the vertex and
// axis 1 the second.
int32_t RoundedCoordinate(const HeightfieldRecord& record, uint32_t vertex, int axis)
{
    return int32_t(std::lround(record.gridCoords[2 * vertex + uint32_t(axis)]));
}

// One side's border triangles: those with at least two corners on the line axis = value, with the
// count in entry 0; false when the side holds more than the list takes.
bool BuildBorderList(const HeightfieldRecord& record, int axis, int32_t value, uint32_t* list)
{
    // The list needs one entry more than HEIGHTFIELD_MAX_BORDER_TRIANGLES, since entry 0 holds the
    // count. When the function returns false the list is cut off and should not be used for
    // linking.
    list[0] = 0;
    const uint32_t triangles = record.indexCount / 3;
    for (uint32_t t = 0; t < triangles; ++t)
    {
        int on = 0;
        for (int k = 0; k < 3; ++k)
            on += RoundedCoordinate(record, record.triangleIndices[3 * t + uint32_t(k)], axis) == value;
        // A triangle with a single corner on the line touches the border in a point and has no
        // edge to share there.
        if (on < 2)
            continue;
        if (list[0] == HEIGHTFIELD_MAX_BORDER_TRIANGLES)
            return false;
        list[++list[0]] = t;
    }
    return true;
}

// The smallest rounded coordinate of the triangle's corners along the axis.
int32_t BorderKey(const HeightfieldRecord& record, uint32_t triangle, int axis)
{
    int32_t key = INT32_MAX;
    for (int k = 0; k < 3; ++k)
        key = std::min(key,
                       RoundedCoordinate(record, record.triangleIndices[3 * triangle + uint32_t(k)], axis));
    return key;
}

// Descending by the key along the axis (the other axis than the border line's).
void SortBorderTriangles(const HeightfieldRecord& record, uint32_t* list, int keyAxis)
{
    // Entry 0 is the count and stays out of the sort. Both sides of a border are sorted by the
    // same rule, so equal positions in the two lists are candidates for a link: keys 0, 8, 4
    // become 8, 4, 0.
    std::sort(list + 1, list + 1 + list[0],
              [&](uint32_t a, uint32_t b)
              { return BorderKey(record, a, keyAxis) > BorderKey(record, b, keyAxis); });
}

// The edge of the triangle on the line axis = value: corners 0 and 1 give edge 0, 1 and 2 edge 1,
// 0 and 2 edge 2 (and any other case edge 2).
int FindBorderEdge(const HeightfieldRecord& record, uint32_t triangle, int axis, float value)
{
    // This compare is exact while BuildBorderList rounds. They agree because the grid coordinates
    // are written from whole numbers (WriteGridVertex).
    bool on[3];
    for (int k = 0; k < 3; ++k)
        on[k] = record.gridCoords[2 * record.triangleIndices[3 * triangle + uint32_t(k)] + uint32_t(axis)] ==
                value;
    if (on[0] && on[1])
        return 0;
    if (on[1] && on[2])
        return 1;
    return 2;
}

// Compares the lowest and highest rounded coordinate over all three corners, not just the two on
// the border. Spans 0..4 and 0..4 match; 0..4 and 0..2 do not, as when the two sides were split
// differently.
bool HaveSameBorderSpan(const HeightfieldRecord& a, uint32_t ta, const HeightfieldRecord& b, uint32_t tb,
                        int axis)
{
    int32_t loA = INT32_MAX, hiA = INT32_MIN, loB = INT32_MAX, hiB = INT32_MIN;
    for (int k = 0; k < 3; ++k)
    {
        const int32_t ca = RoundedCoordinate(a, a.triangleIndices[3 * ta + uint32_t(k)], axis);
        const int32_t cb = RoundedCoordinate(b, b.triangleIndices[3 * tb + uint32_t(k)], axis);
        loA = std::min(loA, ca), hiA = std::max(hiA, ca);
        loB = std::min(loB, cb), hiB = std::max(hiB, cb);
    }
    return loA == loB && hiA == hiB;
}

QelOncePerWorld_t g_BorderListWarning;
} // namespace

// ---------------------------------------------------------------------------------------------
// Vertex attributes

void ComputeHeightfieldTextureCoords(int heightfield)
{
    // Gets the base coordinates by blending the four corner values over the grid rectangle, and
    // the lightmap coordinates by a scale and offset. It runs once per render data:
    // FreeHeightfieldRenderCache clears the flag again.
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    if (record.texCoordsDone || !record.vertexBlock || !record.gridCoords)
        return;
    record.texCoordsDone = 1;
    ProfilingScope scope(kProfileHeightfieldTexCoords);
    auto* vertices = static_cast<WorldVertex_t*>(LockGeometryMemory(record.vertexBlock, nullptr, 0));
    const float x0 = float(record.gridRect[0]), y0 = float(record.gridRect[1]);
    const float dx = float(record.gridRect[2] - record.gridRect[0]),
                dy = float(record.gridRect[3] - record.gridRect[1]);
    const float* uv = record.baseTexCoords;
    for (uint32_t i = 0; i < record.vertexCount; ++i)
    {
        const float gx = record.gridCoords[2 * i], gy = record.gridCoords[2 * i + 1];
        // A rectangle without extent along an axis takes 0 there, which avoids a division by zero.
        const float s = dx > 0.0f ? (gx - x0) / dx : 0.0f, t = dy > 0.0f ? (gy - y0) / dy : 0.0f;
        // The weights follow the corner order (0,0), (0,1), (1,1), (1,0) in (s, t) and add up to
        // 1. For s = 0.25 and t = 0.5 they are 0.375, 0.375, 0.125 and 0.125.
        const float w[4] = {(1.0f - s) * (1.0f - t), (1.0f - s) * t, s * t, s * (1.0f - t)};
        WorldVertex_t& v = vertices[i];
        // baseTexCoords holds the four u values first and the four v values after them, not pairs.
        v.u = w[0] * uv[0] + w[1] * uv[1] + w[2] * uv[2] + w[3] * uv[3];
        v.v = w[0] * uv[4] + w[1] * uv[5] + w[2] * uv[6] + w[3] * uv[7];
        if (record.lightmapped)
        {
            // The lightmap scale works on grid units from the rectangle's corner, not on the 0..1
            // fractions used above. Without a lightmap, lu and lv keep the zeros from
            // WriteGridVertex.
            v.lu = (gx - x0) * record.lightmapScale[0] + record.lightmapOffset[0];
            v.lv = (gy - y0) * record.lightmapScale[1] + record.lightmapOffset[1];
        }
    }
    UnlockGeometryMemory(nullptr, nullptr, 0, 0);
    // A mirror filled before holds the vertices without their coordinates: the next draw fills it.
    if (record.vertexBuffer)
        record.vertexBuffer->bUploaded = 0;
}

// Null stands both for a texture without an entry and for an entry whose map was not allocated.
// The array belongs to the entry, so the caller must not free it.
const uint8_t* GetHeightmapNormalMap(const VTextureObject* texture)
{
    const NormalMap_t* entry = FindNormalMap(texture);
    return entry ? entry->map : nullptr;
}

// Gives back the map memory and the texture reference that AddNormalMap took. With count and
// capacity at 0, the next AddNormalMap starts a new array.
void FreeHeightmapNormalMaps()
{
    for (int i = 0; i < g_iNormalMapCount; ++i)
    {
        KestoDealloc_dbg(g_pNormalMaps[i].map);
        g_pNormalMaps[i].texture->Release();
    }
    KestoDealloc_dbg(g_pNormalMaps);
    g_pNormalMaps = nullptr;
    g_iNormalMapCount = g_iNormalMapCapacity = 0;
}

void BuildHeightmapNormalMap(int heightfield, VTextureObject* texture)
{
    // The map is filled in place, so the entry and its storage must exist already;
    // ComputeHeightfieldNormals creates both before this call.
    NormalMap_t* entry = FindNormalMap(texture);
    if (!entry || !entry->map)
        return;
    const HeightfieldRecord& record = Record(heightfield);
    const int w = texture->GetTextureWidth(), h = texture->GetTextureHeight();
    float c0[3], c1[3], c3[3];
    CornerPosition(record, 0, c0);
    CornerPosition(record, 1, c1);
    CornerPosition(record, 3, c3);
    // The vectors du and dv are the flat steps for one grid unit, from corner 0 towards corner 3
    // and towards corner 1. If corner 3 lies 512 units along x and the grid is 64 wide, du is (8,
    // 0, 0).
    const float gw = float(record.gridRect[2] - record.gridRect[0]),
                gh = float(record.gridRect[3] - record.gridRect[1]);
    float du[3], dv[3];
    for (int c = 0; c < 3; ++c)
    {
        du[c] = gw > 0.0f ? (c3[c] - c0[c]) / gw : 0.0f;
        dv[c] = gh > 0.0f ? (c1[c] - c0[c]) / gh : 0.0f;
    }
    // Takes the flat point from the two step vectors and then passes it through
    // ComputeHeightfieldVertex in place, with the same array as input and output.
    auto position = [&](int column, int row, float out[3])
    {
        for (int c = 0; c < 3; ++c)
            out[c] = c0[c] + float(column) * du[c] + float(row) * dv[c];
        ComputeHeightfieldVertex(column, row, heightfield, out, out);
    };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
        {
            // The neighbours of an edge texel are taken at the edge (as the vertex normals take them):
            // positions come from the texel numbers, so a neighbour wrapped to the other edge would lie
            // a whole map away and turn the normal over. The second difference runs against the rows,
            // so the normal lies on the side of the vertex normals (ComputeHeightfieldNormal).
            float l[3], rr[3], d[3], u[3];
            position(c > 0 ? c - 1 : 0, r, l);
            position(c + 1 < w ? c + 1 : w - 1, r, rr);
            position(c, r + 1 < h ? r + 1 : h - 1, d);
            position(c, r > 0 ? r - 1 : 0, u);
            const float a[3] = {rr[0] - l[0], rr[1] - l[1], rr[2] - l[2]};
            const float b[3] = {u[0] - d[0], u[1] - d[1], u[2] - d[2]};
            // The cross product of the difference along the columns and the one against the rows.
            // Swapping the operands would flip the normal.
            const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                a[0] * b[1] - a[1] * b[0]};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Three bytes per texel: with w = 64, row 2 and column 5 start at (2 * 64 + 5) * 3 =
            // 399.
            uint8_t* out = entry->map + (size_t(r) * size_t(w) + size_t(c)) * 3;
            // Neighbours that leave no area give a zero cross product. It is stored as 128, 128,
            // 128 instead of being divided by zero.
            for (int k = 0; k < 3; ++k)
                out[k] = EncodeNormalComponent(length > 0.0f ? n[k] / length : 0.0f);
        }
}

// Fills the normals either from a shared map per heightmap texture or by a separate computation
// for each vertex. ComputeHeightfieldTangents reads the result, so this has to run first.
void ComputeHeightfieldNormals(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    if (record.normalsDone || !record.vertexBlock || !record.gridCoords)
        return;
    record.normalsDone = 1;
    ProfilingScope scope(kProfileHeightfieldNormals);
    auto* vertices = static_cast<WorldVertex_t*>(LockGeometryMemory(record.vertexBlock, nullptr, 0));
    WorldVertex_t* mirror = LockMirror(record);
    // The whole vertex block is copied, so the mirror also holds the positions and the attributes
    // that were ready before the normals.
    if (mirror)
        std::memcpy(mirror, vertices, size_t(record.vertexCount) * sizeof(WorldVertex_t));
    VTextureObject* texture = record.heightmap.Get();
    const int w = texture ? texture->GetTextureWidth() : 0, h = texture ? texture->GetTextureHeight() : 0;
    // Keeps the system vertices and the mirror the same. Both stay locked until the end of the
    // function.
    auto write = [&](uint32_t i, float nx, float ny, float nz)
    {
        vertices[i].nx = nx, vertices[i].ny = ny, vertices[i].nz = nz;
        if (mirror)
            mirror[i].nx = nx, mirror[i].ny = ny, mirror[i].nz = nz;
    };
    // The map is used for fixed-step heightfields whose heightmap has at most 4096 texels: 64 x 64
    // passes, 128 x 64 does not. Everything else takes the computation per vertex below.
    if (record.fixedStep && texture && w * h < 4097 && w > 0 && h > 0 && !record.halfResolution &&
        texture->GetTextureDataPtr())
    {
        NormalMap_t* entry = FindNormalMap(texture);
        if (!entry)
            entry = AddNormalMap(texture);
        // One build per cache frame is enough for a texture. Another heightfield with the same
        // heightmap reads the map already built in that frame.
        if (entry && entry->stamp != g_FrameState.m_iCacheFrame)
        {
            if (!entry->map)
                entry->map =
                    static_cast<uint8_t*>(KestoAlloc_dbg(size_t(w) * size_t(h) * 3, __FILE__, __LINE__));
            if (!entry->map)
                Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "texture normal map", w * h * 3);
            else
            {
                BuildHeightmapNormalMap(heightfield, texture);
                entry->stamp = g_FrameState.m_iCacheFrame;
            }
        }
        // A nonzero wrap mode on either axis makes both axes clamp.
        const bool clamped = texture->GetWrapS() != 0 || texture->GetWrapT() != 0;
        // Without a map the loop does not run, and the normals keep the values they had.
        for (uint32_t i = 0; entry && entry->map && i < record.vertexCount; ++i)
        {
            const int tx = AddressTexel(int(std::lround(record.gridCoords[2 * i])), w, clamped);
            const int ty = AddressTexel(int(std::lround(record.gridCoords[2 * i + 1])), h, clamped);
            const uint8_t* n = entry->map + (size_t(ty) * size_t(w) + size_t(tx)) * 3;
            // Decodes the bytes close to -1..1: 255 gives 255 / 256, 128 gives 1 / 256 and 1 gives
            // -253 / 256. The result is not normalized again.
            write(i, float(2 * n[0] - 255) * (1.0f / 256.0f), float(2 * n[1] - 255) * (1.0f / 256.0f),
                  float(2 * n[2] - 255) * (1.0f / 256.0f));
        }
    }
    else
        for (uint32_t i = 0; i < record.vertexCount; ++i)
        {
            QelVector_cl n;
            ComputeHeightfieldNormal(heightfield, int32_t(std::lround(record.gridCoords[2 * i])),
                                     int32_t(std::lround(record.gridCoords[2 * i + 1])), n);
            write(i, n.x, n.y, n.z);
        }
    UnlockMirror(record, mirror);
    UnlockGeometryMemory(nullptr, nullptr, 0, 0);
}

// Derives one tangent per vertex from the primitive's diagonal and the vertex normal. The normals
// must be in place before: tangentsDone blocks a second run, so normals that arrive later do not
// change the tangents.
void ComputeHeightfieldTangents(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    if (record.tangentsDone || !record.vertexBlock)
        return;
    record.tangentsDone = 1;
    auto* vertices = static_cast<WorldVertex_t*>(LockGeometryMemory(record.vertexBlock, nullptr, 0));
    LockGeometryMemory(record.triangleIndices, nullptr, GEOMMEM_INDEX);
    WorldVertex_t* mirror = LockMirror(record);
    float c0[3], c2[3];
    CornerPosition(record, 0, c0);
    CornerPosition(record, 2, c2);
    // The diagonal from corner 0 to corner 2 gives the tangents of the whole heightfield one
    // common direction.
    QelVector_cl e(c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]);
    const float inverse = FastInverseLength(e);
    e = QelVector_cl(e.x * inverse, e.y * inverse, e.z * inverse);
    for (uint32_t i = 0; i < record.vertexCount; ++i)
    {
        WorldVertex_t& v = vertices[i];
        const float en = e.x * v.nx + e.y * v.ny + e.z * v.nz;
        // Both forms make the tangent perpendicular to a unit normal. For e = (0.6, 0.8, 0) and n
        // = (0.6, 0, 0.8), en is 0.36 and z becomes -0.45, so the dot product is 0.36 - 0.36 = 0.
        QelVector_cl t;
        // The tangent lifts the diagonal into the vertex's plane along z; a normal without a z part
        // (a heightfield standing upright) has no such lift, and the diagonal is projected instead.
        if (std::fabs(v.nz) > 1.0e-3f)
            t = QelVector_cl(e.x, e.y, e.z - en / v.nz);
        else
            t = QelVector_cl(e.x - en * v.nx, e.y - en * v.ny, e.z - en * v.nz);
        // A zero tangent, from a diagonal that runs along the normal, stays zero instead of being
        // scaled by an inverse length.
        const float tl = t.IsNonZero() ? FastInverseLength(t) : 0.0f;
        v.tx = t.x * tl, v.ty = t.y * tl, v.tz = t.z * tl;
        if (mirror)
            mirror[i].tx = v.tx, mirror[i].ty = v.ty, mirror[i].tz = v.tz;
    }
    UnlockMirror(record, mirror);
    UnlockGeometryMemory(nullptr, nullptr, 0, 0);
    UnlockGeometryMemory(record.triangleIndices,
                         reinterpret_cast<void*>(uintptr_t(record.triangleIndexHandle)), GEOMMEM_INDEX,
                         int(record.indexCount * 2));
}

// Reserves the mirror but does not fill it. A mirror that exists already counts as success.
bool CreateHeightfieldVertexBuffer(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return false;
    HeightfieldRecord& record = Record(heightfield);
    if (record.vertexBuffer)
        return true;
    if (!record.vertexBlock || !record.gridCoords || !PrimType || record.primitive < 1 ||
        record.primitive > GetPrimitiveCapacity() || PrimType[record.primitive] != 141)
        return false;
    FastGeometryBlock_t* out = nullptr;
    // The owner kind and the heightfield number go with the block, so that
    // ReleaseHeightfieldMirror can find the record when the block is freed.
    FastGeometryBlock_t* block =
        AllocFastGeometryMemory(int(record.vertexCount * sizeof(WorldVertex_t)), FASTGEOM_OWNER_HEIGHTFIELD,
                                uintptr_t(heightfield), &out, 0);
    if (!block)
        return false;
    record.vertexBuffer = block;
    record.mirrorBlockHandle = reinterpret_cast<uintptr_t>(out);
    // The new block does not hold the vertices yet; the cleared flag marks it as still to be
    // filled.
    block->bUploaded = 0;
    return true;
}

void UploadHeightfieldVertexBuffer(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    const uint32_t bytes = record.vertexCount * uint32_t(sizeof(WorldVertex_t));
    // The vertex count has to fit the block as it was allocated; otherwise the copy would run past
    // its end.
    if (!record.vertexBuffer || !record.vertexBlock || bytes > record.vertexBuffer->iSize)
        return;
    ProfilingScope scope(kProfileHeightfieldFastCopy);
    WorldVertex_t* mirror = LockMirror(record);
    const void* vertices = LockGeometryMemory(record.vertexBlock, nullptr, 0);
    if (mirror)
        std::memcpy(mirror, vertices, bytes);
    UnlockGeometryMemory(nullptr, nullptr, 0, 0);
    if (record.mirrorBlockHandle)
        UnlockMirror(record, mirror);
}

// ---------------------------------------------------------------------------------------------
// Shadow adjacency

void DetectHeightfieldAdjacency(int heightfield)
{
    // Builds the links between triangles of one heightfield: it lists the triangles at each
    // vertex, then tests the pairs that meet there. The state goes from 0 (none) to 1 (inner
    // links); LinkHeightfieldAdjacencyAcrossBorders takes it to 2.
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    if (record.adjacencyState != 0 || record.renderCacheSlot == 0 || !record.vertexBlock ||
        !record.triangleIndices)
        return;
    record.adjacencyState = 1;
    const uint32_t triangles = record.indexCount / 3;
    const size_t entryBytes = size_t(triangles) * sizeof(PatchShadowAdjacency_t);
    // Each vertex gets 16 numbers of 4 bytes: a count and up to 15 triangles. 100 vertices need
    // 6400 bytes, and the formula gives (400 + 8) * 16 = 6528.
    const size_t tableBytes = (size_t(record.vertexCount) * 4 + 8) * 16;
    // The extra byte keeps the request above zero when there are no triangles.
    record.adjacency =
        static_cast<PatchShadowAdjacency_t*>(KestoAlloc_dbg(entryBytes + 1, __FILE__, __LINE__));
    auto* table = static_cast<uint32_t*>(KestoAlloc_dbg(tableBytes, __FILE__, __LINE__));
    if (!record.adjacency || !table)
    {
        const size_t failed = record.adjacency ? tableBytes : entryBytes;
        KestoDealloc_dbg(table);
        KestoDealloc_dbg(record.adjacency);
        record.adjacency = nullptr;
        // Back to state 0, so a later call tries again instead of reading a missing array.
        record.adjacencyState = 0;
        Quelta::Error.FatalError("Could not kMemAlloc %i bytes for heightfield adjacency detection",
                                 int(failed));
        return;
    }
    std::memset(record.adjacency, 0, entryBytes);
    std::memset(table, 0, tableBytes);
    const auto* vertices =
        static_cast<const WorldVertex_t*>(LockGeometryMemory(record.vertexBlock, nullptr, 0));
    const uint16_t* indices = record.triangleIndices;
    for (uint32_t t = 0; t < triangles; ++t)
    {
        PatchShadowAdjacency_t& entry = record.adjacency[t];
        entry.m_bDegenerate = 0;
        for (int k = 0; k < 3; ++k)
            entry.m_iNeighbourPatch[k] = HEIGHTFIELD_NO_NEIGHBOUR;
        const WorldVertex_t& a = vertices[indices[3 * t]];
        const WorldVertex_t& b = vertices[indices[3 * t + 1]];
        const WorldVertex_t& c = vertices[indices[3 * t + 2]];
        const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
        // A triangle without a plane is marked, and LinkTrianglesAtPoint leaves it out.
        if (!ComputeTrianglePlane(pa, pb, pc, entry.m_fPlane))
            entry.m_bDegenerate = 1;
        for (int k = 0; k < 3; ++k)
        {
            uint32_t* list = table + size_t(indices[3 * t + uint32_t(k)]) * 16;
            // Triangles beyond the fifteenth at a vertex are not listed. Their shared edges can
            // still be found from the edge's other end.
            if (list[0] < 15)
                list[++list[0]] = t;
        }
    }
    // Every pair in a vertex's list is tried once: 6 triangles make 15 pairs. A shared edge comes
    // up at both of its ends, and the second attempt stops at the slots already filled.
    for (uint32_t point = 0; point < record.vertexCount; ++point)
    {
        const uint32_t* list = table + size_t(point) * 16;
        for (uint32_t i = 1; i <= list[0]; ++i)
            for (uint32_t j = i + 1; j <= list[0]; ++j)
                LinkTrianglesAtPoint(heightfield, list[i], list[j], point);
    }
    UnlockGeometryMemory(nullptr, nullptr, 0, 0);
    KestoDealloc_dbg(table);
}

// Links two triangles that share the vertex and also an edge from it. Edge k runs from corner k to
// corner k + 1, and edge 2 runs back to corner 0.
void LinkTrianglesAtPoint(int heightfield, uint32_t a, uint32_t b, uint32_t point)
{
    HeightfieldRecord& record = Record(heightfield);
    PatchShadowAdjacency_t& ea = record.adjacency[a];
    PatchShadowAdjacency_t& eb = record.adjacency[b];
    if (ea.m_bDegenerate || eb.m_bDegenerate)
        return;
    const uint16_t* indices = record.triangleIndices;
    const int ka = CornerAt(indices, a, point), kb = CornerAt(indices, b, point);
    if (ka < 0 || kb < 0)
        return;
    auto next = [](int k) { return (k + 1) % 3; };
    auto prev = [](int k) { return (k + 2) % 3; };
    auto corner = [&](uint32_t t, int k) { return indices[3 * t + uint32_t(k)]; };
    int edgeA, edgeB;
    // Neighbours with the same winding run through their shared edge in opposite directions, so
    // a's next corner is compared with b's previous one. For a = (5, 6, 7), b = (6, 5, 9) and
    // point 5, vertex 6 matches and both edges are 0.
    if (corner(a, next(ka)) == corner(b, prev(kb)))
        edgeA = ka, edgeB = prev(kb);
    else if (corner(a, prev(ka)) == corner(b, next(kb)))
        edgeA = prev(ka), edgeB = kb;
    else
        return;
    // The first link of an edge stays. When three triangles share an edge, the third finds it
    // taken.
    if (ea.m_iNeighbourPatch[edgeA] != HEIGHTFIELD_NO_NEIGHBOUR ||
        eb.m_iNeighbourPatch[edgeB] != HEIGHTFIELD_NO_NEIGHBOUR)
        return;
    ea.m_iNeighbourPatch[edgeA] = uint32_t(heightfield);
    ea.m_iNeighbourTriangle[edgeA] = b;
    eb.m_iNeighbourPatch[edgeB] = uint32_t(heightfield);
    eb.m_iNeighbourTriangle[edgeB] = a;
}

// Adds the links to the neighbouring heightfields on the four sides. It needs the inner links
// first, since it writes into the same adjacency arrays.
void LinkHeightfieldAdjacencyAcrossBorders(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    if (record.adjacencyState == 2)
        return;
    if (record.adjacencyState == 0)
        DetectHeightfieldAdjacency(heightfield);
    // Still 0 here means that the detection could not run or ran out of memory; the state stays as
    // it is for a later try.
    if (record.adjacencyState != 1 || !record.gridCoords)
        return;
    // A side skipped below is not tried again while the state is 2. When a neighbour is rebuilt,
    // it frees the adjacency of the heightfields it borders, and this one starts again from 0.
    record.adjacencyState = 2;
    // Sides in the order of the links: (neighbour entry, axis of the line, its value).
    struct Side_t
    {
        int entry, axis;
        int32_t value;
    };
    // Neighbour entry 0 lies at the low x side, 2 at the high x side, 3 at the low y side and 1 at
    // the high y side.
    const Side_t sides[4] = {{0, 0, record.gridRect[0]},
                             {2, 0, record.gridRect[2]},
                             {3, 1, record.gridRect[1]},
                             {1, 1, record.gridRect[3]}};
    // Static lists keep these arrays off the stack. They are shared by all calls, so two calls
    // must not run at the same time.
    static uint32_t s_Mine[HEIGHTFIELD_MAX_BORDER_TRIANGLES + 1],
        s_Theirs[HEIGHTFIELD_MAX_BORDER_TRIANGLES + 1];
    for (const Side_t& side : sides)
    {
        const int other = int(record.neighbour[side.entry]);
        if (!IsValidHeightfield(other) || Record(other).renderCacheSlot == 0)
            continue;
        HeightfieldRecord& neighbour = Record(other);
        if (neighbour.adjacencyState == 0)
            DetectHeightfieldAdjacency(other);
        if (!neighbour.adjacency || !neighbour.gridCoords)
            continue;
        // Both lists are built for the same line value, so the two heightfields must use a common
        // grid coordinate system along the border.
        const bool mineFits = BuildBorderList(record, side.axis, side.value, s_Mine);
        const bool theirsFit = BuildBorderList(neighbour, side.axis, side.value, s_Theirs);
        if (!mineFits || !theirsFit)
        {
            if (g_BorderListWarning.First())
                Quelta::Error.Warning(
                    "Heightfield %i: a border holds more than %u triangles; its shadow links "
                    "across it are left out.",
                    heightfield, HEIGHTFIELD_MAX_BORDER_TRIANGLES);
            continue;
        }
        const int keyAxis = 1 - side.axis;
        SortBorderTriangles(record, s_Mine, keyAxis);
        SortBorderTriangles(neighbour, s_Theirs, keyAxis);
        // Different counts mean that the sides are split differently, and pairing by position
        // would join the wrong triangles.
        if (s_Mine[0] != s_Theirs[0])
            continue;
        for (uint32_t k = 1; k <= s_Mine[0]; ++k)
        {
            const uint32_t ta = s_Mine[k], tb = s_Theirs[k];
            if (neighbour.adjacency[tb].m_bDegenerate)
                continue;
            const int edgeA = FindBorderEdge(record, ta, side.axis, float(side.value));
            const int edgeB = FindBorderEdge(neighbour, tb, side.axis, float(side.value));
            // Equal counts do not prove equal splits, so the spans along the border are compared
            // before a pair is linked.
            if (!HaveSameBorderSpan(record, ta, neighbour, tb, keyAxis))
                continue;
            // The link is written in both directions. The neighbour's own pass over this border
            // replaces its entries in the same way.
            record.adjacency[ta].m_iNeighbourPatch[edgeA] = uint32_t(other);
            record.adjacency[ta].m_iNeighbourTriangle[edgeA] = tb;
            neighbour.adjacency[tb].m_iNeighbourPatch[edgeB] = uint32_t(heightfield);
            neighbour.adjacency[tb].m_iNeighbourTriangle[edgeB] = ta;
        }
    }
}

// Frees this heightfield's links alone. Links of its neighbours may still name its triangles, so
// whoever replaces the triangles frees the neighbours' adjacency too.
void FreeHeightfieldAdjacency(int heightfield)
{
    if (!Heightfields || heightfield < 1 || uint32_t(heightfield) > GetHeightfieldCapacity())
        return;
    HeightfieldRecord& record = Record(heightfield);
    KestoDealloc_dbg(record.adjacency);
    record.adjacency = nullptr;
    record.adjacencyState = 0;
}
