// Stand-in for the visibility service's custom view-frustum portal until the service holds one: no
// portal is defined, so the camera pass starts from the view frustum.
#include <world/qelcorevisibility.hpp>

uint32_t GetViewFrustumPortalVertexCount()
{
    return 0;
}

QelVector_cl GetViewFrustumPortalVertex(uint32_t index)
{
    (void)index;
    return QelVector_cl(0.0f, 0.0f, 0.0f);
}
