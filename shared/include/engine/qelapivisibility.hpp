// QelVisibility_cl (Quelta::Visibility): the host's access to the visibility system. It holds an
// optional custom view-frustum portal, a polygon through which the camera looks instead of its
// whole view frustum while it has vertices.
//
// QelVisibilityArea_cl: a small value handle on one visibility area of the loaded world by its
// 1-based ID: its box, its neighbours through portals, whether a render context saw it and what is
// assigned to it. The handle keeps only the ID and checks it against the loaded world on every
// call, so it never refers to a world that was unloaded; an ID the world does not have answers 0.
#pragma once

#include <engine/qelapivector.hpp>

class QelBoundingBox_cl;
class QelBaseEntity_cl;
class QelRenderContext_cl;

class QelVisibility_cl
{
public:
    // Vertices a custom portal has at most, exclusive.
    static constexpr int MAX_PORTAL_VERTICES = 64;

    QelVisibility_cl() = default;
    ~QelVisibility_cl();
    QelVisibility_cl(const QelVisibility_cl&) = delete;
    QelVisibility_cl& operator=(const QelVisibility_cl&) = delete;

    // With 0 <= count < 64 and vertices given: replaces the portal by a copy of the vertices and
    // returns 1 (0 vertices leave no portal). Otherwise reports an assertion and returns 0, the old
    // portal kept.
    int DefineViewFrustumPortal(int count, const QelVector_cl* vertices);
    void UndefineViewFrustumPortal();
    // Copies vertex index into out; an index beyond the count reports an assertion, out untouched.
    void GetViewFrustumPortalVertex(unsigned int index, QelVector_cl& out) const;
    // Moves vertex index of the portal to the vector and returns 1; an index beyond the count
    // reports an assertion and returns 0.
    int SetViewFrustumPortalVertex(unsigned int index, const QelVector_cl& vertex);
    unsigned int GetNumViewFrustumPortalVertices() const { return m_iPortalVertexCount; }

private:
    unsigned int m_iPortalVertexCount = 0;
    QelVector_cl* m_pPortalVertices = nullptr;
};

class QelVisibilityArea_cl
{
public:
    explicit QelVisibilityArea_cl(unsigned int areaID) : m_iAreaID(areaID) {}

    unsigned int GetAreaID() const { return m_iAreaID; }
    // The ID names an area of the loaded world.
    int IsValid() const;
    // The area's integer box as floats (the stored box, one unit larger than the record's on
    // every side); an invalid handle leaves the box untouched.
    void GetBoundingBox(QelBoundingBox_cl& box) const;
    int GetNumNeighborAreas() const;
    // The target area of the area's portal i; 0 for an index outside the portals and for a portal
    // without a target.
    int GetNeighborAreaID(int portal) const;
    // Whether the context's last visibility pass reached the area (null: the current context).
    int IsVisible(const QelRenderContext_cl* context = nullptr) const;
    float GetLastTimeVisible() const;
    // The primitives the area references (flat range, then split tree); with out given at most
    // max of them are copied. A negative max means no limit. Returns the number copied or counted.
    int GetAssignedPrimitives(int* out, int max) const;
    // The entities of the area's list from the last entity assignment; with out given at most max
    // (when 0 or more) are copied. Returns the number.
    int GetAssignedEntities(QelBaseEntity_cl** out, int max) const;

private:
    unsigned int m_iAreaID;
};
