// Triangle storage for collision tests: vertices (three floats each) and, optionally, 16-bit indices
// (three per triangle), with the triangle accessor the tests walk.
#pragma once

#include "kestobase.hpp"
#include "vvertex.hpp"

#include <cstdint>

// One triangle of a collision mesh: pointers to its three vertices inside the mesh.
struct VTriangle
{
    const VVertex3f* m_pVertex[3] = {nullptr, nullptr, nullptr};

    bool IsValid() const { return m_pVertex[0] && m_pVertex[1] && m_pVertex[2]; }
    const VVertex3f& operator[](int i) const { return *m_pVertex[i]; }

    // The coordinates at the touch point, interpolated from the three corners' coordinates: the
    // point is projected into the triangle's plane and its barycentric weights are clamped to the
    // triangle. A degenerate triangle gives the average of the three.
    void GetMappingCoords(const VMappingVertex uv[3], const VVertex3f& touchPoint, VMappingVertex& out) const;
};

// Vertex and index storage. The arrays are separate and reallocated only when a count grows, so a
// call that only lowers the counts keeps what was written.
class VCollisionMesh
{
public:
    VCollisionMesh() = default;
    VCollisionMesh(const VCollisionMesh&) = delete;
    VCollisionMesh& operator=(const VCollisionMesh&) = delete;
    virtual ~VCollisionMesh();

    int GetVertexCount() const { return m_iVertexCount; }
    // Three floats per vertex (stride 12).
    VVertex3f* GetVertexPtr() { return m_pVertices; }
    const VVertex3f* GetVertexPtr() const { return m_pVertices; }
    int GetIndexCount() const { return m_iIndexCount; }
    // Three indices per triangle (stride 2).
    uint16_t* GetIndexPtr() { return m_pIndices; }
    const uint16_t* GetIndexPtr() const { return m_pIndices; }

    // A negative override leaves the triangle count to the indices or the vertices.
    void SetTriangleCountOverride(int count) { m_iTriangleOverride = count; }
    int GetTriangleCountOverride() const { return m_iTriangleOverride; }
    // The override when it is not negative, else indices / 3 when there are indices, else vertices / 3.
    int GetTriangleCount() const
    {
        if (m_iTriangleOverride >= 0)
            return m_iTriangleOverride;
        return m_iIndexCount > 0 ? m_iIndexCount / 3 : m_iVertexCount / 3;
    }

    // Makes room for the counts (negative counts are 0); false when memory runs out (the counts
    // then stay as they were).
    virtual bool AllocateVertices(int count);
    virtual bool AllocateIndices(int count);
    // Triangle i: its three vertex pointers, or an invalid triangle for an index outside the mesh or a
    // corner that names no vertex.
    virtual void GetTriangle(int index, VTriangle& triangle) const;
    // Bytes held by the two arrays.
    virtual int64_t GetMemSize() const;
    virtual void FreeVertices();
    virtual void FreeIndices();

private:
    VVertex3f* m_pVertices = nullptr;
    uint16_t* m_pIndices = nullptr;
    int m_iVertexCount = 0;
    int m_iVertexCapacity = 0;
    int m_iIndexCount = 0;
    int m_iIndexCapacity = 0;
    int m_iTriangleOverride = -1;
};
