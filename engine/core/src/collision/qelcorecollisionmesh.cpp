// Serves the collision tests, trace lines, physics and stencil shadows: the collision mesh resource,
// its lazily computed per-triangle arrays, the descriptor records and the debug drawing.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcorecollisionupcalls.hpp>
#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// These are the largest finite float and the smallest normal float. The first seeds inverted
// boxes; the second is the limit at or below which a squared normal length counts as zero, so
// nothing is divided by a vanishing or denormal length.
constexpr float kLargest = 3.4028235e38f;
constexpr float kSmallestNormal = 1.1754944e-38f;

// The member's array of n elements, or the fatal error naming it.
template <class T>
T* AllocTriangleArray(int n, const char* member)
{
    // At least one element is requested even for zero triangles, so a successful call gives a real
    // block. The getters take a null pointer to mean "not made yet". The code goes on after the
    // fatal error, so callers must still check for null.
    auto* array = static_cast<T*>(KestoAlloc_dbg(sizeof(T) * size_t(n > 0 ? n : 1), __FILE__, __LINE__));
    if (!array)
        Quelta::Error.FatalError("malloc failed (variable: %s)", member);
    return array;
}

// Takes the pointer by reference and clears it, so a second release finds null and the getters see
// that the array has to be made again.
template <class T>
void FreeTriangleArray(T*& array)
{
    KestoDealloc_dbg(array);
    array = nullptr;
}

bool IsWorldPrimitive(int number)
{
    // Primitive numbers start at 1, so 0 and negative numbers are refused before the cast to
    // unsigned. The number must lie within both the used count and the table capacity, since the
    // callers index the primitive tables with it directly.
    return PrimBox && number >= 1 && uint32_t(number) <= NumOfWorldPolys &&
           uint32_t(number) <= GetPrimitiveCapacity();
}

QelVector_cl ToVector(const VVertex3f& v)
{
    return QelVector_cl(v.x, v.y, v.z);
}
} // namespace

// The result decides which GetCollisionMeshInfo overload answers for the mesh: patches,
// heightfields and triangle lists are served as plain vertex triples, entities as vertices plus
// indices. An unknown type gives the invalid kind, which both overloads turn down with 0.
QelColMeshType_e GetColMeshTypeOf(int primitiveType)
{
    switch (primitiveType)
    {
    case QEL_PRIMITIVETYPE_POLYGON: return QEL_COLMESHTYPE_POLYGON;
    case QEL_PRIMITIVETYPE_BEZIERPATCH:
    case QEL_PRIMITIVETYPE_HEIGHTFIELD:
    case QEL_PRIMITIVETYPE_TRILIST: return QEL_COLMESHTYPE_TRIARRAY;
    case QEL_PRIMITIVETYPE_ENTITY: return QEL_COLMESHTYPE_INDEXEDTRISET;
    default: VASSERT_TEXT(false, "invalid primitive type"); return QEL_COLMESHTYPE_INVALID;
    }
}

// ---------------------------------------------------------------------------------------------
// Construction and lifetime

QelCollisionMesh_cl::QelCollisionMesh_cl(QelPrimitiveType_e type, int number, int usageFlags)
    : VManagedResource(&g_CollisionMeshManager), m_ePrimType(type), m_eColMeshType(GetColMeshTypeOf(type)),
      m_iPrimitiveIndex(number), m_iPrepareFlags(uint16_t(usageFlags))
{
    SetResourceFlag(VRESOURCEFLAG_BUILT | VRESOURCEFLAG_FROMFILE);
    VASSERT_TEXT(type != QEL_PRIMITIVETYPE_POLYGON, "m_ePrimType!=QEL_PRIMITIVETYPE_POLYGON");
    const char* format = nullptr;
    switch (type)
    {
    case QEL_PRIMITIVETYPE_POLYGON: format = "P%04i"; break;
    case QEL_PRIMITIVETYPE_BEZIERPATCH: format = "BP%04i"; break;
    case QEL_PRIMITIVETYPE_HEIGHTFIELD: format = "HF%04i"; break;
    case QEL_PRIMITIVETYPE_TRILIST: format = "TL%04i"; break;
    case QEL_PRIMITIVETYPE_ENTITY: format = "E%04i"; break;
    default: VASSERT_TEXT(false, "invalid primitive type"); break;
    }
    if (IsWorldPrimitiveMesh())
    {
        if (IsWorldPrimitive(number))
        {
            // The cull mode and translucency are turned into mesh flags at construction, so they
            // apply to the mesh as a whole. The triangle array descriptor later hands them out as
            // iMeshFlags.
            if (PrimCullMode[number] != 0)
                m_iMeshFlags |= QEL_COLTRI_TWOSIDED;
            if (PrimTranslucency[number] != 0)
                m_iMeshFlags |= QEL_COLTRI_TRANSPARENT;
        }
        else
        {
            VASSERT_TEXT(false, "iPrimitive<=NumOfWorldPolys");
        }
    }
    char name[32] = {};
    // The number is padded to at least four digits: triangle list 12 becomes "TL0012", while 12345
    // becomes "TL12345" without being cut. An unknown type leaves the zeroed buffer, and so an
    // empty name.
    if (format)
        std::snprintf(name, sizeof(name), format, number);
    SetFilename(name);
}

QelCollisionMesh_cl::~QelCollisionMesh_cl()
{
    // The manager runs Unload or OnRemoveResource first; a mesh deleted another way frees here.
    ReleaseAll();
}

const BBox_t* QelCollisionMesh_cl::GetPrimitiveBox() const
{
    // Looked up each time: the world and entity tables move when they are reallocated.
    if (IsWorldPrimitiveMesh())
        return IsWorldPrimitive(m_iPrimitiveIndex) ? &PrimBox[m_iPrimitiveIndex] : nullptr;
    // The entity number is checked against the table capacity before ComputeAnimatedBoundingBox is
    // asked for the box. A mesh that is neither a world nor an entity mesh, or whose number is out
    // of range, gets null, so callers have to test the result.
    if (IsEntityMesh() && ObjectVisBox && m_iPrimitiveIndex >= 1 &&
        uint32_t(m_iPrimitiveIndex) <= g_iEntityTableCapacity)
        return &ComputeAnimatedBoundingBox(m_iPrimitiveIndex);
    return nullptr;
}

int QelCollisionMesh_cl::Reload()
{
    VASSERT_TEXT(m_iPrepareFlags > 0, "m_iPrepareFlags>0");
    // Arrays asked for while the mesh was not loaded were sized for no triangles: a load makes
    // every array anew for the triangles it builds.
    FreeArrays();
    // The geometry has to come first, because the builders settle m_iTriangleCount and every
    // per-triangle array is sized by it.
    if (m_iPrepareFlags & QEL_COLMESH_BASE)
    {
        switch (m_ePrimType)
        {
        case QEL_PRIMITIVETYPE_BEZIERPATCH: BuildPatchCollisionMesh(*this); break;
        case QEL_PRIMITIVETYPE_HEIGHTFIELD: BuildHeightfieldCollisionMesh(*this); break;
        case QEL_PRIMITIVETYPE_TRILIST: BuildTriangleListCollisionMesh(*this); break;
        case QEL_PRIMITIVETYPE_ENTITY: CreateFromEntityModel(); break;
        default: break;
        }
    }
    // The base bit is masked out so that EnsurePrepared computes the arrays directly. With the bit
    // left in, it could take its not-loaded branch and ask for a load from inside this load.
    if (m_iPrepareFlags & ~QEL_COLMESH_BASE)
        EnsurePrepared(m_iPrepareFlags & ~QEL_COLMESH_BASE);
    SetNewMemSize(ComputeMemSize());
    return 1;
}

// Returns the mesh to its empty state: no geometry, null arrays and a count of 0. It can run
// repeatedly, for instance from Unload and then from the destructor, because every pointer is
// cleared as it is freed.
void QelCollisionMesh_cl::ReleaseAll()
{
    m_BaseMesh.FreeVertices();
    m_BaseMesh.FreeIndices();
    m_BaseMesh.SetTriangleCountOverride(-1);
    FreeTriangleArray(m_pPlane);
    FreeTriangleArray(m_pLeastSig);
    FreeTriangleArray(m_pBBox);
    FreeTriangleArray(m_pBaseUV);
    FreeTriangleArray(m_pModelSrfIndex);
    FreeTriangleArray(m_pTriangleFlags);
    m_iTriangleCount = 0;
}

void QelCollisionMesh_cl::FreeArrays()
{
    ReleaseAll();
    // A heightfield has a collision level of its own besides the arrays of this class, and it must
    // be given up along with them.
    if (m_ePrimType == QEL_PRIMITIVETYPE_HEIGHTFIELD)
        ReleaseHeightfieldCollisionLevel(*this);
}

int QelCollisionMesh_cl::Unload()
{
    // The size is reported after the release, so the resource system sees what is left rather than
    // what was just freed. m_iPrepareFlags stays as it is, so a later Reload makes the same set of
    // arrays again.
    FreeArrays();
    SetNewMemSize(ComputeMemSize());
    return 1;
}

void QelCollisionMesh_cl::OnRemoveResource()
{
    FreeArrays();
    SetNewMemSize(ComputeMemSize());
}

// This body builds nothing; it asserts and returns 0. Reload calls the method for the entity
// primitive type, so an entity mesh needs an override that supplies its triangles.
int QelCollisionMesh_cl::CreateFromEntityModel()
{
    VASSERT_TEXT(false, "CreateFromEntityModel on a world mesh");
    return 0;
}

int64_t QelCollisionMesh_cl::ComputeMemSize() const
{
    // Bytes per triangle: 16 for a plane, 24 for a box, 24 for three texture coordinate pairs, and
    // 1 each for the dominant axis, the flags and the surface index. With 100 triangles, planes
    // and axes add 1600 + 100 = 1700 bytes to the base mesh. The spare element of an empty mesh is
    // not counted.
    const int64_t t = m_iTriangleCount;
    int64_t bytes = m_BaseMesh.GetMemSize();
    if (m_pPlane)
        bytes += t * 16;
    if (m_pLeastSig)
        bytes += t;
    if (m_pBBox)
        bytes += t * 24;
    if (m_pBaseUV)
        bytes += t * 24;
    if (m_pTriangleFlags)
        bytes += t;
    if (m_pModelSrfIndex)
        bytes += t;
    return bytes;
}

bool QelCollisionMesh_cl::AllocateBaseMesh(int vertexCount, int indexCount, int triangleCount)
{
    // If either allocation fails, the triangle count is forced to 0, so loops over
    // m_iTriangleCount do not touch the incomplete geometry. Builders must check for false before
    // they write vertices.
    if (!m_BaseMesh.AllocateVertices(vertexCount) || !m_BaseMesh.AllocateIndices(indexCount))
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_BaseMesh");
        m_BaseMesh.SetTriangleCountOverride(0);
        m_iTriangleCount = 0;
        return false;
    }
    // Every negative count is folded to -1, the value ReleaseAll also sets. The member is then
    // read back from the base mesh instead of copied from the argument, so both agree on the
    // number of triangles.
    m_BaseMesh.SetTriangleCountOverride(triangleCount < 0 ? -1 : triangleCount);
    m_iTriangleCount = m_BaseMesh.GetTriangleCount();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Per-triangle arrays

void QelCollisionMesh_cl::EnsurePrepared(int flags)
{
    // The wanted flags are stored before the load, because Reload reads m_iPrepareFlags to decide
    // what to build. Asking an unloaded mesh for base and planes thus yields both in one load.
    // They are added to the earlier flags, so former requests survive.
    if ((flags & QEL_COLMESH_BASE) && !IsLoaded())
    {
        m_iPrepareFlags = uint16_t(m_iPrepareFlags | flags);
        EnsureLoaded();
        return;
    }
    // On this path only missing arrays are made; existing ones are returned to use as they are,
    // even if the vertices have changed since. Whoever changes the geometry has to recompute them.
    if ((flags & QEL_COLMESH_PLANES) && !m_pPlane)
        GetTrianglePlanes(true);
    if ((flags & QEL_COLMESH_BOXES) && !m_pBBox)
        GetTriangleBoxes(true);
    if ((flags & QEL_COLMESH_TRIFLAGS) && !m_pTriangleFlags)
        GetTriangleFlags(true);
    if ((flags & QEL_COLMESH_BASEUV) && !m_pBaseUV)
        GetTriangleBaseUVs(true);
    if ((flags & QEL_COLMESH_SRFINDEX) && !m_pModelSrfIndex)
        GetTriangleSrfIndices(true);
}

void QelCollisionMesh_cl::EnsureArraysAllocated(int flags)
{
    // Only makes room, sized by the triangle count at the time of the call; filling the arrays is
    // left to the compute methods. Arrays that exist are neither resized nor cleared.
    const int t = m_iTriangleCount;
    bool allocated = false;
    if ((flags & QEL_COLMESH_PLANES) && !m_pPlane)
    {
        // Planes and dominant axes are made and freed as a pair. If one allocation fails the other
        // is released too, so a non-null m_pPlane implies a usable m_pLeastSig.
        VASSERT_TEXT(!m_pLeastSig, "m_pLeastSig==0");
        FreeTriangleArray(m_pLeastSig);
        m_pPlane = AllocTriangleArray<QelPlane_cl>(t, "m_pPlane");
        m_pLeastSig = AllocTriangleArray<uint8_t>(t, "m_pLeastSig");
        if (!m_pPlane || !m_pLeastSig)
        {
            FreeTriangleArray(m_pPlane);
            FreeTriangleArray(m_pLeastSig);
        }
        else
        {
            // The block is raw memory, so each plane is constructed in place. This matters because
            // ComputeCollisionTrianglePlanes leaves the distance of a degenerate triangle as it
            // finds it.
            for (int i = 0; i < t; ++i)
                new (&m_pPlane[i]) QelPlane_cl();
            std::memset(m_pLeastSig, 0, size_t(t));
            allocated = true;
        }
    }
    if ((flags & QEL_COLMESH_BOXES) && !m_pBBox)
    {
        // Unlike the other arrays, the boxes start out unset. A caller that allocates them without
        // going through GetTriangleBoxes must write each one before reading it.
        m_pBBox = AllocTriangleArray<BBox_t>(t, "m_pBBox");
        allocated |= m_pBBox != nullptr;
    }
    if ((flags & QEL_COLMESH_TRIFLAGS) && !m_pTriangleFlags)
    {
        m_pTriangleFlags = AllocTriangleArray<uint8_t>(t, "m_pTriangleFlags");
        if (m_pTriangleFlags)
            std::memset(m_pTriangleFlags, 0, size_t(t));
        allocated |= m_pTriangleFlags != nullptr;
    }
    if ((flags & QEL_COLMESH_SRFINDEX) && !m_pModelSrfIndex)
    {
        m_pModelSrfIndex = AllocTriangleArray<uint8_t>(t, "m_pModelSrfIndex");
        if (m_pModelSrfIndex)
            std::memset(m_pModelSrfIndex, 0, size_t(t));
        allocated |= m_pModelSrfIndex != nullptr;
    }
    if ((flags & QEL_COLMESH_BASEUV) && !m_pBaseUV)
    {
        // Three entries per triangle, one for each corner: triangle k owns entries 3k to 3k + 2,
        // which is how GetBaseUVFromTraceHit finds them.
        m_pBaseUV = AllocTriangleArray<VMappingVertex>(3 * t, "m_pBaseUV");
        if (m_pBaseUV)
            std::memset(static_cast<void*>(m_pBaseUV), 0, sizeof(VMappingVertex) * 3 * size_t(t));
        allocated |= m_pBaseUV != nullptr;
    }
    if (allocated)
        SetNewMemSize(ComputeMemSize());
}

QelPlane_cl* QelCollisionMesh_cl::GetTrianglePlanes(bool compute)
{
    // With compute false this only reports what exists and may return null. With compute true it
    // allocates and fills on first use, and null then means that the allocation failed.
    if (!m_pPlane && compute)
    {
        EnsureArraysAllocated(QEL_COLMESH_PLANES);
        if (m_pPlane)
            ComputeCollisionTrianglePlanes();
    }
    return m_pPlane;
}

BBox_t* QelCollisionMesh_cl::GetTriangleBoxes(bool compute)
{
    if (!m_pBBox && compute)
    {
        EnsureArraysAllocated(QEL_COLMESH_BOXES);
        if (m_pBBox)
            ComputeCollisionTriangleBoxes();
    }
    return m_pBBox;
}

uint8_t* QelCollisionMesh_cl::GetTriangleFlags(bool compute)
{
    if (!m_pTriangleFlags && compute)
    {
        EnsureArraysAllocated(QEL_COLMESH_TRIFLAGS);
        ComputeCollisionTriangleFlags();
    }
    return m_pTriangleFlags;
}

uint8_t* QelCollisionMesh_cl::GetTriangleSrfIndices(bool compute)
{
    if (!m_pModelSrfIndex && compute)
    {
        EnsureArraysAllocated(QEL_COLMESH_SRFINDEX);
        ComputeCollisionTriangleSrfIndex();
    }
    return m_pModelSrfIndex;
}

VMappingVertex* QelCollisionMesh_cl::GetTriangleBaseUVs(bool compute)
{
    if (!m_pBaseUV && compute)
    {
        EnsureArraysAllocated(QEL_COLMESH_BASEUV);
        if (m_pBaseUV)
            ComputeCollisionTriangleBaseUV();
    }
    return m_pBaseUV;
}

void QelCollisionMesh_cl::ComputeCollisionTrianglePlanes()
{
    VASSERT_TEXT(m_pPlane && m_pLeastSig, "m_pPlane && m_pLeastSig");
    if (!m_pPlane || !m_pLeastSig)
        return;
    // The arrays are walked directly (an update of an entity mesh recomputes every plane); the
    // arithmetic is QelPlane_cl::SetFromPoints's, over the corners in mesh or reversed order.
    const VVertex3f* vertices = m_BaseMesh.GetVertexPtr();
    const uint16_t* indices = m_BaseMesh.GetIndexCount() > 0 ? m_BaseMesh.GetIndexPtr() : nullptr;
    const uint32_t vertexCount = uint32_t(m_BaseMesh.GetVertexCount());
    // The count is limited to the triangles the geometry can supply, so a mismatch cannot run past
    // the indices or vertices. With 100 triangles but 270 indices, 90 planes are computed and the
    // last 10 keep their old values.
    const int count =
        std::min(m_iTriangleCount, indices ? m_BaseMesh.GetIndexCount() / 3 : int(vertexCount / 3));
    VASSERT_TEXT(count == m_iTriangleCount, "tri.IsValid()");
    const bool fixedAxis = m_iFixedDominantAxis >= 0 && m_iFixedDominantAxis <= 2;
    const uint8_t axis = uint8_t(m_iFixedDominantAxis);
    const bool reverse = m_iReverseWinding != 0;
    // In blocks: the cross products first, then the scales of the whole block (packed square roots
    // and divisions, which give the same results as one at a time), then the planes.
    constexpr int kBlock = 64;
    // The packed loads and stores below require 16-byte alignment, and the block size must stay a
    // multiple of four so that the last group fits in the arrays.
    alignas(16) float square[kBlock];
    alignas(16) float scale[kBlock];
    float cross[kBlock][3];
    const VVertex3f* anchor[kBlock];
    // For 150 triangles the blocks hold 64, 64 and 22 entries. Index j addresses the block's
    // scratch arrays, first + j the mesh's own arrays.
    for (int first = 0; first < count; first += kBlock)
    {
        const int n = std::min(kBlock, count - first);
        for (int j = 0; j < n; ++j)
        {
            const int i = first + j;
            uint32_t k0 = 3u * uint32_t(i), k1 = k0 + 1, k2 = k0 + 2;
            if (indices)
            {
                k0 = indices[3 * i];
                k1 = indices[3 * i + 1];
                k2 = indices[3 * i + 2];
                if (k0 >= vertexCount || k1 >= vertexCount || k2 >= vertexCount)
                {
                    VASSERT_TEXT(false, "tri.IsValid()");
                    k0 = k1 = k2 = 0; // a degenerate triangle: its plane keeps its distance
                }
            }
            // Swapping the first and last corner flips the normal, and it also makes the former
            // last corner the anchor for the distance.
            if (reverse)
                std::swap(k0, k2);
            const VVertex3f& a = vertices[k0];
            const VVertex3f& b = vertices[k1];
            const VVertex3f& c = vertices[k2];
            // The second edge runs from c to a, which sets the side the normal faces. For a =
            // (0,0,0), b = (1,0,0), c = (0,1,0) the edges are (1,0,0) and (0,-1,0), and the cross
            // product is (0,0,-1). With reversed winding the same corners give (0,0,1).
            const float e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
            const float e2x = a.x - c.x, e2y = a.y - c.y, e2z = a.z - c.z;
            const float nx = e1y * e2z - e1z * e2y;
            const float ny = e1z * e2x - e1x * e2z;
            const float nz = e1x * e2y - e1y * e2x;
            cross[j][0] = nx;
            cross[j][1] = ny;
            cross[j][2] = nz;
            square[j] = nx * nx + ny * ny + nz * nz;
            anchor[j] = &a;
        }
        // Fills the last group of four with ones, because the packed loop reads whole groups. With
        // n = 22 it sets entries 22 and 23, so no uninitialised value enters the square root or
        // division.
        for (int j = n; j < kBlock && (j & 3) != 0; ++j)
            square[j] = 1.0f;
#if defined(__SSE2__)
        for (int j = 0; j < n; j += 4)
        {
            const __m128 q = _mm_load_ps(square + j);
            // The mask picks the lanes whose squared length is large enough. The others, including
            // NaN, are replaced by 1, so the division stays valid. Their scale is not used, since
            // the plane loop repeats the same test.
            const __m128 usable = _mm_cmpgt_ps(q, _mm_set1_ps(kSmallestNormal));
            const __m128 safe = _mm_or_ps(_mm_and_ps(usable, q), _mm_andnot_ps(usable, _mm_set1_ps(1.0f)));
            _mm_store_ps(scale + j, _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(safe)));
        }
#else
        for (int j = 0; j < n; ++j)
            scale[j] = 1.0f / std::sqrt(square[j] > kSmallestNormal ? square[j] : 1.0f);
#endif
        for (int j = 0; j < n; ++j)
        {
            QelPlane_cl& plane = m_pPlane[first + j];
            float nx = cross[j][0], ny = cross[j][1], nz = cross[j][2];
            if (square[j] > kSmallestNormal)
            {
                nx *= scale[j];
                ny *= scale[j];
                nz *= scale[j];
                // The distance makes the plane equation zero at the anchor corner. For the normal
                // (0,0,-1) and an anchor at z = 5, d is 5, and -1 * 5 + 5 = 0.
                plane.d = -(nx * anchor[j]->x + ny * anchor[j]->y + nz * anchor[j]->z);
            }
            // A degenerate triangle keeps the cross product and its previous distance.
            plane.nx = nx;
            plane.ny = ny;
            plane.nz = nz;
            // A fixed axis from 0 to 2 overrides the one derived from the normal, and applies to
            // every triangle of the mesh. Any other setting leaves the choice to GetDominantAxis.
            m_pLeastSig[first + j] = fixedAxis ? axis : uint8_t(GetDominantAxis(nx, ny, nz));
        }
    }
}

void QelCollisionMesh_cl::ComputeCollisionTriangleBoxes()
{
    VASSERT_TEXT(m_pBBox, "m_pBBox");
    if (!m_pBBox)
        return;
    VTriangle tri;
    for (int i = 0; i < m_iTriangleCount; ++i)
    {
        m_BaseMesh.GetTriangle(i, tri);
        VASSERT_TEXT(tri.IsValid(), "tri.IsValid()");
        // The box starts inverted, with its minimum above its maximum, so the first corner sets
        // both ends and no starting point has to be singled out.
        QelBoundingBox_cl box(kLargest, kLargest, kLargest, -kLargest, -kLargest, -kLargest);
        if (tri.IsValid())
            for (int k = 0; k < 3; ++k)
                box.Inflate(ToVector(tri[k]));
        m_pBBox[i].Set(box, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Descriptors and trace hits

int QelCollisionMesh_cl::GetCollisionMeshInfo(QelColMeshTriArray_t& info)
{
    if (m_eColMeshType != QEL_COLMESHTYPE_TRIARRAY)
        return 0;
    // Loading comes before any pointer is copied, because a load frees and remakes the arrays. The
    // descriptor borrows the mesh's memory, so it must be fetched again after an unload or reload.
    EnsureLoaded();
    VASSERT_TEXT(!m_BaseMesh.GetIndexCount(), "!m_BaseMesh.GetIndexCount()");
    info.iTriangleCount = m_iTriangleCount;
    info.iMeshFlags = m_iMeshFlags;
    info.pVertices = m_BaseMesh.GetVertexPtr();
    // A triangle is three packed 12-byte vertices, hence 36 bytes. The planes and boxes are passed
    // on as they are and may be null; this call does not compute them.
    info.iTriangleStride = 36;
    info.pPlanes = m_pPlane;
    info.iPlaneStride = 16;
    info.pBoxes = m_pBBox;
    info.iBoxStride = 24;
    return 1;
}

int QelCollisionMesh_cl::GetCollisionMeshInfo(QelColMeshIndexedTriSet_t& info)
{
    if (m_eColMeshType != QEL_COLMESHTYPE_INDEXEDTRISET)
        return 0;
    EnsureLoaded();
    info.iTriangleCount = m_iTriangleCount;
    info.iVertexCount = m_BaseMesh.GetVertexCount();
    info.pVertices = m_BaseMesh.GetVertexPtr();
    info.iVertexStride = 12;
    info.pIndices = m_BaseMesh.GetIndexPtr();
    // The index stride covers a whole triangle, three 16-bit indices in 6 bytes, whereas the
    // vertex stride covers a single vertex of three floats.
    info.iIndexStride = 6;
    info.pPlanes = m_pPlane;
    info.iPlaneStride = 16;
    info.pTriangleFlags = m_pTriangleFlags;
    info.iTriangleFlagStride = 1;
    return 1;
}

int QelCollisionMesh_cl::GetBaseUVFromTraceHit(const QelTraceLineInfo_t& info, VMappingVertex& result,
                                               int interpolate) const
{
    VASSERT_TEXT(info.pCollisionMesh == this, "info.pCollisionMesh==this");
    // The coordinates are not computed here, as the method is const: they must have been prepared
    // beforehand with QEL_COLMESH_BASEUV. On a miss, a missing array or a triangle number out of
    // range it returns 0 and leaves result untouched.
    if (!info.m_bDetected || !m_pBaseUV)
        return 0;
    const int k = info.m_iTriangle;
    if (k < 0 || k >= m_iTriangleCount)
        return 0;
    const VMappingVertex* uv = &m_pBaseUV[3 * k];
    if (interpolate)
    {
        VTriangle tri;
        m_BaseMesh.GetTriangle(k, tri);
        VASSERT_TEXT(tri.IsValid(), "tri.IsValid()");
        if (!tri.IsValid())
            return 0;
        tri.GetMappingCoords(uv, info.m_vTouchPoint, result);
    }
    else
    {
        // Without interpolation the touch point is ignored and the mean of the three corners is
        // returned: u values of 0, 1 and 0.5 give about 0.5 anywhere on the triangle.
        result.u = (uv[0].u + uv[1].u + uv[2].u) * 0.33333334f;
        result.v = (uv[0].v + uv[1].v + uv[2].v) * 0.33333334f;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Debug drawing

int QelCollisionMesh_cl::DebugRender(VColorRef edgeColour, VColorRef normalColour, float normalLength,
                                     int flags)
{
    if (flags & QEL_COLMESH_DRAW_LOAD)
        EnsureLoaded();
    if (!IsLoaded() || m_iTriangleCount <= 0)
        return 0;
    // A negative length switches the normals off for the loop below, so m_pPlane is read only when
    // it exists. Drawing never computes planes or boxes; it shows those already prepared.
    if (!(flags & QEL_COLMESH_DRAW_NORMALS) || !m_pPlane)
        normalLength = -1.0f;
    const bool boxes = (flags & QEL_COLMESH_DRAW_BOXES) && m_pBBox;
    QelVector_cl sum;
    VTriangle tri;
    for (int i = 0; i < m_iTriangleCount; ++i)
    {
        m_BaseMesh.GetTriangle(i, tri);
        VASSERT_TEXT(tri.IsValid(), "tri.IsValid()");
        if (!tri.IsValid())
            continue;
        const QelVector_cl a = ToVector(tri[0]), b = ToVector(tri[1]), c = ToVector(tri[2]);
        g_CollisionUpcalls.pfnDrawLine(a, b, edgeColour, 1.0f);
        g_CollisionUpcalls.pfnDrawLine(a, c, edgeColour, 1.0f);
        g_CollisionUpcalls.pfnDrawLine(b, c, edgeColour, 1.0f);
        const QelVector_cl centre((a.x + b.x + c.x) * 0.33333334f, (a.y + b.y + c.y) * 0.33333334f,
                                  (a.z + b.z + c.z) * 0.33333334f);
        sum += centre;
        if (normalLength > 0.0f)
        {
            const QelPlane_cl& plane = m_pPlane[i];
            const float square = plane.nx * plane.nx + plane.ny * plane.ny + plane.nz * plane.nz;
            // The plane of a degenerate triangle holds an unnormalised cross product, so the
            // length is measured again here. That gives every drawn normal the requested length
            // and leaves out those with no usable direction.
            if (square > kSmallestNormal)
            {
                const float scale = normalLength / std::sqrt(square);
                const QelVector_cl tip(centre.x + plane.nx * scale, centre.y + plane.ny * scale,
                                       centre.z + plane.nz * scale);
                g_CollisionUpcalls.pfnDrawLine(centre, tip, normalColour, 1.0f);
            }
        }
        if (boxes)
        {
            const BBox_t& box = m_pBBox[i];
            g_CollisionUpcalls.pfnDrawBox(QelBoundingBox_cl(float(box.m_iMinX), float(box.m_iMinY),
                                                            float(box.m_iMinZ), float(box.m_iMaxX),
                                                            float(box.m_iMaxY), float(box.m_iMaxZ)),
                                          VColorRef(255, 255, 255, 255), 1.0f);
        }
    }
    if (flags & QEL_COLMESH_DRAW_NUMBER)
    {
        const float inverse = 1.0f / float(m_iTriangleCount);
        const QelVector_cl average(sum.x * inverse, sum.y * inverse, sum.z * inverse);
        float x = 0.0f, y = 0.0f;
        // The primitive number is printed only when the projection of the averaged triangle centre
        // succeeds.
        if (g_CollisionUpcalls.pfnProject2D(average, x, y))
            g_CollisionUpcalls.pfnPrintNumber(int(x), int(y), m_iPrimitiveIndex);
    }
    return 1;
}

int RenderCollisionMeshesOfManager(VColorRef edgeColour, VColorRef normalColour, float normalLength,
                                   int flags)
{
    int drawn = 0;
    // Empty slots of the manager are passed over. DebugRender returns 1 for a mesh it drew and 0
    // for one that is unloaded or has no triangles, so the sum is the number of meshes drawn. With
    // the load flag set, this loop loads each mesh it visits.
    for (int i = 0; i < g_CollisionMeshManager.GetResourceCount(); ++i)
        if (auto* mesh = static_cast<QelCollisionMesh_cl*>(g_CollisionMeshManager.GetResourceByIndex(i)))
            drawn += mesh->DebugRender(edgeColour, normalColour, normalLength, flags);
    return drawn;
}
