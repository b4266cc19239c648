// Render collections: growable lists of pointer-sized entries that the render loops fill each frame
// (visible entities, lights, visibility objects ...), and their typed forms. The storage is kept
// between frames, so refilling a collection does not allocate once it is large enough.
#pragma once

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelVisibilityObject_cl;
class QelLightSource_cl;
class QelMeshBufferObject_cl;
class QelParticleGroup_cl;

class QelRenderCollection_cl
{
public:
    explicit QelRenderCollection_cl(int initialSize = 0, int granularity = 64);
    virtual ~QelRenderCollection_cl();
    QelRenderCollection_cl(const QelRenderCollection_cl&) = delete;
    QelRenderCollection_cl& operator=(const QelRenderCollection_cl&) = delete;

    int GetNumEntries() const { return m_iNumEntries; }
    int GetSize() const { return m_iSize; }
    int GetGranularity() const { return m_iGranularity; }
    void SetGranularity(int granularity)
    {
        VASSERT_TEXT(granularity > 0, "iGranularity > 0");
        if (granularity > 0)
            m_iGranularity = granularity;
    }
    // Empties the collection and keeps its storage.
    void Clear() { m_iNumEntries = 0; }

    uintptr_t GetEntry(int index) const
    {
        VASSERT_TEXT(index >= 0 && index < m_iSize, "iIndex>=0 && iIndex<m_iSize");
        if (index < 0 || index >= m_iSize)
            return 0;
        VASSERT_TEXT(m_pEntries[index], "m_pEntries[iIndex]");
        return m_pEntries[index];
    }
    // Grows by the granularity when full.
    void AppendEntry(uintptr_t value);
    // Never grows: the caller has made room.
    void AppendEntryFast(uintptr_t value)
    {
        VASSERT_TEXT(m_iNumEntries < m_iSize, "m_iNumEntries<m_iSize");
        VASSERT_TEXT(value, "iValue");
        if (m_iNumEntries < m_iSize && value)
            m_pEntries[m_iNumEntries++] = value;
    }
    uintptr_t* GetDataPtr() const { return m_pEntries; }

protected:
    // Entries are pointer-sized so that they can hold object pointers on 64-bit hosts.
    uintptr_t* m_pEntries = nullptr;
    int m_iNumEntries = 0;
    int m_iSize = 0;
    int m_iGranularity = 64;
};

// Entries are 1-based world primitive numbers.
class QelPrimitiveCollection_cl : public QelRenderCollection_cl
{
public:
    using QelRenderCollection_cl::QelRenderCollection_cl;
};

// Typed views: the entries are object pointers; these forms only cast.
template <class T>
class QelTypedRenderCollection_cl : public QelRenderCollection_cl
{
public:
    using QelRenderCollection_cl::QelRenderCollection_cl;

    T* GetEntry(int index) const { return reinterpret_cast<T*>(QelRenderCollection_cl::GetEntry(index)); }
    void AppendEntry(T* object)
    {
        VASSERT_TEXT(object, "pObject");
        QelRenderCollection_cl::AppendEntry(reinterpret_cast<uintptr_t>(object));
    }
    void AppendEntryFast(T* object)
    {
        VASSERT_TEXT(object, "pObject");
        QelRenderCollection_cl::AppendEntryFast(reinterpret_cast<uintptr_t>(object));
    }
    T** GetDataPtr() const { return reinterpret_cast<T**>(m_pEntries); }
};

class QelEntityCollection_cl : public QelTypedRenderCollection_cl<QelBaseEntity_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;
};

class QelVisibilityObjectCollection_cl : public QelTypedRenderCollection_cl<QelVisibilityObject_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;
};

class QelLightSrcCollection_cl : public QelTypedRenderCollection_cl<QelLightSource_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;
};

class QelMeshBufferObjectCollection_cl : public QelTypedRenderCollection_cl<QelMeshBufferObject_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;
};

class QelParticleGroupCollection_cl : public QelTypedRenderCollection_cl<QelParticleGroup_cl>
{
public:
    using QelTypedRenderCollection_cl::QelTypedRenderCollection_cl;
};
