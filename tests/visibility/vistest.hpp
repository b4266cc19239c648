// Test fixture for the visibility kernel: a started core with a portal table, primitives and
// vertices, and helpers that place portals and frusta by hand.
#pragma once

#include "startedcore.hpp"

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace vistest
{

// A frustum entry of the given planes, nothing skipped.
FrustumStackEntry Frustum(std::initializer_list<QelPlane_cl> planes);

class VisibilityTest : public qtest::StartedCoreTest
{
protected:
    void SetUp() override;

    // Appends the vertices to the pool and a portal record using them; the plane comes from the first
    // three vertices unless one is given. Returns the portal number.
    uint32_t AddPortal(uint16_t source, uint16_t target, const std::vector<VVertex3f>& vertices,
                       const char* key = nullptr, const QelPlane_cl* plane = nullptr);
    // A portal record over vertices already in the pool.
    uint32_t AddPortalRecord(uint16_t source, uint16_t target, uint16_t first, uint16_t count,
                             const QelPlane_cl& plane);
    // A polygon primitive over new vertices; returns the primitive number.
    uint32_t AddPrimitive(const std::vector<VVertex3f>& vertices);
    // The portal's vertex i.
    static const VVertex3f& Vertex(const VisibilityPortalRecord& portal, int i)
    {
        return PortalVertexPool[portal.m_iFirstVertex + i];
    }
};

} // namespace vistest
