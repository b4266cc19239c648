// Serves the collision mesh loads: the world primitives' meshes (the get function and the builders of
// Bezier patches, triangle lists and heightfields).
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcorecollisionupcalls.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <kesto/vassert.hpp>

#include <algorithm>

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

int BuildHeightfieldCollisionMesh(QelCollisionMesh_cl& mesh)
{
    // The heightfield records hold no heights yet (they come with the terrain's heightfields): the
    // mesh stays empty until the heightfield can give its grid vertices.
    mesh.AllocateBaseMesh(0, 0, 0);
    return 0;
}
