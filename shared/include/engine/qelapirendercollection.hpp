// Render collections: growable lists that visibility, the render loop helper and the render loops
// pass between each other (visible primitives, entities, lights, visibility objects, mesh-buffer
// objects, screen masks, particle groups). A collection never owns the elements it lists; its
// storage is kept between frames, so refilling it does not allocate once it is large enough.
//
// QelRenderCollection_cl holds 32-bit entries: primitive collections hand their array to the
// renderer core as it stands. The object collections hold pointers and therefore pointer-sized
// entries (QelObjectCollection_cl); both share one implementation.
#pragma once

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelBoundingBox_cl;
class QelEventArea_cl;
class QelFrustum_cl;
class QelLightSource_cl;
class QelMeshBufferObject_cl;
class QelParticleGroup_cl;
class QelPlane_cl;
class QelScreenMask_cl;
class QelVisibilityObject_cl;

// The growable array of `Entry` values; `Self` is the collection class that splits and clones.
template <class Self, class Entry>
class QelCollectionBase_t
{
public:
    // Allocates size entries when size > 0; count 0.
    explicit QelCollectionBase_t(unsigned int size = 0, unsigned int granularity = 1024);
    // Allocates size entries and copies the first numEntries of entries.
    QelCollectionBase_t(unsigned int numEntries, const Entry* entries, unsigned int size,
                        unsigned int granularity);
    virtual ~QelCollectionBase_t();
    QelCollectionBase_t(const QelCollectionBase_t&) = delete;
    QelCollectionBase_t& operator=(const QelCollectionBase_t&) = delete;

    unsigned int GetNumEntries() const { return m_iNumEntries; }
    bool IsEmpty() const { return m_iNumEntries == 0; }
    Entry* GetDataPtr() const { return m_pEntries; }
    unsigned int GetSize() const { return m_iSize; }
    unsigned int GetGranularity() const { return m_iGranularity; }
    void SetGranularity(unsigned int granularity)
    {
        VASSERT_TEXT(granularity > 0, "iGranularity > 0");
        if (granularity > 0)
            m_iGranularity = granularity;
    }
    // Empties the collection and keeps its storage.
    void Clear() { m_iNumEntries = 0; }

    Entry GetEntry(unsigned int index) const
    {
        VASSERT_TEXT(index < m_iSize, "iIndex>=0 && iIndex<m_iSize");
        if (index >= m_iSize)
            return 0;
        VASSERT_TEXT(m_pEntries[index], "m_pEntries[iIndex]");
        return m_pEntries[index];
    }
    // Grows by the granularity when full.
    void AppendEntry(Entry value)
    {
        VASSERT_TEXT(value, "iValue");
        if (!value)
            return;
        if (m_iNumEntries >= m_iSize)
            Resize(m_iSize + m_iGranularity);
        if (m_iNumEntries < m_iSize)
            m_pEntries[m_iNumEntries++] = value;
    }
    // Never grows: the caller has made room.
    void AppendEntryFast(Entry value)
    {
        VASSERT_TEXT(m_iNumEntries < m_iSize, "m_iNumEntries<m_iSize");
        VASSERT_TEXT(value, "iValue");
        if (m_iNumEntries < m_iSize && value)
            m_pEntries[m_iNumEntries++] = value;
    }
    // A new array of newSize entries (which must exceed the capacity) with the entries in use.
    void Resize(unsigned int newSize);
    // Resizes to exactly size when that exceeds the capacity.
    void EnsureSize(unsigned int size)
    {
        if (size > m_iSize)
            Resize(size);
    }

    // Appends each entry, in order, to targets[select(entry)]; the targets are not cleared.
    void SplitCollection(Self** targets, unsigned int (*select)(Entry entry)) const;
    // select gives a bit mask: the entry goes to targets[j] for every set bit j below
    // numCollections, in ascending j.
    void SplitCollectionMultiple(Self** targets, unsigned int numCollections,
                                 unsigned int (*select)(Entry entry)) const;
    // A heap copy with the same count, entries, capacity and granularity; the caller owns it.
    Self* Clone() const;

protected:
    unsigned int m_iNumEntries = 0;
    unsigned int m_iSize = 0;
    unsigned int m_iGranularity = 1024;
    Entry* m_pEntries = nullptr;
};

class QelRenderCollection_cl : public QelCollectionBase_t<QelRenderCollection_cl, unsigned int>
{
public:
    using QelCollectionBase_t::QelCollectionBase_t;
};

// Pointer-sized entries for collections of objects.
class QelObjectCollection_cl : public QelCollectionBase_t<QelObjectCollection_cl, uintptr_t>
{
public:
    using QelCollectionBase_t::QelCollectionBase_t;
};

extern template class QelCollectionBase_t<QelRenderCollection_cl, unsigned int>;
extern template class QelCollectionBase_t<QelObjectCollection_cl, uintptr_t>;

// Entries are 1-based world primitive numbers; the bounds are the core's primitive boxes and
// spheres. Queries append to out after making room for all entries of this collection.
class QelPrimitiveCollection_cl : public QelRenderCollection_cl
{
public:
    using QelRenderCollection_cl::QelRenderCollection_cl;

    void DetermineEntriesTouchingBox(const QelBoundingBox_cl& box, QelPrimitiveCollection_cl& out) const;
    // side: crossing entries always, those behind when non-zero, those in front when 0.
    void DetermineEntriesInHalfspace(const QelPlane_cl& plane, QelPrimitiveCollection_cl& out,
                                     int side) const;
    // Nothing for a frustum without planes.
    void DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum, QelPrimitiveCollection_cl& out) const;
    // Nothing for an area that is not valid; queues debug boxes of the area and of each primitive.
    void DetermineEntriesTouchingEventArea(const QelEventArea_cl& area, QelPrimitiveCollection_cl& out) const;
};

// Typed access to object pointers; these forms only convert.
template <class T>
class QelTypedRenderCollection_cl : public QelObjectCollection_cl
{
public:
    explicit QelTypedRenderCollection_cl(unsigned int size = 0, unsigned int granularity = 1024)
        : QelObjectCollection_cl(size, granularity)
    {
    }
    QelTypedRenderCollection_cl(unsigned int numEntries, T* const* entries, unsigned int size,
                                unsigned int granularity)
        : QelObjectCollection_cl(numEntries, reinterpret_cast<const uintptr_t*>(entries), size, granularity)
    {
    }

    T* GetEntry(unsigned int index) const
    {
        return reinterpret_cast<T*>(QelObjectCollection_cl::GetEntry(index));
    }
    void AppendEntry(T* object) { QelObjectCollection_cl::AppendEntry(reinterpret_cast<uintptr_t>(object)); }
    void AppendEntryFast(T* object)
    {
        QelObjectCollection_cl::AppendEntryFast(reinterpret_cast<uintptr_t>(object));
    }
    T** GetDataPtr() const { return reinterpret_cast<T**>(m_pEntries); }
};

// The queries of the collections below examine the entries in order and append them in that order.

// Bounds: the entity's current animated integer box.
class QelEntityCollection_cl : public QelTypedRenderCollection_cl<QelBaseEntity_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;

    void DetermineEntriesTouchingBox(const QelBoundingBox_cl& box, QelEntityCollection_cl& out) const;
    void DetermineEntriesInHalfspace(const QelPlane_cl& plane, QelEntityCollection_cl& out, int side) const;
    void DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum, QelEntityCollection_cl& out) const;
    void DetermineEntriesTouchingEventArea(const QelEventArea_cl& area, QelEntityCollection_cl& out) const;
};

// Bounds: the object's bounding box.
class QelVisibilityObjectCollection_cl : public QelTypedRenderCollection_cl<QelVisibilityObject_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;

    void DetermineEntriesTouchingBox(const QelBoundingBox_cl& box,
                                     QelVisibilityObjectCollection_cl& out) const;
    void DetermineEntriesInHalfspace(const QelPlane_cl& plane, QelVisibilityObjectCollection_cl& out,
                                     int side) const;
    void DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum,
                                         QelVisibilityObjectCollection_cl& out) const;
    void DetermineEntriesTouchingEventArea(const QelEventArea_cl& area,
                                           QelVisibilityObjectCollection_cl& out) const;
};

// Bounds with useRange set: the light's integer box and the sphere of its position and range;
// with useRange 0 the light position alone.
class QelLightSrcCollection_cl : public QelTypedRenderCollection_cl<QelLightSource_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;

    void DetermineEntriesTouchingBox(const QelBoundingBox_cl& box, QelLightSrcCollection_cl& out,
                                     int useRange) const;
    void DetermineEntriesInHalfspace(const QelPlane_cl& plane, QelLightSrcCollection_cl& out, int side,
                                     int useRange) const;
    void DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum, QelLightSrcCollection_cl& out,
                                         int useRange) const;
    void DetermineEntriesTouchingEventArea(const QelEventArea_cl& area, QelLightSrcCollection_cl& out,
                                           int useRange) const;
};

// Bounds: the box of the object's visibility object; an object without one passes every test.
class QelMeshBufferObjectCollection_cl : public QelTypedRenderCollection_cl<QelMeshBufferObject_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;

    void DetermineEntriesTouchingBox(const QelBoundingBox_cl& box,
                                     QelMeshBufferObjectCollection_cl& out) const;
    void DetermineEntriesInHalfspace(const QelPlane_cl& plane, QelMeshBufferObjectCollection_cl& out,
                                     int side) const;
    void DetermineEntriesTouchingFrustum(const QelFrustum_cl& frustum,
                                         QelMeshBufferObjectCollection_cl& out) const;
    void DetermineEntriesTouchingEventArea(const QelEventArea_cl& area,
                                           QelMeshBufferObjectCollection_cl& out) const;
};

class QelScreenMaskCollection_cl : public QelTypedRenderCollection_cl<QelScreenMask_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;

    // In place, larger order first; equal orders in no fixed order.
    void SortByOrder();
};

class QelParticleGroupCollection_cl : public QelTypedRenderCollection_cl<QelParticleGroup_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;

    // In place, farthest sort distance first. With recompute set each group's sort distance becomes
    // its sorting centre's distance from the current context's camera, rounded.
    void SortParticleGroups(int recompute);
};

// Half-space classification shared by the queries: -1 behind, +1 in front, 0 crossing.
int ClassifyBoxCornersToPlane(const QelBoundingBox_cl& box, const QelPlane_cl& plane);
// Whether a classification is appended for the side argument.
inline bool HalfspaceSideWanted(int classification, int side)
{
    return classification == 0 || (side ? classification < 0 : classification > 0);
}
