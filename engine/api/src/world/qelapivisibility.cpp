// Serves the host: the custom view-frustum portal of Quelta::Visibility.
#include <engine/qelapivisibility.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

// Owns a private copy of the caller's portal vertices. Defining a portal replaces the previous
// array, while undefining it, as the destructor does, frees the array and zeroes the count. That
// count guards access to single vertices, so without a portal no index is accepted.
QelVisibility_cl::~QelVisibility_cl()
{
    UndefineViewFrustumPortal();
}

int QelVisibility_cl::DefineViewFrustumPortal(int count, const QelVector_cl* vertices)
{
    // MAX_PORTAL_VERTICES itself is refused, and so is a null pointer even with a count of 0. A
    // refused call keeps the current portal.
    if (count < 0 || count >= MAX_PORTAL_VERTICES || !vertices)
    {
        VASSERT_TEXT(false, "0");
        return 0;
    }
    UndefineViewFrustumPortal();
    // Zero vertices is a success that leaves no portal defined.
    if (count == 0)
        return 1;
    m_pPortalVertices = new QelVector_cl[unsigned(count)];
    for (int i = 0; i < count; ++i)
        m_pPortalVertices[i].Set(vertices[i].x, vertices[i].y, vertices[i].z);
    m_iPortalVertexCount = unsigned(count);
    return 1;
}

void QelVisibility_cl::UndefineViewFrustumPortal()
{
    delete[] m_pPortalVertices;
    m_pPortalVertices = nullptr;
    m_iPortalVertexCount = 0;
}

void QelVisibility_cl::GetViewFrustumPortalVertex(unsigned int index, QelVector_cl& out) const
{
    if (index >= m_iPortalVertexCount)
    {
        VASSERT_TEXT(false, "0");
        return;
    }
    out.Set(m_pPortalVertices[index].x, m_pPortalVertices[index].y, m_pPortalVertices[index].z);
}

int QelVisibility_cl::SetViewFrustumPortalVertex(unsigned int index, const QelVector_cl& vertex)
{
    if (index >= m_iPortalVertexCount)
    {
        VASSERT_TEXT(false, "0");
        return 0;
    }
    m_pPortalVertices[index].Set(vertex.x, vertex.y, vertex.z);
    return 1;
}
