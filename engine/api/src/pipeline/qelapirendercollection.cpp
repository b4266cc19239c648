// Serves the frame's render step: render collections, their primitive, visibility-object and
// mesh-buffer-object queries and the sorts of screen masks and particle groups. The queries that
// read entities, lights and event areas live with the scene (qelapirendercollectionscene.cpp).
#include <engine/qelapicamera.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifrustum.hpp>
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <pipeline/qelcorescreenmask.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Gives a zeroed array, or null after reporting the failure, so callers have to check the result
// before they record a capacity.
template <class Entry>
Entry* NewEntries(unsigned int size)
{
    const size_t bytes = sizeof(Entry) * size_t(size);
    auto* entries = static_cast<Entry*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!entries)
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pEntries");
    else
        std::memset(entries, 0, bytes); // unused entries read as 0
    return entries;
}

// Entries name world primitives 1 to NumOfWorldPolys; others (0, stale numbers after a new world,
// a game's mistakes) have no box or sphere to read.
bool IsWorldPrimitive(uint32_t primitive)
{
    // Numbers start at 1 and NumOfWorldPolys itself is valid. The two array checks make every
    // number invalid while there is no world data.
    return primitive >= 1 && primitive <= NumOfWorldPolys && PrimBox && PrimSphere;
}

// Turns the core's sphere into the type that QelFrustum_cl::Overlaps takes. The number must have
// passed IsWorldPrimitive, because it indexes the array unchecked.
BSphere_t PrimitiveSphere(uint32_t primitive)
{
    const BoundingSphere_t& s = PrimSphere[primitive];
    BSphere_t sphere;
    sphere.m_vCenter.Set(s.x, s.y, s.z);
    sphere.m_fRadius = s.radius;
    return sphere;
}
} // namespace

// -------------------------------------------------------------------------------------------------
// The growable array

template <class Self, class Entry>
QelCollectionBase_t<Self, Entry>::QelCollectionBase_t(unsigned int size, unsigned int granularity)
{
    VASSERT_TEXT(granularity > 0, "iMemGranularity>0");
    // A granularity of 0 is replaced by 1024.
    m_iGranularity = granularity > 0 ? granularity : 1024;
    if (size > 0)
    {
        m_pEntries = NewEntries<Entry>(size);
        // The capacity is recorded only once the memory is there, so a failed allocation leaves an
        // empty collection of size 0.
        if (m_pEntries)
            m_iSize = size;
    }
}

// Copies the caller's entries into an array of its own. Ten entries with a size of 4 give a
// capacity of 10. A null source gives an empty collection that still has the capacity asked for.
template <class Self, class Entry>
QelCollectionBase_t<Self, Entry>::QelCollectionBase_t(unsigned int numEntries, const Entry* entries,
                                                      unsigned int size, unsigned int granularity)
    : QelCollectionBase_t(0, granularity)
{
    VASSERT_TEXT(size >= numEntries, "iSize>=iNumEntries");
    // More entries than capacity: the capacity takes them all.
    if (numEntries > size)
        size = numEntries;
    if (size > 0)
    {
        m_pEntries = NewEntries<Entry>(size);
        if (!m_pEntries)
            return;
        m_iSize = size;
    }
    if (numEntries > 0 && entries)
    {
        std::memcpy(m_pEntries, entries, sizeof(Entry) * size_t(numEntries));
        m_iNumEntries = numEntries;
    }
}

template <class Self, class Entry>
QelCollectionBase_t<Self, Entry>::~QelCollectionBase_t()
{
    // Frees the array only; objects that the entries point at are not released.
    KestoDealloc_dbg(m_pEntries);
}

// Only grows. The new array is allocated before the old one is freed, so a failed allocation
// leaves entries and capacity as they were, and callers cannot take the larger size for granted.
// The places behind the copied entries read as 0.
template <class Self, class Entry>
void QelCollectionBase_t<Self, Entry>::Resize(unsigned int newSize)
{
    VASSERT_TEXT(newSize > m_iSize, "iNewSize > m_iSize");
    if (newSize <= m_iSize)
        return;
    Entry* entries = NewEntries<Entry>(newSize);
    if (!entries)
        return;
    if (m_iNumEntries > 0)
        std::memcpy(entries, m_pEntries, sizeof(Entry) * size_t(m_iNumEntries));
    KestoDealloc_dbg(m_pEntries);
    m_pEntries = entries;
    m_iSize = newSize;
}

// Hands each entry to the one target whose index select returns, keeping the order of the entries.
// The array must cover every index select can return, as no bound is checked. An entry whose
// target is null is left out.
template <class Self, class Entry>
void QelCollectionBase_t<Self, Entry>::SplitCollection(Self** targets, unsigned int (*select)(Entry)) const
{
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
    {
        const Entry entry = m_pEntries[i];
        Self* target = targets[select(entry)];
        VASSERT_TEXT(target, "pTargetCollections[iCollection]");
        if (target)
            target->AppendEntry(entry);
    }
}

// Here select returns a bit mask, so an entry can go to several targets or to none: a mask of 5
// (binary 101) appends it to targets 0 and 2.
template <class Self, class Entry>
void QelCollectionBase_t<Self, Entry>::SplitCollectionMultiple(Self** targets, unsigned int numCollections,
                                                               unsigned int (*select)(Entry)) const
{
    // The mask has 32 bits, and shifting 1u by 32 or more is undefined, so targets from the 33rd
    // on are not served.
    const unsigned int count = numCollections < 32 ? numCollections : 32;
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
    {
        const Entry entry = m_pEntries[i];
        const unsigned int mask = select(entry);
        for (unsigned int j = 0; j < count; ++j)
        {
            if (!(mask & (1u << j)))
                continue;
            VASSERT_TEXT(targets[j], "pTargetCollections[j]");
            if (targets[j])
                targets[j]->AppendEntry(entry);
        }
    }
}

// The caller owns the copy. It has the same capacity and granularity, and for object collections
// it holds the same pointers, not copies of the objects.
template <class Self, class Entry>
Self* QelCollectionBase_t<Self, Entry>::Clone() const
{
    return new Self(m_iNumEntries, m_pEntries, m_iSize, m_iGranularity);
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations listed here. A collection on a new base type needs its own line.
template class QelCollectionBase_t<QelRenderCollection_cl, unsigned int>;
template class QelCollectionBase_t<QelObjectCollection_cl, uintptr_t>;

// Gives -1 when all eight corners have a negative distance, 1 when none has, and 0 when the plane
// cuts the box. A corner on the plane does not count as behind: a box from x = 0 to 2 gives 1
// against the plane x = 0 facing +x, but 0 against x = 2, where the four corners at x = 0 are
// behind.
int ClassifyBoxCornersToPlane(const QelBoundingBox_cl& box, const QelPlane_cl& plane)
{
    QelVector_cl corners[8];
    box.GetCorners(corners);
    int behind = 0;
    for (const QelVector_cl& corner : corners)
    {
        if (plane.GetDistance(corner) < 0.0f)
            ++behind;
    }
    return behind == 8 ? -1 : (behind == 0 ? 1 : 0);
}

// -------------------------------------------------------------------------------------------------
// Primitives: the core's integer boxes and bounding spheres

void QelPrimitiveCollection_cl::DetermineEntriesTouchingBox(const QelBoundingBox_cl& box,
                                                            QelPrimitiveCollection_cl& out) const
{
    // Makes room for the case that every entry passes, because the loop appends with
    // AppendEntryFast. Entries already in out are kept and the hits follow them.
    out.EnsureSize(out.GetNumEntries() + m_iNumEntries);
    BBox_t query;
    // The query box is converted once to the integer type of the primitive boxes, with which it is
    // compared.
    query.Set(box, 0);
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
        if (IsWorldPrimitive(m_pEntries[i]) && PrimBox[m_pEntries[i]].Overlaps(query))
            out.AppendEntryFast(m_pEntries[i]);
}

void QelPrimitiveCollection_cl::DetermineEntriesInHalfspace(const QelPlane_cl& plane,
                                                            QelPrimitiveCollection_cl& out, int side) const
{
    out.EnsureSize(out.GetNumEntries() + m_iNumEntries);
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
    {
        if (!IsWorldPrimitive(m_pEntries[i]))
            continue;
        const BoundingSphere_t& s = PrimSphere[m_pEntries[i]];
        const float t = plane.GetDistance(QelVector_cl(s.x, s.y, s.z));
        // Uses the same codes as ClassifyBoxCornersToPlane. With a radius of 5, a distance of -6
        // gives -1, 3 gives 0 and 7 gives 1; exactly 5 or -5 still counts as touching the plane.
        const int classification = t < -s.radius ? -1 : (t > s.radius ? 1 : 0);
        if (HalfspaceSideWanted(classification, side))
            out.AppendEntryFast(m_pEntries[i]);
    }
}

void QelPrimitiveCollection_cl::DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum,
                                                                QelPrimitiveCollection_cl& out) const
{
    // QelFrustum_cl::Overlaps accepts everything when there are no planes, so without this check
    // an empty frustum would return all entries and not none.
    if (frustum.GetNumPlanes() == 0)
        return;
    out.EnsureSize(out.GetNumEntries() + m_iNumEntries);
    for (unsigned int i = 0; i < m_iNumEntries; ++i)
    {
        const uint32_t primitive = m_pEntries[i];
        // The order counts: the number is checked before it indexes the arrays, and the sphere,
        // with one distance per plane, rejects many primitives before the box test with up to
        // eight corners per plane.
        if (IsWorldPrimitive(primitive) && frustum.Overlaps(PrimitiveSphere(primitive)) &&
            frustum.Overlaps(PrimBox[primitive]))
            out.AppendEntryFast(primitive);
    }
}

// -------------------------------------------------------------------------------------------------
// Visibility objects: their float boxes

namespace
{
bool FloatBoxesOverlap(const QelBoundingBox_cl& a, const QelBoundingBox_cl& b)
{
    // Bounds are inclusive, so boxes that only share a face overlap: 0 to 1 and 1 to 2 on an axis
    // do.
    return a.m_vMin.x <= b.m_vMax.x && b.m_vMin.x <= a.m_vMax.x && a.m_vMin.y <= b.m_vMax.y &&
           b.m_vMin.y <= a.m_vMax.y && a.m_vMin.z <= b.m_vMax.z && b.m_vMin.z <= a.m_vMax.z;
}

// The queries over boxes of objects; `boxOf` gives null for an object that passes every test.
template <class Collection, class BoxOf, class Test>
void AppendObjectsPassing(const Collection& in, Collection& out, BoxOf boxOf, Test test)
{
    // Room for every input entry is reserved first, since the loop below appends with
    // AppendEntryFast.
    out.EnsureSize(out.GetNumEntries() + in.GetNumEntries());
    for (unsigned int i = 0; i < in.GetNumEntries(); ++i)
    {
        // Null entries are skipped, so they never reach boxOf or the output.
        auto* object = in.GetDataPtr()[i];
        if (!object)
            continue;
        const QelBoundingBox_cl* box = boxOf(object);
        // An object without a box cannot be ruled out, so it is kept without running the test.
        if (!box || test(*box))
            out.AppendEntryFast(object);
    }
}

const QelBoundingBox_cl* VisibilityObjectBox(QelVisibilityObject_cl* object)
{
    return object->GetBoundingBoxPtr();
}

const QelBoundingBox_cl* MeshBufferObjectBox(QelMeshBufferObject_cl* object)
{
    // A mesh-buffer object has no visibility object until it is given a visibility box; the null
    // returned then makes it pass every query.
    QelVisibilityObject_cl* visibility = object->GetVisibilityObject();
    return visibility ? visibility->GetBoundingBoxPtr() : nullptr;
}

// Reports null entries through the assertion only; the query that follows leaves them out.
void AssertMeshBufferObjects(const QelMeshBufferObjectCollection_cl& collection)
{
    for (unsigned int i = 0; i < collection.GetNumEntries(); ++i)
        VASSERT_TEXT(collection.GetDataPtr()[i], "pMeshObj");
}
} // namespace

void QelVisibilityObjectCollection_cl::DetermineEntriesTouchingBox(
    const QelBoundingBox_cl& box, QelVisibilityObjectCollection_cl& out) const
{
    AppendObjectsPassing(*this, out, VisibilityObjectBox,
                         [&](const QelBoundingBox_cl& b) { return FloatBoxesOverlap(b, box); });
}

// The box corners give -1, 0 or 1, and HalfspaceSideWanted picks by side, just as it does for the
// spheres of primitives.
void QelVisibilityObjectCollection_cl::DetermineEntriesInHalfspace(const QelPlane_cl& plane,
                                                                   QelVisibilityObjectCollection_cl& out,
                                                                   int side) const
{
    AppendObjectsPassing(*this, out, VisibilityObjectBox,
                         [&](const QelBoundingBox_cl& b)
                         { return HalfspaceSideWanted(ClassifyBoxCornersToPlane(b, plane), side); });
}

void QelVisibilityObjectCollection_cl::DetermineEntriesTouchingFrustum(
    const QelFrustum_cl& frustum, QelVisibilityObjectCollection_cl& out) const
{
    if (frustum.GetNumPlanes() == 0)
        return;
    // The test rejects a box only if it lies wholly outside a single plane. A box outside the
    // frustum near an edge may therefore pass, so the result can hold a few entries too many.
    AppendObjectsPassing(*this, out, VisibilityObjectBox,
                         [&](const QelBoundingBox_cl& b) { return frustum.Overlaps(b); });
}

void QelMeshBufferObjectCollection_cl::DetermineEntriesTouchingBox(
    const QelBoundingBox_cl& box, QelMeshBufferObjectCollection_cl& out) const
{
    AssertMeshBufferObjects(*this);
    AppendObjectsPassing(*this, out, MeshBufferObjectBox,
                         [&](const QelBoundingBox_cl& b) { return FloatBoxesOverlap(b, box); });
}

void QelMeshBufferObjectCollection_cl::DetermineEntriesInHalfspace(const QelPlane_cl& plane,
                                                                   QelMeshBufferObjectCollection_cl& out,
                                                                   int side) const
{
    AssertMeshBufferObjects(*this);
    AppendObjectsPassing(*this, out, MeshBufferObjectBox,
                         [&](const QelBoundingBox_cl& b)
                         { return HalfspaceSideWanted(ClassifyBoxCornersToPlane(b, plane), side); });
}

void QelMeshBufferObjectCollection_cl::DetermineEntriesTouchingFrustum(
    const QelFrustum_cl& frustum, QelMeshBufferObjectCollection_cl& out) const
{
    // Returns before the null check as well: with no planes nothing is looked at and out stays as
    // it was.
    if (frustum.GetNumPlanes() == 0)
        return;
    AssertMeshBufferObjects(*this);
    AppendObjectsPassing(*this, out, MeshBufferObjectBox,
                         [&](const QelBoundingBox_cl& b) { return frustum.Overlaps(b); });
}

// -------------------------------------------------------------------------------------------------
// Sorts

void QelScreenMaskCollection_cl::SortByOrder()
{
    if (IsEmpty())
        return;
    QelScreenMask_cl** masks = GetDataPtr();
    // Sorts the pointers in place. std::sort is not stable, so masks that ScreenMaskDrawnBefore
    // ranks as equal may change places between calls.
    std::sort(masks, masks + m_iNumEntries, ScreenMaskDrawnBefore);
}

void QelParticleGroupCollection_cl::SortParticleGroups(int recompute)
{
    if (IsEmpty())
        return;
    QelParticleGroup_cl** groups = GetDataPtr();
    // With 0 the distances already stored in the groups are used, so a caller can sort by values
    // it has set itself or by those of an earlier call.
    if (recompute)
    {
        QelVector_cl camera;
        QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
        if (context && context->GetCamera())
            camera = context->GetCamera()->GetPosition();
        for (unsigned int i = 0; i < m_iNumEntries; ++i)
        {
            QelParticleGroup_cl* group = groups[i];
            VASSERT_TEXT(group, "pGroup");
            if (!group)
                continue;
            const QelVector_cl d = group->GetSortingCenterPos() - camera;
            // Rounded to whole units: an offset of (3, 4, 0) gives 5, while 9.6 and 10.4 both give
            // 10 and so tie.
            group->m_iSortDistance = int(std::lround(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z)));
        }
    }
    // Farthest first, so that nearer groups are blended over those behind them. Groups at the same
    // rounded distance have no fixed order among themselves.
    std::sort(groups, groups + m_iNumEntries,
              [](const QelParticleGroup_cl* a, const QelParticleGroup_cl* b)
              { return a->m_iSortDistance > b->m_iSortDistance; });
}
