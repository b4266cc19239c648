// The camera pass reads the custom view-frustum portal the host defined on Quelta::Visibility.
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivisibility.hpp>

#include <world/qelcorevisibility.hpp>

uint32_t GetViewFrustumPortalVertexCount()
{
    return Quelta::Visibility.GetNumViewFrustumPortalVertices();
}

QelVector_cl GetViewFrustumPortalVertex(uint32_t index)
{
    QelVector_cl vertex(0.0f, 0.0f, 0.0f);
    if (index < Quelta::Visibility.GetNumViewFrustumPortalVertices())
        Quelta::Visibility.GetViewFrustumPortalVertex(index, vertex);
    return vertex;
}
