// Serves the collision mesh loads: the world primitives' meshes (the get function and the builders of
// Bezier patches, triangle lists and heightfields).
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcorecollisionupcalls.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// The most instructions a patch's split stream holds (the split's instruction buffer).
constexpr uint32_t kMaxSplitInstructions = 1023;

bool IsWorldPrimitiveNumber(int primitive)
{
    return primitive >= 1 && uint32_t(primitive) <= NumOfWorldPolys &&
           uint32_t(primitive) <= GetPrimitiveCapacity() && PrimType && PrimCollisionMesh;
}

// The replay of a patch's split instructions into the mesh's vertex array.
struct PatchSplitReplay
{
    int patch;
    const uint8_t* stream;
    uint32_t bit;     // next instruction (1-based)
    uint32_t lastBit; // no stream of the patch's triangle count holds more instructions
    VVertex3f* vertices;
    int written;  // vertices
    int capacity; // vertices

    bool NextBit()
    {
        if (bit > lastBit)
            return false;
        return ReadSplitInstructionBit(stream, bit++);
    }

    VVertex3f Point(float u, float v) const
    {
        QelVector_cl p;
        EvaluatePatchPoint(p, u, v, patch);
        return VVertex3f(p.x, p.y, p.z);
    }

    void Region(float ua, float ub, float va, float vb, int depth)
    {
        const bool splitU = NextBit();
        const bool splitV = NextBit();
        const float um = (ua + ub) * 0.5f, vm = (va + vb) * 0.5f;
        // The split never halves a region more than 32 times; a deeper stream is not one of a patch.
        if ((splitU || splitV) && depth < 32)
        {
            if (splitU && splitV)
            {
                Region(ua, um, va, vm, depth + 1);
                Region(ua, um, vm, vb, depth + 1);
                Region(um, ub, va, vm, depth + 1);
                Region(um, ub, vm, vb, depth + 1);
            }
            else if (splitU)
            {
                Region(ua, um, va, vb, depth + 1);
                Region(um, ub, va, vb, depth + 1);
            }
            else
            {
                Region(ua, ub, va, vm, depth + 1);
                Region(ua, ub, vm, vb, depth + 1);
            }
            return;
        }
        if (written + 6 > capacity)
            return;
        const VVertex3f a = Point(ua, va), b = Point(ua, vb), c = Point(ub, vb), d = Point(ub, va);
        VVertex3f* out = vertices + written;
        out[0] = a;
        out[1] = b;
        out[2] = c;
        out[3] = a;
        out[4] = c;
        out[5] = d;
        written += 6;
    }
};
} // namespace

QelPrimitiveType_e GetWorldPrimitiveMeshType(int primitive)
{
    const int code = PrimType[primitive];
    if (code < PRIMTYPE_FIRST_PATCH)
        return PrimListKind[primitive] == PRIMLIST_FAN ? QEL_PRIMITIVETYPE_POLYGON
                                                       : QEL_PRIMITIVETYPE_TRILIST;
    if (code <= PRIMTYPE_LAST_PATCH)
        return QEL_PRIMITIVETYPE_BEZIERPATCH;
    return QEL_PRIMITIVETYPE_HEIGHTFIELD;
}

QelCollisionMesh_cl* GetWorldPrimitiveCollisionMesh(int primitive, int flags)
{
    VASSERT_TEXT(uint32_t(primitive) <= NumOfWorldPolys, "iPrimitive<=NumOfWorldPolys");
    if (!IsWorldPrimitiveNumber(primitive))
        return nullptr;
    auto* mesh = static_cast<QelCollisionMesh_cl*>(PrimCollisionMesh[primitive].Get());
    if (!mesh)
    {
        const QelPrimitiveType_e type = GetWorldPrimitiveMeshType(primitive);
        if (type == QEL_PRIMITIVETYPE_POLYGON)
        {
            VASSERT_TEXT(false, "m_ePrimType!=QEL_PRIMITIVETYPE_POLYGON");
            return nullptr;
        }
        mesh = new QelCollisionMesh_cl(type, primitive, flags | QEL_COLMESH_BASE);
        PrimCollisionMesh[primitive] = mesh;
    }
    else if (flags != 0)
    {
        mesh->EnsurePrepared(flags);
    }
    VASSERT_TEXT(mesh, "pMesh");
    return mesh;
}

void UnloadWorldPrimitiveCollisionMesh(int primitive)
{
    VASSERT_TEXT(uint32_t(primitive) <= NumOfWorldPolys, "iPrimitive<=NumOfWorldPolys");
    if (!IsWorldPrimitiveNumber(primitive))
        return;
    if (VManagedResource* mesh = PrimCollisionMesh[primitive].Get())
        mesh->EnsureUnloaded();
}

// ---------------------------------------------------------------------------------------------
// Bezier patches

int BuildPatchCollisionMesh(QelCollisionMesh_cl& mesh)
{
    const int primitive = mesh.GetPrimitiveIndex();
    const int patch = IsWorldPrimitiveNumber(primitive) && PrimPatchIndex ? PrimPatchIndex[primitive] : 0;
    if (!IsValidPatch(patch))
    {
        mesh.AllocateBaseMesh(0, 0, 0);
        return 0;
    }
    const BezierPatchRecord& record = BezierPatches[patch];
    const int n = record.m_iCollisionTriangleCount;
    if (!mesh.AllocateBaseMesh(3 * n, 0, n))
        return 0;
    // A stream of n triangles has n / 2 leaves and fewer than n / 2 split regions, two instructions
    // each, and no stream holds more than the split buffer's instructions: nothing past them is read,
    // also from a stream cut short by a full buffer.
    const uint32_t lastBit = std::min(n > 0 ? 2u * uint32_t(n) - 2u : 0u, kMaxSplitInstructions);
    PatchSplitReplay replay{
        patch, record.m_pSplitInstructions, 1, lastBit, mesh.GetCollisionMeshData().GetVertexPtr(), 0, 3 * n};
    if (n > 0)
        replay.Region(0.0f, 1.0f, 0.0f, 1.0f, 0);
    if (replay.written < 3 * n)
        mesh.AllocateBaseMesh(replay.written, 0, replay.written / 3);
    return mesh.GetTriangleCount();
}

// ---------------------------------------------------------------------------------------------
// Triangle lists

int BuildTriangleListCollisionMesh(QelCollisionMesh_cl& mesh)
{
    const int primitive = mesh.GetPrimitiveIndex();
    uint32_t count = 0;
    uint32_t start = 0;
    if (IsWorldPrimitiveNumber(primitive) && VertexRefs && PrimFirstVertexRef)
    {
        start = PrimFirstVertexRef[primitive];
        const uint64_t capacity = GetVertexRefCapacity();
        if (start <= capacity)
            count = uint32_t(std::min<uint64_t>(VertexRefs[start], capacity - start));
    }
    if (!mesh.AllocateBaseMesh(int(count), 0, 0))
        return 0;
    VVertex3f* out = mesh.GetCollisionMeshData().GetVertexPtr();
    const uint32_t vertexLimit = std::min(VertexCounter, GetVertexCapacity());
    const uint32_t* refs = VertexRefs + start + 1;
    int triangles = 0;
    for (uint32_t i = 0; i + 2 < count; i += 3)
    {
        const uint32_t a = refs[i], b = refs[i + 1], d = refs[i + 2];
        if (a == b || a == d || b == d)
            continue;
        if (a == 0 || b == 0 || d == 0 || a > vertexLimit || b > vertexLimit || d > vertexLimit)
            continue; // a reference to no vertex of the world
        out[3 * triangles] = VertexPos[d];
        out[3 * triangles + 1] = VertexPos[b];
        out[3 * triangles + 2] = VertexPos[a];
        ++triangles;
    }
    mesh.AllocateBaseMesh(3 * triangles, 0, triangles);
    return triangles;
}

// ---------------------------------------------------------------------------------------------
// Heightfields

int HeightfieldCollisionLevel(int accuracy, int detailOffset)
{
    static constexpr int kLevel[5] = {5, 4, 3, 1, 0};
    const int level = kLevel[std::clamp(accuracy, 0, 4)] + detailOffset;
    return std::clamp(level, 0, 7);
}

int HeightfieldFixedStep(int level, int width)
{
    static constexpr int kStep[8] = {1, 2, 2, 4, 4, 8, 8, 16};
    const int step = kStep[std::clamp(level, 0, 7)];
    return width < step ? std::max(width, 1) : step;
}

int TesselateFixedStepGrid(int x0, int y0, int x1, int y1, int step, int32_t (*points)[2], int capacity)
{
    if (step < 1 || x1 <= x0 || y1 <= y0)
        return 0;
    int triangles = 0;
    auto put = [&](int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc, int32_t yc)
    {
        if (triangles < capacity)
        {
            int32_t(*p)[2] = points + 3 * triangles;
            p[0][0] = xa, p[0][1] = ya;
            p[1][0] = xb, p[1][1] = yb;
            p[2][0] = xc, p[2][1] = yc;
        }
        ++triangles;
    };
    // Rows from y0 up, columns from x1 down; the cells along the far borders are cut at the grid
    // when its size is not a multiple of the step.
    for (int y = y0; y < y1; y += step)
    {
        const int ys = std::min(y + step, y1);
        for (int x = x1 - step; x + step > x0; x -= step)
        {
            const int xa = std::max(x, x0);
            const int xs = x + step;
            put(xs, y, xa, ys, xa, y);
            put(xs, ys, xa, ys, xs, y);
        }
    }
    return triangles;
}

int SplitOutlineTriangle(const uint32_t* outline, int corners, uint32_t own[3], uint32_t* extra, int capacity)
{
    const int m = corners - 1;
    own[0] = outline[0];
    own[1] = outline[1];
    own[2] = outline[m];
    int written = 0;
    auto append = [&](uint32_t a, uint32_t b, uint32_t c)
    {
        if (written + 3 > capacity)
            return false;
        extra[written++] = a;
        extra[written++] = b;
        extra[written++] = c;
        return true;
    };
    int lo = 1, hi = m;
    while (hi > lo + 1)
    {
        if (!append(outline[hi], outline[lo], outline[lo + 1]))
            return -1;
        ++lo;
        if (hi > lo + 1)
        {
            if (!append(outline[hi], outline[lo], outline[hi - 1]))
                return -1;
            --hi;
        }
    }
    return written;
}

namespace
{
// A grid point no level triangle uses, in the numbering of the used points.
constexpr uint32_t kUnusedGridPoint = 9999999;
// Limits of one heightfield build's repair: outline corners, vertices taken from neighbours and
// indices of the extra triangles.
constexpr int kMaxOutlineCorners = 64;
constexpr int kMaxExtraVertices = 256;
constexpr int kMaxExtraIndices = 2048;

// The heightfield of a world primitive of heightfield type; 0 for any other.
int HeightfieldOfPrimitive(int primitive)
{
    if (!IsWorldPrimitiveNumber(primitive) || !PrimPatchIndex ||
        PrimType[primitive] < PRIMTYPE_FIRST_HEIGHTFIELD)
        return 0;
    const int heightfield = PrimPatchIndex[primitive];
    return IsValidHeightfield(heightfield) && Heightfields[heightfield].primitive == uint32_t(primitive)
               ? heightfield
               : 0;
}

void FreeCollisionLevel(HeightfieldRecord& record)
{
    KestoDealloc_dbg(record.collisionPointMask);
    KestoDealloc_dbg(record.collisionTriangles);
    record.collisionPointMask = nullptr;
    record.collisionTriangles = nullptr;
}

template <class T>
T* AllocateTemporary(size_t count)
{
    return static_cast<T*>(KestoAlloc_dbg(count * sizeof(T) + sizeof(T), __FILE__, __LINE__));
}

VVertex3f GridVertex(int heightfield, int32_t x, int32_t y)
{
    float p[3];
    GetHeightfieldGridVertex(heightfield, x, y, p);
    return VVertex3f(p[0], p[1], p[2]);
}

// Twice the signed area of the grid triangle (a, b, c).
int64_t GridCross(const int32_t a[2], const int32_t b[2], const int32_t c[2])
{
    return int64_t(b[0] - a[0]) * (c[1] - a[1]) - int64_t(b[1] - a[1]) * (c[0] - a[0]);
}

// The decoded collision level: its triangle list and used-point mask into the record (they stay
// there while the mesh is loaded, so that neighbours built later can repair against its border
// points). The number of triangles decoded, or -1 when the memory ran out.
int64_t PrepareCollisionLevel(HeightfieldRecord& record, int level)
{
    const uint32_t triangles = record.triangleCount[level];
    const uint32_t maskBytes = UsedPointMaskBytes(record);
    auto* list = AllocateTemporary<uint32_t>(size_t(triangles) * 3);
    auto* mask = static_cast<uint8_t*>(KestoAlloc_dbg(maskBytes, __FILE__, __LINE__));
    if (!list || !mask)
    {
        KestoDealloc_dbg(list);
        KestoDealloc_dbg(mask);
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Heightfield tesselation preparation (collisions)",
                                 int(std::min<uint64_t>(uint64_t(triangles) * 12 + maskBytes, INT32_MAX)));
        return -1;
    }
    std::memset(mask, 0, maskBytes);
    uint32_t count = 0, cursor = 0;
    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    const uint8_t* stream = record.splitStream[level];
    DecodeTesselation(record, 0, w, 0, h, 0, 0, list, count, triangles, mask, stream, cursor);
    DecodeTesselation(record, w, 0, w, 0, h, h, list, count, triangles, mask, stream, cursor);
    record.collisionTriangles = list;
    record.collisionPointMask = mask;
    return count;
}

// The T-junction repair of one heightfield build: the vertices taken from neighbours and the extra
// triangles of the outlines.
struct HeightfieldRepair
{
    int heightfield = 0;
    const HeightfieldRecord* record = nullptr;
    uint32_t usedPoints = 0;             // n: numbers from n name extra vertices
    const float* coordinates = nullptr;  // grid x, y per used point
    const uint32_t* numbering = nullptr; // used-point number per grid point
    int extraVertices = 0;
    VVertex3f extraVertex[kMaxExtraVertices];
    int32_t extraGrid[kMaxExtraVertices][2] = {};
    int extraCount = 0;
    uint32_t extra[kMaxExtraIndices] = {};
    bool failed = false;

    void Grid(uint32_t vertex, int32_t out[2]) const
    {
        if (vertex < usedPoints)
        {
            out[0] = int32_t(std::lround(coordinates[2 * vertex]));
            out[1] = int32_t(std::lround(coordinates[2 * vertex + 1]));
            return;
        }
        out[0] = extraGrid[vertex - usedPoints][0];
        out[1] = extraGrid[vertex - usedPoints][1];
    }

    bool Fail(const char* text)
    {
        Quelta::Error.FatalError(QEL_ERROR_TEXT, text);
        failed = true;
        return false;
    }

    // Replaces the level triangle own[0..2] (used-point numbers) by the triangles of its outline with
    // the points that lie inside its edges.
    bool Repair(uint32_t own[3])
    {
        uint32_t outline[kMaxOutlineCorners];
        int corners = 0;
        auto append = [&](uint32_t vertex)
        {
            if (corners == kMaxOutlineCorners)
                return Fail("Fatal Heightfield Tesselation Error (TempPolygon_TJunc)");
            outline[corners++] = vertex;
            return true;
        };
        const int32_t x0 = record->gridRect[0], y0 = record->gridRect[1];
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t from = own[k], to = own[(k + 1) % 3];
            if (!append(from))
                return false;
            uint8_t side = 0;
            if (IsEdgeOnHeightfieldBorder(*record, from, to, side, coordinates, true))
            {
                int32_t xs[HEIGHTFIELD_MAX_EDGE_POINTS], ys[HEIGHTFIELD_MAX_EDGE_POINTS];
                int count = 0;
                FindNeighbourBorderPointsForCollision(*record, side, from, to, xs, ys, count, coordinates);
                for (int i = 0; i < count; ++i)
                {
                    if (extraVertices == kMaxExtraVertices)
                        return Fail("Fatal Heightfield Tesselation Error (NumVerts_TJunc)");
                    const int e = extraVertices++;
                    extraGrid[e][0] = x0 + xs[i];
                    extraGrid[e][1] = y0 + ys[i];
                    extraVertex[e] = GridVertex(heightfield, extraGrid[e][0], extraGrid[e][1]);
                    if (!append(usedPoints + uint32_t(e)))
                        return false;
                }
            }
            else
            {
                uint32_t points[HEIGHTFIELD_MAX_EDGE_POINTS];
                int count = 0;
                FindEdgeUsedPoints(*record, from, to, points, count, coordinates, true);
                for (int i = 0; i < count; ++i)
                    if (!append(numbering[points[i]]))
                        return false;
            }
        }
        if (corners == 3)
            return true;
        // An outline of m + 1 corners gives m - 1 triangles: the level triangle's own and m - 2 more.
        if (extraCount + 3 * (corners - 3) > kMaxExtraIndices)
            return Fail("Fatal Heightfield Tesselation Error (NumVRefs_TJunc)");
        const int start = extraCount;
        extraCount += SplitOutlineTriangle(outline, corners, own, extra + start, kMaxExtraIndices - start);
        if (HasDegenerateTriangle(own, start))
        {
            extraCount = start;
            ClipOutline(outline, corners, own);
        }
        return true;
    }

    bool IsDegenerate(uint32_t a, uint32_t b, uint32_t c) const
    {
        int32_t ga[2], gb[2], gc[2];
        Grid(a, ga);
        Grid(b, gb);
        Grid(c, gc);
        return GridCross(ga, gb, gc) == 0;
    }

    bool HasDegenerateTriangle(const uint32_t own[3], int start) const
    {
        if (IsDegenerate(own[0], own[1], own[2]))
            return true;
        for (int i = start; i + 2 < extraCount; i += 3)
            if (IsDegenerate(extra[i], extra[i + 1], extra[i + 2]))
                return true;
        return false;
    }

    // The fan alternating from both ends leaves a triangle of three points on one edge when the
    // points lie on certain edges (one point on the edge from corner 1 to corner 2, for one); such an
    // outline is cut into ears instead: a corner whose two neighbours do not lie on one line with it
    // and whose cut passes through no other point. The first ear replaces the level triangle.
    void ClipOutline(const uint32_t* outline, int corners, uint32_t own[3])
    {
        uint32_t polygon[kMaxOutlineCorners];
        int32_t grid[kMaxOutlineCorners][2];
        int n = corners;
        for (int i = 0; i < n; ++i)
        {
            polygon[i] = outline[i];
            Grid(outline[i], grid[i]);
        }
        // The outline's winding (the level triangle's), from its signed area.
        int64_t area = 0;
        for (int i = 0; i < n; ++i)
        {
            const int32_t* a = grid[i];
            const int32_t* b = grid[(i + 1) % n];
            area += int64_t(a[0]) * b[1] - int64_t(a[1]) * b[0];
        }
        bool first = true;
        auto emit = [&](uint32_t a, uint32_t b, uint32_t c)
        {
            if (first)
            {
                own[0] = a, own[1] = b, own[2] = c;
                first = false;
                return;
            }
            extra[extraCount++] = a;
            extra[extraCount++] = b;
            extra[extraCount++] = c;
        };
        while (n > 3)
        {
            int ear = -1;
            for (int i = 0; i < n && ear < 0; ++i)
            {
                const int prev = (i + n - 1) % n, next = (i + 1) % n;
                const int64_t cross = GridCross(grid[prev], grid[i], grid[next]);
                if (cross == 0 || (cross > 0) != (area > 0))
                    continue;
                bool blocked = false;
                for (int j = 0; j < n && !blocked; ++j)
                    blocked =
                        j != prev && j != i && j != next && GridCross(grid[prev], grid[next], grid[j]) == 0;
                if (!blocked)
                    ear = i;
            }
            // Every outline of a triangle has an ear; one that has none keeps what was cut.
            if (ear < 0)
                break;
            const int prev = (ear + n - 1) % n, next = (ear + 1) % n;
            emit(polygon[prev], polygon[ear], polygon[next]);
            for (int i = ear; i + 1 < n; ++i)
            {
                polygon[i] = polygon[i + 1];
                grid[i][0] = grid[i + 1][0];
                grid[i][1] = grid[i + 1][1];
            }
            --n;
        }
        if (n == 3 && GridCross(grid[0], grid[1], grid[2]) != 0)
            emit(polygon[0], polygon[1], polygon[2]);
    }
};
} // namespace

namespace
{
// A fixed-step heightfield: the cells of the level's step, two triangles each.
void TesselateFixedStepForCollision(QelCollisionMesh_cl& mesh, int heightfield, int level)
{
    const HeightfieldRecord& record = Heightfields[heightfield];
    const int32_t x0 = record.gridRect[0], y0 = record.gridRect[1], x1 = record.gridRect[2],
                  y1 = record.gridRect[3];
    const int step = HeightfieldFixedStep(level, x1 - x0);
    const int triangles = TesselateFixedStepGrid(x0, y0, x1, y1, step, nullptr, 0);
    std::vector<int32_t> points(size_t(triangles) * 6);
    TesselateFixedStepGrid(x0, y0, x1, y1, step, reinterpret_cast<int32_t(*)[2]>(points.data()), triangles);
    if (!mesh.AllocateBaseMesh(3 * triangles, 0, triangles))
        return;
    VVertex3f* out = mesh.GetCollisionMeshData().GetVertexPtr();
    for (size_t v = 0; v < size_t(triangles) * 3; ++v)
        out[v] = GridVertex(heightfield, points[2 * v], points[2 * v + 1]);
}

// A heightfield with level instructions: the decoded level's triangles over its used points, each
// repaired against the points inside its edges (its own, or a neighbour's along a border towards a
// heightfield that has its mesh).
void TesselateLevelForCollision(QelCollisionMesh_cl& mesh, int heightfield, uint32_t levelTriangles)
{
    const HeightfieldRecord& record = Heightfields[heightfield];
    const int32_t x0 = record.gridRect[0], y0 = record.gridRect[1];
    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    const uint32_t gridPoints = uint32_t(w + 1) * uint32_t(h + 1);
    auto* numbering = AllocateTemporary<uint32_t>(gridPoints);
    if (!numbering)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "heightfield render cache temporary memory",
                                 int(std::min<uint64_t>(uint64_t(gridPoints) * 4, INT32_MAX)));
        mesh.AllocateBaseMesh(0, 0, 0);
        return;
    }
    uint32_t used = 0;
    for (uint32_t p = 0; p < gridPoints; ++p)
        numbering[p] = IsUsedPointBit(record.collisionPointMask, p) ? used++ : kUnusedGridPoint;
    auto* coordinates = AllocateTemporary<float>(size_t(used) * 2);
    auto* positions = AllocateTemporary<VVertex3f>(used);
    auto* indices = AllocateTemporary<uint32_t>(size_t(levelTriangles) * 3);
    auto* repair = new (std::nothrow) HeightfieldRepair;
    if (!coordinates || !positions || !indices || !repair)
    {
        Quelta::Error.FatalError(
            QEL_ERROR_OUTOFMEMORY, "heightfield collision cache",
            int(std::min<uint64_t>(uint64_t(used) * 20 + uint64_t(levelTriangles) * 12, INT32_MAX)));
        mesh.AllocateBaseMesh(0, 0, 0);
    }
    else
    {
        for (uint32_t p = 0; p < gridPoints; ++p)
        {
            const uint32_t n = numbering[p];
            if (n == kUnusedGridPoint)
                continue;
            const int32_t x = x0 + int32_t(p % uint32_t(w + 1)), y = y0 + int32_t(p / uint32_t(w + 1));
            positions[n] = GridVertex(heightfield, x, y);
            coordinates[2 * n] = float(x);
            coordinates[2 * n + 1] = float(y);
        }
        repair->heightfield = heightfield;
        repair->record = &record;
        repair->usedPoints = used;
        repair->coordinates = coordinates;
        repair->numbering = numbering;
        for (uint32_t t = 0; t < levelTriangles && !repair->failed; ++t)
        {
            uint32_t* own = indices + 3 * t;
            for (int k = 0; k < 3; ++k)
                own[k] = numbering[record.collisionTriangles[3 * t + uint32_t(k)]];
            repair->Repair(own);
        }
        const int triangles = repair->failed ? 0 : int(levelTriangles) + repair->extraCount / 3;
        if (mesh.AllocateBaseMesh(3 * triangles, 0, triangles))
        {
            VVertex3f* out = mesh.GetCollisionMeshData().GetVertexPtr();
            auto vertex = [&](uint32_t n) { return n < used ? positions[n] : repair->extraVertex[n - used]; };
            size_t v = 0;
            for (uint32_t i = 0; triangles > 0 && i < levelTriangles * 3; ++i)
                out[v++] = vertex(indices[i]);
            for (int i = 0; triangles > 0 && i < repair->extraCount; ++i)
                out[v++] = vertex(repair->extra[i]);
        }
    }
    delete repair;
    KestoDealloc_dbg(indices);
    KestoDealloc_dbg(positions);
    KestoDealloc_dbg(coordinates);
    KestoDealloc_dbg(numbering);
}

void TesselateHeightfieldForCollision(QelCollisionMesh_cl& mesh, int heightfield, int level,
                                      uint32_t levelTriangles)
{
    const HeightfieldRecord& record = Heightfields[heightfield];
    // Every triangle is tested in the plane of the heightfield's base.
    mesh.SetFixedDominantAxis(
        int8_t(GetDominantAxis(record.heightAxis[0], record.heightAxis[1], record.heightAxis[2])));
    if (record.fixedStep)
        TesselateFixedStepForCollision(mesh, heightfield, level);
    else
        TesselateLevelForCollision(mesh, heightfield, levelTriangles);
}
} // namespace

int BuildHeightfieldCollisionMesh(QelCollisionMesh_cl& mesh)
{
    const int heightfield = HeightfieldOfPrimitive(mesh.GetPrimitiveIndex());
    if (!heightfield)
    {
        mesh.AllocateBaseMesh(0, 0, 0);
        return 0;
    }
    HeightfieldRecord& record = Heightfields[heightfield];
    FreeCollisionLevel(record);
    const int level = HeightfieldCollisionLevel(g_CollisionUpcalls.pfnHeightfieldCollisionAccuracy(),
                                                record.collisionLodBias);
    int64_t levelTriangles = 0;
    if (!record.fixedStep)
    {
        // Without its split stream (a heightfield whose streams were never built) there is no level.
        levelTriangles = record.splitStream[level] ? PrepareCollisionLevel(record, level) : -1;
        if (levelTriangles < 0)
        {
            mesh.AllocateBaseMesh(0, 0, 0);
            return 0;
        }
    }
    ProfilingScope scope(kProfileHeightfieldRenderData);
    TesselateHeightfieldForCollision(mesh, heightfield, level, uint32_t(levelTriangles));
    return mesh.GetTriangleCount();
}

void ReleaseHeightfieldCollisionLevel(const QelCollisionMesh_cl& mesh)
{
    // Only the primitive's own mesh: a mesh of an earlier world may still sit in the manager.
    const int primitive = mesh.GetPrimitiveIndex();
    const int heightfield = HeightfieldOfPrimitive(primitive);
    if (heightfield && PrimCollisionMesh[primitive].Get() == &mesh)
        FreeCollisionLevel(Heightfields[heightfield]);
}
