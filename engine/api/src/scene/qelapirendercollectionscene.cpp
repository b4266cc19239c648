// Serves the frame's render step: the render-collection queries that read entities, lights and
// event areas (the scene's objects).
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapifrustum.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <scene/qelcoreeventarea.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <cmath>

namespace
{
// The animated box of an entity, or null while the entity has no core slot.
const BBox_t* EntityBox(const QelBaseEntity_cl* entity)
{
    // Slots start at 1 and the capacity itself is a valid slot; 0 means that the entity has none.
    const uint32_t slot = entity->GetNumber();
    if (!ObjectModelPtr || slot == 0 || slot > g_iEntityTableCapacity)
        return nullptr;
    return &ComputeAnimatedBoundingBox(int(slot));
}

// Shared loop of the entity queries: test receives the animated box and decides, while null
// entities and those without a slot are skipped. Results are added behind what out already holds.
// out must be another collection than in, because the loop reads in's count again on each pass and
// would chase its own additions.
template <class Test>
void AppendEntities(const QelEntityCollection_cl& in, QelEntityCollection_cl& out, Test test)
{
    // Makes room for the case that each entry passes before the fast appends begin: 3 entries in
    // out and 5 in the input ask for 8.
    out.EnsureSize(out.GetNumEntries() + in.GetNumEntries());
    for (unsigned int i = 0; i < in.GetNumEntries(); ++i)
    {
        QelBaseEntity_cl* entity = in.GetDataPtr()[i];
        const BBox_t* box = entity ? EntityBox(entity) : nullptr;
        if (box && test(*box))
            out.AppendEntryFast(entity);
    }
}

// A light's core data, or false when the light has no core entry.
bool LightBounds(const QelLightSource_cl* light, QelVector_cl& position, float& range, const BBox_t*& box)
{
    // A null light becomes number -1 and is left to the number check to turn away. On false the
    // output parameters are not written, so callers must test the result before reading them.
    const int number = light ? light->GetNumber() : -1;
    if (!IsCoreLightNumber(number) || !LightSrcPos || !LightSrcBox || !LightSrcRange)
        return false;
    const VVertex3f& p = LightSrcPos[number];
    position.Set(p.x, p.y, p.z);
    range = float(LightSrcRange[number]);
    // Points into the light table instead of copying, so the box is meant for immediate use.
    box = &LightSrcBox[number];
    return true;
}

// Counterpart of AppendEntities for lights, with the same rules for out. The test gets position,
// range and box together, and each query uses the ones it needs.
template <class Test>
void AppendLights(const QelLightSrcCollection_cl& in, QelLightSrcCollection_cl& out, Test test)
{
    out.EnsureSize(out.GetNumEntries() + in.GetNumEntries());
    for (unsigned int i = 0; i < in.GetNumEntries(); ++i)
    {
        QelLightSource_cl* light = in.GetDataPtr()[i];
        QelVector_cl position;
        float range = 0.0f;
        const BBox_t* box = nullptr;
        // The order matters: LightBounds fills the three values, and box is still null if it
        // fails.
        if (LightBounds(light, position, range, box) && test(position, range, *box))
            out.AppendEntryFast(light);
    }
}

bool IntBoxOverlapsFloatBox(const BBox_t& a, const QelBoundingBox_cl& b)
{
    // Boxes that just touch count as overlapping: a maximum of 10 meets a minimum of 10.0 but not
    // one of 10.5. Comparing as floats avoids rounding the query box to integers.
    return float(a.m_iMinX) <= b.m_vMax.x && b.m_vMin.x <= float(a.m_iMaxX) &&
           float(a.m_iMinY) <= b.m_vMax.y && b.m_vMin.y <= float(a.m_iMaxY) &&
           float(a.m_iMinZ) <= b.m_vMax.z && b.m_vMin.z <= float(a.m_iMaxZ);
}

// A radius of 0 makes the sphere a point, which is how the light queries ignore a light's range.
BSphere_t Sphere(const QelVector_cl& centre, float radius)
{
    BSphere_t sphere;
    sphere.m_vCenter = centre;
    sphere.m_fRadius = radius;
    return sphere;
}

// The area's sphere test without its bounding-box pre-test.
bool SphereInsideAreaPlanes(const QelEventArea_cl& area, const BoundingSphere_t& s)
{
    const QelVector_cl centre(s.x, s.y, s.z);
    for (int i = 0; i < area.GetNumberOfPlanes(); ++i)
    {
        // The sphere is rejected when it lies wholly on the negative side of one plane. At
        // distance -5, a radius of 3 gives -2 and fails, while a radius of 6 gives 1 and passes.
        // Null planes are skipped, and an area without planes accepts each sphere.
        const QelPlane_cl* plane = area.GetPlane(i);
        if (plane && plane->GetDistance(centre) + s.radius < 0.0f)
            return false;
    }
    return true;
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Entities

void QelEntityCollection_cl::DetermineEntriesTouchingBox(const QelBoundingBox_cl& box,
                                                         QelEntityCollection_cl& out) const
{
    // The box is converted to integer form once, outside the loop, so that each entity needs just
    // an integer overlap test.
    BBox_t query;
    query.Set(box, 0);
    AppendEntities(*this, out, [&](const BBox_t& b) { return b.Overlaps(query) != 0; });
}

void QelEntityCollection_cl::DetermineEntriesInHalfspace(const QelPlane_cl& plane,
                                                         QelEntityCollection_cl& out, int side) const
{
    AppendEntities(*this, out,
                   [&](const BBox_t& b)
                   {
                       // The corner classification takes a float box, so the integer box is
                       // converted for each entity before its side is compared with the wanted
                       // one.
                       QelBoundingBox_cl box;
                       box.SetFromIntBox(b);
                       return HalfspaceSideWanted(ClassifyBoxCornersToPlane(box, plane), side);
                   });
}

void QelEntityCollection_cl::DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum,
                                                             QelEntityCollection_cl& out) const
{
    // A frustum without planes selects nothing, and out keeps its earlier entries.
    if (frustum.GetNumPlanes() == 0)
        return;
    AppendEntities(*this, out, [&](const BBox_t& b) { return frustum.Overlaps(b); });
}

void QelEntityCollection_cl::DetermineEntriesTouchingEventArea(const QelEventArea_cl& area,
                                                               QelEntityCollection_cl& out) const
{
    if (!area.IsValid())
        return;
    AppendEntities(*this, out, [&](const BBox_t& b) { return area.Overlaps(b) != 0; });
}

// -------------------------------------------------------------------------------------------------
// Light sources

void QelLightSrcCollection_cl::DetermineEntriesTouchingBox(const QelBoundingBox_cl& box,
                                                           QelLightSrcCollection_cl& out, int useRange) const
{
    AppendLights(*this, out,
                 [&](const QelVector_cl& p, float, const BBox_t& lightBox)
                 {
                     // With useRange the light's stored box is tested, so a light outside the box
                     // can still qualify through its reach. Without it the position alone counts,
                     // with the box's faces included.
                     if (useRange)
                         return IntBoxOverlapsFloatBox(lightBox, box);
                     return p.x >= box.m_vMin.x && p.x <= box.m_vMax.x && p.y >= box.m_vMin.y &&
                            p.y <= box.m_vMax.y && p.z >= box.m_vMin.z && p.z <= box.m_vMax.z;
                 });
}

void QelLightSrcCollection_cl::DetermineEntriesInHalfspace(const QelPlane_cl& plane,
                                                           QelLightSrcCollection_cl& out, int side,
                                                           int useRange) const
{
    AppendLights(*this, out,
                 [&](const QelVector_cl& p, float range, const BBox_t&)
                 {
                     const float t = plane.GetDistance(p);
                     int classification;
                     // With a range the light is a sphere, and 0 means that it crosses the plane:
                     // t = -40 with range 50 gives 0, with range 30 it gives -1. A sphere that
                     // just touches, as with t = 30 and range 30, counts as being on its side and
                     // gives 1.
                     if (useRange)
                         classification = std::fabs(t) < range ? 0 : (t >= 0.0f ? 1 : -1);
                     else
                         classification = t == 0.0f ? 0 : (t > 0.0f ? 1 : -1);
                     return HalfspaceSideWanted(classification, side);
                 });
}

void QelLightSrcCollection_cl::DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum,
                                                               QelLightSrcCollection_cl& out,
                                                               int useRange) const
{
    // As with entities, a frustum without planes adds nothing, whatever useRange says.
    if (frustum.GetNumPlanes() == 0)
        return;
    AppendLights(*this, out,
                 [&](const QelVector_cl& p, float range, const BBox_t&)
                 { return frustum.Overlaps(Sphere(p, useRange ? range : 0.0f)); });
}

void QelLightSrcCollection_cl::DetermineEntriesTouchingEventArea(const QelEventArea_cl& area,
                                                                 QelLightSrcCollection_cl& out,
                                                                 int useRange) const
{
    // Leaves before any area test, so an invalid area adds no light and out stays as it was.
    if (!area.IsValid())
        return;
    AppendLights(*this, out,
                 [&](const QelVector_cl& p, float range, const BBox_t&)
                 { return area.Overlaps(Sphere(p, useRange ? range : 0.0f)) != 0; });
}

// -------------------------------------------------------------------------------------------------
// Event-area queries of primitives, visibility objects and mesh-buffer objects

void QelPrimitiveCollection_cl::DetermineEntriesTouchingEventArea(const QelEventArea_cl& area,
                                                                  QelPrimitiveCollection_cl& out) const
{
    if (!area.IsValid())
        return;
    out.EnsureSize(out.GetNumEntries() + m_iNumEntries);
    QelBoundingBox_cl areaBox;
    area.GetBoundingBox(areaBox);
    // Besides filling out, this query draws: the area's box once, and then the box of each entry
    // with a valid number, whether or not it passes the test.
    Quelta::Game.DrawBoundingBox(areaBox, VColorRef::FromUInt(0xFFFFFFFFu), 1.0f);
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
    {
        const uint32_t primitive = m_pEntries[i];
        // Entries that name no world primitive have no box or sphere.
        if (primitive < 1 || primitive > NumOfWorldPolys || !PrimBox || !PrimSphere)
            continue;
        QelBoundingBox_cl box;
        box.SetFromIntBox(PrimBox[primitive]);
        Quelta::Game.DrawBoundingBox(box, VColorRef::FromUInt(65280u), 1.0f);
        // Both tests must pass. The plane test on the sphere goes first and spares the box test
        // for primitives wholly outside one plane; a sphere near a corner can pass it and still be
        // turned down by the box.
        if (SphereInsideAreaPlanes(area, PrimSphere[primitive]) && area.Overlaps(PrimBox[primitive]))
            out.AppendEntryFast(primitive);
    }
}

void QelVisibilityObjectCollection_cl::DetermineEntriesTouchingEventArea(
    const QelEventArea_cl& area, QelVisibilityObjectCollection_cl& out) const
{
    if (!area.IsValid())
        return;
    out.EnsureSize(out.GetNumEntries() + m_iNumEntries);
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
    {
        QelVisibilityObject_cl* object = GetDataPtr()[i];
        // Null entries are skipped and not copied to out, so the result can be shorter than the
        // input even if each object overlaps.
        if (object && area.Overlaps(object->GetBoundingBox()))
            out.AppendEntryFast(object);
    }
}

void QelMeshBufferObjectCollection_cl::DetermineEntriesTouchingEventArea(
    const QelEventArea_cl& area, QelMeshBufferObjectCollection_cl& out) const
{
    if (!area.IsValid())
        return;
    out.EnsureSize(out.GetNumEntries() + m_iNumEntries);
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
    {
        QelMeshBufferObject_cl* object = GetDataPtr()[i];
        VASSERT_TEXT(object, "pMeshObj");
        // The assert reports a null entry where asserts are active; this test keeps the loop going
        // past it otherwise.
        if (!object)
            continue;
        QelVisibilityObject_cl* visibility = object->GetVisibilityObject();
        // An object without a visibility object has no box to test and is accepted regardless of
        // where the area lies, so the result can hold objects outside the area.
        if (!visibility || area.Overlaps(visibility->GetBoundingBox()))
            out.AppendEntryFast(object);
    }
}
