/*
 * Computes texture coordinates at a point on a triangle and manages the vertex and index arrays of
 * a collision mesh. AllocateVertices and AllocateIndices size the arrays through Grow, the caller
 * fills them, and GetTriangle then hands out triangles whose corners point into the vertex array.
 * Those pointers go stale once AllocateVertices has to grow the array or FreeVertices runs, so
 * fetch triangles again afterwards.
 */
#include <kesto/kestomemory.hpp>
#include <kesto/vcollisionmesh.hpp>

#include <algorithm>
#include <cstring>

namespace
{
template <class T>
bool Grow(T*& array, int& capacity, int count)
{
    // Arrays never shrink here: a smaller count keeps the block and its capacity, and the callers
    // just lower their own count.
    if (count <= capacity)
        return true;
    auto* grown = static_cast<T*>(KestoAlloc_dbg(sizeof(T) * size_t(count), __FILE__, __LINE__));
    // The old array is still in place at this point, so a failed allocation leaves the mesh as it
    // was.
    if (!grown)
        return false;
    if (array && capacity > 0)
        std::memcpy(static_cast<void*>(grown), array, sizeof(T) * size_t(capacity));
    KestoDealloc_dbg(array);
    array = grown;
    capacity = count;
    return true;
}

float Dot(const VVertex3f& a, const VVertex3f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
} // namespace

void VTriangle::GetMappingCoords(const VMappingVertex uv[3], const VVertex3f& touchPoint,
                                 VMappingVertex& out) const
{
    // All three corner pointers must be set. GetTriangle can leave some unassigned when an index
    // is out of range.
    const VVertex3f& a = *m_pVertex[0];
    const VVertex3f e1 = *m_pVertex[1] - a;
    const VVertex3f e2 = *m_pVertex[2] - a;
    const VVertex3f p = touchPoint - a;
    // Barycentric weights of the point's projection into the plane (least squares in the plane).
    const float d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
    const float denominator = d11 * d22 - d12 * d12;
    // Corners on one line or in one spot give a denominator near zero. The negated test also
    // catches NaN, and the average of the three corners is used instead of dividing.
    if (!(denominator > 1e-12f))
    {
        out.u = (uv[0].u + uv[1].u + uv[2].u) * 0.33333334f;
        out.v = (uv[0].v + uv[1].v + uv[2].v) * 0.33333334f;
        return;
    }
    const float p1 = Dot(p, e1), p2 = Dot(p, e2);
    float w1 = (d22 * p1 - d12 * p2) / denominator;
    float w2 = (d11 * p2 - d12 * p1) / denominator;
    // Clamp into the triangle: no negative weight, and the two never sum above 1.
    w1 = std::max(w1, 0.0f);
    w2 = std::max(w2, 0.0f);
    if (w1 + w2 > 1.0f)
    {
        // Scaling both weights keeps their ratio: 1.5 and 0.5 become 0.75 and 0.25, which leaves
        // w0 at 0.
        const float s = w1 + w2;
        w1 /= s;
        w2 /= s;
    }
    const float w0 = 1.0f - w1 - w2;
    out.u = w0 * uv[0].u + w1 * uv[1].u + w2 * uv[2].u;
    out.v = w0 * uv[0].v + w1 * uv[1].v + w2 * uv[2].v;
}

VCollisionMesh::~VCollisionMesh()
{
    KestoDealloc_dbg(m_pVertices);
    KestoDealloc_dbg(m_pIndices);
}

bool VCollisionMesh::AllocateVertices(int count)
{
    count = std::max(count, 0);
    if (!Grow(m_pVertices, m_iVertexCapacity, count))
        return false;
    m_iVertexCount = count;
    return true;
}

bool VCollisionMesh::AllocateIndices(int count)
{
    count = std::max(count, 0);
    if (!Grow(m_pIndices, m_iIndexCapacity, count))
        return false;
    m_iIndexCount = count;
    return true;
}

void VCollisionMesh::GetTriangle(int index, VTriangle& triangle) const
{
    triangle = VTriangle();
    if (index < 0 || index >= GetTriangleCount())
        return;
    int corner[3];
    if (m_iIndexCount > 0)
    {
        // With 8 indices, triangle 2 would need index 8, so it stays as VTriangle() built it.
        if (3 * index + 2 >= m_iIndexCount)
            return;
        for (int k = 0; k < 3; ++k)
            corner[k] = m_pIndices[3 * index + k];
    }
    else
    {
        // Without indices, vertices are taken in threes: triangle 2 uses vertices 6, 7 and 8.
        for (int k = 0; k < 3; ++k)
            corner[k] = 3 * index + k;
    }
    for (int k = 0; k < 3; ++k)
        if (corner[k] < m_iVertexCount)
            triangle.m_pVertex[k] = &m_pVertices[corner[k]];
}

int64_t VCollisionMesh::GetMemSize() const
{
    return int64_t(m_iVertexCapacity) * int64_t(sizeof(VVertex3f)) + int64_t(m_iIndexCapacity) * 2;
}

void VCollisionMesh::FreeVertices()
{
    KestoDealloc_dbg(m_pVertices);
    m_pVertices = nullptr;
    m_iVertexCount = m_iVertexCapacity = 0;
}

void VCollisionMesh::FreeIndices()
{
    KestoDealloc_dbg(m_pIndices);
    m_pIndices = nullptr;
    m_iIndexCount = m_iIndexCapacity = 0;
}
